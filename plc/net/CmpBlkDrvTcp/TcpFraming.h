#pragma once
// The TCP block's header and the driver's six-byte addresses, written and read field by field.
#include "plc/net/net_types.h"

inline constexpr RTS_UI32 TCP_BLOCK_TAG = 0xE8170100u;
inline constexpr RTS_I32 TCP_HEADER_SIZE = 8;
inline constexpr RTS_I32 TCP_BLOCK_MAX = TCP_HEADER_SIZE + ROUTER_MAX_PACKET;
static_assert(TCP_BLOCK_MAX == 520);

enum class TcpHeaderCheck { Ok, BadTag, BadLength };

// Writes the header for a packet of `packetLength` bytes into `out` (8 bytes).
void TcpWriteHeader(RTS_UI8* out, RTS_I32 packetLength);
// Checks a received header; `total` gets the block's total length.
TcpHeaderCheck TcpCheckHeader(const RTS_UI8* header, RTS_UI32* tagOut, RTS_UI32* total);

// Port (high byte first) and IPv4 address (first octet first); `ip` and `port` in host order.
BlkDrvAddress TcpAddress(RTS_UI32 ip, RTS_UI16 port);
void TcpAddressParts(const BlkDrvAddress& a, RTS_UI32* ip, RTS_UI16* port);
// Length 0 or six bytes 0xFF.
bool TcpIsBroadcast(const BlkDrvAddress& a);
