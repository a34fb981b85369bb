#include "plc/runtime/SysTask/SysTask.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cxxabi.h>
#include <ctime>
#include <mutex>
#include <new>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysExcept/SysExcept.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

// The thread behind a task. Linux cannot create a thread suspended, nor suspend or kill
// another thread: a new thread waits at a gate until it is resumed, a task suspends only
// itself, and a task that does not end in time is left to end on its own.
struct SysTaskOS {
  pthread_t thread{};
  RTS_UI32 threadId = 0;  // stored once by the new thread; read through thread_id_of
  std::mutex mutex;
  std::condition_variable changed;
  bool idReady = false;
  bool gateOpen = false;    // resumed
  bool cancelled = false;   // released before it ever ran: the body is not called
  bool finished = false;    // the start routine is past the body
  bool selfCleanup = false; // nobody joins: the start routine frees what is left
  SYS_TASK_INFO* orphan = nullptr;  // a record the still-running body uses, released at its end
};

namespace {
constexpr const char* task_tag = "SysTask";
constexpr RTS_UI32 task_cmp_id = CMPID_SysTask;
constexpr RTS_UI32 OPTION_AUTO_RELEASE = 0x1;
SysTaskOS* const NO_THREAD = reinterpret_cast<SysTaskOS*>(~std::uintptr_t{0});

alignas(8) RTS_UI8 static_memory[MEMPOOL_HEADER_SIZE + 20 * MemPoolBlockStride(sizeof(SYS_TASK_INFO))];
RTS_HANDLE task_pool = RTS_INVALID_HANDLE;
std::atomic<RTS_I32> task_count{0};
RTS_HANDLE task_events[3] = {RTS_INVALID_HANDLE, RTS_INVALID_HANDLE, RTS_INVALID_HANDLE};
std::atomic<bool> suspend_reported{false}, kill_reported{false}, task_context_reported{false}, priority_reported{false};

RTS_UI32 current_thread_id() { return static_cast<RTS_UI32>(syscall(SYS_gettid)); }

// The id is stored by the starting thread while lookups walk the task list on other threads:
// it is stored and read atomically, so a lookup needs no task's mutex (a log callback that
// looks up its task while a task's mutex is held cannot deadlock on it).
RTS_UI32 thread_id_of(const SysTaskOS* os) { return __atomic_load_n(&os->threadId, __ATOMIC_ACQUIRE); }

// Lock order: a task's OS mutex is never held while the task pool's lock is taken; records
// are released only after the OS mutex is let go. Lookups read a record's OS record under the
// pool lock, so an OS record is freed only once no listed record points to it.
struct TaskPoolLock {
  TaskPoolLock() { MemPoolLock(task_pool); }
  ~TaskPoolLock() { MemPoolUnlock(task_pool); }
};

RTS_UI32 load_flags(const SYS_TASK_INFO* t) { return __atomic_load_n(&t->flags, __ATOMIC_ACQUIRE); }
void set_flag(SYS_TASK_INFO* t, RTS_UI32 f) { __atomic_fetch_or(&t->flags, f, __ATOMIC_ACQ_REL); }
void clear_flag(SYS_TASK_INFO* t, RTS_UI32 f) { __atomic_fetch_and(&t->flags, ~f, __ATOMIC_ACQ_REL); }
SysTaskOS* load_os(const SYS_TASK_INFO* t) { return __atomic_load_n(&t->os, __ATOMIC_ACQUIRE); }
void store_os(SYS_TASK_INFO* t, SysTaskOS* os) { __atomic_store_n(&t->os, os, __ATOMIC_RELEASE); }
void request_exit(SYS_TASK_INFO* t) { __atomic_store_n(&t->param.bExit, 1u, __ATOMIC_RELEASE); }

// A task handle is good when it is a record of the task list with a thread.
SYS_TASK_INFO* task_of(RTS_HANDLE h) {
  if (rts_null_or_invalid(h) || rts_invalid(task_pool) || MemPoolIsValidBlock(task_pool, h) != ERR_OK) return nullptr;
  auto* t = static_cast<SYS_TASK_INFO*>(h);
  SysTaskOS* os = load_os(t);
  return os == nullptr || os == NO_THREAD ? nullptr : t;
}

void task_post(int index, void* payload, RTS_UI16 paramId = 1) {
  if (!rts_invalid(task_events[index])) EventPost2(task_events[index], paramId, 1, payload);
}

SysTaskOS* new_os() {
  void* memory = SysMemAllocData(task_tag, sizeof(SysTaskOS), nullptr);
  return memory ? new (memory) SysTaskOS : nullptr;
}
void free_os(SysTaskOS* os) {
  os->~SysTaskOS();
  SysMemFreeData(task_tag, os);
}

// Unhooks the OS record before it is freed: a lookup walking the list under the pool lock is
// done with it once the lock was taken here.
void forget_os(SYS_TASK_INFO* t) {
  TaskPoolLock lock;
  store_os(t, nullptr);
}

void release_record(SYS_TASK_INFO* t) {
  RTS_HANDLE h = t;
  task_post(1, &h);
  MemPoolRemoveUsedBlock(t);
  if (t->longName) SysMemFreeData(task_tag, t->longName);
  t->longName = nullptr;
  store_os(t, nullptr);
  --task_count;
  MemPoolPutBlock(t);
}

// Joins the finished thread (or lets it go when it is the caller) and frees its OS record.
void close_thread(SysTaskOS* os) {
  if (pthread_equal(os->thread, pthread_self())) {
    std::lock_guard lock(os->mutex);
    os->selfCleanup = true;
    pthread_detach(os->thread);
    return;
  }
  pthread_join(os->thread, nullptr);
  free_os(os);
}

// Runtime exception codes for what escapes a task body: memory exhaustion, and anything else
// as an exception after which the body cannot go on.
constexpr RTS_UI32 EXCEPTION_OUT_OF_MEMORY = 0x1C, EXCEPTION_NON_CONTINUABLE = 0x104;

// The body inside a C++ guard: an exception that escapes it is reported as the task's
// exception instead of ending the process. Signals are not caught: going on after a fault
// signal is unsafe. The body is unwound by then, so it cannot resume where it failed: when an
// interface handled the exception the task ends as if the body had ended it; otherwise it is
// flagged and suspends itself, and leaves once it is resumed or destroyed.
void run_guarded(SYS_TASK_INFO* t, SysTaskOS* os) {
  RTS_UI32 code = 0;
  try {
    t->entry(&t->param);
    return;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (const std::bad_alloc&) {
    code = EXCEPTION_OUT_OF_MEMORY;
  } catch (...) {
    code = EXCEPTION_NON_CONTINUABLE;
  }
  auto osHandle = reinterpret_cast<RTS_HANDLE>(static_cast<RTS_UINTPTR>(thread_id_of(os)));
  if (SysExceptGenerateException(osHandle, code, 0, RegContext{}) == ERR_EXCEPTION_HANDLED) {
    SysTaskEnd(t, 0);
    return;
  }
  set_flag(t, TASK_FLAG_EXCEPTION);
  SysTaskSuspend(t);  // the record may be released by now: not touched again
}

void* start_routine(void* arg) {
  auto* t = static_cast<SYS_TASK_INFO*>(arg);
  SysTaskOS* os = load_os(t);
  std::unique_lock lock(os->mutex);
  __atomic_store_n(&os->threadId, current_thread_id(), __ATOMIC_RELEASE);
  os->idReady = true;
  os->changed.notify_all();
  os->changed.wait(lock, [os] { return os->gateOpen || os->cancelled; });
  bool run = !os->cancelled;
  lock.unlock();
  if (run) run_guarded(t, os);
  // From here on only the OS record is touched: an auto-released task's record is gone.
  lock.lock();
  os->finished = true;
  os->changed.notify_all();
  bool cleanup = os->selfCleanup;
  SYS_TASK_INFO* orphan = os->orphan;
  lock.unlock();
  if (cleanup) {
    if (orphan) release_record(orphan);
    free_os(os);
  }
  return nullptr;
}

void copy_name(SYS_TASK_INFO* t, const char* name) {
  if (name == nullptr) name = "";
  RTS_SIZE n = std::strlen(name);
  if (n >= TASK_NAME_SIZE) {
    t->longName = static_cast<char*>(SysMemAllocData(task_tag, n + 1, nullptr));
    if (t->longName) std::memcpy(t->longName, name, n + 1);
  }
  CMUtlSafeStrCpy(t->name, TASK_NAME_SIZE, name);
}

// Windows-like thread priorities (15 time critical .. -15 idle) onto Linux nice values: a
// higher priority is a lower nice. Raising above the process's nice needs privileges; without
// them the call is refused and the thread keeps its nice.
int nice_of(RTS_I32 osPriority) { return std::clamp(-osPriority, -20, 19); }

RTS_I32 fixed_priority(RTS_UI32 p) {
  struct Row {
    RTS_UI32 upTo;
    RTS_I32 os;
  };
  static constexpr Row table[] = {{31, 15}, {63, 1}, {95, 0}, {127, -1}, {223, -2}};
  for (const Row& r : table)
    if (p <= r.upTo) return r.os;
  return -15;
}

const char* const class_names[] = {"System", "Realtime", "High", "AboveNormal", "Normal", "BelowNormal", "Low", "Lowest"};
}  // namespace

RTS_HANDLE SysTaskCreate(const char* name, PFSYS_TASK_ENTRY entry, void* argument, RTS_UI32 priority,
                         RTS_UI32 interval, RTS_UI32 stackSize, PFSYS_TASK_EXCEPTION_HANDLER handler,
                         RTS_RESULT* result) {
  if (entry == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  auto* t = rts_invalid(task_pool) ? nullptr : static_cast<SYS_TASK_INFO*>(MemPoolGetBlock2(task_pool, 1, task_tag, nullptr));
  if (t == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  t->os = NO_THREAD;
  MemPoolAddUsedBlock(t);
  ++task_count;
  copy_name(t, name);
  SysTaskOS* os = new_os();
  if (os == nullptr) {
    release_record(t);
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  t->exceptionHandler = handler;
  t->entry = entry;
  t->priority = priority;
  t->stackSize = stackSize;
  t->interval = interval;
  t->param = {t, 0, interval, argument};
  store_os(t, os);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize != 0) pthread_attr_setstacksize(&attr, std::max<RTS_SIZE>(stackSize, PTHREAD_STACK_MIN));
  int rc = pthread_create(&os->thread, &attr, &start_routine, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    release_record(t);
    free_os(os);
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  {
    std::unique_lock lock(os->mutex);
    os->changed.wait(lock, [os] { return os->idReady; });
  }
  // The thread name is what tools show; Linux keeps 15 characters of it.
  char short_name[16];
  CMUtlSafeStrCpy(short_name, sizeof short_name, t->name);
  pthread_setname_np(os->thread, short_name);
  set_flag(t, TASK_FLAG_SUSPENDED);
  SysTaskSetPriority(t, priority);
  RTS_HANDLE h = t;
  task_post(0, &h);
  rts_set_result(result, ERR_OK);
  return t;
}

RTS_HANDLE SysTaskCreate2(const char* name, const char*, PFSYS_TASK_ENTRY entry, void* argument, RTS_UI32 priority,
                          RTS_UI32 interval, RTS_UI32 stackSize, PFSYS_TASK_EXCEPTION_HANDLER handler,
                          RTS_RESULT* result) {
  return SysTaskCreate(name, entry, argument, priority, interval, stackSize, handler, result);
}

RTS_RESULT SysTaskResume(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  if (!(load_flags(t) & TASK_FLAG_SUSPENDED)) return ERR_OK;
  SysTaskOS* os = load_os(t);
  std::lock_guard lock(os->mutex);  // notified under the lock: a quick body may free the record after it
  os->gateOpen = true;
  clear_flag(t, TASK_FLAG_SUSPENDED);
  os->changed.notify_all();
  return ERR_OK;
}

RTS_RESULT SysTaskSuspend(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  if (load_flags(t) & TASK_FLAG_SUSPENDED) return ERR_OK;
  SysTaskOS* os = load_os(t);
  if (!pthread_equal(os->thread, pthread_self())) {
    rts_log_unavailable_once(suspend_reported, task_cmp_id, "Suspending another thread");
    return ERR_FAILED;
  }
  // A task suspends itself: it waits at its gate until someone resumes it.
  std::unique_lock lock(os->mutex);
  os->gateOpen = false;
  set_flag(t, TASK_FLAG_SUSPENDED);
  os->changed.wait(lock, [os] { return os->gateOpen || os->cancelled; });
  return ERR_OK;
}

RTS_RESULT SysTaskSetExit(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  request_exit(t);
  return ERR_OK;
}

RTS_RESULT SysTaskJoin(RTS_HANDLE task, RTS_UI32 timeoutMs) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  SysTaskOS* os = load_os(t);
  if (pthread_equal(os->thread, pthread_self())) return ERR_FAILED;  // a thread never ends while it waits for itself
  bool ended = SysTimeTimedWait(timeoutMs, [os](RTS_UI32 ms) {
    std::unique_lock lock(os->mutex);
    auto done = [os] { return os->finished; };
    if (ms == RTS_TIMEOUT_INFINITE) os->changed.wait(lock, done);
    else os->changed.wait_for(lock, std::chrono::milliseconds(ms), done);
    return os->finished;
  });
  return ended ? ERR_OK : ERR_TIMEOUT;
}

RTS_RESULT SysTaskDestroy(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  request_exit(t);
  if (load_flags(t) & TASK_FLAG_ENDED) return ERR_OK;
  SysTaskOS* os = load_os(t);
  {
    std::lock_guard lock(os->mutex);
    if (!os->gateOpen) os->cancelled = true;  // never ran: it leaves without calling the body
    if (!os->finished && !os->cancelled) {
      rts_log_unavailable_once(kill_reported, task_cmp_id, "Killing a thread");
      return ERR_FAILED;
    }
    os->changed.notify_all();
  }
  forget_os(t);
  close_thread(os);
  release_record(t);
  return ERR_OK;
}

RTS_RESULT SysTaskExit(RTS_HANDLE task, RTS_UI32 timeoutMs) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  request_exit(t);
  if (timeoutMs == RTS_UI32(-2)) {
    timeoutMs = 2 * (t->interval / 1000);
    if (timeoutMs == 0) timeoutMs = 200;
  }
  SysTaskOS* os = load_os(t);
  if (!(load_flags(t) & TASK_FLAG_ENDED)) {
    SysTaskJoin(t, timeoutMs);
    if (!(load_flags(t) & TASK_FLAG_ENDED)) {
      if (SysTaskDestroy(t) == ERR_OK) return ERR_TIMEOUT;
      // Still running and not killable: its body goes on using the record, so the record is
      // released by the thread itself when the body returns, never under its feet.
      bool finished;
      {
        std::lock_guard lock(os->mutex);
        finished = os->finished;
        if (!finished) {
          os->selfCleanup = true;
          os->orphan = t;
          pthread_detach(os->thread);  // under the lock: the thread frees its record only after it
        }
      }
      if (finished) {
        forget_os(t);
        close_thread(os);
        release_record(t);
      }
      return ERR_FAILED;
    }
  }
  forget_os(t);
  close_thread(os);
  release_record(t);
  return ERR_OK;
}

RTS_RESULT SysTaskEnd(RTS_HANDLE task, RTS_UINTPTR) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  set_flag(t, TASK_FLAG_ENDED);
  if (!(__atomic_load_n(&t->options, __ATOMIC_ACQUIRE) & OPTION_AUTO_RELEASE)) return ERR_OK;
  SysTaskOS* os = load_os(t);
  forget_os(t);
  bool finished;
  {
    std::lock_guard lock(os->mutex);
    finished = os->finished;
    os->selfCleanup = !finished;  // the start routine frees it once the body has returned
    if (!finished) pthread_detach(os->thread);
  }
  if (finished) close_thread(os);
  release_record(t);
  return ERR_OK;
}

RTS_RESULT SysTaskAutoReleaseOnExit(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  __atomic_fetch_or(&t->options, OPTION_AUTO_RELEASE, __ATOMIC_ACQ_REL);
  return ERR_OK;
}

RTS_RESULT SysTaskEnter(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  set_flag(t, TASK_FLAG_IN_CYCLE);
  return ERR_OK;
}

RTS_RESULT SysTaskLeave(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  clear_flag(t, TASK_FLAG_IN_CYCLE);
  return ERR_OK;
}

RTS_RESULT SysTaskWaitSleep(RTS_HANDLE, RTS_UI32 ms) {
  SysTimeSleep(ms);
  return ERR_OK;
}

RTS_RESULT SysTaskWaitSleepUs(RTS_HANDLE task, RTS_UI64* us) {
  if (us == nullptr || *us == 0) return ERR_PARAMETER;
  RTS_UI64 rest = *us;
  if (rest >= 1000) {
    SysTaskWaitSleep(task, RTS_UI32(rest / 1000));
    rest %= 1000;
  }
  if (rest == 0) return ERR_OK;
  // Below a millisecond the wait spins on the monotonic counter, yielding meanwhile.
  timespec now{}, until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_nsec += long(rest) * 1000L;
  if (until.tv_nsec >= 1000000000L) {
    ++until.tv_sec;
    until.tv_nsec -= 1000000000L;
  }
  do {
    sched_yield();
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while (now.tv_sec < until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec < until.tv_nsec));
  return ERR_OK;
}

RTS_RESULT SysTaskWaitInterval(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  RTS_UI32 interval = std::max<RTS_UI32>(t->interval / 1000, 1);
  if (__atomic_load_n(&t->param.bExit, __ATOMIC_ACQUIRE)) return ERR_FAILED;
  RTS_UI32 cycle = 0;
  if (t->wakeTime != 0) {
    cycle = SysTimeGetMs() - t->wakeTime;
    if (cycle == 0) cycle = 1;
    t->lastCycleTime = cycle;
  }
  SysTimeSleep(interval > cycle ? interval - cycle : interval - cycle % interval);
  t->wakeTime = SysTimeGetMs();
  return ERR_OK;
}

RTS_I32 SysTaskGetConfiguredPriority2(RTS_HANDLE task, RTS_UI32 priority, RTS_I32* notMapped) {
  EVTPARAM_SysTaskConfiguredPriority asked{task_of(task), priority, RTS_I32(priority), ERR_NOT_SUPPORTED};
  task_post(2, &asked, 2);
  RTS_I32 dummy = 0;
  if (notMapped == nullptr) notMapped = &dummy;
  if (asked.result == ERR_OK && asked.osPriority != RTS_I32(priority)) {
    *notMapped = 0;
    return asked.osPriority;
  }
  if (priority > 255) {
    *notMapped = 1;
    return RTS_I32(priority);
  }
  RTS_UI32 cls = priority / 32, first = cls * 32, last = first + 31;
  char key[48];
  RTS_I32 base = 0, end = 0;
  CMUtlsnprintf(key, sizeof key, "OSPriority.%s.Base", class_names[cls]);
  if (SettgGetIntValue("SysTask", key, &base, RTS_I32(first), 0) != ERR_OK) {
    *notMapped = 1;
    return RTS_I32(priority);
  }
  CMUtlsnprintf(key, sizeof key, "OSPriority.%s.End", class_names[cls]);
  bool has_end = SettgGetIntValue("SysTask", key, &end, RTS_I32(last), 0) == ERR_OK;
  *notMapped = 0;
  RTS_I32 offset = RTS_I32(priority - first);
  if (has_end && offset > end - base) return end;
  return base + offset;
}

RTS_I32 SysTaskGetConfiguredPriority(RTS_UI32 priority, RTS_I32* notMapped) {
  return SysTaskGetConfiguredPriority2(RTS_INVALID_HANDLE, priority, notMapped);
}

RTS_RESULT SysTaskSetPriority(RTS_HANDLE task, RTS_UI32 priority) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  t->priority = priority;
  RTS_I32 notMapped = 0;
  RTS_I32 os_priority = SysTaskGetConfiguredPriority2(t, priority, &notMapped);
  if (notMapped == 1) os_priority = fixed_priority(priority);
  t->osPriority = os_priority;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id_of(load_os(t))), nice_of(os_priority)) == 0) return ERR_OK;
  if (errno == ESRCH) return ERR_PARAMETER;
  rts_log_unavailable_once(priority_reported, task_cmp_id, "Raising a thread's priority without privileges");
  return ERR_FAILED;
}

RTS_RESULT SysTaskGetPriority(RTS_HANDLE task, RTS_UI32* priority) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr || priority == nullptr) return ERR_PARAMETER;
  *priority = t->priority;
  return ERR_OK;
}

RTS_RESULT SysTaskGetOSPriority(RTS_HANDLE task, RTS_I32* osPriority) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr || osPriority == nullptr) return ERR_PARAMETER;
  *osPriority = t->osPriority;
  return ERR_OK;
}

RTS_RESULT SysTaskGetInterval(RTS_HANDLE task, RTS_UI32* interval) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr || interval == nullptr) return ERR_PARAMETER;
  *interval = t->interval == 0 ? 1 : t->interval;
  return ERR_OK;
}

RTS_RESULT SysTaskSetInterval(RTS_HANDLE task, RTS_UI32 interval) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr) return ERR_PARAMETER;
  if (t->interval == 0 || t->interval % 1000 != 0) return ERR_FAILED;
  t->interval = interval;
  t->param.tInterval = interval;
  return ERR_OK;
}

RTS_RESULT SysTaskGetInfo(RTS_HANDLE task, SYS_TASK_INFO** info) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr || info == nullptr) return ERR_PARAMETER;
  *info = t;
  return ERR_OK;
}

char* SysTaskGetName(RTS_HANDLE task, RTS_RESULT* result) {
  SYS_TASK_INFO* t = task_of(task);
  rts_set_result(result, t ? ERR_OK : ERR_PARAMETER);
  if (t == nullptr) return nullptr;
  return t->longName ? t->longName : t->name;
}

RTS_RESULT SysTaskGetCurrentOSHandle(RTS_UINTPTR* osHandle) {
  if (osHandle == nullptr) return ERR_PARAMETER;
  *osHandle = current_thread_id();
  return ERR_OK;
}

RTS_UINTPTR SysTaskGetOSHandle(RTS_HANDLE task) {
  SYS_TASK_INFO* t = task_of(task);
  return t ? thread_id_of(load_os(t)) : ~RTS_UINTPTR{0};
}

RTS_HANDLE SysTaskGetByOSHandle(RTS_UINTPTR osHandle) {
  if (rts_invalid(task_pool)) return nullptr;
  TaskPoolLock lock;
  for (void* b = MemPoolGetFirstBlock(task_pool, nullptr); b; b = MemPoolGetNextBlock(task_pool, b, nullptr)) {
    SysTaskOS* os = load_os(static_cast<SYS_TASK_INFO*>(b));
    if (os != nullptr && os != NO_THREAD && thread_id_of(os) == osHandle) return b;
  }
  return nullptr;
}

RTS_HANDLE SysTaskGetHandleByOSHandle(RTS_UINTPTR osHandle, RTS_RESULT* result) {
  RTS_HANDLE h = SysTaskGetByOSHandle(osHandle);
  rts_set_result(result, h ? ERR_OK : ERR_FAILED);
  return h ? h : RTS_INVALID_HANDLE;
}

RTS_RESULT SysTaskGetCurrent(RTS_HANDLE* task) {
  if (task == nullptr) return ERR_PARAMETER;
  *task = RTS_INVALID_HANDLE;
  if (rts_invalid(task_pool)) return ERR_FAILED;
  RTS_UI32 me = current_thread_id();
  TaskPoolLock lock;
  for (void* b = MemPoolGetFirstBlock(task_pool, nullptr); b; b = MemPoolGetNextBlock(task_pool, b, nullptr)) {
    auto* t = static_cast<SYS_TASK_INFO*>(b);
    SysTaskOS* os = load_os(t);
    if (os == nullptr || os == NO_THREAD || (load_flags(t) & TASK_FLAG_ENDED)) continue;
    if (thread_id_of(os) == me) {
      *task = t;
      return ERR_OK;
    }
  }
  return ERR_FAILED;
}

RTS_HANDLE SysTaskGetFirst(RTS_RESULT* result) {
  if (rts_invalid(task_pool)) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return RTS_INVALID_HANDLE;
  }
  TaskPoolLock lock;
  void* first = MemPoolGetFirstBlock(task_pool, nullptr);
  rts_set_result(result, first ? ERR_OK : ERR_FAILED);
  return first ? first : RTS_INVALID_HANDLE;
}

RTS_HANDLE SysTaskGetNext(RTS_HANDLE task, RTS_RESULT* result) {
  if (rts_null_or_invalid(task) || rts_invalid(task_pool) || MemPoolIsValidBlock(task_pool, task) != ERR_OK) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  TaskPoolLock lock;
  void* next = MemPoolGetNextBlock(task_pool, task, nullptr);
  rts_set_result(result, next ? ERR_OK : ERR_NO_OBJECT);
  return next ? next : RTS_INVALID_HANDLE;
}

RTS_RESULT SysTaskGetContext(RTS_HANDLE task, RegContext* context) {
  SYS_TASK_INFO* t = task_of(task);
  if (t == nullptr || context == nullptr) return ERR_PARAMETER;
  // Another thread's registers cannot be read on Linux (logged once); the calling task's own are
  // refused too, since they would be stale the moment it got them.
  if (!pthread_equal(load_os(t)->thread, pthread_self())) rts_log_unavailable_once(task_context_reported, task_cmp_id, "Reading another thread's registers");
  return ERR_FAILED;
}

RTS_RESULT SysTaskGenerateException(RTS_HANDLE osHandle, RTS_UI32 exception, RegContext context) {
  RTS_UINTPTR id = rts_invalid(osHandle) ? current_thread_id() : reinterpret_cast<RTS_UINTPTR>(osHandle);
  RTS_HANDLE h = SysTaskGetByOSHandle(id);
  if (h == nullptr) h = task_of(osHandle);
  SYS_TASK_INFO* t = task_of(h);
  if (t == nullptr) return ERR_PARAMETER;
  set_flag(t, TASK_FLAG_EXCEPTION);
  t->exceptionContext = context;
  return t->exceptionHandler ? t->exceptionHandler(t, exception, context) : ERR_OK;
}

RTS_RESULT SysTaskCheckStack(RTS_HANDLE, void*) { return ERR_NOTIMPLEMENTED; }

namespace {
// IEC callers hand the entry as the address of a cell holding it, and get the handle back
// through a pointer; the task goes into the group "IEC-Tasks".
RTS_RESULT systaskcreate_iec(RTS_HANDLE* task, const char* name, PFSYS_TASK_ENTRY* entry, void* argument,
                             RTS_UI32 priority, RTS_UI32 interval, RTS_UI32 stackSize,
                             PFSYS_TASK_EXCEPTION_HANDLER handler) {
  if (task == nullptr || entry == nullptr) return ERR_PARAMETER;
  RTS_RESULT r = ERR_OK;
  *task = SysTaskCreate2(name, "IEC-Tasks", *entry, argument, priority, interval, stackSize, handler, &r);
  return r == ERR_OK ? SysTaskResume(*task) : r;
}
RTS_RESULT systaskcreate2_iec(RTS_HANDLE* task, const char* name, PFSYS_TASK_ENTRY* entry, void* argument,
                              RTS_UI32 priority, RTS_UI32 interval, RTS_UI32 stackSize,
                              PFSYS_TASK_EXCEPTION_HANDLER handler) {
  if (task == nullptr || entry == nullptr) return ERR_PARAMETER;
  RTS_RESULT r = ERR_OK;
  *task = SysTaskCreate2(name, "IEC-Tasks", *entry, argument, priority, interval, stackSize, handler, &r);
  return r;
}
RTS_HANDLE systaskgettaskhandle_iec(RTS_HANDLE task) { return task; }
RTS_UINTPTR systaskgetcurrentoshandle_iec(RTS_RESULT* result) {
  RTS_UINTPTR h = 0;
  rts_set_result(result, SysTaskGetCurrentOSHandle(&h));
  return h;
}

constexpr RTS_UI32 TASK_V = 0x03050A00;
const CMP_EXT_FUNCTION_REF task_iec_exports[] = {
    RTS_IEC_EXPORT("systaskgettaskhandle", systaskgettaskhandle_iec, 0, TASK_V),
    RTS_IEC_EXPORT("systaskwaitsleepus", SysTaskWaitSleepUs, 0, TASK_V),
    RTS_IEC_EXPORT("systaskwaitsleep", SysTaskWaitSleep, 0, TASK_V),
    RTS_IEC_EXPORT("systaskwaitinterval", SysTaskWaitInterval, 0, TASK_V),
    RTS_IEC_EXPORT("systasksuspend", SysTaskSuspend, 0, TASK_V),
    RTS_IEC_EXPORT("systasksetpriority", SysTaskSetPriority, 0, TASK_V),
    RTS_IEC_EXPORT("systasksetinterval", SysTaskSetInterval, 0, TASK_V),
    RTS_IEC_EXPORT("systasksetexit", SysTaskSetExit, 0, TASK_V),
    RTS_IEC_EXPORT("systaskresume", SysTaskResume, 0, TASK_V),
    RTS_IEC_EXPORT("systaskleave", SysTaskLeave, 0, TASK_V),
    RTS_IEC_EXPORT("systaskjoin", SysTaskJoin, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgetpriority", SysTaskGetPriority, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgetospriority", SysTaskGetOSPriority, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgetoshandle", SysTaskGetOSHandle, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgetname", SysTaskGetName, 0xC7690C59, TASK_V),
    RTS_IEC_EXPORT("systaskgetinterval", SysTaskGetInterval, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgetinfo", SysTaskGetInfo, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgetcurrentoshandle", systaskgetcurrentoshandle_iec, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgetcurrent", SysTaskGetCurrent, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgetcontext", SysTaskGetContext, 0, TASK_V),
    RTS_IEC_EXPORT("systaskgenerateexception", SysTaskGenerateException, 0, TASK_V),
    RTS_IEC_EXPORT("systaskexit", SysTaskExit, 0, TASK_V),
    RTS_IEC_EXPORT("systaskenter", SysTaskEnter, 0, TASK_V),
    RTS_IEC_EXPORT("systaskend", SysTaskEnd, 0, TASK_V),
    RTS_IEC_EXPORT("systaskdestroy", SysTaskDestroy, 0, TASK_V),
    RTS_IEC_EXPORT("systaskcreate2", systaskcreate2_iec, 0, TASK_V),
    RTS_IEC_EXPORT("systaskcreate", systaskcreate_iec, 0, TASK_V),
    RTS_IEC_EXPORT("systaskcheckstack", SysTaskCheckStack, 0, TASK_V),
    RTS_IEC_EXPORT("systaskautoreleaseonexit", SysTaskAutoReleaseOnExit, 0x3A77FA5D, TASK_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF task_c_exports[] = {
    RTS_C_EXPORT(SysTaskCreate), RTS_C_EXPORT(SysTaskCreate2), RTS_C_EXPORT(SysTaskResume),
    RTS_C_EXPORT(SysTaskSuspend), RTS_C_EXPORT(SysTaskSetExit), RTS_C_EXPORT(SysTaskExit),
    RTS_C_EXPORT(SysTaskDestroy), RTS_C_EXPORT(SysTaskEnd), RTS_C_EXPORT(SysTaskAutoReleaseOnExit),
    RTS_C_EXPORT(SysTaskJoin), RTS_C_EXPORT(SysTaskEnter), RTS_C_EXPORT(SysTaskLeave),
    RTS_C_EXPORT(SysTaskWaitSleep), RTS_C_EXPORT(SysTaskWaitSleepUs), RTS_C_EXPORT(SysTaskWaitInterval),
    RTS_C_EXPORT(SysTaskSetPriority), RTS_C_EXPORT(SysTaskGetPriority), RTS_C_EXPORT(SysTaskGetOSPriority),
    RTS_C_EXPORT(SysTaskGetConfiguredPriority2), RTS_C_EXPORT(SysTaskGetConfiguredPriority),
    RTS_C_EXPORT(SysTaskGetInterval), RTS_C_EXPORT(SysTaskSetInterval), RTS_C_EXPORT(SysTaskGetInfo),
    RTS_C_EXPORT(SysTaskGetName), RTS_C_EXPORT(SysTaskGetCurrent), RTS_C_EXPORT(SysTaskGetCurrentOSHandle),
    RTS_C_EXPORT(SysTaskGetOSHandle), RTS_C_EXPORT(SysTaskGetByOSHandle), RTS_C_EXPORT(SysTaskGetHandleByOSHandle),
    RTS_C_EXPORT(SysTaskGetFirst), RTS_C_EXPORT(SysTaskGetNext), RTS_C_EXPORT(SysTaskGetContext),
    RTS_C_EXPORT(SysTaskGenerateException), RTS_C_EXPORT(SysTaskCheckStack), RTS_END_EXPORTS,
};

RTS_RESULT task_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT2: {
      if (rts_invalid(task_pool)) {  // kept from the last run while one of its tasks lingers
        RTS_RESULT r = ERR_OK;
        task_pool = MemPoolCreateStatic(sizeof(SYS_TASK_INFO), sizeof static_memory, static_memory, &r);
        if (rts_invalid(task_pool)) return r == ERR_OK ? ERR_NOMEMORY : r;
        MemPoolCreateSyncObject(task_pool);
      }
      SysExceptRegisterInterface(&SysTaskGenerateException);
      return ERR_OK;
    }
    case CH_INIT3: EventCreateRow(task_events, 2, EVT_TaskCreateDone, task_cmp_id);
      if (rts_null_or_invalid(task_events[2])) task_events[2] = EventCreate(EVT_TaskGetConfiguredPriority, task_cmp_id, nullptr);
      return ERR_OK;
    case CH_EXIT2: EventDeleteRow(task_events, 3); return ERR_OK;
    case CH_EXIT:
      SysExceptUnregisterInterface(&SysTaskGenerateException);
      // A task that could not be stopped still returns its record when its body ends: its
      // pool stays for it.
      if (!rts_invalid(task_pool) && task_count == 0) {
        MemPoolDelete(task_pool, task_tag);
        task_pool = RTS_INVALID_HANDLE;
      }
      return ERR_OK;
    default: return ERR_OK;
  }
}
ComponentDescription task_description{"SysTask", task_cmp_id, RTS_VERSION, task_iec_exports, task_c_exports, &task_hook};
}  // namespace

RTS_RESULT SysTask__Entry(CMInitStruct* init) {
  if (task_count == 0) task_pool = RTS_INVALID_HANDLE;
  for (RTS_HANDLE& e : task_events) e = RTS_INVALID_HANDLE;
  return RtsComponent<task_description>::Entry(init);
}
