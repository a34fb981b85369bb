// Tasks: created suspended, resumed, cycling, stopped and joined; priorities; the idle task.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysExcept/SysExcept.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "runtime_fixture.h"

namespace {
// Waits (for real, bounded) until the condition holds; the bound only stops a broken test.
template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Task flags change on the task's thread while the test looks.
RTS_UI32 flags_of(const SYS_TASK_INFO* info) { return __atomic_load_n(&info->flags, __ATOMIC_ACQUIRE); }

struct Body {
  std::atomic<int> cycles{0};
  std::atomic<bool> release{false};  // lets a body that ignores its exit request go
  std::atomic<bool> ended{false};
};

// The pattern every runtime task follows.
void orderly_body(SYS_TASK_PARAM* p) {
  auto* b = static_cast<Body*>(p->pParam);
  SysTaskEnter(p->hTask);
  while (!SysTaskExitRequested(p)) {
    ++b->cycles;
    SysTaskWaitInterval(p->hTask);
  }
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}
// Ignores its exit request until the test lets it go, and never ends itself.
void stubborn_body(SYS_TASK_PARAM* p) {
  auto* b = static_cast<Body*>(p->pParam);
  while (!b->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  b->ended = true;
}
// Returns without SysTaskEnd.
void short_body(SYS_TASK_PARAM* p) { ++static_cast<Body*>(p->pParam)->cycles; }
void self_releasing_body(SYS_TASK_PARAM* p) {
  SysTaskAutoReleaseOnExit(p->hTask);
  ++static_cast<Body*>(p->pParam)->cycles;
  SysTaskEnd(p->hTask, 0);
}

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK); }
  void TearDown() override { CMExit(); }
  RTS_HANDLE create(const char* name, PFSYS_TASK_ENTRY entry, Body& body, RTS_UI32 interval = 0,
                    RTS_UI32 priority = 128) {
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE t = SysTaskCreate(name, entry, &body, priority, interval, 0, nullptr, &r);
    EXPECT_EQ(r, ERR_OK);
    return t;
  }
  static bool listed(RTS_HANDLE task) {
    RTS_RESULT r = ERR_OK;
    for (RTS_HANDLE t = SysTaskGetFirst(&r); !rts_invalid(t); t = SysTaskGetNext(t, &r))
      if (t == task) return true;
    return false;
  }
  RuntimeFolder folder;
};

TEST_F(TaskTest, CreatedSuspendedThenCyclesAndEndsInOrder) {
  Body body;
  RTS_HANDLE t = create("Cyclic", &orderly_body, body, 2000);
  SYS_TASK_INFO* info = nullptr;
  ASSERT_EQ(SysTaskGetInfo(t, &info), ERR_OK);
  EXPECT_EQ(flags_of(info), TASK_FLAG_SUSPENDED);
  EXPECT_EQ(body.cycles, 0);  // nothing runs before the resume
  EXPECT_EQ(SysTaskResume(t), ERR_OK);
  EXPECT_EQ(SysTaskResume(t), ERR_OK);  // not suspended any more: nothing to do
  ASSERT_TRUE(eventually([&] { return body.cycles >= 3; }));
  EXPECT_TRUE(flags_of(info) & TASK_FLAG_IN_CYCLE);
  RTS_HANDLE current = RTS_INVALID_HANDLE;
  EXPECT_EQ(SysTaskGetCurrent(&current), ERR_FAILED);  // the test's thread is no task
  EXPECT_EQ(SysTaskGetByOSHandle(SysTaskGetOSHandle(t)), t);
  EXPECT_EQ(SysTaskSetExit(t), ERR_OK);
  EXPECT_EQ(SysTaskJoin(t, 5000), ERR_OK);
  EXPECT_EQ(SysTaskExit(t, 2000), ERR_OK);
  EXPECT_FALSE(listed(t));
  EXPECT_EQ(SysTaskGetInfo(t, &info), ERR_PARAMETER);
}

TEST_F(TaskTest, NamesBelongToTheirTasks) {
  Body a, b;
  RTS_HANDLE inline_name = create("NineteenCharacters_", &orderly_body, a);
  RTS_HANDLE long_name = create("TwentyCharacterName_", &orderly_body, b);
  RTS_RESULT r = ERR_FAILED;
  EXPECT_STREQ(SysTaskGetName(inline_name, &r), "NineteenCharacters_");
  EXPECT_EQ(r, ERR_OK);
  EXPECT_STREQ(SysTaskGetName(long_name, &r), "TwentyCharacterName_");
  SYS_TASK_INFO* info = nullptr;
  SysTaskGetInfo(inline_name, &info);
  EXPECT_EQ(info->longName, nullptr);
  SysTaskGetInfo(long_name, &info);
  EXPECT_STREQ(info->name, "TwentyCharacterName");  // the inline copy keeps 19 characters
  EXPECT_EQ(SysTaskGetName(RTS_INVALID_HANDLE, &r), nullptr);
  EXPECT_EQ(r, ERR_PARAMETER);
  // The list runs newest first.
  EXPECT_EQ(SysTaskGetFirst(&r), long_name);
  EXPECT_EQ(SysTaskGetNext(long_name, &r), inline_name);
  EXPECT_TRUE(rts_invalid(SysTaskGetNext(inline_name, &r)));
  EXPECT_EQ(r, ERR_NO_OBJECT);
  // Never resumed: stopping them leaves without running their bodies.
  EXPECT_EQ(SysTaskExit(inline_name, 0), ERR_TIMEOUT);
  EXPECT_EQ(SysTaskExit(long_name, 0), ERR_TIMEOUT);
  EXPECT_EQ(a.cycles + b.cycles, 0);
}

TEST_F(TaskTest, ExitTimeOutsRunOnTheRuntimeClock) {
  struct Case {
    RTS_UI32 interval, timeout, waited;
  };
  const Case cases[] = {{0, RTS_UI32(-2), 200}, {10000, RTS_UI32(-2), 20}, {0, 1500, 1500}};
  ManualClock clock;
  int threads = thread_count();
  for (const Case& c : cases) {
    Body body;
    RTS_HANDLE t = create("Stubborn", &stubborn_body, body, c.interval);
    SysTaskResume(t);
    RTS_UI64 before = clock.waited_ms();
    // It neither ends nor can be killed: the stop fails after the whole time-out ...
    EXPECT_EQ(SysTaskExit(t, c.timeout), ERR_FAILED) << c.interval;
    EXPECT_EQ(clock.waited_ms() - before, c.waited) << c.interval;
    // ... and its record stays with it until the body returns.
    EXPECT_TRUE(listed(t));
    body.release = true;
    EXPECT_TRUE(eventually([&] { return thread_count() == threads; }));
    EXPECT_FALSE(listed(t));
  }
}

TEST_F(TaskTest, BodyThatReturnsWithoutEndingTakesTheKillPath) {
  Body body;
  RTS_HANDLE t = create("Short", &short_body, body);
  SysTaskResume(t);
  EXPECT_EQ(SysTaskJoin(t, 5000), ERR_OK);
  EXPECT_EQ(SysTaskExit(t, 100), ERR_TIMEOUT);
  EXPECT_FALSE(listed(t));
}

TEST_F(TaskTest, EndedTaskStopsWithoutWaitingAndAutoReleaseFreesItself) {
  ManualClock clock;
  Body body;
  RTS_HANDLE t = create("Orderly", &orderly_body, body, 1000);
  SysTaskResume(t);
  SysTaskSetExit(t);
  SYS_TASK_INFO* info = nullptr;
  SysTaskGetInfo(t, &info);
  ASSERT_TRUE(eventually([&] { return (flags_of(info) & TASK_FLAG_ENDED) != 0; }));
  RTS_UI64 before = clock.waited_ms();
  EXPECT_EQ(SysTaskExit(t, 5000), ERR_OK);
  EXPECT_EQ(clock.waited_ms(), before);

  Body self;
  int threads = thread_count();
  RTS_HANDLE s = create("SelfReleasing", &self_releasing_body, self);
  SysTaskResume(s);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads; }));
  EXPECT_FALSE(listed(s));
  EXPECT_EQ(self.cycles, 1);
  EXPECT_EQ(SysTaskExit(s, 0), ERR_PARAMETER);
}

// A task looks itself up while other tasks start and stop around it: each start writes its
// thread's id into a record the lookups walk past (ThreadSanitizer sees a race there if the
// id is not published safely), and each stop frees what the lookups may still be reading.
struct Looker {
  std::atomic<int> lookups{0};
  std::atomic<int> wrong{0};
};
void looking_body(SYS_TASK_PARAM* p) {
  auto* l = static_cast<Looker*>(p->pParam);
  SysTaskEnter(p->hTask);
  while (!SysTaskExitRequested(p)) {
    RTS_HANDLE me = RTS_INVALID_HANDLE;
    RTS_UINTPTR id = 0;
    SysTaskGetCurrentOSHandle(&id);
    if (SysTaskGetCurrent(&me) != ERR_OK || me != p->hTask || SysTaskGetByOSHandle(id) != p->hTask) ++l->wrong;
    ++l->lookups;
  }
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

TEST_F(TaskTest, LookupsFindTheirTaskWhileOthersStartAndStop) {
  Looker looker;
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE t = SysTaskCreate("Looker", &looking_body, &looker, 128, 0, 0, nullptr, &r);
  ASSERT_EQ(r, ERR_OK);
  SysTaskResume(t);
  ASSERT_TRUE(eventually([&] { return looker.lookups > 0; }));
  for (int i = 0; i < 60; ++i) {
    Body ran, never;
    RTS_HANDLE shortlived = create("Short", &short_body, ran);
    RTS_HANDLE unstarted = create("Unstarted", &short_body, never);
    SysTaskResume(shortlived);
    EXPECT_EQ(SysTaskJoin(shortlived, 5000), ERR_OK);
    EXPECT_EQ(SysTaskExit(shortlived, 100), ERR_TIMEOUT);  // returned without ending: the kill path
    EXPECT_EQ(SysTaskDestroy(unstarted), ERR_OK);
    Body self;
    SysTaskResume(create("SelfReleasing", &self_releasing_body, self));
    EXPECT_TRUE(eventually([&] { return self.cycles == 1; }));
  }
  int seen = looker.lookups;
  EXPECT_TRUE(eventually([&] { return looker.lookups > seen; }));
  SysTaskSetExit(t);
  EXPECT_EQ(SysTaskJoin(t, 5000), ERR_OK);
  EXPECT_EQ(SysTaskExit(t, 1000), ERR_OK);
  EXPECT_EQ(looker.wrong, 0);
}

TEST_F(TaskTest, SleepsAndIntervalsOnTheRuntimeClock) {
  ManualClock clock;
  RTS_UI64 us = 2500;
  RTS_UI64 before = clock.slept_ms();
  EXPECT_EQ(SysTaskWaitSleepUs(RTS_INVALID_HANDLE, &us), ERR_OK);
  EXPECT_EQ(clock.slept_ms() - before, 2u);  // the rest below a millisecond is spun
  us = 999;
  EXPECT_EQ(SysTaskWaitSleepUs(RTS_INVALID_HANDLE, &us), ERR_OK);
  EXPECT_EQ(clock.slept_ms() - before, 2u);
  us = 0;
  EXPECT_EQ(SysTaskWaitSleepUs(RTS_INVALID_HANDLE, &us), ERR_PARAMETER);
  EXPECT_EQ(SysTaskWaitSleepUs(RTS_INVALID_HANDLE, nullptr), ERR_PARAMETER);

  Body body;
  RTS_HANDLE t = create("Interval", &orderly_body, body, 0);
  RTS_UI32 interval = 0;
  EXPECT_EQ(SysTaskGetInterval(t, &interval), ERR_OK);
  EXPECT_EQ(interval, 1u);
  EXPECT_EQ(SysTaskSetInterval(t, 5000), ERR_FAILED);  // not cyclic: stays 0
  SYS_TASK_INFO* info = nullptr;
  SysTaskGetInfo(t, &info);
  EXPECT_EQ(info->interval, 0u);
  SysTaskExit(t, 0);
}

TEST_F(TaskTest, PriorityClassesMapThroughSettingsOrTheFixedTable) {
  struct Case {
    RTS_UI32 priority;
    RTS_I32 mapped, notMapped;
  };
  const Case without_keys[] = {{128, 128, 1}, {95, 95, 1}, {300, 300, 1}};
  for (const Case& c : without_keys) {
    RTS_I32 flag = -1;
    EXPECT_EQ(SysTaskGetConfiguredPriority(c.priority, &flag), c.mapped) << c.priority;
    EXPECT_EQ(flag, c.notMapped) << c.priority;
  }
  // Without keys the fixed table decides what the thread gets.
  Body body;
  RTS_HANDLE t = create("Priorities", &orderly_body, body, 0, 128);
  const std::pair<RTS_UI32, RTS_I32> fixed[] = {{128, -2}, {95, 0}, {64, 0}, {96, -1}, {224, -15}, {223, -2}};
  for (auto [priority, os] : fixed) {
    SysTaskSetPriority(t, priority);  // raising may be refused without privileges; the mapping stands
    RTS_I32 got = 99;
    RTS_UI32 stored = 0;
    EXPECT_EQ(SysTaskGetOSPriority(t, &got), ERR_OK);
    EXPECT_EQ(SysTaskGetPriority(t, &stored), ERR_OK);
    EXPECT_EQ(got, os) << priority;
    EXPECT_EQ(stored, priority);
  }
  SysTaskExit(t, 0);
}

// What a task's exception handler was told, and what it answers.
struct ExceptionSeen {
  std::mutex mutex;
  std::vector<RTS_HANDLE> tasks;
  std::vector<RTS_UI32> codes;
  std::vector<RegContext> contexts;
  std::atomic<RTS_RESULT> answer{ERR_OK};
  static ExceptionSeen& get() {
    static ExceptionSeen seen;
    return seen;
  }
  void reset(RTS_RESULT a) {
    std::lock_guard lock(mutex);
    tasks.clear();
    codes.clear();
    contexts.clear();
    answer = a;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return tasks.size();
  }
  static RTS_RESULT handler(RTS_HANDLE task, RTS_UI32 code, RegContext context) {
    ExceptionSeen& s = get();
    std::lock_guard lock(s.mutex);
    s.tasks.push_back(task);
    s.codes.push_back(code);
    s.contexts.push_back(context);
    return s.answer;
  }
};

struct Thrower {
  const char* what;
  void (*raise)();
  RTS_UI32 code;
};
const Thrower throwers[] = {
    {"std::exception", [] { throw std::runtime_error("body failed"); }, 0x104},
    {"out of memory", [] { throw std::bad_alloc(); }, 0x1C},
    {"not an std::exception", [] { throw 42; }, 0x104},
};
// Enters its cycle, then throws what the test chose.
void throwing_body(SYS_TASK_PARAM* p) {
  auto* b = static_cast<Body*>(p->pParam);
  SysTaskEnter(p->hTask);
  ++b->cycles;
  throwers[b->release ? 1 : 0].raise();
}
const Thrower* chosen = nullptr;
void chosen_body(SYS_TASK_PARAM* p) {
  ++static_cast<Body*>(p->pParam)->cycles;
  chosen->raise();
}

// Creates a task with the recording exception handler, resumes it and waits until it shows `flag`.
RTS_HANDLE run_until_flagged(const char* name, PFSYS_TASK_ENTRY entry, Body& body, RTS_UI32 flag,
                             SYS_TASK_INFO** info) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE t = SysTaskCreate(name, entry, &body, 128, 0, 0, &ExceptionSeen::handler, &r);
  EXPECT_EQ(r, ERR_OK) << name;
  EXPECT_EQ(SysTaskGetInfo(t, info), ERR_OK) << name;
  SysTaskResume(t);
  EXPECT_TRUE(*info && eventually([&] { return (flags_of(*info) & flag) != 0; })) << name;
  return t;
}

TEST_F(TaskTest, ExceptionEscapingTheBodyReachesItsHandlerAndSuspendsTheTask) {
  for (const Thrower& th : throwers) {
    ExceptionSeen& seen = ExceptionSeen::get();
    seen.reset(ERR_OK);
    chosen = &th;
    Body body;
    int threads = thread_count();
    SYS_TASK_INFO* info = nullptr;
    RTS_HANDLE t = run_until_flagged(th.what, &chosen_body, body, TASK_FLAG_SUSPENDED, &info);
    {
      std::lock_guard lock(seen.mutex);
      ASSERT_EQ(seen.tasks.size(), 1u) << th.what;
      EXPECT_EQ(seen.tasks[0], t) << th.what;
      EXPECT_EQ(seen.codes[0], th.code) << th.what;
      EXPECT_EQ(seen.contexts[0].IP, 0u);
      EXPECT_EQ(seen.contexts[0].BP, 0u);
      EXPECT_EQ(seen.contexts[0].SP, 0u);
    }
    // Not handled: flagged and suspended, still listed, and stopped like any other task.
    EXPECT_TRUE(flags_of(info) & TASK_FLAG_EXCEPTION);
    EXPECT_FALSE(flags_of(info) & TASK_FLAG_ENDED);
    EXPECT_TRUE(listed(t));
    EXPECT_EQ(SysTaskExit(t, 0), ERR_TIMEOUT) << th.what;
    EXPECT_FALSE(listed(t));
    EXPECT_TRUE(eventually([&] { return thread_count() == threads; }));
    EXPECT_EQ(body.cycles, 1);
  }
}

TEST_F(TaskTest, ResumedAfterAnExceptionTheTaskLeavesItsThread) {
  ExceptionSeen::get().reset(ERR_OK);
  Body body;
  SYS_TASK_INFO* info = nullptr;
  RTS_HANDLE t = run_until_flagged("Throwing", &throwing_body, body, TASK_FLAG_SUSPENDED, &info);
  EXPECT_EQ(SysTaskResume(t), ERR_OK);
  // The body is unwound: there is nothing to go on with, the thread ends without ending the task.
  EXPECT_EQ(SysTaskJoin(t, 5000), ERR_OK);
  EXPECT_EQ(body.cycles, 1);
  EXPECT_EQ(SysTaskExit(t, 100), ERR_TIMEOUT);
  EXPECT_FALSE(listed(t));
}

TEST_F(TaskTest, HandledExceptionEndsTheTaskAndAutoReleaseFreesIt) {
  ExceptionSeen& seen = ExceptionSeen::get();
  seen.reset(ERR_EXCEPTION_HANDLED);
  Body body;
  body.release = true;  // throws std::bad_alloc
  SYS_TASK_INFO* info = nullptr;
  RTS_HANDLE t = run_until_flagged("Handled", &throwing_body, body, TASK_FLAG_ENDED, &info);
  EXPECT_EQ(SysTaskExit(t, 5000), ERR_OK);
  EXPECT_FALSE(listed(t));

  seen.reset(ERR_EXCEPTION_HANDLED);
  Body self;
  int threads = thread_count();
  RTS_HANDLE s = SysTaskCreate("HandledSelf", &throwing_body, &self, 128, 0, 0, &ExceptionSeen::handler, nullptr);
  SysTaskAutoReleaseOnExit(s);
  SysTaskResume(s);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads && !listed(s); }));
  EXPECT_EQ(seen.count(), 1u);
  EXPECT_EQ(self.cycles, 1);
}

// A task that reports an exception itself with the force flag suspends itself until resumed.
void reporting_body(SYS_TASK_PARAM* p) {
  auto* b = static_cast<Body*>(p->pParam);
  SysTaskEnter(p->hTask);
  b->cycles = SysExceptGenerateException2(RTS_INVALID_HANDLE, 0x51, 0, RegContext{}, 1);
  b->ended = true;
  SysTaskEnd(p->hTask, 0);
}

TEST_F(TaskTest, ForcedExceptionSuspendsTheReportingTask) {
  ExceptionSeen::get().reset(ERR_OK);
  Body body;
  SYS_TASK_INFO* info = nullptr;
  RTS_HANDLE t = run_until_flagged("Reporting", &reporting_body, body, TASK_FLAG_SUSPENDED, &info);
  EXPECT_EQ(ExceptionSeen::get().count(), 1u);
  EXPECT_FALSE(body.ended);
  SysTaskResume(t);
  ASSERT_TRUE(eventually([&] { return body.ended.load(); }));
  EXPECT_EQ(body.cycles, ERR_EXCEPTION_HANDLED);
  EXPECT_EQ(SysTaskExit(t, 5000), ERR_OK);
  // Outside a task: not supported; a handle that names no task: failure.
  EXPECT_EQ(SysExceptGenerateException2(RTS_INVALID_HANDLE, 0x51, 0, RegContext{}, 1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(SysExceptGenerateException2(reinterpret_cast<RTS_HANDLE>(RTS_UINTPTR(1)), 0x51, 0, RegContext{}, 1),
            ERR_FAILED);
}

TEST(TaskSettings, ConfiguredClassMapsFromBaseClippedAtEnd) {
  RuntimeFolder folder;
  folder.write("ZEVIzuduzu.ini", "[SysTask]\r\nOSPriority.Normal.Base=2\r\nOSPriority.Normal.End=3\r\n");
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  const std::pair<RTS_UI32, RTS_I32> cases[] = {{128, 2}, {129, 3}, {150, 3}};
  for (auto [priority, os] : cases) {
    RTS_I32 flag = -1;
    EXPECT_EQ(SysTaskGetConfiguredPriority(priority, &flag), os) << priority;
    EXPECT_EQ(flag, 0);
  }
  // A callback of the priority event takes the mapping over.
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE e = EventOpen(EVT_TaskGetConfiguredPriority, CMPID_SysTask, &r);
  ASSERT_EQ(r, ERR_OK);
  PF_EVENT_CALLBACK answer = [](EventParam* p) {
    auto* asked = static_cast<EVTPARAM_SysTaskConfiguredPriority*>(p->pParameter);
    asked->osPriority = 7;
    asked->result = ERR_OK;
  };
  EventRegisterCallbackFunction(e, answer, 0);
  RTS_I32 flag = -1;
  EXPECT_EQ(SysTaskGetConfiguredPriority(128, &flag), 7);
  EXPECT_EQ(flag, 0);
  EventUnregisterCallbackFunction(e, answer);
  CMExit();
  EXPECT_TRUE(rts_invalid(SysTaskGetFirst(&r)));
  EXPECT_EQ(r, ERR_NOTINITIALIZED);
}

// Hook 20 reaches the event manager's cycle event; every cycle notes the runtime clock.
std::mutex cycle_mutex;
std::vector<RTS_UI32> cycle_times;
void note_cycle(EventParam*) {
  std::lock_guard lock(cycle_mutex);
  cycle_times.push_back(SysTimeGetMs());
}

TEST(IdleTask, DeliversTheCommunicationCycleEveryTenMillisecondsAndStopsOnExit) {
  RuntimeFolder folder;
  int threads = thread_count();
  ASSERT_EQ(InitComponents(), ERR_OK);
  // Only now: the start's wait for the first cycle reads the clock, and this one lets a
  // wait's whole time-out pass at once.
  auto clock = std::make_unique<ManualClock>();
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE idle = RTS_INVALID_HANDLE;
  for (RTS_HANDLE t = SysTaskGetFirst(&r); !rts_invalid(t); t = SysTaskGetNext(t, &r))
    if (std::strcmp(SysTaskGetName(t, nullptr), "ZEVIzuduzuIdle") == 0) idle = t;
  ASSERT_FALSE(rts_invalid(idle));
  RTS_UI32 priority = 0;
  SysTaskGetPriority(idle, &priority);
  EXPECT_EQ(priority, 128u);
  RTS_HANDLE cycle = EventOpen(0x00010005, CMPID_CmpEventMgr, &r);
  ASSERT_EQ(r, ERR_OK);
  EventRegisterCallbackFunction(cycle, &note_cycle, 0);
  auto count = [] {
    std::lock_guard lock(cycle_mutex);
    return cycle_times.size();
  };
  ASSERT_TRUE(eventually([&] { return count() >= 20; }));
  EventUnregisterCallbackFunction(cycle, &note_cycle);
  {
    // Nothing else sleeps on the clock, so each cycle is the idle task's 10 ms sleep apart.
    std::lock_guard lock(cycle_mutex);
    for (std::size_t i = 1; i < cycle_times.size(); ++i) EXPECT_EQ(cycle_times[i] - cycle_times[i - 1], 10u) << i;
  }
  // The stop waits for the task on real time (a test clock would let the wait pass at once).
  clock.reset();
  EXPECT_EQ(ExitComponents(), ERR_OK);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads; }));
}
}  // namespace
