#pragma once
// The serial block driver: up to 16 ports, each its own router interface, carrying framed
// packets with the basic protocol, agreed station addresses or a half-duplex token.
#include "plc/net/net_types.h"

inline constexpr RTS_UI32 CMPID_CmpBlkDrvCom = 0x6;

RTS_RESULT CmpBlkDrvCom__Entry(CMInitStruct* init);
