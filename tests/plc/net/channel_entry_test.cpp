// The router hands channel-layer packets (protocol 0x40) to the exporter of
// "ChannelMgrHandleData", the channel layer, and does so without holding its lock: while the
// layer hands a reply to the application, another thread gets through the router.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "channel_fixture.h"
#include "plc/net/CmpRouter/CmpRouter.h"

namespace {
std::atomic<int> calls{0};
std::atomic<bool> lockFree{false};

void received(RTS_UINTPTR, RTS_UI16, RTS_UI8* message, RTS_UI32 length) {
  ++calls;
  EXPECT_EQ(hex(Bytes(message, message + length)), "AA BB");
  // Another thread must get through the router meanwhile.
  auto other = std::async(std::launch::async, [] {
    NodeAddress a{};
    return RouterGetHostAddress(nullptr, &a);
  });
  lockFree = other.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}
void failed(RTS_UINTPTR, RTS_UI16, RTS_RESULT) {}

// A channel-layer payload from 0001 to 1234 in a router packet.
Bytes packet_of(const Bytes& payload) {
  plcsim::RouterPacket p;
  p.protocol = 0x40;
  p.receiver = hex("12 34");
  p.sender = hex("00 01");
  p.payload = payload;
  return plcsim::encode(p);
}

TEST(ChannelEntry, ReceivesChannelPacketsWithoutTheRouterLock) {
  FakeDriver::get().reset();
  NetRuntime rt("[CmpRouter]\n");
  RTS_UI32 h = 0;
  auto info = FakeDriver::info("ether 0", 16, hex("12 34"));
  ASSERT_EQ(RouterRegisterNetworkInterface2(&info, &h), ERR_OK);
  Bytes peer = hex("00 01");
  RTS_UI32 id = 0;
  ASSERT_EQ(NetClientOpenChannel(0, 0, 1, peer.data(), 1000, &id), ERR_PENDING);
  Bytes wire = packet_of(open_response(id, 0, 0x0042, 1000));
  ASSERT_EQ(RouterHandleData(h, blk(peer), wire.data(), RTS_I32(wire.size())), ERR_OK);
  RTS_UI16 handle = 0;
  RTS_UI32 size = 0, flags = 0;
  ASSERT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), ERR_OK);
  RTS_UINTPTR owner[3] = {};
  NetClientAppInterface app{owner, &received, &failed};
  ASSERT_EQ(NetClientRegisterAppInterface(handle, &app), ERR_OK);
  Bytes request = hex("01");
  ASSERT_EQ(NetClientSend(handle, request.data(), 1), ERR_OK);

  Bytes reply = hex("AA BB");
  wire = packet_of(data_block(0x0042, 1, 1, reply, &reply));
  EXPECT_EQ(RouterHandleData(h, blk(peer), wire.data(), RTS_I32(wire.size())), ERR_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(lockFree);
  // A channel packet is never delivered as part of an address-less broadcast.
  Bytes next = hex("02");
  ASSERT_EQ(NetClientSend(handle, next.data(), 1), ERR_OK);
  wire = hex("C5 7C 40 40 00 10 12 12 00 01 00 00");
  Bytes again = data_block(0x0042, 2, 2, reply, &reply);
  wire.insert(wire.end(), again.begin(), again.end());
  EXPECT_EQ(RouterHandleData(h, blk(peer), wire.data(), RTS_I32(wire.size())), ERR_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(NetClientCloseChannel(handle), ERR_OK);
}
}  // namespace
