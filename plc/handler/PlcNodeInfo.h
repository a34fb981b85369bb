#pragma once
// One answer of a network scan as the handler hands it to the application. Every pointer
// refers to memory of the answer or of the caller's frame: valid only during the callback.
#include "plc/runtime/rts_types.h"

struct PlcNodeInfo {
  RTS_I32 lResult;  // 0 a node; the handler passes 13 for "scan finished", -1 for a failure
  RTS_UI32 bComplete;
  char* pszAddr;
  char* pszParentAddr;
  RTS_WCHAR* wszNodeName;
  RTS_WCHAR* wszDeviceName;
  RTS_WCHAR* wszVendorName;
  RTS_UI32 ulTargetType;
  RTS_UI32 ulTargetId;
  RTS_UI32 ulTargetVersion;
  RTS_UI16 usMaxChannels;
  char* pszSerialNumber;
  RTS_UI8* pbyOemData;
  RTS_UI32 ulOemDataLength;
  RTS_UI32 ulFlags;
  RTS_UI8 byIntelByteOrder;
  RTS_UI16 usBlkDrvTypePlc;  // block-driver types: 0 none, 1 TCP, 2 COM, 3 USB, 4 SHM, 5 UDP, 6/7 CAN, 8 direct
  RTS_UI16 usBlkDrvTypeGw;
  RTS_UI16 usNameServiceVersion;
  RTS_I32 lProtocolVersion;
};

