// Embedding the runtime: reference-counted start and stop, the idle task's communication
// cycle on the runtime clock, the start-up states, the start-hook places and the loader's
// built-in components.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "runtime_fixture.h"

namespace {
struct HookCall {
  int who;
  RTS_UI32 hook;
  RTS_I32 state;  // the start-up state the hook saw
};
std::mutex calls_mutex;
std::vector<HookCall> calls;
template <int Who>
RTS_RESULT start_hook(RTS_UI32 hook, RTS_UINTPTR, RTS_UINTPTR) {
  std::lock_guard lock(calls_mutex);
  calls.push_back({Who, hook, ZEVIzuduzuGetStartupState()});
  return ERR_OK;
}
std::vector<HookCall> take_calls() {
  std::lock_guard lock(calls_mutex);
  std::vector<HookCall> out;
  out.swap(calls);
  return out;
}

// The system clock, with every runtime sleep written down with the sleeping thread's name.
class RecordingClock {
 public:
  RecordingClock() {
    SysTimeClock c{&now, &sleep, this};
    SysTimeSetClock(&c);
  }
  ~RecordingClock() { SysTimeSetClock(nullptr); }
  std::vector<RTS_UI32> sleeps_of(const std::string& thread) {
    std::lock_guard lock(mutex_);
    std::vector<RTS_UI32> out;
    for (auto& [name, ms] : sleeps_)
      if (name == thread) out.push_back(ms);
    return out;
  }

 private:
  static RTS_UI64 now(void*) {
    return static_cast<RTS_UI64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  static void sleep(void* self, RTS_UI32 ms) {
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    auto* c = static_cast<RecordingClock*>(self);
    {
      std::lock_guard lock(c->mutex_);
      c->sleeps_.emplace_back(name, ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, RTS_UI32>> sleeps_;
};

class Embedding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Two places; a further function is refused and never called. The channel tables of the
    // older protocol take both places during static initialisation when the linker brings
    // them into this program; then the test's own functions get none.
    places = 0;
    if (ZEVIzuduzuRegisterHook(&start_hook<1>) == 0) ++places;
    if (ZEVIzuduzuRegisterHook(&start_hook<2>) == 0) ++places;
    ASSERT_TRUE(places == 0 || places == 2);
    ASSERT_EQ(ZEVIzuduzuRegisterHook(&start_hook<3>), 1);
  }
  void SetUp() override { take_calls(); }
  static inline std::size_t places = 0;
  RuntimeFolder folder;
};

TEST_F(Embedding, TwoStartsRunTheRuntimeOnceAndTheLastReleaseStopsIt) {
  EXPECT_EQ(ExitComponents(), 0);  // nothing started: nothing happens
  EXPECT_EQ(ZEVIzuduzuGetStartupState(), 3);
  ASSERT_EQ(InitComponents(), 0);
  EXPECT_EQ(ZEVIzuduzuGetStartupState(), 0);
  ASSERT_EQ(InitComponents(), 0);
  std::vector<HookCall> started = take_calls();
  ASSERT_EQ(started.size(), places);  // hook 3, once, to both registered functions in order
  if (places) {
    EXPECT_EQ(started[0].who, 1);
    EXPECT_EQ(started[1].who, 2);
    EXPECT_EQ(started[0].hook, 3u);
    EXPECT_EQ(started[0].state, 3);  // before the first communication cycle
  }
  EXPECT_EQ(ExitComponents(), 0);
  EXPECT_TRUE(take_calls().empty());
  EXPECT_NE(CMGetNumOfComponents(), 0);
  EXPECT_EQ(ZEVIzuduzuGetStartupState(), 0);
  EXPECT_EQ(ExitComponents(), 0);
  std::vector<HookCall> stopped = take_calls();
  ASSERT_EQ(stopped.size(), places);
  if (places) {
    EXPECT_EQ(stopped[0].hook, 13u);
    EXPECT_EQ(stopped[0].state, 3);  // hook 10 came first
  }
  EXPECT_EQ(CMGetNumOfComponents(), 0);
  EXPECT_EQ(ZEVIzuduzuGetStartupState(), 3);
  // and again, as after a failed connect
  ASSERT_EQ(InitComponents(), 0);
  EXPECT_EQ(ExitComponents(), 0);
  for (const HookCall& c : take_calls()) EXPECT_NE(c.who, 3);
}

TEST_F(Embedding, TheIdleTaskSleepsTenMillisecondsOnTheRuntimeClockBetweenCycles) {
  std::filesystem::copy_file(RTS_MODULE_PROBE, folder.path() / "RtsModuleProbe.so");
  folder.write("ZEVIzuduzu.ini", "[ComponentManager]\r\nComponent.1=./RtsModuleProbe.so\r\n");
  RecordingClock clock;
  ASSERT_EQ(InitComponents(), 0);
  RTS_VOID_FCTPTR fn = nullptr;
  ASSERT_EQ(CMGetAPI("ModuleProbeCycles", &fn, 0), ERR_OK);
  auto cycles = reinterpret_cast<RTS_I32 (*)()>(fn);
  for (int i = 0; i < 5000 && cycles() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ExitComponents(), 0);
  std::vector<RTS_UI32> sleeps = clock.sleeps_of("ZEVIzuduzuIdle");
  ASSERT_GE(sleeps.size(), 20u);
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](RTS_UI32 ms) { return ms == 10; }));
}

TEST_F(Embedding, SettingsFileNamesUpTo255Characters) {
  EXPECT_EQ(SetComponentsSettingsFile(std::string(255, 's').c_str()), 0);
  EXPECT_EQ(SetComponentsSettingsFile(std::string(256, 's').c_str()), 2);
  EXPECT_EQ(SetComponentsSettingsFile(""), 2);
  EXPECT_EQ(SetComponentsSettingsFile(nullptr), 2);
  EXPECT_EQ(SetComponentsSettingsFile("ZEVIzuduzu.ini"), 0);
}

TEST_F(Embedding, BuiltInComponentsComeWithoutAModuleFile) {
  RTS_HANDLE module = reinterpret_cast<RTS_HANDLE>(0x1234);
  PF_COMPONENT_ENTRY entry = nullptr;
  EXPECT_EQ(LoadComponentModule(nullptr, nullptr, &module, &entry), 2);
  EXPECT_EQ(LoadComponentModule("CmpBlkDrvUdp", nullptr, nullptr, &entry), 2);
  EXPECT_EQ(LoadComponentModule("CmpBlkDrvUdp", nullptr, &module, nullptr), 2);
  EXPECT_EQ(LoadComponentModule("NoSuchComponent", nullptr, &module, &entry), 1);
  // The block drivers come from the network stack's table, handed to the host.
  EXPECT_EQ(NetAddComponents(), ERR_OK);
  int built = 0;
  for (const BuiltInComponent* b = net_built_in_components; b->name; ++b, ++built) {
    SCOPED_TRACE(b->name);
    entry = nullptr;
    EXPECT_EQ(LoadComponentModule(b->name, "/nonexistent/folder", &module, &entry), 0);
    EXPECT_EQ(entry, b->entry);
    EXPECT_EQ(module, reinterpret_cast<RTS_HANDLE>(0x1234));  // no module file was touched
  }
  EXPECT_GT(built, 0);
}
}  // namespace
