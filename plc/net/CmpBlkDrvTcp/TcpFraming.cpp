/*
 * Writes and reads the TCP block header, two little-endian 32-bit words (tag, then total length
 * including the header), and packs the six-byte addresses port first, big-endian, which
 * TcpAddressParts unpacks again.
 */
#include "plc/net/CmpBlkDrvTcp/TcpFraming.h"

namespace {
void put32le(RTS_UI8* p, RTS_UI32 v) {
  for (int i = 0; i < 4; ++i) p[i] = RTS_UI8(v >> (8 * i));
}
RTS_UI32 get32le(const RTS_UI8* p) {
  return RTS_UI32(p[0]) | RTS_UI32(p[1]) << 8 | RTS_UI32(p[2]) << 16 | RTS_UI32(p[3]) << 24;
}
}  // namespace

// A 100-byte packet gives a total of 108.
void TcpWriteHeader(RTS_UI8* out, RTS_I32 packetLength) {
  put32le(out, TCP_BLOCK_TAG);
  put32le(out + 4, RTS_UI32(packetLength + TCP_HEADER_SIZE));
}

// Both outputs are filled before the checks, so callers see them on failure too; totals from 9 to
// 520 pass.
TcpHeaderCheck TcpCheckHeader(const RTS_UI8* header, RTS_UI32* tagOut, RTS_UI32* total) {
  *tagOut = get32le(header);
  *total = get32le(header + 4);
  if (*tagOut != TCP_BLOCK_TAG) return TcpHeaderCheck::BadTag;
  // A block must carry a packet: a length that only covers the header could never complete.
  if (*total > RTS_UI32(TCP_BLOCK_MAX) || *total <= RTS_UI32(TCP_HEADER_SIZE)) return TcpHeaderCheck::BadLength;
  return TcpHeaderCheck::Ok;
}

// Port 0x1234 and ip 0xC0A80102 give the bytes 12 34 C0 A8 01 02.
BlkDrvAddress TcpAddress(RTS_UI32 ip, RTS_UI16 port) {
  BlkDrvAddress a{};
  a.length = 6;
  a.bytes[0] = RTS_UI8(port >> 8);
  a.bytes[1] = RTS_UI8(port);
  for (int i = 0; i < 4; ++i) a.bytes[2 + i] = RTS_UI8(ip >> (24 - 8 * i));
  return a;
}

void TcpAddressParts(const BlkDrvAddress& a, RTS_UI32* ip, RTS_UI16* port) {
  *port = RTS_UI16(a.bytes[0] << 8 | a.bytes[1]);
  *ip = RTS_UI32(a.bytes[2]) << 24 | RTS_UI32(a.bytes[3]) << 16 | RTS_UI32(a.bytes[4]) << 8 | a.bytes[5];
}

bool TcpIsBroadcast(const BlkDrvAddress& a) {
  if (a.length == 0) return true;
  for (RTS_UI32 i = 0; i < 6; ++i)
    if (a.bytes[i] != 0xFF) return false;
  return true;
}
