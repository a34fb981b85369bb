#include "plc/net/NetComponents/NetTaskException.h"

#include <mutex>

#include "plc/runtime/CmpLog/CmpLog.h"

namespace {
// Taken around a restart and around a stop's exit request; the task functions called under
// it take only their own locks.
std::mutex restart_mutex;
}  // namespace

RTS_RESULT NetTaskStart(RTS_HANDLE* slot, const char* name, PFSYS_TASK_ENTRY body,
                        PFSYS_TASK_EXCEPTION_HANDLER handler) {
  RTS_RESULT r = ERR_OK;
  *slot = SysTaskCreate2(name, "Communication", body, nullptr, 95, 0, 0, handler, &r);
  if (r != ERR_OK || rts_invalid(*slot)) {
    *slot = RTS_INVALID_HANDLE;
    return r == ERR_OK ? ERR_FAILED : r;
  }
  r = SysTaskResume(*slot);
  if (r != ERR_OK) {
    SysTaskExit(*slot, 0);  // never ran: it leaves at once
    *slot = RTS_INVALID_HANDLE;
  }
  return r;
}

RTS_RESULT NetTaskException(const NetTaskRestart& how, RTS_HANDLE task, RTS_UI32 exception, RegContext context) {
  SYS_TASK_INFO* info = nullptr;
  SysTaskGetInfo(task, &info);
  const char* name = info ? SysTaskGetName(task, nullptr) : "";
  auto ip = unsigned(context.IP), bp = unsigned(context.BP), sp = unsigned(context.SP);
  if (how.serialLine)
    LogAdd(nullptr, how.cmpId, LOG_EXCEPTION, RTS_RESULT(exception), 0,
           "*EXCEPTION* task=<task>%s</task>, IP=<IP>0x%x</IP>, BP=<BP>0x%x</BP>, SP=<SP>0x%x</SP>", name, ip, bp, sp);
  else
    LogAdd(nullptr, how.cmpId, LOG_EXCEPTION, ERR_FAILED, 0,
           "*EXCEPTION* <task>%s</task> <IP>0x%x</IP> <BP>0x%x</BP> <SP>0x%x</SP>", name, ip, bp, sp);
  if (how.restart == nullptr || info == nullptr) return ERR_OK;
  // The failed body is unwound and cannot go on: its task ends, a new one takes over.
  std::lock_guard lock(restart_mutex);
  if (SysTaskExitRequested(&info->param)) return ERR_EXCEPTION_HANDLED;
  SysTaskAutoReleaseOnExit(task);
  how.restart();
  return ERR_EXCEPTION_HANDLED;
}

void NetTaskStop(RTS_HANDLE* slot, RTS_UI32 timeoutMs, void (*wake)()) {
  RTS_HANDLE task = NetTaskRequestExit(slot);
  if (rts_invalid(task)) return;
  if (wake) wake();
  SysTaskExit(task, timeoutMs);
  *slot = RTS_INVALID_HANDLE;
}

RTS_HANDLE NetTaskRequestExit(RTS_HANDLE* slot) {
  std::lock_guard lock(restart_mutex);
  RTS_HANDLE task = *slot;
  if (!rts_invalid(task)) SysTaskSetExit(task);
  return task;
}
