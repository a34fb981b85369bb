#pragma once
// The symbol records of the V3 channel: the table entry, the descriptor handed to callers,
// cached type descriptions, interfaces, the pool of built type texts, the lists of expanded
// items, and the store that owns them all for one channel.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plc/handler/PlcSymbolDesc.h"
#include "plc/runtime/rts_types.h"

struct PlcSymbolEntry3 {
  RTS_UI32 ulTypeClass;
  RTS_UI16 usAccess;
  RTS_UI32 ulSize;
  RTS_UI32 ulInterface;
  RTS_UI32 ulTypeNode;
  char* pszName;
  RTS_UI32 ulAddressBase;
  RTS_UI32 ulAddressOffset;
  RTS_UI32 ulFlags;
  // What the controller returned for the name when it was written (RecallAddressInformation).
  std::vector<RTS_UI8> addressInfo = {};
};

struct PlcTypeElement3 {
  RTS_UI32 ulTypeClass;
  RTS_UI16 usAccess;
  RTS_UI32 ulSize;
  RTS_UI32 ulInterface;
  RTS_UI32 ulTypeNode;
  char* pszName;
  RTS_UI32 ulAddressBase;
  RTS_UI32 ulOffset;
};

struct PlcTypeDesc3 {
  RTS_UI16 usTypeClass;
  RTS_UI32 ulSize;
  RTS_UI32 ulSize2;
  RTS_UI16 usDimensions;      // arrays
  RTS_I32 lBounds[6];         // lower 1, upper 1, lower 2, upper 2, lower 3, upper 3
  RTS_UI32 ulNumElements;     // structures
  PlcTypeElement3* pElements;
  RTS_UI32 ulElementNode;     // arrays
};

struct PlcInterfaceInfo3 {
  RTS_UI32 ulInterface;
  RTS_UI8 identity[16];
};

inline constexpr RTS_UI32 PLC_CLASS_ARRAY = 26, PLC_CLASS_STRUCT = 28;
inline constexpr RTS_I32 PLCCOM_NO_SYMBOLS = -503, PLCCOM_NO_SUCH_SYMBOL = -523;

// Names compare without regard to case; a missing name is smaller than any name.
int PlcCompareNames(const char* a, const char* b);
char PlcAccessLetter(RTS_UI16 access);

// Texts kept once each in a chain of blocks; a block is twice the one before, up to a limit.
class MemAllocater {
 public:
  MemAllocater(RTS_UI32 firstBlock, RTS_UI32 limit);
  // The pooled copy of text, or null when the pool cannot take it.
  const char* Store(const char* text);

 private:
  RTS_UI32 m_ulFirst, m_ulLimit, m_ulBlockSize = 0, m_ulUsed = 0;
  std::vector<std::unique_ptr<RTS_UI8[]>> m_Blocks;
  std::unordered_map<std::string_view, const char*> m_Texts;
};

class CPLCComBase3;

// The items of one expanded symbol.
class CSymbolList {
 public:
  CSymbolList(CPLCComBase3* channel, RTS_UI32 step) : m_pChannel(channel), m_ulStep(step) {}
  virtual ~CSymbolList();
  CSymbolList(const CSymbolList&) = delete;
  CSymbolList& operator=(const CSymbolList&) = delete;
  // Takes over the entry's name.
  virtual RTS_I32 Add(PlcSymbolEntry3* entry);
  virtual PlcSymbolDesc* GetItems() { return m_Items.data(); }
  virtual RTS_UI32 GetCount() { return static_cast<RTS_UI32>(m_Items.size()); }

 private:
  CPLCComBase3* m_pChannel;
  RTS_UI32 m_ulStep;
  std::vector<PlcSymbolDesc> m_Items;
};

void PlcFreeEntry(PlcSymbolEntry3*& entry);
void PlcFreeTypeDesc(PlcTypeDesc3*& desc);

// Everything the symbol layer of one channel holds, freed by Clear and by its destructor.
struct PlcSymbolStore3 {
  PlcSymbolStore3() = default;
  PlcSymbolStore3(const PlcSymbolStore3&) = delete;
  PlcSymbolStore3& operator=(const PlcSymbolStore3&) = delete;
  ~PlcSymbolStore3() { Clear(); }
  void Clear();

  std::vector<PlcSymbolEntry3*> table;      // sorted by name
  bool notLoaded = false;                   // the load was skipped on purpose: count -1
  std::vector<PlcSymbolDesc> descs;         // built once by GetSymbols
  bool descsBuilt = false;
  // Type descriptions by interface and node: two applications may use one node number each.
  std::map<std::pair<RTS_UI32, RTS_UI32>, PlcTypeDesc3*> types;
  std::vector<PlcInterfaceInfo3> interfaces;
  RTS_UI32 ulNodeListValue = 0;
  std::unique_ptr<MemAllocater> pool;
  std::vector<CSymbolList*> expanded;
};
