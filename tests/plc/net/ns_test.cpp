// The name-service client: answer validation as a table, node records, and requests against
// two simulated controllers on loopback (time-outs on the runtime's clock).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "SimController.h"
#include "net_fixture.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/CmpRouter/CmpRouter.h"

namespace {
// Encodes a valid answer of the given type with parent "00 07". edit may change any field before
// ns_answer serialises it, which is how the broken cases below start from a good answer.
Bytes answer_of(std::uint16_t type, void (*edit)(plcsim::NodeInfo&) = nullptr) {
  plcsim::NodeInfo n;
  n.answerType = type;
  n.parent = hex("00 07");
  if (edit) edit(n);
  return plcsim::ns_answer(7, n);
}

// Each broken case patches one byte at a fixed offset of the simulator's encoding, so these
// offsets must follow any change to ns_answer's layout. Results are compared as raw numbers.
TEST(NSAnswers, ValidationRules) {
  struct Case {
    const char* name;
    Bytes bytes;
    RTS_RESULT result;
  };
  Bytes extra = answer_of(0x400);
  extra.push_back(0);
  Bytes shorter = answer_of(0x400);
  shorter.pop_back();
  Bytes nameFive = answer_of(0x102, [](plcsim::NodeInfo& n) { n.nodeName = u"abcd"; });
  nameFive[14] = 5;  // says five characters, holds four and its 0
  // Two more zero bytes make the size fit five characters plus terminator, but the fifth character
  // is then the 0.
  Bytes nameFiveLong = nameFive;
  nameFiveLong.insert(nameFiveLong.end(), {0, 0});
  Bytes byte39 = answer_of(0x400);
  byte39[39] = 1;
  Bytes parent16 = answer_of(0x102);
  parent16[12] = 16;
  Bytes serialOpen = answer_of(0x400);
  serialOpen[serialOpen.size() - 1] = 'X';
  Bytes otherTag = answer_of(0x400);
  otherTag[0] = 0x81;
  Bytes otherType = answer_of(0x400);
  otherType[3] = 0x05;
  // The cut cases keep only the first 33 or 23 bytes of otherwise complete answers.
  Bytes full102 = answer_of(0x102), full101 = answer_of(0x101);
  // Bytes 2 and 3 are set to 01 02; the parser accepts this and reports type 0x102, which is
  // checked after the table.
  Bytes mapped201 = answer_of(0x102);
  mapped201[2] = 0x01;
  mapped201[3] = 0x02;
  Case cases[] = {
      {"0x400", answer_of(0x400), 0},
      {"0x102", answer_of(0x102), 0},
      {"0x103", answer_of(0x103), 0},
      {"0x101", answer_of(0x101), 0},
      {"0x201 read as 0x102", mapped201, 0},
      {"seven bytes", hex("80 C2 00 04 07 00 00"), 288},
      {"another tag", otherTag, 289},
      {"another type", otherType, 290},
      {"one byte more", extra, 288},
      {"one byte less", shorter, 288},
      {"name length 5, name of 4", nameFive, 288},
      {"name length 5, 0 inside", nameFiveLong, 288},
      {"0x400 with byte 39 set", byte39, 288},
      {"parent of 16 words", parent16, 288},
      {"serial number without its 0", serialOpen, 288},
      {"0x102 fixed part cut", Bytes(full102.begin(), full102.begin() + 33), 288},
      {"0x101 fixed part cut", Bytes(full101.begin(), full101.begin() + 23), 288},
  };
  // Each case gets a fresh NSAnswer, and its name is printed on failure.
  for (const Case& c : cases) {
    NSAnswer a{};
    EXPECT_EQ(NSParseAnswer(c.bytes.data(), RTS_I32(c.bytes.size()), &a), c.result) << c.name;
  }
  NSAnswer a{};
  ASSERT_EQ(NSParseAnswer(mapped201.data(), RTS_I32(mapped201.size()), &a), ERR_OK);
  EXPECT_EQ(a.type, 0x102);
}

// Reads the version-3 record's names back.
struct Record {
  std::u16string nodeName, deviceName, vendorName;
  std::string serial;
  Bytes parent;
  NSNodeRecord fixed;
};
// Reads n little-endian 16-bit units, then moves p past them and one terminating unit. For n = 3
// that is 8 bytes. p is taken by reference so successive calls walk the record.
std::u16string wide(const RTS_UI8*& p, RTS_UI16 n) {
  std::u16string s;
  for (RTS_UI16 i = 0; i < n; ++i) s.push_back(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
  p += 2 * (n + 1);
  return s;
}
// Reads the layout in this order: the fixed struct, the parent words, three terminated wide names,
// then serialLength bytes of serial. This order must match what NSWriteRecord3 writes.
Record read_record(const NSNodeRecord* r) {
  Record out{};
  out.fixed = *r;
  const RTS_UI8* p = reinterpret_cast<const RTS_UI8*>(r) + sizeof *r;
  out.parent.assign(p, p + 2 * r->parentLength);
  p += 2 * r->parentLength;
  out.nodeName = wide(p, r->nodeNameLength);
  out.deviceName = wide(p, r->deviceNameLength);
  out.vendorName = wide(p, r->vendorNameLength);
  out.serial.assign(reinterpret_cast<const char*>(p), r->serialLength);
  return out;
}

TEST(NSAnswers, RecordsAndTheParentCorrection) {
  Bytes wire = answer_of(0x102);
  NSAnswer a{};
  ASSERT_EQ(NSParseAnswer(wire.data(), RTS_I32(wire.size()), &a), ERR_OK);
  // Aligned for NSNodeRecord because it is read back through that type.
  alignas(NSNodeRecord) RTS_UI8 buffer[NS_RECORD_CAPACITY];
  NSWriteRecord3(a, buffer);
  Record r = read_record(reinterpret_cast<NSNodeRecord*>(buffer));
  EXPECT_EQ(r.nodeName, u"sim");
  EXPECT_EQ(r.vendorName, u"Brimlet");
  EXPECT_EQ(r.fixed.serialLength, 0);
  EXPECT_EQ(r.fixed.flags, 0u);
  EXPECT_EQ(hex(r.parent), "00 07");

  // With address difference 1, correcting against the three-word node "00 01 00 02 00 03" gives
  // the parent "00 01 00 02", the node without its last word, and the difference drops to 0.
  wire = answer_of(0x400, [](plcsim::NodeInfo& n) {
    n.parent = hex("00 07 00 08");
    n.addressDifference = 1;
  });
  ASSERT_EQ(NSParseAnswer(wire.data(), RTS_I32(wire.size()), &a), ERR_OK);
  Bytes node = hex("00 01 00 02 00 03");
  NSCorrectParent(&a, node.data(), 3);
  NSWriteRecord3(a, buffer);
  r = read_record(reinterpret_cast<NSNodeRecord*>(buffer));
  EXPECT_EQ(hex(r.parent), "00 01 00 02");
  EXPECT_EQ(r.fixed.addressDifference, 0);
  EXPECT_EQ(r.serial, "SIM-0001");
  EXPECT_EQ(r.nodeName, u"sim");

  // The older layouts: version 2 from the 0x102 layout, version 1 from the 0x101 layout.
  RTS_UI8 old[NS_RECORD_CAPACITY];
  // The expected sizes are sums of their parts. The 32-bit little-endian value at byte 16 of
  // version 2 is the same one found at byte 0 of version 1.
  RTS_I32 n2 = NSWriteRecord2(a, old);
  EXPECT_EQ(n2, 24 + 4 + 8 + 42 + 16);
  EXPECT_EQ(old[16] | (old[17] << 8) | (old[18] << 16) | (old[19] << 24), 0x10000001);
  RTS_I32 n1 = NSWriteRecord1(a, old);
  EXPECT_EQ(n1, 14 + 4 + 8 + 42);
  EXPECT_EQ(old[0] | (old[1] << 8) | (old[2] << 16) | (old[3] << 24), 0x10000001);
}

struct Answer {
  RTS_RESULT result;
  Bytes node;
  Record record;
  RTS_UI16 type;
  RTS_UI8 driverType;
  RTS_I32 last;
};
// The callback can run on another thread. It copies everything the node and record pointers reach
// before returning, and it locks only around the push.
struct Answers {
  std::mutex mutex;
  std::vector<Answer> got;
  static void callback(RTS_RESULT result, NodeAddress node, const NSNodeRecord* record, RTS_UI16 type,
                       RTS_UI8 driverType, void* user, RTS_I32 last) {
    auto* self = static_cast<Answers*>(user);
    Answer a{result, Bytes(reinterpret_cast<RTS_UI8*>(node.words), reinterpret_cast<RTS_UI8*>(node.words) + 2 * node.length),
             record ? read_record(record) : Record{}, type, driverType, last};
    std::lock_guard lock(self->mutex);
    self->got.push_back(a);
  }
  std::vector<Answer> seen() {
    std::lock_guard lock(mutex);
    return got;
  }
  size_t count() { return seen().size(); }
};

// The second address byte is the port minus 1740, so 1740 gives "00 00" and 1741 gives "00 01", as
// the scan test expects.
plcsim::Controller::Options sim(std::uint16_t port, const char16_t* name) {
  plcsim::Controller::Options o;
  o.port = port;
  o.address = {0x00, RTS_UI8(port - 1740)};
  o.node.nodeName = name;
  return o;
}

// The PC on the recipe's placeholder, two controllers on 1740 and 1741.
class NameService : public ::testing::Test {
 protected:
  // Loads the UDP block driver by name after the runtime starts, then starts both simulated
  // controllers. TearDown stops the controllers before the runtime goes away.
  void SetUp() override {
    rt = std::make_unique<NetRuntime>(loopback_ini);
    ASSERT_EQ(rt->load("CmpBlkDrvUdp"), ERR_OK);
    ASSERT_TRUE(alpha.start());
    ASSERT_TRUE(beta.start());
  }
  void TearDown() override {
    alpha.stop();
    beta.stop();
    rt.reset();
  }
  std::unique_ptr<NetRuntime> rt;
  plcsim::Controller alpha{sim(1740, u"alpha")}, beta{sim(1741, u"beta")};
  Answers answers;
};

// After both answers arrive, a 50 ms real-time pause gives any extra answer time to show up. On
// the hand clock, 9999 ms ends nothing; at 10001 ms the next cycle delivers one closing callback
// with ERR_TIMEOUT, last set, no node and type 0.
TEST_F(NameService, ScanDeliversBothNodesThenTheEnd) {
  ASSERT_EQ(NSResolveAll3(0, &answers, &Answers::callback), ERR_OK);
  ASSERT_TRUE(eventually([&] { return answers.count() >= 2; }));
  usleep(50000);
  auto got = answers.seen();
  ASSERT_EQ(got.size(), 2u);
  std::set<std::u16string> names;
  for (const Answer& a : got) {
    EXPECT_EQ(a.result, ERR_OK);
    EXPECT_EQ(a.last, 0);
    EXPECT_EQ(a.type, 0x400);
    EXPECT_EQ(a.driverType, BDT_UDP);
    EXPECT_EQ(a.record.deviceName, u"Simulated controller");
    EXPECT_EQ(a.record.serial, "SIM-0001");
    EXPECT_EQ(hex(a.node), a.record.nodeName == u"alpha" ? "00 00" : "00 01");
    names.insert(a.record.nodeName);
  }
  EXPECT_EQ(names, (std::set<std::u16string>{u"alpha", u"beta"}));
  rt->clock().advance_ms(9999);
  rt->cycle();
  EXPECT_EQ(answers.count(), 2u);
  rt->clock().advance_ms(2);
  rt->cycle();
  ASSERT_EQ(answers.count(), 3u);
  Answer end = answers.seen()[2];
  EXPECT_EQ(end.result, ERR_TIMEOUT);
  EXPECT_EQ(end.last, 1);
  EXPECT_TRUE(end.node.empty());
  EXPECT_EQ(end.type, 0);
}

// Passing 1 makes the first answer final (last = 1). A later cycle 20 s on adds nothing. The first
// four payload bytes beta received are compared as the name request's header.
TEST_F(NameService, ResolveByNameEndsWithTheFirstAnswer) {
  ASSERT_EQ(NSResolveName3(u"beta", 0, 1, &answers, &Answers::callback), ERR_OK);
  ASSERT_TRUE(eventually([&] { return answers.count() >= 1; }));
  Answer a = answers.seen()[0];
  EXPECT_EQ(a.result, ERR_OK);
  EXPECT_EQ(a.last, 1);
  EXPECT_EQ(hex(a.node), "00 01");
  rt->clock().advance_ms(20000);
  rt->cycle();
  EXPECT_EQ(answers.count(), 1u);  // no time-out once ended
  // The request went out by name.
  auto requests = beta.received();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(hex(Bytes(requests[0].packet.payload.begin(), requests[0].packet.payload.begin() + 4)), "01 C2 00 04");
}

// One-word address "00 01" reaches beta. Alpha must not have seen a protocol 3 packet first. The
// block-driver form with port byte 00 reaches alpha, while the TCP type is refused. Resolving this
// node itself calls back synchronously, so the count is 3 without waiting.
TEST_F(NameService, ResolveByAddressAndByBlockDriverAddress) {
  NodeAddress node{};
  node.length = 1;
  std::memcpy(node.words, hex("00 01").data(), 2);
  ASSERT_EQ(NSResolveAddress3(node, 0, &answers, &Answers::callback), ERR_OK);
  ASSERT_TRUE(eventually([&] { return answers.count() >= 1; }));
  EXPECT_EQ(answers.seen()[0].record.nodeName, u"beta");
  EXPECT_EQ(answers.seen()[0].last, 1);
  EXPECT_TRUE(alpha.received().empty() || alpha.received()[0].packet.protocol != 3);

  BlkDrvAddress port0 = blk(hex("00"));
  ASSERT_EQ(NSResolveBlkDrvAddress3(BDT_UDP, 0, 2, &port0, 0, &answers, &Answers::callback), ERR_OK);
  ASSERT_TRUE(eventually([&] { return answers.count() >= 2; }));
  EXPECT_EQ(answers.seen()[1].record.nodeName, u"alpha");
  EXPECT_EQ(NSResolveBlkDrvAddress3(BDT_TCP, 0, 16, &port0, 0, &answers, &Answers::callback), ERR_FAILED);
  // This node itself: answered at once, without a message.
  BlkDrvAddress none{};
  ASSERT_EQ(NSResolveBlkDrvAddress3(0, 2, 0, &none, 0, &answers, &Answers::callback), ERR_OK);
  ASSERT_EQ(answers.count(), 3u);
  EXPECT_EQ(hex(answers.seen()[2].node), "00 02");
  EXPECT_EQ(answers.seen()[2].type, 0x101);
  EXPECT_EQ(answers.seen()[2].last, 1);
}

// Eight pending requests are accepted and a ninth gets ERR_NOBUFFER. The wait for 16 answers
// covers two controllers times eight requests. After 101 ms only the shortened request ends; then
// 60000 ms more ends the other seven, giving 8 in all since the clear.
TEST_F(NameService, RequestLimitsAndAdjustedTimeOuts) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(NSResolveAll3(60000, &answers, &Answers::callback), ERR_OK) << i;
  EXPECT_EQ(NSResolveAll3(0, &answers, &Answers::callback), ERR_NOBUFFER);
  std::u16string longName(300, u'x');
  EXPECT_EQ(NSResolveName3(longName.c_str(), 0, 1, &answers, &Answers::callback), ERR_FAILED);
  EXPECT_EQ(NSAdjustResolveTimeout(100, 0xDEADBEEF), ERR_NO_OBJECT);
  // The request ids as the controller saw them.
  ASSERT_TRUE(eventually([&] { return beta.received().size() >= 8; }));
  auto request = plcsim::ns_request(beta.received()[0].packet.payload);
  ASSERT_TRUE(request);
  EXPECT_EQ(NSAdjustResolveTimeout(100, request->requestId), ERR_OK);
  ASSERT_TRUE(eventually([&] { return answers.count() >= 16; }));
  // got is cleared directly; no callbacks should be running now that all 16 answers are in.
  answers.got.clear();
  rt->clock().advance_ms(101);
  rt->cycle(3);  // one request ends per cycle
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.seen()[0].result, ERR_TIMEOUT);
  EXPECT_EQ(NSAdjustResolveTimeout(100, request->requestId), ERR_NO_OBJECT);
  rt->clock().advance_ms(60000);
  rt->cycle(8);
  EXPECT_EQ(answers.count(), 8u);
}

// Feeds answers straight to the client handler. The byte-39 answer is rejected as malformed. A
// valid answer with no pending request is accepted and produces no callback.
TEST_F(NameService, MalformedAnswersAreDropped) {
  Bytes sender = hex("00 01"), receiver = hex("00 02");
  Bytes bad = answer_of(0x400);
  bad[39] = 1;
  EXPECT_EQ(NSClientHandleData(nullptr, 0x0000FFFF, 4, 0, 0, 0, 1, sender.data(), 0, 0, 1, receiver.data(), bad.data(),
                               RTS_I32(bad.size()), 0),
            ERR_ROUTER_MALFORMED);
  Bytes unknown = answer_of(0x400);
  EXPECT_EQ(NSClientHandleData(nullptr, 0x0000FFFF, 4, 0, 0, 0, 1, sender.data(), 0, 0, 1, receiver.data(),
                               unknown.data(), RTS_I32(unknown.size()), 0),
            ERR_OK);  // no pending request: ignored
  EXPECT_EQ(answers.count(), 0u);
}
}  // namespace

namespace {
// Stores the last flag and the first 14 record bytes, or empty bytes when the result is not ERR_OK
// or there is no record.
struct OldAnswers {
  std::mutex mutex;
  std::vector<std::pair<RTS_I32, Bytes>> got;  // last flag, first bytes of the record
  static void callback(RTS_RESULT result, NodeAddress, const RTS_UI8* record, RTS_UI16, void* user, RTS_I32 last) {
    auto* self = static_cast<OldAnswers*>(user);
    std::lock_guard lock(self->mutex);
    self->got.push_back({last, result == ERR_OK && record ? Bytes(record, record + 14) : Bytes{}});
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

// The older request forms hand the older record layouts: version 2 begins with the channels,
// version 1 with the target id.
TEST_F(NameService, OlderFormsHandTheOlderRecords) {
  OldAnswers v2, v1;
  ASSERT_EQ(NSResolveAll2(&v2, &OldAnswers::callback), ERR_OK);
  ASSERT_EQ(NSResolveName(u"alpha", &v1, &OldAnswers::callback), ERR_OK);
  ASSERT_TRUE(eventually([&] { return v2.count() >= 2 && v1.count() >= 1; }));
  // The two version-2 records are compared as a set because the controllers answer in any order.
  std::set<std::string> records{hex(v2.got[0].second), hex(v2.got[1].second)};  // beta, alpha in any order
  EXPECT_EQ(records, (std::set<std::string>{"04 00 01 00 00 00 04 00 14 00 07 00 06 10",
                                            "04 00 01 00 00 00 05 00 14 00 07 00 06 10"}));
  EXPECT_EQ(v2.got[0].first, 0);
  EXPECT_EQ(hex(v1.got[0].second), "01 00 00 10 04 00 01 00 00 00 05 00 14 00");
  EXPECT_EQ(v1.got[0].first, 0);  // a name request without first-answer-ends waits for its time-out
}
}  // namespace
