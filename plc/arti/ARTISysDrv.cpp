/*
 * Provides the TCP line drivers for each framing level and the serial driver. Each Open clears the
 * stop flag and requests, opens its line, starts the comm task and only then marks the driver
 * open; Close stops the task and drops the line. Match grades how well a driver fits a request: -1
 * unusable, 3 another type, 2 another port or host, 1 other serial settings or an unresolvable
 * address, 0 the same line. CreateDriverByType picks the class from the type code.
 */
#include "plc/arti/ARTISysDrv.h"

#include <algorithm>
#include <new>

#include "plc/arti/ARTIAbbDrv.h"
#include "plc/runtime/SysCom/SysCom.h"

template <class Level>
RTS_I32 ARTITcpLine<Level>::Match(RTS_I32 type, const void* params) {
  if (params == nullptr || !socket_) return -1;
  if (type != this->GetType()) return 3;
  const ARTITcpParams* p = TcpOf(params);
  if (p->usPort != port_) return 2;
  char text[ARTI_ADDRESS_SIZE];
  std::copy_n(p->szAddress, sizeof text, text);
  // The address field is copied and NUL-terminated here, so an unterminated field cannot run past
  // its end.
  text[sizeof text - 1] = 0;
  RTS_UI32 a = socket_->ResolveAddress(text);
  if (a == 0xFFFFFFFFu) return 1;
  return a == address_ ? 0 : 2;
}

template <class Level>
RTS_I32 ARTITcpLine<Level>::Open(const void* params) {
  if (params == nullptr || this->IsOpen()) return -1;
  const ARTITcpParams* p = TcpOf(params);
  // A zero cached value makes the next nonzero SetLineTimeout reach the new socket.
  cachedTimeout_ = 0;
  __atomic_store_n(&this->stop_, RTS_UI8(0), __ATOMIC_RELEASE);
  this->ClearRequests();
  port_ = p->usPort;
  char text[ARTI_ADDRESS_SIZE];
  std::copy_n(p->szAddress, sizeof text, text);
  text[sizeof text - 1] = 0;
  socket_.reset(new (std::nothrow) SysSocketTCPClient(port_, text, this->GetBufferSize()));
  // Any failure leaves no socket and port 0.
  if (!socket_ || socket_->GetSocketState() != 0 || !socket_->Connect(p->usPing)) {
    socket_.reset();
    port_ = 0;
    return -1;
  }
  // The resolved address is kept for Match to compare.
  address_ = socket_->GetAddress();
  TakeSettings(params);
  // The comm task starts only with a connected socket; if it cannot start, the socket is dropped
  // again.
  if (!this->StartCommTask()) {
    socket_.reset();
    port_ = 0;
    return -1;
  }
  // opened_ is set last, with release order, once the socket and the task exist.
  __atomic_store_n(&this->opened_, RTS_UI8(1), __ATOMIC_RELEASE);
  return 0;
}

template <class Level>
RTS_I32 ARTITcpLine<Level>::Close() {
  // A comm thread blocked on the line wakes at once.
  if (socket_) socket_->Interrupt();
  this->StopCommTask();
  socket_.reset();
  // Requests and replies are cleared only after the task has stopped.
  this->ClearRequests();
  this->ClearReplies();
  __atomic_store_n(&this->opened_, RTS_UI8(0), __ATOMIC_RELEASE);
  return 0;
}

template <class Level>
RTS_I32 ARTITcpLine<Level>::SetLineTimeout(RTS_UI32 ms) {
  if (socket_ && ms != cachedTimeout_) {
    // Only a changed value is passed on, clamped to the signed range: 0xFFFFFFFF ms becomes
    // 0x7FFFFFFF.
    socket_->SetTimeout(RTS_I32(std::min<RTS_UI32>(ms, 0x7FFFFFFF)));
    cachedTimeout_ = ms;
  }
  return 0;
}

template <class Level>
RTS_I32 ARTITcpLine<Level>::Receive(RTS_UI8* buffer, RTS_I32 size) {
  if (!socket_) return -1;
  RTS_I32 r = socket_->Receive(buffer, size);
  // A time-out (-2) and a failure both become -1.
  return r <= 0 ? -1 : r;
}

template <class Level>
RTS_I32 ARTITcpLine<Level>::Send(const RTS_UI8* data, RTS_I32 size) {
  if (!socket_) return -1;
  RTS_I32 r = socket_->Send(data, size);
  return r <= 0 ? -1 : r;
}

// The member definitions live in this file, so each framing level in use is instantiated
// explicitly.
template class ARTITcpLine<ARTIDrvL2>;
template class ARTITcpLine<ARTIDrvL2Route>;
template class ARTITcpLine<ARTIDrvL4>;

ARTISysDrvTcpIpL2Route::ARTISysDrvTcpIpL2Route(const ARTIRouteParams* params, RTS_UI32 fallbackSource)
    : ARTITcpLine<ARTIDrvL2Route>(ARTI_DRV_TCP_L2_ROUTE) {
  // With null params, the addresses are left unset.
  if (params) SetAddresses(params->ulSource ? params->ulSource : fallbackSource, params->ulTarget);
}

// ---- serial ----

RTS_UI32 ArtiBaudRate(RTS_UI32 index) {
  static const RTS_UI32 rates[] = {4800, 9600, 19200, 38400, 57600, 115200};
  return index < std::size(rates) ? rates[index] : 0;
}

RTS_I32 ARTISysDrvRs232::Match(RTS_I32 type, const void* params) {
  if (params == nullptr) return -1;
  if (type != GetType()) return 3;
  const auto* p = static_cast<const ARTIRs232Params*>(params);
  // Another port is another line (2); the same port with other baud, parity or stop bits gives 1.
  if (p->ulPort != settings_.ulPort) return 2;
  if (p->ulBaudIndex != settings_.ulBaudIndex || p->ulParity != settings_.ulParity ||
      p->ulStopBits != settings_.ulStopBits)
    return 1;
  return 0;
}

bool ArtiSerialLine::Open(RTS_UI32 port, RTS_UI32 baudIndex, RTS_UI32 parity, RTS_UI32 stopBits) {
  if (baudIndex > 5) return false;
  // The SysCom port number is one above the ARTI port; the index check above keeps the rate from
  // the table's 0.
  COM_Settings s{RTS_UI16(port + 1), RTS_UI8(stopBits), RTS_UI8(parity), ArtiBaudRate(baudIndex), 4000, 5000};
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE h = SysComOpen2(&s, nullptr, &r);
  if (rts_null_or_invalid(h)) return false;
  handle_ = h;
  return true;
}

void ArtiSerialLine::Close() {
  if (IsOpen()) SysComClose(handle_);
  handle_ = RTS_INVALID_HANDLE;
}

RTS_UI32 ArtiSerialLine::SetTimeout(RTS_UI32 requestMs) {
  // 60000 ms gives 1200; 10000 ms gives 200, raised to 700.
  RTS_UI32 t = std::max<RTS_UI32>(requestMs / 50, 700);
  if (IsOpen()) SysComSetTimeout(handle_, t);
  return t;
}

RTS_I32 ArtiSerialLine::Read(RTS_UI8* buffer, RTS_SIZE n, RTS_UI32 ms) {
  return IsOpen() ? RTS_I32(SysComRead(handle_, buffer, n, ms, nullptr)) : -1;
}

RTS_I32 ArtiSerialLine::Write(const RTS_UI8* data, RTS_SIZE n, RTS_UI32 ms) {
  return IsOpen() ? RTS_I32(SysComWrite(handle_, data, n, ms, nullptr)) : -1;
}

void ArtiSerialLine::Purge() {
  if (IsOpen()) SysComPurge(handle_);
}

RTS_I32 ARTISysDrvRs232::Open(const void* params) {
  const auto* p = static_cast<const ARTIRs232Params*>(params);
  if (p == nullptr || IsOpen() || p->ulBaudIndex > 5) return -1;
  __atomic_store_n(&stop_, RTS_UI8(0), __ATOMIC_RELEASE);
  ClearRequests();
  // The settings are stored for Match before the port is opened.
  settings_ = *p;
  if (!line_.Open(p->ulPort, p->ulBaudIndex, p->ulParity, p->ulStopBits)) return -1;
  if (!StartCommTask()) {
    line_.Close();
    return -1;
  }
  __atomic_store_n(&opened_, RTS_UI8(1), __ATOMIC_RELEASE);
  return 0;
}

RTS_I32 ARTISysDrvRs232::Close() {
  StopCommTask();
  line_.Close();
  __atomic_store_n(&opened_, RTS_UI8(0), __ATOMIC_RELEASE);
  return 0;
}

RTS_I32 ARTISysDrvRs232::SetLineTimeout(RTS_UI32 ms) {
  portTimeout_ = line_.SetTimeout(ms);
  // The derived port time-out also becomes the comm time-out that Receive and Send pass to the
  // port.
  SetCommTimeout(portTimeout_);
  return 0;
}

RTS_I32 ARTISysDrvRs232::Receive(RTS_UI8* buffer, RTS_I32 size) { return line_.Read(buffer, RTS_SIZE(size), GetCommTimeout()); }
RTS_I32 ARTISysDrvRs232::Send(const RTS_UI8* data, RTS_I32 size) { return line_.Write(data, RTS_SIZE(size), GetCommTimeout()); }
void ARTISysDrvRs232::Purge() { line_.Purge(); }

ARTIDrvBase* CreateDriverByType(RTS_I32 type, const void* params, RTS_UI32 fallbackSource, RTS_HANDLE logger) {
  ARTIDrvBase* d = nullptr;
  switch (type) {
    case ARTI_DRV_TCP_L2_ROUTE:
      d = new (std::nothrow) ARTISysDrvTcpIpL2Route(static_cast<const ARTIRouteParams*>(params), fallbackSource);
      break;
    case ARTI_DRV_TCP_L4: d = new (std::nothrow) ARTISysDrvTcpIpL4(); break;
    case ARTI_DRV_TCP_L2: d = new (std::nothrow) ARTISysDrvTcpIpL2(); break;
    case ARTI_DRV_RS232: d = new (std::nothrow) ARTISysDrvRs232(); break;
    case ARTI_DRV_NAMED: d = CreateNamedDriver(static_cast<const ARTINamedParams*>(params)); break;
    default: break;
  }
  // Null for an unknown type or a failed allocation; the logger is set only on a created driver.
  if (d) d->SetLogger(logger);
  return d;
}
