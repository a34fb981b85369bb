#pragma once
// The process's ARTI channels: numbered entries over shared drivers. The table lock guards
// the arrays and the per-channel values; a driver is opened and closed outside it (an open
// may block while connecting; a close waits for the comm thread, which signals channels).
// Lock order: table lock, then a driver's queue locks; a driver's access lock never inside
// the table lock.
#include <vector>

#include "plc/arti/ARTIDrvBase.h"
#include "plc/runtime/SysSem/SysSem.h"

struct ARTIChannel {
  ARTIDrvBase* driver = nullptr;
  RTS_HANDLE event = RTS_INVALID_HANDLE;
  RTS_UI32 hwDesc = 0;  // low 16 bits type, high 16 bits version
  RTS_I32 lastError = 0;
  RTS_UI32 progressDone = 0;
  RTS_UI32 progressTotal = 0;
  RTS_I32 progressValue = 0;
  RTS_UI8 progressActive = 0;
};

class ARTIChannelTable {
 public:
  ARTIChannelTable();
  ~ARTIChannelTable();
  ARTIChannelTable(const ARTIChannelTable&) = delete;
  ARTIChannelTable& operator=(const ARTIChannelTable&) = delete;

  RTS_I32 OpenChannel(RTS_I32 type, const void* params, RTS_I32 bufferSize, RTS_HANDLE logger);
  RTS_I32 CloseChannel(RTS_I32 channel);
  ARTIDrvBase* DriverOf(RTS_I32 channel);
  // Runs `f` on the channel's entry under the lock; -102 outside the table.
  template <typename F>
  RTS_I32 WithChannel(RTS_I32 channel, F f);
  void SignalChannel(RTS_I32 channel);
  RTS_I32 driver_count();
  RTS_HANDLE logger() const { return logger_; }

  // Transfer progress of a channel (kept for callers that want it).
  RTS_I32 StartProgress(RTS_I32 channel, RTS_UI32 total);
  RTS_I32 EndProgress(RTS_I32 channel);
  RTS_I32 SetProgressDone(RTS_I32 channel, RTS_UI32 done);
  RTS_I32 GetProgress(RTS_I32 channel, RTS_UI32* percent, RTS_UI32* total);

 private:
  void RemoveChannel(RTS_SIZE index);
  // Takes the driver out of its slot and every channel entry; the caller closes and deletes it.
  void DetachDriver(ARTIDrvBase* driver);
  void Log(const char* format, RTS_I32 value);

  std::vector<ARTIChannel> channels_;
  std::vector<ARTIDrvBase*> drivers_;
  RTS_HANDLE logger_ = RTS_INVALID_HANDLE;
  RTS_I32 loggerValid_ = 0;
  RTS_HANDLE lock_;
};

// The table of the process: present between the runtime's start (hook 3) and exit (hook 13).
ARTIChannelTable* ARTITable();
RTS_RESULT ARTIClientHook(RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR param2);

template <typename F>
RTS_I32 ARTIChannelTable::WithChannel(RTS_I32 channel, F f) {
  SysSemEnter(lock_);
  RTS_I32 r = ARTI_ERR_CHANNEL;
  if (channel >= 0 && RTS_SIZE(channel) < channels_.size()) r = f(channels_[RTS_SIZE(channel)]);
  SysSemLeave(lock_);
  return r;
}
