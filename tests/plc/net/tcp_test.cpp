// The TCP block driver: its header checks and addresses as tables, then the driver on
// loopback against raw sockets (hostile headers, refusals, inactivity) and against the
// simulated controller's TCP transport (a name-service look-up over an outgoing connection).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "SimChannelServer.h"
#include "SimController.h"
#include "SimTcp.h"
#include "Simulator.h"
#include "channel_fixture.h"
#include "net_fixture.h"
#include "service_frames.h"
#include "plc/net/CmpBlkDrvTcp/TcpFraming.h"
#include "plc/net/CmpChannelClient/CmpChannelClient.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/CmpNameServiceClient/NSAnswer.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CmpLog/CmpLog.h"

namespace {
// The driver listens on DRIVER_PORT. Simulated controllers use SIM_PORT, SIM_PORT + 1 for their
// unused datagram socket, and SIM_PORT + 2 where nobody listens.
constexpr RTS_UI16 DRIVER_PORT = 21745, SIM_PORT = 21746;

// True when any log text contains `part` anywhere.
bool logged_part(const std::string& part) {
  for (const std::string& t : log_texts())
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// Each header is checked as a table row: the lengths at and around the limits, and a tag in the
// other byte order.
TEST(TcpFraming, HeaderChecks) {
  struct Case {
    const char* name;
    const char* header;
    TcpHeaderCheck check;
  } cases[] = {
      {"520 is the largest block", "00 01 17 E8 08 02 00 00", TcpHeaderCheck::Ok},
      {"smallest block with a packet", "00 01 17 E8 09 00 00 00", TcpHeaderCheck::Ok},
      {"521", "00 01 17 E8 09 02 00 00", TcpHeaderCheck::BadLength},
      {"header only", "00 01 17 E8 08 00 00 00", TcpHeaderCheck::BadLength},
      {"shorter than a header", "00 01 17 E8 07 00 00 00", TcpHeaderCheck::BadLength},
      {"zero", "00 01 17 E8 00 00 00 00", TcpHeaderCheck::BadLength},
      {"huge", "00 01 17 E8 FF FF FF FF", TcpHeaderCheck::BadLength},
      {"tag in the other byte order", "E8 17 01 00 10 00 00 00", TcpHeaderCheck::BadTag},
  };
  for (const Case& c : cases) {
    RTS_UI32 tag = 0, total = 0;
    // tag and total are outputs; only the verdict is compared here.
    EXPECT_EQ(TcpCheckHeader(hex(c.header).data(), &tag, &total), c.check) << c.name;
  }
  RTS_UI8 out[8];
  // A 512-byte packet gives the same header as the "520" case, so the written length counts the 8
  // header bytes as well: 512 + 8 = 520.
  TcpWriteHeader(out, 512);
  EXPECT_EQ(hex(Bytes(out, out + 8)), "00 01 17 E8 08 02 00 00");
}

TEST(TcpFraming, Addresses) {
  BlkDrvAddress a = TcpAddress(0xC0A80105u, 11745);
  // The port comes first (11745 is 0x2DE1), then the four address bytes, most significant first.
  EXPECT_EQ(hex(blk(a)), "2D E1 C0 A8 01 05");
  RTS_UI32 ip = 0;
  RTS_UI16 port = 0;
  TcpAddressParts(a, &ip, &port);
  EXPECT_EQ(ip, 0xC0A80105u);
  EXPECT_EQ(port, 11745);
  // An empty address and six 0xFF bytes both count as broadcast; a single changed byte does not.
  EXPECT_TRUE(TcpIsBroadcast(blk(hex(""))));
  EXPECT_TRUE(TcpIsBroadcast(blk(hex("FF FF FF FF FF FF"))));
  EXPECT_FALSE(TcpIsBroadcast(blk(hex("FF FF FF FF FF FE"))));
}

// A blocking connect; returns -1 when it fails.
int connect_to(RTS_UI16 port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True only when a single send took every byte.
bool send_all(int fd, const Bytes& b) { return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }

// Reads what arrives within `ms`; `closed` tells whether the other side ended the stream.
Bytes read_for(int fd, int ms, bool* closed = nullptr, size_t want = SIZE_MAX) {
  Bytes got;
  if (closed) *closed = false;
  // At most ms / 10 polls of 10 ms each (3000 ms gives up to 300 polls). The loop stops early once
  // `want` bytes are in.
  for (int i = 0; i < ms / 10 && got.size() < want; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    RTS_UI8 buffer[1024];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // An end of stream and an error both count as closed.
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// Protocol 10 is the one the fixture registers its recording handler for. Both addresses are six
// zero bytes.
plcsim::RouterPacket packet(const Bytes& payload) {
  plcsim::RouterPacket p;
  p.protocol = 10;
  p.receiver = hex("00 00 00 00 00 00");
  p.sender = hex("00 00 00 00 00 00");
  p.payload = payload;
  return p;
}

class TcpLoopback : public ::testing::Test {
 protected:
  void start(const std::string& extra = "LocalAccessOnly=1\n") {
    HandlerLog::get().clear();
    // The driver section gets the fixed test port first, then the extra settings.
    rt = std::make_unique<NetRuntime>("[CmpBlkDrvTcp]\nListenPort=" + std::to_string(DRIVER_PORT) + "\n" + extra, true);
    ASSERT_EQ(RouterRegisterProtocolHandler(10, &record_handler), ERR_OK);
    // The filter is set before finish() and load(), so the driver's start-up lines are kept too.
    LogSetFilter(nullptr, 0xFF);  // the drivers tell connection events at debug level
    rt->finish();
    ASSERT_EQ(rt->load("CmpBlkDrvTcp"), ERR_OK);
  }
  void TearDown() override {
    for (int fd : fds) close(fd);
    rt.reset();
  }
  // Every connection is recorded, so TearDown closes it even after a failed assertion.
  int peer() {
    int fd = connect_to(DRIVER_PORT);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  std::unique_ptr<NetRuntime> rt;
  std::vector<int> fds;
};

TEST_F(TcpLoopback, BlocksBothWaysOnAnAcceptedConnection) {
  start();
  EXPECT_TRUE(logged("Local network address: <ipaddress>127.0.0.1</ipaddress>"));
  int fd = peer();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, plcsim::tcp_block(plcsim::encode(packet(hex("11 22 33"))))));
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  HandlerLog::Call call = HandlerLog::get().seen()[0];
  EXPECT_EQ(hex(call.payload), "11 22 33");
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  // The sender is the connection as the driver sees it: our port, then 127.0.0.1.
  RTS_UI16 port = ntohs(local.sin_port);
  EXPECT_EQ(hex(call.sender), hex(Bytes{RTS_UI8(port >> 8), RTS_UI8(port), 0x7F, 0x00, 0x00, 0x01}));

  Bytes answer = hex("44 55 3C 26");
  // The address length is counted in 16-bit words: six bytes give 3.
  ASSERT_EQ(RouterSend2(nullptr, 0, 0, RTS_UI32(call.sender.size() / 2), call.sender.data(), 10, 0, 1, answer.data(),
                        RTS_I32(answer.size()), 0),
            ERR_OK);
  // Waits until at least the 8-byte header is in, then takes whatever else arrives within 200 ms.
  Bytes got = read_for(fd, 3000, nullptr, 8);
  ASSERT_GE(got.size(), 8u);
  got = Bytes(got.begin(), got.end());
  Bytes more = read_for(fd, 200);
  got.insert(got.end(), more.begin(), more.end());
  RTS_UI32 tag = 0, total = 0;
  ASSERT_EQ(TcpCheckHeader(got.data(), &tag, &total), TcpHeaderCheck::Ok);
  // The length in the header must cover every byte received: one block, nothing after it.
  ASSERT_EQ(total, got.size());
  // The router packet starts after the 8-byte header.
  auto back = plcsim::decode(Bytes(got.begin() + 8, got.end()));
  ASSERT_TRUE(back);
  EXPECT_EQ(hex(back->payload), "44 55 3C 26");
}

// A select set holds 64 sockets: silent connections there must not hide a later one's blocks.
TEST_F(TcpLoopback, ABlockArrivesBehindSixtyFourSilentConnections) {
  start();
  for (int i = 0; i < 64; ++i) ASSERT_GE(peer(), 0) << i;
  int talker = peer();
  ASSERT_GE(talker, 0);
  ASSERT_TRUE(send_all(talker, plcsim::tcp_block(plcsim::encode(packet(hex("65"))))));
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  EXPECT_EQ(hex(HandlerLog::get().seen()[0].payload), "65");
}

TEST_F(TcpLoopback, HostileHeadersCloseTheConnection) {
  start();
  Bytes full = plcsim::encode(packet({}));
  // The payload fills the packet up to 512 bytes, so its block is 520 bytes, the largest the
  // header check allows.
  full.resize(ROUTER_MAX_PACKET, 0x5A);  // the payload fills the packet up to 512 bytes
  struct Case {
    const char* name;
    Bytes bytes;
    bool closes;
    const char* logLine;
  } cases[] = {
      {"tag in the other byte order", hex("E8 17 01 00 10 00 00 00"), true,
       "Check of MagicTag failed, received tag: <tag>0x000117E8</tag>, synchronisation lost"},
      {"521", hex("00 01 17 E8 09 02 00 00"), true, "Invalid receive message length: <length>521</length>"},
      {"header only", hex("00 01 17 E8 08 00 00 00"), true, "Invalid receive message length: <length>8</length>"},
      {"shorter than a header", hex("00 01 17 E8 04 00 00 00"), true,
       "Invalid receive message length: <length>4</length>"},
      {"520", plcsim::tcp_block(full), false, nullptr},
  };
  for (const Case& c : cases) {
    // Cleared per case, so the payload check in the accepting case sees only its own block.
    HandlerLog::get().clear();
    int fd = peer();
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_TRUE(send_all(fd, c.bytes)) << c.name;
    bool closed = false;
    if (c.closes) {
      // The driver must end the stream within 3 s and log the reason.
      read_for(fd, 3000, &closed);
      EXPECT_TRUE(closed) << c.name;
      EXPECT_TRUE(logged(c.logLine)) << c.name;
    } else {
      EXPECT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); })) << c.name;
      // The largest block is delivered and the connection stays open.
      read_for(fd, 100, &closed);
      EXPECT_FALSE(closed) << c.name;
      ASSERT_FALSE(HandlerLog::get().seen().empty());
      // The handler gets the 512 bytes minus the packet's own header.
      EXPECT_EQ(HandlerLog::get().seen()[0].payload.size(), ROUTER_MAX_PACKET - plcsim::encode(packet({})).size());
    }
  }
}

TEST_F(TcpLoopback, BytesSplitAcrossWritesMakeOneBlock) {
  start();
  int fd = peer();
  ASSERT_GE(fd, 0);
  Bytes block = plcsim::tcp_block(plcsim::encode(packet(hex("01 02 03 04 05"))));
  for (size_t i = 0; i < block.size(); ++i) {
    ASSERT_TRUE(send_all(fd, Bytes{block[i]}));
    // A 2 ms pause after every fifth byte spreads the block over many reads by the driver.
    if (i % 5 == 0) usleep(2000);
  }
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  EXPECT_EQ(hex(HandlerLog::get().seen()[0].payload), "01 02 03 04 05");
}

TEST_F(TcpLoopback, InactivityClosesOnTheRuntimeClock) {
  // InactivityTimeout is in seconds: 60 here, which the runtime clock measures as 60000 ms.
  start("LocalAccessOnly=1\nInactivityTimeout=60\n");
  int fd = peer();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(eventually([] { return logged_part("Accept connection from address <ipaddress>127.0.0.1</ipaddress>"); }));
  // Blocks that only arrive still leave the send time standing.
  ASSERT_TRUE(send_all(fd, plcsim::tcp_block(plcsim::encode(packet(hex("01"))))));
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  // Exactly 60000 ms leaves the connection open; one more millisecond closes it.
  rt->clock().advance_ms(60000);
  bool closed = false;
  read_for(fd, 300, &closed);
  EXPECT_FALSE(closed);
  rt->clock().advance_ms(1);
  read_for(fd, 3000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(logged_part("closed by timeout"));
}

TEST_F(TcpLoopback, PeerAddressRefusesOtherPeersBothWays) {
  start("PeerAddress=127.0.0.2\n");
  EXPECT_TRUE(logged("Only allowed peer ip address: <ipaddress>127.0.0.2</ipaddress>"));
  int fd = peer();
  ASSERT_GE(fd, 0);
  bool closed = false;
  read_for(fd, 3000, &closed);
  EXPECT_TRUE(closed);

  plcsim::Controller sim{plcsim::Controller::Options{}};
  plcsim::TcpLink link(sim, SIM_PORT);
  ASSERT_TRUE(link.start());
  Bytes to = blk(TcpAddress(0x7F000001u, SIM_PORT));
  Bytes payload = hex("01");
  RouterSend2(nullptr, 0, 0, 3, to.data(), 10, 0, 1, payload.data(), 1, 0);
  usleep(300000);
  EXPECT_EQ(link.accepted(), 0);
  EXPECT_FALSE(logged_part("Try to connect to address"));
}

TEST_F(TcpLoopback, InvalidAddressSettingsAreLoggedAndIgnored) {
  // Each bad address setting is logged and then ignored, so the driver keeps accepting.
  start("LocalAddress=300.1.1.1\nPeerAddress=peer\nipaddress=x\n");
  EXPECT_TRUE(logged("Invalid local ip address <ipaddress>300.1.1.1</ipaddress> configured"));
  EXPECT_TRUE(logged("Invalid peer ip address <ipaddress>peer</ipaddress> configured"));
  EXPECT_TRUE(logged("Invalid ip address <ipaddress>x</ipaddress> configured"));
  int fd = peer();
  ASSERT_GE(fd, 0);  // nothing refused
  ASSERT_TRUE(send_all(fd, plcsim::tcp_block(plcsim::encode(packet(hex("07"))))));
  EXPECT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
}

TEST_F(TcpLoopback, ARefusedConnectionIsDroppedAndTriedAgain) {
  start();
  // SIM_PORT + 2 is 21748, the port named in the log line below.
  Bytes to = blk(TcpAddress(0x7F000001u, SIM_PORT + 2));  // nobody listens there
  Bytes payload = hex("01");
  RouterSend2(nullptr, 0, 0, 3, to.data(), 10, 0, 1, payload.data(), 1, 0);
  ASSERT_TRUE(eventually([] { return logged_part("failed"); }));
  auto tries = [] {
    int n = 0;
    // Counts only the lines that start with the text: rfind with position 0 is a prefix test.
    for (const std::string& t : log_texts()) n += t.rfind("Try to connect to address", 0) == 0;
    return n;
  };
  EXPECT_TRUE(eventually([] { return logged_part("Connection to <ipaddress>127.0.0.1</ipaddress>, port <port>21748</port> closed") ||
                                     logged_part("Connect call to address"); }));
  // A second send is made only after the failed record is gone; it must then cause a second
  // connect attempt.
  usleep(300000);  // the failed record is closed by the next round
  RouterSend2(nullptr, 0, 0, 3, to.data(), 10, 0, 1, payload.data(), 1, 0);
  EXPECT_TRUE(eventually([&] { return tries() == 2; }));
}

// A listener whose accept queue is full: the kernel drops the next connection's handshake,
// so a connect to it stays in progress until the queue has room again (the retry comes
// after about a second).
struct FullListener {
  FullListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Port 0 lets the kernel pick one, and getsockname reads it back. On any failure port stays 0,
    // which the test checks.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port = ntohs(a.sin_port);
    // The only place in the backlog-0 queue is taken by this connection, so the driver's connect
    // stays pending.
    filler = connect_to(port);  // takes the only place in the queue
  }
  ~FullListener() {
    // Only descriptors that were opened (>= 0) are closed.
    for (int f : {filler, accepted, fd})
      if (f >= 0) close(f);
  }
  // Makes room: the waiting filler is accepted and dropped.
  void make_room() {
    // The filler is accepted and closed, then its own side is closed as well.
    int f = accept(fd, nullptr, nullptr);
    if (f >= 0) close(f);
    close(filler);
    filler = -1;
  }
  bool accept_next() {
    pollfd p{fd, POLLIN, 0};
    // A zero time-out: the check returns at once when nobody is waiting.
    if (poll(&p, 1, 0) <= 0) return false;
    accepted = accept(fd, nullptr, nullptr);
    return accepted >= 0;
  }
  int fd = -1, filler = -1, accepted = -1;
  RTS_UI16 port = 0;
};

// The payloads of the whole blocks in `bytes`.
std::vector<std::string> payloads_of(const Bytes& bytes) {
  std::vector<std::string> out;
  // Each block's total includes its 8 header bytes. The walk stops at a bad header or a block that
  // is not complete yet. A payload that does not decode is written as "?".
  for (size_t at = 0; at + 8 <= bytes.size();) {
    RTS_UI32 tag = 0, total = 0;
    if (TcpCheckHeader(bytes.data() + at, &tag, &total) != TcpHeaderCheck::Ok || at + total > bytes.size()) break;
    auto p = plcsim::decode(Bytes(bytes.begin() + long(at) + 8, bytes.begin() + long(at + total)));
    out.push_back(p ? hex(p->payload) : "?");
    at += total;
  }
  return out;
}

// While the first packet's connection is still being made, a second one to the same peer is
// answered busy: the router keeps it and offers it again, and both arrive in order over the
// one connection.
TEST_F(TcpLoopback, SecondPacketWhileConnectingWaitsInTheRouter) {
  start();
  FullListener slow;
  ASSERT_GT(slow.port, 0);
  ASSERT_GE(slow.filler, 0);
  Bytes to = blk(TcpAddress(0x7F000001u, slow.port));
  Bytes first = hex("01 02"), second = hex("03 04 05");
  // Both packets go to the same slow peer before any connection exists.
  ASSERT_EQ(RouterSend2(nullptr, 0, 0, 3, to.data(), 10, 0, 1, first.data(), 2, 1), ERR_OK);
  ASSERT_EQ(RouterSend2(nullptr, 0, 0, 3, to.data(), 10, 0, 1, second.data(), 3, 1), ERR_OK);
  // Three runtime rounds: the waiting packet is offered again, but no second connect attempt is
  // started.
  rt->cycle(3);  // offered again while still connecting: stays queued
  auto tries = [] {
    int n = 0;
    for (const std::string& t : log_texts()) n += t.rfind("Try to connect to address", 0) == 0;
    return n;
  };
  EXPECT_EQ(tries(), 1);
  EXPECT_FALSE(logged_part("Connected to address"));

  // The queue has room again, so the pending handshake can complete.
  slow.make_room();
  Bytes got;
  // Up to 500 rounds. Each round runs the runtime once, accepts the driver's connection once, then
  // reads for 10 ms or sleeps 10 ms.
  for (int i = 0; i < 500 && payloads_of(got).size() < 2; ++i) {
    rt->cycle();
    if (slow.accepted < 0) slow.accept_next();
    if (slow.accepted >= 0) {
      Bytes more = read_for(slow.accepted, 10);
      got.insert(got.end(), more.begin(), more.end());
    } else {
      usleep(10000);
    }
  }
  // Both payloads arrive in the order they were sent.
  EXPECT_EQ(payloads_of(got), (std::vector<std::string>{"01 02", "03 04 05"}));
  // Still one attempt: both packets went over the one connection.
  EXPECT_EQ(tries(), 1);
  EXPECT_TRUE(logged_part("Connected to address <ipaddress>127.0.0.1</ipaddress>"));
}

// Collects the name-service callbacks. The callback and the test both touch `got` only under
// `mutex`.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<RTS_UI8, std::u16string>> got;
  static void callback(RTS_RESULT result, NodeAddress, const NSNodeRecord* record, RTS_UI16, RTS_UI8 driverType,
                       void* user, RTS_I32) {
    auto* self = static_cast<Answers*>(user);
    std::lock_guard lock(self->mutex);
    std::u16string name;
    if (result == ERR_OK && record) {
      // The node name follows the record and its 2 * parentLength bytes of parent address, one
      // 16-bit character per two bytes, low byte first.
      const RTS_UI8* p = reinterpret_cast<const RTS_UI8*>(record) + sizeof *record + 2 * record->parentLength;
      for (RTS_UI16 i = 0; i < record->nodeNameLength; ++i, p += 2)
        if (char16_t c = char16_t(p[0] | p[1] << 8)) name += c;
    }
    // A failed answer is still recorded, with an empty name.
    self->got.emplace_back(driverType, name);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

// A broadcast look-up makes no TCP connection. A look-up aimed at the controller's TCP address
// opens exactly one connection, and the answer names the simulated node.
TEST_F(TcpLoopback, LookUpThroughAnOutgoingConnection) {
  start();
  plcsim::Controller::Options o;
  o.node.nodeName = u"tcp-sim";
  o.node.blkDrvType = BDT_TCP;
  o.address = blk(TcpAddress(0x7F000001u, SIM_PORT));  // its node address is its TCP address
  plcsim::Controller sim{o};
  plcsim::TcpLink link(sim, SIM_PORT);
  ASSERT_TRUE(link.start());

  // A broadcast look-up has no way over TCP: nothing is connected.
  Answers all;
  ASSERT_EQ(NSResolveAll3(0, &all, &Answers::callback), ERR_OK);
  usleep(200000);
  EXPECT_EQ(link.accepted(), 0);

  Answers answers;
  BlkDrvAddress a = TcpAddress(0x7F000001u, SIM_PORT);
  ASSERT_EQ(NSResolveBlkDrvAddress3(BDT_TCP, 0, 48, &a, 0, &answers, &Answers::callback), ERR_OK);
  bool answered = eventually([&] { return answers.count() >= 1; });
  // On failure the whole log is printed with the test.
  if (!answered)
    for (const std::string& t : log_texts()) ADD_FAILURE() << t;
  ASSERT_TRUE(answered);
  EXPECT_EQ(link.accepted(), 1);
  std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.got[0].first, BDT_TCP);
  EXPECT_EQ(answers.got[0].second, u"tcp-sim");
  EXPECT_TRUE(logged("Connected to address <ipaddress>127.0.0.1</ipaddress>, port <port>21746</port>"));
}
// A channel to the simulated controller over the driver's outgoing connection: its echo
// service answers the request byte for byte, also after the driver's task failed and was
// started anew.
TEST_F(TcpLoopback, ChannelEchoThroughTheDriverAlsoAfterItsTaskFailed) {
  start();
  plcsim::Controller::Options o;
  o.port = SIM_PORT + 1;  // its datagram socket stays unused
  o.node.nodeName = u"tcp-sim";
  o.address = blk(TcpAddress(0x7F000001u, SIM_PORT));
  plcsim::Controller controller{o};
  plcsim::TcpLink link(controller, SIM_PORT);
  plcsim::ChannelServer server(controller, {});  // goes first: it stops the controller's thread
  ASSERT_TRUE(controller.start());
  link.forward();
  ASSERT_TRUE(link.start());

  Answers answers;
  BlkDrvAddress a = TcpAddress(0x7F000001u, SIM_PORT);
  ASSERT_EQ(NSResolveBlkDrvAddress3(BDT_TCP, 0, 48, &a, 0, &answers, &Answers::callback), ERR_OK);
  ASSERT_TRUE(eventually([&] { return answers.count() >= 1; }));
  NodeAddress node{};
  BlkDrvAddress all = a;
  // The node address the channel is opened to is computed from the TCP address.
  ASSERT_EQ(RouterCalculateNodeAddr(BDT_TCP, 48, &all, &node), ERR_OK);

  ASSERT_NO_FATAL_FAILURE(
      fail_task_once("BlkDrvTcp", "*EXCEPTION* <task>BlkDrvTcp</task> <IP>0x0</IP> <BP>0x0</BP> <SP>0x0</SP>"));
  // The echo has 3000 ms to come back through the driver.
  ASSERT_NO_FATAL_FAILURE(expect_channel_echo(reinterpret_cast<const RTS_UI8*>(node.words), node.length, 3000));
  // The simulator still saw only one accepted connection.
  EXPECT_EQ(link.accepted(), 1);
  EXPECT_TRUE(eventually([&] { return server.echoed >= 1; }));
}

// The simulator's file services over the driver's outgoing connection: a listing and a file
// both ways through one channel.
TEST_F(TcpLoopback, SimulatorServesFilesOverTheDriversConnection) {
  start();
  char pattern[] = "/tmp/brimlet-tcp-sim-XXXXXX";
  // mkdtemp rewrites the template in place; the simulator serves files under this root.
  std::filesystem::path root = mkdtemp(pattern);
  std::filesystem::create_directories(root / "fenlow" / "configs");
  plcsim::Simulator::Options o;
  o.port = SIM_PORT + 1;  // its datagram socket stays unused
  o.tcpPort = SIM_PORT;
  o.root = root;
  o.maxMessage = 4096;
  {
    plcsim::Simulator sim(o);
    ASSERT_TRUE(sim.start());
    Answers answers;
    BlkDrvAddress a = TcpAddress(0x7F000001u, SIM_PORT);
    ASSERT_EQ(NSResolveBlkDrvAddress3(BDT_TCP, 0, 48, &a, 0, &answers, &Answers::callback), ERR_OK);
    ASSERT_TRUE(eventually([&] { return answers.count() >= 1; }));
    NodeAddress node{};
    ASSERT_EQ(RouterCalculateNodeAddr(BDT_TCP, 48, &a, &node), ERR_OK);
    RTS_UI32 id = 0;
    ASSERT_EQ(NetClientOpenChannel(0, 0, node.length, reinterpret_cast<const RTS_UI8*>(node.words), 0x40000, &id),
              ERR_PENDING);
    RTS_UI16 handle = 0;
    RTS_UI32 granted = 0, flags = 0;
    RTS_RESULT r = ERR_PENDING;
    for (int i = 0; i < 200 && r == ERR_PENDING; ++i) {
      r = NetClientOpenChannelResult(id, &handle, &granted, &flags);
      if (r == ERR_PENDING) usleep(20000);
    }
    ASSERT_EQ(r, ERR_OK);
    // 0x40000 was asked for, but the grant is the simulator's largest message, 4096.
    EXPECT_EQ(granted, 4096u);
    AppRecord app;
    ASSERT_EQ(NetClientRegisterAppInterface(handle, app.app()), ERR_OK);
    frames::FileClient files(
        [&](frames::Request& request) {
          // The count is taken before sending, so the reply read is the first message that arrives
          // after this request.
          std::size_t before = app.messages().size();
          Bytes bytes = request.bytes();
          if (NetClientSend(handle, bytes.data(), RTS_UI32(bytes.size())) != ERR_OK ||
              !app.wait_messages(before + 1, 10000))
            return frames::Reply{};
          return frames::read_reply(app.messages()[before]);
        },
        sim.services().session(), granted);
    // 3 * 4096 + 5 = 12293 bytes, so the transfer takes more than three pieces.
    Bytes data = frames::pattern(3 * granted + 5);
    EXPECT_EQ(files.download("./fenlow/configs/t.bin", data), 0u);
    Bytes back;
    EXPECT_TRUE(files.upload("./fenlow/configs/t.bin", &back));
    EXPECT_TRUE(back == data);
    // Only the new file is listed: no staging file is left in the folder.
    EXPECT_EQ(files.listing("./fenlow/configs"), (std::vector<std::pair<std::string, RTS_UI32>>{{"t.bin", 0}}));
    EXPECT_EQ(NetClientCloseChannel(handle), ERR_OK);
  }
  // Removed after the scope, when the simulator no longer uses the folder.
  std::filesystem::remove_all(root);
}
}  // namespace
