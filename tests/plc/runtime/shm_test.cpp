// Shared memories and process semaphores, within one process and across two (fork).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysSemProcess/SysSemProcess.h"
#include "plc/runtime/SysShm/SysShm.h"
#include "runtime_fixture.h"

namespace {
// A one-byte message between the two processes, so each step waits for the other's.
struct Channel {
  // Both pipes are made before any fork, so parent and child inherit the same four descriptors.
  // to_child carries messages from parent to child and to_parent carries them back.
  Channel() { EXPECT_EQ(pipe(to_child), 0); EXPECT_EQ(pipe(to_parent), 0); }
  ~Channel() {
    // Each process closes only its own copies. A child that leaves through _exit never runs this
    // destructor, and the kernel closes its descriptors when it exits.
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
  }
  static void say(int fd, char c) { EXPECT_EQ(write(fd, &c, 1), 1); }
  static char hear(int fd) {
    char c = 0;
    // A failed or short read answers 0. No caller sends 0, so a broken pipe compares unequal to
    // any expected message instead of passing by chance.
    return read(fd, &c, 1) == 1 ? c : 0;
  }
  int to_child[2], to_parent[2];
};

// Blocks until the child ends. A normal exit gives its code, and a death by signal gives -1.
// Comparing the result with 0 therefore checks both that the child exited and that every one of
// its own checks held.
int wait_child(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ShmTest : public ::testing::Test {
 protected:
  // Each test gets a freshly initialised component manager and shuts it down afterwards, so no
  // shared memory or semaphore handle is carried from one test into the next.
  void SetUp() override { ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK); }
  void TearDown() override { CMExit(); }
  // Adding the process id keeps names apart when several runs of the suite share one machine and
  // so share /dev/shm.
  std::string unique(const char* what) { return std::string("Brimlet") + what + std::to_string(getpid()); }
  RuntimeFolder folder;
};

TEST_F(ShmTest, CreatingTwiceGivesTheSameMemoryUntilTheSecondClose) {
  std::string name = unique("Twice");
  RTS_SIZE size = 100;
  RTS_RESULT r = ERR_FAILED;
  // size is passed by pointer; 100 bytes are asked for, and the result code comes back through r.
  RTS_HANDLE first = SysSharedMemoryCreate(name.c_str(), 0, &size, &r);
  ASSERT_EQ(r, ERR_OK);
  // The object appears in /dev/shm under exactly the given name, with nothing added in front.
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + name));
  // Creating the same name again gives back the first handle and reports ERR_DUPLICATE. The test
  // needs two closes before the object goes, so each create counts as one more hold on it.
  RTS_HANDLE second = SysSharedMemoryCreate(name.c_str(), 0, &size, &r);
  EXPECT_EQ(r, ERR_DUPLICATE);
  EXPECT_EQ(second, first);
  const RTS_UI8 text[] = "<shared & \xC3\xA9>";
  // Offset 90 plus 10 bytes ends exactly at the size of 100, which is the largest write that still
  // fits.
  EXPECT_EQ(SysSharedMemoryWrite(first, 90, text, 10, &r), 10u);
  RTS_UI8 back[10] = {};
  EXPECT_EQ(SysSharedMemoryReadByte(second, 90, back, 10, &r), 10u);
  EXPECT_EQ(std::memcmp(back, text, 10), 0);
  // 95 + 10 = 105 is more than 100, so the whole write is refused with 0 bytes moved; it is not
  // cut down to the 5 bytes that would fit.
  EXPECT_EQ(SysSharedMemoryWrite(first, 95, text, 10, &r), 0u);  // past the end
  EXPECT_EQ(r, ERR_PARAMETER);
  EXPECT_EQ(SysSharedMemoryClose(first), ERR_OK);
  // first and second are the same handle, yet after one close of two holds it still reaches the
  // mapping.
  EXPECT_NE(SysSharedMemoryGetPointer(second, &r), nullptr);  // still held once
  EXPECT_EQ(SysSharedMemoryClose(second), ERR_OK);
  // After the second close the handle is no longer accepted: the pointer is null and r becomes
  // ERR_PARAMETER.
  EXPECT_EQ(SysSharedMemoryGetPointer(second, &r), nullptr);
  EXPECT_EQ(r, ERR_PARAMETER);
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + name));  // the last close ends it
}

TEST_F(ShmTest, OpeningTakesTheExistingSizeAndRefusesAnother) {
  std::string name = unique("Sizes");
  RTS_SIZE size = 64;
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE shm = SysSharedMemoryCreate(name.c_str(), 0, &size, &r);
  RTS_SIZE asked = 0;
  // Asking for size 0 means "whatever size it has", and the real size of 64 is written back into
  // asked.
  RTS_HANDLE opened = SysSharedMemoryOpen(name.c_str(), 0, &asked, &r);
  EXPECT_EQ(r, ERR_OK);
  EXPECT_EQ(opened, shm);
  EXPECT_EQ(asked, 64u);
  // Asking for 65 bytes of a 64-byte object is refused with ERR_BUFFERSIZE. The real size is still
  // written back, so a caller can retry with it.
  asked = 65;
  EXPECT_TRUE(rts_invalid(SysSharedMemoryOpen(name.c_str(), 0, &asked, &r)));
  EXPECT_EQ(r, ERR_BUFFERSIZE);
  EXPECT_EQ(asked, 64u);
  asked = 8;
  // Opening a name that nobody created fails with ERR_NO_OBJECT and does not create it.
  EXPECT_TRUE(rts_invalid(SysSharedMemoryOpen(unique("Nobody").c_str(), 0, &asked, &r)));
  EXPECT_EQ(r, ERR_NO_OBJECT);
  EXPECT_TRUE(rts_invalid(SysSharedMemoryCreate("Physical", 0x1000, &asked, &r)));
  EXPECT_EQ(r, ERR_FAILED);  // no kernel driver here
  // Open returned the same handle as create, so two closes are needed to release both holds.
  SysSharedMemoryClose(opened);
  SysSharedMemoryClose(shm);
}

TEST_F(ShmTest, AnotherProcessOpensTheSameMemoryAndASizeMismatchIsRefused) {
  std::string name = unique("Across");
  Channel channel;
  // The fork comes after the Channel, so both sides share the pipes, but before the memory exists.
  // The child can therefore reach the memory only through its name, never through an inherited
  // mapping.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Waits until the parent has created the object and written "hello", so the child's calls find
    // it filled.
    Channel::hear(channel.to_child[0]);  // created
    RTS_SIZE wrong = 300;
    RTS_RESULT r = ERR_FAILED;
    // A size of 300 against the existing 200 is refused, and wrong is corrected to 200.
    RTS_HANDLE refused = SysSharedMemoryCreate(name.c_str(), 0, &wrong, &r);
    bool ok = rts_invalid(refused) && r == ERR_BUFFERSIZE && wrong == 200;
    RTS_SIZE size = 200;
    // With the matching size the parent's object is found by name, which is reported as
    // ERR_DUPLICATE.
    RTS_HANDLE shm = SysSharedMemoryCreate(name.c_str(), 0, &size, &r);
    ok = ok && r == ERR_DUPLICATE;  // it existed in the other process
    RTS_UI8 seen[5] = {};
    SysSharedMemoryRead(shm, 0, seen, 5, &r);
    ok = ok && std::memcmp(seen, "hello", 5) == 0;
    // Offset 100 lies apart from the parent's bytes at 0, so the parent's read there can only see
    // the child's write.
    SysSharedMemoryWrite(shm, 100, reinterpret_cast<const RTS_UI8*>("world"), 5, &r);
    SysSharedMemoryClose(shm);
    Channel::say(channel.to_parent[1], 'w');
    // gtest failures inside a forked child never reach the parent, so the child's checks travel
    // back in its exit code. _exit also skips the child's copy of TearDown and its atexit
    // handlers.
    _exit(ok ? 0 : 1);
  }
  RTS_SIZE size = 200;
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE shm = SysSharedMemoryCreate(name.c_str(), 0, &size, &r);
  ASSERT_EQ(r, ERR_OK);
  SysSharedMemoryWrite(shm, 0, reinterpret_cast<const RTS_UI8*>("hello"), 5, &r);
  Channel::say(channel.to_child[1], 'c');
  // Blocks until the child has written its bytes and closed its handle.
  EXPECT_EQ(Channel::hear(channel.to_parent[0]), 'w');
  RTS_UI8 answer[5] = {};
  SysSharedMemoryRead(shm, 100, answer, 5, &r);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 5), "world");
  // Reaping the child also collects its ok flag.
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + name));  // the child's close left it to us
  SysSharedMemoryClose(shm);
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + name));
}

TEST_F(ShmTest, MutexHeldByAKilledProcessIsRecovered) {
  std::string name = unique("Mutex");
  RTS_RESULT r = ERR_FAILED;
  // Created before the fork, so the child's create of the same name finds this semaphore and
  // answers ERR_DUPLICATE.
  RTS_HANDLE mine = SysSemProcessCreate(name.c_str(), &r);
  ASSERT_EQ(r, ERR_OK);
  Channel channel;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RTS_RESULT created = ERR_FAILED;
    RTS_HANDLE theirs = SysSemProcessCreate(name.c_str(), &created);
    // A time-out of 0 still succeeds here, because the parent created the semaphore but never
    // entered it.
    bool ok = created == ERR_DUPLICATE && SysSemProcessEnter(theirs, 0) == ERR_OK;
    Channel::say(channel.to_parent[1], ok ? 'y' : 'n');
    Channel::hear(channel.to_child[0]);  // never comes: the parent kills us holding the mutex
    _exit(0);
  }
  ASSERT_EQ(Channel::hear(channel.to_parent[0]), 'y');
  // A time-out of 0 answers ERR_TIMEOUT at once instead of waiting.
  EXPECT_EQ(SysSemProcessEnter(mine, 0), ERR_TIMEOUT);  // held by the other process: at once
  // SIGKILL gives the child no chance to leave the mutex. waitpid makes sure the child is gone
  // before the next enter tries.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The owner's death leaves the mutex abandoned, and this enter takes it over with ERR_OK instead
  // of running out its 5000 ms.
  EXPECT_EQ(SysSemProcessEnter(mine, 5000), ERR_OK);  // abandoned: ours now
  EXPECT_EQ(SysSemProcessLeave(mine), ERR_OK);
  EXPECT_EQ(SysSemProcessDelete(mine), ERR_OK);
  // The killed process never closed its opening, so the name outlives our close; remove it.
  shm_unlink(("/Global\\" + name).c_str());
}

TEST_F(ShmTest, MutexTimeOutRunsOnTheRuntimeClock) {
  std::string name = unique("Clock");
  RTS_RESULT r = ERR_FAILED;
  // A semaphore of this process only, shared with the holder thread through the lambda's capture.
  RTS_HANDLE sem = SysSemProcessCreate(name.c_str(), &r);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    // held is set only after an enter, a nested enter and one leave. So when the main thread
    // waits, the mutex is still held at depth one.
    SysSemProcessEnter(sem, RTS_TIMEOUT_INFINITE);
    EXPECT_EQ(SysSemProcessEnter(sem, 0), ERR_OK);  // its owner enters again (recursive)
    SysSemProcessLeave(sem);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SysSemProcessLeave(sem);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    // While clock exists, the 1500 ms time-out is counted on it and not waited out in real time.
    // waited_ms then reports exactly the time-out.
    ManualClock clock;
    EXPECT_EQ(SysSemProcessEnter(sem, 1500), ERR_TIMEOUT);
    EXPECT_EQ(clock.waited_ms(), 1500u);
  }
  // The holder still owns one level, and release lets it take its last leave.
  release = true;
  holder.join();
  // Once the holder has joined, the mutex is free and the enter succeeds at once.
  EXPECT_EQ(SysSemProcessEnter(sem, 5000), ERR_OK);
  SysSemProcessLeave(sem);
  SysSemProcessDelete(sem);
}
}  // namespace
