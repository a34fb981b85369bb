/*
 * Sets up and tears down the test runtime and provides the fakes that stand in for the network.
 * NetRuntime writes the settings text into its folder, adds the network components, starts the
 * component manager and shuts it down in its destructor. FakeDriver and HandlerLog are
 * process-wide singletons: the router calls their static send and record_handler entry points,
 * which append to mutex-guarded vectors that tests read back as copies. hex and blk convert
 * between text, byte vectors and block-driver addresses. NetTaskFaultPoint and fail_task_once
 * share one atomic task name, so that exactly one matching task throws once.
 */
#include "net_fixture.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "plc/net/NetComponents/NetComponents.h"
#include "plc/net/NetComponents/NetTaskException.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CM/CM.h"

// The settings file must exist and the components and host callbacks must be in place before
// CMInit3 runs. With deferEnd the mode argument is 2 instead of 0, and the caller must call
// finish() before the start is complete.
NetRuntime::NetRuntime(const std::string& ini, bool deferEnd) {
  folder_.write("ZEVIzuduzu.ini", ini);
  NetAddComponents();
  CMSetComponentHost(&LoadComponentModule, &UnloadComponentModule);
  RTS_RESULT r = CMInit3("ZEVIzuduzu.ini", ZEVIzuduzuStaticComponents(), deferEnd ? 2 : 0);
  EXPECT_EQ(r, ERR_OK);
}
// The destructor body runs before clock_ and folder_ are destroyed, so CMExit still sees the hand
// clock and the settings file.
NetRuntime::~NetRuntime() { CMExit(); }
void NetRuntime::finish() { EXPECT_EQ(CMInitEnd(), ERR_OK); }
// A load error is returned as is, without trying to start the component; otherwise the result of
// CMInitComponent is returned.
RTS_RESULT NetRuntime::load(const char* name) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE c = CMLoadComponent(name, &r);
  if (r != ERR_OK) return r;
  return CMInitComponent(c);
}
// Each pass fires the CH_COMM_CYCLE hook once with zero arguments; an n of zero or less fires
// nothing.
void NetRuntime::cycle(int n) {
  for (int i = 0; i < n; ++i) CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
}

// The function-local static makes one driver shared by every test and every registered driver
// handle, so tests must reset it between cases.
FakeDriver& FakeDriver::get() {
  static FakeDriver d;
  return d;
}
// The answer goes back to ERR_OK as well, so a busy answer from one case does not leak into the
// next.
void FakeDriver::reset() {
  std::lock_guard lock(mutex_);
  sent_.clear();
  answer_ = ERR_OK;
}
// Returns a copy so the caller can inspect it without holding the lock while router threads keep
// sending.
std::vector<FakeDriver::Sent> FakeDriver::sent() {
  std::lock_guard lock(mutex_);
  return sent_;
}
void FakeDriver::answer(RTS_RESULT r) {
  std::lock_guard lock(mutex_);
  answer_ = r;
}
// This is static so it can serve as the interface's send pointer, and it reaches the state through
// get(). A packet is recorded only when the answer is ERR_OK, so busy or failed attempts leave no
// trace and a retried packet shows up once. The destination keeps at most 8 bytes (see blk).
RTS_RESULT FakeDriver::send(RTS_UINTPTR driver, BlkDrvAddress destination, RTS_UI8* data, RTS_I32 length) {
  FakeDriver& d = get();
  std::lock_guard lock(d.mutex_);
  if (d.answer_ == ERR_OK) d.sent_.push_back({driver, blk(destination), Bytes(data, data + length)});
  return d.answer_;
}
// The driver handle comes back in Sent::driver, which is how tests tell interfaces apart. snprintf
// truncates an over-long name to the field and always terminates it.
NetworkInterfaceInfo FakeDriver::info(const char* name, RTS_I32 bits, const Bytes& address, RTS_UI32 type,
                                      RTS_UINTPTR driver) {
  NetworkInterfaceInfo i{};
  i.send = &FakeDriver::send;
  i.driverHandle = driver;
  i.maxBlockSize = 512;
  i.addressBits = bits;
  i.address = blk(address);
  std::snprintf(i.name, sizeof i.name, "%s", name);
  i.driverType = type;
  return i;
}

HandlerLog& HandlerLog::get() {
  static HandlerLog log;
  return log;
}
// Sender and receiver lengths count 16-bit words, hence 2 * length bytes. The result the router
// sees is whatever the test put in log.answer.
RTS_RESULT record_handler(RTS_HANDLE, RTS_UI8 protocolId, RTS_UI32, RTS_I32, RTS_UI32 senderLength, RTS_UI8* sender,
                          RTS_UI32, RTS_I32, RTS_UI32 receiverLength, RTS_UI8* receiver, RTS_UI8* payload,
                          RTS_I32 length, RTS_UI8, RTS_I32 signal) {
  HandlerLog& log = HandlerLog::get();
  std::lock_guard lock(log.mutex);
  log.calls.push_back({protocolId, Bytes(sender, sender + 2 * senderLength),
                       Bytes(receiver, receiver + 2 * receiverLength), Bytes(payload, payload + length), signal});
  return log.answer;
}

// Takes two hex digits per byte and skips spaces; (c | 0x20) folds A–F to a–f. Example: "C5 7B"
// gives 0xC5, 0x7B. A trailing single digit is dropped, and no other characters are checked.
Bytes hex(const std::string& text) {
  Bytes out;
  unsigned v = 0;
  int n = 0;
  for (char c : text) {
    if (c == ' ') continue;
    v = v * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (++n == 2) {
      out.push_back(RTS_UI8(v));
      v = 0;
      n = 0;
    }
  }
  return out;
}
// Writes uppercase two-digit bytes joined by single spaces with no leading space, matching the
// expected strings in the tests.
std::string hex(const Bytes& bytes) {
  std::string s;
  char b[4];
  for (RTS_UI8 x : bytes) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", x);
    s += b;
  }
  return s;
}
// Copies at most 8 bytes, even when the length field says more.
Bytes blk(const BlkDrvAddress& a) { return Bytes(a.bytes, a.bytes + (a.length > 8 ? 8 : a.length)); }
// length keeps the full size even beyond 8, while only the first 8 bytes are copied.
BlkDrvAddress blk(const Bytes& b) {
  BlkDrvAddress a{};
  a.length = RTS_UI32(b.size());
  if (!b.empty()) std::memcpy(a.bytes, b.data(), b.size() > 8 ? 8 : b.size());
  return a;
}

namespace {
// Holds the name of the task that should throw next, or nullptr when nothing is armed; it is
// atomic because task threads read it.
std::atomic<const char*> armed_fault{nullptr};

// The tasks of that name: whether each is flagged with an exception.
std::vector<bool> tasks_named(const char* name) {
  std::vector<bool> found;
  RTS_RESULT r = ERR_OK;
  // Skips tasks with no name, another name, or no info. The flag is read with an acquire load
  // because the task's own thread sets it.
  for (RTS_HANDLE t = SysTaskGetFirst(&r); !rts_invalid(t); t = SysTaskGetNext(t, &r)) {
    SYS_TASK_INFO* info = nullptr;
    const char* n = SysTaskGetName(t, nullptr);
    if (n == nullptr || std::strcmp(n, name) != 0 || SysTaskGetInfo(t, &info) != ERR_OK) continue;
    found.push_back((__atomic_load_n(&info->flags, __ATOMIC_ACQUIRE) & TASK_FLAG_EXCEPTION) != 0);
  }
  return found;
}

// Walks the log until the position goes negative. A match needs the exact text, the exception
// class and the given error id.
bool logged_with(const std::string& line, RTS_RESULT errorId) {
  LogEntry e{};
  RTS_RESULT r = ERR_OK;
  for (RTS_I32 pos = LogGetFirstEntry(nullptr, &e, &r); pos >= 0; pos = LogGetNextEntry(nullptr, pos, &e, &r))
    if (line == e.szInfo && e.iClassId == LOG_EXCEPTION && e.iErrorId == errorId) return true;
  return false;
}
}  // namespace

// compare_exchange_strong lets only one caller clear the armed name, so if two tasks of that name
// race, exactly one throws.
extern "C" void NetTaskFaultPoint(const char* task) {
  const char* armed = armed_fault.load();
  if (armed == nullptr || std::strcmp(armed, task) != 0) return;
  if (armed_fault.compare_exchange_strong(armed, nullptr)) throw std::runtime_error("injected task fault");
}

// The precondition is one task of that name without the flag. If the log line never appears, every
// log text is reported before the fatal assert. A null armed_fault afterwards proves the throw
// happened. The last check waits until the task set is back to a single unflagged task.
void fail_task_once(const char* task, const std::string& line, RTS_RESULT errorId) {
  ASSERT_EQ(tasks_named(task), std::vector<bool>{false});
  armed_fault = task;
  bool seen = eventually([&] { return logged_with(line, errorId); });
  if (!seen)
    for (const std::string& t : log_texts()) ADD_FAILURE() << t;
  ASSERT_TRUE(seen);
  EXPECT_EQ(armed_fault.load(), nullptr);
  EXPECT_TRUE(eventually([&] { return tasks_named(task) == std::vector<bool>{false}; }));
}
