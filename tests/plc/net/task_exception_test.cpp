// The drivers' shared answer to a failed communication task: the exception line, and a new
// task unless the driver only logs or its owner is stopping the failed one.
#include <gtest/gtest.h>

#include <atomic>

#include "net_fixture.h"
#include "plc/net/NetComponents/NetTaskException.h"
#include "plc/runtime/CmpLog/CmpLog.h"

namespace {
// Counts calls of the restart callback; each case sets it back to 0.
std::atomic<int> restarts{0};
void count_restart() { ++restarts; }
// If the task ever ran it would end itself; the cases never resume it.
void idle_body(SYS_TASK_PARAM* p) { SysTaskEnd(p->hTask, 0); }

// The cases vary three things: whether a restart callback is given, whether the owner has asked
// the task to stop, and the wording flag. With no callback the answer is ERR_OK and nothing
// restarts. With an exit request the answer is still handled, but nothing restarts. The flag
// switches the line's wording and logs 0x104 as the error id instead of ERR_FAILED.
TEST(NetTaskException, LogsTheLineAndRestartsUnlessStopping) {
  NetRuntime rt("[CmpRouter]\n");
  struct Case {
    const char* name;
    NetTaskRestart how;
    bool exitRequested;
    RTS_RESULT answer;
    int restarted;
    const char* line;
    RTS_RESULT errorId;
  } cases[] = {
      {"restarted", {0x30, false, &count_restart}, false, ERR_EXCEPTION_HANDLED, 1,
       "*EXCEPTION* <task>Failing task name 20+</task> <IP>0x0</IP> <BP>0x0</BP> <SP>0x0</SP>", ERR_FAILED},
      {"owner stopping: ends only", {0x30, false, &count_restart}, true, ERR_EXCEPTION_HANDLED, 0,
       "*EXCEPTION* <task>Failing task name 20+</task> <IP>0x0</IP> <BP>0x0</BP> <SP>0x0</SP>", ERR_FAILED},
      {"logged only: stays suspended", {0x30, false, nullptr}, false, ERR_OK, 0,
       "*EXCEPTION* <task>Failing task name 20+</task> <IP>0x0</IP> <BP>0x0</BP> <SP>0x0</SP>", ERR_FAILED},
      {"serial wording, code as error id", {0x30, true, &count_restart}, false, ERR_EXCEPTION_HANDLED, 1,
       "*EXCEPTION* task=<task>Failing task name 20+</task>, IP=<IP>0x0</IP>, BP=<BP>0x0</BP>, SP=<SP>0x0</SP>",
       0x104},
  };
  for (const Case& c : cases) {
    restarts = 0;
    LogEntry last{};
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE task = SysTaskCreate("Failing task name 20+", &idle_body, nullptr, 95, 0, 0, nullptr, &r);
    ASSERT_EQ(r, ERR_OK) << c.name;
    // A copy of the handle, so the call below works on the copy and leaves `task` usable.
    RTS_HANDLE slot = task;
    if (c.exitRequested) {
      // Asking for the exit hands back the task it was asked for.
      EXPECT_EQ(NetTaskRequestExit(&slot), task) << c.name;
    }
    EXPECT_EQ(NetTaskException(c.how, task, 0x104, RegContext{}), c.answer) << c.name;
    EXPECT_EQ(restarts, c.restarted) << c.name;
    // Walks the log to its last entry: a negative position ends the walk, and `last` keeps the
    // entry read before it.
    RTS_I32 pos = LogGetFirstEntry(nullptr, &last, &r);
    while (pos >= 0) pos = LogGetNextEntry(nullptr, pos, &last, &r);
    EXPECT_STREQ(last.szInfo, c.line) << c.name;
    EXPECT_EQ(last.iErrorId, c.errorId) << c.name;
    EXPECT_EQ(last.iClassId, LOG_EXCEPTION) << c.name;
    SysTaskExit(task, 0);  // never resumed: it leaves without running
  }
}
}  // namespace
