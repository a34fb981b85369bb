#pragma once
// A handler whose connect channel is a V3 channel talking to the controller double; a test
// picks the channel through MakeChannel.
#include <memory>

#include "handler_fixture.h"

class DoubleHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_config(config, "PLC1");
    config.ulReconnectTime = 0xFFFFFFFF;
    add_text_params(desc, {{"Address", "0001"}, {"User", "admin"}, {"Password", "secret"}});
    h = std::make_unique<TestHandler>(&config, &desc, rt.logger);
    h->factory = [this](PlcConfig* c, PlcDeviceDesc* d, bool) -> CPLCComBase* {
      return c->it == IT_ARTI3 ? MakeChannel(c, d) : nullptr;
    };
  }
  void TearDown() override {
    h.reset();
    ClearDeviceDesc(&desc);
  }
  virtual CPLCComBase* MakeChannel(PlcConfig* c, PlcDeviceDesc* d) {
    return new TestChannel(c, d, rt.logger, &controller);
  }
  HandlerRuntime rt;
  FastClock clock;
  PlcConfig config;
  PlcDeviceDesc desc{};
  plcdouble::ControllerDouble controller;
  std::unique_ptr<TestHandler> h;
};
