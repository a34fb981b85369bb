#pragma once
// The gateway client's TCP communication driver: non-blocking sockets watched by one task
// that a loopback signalling connection wakes whenever the watched sets change.
#include "plc/net/CmpGwClient/GwClient.h"

inline constexpr RTS_UI32 CMPID_CmpGwClientCommDrvTcp = 0x22;
inline constexpr RTS_UI16 GW_TCP_DEFAULT_PORT = 1217, GW_TCP_SIGNAL_PORT = 4965;
inline constexpr int GW_TCP_MAX_PENDING = 20;
inline constexpr RTS_RESULT ERR_GW_TCP_CONNECT = 256, ERR_GW_TCP_NOT_OPEN = 257;

// The operations handed to the gateway client at registration.
const GWCommDrvItf* GwCommDrvTcpOperations();

RTS_RESULT CmpGwClientCommDrvTcp__Entry(CMInitStruct* init);
