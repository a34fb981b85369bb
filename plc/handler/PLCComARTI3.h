#pragma once
// The channel that carries the V3 online services over the runtime's own controller network:
// block drivers loaded as components, the channel client for one channel per connection, and
// the name service for the scan and for finding a controller by node name or IP address.
#include <mutex>
#include <vector>

#include "plc/handler/PLCComBase3.h"
#include "plc/handler/PlcNodeInfo.h"
#include "plc/net/CmpChannelClient/CmpChannelClient.h"

struct NSNodeRecord;
struct NodeAddress;

class CPLCComARTI3 : public CPLCComBase3 {
 public:
  CPLCComARTI3(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComARTI3() override;

  RTS_I32 ScanNetwork(void* pUser, PF_PLC_FOUND pfFound) override;
  RTS_I32 Open() override;
  RTS_I32 Close() override;
  RTS_I32 SendService3(RTS_UI8* pbySend, RTS_UI32 ulSendSize, PlcReply* pReply, RTS_I32 bCopy) override;
  virtual RTS_I32 ResolveIpAddress();
  virtual RTS_I32 ResolveNodeName(const RTS_WCHAR* pwszNodeName);

  // Not offered on this channel yet: symbols and raw services join with their services.
  RTS_I32 LoadSymbols() override { return PLCCOM_NOT_SUPPORTED; }
  RTS_I32 DeleteSymbols() override { return 0; }
  RTS_I32 GetSymbols(PlcSymbolDesc**, RTS_UI32*) override { return PLCCOM_NOT_SUPPORTED; }
  RTS_I32 SendService(RTS_UI8*, RTS_UI32, RTS_UI8**, RTS_UI32*) override { return PLCCOM_NOT_SUPPORTED; }

  // The channel client's callbacks; `value` is the channel object.
  static void MessageReceived(RTS_UINTPTR value, RTS_UI16 handle, RTS_UI8* message, RTS_UI32 length);
  static void ChannelError(RTS_UINTPTR value, RTS_UI16 handle, RTS_RESULT error);

 protected:
  static void ScanAnswer(RTS_RESULT result, NodeAddress node, const NSNodeRecord* record, RTS_UI16 type,
                         RTS_UI8 blkDrvType, void* user, RTS_I32 last);
  static void IpAnswer(RTS_RESULT result, NodeAddress node, const NSNodeRecord* record, RTS_UI16 type,
                       RTS_UI8 blkDrvType, void* user, RTS_I32 last);
  static void NameAnswer(RTS_RESULT result, NodeAddress node, const NSNodeRecord* record, RTS_UI16 type,
                         RTS_UI8 blkDrvType, void* user, RTS_I32 last);
  RTS_I32 OpenOnce(RTS_I32* result);

  PF_PLC_FOUND scan_found_callback = nullptr;
  void* scan_user_data = nullptr;
  RTS_UI16 channel_id = 0;
  RTS_UINTPTR app_info[3] = {};
  NetClientAppInterface app_interface{};
  // What one service waits for. The reply is copied under the lock into the channel's own
  // buffer, and only while a waiter exists: a reply after its waiter gave up is dropped.
  struct ReplyWait {
    std::mutex lock;
    RTS_I32 result = 5;
    RTS_HANDLE event = RTS_INVALID_HANDLE;
    bool waiting = false;
    RTS_UI16 channel = 0;
    std::vector<RTS_UI8> data;
  } reply_wait;
  std::vector<RTS_UI8> reply_data;  // the reply handed out, valid until the next service
  RTS_UI32 driver_mask = 0xFFFFFFFFu;
  std::vector<RTS_UI32> m_SendBuffer;
  volatile RTS_I32 m_bIpResolved = 0;
};
