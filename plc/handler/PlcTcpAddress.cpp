/*
 * Turns a controller's host text into a 6-byte TCP block-driver address by trying "localhost",
 * then a dotted address, then a name lookup, and logs the outcome through the channel.
 */
#include "plc/handler/PlcTcpAddress.h"

#include <string>

#include "plc/runtime/SysSocket/SysSocket.h"

bool PlcTcpBlockDriverAddress(CPLCComBase& channel, const char* className, const char* text, RTS_UI16 port,
                              RTS_UI8 (&address)[PLC_TCP_ADDRESS_SIZE]) {
  std::string host = text ? text : "";
  RTS_UI32 ip = 0;
  if (PlcStrICmp(host.c_str(), "localhost") == 0) {
    ip = 0x7F000001;
  } else if (SysSockInetAddr(host.c_str(), &ip) != ERR_OK) {
    SOCK_HOSTENT entry{};
    if (SysSockGetHostByName(host.c_str(), &entry) != ERR_OK || entry.h_addr_list == nullptr ||
        entry.h_addr_list[0] == nullptr) {
      channel.Log(PLCLOG_ERROR, 1, "%s: No valid ip address or hostname of PLC could not be resolved. '%s'", className,
                  host.c_str());
      return false;
    }
    const auto* a = reinterpret_cast<const RTS_UI8*>(entry.h_addr_list[0]);
    ip = static_cast<RTS_UI32>(a[0]) << 24 | static_cast<RTS_UI32>(a[1]) << 16 | static_cast<RTS_UI32>(a[2]) << 8 | a[3];
    channel.Log(PLCLOG_INFO, 0, "%s: Hostname of PLC given. Resolved '%s' to '%u.%u.%u.%u'.", className, host.c_str(),
                a[0], a[1], a[2], a[3]);
  } else {
    ip = (ip >> 24) | ((ip >> 8) & 0xFF00) | ((ip << 8) & 0xFF0000) | (ip << 24);  // network order read as host
  }
  // Port 1217 (0x04C1) gives 04 C1, then the octets follow in dotted order; the caller's array is
  // written only on success.
  const RTS_UI8 bytes[PLC_TCP_ADDRESS_SIZE] = {static_cast<RTS_UI8>(port >> 8), static_cast<RTS_UI8>(port),
                                               static_cast<RTS_UI8>(ip >> 24),  static_cast<RTS_UI8>(ip >> 16),
                                               static_cast<RTS_UI8>(ip >> 8),   static_cast<RTS_UI8>(ip)};
  for (RTS_UI32 i = 0; i < PLC_TCP_ADDRESS_SIZE; ++i) address[i] = bytes[i];
  return true;
}
