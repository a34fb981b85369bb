#pragma once
// The runtime's tasks: one thread each, always created suspended, with a cooperative stop,
// cyclic waits on the runtime clock and the runtime's priority scale.
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/rts_types.h"

// The record a task body receives.
struct SYS_TASK_PARAM {
  RTS_HANDLE hTask;
  RTS_UI32 bExit;      // exit request; written by the owner, polled by the body
  RTS_UI32 tInterval;  // microseconds
  void* pParam;        // the creation argument
};
using PFSYS_TASK_ENTRY = void (*)(SYS_TASK_PARAM* param);
using PFSYS_TASK_EXCEPTION_HANDLER = RTS_RESULT (*)(RTS_HANDLE task, RTS_UI32 exception, RegContext context);

// The body's look at its exit request (the owner sets it from another thread).
inline bool SysTaskExitRequested(const SYS_TASK_PARAM* p) { return __atomic_load_n(&p->bExit, __ATOMIC_ACQUIRE) != 0; }

inline constexpr RTS_UI32 TASK_FLAG_IN_CYCLE = 0x02, TASK_FLAG_SUSPENDED = 0x04, TASK_FLAG_ENDED = 0x08,
                          TASK_FLAG_EXCEPTION = 0x10;
inline constexpr RTS_UI32 TASK_NAME_SIZE = 20;
inline constexpr RTS_UI32 EVT_TaskCreateDone = 0x00010001, EVT_TaskDelete = 0x00010002,
                          EVT_TaskGetConfiguredPriority = 0x00010004;

// Parameter of the configured-priority event; a callback answers by result 0 and its own OS priority.
struct EVTPARAM_SysTaskConfiguredPriority {
  RTS_HANDLE hTask;
  RTS_UI32 priority;
  RTS_I32 osPriority;
  RTS_RESULT result;
};

// What SysTaskGetInfo hands out: the task record.
struct SysTaskOS;
struct SYS_TASK_INFO {
  SysTaskOS* os;  // -1 while no thread exists, null once the thread was released
  RTS_UI32 flags;
  SYS_TASK_PARAM param;
  RTS_UI32 lastCycleTime;
  RTS_UI32 wakeTime;
  RTS_UI32 priority;
  RTS_I32 osPriority;
  RTS_UI32 interval;
  RTS_UI32 stackSize;
  PFSYS_TASK_ENTRY entry;
  char name[TASK_NAME_SIZE];
  PFSYS_TASK_EXCEPTION_HANDLER exceptionHandler;
  RegContext exceptionContext;
  RTS_UI32 options;
  void* exceptionFrame;
  char* longName;
};

RTS_HANDLE SysTaskCreate(const char* name, PFSYS_TASK_ENTRY entry, void* argument, RTS_UI32 priority,
                         RTS_UI32 interval, RTS_UI32 stackSize, PFSYS_TASK_EXCEPTION_HANDLER handler,
                         RTS_RESULT* result);
RTS_HANDLE SysTaskCreate2(const char* name, const char* group, PFSYS_TASK_ENTRY entry, void* argument,
                          RTS_UI32 priority, RTS_UI32 interval, RTS_UI32 stackSize,
                          PFSYS_TASK_EXCEPTION_HANDLER handler, RTS_RESULT* result);
RTS_RESULT SysTaskResume(RTS_HANDLE task);
RTS_RESULT SysTaskSuspend(RTS_HANDLE task);
RTS_RESULT SysTaskSetExit(RTS_HANDLE task);
RTS_RESULT SysTaskExit(RTS_HANDLE task, RTS_UI32 timeoutMs);
RTS_RESULT SysTaskDestroy(RTS_HANDLE task);
RTS_RESULT SysTaskEnd(RTS_HANDLE task, RTS_UINTPTR exitCode);
RTS_RESULT SysTaskAutoReleaseOnExit(RTS_HANDLE task);
RTS_RESULT SysTaskJoin(RTS_HANDLE task, RTS_UI32 timeoutMs);
RTS_RESULT SysTaskEnter(RTS_HANDLE task);
RTS_RESULT SysTaskLeave(RTS_HANDLE task);
RTS_RESULT SysTaskWaitSleep(RTS_HANDLE task, RTS_UI32 ms);
RTS_RESULT SysTaskWaitSleepUs(RTS_HANDLE task, RTS_UI64* us);
RTS_RESULT SysTaskWaitInterval(RTS_HANDLE task);
RTS_RESULT SysTaskSetPriority(RTS_HANDLE task, RTS_UI32 priority);
RTS_RESULT SysTaskGetPriority(RTS_HANDLE task, RTS_UI32* priority);
RTS_RESULT SysTaskGetOSPriority(RTS_HANDLE task, RTS_I32* osPriority);
RTS_I32 SysTaskGetConfiguredPriority2(RTS_HANDLE task, RTS_UI32 priority, RTS_I32* notMapped);
RTS_I32 SysTaskGetConfiguredPriority(RTS_UI32 priority, RTS_I32* notMapped);
RTS_RESULT SysTaskGetInterval(RTS_HANDLE task, RTS_UI32* interval);
RTS_RESULT SysTaskSetInterval(RTS_HANDLE task, RTS_UI32 interval);
RTS_RESULT SysTaskGetInfo(RTS_HANDLE task, SYS_TASK_INFO** info);
char* SysTaskGetName(RTS_HANDLE task, RTS_RESULT* result);
RTS_RESULT SysTaskGetCurrent(RTS_HANDLE* task);
RTS_RESULT SysTaskGetCurrentOSHandle(RTS_UINTPTR* osHandle);
RTS_UINTPTR SysTaskGetOSHandle(RTS_HANDLE task);
RTS_HANDLE SysTaskGetByOSHandle(RTS_UINTPTR osHandle);
RTS_HANDLE SysTaskGetHandleByOSHandle(RTS_UINTPTR osHandle, RTS_RESULT* result);
RTS_HANDLE SysTaskGetFirst(RTS_RESULT* result);
RTS_HANDLE SysTaskGetNext(RTS_HANDLE task, RTS_RESULT* result);
RTS_RESULT SysTaskGetContext(RTS_HANDLE task, RegContext* context);
RTS_RESULT SysTaskGenerateException(RTS_HANDLE osHandle, RTS_UI32 exception, RegContext context);
RTS_RESULT SysTaskCheckStack(RTS_HANDLE task, void* stack);

RTS_RESULT SysTask__Entry(CMInitStruct* init);
