#include "plc/net/NetComponents/NetTaskException.h"

#include "plc/runtime/CmpLog/CmpLog.h"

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
  if (how.restart == nullptr || info == nullptr || SysTaskExitRequested(&info->param)) return ERR_OK;
  // The failed body is unwound and cannot go on: its task ends and frees itself, a new one
  // takes over its work.
  SysTaskAutoReleaseOnExit(task);
  how.restart();
  return ERR_EXCEPTION_HANDLED;
}
