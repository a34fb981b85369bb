// The serial block driver: framing, stuffing and the receiver as tables, then driver
// instances on pseudo-terminals: a raw line end the test writes and reads, and two
// instances joined by a relayed cable that negotiate half duplex on the hand clock.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimChannelServer.h"
#include "SimController.h"
#include "SimEncoder.h"
#include "SimSerial.h"
#include "channel_fixture.h"
#include "net_fixture.h"
#include "plc/net/CmpBlkDrvCom/ComFraming.h"
#include "plc/net/CmpChannelClient/CmpChannelClient.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"

namespace {
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes data_frame(const Bytes& packet) {
  RTS_UI8 out[COM_FRAME_MAX];
  RTS_I32 n = ComBuildDataFrame(packet.data(), RTS_I32(packet.size()), out);
  return Bytes(out, out + n);
}

struct Fed {
  std::vector<std::pair<ComFrameKind, Bytes>> frames;
  std::vector<ComRxEvent> events;
};
Fed feed(const Bytes& wire) {
  Fed f;
  ComReceiver rx;
  for (RTS_UI8 b : wire) {
    ComRxEvent e = rx.feed(b);
    if (e == ComRxEvent::Frame) {
      f.frames.emplace_back(rx.kind, Bytes(rx.body, rx.body + rx.position));
      rx.reset();
    } else if (e != ComRxEvent::None) {
      f.events.push_back(e);
    }
  }
  return f;
}

TEST(ComFraming, StuffingAndTheDataFrame) {
  Bytes packet = hex("11 13 23 41");
  Bytes wire = data_frame(packet);
  RTS_UI16 crc = ComCrc(packet.data(), 4);
  Bytes expected = text("#<#1#2#_A");
  for (RTS_UI8 b : {RTS_UI8(crc >> 8), RTS_UI8(crc)}) {
    Bytes stuffed = b == 0x11 ? text("#1") : b == 0x13 ? text("#2") : b == '#' ? text("#_") : Bytes{b};
    expected.insert(expected.end(), stuffed.begin(), stuffed.end());
  }
  Bytes end = text("#>");
  expected.insert(expected.end(), end.begin(), end.end());
  EXPECT_EQ(hex(wire), hex(expected));
  for (RTS_UI8 b : wire) EXPECT_TRUE(b != 0x11 && b != 0x13);
  Fed f = feed(wire);
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_TRUE(ComCrcOk(f.frames[0].second.data(), RTS_I32(f.frames[0].second.size())));
  EXPECT_EQ(hex(Bytes(f.frames[0].second.begin(), f.frames[0].second.end() - 2)), hex(packet));

  // Every byte value, and the largest packet, come back unchanged.
  Bytes all(ROUTER_MAX_PACKET);
  for (size_t i = 0; i < all.size(); ++i) all[i] = RTS_UI8(i * 7 + 0x11);
  f = feed(data_frame(all));
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(Bytes(f.frames[0].second.begin(), f.frames[0].second.end() - 2), all);
  RTS_UI8 out[COM_FRAME_MAX];
  EXPECT_EQ(ComBuildDataFrame(all.data(), ROUTER_MAX_PACKET + 1, out), 0);
  EXPECT_EQ(ComBuildDataFrame(all.data(), 0, out), 0);
}

TEST(ComFraming, ReceiverOnHostileStreams) {
  Bytes good = data_frame(hex("01 02 03"));
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  Bytes tooLong = text("#<");
  tooLong.insert(tooLong.end(), COM_BODY_MAX + 1, 0x41);
  Bytes longest = text("#<");
  longest.insert(longest.end(), COM_BODY_MAX, 0x41);
  struct Case {
    const char* name;
    Bytes wire;
    std::vector<ComFrameKind> kinds;
    std::vector<ComRxEvent> events;
  } cases[] = {
      {"bytes outside a frame are ignored", cat({text("xyz"), good}), {COM_DATA}, {}},
      {"two # abandon, a following < starts anew", cat({text("#<ab##<"), hex("01"), text("#>")}), {COM_DATA},
       {ComRxEvent::TwoHashes}},
      {"end without start", cat({text("#>"), good}), {COM_DATA}, {ComRxEvent::EndWithoutStart}},
      {"a data frame after an abandoned address frame", cat({text("#Hab#x"), good}), {COM_DATA},
       {ComRxEvent::BadCode}},
      // The flag stays after two '#': the next '#' is a second pair, and '<' then a code.
      {"a data frame after an abandoned half-duplex frame", cat({text("#Tab##"), good}), {COM_DATA},
       {ComRxEvent::TwoHashes, ComRxEvent::TwoHashes}},
      {"any end ends any frame", cat({text("#Hab#t")}), {COM_ADDRESS}, {}},
      {"more than 514 bytes", cat({tooLong, text("#>"), good}), {COM_DATA},
       {ComRxEvent::TooLong, ComRxEvent::EndWithoutStart}},
      {"514 bytes", cat({longest, text("#>")}), {COM_DATA}, {}},
      {"a lone # at the end", text("#<ab#"), {}, {}},
  };
  for (const Case& c : cases) {
    Fed f = feed(c.wire);
    std::vector<ComFrameKind> kinds;
    for (auto& fr : f.frames) kinds.push_back(fr.first);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(f.events, c.events) << c.name;
  }
}

TEST(ComFraming, CrcChecks) {
  struct Case {
    const char* name;
    Bytes body;
    bool ok;
  } cases[] = {
      {"short body", hex("01 02"), false},
      {"flipped bit", [] {
         Bytes b = hex("10 20 30");
         RTS_UI16 crc = ComCrc(b.data(), 3);
         b.push_back(RTS_UI8(crc >> 8));
         b.push_back(RTS_UI8(crc ^ 1));
         return b;
       }(), false},
      {"intact", [] {
         Bytes b = hex("10 20 30");
         RTS_UI16 crc = ComCrc(b.data(), 3);
         b.push_back(RTS_UI8(crc >> 8));
         b.push_back(RTS_UI8(crc));
         return b;
       }(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(ComCrcOk(c.body.data(), RTS_I32(c.body.size())), c.ok) << c.name;
}

// Moves the hand clock on while the driver task runs, until `done` or the bound.
template <typename F>
bool run_clock(NetRuntime& rt, F done, int handMs, int stepMs = 2) {
  for (int t = 0; t < handMs && !done(); t += stepMs) {
    rt.clock().advance_ms(RTS_UI64(stepMs));
    usleep(1000);
  }
  return done();
}

std::vector<RTS_UI8> hd_types(const Bytes& wire) {
  std::vector<RTS_UI8> types;
  for (auto& f : feed(wire).frames)
    if (f.first == COM_HALF_DUPLEX && f.second.size() >= 2) types.push_back(f.second[1]);
  return types;
}

bool contains(const std::vector<RTS_UI8>& v, RTS_UI8 x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// One port on a pseudo-terminal; the test holds the other end.
class ComRawLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cable.start());
    HandlerLog::get().clear();
  }
  void start(const std::string& keys) {
    rt = std::make_unique<NetRuntime>("[SysCom]\nLinux.Port.1=" + cable.end_a() + "\nLinux.Port.2=" + cable.end_b() +
                                          "\n[CmpBlkDrvCom]\n" + keys,
                                      true);
    ASSERT_EQ(RouterRegisterProtocolHandler(10, &record_handler), ERR_OK);
    LogSetFilter(nullptr, 0xFF);  // the drivers tell connection events at debug level
    rt->finish();
    ASSERT_EQ(rt->load("CmpBlkDrvCom"), ERR_OK);
  }
  void TearDown() override {
    rt.reset();
    if (line >= 0) close(line);
  }
  // The test's end of the line, raw: port 2 of the cable is not opened by the driver.
  void open_line(int extra_flags) {
    line = open(cable.end_b().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | extra_flags);
    ASSERT_GE(line, 0);
    termios t{};
    tcgetattr(line, &t);
    cfmakeraw(&t);
    tcsetattr(line, TCSANOW, &t);
  }
  plcsim::PtyCable cable;
  std::unique_ptr<NetRuntime> rt;
  int line = -1;
};

TEST_F(ComRawLine, BasicProtocolCarriesPacketsBothWays) {
  start("Com.0.Port=1\nCom.0.EnableAutoAddressing=0\nCom.0.HalfDuplexAutoNegotiate=0\nCom.0.LocalAddress=255\n");
  EXPECT_TRUE(logged("Successfully opened COM interface (<com>1</com>)"));
  EXPECT_TRUE(logged("Instance <com>1</com> using basic protocol, local address: 0x1"));
  RTS_I32 local = -1;
  SettgGetIntValue("CmpBlkDrvCom", "Com.0.LocalAddress", &local, -1, 0);
  EXPECT_EQ(local, 0);
  ASSERT_NO_FATAL_FAILURE(open_line(0));

  plcsim::RouterPacket p;
  p.protocol = 10;
  p.receiver = hex("00 01");
  p.sender = hex("00 02");
  p.payload = hex("11 13 23 00");
  Bytes wire = data_frame(plcsim::encode(p));
  Bytes bad = wire;
  bad[bad.size() - 3] ^= 0x40;  // the CRC's low byte
  Bytes junk = text("noise#>");
  for (const Bytes* b : {&junk, &bad, &wire}) ASSERT_EQ(write(line, b->data(), b->size()), ssize_t(b->size()));
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  usleep(50000);
  ASSERT_EQ(HandlerLog::get().seen().size(), 1u);
  HandlerLog::Call call = HandlerLog::get().seen()[0];
  EXPECT_EQ(hex(call.payload), "11 13 23 00");
  EXPECT_TRUE(logged("CRC error"));
  EXPECT_TRUE(logged("ReadToReceiveBuffer: End delimiter without start delimiter received"));

  Bytes answer = hex("23 23 11");
  ASSERT_EQ(RouterSend2(nullptr, 0, 0, RTS_UI32(call.sender.size() / 2), call.sender.data(), 10, 0, 1, answer.data(), 3, 0),
            ERR_OK);
  Bytes got;
  for (int i = 0; i < 300 && feed(got).frames.empty(); ++i) {
    pollfd pf{line, POLLIN, 0};
    if (poll(&pf, 1, 10) <= 0) continue;
    RTS_UI8 buffer[256];
    ssize_t n = read(line, buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  Fed f = feed(got);
  ASSERT_EQ(f.frames.size(), 1u);
  Bytes body = f.frames[0].second;
  ASSERT_TRUE(ComCrcOk(body.data(), RTS_I32(body.size())));
  auto back = plcsim::decode(Bytes(body.begin(), body.end() - 2));
  ASSERT_TRUE(back);
  EXPECT_EQ(hex(back->payload), "23 23 11");
}

TEST_F(ComRawLine, SinglePortKeysAndAnAssignedHighAddress) {
  start("ComPort=1\nEnableAutoAddressing=1\nLocalAddress=4\n");
  EXPECT_TRUE(logged("Successfully opened COM interface (<com>1</com>)"));
  EXPECT_TRUE(logged("Instance <com>1</com> using auto addressing extension, local address: 0x04"));
  ASSERT_NO_FATAL_FAILURE(open_line(0));
  // An assignment: 0x85 for the driver, 0x01 for the sender, then both complements.
  RTS_UI8 body[4] = {0x85, 0x01, RTS_UI8(~0x85), RTS_UI8(~0x01)};
  RTS_UI8 frame[COM_FRAME_MAX];
  RTS_I32 n = ComBuildFrame(COM_ADDRESS, body, 4, frame);
  ASSERT_EQ(write(line, frame, size_t(n)), n);
  ASSERT_TRUE(eventually([] { return logged("Reregister port <com>1</com>, local address: 0x133"); }));
  RTS_I32 stored = -1;
  SettgGetIntValue("CmpBlkDrvCom", "LocalAddress", &stored, -1, 0);
  EXPECT_EQ(stored, 0x85);
  // After its time-out the station announces its new address.
  Bytes got;
  auto announced = [&] {
    RTS_UI8 buffer[64];
    ssize_t k = read(line, buffer, sizeof buffer);
    if (k > 0) got.insert(got.end(), buffer, buffer + k);
    for (auto& f : feed(got).frames)
      if (f.first == COM_ADDRESS && hex(f.second) == "85 7A") return true;
    return false;
  };
  fcntl(line, F_SETFL, O_NONBLOCK);
  EXPECT_TRUE(run_clock(*rt, announced, 12000, 20));
}

// Two instances on the two ends of the cable, both with local address 5.
TEST_F(ComRawLine, TwoStationsNegotiateHalfDuplex) {
  start("Com.0.Port=1\nCom.0.LocalAddress=5\nCom.0.HalfDuplexAutoNegotiate=1\n"
        "Com.1.Port=2\nCom.1.LocalAddress=5\nCom.1.HalfDuplexAutoNegotiate=1\n");
  EXPECT_TRUE(logged("Instance <com>1</com> using half duplex extension, local address: 0x05"));
  EXPECT_TRUE(logged("Instance <com>2</com> using half duplex extension, local address: 0x05"));
  // Both turn messages seen: one station is the requester (3), the other the responder (131).
  auto negotiated = [&] {
    auto ab = hd_types(cable.a_to_b()), ba = hd_types(cable.b_to_a());
    return (contains(ab, 3) && contains(ba, 131)) || (contains(ab, 131) && contains(ba, 3));
  };
  ASSERT_TRUE(run_clock(*rt, negotiated, 20000));
  auto ab = hd_types(cable.a_to_b());
  bool aRequested = contains(ab, 3);
  // The responder took the next address and registered it again.
  int responder = aRequested ? 2 : 1;
  EXPECT_TRUE(logged("Reregister port <com>" + std::to_string(responder) + "</com>, local address: 0x06"));
  RTS_I32 stored = -1;
  SettgGetIntValue("CmpBlkDrvCom", responder == 2 ? "Com.1.LocalAddress" : "Com.0.LocalAddress", &stored, -1, 0);
  EXPECT_EQ(stored, 6);

  // The requester's turn message goes unanswered: once repeated after 2000 ms, then back
  // to negotiation (a new request) after the next silence.
  cable.cut(true);
  auto requester = [&] { return hd_types(aRequested ? cable.a_to_b() : cable.b_to_a()); };
  size_t before = requester().size();
  auto tail = [&] {
    auto v = requester();
    return std::vector<RTS_UI8>(v.begin() + long(std::min(before, v.size())), v.end());
  };
  ASSERT_TRUE(run_clock(*rt, [&] { return contains(tail(), 1); }, 10000));
  auto after = tail();
  size_t firstRequest = std::find(after.begin(), after.end(), RTS_UI8(1)) - after.begin();
  // The turn that was under way when the line went silent, then at most one repeat.
  auto turns = std::count(after.begin(), after.begin() + long(firstRequest), RTS_UI8(3));
  EXPECT_GE(turns, 1) << hex(after);
  EXPECT_LE(turns, 2) << hex(after);
}
// A name-service scan over the line: the test's end plays a simulated controller that
// reads data frames, answers the request with its node record and writes the answer back.
TEST_F(ComRawLine, NameServiceScanOverTheLine) {
  start("Com.0.Port=1\nCom.0.EnableAutoAddressing=0\nCom.0.HalfDuplexAutoNegotiate=0\nCom.0.LocalAddress=255\n");
  ASSERT_NO_FATAL_FAILURE(open_line(O_NONBLOCK));
  plcsim::Controller::Options o;
  o.node.nodeName = u"serial";
  plcsim::Controller controller(o);

  struct Found {
    std::mutex mutex;
    std::vector<std::pair<RTS_RESULT, RTS_I32>> calls;
    static void answer(RTS_RESULT result, NodeAddress, const NSNodeRecord* record, RTS_UI16, RTS_UI8 driverType,
                       void* user, RTS_I32 last) {
      auto* self = static_cast<Found*>(user);
      std::lock_guard lock(self->mutex);
      if (record) {
        EXPECT_EQ(driverType, BDT_SERIAL);
      }
      self->calls.emplace_back(result, last);
    }
    size_t count() {
      std::lock_guard lock(mutex);
      return calls.size();
    }
  } found;
  ASSERT_EQ(NSResolveAll3(0, &found, &Found::answer), ERR_OK);
  Bytes got;
  size_t answered = 0;
  auto served = [&] {
    RTS_UI8 buffer[256];
    ssize_t n = read(line, buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
    Fed f = feed(got);
    for (; answered < f.frames.size(); ++answered) {
      const Bytes& body = f.frames[answered].second;
      if (f.frames[answered].first != COM_DATA || body.size() < 2) continue;
      auto request = plcsim::decode(Bytes(body.begin(), body.end() - 2));
      if (!request) continue;
      auto reply = controller.take({*request, 0, 0});
      if (!reply) continue;
      Bytes wire = data_frame(*reply);
      EXPECT_EQ(write(line, wire.data(), wire.size()), ssize_t(wire.size()));
    }
    return found.count() > 0;
  };
  ASSERT_TRUE(eventually(served));
  EXPECT_EQ(found.calls[0].first, ERR_OK);
  EXPECT_EQ(found.calls[0].second, 0);
  ASSERT_FALSE(controller.received().empty());
  EXPECT_EQ(controller.received()[0].packet.protocol, ROUTER_PROT_NS_REQUEST);
}

// A channel over the line to the simulated controller at its far end, which a relay feeds
// from the line and whose packets it writes back as data frames: the echo service answers
// the request byte for byte.
TEST_F(ComRawLine, ChannelEchoOverTheLine) {
  start("Com.0.Port=1\nCom.0.EnableAutoAddressing=0\nCom.0.HalfDuplexAutoNegotiate=0\nCom.0.LocalAddress=255\n");
  ASSERT_NO_FATAL_FAILURE(open_line(O_NONBLOCK));
  plcsim::Controller::Options o;
  o.port = 21791;  // its datagram socket stays unused
  o.address = {0x00, 0x02};  // station 2 on the line; the runtime is station 1
  o.node.nodeName = u"serial";
  plcsim::Controller controller(o);
  ComReceiver rx;      // before the relay: the relay's thread feeds it until the relay is gone
  RelayThread relay;
  {
    plcsim::ChannelServer server(controller, {});  // goes first: it stops the controller's thread
    controller.set_transport([&](const Bytes& wire, std::uint16_t) {
      Bytes frame = data_frame(wire);
      return write(line, frame.data(), frame.size()) == ssize_t(frame.size());
    });
    ASSERT_TRUE(controller.start());
    relay.start([&] {
      pollfd pf{line, POLLIN, 0};
      if (poll(&pf, 1, 10) <= 0) return;
      RTS_UI8 buffer[512];
      ssize_t n = read(line, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        ComRxEvent e = rx.feed(buffer[i]);
        if (e != ComRxEvent::None && e != ComRxEvent::Frame) rx.reset();
        if (e != ComRxEvent::Frame) continue;
        if (rx.kind == COM_DATA && rx.position >= 2)
          if (auto p = plcsim::decode(Bytes(rx.body, rx.body + rx.position - 2))) controller.inject({*p, 0, 0});
        rx.reset();
      }
    });
    struct Found {
      std::mutex mutex;
      std::vector<NodeAddress> nodes;
      static void answer(RTS_RESULT, NodeAddress node, const NSNodeRecord* record, RTS_UI16, RTS_UI8, void* user,
                         RTS_I32) {
        auto* self = static_cast<Found*>(user);
        std::lock_guard lock(self->mutex);
        if (record) self->nodes.push_back(node);
      }
    } found;
    ASSERT_EQ(NSResolveAll3(0, &found, &Found::answer), ERR_OK);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(found.mutex);
      return !found.nodes.empty();
    }));
    NodeAddress node = found.nodes[0];
    // The driver's task fails once first: logged with the exception code, started anew.
    ASSERT_NO_FATAL_FAILURE(fail_task_once(
        "BlkDrvCom", "*EXCEPTION* task=<task>BlkDrvCom</task>, IP=<IP>0x0</IP>, BP=<BP>0x0</BP>, SP=<SP>0x0</SP>",
        0x104));
    ASSERT_NO_FATAL_FAILURE(expect_channel_echo(reinterpret_cast<const RTS_UI8*>(node.words), node.length, 1500));
    EXPECT_TRUE(eventually([&] { return server.echoed >= 1; }));
  }
}
}  // namespace
