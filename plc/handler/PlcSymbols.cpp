/*
 * Serves the V3 symbol records: names compare without case, access codes become letters,
 * MemAllocater pools texts once each, CSymbolList collects the items of an expansion, and the free
 * functions and Clear release what the store owns.
 */
#include "plc/handler/PlcSymbols.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "plc/handler/PLCComBase3.h"

int PlcCompareNames(const char* a, const char* b) {
  // Two nulls are equal; otherwise the loop stops at the first differing lowercased byte or at the
  // shared end.
  if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
  for (;; ++a, ++b) {
    int ca = std::tolower(static_cast<unsigned char>(*a)), cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

char PlcAccessLetter(RTS_UI16 access) {
  switch (access) {
    case 1: return 'r';
    case 2: return 'w';
    case 3: return 'b';
    default: return 'n';
  }
}

MemAllocater::MemAllocater(RTS_UI32 firstBlock, RTS_UI32 limit) : m_ulFirst(firstBlock), m_ulLimit(limit) {}

const char* MemAllocater::Store(const char* text) {
  if (text == nullptr) return nullptr;
  auto known = m_Texts.find(std::string_view(text));
  if (known != m_Texts.end()) return known->second;
  std::size_t length = std::strlen(text) + 1;
  // Each text takes a 4-byte length, then its bytes with the zero, padded to a multiple of 4:
  // "REAL" (length 5) needs 4 + 8 = 12 bytes. A text larger than the first block is refused.
  std::size_t need = 4 + ((length + 3) & ~std::size_t{3});
  if (need > m_ulFirst) return nullptr;
  if (m_Blocks.empty() || m_ulBlockSize - m_ulUsed < need) {
    // Block sizes double from the first size and stop at the limit; old blocks stay allocated, so
    // pointers already handed out remain valid.
    RTS_UI32 size = m_Blocks.empty() ? m_ulFirst : m_ulBlockSize * 2;
    if (size > m_ulLimit) size = m_ulLimit;
    if (size < need) return nullptr;
    m_Blocks.push_back(std::make_unique<RTS_UI8[]>(size));
    m_ulBlockSize = size;
    m_ulUsed = 0;
  }
  RTS_UI8* at = m_Blocks.back().get() + m_ulUsed;
  auto stored = static_cast<RTS_UI32>(length);
  std::memcpy(at, &stored, 4);
  std::memcpy(at + 4, text, length);
  m_ulUsed += static_cast<RTS_UI32>(need);
  const char* copy = reinterpret_cast<const char*>(at + 4);
  // The map key views the pooled copy itself, so a later Store of equal text returns this same
  // pointer.
  m_Texts.emplace(std::string_view(copy, length - 1), copy);
  return copy;
}

CSymbolList::~CSymbolList() {
  for (PlcSymbolDesc& d : m_Items) delete[] d.pszName;
}

RTS_I32 CSymbolList::Add(PlcSymbolEntry3* e) {
  // The step is only the first growth; after it the list doubles, or a large expansion would
  // copy its items again for every step.
  if (m_Items.size() == m_Items.capacity()) m_Items.reserve(std::max<std::size_t>(m_Items.size() + m_ulStep, 2 * m_Items.size()));
  PlcSymbolDesc d{};
  d.pszName = e->pszName;
  // Nulling the entry's name hands it to the list, whose destructor deletes it, so PlcFreeEntry on
  // the entry leaves the name alone; d{} leaves szAccess[1] zero.
  e->pszName = nullptr;
  d.ulSize = e->ulSize;
  m_pChannel->GetTypeText(e->ulInterface, e->ulTypeNode, e->ulTypeClass, e->ulSize, &d.pszType, &d.ulTypeCode);
  d.szAccess[0] = PlcAccessLetter(e->usAccess);
  m_Items.push_back(d);
  return 0;
}

void PlcFreeEntry(PlcSymbolEntry3*& entry) {
  if (entry == nullptr) return;
  delete[] entry->pszName;
  delete entry;
  entry = nullptr;
}

void PlcFreeTypeDesc(PlcTypeDesc3*& desc) {
  if (desc == nullptr) return;
  if (desc->pElements) {
    for (RTS_UI32 i = 0; i < desc->ulNumElements; ++i) delete[] desc->pElements[i].pszName;
    delete[] desc->pElements;
  }
  delete desc;
  desc = nullptr;
}

void PlcSymbolStore3::Clear() {
  for (CSymbolList* list : expanded) delete list;
  expanded.clear();
  descs.clear();
  descsBuilt = false;
  // Entries are freed with their names; names already taken over by an expanded list are null
  // here.
  for (PlcSymbolEntry3*& e : table) PlcFreeEntry(e);
  table.clear();
  notLoaded = false;
  for (auto& [key, desc] : types) PlcFreeTypeDesc(desc);
  types.clear();
  interfaces.clear();
  pool.reset();
}
