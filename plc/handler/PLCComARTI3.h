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

// What one service of the channel waits for. The receive and error handlers run on runtime
// tasks; the reply is copied under the lock into the wait's own buffer, and only while a
// waiter exists, so a reply after its waiter gave up is dropped, never written into memory the
// waiter has left, nor kept for the next request.
class PlcReplyWait {
 public:
  PlcReplyWait();
  ~PlcReplyWait();
  PlcReplyWait(const PlcReplyWait&) = delete;
  PlcReplyWait& operator=(const PlcReplyWait&) = delete;
  void Arm(RTS_UI16 channel);
  // Waits at most 2 x timeout x tries ms on the runtime clock; the result is 0 with a reply,
  // 5 (time-out) or the channel's error. The reply's bytes go to `reply`.
  RTS_I32 Wait(RTS_UI32 timeoutMs, RTS_UI32 tries, std::vector<RTS_UI8>& reply);
  void Deliver(RTS_UI16 channel, const RTS_UI8* data, RTS_UI32 length);
  void Fail(RTS_UI16 channel, RTS_RESULT error);
  void Disarm();

 private:
  std::mutex lock_;
  RTS_I32 result_ = 5;
  RTS_HANDLE event_;
  bool waiting_ = false;
  RTS_UI16 channel_ = 0;
  std::vector<RTS_UI8> data_;
};

class CPLCComARTI3 : public CPLCComBase3 {
 public:
  CPLCComARTI3(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComARTI3() override;

  RTS_I32 ScanNetwork(void* pUser, PF_PLC_FOUND pfFound) override;
  RTS_I32 Open() override;
  RTS_I32 Close() override;
  RTS_I32 SendService3(RTS_UI8* pbySend, RTS_UI32 ulSendSize, PlcReply* pReply, RTS_I32 bCopy) override;
  RTS_I32 ResolveIpAddress() override;
  RTS_I32 ResolveNodeName(const RTS_WCHAR* pwszNodeName) override;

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
  bool channel_open = false;  // the channel client's first handle is 0: the id alone cannot tell
  RTS_UINTPTR app_info[3] = {};
  NetClientAppInterface app_interface{};
  PlcReplyWait reply_wait;
  std::vector<RTS_UI8> reply_data;  // the reply handed out, valid until the next service
  RTS_UI32 driver_mask = 0xFFFFFFFFu;
  std::vector<RTS_UI32> m_SendBuffer;
  volatile RTS_I32 m_bIpResolved = 0;
};
