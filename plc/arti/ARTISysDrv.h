#pragma once
// The line classes: three TCP drivers (one per framing) over the runtime's sockets and the
// serial driver over the runtime's serial ports.
#include <memory>

#include "plc/arti/ARTIDrvLevels.h"
#include "plc/arti/ARTIParams.h"
#include "plc/arti/ARTISysSocket.h"

// A TCP connection under any framing level.
template <class Level>
class ARTITcpLine : public Level {
 public:
  using Level::Level;
  ~ARTITcpLine() override { Close(); }

  RTS_I32 Match(RTS_I32 type, const void* params) override;
  RTS_I32 Open(const void* params) override;
  RTS_I32 Close() override;
  RTS_I32 SetLineTimeout(RTS_UI32 ms) override;
  RTS_I32 Receive(RTS_UI8* buffer, RTS_I32 size) override;
  RTS_I32 Send(const RTS_UI8* data, RTS_I32 size) override;
  void Purge() override {}
  RTS_UI32 address() const { return address_; }

 protected:
  virtual const ARTITcpParams* TcpOf(const void* params) const { return static_cast<const ARTITcpParams*>(params); }
  virtual void TakeSettings(const void*) {}

  std::unique_ptr<SysSocketTCPClient> socket_;
  RTS_UI32 cachedTimeout_ = 0;
  RTS_UI32 address_ = 0xFFFFFFFFu;
  RTS_UI16 port_ = 0;
};

class ARTISysDrvTcpIpL2 : public ARTITcpLine<ARTIDrvL2> {
 public:
  ARTISysDrvTcpIpL2() : ARTITcpLine<ARTIDrvL2>(ARTI_DRV_TCP_L2, 128, 5000) {}
  ~ARTISysDrvTcpIpL2() override { Close(); }
};

class ARTISysDrvTcpIpL4 : public ARTITcpLine<ARTIDrvL4> {
 public:
  ARTISysDrvTcpIpL4() : ARTITcpLine<ARTIDrvL4>(ARTI_DRV_TCP_L4) {}
  ~ARTISysDrvTcpIpL4() override { Close(); }
};

class ARTISysDrvTcpIpL2Route : public ARTITcpLine<ARTIDrvL2Route> {
 public:
  // A source address of 0 in the record takes the fallback.
  explicit ARTISysDrvTcpIpL2Route(const ARTIRouteParams* params, RTS_UI32 fallbackSource = 0);
  ~ARTISysDrvTcpIpL2Route() override { Close(); }

 protected:
  const ARTITcpParams* TcpOf(const void* params) const override {
    return &static_cast<const ARTIRouteParams*>(params)->tcp;
  }
};

// A serial port as the line drivers use it: opened from the ARTI settings, read and written
// within a time-out, its time-out derived from a request's.
class ArtiSerialLine {
 public:
  bool Open(RTS_UI32 port, RTS_UI32 baudIndex, RTS_UI32 parity, RTS_UI32 stopBits);
  void Close();
  bool IsOpen() const { return !rts_invalid(handle_); }
  // The port time-out for a request's: a fiftieth, at least 700 ms.
  RTS_UI32 SetTimeout(RTS_UI32 requestMs);
  RTS_I32 Read(RTS_UI8* buffer, RTS_SIZE n, RTS_UI32 ms);
  RTS_I32 Write(const RTS_UI8* data, RTS_SIZE n, RTS_UI32 ms);
  void Purge();

 private:
  RTS_HANDLE handle_ = RTS_INVALID_HANDLE;
};

class ARTISysDrvRs232 : public ARTIDrvL2 {
 public:
  ARTISysDrvRs232() : ARTIDrvL2(ARTI_DRV_RS232) {}
  ~ARTISysDrvRs232() override { Close(); }
  RTS_I32 Match(RTS_I32 type, const void* params) override;
  RTS_I32 Open(const void* params) override;
  RTS_I32 Close() override;
  RTS_I32 SetLineTimeout(RTS_UI32 ms) override;
  RTS_I32 Receive(RTS_UI8* buffer, RTS_I32 size) override;
  RTS_I32 Send(const RTS_UI8* data, RTS_I32 size) override;
  void Purge() override;
  RTS_UI32 port_timeout() const { return portTimeout_; }

 private:
  ArtiSerialLine line_;
  ARTIRs232Params settings_{};
  RTS_UI32 portTimeout_ = 0;
};

// Bits per second by baud-rate index; 0 for an index past the table.
RTS_UI32 ArtiBaudRate(RTS_UI32 index);
// The factory: a driver of the type (null for an unknown type), with the logger set.
ARTIDrvBase* CreateDriverByType(RTS_I32 type, const void* params, RTS_UI32 fallbackSource, RTS_HANDLE logger);
