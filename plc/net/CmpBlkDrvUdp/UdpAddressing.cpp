/*
 * Converts between the UDP driver's block-driver addresses and IPv4 address and port pairs. An
 * address holds the entry's two-bit port index above the host part of the IP, big-endian, in just
 * enough bytes. On receive, sender addresses are built from datagrams. On send, a destination
 * becomes either one unicast target or a list of broadcast targets.
 */
#include "plc/net/CmpBlkDrvUdp/UdpAddressing.h"

#include <bit>

RTS_UI16 UdpHostBits(RTS_UI32 hostMask) { return RTS_UI16(std::popcount(hostMask)); }
// Host bits plus the two index bits, rounded up to whole bytes: a /24 host mask has 8 host bits,
// so (8 + 9) / 8 = 2 bytes.
RTS_UI16 UdpAddressBytes(RTS_UI32 hostMask) { return RTS_UI16((UdpHostBits(hostMask) + 9) / 8); }
// Adding one to a run of low ones carries into the first zero, so the AND is 0 only for such
// masks; 0x0000FF00 fails.
bool UdpHostMaskValid(RTS_UI32 hostMask) { return (hostMask & (hostMask + 1)) == 0; }

RTS_UI32 UdpClassHostMask(RTS_UI32 ip) {
  RTS_UI32 first = ip >> 24;
  if (first <= 126) return 0x00FFFFFFu;
  if (first == 127 || first >= 192) return 0x000000FFu;
  return 0x0000FFFFu;
}

namespace {
BlkDrvAddress encode(RTS_UI64 value, RTS_UI32 hostMask) {
  BlkDrvAddress a{};
  a.length = UdpAddressBytes(hostMask);
  for (RTS_UI32 i = 0; i < a.length; ++i) a.bytes[a.length - 1 - i] = RTS_UI8(value >> (8 * i));
  return a;
}
RTS_UI64 decode(const BlkDrvAddress& a) {
  RTS_UI64 v = 0;
  for (RTS_UI32 i = 0; i < a.length && i < sizeof a.bytes; ++i) v = (v << 8) | a.bytes[i];
  return v;
}
}  // namespace

BlkDrvAddress UdpOwnAddress(const UdpAddressing& e) {
  return encode((RTS_UI64(e.portIndex & 3) << UdpHostBits(e.hostMask)) | (e.ip & e.hostMask), e.hostMask);
}

BlkDrvAddress UdpSenderAddress(const UdpAddressing& e, RTS_UI32 senderIp, RTS_UI16 senderPort) {
  RTS_UI64 index = RTS_UI64(senderPort - UDP_BASE_PORT) & 3;
  return encode((index << UdpHostBits(e.hostMask)) | (senderIp & e.hostMask), e.hostMask);
}

bool UdpAcceptSender(const UdpAddressing& e, RTS_UI32 senderIp, RTS_UI16 senderPort) {
  if (senderPort < UDP_BASE_PORT || senderPort > UDP_BASE_PORT + 3) return false;
  return !(senderIp == e.ip && senderPort == UDP_BASE_PORT + e.portIndex);
}

bool UdpIsBroadcast(const UdpAddressing& e, const BlkDrvAddress& d) {
  if (d.length == 0) return true;
  RTS_UI32 bits = UdpHostBits(e.hostMask) + 2u;
  RTS_UI64 all = bits >= 64 ? ~RTS_UI64{0} : (RTS_UI64{1} << bits) - 1;
  // Besides the empty address, only one whose host and index bits are all ones counts as a
  // broadcast.
  return (decode(d) & all) == all;
}

RTS_I32 UdpBroadcastTargets(const UdpAddressing& e, bool sendGlobalBroadcast, UdpTarget out[8]) {
  RTS_UI32 target;
  bool directed = false;
  if (e.placeholder) {
    target = UDP_LOCALHOST;
  } else if (e.pppRemote != 0) {
    target = e.pppRemote;
  } else if (e.hostMask == 0xFFFFFFFFu) {
    target = (e.adapterMask == 0xFFFFFFFFu || sendGlobalBroadcast) ? 0xFFFFFFFFu : (e.ip | ~e.adapterMask);
  } else {
    target = e.ip | e.hostMask;
    directed = true;
  }
  RTS_I32 n = 0;
  for (RTS_UI16 p = 0; p < 4; ++p) out[n++] = {target, RTS_UI16(UDP_BASE_PORT + p)};
  // Other runtimes on this computer do not hear the directed broadcast.
  if (directed)
    for (RTS_UI16 p = 0; p < 4; ++p) out[n++] = {e.ip, RTS_UI16(UDP_BASE_PORT + p)};
  return n;
}

UdpTarget UdpUnicastTarget(const UdpAddressing& e, const BlkDrvAddress& d) {
  RTS_UI64 v = decode(d);
  RTS_UI32 hb = UdpHostBits(e.hostMask);
  RTS_UI32 index = RTS_UI32(hb >= 64 ? 0 : (v >> hb) & 3);
  // The network part comes from the entry's own IP; the host part and the port index come from the
  // address.
  return {(e.ip & ~e.hostMask) | (RTS_UI32(v) & e.hostMask), RTS_UI16(UDP_BASE_PORT + index)};
}
