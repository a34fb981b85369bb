// The gateway's node records: every layout's checks as a table of well-formed and malformed
// records, built by the gateway double's own encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GwDouble.h"
#include "plc/net/CmpGwClient/GwNodeRecords.h"

namespace {
using gwdouble::Bytes;
using gwdouble::Node;
using gwdouble::record;
using gwdouble::records;

// Collects what the callbacks receive, one entry per delivered record, so a test can check counts
// and fields afterwards. c1 is filled only by cb1, and the other vectors only by cb3, except
// names, which both fill.
struct Seen {
  std::vector<std::u16string> names, devices, vendors;
  std::vector<std::string> serials;
  std::vector<GWNodeInfo> infos;
  std::vector<Bytes> vendorData;
  std::vector<bool> vendorNull;
  std::vector<RTS_UI32> c1;
};

// The version-3 callback copies every string and the vendor bytes into Seen. A null data pointer
// is recorded in vendorNull and stored as an empty Bytes, so the two vectors together tell a null
// pointer apart from a zero-length one.
void cb3(RTS_UINTPTR user, const RTS_UI16*, RTS_I32, const RTS_UI16*, RTS_I32, const GWNodeInfo* info,
         const RTS_WCHAR* name, const RTS_WCHAR* device, const RTS_WCHAR* vendor, const char* serial,
         const RTS_UI8* data, RTS_UI32 length) {
  // user is the Seen that deliver passed as the first member of the callback set.
  auto* s = reinterpret_cast<Seen*>(user);
  s->names.push_back(name);
  s->devices.push_back(device);
  s->vendors.push_back(vendor);
  s->serials.push_back(serial);
  s->infos.push_back(*info);
  s->vendorNull.push_back(data == nullptr);
  s->vendorData.push_back(data ? Bytes(data, data + length) : Bytes{});
}
// The version-1 callback keeps only the name and its second 32-bit value, which is c.
void cb1(RTS_UINTPTR user, const RTS_UI16*, RTS_I32, const RTS_UI16*, RTS_I32, RTS_UI32, RTS_UI32 c,
         const RTS_WCHAR* name, const RTS_WCHAR*) {
  auto* s = reinterpret_cast<Seen*>(user);
  s->names.push_back(name);
  s->c1.push_back(c);
}

// Hands a body to GWDeliverNodeRecords with exactly one callback set: cb3 by default, or cb1 when
// v1 is true, with the slot between them null. It returns the number of records delivered. The
// version argument 0x00020000 is the value FieldsReachTheCallbacks expects back in
// protocolVersion.
RTS_UI32 deliver(const Bytes& body, int layout, Seen& seen, bool v1 = false) {
  GWNodeCallbacks cb{reinterpret_cast<RTS_UINTPTR>(&seen), v1 ? &cb1 : nullptr, nullptr, v1 ? nullptr : &cb3};
  return GWDeliverNodeRecords(body.data(), body.size(), layout, 0x00020000, cb);
}

// Writes v little-endian at offset at, overwriting four bytes that must already exist in b.
void put32(Bytes& b, size_t at, RTS_UI32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = RTS_UI8(v >> (8 * i));
}

// GWRecordLayout maps a pair of arguments to layout 1, 2 or 3. These pairs pin the mapping: for
// example, (1, 2) gives 3, (1, 0) gives 1 and (6, 0) gives 2.
TEST(GwNodeRecords, LayoutsByVersionAndRequest) {
  EXPECT_EQ(GWRecordLayout(1, 2), 3);
  EXPECT_EQ(GWRecordLayout(1, 1), 2);
  EXPECT_EQ(GWRecordLayout(1, 0), 1);
  EXPECT_EQ(GWRecordLayout(2, 1), 1);
  EXPECT_EQ(GWRecordLayout(2, 2), 3);
  EXPECT_EQ(GWRecordLayout(6, 0), 2);
  EXPECT_EQ(GWRecordLayout(7, 1), 2);
}

// Each case builds one record and wraps it as a body with a count of 1. The expected result is 1
// when the layout accepts the record and 0 when it rejects it.
TEST(GwNodeRecords, WellFormedAndMalformedRecords) {
  Node n;
  struct Case {
    const char* name;
    int layout;
    std::function<Bytes()> make;
    // The number of records the delivery is expected to report, either 0 or 1.
    RTS_UI32 delivered;
  } cases[] = {
      {"layout 1", 1, [&] { return record(1, n); }, 1},
      {"layout 1 may be longer", 1, [&] { return record(1, n, 6); }, 1},
      {"layout 2", 2, [&] { return record(2, n); }, 1},
      {"layout 2 one byte longer", 2, [&] { return record(2, n, 1); }, 0},
      {"layout 3", 3, [&] { return record(3, n); }, 1},
      {"layout 3 one byte longer", 3, [&] { return record(3, n, 1); }, 0},
      {"empty names", 3, [&] { Node e; e.name = e.device = e.vendor = u""; e.serial = ""; return record(3, e); }, 1},
      {"layout 1 length in the other byte order", 1,
       [&] {
         Bytes r = record(1, n);
         RTS_UI32 len = RTS_UI32(r.size());
         // The expression reverses all four bytes of len, so a length of 0x000000A0 is written as
         // 0xA0000000. Layout 1 still delivers the record.
         put32(r, 0, len >> 24 | (len >> 8 & 0xFF00) | (len << 8 & 0xFF0000) | len << 24);
         return r;
       },
       1},
      {"layout 3 length in the other byte order", 3,
       [&] {
         Bytes r = record(3, n);
         RTS_UI32 len = RTS_UI32(r.size());
         // Only the two low bytes of len are moved, into the high half. For any length below 65536
         // this equals a full byte swap. Layout 3 rejects it.
         put32(r, 0, len << 24 | (len << 8 & 0xFF0000));
         return r;
       },
       0},
      {"node address of 16 words", 3, [&] { Bytes r = record(3, n); r[8] = 16; return r; }, 0},
      {"negative parent length", 2, [&] { Bytes r = record(2, n); r[40] = 0xFF; r[41] = 0xFF; return r; }, 0},
      {"name without its zero", 3, [&] { Bytes r = record(3, n); r[116 + 6] = 'x'; return r; }, 0},
      {"zero inside the name", 3, [&] { Bytes r = record(3, n); r[116 + 2] = 0; return r; }, 0},
      {"serial without its zero", 3,
       [&] { Bytes r = record(3, n); r[116 + 2 * (4 + 4 + 4) + 3] = 'x'; return r; }, 0},
      {"huge name length", 3, [&] { Bytes r = record(3, n); put32(r, 84, 0x7FFFFFFF); return r; }, 0},
      {"name lengths that wrap", 1,
       [&] { Bytes r = record(1, n); put32(r, 76, 0xFFFFFFFF); put32(r, 80, 0xFFFFFFFF); return r; }, 0},
      {"record longer than the body", 3, [&] { Bytes r = record(3, n); r.resize(r.size() - 1); return r; }, 0},
      {"shorter than the layout's head", 2, [&] { return Bytes(95, 0); }, 0},
  };
  // A fresh Seen for each case keeps one case's callbacks out of the next.
  for (const Case& c : cases) {
    Seen seen;
    // The second argument of records is the count the body declares, here 1 for the single record.
    Bytes body = records({c.make()}, 1);
    EXPECT_EQ(deliver(body, c.layout, seen), c.delivered) << c.name;
  }
}

TEST(GwNodeRecords, DeliveryStopsAtTheFirstBadRecordAndAtTheCount) {
  Node n;
  Bytes bad = record(3, n);
  bad[116 + 6] = 'x';
  Seen seen;
  // The damaged middle record stops delivery after the first record, so the third, well-formed one
  // never reaches the callback and the result is 1.
  EXPECT_EQ(deliver(records({record(3, n), bad, record(3, n)}, 3), 3, seen), 1u);
  Seen counted;
  // Three records under a declared count of 2: delivery ends at the count, giving 2.
  EXPECT_EQ(deliver(records({record(3, n), record(3, n), record(3, n)}, 2), 3, counted), 2u);
  Seen none;
  // A three-byte body delivers nothing.
  EXPECT_EQ(deliver(Bytes{5, 0, 0}, 3, none), 0u);
}

TEST(GwNodeRecords, FieldsReachTheCallbacks) {
  Node n;
  // Nonempty vendor data, so its bytes can be compared after delivery.
  n.vendorData = {1, 2, 3};
  Seen seen;
  // The expected strings and GWNodeInfo values below are what the double's default Node encodes,
  // read back through cb3.
  ASSERT_EQ(deliver(records({record(3, n)}, 1), 3, seen), 1u);
  EXPECT_EQ(seen.names[0], u"plc");
  EXPECT_EQ(seen.vendors[0], u"ven");
  EXPECT_EQ(seen.serials[0], "SN1");
  EXPECT_EQ(seen.vendorData[0], (Bytes{1, 2, 3}));
  const GWNodeInfo& i = seen.infos[0];
  EXPECT_EQ(i.a, 0x11u);
  EXPECT_EQ(i.b, 0x22u);
  EXPECT_EQ(i.c, 0x33u);
  EXPECT_EQ(i.d, 0x44u);
  EXPECT_EQ(i.e, 0x55u);
  EXPECT_EQ(i.flags, 0x5A);
  EXPECT_EQ(i.h, 8);
  EXPECT_EQ(i.protocolVersion, 0x00020000u);

  // With the vendor data cleared, the callback gets a null pointer, not an empty non-null one.
  n.vendorData.clear();
  Seen empty;
  ASSERT_EQ(deliver(records({record(3, n)}, 1), 3, empty), 1u);
  EXPECT_TRUE(empty.vendorNull[0]);

  // Layout 1 gives layouts' missing strings as empty and the flag 0xFF.
  Seen old;
  ASSERT_EQ(deliver(records({record(1, n)}, 1), 1, old), 1u);
  EXPECT_EQ(old.vendors[0], u"");
  EXPECT_EQ(old.serials[0], "");
  EXPECT_EQ(old.infos[0].flags, 0xFF);
  EXPECT_EQ(old.infos[0].b, 0u);

  // The version-1 callback gets value C for every layout.
  Seen v1;
  // A layout-2 record delivered through cb1: c1 receives 0x33, the same value that layout 3 gives
  // in info.c.
  ASSERT_EQ(deliver(records({record(2, n)}, 1), 2, v1, true), 1u);
  EXPECT_EQ(v1.c1[0], 0x33u);
}
}  // namespace
