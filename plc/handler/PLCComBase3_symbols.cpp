// The symbol layer of the V3 channel: the table loaded through group 9, type descriptions and
// their cache, type texts, names resolved on demand, expanded items and mapped addresses.
// Every count, bound and size comes from the controller, so each one is checked before it
// drives a loop or an allocation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plc/handler/PLCComBase3.h"
#include "plc/handler/PlcReplyWalk.h"

namespace {
// Limits on counts the controller reports; exceeding one makes a load or expansion fail instead of
// allocating without bound.
constexpr RTS_UI32 max_symbols = 1000000;       // table entries, and items of one expansion
constexpr RTS_UI32 max_nesting = 32;            // arrays and structures inside each other
constexpr RTS_UI32 max_nodes = 100000;          // nodes browsed in one load
constexpr RTS_UI32 max_idle_rounds = 3;         // continuations in a row that bring nothing
constexpr RTS_UI32 max_struct_elements = 65536;
// Marks an unset interface or type node; GetTypeDesc refuses either value.
constexpr RTS_UI32 none = 0xFFFFFFFF;

struct ClassText {
  RTS_UI32 typeClass;
  const char* text;
  RTS_UI32 code;
};
// Maps a type class to its text and type code. The entries coded 0x40000 and 0x80000 get a
// size-dependent offset from sized_code instead of a fixed code.
constexpr ClassText class_texts[] = {
    {0, "BOOL", 0},     {1, "BIT", 25},     {2, "BYTE", 3},     {3, "WORD", 6},       {4, "DWORD", 9},
    {5, "LWORD", 24},   {6, "SINT", 1},     {7, "INT", 4},      {8, "DINT", 7},       {9, "LINT", 20},
    {10, "USINT", 2},   {11, "UINT", 5},    {12, "UDINT", 8},   {13, "ULINT", 21},    {14, "REAL", 10},
    {15, "LREAL", 11},  {16, "STRING", 13}, {17, "WSTRING", 23}, {18, "TIME", 12},    {19, "DATE", 15},
    {20, "DT", 17},     {21, "TOD", 16},    {22, "POINTER", 0x40000}, {23, "REF", 0x40000},
    {25, "ENUM", 0x80000}, {28, "DATA", 0x10003}, {37, "LTIME", 22}};

// Example: size 2 adds 6, size 8 adds 24, and any other size adds 9, so a POINTER of size 8 gets
// 0x40000 + 24.
RTS_UI32 sized_code(RTS_UI32 base, RTS_UI32 size) { return base + (size == 2 ? 6 : size == 8 ? 24 : 9); }

bool structured(RTS_UI32 typeClass) { return typeClass == PLC_CLASS_ARRAY || typeClass == PLC_CLASS_STRUCT; }

// The caller owns the new[] buffer, which includes the terminator.
char* copy_name(const std::string& s) {
  auto* p = new char[s.size() + 1];
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Dimensions outside 1 to 3 count as none; bounds past the count are cleared.
void normalise(PlcTypeDesc3& a) {
  // Example: 2 dimensions keep lBounds[0..3] and clear [4] and [5]; 5 dimensions become 0 and all
  // six bounds are cleared.
  if (a.usDimensions < 1 || a.usDimensions > 3) a.usDimensions = 0;
  for (int i = 2 * a.usDimensions; i < 6; ++i) a.lBounds[i] = 0;
}

// Elements of an array; 0 for an empty range, never more than the bound asks.
RTS_UI64 element_count(const PlcTypeDesc3& a) {
  // No dimensions gives 0. Bounds [1..3] by [0..4] give 3 * 5 = 15. Once the product passes
  // max_symbols, max_symbols + 1 is returned, so callers can compare it against their room without
  // the product overflowing.
  RTS_UI64 count = a.usDimensions ? 1 : 0;
  for (int d = 0; d < a.usDimensions; ++d) {
    RTS_I64 lo = a.lBounds[2 * d], hi = a.lBounds[2 * d + 1];
    if (hi < lo) return 0;
    count *= static_cast<RTS_UI64>(hi - lo + 1);
    if (count > max_symbols) return RTS_UI64{max_symbols} + 1;
  }
  return count;
}
}  // namespace

// A variable (9/8) or structure element (9/9): name length, class, access, size, name, fill,
// and, when the tag holds them, interface and type node.
struct WireVariable {
  // iface and node stay none when the reply is too short to carry them.
  RTS_UI32 typeClass = 0, access = 0, size = 0, iface = none, node = none;
  std::string name;
};

template <class U16, class U32>
static bool parse_variable(const RTS_UI8* p, RTS_UI32 n, U16 u16, U32 u32, WireVariable& v) {
  if (n < 14) return false;
  RTS_UI32 length = u16(p);
  // n - 14 cannot wrap here because n >= 14 was checked above.
  if (length > n - 14) return false;
  v.typeClass = u32(p + 2);
  v.access = u32(p + 6);
  v.size = u32(p + 10);
  v.name = plcreply::Text(p + 14, length);
  RTS_UI32 after = (14 + length + 3) & ~3u;
  if (n >= length + 22 && after <= n - 8) {
    v.iface = u32(p + after);
    v.node = u32(p + after + 4);
  }
  return true;
}

// A load appends its entries and sorts them once when it ends (SortNewSymbols): inserting
// each at its place made loading a large table quadratic.
RTS_I32 CPLCComBase3::AddSymbolEntry(PlcSymbolEntry3* pEntry) {
  // Always returns 0. Until SortNewSymbols runs, the table is unordered, so lower_bound searches
  // over it (FindSymbolInsertPos) only hold after sorting.
  m_Symbols.table.push_back(pEntry);
  return 0;
}

// Sorts the entries from `first` on into the sorted ones before them, in the order that
// inserting each at its lower bound gives: among names equal without regard to case, the
// later added comes first, and an added one before an earlier one.
void CPLCComBase3::SortNewSymbols(std::size_t first) {
  // Example: the table holds B, and A1 then A2 are added with names equal apart from case. Reverse
  // gives A2,A1; stable_sort keeps that order; rotate gives A2,A1,B; the merge keeps A2,A1,B.
  auto& t = m_Symbols.table;
  if (first >= t.size()) return;
  auto less = [](const PlcSymbolEntry3* a, const PlcSymbolEntry3* b) { return PlcCompareNames(a->pszName, b->pszName) < 0; };
  const auto added = t.begin() + static_cast<std::ptrdiff_t>(first);
  std::reverse(added, t.end());
  std::stable_sort(added, t.end(), less);
  // The added ones go in front, so that the merge takes them first among equals.
  std::rotate(t.begin(), added, t.end());
  // After the rotate, the first t.size() - first elements are the sorted added ones and the old
  // sorted ones follow, which is the two-range shape inplace_merge needs.
  std::inplace_merge(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(t.size() - first), t.end(), less);
}

// Index of the first entry not less than the name, that is, where the name would be inserted;
// table.size() when every entry is less.
RTS_UI32 CPLCComBase3::FindSymbolInsertPos(const char* pszName) {
  auto& t = m_Symbols.table;
  auto at = std::lower_bound(t.begin(), t.end(), pszName, [](const PlcSymbolEntry3* e, const char* name) {
    return PlcCompareNames(e->pszName, name) < 0;
  });
  return static_cast<RTS_UI32>(at - t.begin());
}

// Binary search over descs. GetSymbols builds descs in table order, so a desc index is also a
// table index, which FindSymbolPrefix relies on. Before descs are built, nothing is found. A miss
// sets the index to descs.size().
PlcSymbolDesc* CPLCComBase3::FindSymbolDesc(const char* pszName, RTS_UI32* pIndex) {
  auto& d = m_Symbols.descs;
  auto at = std::lower_bound(d.begin(), d.end(), pszName, [](const PlcSymbolDesc& s, const char* name) {
    return PlcCompareNames(s.pszName, name) < 0;
  });
  bool found = at != d.end() && PlcCompareNames(at->pszName, pszName) == 0;
  if (pIndex) *pIndex = found ? static_cast<RTS_UI32>(at - d.begin()) : static_cast<RTS_UI32>(d.size());
  return found ? &*at : nullptr;
}

PlcSymbolEntry3* CPLCComBase3::FindSymbolPrefix(const char* pszName, const char** ppszRest) {
  if (ppszRest) *ppszRest = nullptr;
  if (pszName == nullptr) return nullptr;
  RTS_UI32 index = 0;
  if (FindSymbolDesc(pszName, &index) && index < m_Symbols.table.size()) return m_Symbols.table[index];
  // Without either don't-expand flag, a load expands every array, so a name missing from the table
  // is not cut back to a prefix.
  if (!m_bDontExpandSimpleTypeArrays && !m_bDontExpandComplexTypeArrays) return nullptr;
  std::string name = pszName;
  while (true) {
    // Example "a.b[3].c": the first cut gives "a.b[3]" with rest ".c", the next "a.b" with rest
    // "[3].c", then "a". Rest always points into the caller's pszName at the cut.
    std::size_t cut = name.find_last_of(".[");
    if (cut == std::string::npos) return nullptr;
    name.resize(cut);
    if (FindSymbolDesc(name.c_str(), &index) && index < m_Symbols.table.size()) {
      if (ppszRest) *ppszRest = pszName + cut;
      return m_Symbols.table[index];
    }
    // The name is tried after every cut. The search stops once the remaining name has no '.', so a
    // root-level name is the last one tried.
    if (name.find('.') == std::string::npos) return nullptr;
  }
}

// Descriptions are cached by the (interface, type node) pair, and the cache owns them; a hit needs
// no request. Otherwise service 9/9 is repeated while the reply gives a continuation. Returns 0 on
// success, -1 for bad arguments, 1 for a failed exchange or a refused reply, or the value the
// reply carries in tag 55.
RTS_I32 CPLCComBase3::GetTypeDesc(RTS_UI32 ulInterface, RTS_UI32 ulTypeNode, PlcTypeDesc3** ppTypedesc) {
  if (ulInterface == none || ulTypeNode == none || ppTypedesc == nullptr) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetTypeDesc() Invalid parameter, ulInterface = %ld, ulTypeNode = %ld, ppTypedesc = %ld",
        static_cast<long>(ulInterface), static_cast<long>(ulTypeNode),
        static_cast<long>(reinterpret_cast<RTS_UINTPTR>(ppTypedesc)));
    return -1;
  }
  *ppTypedesc = nullptr;
  auto key = std::make_pair(ulInterface, ulTypeNode);
  if (auto it = m_Symbols.types.find(key); it != m_Symbols.types.end()) {
    *ppTypedesc = it->second;
    return 0;
  }
  RTS_I32 result = 0;
  RTS_UI32 continuation = 0, read = 0, idle = 0;
  PlcTypeDesc3* desc = nullptr;
  PlcTypeElement3* last = nullptr;
  bool described = false, refused = false;
  auto u16 = [this](const RTS_UI8* p) { return static_cast<RTS_UI32>(ReadU16(p)); };
  auto u32 = [this](const RTS_UI8* p) { return ReadU32(p); };
  do {
    BTagWriter w;
    BTagReader reply;
    // The pair goes as a raw blob, so each value is passed through Swap32 before it is sent.
    RTS_UI32 pair[2] = {Swap32(ulInterface), Swap32(ulTypeNode)};
    bool built = BeginService(w, 9, 9, m_ulSessionId) == 0 &&
                 (!m_bClientAddressResolution || PutTagU32(w, 64, 1) == 0) && PutTagU32(w, 50, continuation) == 0 &&
                 PutTagBlob(w, 51, pair, sizeof pair) == 0;
    ExchangeOutcome outcome = built ? Exchange(w, 9, 9, reply) : EXCHANGE_FAILED;
    // Only a failed exchange sets 1. Any other outcome that is not a reply ends the loop with the
    // result unchanged.
    if (outcome == EXCHANGE_FAILED) result = 1;
    if (outcome != EXCHANGE_REPLY) break;
    // Reset so that a reply without tag 61 ends the loop.
    continuation = 0;
    RTS_UI32 before = read;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
      if (parent == 0 && id == 55 && n >= 2) result = static_cast<RTS_I16>(ReadU16(p));
      if (parent != 180) return;
      // Only the first tag 53 of the whole exchange, over every continuation round, creates the
      // description.
      if (id == 53 && n >= 4 && desc == nullptr) {
        desc = new PlcTypeDesc3{};
        desc->usTypeClass = static_cast<RTS_UI16>(ReadU32(p));
      } else if (id == 54 && desc && !described && n >= 8) {
        desc->ulSize = ReadU32(p);
        desc->ulSize2 = ReadU32(p + 4);
        // Array layout: element node at 8, dimension count at 12, six signed bounds from 14. A
        // shorter tag leaves these zero.
        if (desc->usTypeClass == PLC_CLASS_ARRAY && n >= 38) {
          desc->ulElementNode = ReadU32(p + 8);
          desc->usDimensions = ReadU16(p + 12);
          for (int i = 0; i < 6; ++i) desc->lBounds[i] = static_cast<RTS_I32>(ReadU32(p + 14 + 4 * i));
        } else if (desc->usTypeClass == PLC_CLASS_STRUCT && n >= 12) {
          RTS_UI32 count = ReadU32(p + 8);
          if (count > max_struct_elements) {
            refused = true;  // no real structure has that many elements
            return;
          }
          desc->pElements = new PlcTypeElement3[count]{};
          desc->ulNumElements = count;
          // Element counting starts over from the fresh array, and before follows it, so the idle
          // check below compares against the new count.
          read = before = 0;
        }
        described = true;
      } else if (id == 49 && described && desc->pElements && read < desc->ulNumElements) {
        WireVariable v;
        if (!parse_variable(p, n, u16, u32, v)) return;
        PlcTypeElement3& e = desc->pElements[read++];
        e = PlcTypeElement3{v.typeClass, static_cast<RTS_UI16>(v.access), v.size, v.iface, v.node,
                            copy_name(v.name), 0, 0};
        last = &e;
      } else if (id == 31 && last && n >= 4) {
        last->ulAddressBase = ReadU32(p);
        last->ulOffset = 0;
      } else if (id == 66 && last && n >= 4) {
        last->ulOffset = ReadU32(p);
      } else if (id == 61 && n >= 4) {
        continuation = ReadU32(p);
      }
    });
    // A controller that keeps asking to continue without adding elements would never let go.
    idle = read == before ? idle + 1 : 0;
    if (refused || (continuation != 0 && idle >= max_idle_rounds)) {
      result = 1;
      break;
    }
  } while (continuation != 0 && result == 0);
  // A structure that arrives with fewer elements than it announced is discarded instead of cached.
  if (desc && described && !refused && desc->usTypeClass == PLC_CLASS_STRUCT && read != desc->ulNumElements) {
    Log(PLCLOG_ERROR, 0, "CPLCComBase3:GetTypeDesc(): struct elemensts are missig: Expected:%d, Read:%d",
        static_cast<int>(desc->ulNumElements), static_cast<int>(read));
    result = 1;
    refused = true;
  }
  if (desc && described && !refused) {
    m_Symbols.types[key] = desc;
    *ppTypedesc = desc;
  } else {
    // On this path *ppTypedesc stays null and nothing enters the cache, so the next call asks the
    // controller again.
    if (desc && desc->pElements) desc->ulNumElements = read;  // only the names read are set
    PlcFreeTypeDesc(desc);
  }
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetTypeDesc() returns with result %d", static_cast<int>(result));
  return result;
}

RTS_I32 CPLCComBase3::GetTypeText(RTS_UI32 ulInterface, RTS_UI32 ulTypeNode, RTS_UI32 typeClass, RTS_UI32 size,
                                  const char** ppszText, RTS_UI32* pulTypeCode) {
  return TypeText(ulInterface, ulTypeNode, typeClass, size, ppszText, pulTypeCode, 0);
}

RTS_I32 CPLCComBase3::TypeText(RTS_UI32 ulInterface, RTS_UI32 ulTypeNode, RTS_UI32 typeClass, RTS_UI32 size,
                               const char** text, RTS_UI32* code, int depth) {
  // Starts from "NONE" and code 19, which stay for a class not in the table. Every path past the
  // null check returns 1, including arrays whose description cannot be fetched.
  if (text == nullptr || code == nullptr) return 0;
  *text = "NONE";
  *code = 19;
  if (typeClass != PLC_CLASS_ARRAY) {
    for (const ClassText& c : class_texts)
      if (c.typeClass == typeClass) {
        *text = c.text;
        *code = c.code == 0x40000 || c.code == 0x80000 ? sized_code(c.code, size) : c.code;
      }
    return 1;
  }
  *text = "ARRAY";
  *code = 0x20013;
  PlcTypeDesc3* array = nullptr;
  // An array whose element is itself (or nests without end) stops here.
  if (depth >= static_cast<int>(max_nesting) || GetTypeDesc(ulInterface, ulTypeNode, &array) != 0 ||
      array == nullptr || array->usDimensions < 1 || array->usDimensions > 3)
    return 1;
  PlcTypeDesc3* element = nullptr;
  const char* elementText = "NONE";
  RTS_UI32 elementCode = 19;
  if (GetTypeDesc(ulInterface, array->ulElementNode, &element) == 0 && element)
    TypeText(ulInterface, array->ulElementNode, element->usTypeClass, element->ulSize, &elementText, &elementCode,
             depth + 1);
  *code = elementCode | 0x20000;
  char buffer[2048];
  const RTS_I32* b = array->lBounds;
  if (array->usDimensions == 1)
    std::snprintf(buffer, sizeof buffer, "ARRAY [%d..%d] OF %s", b[0], b[1], elementText);
  else if (array->usDimensions == 2)
    std::snprintf(buffer, sizeof buffer, "ARRAY [%d..%d, %d..%d] OF %s", b[0], b[1], b[2], b[3], elementText);
  else
    std::snprintf(buffer, sizeof buffer, "ARRAY [%d..%d, %d..%d, %d..%d] OF %s", b[0], b[1], b[2], b[3], b[4], b[5],
                  elementText);
  // The pool is created here when needed and is replaced by each LoadSymbols call. The stored text
  // stays in the pool, and callers receive a pointer to it.
  if (!m_Symbols.pool) m_Symbols.pool = std::make_unique<MemAllocater>(10240, 0x100000);
  const char* pooled = m_Symbols.pool->Store(buffer);
  *text = pooled ? pooled : "NO MEMORY";
  return 1;
}

// Makes the children of one array or structure entry. It returns false only when nesting is too
// deep or the children would pass max_symbols; a missing type description returns true with no
// children. In EXPAND_LOAD children go into the table. In EXPAND_ITEM each child is added to the
// list and then deleted.
bool CPLCComBase3::ExpandEntry(const ExpandItem3& item, ExpandMode mode, std::vector<ExpandItem3>& work,
                               CSymbolList* list) {
  const PlcSymbolEntry3& e = *item.entry;
  if (item.depth >= max_nesting) return false;
  // Room is the capacity left; the min keeps the subtraction from wrapping when the count is
  // already at the limit.
  RTS_UI64 room = mode == EXPAND_LOAD ? max_symbols - std::min<RTS_UI64>(m_Symbols.table.size(), max_symbols)
                                      : max_symbols - std::min<RTS_UI64>(list->GetCount(), max_symbols);
  // One child made: into the table, or into the list with a copy kept when it is expanded in turn.
  auto emit = [&](PlcSymbolEntry3* child, bool push) {
    if (mode == EXPAND_LOAD) {
      AddSymbolEntry(child);
      if (push) work.push_back({child, item.depth + 1});
      return;
    }
    if (push) {
      // The child is deleted after list->Add, so the item pushed for later expansion needs its own
      // copy and name.
      auto* copy = new PlcSymbolEntry3(*child);
      copy->pszName = CopyText(child->pszName);
      work.push_back({copy, item.depth + 1});
    }
    list->Add(child);
    delete child;
  };
  if (e.ulTypeClass == PLC_CLASS_ARRAY) {
    PlcTypeDesc3* array = nullptr;
    PlcTypeDesc3* element = nullptr;
    GetTypeDesc(e.ulInterface, e.ulTypeNode, &array);
    if (array == nullptr) return true;
    GetTypeDesc(e.ulInterface, array->ulElementNode, &element);
    if (element == nullptr) return true;
    // The don't-expand flags apply only to a load, never to ExpandItem.
    if (mode == EXPAND_LOAD &&
        (element->usTypeClass == PLC_CLASS_STRUCT ? m_bDontExpandComplexTypeArrays : m_bDontExpandSimpleTypeArrays))
      return true;
    normalise(*array);
    RTS_UI64 count = element_count(*array);
    if (count > room) return false;
    if (count == 0) return true;
    // Under client address resolution, structure elements use ulSize2 for their stride; every
    // other element uses ulSize.
    RTS_UI32 size = m_bClientAddressResolution && element->usTypeClass == PLC_CLASS_STRUCT ? element->ulSize2
                                                                                          : element->ulSize;
    // Offsets grow by one element size in index order, with the last index changing fastest.
    // Example: bounds [0..1, 0..2], size 4, start 100: [0,0] at 100, [0,1] at 104, and so on up to
    // [1,2] at 120.
    RTS_UI32 offset = e.ulAddressOffset;
    const RTS_I32* b = array->lBounds;
    const int dims = array->usDimensions;
    // A load expands both arrays and structures further; ExpandItem expands only structures.
    bool push = mode == EXPAND_LOAD ? structured(element->usTypeClass) : element->usTypeClass == PLC_CLASS_STRUCT;
    // Unused dimensions run once with index 0, so one loop nest serves 1 to 3 dimensions.
    for (RTS_I64 i = b[0]; i <= b[1]; ++i)
      for (RTS_I64 j = dims >= 2 ? b[2] : 0; j <= (dims >= 2 ? b[3] : 0); ++j)
        for (RTS_I64 k = dims >= 3 ? b[4] : 0; k <= (dims >= 3 ? b[5] : 0); ++k) {
          char index[64];
          if (dims == 1) std::snprintf(index, sizeof index, "[%lld]", static_cast<long long>(i));
          else if (dims == 2) std::snprintf(index, sizeof index, "[%lld,%lld]", static_cast<long long>(i), static_cast<long long>(j));
          else std::snprintf(index, sizeof index, "[%lld,%lld,%lld]", static_cast<long long>(i), static_cast<long long>(j),
                             static_cast<long long>(k));
          auto* child = new PlcSymbolEntry3{element->usTypeClass, e.usAccess, size, e.ulInterface,
                                            array->ulElementNode, copy_name(std::string(e.pszName) + index),
                                            m_bClientAddressResolution ? e.ulAddressBase : 0,
                                            m_bClientAddressResolution ? offset : 0, e.ulFlags};
          offset += size;
          emit(child, push);
        }
    return true;
  }
  if (e.ulTypeClass == PLC_CLASS_STRUCT) {
    PlcTypeDesc3* s = nullptr;
    GetTypeDesc(e.ulInterface, e.ulTypeNode, &s);
    if (s == nullptr || s->pElements == nullptr) return true;
    if (s->ulNumElements > room) return false;
    for (RTS_UI32 i = 0; i < s->ulNumElements; ++i) {
      const PlcTypeElement3& el = s->pElements[i];
      // A member's name is the parent name joined with "." to the element name; its offset is the
      // parent offset plus the element offset.
      auto* child = new PlcSymbolEntry3{el.ulTypeClass, el.usAccess, el.ulSize, el.ulInterface, el.ulTypeNode,
                                        copy_name(std::string(e.pszName) + "." + (el.pszName ? el.pszName : "")),
                                        m_bClientAddressResolution ? e.ulAddressBase : 0,
                                        m_bClientAddressResolution ? e.ulAddressOffset + el.ulOffset : 0, e.ulFlags};
      emit(child, structured(el.ulTypeClass));
    }
  }
  return true;
}

// Browses the node stack depth first; false when the load must count as failed.
bool CPLCComBase3::BrowseNodes(std::vector<std::pair<std::string, RTS_UI32>>& roots, std::vector<ExpandItem3>& work) {
  struct Node {
    std::string name;
    RTS_UI32 iface, received, idle;
  };
  std::vector<Node> stack;
  for (auto& [name, iface] : roots) stack.push_back({name, iface, 0, 0});
  bool ok = true;
  RTS_UI32 browsed = 0;
  auto u16 = [this](const RTS_UI8* p) { return static_cast<RTS_UI32>(ReadU16(p)); };
  auto u32 = [this](const RTS_UI8* p) { return ReadU32(p); };
  while (!stack.empty()) {
    Node node = std::move(stack.back());
    stack.pop_back();
    // Each request counts, including repeat requests for one node's further children.
    if (++browsed > max_nodes) {
      Log(PLCLOG_ERROR, 0, "CPLCComBase3: LoadSymbols() more than %lu nodes, browse stopped",
          static_cast<unsigned long>(max_nodes));
      return false;
    }
    BTagWriter w;
    BTagReader reply;
    // The name goes as a tag: its u16 length including the terminator, the string, and 4 fill
    // bytes. The size check keeps that length within a u16.
    bool built = BeginService(w, 9, 8, m_ulSessionId) == 0 && PutTagU32(w, 64, m_bClientAddressResolution ? 3 : 2) == 0 &&
                 PutTagU32(w, 57, node.iface) == 0 && PutTagU32(w, 50, node.received) == 0 &&
                 node.name.size() < 0xFFFF && BTagWriterStartTag(&w, 48, 0x20004, 0) == ERR_OK;
    if (built) {
      RTS_UI16 length = Swap16(static_cast<RTS_UI16>(node.name.size() + 1));
      built = BTagWriterAppendBlob(&w, &length, 2) == ERR_OK && BTagWriterAppendString(&w, node.name.c_str()) == ERR_OK &&
              BTagWriterAppendFillBytes(&w, 0, 4) == ERR_OK && BTagWriterEndTag(&w, 48) == ERR_OK;
    }
    ExchangeOutcome outcome = built ? Exchange(w, 9, 8, reply) : EXCHANGE_FAILED;
    // A failed exchange marks the load as failed, but browsing goes on with the other nodes.
    if (outcome == EXCHANGE_FAILED) ok = false;
    if (outcome != EXCHANGE_REPLY) continue;
    bool more = false, full = false;
    RTS_UI32 children = 0;
    PlcSymbolEntry3* last = nullptr;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
      // Tag 20 holding 27 marks that this node has more children to fetch.
      if (id == 20 && n >= 2) more = ReadU16(p) == 27;
      if (id == 48 && n >= 2) {
        RTS_UI32 length = ReadU16(p);
        if (length > n - 2) return;
        // A child node inherits its parent's interface and gets its full dotted path.
        stack.push_back({node.name + "." + plcreply::Text(p + 2, length), node.iface, 0, 0});
        ++children;
      }
      if (id == 49) {
        WireVariable v;
        if (!parse_variable(p, n, u16, u32, v)) return;
        ++children;
        if (m_Symbols.table.size() >= max_symbols) {
          full = true;
          // Cleared so that later tags 31 and 68 do not change the entry added before.
          last = nullptr;
          return;
        }
        last = new PlcSymbolEntry3{v.typeClass, static_cast<RTS_UI16>(v.access), v.size, v.iface, v.node,
                                   copy_name(node.name + "." + v.name), 0, 0, 0};
        AddSymbolEntry(last);
        // The work item points at the entry the table owns, at depth 0.
        if (structured(v.typeClass)) work.push_back({last, 0});
      }
      if (id == 31 && last && n >= 4) {
        last->ulAddressBase = ReadU32(p);
        last->ulAddressOffset = 0;
      }
      if (id == 68 && last && n >= 4) last->ulFlags = ReadU32(p);
    });
    if (full) {
      Log(PLCLOG_ERROR, 0, "CPLCComBase3: LoadSymbols() more than %lu symbols, browse stopped",
          static_cast<unsigned long>(max_symbols));
      return false;
    }
    if (more) {
      // "More children follow" with none in the reply, again and again, would never end.
      node.idle = children == 0 ? node.idle + 1 : 0;
      if (node.idle >= max_idle_rounds) {
        ok = false;
        continue;
      }
      // The node goes back on top of the children just pushed, so its remaining children are
      // fetched before any of them is browsed.
      node.received += children;
      stack.push_back(std::move(node));
    }
  }
  return ok;
}

RTS_I32 CPLCComBase3::LoadSymbols() {
  // Every load starts with a fresh text pool.
  m_Symbols.pool = std::make_unique<MemAllocater>(10240, 0x100000);
  BTagWriter w;
  BTagReader reply;
  bool built = BeginService(w, 9, 7, m_ulSessionId) == 0 &&
               (m_pszDeviceNameInProject == nullptr || *m_pszDeviceNameInProject == 0 ||
                PutTagText(w, 60, m_pszDeviceNameInProject, true) == 0);
  ExchangeOutcome outcome = built ? Exchange(w, 9, 7, reply) : EXCHANGE_FAILED;
  if (outcome == EXCHANGE_FAILED) {
    Log(PLCLOG_ERROR, 0, "CPLCComBase3: No symbols available on PLC (browse failed)");
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-LoadSymbols() (Result = %ld)", 1L);
    return PLCCOM_FAILED;
  }
  std::vector<std::pair<std::string, RTS_UI32>> roots;
  bool failed = false, anyTag = false;
  if (outcome == EXCHANGE_REPLY)
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
      anyTag = true;
      if (id == 48 && n >= 2) {
        RTS_UI32 length = ReadU16(p);
        // The interface of each root stays none until a tag 56 follows it.
        if (length <= n - 2 && roots.size() < max_nodes) roots.emplace_back(plcreply::Text(p + 2, length), none);
      } else if (id == 56 && n >= 20) {
        PlcInterfaceInfo3 info{ReadU32(p), {}};
        std::memcpy(info.identity, p + 4, 16);
        // An interface is given to the latest root only while there are more roots than interfaces
        // seen so far, so roots and interfaces pair in order: A, i1, B, i2 gives A to i1 and B to
        // i2.
        if (roots.size() > m_Symbols.interfaces.size()) roots.back().second = info.ulInterface;
        m_Symbols.interfaces.push_back(info);
      } else if (id == 58 && n >= 4) {
        m_Symbols.ulNodeListValue = ReadU32(p);
      } else if (id == 20 && n >= 2 && ReadU16(p) != 0) {
        failed = true;
      }
    });
  // A reply without any tag, or an outcome that was not a reply, counts as no symbols.
  if (!anyTag) {
    Log(PLCLOG_ERROR, 0, "CPLCComBase3: No symbols available on PLC");
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-LoadSymbols() (Result = %ld)", 1L);
    return PLCCOM_FAILED;
  }
  if (!roots.empty()) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: LoadSymbols() %ld RootNodes found", static_cast<long>(roots.size()));
    if (!m_bDontLoadSymbolsFromPlc) {
      // Only the entries this load adds are sorted into the existing ones.
      const std::size_t first = m_Symbols.table.size();
      std::vector<ExpandItem3> work;
      if (!BrowseNodes(roots, work)) failed = true;
      // Expansion stops at the first failure. The items left behind point at entries the table
      // owns, so nothing needs freeing here.
      while (!failed && !work.empty()) {
        ExpandItem3 item = work.back();
        work.pop_back();
        if (!ExpandEntry(item, EXPAND_LOAD, work, nullptr)) {
          Log(PLCLOG_ERROR, 0, "CPLCComBase3: LoadSymbols() the types of %s are too large or nest too deep",
              item.entry->pszName);
          failed = true;
        }
      }
      // Sorting runs even after a failure.
      SortNewSymbols(first);
    }
  }
  if (failed) {
    Log(PLCLOG_ERROR, 0, "CPLCComBase3: No symbols available on PLC (browse failed)");
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-LoadSymbols() (Result = %ld)", 1L);
    return PLCCOM_FAILED;
  }
  if (m_bDontLoadSymbolsFromPlc) {
    // notLoaded stops GetSymbols from calling LoadSymbols again on every call.
    m_Symbols.notLoaded = true;
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-LoadSymbols() No Symbols loaded, because DontLoadSymbolsFromPlc is set");
  } else {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-LoadSymbols() %ld LeafNodes found", static_cast<long>(m_Symbols.table.size()));
  }
  return 0;
}

RTS_I32 CPLCComBase3::DeleteSymbols() {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->DeleteSymbols()");
  m_Symbols.Clear();
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-DeleteSymbols()");
  return 0;
}

// Loads on first use. Descs are built once, in table order and parallel to the table, so their
// indices match FindSymbolDesc. The returned list belongs to the channel. When symbol loading is
// switched off, the count is 0xFFFFFFFF and the list is null.
RTS_I32 CPLCComBase3::GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) {
  if (pulNumOfSymbols == nullptr) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetSymbols() Invalid Parameters, pulNumOfSymbols = 0x%p",
        static_cast<void*>(pulNumOfSymbols));
    return PLCCOM_FAILED;
  }
  // The result of LoadSymbols is not checked here; a failed load shows up as an empty table below.
  if (m_Symbols.table.empty() && !m_Symbols.notLoaded) LoadSymbols();
  if (m_Symbols.notLoaded) {
    if (ppSymbolList) *ppSymbolList = nullptr;
    *pulNumOfSymbols = 0xFFFFFFFF;
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetSymbols() No Symbols loaded, because DontLoadSymbolsFromPlc is set");
    return 0;
  }
  if (m_Symbols.table.empty()) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetSymbols() No symbols");
    return PLCCOM_NO_SYMBOLS;
  }
  if (!m_Symbols.descsBuilt) {
    m_Symbols.descs.resize(m_Symbols.table.size());
    for (std::size_t i = 0; i < m_Symbols.table.size(); ++i) {
      const PlcSymbolEntry3& e = *m_Symbols.table[i];
      PlcSymbolDesc& d = m_Symbols.descs[i];
      // The desc holds the entry's own name pointer, not a copy.
      d = PlcSymbolDesc{e.pszName, 0, nullptr, 0, 0, e.ulSize, {PlcAccessLetter(e.usAccess), 0}};
      GetTypeText(e.ulInterface, e.ulTypeNode, e.ulTypeClass, e.ulSize, &d.pszType, &d.ulTypeCode);
    }
    m_Symbols.descsBuilt = true;
  }
  if (ppSymbolList) *ppSymbolList = m_Symbols.descs.data();
  *pulNumOfSymbols = static_cast<RTS_UI32>(m_Symbols.descs.size());
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetSymbols() %ld Symbols available", static_cast<long>(m_Symbols.descs.size()));
  return 0;
}

// Example with bounds [1..3] and [0..4]: "[2,4]" and "[2][4]" both give 0, with rest just after
// the last ']'; "[0,1]" gives -1 on the first bound; "[2]" gives 0 after one dimension. Returns -1
// on any format or bound error.
RTS_I32 CPLCComBase3::ParseArrayIndex(const char* pszText, PlcTypeDesc3* pArrayDesc, const char** ppszRest) {
  if (pszText == nullptr || pArrayDesc == nullptr) return -1;
  if (*pszText == '.') ++pszText;
  const char* open = std::strchr(pszText, '[');
  if (open == nullptr) return -1;
  int dim = 0;
  const int dims = pArrayDesc->usDimensions <= 3 ? pArrayDesc->usDimensions : 0;
  // Indices come as "[i,j]" (the names the table holds) or as "[i][j]".
  while (open != nullptr) {
    const char* close = std::strchr(open, ']');
    if (close == nullptr || close == open + 1) return -1;
    const char* p = open + 1;
    while (p < close) {
      const char* comma = std::find(p, close, ',');
      // An empty index, more indices than dimensions, or more than 12 characters in one index
      // gives -1.
      if (comma == p || dim >= dims || comma - p > 12) return -1;
      std::string digits(p, comma);
      char* end = nullptr;
      long long value = std::strtoll(digits.c_str(), &end, 10);
      if (end == digits.c_str() || value < pArrayDesc->lBounds[2 * dim] || value > pArrayDesc->lBounds[2 * dim + 1])
        return -1;
      ++dim;
      p = comma == close ? close : comma + 1;
      if (comma != close && p == close) return -1;  // "[1,]"
    }
    // A '[' right after ']' continues with the next dimension; anything else ends the parse.
    open = close[1] == '[' ? close + 1 : nullptr;
    if (open == nullptr && ppszRest) *ppszRest = close + 1;
  }
  return 0;
}

RTS_I32 CPLCComBase3::ParseMemberName(const char* pszText, PlcTypeDesc3* pStructDesc, const char** ppszRest,
                                      RTS_UI32* pulTypeNode) {
  if (pszText == nullptr || pStructDesc == nullptr || pStructDesc->pElements == nullptr) return -1;
  if (*pszText == '.') ++pszText;
  // A member ends where the next member or its own index starts.
  std::size_t length = std::strcspn(pszText, ".[");
  // rest is null when the text ends with this member.
  const char* rest = pszText[length] == 0 ? nullptr : pszText + length;
  for (RTS_UI32 i = 0; i < pStructDesc->ulNumElements; ++i) {
    const char* name = pStructDesc->pElements[i].pszName;
    // Names match only at equal length and without regard to case, so "ab" does not match a member
    // "abc".
    if (name && std::strlen(name) == length && strncasecmp(name, pszText, length) == 0) {
      if (ppszRest) *ppszRest = rest;
      if (pulTypeNode) *pulTypeNode = pStructDesc->pElements[i].ulTypeNode;
      return 0;
    }
  }
  return -1;
}

RTS_I32 CPLCComBase3::FillSymbolDescFromType(const char* pszName, PlcSymbolEntry3* pEntry, PlcTypeDesc3* pTypeDesc,
                                             PlcSymbolDesc* pSymbolDesc) {
  if (pEntry == nullptr || pTypeDesc == nullptr || pSymbolDesc == nullptr) return -1;
  *pSymbolDesc = PlcSymbolDesc{const_cast<char*>(pszName), 0, nullptr, 0, 0, pTypeDesc->ulSize,
                               {PlcAccessLetter(pEntry->usAccess), 0}};
  RTS_UI32 node = pTypeDesc->usTypeClass == PLC_CLASS_ARRAY ? pTypeDesc->ulElementNode : 0;
  GetTypeText(pEntry->ulInterface, node, pTypeDesc->usTypeClass, pTypeDesc->ulSize, &pSymbolDesc->pszType,
              &pSymbolDesc->ulTypeCode);
  return 0;
}

// An exact name is answered from descs. Otherwise the longest known prefix is found, and each
// remaining ".member" or "[i]" part is walked through the type descriptions down to the final
// type. Returns 0, or PLCCOM_NOT_SUPPORTED with the desc zeroed.
RTS_I32 CPLCComBase3::GetSymbol(const char* pszName, PlcSymbolDesc* pSymbolDesc) {
  if (pszName == nullptr || pSymbolDesc == nullptr) return PLCCOM_NOT_SUPPORTED;
  if (const PlcSymbolDesc* found = FindSymbolDesc(pszName, nullptr)) {
    *pSymbolDesc = *found;
    return 0;
  }
  const char* rest = nullptr;
  PlcSymbolEntry3* entry = FindSymbolPrefix(pszName, &rest);
  PlcTypeDesc3* desc = nullptr;
  bool ok = entry && rest && GetTypeDesc(entry->ulInterface, entry->ulTypeNode, &desc) == 0 && desc;
  // The walk goes on while at least two characters remain, the least a member or index part can
  // take.
  while (ok && rest && std::strlen(rest) >= 2) {
    const char* next = nullptr;
    PlcTypeDesc3* inner = nullptr;
    if (desc->usTypeClass == PLC_CLASS_ARRAY) {
      ok = GetTypeDesc(entry->ulInterface, desc->ulElementNode, &inner) == 0 && inner &&
           ParseArrayIndex(rest, desc, &next) == 0;
    } else if (desc->usTypeClass == PLC_CLASS_STRUCT) {
      RTS_UI32 node = none;
      ok = ParseMemberName(rest, desc, &next, &node) == 0 && GetTypeDesc(entry->ulInterface, node, &inner) == 0 && inner;
    } else {
      ok = false;
    }
    if (ok) {
      desc = inner;
      rest = next;
    }
  }
  if (!ok) {
    std::memset(pSymbolDesc, 0, sizeof *pSymbolDesc);
    return PLCCOM_NOT_SUPPORTED;
  }
  return FillSymbolDescFromType(pszName, entry, desc, pSymbolDesc);
}

RTS_I32 CPLCComBase3::ExpandItem(const char* pszName, PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) {
  if (pszName == nullptr || ppSymbolList == nullptr || pulNumOfSymbols == nullptr) return PLCCOM_INVALID_PARAMETER;
  // Without either don't-expand flag, only an exact name is found.
  PlcSymbolEntry3* start = FindSymbolPrefix(pszName, nullptr);
  if (start == nullptr) return PLCCOM_NO_SUCH_SYMBOL;
  auto* list = new CSymbolList(this, 100);
  std::vector<ExpandItem3> work{{start, 0}};
  bool ok = true;
  while (!work.empty()) {
    ExpandItem3 item = work.back();
    work.pop_back();
    // After a failure, the remaining items are only freed, not expanded, so the copies made by
    // ExpandEntry are still released.
    if (ok && !ExpandEntry(item, EXPAND_ITEM, work, list)) ok = false;
    // start belongs to the table; every other item is a copy made by ExpandEntry.
    if (item.entry != start) PlcFreeEntry(item.entry);
  }
  // An expansion that yields no children also counts as a failure.
  if (!ok || list->GetCount() == 0) {
    delete list;
    return PLCCOM_FAILED;
  }
  // The list stays here until ReleaseExpandedItems is called with the same items pointer.
  m_Symbols.expanded.push_back(list);
  *ppSymbolList = list->GetItems();
  *pulNumOfSymbols = list->GetCount();
  return 0;
}

RTS_I32 CPLCComBase3::ReleaseExpandedItems(PlcSymbolDesc* pSymbolList) {
  if (pSymbolList == nullptr) return PLCCOM_INVALID_PARAMETER;
  auto& lists = m_Symbols.expanded;
  for (std::size_t i = 0; i < lists.size(); ++i)
    if (lists[i]->GetItems() == pSymbolList) {
      delete lists[i];
      // Removes by moving the last list into the slot, since the order of the lists does not
      // matter.
      lists[i] = lists.back();
      lists.pop_back();
      return 0;
    }
  return PLCCOM_FAILED;
}

// The buffer is zeroed first. An entry without flag bit 0, or a failed request, returns 0 with an
// empty string. Otherwise service 9/10 is asked by name, and the text of tag 59 is copied cut to
// lLength - 1 characters: with lLength 8, a 20-character text copies 7 characters plus the
// terminator.
RTS_I32 CPLCComBase3::GetSymbolAddress(RTS_UI32 ulIndex, char* pszBuffer, RTS_I32 lLength) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->GetSymbolAddress()");
  if (ulIndex >= m_Symbols.table.size() || pszBuffer == nullptr || lLength <= 0) return PLCCOM_INVALID_PARAMETER;
  std::memset(pszBuffer, 0, static_cast<std::size_t>(lLength));
  const PlcSymbolEntry3& e = *m_Symbols.table[ulIndex];
  if ((e.ulFlags & 1) == 0) return 0;
  BTagWriter w;
  BTagReader reply;
  if (BeginService(w, 9, 10, m_ulSessionId) != 0 || PutTagText(w, 33, e.pszName, false) != 0 ||
      Exchange(w, 9, 10, reply) != EXCHANGE_REPLY)
    return 0;
  plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
    if (id != 59 || n < 2) return;
    // The length is clamped to the tag size, so a length larger than the tag cannot read past it.
    RTS_UI32 length = std::min<RTS_UI32>(ReadU16(p), n - 2);
    std::string text = plcreply::Text(p + 2, length);
    std::size_t copy = std::min<std::size_t>(text.size(), static_cast<std::size_t>(lLength) - 1);
    std::memcpy(pszBuffer, text.data(), copy);
    pszBuffer[copy] = 0;
  });
  return 0;
}
