#pragma once
// Shared helpers for the runtime tests: a private working folder (the runtime finds its
// settings and log files relative to the current folder), a clock the test moves by hand,
// and a probe component that records the hooks it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

// Runs the test in a fresh folder and returns to the old one afterwards.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    old_ = std::filesystem::current_path();
    // Under $TMPDIR when set: a helper process's folder then lies where its starter removes it.
    std::string pattern = (std::filesystem::temp_directory_path() / "brimlet-rts-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::filesystem::current_path(dir_);
  }
  ~RuntimeFolder() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

 private:
  std::filesystem::path old_, dir_;
};

// A clock that only moves when the test (or a runtime sleep) moves it.
class ManualClock {
 public:
  ManualClock() {
    SysTimeClock c{&now, &sleep, this, &wait};
    SysTimeSetClock(&c);
  }
  ~ManualClock() { SysTimeSetClock(nullptr); }
  void advance_ms(RTS_UI64 ms) { ns_ += ms * 1000000u; }
  void set_ms(RTS_UI64 ms) { ns_ = ms * 1000000u; }
  RTS_UI64 slept_ms() const { return slept_; }

 private:
  static RTS_UI64 now(void* self) { return static_cast<ManualClock*>(self)->ns_; }
  static void sleep(void* self, RTS_UI32 ms) {
    auto* c = static_cast<ManualClock*>(self);
    c->ns_ += RTS_UI64(ms) * 1000000u;
    c->slept_ += ms;
  }
  // A timed wait lets its whole time-out pass at once.
  static RTS_UI32 wait(void* self, RTS_UI32 ms) {
    auto* c = static_cast<ManualClock*>(self);
    c->ns_ += RTS_UI64(ms) * 1000000u;
    c->waited_ += ms;
    return 0;
  }

 public:
  RTS_UI64 waited_ms() const { return waited_; }

 private:
  std::atomic<RTS_UI64> ns_{1000000000ull};
  std::atomic<RTS_UI64> waited_{0};
  std::atomic<RTS_UI64> slept_{0};
};

// Hooks received by the probe component, in order.
struct ProbeLog {
  std::mutex mutex;
  std::vector<RTS_UI32> hooks;
  std::atomic<int> cycles{0};
  RTS_RESULT answer_to_hook10 = 0;  // 10 keeps the shutdown repeating hook 10
  RTS_UI32 failing_hook = 0;         // a start hook the probe answers with 1
  bool defer_start = false;          // on hook 2, asks to end the start later
  bool ask_extra_cycle = false;      // on a cycle, ask for an extra one
  ManualClock* clock = nullptr;      // moved by `cycle_lasts_ms` before asking
  RTS_UI64 cycle_lasts_ms = 0;
  RTS_RESULT extra_cycle_result = -1;
  std::atomic<int> extra_cycles{0};
  std::vector<std::string> log_at_hook17;  // the default logger's texts just before it ends
  void clear() {
    std::lock_guard lock(mutex);
    hooks.clear();
    cycles = 0;
  }
  void note(RTS_UI32 what) {
    std::lock_guard lock(mutex);
    hooks.push_back(what);
  }
  std::vector<RTS_UI32> seen() {
    std::lock_guard lock(mutex);
    return hooks;
  }
};
ProbeLog& probe_log();
// The texts of a logger's entries, oldest first (null: the default logger).
std::vector<std::string> log_texts(RTS_HANDLE logger = nullptr);
bool logged(const std::string& text, RTS_HANDLE logger = nullptr);
RTS_RESULT Probe__Entry(CMInitStruct* init);
// A second probe exporting the same function name as the first.
RTS_RESULT Probe2__Entry(CMInitStruct* init);
RTS_I32 probe_answer();
RTS_I32 probe2_answer();
// The host's static table with the probe added at its end.
const StaticComponent* table_with_probe();
