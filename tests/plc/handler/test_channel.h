/*
 * Stands in for the V3 transport so the handler's protocol code talks to an in-process
 * ControllerDouble: SendService3 hands each request's bytes to the double and points the reply at
 * a buffer kept by the channel. Open allocates the send buffer the base writes into. Public fields
 * let a test fail Open, override Login, fix the challenge, make the controller stop answering and
 * read back the time of every exchange. traced_config and add_text_params fill the configuration
 * and device description the constructor takes.
 */
#pragma once
// A V3 channel whose transport is the in-process controller double.
#include <atomic>
#include <initializer_list>
#include <utility>
#include <mutex>
#include <optional>
#include <vector>

#include "ControllerDouble.h"
#include "plc/handler/PLCComBase3.h"
#include "plc/runtime/SysTime/SysTime.h"

// A configuration for the router channel with every trace line on.
inline void traced_config(PlcConfig& c, const char* name) {
  // PlcStrDup gives the configuration its own copy of the name.
  c.pszName = PlcStrDup(name);
  c.it = IT_ARTI3;
  c.bLogToFile = 1;
  c.ulLogFilter = 0xFFFFFFFF;
}
// Text parameters, as the program fills a device description.
inline void add_text_params(PlcDeviceDesc& d, std::initializer_list<std::pair<const char*, const char*>> params) {
  // Any parameter of the same name is removed first, then the new string parameter is added.
  for (auto [name, value] : params) {
    PlcParamValue v{};
    v.ulType = PLC_PARAM_STRING;
    v.v.pszValue = const_cast<char*>(value);
    RemoveDeviceParam(name, &d);
    AddDeviceParam(&d, name, &v);
  }
}

class TestChannel : public CPLCComBase3 {
 public:
  TestChannel(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE logger, plcdouble::ControllerDouble* controller,
              RTS_UI32 bufferSize = 4096)
      : CPLCComBase3(c, d, logger), controller_(controller) {
    // The default size applies only when the base left m_ulBufferSize at 0. The status is set to
    // READY without a real initialisation.
    if (m_ulBufferSize == 0) m_ulBufferSize = bufferSize;
    m_InitStatus = PLCCOMSTATUS_READY;
  }
  RTS_I32 Open() override {
    ++opens;
    // opens counts failed attempts too. A nonzero openResult is returned before any buffer exists.
    if (openResult != 0) return openResult;
    // The buffer is made of 32-bit words, rounded up: 4096 bytes give 1024 words, and 4097 give
    // 1025 words (4100 bytes). The send buffer is therefore 4-byte aligned and at least
    // m_ulBufferSize long.
    buffer_.assign((m_ulBufferSize + 3) / 4, 0);
    m_pbySendBuffer = reinterpret_cast<RTS_UI8*>(buffer_.data());
    return 0;
  }
  RTS_I32 Close() override {
    ++closes;
    return 0;
  }
  RTS_I32 Login() override { return loginOverride ? *loginOverride : CPLCComBase3::Login(); }
  RTS_I32 SendService3(RTS_UI8* send, RTS_UI32 size, PlcReply* reply, RTS_I32) override {
    {
      std::lock_guard lock(timesMutex);
      // The time is taken before any check, so refused and dead exchanges also appear in times().
      sendTimes.push_back(SysTimeGetMs());
    }
    if (controller_ == nullptr || dead) return -1;
    reply_.clear();
    if (!controller_->Handle(plcdouble::Bytes(send, send + size), reply_)) return -1;
    // The reply points into reply_, which is cleared and refilled on the next exchange, so it
    // stays valid only until then.
    reply->pbyData = reply_.data();
    reply->ulSize = static_cast<RTS_UI32>(reply_.size());
    return 0;
  }
  // With fixedChallenge on (the default), every challenge is the fixed value.
  RTS_UI32 NextChallenge() override { return fixedChallenge ? challenge : CPLCComBase3::NextChallenge(); }
  // Symbol handling and the older SendService all answer PLCCOM_NOT_SUPPORTED.
  RTS_I32 LoadSymbols() override { return PLCCOM_NOT_SUPPORTED; }
  RTS_I32 DeleteSymbols() override { return PLCCOM_NOT_SUPPORTED; }
  RTS_I32 GetSymbols(PlcSymbolDesc**, RTS_UI32*) override { return PLCCOM_NOT_SUPPORTED; }
  RTS_I32 SendService(RTS_UI8*, RTS_UI32, RTS_UI8**, RTS_UI32*) override { return PLCCOM_NOT_SUPPORTED; }

  // Sets the base's resolution state directly, for tests of resolution timing.
  void resolution(RTS_I32 state, RTS_UI32 answered, RTS_UI32 start) {
    m_ResolveState = state;
    m_ulNodesAnswered = answered;
    m_ulResolveStart = start;
  }
  void projectId(RTS_UI32 id) { m_ulProjectId3 = id; }
  void m_InitStatusForTest(RTS_I32 status) { m_InitStatus = status; }
  RTS_UI32 addressWords() const { return m_ulAddressWords; }
  RTS_UI32 resolveTimeout() const { return m_ulResolveTimeout; }
  const RTS_WCHAR* nodeName() const { return m_pwszNodeName; }
  const char* user() const { return m_szUser; }

  // Returns a copy under timesMutex, since exchanges may run on another thread.
  std::vector<RTS_UI32> times() {
    std::lock_guard lock(timesMutex);
    return sendTimes;
  }

  bool fixedChallenge = true;
  std::atomic<int> opens{0}, closes{0};
  RTS_I32 openResult = 0;
  std::optional<RTS_I32> loginOverride;
  std::atomic<bool> dead{false};  // the controller stops answering
  std::mutex timesMutex;
  std::vector<RTS_UI32> sendTimes;  // runtime clock of every exchange
  RTS_UI32 challenge = 0x89ABCDEF;

 private:
  plcdouble::ControllerDouble* controller_;
  std::vector<RTS_UI32> buffer_;
  plcdouble::Bytes reply_;
};
