#pragma once
// The runtime's sockets: BSD sockets behind the runtime's fixed layouts (socket address,
// socket sets, select time-out) and its socket result codes.
#include <cstdio>
#include <string>

#include "plc/runtime/rts_types.h"

// Socket result codes; every system error is turned into one of them (anything else is 1).
inline constexpr RTS_RESULT ERR_SOCK_NOTINITIALIZED = 513, ERR_SOCK_NOTSOCKET = 514,
                            ERR_SOCK_AFNOSUPPORT = 515, ERR_SOCK_PROTONOSUPPORT = 516, ERR_SOCK_NOBUFS = 517,
                            ERR_SOCK_WOULDBLOCK = 518,  // also "in progress": a non-blocking connect under way
                            ERR_SOCK_ADDRINUSE = 519, ERR_SOCK_ADDRNOTAVAIL = 520, ERR_SOCK_CONNREFUSED = 521,
                            ERR_SOCK_TIMEDOUT = 522, ERR_SOCK_HOSTNOTFOUND = 523, ERR_SOCK_HOSTUNREACH = 524,
                            ERR_SOCK_ISCONN = 525, ERR_SOCK_NOTCONN = 526, ERR_SOCK_SHUTDOWN = 527,
                            ERR_SOCK_MSGSIZE = 528, ERR_SOCK_CLOSED = 529;

// The runtime's constants (the values its callers have always passed).
inline constexpr RTS_I32 SOCKET_AF_INET = 2, SOCKET_STREAM = 1, SOCKET_DGRAM = 2, SOCKET_RAW = 3,
                         SOCKET_IPPROTO_IP = 0, SOCKET_IPPROTO_TCP = 6, SOCKET_IPPROTO_UDP = 17,
                         SOCKET_SOL = 0xFFFF, SOCKET_SO_REUSEADDR = 0x4, SOCKET_SO_KEEPALIVE = 0x8,
                         SOCKET_SO_BROADCAST = 0x20, SOCKET_SO_LINGER = 0x80, SOCKET_SO_SNDBUF = 0x1001,
                         SOCKET_SO_RCVBUF = 0x1002, SOCKET_SO_SNDTIMEO = 0x1005, SOCKET_SO_RCVTIMEO = 0x1006,
                         SOCKET_SO_ERROR = 0x1007, SOCKET_SO_TYPE = 0x1008, SOCKET_TCP_NODELAY = 0x1,
                         SOCKET_IP_TTL = 4, SOCKET_IP_MULTICAST_TTL = 10, SOCKET_IP_ADD_MEMBERSHIP = 12,
                         SOCKET_IP_DROP_MEMBERSHIP = 13, SOCKET_SHUT_RD = 0, SOCKET_SHUT_WR = 1,
                         SOCKET_SHUT_RDWR = 2;
inline constexpr RTS_I32 SOCKET_FIONREAD = 1, SOCKET_FIONBIO = 2;
inline constexpr RTS_UI32 SOCKET_FD_SETSIZE = 64;

// The IPv4 socket address: 16 bytes, port and address in network byte order.
struct SOCKADDRESS {
  RTS_UI16 sin_family;
  RTS_UI16 sin_port;
  RTS_UI32 sin_addr;
  RTS_UI8 sin_zero[8];
};
static_assert(sizeof(SOCKADDRESS) == 16);

struct SOCKET_FD_SET {
  RTS_UI32 fd_count;
  RTS_HANDLE fd_array[SOCKET_FD_SETSIZE];
};
struct SOCKET_TIMEVAL {
  RTS_I32 tv_sec;
  RTS_I32 tv_usec;
};
struct SOCK_UDP_PACKET_INFO {
  RTS_UI32 ulSenderAddress;  // network order
  char szSenderAddress[32];
  RTS_UI32 ulRecvBytes;
  RTS_UI16 usSenderPort;     // host order
};
// Points into storage of the calling thread, valid until its next name look-up.
struct SOCK_HOSTENT {
  char* h_name;
  char** h_aliases;
  RTS_UI16 h_addrtype;
  RTS_UI16 h_length;
  char** h_addr_list;
};

// The result for a system error number (errno).
RTS_RESULT SysSockResultOfErrno(int error);

RTS_HANDLE SysSockCreate(RTS_I32 family, RTS_I32 type, RTS_I32 protocol, RTS_RESULT* result);
RTS_RESULT SysSockClose(RTS_HANDLE socket);
RTS_RESULT SysSockSetOption(RTS_HANDLE socket, RTS_I32 level, RTS_I32 option, char* value, RTS_I32 length);
RTS_RESULT SysSockGetOption(RTS_HANDLE socket, RTS_I32 level, RTS_I32 option, char* value, RTS_I32* length);
RTS_RESULT SysSockBind(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32 length);
RTS_RESULT SysSockConnect(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32 length);
RTS_RESULT SysSockListen(RTS_HANDLE socket, RTS_I32 backlog);
RTS_HANDLE SysSockAccept(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32* length, RTS_RESULT* result);
RTS_RESULT SysSockGetPeerName(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32* length);
RTS_RESULT SysSockGetSockName(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32* length);
RTS_RESULT SysSockSelect(RTS_I32 count, SOCKET_FD_SET* read, SOCKET_FD_SET* write, SOCKET_FD_SET* error,
                         SOCKET_TIMEVAL* timeout, RTS_I32* ready);
// Waits for any number of sockets (a select set holds 64): events and ready flags are
// SOCKET_POLL_READ / SOCKET_POLL_WRITE; results as for SysSockSelect (522 when none is ready).
inline constexpr RTS_I16 SOCKET_POLL_READ = 1, SOCKET_POLL_WRITE = 2;
struct SOCKET_POLL {
  RTS_HANDLE socket;
  RTS_I16 events;
  RTS_I16 ready;
};
RTS_RESULT SysSockPoll(SOCKET_POLL* sockets, RTS_UI32 count, SOCKET_TIMEVAL* timeout, RTS_I32* ready);
RTS_RESULT SysSockShutdown(RTS_HANDLE socket, RTS_I32 how);
RTS_RESULT SysSockIoctl(RTS_HANDLE socket, RTS_I32 request, RTS_I32* argument);
RTS_SIZE SysSockRecv(RTS_HANDLE socket, char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result);
RTS_SIZE SysSockSend(RTS_HANDLE socket, const char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result);
RTS_SIZE SysSockRecvFrom(RTS_HANDLE socket, char* buffer, RTS_SIZE size, RTS_I32 flags, SOCKADDRESS* from,
                         RTS_I32 length, RTS_RESULT* result);
RTS_SIZE SysSockSendTo(RTS_HANDLE socket, const char* buffer, RTS_SIZE size, RTS_I32 flags, SOCKADDRESS* to,
                       RTS_I32 length, RTS_RESULT* result);
RTS_RESULT SysSockGetHostName(char* buffer, RTS_I32 size);
RTS_RESULT SysSockGetHostByName(const char* name, SOCK_HOSTENT* host);
RTS_RESULT SysSockInetAddr(const char* text, RTS_UI32* address);
RTS_RESULT SysSockInetNtoa(const RTS_UI32* address, char* buffer, RTS_I32 size);
RTS_UI16 SysSockHtons(RTS_UI16 value);
RTS_UI32 SysSockHtonl(RTS_UI32 value);
RTS_UI16 SysSockNtohs(RTS_UI16 value);
RTS_UI32 SysSockNtohl(RTS_UI32 value);
RTS_RESULT SysSockFdZero(SOCKET_FD_SET* set);
RTS_RESULT SysSockFdInit(RTS_HANDLE socket, SOCKET_FD_SET* set);
RTS_I32 SysSockFdIsset(RTS_HANDLE socket, SOCKET_FD_SET* set);
RTS_HANDLE SysSockGetOSHandle(RTS_HANDLE socket);
RTS_HANDLE SysSockCreateUdp(RTS_HANDLE unused, RTS_I32 port, RTS_RESULT* result);
RTS_RESULT SysSockCloseUdp(RTS_HANDLE socket);
RTS_SIZE SysSockSendToUdp(RTS_HANDLE socket, RTS_I32 port, const char* address, const char* data, RTS_I32 length,
                          RTS_RESULT* result);
RTS_SIZE SysSockRecvFromUdp(RTS_HANDLE socket, char* buffer, RTS_I32 size, SOCK_UDP_PACKET_INFO* peer,
                            RTS_RESULT* result);
RTS_SIZE SysSockGetRecvSizeUdp(RTS_HANDLE socket, RTS_I32 timeoutMs, RTS_RESULT* result);
RTS_RESULT SysSockSetIPAddress(char* card, char* address);
RTS_RESULT SysSockSetSubnetMask(char* card, char* mask);

RTS_RESULT SysSocket__Entry(CMInitStruct* init);

// An IPv4 address in host byte order as dotted text, for log lines and settings.
inline std::string SysSockDottedIp(RTS_UI32 ip) {
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  return text;
}
