#include "plc/runtime/SysSemProcess/SysSemProcess.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "plc/runtime/SysShm/SharedObject.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

// The mutex lives in a shared object of its own: recursive for the owning thread as a
// Windows mutex is, and robust, so a mutex whose owner died is taken over by the next waiter.
namespace {
struct ProcessMutex {
  pthread_mutex_t mutex;
};

SharedObject* object_of(RTS_HANDLE h) { return rts_null_or_invalid(h) ? nullptr : static_cast<SharedObject*>(h); }
pthread_mutex_t* mutex_of(SharedObject* o) { return &static_cast<ProcessMutex*>(o->data)->mutex; }
}  // namespace

RTS_HANDLE SysSemProcessCreate(const char* name, RTS_RESULT* result) {
  if (name == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  auto* o = new (std::nothrow) SharedObject;
  if (o == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  RTS_RESULT r = shared_object_create_global(name, sizeof(ProcessMutex), [](void* data) {
    shared_object_init_mutex(&static_cast<ProcessMutex*>(data)->mutex, true);
  }, o);
  if (r != ERR_OK && r != ERR_DUPLICATE) {
    delete o;
    rts_set_result(result, r == ERR_NOMEMORY ? ERR_NOMEMORY : ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  rts_set_result(result, r);
  return o;
}

RTS_RESULT SysSemProcessDelete(RTS_HANDLE sem) {
  SharedObject* o = object_of(sem);
  if (o == nullptr) return ERR_PARAMETER;
  shared_object_close(o);
  delete o;
  return ERR_OK;
}

RTS_RESULT SysSemProcessEnter(RTS_HANDLE sem, RTS_UI32 timeoutMs) {
  SharedObject* o = object_of(sem);
  if (o == nullptr) return ERR_PARAMETER;
  pthread_mutex_t* m = mutex_of(o);
  bool entered = SysTimeTimedWait(timeoutMs, [m](RTS_UI32 ms) {
    // A free or abandoned mutex is taken at once; only a held one is waited for.
    int rc = pthread_mutex_trylock(m);
    if (rc == EBUSY && ms == RTS_TIMEOUT_INFINITE) {
      rc = pthread_mutex_lock(m);
    } else if (rc == EBUSY && ms != 0) {
      // One slice of the wait; the time-out itself is counted on the runtime clock.
      timespec until{};
      SysTimeRealDeadline(ms, &until, CLOCK_REALTIME);
      rc = pthread_mutex_timedlock(m, &until);
    }
    if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(m);  // abandoned: counts as entered
    return rc == 0;
  });
  return entered ? ERR_OK : ERR_TIMEOUT;
}

RTS_RESULT SysSemProcessLeave(RTS_HANDLE sem) {
  SharedObject* o = object_of(sem);
  if (o == nullptr) return ERR_PARAMETER;
  pthread_mutex_unlock(mutex_of(o));
  return ERR_OK;
}

namespace {
constexpr RTS_UI32 PSEM_V = 0x03050500;
const CMP_EXT_FUNCTION_REF psem_iec_exports[] = {
    RTS_IEC_EXPORT("syssemprocesscreate", SysSemProcessCreate, 0, PSEM_V),
    RTS_IEC_EXPORT("syssemprocessdelete", SysSemProcessDelete, 0, PSEM_V),
    RTS_IEC_EXPORT("syssemprocessenter", SysSemProcessEnter, 0, PSEM_V),
    RTS_IEC_EXPORT("syssemprocessleave", SysSemProcessLeave, 0, PSEM_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF psem_c_exports[] = {
    RTS_C_EXPORT(SysSemProcessCreate), RTS_C_EXPORT(SysSemProcessDelete), RTS_C_EXPORT(SysSemProcessEnter),
    RTS_C_EXPORT(SysSemProcessLeave), RTS_END_EXPORTS,
};
ComponentDescription psem_description{"SysSemProcess", CMPID_SysSemProcess, RTS_VERSION, psem_iec_exports, psem_c_exports};
}  // namespace

RTS_RESULT SysSemProcess__Entry(CMInitStruct* init) { return RtsComponent<psem_description>::Entry(init); }
