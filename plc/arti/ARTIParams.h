#pragma once
// The parameter records an open request passes per driver type. They cross the exported
// interface as the callers lay them out, so their shapes are fixed here.
#include "plc/runtime/rts_types.h"

inline constexpr RTS_I32 ARTI_DRV_TCP_L2_ROUTE = 1, ARTI_DRV_TCP_L4 = 2, ARTI_DRV_TCP_L2 = 3, ARTI_DRV_RS232 = 4,
                         ARTI_DRV_NAMED = 5;
inline constexpr RTS_SIZE ARTI_ADDRESS_SIZE = 256;

struct ARTITcpParams {
  char szAddress[ARTI_ADDRESS_SIZE];  // dotted IPv4 or host name
  RTS_UI16 usPort;
  RTS_UI16 usPing;
};
struct ARTIRouteParams {
  RTS_UI32 ulSource;
  RTS_UI32 ulTarget;
  ARTITcpParams tcp;
};
struct ARTIRs232Params {
  RTS_UI32 ulPort;  // 0 = COM1
  RTS_UI32 ulBaudIndex;
  RTS_UI32 ulParity;
  RTS_UI32 ulStopBits;
};
// What SymARTI's open takes: the driver type followed by its record.
struct ARTIDriverDesc {
  RTS_I32 lType;
  union {
    ARTIRouteParams route;
    ARTITcpParams tcp;
    ARTIRs232Params rs232;
  };
};
