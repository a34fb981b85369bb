#pragma once
// The TCP block driver: router packets travel in tagged, length-prefixed blocks over one
// connection per peer; a listening socket takes the peers' connections, and the first
// packet to a new peer opens one. One interface, named after the driver; no exports.
#include "plc/net/net_types.h"

inline constexpr RTS_UI32 CMPID_CmpBlkDrvTcp = 0x30;

RTS_RESULT CmpBlkDrvTcp__Entry(CMInitStruct* init);
