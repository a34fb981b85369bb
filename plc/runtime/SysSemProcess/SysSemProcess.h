/*
 * Named cross-process mutexes: create opens or makes one by name, enter waits up to a time-out,
 * and leave releases.
 */
#pragma once
// Named mutexes shared by several processes.
#include "plc/runtime/rts_types.h"

RTS_HANDLE SysSemProcessCreate(const char* name, RTS_RESULT* result);
RTS_RESULT SysSemProcessDelete(RTS_HANDLE sem);
RTS_RESULT SysSemProcessEnter(RTS_HANDLE sem, RTS_UI32 timeoutMs);
RTS_RESULT SysSemProcessLeave(RTS_HANDLE sem);

RTS_RESULT SysSemProcess__Entry(CMInitStruct* init);
