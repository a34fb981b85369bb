#pragma once
// The UDP block driver: every router packet travels as one datagram between the ports 1740
// and 1743; one interface per usable IPv4 adapter (or the local placeholder on 127.0.0.1).
// It works through its hooks, its receive task and its send function; the one query below
// tells the PC's user why the network cannot be reached.
#include "plc/net/net_types.h"

RTS_RESULT CmpBlkDrvUdp__Entry(CMInitStruct* init);

// The first receive port that another program held when the driver tried to bind it
// since the runtime started; 0 when none was.
int BlkDrvUdpTakenPort();
