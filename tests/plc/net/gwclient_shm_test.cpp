// The gateway client's shared-memory driver against the gateway double in a second process,
// on service memories named after this process so that runs never meet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "plc/net/CmpGwClient/GwClient.h"
#include "plc/net/CmpGwClientCommDrvShm/GwCommDrvShm.h"

namespace {
// The double's process; closing its standard input ends it.
class ShmDouble {
 public:
  // Starts the double with the service name and mode as arguments. popen opens it in write mode,
  // so the pipe is its standard input. The constructor then polls /dev/shm/<name> once per
  // millisecond, for up to 2000 tries, until the memory exists, and waits 20 ms more. If the
  // memory never appears, the constructor still returns and the test's own checks fail.
  ShmDouble(const std::string& name, const char* mode) {
    std::string command = std::string(GW_SHM_DOUBLE) + " " + name + " " + mode;
    pipe_ = popen(command.c_str(), "w");
    std::string path = "/dev/shm/" + name;
    struct stat info{};
    for (int i = 0; i < 2000 && stat(path.c_str(), &info) != 0; ++i) usleep(1000);
    usleep(20000);
  }
  ~ShmDouble() {
    // pclose closes the double's standard input, which ends it, and waits for the process to exit.
    if (pipe_) pclose(pipe_);
  }

 private:
  FILE* pipe_ = nullptr;
};

// Counts completions of connects begun through GwShmTest::connect. The fixture constructor resets
// it to 0.
std::atomic<int> done{0};
void on_done(GWClientAsyncInfo*) { ++done; }

class GwShmTest : public ::testing::Test {
 protected:
  GwShmTest() : net("[CmpGwClient]\nInactivityTimeoutMs=30000\n") {
    // The service name is set before the driver component loads and is reset to nullptr in the
    // destructor, so every test in this fixture uses memories carrying this process's name.
    GwCommDrvShmSetServiceName(name.c_str());
    EXPECT_EQ(net.load("CmpGwClientCommDrvShm"), ERR_OK);
    done = 0;
  }
  ~GwShmTest() override { GwCommDrvShmSetServiceName(nullptr); }
  template <typename F>
  bool pump(F ok, int ms = 5000) {
    // Runs up to ms cycles with 1 ms sleeps between them and returns as soon as ok holds. The
    // final check after the loop catches a completion made in the last cycle.
    for (int i = 0; i < ms; ++i) {
      net.cycle();
      if (ok()) return true;
      usleep(1000);
    }
    return ok();
  }
  // Claims a slot straight from the driver and runs the handshake passes until it ends.
  RTS_RESULT connect(GWClientAsyncInfo& record, RTS_HANDLE* slot) {
    // on_done increases done. Any result other than ERR_PENDING from beginConnect is passed
    // straight back.
    record = {0, &on_done, nullptr, 0};
    RTS_RESULT r = GwCommDrvShmOperations()->beginConnect(nullptr, nullptr, &record);
    if (r != ERR_PENDING) return r;
    // done is read before pumping, so only this connect's completion ends the wait.
    int before = done;
    // The double is a process of its own: a loaded machine may keep it waiting.
    if (!pump([&] { return done > before; }, 20000)) return -1;
    return GwCommDrvShmOperations()->endConnect(&record, slot);
  }
  // The process ID in the name keeps concurrent runs on separate memories.
  std::string name = "GwShmTest" + std::to_string(getpid());
  NetRuntime net;
};

// Adds one to the atomic counter that the caller put in info->user.
void count(GWClientAsyncInfo* info) { reinterpret_cast<std::atomic<int>*>(info->user)->fetch_add(1); }

TEST_F(GwShmTest, ClientConnectsAndTalksThroughTheGateway) {
  ShmDouble gw(name, "accept");
  RTS_HANDLE h = nullptr;
  std::atomic<int> connected{0};
  GWClientAsyncInfo info{reinterpret_cast<RTS_UINTPTR>(&connected), &count, nullptr, 0};
  // The only registered driver: index 0.
  ASSERT_EQ(BeginConnectToGateway(0, 0, nullptr, &h, &info), ERR_PENDING);
  // The connect has completed once count has run through the info's callback.
  ASSERT_TRUE(pump([&] { return connected > 0; }));
  ASSERT_EQ(EndConnectToGateway(&info, &h), ERR_OK);
  // The readiness task fails once: logged and started anew, it moves what follows.
  ASSERT_NO_FATAL_FAILURE(fail_task_once(
      "GwClientCommDrvShm", "*EXCEPTION* <task>GwClientCommDrvShm</task> <IP>0x0</IP> <BP>0x0</BP> <SP>0x0</SP>"));
  // From here on only the driver's readiness task moves the messages.
  RTS_UI16 address[1] = {0x0101};
  GWChannelOpenOptions options{0x1000, u"shm"};
  RTS_UI32 channel = 0, size = 0;
  RTS_I32 big = -1;
  // With a null async pointer the call completes synchronously. The double answers with channel 9
  // and size 0x2000.
  ASSERT_EQ(BeginOpenChannel(h, address, 1, options, &channel, &size, &big, nullptr), ERR_OK);
  EXPECT_EQ(channel, 9u);
  EXPECT_EQ(size, 0x2000u);
  // A request larger than one block travels in several.
  std::vector<RTS_UI8> data(25000);
  // i * 7 truncated to a byte gives a repeating pattern, so blocks that arrive in the wrong order
  // would fail the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = RTS_UI8(i * 7);
  std::vector<RTS_UI8> reply(data.size());
  GWReplyBuffer buffer{reply.data(), RTS_UI32(reply.size())};
  // The reply buffer is exactly as large as the data. buffer.size is rewritten with the reply's
  // length.
  ASSERT_EQ(BeginSendRequest(h, channel, data.data(), RTS_UI32(data.size()), &buffer, nullptr), ERR_OK);
  EXPECT_EQ(buffer.size, data.size());
  EXPECT_EQ(reply, data);
  EXPECT_EQ(BeginCloseChannel(h, channel, nullptr), ERR_OK);
  EXPECT_EQ(DisconnectFromGateway(h), ERR_OK);
}

TEST_F(GwShmTest, ServiceMemoryMissingOrWithBadMagics) {
  GWClientAsyncInfo record{};
  // No double is running yet, so the service memory does not exist and the connect fails.
  EXPECT_EQ(GwCommDrvShmOperations()->beginConnect(nullptr, nullptr, &record), ERR_FAILED);
  EXPECT_TRUE(logged("Service shared memory not available"));
  {
    ShmDouble gw(name, "badmagic");
    // In badmagic mode the memory exists, but the connect still fails.
    EXPECT_EQ(GwCommDrvShmOperations()->beginConnect(nullptr, nullptr, &record), ERR_FAILED);
  }
  // A null async record is refused with ERR_FAILED and the log line checked below.
  EXPECT_EQ(GwCommDrvShmOperations()->beginConnect(nullptr, nullptr, nullptr), ERR_FAILED);
  EXPECT_TRUE(logged("Synchronous calls to BeginConnect not yet supported"));
}

TEST_F(GwShmTest, BlocksAreSplitAndReadInParts) {
  ShmDouble gw(name, "raw");
  GWClientAsyncInfo record{};
  RTS_HANDLE slot = nullptr;
  ASSERT_EQ(connect(record, &slot), ERR_OK);
  const GWCommDrvItf* drv = GwCommDrvShmOperations();
  std::vector<RTS_UI8> big(12000, 0x42);
  RTS_UI32 written = 0;
  // In raw mode an offer of 12000 bytes writes 10000. The next send of 2000 returns ERR_PENDING
  // with nothing written, and a null written pointer gives ERR_PARAMETER.
  EXPECT_EQ(drv->send(slot, big.data(), 12000, &written), ERR_OK);
  EXPECT_EQ(written, 10000u);
  EXPECT_EQ(drv->send(slot, big.data(), 2000, &written), ERR_PENDING);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(drv->send(slot, big.data(), 2000, nullptr), ERR_PARAMETER);
  RTS_UI8 part[100];
  std::vector<RTS_UI8> got;
  // Three receives of at most 100 bytes each gather 250 bytes in total, the last of them 249.
  for (int call = 0; call < 3; ++call) {
    GWReceiveBuffer b{part, 0};
    ASSERT_EQ(drv->receive(slot, &b, sizeof part), ERR_OK) << call;
    got.insert(got.end(), part, part + b.received);
  }
  ASSERT_EQ(got.size(), 250u);
  EXPECT_EQ(got[249], 249);
  GWReceiveBuffer b{part, 0};
  EXPECT_EQ(drv->receive(slot, &b, sizeof part), ERR_PENDING);  // the flag dropped after the third
  EXPECT_EQ(drv->close(slot), ERR_OK);
}

TEST_F(GwShmTest, RefusedAndUnansweredConnectsFail) {
  {
    ShmDouble gw(name, "refuse");
    GWClientAsyncInfo record{};
    RTS_HANDLE slot = nullptr;
    // In refuse mode the handshake ends and endConnect reports ERR_FAILED.
    EXPECT_EQ(connect(record, &slot), ERR_FAILED);
  }
  // A second, distinct name, switched to before the connect begins, so this double's memories are
  // the ones found.
  ShmDouble gw(name + "b", "ignore");
  GwCommDrvShmSetServiceName((name + "b").c_str());
  done = 0;
  GWClientAsyncInfo record{0, &on_done, nullptr, 0};
  ASSERT_EQ(GwCommDrvShmOperations()->beginConnect(nullptr, nullptr, &record), ERR_PENDING);
  net.cycle(47);  // memories created, the wait starts
  // At 5000 ms the connect is still waiting and done stays 0.
  net.clock().advance_ms(5000);
  net.cycle(47);
  EXPECT_EQ(done, 0);
  // One millisecond later the wait ends: the record completes once, and endConnect reports
  // ERR_FAILED.
  net.clock().advance_ms(1);
  net.cycle(47);
  EXPECT_EQ(done, 1);
  RTS_HANDLE slot = nullptr;
  EXPECT_EQ(GwCommDrvShmOperations()->endConnect(&record, &slot), ERR_FAILED);
}

TEST_F(GwShmTest, EleventhConnectIsRefused) {
  ShmDouble gw(name, "ignore");
  GWClientAsyncInfo records[11] = {};
  // Ten connects to a double that never answers are all accepted as pending.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(GwCommDrvShmOperations()->beginConnect(nullptr, nullptr, &records[i]), ERR_PENDING);
  // The eleventh is turned away at once with result 11 instead of ERR_PENDING.
  EXPECT_EQ(GwCommDrvShmOperations()->beginConnect(nullptr, nullptr, &records[10]), 11);
  net.cycle(47);
  // 5001 ms ends every wait, so each of the ten endConnect calls fails.
  net.clock().advance_ms(5001);
  net.cycle(47);
  RTS_HANDLE slot = nullptr;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(GwCommDrvShmOperations()->endConnect(&records[i], &slot), ERR_FAILED);
}
}  // namespace
