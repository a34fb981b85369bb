#pragma once
// The drivers for controllers behind one or two routing couplers: level-2 framing with a
// 19-byte routing header in front of every frame, over TCP or a serial line.
#include <string>

#include "plc/arti/ARTISysDrv.h"

inline constexpr RTS_SIZE ABB_HEADER = 19;

// The routing settings read from the named parameters.
struct ArtiRouting {
  RTS_UI8 levels = 0, koppler1 = 0, channel1 = 0, koppler2 = 0, channel2 = 0;
  std::string address1, address2;
  RTS_I32 motorola = 0;
  void Read(const ARTINamedParams* list, RTS_I32 defaultLevels);
  bool operator==(const ArtiRouting&) const = default;
};

// Five comma-separated decimal numbers into five bytes; false when fewer are given.
bool ParseAddressBytes(const std::string& text, RTS_UI8 out[5]);
// The 19 header bytes; false when an address text does not give five numbers.
bool ArtiBuildRoutingHeader(const ArtiRouting& r, RTS_UI8 word0, RTS_UI8 word1, RTS_UI8 out[ABB_HEADER]);
// "Arcnet Blocksize" normalised: 227 to 245 become 128.
RTS_I32 ArtiAbbBlockSize(const ARTINamedParams* list);

class ARTIAbbDrvTcpIpL2 : public ARTISysDrvTcpIpL2 {
 public:
  ARTIAbbDrvTcpIpL2(const ARTINamedParams* params, bool ac);
  ~ARTIAbbDrvTcpIpL2() override { Close(); }
  RTS_I32 GetType() const override { return ARTI_DRV_NAMED; }
  RTS_I32 SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) override;
  RTS_I32 Match(RTS_I32 type, const void* params) override;
  RTS_I32 Open(const void* params) override;
  RTS_I32 Send(const RTS_UI8* data, RTS_I32 size) override;
  RTS_I32 Receive(RTS_UI8* buffer, RTS_I32 size) override;

 private:
  const char* name() const { return ac_ ? "Tcp/Ip (Level 2 ABB AC)" : "Tcp/Ip (Level 2 ABB)"; }
  bool ac_;
  ArtiRouting routing_;
  RTS_I32 arcnetBlock_;
  std::vector<RTS_UI8> sendBuffer_, body_;
  RTS_SIZE pending_ = 0;
};

class ARTIAbbDrvRS232AC : public ARTIDrvL2 {
 public:
  ARTIAbbDrvRS232AC() : ARTIDrvL2(ARTI_DRV_NAMED) {}
  ~ARTIAbbDrvRS232AC() override { Close(); }
  RTS_I32 Match(RTS_I32 type, const void* params) override;
  RTS_I32 Open(const void* params) override;
  RTS_I32 Close() override;
  RTS_I32 SetLineTimeout(RTS_UI32 ms) override;
  RTS_I32 Receive(RTS_UI8* buffer, RTS_I32 size) override;
  RTS_I32 Send(const RTS_UI8* data, RTS_I32 size) override;
  void Purge() override;

 private:
  struct Settings {
    RTS_I32 comport = 0, baud = 0, stopBits = 0, parity = 0;
    ArtiRouting routing;
    void Read(const ARTINamedParams* list);
    bool operator==(const Settings&) const = default;
  };
  ArtiSerialLine line_;
  Settings settings_;
  bool headerExpected_ = false;
};

// The named drivers the factory knows; null for another name.
ARTIDrvBase* CreateNamedDriver(const ARTINamedParams* params);
