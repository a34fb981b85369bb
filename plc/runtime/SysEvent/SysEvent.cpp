#include "plc/runtime/SysEvent/SysEvent.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <string>

#include "plc/runtime/SysShm/SharedObject.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
// The state of one event. A named event keeps it in a shared object, so every process that
// opens the name shares it. A named event waits on the signalled word itself (a futex), not
// on the condition variable: a process-shared condition variable keeps a count of its waiters,
// and a process that died while waiting leaves that count behind, so every later signal of
// the name hung for ever. The kernel forgets a dead futex waiter.
struct EventState {
  pthread_cond_t cond;
  RTS_UI32 signalled;
};

struct EventHandle {
  pthread_mutex_t* mutex;
  EventState* state;
  SharedObject object;  // unused for an unnamed event
  pthread_mutex_t ownMutex;
  EventState ownState;
};

long futex(RTS_UI32* word, int op, RTS_UI32 value, const timespec* relative) {
  return syscall(SYS_futex, word, op, value, relative, nullptr, 0);
}

void init_state(EventState* s) {
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&s->cond, &ca);
  pthread_condattr_destroy(&ca);
  s->signalled = 0;
}

// Creates the named event or opens the existing one of that name ("Global\" and the name).
bool open_named(EventHandle* h, const char* name) {
  RTS_RESULT r = shared_object_create_global(name, sizeof(EventState),
                                             [](void* data) { init_state(static_cast<EventState*>(data)); }, &h->object);
  if (r != ERR_OK && r != ERR_DUPLICATE) return false;
  h->mutex = &h->object.control->mutex;
  h->state = static_cast<EventState*>(h->object.data);
  return true;
}
}  // namespace

RTS_HANDLE SysEventCreate(const char* name, RTS_RESULT* result) {
  auto* h = new (std::nothrow) EventHandle{};
  if (h == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  if (name == nullptr) {
    shared_object_init_mutex(&h->ownMutex, false);
    init_state(&h->ownState);
    h->mutex = &h->ownMutex;
    h->state = &h->ownState;
  } else if (!open_named(h, name)) {
    delete h;
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  rts_set_result(result, ERR_OK);
  return h;
}

RTS_RESULT SysEventDelete(RTS_HANDLE event) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  auto* h = static_cast<EventHandle*>(event);
  if (h->object.base == nullptr) {
    pthread_cond_destroy(&h->ownState.cond);
    pthread_mutex_destroy(&h->ownMutex);
  } else {
    shared_object_close(&h->object);  // the last opener removes the name
  }
  delete h;
  return ERR_OK;
}

RTS_RESULT SysEventSet(RTS_HANDLE event) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  auto* h = static_cast<EventHandle*>(event);
  if (h->object.base != nullptr) {
    __atomic_store_n(&h->state->signalled, 1u, __ATOMIC_RELEASE);
    futex(&h->state->signalled, FUTEX_WAKE, 1, nullptr);
    return ERR_OK;
  }
  if (!shared_object_lock(h->mutex)) return ERR_FAILED;
  h->state->signalled = 1;
  pthread_cond_signal(&h->state->cond);
  pthread_mutex_unlock(h->mutex);
  return ERR_OK;
}

RTS_RESULT SysEventWait(RTS_HANDLE event, RTS_UI32 timeoutMs) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  auto* h = static_cast<EventHandle*>(event);
  EventState* s = h->state;
  if (h->object.base != nullptr) {
    // Auto-reset: the one waiter that swaps the word back to 0 takes the signal.
    auto take = [s] { return __atomic_exchange_n(&s->signalled, 0u, __ATOMIC_ACQ_REL) != 0; };
    bool taken = SysTimeTimedWait(timeoutMs, [s, &take](RTS_UI32 ms) {
      if (ms == RTS_TIMEOUT_INFINITE) {
        while (!take()) futex(&s->signalled, FUTEX_WAIT, 0, nullptr);
        return true;
      }
      if (take()) return true;
      if (ms == 0) return false;
      timespec span{time_t(ms / 1000), long(ms % 1000) * 1000000L};
      futex(&s->signalled, FUTEX_WAIT, 0, &span);
      return take();
    });
    return taken ? ERR_OK : ERR_TIMEOUT;
  }
  pthread_mutex_t* m = h->mutex;
  bool failed = false;
  // The time-out runs on the runtime clock; each slice blocks for real at most what it allows.
  bool taken = SysTimeTimedWait(timeoutMs, [s, m, &failed](RTS_UI32 ms) {
    if (!shared_object_lock(m)) {
      failed = true;
      return true;
    }
    timespec until{};
    if (ms != RTS_TIMEOUT_INFINITE) SysTimeRealDeadline(ms, &until);
    int rc = 0;
    while (!s->signalled && rc == 0 && ms != 0) {
      rc = ms == RTS_TIMEOUT_INFINITE ? pthread_cond_wait(&s->cond, m) : pthread_cond_timedwait(&s->cond, m, &until);
      if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(m);
    }
    bool got = s->signalled != 0;
    s->signalled = 0;  // auto-reset: one waiter takes the signal
    pthread_mutex_unlock(m);
    if (!got && rc != 0 && rc != ETIMEDOUT) failed = true;
    return got || failed;
  });
  if (failed) return ERR_FAILED;
  return taken ? ERR_OK : ERR_TIMEOUT;
}

namespace {
const CMP_EXT_FUNCTION_REF event_iec_exports[] = {
    RTS_IEC_EXPORT("syseventcreate", SysEventCreate, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventdelete", SysEventDelete, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventset", SysEventSet, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventwait", SysEventWait, 0, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF event_c_exports[] = {
    RTS_C_EXPORT(SysEventCreate), RTS_C_EXPORT(SysEventDelete), RTS_C_EXPORT(SysEventSet),
    RTS_C_EXPORT(SysEventWait),   RTS_END_EXPORTS,
};
ComponentDescription event_description{"SysEvent", CMPID_SysEvent, RTS_VERSION, event_iec_exports, event_c_exports};
}  // namespace

RTS_RESULT SysEvent__Entry(CMInitStruct* init) { return RtsComponent<event_description>::Entry(init); }
