/*
 * Declares CEasyZEVIzuduzu, which inherits the constructors of CZEVIzuduzu and adds virtual
 * connect methods that all end in the private ConnectRoute. ConnectRoute takes a Route and an
 * optional device description, and ConnectProject covers the simulation connects that need only a
 * project file. PlcSerialOptions carries the extra serial settings, and ConnectViaGatewaySerial
 * relies on its member defaults.
 */
#pragma once
// A handler with one-call connects: each fills the configuration and device description for a
// common kind of connection and connects.
#include "plc/handler/CZEVIzuduzu.h"

// Serial settings of ConnectViaGatewaySerialEx; ulSize must cover the whole record.
struct PlcSerialOptions {
  // The default is this build's size, so a default-constructed record passes the size check. A
  // caller that fills a zeroed record must set this field itself.
  RTS_UI32 ulSize = sizeof(PlcSerialOptions);
  const char* pszParity = nullptr;  // "No" when null
  // Written as the integer parameter "Stop bits". The ARTI channel stores it minus one.
  RTS_UI32 ulStopBits = 1;
};

class CEasyZEVIzuduzu : public CZEVIzuduzu {
 public:
  using CZEVIzuduzu::CZEVIzuduzu;

  // ulPort is the PLC's port inside the description, not the gateway's. A null pszDriver means the
  // Level 2 Route driver.
  virtual ZEVIzuduzuResult ConnectViaGatewayTcp(const char* pszGatewayAddress, const char* pszPlcAddress,
                                                const char* pszDriver, RTS_I32 bMotorola, RTS_I32 bLoadSymbols,
                                                RTS_UI32 ulTimeout, RTS_UI32 ulPort);
  virtual ZEVIzuduzuResult ConnectViaGatewaySerial(const char* pszGatewayAddress, RTS_UI16 usComPort,
                                                   RTS_UI32 ulBaudrate, RTS_I32 bMotorola, RTS_I32 bLoadSymbols,
                                                   RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectViaGatewaySerialEx(const char* pszGatewayAddress, RTS_UI16 usComPort,
                                                     RTS_UI32 ulBaudrate, RTS_I32 bMotorola, RTS_I32 bLoadSymbols,
                                                     RTS_UI32 ulTimeout, const PlcSerialOptions* pOptions);
  // Like ConnectViaGatewayTcp, but with no gateway record touched, and with the byte order written
  // as an integer.
  virtual ZEVIzuduzuResult ConnectArtiTcp(const char* pszPlcAddress, const char* pszDriver, RTS_I32 bMotorola,
                                          RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout, RTS_UI32 ulPort);
  virtual ZEVIzuduzuResult ConnectArtiSerial(RTS_UI16 usComPort, RTS_UI32 ulBaudrate, RTS_I32 bMotorola,
                                             RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectSimulation(const char* pszProjectFile, RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectGateway3(const char* pszGatewayAddress, const char* pszPlcAddress,
                                           RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout);
  // ulGatewayPort sets the new gateway record's port; 0 keeps that record's default.
  virtual ZEVIzuduzuResult ConnectGateway3Ex(const char* pszGatewayAddress, RTS_UI32 ulGatewayPort,
                                             const char* pszPlcAddress, RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectGateway3ByName(const char* pszGatewayAddress, RTS_UI32 ulGatewayPort,
                                                 const RTS_WCHAR* pwszDeviceName, RTS_I32 bLoadSymbols,
                                                 RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectArti3(const char* pszPlcAddress, RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectArti3ByName(const RTS_WCHAR* pwszDeviceName, RTS_I32 bLoadSymbols,
                                              RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectSimulation3(const char* pszProjectFile, RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectGateway3ByIp(const char* pszGatewayAddress, RTS_UI32 ulGatewayPort,
                                               const char* pszIpAddress, RTS_UI32 ulPort, RTS_I32 bLoadSymbols,
                                               RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult ConnectArti3ByIp(const char* pszIpAddress, RTS_UI32 ulPort, RTS_I32 bLoadSymbols,
                                            RTS_UI32 ulTimeout);

 private:
  // Keep leaves the configuration's gateway record, None deletes it, and New replaces it with a
  // Tcp/Ip record.
  enum class Gateway { Keep, None, New };
  // Defined only in the .cpp, where the connects brace-initialise it.
  struct Route;
  // desc may be null, and then SetConfig is skipped.
  ZEVIzuduzuResult ConnectRoute(const Route& route, PlcDeviceDesc* desc, RTS_I32 bLoadSymbols, RTS_UI32 ulTimeout);
  ZEVIzuduzuResult ConnectProject(PlcInterfaceType it, const char* pszProjectFile, RTS_I32 bLoadSymbols,
                                  RTS_UI32 ulTimeout);
};
