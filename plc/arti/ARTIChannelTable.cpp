/*
 * Keeps one channel table for the process between the runtime's start and exit hooks and maps
 * numbered channels onto shared drivers. OpenChannel reuses a driver whose Match answers 0, or
 * creates one through CreateDriverByType and puts it in a free driver slot. It then takes a free
 * channel slot and opens the driver outside the table lock, under the driver's own access lock.
 * CloseChannel frees only the slot while other channels still use the driver; the last user
 * detaches, closes and deletes it. Drivers report queued asynchronous replies through the
 * registered signal function, which sets the channel's event.
 */
#include "plc/arti/ARTIChannelTable.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "plc/arti/ARTISysDrv.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"

namespace {
// Atomic because comm threads read it through the signal function while the hook may replace it.
std::atomic<ARTIChannelTable*> table{nullptr};

// With no table the signal is dropped, so a reply queued after the exit hook wakes nobody.
void artichanneltable_signal_channel(RTS_I32 channel) {
  if (ARTIChannelTable* t = table.load()) t->SignalChannel(channel);
}

class Locked {
 public:
  explicit Locked(RTS_HANDLE sem) : sem_(sem) { SysSemEnter(sem_); }
  ~Locked() { SysSemLeave(sem_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  RTS_HANDLE sem_;
};
}  // namespace

// Null before the CH_INIT3 hook and again after CH_EXIT2.
ARTIChannelTable* ARTITable() { return table.load(); }

RTS_RESULT ARTIClientHook(RTS_UI32 hook, RTS_UINTPTR, RTS_UINTPTR) {
  if (hook == CH_INIT3 && table.load() == nullptr) {
    // With nothrow, a failed allocation leaves the table null, which both ARTITable callers and
    // the signal function treat as no table.
    table = new (std::nothrow) ARTIChannelTable();
    ARTISetSignalChannel(&artichanneltable_signal_channel);
  } else if (hook == CH_EXIT2) {
    // The signal function is cleared before the table is taken out and deleted.
    ARTISetSignalChannel(nullptr);
    delete table.exchange(nullptr);
  }
  return ERR_OK;
}

namespace {
// Registered during static initialisation, before the runtime can start.
const bool artichanneltable_registered = ZEVIzuduzuRegisterHook(&ARTIClientHook) == ERR_OK;
}  // namespace

ARTIChannelTable::ARTIChannelTable() { lock_ = SysSemCreate(nullptr); }

// Drivers are swapped out under the lock but closed after it is released, because a close waits
// for the comm thread, and that thread takes the table lock in SignalChannel.
ARTIChannelTable::~ARTIChannelTable() {
  std::vector<ARTIDrvBase*> drivers;
  {
    Locked lock(lock_);
    for (auto& c : channels_)
      if (!rts_invalid(c.event)) SysEventDelete(c.event);
    channels_.clear();
    drivers.swap(drivers_);
  }
  for (ARTIDrvBase* d : drivers) {
    if (d == nullptr) continue;
    d->Close();
    delete d;
  }
  SysSemDelete(lock_);
  (void)artichanneltable_registered;
}

void ARTIChannelTable::Log(const char* format, RTS_I32 value) {
  if (loggerValid_) LogAdd(logger_, CMPID_CmpZEVIzuduzu, LOG_ERROR, 1, 0, format, long(value));
}

// Freed driver slots stay as null entries, so only non-null ones are counted.
RTS_I32 ARTIChannelTable::driver_count() {
  Locked lock(lock_);
  return RTS_I32(std::count_if(drivers_.begin(), drivers_.end(), [](ARTIDrvBase* d) { return d != nullptr; }));
}

// A freed channel slot holds a null driver, so it answers null just like an out-of-range number.
ARTIDrvBase* ARTIChannelTable::DriverOf(RTS_I32 channel) {
  Locked lock(lock_);
  if (channel < 0 || RTS_SIZE(channel) >= channels_.size()) return nullptr;
  return channels_[RTS_SIZE(channel)].driver;
}

void ARTIChannelTable::SignalChannel(RTS_I32 channel) {
  Locked lock(lock_);
  if (channel >= 0 && RTS_SIZE(channel) < channels_.size() && channels_[RTS_SIZE(channel)].driver)
    SysEventSet(channels_[RTS_SIZE(channel)].event);
}

// The caller holds the lock. Resetting the entry frees the slot for reuse without renumbering
// other channels. Once no entry holds a driver, the vector is emptied and numbering restarts at 0:
// with channels 0 and 1 open, closing 1 leaves an empty slot 1, and closing 0 clears both.
void ARTIChannelTable::RemoveChannel(RTS_SIZE index) {
  ARTIChannel& c = channels_[index];
  if (!rts_invalid(c.event)) SysEventDelete(c.event);
  c = ARTIChannel{};
  if (std::none_of(channels_.begin(), channels_.end(), [](const ARTIChannel& e) { return e.driver != nullptr; }))
    channels_.clear();
}

void ARTIChannelTable::DetachDriver(ARTIDrvBase* driver) {
  for (RTS_SIZE i = 0; i < channels_.size(); ++i)
    if (channels_[i].driver == driver) RemoveChannel(i);
  // Slots are nulled rather than erased, and the vector is emptied only when every slot is null.
  std::replace(drivers_.begin(), drivers_.end(), driver, static_cast<ARTIDrvBase*>(nullptr));
  if (std::all_of(drivers_.begin(), drivers_.end(), [](ARTIDrvBase* d) { return d == nullptr; })) drivers_.clear();
}

// Answers the channel number, -1 for null params, a conflicting open resource or a failed open,
// and ARTI_ERR_NO_DRIVER when no driver can be created.
RTS_I32 ARTIChannelTable::OpenChannel(RTS_I32 type, const void* params, RTS_I32 bufferSize, RTS_HANDLE logger) {
  if (params == nullptr) return -1;
  SysSemEnter(lock_);
  logger_ = logger;
  loggerValid_ = rts_invalid(logger) ? 0 : 1;
  ARTIDrvBase* driver = nullptr;
  for (ARTIDrvBase* d : drivers_) {
    if (d == nullptr) continue;
    // Match 0 means the same endpoint with the same settings, so the driver is shared; when
    // several answer 0, the last one is taken.
    RTS_I32 m = d->Match(type, params);
    if (m == 0) driver = d;
    if (m == 1 && d->IsOpen()) {  // the same resource, in use with other settings
      SysSemLeave(lock_);
      return -1;
    }
  }
  bool created = false;
  if (driver == nullptr) {
    driver = CreateDriverByType(type, params, 0, logger);
    if (driver == nullptr) {
      SysSemLeave(lock_);
      return ARTI_ERR_NO_DRIVER;
    }
    // A block size of 0 selects the driver level's default.
    driver->SetBufferSizes(0, bufferSize);
    driver->SetLogger(logger);
    auto free = std::find(drivers_.begin(), drivers_.end(), nullptr);
    if (free != drivers_.end()) *free = driver;
    else drivers_.push_back(driver);
    created = true;
  }
  RTS_I32 channel;
  {
    ARTIChannel entry;
    entry.driver = driver;
    // Each channel gets its own event, set by SignalChannel.
    entry.event = SysEventCreate(nullptr, nullptr);
    auto free = std::find_if(channels_.begin(), channels_.end(), [](const ARTIChannel& c) { return c.driver == nullptr; });
    if (free != channels_.end()) {
      *free = entry;
      channel = RTS_I32(free - channels_.begin());
    } else {
      channels_.push_back(entry);
      channel = RTS_I32(channels_.size() - 1);
    }
  }
  if (driver->IsOpen()) {
    SysSemLeave(lock_);
    return channel;
  }
  SysSemLeave(lock_);
  // A second open of the same endpoint waits here for the first and then shares its driver.
  driver->EnterDriverAccess();
  // IsOpen is checked again after taking the access lock, because another opener may have opened
  // the driver while this call waited.
  RTS_I32 r = driver->IsOpen() ? 0 : driver->Open(params);
  driver->LeaveDriverAccess();
  if (r >= 0) return channel;
  SysSemEnter(lock_);
  Log("ARTICLIENT: pDriver->Open failed, lResult=%ld", r);
  // A driver created by this call is taken out of every channel and closed below. A shared driver
  // stays with its other channels, and only this new slot is freed.
  if (created) {
    DetachDriver(driver);
  } else {
    RemoveChannel(RTS_SIZE(channel));
    driver = nullptr;
  }
  SysSemLeave(lock_);
  if (driver) {
    driver->Close();
    delete driver;
  }
  return -1;
}

// Answers ARTI_ERR_CHANNEL for a negative number, -1 for an unknown or free slot, 0 while other
// channels share the driver, and otherwise the driver's Close result, or -1 when it was not open.
RTS_I32 ARTIChannelTable::CloseChannel(RTS_I32 channel) {
  if (channel < 0) return ARTI_ERR_CHANNEL;
  SysSemEnter(lock_);
  if (RTS_SIZE(channel) >= channels_.size() || channels_[RTS_SIZE(channel)].driver == nullptr) {
    SysSemLeave(lock_);
    return -1;
  }
  ARTIDrvBase* driver = channels_[RTS_SIZE(channel)].driver;
  auto users = std::count_if(channels_.begin(), channels_.end(), [driver](const ARTIChannel& c) { return c.driver == driver; });
  if (users > 1) {
    RemoveChannel(RTS_SIZE(channel));
    SysSemLeave(lock_);
    return 0;
  }
  DetachDriver(driver);
  SysSemLeave(lock_);
  // Closed outside the lock for the same reason as in the destructor.
  RTS_I32 r = driver->IsOpen() ? driver->Close() : -1;
  delete driver;
  return r;
}

RTS_I32 ARTIChannelTable::StartProgress(RTS_I32 channel, RTS_UI32 total) {
  return WithChannel(channel, [total](ARTIChannel& c) {
    c.progressActive = 1;
    c.progressTotal = total;
    c.progressDone = 0;
    c.progressValue = 0;
    return 0;
  });
}
RTS_I32 ARTIChannelTable::EndProgress(RTS_I32 channel) {
  return WithChannel(channel, [](ARTIChannel& c) {
    c.progressActive = 0;
    return 0;
  });
}
RTS_I32 ARTIChannelTable::SetProgressDone(RTS_I32 channel, RTS_UI32 done) {
  return WithChannel(channel, [done](ARTIChannel& c) {
    c.progressDone = done;
    return 0;
  });
}
// The percentage is computed in 64 bits so done*100 cannot wrap. It answers 0 without a total, 1
// while active, 2 when ended at 100%, and 3 when ended short. For example, done 50 of 200 gives
// 25, and ending there gives 3.
RTS_I32 ARTIChannelTable::GetProgress(RTS_I32 channel, RTS_UI32* percent, RTS_UI32* total) {
  return WithChannel(channel, [&](ARTIChannel& c) {
    RTS_UI32 p = c.progressTotal ? RTS_UI32(RTS_UI64(c.progressDone) * 100 / c.progressTotal) : 0;
    if (percent) *percent = p;
    if (total) *total = c.progressTotal;
    if (c.progressTotal == 0) return 0;
    return c.progressActive ? 1 : (p == 100 ? 2 : 3);
  });
}
