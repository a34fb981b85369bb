#pragma once
// Auto-reset events. A name shares one event between every opener of that name.
#include "plc/runtime/rts_types.h"

RTS_HANDLE SysEventCreate(const char* name, RTS_RESULT* result);
RTS_RESULT SysEventDelete(RTS_HANDLE event);
RTS_RESULT SysEventSet(RTS_HANDLE event);
RTS_RESULT SysEventWait(RTS_HANDLE event, RTS_UI32 timeoutMs);

RTS_RESULT SysEvent__Entry(CMInitStruct* init);
