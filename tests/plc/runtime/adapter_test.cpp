// The adapter list from the system, address setting under the settings' permission, and ping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/runtime/SysSocket/SysSocketAdapters.h"
#include "runtime_fixture.h"

namespace {
// Converts the adapter's wide-character name to UTF-8 through a 256-byte buffer.
std::string name_of(const SOCK_ADAPTER_INFORMATION* info) {
  char text[256];
  CMUtlWToUtf8(info->pwszName, 256, text, sizeof text);
  return text;
}

// Walks the adapter list until the IPv4 loopback address, which is stored in network order, hence
// htonl; nullptr if no adapter has it.
const SOCK_ADAPTER_INFORMATION* find_loopback() {
  RTS_RESULT r = ERR_FAILED;
  for (SOCK_ADAPTER_INFORMATION* a = SysSockGetFirstAdapterInfo(&r); a; a = SysSockGetNextAdapterInfo(a, &r))
    if (a->ulIpAddr == htonl(INADDR_LOOPBACK)) return a;
  return nullptr;
}

class AdapterTest : public ::testing::Test {
 protected:
  // The settings file is written before CMInit2 so the runtime reads it at startup; an empty file
  // gives default settings.
  void start(const std::string& settings = "") {
    folder.write("ZEVIzuduzu.ini", settings);
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  }
  void TearDown() override { CMExit(); }
  RuntimeFolder folder;
};

TEST_F(AdapterTest, LoopbackAdapterIsListedWithItsAddressAndMask) {
  start();
  const SOCK_ADAPTER_INFORMATION* lo = find_loopback();
  ASSERT_NE(lo, nullptr);
  // The mask is also in network order: 255.0.0.0.
  EXPECT_EQ(lo->ulNetMask, htonl(0xFF000000u));
  EXPECT_EQ(lo->usType, ADAPTER_TYPE_LOOPBACK);
  EXPECT_TRUE(lo->ulFlags & ADAPTER_FLAG_PRESENT);
  EXPECT_FALSE(lo->ulFlags & ADAPTER_FLAG_FURTHER_ADDRESS);
  EXPECT_EQ(lo->iStructVersion, 1);
  EXPECT_EQ(name_of(lo), "lo");
  char mask[32];
  EXPECT_EQ(SysSockGetSubnetMask("127.0.0.1", mask, sizeof mask), ERR_OK);
  EXPECT_STREQ(mask, "255.0.0.0");
  // A well-formed address on no adapter gives ERR_FAILED, an unparsable one ERR_PARAMETER.
  EXPECT_EQ(SysSockGetSubnetMask("203.0.113.77", mask, sizeof mask), ERR_FAILED);
  EXPECT_EQ(SysSockGetSubnetMask("bad", mask, sizeof mask), ERR_PARAMETER);
  RTS_RESULT r = ERR_OK;
  EXPECT_EQ(SysSockGetNextAdapterInfo(nullptr, &r), nullptr);
  EXPECT_EQ(r, ERR_PARAMETER);
  // The IEC copy needs its whole record.
  IecAdapterInfo record{};
  // 100 bytes is less than the record, so no handle comes back and the result is ERR_BUFFERSIZE;
  // with the full size the call succeeds and writes back 1064.
  RTS_UI32 size = 100;
  EXPECT_TRUE(rts_invalid(SysSockGetFirstAdapterInfoIec(&record, &size, &r)));
  EXPECT_EQ(r, ERR_BUFFERSIZE);
  size = sizeof record;
  RTS_HANDLE h = SysSockGetFirstAdapterInfoIec(&record, &size, &r);
  EXPECT_FALSE(rts_invalid(h));
  EXPECT_EQ(size, 1064u);
  EXPECT_EQ(record.ulStructSize, 1064u);
}

// Plain callbacks get no context, so the counts live in globals, reset after registration.
int before_events = 0, after_events = 0;
void count_before(EventParam*) { ++before_events; }
void count_after(EventParam*) { ++after_events; }

TEST_F(AdapterTest, SettingAnAddressNeedsTheSettingsPermission) {
  // Allows setting on lo and on eth-none, an adapter the system lacks; wlan-unlisted has no entry.
  start("[SysSocket]\nAdapter.0.Name=lo\nAdapter.0.EnableSetIpAndMask=1\nAdapter.1.Name=eth-none\nAdapter.1.EnableSetIpAndMask=1\n");
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE before = EventOpen(EVT_SysSockBeforeSetIp, CMPID_SysSocket, &r);
  RTS_HANDLE after = EventOpen(EVT_SysSockAfterSetIp, CMPID_SysSocket, &r);
  EventRegisterCallbackFunction(before, &count_before, 0);
  EventRegisterCallbackFunction(after, &count_after, 0);
  before_events = after_events = 0;
  const SOCK_ADAPTER_INFORMATION* lo = find_loopback();
  ASSERT_NE(lo, nullptr);
  EXPECT_TRUE(lo->ulFlags & ADAPTER_FLAG_SET_ALLOWED);
  RTS_UI32 ip = lo->ulIpAddr, mask = lo->ulNetMask;
  EXPECT_EQ(SysSockSetIpAddressAndNetMask(lo->pwszName, &ip, &mask), ERR_OK);  // already so: nothing to do
  const RTS_WCHAR absent[] = u"eth-none";  // allowed, but no such adapter
  EXPECT_EQ(SysSockSetIpAddressAndNetMask(absent, &ip, &mask), ERR_NO_OBJECT);
  const RTS_WCHAR unlisted[] = u"wlan-unlisted";
  EXPECT_EQ(SysSockSetIpAddressAndNetMask(unlisted, &ip, &mask), ERR_NO_ACCESS_RIGHTS);
  // All three calls fire both events, including the two that fail; the null-name call comes after
  // the counts are checked.
  EXPECT_EQ(before_events, 3);
  EXPECT_EQ(after_events, 3);
  EXPECT_EQ(SysSockSetIpAddressAndNetMask(nullptr, &ip, &mask), ERR_PARAMETER);
  EventUnregisterCallbackFunction(before, &count_before);
  EventUnregisterCallbackFunction(after, &count_after);
}

// Ping needs an ICMP datagram socket (net.ipv4.ping_group_range) or privileges for a raw one.
bool icmp_allowed() {
  // Tries an unprivileged ICMP datagram socket first, then a raw one; either one opening is
  // enough.
  for (int type : {SOCK_DGRAM, SOCK_RAW}) {
    int fd = socket(AF_INET, type, IPPROTO_ICMP);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

TEST_F(AdapterTest, PingOfLoopbackAnswers) {
  start();
  RTS_UI32 time = 99;
  // These argument checks come before the ICMP check so they run even where the test is skipped; a
  // zero timeout gives ERR_TIMEOUT and resets time from 99 to 0.
  EXPECT_EQ(SysSockPing(nullptr, 100, &time), ERR_PARAMETER);
  EXPECT_EQ(SysSockPing("127.0.0.1", 0, &time), ERR_TIMEOUT);
  EXPECT_EQ(time, 0u);
  EXPECT_EQ(SysSockPing("bad host name!", 100, &time), ERR_NO_OBJECT);
  if (!icmp_allowed()) GTEST_SKIP() << "ICMP sockets are not allowed here: neither net.ipv4.ping_group_range covers this group nor may it open raw sockets";
  EXPECT_EQ(SysSockPing("127.0.0.1", 5000, &time), ERR_OK);
  EXPECT_GE(time, 1u);
  EXPECT_EQ(SysSockPing("localhost", 5000, &time), ERR_OK);
}
}  // namespace
