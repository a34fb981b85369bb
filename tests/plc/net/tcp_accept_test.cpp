// The TCP block driver on its fixed port under a burst of callers: they are all accepted at
// once, and a block from a caller behind them arrives without waiting for rounds or SYN
// retries. Runs in a network namespace of its own (the port is the protocol's fixed one).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "SimEncoder.h"
#include "SimTcp.h"
#include "net_fixture.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CmpLog/CmpLog.h"

namespace {
constexpr RTS_UI16 FIXED_PORT = 11745;

// A non-blocking connect to the driver's port; the handshake finishes in the kernel.
int start_connect() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(FIXED_PORT);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// How many of the connects finish without error within `ms`.
int connected_within(const std::vector<int>& fds, int ms) {
  std::vector<pollfd> waiting;
  for (int fd : fds) waiting.push_back({fd, POLLOUT, 0});
  int done = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!waiting.empty() && std::chrono::steady_clock::now() < until) {
    if (poll(waiting.data(), waiting.size(), 10) <= 0) continue;
    std::vector<pollfd> still;
    for (const pollfd& p : waiting) {
      if (p.revents == 0) {
        still.push_back({p.fd, POLLOUT, 0});
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      done += getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    waiting = std::move(still);
  }
  return done;
}

size_t logged(const char* part) {
  size_t n = 0;
  for (const std::string& t : log_texts())
    if (t.find(part) != std::string::npos) ++n;
  return n;
}
size_t accepted() { return logged("Accept connection from address"); }

// How many of the connections the other side ended within `ms`.
int ended_within(const std::vector<int>& fds, int ms) {
  std::vector<int> open = fds;
  int ended = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!open.empty() && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> waiting;
    for (int fd : open) waiting.push_back({fd, POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), 10) <= 0) continue;
    std::vector<int> still;
    for (const pollfd& p : waiting) {
      char byte = 0;
      if (p.revents != 0 && recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) ++ended;
      else still.push_back(p.fd);
    }
    open = std::move(still);
  }
  return ended;
}

class TcpAccept : public ::testing::Test {
 protected:
  void SetUp() override {
    HandlerLog::get().clear();
    rt = std::make_unique<NetRuntime>("[CmpBlkDrvTcp]\nLocalAccessOnly=1\n", true);
    ASSERT_EQ(RouterRegisterProtocolHandler(10, &record_handler), ERR_OK);
    LogSetFilter(nullptr, 0xFF);  // the accepts are told at debug level
    rt->finish();
    ASSERT_EQ(rt->load("CmpBlkDrvTcp"), ERR_OK);
  }
  void TearDown() override {
    for (int fd : fds) close(fd);
    rt.reset();
  }
  std::unique_ptr<NetRuntime> rt;
  std::vector<int> fds;
};

TEST_F(TcpAccept, ABlockArrivesBehindTwoHundredSilentCallers) {
  constexpr int silent = 200;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < silent; ++i) {
    int fd = start_connect();
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  // Every handshake completes at once: none of them waits for a SYN retry behind a full backlog.
  EXPECT_EQ(connected_within(fds, 500), silent);
  int talker = start_connect();
  ASSERT_GE(talker, 0);
  ASSERT_EQ(connected_within({talker}, 5000), 1);
  fds.push_back(talker);
  plcsim::RouterPacket p;
  p.protocol = 10;
  p.receiver = p.sender = Bytes(6, 0);
  p.payload = hex("C9 01");
  Bytes block = plcsim::tcp_block(plcsim::encode(p));
  ASSERT_EQ(send(talker, block.data(), block.size(), MSG_NOSIGNAL), ssize_t(block.size()));
  // Taken in rounds of one caller each, the block would wait twenty seconds and more.
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }, 3000));
  EXPECT_EQ(hex(HandlerLog::get().seen()[0].payload), "C9 01");
  EXPECT_TRUE(eventually([] { return accepted() == silent + 1; }, 3000)) << accepted();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::printf("%zu of %d callers accepted and the block delivered in %lld ms\n", accepted(), silent + 1,
              static_cast<long long>(took.count()));
}

// Idle callers past the inactivity time-out all go in the round that finds them, not one per
// round (two hundred rounds of a tenth of a second each).
TEST_F(TcpAccept, EveryTimedOutCallerIsClosedInOneRound) {
  constexpr int idle = 200;
  for (int i = 0; i < idle; ++i) {
    int fd = start_connect();
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  ASSERT_EQ(connected_within(fds, 5000), idle);
  ASSERT_TRUE(eventually([] { return accepted() == idle; }, 3000)) << accepted();
  EXPECT_EQ(ended_within(fds, 200), 0) << "none is closed before its time";
  rt->clock().advance_ms(60001);
  EXPECT_EQ(ended_within(fds, 2000), idle);
  EXPECT_EQ(logged("closed by timeout"), size_t{idle});
}
}  // namespace
