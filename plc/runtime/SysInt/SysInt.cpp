/*
 * Stands in for interrupt access on a machine without the kernel driver. Opening only turns the
 * interrupt number into a handle. Registration checks its record, then fails after a one-time
 * report. Unregistering, closing, enabling, disabling and level queries all report failure or
 * not-implemented. The IEC wrappers build registration records and pass them to the same C
 * functions, and both export tables go into the component description used by the generic entry.
 */
#include "plc/runtime/SysInt/SysInt.h"

#include <atomic>

#include "plc/runtime/component.h"

namespace {
// SysIntRegister and register_instance_iec both pass this same flag to the once-only report of the
// missing driver.
std::atomic<bool> int_driver_reported{false};
RTS_RESULT int_not_implemented() { return ERR_NOTIMPLEMENTED; }
}  // namespace

// The handle is the interrupt number itself, cast to a pointer. The bus info is not read, and the
// result is always ERR_OK.
RTS_HANDLE SysIntOpen(RTS_UI32 interrupt, void*, RTS_RESULT* result) {
  rts_set_result(result, ERR_OK);
  return reinterpret_cast<RTS_HANDLE>(RTS_UINTPTR(interrupt));
}

RTS_HANDLE SysIntOpenByName(const char*, RTS_RESULT* result) {
  rts_set_result(result, ERR_NOTIMPLEMENTED);
  return RTS_INVALID_HANDLE;
}

// Bytes 0 to 3 hold the callback, low byte first, and bytes 4 and 5 hold the vector. Example:
// callback 0x12345678 with interrupt 5 gives vector 37 and the bytes 78 56 34 12 25 00 00 00.
void SysIntEncodeRequest(RTS_UI32 callback, RTS_UI32 interrupt, RTS_UI8 out[8]) {
  RTS_UI32 vector = interrupt + 32;
  for (int i = 0; i < 4; ++i) out[i] = RTS_UI8(callback >> (8 * i));
  out[4] = RTS_UI8(vector);
  out[5] = RTS_UI8(vector >> 8);
  out[6] = out[7] = 0;
}

RTS_RESULT SysIntRegister(SysIntRegistration* r) {
  // A null record, an invalid handle or a null callback gives ERR_PARAMETER before anything is
  // logged, which keeps parameter errors apart from the missing driver.
  if (r == nullptr || rts_invalid(r->hInterrupt) || r->callback == nullptr) return ERR_PARAMETER;
  rts_log_unavailable_once(int_driver_reported, CMPID_SysInt, "The runtime kernel driver for interrupts");
  return ERR_FAILED;  // no device
}

RTS_RESULT SysIntUnregister(SysIntRegistration* r) {
  if (r == nullptr || rts_invalid(r->hInterrupt) || r->callback == nullptr) return ERR_PARAMETER;
  return ERR_FAILED;
}

RTS_RESULT SysIntClose(RTS_HANDLE) { return int_not_implemented(); }
RTS_RESULT SysIntEnable(RTS_HANDLE) { return int_not_implemented(); }
RTS_RESULT SysIntDisable(RTS_HANDLE) { return int_not_implemented(); }
RTS_RESULT SysIntEnableAll() { return int_not_implemented(); }
RTS_RESULT SysIntDisableAll() { return int_not_implemented(); }
RTS_RESULT SysIntLevel(RTS_HANDLE) { return int_not_implemented(); }

namespace {
// The IEC registration with a function block instance names this component in its record.
struct IecInstanceRegistration {
  RTS_HANDLE hInterrupt;
  RTS_UI32 cmpId;
  void* instance;
};
// Kind 1 goes into the record, and the call ends in SysIntRegister, so it shares that function's
// checks and its failure.
RTS_RESULT register_iec(RTS_HANDLE interrupt, PF_SYSINT_CALLBACK callback, void* parameter) {
  SysIntRegistration r{interrupt, 1, callback, parameter};
  return SysIntRegister(&r);
}
RTS_RESULT unregister_iec(RTS_HANDLE interrupt, PF_SYSINT_CALLBACK callback) {
  SysIntRegistration r{interrupt, 1, callback, nullptr};
  return SysIntUnregister(&r);
}
RTS_RESULT register_instance_iec(IecInstanceRegistration* r) {
  // Only a record that names this component's id reaches the driver report; a null record or any
  // other id fails at once.
  if (r == nullptr || r->cmpId != CMPID_SysInt) return ERR_FAILED;
  rts_log_unavailable_once(int_driver_reported, CMPID_SysInt, "The runtime kernel driver for interrupts");
  return ERR_FAILED;
}

constexpr RTS_UI32 INT_V = 0x03050500;
const CMP_EXT_FUNCTION_REF int_iec_exports[] = {
    RTS_IEC_EXPORT("sysintunregisterinstance", register_instance_iec, 0, INT_V),
    RTS_IEC_EXPORT("sysintunregister", unregister_iec, 0, INT_V),
    RTS_IEC_EXPORT("sysintregisterinstance", register_instance_iec, 0, INT_V),
    RTS_IEC_EXPORT("sysintregister", register_iec, 0, INT_V),
    RTS_IEC_EXPORT("sysintopenbyname", SysIntOpenByName, 0, INT_V),
    RTS_IEC_EXPORT("sysintopen", SysIntOpen, 0, INT_V),
    RTS_IEC_EXPORT("sysintlevel", SysIntLevel, 0, INT_V),
    RTS_IEC_EXPORT("sysintenableall", SysIntEnableAll, 0, INT_V),
    RTS_IEC_EXPORT("sysintenable", SysIntEnable, 0, INT_V),
    RTS_IEC_EXPORT("sysintdisableall", SysIntDisableAll, 0, INT_V),
    RTS_IEC_EXPORT("sysintdisable", SysIntDisable, 0, INT_V),
    RTS_IEC_EXPORT("sysintclose", SysIntClose, 0, INT_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF int_c_exports[] = {
    RTS_C_EXPORT(SysIntOpen), RTS_C_EXPORT(SysIntOpenByName), RTS_C_EXPORT(SysIntRegister),
    RTS_C_EXPORT(SysIntUnregister), RTS_C_EXPORT(SysIntClose), RTS_C_EXPORT(SysIntEnable),
    RTS_C_EXPORT(SysIntDisable), RTS_C_EXPORT(SysIntEnableAll), RTS_C_EXPORT(SysIntDisableAll),
    RTS_C_EXPORT(SysIntLevel), RTS_END_EXPORTS,
};
ComponentDescription int_description{"SysInt", CMPID_SysInt, RTS_VERSION, int_iec_exports, int_c_exports};
}  // namespace

RTS_RESULT SysInt__Entry(CMInitStruct* init) { return RtsComponent<int_description>::Entry(init); }
