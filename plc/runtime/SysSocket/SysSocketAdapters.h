#pragma once
// The socket component's second half: the list of network adapters, address setting and ping.
#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI32 ADAPTER_FLAG_NOT_OPERATIONAL = 0x1, ADAPTER_FLAG_FURTHER_ADDRESS = 0x2,
                          ADAPTER_FLAG_DHCP = 0x4, ADAPTER_FLAG_SET_ALLOWED = 0x10, ADAPTER_FLAG_GATEWAY = 0x20,
                          ADAPTER_FLAG_PRESENT = 0x8000;
inline constexpr RTS_UI16 ADAPTER_TYPE_ETHERNET = 1, ADAPTER_TYPE_LOOPBACK = 2, ADAPTER_TYPE_PPP = 3,
                          ADAPTER_TYPE_WIRELESS = 4;
inline constexpr RTS_UI32 EVT_SysSockBeforeSetIp = 0x10001, EVT_SysSockAfterSetIp = 0x10002;

struct SOCK_ADAPTER_INFORMATION {
  RTS_UI32 ulStructSize;  // 48 on the 32-bit layout; here the size of this record
  RTS_I32 iStructVersion;
  RTS_UI32 ulId;
  RTS_UI32 ulReserved;
  RTS_WCHAR* pwszName;
  RTS_WCHAR* pwszDescription;
  RTS_UI8 byMac[6];
  RTS_UI16 usType;
  RTS_UI32 ulFlags;
  RTS_UI32 ulIpAddr;   // network order
  RTS_UI32 ulNetMask;  // network order
  RTS_UI32 ulGateway;  // network order
};

// Payload of the two events around a change of address.
struct EVTPARAM_SysSockIpAddressAndNetMask {
  const RTS_WCHAR* pwszAdapterName;
  const RTS_UI32* pulIpAddr;
  const RTS_UI32* pulNetMask;
  RTS_RESULT result;
};

SOCK_ADAPTER_INFORMATION* SysSockGetFirstAdapterInfo(RTS_RESULT* result);
SOCK_ADAPTER_INFORMATION* SysSockGetNextAdapterInfo(SOCK_ADAPTER_INFORMATION* previous, RTS_RESULT* result);
RTS_RESULT SysSockSetIpAddressAndNetMask(const RTS_WCHAR* adapterName, const RTS_UI32* ipAddress,
                                         const RTS_UI32* netMask);
RTS_RESULT SysSockGetSubnetMask(const char* ipAddress, char* buffer, RTS_I32 size);
RTS_RESULT SysSockPing(const char* host, RTS_UI32 timeoutMs, RTS_UI32* responseTimeMs);

// The IEC program's copy of an entry (1064 bytes): fixed text fields instead of pointers.
struct IecAdapterInfo {
  RTS_UI32 ulStructSize;
  RTS_I32 iStructVersion;
  RTS_UI32 ulId;
  RTS_UI32 ulReserved;
  RTS_WCHAR wszName[256];
  RTS_WCHAR wszDescription[256];
  RTS_UI8 byMac[6];
  RTS_UI16 usType;
  RTS_UI32 ulFlags;
  RTS_UI32 ulIpAddr;
  RTS_UI32 ulNetMask;
  RTS_UI32 ulGateway;
};
static_assert(sizeof(IecAdapterInfo) == 1064);
// The IEC wrappers' work: clear the record over the given size, 15 when it is too small.
RTS_HANDLE SysSockGetFirstAdapterInfoIec(IecAdapterInfo* record, RTS_UI32* size, RTS_RESULT* result);
RTS_HANDLE SysSockGetNextAdapterInfoIec(RTS_HANDLE previous, IecAdapterInfo* record, RTS_UI32* size, RTS_RESULT* result);
// The component's hook work for the adapter list (hooks 3, 5, 13, 20).
RTS_RESULT SysSockAdapterHook(RTS_UI32 hook);
