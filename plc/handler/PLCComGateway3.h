#pragma once
// The channel that carries the V3 online services through a separate gateway process: the
// runtime's gateway client over its TCP or shared-memory communication driver, with node
// names, IP addresses and the network scan resolved by the gateway.
#include <mutex>
#include <string>
#include <vector>

#include "plc/handler/PLCComBase3.h"
#include "plc/handler/PlcNodeInfo.h"
#include "plc/net/CmpGwClient/GwClient.h"

// The gateway client's calls, imported by their exported names through the runtime.
struct GwClientCalls {
  RTS_RESULT (*GetInterfaceVersion)(RTS_UI16* major, RTS_UI16* minor);
  RTS_RESULT (*EnumCommDrivers2)(PFGWENUMCALLBACK2 callback, RTS_UINTPTR user);
  decltype(&::BeginConnectToGateway2) BeginConnectToGateway2;
  decltype(&::EndConnectToGateway) EndConnectToGateway;
  decltype(&::DisconnectFromGateway) DisconnectFromGateway;
  decltype(&::BeginOpenChannel2) BeginOpenChannel2;
  decltype(&::BeginCloseChannel) BeginCloseChannel;
  decltype(&::BeginSendRequest) BeginSendRequest;
  decltype(&::BeginResolveBlockDriverAddress3) BeginResolveBlockDriverAddress3;
  decltype(&::EndResolveBlockDriverAddress) EndResolveBlockDriverAddress;
  decltype(&::BeginIncrementalResolveName3) BeginIncrementalResolveName3;
  decltype(&::EndIncrementalResolveName) EndIncrementalResolveName;
  decltype(&::BeginIncrementalResolveAllNodes3) BeginIncrementalResolveAllNodes3;
  decltype(&::EndIncrementalResolveAllNodes) EndIncrementalResolveAllNodes;
  // True when every call was found.
  bool Import();
};

// One parameter of the chosen communication driver, with its owned value bytes.
struct GwDriverParam {
  std::u16string name;
  RTS_UI32 id = 0;
  RTS_UI32 type = 0;
  std::vector<RTS_UI8> value;
};

struct comm_driver_settings {
  RTS_I32 lMatched = 0;  // -1 once a driver matched
  RTS_UI32 ulDriverId = 0;
  RTS_UI8 byTypeId[16] = {};
  std::u16string name;
  std::vector<GwDriverParam> params;
  RTS_UI32 ulInfo = 0;
  RTS_UI8 bEnumerated = 0;  // the last-entry flag of the latest enumeration callback
  RTS_UI8 bMatched = 0;
};

class CPLCComGateway3 : public CPLCComBase3 {
 public:
  CPLCComGateway3(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComGateway3() override;

  RTS_I32 ScanNetwork(void* pUser, PF_PLC_FOUND pfFound) override;
  RTS_I32 Open() override;
  RTS_I32 Close() override;
  RTS_I32 SendService3(RTS_UI8* pbySend, RTS_UI32 ulSendSize, PlcReply* pReply, RTS_I32 bCopy) override;
  virtual void ReleaseCommDriverSettings();
  RTS_I32 ResolveIpAddress() override;
  RTS_I32 ResolveNodeName(const RTS_WCHAR* pwszNodeName) override;

 protected:
  static void MatchDriver(RTS_UINTPTR user, RTS_UI32 index, const RTS_UI8* id, const RTS_WCHAR* name,
                          const GWDriverParameters* parameters, RTS_I32 last, RTS_UI32 value);
  static void ConnectDone(GWClientAsyncInfo* info);
  static void ScanDone(GWClientAsyncInfo* info);
  static void NameDone(GWClientAsyncInfo* info);
  static void ScanNode(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength, const RTS_UI16* parent,
                       RTS_I32 parentLength, const GWNodeInfo* info, const RTS_WCHAR* nodeName,
                       const RTS_WCHAR* deviceName, const RTS_WCHAR* vendorName, const char* serial,
                       const RTS_UI8* vendorData, RTS_UI32 vendorDataLength);
  static void AddressAnswer(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength, const RTS_UI16* parent,
                            RTS_I32 parentLength, const GWNodeInfo* info, const RTS_WCHAR* nodeName,
                            const RTS_WCHAR* deviceName, const RTS_WCHAR* vendorName, const char* serial,
                            const RTS_UI8* vendorData, RTS_UI32 vendorDataLength);
  static void NameAnswer(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength, const RTS_UI16* parent,
                         RTS_I32 parentLength, const GWNodeInfo* info, const RTS_WCHAR* nodeName,
                         const RTS_WCHAR* deviceName, const RTS_WCHAR* vendorName, const char* serial,
                         const RTS_UI8* vendorData, RTS_UI32 vendorDataLength);
  RTS_RESULT ConnectGateway(GWClientAsyncInfo* record);
  RTS_RESULT OpenChannelOnce();
  RTS_RESULT StartScan(GWClientAsyncInfo* record);
  void ScanFailed();
  void CleanUp();
  bool HasGateway() const { return !rts_invalid(m_hGateway); }

  PF_PLC_FOUND scan_found_callback = nullptr;
  void* scan_user_data = nullptr;
  comm_driver_settings comm_driver;

  GwClientCalls m_Gw{};
  bool m_bGwImported = false;
  RTS_UI32 m_ulDriversEnumerated = 0;
  RTS_HANDLE m_hGateway = RTS_INVALID_HANDLE;
  RTS_UI32 m_ulGwChannel = 0xFFFFFFFFu;
  std::vector<RTS_UI32> m_SendBuffer, m_ReplyBuffer;
  // Completion records the gateway client writes back into; they live as long as the channel.
  GWClientAsyncInfo m_ConnectInfo{}, m_ScanInfo{}, m_NameInfo{}, m_AddressInfo{};
  // Guards the address while a resolution may still deliver answers: one that arrives after its
  // caller gave up is dropped instead of writing into the address under the caller.
  std::mutex m_ResolveLock;
  bool m_bAcceptAnswers = false;
  RTS_I32 m_bIpResolved = 0;
};
