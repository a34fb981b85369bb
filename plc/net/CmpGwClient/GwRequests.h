#pragma once
// The gateway client's requests: one class per kind, each building its own outgoing message
// (header and body written field by field, little-endian).
#include <memory>
#include <string>
#include <vector>

#include "plc/net/CmpGwClient/GwNodeRecords.h"

inline constexpr RTS_UI16 GW_SVC_GATEWAY = 1, GW_SVC_CHANNEL = 3, GW_SVC_NS = 0x101;
enum GwRequestType : int {
  GW_REQ_CONNECT = 0, GW_REQ_RESOLVE_ALL = 1, GW_REQ_RESOLVE_NAME = 2, GW_REQ_OPEN_CHANNEL = 3,
  GW_REQ_CLOSE_CHANNEL = 4, GW_REQ_SEND = 5, GW_REQ_RESOLVE_BLKDRV = 6, GW_REQ_RESOLVE_ADDRESS = 7,
  GW_REQ_ADJUST = 8,
};

// Used inside the component only; its functions turn them into results.
struct cException {
  virtual ~cException() = default;
};
struct cMemoryException : cException {};
struct cParameterException : cException {};
struct cResultException : cException {
  explicit cResultException(RTS_RESULT r) : result(r) {}
  RTS_RESULT result;
};

// An outgoing message: header, body (owned or pointing into its request), progress.
struct GwOutMessage {
  RTS_UI8 header[16];
  std::vector<RTS_UI8> owned;
  const RTS_UI8* body = nullptr;
  RTS_UI32 bodyLength = 0;
  RTS_UI32 headerSent = 0, bodySent = 0;
  RTS_UI32 requestId = 0;  // 0: belongs to no request (keep-alive)
  static std::unique_ptr<GwOutMessage> make(RTS_UI16 service, RTS_UI16 command, RTS_UI32 id, const RTS_UI8* body,
                                            RTS_UI32 length, bool copy = false);
};

class GwWriter {
 public:
  GwWriter& u8(RTS_UI32 v) {
    bytes.push_back(RTS_UI8(v));
    return *this;
  }
  GwWriter& u16(RTS_UI32 v) { return u8(v).u8(v >> 8); }
  GwWriter& u32(RTS_UI32 v) { return u16(v).u16(v >> 16); }
  GwWriter& wide(const RTS_WCHAR* s, RTS_SIZE chars) {
    for (RTS_SIZE i = 0; i < chars; ++i) u16(s[i]);
    return u16(0);
  }
  std::vector<RTS_UI8> bytes;
};

struct GwStatus {
  RTS_UI16 code = 32;
  RTS_UI32 done = 0;
  RTS_UI32 total = 0xFFFFFFFFu;
  RTS_UI8 scale = 0;
};

// A request's event lives as long as anyone may still set or wait on it: the request, a
// completion being reported, an End call waiting.
struct GwEvent {
  explicit GwEvent(RTS_HANDLE h) : handle(h) {}
  ~GwEvent();
  GwEvent(const GwEvent&) = delete;
  GwEvent& operator=(const GwEvent&) = delete;
  RTS_HANDLE handle;
};

class cRequest {
 public:
  explicit cRequest(int t) : type(t) {}
  virtual std::unique_ptr<GwOutMessage> CreateMessage() = 0;
  virtual ~cRequest() = default;
  int type;
  GWClientAsyncInfo info{0, nullptr, RTS_INVALID_HANDLE, 0};
  RTS_HANDLE connection = nullptr;
  RTS_RESULT result = ERR_FAILED;
  bool done = false;
  bool sent = false;
  // Record batches queued or being handed to the caller; its completion waits for them.
  int delivering = 0;
  bool signalHeld = false;
  GwStatus status;
  std::shared_ptr<GwEvent> event;
};

class cConnectToGWReq : public cRequest {
 public:
  cConnectToGWReq() : cRequest(GW_REQ_CONNECT) { sent = true; }
  std::unique_ptr<GwOutMessage> CreateMessage() override { throw cException(); }
  GWClientAsyncInfo driverRecord{};
};

// The four resolve requests: their body lives in the request.
class cResolveReq : public cRequest {
 public:
  cResolveReq(int t, RTS_UI16 command, std::vector<RTS_UI8> b) : cRequest(t), command_(command), body(std::move(b)) {}
  std::unique_ptr<GwOutMessage> CreateMessage() override {
    return GwOutMessage::make(GW_SVC_NS, command_, info.requestId, body.data(), RTS_UI32(body.size()));
  }
  GWNodeCallbacks callbacks{};

 private:
  RTS_UI16 command_;

 public:
  std::vector<RTS_UI8> body;
};
struct cNSResolveAllReq : cResolveReq {
  cNSResolveAllReq(RTS_UI16 major, RTS_UI32 additional);
};
struct cNSResolveNameReq : cResolveReq {
  cNSResolveNameReq(RTS_UI16 major, const RTS_WCHAR* name, RTS_UI8 option, RTS_UI32 additional);
};
struct cNSResolveBlkDrvAddrReq : cResolveReq {
  cNSResolveBlkDrvAddrReq(RTS_UI16 major, RTS_UI8 type, RTS_UI8 instance, RTS_UI32 bits, const RTS_UI8* address,
                          RTS_UI32 additional);
};
struct cNSResolveAddrReq : cResolveReq {
  cNSResolveAddrReq(RTS_UI16 major, RTS_UI32 words, const RTS_UI16* address, RTS_UI32 additional);
};

class cNSAdjustResolveTimeoutReq : public cRequest {
 public:
  cNSAdjustResolveTimeoutReq(RTS_UI32 id, RTS_UI32 timeoutMs) : cRequest(GW_REQ_ADJUST) {
    body = GwWriter().u32(id).u32(timeoutMs).bytes;
  }
  std::unique_ptr<GwOutMessage> CreateMessage() override {
    return GwOutMessage::make(GW_SVC_NS, 6, info.requestId, body.data(), RTS_UI32(body.size()));
  }
  std::vector<RTS_UI8> body;
};

class cOpenChannelReq : public cRequest {
 public:
  cOpenChannelReq(RTS_UI16 v1, RTS_UI16 v2, RTS_UI32 words, const RTS_UI16* address,
                  const GWChannelOpenOptions& options);
  std::unique_ptr<GwOutMessage> CreateMessage() override {
    return GwOutMessage::make(GW_SVC_CHANNEL, 1, info.requestId, body.data(), RTS_UI32(body.size()), true);
  }
  std::vector<RTS_UI8> body;
  RTS_UI32 channel = 0, bufferSize = 0;
  RTS_UI8 bigEndian = 0;
};

class cCloseChannelReq : public cRequest {
 public:
  explicit cCloseChannelReq(RTS_UI32 c) : cRequest(GW_REQ_CLOSE_CHANNEL), channel(c) {}
  std::unique_ptr<GwOutMessage> CreateMessage() override {
    auto b = GwWriter().u32(channel).bytes;
    return GwOutMessage::make(GW_SVC_CHANNEL, 2, info.requestId, b.data(), RTS_UI32(b.size()), true);
  }
  RTS_UI32 channel;
};

class cSendReq : public cRequest {
 public:
  // The data is copied: the caller's buffer may be gone by the time the message is built.
  cSendReq(RTS_UI32 c, const RTS_UI8* d, RTS_UI32 n) : cRequest(GW_REQ_SEND), data(d, d + n), channel(c) {}
  std::unique_ptr<GwOutMessage> CreateMessage() override;
  std::vector<RTS_UI8> data;
  RTS_UI32 channel;
  std::vector<RTS_UI8> replyData;
};
