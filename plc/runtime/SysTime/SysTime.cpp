#include "plc/runtime/SysTime/SysTime.h"

#include <ctime>
#include <mutex>
#include <thread>

#include "plc/runtime/component.h"

namespace {
RTS_UI64 system_now_ns(void*) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return RTS_UI64(ts.tv_sec) * 1000000000ull + RTS_UI64(ts.tv_nsec);
}
void system_sleep_ms(void*, RTS_UI32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::mutex clock_mutex;
SysTimeClock current_clock{&system_now_ns, &system_sleep_ms, nullptr};
RTS_UI32 last_ms = 0;

SysTimeClock clock_copy() {
  std::lock_guard lock(clock_mutex);
  return current_clock;
}

RTS_UI32 systimegetms_call() { return SysTimeGetMs(); }
RTS_RESULT systimegetus_call(RTS_UI64* us) { return SysTimeGetUs(us); }
RTS_RESULT systimegetns_call(RTS_UI64* ns) { return SysTimeGetNs(ns); }

const CMP_EXT_FUNCTION_REF iec_exports[] = {
    RTS_IEC_EXPORT("systimegetus", systimegetus_call, 0, 0x03050500),
    RTS_IEC_EXPORT("systimegetns", systimegetns_call, 0, 0x03050500),
    RTS_IEC_EXPORT("systimegetms", systimegetms_call, 0, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF c_exports[] = {
    RTS_C_EXPORT(SysTimeGetMs), RTS_C_EXPORT(SysTimeGetUs), RTS_C_EXPORT(SysTimeGetNs), RTS_END_EXPORTS,
};
ComponentDescription description{"SysTime", CMPID_SysTime, RTS_VERSION, iec_exports, c_exports};
}  // namespace

void SysTimeSetClock(const SysTimeClock* clock) {
  std::lock_guard lock(clock_mutex);
  current_clock = clock ? *clock : SysTimeClock{&system_now_ns, &system_sleep_ms, nullptr};
  last_ms = 0;
}

void SysTimeSleep(RTS_UI32 ms) {
  SysTimeClock c = clock_copy();
  c.sleepMs(c.context, ms);
}

void SysTimeRealDeadline(RTS_UI32 ms, timespec* until, clockid_t clock) {
  clock_gettime(clock, until);
  until->tv_sec += ms / 1000;
  until->tv_nsec += long(ms % 1000) * 1000000L;
  if (until->tv_nsec >= 1000000000L) {
    ++until->tv_sec;
    until->tv_nsec -= 1000000000L;
  }
}

bool SysTimeTimedWait(RTS_UI32 timeoutMs, const std::function<bool(RTS_UI32)>& block) {
  if (timeoutMs == RTS_TIMEOUT_INFINITE) return block(RTS_TIMEOUT_INFINITE);
  SysTimeClock c = clock_copy();
  // Without a wait hook the time-out runs on real time, whatever the clock says.
  auto now_ns = [&c] { return c.waitMs ? c.nowNs(c.context) : system_now_ns(nullptr); };
  const RTS_UI64 start = now_ns();
  const RTS_UI64 span = RTS_UI64(timeoutMs) * 1000000u;
  for (;;) {
    RTS_UI64 elapsed = now_ns() - start;
    if (elapsed >= span) return block(0);
    auto left = static_cast<RTS_UI32>((span - elapsed + 999999u) / 1000000u);
    if (c.waitMs == nullptr) {
      if (block(left)) return true;
      continue;
    }
    if (block(0)) return true;  // what is already there costs no time
    RTS_UI32 real = c.waitMs(c.context, left);
    if (real != 0 && block(real)) return true;
  }
}

RTS_UI32 SysTimeGetMs() {
  SysTimeClock c = clock_copy();
  auto tick = static_cast<RTS_UI32>(c.nowNs(c.context) / 1000000u);
  std::lock_guard lock(clock_mutex);
  // A tick that goes backwards repeats the last value, unless the counter wrapped.
  if (tick < last_ms && !(last_ms > 0xFFFF0000u && tick < 0x1000u)) return last_ms;
  last_ms = tick;
  return tick;
}

RTS_RESULT SysTimeGetUs(RTS_UI64* us) {
  if (us == nullptr) return ERR_PARAMETER;
  SysTimeClock c = clock_copy();
  *us = c.nowNs(c.context) / 1000u;
  return ERR_OK;
}

RTS_RESULT SysTimeGetNs(RTS_UI64* ns) {
  if (ns == nullptr) return ERR_PARAMETER;
  SysTimeClock c = clock_copy();
  *ns = c.nowNs(c.context);
  return ERR_OK;
}

RTS_RESULT SysTime__Entry(CMInitStruct* init) { return RtsComponent<description>::Entry(init); }
