#pragma once
// Node-address comparison and copying; no lock and no start needed.
#include "plc/net/net_types.h"

RTS_I32 AddrEquals(NodeAddress a, NodeAddress b);
RTS_I32 AddrEqualsBuffer(NodeAddress a, const RTS_UI16* words, RTS_UI32 length);
RTS_RESULT CopyAddrToBuffer(RTS_UI16* destination, RTS_UI32* capacity, const RTS_UI16* source, RTS_UI32 length);

RTS_RESULT CmpCommunicationLib__Entry(CMInitStruct* init);
