/*
 * Wraps a runtime TCP socket as a client. The constructor creates the stream socket and sets its
 * options; Connect resolves the host, optionally pings it and connects; Receive and Send then move
 * bytes under the current select time-out. state_ starts at 2, is 0 after construction and 1 once
 * connected.
 */
#include "plc/arti/ARTISysSocket.h"

#include <algorithm>

#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/runtime/SysSocket/SysSocketAdapters.h"

// The buffer size is at least 0x10000: a request of 128 gives 65536.
SysSocketTCP::SysSocketTCP(RTS_UI16 port, RTS_I32 bufferSize) : port_(port), bufferSize_(std::max(bufferSize, 0x10000)) {
  socket_ = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, 0, nullptr);
}

SysSocketTCP::~SysSocketTCP() {
  if (!rts_invalid(socket_)) SysSockClose(socket_);
}

void SysSocketTCP::Interrupt() {
  if (!rts_invalid(socket_)) SysSockShutdown(socket_, SOCKET_SHUT_RDWR);
}

RTS_I32 SysSocketTCP::SetOptions() {
  // Returns 1 on every path, so Configure always reports success.
  if (rts_invalid(socket_)) return 1;
  if (bufferSize_ != 0) {
    RTS_I32 size = bufferSize_;
    SysSockSetOption(socket_, SOCKET_SOL, SOCKET_SO_SNDBUF, reinterpret_cast<char*>(&size), sizeof size);
    SysSockSetOption(socket_, SOCKET_SOL, SOCKET_SO_RCVBUF, reinterpret_cast<char*>(&size), sizeof size);
  }
  struct {
    RTS_UI16 onoff, linger;
  } off{0, 0};
  // Linger is off and TCP_NODELAY is on, so small frames are not held back.
  SysSockSetOption(socket_, SOCKET_SOL, SOCKET_SO_LINGER, reinterpret_cast<char*>(&off), sizeof off);
  RTS_I32 one = 1;
  SysSockSetOption(socket_, SOCKET_IPPROTO_TCP, SOCKET_TCP_NODELAY, reinterpret_cast<char*>(&one), sizeof one);
  return 1;
}

RTS_UI32 SysSocketTCP::ResolveAddress(const char* text) {
  if (text == nullptr || text[0] == 0) return 0xFFFFFFFFu;
  RTS_UI32 address = 0;
  // A numeric address is tried before a name lookup; either result, the first address found, is
  // returned in host byte order.
  if (SysSockInetAddr(text, &address) == ERR_OK) return SysSockNtohl(address);
  SOCK_HOSTENT host{};
  if (SysSockGetHostByName(text, &host) == ERR_OK && host.h_addr_list && host.h_addr_list[0]) {
    RTS_UI32 a;
    std::copy_n(host.h_addr_list[0], 4, reinterpret_cast<char*>(&a));
    return SysSockNtohl(a);
  }
  return 0xFFFFFFFFu;
}

SysSocketTCPClient::SysSocketTCPClient(RTS_UI16 port, const char* host, RTS_I32 bufferSize)
    : SysSocketTCP(port, bufferSize), host_(host ? host : "") {
  Configure();
  state_ = 0;
}

bool SysSocketTCPClient::Connect(RTS_UI16 ping) {
  address_ = ResolveAddress(host_.c_str());
  if (address_ == 0xFFFFFFFFu || rts_invalid(socket_)) return false;
  if (ping) {
    RTS_UI32 ms = 0;
    // Only a ping time-out aborts; other ping results go on to connect.
    if (SysSockPing(host_.c_str(), 3000, &ms) == ERR_TIMEOUT) return false;
  }
  SOCKADDRESS a{};
  a.sin_family = SOCKET_AF_INET;
  a.sin_port = SysSockHtons(port_);
  a.sin_addr = SysSockHtonl(address_);
  if (SysSockConnect(socket_, &a, sizeof a) != ERR_OK) return false;
  state_ = 1;
  return true;
}

RTS_I32 SysSocketTCPClient::Receive(RTS_UI8* buffer, RTS_I32 n) {
  if (buffer == nullptr || n <= 0) return -1;
  RTS_I32 have = 0;
  while (have < n) {
    RTS_I32 ms = GetTimeout();
    SOCKET_FD_SET set{};
    SysSockFdZero(&set);
    SysSockFdInit(socket_, &set);
    // 2500 ms gives 2 s and 500000 µs; a negative time-out waits without limit.
    SOCKET_TIMEVAL tv{ms / 1000, (ms % 1000) * 1000};
    RTS_I32 ready = 0;
    // The time-out is read on each pass, so a new SetTimeout applies to the next chunk.
    if (SysSockSelect(1, &set, nullptr, nullptr, ms < 0 ? nullptr : &tv, &ready) != ERR_OK || ready <= 0) return -2;
    RTS_RESULT r = ERR_OK;
    RTS_SIZE got = SysSockRecv(socket_, reinterpret_cast<char*>(buffer + have), RTS_SIZE(n - have), 0, &r);
    // A zero-byte read means the peer closed; bytes already read are not reported.
    if (r != ERR_OK || got == 0) return -1;
    have += RTS_I32(got);
  }
  return n;
}

RTS_I32 SysSocketTCPClient::Send(const RTS_UI8* data, RTS_I32 n) {
  if (data == nullptr || n <= 0) return -1;
  RTS_RESULT r = ERR_OK;
  // One send call; a partial send returns the smaller count.
  RTS_SIZE sent = SysSockSend(socket_, reinterpret_cast<const char*>(data), RTS_SIZE(n), 0, &r);
  return (r != ERR_OK || sent == 0) ? -1 : RTS_I32(sent);
}
