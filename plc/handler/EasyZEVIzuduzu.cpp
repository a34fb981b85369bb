/*
 * Turns each one-call connect into a Route plus an optional device description and runs them
 * through ConnectRoute. ConnectRoute edits the configuration from GetConfig in place, applies any
 * description with SetConfig and then calls Connect. The driver connects build their description
 * on the stack with Desc, whose chained adders append typed parameters and whose destructor clears
 * them, so a description lives only until its connect returns. The simulation connects go through
 * ConnectProject, which sets only the project name and passes no description. Wrappers such as
 * ConnectViaGatewaySerial and ConnectGateway3 only fill in defaults and forward.
 */
#include "plc/handler/EasyZEVIzuduzu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "plc/handler/CZEVIzuduzuImpl.h"

namespace {

// These texts are written as the description's name, and DriverExtras compares against the two TCP
// ones to pick the extra parameter. They are the same texts that FillDriverDescription in
// PLCComARTI.cpp compares against when it picks a driver.
constexpr const char* level2_route = "Tcp/Ip (Level 2 Route)";
constexpr const char* level2 = "Tcp/Ip (Level 2)";
constexpr const char* serial_driver = "Serial (RS232)";

// A device description built on the stack; every value is copied in.
class Desc {
 public:
  // The name is duplicated with PlcStrDup, and ClearDeviceDesc in the destructor releases it
  // together with every parameter added by the adders below.
  explicit Desc(const char* name = nullptr) { d.pszName = PlcStrDup(name); }
  ~Desc() { ClearDeviceDesc(&d); }
  // Copying is deleted because a copy would share the pointers in d, and both destructors would
  // clear the same strings.
  Desc(const Desc&) = delete;
  Desc& operator=(const Desc&) = delete;
  // Each adder fills a zeroed PlcParamValue of one type, hands it to AddDeviceParam and returns
  // *this, so that calls can be chained as in ConnectViaGatewayTcp.
  Desc& Text(const char* name, const char* text) {
    PlcParamValue v{};
    v.ulType = PLC_PARAM_STRING;
    v.v.pszValue = const_cast<char*>(text);
    AddDeviceParam(&d, name, &v);
    return *this;
  }
  Desc& Int(const char* name, RTS_UI32 value) {
    PlcParamValue v{};
    v.ulType = PLC_PARAM_INT;
    v.v.ulValue = value;
    AddDeviceParam(&d, name, &v);
    return *this;
  }
  Desc& Wide(const char* name, const RTS_WCHAR* text) {
    PlcParamValue v{};
    v.ulType = PLC_PARAM_WSTRING;
    v.v.pwszValue = const_cast<RTS_WCHAR*>(text);
    AddDeviceParam(&d, name, &v);
    return *this;
  }
  // What the TCP drivers add after the common parameters.
  Desc& DriverExtras(const char* driver) {
    // Level 2 Route gets TargetId as the text "0" and Level 2 gets Blocksize 128. Any other driver
    // name, such as one a caller passes in, gets nothing extra. The driver is never null here
    // because callers pass it through or_default first.
    if (std::strcmp(driver, level2_route) == 0) Text("TargetId", "0");
    else if (std::strcmp(driver, level2) == 0) Int("Blocksize", 128);
    return *this;
  }
  PlcDeviceDesc d{};
};

// Gives a default for a null caller text; for example, a null PLC address becomes "localhost".
const char* or_default(const char* text, const char* def) { return text ? text : def; }
// Any non-zero flag, not only 1, gives "Yes".
const char* yes_no(RTS_I32 b) { return b ? "Yes" : "No"; }

// Port 3 gives "COM3". The largest 16-bit port, 65535, needs 9 bytes with the terminator, which
// fits the 16-byte buffer.
std::string com_port(RTS_UI16 port) {
  char text[16];
  std::snprintf(text, sizeof text, "COM%d", static_cast<int>(port));
  return text;
}

}  // namespace

// Holds the routing choices for ConnectRoute. Callers brace-initialise it positionally, so the
// fields' declaration order is part of every call, and reordering them would change what each
// connect sets.
struct CEasyZEVIzuduzu::Route {
  PlcInterfaceType it;
  Gateway gateway;
  // A null address becomes "localhost" when a new gateway record is built.
  const char* gatewayAddress = nullptr;
  RTS_UI32 gatewayPort = 0;  // 0: the record's default
  // False leaves the configuration's byte order untouched, which is what ConnectProject passes.
  bool setMotorola = true;
  RTS_I32 bMotorola = 0;
};

// Fills the shared configuration in this order: interface type, instance name, byte order and
// gateway record. Only then is the description, if any, applied and Connect called, so Connect
// sees all of these changes.
ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectRoute(const Route& r, PlcDeviceDesc* desc, RTS_I32 bLoadSymbols,
                                               RTS_UI32 ulTimeout) {
  PlcConfig* c = nullptr;
  GetConfig(&c, nullptr);
  c->it = r.it;
  char name[20];
  // Instance 7 gives "PLC_Inst7". The old name is freed before the new copy is stored, so repeated
  // connects do not pile up names.
  std::snprintf(name, sizeof name, "PLC_Inst%ld", static_cast<long>(m_p->instance));
  PlcStrFree(c->pszName);
  c->pszName = PlcStrDup(name);
  if (r.setMotorola) c->bMotorola = r.bMotorola != 0;
  // Keep leaves the existing gateway record. None and New both delete it, and only New builds a
  // replacement, so None ends with no gateway record at all.
  if (r.gateway != Gateway::Keep) {
    delete c->gwc;
    c->gwc = nullptr;
  }
  if (r.gateway == Gateway::New) {
    c->gwc = new PlcGatewayConfig;
    c->gwc->pszDeviceName = PlcStrDup("Tcp/Ip");
    c->gwc->pszAddress = PlcStrDup(or_default(r.gatewayAddress, "localhost"));
    if (r.gatewayPort) c->gwc->ulPort = r.gatewayPort;
  }
  if (desc == nullptr) return Connect(ulTimeout, nullptr, bLoadSymbols);
  // A failed SetConfig stops before Connect and is reported as RESULT_FAILED whatever its own code
  // was. The configuration changes made above stay in place.
  if (SetConfig(nullptr, desc) != RESULT_OK) return RESULT_FAILED;
  return Connect(ulTimeout, nullptr, bLoadSymbols);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectProject(PlcInterfaceType it, const char* pszProjectFile,
                                                 RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout) {
  // A null project file returns before the configuration is touched.
  if (pszProjectFile == nullptr) return RESULT_INVALID_PARAMETER;
  PlcConfig* c = nullptr;
  GetConfig(&c, nullptr);
  PlcStrFree(c->pszProjectName);
  c->pszProjectName = PlcStrDup(pszProjectFile);
  // Keeps the gateway record and leaves the byte order alone, so only the interface type, instance
  // name and project name change.
  Route r{it, Gateway::Keep};
  r.setMotorola = false;
  return ConnectRoute(r, nullptr, bLoadSymbols, ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectViaGatewayTcp(const char* pszGatewayAddress, const char* pszPlcAddress,
                                                       const char* pszDriver, RTS_I32 bMotorola,
                                                       RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout, RTS_UI32 ulPort) {
  const char* driver = or_default(pszDriver, level2_route);
  Desc desc(driver);
  desc.Text("Address", or_default(pszPlcAddress, "localhost"))
      .Int("Port", ulPort)
      .Text("Motorola byteorder", yes_no(bMotorola))
      .DriverExtras(driver);
  // The gateway port stays 0, so the new gateway record keeps its default port. The PLC port goes
  // into the description instead.
  return ConnectRoute({IT_GATEWAY, Gateway::New, pszGatewayAddress, 0, true, bMotorola}, &desc.d, bLoadSymbols,
                      ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectViaGatewaySerial(const char* pszGatewayAddress, RTS_UI16 usComPort,
                                                          RTS_UI32 ulBaudrate, RTS_I32 bMotorola,
                                                          RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout) {
  PlcSerialOptions options;
  // Together with the record's own defaults, this gives a size that covers the record, parity "No"
  // and one stop bit.
  options.pszParity = "No";
  return ConnectViaGatewaySerialEx(pszGatewayAddress, usComPort, ulBaudrate, bMotorola, bLoadSymbols, ulTimeout,
                                   &options);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectViaGatewaySerialEx(const char* pszGatewayAddress, RTS_UI16 usComPort,
                                                            RTS_UI32 ulBaudrate, RTS_I32 bMotorola,
                                                            RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout,
                                                            const PlcSerialOptions* pOptions) {
  // The size check refuses a caller's record smaller than this build's layout; a larger one is
  // accepted.
  if (pOptions == nullptr || pOptions->ulSize < sizeof(PlcSerialOptions)) return RESULT_INVALID_PARAMETER;
  Desc desc(serial_driver);
  desc.Text("Port", com_port(usComPort).c_str())
      .Int("Baudrate", ulBaudrate)
      .Text("Parity", or_default(pOptions->pszParity, "No"))
      .Int("Stop bits", pOptions->ulStopBits)
      .Text("Motorola byteorder", yes_no(bMotorola));
  return ConnectRoute({IT_GATEWAY, Gateway::New, pszGatewayAddress, 0, true, bMotorola}, &desc.d, bLoadSymbols,
                      ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectArtiTcp(const char* pszPlcAddress, const char* pszDriver,
                                                 RTS_I32 bMotorola, RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout,
                                                 RTS_UI32 ulPort) {
  const char* driver = or_default(pszDriver, level2_route);
  Desc desc(driver);
  desc.Text("Address", or_default(pszPlcAddress, "localhost"))
      .Int("Port", ulPort)
      .Int("Motorola byteorder", static_cast<RTS_UI32>(bMotorola))
      .DriverExtras(driver);
  // Keep leaves any gateway record in the configuration as it is for this direct ARTI route.
  return ConnectRoute({IT_ARTI, Gateway::Keep, nullptr, 0, true, bMotorola}, &desc.d, bLoadSymbols, ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectArtiSerial(RTS_UI16 usComPort, RTS_UI32 ulBaudrate, RTS_I32 bMotorola,
                                                    RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout) {
  Desc desc(serial_driver);
  // Parity and stop bits are fixed at "No" and 1 here; ConnectViaGatewaySerialEx is the path that
  // takes them from the caller.
  desc.Text("Port", com_port(usComPort).c_str())
      .Int("Baudrate", ulBaudrate)
      .Text("Parity", "No")
      .Int("Stop bits", 1)
      .Int("Motorola byteorder", static_cast<RTS_UI32>(bMotorola));
  return ConnectRoute({IT_ARTI, Gateway::Keep, nullptr, 0, true, bMotorola}, &desc.d, bLoadSymbols, ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectSimulation(const char* pszProjectFile, RTS_I32 bLoadSymbols,
                                                    RTS_UI32 ulTimeout) {
  return ConnectProject(IT_SIMULATION, pszProjectFile, bLoadSymbols, ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectSimulation3(const char* pszProjectFile, RTS_I32 bLoadSymbols,
                                                     RTS_UI32 ulTimeout) {
  return ConnectProject(IT_SIMULATION3, pszProjectFile, bLoadSymbols, ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectGateway3(const char* pszGatewayAddress, const char* pszPlcAddress,
                                                  RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout) {
  // Fills in 1217 as the gateway port and forwards the PLC address.
  return ConnectGateway3Ex(pszGatewayAddress, 1217, pszPlcAddress, bLoadSymbols, ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectGateway3Ex(const char* pszGatewayAddress, RTS_UI32 ulGatewayPort,
                                                    const char* pszPlcAddress, RTS_I32 bLoadSymbols,
                                                    RTS_UI32 ulTimeout) {
  Desc desc;
  desc.Text("Address", pszPlcAddress);
  // The Route sets only four fields, so setMotorola stays true and bMotorola stays 0. The Gateway3
  // and Arti3 connects therefore always clear the configuration's byte-order flag.
  return ConnectRoute({IT_GATEWAY3, Gateway::New, pszGatewayAddress, ulGatewayPort}, &desc.d, bLoadSymbols,
                      ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectGateway3ByName(const char* pszGatewayAddress, RTS_UI32 ulGatewayPort,
                                                        const RTS_WCHAR* pwszDeviceName, RTS_I32 bLoadSymbols,
                                                        RTS_UI32 ulTimeout) {
  Desc desc;
  // The device is named by a wide string, stored as a PLC_PARAM_WSTRING parameter.
  desc.Wide("DeviceName", pwszDeviceName);
  return ConnectRoute({IT_GATEWAY3, Gateway::New, pszGatewayAddress, ulGatewayPort}, &desc.d, bLoadSymbols,
                      ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectGateway3ByIp(const char* pszGatewayAddress, RTS_UI32 ulGatewayPort,
                                                      const char* pszIpAddress, RTS_UI32 ulPort,
                                                      RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout) {
  Desc desc;
  // The IP address and port are stored as separate parameters, the port as an integer.
  desc.Text("IpAddress", pszIpAddress).Int("Port", ulPort);
  return ConnectRoute({IT_GATEWAY3, Gateway::New, pszGatewayAddress, ulGatewayPort}, &desc.d, bLoadSymbols,
                      ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectArti3(const char* pszPlcAddress, RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout) {
  Desc desc;
  desc.Text("Address", pszPlcAddress);
  // None deletes any existing gateway record and builds no new one.
  return ConnectRoute({IT_ARTI3, Gateway::None}, &desc.d, bLoadSymbols, ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectArti3ByName(const RTS_WCHAR* pwszDeviceName, RTS_I32 bLoadSymbols,
                                                     RTS_UI32 ulTimeout) {
  Desc desc;
  desc.Wide("DeviceName", pwszDeviceName);
  return ConnectRoute({IT_ARTI3, Gateway::None}, &desc.d, bLoadSymbols, ulTimeout);
}

ZEVIzuduzuResult CEasyZEVIzuduzu::ConnectArti3ByIp(const char* pszIpAddress, RTS_UI32 ulPort, RTS_I32 bLoadSymbols,
                                                   RTS_UI32 ulTimeout) {
  Desc desc;
  desc.Text("IpAddress", pszIpAddress).Int("Port", ulPort);
  return ConnectRoute({IT_ARTI3, Gateway::None}, &desc.d, bLoadSymbols, ulTimeout);
}
