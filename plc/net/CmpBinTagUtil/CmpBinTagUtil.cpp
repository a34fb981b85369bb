/*
 * Implements the component's binary tag writer and reader: each tag is a varint id and a varint
 * length followed by its content, where an id with bit 0x80 set is a container of further tags and
 * any other id holds data. The writer keeps a stack of open tags whose length fields are rewritten
 * in place on every append, widening a field by 4 bytes and moving the later content when its
 * value no longer fits. It writes into a caller's buffer, a file, or a shared stream buffer that
 * grows on the heap and goes to the file when a service or the writer finishes; an optional
 * 20-byte service header in front gets its content size at FinishService. The reader walks the
 * same format from memory or a file with a stack of entered tags, and GetFirstTag/GetNextTag build
 * a flat walk on top of it. Registration exports the C functions and resets the stream buffer at
 * init and exit.
 */
#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"

#include <algorithm>
#include <cstring>

#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/component.h"

namespace {
constexpr char cmp_name[] = "CmpBinTagUtil";
// Size of the static stream buffer used until a stream writer needs more.
constexpr RTS_UI32 stream_static_size = 100000;
// Extra bytes taken on each growth of the stream buffer beyond the current need, so small appends
// do not reallocate every time.
constexpr RTS_UI32 stream_headroom = 65536;

// The shared buffer of file-stream writers.
RTS_UI8 stream_static[stream_static_size];
// Buffer of the one stream writer allowed at a time (stream_in_use); it starts as the static array
// and moves to the heap on the first growth.
RTS_UI8* stream_buffer = stream_static;
RTS_UI32 stream_size = stream_static_size;
bool stream_heap = false;
bool stream_in_use = false;

// Frees a heap stream buffer and goes back to the static one; run at component init and exit.
void stream_reset() {
  if (stream_heap && stream_buffer) SysMemFreeData(cmp_name, stream_buffer);
  stream_buffer = stream_static;
  stream_size = stream_static_size;
  stream_heap = false;
  stream_in_use = false;
}

RTS_UI16 swap16(RTS_UI16 v) { return static_cast<RTS_UI16>((v >> 8) | (v << 8)); }
RTS_UI32 btu_swap32(RTS_UI32 v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// Little-endian whatever the host, for header and size fields.
void btu_put16(RTS_UI8* p, RTS_UI16 v) {
  p[0] = static_cast<RTS_UI8>(v);
  p[1] = static_cast<RTS_UI8>(v >> 8);
}
void btu_put32(RTS_UI8* p, RTS_UI32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<RTS_UI8>(v >> (8 * i));
}
RTS_UI16 btu_get16(const RTS_UI8* p) { return static_cast<RTS_UI16>(p[0] | (p[1] << 8)); }
RTS_UI32 btu_get32(const RTS_UI8* p) {
  return static_cast<RTS_UI32>(p[0]) | (static_cast<RTS_UI32>(p[1]) << 8) | (static_cast<RTS_UI32>(p[2]) << 16) |
         (static_cast<RTS_UI32>(p[3]) << 24);
}

// Bytes needed for v in 7-bit groups: 127 takes 1, 128 takes 2, 16384 takes 3.
unsigned varint_size(RTS_UI32 v) {
  unsigned n = 1;
  while (v >= 128) {
    v >>= 7;
    ++n;
  }
  return n;
}
// Largest value a field of this many varint bytes holds: 1 byte 127, 2 bytes 16383; from 5 bytes
// on every 32-bit length fits.
RTS_UI64 field_max(unsigned bytes) { return bytes >= 5 ? 0xFFFFFFFFull : (1ull << (7 * bytes)) - 1; }
// Writes v in exactly n bytes, low group first, with the continuation bit on all but the last;
// unused groups are zero, e.g. 5 in 3 bytes is 85 80 00.
void varint_put(RTS_UI8* out, RTS_UI32 v, unsigned n) {
  for (unsigned k = 0; k < n; ++k) {
    out[k] = static_cast<RTS_UI8>((v & 0x7F) | (k + 1 < n ? 0x80 : 0));
    v >>= 7;
  }
}

// ---- writer storage: memory and stream write into the buffer, file mode into the file ----
bool valid_mode(const BTagWriter* w) { return w->iMode >= BTAG_MODE_MEMORY && w->iMode <= BTAG_MODE_STREAM; }
bool file_mode(const BTagWriter* w) { return w->iMode == BTAG_MODE_FILE; }
// StartService moves pBase past the header, so a base apart from the buffer start means a header
// sits in front of the content.
bool service_started(const BTagWriter* w) { return w->pBase != w->pBuffer; }

// File offsets count from ulFileStart, the file position after the service header, or 0 when no
// service was started.
RTS_RESULT file_at(BTagWriter* w, RTS_UI32 off) { return SysFileSetPos(w->hFile, w->ulFileStart + off); }
RTS_RESULT io_result(RTS_RESULT r) { return r == ERR_DISK_FULL ? ERR_DISK_FULL : ERR_FAILED; }

// Offsets count from pBase in memory and stream mode; a file writer seeks before every write.
RTS_RESULT btu_put(BTagWriter* w, RTS_UI32 off, const void* data, RTS_UI32 n) {
  if (n == 0) return ERR_OK;
  if (!file_mode(w)) {
    std::memcpy(w->pBase + off, data, n);
    return ERR_OK;
  }
  if (file_at(w, off) != ERR_OK) return ERR_FAILED;
  RTS_RESULT r = ERR_OK;
  if (SysFileWrite(w->hFile, data, n, &r) != n) return io_result(r);
  return ERR_OK;
}
RTS_RESULT btu_get(BTagWriter* w, RTS_UI32 off, void* data, RTS_UI32 n) {
  if (n == 0) return ERR_OK;
  if (!file_mode(w)) {
    std::memcpy(data, w->pBase + off, n);
    return ERR_OK;
  }
  if (file_at(w, off) != ERR_OK) return ERR_FAILED;
  RTS_RESULT r = ERR_OK;
  return SysFileRead(w->hFile, data, n, &r) == n ? ERR_OK : ERR_FAILED;
}

// Rewrites a tag's length field with its current value in its current field size.
RTS_RESULT write_field(BTagWriter* w, const BTagWriterStackEntry& t) {
  RTS_UI8 bytes[256];
  varint_put(bytes, t.ulLength, t.bySize);
  return btu_put(w, t.ulLengthPos, bytes, t.bySize);
}

// Moves the bytes [from, end) by delta (+4 widening, negative narrowing) and rewrites nothing else.
RTS_RESULT shift(BTagWriter* w, RTS_UI32 from, RTS_UI32 end, RTS_I32 delta) {
  RTS_UI32 n = end - from;
  if (n == 0) return ERR_OK;
  // memmove, since source and target overlap.
  if (!file_mode(w)) {
    std::memmove(w->pBase + from + delta, w->pBase + from, n);
    return ERR_OK;
  }
  // A file has no move: the range is read into a temporary block and written back at its new
  // place.
  RTS_RESULT r = ERR_OK;
  auto* tmp = static_cast<RTS_UI8*>(SysMemAllocData(cmp_name, n, &r));
  if (tmp == nullptr) return ERR_NOMEMORY;
  r = btu_get(w, from, tmp, n);
  if (r == ERR_OK) r = btu_put(w, from + delta, tmp, n);
  SysMemFreeData(cmp_name, tmp);
  return r;
}

// bOverflow stays set; appends, starts and ends refuse until a savepoint restore clears it.
RTS_RESULT overflow(BTagWriter* w) {
  w->bOverflow = 1;
  return ERR_BTAG_BUFFER;
}

RTS_I64 btu_room(const BTagWriter* w) {
  if (file_mode(w)) return RTS_I64{0xFFFFFFFF} - w->ulPos;
  return static_cast<RTS_I64>(w->iCapacity) - w->ulPos;
}

// Only a stream writer grows. Example: ulPos 99,950 and need 100 give 100,050 + 65,536 + the
// header size. The first growth copies the static buffer to the heap, later ones reallocate; pBase
// keeps its offset from the buffer start, so a started header moves with it.
RTS_RESULT grow_stream(BTagWriter* w, RTS_UI64 need) {
  RTS_UI64 total = w->ulPos + need + stream_headroom + BTAG_SERVICE_HEADER_SIZE;
  if (total > 0x7FFFFFFF) return ERR_NOMEMORY;
  RTS_RESULT r = ERR_OK;
  RTS_UI8* block;
  if (stream_heap) {
    block = static_cast<RTS_UI8*>(SysMemReallocData(cmp_name, stream_buffer, total, &r));
  } else {
    block = static_cast<RTS_UI8*>(SysMemAllocData(cmp_name, total, &r));
    if (block) std::memcpy(block, stream_buffer, std::min<RTS_UI64>(stream_size, total));
  }
  if (block == nullptr) return ERR_NOMEMORY;
  w->pBase = block + (w->pBase - w->pBuffer);
  w->pBuffer = block;
  stream_buffer = block;
  stream_size = static_cast<RTS_UI32>(total);
  stream_heap = true;
  w->iCapacity = static_cast<RTS_I32>(total - BTAG_SERVICE_HEADER_SIZE);
  return ERR_OK;
}

// Makes room for n more content bytes in the innermost open tag: every open length is
// updated in place and a field that no longer holds its length grows by 4 bytes.
RTS_RESULT reserve(BTagWriter* w, RTS_UI32 n, bool widenOnly = false) {
  // The first pass counts the bytes needed from the innermost tag outward, adding 4 for each field
  // that must widen, since an outer tag also holds the widened inner fields; room is checked
  // before anything moves, so a refusal changes nothing but the overflow flag.
  if (w->bOverflow) return ERR_BTAG_BUFFER;
  RTS_UI64 need = n;
  for (RTS_I32 i = w->iIndex; i >= 0; --i) {
    if (w->stack[i].ulLength + need > field_max(w->stack[i].bySize)) need += 4;
    if (need > 0xFFFFFFFFull - 4) return overflow(w);
  }
  if (btu_room(w) < static_cast<RTS_I64>(need)) {
    if (w->iMode != BTAG_MODE_STREAM || grow_stream(w, need) != ERR_OK) return overflow(w);
  }
  // run is what each level grows by: the new bytes plus every widening below it. Example: an
  // innermost data tag with a 1-byte field at length 125 and n 5: 130 exceeds 127, the content
  // moves 4 bytes, the field becomes 5 bytes holding 130, and its container grows by 9.
  RTS_UI64 run = n;
  for (RTS_I32 i = w->iIndex; i >= 0; --i) {
    BTagWriterStackEntry& t = w->stack[i];
    RTS_UI64 length = t.ulLength + run;
    if (length > field_max(t.bySize)) {
      RTS_UI32 contentStart = t.ulLengthPos + t.bySize;
      // Everything after this field up to ulPos moves, inner length fields included, so their
      // positions shift by 4 as well. One widening is enough: a field of 5 bytes or more holds any
      // 32-bit length.
      RTS_RESULT r = shift(w, contentStart, w->ulPos, 4);
      if (r != ERR_OK) return r;
      w->ulPos += 4;
      t.bySize = static_cast<RTS_UI8>(t.bySize + 4);
      run += 4;
      for (RTS_I32 j = i + 1; j <= w->iIndex; ++j) w->stack[j].ulLengthPos += 4;
    }
    // With widenOnly the fields are made wide enough for n more bytes without counting them: each
    // level keeps its length plus only the widenings below it.
    t.ulLength = static_cast<RTS_UI32>(widenOnly ? length - n : length);
    RTS_RESULT r = write_field(w, t);
    if (r != ERR_OK) return r;
  }
  return ERR_OK;
}

// Appends to the innermost tag, which must be a data tag; the lengths are updated before the bytes
// go to ulPos.
RTS_RESULT btu_append(BTagWriter* w, const void* data, RTS_UI32 n) {
  if (!valid_mode(w)) return ERR_PARAMETER;
  if (w->bOverflow) return ERR_BTAG_BUFFER;
  if (w->iIndex < 0 || !w->stack[w->iIndex].byData) return ERR_BTAG_NOT_DATA;
  RTS_RESULT r = reserve(w, n);
  if (r != ERR_OK) return r;
  r = btu_put(w, w->ulPos, data, n);
  if (r != ERR_OK) return r;
  w->ulPos += n;
  return ERR_OK;
}

// Appends count copies of one byte; fill and dummy bytes take back a failed append whole.
RTS_RESULT append_repeated(BTagWriter* w, RTS_UI8 byte, RTS_UI32 count) {
  if (count == 0) return ERR_OK;
  // In a buffer the whole count is reserved at once; if that fails, the savepoint restore narrows
  // any widened field and clears the overflow flag reserve set.
  if (!file_mode(w)) {
    BTagWriterSavepoint sp;
    BTagWriterCreateSavepoint(w, &sp);
    RTS_RESULT r = reserve(w, count);
    if (r != ERR_OK) {
      BTagWriterRestoreSavepoint(w, &sp);
      return r;
    }
    std::memset(w->pBase + w->ulPos, byte, count);
    w->ulPos += count;
    return ERR_OK;
  }
  // A file writer has no restore, so the bytes go in chunks of 256 through btu_append; a failure
  // stops after the chunks already written.
  RTS_UI8 chunk[256];
  std::memset(chunk, byte, sizeof chunk);
  while (count > 0) {
    RTS_UI32 n = std::min<RTS_UI32>(count, sizeof chunk);
    RTS_RESULT r = btu_append(w, chunk, n);
    if (r != ERR_OK) return r;
    count -= n;
  }
  return ERR_OK;
}

RTS_RESULT writer_check_append(BTagWriter* w) {
  if (w->bOverflow) return ERR_BTAG_BUFFER;
  if (w->iIndex < 0) return ERR_BTAG_NO_TAG;
  if (!w->stack[w->iIndex].byData) return ERR_BTAG_NOT_DATA;
  return ERR_OK;
}

// A zeroed writer with no open tag and no file.
void writer_clear(BTagWriter* w) {
  std::memset(w, 0, sizeof *w);
  w->hFile = RTS_INVALID_HANDLE;
  w->iIndex = -1;
}

RTS_RESULT file_init(BTagWriter* w, RTS_HANDLE file, RTS_I32 mode) {
  if (w == nullptr || rts_invalid(file) || file == nullptr) return ERR_PARAMETER;
  writer_clear(w);
  w->hFile = file;
  w->iMode = mode;
  return ERR_OK;
}

// Writes the 20-byte service header: protocol, the value 16, the low half of group, service,
// session, a content size of 0 that FinishService patches at offset 12, the high half of group and
// 0; each field is swapped first when bSwap is set.
RTS_RESULT write_header(BTagWriter* w, RTS_UI8* p, RTS_UI32 session, RTS_UI16 protocol, RTS_UI32 group,
                        RTS_UI16 service) {
  bool s = w->bSwap != 0;
  auto w16 = [&](int off, RTS_UI16 v) { btu_put16(p + off, s ? swap16(v) : v); };
  auto w32 = [&](int off, RTS_UI32 v) { btu_put32(p + off, s ? btu_swap32(v) : v); };
  w16(0, protocol);
  w16(2, 16);
  w16(4, static_cast<RTS_UI16>(group & 0xFFFF));
  w16(6, service);
  w32(8, session);
  w32(12, 0);
  w16(16, static_cast<RTS_UI16>(group >> 16));
  w16(18, 0);
  return ERR_OK;
}

// ---- reader ----
bool reader_file(const BTagReader* r) { return r->iMode == BTAG_MODE_FILE; }

// Reads one byte of a header at the reader position p (file: the next byte of the file).
RTS_RESULT reader_byte(BTagReader* r, RTS_UI32 p, RTS_UI32 limit, RTS_UI8* out) {
  // The stream's end gives ERR_BTAG_BUFFER and the enclosing tag's end ERR_BTAG_END_OF_CONTAINER,
  // the first check winning.
  if (p >= r->ulSize) return ERR_BTAG_BUFFER;
  if (p >= limit) return ERR_BTAG_END_OF_CONTAINER;
  if (!reader_file(r)) {
    *out = r->pBuffer[p];
    return ERR_OK;
  }
  RTS_RESULT res = ERR_OK;
  if (SysFileSetPos(r->hFile, r->ulFileOffset + p) != ERR_OK) return ERR_BTAG_BUFFER;
  return SysFileRead(r->hFile, out, 1, &res) == 1 ? ERR_OK : ERR_BTAG_BUFFER;
}

// Decodes 7-bit groups low first and advances p past each byte. Zero groups beyond bit 31 are
// accepted, so a padded field reads back: 85 80 00 gives 5. A nonzero group past 32 bits gives
// ERR_BTAG_VALUE_TOO_BIG before it is shifted, and shift stops growing, so long zero padding never
// shifts out of range.
RTS_RESULT reader_varint(BTagReader* r, RTS_UI32* p, RTS_UI32 limit, RTS_UI32* value) {
  RTS_UI64 v = 0;
  unsigned shift = 0;
  for (;;) {
    RTS_UI8 b = 0;
    RTS_RESULT res = reader_byte(r, *p, limit, &b);
    if (res != ERR_OK) return res;
    ++*p;
    RTS_UI64 group = b & 0x7F;
    if (group != 0) {
      if (shift >= 32) return ERR_BTAG_VALUE_TOO_BIG;
      v |= group << shift;
      if (v > 0xFFFFFFFFull) return ERR_BTAG_VALUE_TOO_BIG;
    }
    if (!(b & 0x80)) break;
    if (shift < 64) shift += 7;
  }
  *value = static_cast<RTS_UI32>(v);
  return ERR_OK;
}

RTS_UI32 tag_end(const BTagReaderStackEntry& t) { return t.ulOffset + t.ulLength; }
// Bit 0x80 of the id set marks a container of further tags; clear marks a data tag.
bool is_data(RTS_UI32 id) { return (id & 0x80) == 0; }

// Reads the next header and pushes it. A top-level length must fit the rest of the stream, a
// child's the rest of its container. A data tag's content is passed at once (ulPos at its end);
// for a container ulPos stays at its first child.
RTS_RESULT reader_header(BTagReader* r) {
  if (r->iIndex >= BTAG_STACK_SIZE - 1) return ERR_BTAG_NESTING;
  RTS_UI32 limit = r->iIndex >= 0 ? tag_end(r->stack[r->iIndex]) : r->ulSize;
  RTS_UI32 p = r->ulPos;
  RTS_UI32 id = 0, length = 0;
  RTS_RESULT res = reader_varint(r, &p, limit, &id);
  if (res == ERR_OK) res = reader_varint(r, &p, limit, &length);
  if (res == ERR_OK) {
    if (r->iIndex < 0 && length > r->ulSize - p) res = ERR_BTAG_BUFFER;
    else if (r->iIndex >= 0 && length > limit - p) res = ERR_BTAG_END_OF_CONTAINER;
  }
  if (res != ERR_OK) return res;
  r->stack[++r->iIndex] = {id, length, p};
  r->ulPos = is_data(id) ? p + length : p;
  return ERR_OK;
}

RTS_RESULT reader_current(BTagReader* r, BTagReaderStackEntry** t) {
  if (r == nullptr) return ERR_PARAMETER;
  if (r->iIndex < 0) return ERR_BTAG_NO_TAG;
  *t = &r->stack[r->iIndex];
  return ERR_OK;
}

// Enters the first child of the current container, or passes over a container met on the way;
// fills the outputs of GetFirstTag/GetNextTag for the tag now current.
// A child that cannot be read ends its container: the walk goes on at the outer level and the
// caller gets the decode error, never the empty-container result (which would have it ask again).
RTS_UI8* reader_broken_level(BTagReader* r, RTS_RESULT error, RTS_RESULT* result) {
  // Gives up the current level: the position goes to its end and it is popped; at top level the
  // rest of the stream is dropped. A failure reported as ERR_OK (a state other than 0) becomes
  // ERR_FAILED.
  if (r->iIndex >= 0) {
    r->ulPos = tag_end(r->stack[r->iIndex]);
    --r->iIndex;
  } else {
    r->ulPos = r->ulSize;
  }
  if (reader_file(r)) SysFileSetPos(r->hFile, r->ulFileOffset + r->ulPos);
  rts_set_result(result, error == ERR_OK ? ERR_FAILED : error);
  return nullptr;
}

// Returns the current tag and leaves it: data content, or null for a container whose length is
// still reported; SkipContent and MoveNext then pop it, so a container is passed whole and its
// parent is current again.
RTS_UI8* reader_take(BTagReader* r, RTS_UI32* tagId, RTS_UI32* length, RTS_RESULT* result) {
  const BTagReaderStackEntry& t = r->stack[r->iIndex];
  *tagId = t.ulTagId;
  RTS_UI8* content = nullptr;
  RTS_UI32 len = t.ulLength;
  if (is_data(t.ulTagId)) BTagReaderGetContent(r, &content, &len);
  if (length) *length = len;
  BTagReaderSkipContent(r);
  RTS_I32 state = 0;
  BTagReaderMoveNext(r, &state);
  rts_set_result(result, ERR_OK);
  return content;
}

// Steps into a container just entered: its first child becomes current.
RTS_UI8* reader_enter_container(BTagReader* r, RTS_UI32* parentId, RTS_UI32* tagId, RTS_UI32* length,
                                RTS_RESULT* result) {
  // An empty container fails here, as PeekNext answers 1 at its end; it stays current, so the next
  // GetNextTag leaves it.
  if (BTagReaderPeekNext(r) != 0) {
    rts_set_result(result, ERR_FAILED);
    return nullptr;
  }
  *parentId = r->stack[r->iIndex].ulTagId;
  RTS_I32 state = 0;
  RTS_RESULT res = BTagReaderMoveNext(r, &state);
  if (res != ERR_OK || state != 0) return reader_broken_level(r, res, result);
  return reader_take(r, tagId, length, result);
}

// Reads the next tag on the outer level; a container is entered and its first child returned with
// parentId set to the container's id, a data tag comes with parentId 0xFFFFFFFF. No next tag, or
// one that cannot be read, gives ERR_NO_OBJECT.
RTS_UI8* reader_outer(BTagReader* r, RTS_UI32* parentId, RTS_UI32* tagId, RTS_UI32* length, RTS_RESULT* result) {
  RTS_I32 state = 0;
  if (BTagReaderMoveNext(r, &state) != ERR_OK || state != 0) {
    rts_set_result(result, ERR_NO_OBJECT);
    return nullptr;
  }
  if (!is_data(r->stack[r->iIndex].ulTagId)) return reader_enter_container(r, parentId, tagId, length, result);
  *parentId = 0xFFFFFFFFu;
  return reader_take(r, tagId, length, result);
}

RTS_RESULT btu_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  if (h == CH_INIT2 || h == CH_EXIT) stream_reset();
  return ERR_OK;
}

// The component has no instances to create or delete.
void* no_instance(RTS_UI32, RTS_RESULT* result) {
  rts_set_result(result, ERR_NOTIMPLEMENTED);
  return nullptr;
}
RTS_RESULT no_delete(void*) { return ERR_NOTIMPLEMENTED; }

const CMP_EXT_FUNCTION_REF no_iec[] = {RTS_END_EXPORTS};
const CMP_EXT_FUNCTION_REF btu_c_exports[] = {
    RTS_C_EXPORT(BTagWriterInit), RTS_C_EXPORT(BTagWriterInit2), RTS_C_EXPORT(BTagWriterFileInit),
    RTS_C_EXPORT(BTagWriterFileInit2), RTS_C_EXPORT(BTagWriterFileStreamInit),
    RTS_C_EXPORT(BTagWriterFileStreamInit2), RTS_C_EXPORT(BTagWriterStartService),
    RTS_C_EXPORT(BTagWriterFinishService), RTS_C_EXPORT(BTagWriterStartTag), RTS_C_EXPORT(BTagWriterAppendBlob),
    RTS_C_EXPORT(BTagWriterAppendString), RTS_C_EXPORT(BTagWriterAppendWString), RTS_C_EXPORT(BTagWriterAppendRaw),
    RTS_C_EXPORT(BTagWriterAppendFillBytes), RTS_C_EXPORT(BTagWriterAppendDummyBytes),
    RTS_C_EXPORT(BTagWriterEndTag), RTS_C_EXPORT(BTagWriterSwitchBuffer), RTS_C_EXPORT(BTagWriterCreateSavepoint),
    RTS_C_EXPORT(BTagWriterRestoreSavepoint), RTS_C_EXPORT(BTagWriterGetAvailableBuffer),
    RTS_C_EXPORT(BTagWriterFinish), RTS_C_EXPORT(BTagWriteSingleTag), RTS_C_EXPORT(BTagWriteSingleTag2),
    RTS_C_EXPORT(BTagSwapHeader), RTS_C_EXPORT(BTagReaderInit), RTS_C_EXPORT(BTagReaderFileInit),
    RTS_C_EXPORT(BTagReaderPeekNext), RTS_C_EXPORT(BTagReaderMoveNext), RTS_C_EXPORT(BTagReaderSkipContent),
    RTS_C_EXPORT(BTagReaderGetTagId), RTS_C_EXPORT(BTagReaderGetTagLen), RTS_C_EXPORT(BTagReaderIsDataTag),
    RTS_C_EXPORT(BTagReaderGetContent), RTS_C_EXPORT(BTagReaderGetComplexContent),
    RTS_C_EXPORT(BTagReaderGetString), RTS_C_EXPORT(BTagReaderCreateSavepoint),
    RTS_C_EXPORT(BTagReaderRestoreSavepoint), RTS_C_EXPORT(BTagReaderGetFirstTag),
    RTS_C_EXPORT(BTagReaderGetNextTag), RTS_END_EXPORTS,
};
ComponentDescription btu_description{cmp_name, CMPID_CmpBinTagUtil, RTS_VERSION, no_iec, btu_c_exports, &btu_hook,
                                 &no_instance, &no_delete};
}  // namespace

RTS_RESULT CmpBinTagUtil__Entry(CMInitStruct* init) { return RtsComponent<btu_description>::Entry(init); }

// ---------------------------------------------------------------- writer

RTS_RESULT BTagWriterInit(BTagWriter* w, RTS_UI8* buffer, RTS_UI32 size) { return BTagWriterInit2(w, buffer, size, 0); }

// The buffer must be 4-aligned; the capacity leaves room for a service header whether or not one
// is started and is capped to fit RTS_I32.
RTS_RESULT BTagWriterInit2(BTagWriter* w, RTS_UI8* buffer, RTS_UI32 size, RTS_I32 swap) {
  // A buffer that cannot hold the service header is refused like a missing one.
  if (w == nullptr || buffer == nullptr || size == 0 || size < BTAG_SERVICE_HEADER_SIZE) return ERR_PARAMETER;
  if (reinterpret_cast<RTS_UINTPTR>(buffer) % 4 != 0) return ERR_BTAG_ALIGNMENT;
  writer_clear(w);
  w->pBase = w->pBuffer = buffer;
  w->iCapacity = static_cast<RTS_I32>(std::min<RTS_UI32>(size - BTAG_SERVICE_HEADER_SIZE, 0x7FFFFFFF));
  w->iMode = BTAG_MODE_MEMORY;
  w->bSwap = swap;
  return ERR_OK;
}

RTS_RESULT BTagWriterFileInit(BTagWriter* w, RTS_HANDLE file) {
  RTS_RESULT r = file_init(w, file, BTAG_MODE_FILE);
  // A file writer's room is the 32-bit range past ulPos (btu_room); -1 only marks that iCapacity
  // is not used.
  if (r == ERR_OK) w->iCapacity = -1;
  return r;
}

RTS_RESULT BTagWriterFileInit2(BTagWriter* w, const char* path) {
  if (w == nullptr || path == nullptr) return ERR_PARAMETER;
  // Read access as well: a widened length field moves content that is read back from the file.
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE file = SysFileOpen(path, AM_WRITE_PLUS, &r);
  if (rts_invalid(file)) return r != ERR_OK ? r : ERR_FAILED;
  return BTagWriterFileInit(w, file);
}

// One stream writer holds the shared buffer at a time; a second init answers ERR_NOMEMORY until
// Finish releases it.
RTS_RESULT BTagWriterFileStreamInit(BTagWriter* w, RTS_HANDLE file) {
  if (w == nullptr || rts_invalid(file) || file == nullptr) return ERR_PARAMETER;
  if (stream_in_use || stream_buffer == nullptr) return ERR_NOMEMORY;
  file_init(w, file, BTAG_MODE_STREAM);
  w->pBase = w->pBuffer = stream_buffer;
  w->iCapacity = static_cast<RTS_I32>(stream_size - BTAG_SERVICE_HEADER_SIZE);
  stream_in_use = true;
  return ERR_OK;
}

RTS_RESULT BTagWriterFileStreamInit2(BTagWriter* w, RTS_HANDLE file, PF_BTAG_FLUSH flush, void* user) {
  // The callbacks are stored even when the init failed, as long as w is not null.
  RTS_RESULT r = BTagWriterFileStreamInit(w, file);
  if (w) {
    w->pfFlush = flush;
    w->pUser = user;
  }
  return r;
}

RTS_RESULT BTagWriterStartService(BTagWriter* w, RTS_UI32 sessionId, RTS_UI16 protocolId, RTS_UI32 group,
                                  RTS_UI16 serviceId) {
  if (w == nullptr || !valid_mode(w)) return ERR_PARAMETER;
  // The header goes in front of the content: a second start, or one after content, would
  // land on the content and push the write base past the room reserved for it.
  if (!file_mode(w) && (service_started(w) || w->ulPos != 0 || w->iIndex >= 0)) return ERR_PARAMETER;
  RTS_UI8 header[BTAG_SERVICE_HEADER_SIZE];
  write_header(w, header, sessionId, protocolId, group, serviceId);
  if (!file_mode(w)) {
    // The header sits at the buffer start and pBase moves past it; ulPos stays relative to pBase.
    std::memcpy(w->pBase, header, sizeof header);
    w->pBase += BTAG_SERVICE_HEADER_SIZE;
    return ERR_OK;
  }
  RTS_RESULT r = ERR_OK;
  // In a file the header goes at the current position and ulFileStart marks the content start
  // after it.
  if (SysFileWrite(w->hFile, header, sizeof header, &r) != sizeof header) return io_result(r);
  RTS_SIZE pos = 0;
  SysFileGetPos(w->hFile, &pos);
  w->ulFileStart = pos;
  return ERR_OK;
}

RTS_RESULT BTagWriterFinishService(BTagWriter* w, RTS_UI8** header, RTS_UI32* length) {
  if (w == nullptr || !valid_mode(w)) return ERR_PARAMETER;
  // The content size is ulPos, swapped when bSwap is set.
  RTS_UI32 size = w->bSwap ? btu_swap32(w->ulPos) : w->ulPos;
  if (file_mode(w)) {
    if (header) *header = nullptr;
    RTS_SIZE pos = 0;
    // The size field lies 8 bytes before the content start, at offset 12 of the header; the file
    // position is put back afterwards.
    if (SysFileGetPos(w->hFile, &pos) != ERR_OK || w->ulFileStart < 8 ||
        SysFileSetPos(w->hFile, w->ulFileStart - 8) != ERR_OK)
      return ERR_FAILED;
    RTS_UI8 bytes[4];
    btu_put32(bytes, size);
    RTS_RESULT r = ERR_OK;
    RTS_SIZE written = SysFileWrite(w->hFile, bytes, 4, &r);
    if (SysFileSetPos(w->hFile, pos) != ERR_OK) return ERR_FAILED;
    return written == 4 ? ERR_OK : io_result(r);
  }
  if (!service_started(w)) return ERR_PARAMETER;  // no header in front of the base to patch
  RTS_UI8* start = w->pBase - BTAG_SERVICE_HEADER_SIZE;
  btu_put32(start + 12, size);
  RTS_UI32 total = w->ulPos + BTAG_SERVICE_HEADER_SIZE;
  if (header) *header = start;
  if (length) *length = total;
  // A stream writer sends header and content to the file, passes the same bytes to pfFlush and
  // empties itself for the next service on the same buffer; the reset happens before a write error
  // is reported.
  if (w->iMode == BTAG_MODE_STREAM) {
    RTS_RESULT r = ERR_OK;
    RTS_SIZE written = SysFileWrite(w->hFile, start, total, &r);
    if (w->pfFlush) w->pfFlush(start, total, w->pUser);
    w->pBase = w->pBuffer;
    w->ulPos = 0;
    w->iIndex = -1;
    w->bOverflow = 0;
    if (written != total) return io_result(r);
  }
  return ERR_OK;
}

// alignment holds the modulus in its low 16 bits, which must be 4, and the wanted content offset
// in its high 16 bits; a container's offset must be a multiple of 4. The header is the id varint
// plus a length field of at least minLengthBytes (1 when 0), enlarged until the header size
// matches the offset modulo 4. Example: id 0x10 at offset 0 needs 1 + 1 = 2 bytes, padded to 4, so
// the length field is 3 bytes of zero groups.
RTS_RESULT BTagWriterStartTag(BTagWriter* w, RTS_UI32 tagId, RTS_UI32 alignment, RTS_UI32 minLengthBytes) {
  if (w == nullptr) return ERR_PARAMETER;
  if (w->bOverflow) return ERR_BTAG_BUFFER;
  RTS_UI32 offset = alignment >> 16;
  bool data = is_data(tagId);
  if ((alignment & 0xFFFF) != 4 || (!data && offset % 4 != 0)) return ERR_BTAG_ALIGNMENT;
  if (w->iIndex >= BTAG_STACK_SIZE - 2) return ERR_BTAG_NESTING;
  // Only containers hold tags.
  if (w->iIndex >= 0 && w->stack[w->iIndex].byData) return ERR_BTAG_IN_DATA;
  if (!valid_mode(w)) return ERR_PARAMETER;
  if (minLengthBytes > 8) return ERR_PARAMETER;  // a field of 5 bytes already holds every length
  unsigned i = varint_size(tagId);
  unsigned h = i + std::max<RTS_UI32>(minLengthBytes, 1);
  unsigned r = h % 4, o = offset % 4;
  if (r < o) h += o - r;
  else if (r > o) h = h + o + 4 - r;
  RTS_RESULT res = reserve(w, h);
  if (res != ERR_OK) return res;
  RTS_UI8 bytes[16];
  varint_put(bytes, tagId, i);
  varint_put(bytes + i, 0, h - i);
  res = btu_put(w, w->ulPos, bytes, h);
  if (res != ERR_OK) return res;
  // The new entry records where its length field sits, a length of 0, the field size and whether
  // it is a data tag.
  w->stack[++w->iIndex] = {tagId, w->ulPos + i, 0, static_cast<RTS_UI8>(h - i), static_cast<RTS_UI8>(data ? 1 : 0)};
  w->ulPos += h;
  return ERR_OK;
}

RTS_RESULT BTagWriterAppendBlob(BTagWriter* w, const void* data, RTS_UI32 length) {
  if (w == nullptr || (data == nullptr && length != 0)) return ERR_PARAMETER;
  return btu_append(w, data, length);
}

// The terminating zero is appended too; null appends only that byte.
RTS_RESULT BTagWriterAppendString(BTagWriter* w, const char* text) {
  if (w == nullptr) return ERR_PARAMETER;
  if (text == nullptr) text = "";
  return btu_append(w, text, static_cast<RTS_UI32>(std::strlen(text) + 1));
}

RTS_RESULT BTagWriterAppendWString(BTagWriter* w, const RTS_WCHAR* text) {
  if (w == nullptr) return ERR_PARAMETER;
  static const RTS_WCHAR empty[1] = {0};
  if (text == nullptr) text = empty;
  RTS_UI32 n = 0;
  while (text[n] != 0) ++n;
  // Two bytes per unit, the terminator included.
  return btu_append(w, text, (n + 1) * 2);
}

// Returns a zeroed area of length bytes inside the buffer for the caller to fill; not for file
// writers, and the output is null on any refusal.
RTS_RESULT BTagWriterAppendRaw(BTagWriter* w, RTS_UI8** data, RTS_UI32 length) {
  if (data) *data = nullptr;
  if (w == nullptr) return ERR_PARAMETER;
  if (file_mode(w)) return ERR_NOTIMPLEMENTED;
  if (data == nullptr) return ERR_PARAMETER;
  if (w->bOverflow) return ERR_BTAG_BUFFER;
  if (w->iIndex < 0 || !w->stack[w->iIndex].byData) return ERR_BTAG_NOT_DATA;
  if (!valid_mode(w)) return ERR_PARAMETER;
  if (w->iIndex > 0) {
    // Widen every field now, so later appends can't move the bytes handed out.
    RTS_RESULT r = reserve(w, BTagWriterGetAvailableBuffer(w), true);
    if (r != ERR_OK) return r;
  }
  RTS_RESULT r = reserve(w, length);
  if (r != ERR_OK) return r;
  *data = w->pBase + w->ulPos;
  std::memset(*data, 0, length);
  w->ulPos += length;
  return ERR_OK;
}

RTS_RESULT BTagWriterAppendFillBytes(BTagWriter* w, RTS_UI8 fill, RTS_UI32 alignment) {
  if (w == nullptr) return ERR_PARAMETER;
  if (w->bOverflow) return ERR_BTAG_BUFFER;
  RTS_UI32 modulus = alignment & 0xFFFF, remainder = alignment >> 16;
  // A remainder the modulus can never reach would fill forever.
  if (modulus == 0 || remainder >= modulus) return ERR_PARAMETER;
  RTS_RESULT r = writer_check_append(w);
  if (r != ERR_OK) return r;
  // Example: ulPos 10, modulus 4 and remainder 0 give (0 + 4 - 2) % 4 = 2 fill bytes; ulPos counts
  // from pBase, so a service header is not counted.
  return append_repeated(w, fill, (remainder + modulus - w->ulPos % modulus) % modulus);
}

RTS_RESULT BTagWriterAppendDummyBytes(BTagWriter* w, RTS_UI8 byte, RTS_UI32 count) {
  if (w == nullptr) return ERR_PARAMETER;
  RTS_RESULT r = writer_check_append(w);
  if (r != ERR_OK) return r;
  return append_repeated(w, byte, count);
}

// Lengths are already current from reserve, so ending only checks and pops; callers pad to a
// multiple of 4 first, e.g. with AppendFillBytes.
RTS_RESULT BTagWriterEndTag(BTagWriter* w, RTS_UI32 tagId) {
  if (w == nullptr) return ERR_PARAMETER;
  if (w->bOverflow) return ERR_BTAG_BUFFER;
  if (w->iIndex < 0) return ERR_BTAG_NO_TAG;
  if (w->stack[w->iIndex].ulTagId != tagId) return ERR_PARAMETER;
  if (w->ulPos % 4 != 0) return ERR_BTAG_ALIGNMENT;
  --w->iIndex;
  return ERR_OK;
}

// Content and any header are copied with memmove, so the new buffer may overlap the old one; it
// must hold ulPos plus the header room, and the old buffer goes back through oldBuffer.
RTS_RESULT BTagWriterSwitchBuffer(BTagWriter* w, RTS_UI8* buffer, RTS_UI32 size, RTS_UI8** oldBuffer) {
  if (w == nullptr || buffer == nullptr) return ERR_PARAMETER;
  if (w->bOverflow || size < w->ulPos + BTAG_SERVICE_HEADER_SIZE) return ERR_BTAG_BUFFER;
  if (file_mode(w)) return ERR_NOTIMPLEMENTED;
  if (reinterpret_cast<RTS_UINTPTR>(buffer) % 4 != 0) return ERR_BTAG_ALIGNMENT;
  if (w->iMode == BTAG_MODE_STREAM) return ERR_NOTIMPLEMENTED;  // the stream buffer is shared
  // The header travels with the content, so the new buffer keeps the same layout.
  RTS_UI32 headerBytes = static_cast<RTS_UI32>(w->pBase - w->pBuffer);
  std::memmove(buffer, w->pBuffer, headerBytes + w->ulPos);
  if (oldBuffer) *oldBuffer = w->pBuffer;
  w->pBuffer = buffer;
  w->pBase = buffer + headerBytes;
  w->iCapacity = static_cast<RTS_I32>(std::min<RTS_UI32>(size - BTAG_SERVICE_HEADER_SIZE, 0x7FFFFFFF));
  return ERR_OK;
}

// A savepoint copies the position, the whole stack, its index and the overflow flag; the content
// itself is not saved.
RTS_RESULT BTagWriterCreateSavepoint(BTagWriter* w, BTagWriterSavepoint* sp) {
  if (w == nullptr || sp == nullptr) return ERR_PARAMETER;
  sp->ulPos = w->ulPos;
  std::memcpy(sp->stack, w->stack, sizeof sp->stack);
  sp->iIndex = w->iIndex;
  sp->bOverflow = static_cast<RTS_UI32>(w->bOverflow);
  return ERR_OK;
}

RTS_RESULT BTagWriterRestoreSavepoint(BTagWriter* w, const BTagWriterSavepoint* sp) {
  if (w == nullptr || sp == nullptr) return ERR_PARAMETER;
  // A file writer may be write-only; it has no buffer to read the length fields back from.
  if (file_mode(w)) return ERR_NOTIMPLEMENTED;
  if (w->ulPos < sp->ulPos || sp->iIndex >= BTAG_STACK_SIZE) return ERR_PARAMETER;
  // Check every field first (outermost inwards, following the narrowing of the outer ones),
  // so a refused restore leaves the writer untouched.
  RTS_UI32 fieldSize[BTAG_STACK_SIZE];
  RTS_UI32 shifted = 0;
  // Each saved field is read at its saved place plus what the outer fields have widened since;
  // e.g. an outer 1-byte field now 5 bytes long adds 4 to shifted for the tags inside it. A field
  // that got shorter, or a length below the saved one, refuses the restore.
  for (RTS_I32 i = 0; i <= sp->iIndex; ++i) {
    const BTagWriterStackEntry& t = sp->stack[i];
    RTS_UI32 at = t.ulLengthPos + shifted;
    RTS_UI64 value = 0;
    RTS_UI32 n = 0;
    for (;;) {
      if (at + n >= w->ulPos) return ERR_PARAMETER;
      RTS_UI8 b = w->pBase[at + n];
      if (n < 5) value |= static_cast<RTS_UI64>(b & 0x7F) << (7 * n);
      ++n;
      if (!(b & 0x80) || n >= 255) break;
    }
    if (value < t.ulLength || n < t.bySize) return ERR_PARAMETER;
    fieldSize[i] = n;
    shifted += n - t.bySize;
  }
  RTS_UI32 end = w->ulPos;
  // Outermost first: once an outer field is narrowed the inner ones are back at their saved
  // places, and each narrowing moves the rest down; content past the saved position is dropped by
  // resetting ulPos.
  for (RTS_I32 i = 0; i <= sp->iIndex; ++i) {
    const BTagWriterStackEntry& t = sp->stack[i];
    w->stack[i] = t;
    RTS_UI32 extra = fieldSize[i] - t.bySize;
    if (extra) {
      RTS_UI32 from = t.ulLengthPos + fieldSize[i];
      std::memmove(w->pBase + from - extra, w->pBase + from, end - from);
      end -= extra;
    }
    write_field(w, t);
  }
  w->ulPos = sp->ulPos;
  w->iIndex = sp->iIndex;
  w->bOverflow = static_cast<RTS_I32>(sp->bOverflow);
  return ERR_OK;
}

// Room the caller may still append before an overflow: the raw room less 4 for each open field
// that would have to widen. Example: room 1000 and one open tag with a 1-byte field at length 0
// give 996.
RTS_UI32 BTagWriterGetAvailableBuffer(BTagWriter* w) {
  if (w == nullptr || w->bOverflow) return 0;
  RTS_I64 free = btu_room(w);
  for (RTS_I32 i = w->iIndex; i >= 0; --i)
    if (w->stack[i].ulLength + free > static_cast<RTS_I64>(field_max(w->stack[i].bySize))) free -= 4;
  return free < 0 ? 0 : static_cast<RTS_UI32>(std::min<RTS_I64>(free, 0xFFFFFFFF));
}

RTS_RESULT BTagWriterFinish(BTagWriter* w, RTS_UI8** buffer, RTS_UI32* length) {
  if (w == nullptr) return ERR_PARAMETER;
  // Refused with open tags or after an overflow, with length 0. On success buffer gets pBase, so a
  // started header is not included, and the writer is zeroed afterwards and must be initialised
  // again.
  if (w->bOverflow || w->iIndex >= 0) {
    if (length) *length = 0;
    return w->bOverflow ? ERR_BTAG_BUFFER : ERR_BTAG_OPEN_TAGS;
  }
  if (buffer) *buffer = w->pBase;
  if (length) *length = w->ulPos;
  RTS_RESULT r = ERR_OK;
  // A stream writer writes what is left to the file and frees the shared buffer for the next
  // stream writer.
  if (w->iMode == BTAG_MODE_STREAM) {
    if (w->ulPos > 0) {
      RTS_SIZE written = SysFileWrite(w->hFile, w->pBase, w->ulPos, &r);
      r = written == w->ulPos ? ERR_OK : io_result(r);
      if (w->pfFlush) w->pfFlush(w->pBase, w->ulPos, w->pUser);
    }
    stream_in_use = false;
    if (buffer) *buffer = nullptr;  // the shared buffer is no longer the caller's
  }
  std::memset(w, 0, sizeof *w);
  return r;
}

// One data tag in one call; the first failing step ends it and its result comes back. With fill
// set, the content is padded with zeros to a multiple of 4 before the end tag.
RTS_RESULT BTagWriteSingleTag(BTagWriter* w, RTS_UI32 tagId, RTS_UI32 alignment, RTS_I32 fill, const void* data,
                              RTS_UI32 length) {
  RTS_RESULT r = BTagWriterStartTag(w, tagId, alignment, 0);
  if (r == ERR_OK) r = BTagWriterAppendBlob(w, data, length);
  if (r == ERR_OK && fill) r = BTagWriterAppendFillBytes(w, 0, 4);
  if (r == ERR_OK) r = BTagWriterEndTag(w, tagId);
  return r;
}

RTS_RESULT BTagWriteSingleTag2(BTagWriter* w, RTS_UI32 tagId, RTS_UI32 alignment, const RTS_UI8* const* data,
                               const RTS_UI32* length) {
  // One fragment: the pointer and length the two arguments point to.
  BTagWriterStartTag(w, tagId, alignment, 0);
  if (data && length && *data) BTagWriterAppendBlob(w, *data, *length);
  BTagWriterEndTag(w, tagId);
  return ERR_OK;
}

// The header size is taken before swapping; a value over 255 (16 stored the other way reads 4096)
// is judged by its swapped value instead, and the last two fields are swapped only when that size
// is at least 16.
RTS_RESULT BTagSwapHeader(BTagServiceHeader* h, RTS_I32 swap) {
  if (h == nullptr) return ERR_PARAMETER;
  if (!swap) return ERR_OK;
  RTS_UI16 seen = h->usHeaderSize;
  h->usProtocolId = swap16(h->usProtocolId);
  h->usHeaderSize = swap16(h->usHeaderSize);
  h->usServiceGroup = swap16(h->usServiceGroup);
  h->usServiceId = swap16(h->usServiceId);
  h->ulSessionId = btu_swap32(h->ulSessionId);
  h->ulContentSize = btu_swap32(h->ulContentSize);
  RTS_UI16 size = seen > 255 ? h->usHeaderSize : seen;
  if (size >= 16) {
    h->usAdditionalData = swap16(h->usAdditionalData);
    h->usReserved = swap16(h->usReserved);
  }
  return ERR_OK;
}

// Reads the 20 header bytes as little-endian, with no swap.
void BTagHeaderFromBytes(const RTS_UI8* b, BTagServiceHeader* h) {
  h->usProtocolId = btu_get16(b);
  h->usHeaderSize = btu_get16(b + 2);
  h->usServiceGroup = btu_get16(b + 4);
  h->usServiceId = btu_get16(b + 6);
  h->ulSessionId = btu_get32(b + 8);
  h->ulContentSize = btu_get32(b + 12);
  h->usAdditionalData = btu_get16(b + 16);
  h->usReserved = btu_get16(b + 18);
}

// ---------------------------------------------------------------- reader

RTS_RESULT BTagReaderInit(BTagReader* r, RTS_UI8* buffer, RTS_UI32 size) {
  // An empty buffer with size 0 is accepted; the first MoveNext then reports the end with state 2.
  if (r == nullptr || (buffer == nullptr && size != 0)) return ERR_PARAMETER;
  std::memset(r, 0, sizeof *r);
  r->pBuffer = buffer;
  r->ulSize = size;
  r->hFile = RTS_INVALID_HANDLE;
  r->iIndex = -1;
  r->iMode = BTAG_MODE_MEMORY;
  return ERR_OK;
}

RTS_RESULT BTagReaderFileInit(BTagReader* r, RTS_UI8* scratch, RTS_UI32 size, RTS_HANDLE file) {
  if (r == nullptr || rts_null_or_invalid(file)) return ERR_PARAMETER;
  std::memset(r, 0, sizeof *r);
  // scratch receives the contents GetComplexContent reads from the file; offsets count from the
  // file start.
  r->pBuffer = scratch;
  r->hFile = file;
  r->iIndex = -1;
  r->iMode = BTAG_MODE_FILE;
  RTS_RESULT res = ERR_OK;
  RTS_SIZE fileSize = SysFileGetSizeByHandle(file, &res);
  // The stream's size is the file's; the scratch area's size is kept apart.
  r->ulSize = static_cast<RTS_UI32>(std::min<RTS_SIZE>(fileSize, 0xFFFFFFFF));
  r->ulFileOffset = 0;
  r->ulScratchSize = size;
  SysFileSetPos(file, 0);
  return ERR_OK;
}

// 1 at the end of the current tag, -1 inside a data tag not at its end, 0 when a header may
// follow, 2 at the end of the stream with no tag open.
RTS_I32 BTagReaderPeekNext(BTagReader* r) {
  if (r == nullptr) return -1;
  if (r->iIndex >= 0) {
    const BTagReaderStackEntry& t = r->stack[r->iIndex];
    if (tag_end(t) == r->ulPos) return 1;
    if (is_data(t.ulTagId)) return -1;
    return 0;
  }
  return r->ulPos >= r->ulSize ? 2 : 0;
}

// State 1 closes the current tag by popping it; state 0 means a new tag was read and is current.
RTS_RESULT BTagReaderMoveNext(BTagReader* r, RTS_I32* state) {
  if (r == nullptr || state == nullptr) return ERR_PARAMETER;
  switch (BTagReaderPeekNext(r)) {
    case 1:
      *state = 1;
      --r->iIndex;
      return ERR_OK;
    case -1: *state = -1; return ERR_FAILED;
    case 2: *state = 2; return ERR_OK;
    default: break;
  }
  RTS_RESULT res = reader_header(r);
  if (res == ERR_OK) *state = 0;
  return res;
}

RTS_RESULT BTagReaderSkipContent(BTagReader* r) {
  BTagReaderStackEntry* t = nullptr;
  RTS_RESULT res = reader_current(r, &t);
  if (res != ERR_OK) return res;
  r->ulPos = tag_end(*t);
  // In a file the read position follows, so the next header byte is read from there.
  if (reader_file(r)) SysFileSetPos(r->hFile, r->ulFileOffset + r->ulPos);
  return ERR_OK;
}

RTS_RESULT BTagReaderGetTagId(BTagReader* r, RTS_UI32* id) {
  BTagReaderStackEntry* t = nullptr;
  RTS_RESULT res = reader_current(r, &t);
  if (res == ERR_OK && id) *id = t->ulTagId;
  return res;
}

RTS_RESULT BTagReaderGetTagLen(BTagReader* r, RTS_UI32* length) {
  BTagReaderStackEntry* t = nullptr;
  RTS_RESULT res = reader_current(r, &t);
  if (res == ERR_OK && length) *length = t->ulLength;
  return res;
}

RTS_RESULT BTagReaderIsDataTag(BTagReader* r, RTS_I32* data) {
  BTagReaderStackEntry* t = nullptr;
  RTS_RESULT res = reader_current(r, &t);
  if (res == ERR_OK && data) *data = is_data(t->ulTagId) ? 1 : 0;
  return res;
}

// In memory the content is a pointer into the caller's buffer. From a file it is read into the
// scratch area, which then advances, so earlier contents stay valid alongside until the scratch is
// used up and ERR_FAILED comes back.
RTS_RESULT BTagReaderGetComplexContent(BTagReader* r, RTS_UI8** content, RTS_UI32* length) {
  BTagReaderStackEntry* t = nullptr;
  RTS_RESULT res = reader_current(r, &t);
  if (res != ERR_OK) return res;
  if (!reader_file(r)) {
    if (content) *content = r->pBuffer + t->ulOffset;
    if (length) *length = t->ulLength;
    return ERR_OK;
  }
  RTS_UI32& room = r->ulScratchSize;
  if (t->ulLength > room || r->pBuffer == nullptr) return ERR_FAILED;
  RTS_UI8* into = r->pBuffer;
  if (SysFileSetPos(r->hFile, r->ulFileOffset + t->ulOffset) != ERR_OK) return ERR_FAILED;
  if (SysFileRead(r->hFile, into, t->ulLength, &res) != t->ulLength) return ERR_FAILED;
  r->pBuffer += t->ulLength;
  room -= t->ulLength;
  if (content) *content = into;
  if (length) *length = t->ulLength;
  return ERR_OK;
}

RTS_RESULT BTagReaderGetContent(BTagReader* r, RTS_UI8** content, RTS_UI32* length) {
  BTagReaderStackEntry* t = nullptr;
  RTS_RESULT res = reader_current(r, &t);
  if (res != ERR_OK) return res == ERR_BTAG_NO_TAG ? ERR_BTAG_NOT_DATA : res;
  if (!is_data(t->ulTagId)) return ERR_BTAG_NOT_DATA;
  return BTagReaderGetComplexContent(r, content, length);
}

// The length counts up to and including the first zero. Content without a zero keeps its length;
// with terminate its last byte is overwritten, so "abc" comes back as "ab" with length 3. Empty
// content gives a static empty string, length 1 with terminate and 0 without.
RTS_RESULT BTagReaderGetString(BTagReader* r, char** text, RTS_UI32* length, RTS_I32 terminate) {
  RTS_UI8* content = nullptr;
  RTS_UI32 n = 0;
  RTS_RESULT res = BTagReaderGetContent(r, &content, &n);
  if (res != ERR_OK) return res;
  static char empty[1] = {0};
  if (n == 0) {
    if (text) *text = empty;
    if (length) *length = terminate ? 1 : 0;
    return ERR_OK;
  }
  auto* zero = static_cast<RTS_UI8*>(std::memchr(content, 0, n));
  if (zero) n = static_cast<RTS_UI32>(zero - content) + 1;
  else if (terminate) content[n - 1] = 0;
  if (text) *text = reinterpret_cast<char*>(content);
  if (length) *length = n;
  return ERR_OK;
}

RTS_RESULT BTagReaderCreateSavepoint(BTagReader* r, BTagReaderSavepoint* sp) {
  if (r == nullptr || sp == nullptr) return ERR_PARAMETER;
  sp->ulPos = r->ulPos;
  std::memcpy(sp->stack, r->stack, sizeof sp->stack);
  sp->iIndex = r->iIndex;
  return ERR_OK;
}

// Only a step back is allowed; a savepoint ahead of the position is refused. A file reader is
// repositioned to match.
RTS_RESULT BTagReaderRestoreSavepoint(BTagReader* r, const BTagReaderSavepoint* sp) {
  if (r == nullptr || sp == nullptr || r->ulPos < sp->ulPos || sp->iIndex >= BTAG_STACK_SIZE) return ERR_PARAMETER;
  r->ulPos = sp->ulPos;
  std::memcpy(r->stack, sp->stack, sizeof r->stack);
  r->iIndex = sp->iIndex;
  if (reader_file(r)) SysFileSetPos(r->hFile, r->ulFileOffset + r->ulPos);
  return ERR_OK;
}

RTS_UI8* BTagReaderGetFirstTag(BTagReader* r, RTS_UI32* parentId, RTS_UI32* tagId, RTS_UI32* length,
                               RTS_RESULT* result) {
  // Null on failure, with the reason in result.
  if (r == nullptr || parentId == nullptr || tagId == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  return reader_outer(r, parentId, tagId, length, result);
}

RTS_UI8* BTagReaderGetNextTag(BTagReader* r, RTS_UI32* parentId, RTS_UI32* tagId, RTS_UI32* length,
                              RTS_RESULT* result) {
  if (r == nullptr || parentId == nullptr || tagId == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  // Another tag follows on the current level: it is returned without being entered, and parentId
  // keeps the value of the previous call.
  if (BTagReaderPeekNext(r) == 0) {
    RTS_I32 state = 0;
    RTS_RESULT res = BTagReaderMoveNext(r, &state);
    if (res != ERR_OK || state != 0) return reader_broken_level(r, res, result);
    // A container on this level is passed over whole.
    return reader_take(r, tagId, length, result);
  }
  // At a container's end it is left (skip, pop) and the walk goes on with the next tag on the
  // outer level, entering it if it is a container.
  if (r->iIndex >= 0) {
    BTagReaderSkipContent(r);
    RTS_I32 state = 0;
    BTagReaderMoveNext(r, &state);
  }
  return reader_outer(r, parentId, tagId, length, result);
}
