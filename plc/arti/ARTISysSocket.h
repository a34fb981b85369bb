#pragma once
// The TCP socket wrappers of the line drivers, on the runtime's sockets.
#include <string>

#include "plc/runtime/rts_types.h"

class SysSocketTCP {
 public:
  SysSocketTCP(RTS_UI16 port, RTS_I32 bufferSize);
  virtual ~SysSocketTCP();
  SysSocketTCP(const SysSocketTCP&) = delete;
  SysSocketTCP& operator=(const SysSocketTCP&) = delete;

  virtual RTS_I32 SetTimeout(RTS_I32 ms) {
    __atomic_store_n(&selectTimeout_, ms, __ATOMIC_RELAXED);
    return 1;
  }
  virtual RTS_I32 GetTimeout() const { return __atomic_load_n(&selectTimeout_, __ATOMIC_RELAXED); }
  // Host byte order; 0xFFFFFFFF when the text names no IPv4 host.
  virtual RTS_UI32 ResolveAddress(const char* text);
  virtual RTS_I32 GetSocketState() const { return state_; }
  virtual RTS_I32 SetOptions();
  RTS_I32 buffer_size() const { return bufferSize_; }
  // Wakes a thread blocked on the socket (the connection is shut down, not yet closed).
  void Interrupt();

 protected:
  RTS_I32 state_ = 2;
  RTS_HANDLE socket_ = RTS_INVALID_HANDLE;
  RTS_UI16 port_;
  RTS_I32 bufferSize_;
  RTS_I32 selectTimeout_ = 5000;
};

class SysSocketTCPClient : public SysSocketTCP {
 public:
  SysSocketTCPClient(RTS_UI16 port, const char* host, RTS_I32 bufferSize);
  virtual bool Configure() { return SetOptions() == 1; }
  virtual bool Connect(RTS_UI16 ping);
  // n bytes or: -2 nothing readable in time, -1 connection failed or bad argument.
  virtual RTS_I32 Receive(RTS_UI8* buffer, RTS_I32 n);
  virtual RTS_I32 Send(const RTS_UI8* data, RTS_I32 n);
  virtual RTS_UI32 GetAddress() const { return address_; }

 private:
  std::string host_;
  RTS_UI32 address_ = 0;
};
