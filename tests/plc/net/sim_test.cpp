// The simulator's own encoder, pinned to the byte layouts of router packets and
// name-service answers, and read back by the client's parser.
#include <gtest/gtest.h>

#include "SimEncoder.h"
#include "net_fixture.h"
#include "plc/net/CmpNameServiceClient/NSAnswer.h"

namespace {
// One-letter names and a two-byte serial keep the expected byte strings short. Only the answer
// type changes between cases.
plcsim::NodeInfo small_node(std::uint16_t type) {
  plcsim::NodeInfo n;
  n.answerType = type;
  n.maxChannels = 4;
  n.nodeName = u"A";
  n.deviceName = u"B";
  n.vendorName = u"C";
  n.targetType = 0x1006;
  n.targetId = 0x10000001;
  n.targetVersion = 0x03050C00;
  n.flags = 1;
  n.serial = "S1";
  return n;
}

// Each answer type is encoded with request id 0x11223344, pinned byte for byte, then parsed by the
// client's own NSParseAnswer. All three layouts must yield the request id and the target id.
TEST(SimEncoder, NameServiceAnswersByType) {
  struct Case {
    std::uint16_t type;
    const char* bytes;
  } cases[] = {
      {0x400,
       "80 C2 00 04 44 33 22 11 04 00 01 00 00 00 01 00 01 00 01 00 06 10 00 00 01 00 00 10 00 0C 05 03 "
       "01 00 00 00 02 00 05 00 00 00 00 00 00 00 00 00 41 00 00 00 42 00 00 00 43 00 00 00 53 31 00"},
      {0x102,
       "80 C2 02 01 44 33 22 11 04 00 01 00 00 00 01 00 01 00 01 00 06 10 00 00 01 00 00 10 00 0C 05 03 "
       "41 00 00 00 42 00 00 00 43 00 00 00"},
      {0x101, "80 C2 01 01 44 33 22 11 01 00 00 10 04 00 01 00 00 00 01 00 01 00 41 00 00 00 42 00 00 00"},
  };
  for (const Case& c : cases) {
    Bytes wire = plcsim::ns_answer(0x11223344, small_node(c.type));
    // std::hex prints the failing case's type in hexadecimal.
    EXPECT_EQ(hex(wire), c.bytes) << std::hex << c.type;
    NSAnswer a{};
    EXPECT_EQ(NSParseAnswer(wire.data(), RTS_I32(wire.size()), &a), ERR_OK) << std::hex << c.type;
    EXPECT_EQ(a.requestId, 0x11223344u);
    EXPECT_EQ(a.targetId, 0x10000001u);
  }
}

// A request packet is pinned and decoded again, its payload read as a name-service request. An
// answer addressed back to its sender and a relative packet with offset -1 are then pinned too.
// Six bytes alone do not decode.
TEST(SimEncoder, RouterPacketsWithSwappedAddresses) {
  plcsim::RouterPacket request;
  request.protocol = 3;
  request.headerWords = 4;
  request.hops = 14;
  request.messageId = 0xBEEF;
  request.sender = hex("00 02");
  request.payload = hex("02 C2 00 04 01 00 00 00");
  Bytes wire = plcsim::encode(request);
  EXPECT_EQ(hex(wire), "C5 74 40 03 00 10 BE EF 00 02 00 00 02 C2 00 04 01 00 00 00");
  auto back = plcsim::decode(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->messageId, 0xBEEF);
  EXPECT_EQ(hex(back->payload), "02 C2 00 04 01 00 00 00");
  auto ns = plcsim::ns_request(back->payload);
  ASSERT_TRUE(ns);
  // This payload asks by address, not by name, with request id 1.
  EXPECT_FALSE(ns->byName);
  EXPECT_EQ(ns->requestId, 1u);

  plcsim::RouterPacket answer;
  answer.protocol = 4;
  // The answer goes back to the request's sender.
  answer.receiver = back->sender;
  answer.sender = hex("00 01");
  answer.payload = hex("80 C2");
  EXPECT_EQ(hex(plcsim::encode(answer)), "C5 7B 40 04 00 11 00 02 00 01 00 00 80 C2");
  plcsim::RouterPacket relative;
  relative.relative = true;
  relative.offset = -1;
  relative.protocol = 0x40;
  relative.sender = hex("00 01");
  EXPECT_EQ(hex(plcsim::encode(relative)), "C5 FB 50 40 00 10 00 01");
  EXPECT_FALSE(plcsim::decode(hex("C5 72 40 03 00 10")));
}
}  // namespace
