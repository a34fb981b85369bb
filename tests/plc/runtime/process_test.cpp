// Commands under the settings' policy, processes started and ended, and the absent interrupt driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysInt/SysInt.h"
#include "plc/runtime/SysProcess/SysProcess.h"
#include "runtime_fixture.h"

namespace {
// Each test gets a fresh working folder, so the settings file written by start is the only one the
// runtime can find; TearDown always calls CMExit, so every test must leave the runtime started
// when it ends.
class ProcessTest : public ::testing::Test {
 protected:
  // The ASSERT here returns only from this helper, not from the test, so a failed start still lets
  // the calling test go on and report its own mismatches.
  void start(const std::string& settings) {
    folder.write("ZEVIzuduzu.ini", settings);
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  }
  void TearDown() override { CMExit(); }
  RuntimeFolder folder;
};

TEST_F(ProcessTest, CommandPolicyFromTheSettings) {
  struct Case {
    const char* settings;
    const char* command;
    RTS_RESULT result;
  };
  // Only the first word of a command is compared with the Command.N entries. Any shell joining or
  // substitution (";", "$(", "|", "&&", backquotes, a line break) is refused even when that first
  // word is allowed. "AllowAll" lifts the check only when spelled in exactly that case, and empty
  // settings allow nothing.
  const Case cases[] = {
      {"Command.0=echo\n", "echo hello", ERR_OK},
      {"Command.0=echo\n", "echo hello;rm x", ERR_NO_ACCESS},   // a separator
      {"Command.0=echo\n", "echo $(id)", ERR_NO_ACCESS},
      {"Command.0=echo\n", "echo a|cat", ERR_NO_ACCESS},
      {"Command.0=echo\n", "echo a && id", ERR_NO_ACCESS},
      {"Command.0=echo\n", "echo `id`", ERR_NO_ACCESS},
      {"Command.0=echo\n", "echo a\nid", ERR_NO_ACCESS},       // a line break joins a second command
      {"Command.0=echo\n", "echo \"a b\" > out.txt", ERR_OK},  // quotes and redirection are allowed
      {"Command.0=echo\n", "ls", ERR_NO_ACCESS},
      {"Command.0=echo\n", "echoes x", ERR_NO_ACCESS},        // the whole first word must match
      {"Command.1=uname\n", "uname -s", ERR_OK},               // a missing Command.0 is passed over
      {"Command.0=echo\nCommand.2=uname\n", "uname", ERR_NO_ACCESS},  // the list ends at Command.1
      {"Command=AllowAll\n", "echo a;echo b", ERR_OK},
      {"Command=allowall\n", "echo a", ERR_NO_ACCESS},
      {"", "echo a", ERR_NO_ACCESS},
  };
  // Each case stops the runtime itself at the end of the loop, so the next start reads that case's
  // settings from a fresh file rather than keeping the previous policy.
  for (const Case& c : cases) {
    start(std::string("[SysProcess]\n") + c.settings);
    EXPECT_EQ(SysProcessCheckCommand(c.command), c.result) << c.settings << " / " << c.command;
    char output[64];
    // The result starts at -1 so that an execute call that never writes its result cannot pass a
    // case expecting ERR_OK or ERR_NO_ACCESS.
    RTS_RESULT r = -1;
    SysProcessExecuteCommand2(c.command, output, sizeof output, &r);
    EXPECT_EQ(r, c.result) << c.command;
    CMExit();
  }
  // Started once more so that the CMExit in TearDown has a running runtime to end, after the
  // loop's own CMExit.
  start("");
}

TEST_F(ProcessTest, CommandOutputIsCutToTheBuffer) {
  start("[SysProcess]\nCommand.0=echo\n");
  char output[64];
  RTS_RESULT r = -1;
  // The count includes the terminating zero: "hello\n" is 6 bytes plus 1 makes 7. With a 4-byte
  // buffer the output is cut to "hel" plus the zero, so the call returns 4.
  EXPECT_EQ(SysProcessExecuteCommand2("echo hello", output, sizeof output, &r), 7u);
  EXPECT_EQ(r, ERR_OK);
  EXPECT_STREQ(output, "hello\n");
  char small[4];
  EXPECT_EQ(SysProcessExecuteCommand2("echo hello", small, sizeof small, &r), 4u);
  EXPECT_STREQ(small, "hel");
  EXPECT_EQ(SysProcessExecuteCommand2(nullptr, small, sizeof small, &r), 0u);
  EXPECT_EQ(r, ERR_PARAMETER);
  EXPECT_EQ(SysProcessExecuteCommand2("echo x", small, 0, &r), 0u);
  EXPECT_EQ(r, ERR_PARAMETER);
  // The plain variant returns the command's own exit status (3 here), while the result is still
  // ERR_OK, because the command did run.
  EXPECT_EQ(SysProcessExecuteCommand("exit 3", &r), 3);
  EXPECT_EQ(r, ERR_OK);
}

TEST_F(ProcessTest, ProcessesStartSuspendedResumeAndEnd) {
  start("");
  RTS_RESULT r = -1;
  // A process created with the suspended flag still reports PROCESS_STATE_RUNNING and already has
  // a nonzero OS id before it is resumed.
  RTS_HANDLE p = SysProcessCreate("/bin/sleep", "30", SYSPROCESS_CREATEFLAG_SUSPENDED, &r);
  ASSERT_EQ(r, ERR_OK);
  RTS_I32 state = 0;
  EXPECT_EQ(SysProcessGetState(p, &state), ERR_OK);
  EXPECT_EQ(state, PROCESS_STATE_RUNNING);
  EXPECT_NE(SysProcessGetOSId(p, &r), 0u);
  EXPECT_EQ(SysProcessResume(p), ERR_OK);
  EXPECT_EQ(SysProcessTerminate(p), ERR_OK);

  // The arguments reach the program as they are: no shell runs what follows a ';'.
  std::string marker = folder.path().string() + "/injected";
  std::string arguments = "-c \"exit 0\"; touch " + marker;
  RTS_HANDLE quick = SysProcessCreate("/bin/sh", arguments.c_str(), 0, &r);
  ASSERT_EQ(r, ERR_OK);
  // This polls for about five seconds at most. The loop runs at least once because `state` still
  // holds RUNNING from the suspended process checked above.
  for (int i = 0; i < 5000 && state != PROCESS_STATE_TERMINATED; ++i) {
    SysProcessGetState(quick, &state);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(state, PROCESS_STATE_TERMINATED);
  // If the text after ';' had run as a second command, the marker file would exist; its absence
  // shows the argument string was not handed to a shell as one command line.
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(SysProcessFreeHandle(quick), ERR_OK);
  // A null program name yields an invalid handle together with ERR_PARAMETER.
  EXPECT_TRUE(rts_invalid(SysProcessCreate(nullptr, "", 0, &r)));
  EXPECT_EQ(r, ERR_PARAMETER);

  // The handle for the calling process maps to getpid(). Resuming it is a parameter error, while
  // terminating it answers ERR_FAILED.
  RTS_HANDLE self = SysProcessGetCurrentHandle(&r);
  EXPECT_EQ(SysProcessGetOSId(self, &r), RTS_UI32(getpid()));
  EXPECT_EQ(SysProcessResume(self), ERR_PARAMETER);
  EXPECT_EQ(SysProcessTerminate(self), ERR_FAILED);  // never the own process
  RTS_UI32 priority = 0;
  // The value read back is not the value written: setting 130 reads back as 255, so set and get do
  // not use one scale.
  EXPECT_EQ(SysProcessSetPriority(self, 130), ERR_OK);  // normal: the class every process starts in
  EXPECT_EQ(SysProcessGetPriority(self, &priority), ERR_OK);
  EXPECT_EQ(priority, 255u);
  EXPECT_EQ(SysProcessFreeHandle(self), ERR_OK);
}

// Opening an interrupt needs no driver: the handle is just the interrupt number, 5. Registering
// with a callback fails for lack of a driver, but a null callback is refused as a parameter error
// first.
TEST(SysInt, OnlyRegistrationExistsAndTheDriverIsMissing) {
  RTS_RESULT r = -1;
  RTS_HANDLE h = SysIntOpen(5, nullptr, &r);
  EXPECT_EQ(r, ERR_OK);
  EXPECT_EQ(reinterpret_cast<RTS_UINTPTR>(h), 5u);
  SysIntRegistration reg{h, 1, [](void*) {}, nullptr};
  EXPECT_EQ(SysIntRegister(&reg), ERR_FAILED);
  reg.callback = nullptr;
  EXPECT_EQ(SysIntRegister(&reg), ERR_PARAMETER);
  // Every control call is unimplemented, even close on a handle that opened successfully.
  for (RTS_RESULT answer : {SysIntEnable(h), SysIntDisable(h), SysIntEnableAll(), SysIntDisableAll(), SysIntLevel(h), SysIntClose(h)})
    EXPECT_EQ(answer, ERR_NOTIMPLEMENTED);
  EXPECT_TRUE(rts_invalid(SysIntOpenByName("irq", &r)));
  EXPECT_EQ(r, ERR_NOTIMPLEMENTED);
  RTS_UI8 request[8];
  // The 32-bit value is laid out low byte first (0x78 before 0x12); the remaining four bytes are
  // pinned to exactly what the encoder writes for interrupt 5.
  SysIntEncodeRequest(0x12345678u, 5, request);
  const RTS_UI8 expected[8] = {0x78, 0x56, 0x34, 0x12, 37, 0, 0, 0};
  EXPECT_EQ(std::memcmp(request, expected, 8), 0);
}
}  // namespace
