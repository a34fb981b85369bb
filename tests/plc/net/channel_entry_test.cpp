// The router hands channel-layer packets (protocol 0x40) to the component that exports
// "ChannelMgrHandleData", and does so without holding its lock: the channel layer takes its
// own lock and sends through the router again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "net_fixture.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/component.h"

namespace {
std::atomic<int> calls{0};
std::atomic<bool> lockFree{false};

RTS_RESULT channel_entry(RTS_HANDLE, RTS_UI32 itf, RTS_UI8 protocol, RTS_UI8, RTS_UI32, RTS_I32, RTS_UI32, RTS_UI8*,
                         RTS_UI32, RTS_I32, RTS_UI32, RTS_UI8*, RTS_UI8* payload, RTS_I32 length) {
  ++calls;
  EXPECT_EQ(itf, 0x0000FFFFu);
  EXPECT_EQ(protocol, 0x40);
  EXPECT_EQ(hex(Bytes(payload, payload + length)), "AA BB");
  // Another thread must get through the router meanwhile.
  auto other = std::async(std::launch::async, [] {
    NodeAddress a{};
    return RouterGetHostAddress(nullptr, &a);
  });
  lockFree = other.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  return ERR_OK;
}

const CMP_EXT_FUNCTION_REF exports[] = {
    CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&channel_entry), "ChannelMgrHandleData", 0, 0},
    RTS_END_EXPORTS,
};
ComponentDescription channel{"ChannelProbe", 0x7101, 0x03050C00, nullptr, exports};
RTS_RESULT Channel__Entry(CMInitStruct* init) { return RtsComponent<channel>::Entry(init); }
const StaticComponent rows[] = {{"ChannelProbe", &Channel__Entry, 0}, {nullptr, nullptr, 0}};

TEST(ChannelEntry, ReceivesChannelPacketsWithoutTheRouterLock) {
  ASSERT_EQ(ZEVIzuduzuAddComponents(rows, nullptr), ERR_OK);
  NetRuntime rt("[CmpRouter]\n");
  RTS_UI32 h = 0;
  auto info = FakeDriver::info("ether 0", 16, hex("12 34"));
  ASSERT_EQ(RouterRegisterNetworkInterface2(&info, &h), ERR_OK);
  Bytes packet = hex("C5 73 40 40 00 11 12 34 00 01 00 00 AA BB");
  EXPECT_EQ(RouterHandleData(h, blk(hex("00 01")), packet.data(), RTS_I32(packet.size())), ERR_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(lockFree);
  // A channel packet is never delivered as part of an address-less broadcast.
  packet = hex("C5 7C 40 40 00 10 12 12 00 01 00 00 AA BB");
  EXPECT_EQ(RouterHandleData(h, blk(hex("00 01")), packet.data(), RTS_I32(packet.size())), ERR_OK);
  EXPECT_EQ(calls, 1);
}
}  // namespace
