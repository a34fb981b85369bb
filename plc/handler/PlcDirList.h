#pragma once
// A directory listing handed to the caller, and the project and application records a
// channel hands out (owned by the channel until the next request of the same kind).
#include <memory>
#include <vector>

#include "plc/runtime/rts_types.h"

struct PlcDirEntry {
  RTS_UI32 ulFlags = 0;  // 0 a file, non-zero a directory
  char* pszName = nullptr;
  PlcDirEntry() = default;
  ~PlcDirEntry();
  PlcDirEntry(const PlcDirEntry&) = delete;
  PlcDirEntry& operator=(const PlcDirEntry&) = delete;
};

class PlcDirList {
 public:
  PlcDirList() = default;
  ~PlcDirList() { Clear(); }
  PlcDirList(const PlcDirList&) = delete;
  PlcDirList& operator=(const PlcDirList&) = delete;

  RTS_I32 Add(const char* name, RTS_UI32 flags);
  RTS_I32 GetCount() const { return static_cast<RTS_I32>(m_entries.size()); }
  RTS_I32 GetEntry(char** name, RTS_UI32* flags, RTS_I32 index) const;
  void Clear();

 private:
  // Grows by amortised steps: a listing of many entries must not copy the list per entry.
  std::vector<std::unique_ptr<PlcDirEntry>> m_entries;
};

struct PlcPrjInfo {
  RTS_UI32 ulInfo1;
  RTS_UI32 ulInfo2;
  char* pszPrjName;
  char* pszInfo2;
  char* pszInfo3;
  char* pszInfo4;
  char* pszInfo5;
};

struct PlcAppInfo {
  RTS_UI32 ulInfo;
  char* pszInfo1;
  char* pszInfo2;
  char* pszInfo3;
  char* pszInfo4;
  char* pszInfo5;
};

void FreePrjInfo(PlcPrjInfo*& info);
void FreeAppInfo(PlcAppInfo*& info);
