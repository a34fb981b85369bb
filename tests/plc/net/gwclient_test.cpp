// The gateway client with its TCP driver against the gateway double on 127.0.0.1:1217: the
// handshake and its refusals, keep-alive and inactivity on the hand-moved clock, the replies
// and their length rules, the Begin/End pairs and the driver's connection handling.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "GwDouble.h"
#include "net_fixture.h"
#include "plc/net/CmpGwClient/GwClient.h"
#include "plc/net/CmpGwClientCommDrvTcp/GwCommDrvTcp.h"
#include "plc/runtime/SysSocket/SysSocket.h"

namespace {
using gwdouble::Bytes;
using gwdouble::GwDouble;
using gwdouble::Message;
using gwdouble::quiet;
using gwdouble::Script;
using gwdouble::version;

// Counts every completion in this file. on_done also increases the caller's own atomic when one is
// passed in user.
std::atomic<int> completions{0};
void on_done(GWClientAsyncInfo* info) {
  ++completions;
  if (info->user) reinterpret_cast<std::atomic<int>*>(info->user)->fetch_add(1);
}

struct Params {
  char host[32] = "localhost";
  RTS_UI16 port = 1217;
  // Entry 0 is the host as text, pointing into host; entry 1 is the port as a 16-bit value,
  // pointing to port. Both point into this object, so changing host changes what the parameter
  // passes.
  GWConnectionParameter p[2] = {{0, GW_PARAM_TEXT, host}, {1, GW_PARAM_UI16, &port}};
};

class GwClientTest : public ::testing::Test {
 protected:
  // The default ini sets the inactivity timeout to 5000 ms. The TCP driver component must load
  // before any test connects.
  explicit GwClientTest(const char* ini = "[CmpGwClient]\nInactivityTimeoutMs=5000\n") : net(ini) {
    EXPECT_EQ(net.load("CmpGwClientCommDrvTcp"), ERR_OK);
  }
  // Runs communication cycles until `done` holds (bounded, real time).
  template <typename F>
  bool pump(F done, int ms = 5000) {
    // Runs up to ms cycles with 1 ms sleeps between them, returning as soon as done holds, and
    // checks once more after the loop.
    for (int i = 0; i < ms; ++i) {
      net.cycle();
      if (done()) return true;
      usleep(1000);
    }
    return done();
  }
  // Connects to the double and answers the End call's result.
  RTS_RESULT connect(RTS_HANDLE* handle, RTS_UI32 inactivity = 0) {
    Params params;
    std::atomic<int> done{0};
    GWClientAsyncInfo info{reinterpret_cast<RTS_UINTPTR>(&done), &on_done, nullptr, 0};
    // Two parameters and the given inactivity value go to driver 0. A result other than
    // ERR_PENDING is returned as is and a timeout returns -1; otherwise EndConnectToGateway's
    // result is returned, and it also fills handle.
    RTS_RESULT r = BeginConnectToGateway2(0, 2, params.p, inactivity, handle, &info);
    if (r != ERR_PENDING) return r;
    if (!pump([&] { return done > 0; })) return -1;
    return EndConnectToGateway(&info, handle);
  }
  // Runs a Begin call and waits for its completion.
  template <typename B>
  bool complete(B begin, GWClientAsyncInfo& info, std::atomic<int>& done) {
    // Resets info so that on_done increases the caller's done. A Begin that does not return
    // ERR_PENDING gives false without any pumping.
    info = {reinterpret_cast<RTS_UINTPTR>(&done), &on_done, nullptr, 0};
    if (begin(&info) != ERR_PENDING) return false;
    return pump([&] { return done > 0; });
  }
  NetRuntime net;
};

TEST_F(GwClientTest, HandshakeWithEachAcceptedVersion) {
  // For each version the double reports, the handshake accepts it and sends the same two messages,
  // checked below.
  for (auto [major, minor] : {std::pair{2, 0}, {1, 0}, {0, 5}}) {
    GwDouble gw(1217, version(RTS_UI16(major), RTS_UI16(minor)));
    ASSERT_TRUE(gw.listening());
    RTS_HANDLE h = nullptr;
    ASSERT_EQ(connect(&h), ERR_OK) << major << "." << minor;
    auto got = gw.received();
    ASSERT_GE(got.size(), 2u);
    // The first message is service 1, command 1, with the body {2, 0, 0, 0}. The second is command
    // 2 with the same id and an empty body.
    EXPECT_EQ(got[0].service, 1);
    EXPECT_EQ(got[0].command, 1);
    EXPECT_EQ(got[0].body, (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(got[1].command, 2);
    EXPECT_EQ(got[1].id, got[0].id);
    EXPECT_TRUE(got[1].body.empty());
    EXPECT_EQ(DisconnectFromGateway(h), ERR_OK);
    // A second disconnect on the same handle finds no connection.
    EXPECT_EQ(DisconnectFromGateway(h), ERR_GW_NO_CONNECTION);
  }
}

TEST_F(GwClientTest, RefusedHandshakes) {
  struct Case {
    const char* name;
    Script script;
    RTS_RESULT expected;
  } cases[] = {
      {"version 1.5", version(1, 5), ERR_NOT_VERSION},
      {"6-byte body", version(2, 0, 6), ERR_GW_MALFORMED_REPLY},
      {"gateway result", version(2, 0, 4, 0x55), 0x55},
  };
  // Version 1.5 gives ERR_NOT_VERSION, the 6-byte body gives ERR_GW_MALFORMED_REPLY, and the
  // gateway's own result 0x55 is returned unchanged. In each case no connection is left behind.
  for (const Case& c : cases) {
    GwDouble gw(1217, c.script);
    RTS_HANDLE h = nullptr;
    EXPECT_EQ(connect(&h), c.expected) << c.name;
    EXPECT_EQ(DisconnectFromGateway(h), ERR_GW_NO_CONNECTION) << c.name;
  }
}

TEST_F(GwClientTest, NobodyListening) {
  RTS_HANDLE h = nullptr;
  RTS_RESULT r = connect(&h);
  EXPECT_NE(r, ERR_OK);
  // With nothing listening on 1217 the connect fails with some driver result, and it fails within
  // the pump's time, so the result is not -1.
  EXPECT_NE(r, -1);
}

TEST_F(GwClientTest, KeepAliveAfterThreeSecondsOfSilence) {
  GwDouble gw;
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  size_t before = gw.received().size();
  // At exactly 3000 ms of silence nothing is sent, even after three cycles and 50 ms of real time.
  net.clock().advance_ms(3000);
  net.cycle(3);
  usleep(50000);
  EXPECT_EQ(gw.received().size(), before);
  // One more millisecond and a cycle send the keep-alive: service 1, command 16, with an empty
  // body.
  net.clock().advance_ms(1);
  net.cycle();
  ASSERT_TRUE(gw.wait_for([&](const std::vector<Message>& m) { return m.size() > before; }));
  Message k = gw.received().back();
  EXPECT_EQ(k.service, 1);
  EXPECT_EQ(k.command, 16);
  EXPECT_TRUE(k.body.empty());
  DisconnectFromGateway(h);
}

TEST_F(GwClientTest, InactivityFailsOpenRequestsOnlyOnNewGateways) {
  for (RTS_UI16 major : {RTS_UI16(2), RTS_UI16(1)}) {
    GwDouble gw(1217, quiet(major));
    RTS_HANDLE h = nullptr;
    ASSERT_EQ(connect(&h), ERR_OK);
    std::atomic<int> done{0};
    GWClientAsyncInfo info{reinterpret_cast<RTS_UINTPTR>(&done), &on_done, nullptr, 0};
    // A close on a double that is set to quiet, so the request stays open until the inactivity
    // timeout or a disconnect.
    ASSERT_EQ(BeginCloseChannel(h, 3, &info), ERR_PENDING);
    net.clock().advance_ms(5001);
    // The pump is bounded to 300 ms and its result is ignored, because the major-1 case expects no
    // completion.
    pump([&] { return done > 0; }, 300);
    // A major-2 gateway fails the open request with ERR_GW_INACTIVITY and drops the connection. On
    // major 1 the request stays open and the connection survives.
    if (major == 2) {
      ASSERT_EQ(done, 1);
      EXPECT_EQ(EndCloseChannel(&info), ERR_GW_INACTIVITY);
      EXPECT_EQ(DisconnectFromGateway(h), ERR_GW_NO_CONNECTION);
    } else {
      EXPECT_EQ(done, 0);
      EXPECT_EQ(DisconnectFromGateway(h), ERR_OK);
      EXPECT_EQ(EndCloseChannel(&info), ERR_OK);  // completed by the disconnect
    }
  }
}

TEST_F(GwClientTest, UnknownIdsAndNameServiceKindsAreDropped) {
  GwDouble gw;
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  // Two replies nobody asked for. Id 0x12345, with 1 as the second argument, is logged as unknown,
  // which is 74565 in decimal. Id 0x12346, with 0x101, is dropped without that log line.
  gw.push(gwdouble::reply(0x12345, 1, 0, {1, 2, 3}));
  gw.push(gwdouble::reply(0x12346, 0x101, 0, {9}));
  pump([] { return logged("Received reply for unknown request id 74565)"); }, 2000);
  EXPECT_TRUE(logged("Received reply for unknown request id 74565)"));
  EXPECT_FALSE(logged("Received reply for unknown request id 74566)"));
  // The stream stays in step: a normal request still works.
  std::atomic<int> done{0};
  GWClientAsyncInfo info;
  // A close sent after the dropped replies completes normally, which shows the reply stream is
  // still being parsed correctly.
  ASSERT_TRUE(complete([&](GWClientAsyncInfo* i) { return BeginCloseChannel(h, 1, i); }, info, done));
  EXPECT_EQ(EndCloseChannel(&info), ERR_OK);
  DisconnectFromGateway(h);
}

TEST_F(GwClientTest, HugeBodyLengthFailsTheConnectionWithoutAllocating) {
  GwDouble gw;
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  std::atomic<int> done{0};
  GWClientAsyncInfo info{reinterpret_cast<RTS_UINTPTR>(&done), &on_done, nullptr, 0};
  // The double goes quiet, so the only reply to the close is the one built by hand below.
  gw.set_script(quiet());
  ASSERT_EQ(BeginCloseChannel(h, 1, &info), ERR_PENDING);
  ASSERT_TRUE(gw.wait_for([](const std::vector<Message>& m) { return m.back().service == 3; }));
  // The reply head is the magic, the request's id, 1 and 0 as 16-bit values, and a body length of
  // 0xFFFFFFF0. The request completes with ERR_GW_MALFORMED_REPLY instead of waiting for that many
  // bytes.
  gw.push(gwdouble::Enc().u32(GW_MAGIC).u32(info.requestId).u16(1).u16(0).u32(0xFFFFFFF0u).b);
  ASSERT_TRUE(pump([&] { return done > 0; }));
  EXPECT_EQ(EndCloseChannel(&info), ERR_GW_MALFORMED_REPLY);
}

TEST_F(GwClientTest, OpenSendCloseAndTheirLengthRules) {
  GwDouble gw;
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  RTS_UI16 address[2] = {0x0102, 0x0304};
  GWChannelOpenOptions options{0x5000, u"brimlet"};
  RTS_UI32 channel = 0, size = 0;
  RTS_I32 big = -1;
  // A null async pointer makes the open synchronous. The double answers with channel 7, size
  // 0x4000 and 0 for big.
  ASSERT_EQ(BeginOpenChannel2(h, 0x1111, 0x2222, 2, address, options, &channel, &size, &big, nullptr), ERR_OK);
  EXPECT_EQ(channel, 7u);
  EXPECT_EQ(size, 0x4000u);
  EXPECT_EQ(big, 0);
  Message open = gw.received().back();
  ASSERT_EQ(open.body.size(), 82u);
  // The body starts with 0x1111 and 0x2222 as 16-bit little-endian values, the address count 2,
  // then both address words little-endian. 0x5000 follows little-endian at byte 36, and the name
  // starts at byte 40.
  EXPECT_EQ(Bytes(open.body.begin(), open.body.begin() + 10), (Bytes{0x11, 0x11, 0x22, 0x22, 2, 0, 2, 1, 4, 3}));
  EXPECT_EQ(open.body[36], 0x00);
  EXPECT_EQ(open.body[37], 0x50);
  EXPECT_EQ(open.body[40], 'b');

  // A 20-byte reply into a 10-byte buffer, then into a 20-byte one.
  Script s;
  for (int i = 0; i < 20; ++i) s.sendReply.push_back(RTS_UI8(i));
  gw.set_script(s);
  std::atomic<int> done{0};
  GWClientAsyncInfo info;
  RTS_UI8 data[3] = {'a', 'b', 'c'};
  ASSERT_TRUE(complete([&](GWClientAsyncInfo* i) { return BeginSendRequest(h, 7, data, 3, nullptr, i); }, info, done));
  // The send body is the channel as a 32-bit value, the length 3 as a 32-bit value, then the three
  // data bytes.
  EXPECT_EQ(gw.received().back().body, (Bytes{7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
  RTS_UI8 small[10], large[20];
  GWReplyBuffer reply{small, sizeof small};
  // A buffer that is too small gives ERR_BUFFERSIZE and reports the needed 20 in reply.size, and
  // the request is kept. A second End with 20 bytes then succeeds and removes it, so a third End
  // gives ERR_PARAMETER.
  EXPECT_EQ(EndSendRequest(&info, &reply), ERR_BUFFERSIZE);
  EXPECT_EQ(reply.size, 20u);
  reply = {large, sizeof large};
  EXPECT_EQ(EndSendRequest(&info, &reply), ERR_OK);
  EXPECT_EQ(reply.size, 20u);
  EXPECT_EQ(large[19], 19);
  EXPECT_EQ(EndSendRequest(&info, &reply), ERR_PARAMETER);  // gone

  // The synchronous send that does not fit removes its request.
  reply = {small, sizeof small};
  EXPECT_EQ(BeginSendRequest(h, 7, data, 3, &reply, nullptr), ERR_BUFFERSIZE);

  // An 8-byte open reply is malformed; the outputs stay untouched.
  s.openBodyLength = 8;
  gw.set_script(s);
  channel = 99;
  // channel is preset to 99, so an untouched output can be seen.
  EXPECT_EQ(BeginOpenChannel(h, address, 2, options, &channel, &size, &big, nullptr), ERR_GW_MALFORMED_REPLY);
  EXPECT_EQ(channel, 99u);

  // The synchronous close returns the gateway's result.
  s.closeResult = 0x33;
  gw.set_script(s);
  // The synchronous close sends the channel as a 32-bit value. A handle of 1 that no connect
  // returned gives ERR_GW_NO_CONNECTION.
  EXPECT_EQ(BeginCloseChannel(h, 7, nullptr), 0x33);
  EXPECT_EQ(gw.received().back().body, (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(BeginCloseChannel(reinterpret_cast<RTS_HANDLE>(1), 7, nullptr), ERR_GW_NO_CONNECTION);
  DisconnectFromGateway(h);
}

TEST_F(GwClientTest, QueuedRequestsGoOutOneAfterAnotherInOrder) {
  GwDouble gw;
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  std::atomic<int> done{0};
  GWClientAsyncInfo infos[4];
  // Four async closes are queued at once, for channels 10 to 13.
  for (RTS_UI32 i = 0; i < 4; ++i) {
    infos[i] = {reinterpret_cast<RTS_UINTPTR>(&done), &on_done, nullptr, 0};
    ASSERT_EQ(BeginCloseChannel(h, 10 + i, &infos[i]), ERR_PENDING);
  }
  ASSERT_TRUE(pump([&] { return done == 4; }));
  auto got = gw.received();
  ASSERT_GE(got.size(), 4u);
  for (RTS_UI32 i = 0; i < 4; ++i) {
    // The last four messages carry the requests' ids in Begin order, each with its own channel
    // number.
    const Message& m = got[got.size() - 4 + i];
    EXPECT_EQ(m.id, infos[i].requestId);
    EXPECT_EQ(m.body, (Bytes{RTS_UI8(10 + i), 0, 0, 0}));
    EXPECT_EQ(EndCloseChannel(&infos[i]), ERR_OK);
  }
  DisconnectFromGateway(h);
}

// Counts node3 calls and keeps the last name, so a test can see both how many records arrived and
// in what order.
struct Scan {
  std::atomic<int> nodes{0};
  std::u16string last;
};
// Uses only the name; every other argument is ignored.
void node3(RTS_UINTPTR user, const RTS_UI16*, RTS_I32, const RTS_UI16*, RTS_I32, const GWNodeInfo*,
           const RTS_WCHAR* name, const RTS_WCHAR*, const RTS_WCHAR*, const char*, const RTS_UI8*, RTS_UI32) {
  auto* s = reinterpret_cast<Scan*>(user);
  s->last = name;
  ++s->nodes;
}

TEST_F(GwClientTest, ScanDeliversRecordsThenCompletes) {
  gwdouble::Node a, b;
  b.name = u"second";
  Script s;
  // The double answers the scan with two bodies of one record each. The second node's name shows
  // whether the records arrived in order.
  s.scan = {gwdouble::records({gwdouble::record(3, a)}, 1), gwdouble::records({gwdouble::record(3, b)}, 1)};
  GwDouble gw(1217, s);
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  Scan scan;
  std::atomic<int> done{0};
  GWClientAsyncInfo info;
  ASSERT_TRUE(complete(
      [&](GWClientAsyncInfo* i) {
        return BeginIncrementalResolveAllNodes3(h, 0x77, reinterpret_cast<RTS_UINTPTR>(&scan), &node3, i);
      },
      info, done));
  EXPECT_EQ(scan.nodes, 2);
  EXPECT_EQ(scan.last, u"second");
  // The scan body is 0 as a 32-bit value, then 0x77, the second argument, as a 32-bit value.
  EXPECT_EQ(gw.received().back().body, (Bytes{0, 0, 0, 0, 0x77, 0, 0, 0}));
  RTS_UI16 code = 0;
  RTS_UI32 amount = 0, total = 0;
  // Before End the status can still be read. After End the request is gone, status gives
  // ERR_PARAMETER, and total reads 0xFFFFFFFF.
  EXPECT_EQ(GetRequestStatus(&info, &code, nullptr, &amount, &total), ERR_OK);
  EXPECT_EQ(EndIncrementalResolveAllNodes(&info), ERR_OK);
  EXPECT_EQ(GetRequestStatus(&info, &code, nullptr, &amount, &total), ERR_PARAMETER);
  EXPECT_EQ(total, 0xFFFFFFFFu);
  // Adjusting a finished scan finds no running request.
  EXPECT_EQ(AdjustIncrementalResolveAllNodesTimeout(100, &info), ERR_GW_NO_REQUEST);
  // No callback at all is refused.
  EXPECT_EQ(BeginIncrementalResolveAllNodes3(h, 0, 0, nullptr, &info), ERR_PARAMETER);
  DisconnectFromGateway(h);
}

TEST_F(GwClientTest, ResolveBodiesAndRefusalsOnOldGateways) {
  GwDouble gw(1217, quiet(1));
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  Scan scan;
  GWClientAsyncInfo info{};
  size_t before = gw.received().size();
  // Against a major-1 gateway, a nonzero second argument to the version-3 resolve calls gives
  // ERR_GW_FUNCTION_TOO_NEW and sends nothing. With 0, the scan goes out as the one-byte body {0}.
  EXPECT_EQ(BeginIncrementalResolveAllNodes3(h, 1, 0, &node3, &info), ERR_GW_FUNCTION_TOO_NEW);
  EXPECT_EQ(BeginIncrementalResolveName3(u"x", h, 0, 1, 0, &node3, &info), ERR_GW_FUNCTION_TOO_NEW);
  ASSERT_EQ(BeginIncrementalResolveAllNodes3(h, 0, reinterpret_cast<RTS_UINTPTR>(&scan), &node3, &info), ERR_PENDING);
  ASSERT_TRUE(gw.wait_for([&](const std::vector<Message>& m) { return m.size() == before + 1; }));
  EXPECT_EQ(gw.received().back().body, (Bytes{0}));
  // On this gateway, adjusting a running request of the matching kind gives ERR_GW_ADJUST_TOO_NEW.
  EXPECT_EQ(AdjustIncrementalResolveAllNodesTimeout(100, &info), ERR_GW_ADJUST_TOO_NEW);
  GWClientAsyncInfo other{};
  RTS_UI16 address[1] = {0x0A0B};
  ASSERT_EQ(BeginResolveAddress3(1, address, h, 0, 0, &node3, &other), ERR_PENDING);
  EXPECT_EQ(AdjustResolveAddressTimeout(100, &other), ERR_GW_ADJUST_TOO_NEW);
  EXPECT_EQ(AdjustResolveAddressTimeout(100, &info), ERR_GW_NO_REQUEST);  // another resolve kind
  RTS_UI16 tooLong[16] = {};
  // 16 address words, 65 as the block-driver address length, and a 256-character name are each
  // refused with ERR_PARAMETER before anything is sent.
  EXPECT_EQ(BeginResolveAddress3(16, tooLong, h, 0, 0, &node3, &other), ERR_PARAMETER);
  RTS_UI8 blk[9] = {};
  EXPECT_EQ(BeginResolveBlockDriverAddress3(1, 0, 65, blk, h, 0, 0, &node3, &other), ERR_PARAMETER);
  std::u16string longName(256, u'n');
  EXPECT_EQ(BeginIncrementalResolveName(longName.c_str(), h, 0, nullptr, &other), ERR_PARAMETER);
  DisconnectFromGateway(h);
  // The disconnect completed the still-open scan, so its End reports ERR_OK.
  EXPECT_EQ(EndIncrementalResolveAllNodes(&info), ERR_OK);
}

TEST_F(GwClientTest, PartialResolveErrorsAreIgnoredFinalOnesFail) {
  GwDouble gw;
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  gw.set_script(quiet());
  Scan scan;
  std::atomic<int> done{0};
  GWClientAsyncInfo info{reinterpret_cast<RTS_UINTPTR>(&done), &on_done, nullptr, 0};
  ASSERT_EQ(BeginIncrementalResolveName3(u"plc", h, 0, 0, reinterpret_cast<RTS_UINTPTR>(&scan), &node3, &info),
            ERR_PENDING);
  ASSERT_TRUE(gw.wait_for([](const std::vector<Message>& m) { return m.back().service == 0x101 && m.back().command == 2; }));
  Bytes body = gw.received().back().body;
  // The name request body for "plc" is 16 bytes: 2 bytes for each of its three characters, plus 10
  // more.
  ASSERT_EQ(body.size(), 2u * 3 + 10);
  EXPECT_EQ(AdjustIncrementalResolveNameTimeout(2000, &info), ERR_OK);
  ASSERT_TRUE(gw.wait_for([](const std::vector<Message>& m) { return m.back().service == 0x101 && m.back().command == 6; }));
  // The adjust sends service 0x101, command 6, carrying the request id and the new timeout, both
  // as 32-bit values.
  EXPECT_EQ(gw.received().back().body, gwdouble::Enc().u32(info.requestId).u32(2000).b);
  // A reply with 2 as its second argument and result 7 is logged as partial and ignored, so done
  // stays 0. The one with 1 completes the request, and End then reports ERR_FAILED rather than 7.
  gw.push(gwdouble::reply(info.requestId, 2, 7, {0, 0, 0, 0}));
  pump([] { return logged("GWClient: Received a partial reply for resolve request with result=0x7. The reply is ignored."); }, 2000);
  EXPECT_EQ(done, 0);
  gw.push(gwdouble::reply(info.requestId, 1, 7, {}));
  ASSERT_TRUE(pump([&] { return done > 0; }));
  EXPECT_EQ(EndIncrementalResolveName(&info), ERR_FAILED);
  DisconnectFromGateway(h);
}

TEST_F(GwClientTest, StatusUpdatesReachTheRequest) {
  GwDouble gw(1217, quiet());
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  GWClientAsyncInfo info{};
  ASSERT_EQ(BeginCloseChannel(h, 1, &info), ERR_PENDING);
  RTS_UI16 code = 0;
  // The status code reads 34 before any status reply arrives.
  ASSERT_TRUE(pump([&] {
    GetRequestStatus(&info, &code, nullptr, nullptr, nullptr);
    return code == 34;
  }));
  // A status reply carrying 50, 200 and 40 changes the code to 40, with amount 50 and total 200.
  gw.push(gwdouble::reply(info.requestId, 3, 0, gwdouble::Enc().u32(50).u32(200).u16(40).u8(0).u8(0).b));
  RTS_UI32 amount = 0, total = 0;
  ASSERT_TRUE(pump([&] {
    GetRequestStatus(&info, &code, nullptr, &amount, &total);
    return code == 40;
  }));
  EXPECT_EQ(amount, 50u);
  EXPECT_EQ(total, 200u);
  DisconnectFromGateway(h);
  // The disconnect completed the open close request, so its End gives ERR_OK.
  EXPECT_EQ(EndCloseChannel(&info), ERR_OK);
}

// A callback that does nothing, for the older EnumCommDrivers form.
void ignore_enum(RTS_UI32, const RTS_UI8*, const RTS_WCHAR*, const GWDriverParameters*, RTS_I32, RTS_UI32) {}

TEST_F(GwClientTest, DriverTableEnumerationAndLimit) {
  struct Seen {
    int count = 0;
    std::u16string name;
    RTS_UI32 parameters = 0, value = 0;
    RTS_I32 last = 0;
  } seen;
  // Only the TCP driver is registered, so the callback runs once: TCP/IP, two parameters, last set
  // to 1 and value 5.
  EnumCommDrivers2(
      [](RTS_UINTPTR user, RTS_UI32, const RTS_UI8*, const RTS_WCHAR* name, const GWDriverParameters* p,
         RTS_I32 last, RTS_UI32 value) {
        auto* s = reinterpret_cast<Seen*>(user);
        ++s->count;
        s->name = name;
        s->parameters = p->count;
        s->last = last;
        s->value = value;
      },
      reinterpret_cast<RTS_UINTPTR>(&seen));
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.name, u"TCP/IP");
  EXPECT_EQ(seen.parameters, 2u);
  EXPECT_EQ(seen.last, 1);
  EXPECT_EQ(seen.value, 5u);
  EnumCommDrivers(&ignore_enum);
  GWCommDrvItf itf{};
  GWCommDrvInfo info{0, 0, {}, u"extra", 0, nullptr, 0};
  RTS_UI32 index = 0;
  // The same itf and info are registered four more times and get indices 1 to 4. A fifth extra
  // registration is refused and logged, which caps the table at five drivers.
  for (RTS_UI32 i = 1; i < 5; ++i) {
    EXPECT_EQ(GWClientRegisterCommDrv(&itf, &info, &index), ERR_OK);
    EXPECT_EQ(index, i);
  }
  EXPECT_EQ(GWClientRegisterCommDrv(&itf, &info, &index), ERR_FAILED);
  EXPECT_TRUE(logged("GWCLIENT: Cannot register more then 5 communication drivers"));
  RTS_UI16 major = 0, minor = 0;
  // The interface version is 1.9. A null output pointer gives ERR_PARAMETER.
  EXPECT_EQ(GetInterfaceVersion(&major, &minor), ERR_OK);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 9);
  EXPECT_EQ(GetInterfaceVersion(nullptr, &minor), ERR_PARAMETER);
}

// ---- the TCP driver itself ----

TEST_F(GwClientTest, ParametersInEitherOrderAndRefusedCombinations) {
  GwDouble gw;
  Params params;
  // Port before host still connects, so the driver does not depend on the order of the entries.
  GWConnectionParameter reversed[2] = {params.p[1], params.p[0]};
  RTS_HANDLE h = nullptr;
  GWClientAsyncInfo info{};
  ASSERT_EQ(BeginConnectToGateway(0, 2, reversed, &h, &info), ERR_PENDING);
  // Two text parameters, or one parameter alone, are refused synchronously while the first connect
  // is still pending.
  GWConnectionParameter same[2] = {params.p[0], {1, GW_PARAM_TEXT, params.host}};
  EXPECT_EQ(BeginConnectToGateway(0, 2, same, &h, nullptr), ERR_PARAMETER);
  EXPECT_EQ(BeginConnectToGateway(0, 1, params.p, &h, nullptr), ERR_PARAMETER);
  ASSERT_TRUE(pump([&] { return gw.received().size() >= 2; }));
  EXPECT_EQ(EndConnectToGateway(&info, &h), ERR_OK);
  DisconnectFromGateway(h);
  // 127.0.0.1 as a dotted text.
  std::strcpy(params.host, "127.0.0.1");
  GWClientAsyncInfo dotted{};
  ASSERT_EQ(BeginConnectToGateway(0, 2, params.p, &h, &dotted), ERR_PENDING);
  // The dotted address makes the double's second accepted connection, and it completes its
  // handshake.
  ASSERT_TRUE(pump([&] { return gw.accepted() == 2 && gw.received().size() >= 4; }));
  EXPECT_EQ(EndConnectToGateway(&dotted, &h), ERR_OK);
  DisconnectFromGateway(h);
}

TEST_F(GwClientTest, LocalhostInAnyCaseNeedsNoLookup) {
  GwDouble gw;
  Params params;
  std::strcpy(params.host, "LocalHost");
  // Resolution never reaches a name service: an unresolvable suffix would fail it.
  RTS_HANDLE h = nullptr;
  GWClientAsyncInfo info{};
  ASSERT_EQ(BeginConnectToGateway(0, 2, params.p, &h, &info), ERR_PENDING);
  // Two messages received means the handshake reached the double over the case-changed name.
  ASSERT_TRUE(pump([&] { return gw.received().size() >= 2; }));
  EXPECT_EQ(EndConnectToGateway(&info, &h), ERR_OK);
  DisconnectFromGateway(h);
}

TEST_F(GwClientTest, PartialReadsGiveOneReadinessEach) {
  GwDouble gw;
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  gw.set_script(quiet());
  std::atomic<int> done{0};
  GWClientAsyncInfo info{reinterpret_cast<RTS_UINTPTR>(&done), &on_done, nullptr, 0};
  ASSERT_EQ(BeginCloseChannel(h, 1, &info), ERR_PENDING);
  ASSERT_TRUE(gw.wait_for([](const std::vector<Message>& m) { return m.back().service == 3; }));
  // Without cycles, only the driver's readiness moves the reply in: piece by piece.
  Bytes r = gwdouble::reply(info.requestId, 1, 0x21, {});
  // The first five bytes alone do not complete the request, even after 50 ms. The rest completes
  // it within about two seconds of real time, and End returns the reply's result 0x21.
  gw.push(Bytes(r.begin(), r.begin() + 5));
  usleep(50000);
  EXPECT_EQ(done, 0);
  gw.push(Bytes(r.begin() + 5, r.end()));
  for (int i = 0; i < 2000 && done == 0; ++i) usleep(1000);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(EndCloseChannel(&info), 0x21);
  DisconnectFromGateway(h);
}

TEST_F(GwClientTest, PeerCloseFailsTheConnectionWithTheDriversResult) {
  GwDouble gw(1217, quiet());
  RTS_HANDLE h = nullptr;
  ASSERT_EQ(connect(&h), ERR_OK);
  std::atomic<int> done{0};
  GWClientAsyncInfo info{reinterpret_cast<RTS_UINTPTR>(&done), &on_done, nullptr, 0};
  ASSERT_EQ(BeginCloseChannel(h, 1, &info), ERR_PENDING);
  ASSERT_TRUE(gw.wait_for([](const std::vector<Message>& m) { return m.back().service == 3; }));
  // The double closes its end. The open close request fails with the driver's ERR_GW_TCP_NOT_OPEN,
  // and the connection is removed.
  gw.drop_client();
  ASSERT_TRUE(pump([&] { return done > 0; }));
  EXPECT_EQ(EndCloseChannel(&info), ERR_GW_TCP_NOT_OPEN);
  EXPECT_EQ(DisconnectFromGateway(h), ERR_GW_NO_CONNECTION);
}

// Counts completions of the driver-level connects in TwentyFirstPendingConnectIsRefused.
std::atomic<int> driver_done{0};
void on_driver_done(GWClientAsyncInfo*) { ++driver_done; }

TEST_F(GwClientTest, TwentyFirstPendingConnectIsRefused) {
  // Straight to the driver: entries stay until their EndConnect. Nobody listens on 1217.
  const GWCommDrvItf* drv = GwCommDrvTcpOperations();
  Params params;
  GWConnectionParameters p{2, params.p};
  GWClientAsyncInfo records[21] = {};
  RTS_HANDLE s = nullptr;
  driver_done = 0;
  for (int i = 0; i < 20; ++i) {
    records[i].callback = &on_driver_done;
    ASSERT_EQ(drv->beginConnect(&p, &s, &records[i]), ERR_PENDING) << i;
    // Each begin waits for its own completion before the next one, so twenty completed but unended
    // entries exist when the twenty-first begin gets 11.
    ASSERT_TRUE(pump([&] { return driver_done == i + 1; })) << i;
  }
  EXPECT_EQ(drv->beginConnect(&p, &s, &records[20]), 11);
  for (int i = 0; i < 20; ++i) {
    RTS_RESULT r = drv->endConnect(&records[i], &s);
    // Either of the two connect failures is accepted.
    EXPECT_TRUE(r == ERR_GW_TCP_CONNECT || r == ERR_SOCK_CONNREFUSED) << r;
  }
  // endConnect removed the first entry, so ending it a second time gives ERR_PARAMETER.
  EXPECT_EQ(drv->endConnect(&records[0], &s), ERR_PARAMETER);
}
}  // namespace

namespace {
TEST(GwClientSettings, InactivityTimeoutIsKeptWithinItsBounds) {
  struct Case {
    const char* value;
    const char* logged;
  } cases[] = {
      {"1000", "Invalid configuration for inactivity timeout. Using <timeout>5000</timeout> ms"},
      {"700000", "Invalid configuration for inactivity timeout. Using <timeout>600000</timeout> ms"},
  };
  for (const Case& c : cases) {
    // Building the runtime reads the ini, so the log check needs no cycle. 1000 is replaced by
    // 5000 and 700000 by 600000.
    NetRuntime net(std::string("[CmpGwClient]\nInactivityTimeoutMs=") + c.value + "\n");
    EXPECT_TRUE(logged(c.logged)) << c.value;
  }
  NetRuntime plain("[CmpGwClient]\nInactivityTimeoutMs=20000\n");
  // 20000 is within the bounds, so no line mentions an invalid configuration.
  for (const std::string& text : log_texts()) EXPECT_EQ(text.find("Invalid configuration"), std::string::npos);
}
}  // namespace
