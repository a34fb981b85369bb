#pragma once
// Monotonic clocks of the runtime. Every time-out reads them, so a test can replace the
// source and advance time without waiting.
#include "plc/runtime/rts_types.h"

struct SysTimeClock {
  RTS_UI64 (*nowNs)(void* context);               // monotonic nanoseconds
  void (*sleepMs)(void* context, RTS_UI32 ms);    // what a runtime sleep does
  void* context;
};

// Null restores the system's monotonic clock.
void SysTimeSetClock(const SysTimeClock* clock);
// Sleeps on the runtime clock (a replaced clock decides what sleeping means).
void SysTimeSleep(RTS_UI32 ms);

RTS_UI32 SysTimeGetMs();
RTS_RESULT SysTimeGetUs(RTS_UI64* us);
RTS_RESULT SysTimeGetNs(RTS_UI64* ns);

RTS_RESULT SysTime__Entry(CMInitStruct* init);
