#pragma once
// The handler under test: the runtime started the way the handler starts it, a trace logger,
// and a handler whose channel is a V3 channel talking to the in-process controller double.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ControllerDouble.h"
#include "plc/handler/CZEVIzuduzu.h"
#include "plc/handler/CZEVIzuduzuImpl.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "runtime_fixture.h"
#include "test_channel.h"
#include "trace_logger.h"

// The handler's runtime for one test: started once here, so every handler only counts a
// reference; the trace logger keeps every line.
class HandlerRuntime {
 public:
  HandlerRuntime() {
    folder.write("ZEVIzuduzu.ini", trace_logger_settings("HandlerTrace", 20000));
    EXPECT_EQ(InitComponents(), 0);
    logger = open_trace_logger("HandlerTrace");
  }
  // The runtime's exit deletes the logger: deleting it while the idle task runs races with
  // the task's log dump.
  ~HandlerRuntime() { ExitComponents(); }
  std::vector<std::string> lines() const { return log_texts(logger); }
  bool has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  bool contains(const std::string& part) const {
    for (const std::string& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  RuntimeFolder folder;
  RTS_HANDLE logger = RTS_INVALID_HANDLE;
};

// A handler whose channels come from the test; its internals are open to the test.
class TestHandler : public CZEVIzuduzu {
 public:
  using CZEVIzuduzu::CZEVIzuduzu;
  ~TestHandler() override = default;
  Impl& impl() { return *m_p; }
  std::function<CPLCComBase*(PlcConfig*, PlcDeviceDesc*, bool)> factory;
  int created = 0;

 protected:
  CPLCComBase* NewPlcCom(PlcConfig* c, PlcDeviceDesc* d, bool scan) override {
    ++created;
    return factory ? factory(c, d, scan) : nullptr;
  }
};

// A state callback that records every notification.
class RecordingCallback : public CZEVIzuduzuCallback {
 public:
  RTS_I32 Notify(CZEVIzuduzu*, RTS_UI32 type, RTS_UINTPTR data) override {
    std::lock_guard lock(mutex);
    calls.emplace_back(type, static_cast<RTS_I32>(data));
    return 1;
  }
  std::vector<std::pair<RTS_UI32, RTS_I32>> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::pair<RTS_UI32, RTS_I32>> calls;
};


// The runtime clock moved by the code under test: every sleep and timed wait advances it by
// what it asks (a wait blocks for real for a few ms at most), so periods of seconds pass in
// milliseconds and are measured exactly on the runtime clock.
class FastClock {
 public:
  // jump: a timed wait takes its whole time at once without blocking (a time-out passes
  // instantly); otherwise it blocks a few ms for real at a time.
  explicit FastClock(bool jump = false) : jump_(jump) {
    SysTimeClock c{&now, &sleep, this, &wait};
    SysTimeSetClock(&c);
  }
  ~FastClock() { SysTimeSetClock(nullptr); }

 private:
  static RTS_UI64 now(void* self) { return static_cast<FastClock*>(self)->ns_.load(); }
  static void sleep(void* self, RTS_UI32 ms) {
    static_cast<FastClock*>(self)->ns_ += RTS_UI64{ms} * 1000000u;
    usleep(300);
  }
  static RTS_UI32 wait(void* self, RTS_UI32 ms) {
    auto* c = static_cast<FastClock*>(self);
    RTS_UI32 step = c->jump_ || ms < 5 ? ms : 5;
    c->ns_ += RTS_UI64{step} * 1000000u;
    return c->jump_ ? 0 : step;
  }
  bool jump_;
  std::atomic<RTS_UI64> ns_{1000000000ull};
};

// A channel whose every operation answers what the test scripts: the channel result and the
// service verdict. SendService can be held at a gate to keep a request "being sent".
class ScriptedChannel : public CPLCComBase {
 public:
  ScriptedChannel(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE logger) : CPLCComBase(c, d, logger) {
    m_InitStatus = PLCCOMSTATUS_READY;
  }
  RTS_I32 Open() override { return 0; }
  RTS_I32 Close() override { return 0; }
  RTS_I32 Login() override { return 0; }
  RTS_I32 Logout() override { return 0; }
  RTS_I32 CheckProjectIds() override { return 0; }
  RTS_I32 GetProjectName(char*, RTS_I32) override { return -1; }
  RTS_I32 LoadSymbols() override { return -2; }
  RTS_I32 DeleteSymbols() override { return 0; }
  RTS_I32 GetSymbols(PlcSymbolDesc**, RTS_UI32*) override { return -2; }
  RTS_I32 SendService(RTS_UI8* send, RTS_UI32 size, RTS_UI8** reply, RTS_UI32* replySize) override {
    ++calls;
    while (gate.load()) usleep(200);
    if (channel != 0) return channel;
    *reply = new RTS_UI8[size];
    std::memcpy(*reply, send, size);
    *replySize = size;
    return 0;
  }
  RTS_I32 verdictCall(RTS_I32* v) {
    ++calls;
    if (v) *v = verdict;
    return channel;
  }
  RTS_I32 UploadFile(const char*, const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 DownloadFile(const char*, const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 FileRename(const char*, const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 FileDelete(const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 CreateDirectory(const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 RenameDirectory(const char*, const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 DeleteDirectory(const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 ReadDirectory(PlcDirList**, const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 GetPlcStatus(RTS_I32* s) override {
    ++calls;
    if (channel == 0) *s = 1;
    return channel;
  }
  RTS_I32 SendPlcEcho(RTS_UI32*, RTS_UI32*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 GetDeviceInfo(PlcDeviceInfo**) override { return verdictCall(nullptr); }
  RTS_I32 GetApplicationList(char***, RTS_UI32*) override { return verdictCall(nullptr); }
  RTS_I32 GetAppInfo(const char*, PlcPrjInfo**, PlcAppInfo**) override { return verdictCall(nullptr); }
  RTS_I32 GetPrjInfo(PlcPrjInfo**) override { return verdictCall(nullptr); }
  RTS_I32 GetApplicationStatus(RTS_I32* s, const char*) override {
    if (channel == 0) *s = 2;
    return verdictCall(nullptr);
  }
  RTS_I32 SetApplicationStatus(RTS_I32, const char*) override { return verdictCall(nullptr); }
  RTS_I32 ResetApplication(RTS_I32, const char*) override { return verdictCall(nullptr); }
  RTS_I32 ReloadBootproject(RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 BootAppRegister(const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 BootAppReload(const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 RetainSave(const char*, RTS_I32, const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 RetainRestore(const char*, RTS_I32, const char*, RTS_I32* v) override { return verdictCall(v); }
  RTS_I32 RenamePlc(const RTS_WCHAR*) override { return verdictCall(nullptr); }

  std::atomic<RTS_I32> channel{0};
  RTS_I32 verdict = 0;
  std::atomic<int> calls{0};
  std::atomic<bool> gate{false};
};
