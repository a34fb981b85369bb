#pragma once
// Text to the debugger channel, and the logger's default backend (class 0x10B).
#include "plc/runtime/rts_types.h"

RTS_RESULT SysOutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
RTS_RESULT SysOutVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
RTS_RESULT SysOutDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
RTS_RESULT SysOutDebugArg(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Linux has no debugger channel; the text goes to this sink (none: it is dropped, as text
// for a debugger that is not attached).
using SysOutSink = void (*)(void* context, const char* text);
void SysOutSetSink(SysOutSink sink, void* context);

RTS_RESULT SysOut__Entry(CMInitStruct* init);
