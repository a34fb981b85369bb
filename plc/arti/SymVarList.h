#pragma once
// Variable lists: the variables of one channel read or written together in request blocks
// that each fit the channel's communication buffer. Each block keeps the map of its entries
// (variable, position in the value, piece), so answers are placed without guessing.
#include <vector>

#include "plc/arti/SymbolTableMan.h"

struct SymARTISizePair {
  void* pValue;
  RTS_UI32 ulSize;
};

// What the Ext update hands out per value.
struct SymARTIValuePair {
  SymARTISymbolDesc* pDesc;
  RTS_UI8* pValue;
};

inline constexpr RTS_UI32 SYM_KIND_READ = 1, SYM_KIND_WRITE = 2;
inline constexpr RTS_UI32 CF_READ_CONSISTENCE = 1, CF_WRITE_CONSISTENCE = 2;
inline constexpr RTS_UI32 WRITE_MODE_FULL = 0, WRITE_MODE_REDUCED = 1;
inline constexpr RTS_UI16 SYM_SVC_READ = 46, SYM_SVC_WRITE = 60, SYM_REPLY_CHANGED = 72;

struct SymVarEntry {
  RTS_UI32 var;     // index in the list
  RTS_UI32 from;    // first byte of the value this piece carries
  RTS_UI32 piece;   // data bytes
  RTS_UI32 at;      // position of the data in a write block
};

struct SymVarAddress {
  RTS_UI16 area = 0;
  RTS_UI32 offset = 0;
  RTS_UI32 size = 0;  // 0: a bit, one data byte
  RTS_UI8 swap = 0;
  RTS_UI32 data() const { return size ? size : 1; }
};

struct SymVarList {
  explicit SymVarList(SymChannelRecord* owner);
  ~SymVarList();
  SymVarList(const SymVarList&) = delete;
  SymVarList& operator=(const SymVarList&) = delete;

  SymChannelRecord* record;
  std::vector<RTS_UI32> indexes;
  std::vector<SymVarAddress> addresses;
  // Reading.
  std::vector<std::vector<RTS_UI8>> readBlocks;
  std::vector<std::vector<SymVarEntry>> readEntries;
  std::vector<RTS_UI32> expected;
  RTS_UI32 readBlock = 0;
  RTS_UI32 completed = 0;
  std::vector<RTS_UI8*> values;  // {u32 answer word, byte valid, data}
  std::vector<RTS_UI8> receive;
  RTS_HANDLE sem;
  std::vector<SymARTIValuePair> pairs;
  // Writing.
  std::vector<std::vector<RTS_UI8>> writeBlocks;
  std::vector<std::vector<SymVarEntry>> writeEntries;
  RTS_UI32 writeBlock = 0;
  std::vector<RTS_UI32> reduced;  // empty: the full sizes
  RTS_I32 writeResult = 0;
  RTS_UI32 writeMode = WRITE_MODE_FULL;
};

// Parses a direct address ("%MW3", "%IX2.5", "%I2.5"); false when the rules refuse it.
bool SymParseDirectAddress(const char* name, SymVarAddress* address);

// Each answers 0 or the negative code it also stores as the channel's last error.
RTS_I32 SymDefineByIndexes(SymChannelRecord* record, const RTS_UI32* indexes, RTS_UI32 count,
                           const SymARTISizePair* sizes, RTS_UI32 kinds, RTS_UI32 consistency, SymVarList** out);
RTS_I32 SymDefineByNames(SymbolTableMan& man, SymChannelRecord* record, RTS_UI32 timeout, const char* const* names,
                         RTS_UI32 count, const SymARTISizePair* sizes, RTS_UI32 kinds, RTS_UI32 consistency,
                         SymVarList** out);
RTS_I32 SymSendRead(SymbolTableMan& man, SymVarList* list, RTS_UI32 sendMode, RTS_UI32 timeout);
RTS_I32 SymUpdateRead(SymVarList* list);
RTS_I32 SymFillWrite(SymVarList* list, void* const* values);
RTS_I32 SymSendWrite(SymbolTableMan& man, SymVarList* list, RTS_UI32 sendMode, RTS_UI32 timeout);
RTS_I32 SymUpdateWrite(SymVarList* list);
