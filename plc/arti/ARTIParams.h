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
// A named, typed parameter of a device description (value type 1 an integer, 4 a text); the
// handler's device parameters are these records too.
struct ARTIParamValue {
  RTS_UI32 ulType;
  union {
    RTS_UI32 ulValue;
    RTS_UI32 dwValue;
    RTS_UI64 ullValue;
    char* pszValue;
    RTS_WCHAR* pwszValue;
  } v;
};
struct ARTIDeviceParam {
  RTS_UI32 ulIndex;
  char* pszName;
  ARTIParamValue* pValue;
};
inline constexpr RTS_UI32 ARTI_PARAM_INT = 1, ARTI_PARAM_TEXT = 4;
inline constexpr RTS_SIZE ARTI_DRIVER_NAME_SIZE = 256;
struct ARTINamedParams {
  char szDriverName[ARTI_DRIVER_NAME_SIZE];
  RTS_UI32 ulCount;
  ARTIDeviceParam* pParams;
};

// What SymARTI's open takes: the driver type followed by its record.
struct ARTIDriverDesc {
  RTS_I32 lType;
  union {
    ARTIRouteParams route;
    ARTITcpParams tcp;
    ARTIRs232Params rs232;
    ARTINamedParams named;
  };
};

// Reads a parameter by its exact name: an integer, or a text read as a number ("16#", "8#"
// and "2#" prefixes, else signed decimal); the default when absent.
RTS_I32 ARTIParamInt(const char* name, RTS_I32 fallback, const ARTINamedParams* list);
// Copies a text parameter (at most size - 1 characters); 1 when found, 0 when the default was taken.
RTS_I32 ARTIParamString(const char* name, const char* fallback, char* buffer, RTS_SIZE size, const ARTINamedParams* list);
// "Address" and "Port" as a TCP record; false without an address or with port 0.
bool ARTIParamTcp(const ARTINamedParams* list, ARTITcpParams* out);
