// The UDP block driver: address encoding and target selection as tables, then the loopback
// recipe with a simulated controller on 127.0.0.1:1741.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimController.h"
#include "net_fixture.h"
#include "plc/net/CmpBlkDrvUdp/UdpAddressing.h"
#include "plc/net/CmpRouter/CmpRouter.h"

namespace {
// Packs four octets into a host-order value, first octet highest, so ip(192, 168, 1, 5) is
// 0xC0A80105; UdpTarget.ip and UDP_LOCALHOST are compared against values built this way.
constexpr RTS_UI32 ip(int a, int b, int c, int d) { return RTS_UI32(a << 24 | b << 16 | c << 8 | d); }

// Builds an addressing record from an address, a host mask and a port index; with no adapter mask
// given it uses the complement of the host mask, so host mask 0xFF gives adapter mask 0xFFFFFF00.
UdpAddressing entry(RTS_UI32 address, RTS_UI32 hostMask, RTS_UI32 portIndex, RTS_UI32 adapterMask = 0) {
  return UdpAddressing{address, hostMask, adapterMask ? adapterMask : ~hostMask, 0, portIndex, false};
}
// Loopback record with host mask 0 and port index 2; in the tables below it gives the one-byte
// address "02" and targets only 127.0.0.1.
const UdpAddressing placeholder{UDP_LOCALHOST, 0, 0xFFFFFFFFu, 0, 2, true};

// The tables read as the big-endian bytes of (port index << host bits) | (address & host mask):
// /24 with index 2 and host 5 is 0x205, "02 05"; an all-ones mask with index 1 is 1 << 32 |
// 0x0A000007, five bytes "01 0A 00 00 07".
TEST(UdpAddressing, OwnAddressesForTheMasks) {
  struct Case {
    const char* name;
    UdpAddressing e;
    RTS_I32 addressBits;
    const char* address;
  } cases[] = {
      {"/24, port index 2", entry(ip(192, 168, 1, 5), 0xFF, 2), 10, "02 05"},
      {"/16", entry(ip(10, 1, 2, 3), 0xFFFF, 2), 18, "02 02 03"},
      {"/8: 26 bits in four bytes", entry(ip(10, 1, 2, 3), 0xFFFFFF, 0), 26, "00 01 02 03"},
      {"host mask all ones", entry(ip(10, 0, 0, 7), 0xFFFFFFFF, 1, 0xFFFFFF00), 34, "01 0A 00 00 07"},
      {"placeholder", placeholder, 2, "02"},
  };
  for (const Case& c : cases) {
    // The two extra bits hold the port index; the byte count is the bit count rounded up to whole
    // bytes, e.g. 10 bits take 2 bytes and the placeholder's 2 bits take 1.
    EXPECT_EQ(UdpHostBits(c.e.hostMask) + 2, c.addressBits) << c.name;
    BlkDrvAddress a = UdpOwnAddress(c.e);
    EXPECT_EQ(a.length, UdpAddressBytes(c.e.hostMask)) << c.name;
    EXPECT_EQ(hex(blk(a)), c.address) << c.name;
  }
}

// The class masks follow the address's first octet, with 127 giving 0xFF; the validity cases
// accept low-order runs of ones, including none and all, and reject 0xFF00, whose ones do not
// start at bit 0.
TEST(UdpAddressing, MasksFromClassesAndTheirShape) {
  EXPECT_EQ(UdpClassHostMask(ip(10, 0, 0, 1)), 0x00FFFFFFu);
  EXPECT_EQ(UdpClassHostMask(ip(127, 0, 0, 1)), 0x000000FFu);
  EXPECT_EQ(UdpClassHostMask(ip(172, 16, 0, 1)), 0x0000FFFFu);
  EXPECT_EQ(UdpClassHostMask(ip(192, 168, 0, 1)), 0x000000FFu);
  EXPECT_TRUE(UdpHostMaskValid(0xFF));
  EXPECT_TRUE(UdpHostMaskValid(0));
  EXPECT_TRUE(UdpHostMaskValid(0xFFFFFFFF));
  EXPECT_FALSE(UdpHostMaskValid(0xFF00));
}

// Renders the computed targets as "a.b.c.d:port" joined by spaces; UdpTarget.ip is in host order,
// so it is turned to network order for inet_ntoa, and eight slots match the largest case in the
// table.
std::string targets(const UdpAddressing& e, bool global) {
  UdpTarget t[8];
  RTS_I32 n = UdpBroadcastTargets(e, global, t);
  std::string s;
  for (RTS_I32 i = 0; i < n; ++i) {
    in_addr a{htonl(t[i].ip)};
    s += (s.empty() ? "" : " ") + std::string(inet_ntoa(a)) + ":" + std::to_string(t[i].port);
  }
  return s;
}

TEST(UdpAddressing, BroadcastTargets) {
  // Setting pppRemote replaces both the broadcast and the own address with the remote peer, as the
  // "PPP remote" row shows.
  UdpAddressing ppp = entry(ip(10, 0, 0, 1), 0xFF, 2);
  ppp.pppRemote = ip(10, 0, 0, 2);
  struct Case {
    const char* name;
    UdpAddressing e;
    bool global;
    const char* targets;
  } cases[] = {
      {"directed broadcast and the own address: eight datagrams", entry(ip(192, 168, 1, 5), 0xFF, 2), false,
       "192.168.1.255:1740 192.168.1.255:1741 192.168.1.255:1742 192.168.1.255:1743 "
       "192.168.1.5:1740 192.168.1.5:1741 192.168.1.5:1742 192.168.1.5:1743"},
      {"placeholder", placeholder, false, "127.0.0.1:1740 127.0.0.1:1741 127.0.0.1:1742 127.0.0.1:1743"},
      {"PPP remote", ppp, false, "10.0.0.2:1740 10.0.0.2:1741 10.0.0.2:1742 10.0.0.2:1743"},
      {"all-ones host mask, adapter /24", entry(ip(10, 0, 0, 7), 0xFFFFFFFF, 2, 0xFFFFFF00), false,
       "10.0.0.255:1740 10.0.0.255:1741 10.0.0.255:1742 10.0.0.255:1743"},
      {"all-ones host mask, global broadcast on", entry(ip(10, 0, 0, 7), 0xFFFFFFFF, 2, 0xFFFFFF00), true,
       "255.255.255.255:1740 255.255.255.255:1741 255.255.255.255:1742 255.255.255.255:1743"},
      {"all-ones host and adapter mask", entry(ip(10, 0, 0, 7), 0xFFFFFFFF, 2, 0xFFFFFFFF), false,
       "255.255.255.255:1740 255.255.255.255:1741 255.255.255.255:1742 255.255.255.255:1743"},
  };
  for (const Case& c : cases) EXPECT_EQ(targets(c.e, c.global), c.targets) << c.name;
}

TEST(UdpAddressing, UnicastTargetsSendersAndBroadcastDestinations) {
  UdpAddressing net = entry(ip(192, 168, 1, 5), 0xFF, 2);
  UdpTarget t = UdpUnicastTarget(net, blk(hex("01 07")));
  EXPECT_EQ(t.ip, ip(192, 168, 1, 7));
  EXPECT_EQ(t.port, 1741);
  t = UdpUnicastTarget(placeholder, blk(hex("01")));
  EXPECT_EQ(t.ip, UDP_LOCALHOST);
  EXPECT_EQ(t.port, 1741);
  EXPECT_EQ(UdpUnicastTarget(placeholder, blk(hex("00"))).port, 1740);
  EXPECT_EQ(hex(blk(UdpSenderAddress(net, ip(192, 168, 1, 9), 1743))), "03 09");
  EXPECT_EQ(hex(blk(UdpSenderAddress(placeholder, UDP_LOCALHOST, 1741))), "01");
  struct Case {
    const char* destination;
    bool broadcast;
  } cases[] = {{"", true}, {"03 FF", true}, {"02 FF", false}, {"03 FE", false}};
  // An empty destination, or port index 3 with an all-ones host part ("03 FF"), is a broadcast;
  // another index ("02 FF") or another host ("03 FE") is not.
  for (const Case& c : cases) EXPECT_EQ(UdpIsBroadcast(net, blk(hex(c.destination))), c.broadcast) << c.destination;
  EXPECT_TRUE(UdpIsBroadcast(placeholder, blk(hex("03"))));
  EXPECT_FALSE(UdpIsBroadcast(placeholder, blk(hex("01"))));
}

TEST(UdpAddressing, WhichSendersCount) {
  UdpAddressing net = entry(ip(192, 168, 1, 5), 0xFF, 2);
  struct Case {
    RTS_UI32 ip;
    RTS_UI16 port;
    bool accepted;
  } cases[] = {
      {ip(192, 168, 1, 9), 1740, true},  {ip(192, 168, 1, 9), 1743, true}, {ip(192, 168, 1, 9), 1744, false},
      {ip(192, 168, 1, 9), 1739, false}, {ip(192, 168, 1, 5), 1742, false}, {ip(192, 168, 1, 5), 1743, true},
  };
  // Only ports 1740 to 1743 pass; from the entry's own address, its own port 1742 (index 2) is
  // refused while 1743 is taken.
  for (const Case& c : cases) EXPECT_EQ(UdpAcceptSender(net, c.ip, c.port), c.accepted) << c.ip << ":" << c.port;
}

// The loopback recipe: the PC's driver on 127.0.0.1:1742, a controller on 1741.
class UdpLoopback : public ::testing::Test {
 protected:
  // Handler 10 is registered before the runtime is finished and the UDP driver is loaded; the
  // controller is started last, once the driver can receive.
  void SetUp() override {
    HandlerLog::get().clear();
    rt = std::make_unique<NetRuntime>(loopback_ini, true);
    ASSERT_EQ(RouterRegisterProtocolHandler(10, &record_handler), ERR_OK);
    rt->finish();
    ASSERT_EQ(rt->load("CmpBlkDrvUdp"), ERR_OK);
    ASSERT_TRUE(controller.start());
  }
  // The controller stops before the runtime is destroyed, so nothing is still sending while the
  // driver is torn down.
  void TearDown() override {
    controller.stop();
    rt.reset();
  }
  // Binds to the given loopback source port so the driver sees that sender port, then reuses the
  // same address with port 1742, the driver's port, as the destination; false if binding or
  // sending fails.
  bool send_from(RTS_UI16 port, const Bytes& datagram) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    a.sin_port = htons(1742);
    ok = ok && sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) > 0;
    close(s);
    return ok;
  }
  std::unique_ptr<NetRuntime> rt;
  plcsim::Controller controller{plcsim::Controller::Options{}};
};

TEST_F(UdpLoopback, PlaceholderInterfaceCarriesTheRecipe) {
  EXPECT_TRUE(logged("Number of interfaces is set to <numitfs>1</numitfs>"));
  EXPECT_TRUE(logged("Network interface <interface>ether local</interface> at router <instance>0</instance> registered"));
  NodeAddress own{};
  ASSERT_EQ(RouterGetHostAddress(nullptr, &own), ERR_OK);
  ASSERT_EQ(own.length, 1u);
  // The router holds the own address as one 16-bit word; its bytes read "00 02", port index 2 on
  // the placeholder.
  EXPECT_EQ(hex(Bytes(reinterpret_cast<RTS_UI8*>(own.words), reinterpret_cast<RTS_UI8*>(own.words) + 2)), "00 02");

  // PC to controller: "0001" is 127.0.0.1:1741.
  Bytes to = hex("00 01"), payload = hex("11 22 33");
  ASSERT_EQ(RouterSend2(nullptr, 0, 0, 1, to.data(), 10, 0, 1, payload.data(), 3, 0), ERR_OK);
  ASSERT_TRUE(eventually([&] { return !controller.received().empty(); }));
  auto got = controller.received()[0];
  // The datagram leaves from the driver's own receive port, 1742.
  EXPECT_EQ(got.port, 1742);
  EXPECT_EQ(hex(got.packet.receiver), "00 01");
  EXPECT_EQ(hex(got.packet.sender), "00 02");
  EXPECT_EQ(hex(got.packet.payload), "11 22 33");

  // Controller to PC: the router hands it to the protocol's handler.
  plcsim::RouterPacket p = controller.reply(got.packet, 10, hex("44 55"));
  ASSERT_TRUE(controller.send_raw(plcsim::encode(p), 1742));
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  EXPECT_EQ(hex(HandlerLog::get().seen()[0].payload), "44 55");
  EXPECT_EQ(hex(HandlerLog::get().seen()[0].sender), "00 01");

  // The receive task fails once: logged and started anew, it carries the next datagram.
  ASSERT_NO_FATAL_FAILURE(
      fail_task_once("BlkDrvUdp", "*EXCEPTION* <task>BlkDrvUdp</task> <IP>0x0</IP> <BP>0x0</BP> <SP>0x0</SP>"));
  // Cleared so that the wait below only counts a delivery made by the restarted receive task.
  HandlerLog::get().clear();
  ASSERT_TRUE(controller.send_raw(plcsim::encode(p), 1742));
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));

  // A datagram from a port outside 1740-1743 is not taken.
  HandlerLog::get().clear();
  // The stray datagram goes first; once the controller's packet behind it arrives and 50 ms more
  // pass, a single logged entry shows the 1750 datagram was dropped.
  ASSERT_TRUE(send_from(1750, plcsim::encode(p)));
  ASSERT_TRUE(controller.send_raw(plcsim::encode(p), 1742));
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  usleep(50000);
  EXPECT_EQ(HandlerLog::get().seen().size(), 1u);
}

// Empty datagrams from anywhere, faster than the old pause per empty datagram could drain them:
// each one is taken off the queue in the same round, so the controller's packets behind them
// keep arriving.
TEST_F(UdpLoopback, EmptyDatagramsDoNotStallTheQueue) {
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(1742);
    // Ends at 200000 datagrams or when the flag clears, pausing 1 ms after every eighth, about
    // eight empty datagrams per millisecond.
    for (int i = 0; i < 200000 && flooding; ++i) {
      sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      if (i % 8 == 0) usleep(1000);
    }
    close(s);
  });
  usleep(300000);  // let a backlog build where the old driver paused per empty datagram
  plcsim::RouterPacket p{};
  p.receiver = hex("00 02");
  p.sender = hex("00 01");
  p.protocol = 10;
  p.payload = hex("44 55");
  bool all = true;
  // Five controller packets in turn, each of which must reach the handler within the wait; the
  // loop stops at the first one that does not.
  for (int i = 0; i < 5 && all; ++i) {
    HandlerLog::get().clear();
    ASSERT_TRUE(controller.send_raw(plcsim::encode(p), 1742));
    all = eventually([] { return !HandlerLog::get().seen().empty(); }, 1000);
  }
  // The flood is stopped and joined before the result is checked, so the sending thread is
  // finished when the test ends.
  flooding = false;
  flood.join();
  EXPECT_TRUE(all);
}
}  // namespace

namespace {
// Holds the port on loopback so the driver cannot bind it; the caller closes the returned socket.
int occupy(RTS_UI16 port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
  return s;
}

// Another runtime on this computer holds 1742: the driver moves on to 1743, then wraps to
// 1740. On the placeholder, index 3 is the network's broadcast address, which the router
// refuses as an interface address. (The receive task's adapter comparison stays off, so the
// log read here is written at the start only.)
TEST(UdpPorts, TakenPortsMoveTheInterfaceOn) {
  const std::string ini = std::string(loopback_ini) + "UdpSysSocketUpdateCycleTime=0\n";
  struct Case {
    std::vector<RTS_UI16> taken;
    bool registered;
    const char* own;
    const char* logLine;
  } cases[] = {
      {{1742}, false, "00 00", "Tried to register network interface <interface>ether local</interface> with invalid address"},
      {{1742, 1743}, true, "00 00", "Setting router <instance>0</instance> address to <address>(0000)</address>"},
      {{1740, 1741, 1742, 1743}, false, "00 00",
       "No free receive-port found for network interface: <ipaddress>127.0.0.1</ipaddress>!"},
  };
  // Each case takes its ports before the runtime starts: with 1742 taken the driver tries 1743,
  // index 3, which the router refuses; with 1742 and 1743 taken it wraps to 1740, index 0, hence
  // "00 00".
  for (const Case& c : cases) {
    std::vector<int> sockets;
    for (RTS_UI16 p : c.taken) sockets.push_back(occupy(p));
    {
      // The runtime lives only in this block, so it is shut down before the occupied ports are
      // released and the next case starts.
      NetRuntime rt(ini);
      ASSERT_EQ(rt.load("CmpBlkDrvUdp"), ERR_OK);
      RTS_UI8 type = 0;
      // Whether this query succeeds depends on whether the interface was registered.
      EXPECT_EQ(RouterGetBlkDrvType(0x0000FFFF, &type), c.registered ? ERR_OK : ERR_FAILED) << c.taken.size();
      NodeAddress own{};
      ASSERT_EQ(RouterGetHostAddress(nullptr, &own), ERR_OK);
      EXPECT_EQ(hex(Bytes(reinterpret_cast<RTS_UI8*>(own.words), reinterpret_cast<RTS_UI8*>(own.words) + 2)), c.own);
      EXPECT_TRUE(logged(c.logLine)) << c.logLine;
    }
    for (int s : sockets) close(s);
  }
}
}  // namespace
