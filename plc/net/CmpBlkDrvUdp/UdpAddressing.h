#pragma once
// How the UDP block driver maps block-driver addresses to IPv4 addresses and the ports
// 1740 to 1743, and back. IPv4 addresses and masks are in host order.
#include "plc/net/net_types.h"

inline constexpr RTS_UI16 UDP_BASE_PORT = 1740;
inline constexpr RTS_UI32 UDP_LOCALHOST = 0x7F000001u;

struct UdpTarget {
  RTS_UI32 ip;
  RTS_UI16 port;
};

// The addressing half of one interface entry.
struct UdpAddressing {
  RTS_UI32 ip;
  RTS_UI32 hostMask;
  RTS_UI32 adapterMask;
  RTS_UI32 pppRemote;  // 0: none
  RTS_UI32 portIndex;
  bool placeholder;
};

RTS_UI16 UdpHostBits(RTS_UI32 hostMask);
RTS_UI16 UdpAddressBytes(RTS_UI32 hostMask);
// A host mask is usable when its ones sit together at the low end.
bool UdpHostMaskValid(RTS_UI32 hostMask);
// Host mask from the address class (first byte up to 126: /8; 127 or from 192: /24; else /16).
RTS_UI32 UdpClassHostMask(RTS_UI32 ip);
// The interface's own address: (port index << host bits) | host part, big-endian.
BlkDrvAddress UdpOwnAddress(const UdpAddressing& e);
// The block-driver address of a datagram's sender as the receiving entry sees it.
BlkDrvAddress UdpSenderAddress(const UdpAddressing& e, RTS_UI32 senderIp, RTS_UI16 senderPort);
// A datagram counts when it comes from one of the four ports and not from the entry itself.
bool UdpAcceptSender(const UdpAddressing& e, RTS_UI32 senderIp, RTS_UI16 senderPort);
bool UdpIsBroadcast(const UdpAddressing& e, const BlkDrvAddress& destination);
// Broadcast targets in send order (up to eight); returns their number.
RTS_I32 UdpBroadcastTargets(const UdpAddressing& e, bool sendGlobalBroadcast, UdpTarget out[8]);
UdpTarget UdpUnicastTarget(const UdpAddressing& e, const BlkDrvAddress& destination);
