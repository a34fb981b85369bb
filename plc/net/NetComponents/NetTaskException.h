#pragma once
// What the drivers' communication tasks do when their body fails with an exception: log the
// task's exception line and, where the driver keeps its task alive, start the task anew.
#include "plc/runtime/SysTask/SysTask.h"

struct NetTaskRestart {
  RTS_UI32 cmpId;
  bool serialLine;          // the serial driver's wording, with the exception code as error id
  void (*restart)();        // starts the driver's task again; null: the task is only logged
};

// Creates a driver's communication task (group "Communication", priority 95) into `slot`
// before it runs (its body may read the slot), then resumes it. When either fails the slot
// is -1, with nothing left behind. Answers the failure's result, else 0.
RTS_RESULT NetTaskStart(RTS_HANDLE* slot, const char* name, PFSYS_TASK_ENTRY body,
                        PFSYS_TASK_EXCEPTION_HANDLER handler);

// For the task's exception handler. With a restart, the failed task frees itself once its
// thread has left, a new one takes over and the answer is "handled"; once its owner asked it
// to exit, it only ends and the owner's stop releases it.
RTS_RESULT NetTaskException(const NetTaskRestart& how, RTS_HANDLE task, RTS_UI32 exception, RegContext context);
// The owner's first step of a stop: sets the exit request of the task in `slot` and answers
// it. Against a restart running at the same time: one of the two comes first, so the task
// that is stopped is always the one that is left.
RTS_HANDLE NetTaskRequestExit(RTS_HANDLE* slot);
// The whole stop: the exit request, then `wake` (a body that may be waiting on an event of
// its own), then waiting up to timeoutMs for the task to leave; the slot is -1 afterwards.
void NetTaskStop(RTS_HANDLE* slot, RTS_UI32 timeoutMs, void (*wake)() = nullptr);

// Fault injection for the tests: a test program defines this function to make a named task's
// body throw; in every other program it does not exist and the check does nothing.
extern "C" void NetTaskFaultPoint(const char* task) __attribute__((weak));
inline void NetTaskCheckFault(const char* task) {
  if (&NetTaskFaultPoint != nullptr) NetTaskFaultPoint(task);
}
