// Router packets and forwarding: header bytes of what this node builds, parsing and its
// rejections, hop counts, loop detection on the runtime clock, send queues, protocol handlers.
#include <gtest/gtest.h>

#include <memory>

#include "net_fixture.h"
#include "plc/net/CmpCommunicationLib/CmpCommunicationLib.h"
#include "plc/net/CmpRouter/CmpRouter.h"

namespace {
// Interface names in the settings match the driver names registered in SetUp, which ties sub0 to
// subnet 0 and ser1 to subnet 1.
const char* const ini =
    "[CmpRouter]\n0.MainNet=main\n0.NumSubnets=2\n0.Subnet.0.Interface=sub0\n0.Subnet.1.Interface=ser1\n";
// The handle the router returns for the main net's interface.
constexpr RTS_UI32 MAIN = 0x0000FFFF;

// A router with a main net (16-bit addresses, own address 1234), a UDP subnet 0 and a
// serial subnet 1 (8-bit addresses), each on its own recording driver.
class Router : public ::testing::Test {
 protected:
  // The singletons are reset because they outlive each test. The start is deferred so handler 10
  // is registered before finish(), since registration closes at hook 6. Each register call must
  // return the expected handle. The last reset discards anything sent while interfaces were
  // registering.
  void SetUp() override {
    FakeDriver::get().reset();
    HandlerLog::get().clear();
    HandlerLog::get().answer = ERR_OK;
    rt = std::make_unique<NetRuntime>(ini, true);
    ASSERT_EQ(RouterRegisterProtocolHandler(10, &record_handler), ERR_OK);
    rt->finish();
    RTS_UI32 h = 0;
    auto main = FakeDriver::info("main", 16, hex("12 34"), BDT_UDP, 1);
    auto sub0 = FakeDriver::info("sub0", 8, hex("05"), BDT_UDP, 2);
    auto ser1 = FakeDriver::info("ser1", 8, hex("06"), BDT_SERIAL, 3);
    ASSERT_EQ(RouterRegisterNetworkInterface2(&main, &h), ERR_OK);
    ASSERT_EQ(h, MAIN);
    ASSERT_EQ(RouterRegisterNetworkInterface2(&sub0, &h), ERR_OK);
    ASSERT_EQ(h, 0u);
    ASSERT_EQ(RouterRegisterNetworkInterface2(&ser1, &h), ERR_OK);
    ASSERT_EQ(h, 1u);
    FakeDriver::get().reset();
  }
  void TearDown() override { rt.reset(); }

  // The receiver's word count is its byte size / 2, so an odd trailing byte is not counted.
  RTS_RESULT send(RTS_UI32 relative, RTS_I32 offset, const Bytes& receiver, RTS_UI8 protocol, const Bytes& payload,
                  RTS_I32 queue = 0) {
    return RouterSend2(nullptr, relative, offset, RTS_UI32(receiver.size() / 2), receiver.data(), protocol, 0, 1,
                       payload.data(), RTS_I32(payload.size()), queue);
  }
  // Packets of one protocol that reached the drivers.
  std::vector<FakeDriver::Sent> sent(RTS_UI8 protocol) {
    std::vector<FakeDriver::Sent> out;
    for (auto& s : FakeDriver::get().sent())
      if (s.packet.size() > 3 && s.packet[3] == protocol) out.push_back(s);
    return out;
  }
  // Hands the router the packet as if interface itf received it from block address from, by
  // default on the main net from "00 01". The router gets a mutable copy.
  RTS_RESULT receive(const Bytes& packet, RTS_UI32 itf = MAIN, const Bytes& from = hex("00 01")) {
    Bytes copy = packet;
    copy.resize(std::max<size_t>(copy.size(), 0));
    return RouterHandleData(itf, blk(from), copy.data(), RTS_I32(packet.size()));
  }
  std::unique_ptr<NetRuntime> rt;
};

// Each case sends "AA BB" and expects one packet on one driver with the given destination and
// bytes. An empty packet string means nothing may reach a driver; results are raw numbers.
TEST_F(Router, BuildsHeadersAndChoosesTheNextHop) {
  struct Case {
    const char* name;
    RTS_UI32 relative;
    RTS_I32 offset;
    const char* receiver;
    RTS_UI8 protocol;
    RTS_RESULT result;
    RTS_UINTPTR driver;
    const char* destination;
    const char* packet;
  } cases[] = {
      {"absolute into the main network", 0, 0, "0009", 0x40, 0, 1, "00 09",
       "C5 73 40 40 00 11 00 09 12 34 00 00 AA BB"},
      {"absolute into a subnet", 0, 0, "1234 0007", 0x40, 0, 2, "07", "C5 73 40 40 00 12 12 34 00 07 12 34 AA BB"},
      {"relative into a subnet", 1, 0, "0007", 0x40, 0, 2, "07", "C5 0B 50 40 00 01 00 07 AA BB"},
      {"a positive offset skips receiver words", 1, 1, "1234 0007", 0x40, 0, 2, "07",
       "C5 0B 50 40 00 01 00 07 AA BB"},
      {"name-service reply into a subnet's broadcast address", 0, 0, "1234 00FF", 4, 259, 0, "", ""},
      {"a serial subnet carries that broadcast", 0, 0, "1234 10FF", 4, 0, 3, "FF",
       "C5 73 40 04 00 12 12 34 10 FF 12 34 AA BB"},
      {"offset beyond the receiver", 1, 2, "0007", 0x40, 262, 0, "", ""},
      {"address-less packet of another protocol", 0, 0, "", 0x40, 2, 0, "", ""},
      {"no such subnet", 0, 0, "1234 2007", 0x40, 259, 0, "", ""},
      {"main network's broadcast address as next hop", 0, 0, "FFFF 0001", 0x40, 259, 0, "", ""},
      {"own broadcast address is this node: the channel layer refuses a 2-byte meta package", 0, 0, "FFFF", 0x40, 288,
       0, "", ""},
  };
  for (const Case& c : cases) {
    FakeDriver::get().reset();
    EXPECT_EQ(send(c.relative, c.offset, hex(c.receiver), c.protocol, hex("AA BB")), c.result) << c.name;
    auto out = sent(c.protocol);
    if (c.packet[0] == 0) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].driver, c.driver) << c.name;
    EXPECT_EQ(hex(out[0].destination), c.destination) << c.name;
    EXPECT_EQ(hex(out[0].packet), c.packet) << c.name;
  }
}

// One address-less send leaves on subnet 0, subnet 1 and then the main net, each with an empty
// destination. The message id must be nonzero and is zeroed before the byte comparison.
TEST_F(Router, AddressLessBroadcastGoesToSubnetsThenTheMainNet) {
  ASSERT_EQ(send(0, 0, {}, 3, hex("01 C2 00 04")), ERR_OK);
  auto out = sent(3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].driver, 2u);
  EXPECT_EQ(out[1].driver, 3u);
  EXPECT_EQ(out[2].driver, 1u);
  for (auto& s : out) {
    EXPECT_TRUE(s.destination.empty());
    Bytes p = s.packet;
    ASSERT_EQ(p.size(), 16u);
    EXPECT_NE((p[6] << 8) | p[7], 0);  // message id
    p[6] = p[7] = 0;
    EXPECT_EQ(hex(p), "C5 74 40 03 00 10 00 00 12 34 00 00 01 C2 00 04");
  }
  // A second broadcast in the same millisecond gets its own id and goes out as well.
  ASSERT_EQ(send(0, 0, {}, 3, hex("01 C2 00 04")), ERR_OK);
  auto again = sent(3);
  ASSERT_EQ(again.size(), 6u);
  EXPECT_NE((again[3].packet[6] << 8) | again[3].packet[7], (out[0].packet[6] << 8) | out[0].packet[7]);
}

// 500 payload bytes plus 12 header bytes fill the 512-byte block size set in FakeDriver::info; one
// byte more is refused and nothing is sent.
TEST_F(Router, PacketSizeLimitIs512Bytes) {
  Bytes payload(500, 0x5A);  // 12 header bytes + 500 = 512
  EXPECT_EQ(send(0, 0, hex("0009"), 0x40, payload), ERR_OK);
  ASSERT_EQ(sent(0x40).size(), 1u);
  EXPECT_EQ(sent(0x40)[0].packet.size(), 512u);
  payload.push_back(0);
  EXPECT_EQ(send(0, 0, hex("0009"), 0x40, payload), ERR_PACKET_TOO_BIG);
  EXPECT_EQ(sent(0x40).size(), 1u);
  RTS_UI16 room = 0;
  EXPECT_EQ(RouterGetMaxMessageSize(nullptr, 0, 0, 1, hex("0009").data(), &room), ERR_OK);
  EXPECT_EQ(room, 500);
  // The room shrinks as the address grows: a 15-word address leaves 512 - 36.
  EXPECT_EQ(RouterGetMaxMessageSizeByAddressLength(nullptr, 15, &room), ERR_OK);
  EXPECT_EQ(room, 512 - 36);
  EXPECT_EQ(RouterGetMaxMessageSize(nullptr, 1, -1, 1, hex("0009").data(), &room), ERR_OK);
  EXPECT_EQ(room, 500);
  EXPECT_EQ(RouterGetMaxMessageSize(nullptr, 1, 0, 15, nullptr, &room), ERR_PACKET_TOO_BIG);  // 1 + 15 words
  EXPECT_EQ(room, 0);
  RTS_UI8 words = 0;
  // Asking with no receiver words still reports 2 and succeeds, while 0 reports 1 with ERR_FAILED;
  // a null output pointer is a parameter error.
  EXPECT_EQ(RouterGetMaxAddressSize(nullptr, 0, 0, 1, nullptr, &words), ERR_OK);
  EXPECT_EQ(words, 2);
  EXPECT_EQ(RouterGetMaxAddressSize(nullptr, 0, 0, 0, nullptr, &words), ERR_FAILED);
  EXPECT_EQ(words, 1);
  EXPECT_EQ(RouterGetMaxAddressSize(nullptr, 0, 0, 0, nullptr, nullptr), ERR_PARAMETER);
}

// Readable headers report the receiver, sender and payload offsets. Each unreadable packet is also
// fed to receive, which returns ERR_OK but must reach no handler.
TEST_F(Router, ParsesHeadersAndDropsWhatItCannotRead) {
  struct Case {
    const char* name;
    const char* packet;
    RTS_RESULT result;
    RTS_I32 receiverOffset, senderOffset, payloadOffset;
  } cases[] = {
      {"five bytes", "C5 73 40 0A 00", 1, 0, 0, 0},
      {"first byte not C5", "C4 73 40 0A 00 11 12 34 00 01 00 00 AA", 1, 0, 0, 0},
      {"header of two words", "C5 72 40 0A 00 11 12 34 00 01 00 00 AA", 1, 0, 0, 0},
      {"shorter than its addresses", "C5 73 40 0A 00 22 12 34 00 01 00", 1, 0, 0, 0},
      {"absolute", "C5 73 40 0A 00 11 12 34 00 01 00 00 AA", 0, 0, 0, 12},
      {"relative, offset -3", "C5 EB 50 0A 00 21 12 34 00 01 00 02 AA", 0, -3, 3, 12},
      {"four-word header", "C5 74 40 0A 00 10 AB CD 00 01 00 00 AA", 0, 0, 0, 12},
  };
  for (const Case& c : cases) {
    Bytes p = hex(c.packet);
    RouterAddressRef r{}, s{};
    RTS_I32 payload = -1;
    EXPECT_EQ(RouterGetBlkAddresses(p.data(), RTS_I32(p.size()), &r, &s, &payload), c.result) << c.name;
    if (c.result == ERR_OK) {
      EXPECT_EQ(r.offset, c.receiverOffset) << c.name;
      EXPECT_EQ(s.offset, c.senderOffset) << c.name;
      EXPECT_EQ(payload, c.payloadOffset) << c.name;
    } else {
      HandlerLog::get().clear();
      EXPECT_EQ(receive(p), ERR_OK) << c.name;
      EXPECT_TRUE(HandlerLog::get().seen().empty()) << c.name;
    }
  }
  // Leaving the sender and payload outputs null is a parameter error.
  Bytes p = hex("C5 73 40 0A 00 11 12 34 00 01");
  RouterAddressRef r{};
  EXPECT_EQ(RouterGetBlkAddresses(p.data(), 10, &r, nullptr, nullptr), ERR_PARAMETER);
}

// Only protocol 10 has a handler, so the fourth packet gets ERR_ROUTER_NO_HANDLER. The signal word
// of the second packet reaches the handler as 7, the default is 0, and the cut third packet
// arrives with no payload and signal 1.
TEST_F(Router, DeliversToRegisteredHandlersWithTheSignalWord) {
  EXPECT_EQ(receive(hex("C5 73 40 0A 00 11 12 34 00 01 00 00 AA BB")), ERR_OK);
  EXPECT_EQ(receive(hex("C5 73 60 0A 00 11 12 34 00 01 00 00 07 00 AA BB")), ERR_OK);
  EXPECT_EQ(receive(hex("C5 73 60 0A 00 11 12 34 00 01 00 00 07")), ERR_OK);
  EXPECT_EQ(receive(hex("C5 73 40 0B 00 11 12 34 00 01 00 00 AA BB")), ERR_ROUTER_NO_HANDLER);
  auto calls = HandlerLog::get().seen();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(hex(calls[0].payload), "AA BB");
  EXPECT_EQ(hex(calls[0].sender), "00 01");
  EXPECT_EQ(calls[0].signal, 0);
  EXPECT_EQ(hex(calls[1].payload), "AA BB");
  EXPECT_EQ(calls[1].signal, 7);
  EXPECT_TRUE(calls[2].payload.empty());
  EXPECT_EQ(calls[2].signal, 1);
}

// Each case uses a new id so loop detection does not drop it as a repeat. Every broadcast reaches
// the local handler. Copies sent on go only to the two subnets, and their byte 1 is compared to
// the table.
TEST_F(Router, HopCountsDecideWhetherABroadcastTravelsOn) {
  struct Case {
    const char* hops;
    const char* leaves;  // byte 1 of the copies sent on, or "" when none
  } cases[] = {{"04", ""}, {"0C", ""}, {"14", "0C"}, {"7C", "74"}};
  RTS_UI16 id = 0x1000;
  for (const Case& c : cases) {
    FakeDriver::get().reset();
    HandlerLog::get().clear();
    char packet[80];
    std::snprintf(packet, sizeof packet, "C5 %s 40 0A 00 10 %04X 00 01 00 00 AA", c.hops, unsigned(id++));
    EXPECT_EQ(receive(hex(packet)), ERR_OK) << c.hops;
    EXPECT_EQ(HandlerLog::get().seen().size(), 1u) << c.hops;
    auto out = sent(10);
    if (c.leaves[0] == 0) {
      EXPECT_TRUE(out.empty()) << c.hops;
      continue;
    }
    ASSERT_EQ(out.size(), 2u) << c.hops;  // both subnets, not back into the main net
    EXPECT_EQ(out[0].driver, 2u);
    EXPECT_EQ(out[1].driver, 3u);
    EXPECT_EQ(hex(Bytes{out[0].packet[1]}), c.leaves);
  }
}

// A repeat within 10000 ms is dropped, and the drop does not renew the entry. Twenty ids 10 ms
// apart fill the table, so a new id evicts the oldest. 0x2003 is still present, so its repeat is
// dropped.
TEST_F(Router, LoopDetectionDropsRepeatsForTenSeconds) {
  auto broadcast = [this](unsigned id) {
    char packet[80];
    std::snprintf(packet, sizeof packet, "C5 0C 40 0A 00 10 %04X 00 01 00 00 AA", id);
    HandlerLog::get().clear();
    receive(hex(packet));
    return HandlerLog::get().seen().size() == 1;
  };
  EXPECT_TRUE(broadcast(0x0101));
  rt->clock().advance_ms(10000);
  EXPECT_FALSE(broadcast(0x0101));
  rt->clock().advance_ms(1);
  EXPECT_TRUE(broadcast(0x0101));  // the repeat renewed nothing: 10001 ms since the entry
  // With all 20 entries live, the oldest gives way.
  rt->clock().advance_ms(20000);
  for (unsigned id = 1; id <= 20; ++id) {
    EXPECT_TRUE(broadcast(0x2000 + id));
    rt->clock().advance_ms(10);
  }
  EXPECT_TRUE(broadcast(0x3000));   // replaces 0x2001
  EXPECT_TRUE(broadcast(0x2001));   // replaces 0x2002
  EXPECT_FALSE(broadcast(0x2003));
}

// With queue flag 1 a busy driver holds three packets; a fourth is refused with ERR_BUSY. Without
// the flag, a busy send fails at once. Once the driver accepts again, the unflagged packet 5 goes
// out directly, and the next cycle drains the queue in order. The fake records nothing while it
// answers busy. A queued packet older than 3000 ms is dropped.
TEST_F(Router, BusyDriversQueueThreePacketsForThreeSeconds) {
  FakeDriver::get().answer(ERR_BUSY);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(0, 0, hex("0009"), 0x40, {RTS_UI8(i)}, 1), ERR_OK);
  EXPECT_EQ(send(0, 0, hex("0009"), 0x40, {3}, 1), ERR_BUSY);
  EXPECT_EQ(send(0, 0, hex("0009"), 0x40, {4}, 0), ERR_BUSY);
  rt->cycle();
  FakeDriver::get().answer(ERR_OK);
  EXPECT_EQ(send(0, 0, hex("0009"), 0x40, {5}, 0), ERR_OK);  // without the flag it passes the queue
  rt->cycle();
  auto out = sent(0x40);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].packet.back(), 5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[1 + i].packet.back(), i);  // in their order

  FakeDriver::get().reset();
  FakeDriver::get().answer(ERR_BUSY);
  EXPECT_EQ(send(0, 0, hex("0009"), 0x40, {6}, 1), ERR_OK);
  rt->clock().advance_ms(3001);
  rt->cycle();  // waited too long: dropped
  FakeDriver::get().answer(ERR_OK);
  rt->cycle();
  EXPECT_TRUE(sent(0x40).empty());
}

// Unregistering the main net drops its queued packet, so the later cycle sends nothing, and new
// sends to it find no route.
TEST_F(Router, UnregisteringDropsTheQueue) {
  FakeDriver::get().answer(ERR_BUSY);
  EXPECT_EQ(send(0, 0, hex("0009"), 0x40, {1}, 1), ERR_OK);
  EXPECT_EQ(RouterUnregisterNetworkInterface(MAIN), ERR_OK);
  EXPECT_EQ(send(0, 0, hex("0009"), 0x40, {2}, 1), ERR_NO_ROUTE);
  FakeDriver::get().answer(ERR_OK);
  rt->cycle();
  EXPECT_TRUE(sent(0x40).empty());
}

// Ids are registered in table order, so the second registration of 10 is the duplicate. After
// finish() any registration gets ERR_NO_ACCESS.
TEST(RouterHandlers, RegistrationClosesAtHook6) {
  NetRuntime rt("[CmpRouter]\n", true);
  struct Case {
    RTS_UI8 id;
    RTS_RESULT result;
  } before[] = {{4, 2}, {64, 2}, {66, 2}, {1, 2}, {10, 0}, {10, 2}, {0, 0}, {65, 0}};
  for (const Case& c : before) EXPECT_EQ(RouterRegisterProtocolHandler(c.id, &record_handler), c.result) << int(c.id);
  rt.finish();
  EXPECT_EQ(RouterRegisterProtocolHandler(11, &record_handler), ERR_NO_ACCESS);
}

// No runtime is running here, so even argument checks are preceded by ERR_NOTINITIALIZED.
TEST(RouterState, AnswersNotInitialisedOutsideTheRuntime) {
  RTS_UI16 size = 0;
  EXPECT_EQ(RouterSend(nullptr, 0, 0, 0, nullptr, 3, 0, 1, nullptr, 0), ERR_NOTINITIALIZED);
  EXPECT_EQ(RouterGetMaxMessageSizeByAddressLength(nullptr, 1, &size), ERR_NOTINITIALIZED);
}

// Two empty addresses compare equal, and a length above 15 words never matches. Copying four words
// into a capacity of 3 fails and leaves out untouched; with enough room, capacity is set to the
// words copied.
TEST(CommunicationLib, ComparesAndCopiesAddresses) {
  NodeAddress a{}, b{};
  EXPECT_EQ(AddrEquals(a, b), 1);  // two empty addresses
  a.length = b.length = 16;
  EXPECT_EQ(AddrEquals(a, b), 0);  // longer than 15 words is no address
  a.length = b.length = 2;
  a.words[1] = b.words[1] = 0x3412;
  EXPECT_EQ(AddrEquals(a, b), 1);
  b.words[1] = 0x3413;
  EXPECT_EQ(AddrEquals(a, b), 0);
  EXPECT_EQ(AddrEqualsBuffer(a, a.words, 2), 1);
  EXPECT_EQ(AddrEqualsBuffer(a, a.words, 1), 0);
  RTS_UI16 out[4] = {9, 9, 9, 9}, src[4] = {1, 2, 3, 4};
  RTS_UI32 capacity = 3;
  EXPECT_EQ(CopyAddrToBuffer(out, &capacity, src, 4), ERR_PARAMETER);
  EXPECT_EQ(out[0], 9);
  capacity = 4;
  EXPECT_EQ(CopyAddrToBuffer(out, &capacity, src, 4), ERR_OK);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(capacity, 4u);
}
}  // namespace

namespace {
// Two router instances of one node: packets of instance 0 reach instance 1's network through
// the nibble 8 (instance index plus the parallel router offset) in their addresses.
TEST(ParallelRouters, BroadcastsAndAddressedPacketsAreRewrittenForTheOtherInstance) {
  // The second interface's handle is 0x0001FFFF. The address-less broadcast goes out on both
  // drivers, and the copy on driver 2 carries rewritten addresses; its id is zeroed before
  // comparing. The addressed send to "02 05 92 07" leaves on driver 2 toward block address "02
  // 07".
  FakeDriver::get().reset();
  NetRuntime rt("[CmpRouter]\n");
  RTS_UI32 h = 0;
  auto eth0 = FakeDriver::info("ether 0", 10, hex("02 05"), BDT_UDP, 1);
  auto eth1 = FakeDriver::info("ether 1", 10, hex("02 06"), BDT_UDP, 2);
  ASSERT_EQ(RouterRegisterNetworkInterface2(&eth0, &h), ERR_OK);
  ASSERT_EQ(RouterRegisterNetworkInterface2(&eth1, &h), ERR_OK);
  ASSERT_EQ(h, 0x0001FFFFu);
  FakeDriver::get().reset();

  Bytes request = hex("02 C2 00 04 01 00 00 00");
  ASSERT_EQ(RouterSend2(nullptr, 0, 0, 0, nullptr, 3, 0, 1, request.data(), 8, 1), ERR_OK);
  auto sent = FakeDriver::get().sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].driver, 1u);
  EXPECT_EQ(sent[1].driver, 2u);
  Bytes copy = sent[1].packet;
  copy[6] = copy[7] = 0;
  EXPECT_EQ(hex(copy), "C5 74 40 03 00 20 00 00 02 06 82 05 02 C2 00 04 01 00 00 00");

  FakeDriver::get().reset();
  Bytes to = hex("02 05 92 07"), payload = hex("AA");
  ASSERT_EQ(RouterSend2(nullptr, 0, 0, 2, to.data(), 10, 0, 1, payload.data(), 1, 0), ERR_OK);
  sent = FakeDriver::get().sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].driver, 2u);
  EXPECT_EQ(hex(sent[0].destination), "02 07");
  EXPECT_EQ(hex(sent[0].packet), "C5 6B 40 0A 00 21 02 07 02 06 82 05 AA");
}
}  // namespace
