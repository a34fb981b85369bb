// Line frames from byte vectors, in both byte orders.
#include <gtest/gtest.h>

#include <vector>

#include "plc/arti/ARTIFraming.h"

namespace {
using Bytes = std::vector<RTS_UI8>;

// One level-2 block case: the payload, its block number and last flag, and the exact frame that
// building must produce. Each frame is the payload plus an 8-byte header.
struct BlockRow {
  const char* what;
  bool motorola;
  Bytes data;
  RTS_UI16 block;
  bool last;
  Bytes frame;
};

// Each frame is two 0xAA bytes, then the 16-bit length and the 16-bit block number in the row's
// byte order, a checksum byte, the last flag, then the data. The checksum is the low byte of the
// sum of every other byte: 0xAA+0xAA+2+1+1+1+2 = 0x15B, giving 0x5B.
const BlockRow blocks[] = {
    {"checksum example, Intel", false, {1, 2}, 1, true, {0xAA, 0xAA, 0x02, 0x00, 0x01, 0x00, 0x5B, 0x01, 0x01, 0x02}},
    {"checksum example, Motorola", true, {1, 2}, 1, true, {0xAA, 0xAA, 0x00, 0x02, 0x00, 0x01, 0x5B, 0x01, 0x01, 0x02}},
    {"middle block, Intel", false, {0xFF}, 0x0102, false, {0xAA, 0xAA, 0x01, 0x00, 0x02, 0x01, 0x57, 0x00, 0xFF}},
    {"middle block, Motorola", true, {0xFF}, 0x0102, false, {0xAA, 0xAA, 0x00, 0x01, 0x01, 0x02, 0x57, 0x00, 0xFF}},
    {"empty block", false, {}, 3, true, {0xAA, 0xAA, 0x00, 0x00, 0x03, 0x00, 0x58, 0x01}},
};

TEST(ArtiFraming, Level2BlocksInBothByteOrders) {
  for (const auto& row : blocks) {
    SCOPED_TRACE(row.what);
    // Sized exactly to header plus payload, so the return value checked below must equal the whole
    // frame length.
    Bytes out(8 + row.data.size());
    ASSERT_EQ(ArtiL2BuildBlock(out.data(), row.data.data(), RTS_UI16(row.data.size()), row.block, row.last, row.motorola),
              out.size());
    EXPECT_EQ(out, row.frame);
    ArtiL2Header h = ArtiL2ReadHeader(row.frame.data(), row.motorola);
    EXPECT_EQ(h.magic, ARTI_L2_MAGIC);
    EXPECT_EQ(h.length, row.data.size());
    EXPECT_EQ(h.block, row.block);
    EXPECT_EQ(h.last, row.last ? 1 : 0);
    // The checksum stored in the frame must agree with ArtiL2Checksum when it is given the full
    // frame span.
    EXPECT_EQ(h.checksum, ArtiL2Checksum(row.frame.data(), row.frame.size()));
  }
}

// An acknowledge is six bytes: two 0x55 bytes, then the 16-bit code and the 16-bit block number in
// the chosen order.
TEST(ArtiFraming, AcknowledgesInBothByteOrders) {
  struct Row {
    bool motorola;
    RTS_UI16 code, block;
    Bytes bytes;
  } rows[] = {
      {false, 10, 0, {0x55, 0x55, 0x0A, 0x00, 0x00, 0x00}},
      {true, 10, 0, {0x55, 0x55, 0x00, 0x0A, 0x00, 0x00}},
      {false, 20, 3, {0x55, 0x55, 0x14, 0x00, 0x03, 0x00}},
      {true, 20, 3, {0x55, 0x55, 0x00, 0x14, 0x00, 0x03}},
  };
  for (const auto& r : rows) {
    Bytes out(6);
    ArtiL2BuildAck(out.data(), r.code, r.block, r.motorola);
    EXPECT_EQ(out, r.bytes);
    ArtiAck a = ArtiL2ReadAck(r.bytes.data(), r.motorola);
    EXPECT_EQ(a.magic, ARTI_L2_ACK_MAGIC);
    EXPECT_EQ(a.code, r.code);
    EXPECT_EQ(a.block, r.block);
  }
}

// The routed header is 24 bytes: 0xCC 0xCC, a 16-bit block, a 32-bit length, the zero fourth field
// as four bytes, then the 32-bit target, source and flags. DATA|LAST reads back as 3.
TEST(ArtiFraming, RoutedHeadersInBothByteOrders) {
  ArtiL2RHeader h{ARTI_L2R_MAGIC, 2, 0x100, 0, 0x0A0B0C0D, 0x01020304, ARTI_L2R_DATA | ARTI_L2R_LAST};
  Bytes le = {0xCC, 0xCC, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 4, 3, 2, 1, 3, 0, 0, 0};
  Bytes be = {0xCC, 0xCC, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 3, 4, 0, 0, 0, 3};
  for (auto [motorola, bytes] : {std::pair{false, le}, std::pair{true, be}}) {
    Bytes out(24);
    ArtiL2RBuildHeader(out.data(), h, motorola);
    EXPECT_EQ(out, bytes);
    ArtiL2RHeader back = ArtiL2RReadHeader(bytes.data(), motorola);
    EXPECT_EQ(back.block, 2);
    EXPECT_EQ(back.length, 0x100u);
    EXPECT_EQ(back.target, 0x0A0B0C0Du);
    EXPECT_EQ(back.source, 0x01020304u);
    EXPECT_EQ(back.flags, 3u);
  }
}

// A level-4 header is 0xBB 0xBB followed by a 32-bit length. Passing true puts the 5 last, as in
// Motorola order.
TEST(ArtiFraming, Level4HeaderAndItsBound) {
  Bytes out(6);
  ArtiL4BuildHeader(out.data(), 5, true);
  EXPECT_EQ(out, (Bytes{0xBB, 0xBB, 0, 0, 0, 5}));
  ArtiL4BuildHeader(out.data(), 5, false);
  EXPECT_EQ(out, (Bytes{0xBB, 0xBB, 5, 0, 0, 0}));
  RTS_UI32 n = 0;
  EXPECT_TRUE(ArtiL4ReadHeader(out.data(), false, &n));
  EXPECT_EQ(n, 5u);
  // A length near 4 GiB is refused before anything is allocated for it.
  Bytes huge = {0xBB, 0xBB, 0xF0, 0xFF, 0xFF, 0xFF};
  // Read little-endian, these bytes give 0xFFFFFFF0, so the header read must return false.
  EXPECT_FALSE(ArtiL4ReadHeader(huge.data(), false, &n));
  // Only the second magic byte differs, and that alone is enough to refuse the header.
  Bytes badMagic = {0xBB, 0xBA, 5, 0, 0, 0};
  EXPECT_FALSE(ArtiL4ReadHeader(badMagic.data(), false, &n));
}
}  // namespace
