#pragma once
// The base of every ARTI driver: a request queue from any number of channels, a reply queue
// for them, and one comm thread that takes the requests one at a time and frames them for
// the line. Lock order: send lock before request lock; the reply lock alone, or the request
// lock inside it (GetState).
#include <algorithm>
#include <atomic>
#include <vector>

#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/rts_types.h"

inline constexpr RTS_I32 ARTI_QUEUE_MAX = 100;
inline constexpr RTS_I32 ARTI_KIND_REPLY = 2, ARTI_KIND_ERROR = 3, ARTI_KIND_NOTIFICATION = 4;
inline constexpr RTS_I32 ARTI_ERR_INVALID = -1, ARTI_ERR_NO_DRIVER = -101, ARTI_ERR_CHANNEL = -102,
                         ARTI_ERR_KIND = -104, ARTI_ERR_EMPTY = -105, ARTI_ERR_SHORT = -106,
                         ARTI_ERR_UNKNOWN_SERVICE = -107, ARTI_ERR_REQUESTS_FULL = -201,
                         ARTI_ERR_REPLIES_FULL = -202, ARTI_ERR_SYNC_BUSY = -203, ARTI_ERR_COMM = -301,
                         ARTI_ERR_MEMORY = -302, ARTI_ERR_FILE = -401, ARTI_ERR_TOO_LONG = -402;

// Called when a reply, error or notification of an asynchronous request is queued (the
// channel table's wake-up per channel); null: nobody listens.
using PF_ARTI_SIGNAL = void (*)(RTS_I32 channel);
void ARTISetSignalChannel(PF_ARTI_SIGNAL signal);

struct ArtiRequest {
  RTS_I32 channel = 0;
  RTS_UI32 flags = 0;
  RTS_UI32 timeout = 0;
  std::vector<RTS_UI8> data;
  RTS_UI64 id = 0;
};
struct ArtiReply {
  RTS_I32 channel = 0;
  RTS_I32 kind = 0;
  RTS_UI32 flags = 0;
  std::vector<RTS_UI8> data;
  RTS_UI64 id = 0;
};

class ARTIDrvBase {
 public:
  explicit ARTIDrvBase(RTS_I32 type);
  virtual ~ARTIDrvBase();
  ARTIDrvBase(const ARTIDrvBase&) = delete;
  ARTIDrvBase& operator=(const ARTIDrvBase&) = delete;

  virtual RTS_I32 Match(RTS_I32 type, const void* params) = 0;
  virtual RTS_I32 Open(const void* params) = 0;
  virtual RTS_I32 Close() = 0;
  virtual RTS_I32 SendData(RTS_I32 channel, const void* data, RTS_I32 size, RTS_UI32 flags, RTS_UI32 timeout);
  virtual RTS_I32 GetReplySize(RTS_I32 channel);
  virtual RTS_I32 GetReplyKind(RTS_I32 channel);
  virtual RTS_UI32 GetReplyFlags(RTS_I32 channel);
  virtual RTS_I32 GetState(RTS_I32 channel);
  virtual RTS_I32 GetReply(RTS_I32 channel, void* buffer, RTS_I32 size, RTS_UI8 release);
  virtual void ReleaseReply(RTS_I32 channel);
  virtual RTS_UI8 IsOpen() const { return __atomic_load_n(&opened_, __ATOMIC_ACQUIRE); }
  virtual RTS_I32 GetType() const { return type_; }
  virtual RTS_I32 SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) = 0;
  virtual RTS_I32 GetBlockSize() const { return blockSize_; }
  virtual RTS_I32 GetBufferSize() const { return bufferSize_; }
  virtual RTS_I32 SetBufferSize(RTS_I32 size) {
    bufferSize_ = size;
    return 1;
  }
  virtual void SetCommTimeout(RTS_UI32 ms) { __atomic_store_n(&commTimeout_, ms, __ATOMIC_RELAXED); }
  virtual RTS_UI32 GetCommTimeout() const { return __atomic_load_n(&commTimeout_, __ATOMIC_RELAXED); }
  virtual RTS_I32 SetCommThreadPrio(RTS_UI32 priority);
  virtual void EnterDriverAccess();
  virtual void LeaveDriverAccess();
  virtual RTS_I32 SetLogger(RTS_HANDLE logger);
  virtual RTS_I32 SetLineTimeout(RTS_UI32 ms) = 0;
  virtual RTS_I32 Receive(RTS_UI8* buffer, RTS_I32 size) = 0;
  virtual RTS_I32 Send(const RTS_UI8* data, RTS_I32 size) = 0;
  virtual void Purge() = 0;
  virtual RTS_I32 PostError(RTS_I32 channel, RTS_I32 code, RTS_I32 extra, bool synchronous);
  virtual RTS_I32 PostNotification(RTS_I32 channel, RTS_I32 code, RTS_I32 extra, bool synchronous);
  virtual RTS_I32 PostReply(RTS_I32 channel, std::vector<RTS_UI8> data, RTS_UI32 flags, bool synchronous);
  virtual void ClearRequests();
  virtual void ClearReplies();
  virtual RTS_I32 GetDriverError() const { return __atomic_load_n(&driverError_, __ATOMIC_ACQUIRE); }
  virtual void SetDriverError(RTS_I32 code) { __atomic_store_n(&driverError_, code, __ATOMIC_RELEASE); }

  RTS_HANDLE logger() const { return logger_; }
  RTS_I32 retries() const { return retries_; }
  bool has_comm_task() const { return !rts_invalid(__atomic_load_n(&commTask_, __ATOMIC_ACQUIRE)); }

 protected:
  // The level's part of the comm loop: prepare its frame buffer, then handle one request to
  // its end. ProcessRequest answers 0 (the reply was posted), a failure code, or 1 when the
  // comm thread must end at once without posting anything.
  virtual bool PrepareFrameBuffer() = 0;
  virtual RTS_I32 ProcessRequest(const ArtiRequest& request) = 0;
  // Level 2 and level 4 end the comm thread after a failed request.
  virtual bool EndsOnFailure() const { return true; }

  // Line helpers of the framing levels.
  bool ReadFull(RTS_UI8* buffer, RTS_SIZE n, RTS_SIZE* got = nullptr);
  bool StopRequested() const;
  // Posts the reply of the request being processed and removes the request.
  RTS_I32 FinishRequest(const ArtiRequest& request, std::vector<RTS_UI8> reply);
  RTS_I32 PostNotificationOf(const ArtiRequest& request, RTS_I32 extra);

  // A 0 argument takes the level's default; the block never exceeds the buffer.
  RTS_I32 ApplyBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize, RTS_I32 defaultBlock, RTS_I32 defaultBuffer) {
    RTS_I32 buffer = bufferSize ? bufferSize : defaultBuffer;
    bufferSize_ = buffer;
    blockSize_ = std::min(blockSize ? blockSize : defaultBlock, buffer);
    return buffer;
  }

  // The common open and close of the line classes around their own line.
  bool StartCommTask();
  void StopCommTask();

  RTS_I32 type_;
  // Callers change the sizes while the comm thread reads them.
  std::atomic<RTS_I32> blockSize_{0};
  std::atomic<RTS_I32> bufferSize_{0};
  RTS_I32 retries_ = 3;
  RTS_UI8 opened_ = 0;
  RTS_UI8 stop_ = 0;
  RTS_HANDLE logger_ = RTS_INVALID_HANDLE;
  RTS_I32 loggerValid_ = 0;
  std::vector<RTS_UI8> frame_;

 private:
  static void CommEntry(SYS_TASK_PARAM* param);
  void CommLoop(SYS_TASK_PARAM* task);
  RTS_I32 Post(ArtiReply reply, bool synchronous);
  bool TakeFirstRequest(ArtiRequest* out);
  void RemoveRequestById(RTS_UI64 id);
  RTS_I32 FindReply(RTS_I32 channel) const;   // reply lock held
  RTS_I32 FindRequest(RTS_I32 channel);
  bool ReplyOf(RTS_UI64 id);
  void Abandon(RTS_UI64 id);
  RTS_I32 RequestCount();

  std::vector<ArtiRequest> requests_;
  std::vector<ArtiReply> replies_;
  std::vector<RTS_UI64> abandoned_;  // synchronous requests whose caller gave up
  RTS_UI64 nextId_ = 1;
  RTS_HANDLE requestEvent_, replyEvent_, requestLock_, sendLock_, replyLock_, accessLock_;
  RTS_HANDLE commTask_ = RTS_INVALID_HANDLE;
  SYS_TASK_PARAM* commParam_ = nullptr;
  RTS_UI32 commTimeout_ = 10000;
  RTS_I32 driverError_ = 0;
};
