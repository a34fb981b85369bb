#pragma once
// Symbol files: the binary layout a controller project's symbols arrive in, and the reader
// that turns a file image into a type list and a symbol table. Every number in the file is
// little-endian; every length in it is checked against the image before it is used.
#include <deque>
#include <string>
#include <vector>

#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI32 SDBT_TYPE = 4, SDBT_VAR = 5;
inline constexpr RTS_UI32 SDB_SECTION_TYPES = 2, SDB_SECTION_VARS = 3;
inline constexpr RTS_UI32 TYPE_ARRAY = 9, TYPE_STRUCT = 11, TYPE_NONE = 24;

#pragma pack(push, 1)
// One variable, as callers read it in place.
struct SymARTISymbolDesc {
  char* pszName;
  RTS_UI32 ulTypeId;  // 0xFFFFFFFF: placeholder or direct address
  char* pszType;
  RTS_UI16 usArea;
  RTS_UI32 ulOffset;
  RTS_UI32 ulSize;
  char szAccess[2];
  RTS_UI8 bySwapSize;  // element width swapped for a Motorola controller; 0 never
};
#pragma pack(pop)

struct SymARTIArrayData {
  RTS_UI32 ulElementType;
  RTS_UI32 ulDimensions;
  RTS_I32* pBounds;  // lower, upper per dimension
};
struct SymARTIMember {
  char* pszName;
  RTS_UI32 ulTypeId;
};
struct SymARTIStructData {
  RTS_UI32 ulMembers;
  SymARTIMember* pMembers;
  RTS_UI32 ulUnused;
};
struct SymARTIValueData {
  RTS_UI32 ulValue;
  RTS_UI32 ulUnused1, ulUnused2;
};
struct SymARTITypeEntry {
  RTS_UI32 ulTypeClass;
  RTS_UI32 ulSize;
  char* pszName;
  void* pClassData;  // SymARTIArrayData, SymARTIStructData or SymARTIValueData by class
};
struct SymARTITypeList {
  RTS_UI32 ulCount;
  RTS_UI32 ulReserved;
  SymARTITypeEntry* pEntries;
};

// What the reader produces: descriptors and type entries point into storage owned here, so
// they stay valid until the table is cleared (appending a descriptor moves the array only).
class SymbolData {
 public:
  RTS_UI32 projectId = 0;
  std::vector<SymARTISymbolDesc> symbols;
  std::vector<SymARTITypeEntry> types;
  SymARTITypeList typeList{};
  bool hasTypes = false;

  char* keep(std::string text);
  void clear();
  SymARTITypeList* type_list() { return hasTypes ? &typeList : nullptr; }

  std::deque<std::string> texts;
  std::deque<std::vector<RTS_I32>> bounds;
  std::deque<std::vector<SymARTIMember>> members;
  std::deque<SymARTIArrayData> arrays;
  std::deque<SymARTIStructData> structs;
  std::deque<SymARTIValueData> values;
};

// Reads a whole symbol file image. On failure `out` is left cleared. `logger` (may be -1)
// receives the trace lines for records of unknown kind.
bool ParseBinarySymFile(const RTS_UI8* image, RTS_SIZE length, SymbolData* out, RTS_HANDLE logger = RTS_INVALID_HANDLE);
// Case-insensitive order of symbol names (a null name first).
int SymNameCompare(const char* a, const char* b);
// Stable sort of the descriptors by name.
bool SortSymbols(SymbolData* data);
// Index of the first descriptor of that name, or the count when there is none.
RTS_SIZE FindSymbol(const SymbolData& data, const char* name);
