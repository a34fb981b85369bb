#include "plc/handler/PlcDirList.h"

#include <cstring>
#include <initializer_list>

#include "plc/handler/PlcConfig.h"

PlcDirEntry::~PlcDirEntry() { delete[] pszName; }

RTS_I32 PlcDirList::Add(const char* name, RTS_UI32 flags) {
  auto** grown = new PlcDirEntry*[m_lCount + 1];
  for (RTS_I32 i = 0; i < m_lCount; ++i) grown[i] = m_ppEntries[i];
  auto* e = new PlcDirEntry;
  e->ulFlags = flags;
  // an empty name is still a name: the entry must not look unnamed
  std::size_t n = name ? std::strlen(name) + 1 : 1;
  e->pszName = new char[n];
  std::memcpy(e->pszName, name ? name : "", n);
  grown[m_lCount] = e;
  delete[] m_ppEntries;
  m_ppEntries = grown;
  ++m_lCount;
  return 1;
}

RTS_I32 PlcDirList::GetEntry(char** name, RTS_UI32* flags, RTS_I32 index) const {
  if (index < 0 || index >= m_lCount) return 0;
  if (name) *name = m_ppEntries[index]->pszName;
  if (flags) *flags = m_ppEntries[index]->ulFlags;
  return 1;
}

void PlcDirList::Clear() {
  for (RTS_I32 i = 0; i < m_lCount; ++i) delete m_ppEntries[i];
  delete[] m_ppEntries;
  m_ppEntries = nullptr;
  m_lCount = 0;
}

namespace {
template <class Record>
void free_record(Record*& info, std::initializer_list<char* Record::*> texts) {
  if (info == nullptr) return;
  for (char* Record::*text : texts) PlcStrFree(info->*text);
  delete info;
  info = nullptr;
}
}  // namespace

void FreePrjInfo(PlcPrjInfo*& info) {
  free_record(info, {&PlcPrjInfo::pszPrjName, &PlcPrjInfo::pszInfo2, &PlcPrjInfo::pszInfo3, &PlcPrjInfo::pszInfo4,
                     &PlcPrjInfo::pszInfo5});
}

void FreeAppInfo(PlcAppInfo*& info) {
  free_record(info, {&PlcAppInfo::pszInfo1, &PlcAppInfo::pszInfo2, &PlcAppInfo::pszInfo3, &PlcAppInfo::pszInfo4,
                     &PlcAppInfo::pszInfo5});
}
