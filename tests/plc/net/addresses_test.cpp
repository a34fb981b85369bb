// Router interfaces and node addresses: which slot an interface takes, the own and parent
// addresses, the address messages, and node addresses calculated from block-driver addresses.
#include <gtest/gtest.h>

#include "net_fixture.h"
#include "plc/net/CmpRouter/CmpRouter.h"

namespace {
// Builds a fake driver record for `name` with the hex address decoded to bytes and registers it
// through the V2 entry point. The router's result is returned and the handle is written through
// `handle`. The driver type defaults to UDP and the driver tag to 0.
RTS_RESULT reg(const char* name, RTS_I32 bits, const char* address, RTS_UI32* handle, RTS_UI32 type = BDT_UDP,
               RTS_UINTPTR driver = 0) {
  auto info = FakeDriver::info(name, bits, hex(address), type, driver);
  return RouterRegisterNetworkInterface2(&info, handle);
}
// Reads the host address of `router`. The node address length counts 16-bit words, so 2 * length
// bytes are rendered in memory order; for example, one word gives two bytes such as "02 05".
std::string host(RTS_HANDLE router = nullptr) {
  NodeAddress a{};
  RouterGetHostAddress(router, &a);
  return hex(Bytes(reinterpret_cast<RTS_UI8*>(a.words), reinterpret_cast<RTS_UI8*>(a.words) + 2 * a.length));
}
// Runs the node-address calculation for one block-driver type, bit width and address, and hands
// back its result code. Because `a` starts zeroed, a refused calculation renders as an empty
// string unless the router fills the address anyway.
std::string calculated(RTS_UI16 type, RTS_UI8 bits, const char* address, RTS_RESULT* result) {
  NodeAddress a{};
  BlkDrvAddress b = blk(hex(address));
  *result = RouterCalculateNodeAddr(type, bits, &b, &a);
  return hex(Bytes(reinterpret_cast<RTS_UI8*>(a.words), reinterpret_cast<RTS_UI8*>(a.words) + 2 * a.length));
}

// Each test starts from a reset fake driver, so interfaces and sent packets from an earlier test
// cannot show up in the next one.
class Addresses : public ::testing::Test {
 protected:
  void SetUp() override { FakeDriver::get().reset(); }
};

TEST_F(Addresses, EtherInterfacesTakeFreeInstancesInTurn) {
  // A bare section configures no main net, so the first registered interface supplies the host
  // address.
  NetRuntime rt("[CmpRouter]\n");
  RTS_UI32 h0 = 0, h1 = 0;
  ASSERT_EQ(reg("ether 0", 10, "02 05", &h0), ERR_OK);
  ASSERT_EQ(reg("ether 1", 10, "02 06", &h1), ERR_OK);
  // The upper word of the handle goes 0 then 1 for the two ether interfaces, with 0xFFFF in the
  // lower word of both.
  EXPECT_EQ(h0, 0x0000FFFFu);
  EXPECT_EQ(h1, 0x0001FFFFu);
  EXPECT_EQ(host(), "02 05");
  EXPECT_TRUE(logged("Network interface <interface>ether 0</interface> at router <instance>0</instance> registered"));
  EXPECT_TRUE(logged("Setting router <instance>0</instance> address to <address>(0205)</address>"));
  // The same interface finds its slot again.
  EXPECT_EQ(RouterUnregisterNetworkInterface(h0), ERR_OK);
  EXPECT_TRUE(logged("Network interface <interface>ether 0</interface> unregistered"));
  // Once unregistered, the same handle no longer names an object, so a second unregister fails
  // instead of succeeding twice.
  EXPECT_EQ(RouterUnregisterNetworkInterface(h0), ERR_NO_OBJECT);
  RTS_UI32 again = 0;
  // Re-registering the same name after unregistering gets the slot it had before; doing it again
  // while registered is a duplicate, and the handle still reads h0.
  EXPECT_EQ(reg("ether 0", 10, "02 05", &again), ERR_OK);
  EXPECT_EQ(again, h0);
  EXPECT_EQ(reg("ether 0", 10, "02 05", &again), ERR_DUPLICATE);
  EXPECT_EQ(again, h0);
  // The type is preset to 9 so the test can see that each call writes it.
  RTS_UI8 type = 9;
  EXPECT_EQ(RouterGetBlkDrvType(h1, &type), ERR_OK);
  EXPECT_EQ(type, BDT_UDP);
  // An unknown handle fails and clears the type to 0 rather than leaving the old value.
  EXPECT_EQ(RouterGetBlkDrvType(0x0005FFFF, &type), ERR_FAILED);
  EXPECT_EQ(type, 0);
  // The older record carries no driver type.
  NetworkInterfaceInfoV1 older = FakeDriver::info("ether 2", 10, hex("02 07"));
  RTS_UI32 h2 = 0;
  EXPECT_EQ(RouterRegisterNetworkInterface(&older, &h2), ERR_OK);
  EXPECT_EQ(h2, 0x0002FFFFu);
  EXPECT_EQ(RouterGetBlkDrvType(h2, &type), ERR_OK);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(RouterRegisterNetworkInterface(nullptr, &h2), ERR_PARAMETER);
}

TEST_F(Addresses, RegistrationRefusals) {
  // Instance 0 has main net "main" and one subnet interface "tcp"; instance 1 has main net "tcp2".
  NetRuntime rt("[CmpRouter]\n0.MainNet=main\n0.NumSubnets=1\n0.Subnet.0.Interface=tcp\n1.MainNet=tcp2\n");
  RTS_UI32 h = 0;
  // "tcp" is configured as a subnet yet is refused as one, and the handle is set to
  // RTS_INVALID_ITF, not left at its old value.
  EXPECT_EQ(reg("tcp", 16, "01 02", &h, BDT_TCP), ERR_NOT_ALLOWED);
  EXPECT_EQ(h, RTS_INVALID_ITF);
  EXPECT_TRUE(logged("Network interface <interface>tcp</interface> is not allowed as subnet"));
  EXPECT_EQ(reg("tcp2", 16, "01 02", &h, BDT_TCP), ERR_OK);
  EXPECT_EQ(h, 0x0001FFFFu);
  // With 10 address bits, "03 FF" sets all ten bits to ones, and that address is refused as
  // invalid.
  EXPECT_EQ(reg("main", 10, "03 FF", &h), ERR_PARAMETER);
  EXPECT_EQ(h, RTS_INVALID_ITF);
  EXPECT_TRUE(logged("Tried to register network interface <interface>main</interface> with invalid address"));
  // An address width of zero bits is refused.
  EXPECT_EQ(reg("main", 0, "01", &h), ERR_PARAMETER);
  NetworkInterfaceInfo noSend = FakeDriver::info("main", 10, hex("00 05"));
  // A record without a send callback is refused.
  noSend.send = nullptr;
  EXPECT_EQ(RouterRegisterNetworkInterface2(&noSend, &h), ERR_PARAMETER);
  EXPECT_EQ(RouterUnregisterNetworkInterface(RTS_INVALID_ITF), ERR_PARAMETER);
  // An invalid handle is refused with a parameter error, while a well-formed but unregistered
  // handle reports no object and is logged in hex.
  EXPECT_EQ(RouterUnregisterNetworkInterface(0x00000003), ERR_NO_OBJECT);
  EXPECT_TRUE(logged("Tried to unregister an invalid network interface <interface>0x3</interface>"));
}

TEST_F(Addresses, MissingMainNetIsReportedAndInstancesHaveNames) {
  // "eth7" never registers, so the missing main net is logged while the runtime starts.
  NetRuntime rt("[CmpRouter]\n0.MainNet=eth7\n0.Name=Top\n");
  EXPECT_TRUE(logged("Network interface for mainnet=<mainnet>eth7</mainnet> not found"));
  RTS_HANDLE r = nullptr;
  // "Router1" resolves although no configured name gives it; the instance configured as "Top" is
  // found by that name.
  EXPECT_EQ(RouterGetInstanceByName("Router1", &r), ERR_OK);
  char name[20];
  EXPECT_EQ(RouterGetName(r, name, sizeof name), ERR_OK);
  EXPECT_STREQ(name, "Router1");
  EXPECT_EQ(RouterGetInstanceByName("Top", &r), ERR_OK);
  // A 3-byte buffer still succeeds, truncating "Top" to two characters plus the terminator.
  EXPECT_EQ(RouterGetName(r, name, 3), ERR_OK);
  EXPECT_STREQ(name, "To");
  // The lookup is case-sensitive, and a miss sets the handle to RTS_INVALID_HANDLE.
  EXPECT_EQ(RouterGetInstanceByName("top", &r), ERR_FAILED);
  EXPECT_EQ(r, RTS_INVALID_HANDLE);
  // Unlike the address getters, RouterGetName refuses a null router.
  EXPECT_EQ(RouterGetName(nullptr, name, sizeof name), ERR_PARAMETER);
}

TEST_F(Addresses, NodeAddressesFromBlockDriverAddresses) {
  // The configured main net "ether x" never registers; "ether 3" still becomes instance 0, and the
  // USB "ether 4" becomes instance 1.
  NetRuntime rt("[CmpRouter]\n0.MainNet=ether x\n0.NumSubnets=2\n0.Subnet.0.Interface=ser\n0.Subnet.1.Interface=wide\n");
  RTS_UI32 h = 0;
  ASSERT_EQ(reg("ether 3", 10, "02 05", &h), ERR_OK);
  ASSERT_EQ(h, 0x0000FFFFu);
  ASSERT_EQ(reg("ser", 8, "05", &h, BDT_SERIAL), ERR_OK);
  ASSERT_EQ(reg("wide", 16, "00 05", &h, BDT_SHM), ERR_OK);
  ASSERT_EQ(reg("ether 4", 10, "02 06", &h, BDT_USB), ERR_OK);
  ASSERT_EQ(h, 0x0001FFFFu);
  // `result` is compared as a raw code, and `node` is checked only when that code is ERR_OK. For
  // example, the serial subnet case yields the own word 02 05 followed by the word 00 07.
  struct Case {
    const char* name;
    RTS_UI16 type;
    RTS_UI8 bits;
    const char* address;
    RTS_RESULT result;
    const char* node;
  } cases[] = {
      {"this node", 0, 0, "", 0, "02 05"},
      {"main net, two bytes", BDT_UDP, 10, "02 09", 0, "02 09"},
      {"address bits differ", BDT_UDP, 18, "00 02 09", 1, ""},
      {"no interface of the type", BDT_TCP, 16, "01 02", 1, ""},
      {"no address", BDT_UDP, 10, "", 2, ""},
      {"subnet, index shares the byte", BDT_SERIAL, 8, "07", 0, "02 05 00 07"},
      {"subnet, index in its own word", BDT_SHM, 16, "00 07", 0, "02 05 10 00 00 07"},
      {"parallel instance 1: nibble 9 over its address", BDT_USB, 10, "02 07", 0, "02 05 92 07"},
  };
  for (const Case& c : cases) {
    RTS_RESULT r = ERR_OK;
    std::string node = calculated(c.type, c.bits, c.address, &r);
    // The row name is streamed into each failure, so a failing row identifies itself.
    EXPECT_EQ(r, c.result) << c.name;
    if (c.result == ERR_OK) {
      EXPECT_EQ(node, c.node) << c.name;
    }
  }
}

TEST_F(Addresses, OddAddressLengthGetsALeadingZeroByte) {
  NetRuntime rt("[CmpRouter]\n");
  RTS_UI32 h = 0;
  // An 18-bit address needs three bytes; the node address is padded to two whole words with a
  // leading zero byte, so "01 02 03" becomes "00 01 02 03".
  ASSERT_EQ(reg("ether 0", 18, "01 02 03", &h), ERR_OK);
  EXPECT_EQ(host(), "00 01 02 03");
  RTS_RESULT r = ERR_OK;
  EXPECT_EQ(calculated(BDT_UDP, 18, "01 02 09", &r), "00 01 02 09");
}

TEST_F(Addresses, AddressRequestsAndNotificationsOnTheCycle) {
  NetRuntime rt("[CmpRouter]\n0.MainNet=main\n0.NumSubnets=1\n0.Subnet.0.Interface=sub0\n");
  RTS_UI32 h = 0;
  // The driver tags 1 and 2 let the test tell which interface each packet went out on.
  ASSERT_EQ(reg("main", 16, "12 34", &h, BDT_UDP, 1), ERR_OK);
  ASSERT_EQ(reg("sub0", 8, "05", &h, BDT_UDP, 2), ERR_OK);
  // The first cycle sends two packets: an address request on the main net with no destination, and
  // a notification on the subnet addressed to FF.
  rt.cycle();
  auto sent = FakeDriver::get().sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].driver, 1u);
  EXPECT_TRUE(sent[0].destination.empty());
  // The request ends with the main-net address 12 34.
  EXPECT_EQ(hex(sent[0].packet), "C5 0B 40 01 00 10 12 34");
  EXPECT_EQ(sent[1].driver, 2u);
  EXPECT_EQ(hex(sent[1].destination), "FF");
  // The expected notification is 14 leading bytes, 28 zero bytes, then 8 closing bytes.
  std::string notification = "C5 0B 50 02 00 01 00 FF 01 01 04 01 12 34";
  for (int i = 0; i < 28; ++i) notification += " 00";
  notification += " 00 00 00 00 04 00 00 00";
  EXPECT_EQ(hex(sent[1].packet), notification);
  // Not again within the interval; a child's request is answered at once.
  FakeDriver::get().reset();
  // 1001 ms after the first cycle nothing is resent, so periodic sends wait longer than that.
  rt.clock().advance_ms(1001);
  rt.cycle();
  EXPECT_TRUE(FakeDriver::get().sent().empty());
  Bytes request = hex("C5 0B 40 01 00 10 00 07");
  // A request arriving from subnet address 07 is answered at once, without waiting for the next
  // cycle.
  EXPECT_EQ(RouterHandleData(0, blk(hex("07")), request.data(), RTS_I32(request.size())), ERR_OK);
  ASSERT_EQ(FakeDriver::get().sent().size(), 1u);
  EXPECT_EQ(hex(FakeDriver::get().sent()[0].packet), notification);
  // By 61002 ms after the first cycle, both periodic packets are due again.
  rt.clock().advance_ms(60001);
  FakeDriver::get().reset();
  rt.cycle();
  EXPECT_EQ(FakeDriver::get().sent().size(), 2u);
  // A notification from a subnet means two parents.
  Bytes fromSub = hex(notification);
  // The same notification fed back in as if it came from the subnet is logged as a sign of several
  // parents there.
  EXPECT_EQ(RouterHandleData(0, blk(hex("07")), fromSub.data(), RTS_I32(fromSub.size())), ERR_OK);
  EXPECT_TRUE(logged("Received an addressnotification from subnet <name>sub0</name>. => Multiple parent nodes in this subnet!"));
}

// A notification from the parent with p parent words into a 32-bit main net (parts of 3 words).
Bytes parent_notification(int p) {
  // The fixed head ends just before the count byte, which is p written as two hex digits. Then
  // come 15 two-byte words, the first p of them 00 11 and the rest 00 00, and 8 closing bytes. For
  // example, p = 2 gives "02 00 11 00 11 00 00 …".
  std::string text = "C5 0B 50 02 00 01 FF FF 01 01 04 ";
  char b[8];
  std::snprintf(b, sizeof b, "%02X", p);
  text += b;
  for (int i = 0; i < 15; ++i) text += i < p ? " 00 11" : " 00 00";
  text += " 30 00 00 00 04 07 00 00";
  return hex(text);
}

TEST_F(Addresses, ParentNotificationsSetTheOwnAddress) {
  NetRuntime rt("[CmpRouter]\n");
  RTS_UI32 h = 0;
  ASSERT_EQ(reg("ether 0", 32, "0A 00 00 05", &h), ERR_OK);
  // Thirteen parent words are refused and the own address stays unchanged.
  Bytes thirteen = parent_notification(13);
  EXPECT_EQ(RouterHandleData(h, blk(hex("0A 00 00 01")), thirteen.data(), RTS_I32(thirteen.size())), ERR_OK);
  EXPECT_EQ(host(), "0A 00 00 05");  // 13 + 3 words do not fit
  Bytes twelve = parent_notification(12);
  // Twelve parent words plus the 30 00 word and the two own words make 15 words, and that address
  // is taken.
  EXPECT_EQ(RouterHandleData(h, blk(hex("0A 00 00 01")), twelve.data(), RTS_I32(twelve.size())), ERR_OK);
  std::string own;
  for (int i = 0; i < 12; ++i) own += "00 11 ";
  own += "30 00 0A 00 00 05";
  EXPECT_EQ(host(), own);
  NodeAddress parent{};
  EXPECT_EQ(RouterGetParentAddress(nullptr, &parent), ERR_OK);
  // The parent address keeps the 12 words from the notification.
  EXPECT_EQ(parent.length, 12u);
  EXPECT_TRUE(logged("Setting router <instance>0</instance> address to <address>(0011:0011:0011:0011:0011:0011:0011:"
                     "0011:0011:0011:0011:0011:3000:0a00:0005)</address>"));
}

// A notification sent from the network's broadcast address (or none) names no parent: refused,
// while the same notification from a real parent is taken.
TEST_F(Addresses, ParentAtTheBroadcastAddressIsRefused) {
  struct Case {
    const char* what;
    RTS_I32 bits;
    const char* own;
    const char* from;
    bool taken;
  } cases[] = {
      {"32 bits, all ones", 32, "0A 00 00 05", "FF FF FF FF", false},
      {"10 bits, all ones", 10, "02 05", "03 FF", false},
      {"no sender address", 32, "0A 00 00 05", "", false},
      {"a real parent", 32, "0A 00 00 05", "0A 00 00 01", true},
      {"10 bits, ones above the address bits only", 10, "02 05", "FC 01", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh runtime, so an address taken in one row cannot affect the next.
    NetRuntime rt("[CmpRouter]\n");
    RTS_UI32 h = 0;
    ASSERT_EQ(reg("ether 0", c.bits, c.own, &h), ERR_OK);
    Bytes packet = parent_notification(1);
    EXPECT_EQ(RouterHandleData(h, blk(hex(c.from)), packet.data(), RTS_I32(packet.size())), ERR_OK);
    NodeAddress parent{};
    RouterGetParentAddress(nullptr, &parent);
    // A taken notification stores one parent word and changes the host address; a refused one
    // leaves both as they were.
    EXPECT_EQ(parent.length, c.taken ? 1u : 0u);
    EXPECT_EQ(host() != c.own, c.taken) << host();
  }
}

TEST_F(Addresses, SharedNibbleOfPrefixAndAddress) {
  NetRuntime rt("[CmpRouter]\n");
  RTS_UI32 h = 0;
  ASSERT_EQ(reg("ether 0", 10, "02 05", &h), ERR_OK);
  // Parent 0001, prefix 0x30 in four bits: one word, the prefix nibble over the address bits.
  std::string text = "C5 0B 50 02 00 01 FF FF 01 01 04 01 00 01";
  for (int i = 0; i < 14; ++i) text += " 00 00";
  text += " 30 00 00 00 04 0A 00 00";
  Bytes packet = hex(text);
  // The prefix nibble 3 is ORed over the 10-bit address: 0x3000 | 0x0205 = 0x3205. The parent word
  // 00 01 comes first, giving "00 01 32 05".
  EXPECT_EQ(RouterHandleData(h, blk(hex("02 01")), packet.data(), RTS_I32(packet.size())), ERR_OK);
  EXPECT_EQ(host(), "00 01 32 05");
}
}  // namespace
