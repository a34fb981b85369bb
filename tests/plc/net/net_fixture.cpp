#include "net_fixture.h"

#include <cstdio>
#include <cstring>

#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"

NetRuntime::NetRuntime(const std::string& ini, bool deferEnd) {
  folder_.write("ZEVIzuduzu.ini", ini);
  NetAddComponents();
  CMSetComponentHost(&LoadComponentModule, &UnloadComponentModule);
  RTS_RESULT r = CMInit3("ZEVIzuduzu.ini", ZEVIzuduzuStaticComponents(), deferEnd ? 2 : 0);
  EXPECT_EQ(r, ERR_OK);
}
NetRuntime::~NetRuntime() { CMExit(); }
void NetRuntime::finish() { EXPECT_EQ(CMInitEnd(), ERR_OK); }
RTS_RESULT NetRuntime::load(const char* name) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE c = CMLoadComponent(name, &r);
  if (r != ERR_OK) return r;
  return CMInitComponent(c);
}
void NetRuntime::cycle(int n) {
  for (int i = 0; i < n; ++i) CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
}

FakeDriver& FakeDriver::get() {
  static FakeDriver d;
  return d;
}
void FakeDriver::reset() {
  std::lock_guard lock(mutex_);
  sent_.clear();
  answer_ = ERR_OK;
}
std::vector<FakeDriver::Sent> FakeDriver::sent() {
  std::lock_guard lock(mutex_);
  return sent_;
}
void FakeDriver::answer(RTS_RESULT r) {
  std::lock_guard lock(mutex_);
  answer_ = r;
}
RTS_RESULT FakeDriver::send(RTS_UINTPTR driver, BlkDrvAddress destination, RTS_UI8* data, RTS_I32 length) {
  FakeDriver& d = get();
  std::lock_guard lock(d.mutex_);
  if (d.answer_ == ERR_OK) d.sent_.push_back({driver, blk(destination), Bytes(data, data + length)});
  return d.answer_;
}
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
RTS_RESULT record_handler(RTS_HANDLE, RTS_UI8 protocolId, RTS_UI32, RTS_I32, RTS_UI32 senderLength, RTS_UI8* sender,
                          RTS_UI32, RTS_I32, RTS_UI32 receiverLength, RTS_UI8* receiver, RTS_UI8* payload,
                          RTS_I32 length, RTS_UI8, RTS_I32 signal) {
  HandlerLog& log = HandlerLog::get();
  std::lock_guard lock(log.mutex);
  log.calls.push_back({protocolId, Bytes(sender, sender + 2 * senderLength),
                       Bytes(receiver, receiver + 2 * receiverLength), Bytes(payload, payload + length), signal});
  return log.answer;
}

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
std::string hex(const Bytes& bytes) {
  std::string s;
  char b[4];
  for (RTS_UI8 x : bytes) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", x);
    s += b;
  }
  return s;
}
Bytes blk(const BlkDrvAddress& a) { return Bytes(a.bytes, a.bytes + (a.length > 8 ? 8 : a.length)); }
BlkDrvAddress blk(const Bytes& b) {
  BlkDrvAddress a{};
  a.length = RTS_UI32(b.size());
  if (!b.empty()) std::memcpy(a.bytes, b.data(), b.size() > 8 ? 8 : b.size());
  return a;
}
