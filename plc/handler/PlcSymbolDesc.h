#pragma once
// The symbol descriptor the channels hand to the handler's callers, and the layout of a
// variable's value buffer: a 32-bit time stamp, a valid flag, then the value bytes.
#include "plc/runtime/rts_types.h"

struct PlcSymbolDesc {
  char* pszName;
  RTS_UI32 ulTypeCode;
  const char* pszType;  // owned by the channel that made the descriptor
  RTS_UI16 usArea;
  RTS_UI32 ulOffset;
  RTS_UI32 ulSize;
  char szAccess[2];  // 'r', 'w', 'b' or 'n', then a zero
};

inline constexpr RTS_UI32 PLC_VALUE_VALID_OFFSET = 4, PLC_VALUE_BYTES_OFFSET = 5;
