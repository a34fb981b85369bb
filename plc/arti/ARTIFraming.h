#pragma once
// The ARTI line frames: level-2 blocks and acknowledges, level-2-with-routing headers and the
// level-4 frame header. Every multi-byte field follows the controller's byte order (flags bit 16);
// these helpers never touch the data bytes behind a header.
#include <vector>

#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI16 ARTI_L2_MAGIC = 0xAAAA, ARTI_L2_ACK_MAGIC = 0x5555, ARTI_L2R_MAGIC = 0xCCCC,
                          ARTI_L2R_ACK_MAGIC = 0x6666, ARTI_L4_MAGIC = 0xBBBB;
inline constexpr RTS_SIZE ARTI_L2_HEADER = 8, ARTI_L2_ACK = 6, ARTI_L2R_HEADER = 24, ARTI_L4_HEADER = 6;
inline constexpr RTS_UI16 ARTI_ACK_OK = 10, ARTI_ACK_RESEND = 20;
inline constexpr RTS_UI32 ARTI_L2R_LAST = 0x1, ARTI_L2R_DATA = 0x2, ARTI_L2R_ACK_OK = 4, ARTI_L2R_ACK_RESEND = 8;
inline constexpr RTS_UI32 ARTI_FLAG_SYNC = 0x1, ARTI_FLAG_MOTOROLA = 0x10000;
// The largest level-4 message or routed block a peer may announce: a bound, so a hostile
// length never drives an allocation.
inline constexpr RTS_UI32 ARTI_MAX_MESSAGE = 64u << 20;

inline bool ArtiMotorola(RTS_UI32 flags) { return (flags & ARTI_FLAG_MOTOROLA) != 0; }

void ArtiPut16(RTS_UI8* p, RTS_UI16 v, bool motorola);
void ArtiPut32(RTS_UI8* p, RTS_UI32 v, bool motorola);
RTS_UI16 ArtiGet16(const RTS_UI8* p, bool motorola);
RTS_UI32 ArtiGet32(const RTS_UI8* p, bool motorola);

// A message built field by field in the controller's byte order.
struct ArtiWriter {
  std::vector<RTS_UI8> b;
  bool motorola;
  void u8(RTS_UI8 v) { b.push_back(v); }
  void u16(RTS_UI16 v) {
    b.resize(b.size() + 2);
    ArtiPut16(b.data() + b.size() - 2, v, motorola);
  }
  void u32(RTS_UI32 v) {
    b.resize(b.size() + 4);
    ArtiPut32(b.data() + b.size() - 4, v, motorola);
  }
  void raw(const void* p, RTS_SIZE n) {
    if (n) b.insert(b.end(), static_cast<const RTS_UI8*>(p), static_cast<const RTS_UI8*>(p) + n);
  }
};

struct ArtiL2Header {
  RTS_UI16 magic, length, block;
  RTS_UI8 checksum, last;
};
struct ArtiAck {
  RTS_UI16 magic, code, block;
};
struct ArtiL2RHeader {
  RTS_UI16 magic, block;
  RTS_UI32 length, reserved, target, source, flags;
};

// Low 8 bits of the sum of every frame byte, the checksum byte (offset 6) taken as 0.
RTS_UI8 ArtiL2Checksum(const RTS_UI8* frame, RTS_SIZE n);
// Writes header + data into `out` (8 + length bytes) with its checksum; returns the frame length.
RTS_SIZE ArtiL2BuildBlock(RTS_UI8* out, const RTS_UI8* data, RTS_UI16 length, RTS_UI16 block, bool last,
                          bool motorola);
ArtiL2Header ArtiL2ReadHeader(const RTS_UI8* in, bool motorola);
void ArtiL2BuildAck(RTS_UI8* out, RTS_UI16 code, RTS_UI16 block, bool motorola);
ArtiAck ArtiL2ReadAck(const RTS_UI8* in, bool motorola);

void ArtiL2RBuildHeader(RTS_UI8* out, const ArtiL2RHeader& h, bool motorola);
ArtiL2RHeader ArtiL2RReadHeader(const RTS_UI8* in, bool motorola);

void ArtiL4BuildHeader(RTS_UI8* out, RTS_UI32 length, bool motorola);
// The announced length, or false for a bad magic or a length past the bound.
bool ArtiL4ReadHeader(const RTS_UI8* in, bool motorola, RTS_UI32* length);
