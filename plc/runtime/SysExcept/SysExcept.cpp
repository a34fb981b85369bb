/*
 * Records exceptions raised in the runtime, announces each one as an event and hands it to every
 * registered interface. SysExceptGenerateException maps the code, posts it on the first event,
 * abandons the calling thread's try frames, posts it on the second event and then calls the
 * interfaces. SysExceptGenerateException2 adds a fallback: if no interface handled the exception,
 * or the caller forces it, the task that raised it is suspended. Registration and generation
 * return ERR_NOTINITIALIZED until CH_INIT has set up the interface slots, and again after
 * CH_EXIT_SYSTEM has cleared them. Try frames form a per-thread chain headed by current_frame.
 */
#include "plc/runtime/SysExcept/SysExcept.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/component.h"

namespace {
struct Name {
  RTS_UI32 code;
  const char* text;
};
// SysExceptConvertToString searches this table linearly by code.
constexpr Name names[] = {
    {0x0, "NoException"}, {0x10, "Watchdog"}, {0x105, "ProcessorLoadWatchdog"}, {0x11, "HardwareWatchdog"},
    {0x12, "IoConfigError"}, {0x13, "ProgramChecksum"}, {0x14, "FieldbusError"}, {0x15, "IoUpdateError"},
    {0x16, "CycleTimeExceed"}, {0x17, "OnlineChangeProgramExceed"}, {0x18, "UnresolvedExternalReferences"},
    {0x19, "DownloadRejected"}, {0x1A, "BootprojectRejectedRetainError"}, {0x1B, "LoadBootprojectFailed"},
    {0x1C, "OutOfMemory"}, {0x1D, "RetainMemoryError"}, {0x1E, "BootprojectCrash"},
    {0x21, "BootprojectTargetMismatch"}, {0x22, "ScheduleError"}, {0x23, "FileChecksumError"},
    {0x24, "RetainIdentityMismatch"}, {0x25, "IecTaskConfigError"}, {0x26, "TargetMismatch"},
    {0x50, "IllegalInstruction"}, {0x51, "AccessViolation"}, {0x52, "PriviledgedInstruction"},
    {0x53, "InPageError"}, {0x54, "StackOverflow"}, {0x55, "InvalidDisposition"}, {0x56, "InvalidHandle"},
    {0x57, "GuardPage"}, {0x58, "DoubleFault"}, {0x59, "InvalidOpCode"}, {0x100, "Misalignment"},
    {0x101, "ArrayBounds"}, {0x102, "DivisionByZero"}, {0x103, "Overflow"}, {0x104, "NonContinuable"},
    {0x150, "FPU Error"}, {0x151, "FPU DenormalOperand"}, {0x152, "FPU DivisionByZero"},
    {0x153, "FPU InexactResult"}, {0x154, "FPU InvalidOperation"}, {0x155, "FPU Overflow"},
    {0x156, "FPU StackCheck"}, {0x157, "FPU Underflow"}, {0x1010, "OmittedCycle watchdog"},
    {0x2000, "VendorException"},
};
struct Mapping {
  RTS_UI32 os, runtime;
};
// SysExceptMapException searches this table; each runtime value also appears in names, so
// 0xC0000005 maps to 0x51 and then reads as "AccessViolation".
constexpr Mapping mappings[] = {
    {0x80000002, 0x100}, {0xC0000005, 0x51}, {0xC0000025, 0x104}, {0xC000008C, 0x101}, {0xC000008D, 0x151},
    {0xC000008E, 0x152}, {0xC000008F, 0x153}, {0xC0000090, 0x154}, {0xC0000091, 0x155}, {0xC0000092, 0x156},
    {0xC0000093, 0x157}, {0xC0000094, 0x102}, {0xC0000095, 0x103}, {0xC0000096, 0x52}, {0xC00000FD, 0x54},
};

// Set at CH_INIT and cleared at CH_EXIT_SYSTEM; registration and generation refuse to work while
// it is false.
bool started = false;
// A null entry marks a free slot that registration reuses before the vector grows.
std::vector<PF_EXCEPTION_INTERFACE> interfaces;  // starts with 5 slots, grows by 5
// Index 0 is posted for every generated exception; index 1 only when the interfaces are going to
// be called.
RTS_HANDLE except_events[2] = {RTS_INVALID_HANDLE, RTS_INVALID_HANDLE};
// Top of this thread's chain of entered try frames; each frame links to the one below through
// previous.
thread_local SysExceptTryFrame* current_frame = nullptr;
// Makes the log line about abandoned try frames appear once per process, whichever thread hits it
// first.
std::atomic<bool> jump_reported{false};

void except_post(int index, RTS_HANDLE os, RTS_UI32 code, const RegContext& c) {
  // The payload lives on this stack frame, so it is only valid while EventPost2 runs.
  struct {
    RTS_HANDLE os;
    RTS_UI32 code;
    RTS_UINTPTR ip, bp, sp;
  } payload{os, code, c.IP, c.BP, c.SP};
  if (!rts_invalid(except_events[index])) EventPost2(except_events[index], 1, 2, &payload);
}
}  // namespace

// Registering the same function twice fills two slots, so it is then called twice per exception.
// Example: with all 5 slots full the vector grows to 10 and itf goes into index 5.
RTS_RESULT SysExceptRegisterInterface(PF_EXCEPTION_INTERFACE itf) {
  if (!started) return ERR_NOTINITIALIZED;
  for (auto& slot : interfaces) {
    if (slot == nullptr) {
      slot = itf;
      return ERR_OK;
    }
  }
  RTS_SIZE first = interfaces.size();
  interfaces.resize(first + 5, nullptr);
  interfaces[first] = itf;
  return ERR_OK;
}

// Only the first matching slot is cleared. A null itf never matches, so unregistering null returns
// ERR_FAILED.
RTS_RESULT SysExceptUnregisterInterface(PF_EXCEPTION_INTERFACE itf) {
  if (!started) return ERR_NOTINITIALIZED;
  for (auto& slot : interfaces) {
    if (slot == itf && itf) {
      slot = nullptr;
      return ERR_OK;
    }
  }
  return ERR_FAILED;
}

RTS_UI32 SysExceptMapException(RTS_UI32 osCode) {
  for (const Mapping& m : mappings)
    if (m.os == osCode) return m.runtime;
  // Codes not in the table come back unchanged. No runtime value equals an OS value, so mapping an
  // already mapped code leaves it as it is.
  return osCode;
}

RTS_RESULT SysExceptConvertToString(RTS_UI32 exception, char* buffer, RTS_SIZE size) {
  if (buffer == nullptr || size == 0) return ERR_PARAMETER;
  for (const Name& n : names) {
    if (n.code == exception) {
      CMUtlSafeStrCpy(buffer, size, n.text);
      return ERR_OK;
    }
  }
  // Example: 0x2005 gives "VendorException 5". 0x2000 itself matched the table above.
  if (exception > 0x2000) {
    CMUtlsnprintf(buffer, size, "VendorException %ld", long(exception & 0xFFF));
    return ERR_OK;
  }
  // The buffer is filled even on this failure path, so callers can print it either way.
  CMUtlSafeStrCpy(buffer, size, "UNKNOWN");
  return ERR_PARAMETER;
}

RTS_RESULT SysExceptGenerateException(RTS_HANDLE os, RTS_UI32 code, RTS_I32 map, RegContext context) {
  if (!started) return ERR_NOTINITIALIZED;
  // Any nonzero map converts the code. A map of 2 additionally stops after the first event, so
  // neither the try frames nor the interfaces are touched.
  if (map) code = SysExceptMapException(code);
  except_post(0, os, code, context);
  if (map == 2) return ERR_OK;
  // Jumping back into a try frame would unwind C++ frames without their destructors; the
  // frames of this thread are abandoned instead and the interfaces decide.
  if (current_frame != nullptr) rts_log_unavailable_once(jump_reported, CMPID_SysExcept, "Resuming at a try frame");
  current_frame = nullptr;
  except_post(1, os, code, context);
  RTS_RESULT result = ERR_OK;
  // Every interface is called, even after an earlier one has reported ERR_EXCEPTION_HANDLED.
  for (PF_EXCEPTION_INTERFACE itf : interfaces)
    if (itf && itf(os, code, context) == ERR_EXCEPTION_HANDLED) result = ERR_EXCEPTION_HANDLED;
  return result;
}

RTS_RESULT SysExceptGenerateException2(RTS_HANDLE os, RTS_UI32 code, RTS_I32 map, RegContext context, RTS_I32 force) {
  RTS_RESULT r = SysExceptGenerateException(os, code, map, context);
  // With force set, a handled exception still suspends its task.
  if (r == ERR_EXCEPTION_HANDLED && !force) return r;
  if (r == ERR_NOTINITIALIZED) return r;
  RTS_HANDLE task = RTS_INVALID_HANDLE;
  // An invalid OS handle means the exception belongs to the calling task.
  if (rts_invalid(os)) {
    if (SysTaskGetCurrent(&task) != ERR_OK) return ERR_NOT_SUPPORTED;
  } else {
    task = SysTaskGetByOSHandle(reinterpret_cast<RTS_UINTPTR>(os));
    if (task == nullptr) return ERR_FAILED;
  }
  SYS_TASK_INFO* info = nullptr;
  if (SysTaskGetInfo(task, &info) != ERR_OK) return ERR_FAILED;
  // An already suspended task counts as dealt with, so ERR_OK is returned and it is not suspended
  // twice.
  if (__atomic_load_n(&info->flags, __ATOMIC_ACQUIRE) & TASK_FLAG_SUSPENDED) return ERR_OK;
  // Only the calling task can be suspended on this platform; another one answers the failure.
  RTS_RESULT suspended = SysTaskSuspend(task);
  return suspended == ERR_OK ? ERR_EXCEPTION_HANDLED : suspended;
}

// Works as a loop guard. The first call pushes the frame and returns ERR_OK so the body runs. A
// second call on the same frame, while it is still the top, pops it and returns ERR_FAILED so the
// loop ends. The caller must keep entered at zero before the first call.
RTS_RESULT SysExceptTry(SysExceptTryFrame* frame) {
  if (frame == nullptr) return ERR_PARAMETER;
  if (frame->entered && current_frame == frame) {
    current_frame = frame->previous;
    frame->entered = 0;
    return ERR_FAILED;
  }
  frame->previous = current_frame;
  frame->magic = TRY_FRAME_MAGIC;
  frame->caught = 0;
  frame->entered = 1;
  current_frame = frame;
  return ERR_OK;
}

RTS_RESULT SysExceptCatch(SysExceptTryFrame* frame) {
  // Succeeds only once per frame, and only when an exception code has been stored in the frame.
  if (frame == nullptr || frame->exceptionCode == 0 || frame->caught) return ERR_FAILED;
  frame->caught = 1;
  return ERR_OK;
}

RTS_RESULT SysExceptCatchException(SysExceptTryFrame* frame, RTS_UI32 exception) {
  // Unlike SysExceptCatch, an exception argument of 0 matches a frame that holds no code.
  if (frame == nullptr || frame->exceptionCode != exception || frame->caught) return ERR_FAILED;
  frame->caught = 1;
  return ERR_OK;
}

namespace {
RTS_RESULT except_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT:
      // Resets to five empty slots on each init.
      interfaces.assign(5, nullptr);
      started = true;
      break;
    case CH_INIT3: EventCreateRow(except_events, 2, 0x00080001, CMPID_SysExcept); break;
    case CH_EXIT2: EventDeleteRow(except_events, 2); break;
    case CH_EXIT_SYSTEM:
      interfaces.clear();
      interfaces.shrink_to_fit();
      started = false;
      break;
    default: break;
  }
  return ERR_OK;
}

// Stands in for the exports that enable and disable SEH, so calling them reports
// ERR_NOTIMPLEMENTED.
RTS_RESULT except_not_implemented() { return ERR_NOTIMPLEMENTED; }
// The raw export receives a pointer to this record: code goes in, and the result is written back
// into it.
struct GenerateRecord {
  RTS_UI32 code;
  RTS_RESULT result;
};
RTS_RESULT sysexceptgenerateexception(GenerateRecord* p) {
  // Uses the calling task, no code mapping, an empty register context and force 1, so the task is
  // suspended even if an interface handled the exception.
  return p->result = SysExceptGenerateException2(RTS_INVALID_HANDLE, p->code, 0, RegContext{}, 1);
}

const CMP_EXT_FUNCTION_REF except_iec_exports[] = {
    RTS_IEC_EXPORT("sysexceptenableseh2", except_not_implemented, 0, 0x03050500),
    RTS_IEC_EXPORT("sysexceptenableseh", except_not_implemented, 0x41742724, 0x03050500),
    RTS_IEC_EXPORT("sysexceptdisableseh2", except_not_implemented, 0, 0x03050500),
    RTS_IEC_EXPORT("sysexceptdisableseh", except_not_implemented, 0x8C7B1A37, 0x03050500),
    RTS_IEC_RAW("sysexceptgenerateexception", sysexceptgenerateexception, 0xE91614FA, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF except_c_exports[] = {
    RTS_C_EXPORT(SysExceptRegisterInterface), RTS_C_EXPORT(SysExceptUnregisterInterface),
    RTS_C_EXPORT(SysExceptGenerateException), RTS_C_EXPORT(SysExceptGenerateException2),
    RTS_C_EXPORT(SysExceptMapException), RTS_C_EXPORT(SysExceptConvertToString), RTS_C_EXPORT(SysExceptTry),
    RTS_C_EXPORT(SysExceptCatch), RTS_C_EXPORT(SysExceptCatchException), RTS_END_EXPORTS,
};
ComponentDescription except_description{"SysExcept", CMPID_SysExcept, RTS_VERSION, except_iec_exports, except_c_exports, &except_hook};
}  // namespace

RTS_RESULT SysExcept__Entry(CMInitStruct* init) { return RtsComponent<except_description>::Entry(init); }
