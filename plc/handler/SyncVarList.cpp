// Synchronous variable lists of the handler: defined, read, written and deleted on request
// through the channel inside the online access.
#include "plc/handler/SyncVarList.h"

#include <algorithm>
#include <vector>

#include "plc/handler/CZEVIzuduzu.h"
#include "plc/handler/CZEVIzuduzuImpl.h"
#include "plc/handler/CycVarList.h"
#include "plc/handler/PlcVarList3.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// Trace levels used by this file: errors and call tracing.
constexpr RTS_UI32 syncvarlist_TR_ERROR = 4, syncvarlist_TR_CALL = 16;
// Handler results for channel codes this file maps itself; consistency_result and
// SyncWriteVarsToPlc choose them.
constexpr ZEVIzuduzuResult RESULT_SIZE_MISMATCH = 32, RESULT_NO_WRITE_ACCESS = 33, RESULT_CONSISTENCY_TIMEOUT = 34, RESULT_SYNC_NOT_ALLOWED = 35;

using Impl = CZEVIzuduzu::Impl;

// The list a caller's handle names; none for a handle this handler never gave or whose list
// was deleted. With take, the handle is taken out of the table: it names nothing from then on.
SyncVarList* find_list(Impl& h, RTS_HANDLE handle, bool take = false) {
  // No lookup without a valid semRefCount; the table is read only under it, since defines, deletes
  // and releases change it from other calls.
  if (handle == nullptr || rts_invalid(h.semRefCount)) return nullptr;
  SysSemEnter(h.semRefCount);
  auto it = h.syncHandles.find(reinterpret_cast<RTS_UINTPTR>(handle));
  SyncVarList* l = it == h.syncHandles.end() ? nullptr : it->second;
  if (l && take) h.syncHandles.erase(it);
  SysSemLeave(h.semRefCount);
  return l;
}

// A list that has its channel list; used inside the online access, where records are
// deleted and channel lists released.
SyncVarList* valid_list(Impl& h, RTS_HANDLE handle) {
  SyncVarList* l = find_list(h, handle);
  // A list whose channel list was released (m_hVarList null) is treated like an unknown handle, so
  // reads and writes answer RESULT_INVALID_PARAMETER until it is deleted.
  return l && l->m_hVarList && l->m_bValid ? l : nullptr;
}

// What an operation checks before it enters the online access, read while the handle is in
// the table: a delete takes the handle out under the same lock before it frees the record.
struct ListFacts {
  bool found = false;
  RTS_UI32 flags = 0;
  bool namesStored = false;
};
ListFacts facts_of(Impl& h, RTS_HANDLE handle) {
  ListFacts f;
  if (handle == nullptr || rts_invalid(h.semRefCount)) return f;
  SysSemEnter(h.semRefCount);
  auto it = h.syncHandles.find(reinterpret_cast<RTS_UINTPTR>(handle));
  // The facts are copied while the lock is held; after SysSemLeave a delete may free the record,
  // so the caller keeps only this copy.
  if (it != h.syncHandles.end()) f = {true, it->second->m_ulFlags, !it->second->m_Names.empty()};
  SysSemLeave(h.semRefCount);
  return f;
}

// Only the two consistency codes get results of their own; any other channel error becomes
// RESULT_FAILED.
ZEVIzuduzuResult consistency_result(RTS_I32 channel) {
  return channel == PLCCOM_CONSISTENCY_TIMEOUT ? RESULT_CONSISTENCY_TIMEOUT
         : channel == PLCCOM_SYNC_NOT_ALLOWED  ? RESULT_SYNC_NOT_ALLOWED
                                               : RESULT_FAILED;
}
}  // namespace

SyncVarList::~SyncVarList() {
  // Every delete path in this file sets m_hVarList to null before the record goes, so this trace
  // marks a record freed while still holding its channel list.
  if (m_hVarList && m_pHandler)
    m_pHandler->Trace(syncvarlist_TR_ERROR, 0, "SyncVarList::~SyncVarList: m_hVarList was not NULL in destructor - memory may leak");
}

// Releases the channel list of every record but keeps the records and their handles; later calls
// still find them through find_list but not valid_list, and SyncDeleteVarlist frees them.
void Impl::ReleaseSyncChannelLists() {
  if (plccom == nullptr) return;
  // Inside the online access no record is deleted (SyncDeleteVarlist).
  EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  // The records are gathered under the lock and released after it, so DeleteVarList runs without
  // semRefCount held.
  std::vector<SyncVarList*> lists;
  SysSemEnter(semRefCount);
  for (auto& [handle, l] : syncHandles) lists.push_back(l);
  SysSemLeave(semRefCount);
  for (SyncVarList* l : lists) {
    // The second argument 1 is the one SyncDeleteVarlist also uses when it drops a list while not
    // connected.
    if (l->m_hVarList) plccom->DeleteVarList(l->m_hVarList, 1);
    l->m_hVarList = nullptr;
  }
  LeaveOnlineAccess();
}

RTS_HANDLE CZEVIzuduzu::SyncDefineVarlist(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI32 ulFlags,
                                          RTS_I32* plResult) {
  Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: ->SyncDefineVarlist(ppszSymbols=0x%p, ulNumOfSymbols=%ld, ulFlags=0x%lx, plResult=0x%p)",
        static_cast<void*>(ppszSymbols), static_cast<long>(ulNumOfSymbols), static_cast<unsigned long>(ulFlags),
        static_cast<void*>(plResult));
  auto answer = [plResult](RTS_I32 r) {
    if (plResult) *plResult = r;
  };
  // Refused before the online access is entered; no list is made.
  if (ppszSymbols == nullptr || ulNumOfSymbols == 0) {
    Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: <-SyncDefineVarlist(Result=%ld), invalid parameter", 9L);
    answer(RESULT_INVALID_PARAMETER);
    return nullptr;
  }
  RTS_I32 r = m_p->EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != RESULT_OK) {
    answer(r);
    return nullptr;
  }
  auto* list = new SyncVarList(this, ulFlags);
  list->m_ulNumOfSymbols = ulNumOfSymbols;
  RTS_I32 channel = 0;
  bool stored = true;
  // Names are kept only when the list may write and writes go through the read cache; a null
  // symbol stops the copy and fails the define with -301 before the channel is asked.
  if ((ulFlags & VARLIST_FLAG_WRITE_ACCESS) && m_p->writeThroughReadCache)
    for (RTS_UI32 i = 0; i < ulNumOfSymbols && stored; ++i) {
      if (ppszSymbols[i] == nullptr) stored = false;
      else list->m_Names.emplace_back(ppszSymbols[i]);
    }
  if (!stored) {
    channel = -301;
  } else {
    list->m_hVarList = m_p->plccom->DefineVarList(ppszSymbols, ulNumOfSymbols, 0, ulFlags, &channel);
    // A channel that gives no list yet reports 0 is turned into PLCCOM_FAILED, so a null handle
    // never goes out with RESULT_OK.
    if (list->m_hVarList == nullptr && channel == 0) channel = PLCCOM_FAILED;
  }
  RTS_HANDLE handle = nullptr;
  if (list->m_hVarList == nullptr) {
    delete list;
    list = nullptr;
  } else {
    list->m_bValid = true;
    // Callers get the value from NewListHandle, not the record's address; the record is reached
    // only through syncHandles.
    list->m_Handle = Impl::NewListHandle();
    handle = reinterpret_cast<RTS_HANDLE>(list->m_Handle);
    SysSemEnter(m_p->semRefCount);
    m_p->syncHandles.emplace(list->m_Handle, list);
    SysSemLeave(m_p->semRefCount);
  }
  // The channel result is evaluated inside the online access; StartReconnect follows only after
  // LeaveOnlineAccess.
  m_p->EvaluateComResult(channel);
  Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: <-SyncDefineVarlist, pSyncVarList = 0x%x (Result=%ld)",
        static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(handle)), static_cast<long>(channel));
  m_p->LeaveOnlineAccess();
  m_p->StartReconnect(channel);
  // -301 and every channel error other than PLCCOM_NOT_SUPPORTED answer RESULT_FAILED.
  answer(channel == 0 ? RESULT_OK : channel == PLCCOM_NOT_SUPPORTED ? RESULT_NOT_SUPPORTED : RESULT_FAILED);
  return handle;
}

// Records go only inside the online access, where a caller's read or write and the release
// of the channel's lists at Disconnect use them.
ZEVIzuduzuResult CZEVIzuduzu::SyncDeleteVarlist(RTS_HANDLE hSyncVarList) {
  // A cheap check before waiting for the online access; the handle is looked up again inside it.
  if (find_list(*m_p, hSyncVarList) == nullptr) return RESULT_INVALID_PARAMETER;
  m_p->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  // Taken out of the table first: of two deletes of one handle only one finds the list.
  SyncVarList* list = find_list(*m_p, hSyncVarList, true);
  if (list == nullptr) {
    m_p->LeaveOnlineAccess();
    return RESULT_INVALID_PARAMETER;
  }
  // Connected: the controller is told to delete the list (argument 0), the record is freed before
  // the online access is left, and a channel error starts a reconnect after it.
  if (m_p->Running() && list->m_hVarList) {
    RTS_I32 channel = m_p->plccom ? m_p->plccom->DeleteVarList(list->m_hVarList, 0) : PLCCOM_FAILED;
    list->m_hVarList = nullptr;
    m_p->EvaluateComResult(channel);
    delete list;
    m_p->LeaveOnlineAccess();
    Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: <-SyncDeleteVarlist(Result=%ld)", static_cast<long>(channel));
    if (channel == 0) return RESULT_OK;
    m_p->StartReconnect(channel);
    return RESULT_FAILED;
  }
  // Not connected: only the local list goes; after a Disconnect it went with its channel.
  if (list->m_hVarList && m_p->plccom) m_p->plccom->DeleteVarList(list->m_hVarList, 1);
  list->m_hVarList = nullptr;
  delete list;
  m_p->LeaveOnlineAccess();
  Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: <-SyncDeleteVarlist offline (Result=%ld)", 0L);
  return RESULT_OK;
}

ZEVIzuduzuResult CZEVIzuduzu::SyncReadVarlistFromPlc(RTS_HANDLE hSyncVarList, RTS_UI8*** pppValues,
                                                     RTS_UI32* pulNumOfValues) {
  // Checked on the copy from facts_of; the list may still go away while this call waits, which
  // valid_list below catches.
  if (!facts_of(*m_p, hSyncVarList).found || pppValues == nullptr || pulNumOfValues == nullptr)
    return RESULT_INVALID_PARAMETER;
  RTS_I32 r = m_p->EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != RESULT_OK) return r;
  SyncVarList* list = valid_list(*m_p, hSyncVarList);
  if (list == nullptr) {
    m_p->LeaveOnlineAccess();
    return RESULT_INVALID_PARAMETER;
  }
  // The channel fills the caller's value pointer array and count.
  RTS_I32 channel = m_p->plccom->ReadVarList(list->m_hVarList, pppValues, pulNumOfValues);
  m_p->EvaluateComResult(channel);
  m_p->LeaveOnlineAccess();
  if (channel == 0) return RESULT_OK;
  m_p->StartReconnect(channel);
  return consistency_result(channel);
}

// A one-shot read: a list with flags 0 is defined and read; on a failed read it is deleted and
// null returned, on success the handle is returned and stays defined until the caller deletes it.
// The define's result is not passed on.
RTS_HANDLE CZEVIzuduzu::SyncReadVarsFromPlc(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8*** pppValues,
                                            RTS_UI32* pulNumOfValues) {
  RTS_I32 r = 0;
  RTS_HANDLE list = SyncDefineVarlist(ppszSymbols, ulNumOfSymbols, 0, &r);
  if (list != nullptr && SyncReadVarlistFromPlc(list, pppValues, pulNumOfValues) != RESULT_OK) {
    SyncDeleteVarlist(list);
    list = nullptr;
  }
  Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: <-SyncReadVarsFromPlc(Result=0x%x)",
        static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(list)));
  return list;
}

ZEVIzuduzuResult CZEVIzuduzu::SyncWriteVarListToPlc(RTS_HANDLE hSyncVarList, RTS_UI32 ulNumOfSymbols,
                                                    RTS_UI8** ppbyValues, RTS_UI32* pulValueSizes) {
  const ListFacts facts = facts_of(*m_p, hSyncVarList);
  if (!facts.found || ppbyValues == nullptr) return RESULT_INVALID_PARAMETER;
  // Only a list defined with VARLIST_FLAG_WRITE_ACCESS may write.
  if (!(facts.flags & VARLIST_FLAG_WRITE_ACCESS)) return RESULT_NO_WRITE_ACCESS;
  // With write-through the cache update needs the names stored at define.
  if (m_p->writeThroughReadCache && !facts.namesStored) {
    Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: <-SyncWriteVarListToPlc: No symbol names stored in internal SyncVarList (Result=%ld)",
          -1L);
    return RESULT_FAILED;
  }
  RTS_I32 r = m_p->EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != RESULT_OK) return r;
  SyncVarList* list = valid_list(*m_p, hSyncVarList);
  if (list == nullptr) {
    m_p->LeaveOnlineAccess();
    return RESULT_INVALID_PARAMETER;
  }
  RTS_I32 channel = m_p->plccom->WriteVarList(list->m_hVarList, ulNumOfSymbols, ppbyValues, pulValueSizes);
  m_p->EvaluateComResult(channel);
  // The read cache is updated only after a successful write, for as many symbols as both the
  // caller gave and the list stored: with 3 stored names and ulNumOfSymbols 5, three values go to
  // CycWriteThrough.
  if (channel == 0 && m_p->writeThroughReadCache) {
    std::vector<const char*> names;
    for (const std::string& n : list->m_Names) names.push_back(n.c_str());
    CycWriteThrough(*m_p, names.data(), std::min<RTS_UI32>(ulNumOfSymbols, static_cast<RTS_UI32>(names.size())),
                    ppbyValues, pulValueSizes);
  }
  m_p->LeaveOnlineAccess();
  if (channel == 0) return RESULT_OK;
  m_p->StartReconnect(channel);
  return consistency_result(channel);
}

ZEVIzuduzuResult CZEVIzuduzu::SyncWriteVarsToPlc(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppbyValues,
                                                 RTS_UI32* pulValueSizes) {
  Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: ->SyncWriteVarsToPlc(ppszSymbols=0x%p, ulNumOfSymbols=%ld)",
        static_cast<void*>(ppszSymbols), static_cast<long>(ulNumOfSymbols));
  // Every symbol and value pointer is checked here, since the trace and the write-through below
  // read them.
  if (ppszSymbols == nullptr || ppbyValues == nullptr || ulNumOfSymbols == 0) return RESULT_INVALID_PARAMETER;
  for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i)
    if (ppszSymbols[i] == nullptr || ppbyValues[i] == nullptr) return RESULT_INVALID_PARAMETER;
  RTS_I32 r = m_p->EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != RESULT_OK) return r;
  // Start of the duration shown in the success trace.
  const RTS_UI32 start = SysTimeGetMs();
  RTS_I32 channel = m_p->plccom->WriteVars(ppszSymbols, ulNumOfSymbols, ppbyValues, pulValueSizes);
  // Code -519 is not handed to EvaluateComResult but still starts a reconnect and answers
  // RESULT_FAILED.
  if (channel != -519) m_p->EvaluateComResult(channel);
  if (channel == 0) {
    Trace(syncvarlist_TR_CALL, 0, "CZEVIzuduzu: SyncWriteVarsToPlc(%ld symbols): value[0]: %d, duration: %ld",
          static_cast<long>(ulNumOfSymbols), static_cast<int>(ppbyValues[0][0]),
          static_cast<long>(SysTimeGetMs() - start));
    if (m_p->writeThroughReadCache) CycWriteThrough(*m_p, ppszSymbols, ulNumOfSymbols, ppbyValues, pulValueSizes);
  }
  m_p->LeaveOnlineAccess();
  if (channel == 0) return RESULT_OK;
  m_p->StartReconnect(channel);
  // PLCCOM_ECHO_LENGTH gets its own result; any other error is RESULT_FAILED.
  return channel == PLCCOM_ECHO_LENGTH ? RESULT_SIZE_MISMATCH : RESULT_FAILED;
}
