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

// The handler's runtime for one test: started once here, so every handler only counts a
// reference; the trace logger keeps every line.
class HandlerRuntime {
 public:
  HandlerRuntime() {
    EXPECT_EQ(InitComponents(), 0);
    LogOptions o{};
    std::strcpy(o.szName, "HandlerTrace");
    o.bEnable = 1;
    o.uiFilter = 0xFFFFFFFF;
    o.iMaxEntries = 20000;
    RTS_RESULT r = ERR_OK;
    logger = LogCreate(&o, &r);
  }
  ~HandlerRuntime() {
    LogDelete(logger);
    ExitComponents();
  }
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

inline PlcParamValue text_param(const char* s) {
  PlcParamValue v{};
  v.ulType = PLC_PARAM_STRING;
  v.v.pszValue = const_cast<char*>(s);
  return v;
}
