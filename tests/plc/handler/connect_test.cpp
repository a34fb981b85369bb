// Connecting the handler: results and refusals, notifications, keep-alive on the runtime
// clock, a dead peer, reconnect, online access and its result mapping, the asynchronous
// queue, and the destructor in every state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <thread>

#include "handler_fixture.h"

namespace {
using Clock = std::chrono::steady_clock;

// Fixture for every test below. It builds a traced config named PLC1 with text parameters for
// address, user and password, and a controller double for the channels to talk to. A factory hook
// records the newest channel it builds. The Symbols and Online fixtures derive from it and replace
// the factory with their own channel types.
class Connect : public ::testing::Test {
 protected:
  // SetUp runs for every test, so each test starts from the same config. In that config the
  // reconnect time is all ones, and with it the handler logs that the reconnect thread is denied
  // by configuration.
  void SetUp() override {
    traced_config(config, "PLC1");
    config.ulReconnectTime = 0xFFFFFFFF;  // as the application configures it
    add_text_params(desc, {{"Address", "0001"}, {"User", "admin"}, {"Password", "secret"}});
  }
  // Frees what add_text_params put into desc, so parameters from one test do not reach the next.
  void TearDown() override { ClearDeviceDesc(&desc); }
  // A handler whose connect channels talk to the controller double.
  std::unique_ptr<TestHandler> handler(std::function<void(TestChannel&)> tune = {}) {
    // Each call builds a fresh handler. The factory lambda keeps its own copy of tune, so the
    // caller's function object need not outlive this call.
    auto h = std::make_unique<TestHandler>(&config, &desc, rt.logger);
    // Returns null whenever the config's it field is anything but IT_ARTI3. The "no channel for
    // the interface type" case relies on this to get RESULT_NO_CHANNEL.
    h->factory = [this, tune](PlcConfig* c, PlcDeviceDesc* d, bool) -> CPLCComBase* {
      if (c->it != IT_ARTI3) return nullptr;
      auto* ch = new TestChannel(c, d, rt.logger, &controller);
      // Overwritten on every factory call, so after several creations it names the newest channel.
      // Tests read closes, times() and dead through it.
      last = ch;
      // Tuning happens before the channel is handed back, so values such as openResult are already
      // in place when the handler first uses the channel.
      if (tune) tune(*ch);
      return ch;
    };
    return h;
  }

 public:
  // Polls p every 2 ms for at most 10 s of wall time. It returns true as soon as p holds and false
  // on timeout. Callers wrap it in ASSERT or EXPECT, so a timeout becomes a failure instead of a
  // hang.
  template <class Pred>
  static bool eventually(Pred p) {
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(2)))
      if (p()) return true;
    return false;
  }
  HandlerRuntime rt;
  FastClock clock;
  PlcConfig config;
  PlcDeviceDesc desc{};
  // Reassigned to a default double at the start of every ResultsAndRefusals case, which clears the
  // password and fault settings an earlier case may have changed.
  plcdouble::ControllerDouble controller;
  TestChannel* last = nullptr;
};

// Table-driven. Each case resets the active flag and interface type, then applies its own setup
// before a handler is built, so no case's changes carry into the next. The lastError column is
// what GetLastConnectError reports. It is 0 for the success, inactive and no-channel cases and
// differs by failure for the rest.
TEST_F(Connect, ResultsAndRefusals) {
  struct Case {
    const char* what;
    std::function<void(Connect&)> setup;
    std::function<void(TestChannel&)> tune;
    ZEVIzuduzuResult result;
    ZEVIzuduzuState state;
    RTS_I32 lastError;
  } cases[] = {
      {"connected", [](Connect&) {}, {}, RESULT_OK, STATE_RUNNING, 0},
      {"inactive", [](Connect& t) { t.config.bActive = 0; }, {}, RESULT_PLC_NOT_ACTIVE, STATE_PLC_NOT_CONNECTED, 0},
      {"no channel for the interface type", [](Connect& t) { t.config.it = IT_ARTI; }, {}, RESULT_NO_CHANNEL,
       STATE_PLC_NOT_CONNECTED, 0},
      {"unreachable", [](Connect&) {}, [](TestChannel& c) { c.openResult = -1; }, RESULT_NOT_RUNNING,
       STATE_PLC_NOT_CONNECTED, 1},
      {"login refused", [](Connect& t) { t.controller.model.password = "other"; }, {}, RESULT_LOGIN_FAILED,
       STATE_PLC_NOT_CONNECTED, 2},
      {"bad login answer", [](Connect& t) { t.controller.faults.loginTagsLoose = true; }, {}, RESULT_LOGIN_FAILED,
       STATE_PLC_NOT_CONNECTED, 2},
      {"login answered with the fatal error", [](Connect&) {}, [](TestChannel& c) { c.loginOverride = -301; },
       RESULT_COMM_FATAL, STATE_PLC_NOT_CONNECTED, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config.bActive = 1;
    config.it = IT_ARTI3;
    controller = plcdouble::ControllerDouble{};
    c.setup(*this);
    auto h = handler(c.tune);
    EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), c.result);
    EXPECT_EQ(h->GetState(), c.state);
    EXPECT_EQ(h->GetLastConnectError(), c.lastError);
    // Only cases where a channel was surely built and opened check that it was closed. In the
    // inactive and no-channel cases, last could still name an earlier case's channel.
    if (c.result == RESULT_LOGIN_FAILED || c.result == RESULT_COMM_FATAL) {
      EXPECT_GE(last->closes.load(), 1);
    }
  }
}

// The channel reports PLCCOM_NO_DLL_FOUND from its init. Two Connects both fail while created
// stays at 1, so the handler reuses the failed object and does not build a new one each time.
TEST_F(Connect, ChannelInitFailureKeepsTheObjectAndRuntimeNotReadyRefuses) {
  auto h = handler([](TestChannel& c) { c.m_InitStatusForTest(PLCCOMSTATUS_NO_DLL_FOUND); });
  EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_CHANNEL_INIT_FAILED);
  EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_CHANNEL_INIT_FAILED);
  EXPECT_EQ(h->created, 1) << "the failed object stays until Disconnect";
  EXPECT_TRUE(rt.contains("Init of PLCCOM object failed with status PLCCOMSTATUS_NO_DLL_FOUND"));
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  // The startup state is global, not part of the handler. Any value of 3 makes Connect and
  // ScanNetwork refuse with RESULT_RUNTIME_NOT_READY before doing any work.
  ZEVIzuduzuSetStartupState(3);
  EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_RUNTIME_NOT_READY);
  EXPECT_EQ(h->ScanNetwork(nullptr, nullptr), RESULT_RUNTIME_NOT_READY);
  // Restored to 0 so that later tests are not refused.
  ZEVIzuduzuSetStartupState(0);
}

// Only the first Connect carries a callback. The three recorded notifications therefore all come
// from that connect, and the second Connect on a running handler returns OK without building a
// channel.
TEST_F(Connect, NotificationsDisconnectTwiceAndConnectAgain) {
  auto h = handler();
  RecordingCallback cb;
  ASSERT_EQ(h->Connect(0xFFFFFFFF, &cb, 0), RESULT_OK);
  EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK) << "already running";
  EXPECT_EQ(h->created, 1);
  EXPECT_EQ(cb.taken(), (std::vector<std::pair<RTS_UI32, RTS_I32>>{{0, 0}, {0, 1}, {0, 4}}));
  EXPECT_NE(h->GetSessionId(), 0u);
  // Disconnect logs out from the controller exactly once. A second Disconnect finds nothing to
  // end, returns RESULT_FAILED and leaves the state and the null PlcCom as they were. A later
  // Connect builds a working connection again.
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  EXPECT_EQ(controller.logouts, 1);
  EXPECT_EQ(h->GetState(), STATE_DISCONNECT);
  EXPECT_EQ(h->Disconnect(), RESULT_FAILED);
  EXPECT_EQ(h->GetState(), STATE_DISCONNECT);
  EXPECT_EQ(h->GetPlcCom(), nullptr);
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  EXPECT_EQ(h->GetState(), STATE_RUNNING);
}

// times() is read as the channel's record of keep-alive times. The test waits for four entries
// after the one count taken at connect.
TEST_F(Connect, KeepAliveEverySevenSecondsAndADeadPeerEndsTheConnection) {
  auto h = handler();
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  TestChannel* ch = last;
  std::size_t atConnect = ch->times().size();
  ASSERT_TRUE(eventually([&] { return ch->times().size() >= atConnect + 4; }));
  auto t = ch->times();
  // Checks the three gaps between those four entries. For example, with atConnect = 2 it compares
  // t[3]-t[2], t[4]-t[3] and t[5]-t[4], and each gap must fall within 7000 to 7600. The
  // subtraction is unsigned, so a counter wrap still gives the right difference.
  for (std::size_t i = atConnect + 1; i < atConnect + 4; ++i) {
    RTS_UI32 gap = t[i] - t[i - 1];
    EXPECT_GE(gap, 7000u);
    EXPECT_LE(gap, 7600u);
  }
  // A dead peer makes the keep-alive drop the connection. The reconnect time from SetUp then
  // denies the reconnect thread, so the cycle count stays 0 and file services are refused with
  // RESULT_NOT_RUNNING.
  ch->dead = true;
  ASSERT_TRUE(eventually([&] { return h->GetState() == STATE_PLC_NOT_CONNECTED; }));
  EXPECT_TRUE(eventually([&] { return rt.has("[PLC1]: CZEVIzuduzu: Start ReconnectThread denied by configuration"); }));
  EXPECT_EQ(h->GetReconnectCycle(), 0u);
  EXPECT_EQ(h->UploadFile("a", "b"), RESULT_NOT_RUNNING);
}

TEST_F(Connect, ALostConnectionIsReconnectedWhenTheConfigurationAllows) {
  // A finite reconnect time lets the reconnect task start once the peer dies. Reviving the peer is
  // enough for it to bring the state back to RUNNING.
  config.ulReconnectTime = 3000;
  auto h = handler();
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  last->dead = true;
  ASSERT_TRUE(eventually([&] { return h->GetState() == STATE_PLC_NOT_CONNECTED; }));
  EXPECT_TRUE(eventually([&] { return rt.has("[PLC1]: CZEVIzuduzu: Start reconnect"); }));
  last->dead = false;
  EXPECT_TRUE(eventually([&] { return h->GetState() == STATE_RUNNING; }));
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

TEST_F(Connect, AWaitingConnectWhileTheReconnectTaskRunsIsRefused) {
  config.ulReconnectTime = 3000;
  // Every open fails. A Connect with 0 returns RESULT_NOT_RUNNING after the first cycle but leaves
  // the reconnect task running. A later Connect with 5000 is therefore refused at once with
  // RESULT_RECONNECT_RUNNING.
  auto h = handler([](TestChannel& c) { c.openResult = -1; });
  EXPECT_EQ(h->Connect(0, nullptr, 0), RESULT_NOT_RUNNING);  // waits for the whole first cycle
  EXPECT_EQ(h->Connect(5000, nullptr, 0), RESULT_RECONNECT_RUNNING);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// Callers on several tasks: waiting connects on one while another connects and disconnects,
// all of them meeting the reconnect task that the failing opens keep going.
TEST_F(Connect, WaitingConnectsAndDisconnectsOnSeveralTasks) {
  // The reconnect time lets each failed open start a reconnect task. Every Connect and Disconnect
  // here races with one of those tasks.
  config.ulReconnectTime = 3000;
  auto h = handler([](TestChannel& c) { c.openResult = -1; });
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  // Counts every refusal the waiting thread receives. A nonzero count proves the second thread
  // actually met a running reconnect task.
  std::thread waiting([&] {
    while (!stop.load())
      if (h->Connect(200, nullptr, 0) == RESULT_RECONNECT_RUNNING) ++refused;
  });
  for (int i = 0; i < 40; ++i) {
    // Opens always fail, so no Connect in this loop may succeed. The Disconnect result is ignored
    // because the other thread may already have ended the attempt.
    EXPECT_NE(h->Connect(200, nullptr, 0), RESULT_OK);
    h->Disconnect();
  }
  // Passes if the waiting thread saw a refusal, or if one more Connect from this thread meets the
  // running reconnect task.
  EXPECT_TRUE(eventually([&] { return refused.load() > 0 || h->Connect(200, nullptr, 0) == RESULT_RECONNECT_RUNNING; }));
  stop = true;
  waiting.join();
  // Whichever task called last may have left nothing connected: then there is nothing to end (-1).
  const ZEVIzuduzuResult last = h->Disconnect();
  EXPECT_TRUE(last == RESULT_OK || last == -1) << last;
  // After the final Disconnect, no reconnect cycle may be left counting.
  EXPECT_EQ(h->GetReconnectCycle(), 0u);
}

// A channel whose symbol steps answer as the test says.
class SymbolChannel : public ScriptedChannel {
 public:
  using ScriptedChannel::ScriptedChannel;
  // Each step returns the value its field holds. LoadSymbols and CheckProjectIds also count their
  // calls so tests can see how often they ran.
  RTS_I32 Open() override { return open; }
  RTS_I32 LoadSymbols() override {
    ++loads;
    return load;
  }
  RTS_I32 LoadSymbolsOffline() override { return offline; }
  RTS_I32 CheckProjectIds() override {
    ++checks;
    return project;
  }
  RTS_I32 CheckConnectResult() override { return connect; }
  // Reports 42 symbols with a null list. The "42 symbols available" log line checked in the
  // success case comes from this count.
  RTS_I32 GetSymbols(PlcSymbolDesc** list, RTS_UI32* count) override {
    if (list) *list = nullptr;
    if (count) *count = 42;
    return 0;
  }
  // offline defaults to -1, so reading symbols offline fails unless a test sets it to 0.
  RTS_I32 open = 0, load = 0, offline = -1, project = 0, connect = 0;
  std::atomic<int> loads{0}, checks{0};
};

class Symbols : public Connect {
 protected:
  // Unlike handler(), this factory builds a SymbolChannel for any interface type. tune is called
  // without a check, so every caller must pass a non-empty function.
  std::unique_ptr<TestHandler> symbol_handler(std::function<void(SymbolChannel&)> tune) {
    auto h = std::make_unique<TestHandler>(&config, &desc, rt.logger);
    h->factory = [this, tune](PlcConfig* c, PlcDeviceDesc* d, bool) -> CPLCComBase* {
      auto* ch = new SymbolChannel(c, d, rt.logger);
      channel = ch;
      tune(*ch);
      return ch;
    };
    return h;
  }
  SymbolChannel* channel = nullptr;
};

// A connect that asks for symbols loads them and checks the project before it runs; each
// step's failure leaves its own connect error and state.
TEST_F(Symbols, AConnectWithSymbolsLoadsAndChecksThem) {
  struct Case {
    const char* what;
    std::function<void(SymbolChannel&)> tune;
    ZEVIzuduzuResult result;
    ZEVIzuduzuState state;
    const char* line;
  } cases[] = {
      {"loaded and checked", [](SymbolChannel&) {}, RESULT_OK, STATE_RUNNING, "Reconnect[0]: STATE_RUNNING"},
      {"load fatal", [](SymbolChannel& c) { c.load = -301; }, RESULT_NOT_RUNNING, STATE_PLC_NOT_CONNECTED,
       "LoadSymbols() FAILED with COMM_FATAL"},
      {"load lost", [](SymbolChannel& c) { c.load = -102; }, RESULT_NOT_RUNNING, STATE_PLC_NOT_CONNECTED,
       "LoadSymbols() FAILED with COMM_FATAL"},
      {"no symbols", [](SymbolChannel& c) { c.load = -503; }, RESULT_NO_SYMBOLS, STATE_NO_SYMBOLS,
       "STATE_NO_SYMBOLS: LoadSymbols() FAILED, delete symbols"},
      {"project changed", [](SymbolChannel& c) { c.project = -513; }, RESULT_NO_SYMBOLS, STATE_NO_SYMBOLS,
       "CheckProjectIds() FAILED (no symbols or not uptodate)"},
      {"project check fatal", [](SymbolChannel& c) { c.project = -301; }, RESULT_NOT_RUNNING, STATE_PLC_NOT_CONNECTED,
       "CheckProjectIds() FAILED with COMM_FATAL"},
      {"duplicate name", [](SymbolChannel& c) { c.connect = -526; }, RESULT_DUPLICATE_PLC_NAME,
       STATE_PLC_NOT_CONNECTED, "CheckConnectResult returned PLCCOM_DUPLICATE_PLC_NAME"},
      {"connect refused", [](SymbolChannel& c) { c.connect = -1; }, RESULT_NOT_RUNNING, STATE_PLC_NOT_CONNECTED,
       "CheckConnectResult returned -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = symbol_handler(c.tune);
    // The log keeps lines from earlier cases in the loop. Counting matching lines before and after
    // the Connect proves this case added its own line.
    auto seen = [&] {
      std::size_t n = 0;
      for (const std::string& l : rt.lines()) n += l.find(c.line) != std::string::npos;
      return n;
    };
    const std::size_t before = seen();
    // The last argument of 1 asks the connect to load symbols. The connect error it leaves equals
    // the returned result in every row.
    EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 1), c.result);
    EXPECT_EQ(h->GetState(), c.state);
    EXPECT_EQ(h->GetLastConnectError(), c.result);
    EXPECT_GT(seen(), before);
    // Each case gets a fresh channel, so exactly one load per connect is expected, even when a
    // later step fails.
    EXPECT_EQ(channel->loads.load(), 1);
    if (c.result == RESULT_OK) {
      EXPECT_TRUE(rt.contains("CZEVIzuduzu: 42 symbols available"));
      // The keep-alive checks the project, not only the connection.
      ASSERT_TRUE(eventually([&] { return channel->checks.load() >= 2; }));
    }
  }
}

// A channel that names the controller's project: it refuses a buffer that is too small, or
// (as a library may) cuts the name to it.
class ProjectChannel : public SymbolChannel {
 public:
  using SymbolChannel::SymbolChannel;
  // Fits when the name plus its terminator is shorter than the buffer. Otherwise the channel
  // either refuses with PLCCOM_BUFFER_SIZE, or copies length-1 characters, terminates them and
  // still returns 0. For example, length 5 and the name "abcde" give "abcd" with success.
  RTS_I32 GetProjectName(char* buffer, RTS_I32 length) override {
    if (name.size() >= static_cast<std::size_t>(length)) {
      if (!cuts) return PLCCOM_BUFFER_SIZE;
      std::memcpy(buffer, name.data(), static_cast<std::size_t>(length) - 1);
      buffer[length - 1] = 0;
      return 0;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
  }
  std::string name;
  bool cuts = false;
};

// The controller's project name names the symbol file: a connect keeps it whole up to the
// platform's path limit, and keeps none (with a line) when it is longer or may have been cut.
TEST_F(Symbols, TheControllersProjectNameIsKeptWholeOrNotAtAll) {
  // The lengths bracket the limit. under is 311 characters. at is PATH_MAX-1 characters, the
  // longest kept. over is PATH_MAX characters.
  const std::string under = "/plant/" + std::string(300, 'u') + ".sdb";
  const std::string at = "/" + std::string(PATH_MAX - 2, 'a'), over = "/" + std::string(PATH_MAX - 1, 'o');
  struct Row {
    const char* what;
    std::string name;
    bool cuts;
    bool kept;
  } rows[] = {
      {"longer than 255", under, false, true},
      {"at the path limit", at, false, true},
      {"over the path limit", over, false, false},
      {"over the path limit, cut by the channel", over, true, false},
  };
  // Built from PATH_MAX so that the expected log line matches the platform the test runs on.
  const std::string line = "CZEVIzuduzu: the controller's project name is longer than " + std::to_string(PATH_MAX - 1) +
                           " characters, not used";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto h = std::make_unique<TestHandler>(&config, &desc, rt.logger);
    // Captures the row by reference. This is fine because the handler is built, connected and
    // destroyed within the same iteration.
    h->factory = [&](PlcConfig* c, PlcDeviceDesc* d, bool) -> CPLCComBase* {
      auto* ch = new ProjectChannel(c, d, rt.logger);
      ch->name = r.name;
      ch->cuts = r.cuts;
      return ch;
    };
    auto seen = [&] {
      std::size_t n = 0;
      for (const std::string& l : rt.lines()) n += l.find(line) != std::string::npos;
      return n;
    };
    const std::size_t before = seen();
    ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
    // A null project name counts as the empty string, so "not kept" means the field is null or
    // empty.
    const char* kept = h->impl().config->pszProjectName;
    // In the cut row the channel returns success with a truncated name. The handler must still
    // drop it and log the line once, not keep the shortened name.
    EXPECT_EQ(std::string(kept ? kept : ""), r.kept ? r.name : "");
    EXPECT_EQ(seen(), before + (r.kept ? 0 : 1));
    EXPECT_EQ(h->Disconnect(), RESULT_OK);
  }
}

// A waiting connect to a controller that cannot be reached still gives symbols read offline.
TEST_F(Symbols, AnUnreachableControllerGivesOfflineSymbols) {
  // The open fails while offline symbols succeed. A waiting connect that asks for symbols reports
  // RESULT_SYMBOLS_OFFLINE and logs the offline line for cycle 1.
  config.ulReconnectTime = 3000;
  auto h = symbol_handler([](SymbolChannel& c) {
    c.open = -1;
    c.offline = 0;
  });
  EXPECT_EQ(h->Connect(0, nullptr, 1), RESULT_SYMBOLS_OFFLINE);
  EXPECT_TRUE(rt.contains("Reconnect[1]: FAILED! Symbols were loaded offline"));
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// Symbols asked for after a connect without them.
TEST_F(Symbols, LoadSymbolsOnARunningConnection) {
  // Unlike a connect that asks for symbols, missing symbols or a changed project here return
  // RESULT_NO_SYMBOLS while the state stays RUNNING. Only a fatal load result drops the
  // connection.
  struct Case {
    const char* what;
    bool connect;
    std::function<void(SymbolChannel&)> tune;
    ZEVIzuduzuResult result;
    ZEVIzuduzuState state;
  } cases[] = {
      {"not running", false, [](SymbolChannel&) {}, RESULT_NOT_RUNNING, STATE_PLC_NOT_CONNECTED},
      {"loaded", true, [](SymbolChannel&) {}, RESULT_OK, STATE_RUNNING},
      {"none there", true, [](SymbolChannel& c) { c.load = -503; }, RESULT_NO_SYMBOLS, STATE_RUNNING},
      {"project changed", true, [](SymbolChannel& c) { c.project = -513; }, RESULT_NO_SYMBOLS, STATE_RUNNING},
      {"connection lost", true, [](SymbolChannel& c) { c.load = -301; }, RESULT_COMM_FATAL, STATE_PLC_NOT_CONNECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = symbol_handler(c.tune);
    if (c.connect) {
      ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
    }
    EXPECT_EQ(h->LoadSymbols(), c.result);
    EXPECT_EQ(h->GetState(), c.state);
    if (c.result == RESULT_OK) {
      // A second request after a successful load returns OK without calling the channel again, so
      // the load count stays at 1.
      EXPECT_EQ(h->LoadSymbols(), RESULT_OK) << "already loaded";
      EXPECT_EQ(channel->loads.load(), 1);
    }
  }
}

// Handler over a scripted channel, brought to RUNNING.
class Online : public Connect {
 public:
  // Uses EXPECT rather than ASSERT because the function returns a value. Keep-alive is switched
  // off afterwards so that no keep-alive traffic reaches the scripted channel while tests count
  // its calls and watch the state.
  std::unique_ptr<TestHandler> running() {
    auto h = std::make_unique<TestHandler>(&config, &desc, rt.logger);
    h->factory = [this](PlcConfig* c, PlcDeviceDesc* d, bool) { return scripted = new ScriptedChannel(c, d, rt.logger); };
    EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
    h->DeactivateKeepAlive();
    return h;
  }
  ScriptedChannel* scripted = nullptr;
};

// channel is what the scripted channel returns; verdict is the controller's answer it passes on.
// File services map a verdict of -2 to RESULT_PLC_SERVICE_ERROR, while directory services map it
// to RESULT_NOT_SUPPORTED. No row in this table changes the state.
TEST_F(Online, ResultMapping) {
  using Op = std::function<ZEVIzuduzuResult(CZEVIzuduzu&)>;
  PlcDirList* list = nullptr;
  RTS_I32 status = 0;
  struct Op2 {
    const char* name;
    Op op;
    bool directory;  // a verdict of -2 means "not supported"
  } ops[] = {
      {"UploadFile", [](auto& h) { return h.UploadFile("p", "h"); }, false},
      {"DownloadFile", [](auto& h) { return h.DownloadFile("h", "p"); }, false},
      {"RenameFile", [](auto& h) { return h.RenameFile("a", "b"); }, false},
      {"DeleteFile", [](auto& h) { return h.DeleteFile("a"); }, false},
      {"ReadDirectory", [&](auto& h) { return h.ReadDirectory(&list, "d"); }, false},
      {"CreateDirectory", [](auto& h) { return h.CreateDirectory("d"); }, true},
      {"RenameDirectory", [](auto& h) { return h.RenameDirectory("d", "e"); }, true},
      {"DeleteDirectory", [](auto& h) { return h.DeleteDirectory("d"); }, true},
  };
  struct Row {
    RTS_I32 channel, verdict;
    ZEVIzuduzuResult file, directory;
  } rows[] = {
      {0, 0, RESULT_OK, RESULT_OK},
      {0, -1, RESULT_PLC_SERVICE_ERROR, RESULT_PLC_SERVICE_ERROR},
      {0, -2, RESULT_PLC_SERVICE_ERROR, RESULT_NOT_SUPPORTED},
      {0, -517, RESULT_PLC_SERVICE_ERROR, RESULT_PLC_SERVICE_ERROR},
      {-2, 0, RESULT_FAILED, RESULT_FAILED},  // harmless for the connection, still a failure
  };
  auto h = running();
  for (const Op2& o : ops)
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(o.name) + " channel " + std::to_string(r.channel) + " verdict " + std::to_string(r.verdict));
      scripted->channel = r.channel;
      scripted->verdict = r.verdict;
      EXPECT_EQ(o.op(*h), o.directory ? r.directory : r.file);
      EXPECT_EQ(h->GetState(), STATE_RUNNING);
    }
  scripted->channel = 0;
  EXPECT_EQ(h->GetPlcStatus(&status), RESULT_OK);
  // A running connection reports status 1.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(h->ResetPlc(3), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->UploadFile(nullptr, "x"), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->RenameFile("a", nullptr), RESULT_INVALID_PARAMETER);
  scripted->channel = -2;
  // list serves only as somewhere for the output pointer to land; with a channel result of -2 the
  // call returns RESULT_NOT_SUPPORTED.
  EXPECT_EQ(h->GetDeviceInfo(reinterpret_cast<PlcDeviceInfo**>(&list)), RESULT_NOT_SUPPORTED);
  // a communication error during a transfer ends the connection
  scripted->channel = -1;
  // A channel result of -1 during a transfer ends the connection. The reconnect is denied by the
  // SetUp configuration. Later calls return RESULT_NOT_RUNNING without reaching the channel, and
  // the status output becomes 255.
  int before = scripted->calls;
  EXPECT_EQ(h->DownloadFile("h", "p"), RESULT_FAILED);
  EXPECT_EQ(h->GetState(), STATE_PLC_NOT_CONNECTED);
  EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: Start ReconnectThread denied by configuration"));
  EXPECT_EQ(h->GetPlcStatus(&status), RESULT_NOT_RUNNING);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(h->UploadFile("p", "h"), RESULT_NOT_RUNNING);
  EXPECT_EQ(scripted->calls, before + 1) << "outside RUNNING the channel is not touched";
}

// The controller and application services: which channel results are the service's own
// answers, which controller verdicts map to which result, and that none of them costs the
// connection.
TEST_F(Online, ApplicationServicesMapTheirResults) {
  char** names = nullptr;
  RTS_UI32 count = 0;
  PlcPrjInfo* prj = nullptr;
  PlcAppInfo* app = nullptr;
  RTS_I32 status = 0;
  char retainFile[64] = "retain.bin";
  // Maps each service name to a call. The rows then name the service they test, and the final loop
  // can call every service once.
  std::map<std::string, std::function<ZEVIzuduzuResult(CZEVIzuduzu&)>> ops = {
      {"GetApplicationList", [&](auto& h) { return h.GetApplicationList(&names, &count); }},
      {"GetApplicationInfo", [&](auto& h) { return h.GetApplicationInfo("App", &prj, &app); }},
      {"GetProjectInfo", [&](auto& h) { return h.GetProjectInfo(&prj); }},
      {"GetApplicationStatus", [&](auto& h) { return h.GetApplicationStatus(&status, "App"); }},
      {"SetApplicationStatus", [](auto& h) { return h.SetApplicationStatus(1, "App"); }},
      {"ResetApplication", [](auto& h) { return h.ResetApplication(2, "App"); }},
      {"ReloadBootproject", [](auto& h) { return h.ReloadBootproject(); }},
      {"RegisterBootApplication", [](auto& h) { return h.RegisterBootApplication("App"); }},
      {"ReloadBootApplication", [](auto& h) { return h.ReloadBootApplication(nullptr); }},
      {"SaveRetains", [&](auto& h) { return h.SaveRetains(retainFile, sizeof retainFile, "App"); }},
      {"RestoreRetains", [&](auto& h) { return h.RestoreRetains(retainFile, sizeof retainFile, "App"); }},
      {"SendPlcEcho", [](auto& h) { return h.SendPlcEcho(nullptr, nullptr); }},
      {"RenameDevice", [](auto& h) { return h.RenameDevice(u"node"); }},
  };
  const char* channelOnly[] = {"GetApplicationList", "GetApplicationInfo", "GetProjectInfo",
                               "GetApplicationStatus", "SetApplicationStatus", "ResetApplication"};
  const char* boot[] = {"ReloadBootproject", "RegisterBootApplication", "ReloadBootApplication"};
  struct Row {
    const char* op;
    RTS_I32 channel, verdict;
    ZEVIzuduzuResult result;
  };
  std::vector<Row> rows;
  // These six services return RESULT_OK even when the verdict is -1. Only a channel result of -2
  // changes their outcome.
  for (const char* op : channelOnly) {
    rows.push_back({op, 0, 0, RESULT_OK});
    rows.push_back({op, 0, -1, RESULT_OK});  // these have no verdict of their own
    rows.push_back({op, -2, 0, RESULT_NOT_SUPPORTED});
  }
  // Boot services map a verdict of -1 to RESULT_PLC_SERVICE_ERROR and -2 to RESULT_NOT_SUPPORTED.
  // A channel result of -2 gives RESULT_FAILED, not RESULT_NOT_SUPPORTED.
  for (const char* op : boot) {
    rows.push_back({op, 0, 0, RESULT_OK});
    rows.push_back({op, 0, -1, RESULT_PLC_SERVICE_ERROR});
    rows.push_back({op, 0, -2, RESULT_NOT_SUPPORTED});
    rows.push_back({op, -2, 0, RESULT_FAILED});
  }
  for (const char* op : {"SaveRetains", "RestoreRetains"}) {
    for (auto [verdict, result] : std::initializer_list<std::pair<RTS_I32, ZEVIzuduzuResult>>{
             {0, RESULT_OK}, {-525, RESULT_RETAIN_APPLICATION}, {-517, RESULT_INVALID_PARAMETER},
             {-515, RESULT_RETAIN_NO_PROGRAM}, {-402, RESULT_RETAIN_BUFFER_SIZE}, {-401, RESULT_RETAIN_FILE},
             {-2, RESULT_NOT_SUPPORTED}, {-1, RESULT_PLC_SERVICE_ERROR}})
      rows.push_back({op, 0, verdict, result});
    rows.push_back({op, -2, 0, RESULT_NOT_SUPPORTED});
  }
  // The same verdict of -524 maps differently for the two retain services: an error for saving, a
  // mismatch for restoring.
  rows.push_back({"SaveRetains", 0, -524, RESULT_PLC_SERVICE_ERROR});
  rows.push_back({"RestoreRetains", 0, -524, RESULT_RETAIN_MISMATCH});
  for (auto [verdict, result] : std::initializer_list<std::pair<RTS_I32, ZEVIzuduzuResult>>{
           {0, RESULT_OK}, {-527, RESULT_ECHO_FAILED}, {-521, RESULT_ECHO_FAILED}, {-517, RESULT_INVALID_PARAMETER},
           {-2, RESULT_NOT_SUPPORTED}, {-1, RESULT_PLC_SERVICE_ERROR}})
    rows.push_back({"SendPlcEcho", 0, verdict, result});
  // RenameDevice is driven by the channel result, not the verdict. -530 falls back to
  // RESULT_PLC_SERVICE_ERROR.
  for (auto [channel, result] : std::initializer_list<std::pair<RTS_I32, ZEVIzuduzuResult>>{
           {0, RESULT_OK}, {-532, RESULT_NODE_NAME_REFUSED}, {-531, RESULT_NODE_NAME_CHARS},
           {-530, RESULT_PLC_SERVICE_ERROR}, {-2, RESULT_NOT_SUPPORTED}})
    rows.push_back({"RenameDevice", channel, 0, result});

  auto h = running();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " channel " + std::to_string(r.channel) + " verdict " + std::to_string(r.verdict));
    scripted->channel = r.channel;
    scripted->verdict = r.verdict;
    int before = scripted->calls;
    EXPECT_EQ(ops.at(r.op)(*h), r.result);
    // Each row must reach the channel exactly once and keep the connection RUNNING.
    EXPECT_EQ(scripted->calls, before + 1);
    EXPECT_EQ(h->GetState(), STATE_RUNNING);
  }
  // Failed renames log the numeric handler result. The two refused-name rows account for these
  // lines.
  EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: <-RenameDevice(Result=37) failed"));
  EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: <-RenameDevice(Result=11) failed"));

  // the status output says "unknown" when the call fails
  scripted->channel = 0;
  EXPECT_EQ(h->GetApplicationStatus(&status, "App"), RESULT_OK);
  // With a successful channel the status comes from the scripted channel, here 2. A failing call
  // sets the output to 255.
  EXPECT_EQ(status, 2);
  scripted->channel = -2;
  EXPECT_EQ(h->GetApplicationStatus(&status, "App"), RESULT_NOT_SUPPORTED);
  EXPECT_EQ(status, 255);

  // a communication error ends the connection; every later service is refused untouched
  scripted->channel = -1;
  // A channel result of -1 ends the connection, unlike -2 above. Every service in the map is
  // refused afterwards and the call count does not move.
  EXPECT_EQ(h->RenameDevice(u"node"), RESULT_FAILED);
  EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: <-RenameDevice(Result=-1) failed"));
  EXPECT_EQ(h->GetState(), STATE_PLC_NOT_CONNECTED);
  int before = scripted->calls;
  for (auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(*h), RESULT_NOT_RUNNING);
  }
  EXPECT_EQ(scripted->calls, before);
}

// Arguments the channel would only refuse are refused before it is called, so a wrong call
// never costs the connection.
TEST_F(Online, ServiceArgumentsAreCheckedBeforeTheChannel) {
  PlcPrjInfo* prj = nullptr;
  struct Case {
    const char* what;
    std::function<ZEVIzuduzuResult(CZEVIzuduzu&)> op;
  } cases[] = {
      {"list without a count", [](auto& h) { return h.GetApplicationList(nullptr, nullptr); }},
      {"information without a name", [&](auto& h) { return h.GetApplicationInfo(nullptr, &prj, nullptr); }},
      {"information without outputs", [](auto& h) { return h.GetApplicationInfo("App", nullptr, nullptr); }},
      {"project information without an output", [](auto& h) { return h.GetProjectInfo(nullptr); }},
      {"status without an output", [](auto& h) { return h.GetApplicationStatus(nullptr, "App"); }},
      {"application state 2", [](auto& h) { return h.SetApplicationStatus(2, "App"); }},
      {"application state -1", [](auto& h) { return h.SetApplicationStatus(-1, nullptr); }},
      {"controller state 2", [](auto& h) { return h.SetPlcStatus(2); }},
      {"application reset 3", [](auto& h) { return h.ResetApplication(3, "App"); }},
      {"application reset -1", [](auto& h) { return h.ResetApplication(-1, "App"); }},
      {"controller reset -1", [](auto& h) { return h.ResetPlc(-1); }},
      {"rename without a name", [](auto& h) { return h.RenameDevice(nullptr); }},
  };
  auto h = running();
  // Were any call to get through, the channel would answer with the same result the handler gives.
  // A call count of 0 is what proves the handler refused the argument itself.
  scripted->channel = PLCCOM_INVALID_PARAMETER;  // what the channel would have answered
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.op(*h), RESULT_INVALID_PARAMETER);
  }
  EXPECT_EQ(scripted->calls, 0);
  EXPECT_EQ(h->GetState(), STATE_RUNNING);
}

// The same services end to end: the handler over the V3 channel and the controller double.
TEST_F(Connect, ApplicationServicesReachTheController) {
  // The two applications start in different states. GetPlcStatus therefore reports 255 until
  // SetApplicationStatus brings them into line.
  controller.apps.apps.push_back({"App1", 1, false, {}, 0});
  controller.apps.apps.push_back({"App2", 2, false, {}, 0});
  controller.apps.project = {{1, "Line 4"}};
  auto h = handler();
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  h->DeactivateKeepAlive();

  char** names = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h->GetApplicationList(&names, &count), RESULT_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(names[0], "App1");
  EXPECT_STREQ(names[1], "App2");
  RTS_I32 status = -7;
  EXPECT_EQ(h->GetPlcStatus(&status), RESULT_OK);
  EXPECT_EQ(status, 255) << "the applications differ";
  EXPECT_EQ(h->GetApplicationStatus(&status, "App2"), RESULT_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(h->SetApplicationStatus(0, "App2"), RESULT_OK);
  EXPECT_EQ(h->GetApplicationStatus(&status, "App2"), RESULT_OK);
  EXPECT_EQ(status, 0);
  // A null application name reads the status across all applications.
  EXPECT_EQ(h->GetApplicationStatus(&status, nullptr), RESULT_OK);
  EXPECT_EQ(status, 0) << "both run now";
  // The status the handler sets and the state the double stores are different codes: setting 1 on
  // all applications leaves both at 2.
  EXPECT_EQ(h->SetApplicationStatus(1, nullptr), RESULT_OK);
  EXPECT_EQ(controller.apps.apps[0].state, 2u);
  EXPECT_EQ(controller.apps.apps[1].state, 2u);

  EXPECT_EQ(h->RegisterBootApplication("App1"), RESULT_OK);
  EXPECT_TRUE(controller.apps.apps[0].boot);
  // Any nonzero boot result from the double reaches the caller as RESULT_PLC_SERVICE_ERROR.
  controller.apps.bootResult = 5;
  EXPECT_EQ(h->ReloadBootproject(), RESULT_PLC_SERVICE_ERROR);

  PlcPrjInfo* prj = nullptr;
  ASSERT_EQ(h->GetProjectInfo(&prj), RESULT_OK);
  ASSERT_NE(prj, nullptr);
  EXPECT_STREQ(prj->pszPrjName, "Line 4");

  EXPECT_EQ(h->RenameDevice(u"Line4-PLC"), RESULT_OK);
  EXPECT_EQ(controller.apps.nodeName, u"Line4-PLC");
  // A refused rename returns RESULT_NODE_NAME_REFUSED and keeps the connection RUNNING.
  controller.apps.renameResult = 26;
  EXPECT_EQ(h->RenameDevice(u"refused"), RESULT_NODE_NAME_REFUSED);
  EXPECT_EQ(h->GetState(), STATE_RUNNING);
  // Application services open their own sessions on the double, so equal login and logout counts
  // show that none is left open.
  EXPECT_EQ(controller.apps.appLogins, controller.apps.appLogouts) << "every application session is closed";
}

TEST_F(Online, AsynchronousQueueLimitsAndOrder) {
  auto h = running();
  RecordingCallback cb;
  RTS_UI8 request[4] = {1, 2, 3, 4};
  RTS_I32 id = 0;
  RTS_UI8 buffer[16];
  RTS_UI8* reply = buffer;
  RTS_UI32 size = sizeof buffer;
  // A null id or a zero-length request is refused before anything is queued. Asking for a reply
  // from an empty queue gives RESULT_NOT_FOUND.
  EXPECT_EQ(h->AsyncSendService(nullptr, request, 4, &cb), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->AsyncSendService(&id, request, 0, &cb), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->AsyncGetServiceReply(&id, &reply, &size, nullptr), RESULT_NOT_FOUND) << "empty queue";
  // While gate is set the first request cannot complete. All 32 requests therefore stay in the
  // queue, and the 33rd is rejected with the same RESULT_NOT_FOUND an empty queue gives.
  scripted->gate = true;  // the first request stays "being sent"
  std::vector<RTS_I32> ids;
  for (int i = 0; i < 32; ++i) {
    // Writing the index into the first byte lets the echoed reply show which request it belongs
    // to.
    request[0] = static_cast<RTS_UI8>(i);
    ASSERT_EQ(h->AsyncSendService(&id, request, 4, &cb), RESULT_OK) << i;
    ids.push_back(id);
  }
  EXPECT_EQ(h->AsyncSendService(&id, request, 4, &cb), RESULT_NOT_FOUND) << "the 33rd finds the queue full";
  EXPECT_EQ(h->AsyncGetServiceReply(&id, &reply, &size, nullptr), RESULT_NOT_READY);
  scripted->gate = false;
  for (int i = 0; i < 32; ++i) {
    // Starts at 7 so that a result of 0 proves the reply wrote it. size is reset on each pass
    // because the call uses it for both input and output.
    RTS_I32 result = 7;
    size = sizeof buffer;
    ASSERT_TRUE(eventually([&] { return h->AsyncGetServiceReply(&id, &reply, &size, &result) == RESULT_OK; })) << i;
    EXPECT_EQ(id, ids[static_cast<std::size_t>(i)]) << "replies in the order of the requests";
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], i);
    EXPECT_EQ(result, 0);
  }
  // One notification per completed request. The first of them has type 3.
  EXPECT_EQ(cb.taken().size(), 32u);
  EXPECT_EQ(cb.taken()[0].first, 3u);
}

TEST_F(Online, DestructorReturnsPromptlyInEveryState) {
  struct Case {
    const char* what;
    // Each case starts from a running handler and brings it into one state. reset() must then
    // finish within 2 s, whether keep-alive, a queued request or a lost connection is still
    // pending.
    std::function<void(Online&, TestHandler&)> bring;
  } cases[] = {
      {"never connected", [](Online&, TestHandler&) {}},
      {"running with keep-alive and queue", [](Online&, TestHandler& h) {
         h.ActivateKeepAlive();
         RTS_UI8 r[2] = {1, 2};
         RTS_I32 id = 0;
         h.AsyncSendService(&id, r, 2, nullptr);
       }},
      {"connection lost", [](Online& t, TestHandler& h) {
         // A channel result of -1 makes DeleteFile end the connection, as in ResultMapping.
         t.scripted->channel = -1;
         h.DeleteFile("x");
       }},
      {"disconnected", [](Online&, TestHandler& h) { h.Disconnect(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = running();
    c.bring(*this, *h);
    auto start = Clock::now();
    h.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  }
}

// A scan channel whose answers come from a thread of their own, as the name service's do.
class ScanChannel : public ScriptedChannel {
 public:
  using ScriptedChannel::ScriptedChannel;
  // Setting the shared release flag lets a waiting answer thread finish, so the join cannot block
  // forever on a held scan.
  ~ScanChannel() override {
    release = true;
    if (answers.joinable()) answers.join();
  }
  // Returns at once and answers later from its own thread once release is set. It sends one node
  // and then an end record with lResult -522 and bComplete 1. Both records live on that thread's
  // stack, so the callback must copy anything it keeps.
  RTS_I32 ScanNetwork(void* user, PF_PLC_FOUND found) override {
    answers = std::thread([user, found] {
      while (!release.load()) usleep(500);
      char addr[] = "0001", parent[] = "";
      RTS_WCHAR name[] = u"sim";
      PlcNodeInfo node{};
      node.pszAddr = addr;
      node.pszParentAddr = parent;
      node.wszNodeName = node.wszDeviceName = node.wszVendorName = name;
      found(user, &node);
      PlcNodeInfo end{};
      end.lResult = -522;
      end.bComplete = 1;
      found(user, &end);
    });
    return 0;
  }
  // Static, so one flag holds or frees every ScanChannel's answers. The scan test resets it before
  // use.
  static std::atomic<bool> release;
  std::thread answers;
};
std::atomic<bool> ScanChannel::release{false};

class ScanRecorder : public CZEVIzuduzuCallback {
 public:
  // Runs on the answer thread, so it copies the fields under the mutex. A null address is stored
  // as an empty string.
  RTS_I32 Notify(CZEVIzuduzu*, RTS_UI32 type, RTS_UINTPTR data) override {
    auto* node = reinterpret_cast<PlcNodeInfo*>(data);
    std::lock_guard lock(mutex);
    seen.push_back({type, node->lResult, node->bComplete, node->pszAddr ? node->pszAddr : ""});
    return 0;
  }
  struct Seen {
    RTS_UI32 type;
    RTS_I32 result;
    RTS_UI32 complete;
    std::string addr;
    // The defaulted equality lets the test compare whole recorded sequences.
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> taken() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<Seen> seen;
};

TEST_F(Online, ScanDeliversNodesThenTheEndAndASecondScanIsRefused) {
  auto h = std::make_unique<TestHandler>(&config, &desc, rt.logger);
  h->factory = [this](PlcConfig* c, PlcDeviceDesc* d, bool) { return new ScanChannel(c, d, rt.logger); };
  ScanRecorder cb;
  ScanChannel::release = false;
  // A scan without a callback is refused. A second scan while the first is still held returns
  // RESULT_SCAN_RUNNING.
  EXPECT_EQ(h->ScanNetwork(nullptr, nullptr), RESULT_INVALID_PARAMETER);
  ASSERT_EQ(h->ScanNetwork(nullptr, &cb), RESULT_OK);
  EXPECT_EQ(h->ScanNetwork(nullptr, &cb), RESULT_SCAN_RUNNING);
  ScanChannel::release = true;
  ASSERT_TRUE(eventually([&] { return cb.taken().size() == 2; }));
  // Both records arrive with type 4, and the channel's end result of -522 reaches the callback as
  // 13.
  EXPECT_EQ(cb.taken(), (std::vector<ScanRecorder::Seen>{{4, 0, 0, "0001"}, {4, 13, 1, ""}}));
  // Holds the next scan again. The handler accepts it only once the first scan has ended, hence
  // the polling.
  ScanChannel::release = false;
  ASSERT_TRUE(eventually([&] { return h->ScanNetwork(nullptr, &cb) == RESULT_OK; })) << "a new scan after the end";
  // the destructor waits for the running scan to end, and no longer
  std::thread ender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ScanChannel::release = true;
  });
  auto start = Clock::now();
  h.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  ender.join();
  EXPECT_EQ(cb.taken().size(), 4u);
}

}  // namespace
