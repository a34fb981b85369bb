#include "plc/runtime/SysTime/SysTime.h"

#include <ctime>
#include <mutex>
#include <memory>
#include <thread>

#include "plc/runtime/component.h"

namespace {
RTS_UI64 system_now_ns(void*) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return RTS_UI64(ts.tv_sec) * 1000000000ull + RTS_UI64(ts.tv_nsec);
}
void system_sleep_ms(void*, RTS_UI32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A replaced clock is held by shared pointer for the length of each call, so a replacement
// waits until no thread is inside the old one any more (a test may then free it). Callers
// never hold a lock while inside a clock: a replacement cannot be starved by threads that
// call the clock back to back. No pointer means the system clock, which needs no holding:
// its real sleeps must not hold up a replacement.
std::mutex clock_mutex;  // guards the pointer only
std::shared_ptr<const SysTimeClock> current_clock;
constexpr SysTimeClock system_clock{&system_now_ns, &system_sleep_ms, nullptr};
std::mutex last_mutex;
RTS_UI32 last_ms = 0;

std::shared_ptr<const SysTimeClock> clock_in_use() {
  std::lock_guard lock(clock_mutex);
  return current_clock;
}

template <typename F>
auto with_clock(F call) {
  std::shared_ptr<const SysTimeClock> held = clock_in_use();
  return call(held ? *held : system_clock);
}

RTS_UI64 now_ns() {
  return with_clock([](const SysTimeClock& c) { return c.nowNs(c.context); });
}
}  // namespace

void SysTimeSetClock(const SysTimeClock* clock) {
  std::shared_ptr<const SysTimeClock> old;
  {
    std::lock_guard lock(clock_mutex);
    old = std::exchange(current_clock, clock ? std::make_shared<const SysTimeClock>(*clock) : nullptr);
  }
  while (old && old.use_count() > 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
  std::lock_guard last(last_mutex);
  last_ms = 0;
}

void SysTimeSleep(RTS_UI32 ms) {
  std::shared_ptr<const SysTimeClock> held = clock_in_use();
  if (!held) {
    system_sleep_ms(nullptr, ms);
    return;
  }
  held->sleepMs(held->context, ms);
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
  // Without a wait hook the time-out runs on real time, whatever the clock says.
  const bool hooked = with_clock([](const SysTimeClock& c) { return c.waitMs != nullptr; });
  auto read = [hooked] { return hooked ? now_ns() : system_now_ns(nullptr); };
  const RTS_UI64 start = read();
  const RTS_UI64 span = RTS_UI64(timeoutMs) * 1000000u;
  for (;;) {
    RTS_UI64 elapsed = read() - start;
    if (elapsed >= span) return block(0);
    auto left = static_cast<RTS_UI32>((span - elapsed + 999999u) / 1000000u);
    if (!hooked) {
      if (block(left)) return true;
      continue;
    }
    if (block(0)) return true;  // what is already there costs no time
    RTS_UI32 real = with_clock([left](const SysTimeClock& c) { return c.waitMs ? c.waitMs(c.context, left) : left; });
    if (real != 0 && block(real)) return true;
  }
}

RTS_UI32 SysTimeGetMs() {
  auto tick = static_cast<RTS_UI32>(now_ns() / 1000000u);
  std::lock_guard lock(last_mutex);
  // A tick that goes backwards repeats the last value, unless the counter wrapped.
  if (tick < last_ms && !(last_ms > 0xFFFF0000u && tick < 0x1000u)) return last_ms;
  last_ms = tick;
  return tick;
}

RTS_RESULT SysTimeGetUs(RTS_UI64* us) {
  if (us == nullptr) return ERR_PARAMETER;
  *us = now_ns() / 1000u;
  return ERR_OK;
}

RTS_RESULT SysTimeGetNs(RTS_UI64* ns) {
  if (ns == nullptr) return ERR_PARAMETER;
  *ns = now_ns();
  return ERR_OK;
}

namespace {
const CMP_EXT_FUNCTION_REF time_iec_exports[] = {
    RTS_IEC_EXPORT("systimegetus", SysTimeGetUs, 0, 0x03050500),
    RTS_IEC_EXPORT("systimegetns", SysTimeGetNs, 0, 0x03050500),
    RTS_IEC_EXPORT("systimegetms", SysTimeGetMs, 0, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF time_c_exports[] = {
    RTS_C_EXPORT(SysTimeGetMs), RTS_C_EXPORT(SysTimeGetUs), RTS_C_EXPORT(SysTimeGetNs), RTS_END_EXPORTS,
};
ComponentDescription time_description{"SysTime", CMPID_SysTime, RTS_VERSION, time_iec_exports, time_c_exports};
}  // namespace

RTS_RESULT SysTime__Entry(CMInitStruct* init) { return RtsComponent<time_description>::Entry(init); }
