// The drivers against the controller double: the three framings over TCP and level 2 over a
// pseudo-terminal, with the faults they must survive, and the driver base's queue rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "arti_fixture.h"
#include "controller_double.h"
#include "plc/arti/ARTIChannelTable.h"
#include "plc/arti/ARTIInterface.h"
#include "plc/arti/ARTISysDrv.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
using arti_double::Bytes;
using arti_double::ControllerDouble;
using arti_double::Framing;

// The channel number every test uses. The queue test also uses CH+1 and CH+7.
constexpr RTS_I32 CH = 3;

Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  // The bytes step by 7 from the seed and wrap, so requests that differ in order or content are
  // told apart.
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 7);
  return b;
}

ARTITcpParams tcp(const char* host, std::uint16_t port) {
  ARTITcpParams p{};
  std::strncpy(p.szAddress, host, sizeof p.szAddress - 1);
  p.usPort = port;
  return p;
}

Bytes reply_of(ARTIDrvBase& d, RTS_I32 channel) {
  RTS_I32 n = d.GetReplySize(channel);
  if (n < 0) return {};
  // One spare byte keeps the vector non-empty when the reply size is 0, so data() can be passed.
  // The vector is then cut to what GetReply returned.
  Bytes b(std::size_t(n) + 1);
  RTS_I32 got = d.GetReply(channel, b.data(), n, 1);
  b.resize(std::size_t(std::max(got, 0)));
  return b;
}

struct Level {
  const char* name;
  Framing framing;
  RTS_I32 type;
};
const Level tcp_levels[] = {
    {"level 2", Framing::L2, ARTI_DRV_TCP_L2},
    {"level 2 with routing", Framing::L2Route, ARTI_DRV_TCP_L2_ROUTE},
    {"level 4", Framing::L4, ARTI_DRV_TCP_L4},
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt.started()); }
  // A TCP driver of the level, opened on a double of that framing.
  std::unique_ptr<ARTIDrvBase> open(Framing framing, RTS_I32 type, bool motorola, std::size_t replyBlock = 128,
                                    RTS_I32 buffer = 0) {
    dbl = std::make_unique<ControllerDouble>(framing, motorola, replyBlock);
    port = dbl->listen_tcp();
    ARTIRouteParams route{7, 0x0A0B0C0D, tcp("127.0.0.1", port)};
    // The routing driver gets the whole route, with source 7 and target 0x0A0B0C0D. The others get
    // only its TCP part.
    const void* params = type == ARTI_DRV_TCP_L2_ROUTE ? static_cast<const void*>(&route) : &route.tcp;
    std::unique_ptr<ARTIDrvBase> d(CreateDriverByType(type, params, 0, RTS_INVALID_HANDLE));
    // Buffer sizes are set before Open, as the serial fixture also does.
    d->SetBufferSizes(0, buffer);
    EXPECT_EQ(d->Open(params), 0);
    return d;
  }
  ArtiRuntime rt;
  std::unique_ptr<ControllerDouble> dbl;
  std::uint16_t port = 0;
};

TEST_F(DriverTest, EveryFramingCarriesRequestAndReplyInBothByteOrders) {
  for (const Level& level : tcp_levels)
    for (bool motorola : {false, true}) {
      SCOPED_TRACE(std::string(level.name) + (motorola ? ", Motorola" : ", Intel"));
      auto d = open(level.framing, level.type, motorola, 100);
      Bytes request = pattern(300);
      dbl->service = [](const Bytes& b) { return Bytes(b.rbegin(), b.rend()); };
      // Bit 0 makes the send synchronous and 0x10000 selects Motorola order. The same flags come
      // back with the reply.
      RTS_UI32 flags = 1 | (motorola ? 0x10000u : 0u);
      ASSERT_EQ(d->SendData(CH, request.data(), 300, flags, 5000), 0);
      // State 2 means a reply is waiting, and after reply_of takes it the state is 0 again.
      EXPECT_EQ(d->GetState(CH), 2);
      EXPECT_EQ(d->GetReplyFlags(CH), flags);
      EXPECT_EQ(reply_of(*d, CH), Bytes(request.rbegin(), request.rend()));
      EXPECT_EQ(d->GetState(CH), 0);
      d->Close();
    }
}

TEST_F(DriverTest, Level2SplitsIntoAcknowledgedBlocksAndEndsWithTheHandshake) {
  auto d = open(Framing::L2, ARTI_DRV_TCP_L2, false);
  Bytes request = pattern(300);
  ASSERT_EQ(d->SendData(CH, request.data(), 300, 1, 5000), 0);
  // 300 bytes at the TCP driver's block size of 128 go as 128, 128 and 44, followed by the closing
  // acknowledgement the double counts.
  EXPECT_EQ(dbl->request_blocks(), (std::vector<std::size_t>{128, 128, 44}));
  EXPECT_EQ(dbl->end_acks(), 1);
  EXPECT_EQ(reply_of(*d, CH), request);
}

TEST_F(DriverTest, Level2ResendsOnCode20AndRefusesABadReplyChecksum) {
  auto d = open(Framing::L2, ARTI_DRV_TCP_L2, true, 64);
  dbl->faults.refusalsPerBlock = 1;
  // With reply blocks of 64, the second of the 200-byte reply arrives once with a wrong checksum
  // and must be asked for again.
  dbl->faults.corruptReplyBlock = 2;
  Bytes request = pattern(200);
  ASSERT_EQ(d->SendData(CH, request.data(), 200, 0x10001, 5000), 0);
  // Each block went twice with the same size; the fixed blocks of the TCP driver never shrink.
  EXPECT_EQ(dbl->request_blocks(), (std::vector<std::size_t>{128, 128, 72, 72}));
  EXPECT_EQ(reply_of(*d, CH), request);
  EXPECT_EQ(d->GetBlockSize(), 128);
}

TEST_F(DriverTest, Level2RetriesExhaustedFailTheRequestAndTheDriver) {
  auto d = open(Framing::L2, ARTI_DRV_TCP_L2, false);
  // Five refusals per block exceed what the driver keeps resending, so the request ends with the
  // error entry -301.
  dbl->faults.refusalsPerBlock = 5;
  Bytes request = pattern(10);
  EXPECT_EQ(d->SendData(CH, request.data(), 10, 1, 5000), 0);  // answered by the error entry
  EXPECT_EQ(d->GetState(CH), 3);
  RTS_I32 pair[2] = {};
  EXPECT_EQ(d->GetReply(CH, pair, 8, 1), 8);
  EXPECT_EQ(pair[0], -301);
  EXPECT_EQ(d->GetDriverError(), -301);
  // The comm thread ended: a further synchronous request fails without waiting.
  RTS_UI32 start = SysTimeGetMs();
  // Once the driver has failed, even a 60-second synchronous wait returns -1 at once.
  EXPECT_EQ(d->SendData(CH, request.data(), 10, 1, 60000), -1);
  EXPECT_LT(SysTimeGetMs() - start, 5000u);
}

TEST_F(DriverTest, RoutingHeadersCarryTheAddressesAndTheRefusedLastBlockGoesAgain) {
  auto d = open(Framing::L2Route, ARTI_DRV_TCP_L2_ROUTE, false, 100);
  // A buffer size of 100 makes the routing driver send 250 bytes as 100, 100 and 50. The refused
  // last block goes again as a second 50.
  d->SetBufferSizes(100, 0x20000);
  dbl->faults.refuseLastRequestBlock = 1;
  Bytes request = pattern(250);
  ASSERT_EQ(d->SendData(CH, request.data(), 250, 1, 5000), 0);
  EXPECT_EQ(dbl->request_blocks(), (std::vector<std::size_t>{100, 100, 50, 50}));
  // The double takes target and source from the request headers, which carry the route's
  // 0x0A0B0C0D and 7.
  EXPECT_EQ(dbl->last_target(), 0x0A0B0C0Du);
  EXPECT_EQ(dbl->last_source(), 7u);
  EXPECT_EQ(reply_of(*d, CH), request);
}

TEST_F(DriverTest, Level4EmptyReplyAndAHugeAnnouncedLength) {
  auto d = open(Framing::L4, ARTI_DRV_TCP_L4, true);
  dbl->service = [](const Bytes&) { return Bytes{}; };
  Bytes request = pattern(5);
  ASSERT_EQ(d->SendData(CH, request.data(), 5, 0x10001, 5000), 0);
  EXPECT_EQ(d->GetState(CH), 2);
  // An empty reply is still a reply: state 2 with size 0, released explicitly before the next
  // request.
  EXPECT_EQ(d->GetReplySize(CH), 0);
  d->ReleaseReply(CH);
  // Near 4 GiB announced: refused as a communication failure, nothing allocated for it.
  dbl->faults.hugeLength = true;
  ASSERT_EQ(d->SendData(CH, request.data(), 5, 0x10001, 5000), 0);
  RTS_I32 pair[2] = {};
  // Kind 3 marks an error entry whose first word is -301.
  EXPECT_EQ(d->GetReplyKind(CH), 3);
  EXPECT_EQ(d->GetReply(CH, pair, 8, 1), 8);
  EXPECT_EQ(pair[0], -301);
}

TEST_F(DriverTest, QueueLimitsAndTheSynchronousRule) {
  auto d = open(Framing::L4, ARTI_DRV_TCP_L4, false);
  dbl->faults.silent = true;
  Bytes one = {1};
  // Flag 0 queues the request asynchronously. The silent double keeps it in progress, so a
  // synchronous send on any channel is refused with ARTI_ERR_SYNC_BUSY.
  ASSERT_EQ(d->SendData(CH, one.data(), 1, 0, 60000), 0);
  EXPECT_EQ(d->SendData(CH + 7, one.data(), 1, 1, 60000), ARTI_ERR_SYNC_BUSY);
  // The first request stays in progress: the double never answers.
  for (int i = 1; i < ARTI_QUEUE_MAX; ++i) ASSERT_EQ(d->SendData(CH + i % 2, one.data(), 1, 0, 60000), 0) << i;
  EXPECT_EQ(d->SendData(CH, one.data(), 1, 0, 60000), ARTI_ERR_REQUESTS_FULL);
  EXPECT_EQ(d->GetState(CH), 1);
  EXPECT_EQ(d->GetState(CH + 7), 0);
  d->Close();
  // The reply queue takes 100 entries.
  for (int i = 0; i < ARTI_QUEUE_MAX; ++i) ASSERT_EQ(d->PostReply(CH, {1}, 0, false), 0);
  EXPECT_EQ(d->PostReply(CH, {1}, 0, false), ARTI_ERR_REPLIES_FULL);
  // Channel -1 is refused before the full queue is even considered.
  EXPECT_EQ(d->PostReply(-1, {1}, 0, false), ARTI_ERR_CHANNEL);
}

TEST_F(DriverTest, SynchronousTimeOutIsBounded) {
  auto d = open(Framing::L4, ARTI_DRV_TCP_L4, false);
  dbl->faults.silent = true;
  Bytes one = {1};
  RTS_UI32 start = SysTimeGetMs();
  EXPECT_EQ(d->SendData(CH, one.data(), 1, 1, 250), -1);
  RTS_UI32 waited = SysTimeGetMs() - start;
  // The wait lasts at least the requested 250 ms.
  EXPECT_GE(waited, 250u);
  // Waits are sliced to end at the time-out; the margin is for a loaded machine's scheduling.
  EXPECT_LE(waited, 350u + 650u);
}

TEST_F(DriverTest, ALateReplyIsNeverDeliveredToTheNextRequest) {
  auto d = open(Framing::L2, ARTI_DRV_TCP_L2, false);
  // Each reply block comes well within the line's time-out, the whole reply after the caller's.
  dbl->faults.blockDelayMs = 200;
  Bytes first = pattern(300, 1), second = pattern(20, 99);
  EXPECT_EQ(d->SendData(CH, first.data(), 300, 1, 450), -1);
  // The late answer arrives and goes nowhere.
  ASSERT_TRUE(eventually([&] { return dbl->replies_sent() == 1; }));
  ASSERT_TRUE(eventually([&] { return d->GetState(CH) == 0; }));
  // The dropped reply leaves no driver error, and the channel is free for the next request.
  EXPECT_EQ(d->GetDriverError(), 0);
  dbl->faults.blockDelayMs = 0;
  ASSERT_EQ(d->SendData(CH, second.data(), 20, 1, 5000), 0);
  EXPECT_EQ(reply_of(*d, CH), second);
  EXPECT_EQ(d->GetState(CH), 0);
}

TEST_F(DriverTest, AsynchronousRepliesKeepTheirOrderAndReportProgress) {
  auto d = open(Framing::L2, ARTI_DRV_TCP_L2, false);
  Bytes a = pattern(300, 1), b = pattern(10, 50);
  ASSERT_EQ(d->SendData(CH, a.data(), 300, 0, 5000), 0);
  // Still under way, or already reporting its progress when the machine is slow to get here.
  EXPECT_NE(d->GetState(CH), 0);
  ASSERT_EQ(d->SendData(CH, b.data(), 10, 0, 5000), 0);
  ASSERT_TRUE(eventually([&] { return dbl->replies_sent() == 2; }));
  // Notifications of the multi-block request come first, then the two replies in order.
  std::vector<RTS_I32> progress;
  for (;;) {
    ASSERT_TRUE(eventually([&] { return d->GetState(CH) >= 2; }));
    if (d->GetReplyKind(CH) != ARTI_KIND_NOTIFICATION) break;
    RTS_I32 pair[2];
    d->GetReply(CH, pair, 8, 1);
    progress.push_back(pair[1]);
  }
  // Notifications report the running total of request bytes sent (128, 256, 300) before the
  // replies of a and b are delivered in send order.
  EXPECT_EQ(progress, (std::vector<RTS_I32>{128, 256, 300}));
  EXPECT_EQ(reply_of(*d, CH), a);
  ASSERT_TRUE(eventually([&] { return d->GetState(CH) == 2; }));
  EXPECT_EQ(reply_of(*d, CH), b);
}

TEST_F(DriverTest, TcpMatchSharesByResolvedAddress) {
  auto d = open(Framing::L2, ARTI_DRV_TCP_L2, false);
  struct Row {
    const char* host;
    int portDelta;
    RTS_I32 type;
    RTS_I32 expected;
  } rows[] = {
      {"127.0.0.1", 0, ARTI_DRV_TCP_L2, 0},  {"localhost", 0, ARTI_DRV_TCP_L2, 0},
      {"127.0.0.2", 0, ARTI_DRV_TCP_L2, 2},  {"no-such-host.invalid", 0, ARTI_DRV_TCP_L2, 1},
      {"127.0.0.1", 1, ARTI_DRV_TCP_L2, 2},  {"127.0.0.1", 0, ARTI_DRV_TCP_L4, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.host);
    ARTITcpParams p = tcp(r.host, std::uint16_t(port + r.portDelta));
    EXPECT_EQ(d->Match(r.type, &p), r.expected);
  }
  EXPECT_EQ(d->Match(ARTI_DRV_TCP_L2, nullptr), -1);
  // An open that cannot resolve its host fails.
  ARTISysDrvTcpIpL4 l4;
  ARTITcpParams bad = tcp("no-such-host.invalid", port);
  EXPECT_EQ(l4.Open(&bad), -1);
  // l4 was never opened, so it has no line to compare and answers -1.
  EXPECT_EQ(l4.Match(ARTI_DRV_TCP_L4, &bad), -1);  // no line yet
}

TEST(SocketWrapper, BufferSizeIsAtLeast64KiB) {
  ArtiRuntime rt;
  // Sizes below 0x10000 are raised to 0x10000, and larger ones are kept.
  EXPECT_EQ(SysSocketTCPClient(1, "127.0.0.1", 4096).buffer_size(), 0x10000);
  EXPECT_EQ(SysSocketTCPClient(1, "127.0.0.1", 0x20000).buffer_size(), 0x20000);
  EXPECT_EQ(SysSocketTCPClient(1, "", 0).ResolveAddress(""), 0xFFFFFFFFu);
  EXPECT_EQ(SysSocketTCPClient(1, "", 0).ResolveAddress("10.1.2.3"), 0x0A010203u);
}

TEST(SerialDriver, MatchOpenAndTimeOutMappings) {
  ArtiRuntime rt;
  ARTISysDrvRs232 d;
  ARTIRs232Params bad{0, 6, 0, 1};
  EXPECT_EQ(d.Open(&bad), -1);  // baud-rate index 6: the port is not touched
  EXPECT_EQ(d.IsOpen(), 0);
  struct {
    RTS_UI32 request, port;
  } timeouts[] = {{10000, 700}, {60000, 1200}, {0, 700}, {35050, 701}};
  for (auto t : timeouts) {
    d.SetLineTimeout(t.request);
    EXPECT_EQ(d.port_timeout(), t.port);
    EXPECT_EQ(d.GetCommTimeout(), t.port);
  }
  EXPECT_EQ(ArtiBaudRate(0), 4800u);
  EXPECT_EQ(ArtiBaudRate(5), 115200u);
  // Index 6 is past the table and maps to 0, which is why the Open above fails.
  EXPECT_EQ(ArtiBaudRate(6), 0u);
}

// Level 2 over a pseudo-terminal: the serial driver's adaptive block size.
class SerialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The double is created first, because the runtime's settings need the pty name. COM index 2
    // is mapped through the Linux.Port.3 entry.
    dbl = std::make_unique<ControllerDouble>(Framing::L2, false, 128);
    std::string name = dbl->open_pty();
    ASSERT_FALSE(name.empty());
    rt = std::make_unique<ArtiRuntime>("[SysCom]\nLinux.Port.3=" + name + "\nLinux.DevicePattern=/dev/ttyBrimlet%d\n");
    ASSERT_TRUE(rt->started());
    ARTIRs232Params p{2, 5, 0, 1};  // COM3
    drv = std::make_unique<ARTISysDrvRs232>();
    drv->SetBufferSizes(0, 0);
    ASSERT_EQ(drv->Open(&p), 0);
  }
  void TearDown() override {
    // The driver goes before the runtime, whose serial ports it is using.
    drv.reset();
    rt.reset();
  }
  std::unique_ptr<ControllerDouble> dbl;
  std::unique_ptr<ArtiRuntime> rt;
  std::unique_ptr<ARTISysDrvRs232> drv;
};

TEST_F(SerialDriverTest, TheTableRefusesThePortWithOtherSettings) {
  drv.reset();
  ARTIRs232Params p{2, 5, 0, 1}, other{2, 4, 0, 1};
  RTS_I32 a = ARTIOpenChannel(ARTI_DRV_RS232, &p, -1, 0);
  ASSERT_GE(a, 0);
  // The same port with another baud index is refused, while identical settings get a second
  // channel on the same driver.
  EXPECT_EQ(ARTIOpenChannel(ARTI_DRV_RS232, &other, -1, 0), -1);
  RTS_I32 b = ARTIOpenChannel(ARTI_DRV_RS232, &p, -1, 0);
  EXPECT_GE(b, 0);
  EXPECT_EQ(ARTITable()->DriverOf(a), ARTITable()->DriverOf(b));
  Bytes request = pattern(40);
  ASSERT_EQ(ARTISendData(b, request.data(), 40, 1, 10000), 0);
  Bytes reply(40);
  EXPECT_EQ(ARTIGetMessage(b, reply.data(), 40, 1), 40);
  EXPECT_EQ(reply, request);
  EXPECT_EQ(ARTICloseChannel(a), 0);
  EXPECT_EQ(ARTICloseChannel(b), 0);
  // Closing the last channel of a driver removes the driver from the table.
  EXPECT_EQ(ARTITable()->driver_count(), 0);
}

TEST_F(SerialDriverTest, SharesOnlyTheSameSettings) {
  ARTISysDrvRs232& d = *drv;
  struct {
    ARTIRs232Params p;
    RTS_I32 expected;
  } rows[] = {{{2, 5, 0, 1}, 0}, {{1, 5, 0, 1}, 2}, {{2, 4, 0, 1}, 1}, {{2, 5, 2, 1}, 1}, {{2, 5, 0, 3}, 1}};
  for (auto& r : rows) EXPECT_EQ(d.Match(ARTI_DRV_RS232, &r.p), r.expected);
  EXPECT_EQ(d.Match(ARTI_DRV_TCP_L2, &rows[0].p), 3);
}

TEST_F(SerialDriverTest, BlockSizeHalvesUnderErrorsAndGrowsBack) {
  ARTISysDrvRs232& d = *drv;
  Bytes request = pattern(256);
  // Every block is refused twice: the score passes 20 on the second block, which goes on at 64.
  dbl->faults.refusalsPerBlock = 2;
  ASSERT_EQ(d.SendData(CH, request.data(), 256, 1, 10000), 0);
  EXPECT_EQ(reply_of(d, CH), request);
  auto blocks = dbl->request_blocks();
  ASSERT_GE(blocks.size(), 6u);
  EXPECT_EQ((std::vector<std::size_t>(blocks.begin(), blocks.begin() + 6)),
            (std::vector<std::size_t>{128, 128, 128, 128, 128, 64}));
  EXPECT_EQ(d.GetBlockSize(), 64);
  // The serial driver keeps its block size between 32 and 128.
  EXPECT_EQ(static_cast<ARTIDrvL2&>(d).min_block(), 32);
  EXPECT_EQ(static_cast<ARTIDrvL2&>(d).max_block(), 128);
  // Ten clean blocks at 64 raise it by the minimum, to 96.
  dbl->faults.refusalsPerBlock = 0;
  Bytes ten = pattern(640);
  ASSERT_EQ(d.SendData(CH, ten.data(), 640, 1, 10000), 0);
  EXPECT_EQ(reply_of(d, CH), ten);
  EXPECT_EQ(d.GetBlockSize(), 96);
}
}  // namespace
