#pragma once
// A synchronous variable list of the handler: the channel's list and, for lists that write
// through into the cyclic lists, copies of the names.
#include <string>
#include <vector>

#include "plc/runtime/rts_types.h"

class CZEVIzuduzu;

class SyncVarList {
 public:
  SyncVarList(CZEVIzuduzu* handler, RTS_UI32 flags) : m_pHandler(handler), m_ulFlags(flags) {}
  ~SyncVarList();
  SyncVarList(const SyncVarList&) = delete;
  SyncVarList& operator=(const SyncVarList&) = delete;

  CZEVIzuduzu* m_pHandler;
  RTS_UINTPTR m_Handle = 0;  // what the callers hold; see CZEVIzuduzu::Impl::syncHandles
  RTS_UI32 m_ulNumOfSymbols = 0;
  RTS_UI32 m_ulFlags;
  std::vector<std::string> m_Names;  // stored only for lists that write through the cache
  RTS_HANDLE m_hVarList = nullptr;
  bool m_bValid = false;
};
