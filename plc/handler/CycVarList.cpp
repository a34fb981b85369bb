// Cyclic variable lists of the handler: defined on the channel, read by one task per list on
// its update rate, old values kept to tell changes, callers notified of every read and of
// changed values. Lock order: online access, list table, the list's semaphore.
#include "plc/handler/CycVarList.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "plc/handler/CZEVIzuduzu.h"
#include "plc/handler/CZEVIzuduzuImpl.h"
#include "plc/handler/PlcSymbolDesc.h"
#include "plc/handler/PlcSymbols.h"
#include "plc/handler/PlcVarList3.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
using Impl = CZEVIzuduzu::Impl;
constexpr RTS_UI32 cycvarlist_TR_ERROR = 4, cycvarlist_TR_CALL = 16, cycvarlist_TR_TASK = 512;
constexpr RTS_UI32 SLICE_MS = 100;  // how soon a waiting task sees a stop request

// Drops one reference; the last one removes the handle from cycHandles and frees the list with its
// semaphore and event. References of the table, the task, a Ref, a Locked and a caller's access
// all end here. Example: refs 2 → 1 keeps the list, 1 → 0 frees it.
void release(CycVarList* l) {
  auto* h = static_cast<Impl*>(l->impl);
  // The count drops under the handle table, so that a lookup never takes up a list whose
  // last reference is going.
  SysSemEnter(h->semRefCount);
  const bool last = l->refs.fetch_sub(1) == 1;
  if (last) h->cycHandles.erase(l->handle);
  SysSemLeave(h->semRefCount);
  if (!last) return;
  // The list still has a channel list here; it is only traced, not deleted.
  if (l->hVarList) h->Trace(cycvarlist_TR_ERROR, 0, "CycVarList::~CycVarList: hVarList was not NULL in destructor - memory may leak");
  if (!rts_invalid(l->sem)) SysSemDelete(l->sem);
  if (!rts_invalid(l->updateEvent)) SysEventDelete(l->updateEvent);
  delete l;
}

// The list a caller's handle names, with a reference for as long as this lives; none for a
// handle this handler never gave or whose list is gone.
class Ref {
 public:
  // A null handle or a handler without its reference semaphore gives an empty Ref. The lookup and
  // the increment share the semaphore with release, so a found list cannot be freed between them.
  Ref(Impl& h, RTS_HANDLE handle) {
    if (handle == nullptr || rts_invalid(h.semRefCount)) return;
    SysSemEnter(h.semRefCount);
    auto it = h.cycHandles.find(reinterpret_cast<RTS_UINTPTR>(handle));
    if (it != h.cycHandles.end()) {
      l_ = it->second;
      ++l_->refs;
    }
    SysSemLeave(h.semRefCount);
  }
  ~Ref() {
    if (l_) release(l_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // Any list, also one already out of the table or without its valid state; used where such a list
  // must still be handled, as on delete or leave.
  CycVarList* any() const { return l_; }
  CycVarList* valid() const { return l_ && l_->valid() ? l_ : nullptr; }

 private:
  CycVarList* l_ = nullptr;
};

// The handle is the number from NewListHandle turned into a handle, not the list's address, so a
// handle whose list is gone finds nothing in cycHandles.
RTS_HANDLE handle_of(const CycVarList& l) { return reinterpret_cast<RTS_HANDLE>(l.handle); }

// A reference and the list's semaphore for the length of an operation.
struct Locked {
  // The reference comes before the wait on the semaphore, so the list outlives the wait; the
  // destructor leaves the semaphore before releasing, because the last release deletes it.
  explicit Locked(CycVarList* list) : l(list) {
    ++l->refs;
    SysSemEnter(l->sem);
  }
  ~Locked() {
    SysSemLeave(l->sem);
    release(l);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  CycVarList* l;
};

// Not supported stays distinct for the caller; any other channel failure is RESULT_FAILED.
RTS_I32 not_supported_or_failed(RTS_I32 channel) {
  return channel == PLCCOM_NOT_SUPPORTED ? RESULT_NOT_SUPPORTED : RESULT_FAILED;
}

// count and namePointers follow names, and the pointers point into the strings of names, so every
// change of names goes through here; CycGetSymbolList hands these pointers out.
void set_names(CycVarList& l, std::vector<std::string> names) {
  l.names = std::move(names);
  l.count = static_cast<RTS_UI32>(l.names.size());
  l.namePointers.clear();
  for (std::string& n : l.names) l.namePointers.push_back(n.data());
}

// Bytes kept per old value: header plus value bytes, never fewer than 6.
std::size_t old_size(RTS_UI32 size) { return std::max<std::size_t>(PLC_VALUE_HEADER + std::size_t{size}, 6); }

// Copies the current values as the old ones (header and value bytes).
void store_values(CycVarList& l) {
  // Nothing is kept without a data-change callback or before the arrays are sized; a null value
  // keeps its earlier copy.
  if (!l.hVarList || !l.dataChange || !l.values || l.oldValues.size() < l.count || l.sizes.size() < l.count) return;
  for (RTS_UI32 i = 0; i < l.count; ++i)
    if (l.values[i]) l.oldValues[i].assign(l.values[i], l.values[i] + old_size(l.sizes[i]));
}

// Changed when there is no value or no complete old copy, when the validity byte differs, or when
// both are valid and the first max(size, 1) value bytes differ; two invalid values count as equal.
// Example: size 4, both valid, same 4 bytes: unchanged.
bool value_changed(const CycVarList& l, RTS_UI32 i) {
  const auto* now = reinterpret_cast<const PlcVarValue*>(l.values[i]);
  if (now == nullptr || i >= l.oldValues.size() || i >= l.sizes.size()) return true;
  const std::vector<RTS_UI8>& old = l.oldValues[i];
  const RTS_UI32 compared = std::max<RTS_UI32>(l.sizes[i], 1);
  if (old.size() < PLC_VALUE_HEADER + std::size_t{compared} || old[4] != now->byValid) return true;
  return now->byValid != 0 && std::memcmp(old.data() + PLC_VALUE_HEADER, now->byData, compared) != 0;
}

// Lists which of the given symbols (all when indexes is null) changed since the old copies,
// and tells the data-change callback when any did.
void check_changed(Impl& h, CycVarList& l, const RTS_UI32* indexes, RTS_UI32 n) {
  if (!l.hVarList || !l.dataChange || !l.values || l.changedValues.size() < l.count) return;
  // Reset before the index check, so a refused index count leaves an empty change list and no
  // notification.
  l.changedCount = 0;
  // More indexes than symbols are refused as a whole.
  if (indexes && n > l.count) return;
  for (RTS_UI32 k = 0; k < (indexes ? n : l.count); ++k) {
    RTS_UI32 i = indexes ? indexes[k] : k;
    // Indexes past the list are skipped, not refused.
    if (i >= l.count || !value_changed(l, i)) continue;
    l.changedValues[l.changedCount] = l.values[i];
    l.changedIndexes[l.changedCount++] = i;
  }
  // One notification per check however many symbols changed, with the list's handle number.
  if (l.changedCount > 0) l.dataChange->Notify(h.self, NOTIFY_VARLIST_CHANGED, l.handle);
}

// The value size of each symbol from `from` on: the V3 channels over the network know them
// from the definition; the others from the symbol (an unknown one keeps 0).
void fill_sizes(Impl& h, CycVarList& l, RTS_UI32 from) {
  // Only entries from `from` on are filled, so an addition keeps the sizes already known.
  if (l.sizes.size() < l.count || from >= l.count) return;
  if (h.config->it == IT_GATEWAY3 || h.config->it == IT_ARTI3) {
    // count - from sizes, starting at position from.
    h.plccom->GetValueSizes(l.hVarList, l.sizes.data(), l.count - from, from);
    return;
  }
  for (RTS_UI32 i = from; i < l.count; ++i) {
    PlcSymbolDesc d{};
    if (h.plccom->GetSymbol(l.names[i].c_str(), &d) == 0) l.sizes[i] = d.ulSize;
  }
}

// The arrays that hang on the symbols, sized for the list's count; kept entries stay.
void size_arrays(Impl& h, CycVarList& l) {
  // changedValues and changedIndexes are reset in full; oldValues, sizes and written keep their
  // first entries, and new ones start empty or 0.
  const RTS_UI32 n = l.count;
  l.changedCount = 0;
  if (l.dataChange) {
    l.changedValues.assign(n, nullptr);
    l.changedIndexes.assign(n, 0);
  }
  // The old values and sizes serve the change check and CycWriteThrough.
  if (l.dataChange || h.writeThroughReadCache) {
    l.oldValues.resize(n);
    l.sizes.resize(n, 0);
  }
  // The written marks only go to the channel when it checks changes itself.
  if (h.writeThroughReadCache && h.checkDataChangeOnPlc) l.written.resize(n, 0);
}

// Releases the channel list and everything that hangs on the symbols; the channel's result.
RTS_I32 clear_list(Impl& h, CycVarList& l) {
  // The channel list is deleted with 0 as second argument; every field is cleared even when that
  // fails, and the failure is returned.
  RTS_I32 r = l.hVarList && h.plccom ? h.plccom->DeleteVarList(l.hVarList, 0) : 0;
  l.hVarList = nullptr;
  l.values = nullptr;
  l.haveValues = false;
  set_names(l, {});
  l.oldValues.clear();
  l.changedValues.clear();
  l.changedIndexes.clear();
  l.changedCount = 0;
  l.sizes.clear();
  l.written.clear();
  // Without an event the task waits by the rate again.
  l.callerEvent = RTS_INVALID_HANDLE;
  return r;
}

// Takes the definition's arguments into the locked list and defines its channel list: 0 or
// the channel's result.
RTS_I32 define_on_channel(Impl& h, CycVarList& l, char** symbols, RTS_UI32 n, RTS_UI32 rate,
                          CZEVIzuduzuCallback* ready, CZEVIzuduzuCallback* change, RTS_HANDLE event,
                          RTS_UI32 flags) {
  // The names are taken before the channel call and stay even when it fails.
  set_names(l, std::vector<std::string>(symbols, symbols + n));
  // A rate of 0 becomes 200.
  l.updateRate = rate ? rate : 200;
  l.updateReady = ready;
  l.dataChange = change;
  // A null or invalid event becomes the invalid handle, which wait_next reads as waiting by the
  // rate.
  l.callerEvent = rts_null_or_invalid(event) ? RTS_INVALID_HANDLE : event;
  RTS_I32 channel = 0;
  l.hVarList = h.plccom->DefineVarList(symbols, n, h.checkDataChangeOnPlc, flags, &channel);
  // A null channel list with result 0 still gives PLCCOM_FAILED, so the caller sees a failure.
  if (l.hVarList == nullptr) return channel != 0 ? channel : PLCCOM_FAILED;
  size_arrays(h, l);
  fill_sizes(h, l, 0);
  return 0;
}

// The values of the read that just arrived, with the change check; under the online access
// and the list's semaphore. 0 or the channel's result.
RTS_I32 take_values(Impl& h, CycVarList& l) {
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  if (h.checkDataChangeOnPlc) {
    RTS_UI32* indexes = nullptr;
    RTS_UI32 changed = 0;
    // The written marks tell the channel which values were copied in here; they are cleared right
    // after, whatever the result.
    RTS_I32 r = h.plccom->GetChangedValues(l.hVarList, l.written.empty() ? nullptr : l.written.data(), &values, &n,
                                           &indexes, &changed);
    std::fill(l.written.begin(), l.written.end(), 0);
    // Not supported falls through to reading all values.
    if (r != PLCCOM_NOT_SUPPORTED) {
      if (r != 0) return r;
      if (n != l.count) return 0;  // not this list's values: nothing to tell
      l.values = values;
      l.haveValues = true;
      check_changed(h, l, indexes, changed);
      return 0;
    }
  }
  // The full read checks every symbol for a change.
  RTS_I32 r = h.plccom->GetVarListValues(l.hVarList, &values, &n);
  if (r != 0) return r;
  if (n != l.count) return 0;
  l.values = values;
  l.haveValues = true;
  check_changed(h, l, nullptr, 0);
  return 0;
}

// One read of the list: false ends the task.
bool read_cycle(Impl& h, CycVarList& l, SYS_TASK_PARAM* p, bool& first) {
  // The access is tried in slices, so that a stop request is seen while another holds it.
  bool entered = false;
  while (!entered && !SysTaskExitRequested(p) && l.taskRunning.load())
    entered = h.EnterOnlineAccess(SLICE_MS) == RESULT_OK;
  // The task was asked to stop while waiting for the access.
  if (!entered) return false;
  // No channel list, no longer valid, or no channel: the task ends.
  if (!l.hVarList || !l.valid() || h.plccom == nullptr) {
    h.LeaveOnlineAccess();
    return false;
  }
  // A failed semaphore wait skips this cycle but keeps the task.
  if (SysSemEnter(l.sem) != ERR_OK) {
    h.LeaveOnlineAccess();
    return true;
  }
  // The old values are kept before the read is sent, so take_values compares with the previous
  // read.
  store_values(l);
  SysSemLeave(l.sem);
  RTS_I32 done = 0;
  // From the second read on, with the controller checking changes, only changed values are asked
  // for.
  const RTS_I32 changedOnly = !first && h.checkDataChangeOnPlc ? 1 : 0;
  RTS_I32 r = h.EvaluateComResult(h.plccom->SendVarList(l.hVarList, l.updateEvent, l.sem, &done, changedOnly,
                                                        l.written.empty() ? nullptr : l.written.data()));
  // A consistency timeout is no failure; done set by the channel means the values are already
  // there and no wait follows.
  bool failed = r != 0 && r != PLCCOM_CONSISTENCY_TIMEOUT;
  // Otherwise the update event given to the channel is awaited up to the configured timeout;
  // ExitUpdateThread sets it to end the wait early.
  if (!failed && !done) failed = SysEventWait(l.updateEvent, h.config->ulTimeout) != ERR_OK;
  // A timed-out wait ends the task without a reconnect; only a failing send starts one.
  if (failed || !l.hVarList || SysTaskExitRequested(p) || !l.taskRunning.load()) {
    h.LeaveOnlineAccess();
    if (failed && r != 0) h.StartReconnect(r);
    return false;
  }
  // first is cleared only after a send that did not fail.
  first = false;
  if (SysSemEnter(l.sem) != ERR_OK) {
    h.LeaveOnlineAccess();
    return true;
  }
  r = take_values(h, l);
  // The update callback runs with the online access and the list's semaphore held.
  if (r == 0 && l.valid() && l.updateReady)
    l.updateReady->Notify(h.self, NOTIFY_VARLIST_UPDATED, l.handle);
  SysSemLeave(l.sem);
  h.LeaveOnlineAccess();
  if (r != 0) h.StartReconnect(r);
  return r == 0;
}

// Until the next cycle: the update rate from the cycle's start, or the caller's event for at
// most 5 update periods; both in slices, so that a stop request ends the wait.
void wait_next(CycVarList& l, SYS_TASK_PARAM* p, RTS_UI32 start) {
  // Rate and event are read once per wait, so a rate from CycSetUpdateRate takes effect here.
  const RTS_UI32 rate = l.updateRate.load();
  const RTS_HANDLE event = l.callerEvent.load();
  if (rts_invalid(event)) {
    Impl::WaitForNextCycle(p, &rate, start, SLICE_MS);
    return;
  }
  // Computed in 64 bits: a rate of 200 gives at most 1000 ms, and rates near the RTS_UI32 top do
  // not overflow.
  const RTS_UI64 most = RTS_UI64{rate} * 5;
  for (RTS_UI32 begin = SysTimeGetMs(); !SysTaskExitRequested(p) && l.taskRunning.load();) {
    // The difference is taken in RTS_UI32, so it stays right across a wrap of the millisecond
    // counter.
    RTS_UI64 elapsed = SysTimeGetMs() - begin;
    if (elapsed >= most) return;
    // Each slice waits at most 100 ms or the time left; a set event ends the wait at once.
    if (SysEventWait(event, static_cast<RTS_UI32>(std::min<RTS_UI64>(most - elapsed, SLICE_MS))) == ERR_OK) return;
  }
}

// Body of a list's task; its reference, taken in create_update_thread, is released at the end.
void update_thread(SYS_TASK_PARAM* p) {
  auto* l = static_cast<CycVarList*>(p->pParam);
  auto* h = static_cast<Impl*>(l->impl);
  h->Trace(cycvarlist_TR_TASK, 0, "CZEVIzuduzu: UpdateThread (Id = 0x%lX) started", reinterpret_cast<unsigned long>(p->hTask));
  bool first = true;
  while (!SysTaskExitRequested(p) && l->taskRunning.load() && l->valid()) {
    const RTS_UI32 start = SysTimeGetMs();
    // Reads only while the handler runs and the list is active; otherwise the task just waits for
    // the next cycle.
    if (h->Running() && l->active()) {
      if (!read_cycle(*h, *l, p, first)) break;
      const RTS_UI32 rate = l->updateRate.load();
      const RTS_UI64 elapsed = SysTimeGetMs() - start;
      // Percent of the period the read took: 50 ms at rate 200 gives 25; a rate of 0 or 0xFFFFFFFF
      // gives -1.
      l->operatingRate = rate == 0 || rate == 0xFFFFFFFFu ? -1 : static_cast<RTS_I32>(elapsed * 100 / rate);
    }
    // The wait counts from the cycle's start, so the read time comes out of the period.
    if (!SysTaskExitRequested(p) && l->taskRunning.load()) wait_next(*l, p, start);
  }
  h->Trace(cycvarlist_TR_TASK, 0, "CZEVIzuduzu: UpdateThread (Id = 0x%lX) terminates", reinterpret_cast<unsigned long>(p->hTask));
  release(l);
}

// Starts the list's task, which holds a reference of its own: 0 or -1.
RTS_I32 create_update_thread(Impl& h, CycVarList* l) {
  // The handler's configured name, then the handle number: name N and handle 65536 give
  // N_UpdateThread65536.
  std::string name = std::string(h.config && h.config->pszName ? h.config->pszName : "") + "_UpdateThread" +
                     std::to_string(l->handle);
  // Running flag and reference are set before the task exists, so its loop can run at once and its
  // final release is balanced; both are undone when the task cannot be made.
  l->taskRunning = true;
  ++l->refs;
  RTS_RESULT r = ERR_OK;
  l->task = SysTaskCreate(name.c_str(), update_thread, l, 128, 0, 0, nullptr, &r);
  if (rts_invalid(l->task) || r != ERR_OK) {
    h.Trace(cycvarlist_TR_ERROR, 0, "UpdateThread %d could not be created. Result = %d",
            static_cast<int>(l->handle), static_cast<int>(r));
    l->task = RTS_INVALID_HANDLE;
    l->taskRunning = false;
    --l->refs;
    return -1;
  }
  h.Trace(cycvarlist_TR_TASK, 0, "CZEVIzuduzu: UpdateThread (Id = 0x%lX) created", reinterpret_cast<unsigned long>(l->task));
  r = SysTaskResume(l->task);
  if (r != ERR_OK) {
    // Never resumed, the body never runs: the task's reference goes back here.
    SysTaskExit(l->task, 100);
    h.Trace(cycvarlist_TR_ERROR, 0, "UpdateThread %d could not be started. Result = %d",
            static_cast<int>(l->handle), static_cast<int>(r));
    l->task = RTS_INVALID_HANDLE;
    l->taskRunning = false;
    --l->refs;
    return -1;
  }
  h.Trace(cycvarlist_TR_CALL, 0, "UpdateThread started for pCycVarList=0x%p", handle_of(*l));
  return 0;
}
}  // namespace

// ---- the handler's update tasks ---------------------------------------------------------------

void Impl::ExitUpdateThread(CycVarList* l) {
  // Asks a task to stop without waiting for it: the task handle and running flag are cleared
  // first, which ends the task's loops, and the update event is set to end a pending wait. The
  // task is queued with its request time and a deadline from TaskWait for twice the rate, capped
  // at 0xFFFFFFF0; ExitAllUpdateThreads joins it later.
  RTS_HANDLE t = l->task;
  l->task = RTS_INVALID_HANDLE;
  l->taskRunning = false;
  // No task: nothing to await.
  if (rts_invalid(t)) return;
  SysTaskSetExit(t);
  SysEventSet(l->updateEvent);
  const RTS_UI64 twice = RTS_UI64{l->updateRate.load()} * 2;
  const RTS_UI32 deadline = TaskWait(static_cast<RTS_UI32>(std::min<RTS_UI64>(twice, 0xFFFFFFF0u)));
  // The queue grows 10 entries at a time.
  if (exitingTasks.size() == exitingTasks.capacity()) exitingTasks.reserve(exitingTasks.size() + 10);
  exitingTasks.push_back({t, SysTimeGetMs(), deadline});
}

// Joins the queued tasks in request order. Without wait it stops at the first still within its
// deadline; with wait it joins each for the time left, e.g. a deadline of 400 ms after 150 ms
// waited joins for 250. Returns 1 when any join timed out, else 0.
RTS_I32 Impl::ExitAllUpdateThreads(bool wait) {
  if (exitingTasks.empty()) return 0;
  RTS_I32 result = 0;
  std::size_t taken = 0;
  RTS_HANDLE current = RTS_INVALID_HANDLE;
  SysTaskGetCurrent(&current);
  for (const ExitingTask& e : exitingTasks) {
    const RTS_UI32 waited = SysTimeGetMs() - e.requested;
    if (!wait && waited < e.deadline) break;  // the later ones were asked later still
    // A task whose callback deleted its own list and defines another cannot await itself.
    if (e.task == current) break;
    // A task already past its deadline is joined with timeout 0.
    if (SysTaskJoin(e.task, wait && waited < e.deadline ? e.deadline - waited : 0) != ERR_OK) {
      Trace(cycvarlist_TR_ERROR, 0, "CZEVIzuduzu::ExitAllUpdateThreads(%d): Exit UpdateThread failed, please check the timeout settings",
            wait ? 1 : 0);
      Trace(cycvarlist_TR_TASK, 0, "CZEVIzuduzu: UpdateThread (Id = 0x%lX) killed", reinterpret_cast<unsigned long>(e.task));
      result = 1;
      // It cannot be killed here and still uses its list and the handler: await its end.
      SysTaskJoin(e.task, RTS_TIMEOUT_INFINITE);
    }
    // Each joined task is exited and counted; only the counted front of the queue is erased, so
    // after a break the rest waits for a later call.
    SysTaskExit(e.task, 0);
    ++taken;
  }
  exitingTasks.erase(exitingTasks.begin(), exitingTasks.begin() + static_cast<std::ptrdiff_t>(taken));
  return result;
}

namespace {
// The list table under its lock, which lives as long as the handler (none when it could not be made).
class Table {
 public:
  // held_ is false when the handler has no table semaphore; index then gives -1, so callers treat
  // every list as unknown.
  explicit Table(Impl& h) : h_(h), held_(!rts_invalid(h.semCycListAccess)) {
    if (held_) SysSemEnter(h_.semCycListAccess);
  }
  ~Table() { leave(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  // A second leave does nothing, so an early leave and the destructor can both run.
  void leave() {
    if (held_) SysSemLeave(h_.semCycListAccess);
    held_ = false;
  }
  bool held() const { return held_; }
  std::ptrdiff_t index(const CycVarList* l) const {
    if (!held_) return -1;
    auto it = std::find(h_.cycLists.begin(), h_.cycLists.end(), l);
    return it == h_.cycLists.end() ? -1 : it - h_.cycLists.begin();
  }

 private:
  Impl& h_;
  bool held_;
};

// The valid list of this handler's table that the reference holds.
CycVarList* own_list(Impl& h, const Ref& ref) {
  // Both tests count: a Ref can hold a list that is already out of the table, and such a list is
  // refused.
  CycVarList* l = ref.valid();
  Table table(h);
  return l && table.index(l) >= 0 ? l : nullptr;
}

// The entry of a definition: traced, the arguments checked (9 for missing symbols and the
// refused write flags), the online access entered in STATE_RUNNING; 0 or the result.
RTS_I32 begin_definition(Impl& h, const char* op, char** symbols, RTS_UI32 n, RTS_UI32 rate,
                         CZEVIzuduzuCallback* ready, CZEVIzuduzuCallback* change, RTS_HANDLE event, RTS_UI32 flags) {
  // On RESULT_OK the online access is held and the caller must leave it; refusals leave nothing
  // held.
  h.Trace(cycvarlist_TR_CALL, 0,
          "CZEVIzuduzu: ->%s(ppszSymbols=0x%p, ulNumOfSymbols=%ld, ulUpdateRate=%ld, pUpdateReadyCallback=%p, pDataChangeCallback=%p, hUpdateEvent=0x%x, ulFlags=0x%lx)",
          op, static_cast<void*>(symbols), static_cast<long>(n), static_cast<long>(rate), static_cast<void*>(ready),
          static_cast<void*>(change), static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(event)),
          static_cast<unsigned long>(flags));
  // All n symbol pointers must be set.
  bool named = symbols != nullptr && n != 0 && std::none_of(symbols, symbols + n, [](char* s) { return s == nullptr; });
  if (!named) {
    h.Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-%s(Result=%ld), invalid parameter", op, 9L);
    return RESULT_INVALID_PARAMETER;
  }
  // Write access flags are refused: these lists only read.
  if (flags & (VARLIST_FLAG_WRITE_ACCESS | VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE)) {
    h.Trace(cycvarlist_TR_CALL, 0,
            "CZEVIzuduzu: <-%s(Result=%ld), flags VARLIST_FLAG_WRITE_ACCESS and VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE are not allowed",
            op, 9L);
    return RESULT_INVALID_PARAMETER;
  }
  RTS_I32 r = h.EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != RESULT_OK)
    h.Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-%s(Result=%ld), EnterOnlineAccessWithStateCheck() failed", op,
            static_cast<long>(r));
  return r;
}

// Stores the result when asked and gives the null handle that each failing definition returns.
RTS_HANDLE cycvarlist_answer(RTS_I32* plResult, RTS_I32 r) {
  if (plResult) *plResult = r;
  return nullptr;
}

// Takes the list out of the table, stops its task and deletes its channel list; false when
// the list is not in the table.
bool delete_list(Impl& h, CycVarList* l, RTS_I32 keepalive) {
  // Online access first, then the table, then the list's semaphore: the file's lock order.
  h.EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  Table table(h);
  std::ptrdiff_t at = table.index(l);
  RTS_I32 channel = 0;
  if (at >= 0) {
    // The task is asked to stop before the list leaves the table; ExitAllUpdateThreads joins it
    // later.
    h.ExitUpdateThread(l);
    h.cycLists.erase(h.cycLists.begin() + at);
    // removed refuses new caller accesses; clearing flag bit 1 is the same change CycUpdateVarList
    // makes for a list without channel list.
    l->removed = true;
    l->flags &= ~1u;
    // A caller reading the values holds the list's semaphore: the values go only after it.
    Locked lock(l);
    // The second argument is 0 while the handler runs and 1 otherwise.
    if (l->hVarList && h.plccom) channel = h.plccom->DeleteVarList(l->hVarList, h.Running() ? 0 : 1);
    l->hVarList = nullptr;
    l->values = nullptr;
    l->haveValues = false;
  }
  // Read under the table, so keepalive sees the table as this delete left it.
  const bool none = h.cycLists.empty();
  table.leave();
  h.LeaveOnlineAccess();
  if (at < 0) return false;
  // Released only after both locks are left, since the last release frees the list.
  release(l);  // the table's reference
  h.EvaluateComResult(channel);
  // With keepalive asked, deleting the last list of a running handler sets keepAlive, which
  // CycDefineVarList clears again.
  if (keepalive && none && h.Running()) h.keepAlive = 1;
  if (channel != 0) h.StartReconnect(channel);
  return true;
}
}  // namespace

// Takes the first list with a reference of its own under the table, then deletes it with the table
// left, because delete_list must take the online access before the table. The loop ends when the
// table is empty or cannot be held; then every stopping task is joined with waiting.
void Impl::CycDeleteAllVarLists() {
  for (;;) {
    CycVarList* first = nullptr;
    {
      Table table(*this);
      if (!table.held() || cycLists.empty()) break;
      first = cycLists.front();
      ++first->refs;
    }
    delete_list(*this, first, 1);
    release(first);
  }
  Table table(*this);
  if (table.held()) ExitAllUpdateThreads(true);
}

// ---- definition ---------------------------------------------------------------------------

RTS_HANDLE CZEVIzuduzu::CycDefineVarList(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI32 ulUpdateRate,
                                         CZEVIzuduzuCallback* pUpdateReadyCallback,
                                         CZEVIzuduzuCallback* pDataChangeCallback, RTS_HANDLE hUpdateEvent,
                                         RTS_UI32 ulFlags, RTS_I32* plResult) {
  // Order: check and enter, join tasks past their deadline, create and register the list, define
  // it on the channel under its semaphore, start its task with the table held, then leave. On
  // success the handle number returns and plResult gets RESULT_OK.
  Impl& h = *m_p;
  auto cycvarlist_answer = [plResult](RTS_I32 r) { return ::cycvarlist_answer(plResult, r); };
  RTS_I32 r = begin_definition(h, "CycDefineVarList", ppszSymbols, ulNumOfSymbols, ulUpdateRate, pUpdateReadyCallback,
                               pDataChangeCallback, hUpdateEvent, ulFlags);
  if (r != RESULT_OK) return cycvarlist_answer(r);
  Table table(h);
  auto fail = [&](const char* text) {
    table.leave();
    h.LeaveOnlineAccess();
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycDefineVarList(Result=%ld), %s", -1L, text);
    return cycvarlist_answer(RESULT_FAILED);
  };
  // A task that outlived its deadline refuses the definition.
  if (table.held() && h.ExitAllUpdateThreads(false) != 0)
    return fail("old var list thread could not be gracefully exited");
  // At most CYC_MAX_VARLISTS lists.
  if (!table.held() || h.cycLists.size() >= CYC_MAX_VARLISTS) return fail("CycCreateVarList() failed");
  auto* l = new CycVarList;
  l->impl = m_p;
  l->refs = 1;  // the table's
  l->sem = SysSemCreate(nullptr);
  l->updateEvent = SysEventCreate(nullptr, nullptr);
  l->handle = Impl::NewListHandle();
  // Registered before the definition, so the release on failure also removes the handle.
  SysSemEnter(h.semRefCount);
  h.cycHandles.emplace(l->handle, l);
  SysSemLeave(h.semRefCount);
  h.cycLists.push_back(l);
  RTS_I32 channel = 0;
  {
    Locked lock(l);
    channel = define_on_channel(h, *l, ppszSymbols, ulNumOfSymbols, ulUpdateRate, pUpdateReadyCallback,
                                pDataChangeCallback, hUpdateEvent, ulFlags);
  }
  if (channel != 0) {
    // The pop takes the table's entry and the release drops its reference; with no other holder
    // the list and its handle go.
    h.cycLists.pop_back();
    release(l);
    h.EvaluateComResult(channel);
    table.leave();
    h.LeaveOnlineAccess();
    h.StartReconnect(channel);
    RTS_I32 result = not_supported_or_failed(channel);
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycDefineVarList (Result=%ld)", static_cast<long>(result));
    return cycvarlist_answer(result);
  }
  l->flags |= 1u;
  // The task starts while the table is held, so whoever takes the list from the table later
  // sees its task.
  const bool started = create_update_thread(h, l) == 0;
  const RTS_HANDLE handle = handle_of(*l);
  const RTS_HANDLE channelList = l->hVarList;
  // Once the table is left another caller may delete the list: it is held until done here.
  ++l->refs;
  table.leave();
  h.LeaveOnlineAccess();
  if (!started) {
    // A list without task is deleted again as an ordinary delete, keepalive included.
    delete_list(h, l, 1);
    release(l);
    Trace(cycvarlist_TR_CALL, 0,
          "CZEVIzuduzu: <-CycDefineVarList, list was deleted again, because UpdateThread could not be started (Result=%ld)",
          -1L);
    return cycvarlist_answer(RESULT_FAILED);
  }
  release(l);
  h.keepAlive = 0;  // the cyclic reads keep the connection alive
  Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycDefineVarList(Result=0x%p: set valid, UpdateThread started with hVarList=0x%p)",
        handle, channelList);
  cycvarlist_answer(RESULT_OK);
  return handle;
}

RTS_UINTPTR Impl::NewListHandle() {
  // One sequence for both kinds of list, far from small numbers, never given twice.
  static std::atomic<RTS_UINTPTR> next{0x10000};
  // fetch_add on a static atomic: concurrent definitions on any handler get distinct numbers.
  return next.fetch_add(1);
}

RTS_HANDLE CZEVIzuduzu::CycUpdateVarList(RTS_HANDLE hCycVarList, char** ppszSymbols, RTS_UI32 ulNumOfSymbols,
                                         RTS_UI32 ulUpdateRate, CZEVIzuduzuCallback* pUpdateReadyCallback,
                                         CZEVIzuduzuCallback* pDataChangeCallback, RTS_HANDLE hUpdateEvent,
                                         RTS_UI32 ulFlags, RTS_I32* plResult) {
  Impl& h = *m_p;
  auto cycvarlist_answer = [plResult](RTS_I32 r) { return ::cycvarlist_answer(plResult, r); };
  RTS_I32 r = begin_definition(h, "CycUpdateVarList", ppszSymbols, ulNumOfSymbols, ulUpdateRate, pUpdateReadyCallback,
                               pDataChangeCallback, hUpdateEvent, ulFlags);
  if (r != RESULT_OK) return cycvarlist_answer(r);
  // The list keeps its handle, table place and task; its channel list, names, rate, callbacks,
  // event and arrays are replaced.
  Ref ref(h, hCycVarList);
  CycVarList* l = own_list(h, ref);
  if (l == nullptr) {
    h.LeaveOnlineAccess();
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycUpdateVarList(Result=NULL), invalid parameter hCycVarList");
    return cycvarlist_answer(RESULT_INVALID_VARLIST);
  }
  RTS_I32 channel = 0;
  bool cleared = false;
  {
    Locked lock(l);
    // A failing clear skips the new definition and leaves the list without channel list.
    channel = clear_list(h, *l);
    cleared = channel == 0;
    if (cleared)
      channel = define_on_channel(h, *l, ppszSymbols, ulNumOfSymbols, ulUpdateRate, pUpdateReadyCallback,
                                  pDataChangeCallback, hUpdateEvent, ulFlags);
    // Without a channel list the list cannot be read: its task ends and reads refuse it.
    if (channel != 0) l->flags &= ~1u;
    else l->flags |= 1u;
  }
  // Evaluated only on failure, before the access is left.
  if (channel != 0) h.EvaluateComResult(channel);
  h.LeaveOnlineAccess();
  if (channel != 0) {
    h.StartReconnect(channel);
    RTS_I32 result = not_supported_or_failed(channel);
    if (cleared) Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycUpdateVarList (Result=%ld)", static_cast<long>(result));
    else Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycUpdateVarList(Result=%ld): CycClearVarList failed (Result=NULL)",
               static_cast<long>(result));
    return cycvarlist_answer(result);
  }
  Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycUpdateVarList(Result=%ld: set valid, UpdateThread runs with hVarList=0x%p)", 0L,
        l->hVarList);
  cycvarlist_answer(RESULT_OK);
  return handle_of(*l);
}

ZEVIzuduzuResult CZEVIzuduzu::CycDeleteVarList(RTS_HANDLE hCycVarList, RTS_I32 bKeepalive) {
  Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: ->CycDeleteVarList(hCycVarList=0x%ld, bKeepalive=%d)",
        static_cast<long>(reinterpret_cast<RTS_UINTPTR>(hCycVarList)), static_cast<int>(bKeepalive));
  Ref ref(*m_p, hCycVarList);
  // any(): a list without its valid state can still be deleted; one already out of the table gives
  // RESULT_INVALID_VARLIST.
  if (ref.any() == nullptr || !delete_list(*m_p, ref.any(), bKeepalive)) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycDeleteVarList(Result=%ld)", 3L);
    return RESULT_INVALID_VARLIST;
  }
  Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycDeleteVarList(Result=%ld: UpdateThread terminated)", 0L);
  return RESULT_OK;
}

// ---- state and values ---------------------------------------------------------------------

ZEVIzuduzuResult CZEVIzuduzu::CycActivateVarList(RTS_HANDLE hCycVarList) {
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.valid();
  if (l == nullptr) return RESULT_INVALID_VARLIST;
  // Only flag bit 2 changes, without the list's semaphore.
  l->flags |= 2u;
  return RESULT_OK;
}

ZEVIzuduzuResult CZEVIzuduzu::CycDeactivateVarList(RTS_HANDLE hCycVarList) {
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.valid();
  if (l == nullptr) return RESULT_INVALID_VARLIST;
  l->flags &= ~2u;
  return RESULT_OK;
}

// 1 only for a known list whose valid() holds.
RTS_I32 CZEVIzuduzu::CycIsValidVarList(RTS_HANDLE hCycVarList) { return Ref(*m_p, hCycVarList).valid() ? 1 : 0; }

// The caller's access keeps a reference until it is left, so that the list it reads is not
// freed under it, whatever happens to the list meanwhile.
RTS_I32 CZEVIzuduzu::CycEnterVarAccess(RTS_HANDLE hCycVarList) {
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.any();
  // A removed list is refused, so no access starts on a list being deleted.
  if (l == nullptr || rts_invalid(l->sem) || l->removed) return 0;
  // The access's reference and the semaphore stay held after return, until CycLeaveVarAccess on
  // this thread or DropVarAccess.
  ++l->refs;
  SysSemEnter(l->sem);
  SysSemEnter(m_p->semRefCount);
  // Counted per thread under the handle table's semaphore, so a thread that enters twice must
  // leave twice.
  ++l->holders[std::this_thread::get_id()];
  SysSemLeave(m_p->semRefCount);
  return 1;
}

// Only the thread that entered leaves: the list's semaphore belongs to it, and a leave from
// another thread would take away its count.
void CZEVIzuduzu::CycLeaveVarAccess(RTS_HANDLE hCycVarList) {
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.any();
  if (l == nullptr || rts_invalid(l->sem)) return;
  bool held = false;
  SysSemEnter(m_p->semRefCount);
  auto it = l->holders.find(std::this_thread::get_id());
  if (it != l->holders.end()) {
    held = true;
    if (--it->second == 0) l->holders.erase(it);
  }
  SysSemLeave(m_p->semRefCount);
  if (!held) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycLeaveVarAccess() called without an successfull enter before on this task");
    return;
  }
  SysSemLeave(l->sem);
  // The Ref of this call still holds a reference, so the list is freed, if at all, when that Ref
  // ends.
  release(l);  // the access's own
}

// Whether the calling thread holds the access of any list.
bool Impl::HoldsVarAccess() {
  if (rts_invalid(semRefCount)) return false;
  SysSemEnter(semRefCount);
  bool held = std::any_of(cycHandles.begin(), cycHandles.end(),
                          [](const auto& e) { return e.second->holders.count(std::this_thread::get_id()) != 0; });
  SysSemLeave(semRefCount);
  return held;
}

// Gives back every access the calling thread holds, one per turn. Each turn searches with the
// semaphore held and releases with it left, because release takes the same semaphore and may erase
// from cycHandles.
void Impl::DropVarAccess() {
  for (;;) {
    CycVarList* l = nullptr;
    SysSemEnter(semRefCount);
    for (auto& [handle, list] : cycHandles) {
      auto it = list->holders.find(std::this_thread::get_id());
      if (it == list->holders.end()) continue;
      if (--it->second == 0) list->holders.erase(it);
      l = list;
      break;
    }
    SysSemLeave(semRefCount);
    if (l == nullptr) return;
    SysSemLeave(l->sem);
    release(l);
  }
}

ZEVIzuduzuResult CZEVIzuduzu::CycReadVars(RTS_HANDLE hCycVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  // Tested before the arguments and the handle.
  if (!m_p->Running()) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, State != STATE_RUNNING)", 1L);
    return RESULT_NOT_RUNNING;
  }
  if (pppValues == nullptr || pulNumOfValues == nullptr) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, invalid parameters)", 9L);
    return RESULT_INVALID_PARAMETER;
  }
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.valid();
  if (l == nullptr) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, CycVarList not valid)", 3L);
    return RESULT_INVALID_VARLIST;
  }
  Locked lock(l);
  if (l->count == 0) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, numOfValues==0)", 3L);
    return RESULT_INVALID_VARLIST;
  }
  // No values before the task's first complete read. Past this the caller gets the array the
  // channel returned for the last read; the semaphore is left on return, so CycEnterVarAccess is
  // what keeps it held.
  if (!l->haveValues) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, values from hVarList=0x%p not ready)", 17L, l->hVarList);
    return RESULT_NOT_READY;
  }
  *pppValues = l->values;
  *pulNumOfValues = l->count;
  Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycReadVars(Result=%ld, pCycVarList->hVarList=0x%p)", 0L, l->hVarList);
  return RESULT_OK;
}

ZEVIzuduzuResult CZEVIzuduzu::CycGetChangedList(RTS_HANDLE hCycVarList, RTS_UI8*** pppChangedValues,
                                                RTS_UI32** ppulChangedIndexes, RTS_UI32* pulNumOfChanged) {
  if (pppChangedValues == nullptr || ppulChangedIndexes == nullptr || pulNumOfChanged == nullptr) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycGetChangedList(Result=%ld, invalid parameters)", 9L);
    return RESULT_INVALID_PARAMETER;
  }
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.valid();
  if (l == nullptr) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycGetChangedList(Result=%ld, CycVarList not valid)", 3L);
    return RESULT_INVALID_VARLIST;
  }
  Locked lock(l);
  // Only a list defined with a data-change callback has a change list, and only after a read; the
  // pointers given out are into the list's own arrays, which each change check overwrites.
  if (!l->dataChange || !l->haveValues || l->changedValues.empty()) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycGetChangedList(Result=%ld, values from hVarList=0x%p not ready)", 17L,
          l->hVarList);
    return RESULT_NOT_READY;
  }
  *pppChangedValues = l->changedValues.data();
  *ppulChangedIndexes = l->changedIndexes.data();
  *pulNumOfChanged = l->changedCount;
  return RESULT_OK;
}

RTS_I32 CZEVIzuduzu::CycGetOperatingRate(RTS_HANDLE hCycVarList) {
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.valid();
  // -1 also for an unknown or invalid list.
  return l ? l->operatingRate.load() : -1;
}

RTS_I32 CZEVIzuduzu::CycGetUpdateRate(RTS_HANDLE hCycVarList) {
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.valid();
  return l ? static_cast<RTS_I32>(l->updateRate.load()) : -1;
}

ZEVIzuduzuResult CZEVIzuduzu::CycSetUpdateRate(RTS_HANDLE hCycVarList, RTS_UI32 ulUpdateRate) {
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.valid();
  if (l == nullptr) return RESULT_INVALID_VARLIST;
  // 0 is refused here, while a definition turns 0 into 200.
  if (ulUpdateRate == 0) return RESULT_INVALID_PARAMETER;
  l->updateRate = ulUpdateRate;  // the task takes it at its next wait
  return RESULT_OK;
}

ZEVIzuduzuResult CZEVIzuduzu::CycGetSymbolList(RTS_HANDLE hCycVarList, char*** pppCycSymbolList) {
  if (pppCycSymbolList == nullptr) return RESULT_INVALID_PARAMETER;
  Ref ref(*m_p, hCycVarList);
  CycVarList* l = ref.valid();
  if (l == nullptr) return RESULT_INVALID_VARLIST;
  Locked lock(l);
  // No names, no list to hand out.
  if (l->namePointers.empty()) return RESULT_FAILED;
  *pppCycSymbolList = l->namePointers.data();
  return RESULT_OK;
}

// ---- the table ----------------------------------------------------------------------------

RTS_UI32 CZEVIzuduzu::CycGetNumOfVarLists() {
  Table table(*m_p);
  // 0 when the table semaphore is missing.
  return table.held() ? static_cast<RTS_UI32>(m_p->cycLists.size()) : 0;
}

RTS_HANDLE CZEVIzuduzu::CycGetVarList(RTS_UI32 ulIndex) {
  Table table(*m_p);
  // Indexes follow the table's order, which shifts when a list is deleted.
  return table.held() && ulIndex < m_p->cycLists.size() ? handle_of(*m_p->cycLists[ulIndex]) : nullptr;
}

RTS_I32 CZEVIzuduzu::CycGetVarListIndex(RTS_HANDLE hCycVarList) {
  Table table(*m_p);
  if (!table.held()) return -1;
  const auto& lists = m_p->cycLists;
  // Compares handle numbers, so any list in the table is found, valid or not.
  auto it = std::find_if(lists.begin(), lists.end(),
                         [&](const CycVarList* l) { return handle_of(*l) == hCycVarList; });
  return it == lists.end() ? -1 : static_cast<RTS_I32>(it - lists.begin());
}

// ---- symbols while the list runs ----------------------------------------------------------

ZEVIzuduzuResult CZEVIzuduzu::CycAddSymbolsToVarList(RTS_HANDLE hCycVarList, char** ppszSymbols,
                                                     RTS_UI32 ulNumOfSymbolsToAdd) {
  Impl& h = *m_p;
  if (ppszSymbols == nullptr || ulNumOfSymbolsToAdd == 0 ||
      std::any_of(ppszSymbols, ppszSymbols + ulNumOfSymbolsToAdd, [](char* s) { return s == nullptr; }))
    return RESULT_INVALID_PARAMETER;
  RTS_I32 r = h.EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != RESULT_OK) return r;
  Ref ref(h, hCycVarList);
  CycVarList* l = own_list(h, ref);
  if (l == nullptr) {
    h.LeaveOnlineAccess();
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycAddSymbolsToVarList(Result=%ld), invalid parameter hCycVarList", 9L);
    return RESULT_INVALID_VARLIST;
  }
  RTS_I32 channel = 0;
  RTS_UI32 now = 0;
  {
    Locked lock(l);
    // The old names are kept to restore on failure; the new ones are set before the channel call.
    std::vector<std::string> before = l->names;
    const RTS_UI32 first = l->count;
    std::vector<std::string> names = before;
    names.insert(names.end(), ppszSymbols, ppszSymbols + ulNumOfSymbolsToAdd);
    set_names(*l, std::move(names));
    // Without a channel list the addition fails like a channel failure.
    channel = l->hVarList ? h.plccom->AddVarsToVarList(l->hVarList, ppszSymbols, ulNumOfSymbolsToAdd, &l->values)
                          : PLCCOM_FAILED;
    // The channel hands back its values array also on failure: it may have moved.
    if (channel != 0) {
      set_names(*l, std::move(before));
    } else {
      // The new entries get sized arrays and their sizes from the old count on: 3 symbols plus 2
      // fill sizes 3 and 4.
      size_arrays(h, *l);
      fill_sizes(h, *l, first);
      now = l->count;
    }
  }
  h.LeaveOnlineAccess();
  if (channel != 0) {
    // A failed addition also starts a reconnect.
    h.StartReconnect(channel);
    RTS_I32 result = not_supported_or_failed(channel);
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycAddSymbolsToVarList(Result=%ld) failed", static_cast<long>(result));
    return result;
  }
  Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycAddSymbolsToVarList: Symbols successfully added, list contains now %ld symbols",
        static_cast<long>(now));
  return RESULT_OK;
}

namespace {
// Removes the symbols given by strictly increasing indexes or by names, on the controller and
// then here, from the last index to the first.
ZEVIzuduzuResult remove_symbols(Impl& h, RTS_HANDLE handle, const RTS_UI32* indexes, char** symbols, RTS_UI32 n) {
  RTS_I32 r = h.EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != RESULT_OK) return r;
  Ref ref(h, handle);
  CycVarList* l = own_list(h, ref);
  if (l == nullptr) {
    h.LeaveOnlineAccess();
    h.Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycRemoveSymbolsFromVarList(Result=%ld), invalid parameter hCycVarList", 9L);
    return RESULT_INVALID_VARLIST;
  }
  RTS_I32 channel = 0;
  RTS_UI32 now = 0;
  const char* refused = nullptr;
  {
    Locked lock(l);
    std::vector<RTS_UI32> taken;
    if (indexes) {
      // Any index at or past the count refuses the whole removal.
      if (std::any_of(indexes, indexes + n, [l](RTS_UI32 i) { return i >= l->count; }))
        refused = "CZEVIzuduzu: <-CycRemoveSymbolsFromVarList (Result=%ld), invalid parameter, list contain invalid index";
      else taken.assign(indexes, indexes + n);
    } else if (n <= l->count) {
      // Positions are taken in increasing order for each list name equal to a given name, case
      // included; taken counts positions, not names, so a name held twice gives two.
      for (RTS_UI32 i = 0; i < l->count && taken.size() < n; ++i)
        if (std::any_of(symbols, symbols + n, [&](const char* s) { return l->names[i] == s; })) taken.push_back(i);
    }
    // Fewer positions than given entries refuses the removal; more names than symbols leave taken
    // empty.
    if (!refused && taken.size() < n)
      refused = "CZEVIzuduzu: <-CycRemoveSymbolsFromVarList(Result=%ld), remove list contains invalid symbols";
    if (!refused) {
      // The channel gets the positions in increasing order and may move the values array.
      channel = l->hVarList ? h.plccom->RemoveVarsFromVarList(l->hVarList, taken.data(), n, &l->values) : PLCCOM_FAILED;
      if (channel == 0) {
        std::vector<std::string> names = l->names;
        // From the last position to the first, so earlier positions stay right: removing 1 and 3
        // from A B C D E erases D, then B, leaving A C E.
        for (auto k = taken.rbegin(); k != taken.rend(); ++k) {
          const auto at = static_cast<std::ptrdiff_t>(*k);
          names.erase(names.begin() + at);
          if (l->oldValues.size() > *k) l->oldValues.erase(l->oldValues.begin() + at);
          if (l->sizes.size() > *k) l->sizes.erase(l->sizes.begin() + at);
          if (l->written.size() > *k) l->written.erase(l->written.begin() + at);
        }
        set_names(*l, std::move(names));
        // The change arrays are reset to the new count.
        size_arrays(h, *l);
        now = l->count;
      }
    }
  }
  h.LeaveOnlineAccess();
  // Refusals are traced only after the access is left.
  if (refused) {
    h.Trace(cycvarlist_TR_CALL, 0, refused, 9L);
    return RESULT_INVALID_PARAMETER;
  }
  if (channel != 0) {
    h.StartReconnect(channel);
    RTS_I32 result = not_supported_or_failed(channel);
    h.Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycRemoveSymbolsFromVarList(Result=%ld) failed", static_cast<long>(result));
    return result;
  }
  h.Trace(cycvarlist_TR_CALL, 0,
          "CZEVIzuduzu: <-CycRemoveSymbolsFromVarList: Symbols successfully removed, list contains now %ld symbols",
          static_cast<long>(now));
  return RESULT_OK;
}
}  // namespace

ZEVIzuduzuResult CZEVIzuduzu::CycRemoveSymbolsFromVarList(RTS_HANDLE hCycVarList, RTS_UI32* pulRemoveIndexList,
                                                          RTS_UI32 ulNumOfSymbolsToRemove) {
  if (hCycVarList == nullptr || pulRemoveIndexList == nullptr || ulNumOfSymbolsToRemove == 0) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycRemoveSymbolsFromVarList (Result=%ld), invalid parameter", 9L);
    return RESULT_INVALID_PARAMETER;
  }
  // Strictly increasing: a duplicate such as {2, 2} or a descending pair is refused.
  for (RTS_UI32 i = 1; i < ulNumOfSymbolsToRemove; ++i)
    if (pulRemoveIndexList[i] <= pulRemoveIndexList[i - 1]) {
      Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycRemoveSymbolsFromVarList (Result=%ld), invalid parameter, index list is not sorted",
            9L);
      return RESULT_INVALID_PARAMETER;
    }
  return remove_symbols(*m_p, hCycVarList, pulRemoveIndexList, nullptr, ulNumOfSymbolsToRemove);
}

ZEVIzuduzuResult CZEVIzuduzu::CycRemoveSymbolsFromVarList(RTS_HANDLE hCycVarList, char** ppszSymbols,
                                                          RTS_UI32 ulNumOfSymbolsToRemove) {
  if (hCycVarList == nullptr || ppszSymbols == nullptr || ulNumOfSymbolsToRemove == 0 ||
      std::any_of(ppszSymbols, ppszSymbols + ulNumOfSymbolsToRemove, [](char* s) { return s == nullptr; })) {
    Trace(cycvarlist_TR_CALL, 0, "CZEVIzuduzu: <-CycRemoveSymbolsFromVarList (Result=%ld), invalid parameter", 9L);
    return RESULT_INVALID_PARAMETER;
  }
  return remove_symbols(*m_p, hCycVarList, nullptr, ppszSymbols, ulNumOfSymbolsToRemove);
}

// Copies values written by the handler into every valid list holding the same symbols, matched by
// PlcCompareNames, so readers see them before the next read. Only the table and each list's
// semaphore are taken, not the online access.
void CycWriteThrough(CZEVIzuduzu::Impl& h, const char* const* names, RTS_UI32 count, RTS_UI8* const* values,
                     const RTS_UI32* sizes) {
  if (names == nullptr || values == nullptr || rts_invalid(h.semCycListAccess)) return;
  SysSemEnter(h.semCycListAccess);
  std::vector<std::pair<RTS_UI32, RTS_UI32>> hits;  // symbol of the list, written value
  for (CycVarList* l : h.cycLists) {
    if (!l->valid()) continue;
    SysSemEnter(l->sem);
    hits.clear();
    // Without values or complete sizes the list is skipped.
    if (l->values && l->sizes.size() >= l->count)
      for (RTS_UI32 i = 0; i < l->count && i < l->names.size(); ++i)
        for (RTS_UI32 k = 0; k < count; ++k)
          if (names[k] && values[k] && PlcCompareNames(names[k], l->names[i].c_str()) == 0) hits.emplace_back(i, k);
    if (!hits.empty()) {
      // The old values are kept before the first copy, so that the copies show as changes.
      store_values(*l);
      // The marks are sized here as well, for the channel's next read.
      l->written.resize(l->count, 0);
      for (auto [i, k] : hits) {
        if (l->values[i] == nullptr) continue;
        // At most the list's known size is copied, less when the writer's is smaller: 8 given and
        // 4 known copy 4 bytes.
        RTS_UI32 n = sizes ? std::min(sizes[k], l->sizes[i]) : l->sizes[i];
        std::memcpy(l->values[i] + PLC_VALUE_HEADER, values[k], n);
        // Bit 1 marks the value as written for take_values and the next SendVarList.
        l->written[i] |= 1;
      }
      // The change check over all symbols tells the data-change callback, still under the list's
      // semaphore.
      check_changed(h, *l, nullptr, 0);
    }
    SysSemLeave(l->sem);
  }
  SysSemLeave(h.semCycListAccess);
}
