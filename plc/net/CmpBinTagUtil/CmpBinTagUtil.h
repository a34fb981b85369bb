/*
 * Declares the state and entry points for writing and reading binary-tag services. A writer is set
 * up over a memory buffer, a file, or a stream with a flush callback. A service is then started,
 * tags are opened, filled and closed in nested order, and finally the service and the writer are
 * finished. The writer keeps its open tags on its own stack. A reader is set up over a buffer, or
 * over a scratch area backed by a file, and steps through the tags while keeping the enclosing
 * containers on a stack. Savepoints copy position, stack and depth so that either side can be
 * rolled back.
 */
#pragma once
// Binary-tag encoding of layer-7 services: a 20-byte service header, then tags of
// {variable-length id, variable-length padded length, content}, containers nesting further tags.
#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI32 CMPID_CmpBinTagUtil = 0x4;
// Sizes the tag stack in the writer, the reader and both savepoint types, so it bounds how many
// tags can be open at once. Changing it changes the size of all four structures.
inline constexpr int BTAG_STACK_SIZE = 100;

enum : RTS_RESULT {
  ERR_BTAG_END_OF_CONTAINER = 1024,  // runs past the enclosing container
  ERR_BTAG_BUFFER = 1025,            // writer overflow, reader past the buffer
  ERR_BTAG_NESTING = 1026,
  ERR_BTAG_NO_TAG = 1027,
  ERR_BTAG_NOT_DATA = 1028,
  ERR_BTAG_IN_DATA = 1029,
  ERR_BTAG_OPEN_TAGS = 1030,
  ERR_BTAG_ALIGNMENT = 1031,
  // Unlike the codes above, this one lies outside the 1024 to 1031 run.
  ERR_BTAG_VALUE_TOO_BIG = 14,
};
enum : RTS_I32 { BTAG_MODE_MEMORY = 1, BTAG_MODE_FILE = 2, BTAG_MODE_STREAM = 3 };

// Wire layout; read and written field by field, never copied as a whole.
struct BTagServiceHeader {
  RTS_UI16 usProtocolId;
  RTS_UI16 usHeaderSize;
  RTS_UI16 usServiceGroup;
  RTS_UI16 usServiceId;
  RTS_UI32 ulSessionId;
  RTS_UI32 ulContentSize;
  RTS_UI16 usAdditionalData;
  RTS_UI16 usReserved;
};
// Matches the summed field widths of BTagServiceHeader: six 16-bit fields give 12 bytes and two
// 32-bit fields give 8, for 20 in all.
inline constexpr RTS_UI32 BTAG_SERVICE_HEADER_SIZE = 20;

struct BTagWriterStackEntry {
  RTS_UI32 ulTagId;
  RTS_UI32 ulLengthPos;  // offset of the length field from the write base
  RTS_UI32 ulLength;     // content bytes so far
  RTS_UI8 bySize;        // length-field bytes
  RTS_UI8 byData;        // 1 data tag, 0 container
};

using PF_BTAG_FLUSH = void (*)(const RTS_UI8* buffer, RTS_UI32 length, void* user);

struct BTagWriter {
  RTS_UI8* pBase;
  RTS_HANDLE hFile;
  RTS_I32 iCapacity;
  RTS_UI32 ulPos;
  // Open tags, with iIndex marking the innermost. The recorded length position and length-field
  // size of each entry are what a closing tag needs to go back and write its final content length.
  BTagWriterStackEntry stack[BTAG_STACK_SIZE];
  RTS_I32 iIndex;
  RTS_I32 iMode;
  RTS_SIZE ulFileStart;
  RTS_I32 bSwap;
  RTS_I32 bOverflow;
  PF_BTAG_FLUSH pfFlush;
  void* pUser;
  RTS_UI8* pBuffer;  // the buffer start (the header lies here once the service is started)
};

// Holds only position, open-tag stack, depth and overflow flag. It carries no base, mode, file or
// flush callback, so it describes a point within the same output. Each savepoint holds a full copy
// of the stack array.
struct BTagWriterSavepoint {
  RTS_UI32 ulPos;
  BTagWriterStackEntry stack[BTAG_STACK_SIZE];
  RTS_I32 iIndex;
  RTS_UI32 bOverflow;
};

struct BTagReaderStackEntry {
  RTS_UI32 ulTagId;
  RTS_UI32 ulLength;
  RTS_UI32 ulOffset;
};

struct BTagReader {
  RTS_UI8* pBuffer;
  RTS_UI32 ulSize;
  RTS_HANDLE hFile;
  RTS_UI32 ulPos;
  // Enclosing tags with their id, length and offset, with iIndex marking the innermost.
  BTagReaderStackEntry stack[BTAG_STACK_SIZE];
  RTS_I32 iIndex;
  RTS_I32 iMode;
  RTS_UI32 ulFileOffset;
  RTS_UI32 ulScratchSize;  // file mode: what is left of the scratch area
};

struct BTagReaderSavepoint {
  RTS_UI32 ulPos;
  BTagReaderStackEntry stack[BTAG_STACK_SIZE];
  RTS_I32 iIndex;
};

// Writer.
RTS_RESULT BTagWriterInit(BTagWriter* w, RTS_UI8* buffer, RTS_UI32 size);
RTS_RESULT BTagWriterInit2(BTagWriter* w, RTS_UI8* buffer, RTS_UI32 size, RTS_I32 swap);
RTS_RESULT BTagWriterFileInit(BTagWriter* w, RTS_HANDLE file);
RTS_RESULT BTagWriterFileInit2(BTagWriter* w, const char* path);
RTS_RESULT BTagWriterFileStreamInit(BTagWriter* w, RTS_HANDLE file);
RTS_RESULT BTagWriterFileStreamInit2(BTagWriter* w, RTS_HANDLE file, PF_BTAG_FLUSH flush, void* user);
RTS_RESULT BTagWriterStartService(BTagWriter* w, RTS_UI32 sessionId, RTS_UI16 protocolId, RTS_UI32 group,
                                  RTS_UI16 serviceId);
RTS_RESULT BTagWriterFinishService(BTagWriter* w, RTS_UI8** header, RTS_UI32* length);
RTS_RESULT BTagWriterStartTag(BTagWriter* w, RTS_UI32 tagId, RTS_UI32 alignment, RTS_UI32 minLengthBytes);
RTS_RESULT BTagWriterAppendBlob(BTagWriter* w, const void* data, RTS_UI32 length);
RTS_RESULT BTagWriterAppendString(BTagWriter* w, const char* text);
RTS_RESULT BTagWriterAppendWString(BTagWriter* w, const RTS_WCHAR* text);
RTS_RESULT BTagWriterAppendRaw(BTagWriter* w, RTS_UI8** data, RTS_UI32 length);
RTS_RESULT BTagWriterAppendFillBytes(BTagWriter* w, RTS_UI8 fill, RTS_UI32 alignment);
RTS_RESULT BTagWriterAppendDummyBytes(BTagWriter* w, RTS_UI8 byte, RTS_UI32 count);
RTS_RESULT BTagWriterEndTag(BTagWriter* w, RTS_UI32 tagId);
RTS_RESULT BTagWriterSwitchBuffer(BTagWriter* w, RTS_UI8* buffer, RTS_UI32 size, RTS_UI8** oldBuffer);
RTS_RESULT BTagWriterCreateSavepoint(BTagWriter* w, BTagWriterSavepoint* sp);
RTS_RESULT BTagWriterRestoreSavepoint(BTagWriter* w, const BTagWriterSavepoint* sp);
RTS_UI32 BTagWriterGetAvailableBuffer(BTagWriter* w);
RTS_RESULT BTagWriterFinish(BTagWriter* w, RTS_UI8** buffer, RTS_UI32* length);
RTS_RESULT BTagWriteSingleTag(BTagWriter* w, RTS_UI32 tagId, RTS_UI32 alignment, RTS_I32 fill, const void* data,
                              RTS_UI32 length);
RTS_RESULT BTagWriteSingleTag2(BTagWriter* w, RTS_UI32 tagId, RTS_UI32 alignment, const RTS_UI8* const* data,
                               const RTS_UI32* length);
RTS_RESULT BTagSwapHeader(BTagServiceHeader* header, RTS_I32 swap);
// Reads the 20 wire bytes of a header as they lie (little-endian); BTagSwapHeader then adjusts them.
void BTagHeaderFromBytes(const RTS_UI8* bytes, BTagServiceHeader* header);

// Reader.
RTS_RESULT BTagReaderInit(BTagReader* r, RTS_UI8* buffer, RTS_UI32 size);
RTS_RESULT BTagReaderFileInit(BTagReader* r, RTS_UI8* scratch, RTS_UI32 size, RTS_HANDLE file);
RTS_I32 BTagReaderPeekNext(BTagReader* r);
RTS_RESULT BTagReaderMoveNext(BTagReader* r, RTS_I32* state);
RTS_RESULT BTagReaderSkipContent(BTagReader* r);
RTS_RESULT BTagReaderGetTagId(BTagReader* r, RTS_UI32* id);
RTS_RESULT BTagReaderGetTagLen(BTagReader* r, RTS_UI32* length);
RTS_RESULT BTagReaderIsDataTag(BTagReader* r, RTS_I32* data);
RTS_RESULT BTagReaderGetContent(BTagReader* r, RTS_UI8** content, RTS_UI32* length);
RTS_RESULT BTagReaderGetComplexContent(BTagReader* r, RTS_UI8** content, RTS_UI32* length);
RTS_RESULT BTagReaderGetString(BTagReader* r, char** text, RTS_UI32* length, RTS_I32 terminate);
RTS_RESULT BTagReaderCreateSavepoint(BTagReader* r, BTagReaderSavepoint* sp);
RTS_RESULT BTagReaderRestoreSavepoint(BTagReader* r, const BTagReaderSavepoint* sp);
// Returns a pointer to the tag content and reports status through result rather than through the
// return value. GetNextTag continues the walk that GetFirstTag begins, naming the enclosing tag in
// parentId.
RTS_UI8* BTagReaderGetFirstTag(BTagReader* r, RTS_UI32* parentId, RTS_UI32* tagId, RTS_UI32* length,
                               RTS_RESULT* result);
RTS_UI8* BTagReaderGetNextTag(BTagReader* r, RTS_UI32* parentId, RTS_UI32* tagId, RTS_UI32* length,
                              RTS_RESULT* result);

RTS_RESULT CmpBinTagUtil__Entry(CMInitStruct* init);
