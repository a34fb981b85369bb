/*
 * Gives the runtime recursive critical sections by handing out a heap-allocated
 * std::recursive_mutex as an opaque handle. Create allocates the mutex, enter, leave and try lock
 * or unlock it, and delete frees it. The same five functions are exported to IEC code by name and
 * to C callers, and the component entry registers them.
 */
#include "plc/runtime/SysSem/SysSem.h"

#include <mutex>
#include <new>

#include "plc/runtime/component.h"

RTS_HANDLE SysSemCreate(RTS_RESULT* result) {
  // The nothrow new turns an allocation failure into ERR_NOMEMORY and an invalid handle, so
  // nothing throws across the C interface.
  auto* m = new (std::nothrow) std::recursive_mutex;
  if (m == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  rts_set_result(result, ERR_OK);
  return m;
}

RTS_RESULT SysSemDelete(RTS_HANDLE sem) {
  if (rts_null_or_invalid(sem)) return ERR_PARAMETER;
  delete static_cast<std::recursive_mutex*>(sem);
  return ERR_OK;
}

RTS_RESULT SysSemEnter(RTS_HANDLE sem) {
  if (rts_null_or_invalid(sem)) return ERR_PARAMETER;
  // Blocks with no time-out. The owning thread may enter again and must leave once for each enter.
  static_cast<std::recursive_mutex*>(sem)->lock();
  return ERR_OK;
}

RTS_RESULT SysSemLeave(RTS_HANDLE sem) {
  if (rts_null_or_invalid(sem)) return ERR_PARAMETER;
  static_cast<std::recursive_mutex*>(sem)->unlock();
  return ERR_OK;
}

RTS_RESULT SysSemTry(RTS_HANDLE sem) {
  if (rts_null_or_invalid(sem)) return ERR_PARAMETER;
  // Never waits: answers ERR_FAILED while another thread holds it.
  return static_cast<std::recursive_mutex*>(sem)->try_lock() ? ERR_OK : ERR_FAILED;
}

namespace {
const CMP_EXT_FUNCTION_REF sem_iec_exports[] = {
    RTS_IEC_EXPORT("syssemcreate", SysSemCreate, 0, 0x03050500),
    RTS_IEC_EXPORT("syssemdelete", SysSemDelete, 0, 0x03050500),
    RTS_IEC_EXPORT("syssemtry", SysSemTry, 0, 0x03050500),
    RTS_IEC_EXPORT("syssementer", SysSemEnter, 0, 0x03050500),
    RTS_IEC_EXPORT("syssemleave", SysSemLeave, 0, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF sem_c_exports[] = {
    RTS_C_EXPORT(SysSemCreate), RTS_C_EXPORT(SysSemDelete), RTS_C_EXPORT(SysSemEnter),
    RTS_C_EXPORT(SysSemLeave),  RTS_C_EXPORT(SysSemTry),    RTS_END_EXPORTS,
};
ComponentDescription sem_description{"SysSem", CMPID_SysSem, RTS_VERSION, sem_iec_exports, sem_c_exports};
}  // namespace

RTS_RESULT SysSem__Entry(CMInitStruct* init) { return RtsComponent<sem_description>::Entry(init); }
