// Cyclic variable lists of the handler: defined on the channel, read by one task per list on
// its update rate, old values kept to tell changes, callers notified of every read and of
// changed values. Lock order: online access, list table, the list's semaphore.
#include "plc/handler/CycVarList.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "plc/handler/CZEVIzuduzu.h"
#include "plc/handler/CZEVIzuduzuImpl.h"
#include "plc/handler/PlcSymbols.h"
#include "plc/handler/PlcVarList3.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
constexpr RTS_UI32 TR_ERROR = 4, TR_CALL = 16, TR_TASK = 512;
constexpr ZEVIzuduzuResult RESULT_VALUES_NOT_READY = 17;

CycVarList* list_of(RTS_HANDLE h) {
  auto* l = static_cast<CycVarList*>(h);
  return l && l->magic == CycVarList::MAGIC ? l : nullptr;
}

void release(CycVarList* l) {
  if (l->refs.fetch_sub(1) != 1) return;
  l->magic = 0;
  if (!rts_invalid(l->sem)) SysSemDelete(l->sem);
  delete l;
}

// Copies the current values as the old ones (header and value bytes).
void store_values(CycVarList& l) {
  if (!l.values || !l.dataChange) return;
  l.oldValues.resize(l.count);
  for (RTS_UI32 i = 0; i < l.count; ++i) {
    if (!l.values[i]) continue;
    std::size_t n = std::max<std::size_t>(PLC_VALUE_HEADER + std::size_t{l.sizes[i]}, 6);
    l.oldValues[i].assign(l.values[i], l.values[i] + n);
  }
}

// Lists the values that differ from the old copies; true when any did.
bool check_changed(CycVarList& l) {
  l.changedCount = 0;
  if (!l.values || !l.dataChange) return false;
  for (RTS_UI32 i = 0; i < l.count; ++i) {
    const auto* now = reinterpret_cast<const PlcVarValue*>(l.values[i]);
    const auto& old = l.oldValues.size() > i ? l.oldValues[i] : std::vector<RTS_UI8>{};
    bool same = now && old.size() >= 6 && old[4] == now->byValid &&
                (now->byValid == 0 ||
                 std::memcmp(old.data() + PLC_VALUE_HEADER, now->byData, std::max<RTS_UI32>(l.sizes[i], 1)) == 0);
    if (same) continue;
    l.changedValues[l.changedCount] = l.values[i];
    l.changedIndexes[l.changedCount++] = i;
  }
  return l.changedCount > 0;
}

// Takes the values of the read just made: 1 when they are there, 0 when not, negative when the
// channel failed. With change checking on the controller the changed values are fetched,
// which also spends the written flags; a channel without them hands out all values. The
// comparison then runs over every value, so a value the controller made invalid counts too.
RTS_I32 fetch_values(CZEVIzuduzu::Impl& h, CycVarList& l) {
  RTS_UI32 n = 0;
  if (h.checkDataChangeOnPlc) {
    RTS_UI32 *indexes = nullptr, changed = 0;
    RTS_I32 r = h.plccom->GetChangedValues(l.hVarList, l.written.data(), &l.values, &n, &indexes, &changed);
    std::fill(l.written.begin(), l.written.end(), 0);
    if (r != PLCCOM_NOT_SUPPORTED) {
      if (r != 0) return r < 0 ? r : PLCCOM_FAILED;
      l.haveValues = n == l.count;
      return l.haveValues ? 1 : 0;
    }
  }
  if (h.plccom->GetVarListValues(l.hVarList, &l.values, &n) != 0 || n != l.count) return 0;
  l.haveValues = true;
  return 1;
}

void update_thread(SYS_TASK_PARAM* p) {
  auto* l = static_cast<CycVarList*>(p->pParam);
  auto* h = static_cast<CZEVIzuduzu::Impl*>(l->impl);
  h->Trace(TR_TASK, 0, "CZEVIzuduzu: UpdateThread (Id = 0x%lX) started", reinterpret_cast<unsigned long>(p->hTask));
  while (!SysTaskExitRequested(p) && l->taskRunning.load() && l->valid()) {
    RTS_UI32 start = SysTimeGetMs();
    if (h->Running() && l->active()) {
      // The access is tried in slices, so that a stop request is seen while another holds it.
      bool entered = false;
      while (!entered && !SysTaskExitRequested(p) && l->taskRunning.load())
        entered = h->EnterOnlineAccess(100) == RESULT_OK;
      if (!entered) break;
      if (!l->hVarList || !l->valid() || h->plccom == nullptr) {
        h->LeaveOnlineAccess();
        break;
      }
      SysSemEnter(l->sem);
      store_values(*l);
      SysSemLeave(l->sem);
      RTS_I32 done = 0;
      // With change checking on the controller every read after the first asks for the changed
      // values only, and for the values written through the cache.
      RTS_UI32* written = nullptr;
      if (h->checkDataChangeOnPlc) {
        l->written.resize(l->count, 0);
        written = l->written.data();
      }
      RTS_I32 r = h->EvaluateComResult(
          h->plccom->SendVarList(l->hVarList, nullptr, l->sem, &done, written && l->haveValues ? 1 : 0, written));
      if (r != 0 && r != PLCCOM_CONSISTENCY_TIMEOUT) {
        h->LeaveOnlineAccess();
        h->StartReconnect(r);
        break;
      }
      SysSemEnter(l->sem);
      RTS_I32 fetched = fetch_values(*h, *l);
      if (fetched < 0) {
        SysSemLeave(l->sem);
        h->LeaveOnlineAccess();
        h->StartReconnect(fetched);
        break;
      }
      if (fetched > 0) {
        if (check_changed(*l) && l->dataChange)
          l->dataChange->Notify(h->self, NOTIFY_VARLIST_CHANGED, reinterpret_cast<RTS_UINTPTR>(l));
        if (l->updateReady && l->valid())
          l->updateReady->Notify(h->self, NOTIFY_VARLIST_UPDATED, reinterpret_cast<RTS_UINTPTR>(l));
      }
      SysSemLeave(l->sem);
      h->LeaveOnlineAccess();
      RTS_UI32 elapsed = SysTimeGetMs() - start;
      l->operatingRate = l->updateRate == 0 ? -1 : static_cast<RTS_I32>(elapsed * 100 / l->updateRate);
    }
    if (!SysTaskExitRequested(p) && l->taskRunning.load())
      CZEVIzuduzu::Impl::WaitForNextCycle(p, &l->updateRate, start, 100);
  }
  h->Trace(TR_TASK, 0, "CZEVIzuduzu: UpdateThread (Id = 0x%lX) terminates", reinterpret_cast<unsigned long>(p->hTask));
  release(l);
}

// Asks the list's task to stop and waits for it; never called with the online access held,
// since the task may be waiting for it.
void stop_update_thread(CycVarList* l) {
  l->taskRunning = false;
  RTS_HANDLE t = l->task;
  l->task = RTS_INVALID_HANDLE;
  if (rts_invalid(t)) return;
  SysTaskSetExit(t);
  SysTaskJoin(t, RTS_TIMEOUT_INFINITE);
  SysTaskExit(t, 0);
}
}  // namespace

RTS_HANDLE CZEVIzuduzu::CycDefineVarList(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI32 ulUpdateRate,
                                         CZEVIzuduzuCallback* pUpdateReadyCallback,
                                         CZEVIzuduzuCallback* pDataChangeCallback, RTS_HANDLE hUpdateEvent,
                                         RTS_UI32 ulFlags, RTS_I32* plResult) {
  Trace(TR_CALL, 0,
        "CZEVIzuduzu: ->CycDefineVarList(ppszSymbols=0x%p, ulNumOfSymbols=%ld, ulUpdateRate=%ld, pUpdateReadyCallback=%p, pDataChangeCallback=%p, hUpdateEvent=0x%x, ulFlags=0x%lx)",
        static_cast<void*>(ppszSymbols), static_cast<long>(ulNumOfSymbols), static_cast<long>(ulUpdateRate),
        static_cast<void*>(pUpdateReadyCallback), static_cast<void*>(pDataChangeCallback),
        static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(hUpdateEvent)), static_cast<unsigned long>(ulFlags));
  auto answer = [plResult](RTS_I32 r) {
    if (plResult) *plResult = r;
    return nullptr;
  };
  if (ppszSymbols == nullptr || ulNumOfSymbols == 0) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycDefineVarList(Result=%ld), invalid parameter", 9L);
    return answer(RESULT_INVALID_PARAMETER);
  }
  for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i)
    if (ppszSymbols[i] == nullptr) return answer(RESULT_INVALID_PARAMETER);
  if (ulFlags & (VARLIST_FLAG_WRITE_ACCESS | VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE)) {
    Trace(TR_CALL, 0,
          "CZEVIzuduzu: <-CycDefineVarList(Result=%ld), flags VARLIST_FLAG_WRITE_ACCESS and VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE are not allowed",
          9L);
    return answer(RESULT_INVALID_PARAMETER);
  }
  Impl& h = *m_p;
  RTS_I32 r = h.EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != RESULT_OK) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycDefineVarList(Result=%ld), EnterOnlineAccessWithStateCheck() failed",
          static_cast<long>(r));
    return answer(r);
  }
  SysSemEnter(h.semCycListAccess);
  if (h.cycLists.size() >= CYC_MAX_VARLISTS) {
    SysSemLeave(h.semCycListAccess);
    h.LeaveOnlineAccess();
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycDefineVarList(Result=%ld), CycCreateVarList() failed", -1L);
    return answer(RESULT_FAILED);
  }
  auto* l = new CycVarList;
  l->impl = m_p;
  l->refs = 1;  // the table's
  l->sem = SysSemCreate(nullptr);
  l->updateRate = ulUpdateRate ? ulUpdateRate : 200;
  l->updateReady = pUpdateReadyCallback;
  l->dataChange = pDataChangeCallback;
  l->names.assign(ppszSymbols, ppszSymbols + ulNumOfSymbols);
  l->count = ulNumOfSymbols;
  RTS_I32 channel = 0;
  l->hVarList = h.plccom->DefineVarList(ppszSymbols, ulNumOfSymbols, h.checkDataChangeOnPlc, ulFlags, &channel);
  bool started = false;
  if (l->hVarList) {
    l->sizes.assign(ulNumOfSymbols, 0);
    h.plccom->GetValueSizes(l->hVarList, l->sizes.data(), ulNumOfSymbols, 0);
    l->changedValues.assign(ulNumOfSymbols, nullptr);
    l->changedIndexes.assign(ulNumOfSymbols, 0);
    // The task starts while the table is held, so whoever takes the list from the table
    // later sees its task.
    l->taskRunning = true;
    ++l->refs;  // the task's
    std::string name = std::string(h.config && h.config->pszName ? h.config->pszName : "") + "_UpdateThread" +
                       std::to_string(reinterpret_cast<RTS_UINTPTR>(l));
    RTS_RESULT created = ERR_OK;
    l->task = SysTaskCreate(name.c_str(), update_thread, l, 128, 0, 0, nullptr, &created);
    started = !rts_invalid(l->task) && created == ERR_OK && SysTaskResume(l->task) == ERR_OK;
    if (started) {
      h.cycLists.push_back(l);
    } else {
      Trace(TR_ERROR, 0, "UpdateThread %d could not be created. Result = %d", 0, static_cast<int>(created));
      if (!rts_invalid(l->task)) SysTaskExit(l->task, 100);
      l->task = RTS_INVALID_HANDLE;
      l->taskRunning = false;
      --l->refs;
      h.plccom->DeleteVarList(l->hVarList, 0);
      l->hVarList = nullptr;
    }
  } else if (channel == 0) {
    channel = PLCCOM_FAILED;
  }
  SysSemLeave(h.semCycListAccess);
  h.LeaveOnlineAccess();
  if (!started) {
    release(l);
    h.EvaluateComResult(channel);
    h.StartReconnect(channel);
    RTS_I32 result = channel == PLCCOM_NOT_SUPPORTED ? RESULT_NOT_SUPPORTED : RESULT_FAILED;
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycDefineVarList (Result=%ld)", static_cast<long>(result));
    return answer(result);
  }
  h.keepAlive = 0;  // the cyclic reads keep the connection alive
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycDefineVarList(Result=0x%p: set valid, UpdateThread started with hVarList=0x%p)",
        static_cast<void*>(l), l->hVarList);
  answer(RESULT_OK);
  return l;
}

ZEVIzuduzuResult CZEVIzuduzu::CycDeleteVarList(RTS_HANDLE hCycVarList, RTS_I32 bKeepalive) {
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->CycDeleteVarList(hCycVarList=0x%ld, bKeepalive=%d)",
        static_cast<long>(reinterpret_cast<RTS_UINTPTR>(hCycVarList)), static_cast<int>(bKeepalive));
  CycVarList* l = list_of(hCycVarList);
  if (l == nullptr) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycDeleteVarList(Result=%ld)", 3L);
    return RESULT_INVALID_VARLIST;
  }
  Impl& h = *m_p;
  h.EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  SysSemEnter(h.semCycListAccess);
  auto it = std::find(h.cycLists.begin(), h.cycLists.end(), l);
  bool inTable = it != h.cycLists.end();
  if (inTable) h.cycLists.erase(it);
  RTS_I32 channel = 0;
  if (inTable) {
    l->flags &= ~1u;
    l->taskRunning = false;
    if (l->hVarList && h.plccom) channel = h.plccom->DeleteVarList(l->hVarList, h.Running() ? 0 : 1);
    l->hVarList = nullptr;
  }
  bool none = h.cycLists.empty();
  SysSemLeave(h.semCycListAccess);
  h.LeaveOnlineAccess();
  if (!inTable) return RESULT_INVALID_VARLIST;
  stop_update_thread(l);
  release(l);
  h.EvaluateComResult(channel);
  if (bKeepalive && none && h.Running()) h.keepAlive = 1;
  if (channel != 0) h.StartReconnect(channel);
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycDeleteVarList(Result=%ld: UpdateThread terminated)", 0L);
  return RESULT_OK;
}

void CZEVIzuduzu::Impl::CycDeleteAllVarLists() {
  for (;;) {
    if (rts_invalid(semCycListAccess)) return;
    SysSemEnter(semCycListAccess);
    CycVarList* first = cycLists.empty() ? nullptr : cycLists.front();
    SysSemLeave(semCycListAccess);
    if (first == nullptr) return;
    self->CycDeleteVarList(first, 1);
  }
}

ZEVIzuduzuResult CZEVIzuduzu::CycActivateVarList(RTS_HANDLE hCycVarList) {
  CycVarList* l = list_of(hCycVarList);
  if (l == nullptr || !l->valid()) return RESULT_INVALID_VARLIST;
  l->flags |= 2u;
  return RESULT_OK;
}

ZEVIzuduzuResult CZEVIzuduzu::CycDeactivateVarList(RTS_HANDLE hCycVarList) {
  CycVarList* l = list_of(hCycVarList);
  if (l == nullptr || !l->valid()) return RESULT_INVALID_VARLIST;
  l->flags &= ~2u;
  return RESULT_OK;
}

RTS_I32 CZEVIzuduzu::CycIsValidVarList(RTS_HANDLE hCycVarList) {
  CycVarList* l = list_of(hCycVarList);
  return l && l->valid() ? 1 : 0;
}

RTS_I32 CZEVIzuduzu::CycEnterVarAccess(RTS_HANDLE hCycVarList) {
  CycVarList* l = list_of(hCycVarList);
  if (l == nullptr || rts_invalid(l->sem)) return 0;
  SysSemEnter(l->sem);
  return 1;
}

void CZEVIzuduzu::CycLeaveVarAccess(RTS_HANDLE hCycVarList) {
  CycVarList* l = list_of(hCycVarList);
  if (l && !rts_invalid(l->sem)) SysSemLeave(l->sem);
}

ZEVIzuduzuResult CZEVIzuduzu::CycReadVars(RTS_HANDLE hCycVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  if (!m_p->Running()) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, State != STATE_RUNNING)", 1L);
    return RESULT_NOT_RUNNING;
  }
  if (pppValues == nullptr || pulNumOfValues == nullptr) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, invalid parameters)", 9L);
    return RESULT_INVALID_PARAMETER;
  }
  CycVarList* l = list_of(hCycVarList);
  if (l == nullptr || !l->valid()) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, CycVarList not valid)", 3L);
    return RESULT_INVALID_VARLIST;
  }
  SysSemEnter(l->sem);
  ZEVIzuduzuResult r = RESULT_OK;
  if (l->count == 0) r = RESULT_INVALID_VARLIST;
  else if (!l->haveValues) r = RESULT_VALUES_NOT_READY;
  else {
    *pppValues = l->values;
    *pulNumOfValues = l->count;
  }
  SysSemLeave(l->sem);
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, pCycVarList->hVarList=0x%p)", static_cast<long>(r),
        static_cast<void*>(l));
  return r;
}

ZEVIzuduzuResult CZEVIzuduzu::CycGetChangedList(RTS_HANDLE hCycVarList, RTS_UI8*** pppChangedValues,
                                                RTS_UI32** ppulChangedIndexes, RTS_UI32* pulNumOfChanged) {
  if (pppChangedValues == nullptr || ppulChangedIndexes == nullptr || pulNumOfChanged == nullptr) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycGetChangedList(Result=%ld, invalid parameters)", 9L);
    return RESULT_INVALID_PARAMETER;
  }
  CycVarList* l = list_of(hCycVarList);
  if (l == nullptr || !l->valid()) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-CycGetChangedList(Result=%ld, CycVarList not valid)", 3L);
    return RESULT_INVALID_VARLIST;
  }
  SysSemEnter(l->sem);
  ZEVIzuduzuResult r = RESULT_OK;
  if (!l->dataChange || !l->haveValues) {
    r = RESULT_VALUES_NOT_READY;
  } else {
    *pppChangedValues = l->changedValues.data();
    *ppulChangedIndexes = l->changedIndexes.data();
    *pulNumOfChanged = l->changedCount;
  }
  SysSemLeave(l->sem);
  return r;
}

RTS_UI32 CZEVIzuduzu::CycGetNumOfVarLists() {
  if (rts_invalid(m_p->semCycListAccess)) return 0;
  SysSemEnter(m_p->semCycListAccess);
  auto n = static_cast<RTS_UI32>(m_p->cycLists.size());
  SysSemLeave(m_p->semCycListAccess);
  return n;
}

void CycWriteThrough(CZEVIzuduzu::Impl& h, const char* const* names, RTS_UI32 count, RTS_UI8* const* values,
                     const RTS_UI32* sizes) {
  if (names == nullptr || values == nullptr || rts_invalid(h.semCycListAccess)) return;
  SysSemEnter(h.semCycListAccess);
  std::vector<std::pair<RTS_UI32, RTS_UI32>> hits;  // symbol of the list, written value
  for (CycVarList* l : h.cycLists) {
    if (!l->valid()) continue;
    SysSemEnter(l->sem);
    hits.clear();
    if (l->values && l->sizes.size() >= l->count)
      for (RTS_UI32 i = 0; i < l->count && i < l->names.size(); ++i)
        for (RTS_UI32 k = 0; k < count; ++k)
          if (names[k] && values[k] && PlcCompareNames(names[k], l->names[i].c_str()) == 0) hits.emplace_back(i, k);
    if (!hits.empty()) {
      // The old values are kept before the first copy, so that the copies show as changes.
      store_values(*l);
      l->written.resize(l->count, 0);
      for (auto [i, k] : hits) {
        if (l->values[i] == nullptr) continue;
        RTS_UI32 n = sizes ? std::min(sizes[k], l->sizes[i]) : l->sizes[i];
        std::memcpy(l->values[i] + PLC_VALUE_HEADER, values[k], n);
        l->written[i] |= 1;
      }
      if (check_changed(*l) && l->dataChange)
        l->dataChange->Notify(h.self, NOTIFY_VARLIST_CHANGED, reinterpret_cast<RTS_UINTPTR>(l));
    }
    SysSemLeave(l->sem);
  }
  SysSemLeave(h.semCycListAccess);
}
