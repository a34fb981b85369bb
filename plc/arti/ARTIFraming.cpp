/*
 * Converts the ARTI line frames to and from bytes, with every block, acknowledge and header
 * builder and reader resting on the four put/get helpers that place 16- and 32-bit fields in
 * either byte order. Builders write into caller buffers and readers read from them, so the caller
 * must supply the full header size (8, 6, 24 or 6 bytes). None of these functions checks bounds,
 * and only the level-4 reader checks the magic.
 */
#include "plc/arti/ARTIFraming.h"

#include <cstring>

// With motorola the high byte comes first, so 0x1234 is stored as 12 34; otherwise it is stored as
// 34 12.
void ArtiPut16(RTS_UI8* p, RTS_UI16 v, bool motorola) {
  p[motorola ? 1 : 0] = RTS_UI8(v);
  p[motorola ? 0 : 1] = RTS_UI8(v >> 8);
}
void ArtiPut32(RTS_UI8* p, RTS_UI32 v, bool motorola) {
  // Byte i of the value lands at index i, or at 3 - i in motorola order; 0x11223344 is stored as
  // 44 33 22 11 without motorola.
  for (int i = 0; i < 4; ++i) p[motorola ? 3 - i : i] = RTS_UI8(v >> (8 * i));
}
RTS_UI16 ArtiGet16(const RTS_UI8* p, bool motorola) {
  return motorola ? RTS_UI16(p[0] << 8 | p[1]) : RTS_UI16(p[1] << 8 | p[0]);
}
RTS_UI32 ArtiGet32(const RTS_UI8* p, bool motorola) {
  RTS_UI32 v = 0;
  for (int i = 0; i < 4; ++i) v |= RTS_UI32(p[motorola ? 3 - i : i]) << (8 * i);
  return v;
}

// Summing into 32 bits and keeping the low byte equals a byte sum modulo 256. Skipping index 6
// lets the same routine both build a frame and verify one whose checksum byte is already filled.
RTS_UI8 ArtiL2Checksum(const RTS_UI8* frame, RTS_SIZE n) {
  RTS_UI32 sum = 0;
  for (RTS_SIZE i = 0; i < n; ++i)
    if (i != 6) sum += frame[i];
  return RTS_UI8(sum);
}

RTS_SIZE ArtiL2BuildBlock(RTS_UI8* out, const RTS_UI8* data, RTS_UI16 length, RTS_UI16 block, bool last,
                          bool motorola) {
  ArtiPut16(out, ARTI_L2_MAGIC, motorola);
  ArtiPut16(out + 2, length, motorola);
  ArtiPut16(out + 4, block, motorola);
  out[6] = 0;
  out[7] = last ? 1 : 0;
  // memmove lets data already lie inside out; a zero length copies nothing.
  if (length) std::memmove(out + ARTI_L2_HEADER, data, length);
  out[6] = ArtiL2Checksum(out, ARTI_L2_HEADER + length);
  return ARTI_L2_HEADER + length;
}

ArtiL2Header ArtiL2ReadHeader(const RTS_UI8* in, bool motorola) {
  return {ArtiGet16(in, motorola), ArtiGet16(in + 2, motorola), ArtiGet16(in + 4, motorola), in[6], in[7]};
}

void ArtiL2BuildAck(RTS_UI8* out, RTS_UI16 code, RTS_UI16 block, bool motorola) {
  ArtiPut16(out, ARTI_L2_ACK_MAGIC, motorola);
  ArtiPut16(out + 2, code, motorola);
  ArtiPut16(out + 4, block, motorola);
}
ArtiAck ArtiL2ReadAck(const RTS_UI8* in, bool motorola) {
  return {ArtiGet16(in, motorola), ArtiGet16(in + 2, motorola), ArtiGet16(in + 4, motorola)};
}

void ArtiL2RBuildHeader(RTS_UI8* out, const ArtiL2RHeader& h, bool motorola) {
  ArtiPut16(out, h.magic, motorola);
  ArtiPut16(out + 2, h.block, motorola);
  ArtiPut32(out + 4, h.length, motorola);
  ArtiPut32(out + 8, h.reserved, motorola);
  ArtiPut32(out + 12, h.target, motorola);
  ArtiPut32(out + 16, h.source, motorola);
  ArtiPut32(out + 20, h.flags, motorola);
}
ArtiL2RHeader ArtiL2RReadHeader(const RTS_UI8* in, bool motorola) {
  return {ArtiGet16(in, motorola),      ArtiGet16(in + 2, motorola),  ArtiGet32(in + 4, motorola),
          ArtiGet32(in + 8, motorola),  ArtiGet32(in + 12, motorola), ArtiGet32(in + 16, motorola),
          ArtiGet32(in + 20, motorola)};
}

void ArtiL4BuildHeader(RTS_UI8* out, RTS_UI32 length, bool motorola) {
  ArtiPut16(out, ARTI_L4_MAGIC, motorola);
  ArtiPut32(out + 2, length, motorola);
}
bool ArtiL4ReadHeader(const RTS_UI8* in, bool motorola, RTS_UI32* length) {
  *length = ArtiGet32(in + 2, motorola);
  return ArtiGet16(in, motorola) == ARTI_L4_MAGIC && *length <= ARTI_MAX_MESSAGE;
}
