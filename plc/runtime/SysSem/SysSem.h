#pragma once
// Recursive semaphores (critical sections) of the runtime.
#include "plc/runtime/rts_types.h"

RTS_HANDLE SysSemCreate(RTS_RESULT* result);
RTS_RESULT SysSemDelete(RTS_HANDLE sem);
RTS_RESULT SysSemEnter(RTS_HANDLE sem);
RTS_RESULT SysSemLeave(RTS_HANDLE sem);
RTS_RESULT SysSemTry(RTS_HANDLE sem);

RTS_RESULT SysSem__Entry(CMInitStruct* init);
