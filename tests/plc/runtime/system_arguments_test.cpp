// The system services meet bad input (null and invalid handles, closed sockets, oversize
// buffers, unknown ports) with their result codes. Each call runs in a child process, so a
// crash fails its own row and nothing else.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysCom/SysCom.h"
#include "plc/runtime/SysDir/SysDir.h"
#include "plc/runtime/SysFile/SysFilePath.h"
#include "plc/runtime/SysProcess/SysProcess.h"
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"
#include "plc/runtime/SysSemProcess/SysSemProcess.h"
#include "plc/runtime/SysShm/SysShm.h"
#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "runtime_fixture.h"

namespace {
// One row of the table: a label used in failure messages, the call run in a child process, and the
// result code the row demands.
struct SystemCall {
  const char* what;
  std::function<RTS_RESULT()> call;
  RTS_RESULT expected;
};
// Every "(-1)" row passes this invalid handle; the labels write it as -1.
RTS_HANDLE const bad = RTS_INVALID_HANDLE;

template <typename F>
RTS_RESULT result_of(F f) {
  // Starts at -1, so a service that never writes its out-parameter answers -1 rather than a code
  // it chose.
  RTS_RESULT r = -1;
  f(&r);
  return r;
}

// A socket that was closed already: its descriptor number names nothing any more.
RTS_HANDLE closed_socket() {
  // The rows expecting ERR_PARAMETER with this stale handle (null buffer, size 0, null address)
  // only pass if the service checks its other arguments before it looks at the socket.
  RTS_HANDLE s = SysSockCreate(SOCKET_AF_INET, SOCKET_DGRAM, 0, nullptr);
  SysSockClose(s);
  return s;
}

// Does nothing; it only gives SysTaskCreate a non-null entry so that the null out-parameter is the
// one bad argument in the GetInfo row.
void task_body(SYS_TASK_PARAM*) {}

std::vector<SystemCall> task_and_socket_calls() {
  return {
      {"SysTaskCreate(null entry)", [] { return result_of([](RTS_RESULT* r) { SysTaskCreate("x", nullptr, nullptr, 0, 0, 0, nullptr, r); }); }, ERR_PARAMETER},
      {"SysTaskResume(-1)", [] { return SysTaskResume(bad); }, ERR_PARAMETER},
      {"SysTaskResume(null)", [] { return SysTaskResume(nullptr); }, ERR_PARAMETER},
      {"SysTaskSuspend(-1)", [] { return SysTaskSuspend(bad); }, ERR_PARAMETER},
      {"SysTaskExit(-1)", [] { return SysTaskExit(bad, 0); }, ERR_PARAMETER},
      {"SysTaskJoin(null)", [] { return SysTaskJoin(nullptr, 0); }, ERR_PARAMETER},
      {"SysTaskDestroy(stray)", [] { static SYS_TASK_INFO stray{}; return SysTaskDestroy(&stray); }, ERR_PARAMETER},
      {"SysTaskGetInfo(null out)", [] {
         // The task is never resumed, so the body never runs; SysTaskExit removes it again before
         // the row answers.
         RTS_HANDLE t = SysTaskCreate("Info", &task_body, nullptr, 128, 0, 0, nullptr, nullptr);
         RTS_RESULT r = SysTaskGetInfo(t, nullptr);
         SysTaskExit(t, 0);
         return r;
       }, ERR_PARAMETER},
      {"SysTaskGetPriority(-1)", [] { RTS_UI32 p; return SysTaskGetPriority(bad, &p); }, ERR_PARAMETER},
      {"SysTaskGetCurrent(null)", [] { return SysTaskGetCurrent(nullptr); }, ERR_PARAMETER},
      {"SysTaskGetNext(-1)", [] { return result_of([](RTS_RESULT* r) { SysTaskGetNext(bad, r); }); }, ERR_PARAMETER},
      {"SysTaskGetName(null)", [] { return result_of([](RTS_RESULT* r) { SysTaskGetName(nullptr, r); }); }, ERR_PARAMETER},
      {"SysTaskCheckStack", [] { return SysTaskCheckStack(bad, nullptr); }, ERR_NOTIMPLEMENTED},
      {"SysSockClose(-1)", [] { return SysSockClose(bad); }, ERR_PARAMETER},
      {"SysSockClose(closed)", [] { return SysSockClose(closed_socket()); }, ERR_SOCK_NOTSOCKET},
      {"SysSockRecv(closed)", [] { char b[4]; return result_of([&](RTS_RESULT* r) { SysSockRecv(closed_socket(), b, 4, 0, r); }); }, ERR_SOCK_NOTSOCKET},
      {"SysSockSend(null buffer)", [] { return result_of([](RTS_RESULT* r) { SysSockSend(closed_socket(), nullptr, 4, 0, r); }); }, ERR_PARAMETER},
      {"SysSockRecv(size 0)", [] { char b[1]; return result_of([&](RTS_RESULT* r) { SysSockRecv(closed_socket(), b, 0, 0, r); }); }, ERR_PARAMETER},
      {"SysSockSendTo(null address)", [] { return result_of([](RTS_RESULT* r) { SysSockSendTo(closed_socket(), "x", 1, 0, nullptr, 16, r); }); }, ERR_PARAMETER},
      {"SysSockBind(null address)", [] { return SysSockBind(closed_socket(), nullptr, 16); }, ERR_PARAMETER},
      {"SysSockGetSockName(short length)", [] { SOCKADDRESS a; RTS_I32 n = 15; return SysSockGetSockName(closed_socket(), &a, &n); }, ERR_PARAMETER},
      {"SysSockSelect(closed)", [] {
         // A read set of one entry holding the stale socket handle.
         SOCKET_FD_SET set{1, {closed_socket()}};
         // A zero time-out makes the select return at once instead of waiting on a socket that
         // cannot become ready.
         SOCKET_TIMEVAL zero{0, 0};
         RTS_I32 ready = 0;
         return SysSockSelect(0, &set, nullptr, nullptr, &zero, &ready);
       }, ERR_SOCK_NOTSOCKET},
      {"SysSockSelect(count beyond 64)", [] {
         // Only the first 64 handles count, whatever the count says.
         SOCKET_FD_SET set{};
         // The count claims far more entries than the array holds, so a service that trusted it
         // would read past the array.
         set.fd_count = 1000000;
         // Every slot holds handle 0, so all entries inside the array are defined values.
         for (RTS_HANDLE& h : set.fd_array) h = reinterpret_cast<RTS_HANDLE>(std::intptr_t(0));
         SOCKET_TIMEVAL zero{0, 0};
         RTS_I32 ready = 0;
         SysSockSelect(0, nullptr, &set, nullptr, &zero, &ready);
         // The select's own result is ignored; only the ready count is judged, and any count above
         // 64 fails the row.
         return ready <= 64 ? ERR_OK : ERR_FAILED;
       }, ERR_OK},
      {"SysSockIoctl(null argument)", [] { return SysSockIoctl(closed_socket(), SOCKET_FIONREAD, nullptr); }, ERR_PARAMETER},
      {"SysSockSetOption(negative length)", [] { RTS_I32 v = 1; return SysSockSetOption(closed_socket(), SOCKET_SOL, SOCKET_SO_BROADCAST, reinterpret_cast<char*>(&v), -1); }, ERR_PARAMETER},
      {"SysSockCreate(bad family)", [] { return result_of([](RTS_RESULT* r) { SysSockCreate(12345, SOCKET_DGRAM, 0, r); }); }, ERR_SOCK_AFNOSUPPORT},
      {"SysSockCreateUdp(port beyond 65535)", [] { return result_of([](RTS_RESULT* r) { SysSockCreateUdp(nullptr, 70000, r); }); }, ERR_FAILED},
      {"SysSockRecvFromUdp(null peer)", [] { char b[4]; return result_of([&](RTS_RESULT* r) { SysSockRecvFromUdp(closed_socket(), b, 4, nullptr, r); }); }, ERR_PARAMETER},
      {"SysSockGetHostByName(null out)", [] { return SysSockGetHostByName("localhost", nullptr); }, ERR_PARAMETER},
      {"SysSockGetHostByName(unknown)", [] { SOCK_HOSTENT h; return SysSockGetHostByName("bad host name!", &h); }, ERR_FAILED},
      {"SysSockInetNtoa(size 0)", [] { RTS_UI32 a = 0; char b[1]; return SysSockInetNtoa(&a, b, 0); }, ERR_PARAMETER},
  };
}
std::vector<SystemCall> shared_memory_calls() {
  return {
      {"SysSharedMemoryCreate(null name)", [] { RTS_SIZE n = 4; return result_of([&](RTS_RESULT* r) { SysSharedMemoryCreate(nullptr, 0, &n, r); }); }, ERR_PARAMETER},
      {"SysSharedMemoryOpen(null size)", [] { return result_of([](RTS_RESULT* r) { SysSharedMemoryOpen("x", 0, nullptr, r); }); }, ERR_PARAMETER},
      {"SysSharedMemoryCreate(name too long)", [] {
         // A 300-character name, which the row expects the service to refuse with ERR_PARAMETER.
         std::string name(300, 'n');
         RTS_SIZE n = 4;
         return result_of([&](RTS_RESULT* r) { SysSharedMemoryCreate(name.c_str(), 0, &n, r); });
       }, ERR_PARAMETER},
      {"SysSharedMemoryClose(-1)", [] { return SysSharedMemoryClose(bad); }, ERR_PARAMETER},
      {"SysSharedMemoryDelete(null)", [] { return SysSharedMemoryDelete(nullptr); }, ERR_PARAMETER},
      {"SysSharedMemoryRead(-1)", [] { RTS_UI8 b[4]; return result_of([&](RTS_RESULT* r) { SysSharedMemoryRead(bad, 0, b, 4, r); }); }, ERR_PARAMETER},
      {"SysSharedMemoryWrite(oversize)", [] {
         // The process id keeps the name apart from that of any other test process running at the
         // same time; each row's child has its own id.
         std::string name = "BrimletOversize" + std::to_string(getpid());
         RTS_SIZE n = 16;
         RTS_HANDLE h = SysSharedMemoryCreate(name.c_str(), 0, &n, nullptr);
         RTS_UI8 big[64] = {};
         // Offset 8 plus 64 bytes reaches byte 72 of a 16-byte area.
         RTS_RESULT r = result_of([&](RTS_RESULT* out) { SysSharedMemoryWrite(h, 8, big, sizeof big, out); });
         // An offset of all ones plus 2 bytes wraps to 1 if the two are added, which would look as
         // if it fits inside the 16 bytes; the row demands the same refusal as the plain oversize
         // write.
         RTS_RESULT wrapped = result_of([&](RTS_RESULT* out) { SysSharedMemoryWrite(h, ~RTS_SIZE{0}, big, 2, out); });
         SysSharedMemoryClose(h);
         // Both writes must give the same code; if they differ, ERR_FAILED fails the row whatever
         // the first code was.
         return r == wrapped ? r : ERR_FAILED;
       }, ERR_PARAMETER},
      {"SysSemProcessCreate(null)", [] { return result_of([](RTS_RESULT* r) { SysSemProcessCreate(nullptr, r); }); }, ERR_PARAMETER},
      {"SysSemProcessEnter(-1)", [] { return SysSemProcessEnter(bad, 0); }, ERR_PARAMETER},
      {"SysSemProcessLeave(null)", [] { return SysSemProcessLeave(nullptr); }, ERR_PARAMETER},
      {"SysSemProcessDelete(-1)", [] { return SysSemProcessDelete(bad); }, ERR_PARAMETER},
  };
}

std::vector<SystemCall> serial_calls() {
  return {
      {"SysComOpen(0)", [] { return result_of([](RTS_RESULT* r) { SysComOpen(0, r); }); }, ERR_PARAMETER},
      {"SysComOpen(unknown port)", [] { return result_of([](RTS_RESULT* r) { SysComOpen(4000, r); }); }, ERR_FAILED},
      {"SysComOpen2(null)", [] { return result_of([](RTS_RESULT* r) { SysComOpen2(nullptr, nullptr, r); }); }, ERR_PARAMETER},
      {"SysComSetSettings(-1)", [] { COM_Settings s{}; return SysComSetSettings(bad, &s, nullptr); }, ERR_PARAMETER},
      {"SysComGetSettings(-1)", [] { return SysComGetSettings(bad, nullptr, nullptr); }, ERR_PARAMETER},
      {"SysComRead(-1)", [] { RTS_UI8 b[4]; return result_of([&](RTS_RESULT* r) { SysComRead(bad, b, 4, 0, r); }); }, ERR_PARAMETER},
      {"SysComWrite(null data)", [] { return result_of([](RTS_RESULT* r) { SysComWrite(bad, nullptr, 4, 0, r); }); }, ERR_PARAMETER},
      {"SysComPurge(-1)", [] { return SysComPurge(bad); }, ERR_PARAMETER},
      {"SysComSetTimeout(null)", [] { return SysComSetTimeout(nullptr, 5); }, ERR_PARAMETER},
      {"SysComClose(-1)", [] { return SysComClose(bad); }, ERR_PARAMETER},
  };
}

std::vector<SystemCall> file_system_calls() {
  return {
      {"SysDirOpen(null)", [] { return result_of([](RTS_RESULT* r) { SysDirOpen(nullptr, nullptr, 0, nullptr, r); }); }, ERR_PARAMETER},
      {"SysDirOpen_(name too long)", [] {
         // PATH_MAX characters plus the terminating zero take PATH_MAX + 1 bytes.
         std::string name(PATH_MAX, 'd');
         return result_of([&](RTS_RESULT* r) { SysDirOpen_(name.c_str(), nullptr, 0, nullptr, r); });
       }, ERR_DIR_NAME_TOO_LONG},
      {"SysDirRead(-1)", [] { char b[8]; DirInfo i; return SysDirRead(bad, b, 8, &i); }, ERR_PARAMETER},
      {"SysDirRead(null buffer)", [] {
         // Opening the root is assumed to succeed; its result is not checked.
         RTS_HANDLE h = SysDirOpen_("/", nullptr, 0, nullptr, nullptr);
         RTS_RESULT r = SysDirRead(h, nullptr, 8, nullptr);
         SysDirClose(h);
         return r;
       }, ERR_PARAMETER},
      {"SysDirRead(name cut)", [] {
         // The loop stops at the first result that is not ERR_OK, so any other failure on the way
         // ends the row with that code instead of ERR_BUFFERSIZE.
         RTS_HANDLE h = SysDirOpen_("/", nullptr, 0, nullptr, nullptr);
         char b[2];
         RTS_RESULT r = ERR_OK;
         while (r == ERR_OK) r = SysDirRead(h, b, sizeof b, nullptr);  // "." fits; ".." does not
         SysDirClose(h);
         return r;
       }, ERR_BUFFERSIZE},
      {"SysDirClose(-1)", [] { return SysDirClose(bad); }, ERR_OK},
      {"SysDirCreate(null)", [] { return SysDirCreate(nullptr); }, ERR_PARAMETER},
      {"SysDirDelete2(root, recursive)", [] { return SysDirDelete2("/", 1, 1); }, ERR_PARAMETER},
      {"SysDirCopy(null)", [] { return SysDirCopy(nullptr, "x", 1, 1); }, ERR_PARAMETER},
      {"SysDirGetCurrent(size 0)", [] { char b[1]; return SysDirGetCurrent(b, 0); }, ERR_PARAMETER},
      {"SysFileGetFullPath2(huge name)", [] {
         // Far longer than the SYSFILE_PATH_SIZE output buffer can hold.
         std::string name(100000, 'n');
         char path[SYSFILE_PATH_SIZE];
         return SysFileGetFullPath2(name.c_str(), 0, path, sizeof path);
       }, ERR_BUFFERSIZE},  // refused whole, never cut
      {"SysFileGetNextConfiguredPath2(-1)", [] { return result_of([](RTS_RESULT* r) { SysFileGetNextConfiguredPath2(bad, nullptr, 0, nullptr, 0, 0, r); }); }, ERR_PARAMETER},
      {"SysFilePlcLogicPrefix(null name)", [] { char b[8]; return SysFilePlcLogicPrefix(b, 8, "", nullptr, ".x"); }, ERR_PARAMETER},
      {"SysFileIsBlacklisted(null)", [] { return SysFileIsBlacklisted(nullptr); }, ERR_PARAMETER},
      {"SysTimeRtcConvertUtcToDate(null)", [] { return SysTimeRtcConvertUtcToDate(0, nullptr); }, ERR_PARAMETER},
      {"SysTimeRtcHighResToDate(huge)", [] { RTS_UI64 t = ~RTS_UI64{0}; RTS_SYSTIMEDATE d; return SysTimeRtcConvertHighResToDate(&t, &d); }, ERR_PARAMETER},
      {"SysTimeRtcGetTimezone(null)", [] { return SysTimeRtcGetTimezone(nullptr); }, ERR_PARAMETER},
      {"SysProcessExecuteCommand2(null)", [] { char b[4]; return result_of([&](RTS_RESULT* r) { SysProcessExecuteCommand2(nullptr, b, 4, r); }); }, ERR_PARAMETER},
      {"SysProcessExecuteCommand2(no policy)", [] { char b[4]; return result_of([&](RTS_RESULT* r) { SysProcessExecuteCommand2("id", b, 4, r); }); }, ERR_NO_ACCESS},
      {"SysProcessGetState(-1)", [] { RTS_I32 s; return SysProcessGetState(bad, &s); }, ERR_PARAMETER},
      {"SysProcessTerminate(null)", [] { return SysProcessTerminate(nullptr); }, ERR_PARAMETER},
      {"SysProcessGetOSId(-1)", [] { return result_of([](RTS_RESULT* r) { SysProcessGetOSId(bad, r); }); }, ERR_PARAMETER},
  };
}

// Joins the four tables in this order; a row's position here is the number in its test name.
std::vector<SystemCall> calls() {
  std::vector<SystemCall> all;
  // Each part() call returns a fresh temporary vector, so moving its rows out leaves no other copy
  // in use.
  for (auto part : {&task_and_socket_calls, &shared_memory_calls, &serial_calls, &file_system_calls})
    for (SystemCall& c : part()) all.push_back(std::move(c));
  return all;
}

// Runs the call in a child and brings its result back through a pipe; a child that dies
// before it answers is a crash.
bool answer_in_child(const SystemCall& c, RTS_RESULT* answer) {
  // The child writes its result into link[1] and the parent reads it from link[0].
  int link[2];
  if (pipe(link) != 0) return false;
  // A failed fork returns -1 and takes the parent branch: the read then meets end of file, because
  // the write end is already closed, and the row counts as crashed.
  pid_t child = fork();
  if (child == 0) {
    // The child only writes, so it drops its copy of the read end.
    close(link[0]);
    RTS_RESULT r = c.call();
    // _exit runs no atexit handlers or static destructors in the child; exit status 1 marks a
    // short write of the answer.
    _exit(write(link[1], &r, sizeof r) == sizeof r ? 0 : 1);
  }
  // Once the parent closes its write end, the child holds the only one, so the read ends with end
  // of file when the child dies instead of blocking forever.
  close(link[1]);
  // A child that crashed before writing leaves n at 0, or at -1 on a read error.
  ssize_t n = read(link[0], answer, sizeof *answer);
  close(link[0]);
  int status = 0;
  // Reaps the child and collects how it ended, so a finished row leaves no zombie process behind.
  waitpid(child, &status, 0);
  // A row passes only with a complete answer and a normal exit with status 0; a child killed by a
  // signal fails WIFEXITED.
  return n == sizeof *answer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The runtime is set up once for the whole suite, and every row's child starts from the parent's
// initialized state through fork.
class SystemArguments : public ::testing::TestWithParam<SystemCall> {
 protected:
  static void SetUpTestSuite() {
    // The folder is created before CMInit2 and deleted only after CMExit, so it outlives the
    // runtime.
    folder = new RuntimeFolder;
    // A failed initialization stops this setup here, so no row runs against an uninitialized
    // runtime.
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  }
  static void TearDownTestSuite() {
    CMExit();
    delete folder;
  }
  static RuntimeFolder* folder;
};
// The static member needs one definition outside the class.
RuntimeFolder* SystemArguments::folder = nullptr;

TEST_P(SystemArguments, AnswerTheirResultAndNeverCrash) {
  RTS_RESULT answer = -1;
  // ASSERT stops the test here, so the comparison below only ever sees an answer the child
  // actually sent.
  ASSERT_TRUE(answer_in_child(GetParam(), &answer)) << GetParam().what << " crashed";
  EXPECT_EQ(answer, GetParam().expected) << GetParam().what;
}
// Test names must be letters, digits or underscores, which the labels with spaces and parentheses
// are not, so each row is named by its index; the label still shows up in the failure messages.
INSTANTIATE_TEST_SUITE_P(Services, SystemArguments, ::testing::ValuesIn(calls()),
                         [](const ::testing::TestParamInfo<SystemCall>& info) { return "Call" + std::to_string(info.index); });
}  // namespace
