#pragma once
// Shared helpers for the network-stack tests: the runtime with the network components
// started from a settings text in a private folder on a hand-moved clock, and a recording
// block driver that stands for a network the test controls.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "plc/net/net_types.h"
#include "runtime_fixture.h"

// A clock that the test moves by hand for the protocol time-outs, while sleeps and timed
// waits (receive tasks, selects) take real time and move nothing.
class HandClock {
 public:
  HandClock() {
    SysTimeClock c{&now, &sleep, this, nullptr};
    SysTimeSetClock(&c);
  }
  ~HandClock() { SysTimeSetClock(nullptr); }
  void advance_ms(RTS_UI64 ms) { ns_ += ms * 1000000u; }

 private:
  static RTS_UI64 now(void* self) { return static_cast<HandClock*>(self)->ns_; }
  static void sleep(void*, RTS_UI32 ms) { usleep(useconds_t(ms) * 1000); }
  std::atomic<RTS_UI64> ns_{1000000000ull};
};

// Starts the runtime (static table plus the network rows). With `deferEnd` the start stops
// after hook 2, so a test can do what components do before hook 6, then call `finish()`.
class NetRuntime {
 public:
  explicit NetRuntime(const std::string& ini, bool deferEnd = false);
  ~NetRuntime();
  void finish();
  // Loads a component given by name (the block drivers) and runs its start hooks.
  RTS_RESULT load(const char* name);
  void cycle(int n = 1);
  HandClock& clock() { return clock_; }

 private:
  RuntimeFolder folder_;
  HandClock clock_;
};

using Bytes = std::vector<RTS_UI8>;

// A block driver that records what the router hands it and answers with a chosen result.
class FakeDriver {
 public:
  struct Sent {
    RTS_UINTPTR driver;
    Bytes destination;
    Bytes packet;
  };
  static FakeDriver& get();
  void reset();
  std::vector<Sent> sent();
  void answer(RTS_RESULT r);
  static NetworkInterfaceInfo info(const char* name, RTS_I32 bits, const Bytes& address, RTS_UI32 type = BDT_UDP,
                                   RTS_UINTPTR driver = 0);

 private:
  static RTS_RESULT send(RTS_UINTPTR driver, BlkDrvAddress destination, RTS_UI8* data, RTS_I32 length);
  std::mutex mutex_;
  std::vector<Sent> sent_;
  RTS_RESULT answer_ = ERR_OK;
};

// Protocol handler that records the payloads it receives.
struct HandlerLog {
  struct Call {
    RTS_UI8 protocol;
    Bytes sender, receiver, payload;
    RTS_I32 signal;
  };
  static HandlerLog& get();
  std::mutex mutex;
  std::vector<Call> calls;
  RTS_RESULT answer = ERR_OK;
  std::vector<Call> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void clear() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
};
RTS_RESULT record_handler(RTS_HANDLE, RTS_UI8 protocolId, RTS_UI32, RTS_I32, RTS_UI32 senderLength, RTS_UI8* sender,
                          RTS_UI32, RTS_I32, RTS_UI32 receiverLength, RTS_UI8* receiver, RTS_UI8* payload,
                          RTS_I32 length, RTS_UI8, RTS_I32 signal);

// Waits in real time (bounded) until `done` holds.
template <typename F>
bool eventually(F done, int ms = 5000) {
  for (int i = 0; i < ms / 5 && !done(); ++i) usleep(5000);
  return done();
}

// The loopback recipe's settings: the PC's UDP driver on the placeholder, bound to 1742.
inline constexpr const char* loopback_ini =
    "[CmpBlkDrvUdp]\nMaxInterfaces=1\nitf.0.ipaddress=127.0.0.1\n";

Bytes hex(const std::string& text);  // "C5 7B 40" -> bytes
std::string hex(const Bytes& bytes);
Bytes blk(const BlkDrvAddress& a);
BlkDrvAddress blk(const Bytes& b);

// Makes the named communication task's body throw once (through the drivers' fault point,
// which only test programs define), then expects `line` logged with `errorId` and exactly
// one task of that name left, a new one without the exception flag; call under
// ASSERT_NO_FATAL_FAILURE.
void fail_task_once(const char* task, const std::string& line, RTS_RESULT errorId = ERR_FAILED);
