#pragma once
// Monotonic clocks of the runtime. Every time-out reads them, so a test can replace the
// source and advance time without waiting.
#include <ctime>
#include <functional>

#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI32 RTS_TIMEOUT_INFINITE = 0xFFFFFFFFu;

struct SysTimeClock {
  RTS_UI64 (*nowNs)(void* context);               // monotonic nanoseconds
  void (*sleepMs)(void* context, RTS_UI32 ms);    // what a runtime sleep does
  void* context;
  // What a timed wait does with the `ms` it has left: it blocks for real for at most the
  // answer, then reads the clock again. A test clock moves its own time and answers 0, so
  // time-outs pass without waiting. Null: the wait blocks for real and counts real time.
  RTS_UI32 (*waitMs)(void* context, RTS_UI32 ms) = nullptr;
};

// Null restores the system's monotonic clock.
void SysTimeSetClock(const SysTimeClock* clock);
// Sleeps on the runtime clock (a replaced clock decides what sleeping means).
void SysTimeSleep(RTS_UI32 ms);

// Every blocking wait with a time-out goes through here. `block(ms)` waits for real for at
// most ms (RTS_TIMEOUT_INFINITE: for ever, 0: only looks) and answers whether the awaited
// thing happened; the time-out is measured on the runtime clock. Answers what `block` last did.
bool SysTimeTimedWait(RTS_UI32 timeoutMs, const std::function<bool(RTS_UI32 ms)>& block);
// A deadline `ms` from now on a system clock (monotonic unless told), for pthread timed waits.
void SysTimeRealDeadline(RTS_UI32 ms, struct timespec* until, clockid_t clock = CLOCK_MONOTONIC);

RTS_UI32 SysTimeGetMs();
RTS_RESULT SysTimeGetUs(RTS_UI64* us);
RTS_RESULT SysTimeGetNs(RTS_UI64* ns);

RTS_RESULT SysTime__Entry(CMInitStruct* init);
