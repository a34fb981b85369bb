// The handler object: configuration normalisation, the state machine and its notifications,
// version, trace prefix and the configuration dump with the password masked.
#include <gtest/gtest.h>

#include <filesystem>

#include "handler_fixture.h"

namespace {

// Each test gets its own runtime and trace logger, a configuration traced under the name PLC1 and
// a description with three text parameters. TearDown frees the description's parameters.
class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_config(config, "PLC1");
    add_text_params(desc, {{"Address", "0001"}, {"User", "admin"}, {"Password", "secret"}});
  }
  void TearDown() override { ClearDeviceDesc(&desc); }
  HandlerRuntime rt;
  PlcConfig config;
  PlcDeviceDesc desc{};
};

// Traced expectations: a 200 ms time-out rises to 1000 and 0 tries to 1, 0xFFFFFFFF stays.
// IT_GATEWAY3 turns login on while IT_ARTI keeps it off. Both simulation interfaces get a 10000
// reconnect when given 0.
TEST_F(Handler, ConfigurationIsNormalised) {
  struct Case {
    const char* what;
    PlcInterfaceType it;
    RTS_UI32 timeout, tries, reconnect;
    RTS_UI8 login;
    RTS_UI32 wantTimeout, wantTries, wantReconnect;
    RTS_UI8 wantLogin;
  } cases[] = {
      {"short time-out and no tries", IT_ARTI3, 200, 0, 5, 0, 1000, 1, 5, 1},
      {"-1 time-out stays", IT_ARTI3, 0xFFFFFFFF, 3, 0, 0, 0xFFFFFFFF, 3, 0, 1},
      {"gateway 3 logs in", IT_GATEWAY3, 5000, 2, 0, 0, 5000, 2, 0, 1},
      {"old channel keeps its login", IT_ARTI, 5000, 2, 0, 0, 5000, 2, 0, 0},
      {"simulation reconnects", IT_SIMULATION, 5000, 2, 0, 0, 5000, 2, 10000, 0},
      {"simulation 3 reconnects", IT_SIMULATION3, 5000, 2, 0, 1, 5000, 2, 10000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same config object is reused across cases, so each case sets every input and uses a
    // fresh handler.
    TestHandler h(rt.logger);
    config.it = c.it;
    config.ulTimeout = c.timeout;
    config.ulNumTries = c.tries;
    config.ulReconnectTime = c.reconnect;
    config.bLogin = c.login;
    ASSERT_EQ(h.SetConfig(&config, nullptr), RESULT_OK);
    // Given a pointer to the caller's struct, GetConfig fills that struct.
    PlcConfig out;
    PlcConfig* p = &out;
    ASSERT_EQ(h.GetConfig(&p, nullptr), RESULT_OK);
    EXPECT_EQ(out.ulTimeout, c.wantTimeout);
    EXPECT_EQ(out.ulNumTries, c.wantTries);
    EXPECT_EQ(out.ulReconnectTime, c.wantReconnect);
    EXPECT_EQ(out.bLogin, c.wantLogin);
  }
}

TEST_F(Handler, SetConfigRefusesAndProjectNamesMove) {
  TestHandler h(rt.logger);
  config.it = IT_INVALID;
  EXPECT_EQ(h.SetConfig(&config, nullptr), RESULT_NO_CONFIGURATION);
  // The failed SetConfig leaves the name unset, as shown by the null GetPlcName.
  EXPECT_EQ(h.GetPlcName(), nullptr) << "a refused configuration changes nothing";
  EXPECT_EQ(h.SetConfig(nullptr, nullptr), RESULT_INVALID_PARAMETER);
  config.it = IT_ARTI3;
  desc.pszProject = PlcStrDup("Proj");
  ASSERT_EQ(h.SetConfig(&config, &desc), RESULT_OK);
  // Given null pointers, GetConfig hands back the handler's own copies; the project name has moved
  // from the description into the configuration.
  PlcConfig* own = nullptr;
  PlcDeviceDesc* ownDesc = nullptr;
  h.GetConfig(&own, &ownDesc);
  EXPECT_STREQ(own->pszProjectName, "Proj");
  EXPECT_EQ(ownDesc->pszProject, nullptr);
  EXPECT_STREQ(h.GetPlcName(), "PLC1");
}

// Each transition is tried without and with a channel. A taken change notifies exactly once, with
// type 0 and the new state as data, and only when a channel is set.
TEST_F(Handler, StateMachine) {
  // from, to: whether the change is taken.
  struct Case {
    ZEVIzuduzuState from, to;
    bool taken;
  } cases[] = {
      {STATE_PLC_NOT_CONNECTED, STATE_RUNNING, true},   {STATE_RUNNING, STATE_RUNNING, false},
      {STATE_RUNNING, STATE_DISCONNECT, true},          {STATE_DISCONNECT, STATE_RUNNING, false},
      {STATE_DISCONNECT, STATE_PLC_NOT_CONNECTED, false}, {STATE_DISCONNECT, STATE_TERMINATE, true},
      {STATE_TERMINATE, STATE_DISCONNECT, false},       {STATE_TERMINATE, STATE_RUNNING, false},
      {STATE_NO_SYMBOLS, STATE_TERMINATE, true},        {STATE_PLC_CONNECTED, STATE_CONFIG_INVALID, true},
      {STATE_CONFIG_INVALID, STATE_PLC_NOT_CONNECTED, true},
  };
  plcdouble::ControllerDouble controller;
  for (const Case& c : cases) {
    for (bool withChannel : {false, true}) {
      SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + (withChannel ? " with channel" : ""));
      TestHandler h(rt.logger);
      h.SetConfig(&config, &desc);
      RecordingCallback cb;
      h.SetStateChangedCallback(&cb);
      // Written directly so the case starts from its from-state without SetState's rules.
      h.impl().state = c.from;
      TestChannel* channel = withChannel ? new TestChannel(&config, &desc, rt.logger, &controller) : nullptr;
      h.impl().plccom = channel;
      h.impl().SetState(c.to);
      EXPECT_EQ(h.GetState(), c.taken ? c.to : c.from);
      auto calls = cb.taken();
      if (c.taken && withChannel) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (std::pair<RTS_UI32, RTS_I32>{0, c.to}));
      } else {
        EXPECT_TRUE(calls.empty()) << "notified only for a change with a channel";
      }
      // The channel is detached before it is deleted, and the state reset, before the handler goes
      // out of scope.
      h.impl().plccom = nullptr;
      delete channel;
      h.impl().state = STATE_PLC_NOT_CONNECTED;
    }
  }
}

// ResetState moves STATE_DISCONNECT to STATE_PLC_NOT_CONNECTED but leaves STATE_TERMINATE alone.
TEST_F(Handler, ResetStateLeavesDisconnectButNotTerminate) {
  TestHandler h(rt.logger);
  h.impl().state = STATE_DISCONNECT;
  h.impl().ResetState();
  EXPECT_EQ(h.GetState(), STATE_PLC_NOT_CONNECTED);
  h.impl().state = STATE_TERMINATE;
  h.impl().ResetState();
  EXPECT_EQ(h.GetState(), STATE_TERMINATE);
  h.impl().state = STATE_PLC_NOT_CONNECTED;
}

TEST_F(Handler, VersionText) {
  TestHandler h(rt.logger);
  struct Case {
    RTS_I32 len;
    const char* text;
  } cases[] = {{4, "3.5"}, {1, ""}, {10, "3.5.12.20"}, {64, "3.5.12.20"}};
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(h.GetVersion(buffer, c.len), 0x03050C14u);
    EXPECT_STREQ(buffer, c.text);
  }
  EXPECT_EQ(h.GetVersion(nullptr, 10), 0x03050C14u);
}

TEST_F(Handler, TraceLinesCarryTheNameAsTextAndTheDumpMasksThePassword) {
  {
    TestHandler h(rt.logger);
    h.SetConfig(&config, &desc);
    h.Disconnect();
    h.impl().LogConfiguration();
  }
  EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: ->Disconnect()"));
  EXPECT_TRUE(rt.has("[PLC1]: m_pPlcConfig->it = IT_ARTI3, m_pPlcConfig->bActive = 1"));
  EXPECT_TRUE(rt.has("[PLC1]: parameter2 = Password, value2 = XXX"));
  for (const std::string& l : rt.lines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  PlcStrFree(config.pszName);
  // A name made of format specifiers must appear literally in the prefix.
  config.pszName = PlcStrDup("%s%n%s");
  {
    TestHandler h(rt.logger);
    h.SetConfig(&config, &desc);
    h.Disconnect();
  }
  EXPECT_TRUE(rt.has("[%s%n%s]: CZEVIzuduzu: ->Disconnect()"));
  PlcStrFree(config.pszName);
  {
    TestHandler h(rt.logger);
    h.SetConfig(&config, &desc);
    h.Disconnect();
  }
  EXPECT_TRUE(rt.has("CZEVIzuduzu: ->Disconnect()"));
}

// Without a channel, SetTimeout and Disconnect fail, the getters give 0 or null, and invalid log
// handles are refused; the state still ends as STATE_DISCONNECT.
TEST_F(Handler, SimpleOperationsWithoutAChannel) {
  TestHandler h(rt.logger);
  EXPECT_EQ(h.SetTimeout(10000), RESULT_FAILED);
  EXPECT_EQ(h.GetTimeout(), 0u);
  EXPECT_EQ(h.GetSessionId(), 0u);
  EXPECT_EQ(h.GetPlcCom(), nullptr);
  EXPECT_EQ(h.SetLogHandle(nullptr), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h.SetLogHandle(RTS_INVALID_HANDLE), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h.Disconnect(), RESULT_FAILED);
  EXPECT_EQ(h.Disconnect(), RESULT_FAILED);
  EXPECT_EQ(h.GetState(), STATE_DISCONNECT);
}

// A log file named by the caller is a logger of its own with a file back-end: the trace lines
// land in the file, in the folder of the given path.
TEST_F(Handler, SetLogFileWritesTheTraceIntoTheNamedFile) {
  // Null and empty paths are invalid. With logging off the call gives RESULT_NOT_AVAILABLE and no
  // file appears. A backslash path lands in the same folder as a slash path. A 32-character name
  // fails.
  struct Case {
    const char* path;
    bool logging;
    RTS_I32 result;
    const char* file;  // relative to the runtime folder; null: none
  } cases[] = {
      {nullptr, true, RESULT_INVALID_PARAMETER, nullptr},
      {"", true, RESULT_INVALID_PARAMETER, nullptr},
      {"off.log", false, RESULT_NOT_AVAILABLE, nullptr},
      {"handler.log", true, 0, "handler.log"},
      {"logs/deep.log", true, 0, "logs/deep.log"},
      {"logs\\back.log", true, 0, "logs/back.log"},
      {"a-name-of-thirty-two-characters.", true, RESULT_FAILED, nullptr},
  };
  // The folder for the nested cases exists before the first case runs.
  std::filesystem::create_directories(rt.folder.path() / "logs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    {
      // Built without the runtime's logger, so the trace line can land only in the named file.
      TestHandler h(RTS_INVALID_HANDLE);
      h.SetConfig(&config, &desc);
      h.SetLogging(c.logging, 0xFFFFFFFF);
      ASSERT_EQ(h.SetLogFile(c.path), c.result);
      if (c.file) {
        EXPECT_EQ(h.Trace(4, 0, "traced into %s", c.file), 0);
      }
    }
    // Read after the handler's scope has ended, so the file is checked once the handler is gone.
    if (c.file) {
      EXPECT_NE(rt.folder.read(c.file).find(std::string("traced into ") + c.file), std::string::npos);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(rt.folder.path() / "off.log"));
}

// Only the older gateway interface has a dialog of its own; its channel becomes the handler's
// channel, one left from before goes, and a completed configuration is normalised again.
TEST_F(Handler, SetConfigInteractiveAsksTheGatewayChannel) {
  // Answers the dialog with its scripted value. On success it writes a 200 ms time-out, which the
  // handler must raise to 1000 again.
  struct DialogChannel : TestChannel {
    DialogChannel(PlcConfig* c, PlcDeviceDesc* d, RTS_I32 answer) : TestChannel(c, d, RTS_INVALID_HANDLE, nullptr), answer(answer) {}
    RTS_I32 SetConfigInteractive(PlcConfig* c, PlcDeviceDesc*) override {
      if (answer == 0) c->ulTimeout = 200;  // the user typed a short time-out
      return answer;
    }
    RTS_I32 answer;
  };
  struct Case {
    const char* what;
    PlcInterfaceType it;
    bool channel;
    RTS_I32 dialog;
    ZEVIzuduzuResult result;
    int created;
  } cases[] = {
      {"no interface", IT_INVALID, true, 0, RESULT_NO_CONFIGURATION, 0},
      {"router channel", IT_ARTI3, true, 0, RESULT_NOT_SUPPORTED, 0},
      {"older router channel", IT_ARTI, true, 0, RESULT_NOT_SUPPORTED, 0},
      {"gateway, dialog done", IT_GATEWAY, true, 0, RESULT_OK, 1},
      {"gateway, dialog refused", IT_GATEWAY, true, -1, RESULT_FAILED, 1},
      {"gateway without a channel", IT_GATEWAY, false, 0, RESULT_FAILED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHandler h(rt.logger);
    // A valid configuration is set first; only then is the interface overwritten in the handler's
    // own copy, so SetConfig never sees IT_INVALID.
    config.it = IT_ARTI3;
    ASSERT_EQ(h.SetConfig(&config, &desc), RESULT_OK);
    h.impl().config->it = c.it;
    // created counts NewPlcCom calls. The router and invalid interfaces expect none, while the
    // gateway interface expects one even when the factory returns no channel.
    h.factory = [&](PlcConfig* pc, PlcDeviceDesc* pd, bool) -> CPLCComBase* {
      return c.channel ? new DialogChannel(pc, pd, c.dialog) : nullptr;
    };
    EXPECT_EQ(h.SetConfigInteractive(), c.result);
    EXPECT_EQ(h.created, c.created);
    if (c.result == RESULT_OK) {
      EXPECT_EQ(h.impl().config->ulTimeout, 1000u) << "normalised after the dialog";
      EXPECT_STREQ(h.impl().desc->pszInstance, "DefaultInstance");
      EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: SetConfigInteractive: Interface IT_GATEWAY used"));
      // Asked again, the first channel is released, not left behind (the sanitizer build sees it).
      EXPECT_EQ(h.SetConfigInteractive(), RESULT_OK);
      // The second dialog asks the factory for a new channel.
      EXPECT_EQ(h.created, 2);
    }
  }
}

}  // namespace
