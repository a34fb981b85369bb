/*
 * Keeps a directory listing as owned entries whose names the caller reads by index, and frees the
 * project and application records whose texts are new[] copies. Names handed out by GetEntry stay
 * owned by the list and live until Clear or the list's destruction.
 */
#include "plc/handler/PlcDirList.h"

#include <cstring>
#include <initializer_list>

#include "plc/handler/PlcConfig.h"

PlcDirEntry::~PlcDirEntry() { delete[] pszName; }

RTS_I32 PlcDirList::Add(const char* name, RTS_UI32 flags) {
  auto e = std::make_unique<PlcDirEntry>();
  e->ulFlags = flags;
  // an empty name is still a name: the entry must not look unnamed
  std::size_t n = name ? std::strlen(name) + 1 : 1;
  // Plain new, not nothrow: an allocation failure throws instead of adding an unnamed entry, so
  // Add only ever returns 1.
  e->pszName = new char[n];
  std::memcpy(e->pszName, name ? name : "", n);
  m_entries.push_back(std::move(e));
  return 1;
}

RTS_I32 PlcDirList::GetEntry(char** name, RTS_UI32* flags, RTS_I32 index) const {
  if (index < 0 || index >= GetCount()) return 0;
  // The index was checked against GetCount, so the cast to size_t cannot turn a negative into a
  // huge position.
  const PlcDirEntry& e = *m_entries[static_cast<std::size_t>(index)];
  if (name) *name = e.pszName;
  if (flags) *flags = e.ulFlags;
  return 1;
}

void PlcDirList::Clear() { m_entries.clear(); }

namespace {
// Frees each listed text member through its pointer-to-member, then the record, and nulls the
// caller's pointer; a null record does nothing. The record must come from new and its texts from
// new[].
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
