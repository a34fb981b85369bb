#pragma once
// The controller's "IpAddress" as the name services take it: a TCP block-driver address. Both
// V3 channels that reach a controller by its IP address build it the same way.
#include "plc/handler/PLCComBase.h"

inline constexpr RTS_UI32 PLC_TCP_ADDRESS_SIZE = 6;

// Fills a TCP block-driver address (the port big-endian, then the four IPv4 octets in dotted
// order) from "localhost" in any case, a dotted address or a host name; false when the host is
// unknown. The traces go to the channel's log under the name of its class.
bool PlcTcpBlockDriverAddress(CPLCComBase& channel, const char* className, const char* text, RTS_UI16 port,
                              RTS_UI8 (&address)[PLC_TCP_ADDRESS_SIZE]);
