#include "plc/runtime/SysEvent/SysEvent.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <thread>

#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
// The state of one event. A named event keeps it in POSIX shared memory, so every process
// that opens the name shares it; its mutex is robust, so an opener that dies holding it does
// not block the others.
struct EventState {
  RTS_UI32 ready;  // set (atomically) once the creator has initialised the rest
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  RTS_UI32 signalled;
  RTS_UI32 openers;
};

struct EventHandle {
  EventState* state;
  std::string shmName;  // empty for an unnamed event
};

void init_state(EventState* s) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->mutex, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&s->cond, &ca);
  pthread_condattr_destroy(&ca);
  s->signalled = 0;
  s->openers = 1;
  __atomic_store_n(&s->ready, 1u, __ATOMIC_RELEASE);
}

bool lock(EventState* s) {
  int rc = pthread_mutex_lock(&s->mutex);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&s->mutex);
  return rc == 0;
}

// "Global\" and the name, as a shared-memory object name: one leading "/" and no other.
std::string object_name(const char* name) {
  std::string object = std::string("/Global\\") + name;
  for (std::size_t i = 1; i < object.size(); ++i)
    if (object[i] == '/') object[i] = '\\';
  return object.substr(0, 255);
}

// Creates the named event or opens the existing one of that name.
EventState* open_named(const std::string& object) {
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool creator = fd >= 0;
  if (!creator && errno == EEXIST) fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (creator && ftruncate(fd, sizeof(EventState)) != 0) {
    close(fd);
    shm_unlink(object.c_str());
    return nullptr;
  }
  // An opener may come before the creator has sized the object; it waits a moment for it.
  struct stat st {};
  for (int i = 0; !creator && i < 1000 && fstat(fd, &st) == 0 && st.st_size < off_t(sizeof(EventState)); ++i)
    std::this_thread::yield();
  void* memory = mmap(nullptr, sizeof(EventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (memory == MAP_FAILED || (!creator && st.st_size < off_t(sizeof(EventState)))) {
    if (memory != MAP_FAILED) munmap(memory, sizeof(EventState));
    return nullptr;
  }
  auto* s = static_cast<EventState*>(memory);
  if (creator) {
    init_state(s);
    return s;
  }
  auto ready = [s] { return __atomic_load_n(&s->ready, __ATOMIC_ACQUIRE) != 0; };
  for (int i = 0; i < 100000 && !ready(); ++i) std::this_thread::yield();
  if (!ready() || !lock(s)) {
    munmap(memory, sizeof(EventState));
    return nullptr;
  }
  ++s->openers;
  pthread_mutex_unlock(&s->mutex);
  return s;
}
}  // namespace

RTS_HANDLE SysEventCreate(const char* name, RTS_RESULT* result) {
  auto* h = new (std::nothrow) EventHandle{nullptr, {}};
  if (h == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  if (name == nullptr) {
    h->state = static_cast<EventState*>(std::calloc(1, sizeof(EventState)));
    if (h->state) init_state(h->state);
  } else {
    h->shmName = object_name(name);
    h->state = open_named(h->shmName);
  }
  if (h->state == nullptr) {
    bool named = name != nullptr;
    delete h;
    rts_set_result(result, named ? ERR_FAILED : ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  rts_set_result(result, ERR_OK);
  return h;
}

RTS_RESULT SysEventDelete(RTS_HANDLE event) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  auto* h = static_cast<EventHandle*>(event);
  EventState* s = h->state;
  if (h->shmName.empty()) {
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    std::free(s);
  } else {
    // The last opener removes the name, as the event ends with its last handle.
    bool last = false;
    if (lock(s)) {
      last = --s->openers == 0;
      pthread_mutex_unlock(&s->mutex);
    }
    munmap(s, sizeof(EventState));
    if (last) shm_unlink(h->shmName.c_str());
  }
  delete h;
  return ERR_OK;
}

RTS_RESULT SysEventSet(RTS_HANDLE event) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  EventState* s = static_cast<EventHandle*>(event)->state;
  if (!lock(s)) return ERR_FAILED;
  s->signalled = 1;
  pthread_cond_signal(&s->cond);
  pthread_mutex_unlock(&s->mutex);
  return ERR_OK;
}

RTS_RESULT SysEventWait(RTS_HANDLE event, RTS_UI32 timeoutMs) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  EventState* s = static_cast<EventHandle*>(event)->state;
  bool failed = false;
  // The time-out runs on the runtime clock; each slice blocks for real at most what it allows.
  bool taken = SysTimeTimedWait(timeoutMs, [s, &failed](RTS_UI32 ms) {
    if (!lock(s)) {
      failed = true;
      return true;
    }
    timespec until{};
    if (ms != RTS_TIMEOUT_INFINITE) SysTimeRealDeadline(ms, &until);
    int rc = 0;
    while (!s->signalled && rc == 0 && ms != 0) {
      rc = ms == RTS_TIMEOUT_INFINITE ? pthread_cond_wait(&s->cond, &s->mutex)
                                      : pthread_cond_timedwait(&s->cond, &s->mutex, &until);
      if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&s->mutex);
    }
    bool got = s->signalled != 0;
    s->signalled = 0;  // auto-reset: one waiter takes the signal
    pthread_mutex_unlock(&s->mutex);
    if (!got && rc != 0 && rc != ETIMEDOUT) failed = true;
    return got || failed;
  });
  if (failed) return ERR_FAILED;
  return taken ? ERR_OK : ERR_TIMEOUT;
}

namespace {
const CMP_EXT_FUNCTION_REF iec_exports[] = {
    RTS_IEC_EXPORT("syseventcreate", SysEventCreate, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventdelete", SysEventDelete, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventset", SysEventSet, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventwait", SysEventWait, 0, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF c_exports[] = {
    RTS_C_EXPORT(SysEventCreate), RTS_C_EXPORT(SysEventDelete), RTS_C_EXPORT(SysEventSet),
    RTS_C_EXPORT(SysEventWait),   RTS_END_EXPORTS,
};
ComponentDescription description{"SysEvent", CMPID_SysEvent, RTS_VERSION, iec_exports, c_exports};
}  // namespace

RTS_RESULT SysEvent__Entry(CMInitStruct* init) { return RtsComponent<description>::Entry(init); }
