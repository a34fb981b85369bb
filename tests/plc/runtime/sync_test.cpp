// Semaphores, events, the clocks and the atomic operations.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysExcept/SysExcept.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysModule/SysModule.h"
#include "plc/runtime/SysOut/SysOut.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "runtime_fixture.h"

namespace {
TEST(SysSem, RecursiveForTheOwnerBusyForOthers) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE sem = SysSemCreate(&r);
  ASSERT_EQ(r, ERR_OK);
  ASSERT_EQ(SysSemEnter(sem), ERR_OK);
  // The owner may enter again without blocking, which makes the depth two.
  EXPECT_EQ(SysSemTry(sem), ERR_OK);  // recursion
  RTS_RESULT other = ERR_OK;
  // The thread is joined at once, so other is read only after it has been written.
  std::thread([&] { other = SysSemTry(sem); }).join();
  // Another thread cannot take a held semaphore and gets ERR_FAILED rather than blocking.
  EXPECT_EQ(other, ERR_FAILED);
  SysSemLeave(sem);
  // Two leaves match the two entries. Only after both can another thread take it.
  SysSemLeave(sem);
  std::thread([&] {
    other = SysSemTry(sem);
    // Leaves again, so the semaphore is not held when it is deleted.
    if (other == ERR_OK) SysSemLeave(sem);
  }).join();
  EXPECT_EQ(other, ERR_OK);
  EXPECT_EQ(SysSemDelete(sem), ERR_OK);
  EXPECT_EQ(SysSemEnter(RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(SysSemDelete(nullptr), ERR_PARAMETER);
}

TEST(SysEvent, AutoResetAndSharedByName) {
  RTS_RESULT r = ERR_OK;
  // A null name makes an event of this process only.
  RTS_HANDLE e = SysEventCreate(nullptr, &r);
  // An event that is not set times out at once with a wait of 0.
  EXPECT_EQ(SysEventWait(e, 0), ERR_TIMEOUT);
  SysEventSet(e);
  EXPECT_EQ(SysEventWait(e, 0), ERR_OK);
  EXPECT_EQ(SysEventWait(e, 0), ERR_TIMEOUT);  // the signal was taken
  SysEventDelete(e);

  std::string name = "Shared" + std::to_string(getpid());
  RTS_HANDLE a = SysEventCreate(name.c_str(), &r);
  // A second create with the same name opens the same event, so a set through a wakes a waiter on
  // b.
  RTS_HANDLE b = SysEventCreate(name.c_str(), &r);
  RTS_RESULT waited = ERR_FAILED;
  // The signal is kept until a wait takes it, as the unnamed event above shows. So a set that
  // comes before the waiter starts still ends its wait.
  std::thread waiter([&] { waited = SysEventWait(b, 0xFFFFFFFF); });
  SysEventSet(a);
  waiter.join();
  EXPECT_EQ(waited, ERR_OK);
  SysEventDelete(a);
  SysEventDelete(b);
  EXPECT_EQ(SysEventSet(RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(SysEventWait(RTS_INVALID_HANDLE, 0), ERR_PARAMETER);
}

TEST(SysEvent, NamedEventsAreSharedWithOtherProcesses) {
  std::string name = "BrimletTest" + std::to_string(getpid());
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE mine = SysEventCreate(name.c_str(), &r);
  ASSERT_EQ(r, ERR_OK);
  // A named event is kept in /dev/shm, under its name with "Global\" in front.
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/Global\\" + name));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RTS_RESULT opened = ERR_FAILED;
    // Opening an existing named event answers ERR_OK here, where a second process semaphore
    // answers ERR_DUPLICATE.
    RTS_HANDLE theirs = SysEventCreate(name.c_str(), &opened);
    RTS_RESULT set = opened == ERR_OK ? SysEventSet(theirs) : opened;
    if (opened == ERR_OK) SysEventDelete(theirs);
    // The exit code carries the set's result, and the parent expects 0.
    _exit(set);
  }
  // The bound only guards against a broken child; the set ends the wait at once.
  EXPECT_EQ(SysEventWait(mine, 10000), ERR_OK);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(SysEventDelete(mine), ERR_OK);
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/Global\\" + name));  // the last handle ends the event
}

// A process killed while it waits on a named event must not take the name down with it:
// signalling and waiting on it afterwards still work (they once hung for ever).
TEST(SysEvent, ANamedEventOutlivesAWaiterThatWasKilled) {
  std::string name = "BrimletTestKilled" + std::to_string(getpid());
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE mine = SysEventCreate(name.c_str(), &r);
  ASSERT_EQ(r, ERR_OK);
  pid_t waiter = fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    // A null result pointer is accepted.
    RTS_HANDLE theirs = SysEventCreate(name.c_str(), nullptr);
    SysEventWait(theirs, 0xFFFFFFFF);
    _exit(0);
  }
  // The sleep only makes it likely that the child is already inside its wait when it is killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the child is inside its wait
  kill(waiter, SIGKILL);
  waitpid(waiter, nullptr, 0);
  // Checked in a child that an alarm ends, so a hang fails the test instead of stopping the run.
  pid_t checker = fork();
  ASSERT_GE(checker, 0);
  if (checker == 0) {
    // SIGALRM's default action ends the checker, so a hang turns into a death by signal that the
    // parent sees as failure.
    alarm(10);
    for (int round = 0; round < 3; ++round) {
      // The setter sets after 20 ms, so the wait is really blocked when the signal comes. Three
      // rounds show the event keeps working. The handle came across the fork with the checker.
      std::thread setter([mine] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SysEventSet(mine);
      });
      RTS_RESULT waited = SysEventWait(mine, 5000);
      setter.join();
      if (waited != ERR_OK) _exit(1);
    }
    _exit(0);
  }
  int status = -1;
  waitpid(checker, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(SysEventDelete(mine), ERR_OK);
  std::filesystem::remove("/dev/shm/Global\\" + name);  // the killed opener never closed it
}

TEST(SysTime, ReplacedClockDrivesEveryReading) {
  ManualClock clock;
  clock.set_ms(1000);
  EXPECT_EQ(SysTimeGetMs(), 1000u);
  clock.set_ms(999);  // a step back repeats the last value
  EXPECT_EQ(SysTimeGetMs(), 1000u);
  clock.set_ms(0xFFFF8000ull);
  EXPECT_EQ(SysTimeGetMs(), 0xFFFF8000u);
  // 0x1000000010 ms is more than 32 bits, and only its low word 0x10 comes back.
  clock.set_ms(0x1000000010ull);  // the 32-bit counter wrapped to 0x10
  EXPECT_EQ(SysTimeGetMs(), 0x10u);
  RTS_UI64 us = 0;
  clock.set_ms(5);
  // Reads the clock at 5 ms as 5000 µs, even though GetMs last answered 0x10. The hold on a step
  // back does not apply to this reading.
  EXPECT_EQ(SysTimeGetUs(&us), ERR_OK);
  EXPECT_EQ(us, 5000u);
  EXPECT_EQ(SysTimeGetNs(nullptr), ERR_PARAMETER);
  // The sleep goes to the replaced clock, which records 250 ms.
  SysTimeSleep(250);
  EXPECT_EQ(clock.slept_ms(), 250u);
}

TEST(SysTime, TimedWaitsRunOnTheReplacedClock) {
  ManualClock clock;
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE e = SysEventCreate(nullptr, &r);
  auto before = std::chrono::steady_clock::now();
  RTS_UI32 start = SysTimeGetMs();
  EXPECT_EQ(SysEventWait(e, 1500), ERR_TIMEOUT);
  // Waiting moves the manual clock forward by the whole time-out, so GetMs differs by exactly
  // 1500.
  EXPECT_EQ(SysTimeGetMs() - start, 1500u);
  EXPECT_EQ(clock.waited_ms(), 1500u);
  // No real waiting: the bound is far below the time-out and only catches a real sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  SysEventSet(e);
  EXPECT_EQ(SysEventWait(e, 1500), ERR_OK);
  // waited_ms is a running total and stays at 1500 when the signal is already there.
  EXPECT_EQ(clock.waited_ms(), 1500u);  // a signal already there costs no time
  SysEventDelete(e);
}

// Threads that call the clock back to back must not hold up a replacement: while one thread
// still sleeps inside the old clock, the replacement waits for it, but every new call already
// reads the new clock (a busy runtime task once kept a test's clock swap waiting for minutes).
TEST(SysTime, AReplacementWaitsForCallsInsideTheOldClockOnly) {
  struct GatedClock {
    std::atomic<bool> inside{false}, open{false};
    // This clock answers nanoseconds, as the new clock shows: 9000000000 reads as 9000 ms.
    static RTS_UI64 now(void*) { return 7000000000ull; }
    // Marks that a thread is inside this clock and keeps it there until open is set.
    static void sleep(void* self, RTS_UI32) {
      auto* g = static_cast<GatedClock*>(self);
      g->inside = true;
      while (!g->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } gated;
  SysTimeClock old_clock{&GatedClock::now, &GatedClock::sleep, &gated};
  SysTimeSetClock(&old_clock);
  // The sleeper is caught inside the old clock's sleep and stays there until gated.open.
  std::thread sleeper([] { SysTimeSleep(10); });
  while (!gated.inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::atomic<bool> replaced{false};
  // A clock without state whose sleep returns at once.
  SysTimeClock new_clock{[](void*) -> RTS_UI64 { return 9000000000ull; }, [](void*, RTS_UI32) {}, nullptr};
  std::thread replacer([&] {
    // SetClock returns only once no thread is inside the old clock, so replaced stays false while
    // the sleeper is held.
    SysTimeSetClock(&new_clock);
    replaced = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  RTS_UI32 now = 0;
  // Polls for up to 10 seconds until a reading from the new clock, 9000 ms, shows up.
  while ((now = SysTimeGetMs()) != 9000u && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(now, 9000u) << "new calls read the new clock while the old one is still in use";
  EXPECT_FALSE(replaced) << "the old clock may not be freed while a thread sleeps inside it";
  gated.open = true;
  sleeper.join();
  replacer.join();
  EXPECT_TRUE(replaced);
  // Hands the clock back before gated and new_clock, both locals, go out of scope.
  SysTimeSetClock(nullptr);
}

TEST(SysCpu, TestAndSetBitByWidth) {
  RTS_UI8 byte = 0;
  // A 1-byte value has bits 0 to 7, so bit 8 is refused.
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 8, 1), ERR_PARAMETER);
  // Bit 3 set in 0 gives 8.
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 3, 1), ERR_OK);
  EXPECT_EQ(byte, 8);
  // The result tells whether the bit changed: setting a bit that is already set gives ERR_FAILED.
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 3, 1), ERR_FAILED);  // already set
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 3, 0), ERR_OK);
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 3, 0), ERR_FAILED);  // already clear
  RTS_UI16 half = 0;
  // A 2-byte value takes bits 0 to 15.
  EXPECT_EQ(SysCpuTestAndSetBit(&half, 2, 16, 1), ERR_PARAMETER);
  EXPECT_EQ(SysCpuTestAndSetBit(&half, 2, 15, 1), ERR_OK);
  RTS_UI32 word = 0;
  // On a 32-bit word, bit 31 becomes 0x80000000.
  EXPECT_EQ(SysCpuTestAndSet(&word, 31), ERR_OK);
  EXPECT_EQ(word, 0x80000000u);
  EXPECT_EQ(SysCpuTestAndReset(&word, 31), ERR_OK);
  EXPECT_EQ(SysCpuTestAndSetBit(nullptr, 4, 1, 1), ERR_PARAMETER);
  RTS_I32 counter = 5;
  RTS_RESULT r = ERR_FAILED;
  // Answers the new value, 5 + 3 = 8.
  EXPECT_EQ(SysCpuAtomicAdd(&counter, 3, &r), 8);
  EXPECT_EQ(r, ERR_OK);
}

TEST(SysCpu, SixtyFourBitAccessNeedsAlignment) {
  alignas(8) RTS_I64 values[2] = {0x1122334455667788, 0};
  RTS_RESULT r = ERR_FAILED;
  EXPECT_EQ(SysCpuReadInt64(&values[0], &r), 0x1122334455667788);
  EXPECT_EQ(r, ERR_OK);
  // Four bytes into an 8-aligned array is misaligned for a 64-bit access.
  auto* misaligned = reinterpret_cast<RTS_I64*>(reinterpret_cast<RTS_UI8*>(values) + 4);
  // The value read is thrown away; only the result code is checked.
  SysCpuReadInt64(misaligned, &r);
  EXPECT_EQ(r, ERR_ALIGNMENT);
  EXPECT_EQ(SysCpuWriteInt64(&values[1], 7), ERR_OK);
  EXPECT_EQ(values[1], 7);
  alignas(4) RTS_UI8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RTS_UI32 out = 0;
  EXPECT_EQ(SysCpuReadValueAtomic(bytes, &out, 4), ERR_OK);
  // The bytes 1 to 4 read as 0x04030201, with the first byte as the lowest, which is little-endian
  // order.
  EXPECT_EQ(out, 0x04030201u);
  // An odd address is misaligned for a 2-byte read.
  EXPECT_EQ(SysCpuReadValueAtomic(bytes + 1, &out, 2), ERR_ALIGNMENT);
  // 3 is not a width the call takes.
  EXPECT_EQ(SysCpuReadValueAtomic(bytes, &out, 3), ERR_PARAMETER);
}

TEST(SysCpu, IecCallGetsAWordRoundedCopyAndWritesBack) {
  static RTS_UI8 seen[8];
  // A lambda without captures turns into a plain function pointer, so it reports through a static
  // array instead of a capture.
  auto function = [](void* block) {
    std::memcpy(seen, block, 8);
    static_cast<RTS_UI8*>(block)[5] = 0x66;
  };
  RTS_UI8 block[6] = {1, 2, 3, 4, 5, 6};
  // The function reads 8 bytes from a 6-byte block, so it is given a copy rounded up to a word.
  // Its write to byte 5 is copied back into block.
  EXPECT_EQ(SysCpuCallIecFuncWithParams(function, block, 6), ERR_OK);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[5], 6);
  EXPECT_EQ(block[5], 0x66);
  EXPECT_EQ(SysCpuCallIecFuncWithParams(nullptr, block, 6), ERR_PARAMETER);
  EXPECT_EQ(SysCpuCallIecFuncWithParams(function, nullptr, 6), ERR_PARAMETER);
  RegContext context;
  EXPECT_EQ(SysCpuGetContext(&context), ERR_NOTIMPLEMENTED);
}

TEST(SysMem, ForceSwapAndAllocation) {
  RTS_UI8 bytes[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Reverses 3 groups of 4 bytes each and answers the 12 bytes handled.
  EXPECT_EQ(SysMemForceSwap(bytes, 4, 3), 12);
  const RTS_UI8 swapped[12] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8};
  EXPECT_EQ(std::memcmp(bytes, swapped, 12), 0);
  // Widths 6 and 3 are refused with -1.
  EXPECT_EQ(SysMemForceSwap(bytes, 6, 1), -1);
  EXPECT_EQ(SysMemForceSwap(bytes, 3, 1), -1);
  RTS_RESULT r = 123;
  // A size of 0 answers null and leaves r as it was.
  EXPECT_EQ(SysMemAllocData("Test", 0, &r), nullptr);
  EXPECT_EQ(r, 123);  // size 0 leaves the result alone
  auto* p = static_cast<RTS_UI8*>(SysMemAllocData("Test", 16, &r));
  ASSERT_NE(p, nullptr);
  // Only the last byte is checked to be zero.
  EXPECT_EQ(p[15], 0);
  EXPECT_EQ(SysMemFreeData("Test", p), ERR_OK);
  EXPECT_EQ(SysMemFreeData("Test", nullptr), ERR_PARAMETER);
  EXPECT_EQ(SysMemIsValidPointer(nullptr, 4, 0), ERR_FAILED);
  EXPECT_EQ(SysMemIsValidPointer(bytes, sizeof bytes, 0), ERR_OK);
}

TEST(SysMem, ValidPointersAreReadableOrWritableAsAsked) {
  // Three pages: the first readable and writable, the second read-only and the third without
  // access.
  long page = sysconf(_SC_PAGESIZE);
  auto* area = static_cast<RTS_UI8*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  mprotect(area + page, page, PROT_READ);  // a read-only page
  mprotect(area + 2 * page, page, PROT_NONE);  // and no access behind it
  struct Case {
    RTS_UI8* pointer;
    RTS_SIZE size;
    RTS_I32 write;
    RTS_RESULT result;
  };
  // A range is checked against every page it touches, so a range that runs into a weaker page
  // fails as a whole.
  const Case cases[] = {
      {area, 16, 1, ERR_OK},
      {area + page - 8, 16, 0, ERR_OK},        // across into the read-only page
      {area + page - 8, 16, 1, ERR_FAILED},
      {area + page, RTS_SIZE(page), 0, ERR_OK},
      {area + 2 * page - 8, 16, 0, ERR_FAILED},  // runs into the page without access
      {area + 2 * page, 1, 0, ERR_FAILED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SysMemIsValidPointer(c.pointer, c.size, c.write), c.result) << (c.pointer - area) << "+" << c.size;
  munmap(area, 3 * page);
}

TEST(SysExcept, NamesOfExceptionCodes) {
  struct Case {
    RTS_UI32 code;
    const char* name;
    RTS_RESULT result;
  };
  // In the range from 0x2000, the offset is added after the name. Codes the call does not know
  // still fill the buffer with "UNKNOWN", but answer ERR_PARAMETER.
  const Case cases[] = {{0x0, "NoException", ERR_OK},          {0x51, "AccessViolation", ERR_OK},
                        {0x150, "FPU Error", ERR_OK},          {0x1010, "OmittedCycle watchdog", ERR_OK},
                        {0x2000, "VendorException", ERR_OK},   {0x2005, "VendorException 5", ERR_OK},
                        {0x1FFF, "UNKNOWN", ERR_PARAMETER},    {0x27, "UNKNOWN", ERR_PARAMETER}};
  for (const Case& c : cases) {
    char name[32];
    EXPECT_EQ(SysExceptConvertToString(c.code, name, sizeof name), c.result) << c.code;
    EXPECT_STREQ(name, c.name) << c.code;
  }
  char small[8];
  // The name is cut to 7 characters plus the terminator, and the call still answers ERR_OK.
  EXPECT_EQ(SysExceptConvertToString(0x51, small, sizeof small), ERR_OK);
  EXPECT_STREQ(small, "AccessV");
}

TEST(SysExcept, SystemCodesMapToRuntimeCodes) {
  // A code with no mapping comes back unchanged, as 0x12345 does.
  const std::pair<RTS_UI32, RTS_UI32> cases[] = {
      {0x80000002, 0x100}, {0xC0000005, 0x51},  {0xC0000025, 0x104}, {0xC000008C, 0x101}, {0xC000008D, 0x151},
      {0xC0000093, 0x157}, {0xC0000094, 0x102}, {0xC0000095, 0x103}, {0xC0000096, 0x52},  {0xC00000FD, 0x54},
      {0x12345, 0x12345},
  };
  for (auto [os, runtime] : cases) EXPECT_EQ(SysExceptMapException(os), runtime) << std::hex << os;
}

// The runtime running: exception interfaces and the debug output.
class RunningRuntime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK); }
  void TearDown() override { CMExit(); }
  RuntimeFolder folder;
};

// A global record, because the interfaces are plain function pointers without a context.
std::vector<std::pair<int, RTS_UI32>> exception_calls;
template <int N>
RTS_RESULT exception_interface(RTS_HANDLE, RTS_UI32 code, RegContext) {
  exception_calls.emplace_back(N, code);
  // Only interface 4 reports the exception as handled.
  return N == 4 ? ERR_EXCEPTION_HANDLED : ERR_OK;
}

TEST_F(RunningRuntime, SixExceptionInterfacesGrowTheTableAndAreAllCalled) {
  exception_calls.clear();
  const PF_EXCEPTION_INTERFACE interfaces[] = {&exception_interface<1>, &exception_interface<2>, &exception_interface<3>,
                                               &exception_interface<4>, &exception_interface<5>, &exception_interface<6>};
  for (PF_EXCEPTION_INTERFACE itf : interfaces) ASSERT_EQ(SysExceptRegisterInterface(itf), ERR_OK);
  // Mapped: the system's access violation reaches every interface as the runtime's code.
  EXPECT_EQ(SysExceptGenerateException(nullptr, 0xC0000005, 1, RegContext{}), ERR_EXCEPTION_HANDLED);
  std::vector<std::pair<int, RTS_UI32>> expected;
  for (int n = 1; n <= 6; ++n) expected.emplace_back(n, 0x51);
  EXPECT_EQ(exception_calls, expected);
  exception_calls.clear();
  // With this third argument no interface is called.
  EXPECT_EQ(SysExceptGenerateException(nullptr, 0x51, 2, RegContext{}), ERR_OK);  // announced only
  EXPECT_TRUE(exception_calls.empty());
  EXPECT_EQ(SysExceptUnregisterInterface(&exception_interface<4>), ERR_OK);
  // A second unregister of the same function finds nothing and fails.
  EXPECT_EQ(SysExceptUnregisterInterface(&exception_interface<4>), ERR_FAILED);
  EXPECT_EQ(SysExceptGenerateException(nullptr, 0x10, 0, RegContext{}), ERR_OK);
  // The five interfaces still registered are each called once.
  EXPECT_EQ(exception_calls.size(), 5u);
}

TEST_F(RunningRuntime, DebugOutputStampsLinesWithTheLocalTime) {
  std::vector<std::string> lines;
  // A lambda without captures, given the address of lines as its context.
  SysOutSetSink([](void* c, const char* text) { static_cast<std::vector<std::string>*>(c)->push_back(text); }, &lines);
  // Builds a va_list from variadic arguments, because SysOutDebugArg takes one.
  auto debug_arg = [](const char* format, ...) {
    va_list args;
    va_start(args, format);
    SysOutDebugArg(format, args);
    va_end(args);
  };
  debug_arg("%s", "x");
  SysOutPrintf("plain %d", 7);
  ASSERT_EQ(lines.size(), 2u);
  // Debug output gets a leading "(hh:mm:ss.mmm) " stamp, and SysOutPrintf does not.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\(\d\d:\d\d:\d\d\.\d\d\d\) x)"))) << lines[0];
  EXPECT_EQ(lines[1], "plain 7");
  // Texts are cut to 511 characters, the stamp comes on top.
  lines.clear();
  debug_arg("%s", std::string(600, 'z').c_str());
  ASSERT_EQ(lines.size(), 1u);
  // The stamp is "(", 12 characters of time, ")" and a space, 15 in all. Added to the
  // 511-character text, that makes 526.
  EXPECT_EQ(lines[0].size(), 15u + 511u);
  SysOutSetSink(nullptr, nullptr);  // the shutdown still writes; `lines` ends here
}

TEST(SysModule, NamesWithoutSuffixGetTheModuleSuffix) {
  std::string path = RTS_MODULE_PROBE;
  // Drops the last three characters, the ".so".
  std::string bare = path.substr(0, path.size() - 3);  // without ".so"
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE module = SysModuleLoad(bare.c_str(), &r);
  ASSERT_EQ(r, ERR_OK);
  RTS_VOID_FCTPTR function = nullptr;
  // A symbol the probe module exports.
  EXPECT_EQ(SysModuleGetFunctionPointer(module, "ComponentEntry", &function), ERR_OK);
  EXPECT_NE(function, nullptr);
  EXPECT_EQ(SysModuleGetFunctionPointer(module, "NoSuchSymbol", &function), ERR_FAILED);
  // A failed lookup sets the pointer to null.
  EXPECT_EQ(function, nullptr);
  EXPECT_EQ(SysModuleUnload(module), ERR_OK);
  // A name that no file matches gives ERR_NO_OBJECT.
  SysModuleLoad((bare + "Missing").c_str(), &r);
  EXPECT_EQ(r, ERR_NO_OBJECT);
  module = SysModuleLoad2(nullptr, path.c_str(), &r);  // a full file name as it is
  EXPECT_EQ(r, ERR_OK);
  SysModuleUnload(module);
}
}  // namespace
