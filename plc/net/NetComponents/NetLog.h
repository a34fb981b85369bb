#pragma once
// A network component's log line with neither error nor info id.
#include "plc/runtime/component.h"

void NetLog(RTS_UI32 cmpId, RTS_UI32 cls, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
