#pragma once
// The UDP block driver: every router packet travels as one datagram between the ports 1740
// and 1743; one interface per usable IPv4 adapter (or the local placeholder on 127.0.0.1).
// It exports nothing: it works through its hooks, its receive task and its send function.
#include "plc/net/net_types.h"

RTS_RESULT CmpBlkDrvUdp__Entry(CMInitStruct* init);
