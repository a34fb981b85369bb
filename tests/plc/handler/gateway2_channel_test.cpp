// The V2 gateway channel against our double of the gateway handler library: the library
// found or missing, the calls chosen by what it exports, both ways a request completes (the
// event with notifications, the hidden window's message), replies kept inside the caller's
// buffer, `Close` ending a wait from another thread, and the handler driving the channel.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway_lib/GHandleDouble.h"
#include "handler_fixture.h"
#include "plc/handler/PLCComGateway.h"
#include "plc/handler/PlcMessageWindow.h"
#include "plc/handler/PlcSymbolDesc.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"

namespace {

// Builds the per-build directory as GATEWAY_DOUBLE_DIR plus the variant plus a trailing slash. The
// same string is both the dlopen prefix here and the channel's pszDllDirectory, and make()
// compares against it to decide whether to rebind.
std::string library_dir(const std::string& variant) { return std::string(GATEWAY_DOUBLE_DIR) + variant + "/"; }

// The double of one build, loaded by the test as well so its state stays between channels.
GwDoubleState& double_of(const std::string& variant) {
  // Cached per variant for the whole process, so every later call for the same build returns the
  // same state object that the channel's own copy of the library writes into.
  static std::map<std::string, GwDoubleState*> loaded;
  auto it = loaded.find(variant);
  if (it != loaded.end()) return *it->second;
  // RTLD_NOW resolves every symbol at load time, so a broken build fails here rather than at a
  // later call. RTLD_LOCAL keeps one build's symbols from resolving references in another build
  // loaded afterwards.
  void* module = dlopen((library_dir(variant) + "GHandle.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  // EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function that
  // returns a reference.
  EXPECT_NE(module, nullptr) << dlerror();
  // The double's single entry point hands out its state object; everything the tests configure or
  // inspect goes through that pointer.
  auto get = reinterpret_cast<PF_GW_DOUBLE>(dlsym(module, "GwDouble"));
  EXPECT_NE(get, nullptr);
  // emplace returns the inserted pair, so the freshly fetched state is both cached and returned in
  // one step.
  return *loaded.emplace(variant, get()).first->second;
}

// Adapter installed by use() so the double signals completions through the runtime's event API.
void set_event(RTS_HANDLE event) { SysEventSet(event); }

// Matches a recorded call exactly, e.g. "GHndSymLogin()". The double's mutex is held because calls
// are recorded from other threads too, as in CloseFromAnotherThreadEndsTheWait, where a waiter
// thread calls into the library while this thread polls.
bool called(GwDoubleState& s, const std::string& call) {
  std::lock_guard lock(s.mutex);
  return std::find(s.calls.begin(), s.calls.end(), call) != s.calls.end();
}
// rfind at position 0 is a starts-with test. It checks whether a call was made at all, whatever
// its arguments.
bool called_prefix(GwDoubleState& s, const std::string& prefix) {
  std::lock_guard lock(s.mutex);
  for (const std::string& c : s.calls)
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

// A channel on one build of the double.
class Gateway2 : public ::testing::Test {
 protected:
  // Supplies the logger given to each channel and the log lookups (contains, has) used in the
  // assertions.
  HandlerRuntime runtime;
  PlcConfig config;
  PlcDeviceDesc desc{};
  std::unique_ptr<CPLCComGateway> channel;
  // Points into double_of's cache and is not owned. It stays null until use() binds a build.
  GwDoubleState* lib = nullptr;

  // The time-out of 1000 and two tries reappear as the library settings checked in
  // OpenTakesTheFirstOpenCallTheLibraryExports. Together they make the 2000 ms that a wait with no
  // completion takes in NotificationKindsDecideTheWait.
  Gateway2() {
    config.it = IT_GATEWAY;
    config.ulTimeout = 1000;
    config.ulNumTries = 2;
    config.bLogToFile = 1;
    config.ulLogFilter = 0xFFFFFFFF;
    config.pszName = PlcStrDup("gw");
    config.gwc = new PlcGatewayConfig;
    config.gwc->pszDeviceName = PlcStrDup("Tcp/Ip");
    config.gwc->pszAddress = PlcStrDup("192.168.1.20");
  }
  // The channel was given &desc, so it is destroyed first, while the description it points to is
  // still intact.
  ~Gateway2() override {
    channel.reset();
    ClearDeviceDesc(&desc);
  }
  // Binds a build and clears its state, then wires setEvent and post so the double can complete
  // requests through the runtime's event or a window message. It must run before make(), because
  // the channel looks for the library when it is constructed (see GetInitStatus in the
  // missing-library test).
  GwDoubleState& use(const std::string& variant) {
    lib = &double_of(variant);
    lib->Reset();
    lib->setEvent = &set_event;
    lib->post = &PlcWindowPost;
    PlcStrFree(config.pszDllDirectory);
    config.pszDllDirectory = PlcStrDup(library_dir(variant).c_str());
    return *lib;
  }
  CPLCComGateway& make(const std::string& variant) {
    // use() is skipped when the same build is already bound, so answers a test configured after
    // its own use() call survive; calling use() again would Reset them.
    if (lib == nullptr || config.pszDllDirectory == nullptr || library_dir(variant) != config.pszDllDirectory)
      use(variant);
    // Each make() replaces the previous channel with a fresh one built on the current config and
    // description.
    channel = std::make_unique<CPLCComGateway>(&config, &desc, runtime.logger);
    return *channel;
  }
  CPLCComGateway& open(const std::string& variant) {
    make(variant);
    // On a failed Open the channel is still returned, so the test goes on and reports its later
    // checks as well.
    EXPECT_EQ(channel->Open(), 0);
    return *channel;
  }
  void int_param(const char* name, RTS_UI32 value) {
    PlcParamValue v{PLC_PARAM_INT, {}};
    v.v.ulValue = value;
    AddDeviceParam(&desc, name, &v);
  }
  void text_param(const char* name, const char* value) {
    PlcParamValue v{PLC_PARAM_STRING, {}};
    v.v.pszValue = const_cast<char*>(value);
    AddDeviceParam(&desc, name, &v);
  }
  // Completes the channel's request now with these notifications.
  void notify(std::vector<GwNotification> rows) {
    // Appends under the double's mutex, then sets the double's event, so the pending rows are
    // there before the channel wakes to read them.
    std::lock_guard lock(lib->mutex);
    for (const GwNotification& n : rows) lib->pending.push_back(n);
    SysEventSet(lib->event);
  }
};

// ---- the library and what it exports ----------------------------------------------------------

TEST_F(Gateway2, MissingLibraryLeavesTheChannelUninitialisedAndEveryCallFails) {
  // The working directory holds no GHandle.so. The trailing slash matches the form library_dir
  // produces.
  config.pszDllDirectory = PlcStrDup((std::filesystem::current_path().string() + "/").c_str());
  CPLCComGateway c(&config, &desc, runtime.logger);
  // The failed library lookup shows at construction, and afterwards Open, Login and Close each
  // answer -1.
  EXPECT_EQ(c.GetInitStatus(), PLCCOMSTATUS_NO_DLL_FOUND);
  EXPECT_EQ(c.Open(), -1);
  EXPECT_EQ(c.Login(), -1);
  EXPECT_EQ(c.Close(), -1);
}

// A library that exports none of the entry points: each operation answers its failure.
TEST_F(Gateway2, EveryOperationChecksItsEntryPoints) {
  // The "bare" build loads, so the status is READY; the failures below come from each operation
  // finding its entry points missing.
  CPLCComGateway& c = make("bare");
  EXPECT_EQ(c.GetInitStatus(), PLCCOMSTATUS_READY);
  char name[16] = "x";
  RTS_UI32 count = 0;
  PlcSymbolDesc* symbols = nullptr;
  RTS_UI8 request[1] = {16};
  RTS_I32 verdict = 0;
  // Each row pairs a call with its expected code. The -517 rows show that a null buffer or a zero
  // length is rejected as its own case rather than as the missing-entry-point -1. GetSymbols gives
  // -1 without a count pointer but -503 with one.
  struct Row {
    const char* what;
    std::function<RTS_I32()> call;
    RTS_I32 expected;
  } rows[] = {
      {"Open", [&] { return c.Open(); }, -1},
      {"Login", [&] { return c.Login(); }, -1},
      {"Logout", [&] { return c.Logout(); }, -1},
      {"SetProjectName", [&] { return c.SetProjectName("p"); }, -1},
      {"CheckProjectIds", [&] { return c.CheckProjectIds(); }, -301},
      {"GetProjectName", [&] { return c.GetProjectName(name, sizeof name); }, -1},
      {"GetProjectName without buffer", [&] { return c.GetProjectName(nullptr, 5); }, -517},
      {"GetProjectName of length 0", [&] { return c.GetProjectName(name, 0); }, -517},
      {"LoadSymbols", [&] { return c.LoadSymbols(); }, -1},
      {"LoadSymbolsOffline", [&] { return c.LoadSymbolsOffline(); }, -1},
      {"DeleteSymbols", [&] { return c.DeleteSymbols(); }, -1},
      {"GetSymbols without count", [&] { return c.GetSymbols(&symbols, nullptr); }, -1},
      {"GetSymbols", [&] { return c.GetSymbols(&symbols, &count); }, -503},
      {"DefineVarList", [&] { c.DefineVarList(nullptr, 0, 0, 0, &verdict); return verdict; }, -1},
      {"DeleteVarList", [&] { return c.DeleteVarList(nullptr, 0); }, -1},
      {"SendVarList", [&] { return c.SendVarList(nullptr, nullptr, nullptr, nullptr, 0, nullptr); }, -1},
      {"ReadVarList", [&] { return c.ReadVarList(nullptr, nullptr, nullptr); }, -1},
      {"GetVarListValues", [&] { return c.GetVarListValues(nullptr, nullptr, nullptr); }, -1},
      {"WriteVarList", [&] { return c.WriteVarList(nullptr, 0, nullptr, nullptr); }, -1},
      {"WriteVars", [&] { return c.WriteVars(nullptr, 0, nullptr, nullptr); }, -1},
      {"SendService", [&] { return c.SendService(request, 1, nullptr, nullptr); }, -1},
      {"Close", [&] { return c.Close(); }, -1},
  };
  // Streaming row.what labels which call failed.
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;
}

// ---- gateway parameters ----------------------------------------------------------------------

TEST(Gateway2Password, ScrambledByRotatingEachByteOneToSevenBits) {
  struct Row {
    const char* plain;
    std::vector<RTS_UI8> scrambled;
  } rows[] = {
      {"abc", {0xC2, 0x89, 0x1B}},
      // The eighth byte starts the rotations over at one bit.
      {"\x01\x01\x01\x01\x01\x01\x01\x01", {0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x02}},
      {"\x80\xFF", {0x01, 0xFF}},
      {"", {}},
  };
  for (const Row& row : rows) {
    std::string text = row.plain;
    // Scrambles in place through data(). Building text from row.plain stops at the first NUL, so
    // the empty row stays empty. In the last row, 0x80 rotated by one bit wraps its top bit round
    // to 0x01, and 0xFF is unchanged by any rotation.
    CPLCComGateway::ScramblePassword(text.data());
    EXPECT_EQ(std::vector<RTS_UI8>(text.begin(), text.end()), row.scrambled) << row.plain;
  }
}

// The device name picks the parameter kind. The match ignores case, since "tcp/IP" gives TCP/IP. A
// null name also gives TCP/IP, no gateway record at all gives Local, and "Serial" sets no
// parameters.
TEST_F(Gateway2, GatewayParametersFollowTheDeviceName) {
  struct Row {
    const char* device;  // "-" for no gateway record
    RTS_I32 kind;        // 0: no parameters set at all
  } rows[] = {
      {"Tcp/Ip", GHND_GP_TCPIP}, {"tcp/IP", GHND_GP_TCPIP}, {nullptr, GHND_GP_TCPIP},
      {"Local", GHND_GP_LOCAL},  {"-", GHND_GP_LOCAL},     {"Serial", 0},
  };
  for (const Row& row : rows) {
    // Resets the double for each row; make() below then keeps that state because the directory
    // already matches.
    GwDoubleState& s = use("handle");
    // Each row rebuilds the gateway record. For the "-" row it is left null.
    delete config.gwc;
    config.gwc = nullptr;
    if (row.device == nullptr || std::strcmp(row.device, "-") != 0) {
      config.gwc = new PlcGatewayConfig;
      config.gwc->pszDeviceName = PlcStrDup(row.device);
      config.gwc->pszAddress = PlcStrDup("10.1.2.3");
      config.gwc->pszPassword = PlcStrDup("abc");
    }
    make("handle");
    SCOPED_TRACE(row.device ? row.device : "(none)");
    // SetGP is called exactly when a kind is expected, so "Serial" leaves the library untouched.
    EXPECT_EQ(called_prefix(s, "GHndClientSetGP("), row.kind != 0);
    EXPECT_EQ(s.gpKind, row.kind);
    if (row.kind == GHND_GP_TCPIP) {
      // 264 bytes: two little-endian 16-bit fields, then a 260-byte address field at offset 4.
      // With no port configured, the fields read 1210 and 1211.
      ASSERT_EQ(s.gpBlock.size(), 264u);
      EXPECT_EQ(s.gpBlock[0] | s.gpBlock[1] << 8, 1210);
      EXPECT_EQ(s.gpBlock[2] | s.gpBlock[3] << 8, 1211);
      EXPECT_STREQ(reinterpret_cast<const char*>(s.gpBlock.data() + 4), "10.1.2.3");
    } else {
      EXPECT_TRUE(s.gpBlock.empty());
    }
    if (row.kind != 0) {
      // The password reaches the library only when there is a gateway record. Its bytes are those
      // of "abc" in the first scramble row above.
      EXPECT_EQ(s.gpPasswordGiven, config.gwc != nullptr);
      if (config.gwc) {
        EXPECT_EQ(s.gpPassword, "\xC2\x89\x1B");
      }
    }
    // Released before the next row's use() resets the double under it.
    channel.reset();
  }
}

// A 400-character address keeps 259 characters plus the terminator in the 260-byte field. Port
// 65535 plus one is 65536, which wraps to 0 in 16 bits.
TEST_F(Gateway2, AddressLongerThanItsFieldIsCutAndEnded) {
  GwDoubleState& s = use("handle");
  std::string address(400, 'a');
  PlcStrFree(config.gwc->pszAddress);
  config.gwc->pszAddress = PlcStrDup(address.c_str());
  config.gwc->ulPort = 65535;
  make("handle");
  ASSERT_EQ(s.gpBlock.size(), 264u);
  EXPECT_EQ(s.gpBlock[2] | s.gpBlock[3] << 8, 0);  // the port plus one as a 16-bit value
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(s.gpBlock.data() + 4), 260), 259u);
}

// The device table of the gateway names the device; its parameters are set by name or number.
TEST_F(Gateway2, DeviceFromTheGatewayTableGetsTheParameters) {
  // The same device setup is checked in the handle build and in the event build.
  for (const char* variant : {"handle", "event"}) {
    SCOPED_TRACE(variant);
    GwDoubleState& s = use(variant);
    // The double's table knows "Tcp/Ip" with parameter Baud as number 7 and Mode as number 12.
    s.devices["Tcp/Ip"] = {{"Baud", 7}, {"Mode", 12}};
    ClearDeviceDesc(&desc);
    desc.pszName = PlcStrDup("Tcp/Ip (Level 4)");
    desc.pszInstance = PlcStrDup("line1");
    // The project name is set once on the shared config and kept for the second variant.
    config.pszProjectName = config.pszProjectName ? config.pszProjectName : PlcStrDup("Plant.pro");
    // "Baud" is found by name, "12" by decimal number (Mode), and "0x7" by hex number (Baud). "-7"
    // is not taken as a number: it is looked up by name and sets nothing, and "Unknown" sets
    // nothing either, which gives the three values checked below.
    text_param("Baud", "19200");
    int_param("12", 3);
    int_param("0x7", 1);
    int_param("-7", 5);
    int_param("Unknown", 9);
    make(variant);
    // The lookup uses "Tcp/Ip" although the description is named "Tcp/Ip (Level 4)".
    EXPECT_TRUE(called(s, "GHndDevTabGetDeviceByName(Tcp/Ip)"));
    EXPECT_TRUE(called(s, "GHndDevDescSetInstanceName(line1)"));
    EXPECT_TRUE(called(s, "GHndDevDescSetProjectName(Plant.pro)"));
    EXPECT_TRUE(called(s, "GHndDevDescGetParameterByName(-7)"));
    EXPECT_EQ(s.paramValues, (std::vector<std::string>{"Baud=19200", "Mode=3", "Baud=1"}));
    EXPECT_TRUE(called(s, "GHndDevDescDuplicate(Tcp/Ip)"));
    channel.reset();
    // Tables, found devices, parameters and descriptions all went back to the library.
    EXPECT_TRUE(s.live.empty());
  }
}

// When the gateway connect is refused, no device lookup happens, and the channel still releases
// everything it took from the library.
TEST_F(Gateway2, UnreachableGatewayOrUnknownDeviceKeepsTheEmptyDescription) {
  GwDoubleState& s = use("handle");
  s.answers["GHndClientGConnectGatewayEx"] = -1;
  desc.pszName = PlcStrDup("Tcp/Ip");
  make("handle");
  EXPECT_FALSE(called_prefix(s, "GHndDevTabGetDeviceByName"));
  channel.reset();
  EXPECT_TRUE(s.live.empty());
  // A fresh use() clears the refusal and the device table, so the lookup runs but finds nothing
  // and the description is not duplicated.
  use("handle");
  make("handle");
  EXPECT_TRUE(called(s, "GHndDevTabGetDeviceByName(Tcp/Ip)"));
  EXPECT_FALSE(called_prefix(s, "GHndDevDescDuplicate"));
  channel.reset();
  EXPECT_TRUE(s.live.empty());
}

// ---- open and close ----------------------------------------------------------------------------

TEST_F(Gateway2, OpenTakesTheFirstOpenCallTheLibraryExports) {
  // The handle build answers with its G-prefixed calls; the event and window builds use the plain
  // ones. The window build opens through GHndSymOpenChannel rather than the Ex3 call.
  struct Row {
    const char* variant;
    const char* connect;
    const char* open;
    const char* disconnect;
  } rows[] = {
      {"handle", "GHndClientGConnectGatewayEx()", "GHndSymGOpenChannelEx3(0,1)", "GHndClientGDisconnectGateway()"},
      {"event", "GHndClientConnectGatewayEx()", "GHndSymOpenChannelEx3(0,1)", "GHndClientDisconnectGateway()"},
      {"window", "GHndClientConnectGatewayEx()", "GHndSymOpenChannel(14131)", "GHndClientDisconnectGateway()"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variant);
    GwDoubleState& s = use(row.variant);
    CPLCComGateway& c = open(row.variant);
    EXPECT_TRUE(called(s, row.connect));
    EXPECT_TRUE(called(s, row.open));
    // The window build does not export the byte-order call, so it appears only for the other two
    // builds.
    EXPECT_EQ(called(s, "GHndSymSetMotorola(0)"), std::strcmp(row.variant, "window") != 0);
    // The values 1000 and 2 are the fixture's configured time-out and tries.
    EXPECT_TRUE(called(s, "GHndClientSetDWord(2,1000)"));
    EXPECT_TRUE(called(s, "GHndClientSetDWord(1,2)"));
    EXPECT_TRUE(called(s, "GHndClientSetDWord(12,1)"));
    EXPECT_EQ(c.Close(), 0);
    EXPECT_TRUE(called(s, "GHndSymCloseChannel()"));
    EXPECT_TRUE(called(s, row.disconnect));
    // Reopened after a close.
    EXPECT_EQ(c.Open(), 0);
    channel.reset();
  }
  // Checked once after the loop, since the log collects every row's output.
  EXPECT_TRUE(runtime.contains("CPLCComGateway: WindowThread (Id = 0x"));
}

// Motorola byte order needs the library's byte-order call: without it the open fails, and
// what it opened is left to Close.
TEST_F(Gateway2, MotorolaOrderWithoutTheByteOrderCallFailsTheOpen) {
  // With Motorola order set, the window build, which lacks the byte-order call, fails the open.
  // Clearing the recorded calls leaves only what this Open does: no settings and no disconnect.
  // The disconnect happens at Close. The handle build then passes 1 to GHndSymSetMotorola.
  config.bMotorola = 1;
  GwDoubleState& s = use("window");
  CPLCComGateway& c = make("window");
  s.calls.clear();
  EXPECT_EQ(c.Open(), -1);
  EXPECT_FALSE(called_prefix(s, "GHndClientSetDWord"));
  EXPECT_FALSE(called(s, "GHndClientDisconnectGateway()"));
  EXPECT_EQ(c.Close(), 0);
  EXPECT_TRUE(called(s, "GHndClientDisconnectGateway()"));
  use("handle");
  EXPECT_EQ(make("handle").Open(), 0);
  EXPECT_TRUE(called(*lib, "GHndSymSetMotorola(1)"));
}

TEST_F(Gateway2, AlternateSymbolFileOpensInModeThree) {
  // The alternate-symbol-file parameter changes the open mode, the second argument, from 1 to 3.
  int_param("AllowAlternateSymbolfile", 1);
  GwDoubleState& s = use("event");
  open("event");
  EXPECT_TRUE(called(s, "GHndSymOpenChannelEx3(0,3)"));
}

// Each row refuses one call. A refused connect leaves nothing to disconnect, while a refused
// channel open disconnects the gateway it reached. In every row no settings are sent and the
// channel handle stays invalid.
TEST_F(Gateway2, FailedOpenDisconnectsAndStopsTheWindowTask) {
  struct Row {
    const char* variant;
    const char* refused;
    RTS_I64 answer;
    const char* disconnect;  // null: nothing to disconnect
  } rows[] = {
      {"handle", "GHndClientGConnectGatewayEx", -1, nullptr},
      {"handle", "GHndSymGOpenChannelEx3", -1, "GHndClientGDisconnectGateway()"},
      {"event", "GHndClientConnectGatewayEx", 0, nullptr},
      {"event", "GHndSymOpenChannelEx3", -1, "GHndClientDisconnectGateway()"},
      {"window", "GHndSymOpenChannel", -1, "GHndClientDisconnectGateway()"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variant) + " " + row.refused);
    GwDoubleState& s = use(row.variant);
    s.answers[row.refused] = row.answer;
    CPLCComGateway& c = make(row.variant);
    EXPECT_EQ(c.Open(), -1);
    EXPECT_TRUE(rts_invalid(c.GetChannelHandle()));
    if (row.disconnect) {
      EXPECT_TRUE(called(s, row.disconnect));
    }
    EXPECT_FALSE(called_prefix(s, "GHndClientSetDWord"));
    channel.reset();
  }
}

// ---- completion by event and by window message -------------------------------------------

class Gateway2Modes : public Gateway2, public ::testing::WithParamInterface<const char*> {};

// Runs once per completion path. A login size of 512, larger than the configured buffer, is pushed
// to the library and logged. CheckProjectIds gives 0 while the ids agree, PLCCOM_PROJECT_CHANGED
// once the controller's id differs, and -1 when the controller gives 0.
TEST_P(Gateway2Modes, RequestsCompleteAndResultsAreFetched) {
  GwDoubleState& s = use(GetParam());
  s.loginSize = 512;
  s.plcState = 5;
  CPLCComGateway& c = open(GetParam());
  EXPECT_EQ(c.Login(), 0);
  EXPECT_TRUE(called(s, "GHndSymSetTargetBufferSize(512)"));
  EXPECT_TRUE(runtime.contains("CPLCComGateway: Target buffer size adapted to plc = 512"));
  RTS_I32 state = -1;
  EXPECT_EQ(c.GetPlcStatus(&state), 0);
  EXPECT_EQ(state, 5);
  EXPECT_EQ(c.CheckConnection(), 0);
  EXPECT_EQ(c.CheckProjectIds(), 0);
  s.plcProjectId = 0x9999;
  EXPECT_EQ(c.CheckProjectIds(), PLCCOM_PROJECT_CHANGED);
  s.plcProjectId = 0;
  EXPECT_EQ(c.CheckProjectIds(), -1);
  EXPECT_EQ(c.Logout(), 0);
  // A Logout answer of 0 is a failure.
  s.answers["GHndSymLogout"] = 0;
  EXPECT_EQ(c.Logout(), -1);
}

TEST_P(Gateway2Modes, LoginKeepsASmallerConfiguredBufferAndFallsBackToThePlainResult) {
  // A configured 256 is smaller than the controller's 512, so no buffer size is sent.
  config.ulBufferSize = 256;
  GwDoubleState& s = use(GetParam());
  s.loginSize = 512;
  CPLCComGateway& c = open(GetParam());
  EXPECT_EQ(c.Login(), 0);
  EXPECT_FALSE(called_prefix(s, "GHndSymSetTargetBufferSize"));
  // When both result calls refuse, Login fails. When the plain result call answers 1, Login
  // succeeds although the Ex call refused, so the plain call is the fallback.
  s.answers["GHndSymLoginResultEx"] = 0;
  s.answers["GHndSymLoginResult"] = 0;
  EXPECT_EQ(c.Login(), -1);
  s.answers["GHndSymLoginResult"] = 1;
  EXPECT_EQ(c.Login(), 0);
  // A refused login request fails before any result is asked for.
  s.answers["GHndSymLogin"] = 0;
  EXPECT_EQ(c.Login(), -1);
}

TEST_P(Gateway2Modes, ReplyGoesToTheCallerOnlyWithinItsBuffer) {
  GwDoubleState& s = use(GetParam());
  s.reply = {1, 2, 3, 4, 5};
  CPLCComGateway& c = open(GetParam());
  RTS_UI8 request[] = {16};

  // Allocated for the caller.
  RTS_UI8* reply = nullptr;
  RTS_UI32 length = 0;
  EXPECT_EQ(c.SendService(request, 1, &reply, &length), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::vector<RTS_UI8>(reply, reply + length), s.reply);
  EXPECT_EQ(s.request, std::vector<RTS_UI8>{16});
  delete[] reply;

  // The caller's buffer: large enough, then too small (guard bytes stay).
  RTS_UI8 buffer[8];
  std::memset(buffer, 0xEE, sizeof buffer);
  reply = buffer;
  length = 8;
  // Eight bytes hold the five-byte reply, so it is copied and length becomes 5.
  EXPECT_EQ(c.SendService(request, 1, &reply, &length), 0);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::vector<RTS_UI8>(buffer, buffer + 5), s.reply);
  std::memset(buffer, 0xEE, sizeof buffer);
  // Three bytes cannot hold five. The call answers PLCCOM_BUFFER_SIZE, leaves length at 3, and
  // writes nothing, so all eight guard bytes stay 0xEE.
  length = 3;
  EXPECT_EQ(c.SendService(request, 1, &reply, &length), PLCCOM_BUFFER_SIZE);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::vector<RTS_UI8>(buffer, buffer + 8), std::vector<RTS_UI8>(8, 0xEE));
  // A reply pointer without a length pointer is rejected outright.
  EXPECT_EQ(c.SendService(request, 1, &reply, nullptr), PLCCOM_INVALID_PARAMETER);

  // No reply pointer: read and dropped. A short read is a failure, with no length given.
  EXPECT_EQ(c.SendService(request, 1, nullptr, nullptr), 0);
  // After a short read the call answers -1 and leaves length at its 77. reply is still released in
  // case the channel allocated it.
  s.shortRead = 1;
  length = 77;
  reply = nullptr;
  EXPECT_EQ(c.SendService(request, 1, &reply, &length), -1);
  EXPECT_EQ(length, 77u);
  delete[] reply;
  s.shortRead = 0;

  // An empty reply.
  s.reply.clear();
  length = 8;
  reply = buffer;
  EXPECT_EQ(c.SendService(request, 1, &reply, &length), 0);
  EXPECT_EQ(length, 0u);
  // A refused write fails the request before anything is read.
  s.answers["GHndClientWrite"] = 0;
  EXPECT_EQ(c.SendService(request, 1, nullptr, nullptr), -1);
}

TEST_P(Gateway2Modes, CloseFromAnotherThreadEndsTheWait) {
  // The runtime clock stands still: only Close can end the wait.
  struct Frozen {
    // Time never moves, so no time-out can end the wait.
    static RTS_UI64 now(void*) { return 5000000000ull; }
    static void sleep(void*, RTS_UI32) {}
    static RTS_UI32 wait(void*, RTS_UI32 ms) { return ms; }
  };
  // Installed only after Open, so the open itself runs on the normal clock.
  SysTimeClock frozen{&Frozen::now, &Frozen::sleep, nullptr, &Frozen::wait};
  GwDoubleState& s = use(GetParam());
  // hold keeps the double from completing, so the request stays pending.
  s.hold = true;
  s.reply = {1, 2};
  CPLCComGateway& c = open(GetParam());
  SysTimeSetClock(&frozen);
  std::atomic<RTS_I32> result{1};
  RTS_UI8* reply = nullptr;
  RTS_UI32 length = 0;
  std::thread waiter([&] {
    RTS_UI8 request[] = {16};
    result = c.SendService(request, 1, &reply, &length);
  });
  while (!called(s, "GHndClientWrite()")) usleep(1000);
  EXPECT_EQ(c.Close(), 0);
  waiter.join();
  SysTimeSetClock(nullptr);
  // Close ends the wait with -1, nothing is allocated for the reply, and no read is attempted.
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(reply, nullptr);
  EXPECT_FALSE(called_prefix(s, "GHndClientRead"));
}

// A held request gives up with -1. Its late completion then arrives just before the next request,
// which the library also holds. GetPlcStatus answering -1 shows that the channel did not take the
// stale completion as its own.
TEST_F(Gateway2, CompletionAfterItsWaitGaveUpIsNotTheNextRequests) {
  ManualClock clock;
  for (const char* variant : {"handle", "event"}) {
    SCOPED_TRACE(variant);
    GwDoubleState& s = use(variant);
    CPLCComGateway& c = open(variant);
    s.hold = true;
    RTS_UI8 request[] = {16};
    EXPECT_EQ(c.SendService(request, 1, nullptr, nullptr), -1);
    // The late completion of that request, then a request the library keeps.
    notify({{2, 0}});
    RTS_I32 state = 0;
    EXPECT_EQ(c.GetPlcStatus(&state), -1);
    channel.reset();
  }
}

// Each Gateway2Modes test runs on the handle, event and window builds.
INSTANTIATE_TEST_SUITE_P(Completion, Gateway2Modes, ::testing::Values("handle", "event", "window"));

// In the window build, one failed completion makes every later wait answer -301, even after the
// double reports success again. A Close followed by Open clears it.
TEST_F(Gateway2, FailedWindowCompletionFailsEveryWaitUntilTheNextOpen) {
  GwDoubleState& s = use("window");
  CPLCComGateway& c = open("window");
  s.windowCompletion = GHND_WM_FAILED;
  EXPECT_EQ(c.Login(), -301);
  s.windowCompletion = GHND_WM_DONE;
  EXPECT_EQ(c.Login(), -301);
  RTS_I32 state = 0;
  EXPECT_EQ(c.GetPlcStatus(&state), -301);
  EXPECT_EQ(c.Close(), 0);
  EXPECT_EQ(c.Open(), 0);
  EXPECT_EQ(c.Login(), 0);
}

// Two channels in window mode each take their own completions.
TEST_F(Gateway2, TwoWindowChannelsKeepTheirCompletionsApart) {
  // The second channel shares the config, description and double, and s.wnd then holds the window
  // of the channel opened last.
  GwDoubleState& s = use("window");
  CPLCComGateway& first = open("window");
  RTS_HANDLE firstWindow = s.wnd;
  CPLCComGateway second(&config, &desc, runtime.logger);
  ASSERT_EQ(second.Open(), 0);
  ASSERT_NE(s.wnd, firstWindow);
  // The library answers the first channel's request on the first channel's window.
  s.wnd = firstWindow;
  s.plcState = 3;
  RTS_I32 state = 0;
  EXPECT_EQ(first.GetPlcStatus(&state), 0);
  EXPECT_EQ(state, 3);
  // The second channel is closed here; the fixture's destructor closes the first.
  EXPECT_EQ(second.Close(), 0);
}

// A post to a window that is gone fails instead of reaching it.
TEST(Gateway2Window, PostsToAClosedWindowFail) {
  HandlerRuntime runtime;
  // The callback is a capture-less lambda so it converts to a function pointer, hence the static
  // counter.
  static std::atomic<int> seen;
  seen = 0;
  RTS_HANDLE w = PlcWindowCreate([](void*, RTS_UI32 msg, RTS_UINTPTR, RTS_INTPTR) { seen += msg == 7; }, nullptr);
  EXPECT_EQ(PlcWindowPost(w, 7, 0, 0), ERR_OK);
  EXPECT_EQ(PlcWindowPost(w, PLC_WM_CLOSE, 0, 0), ERR_OK);
  // Run handles the queue until the close message, so seen counts the single message 7. After
  // Destroy, both posting and running answer ERR_PARAMETER.
  EXPECT_EQ(PlcWindowRun(w, nullptr), ERR_OK);
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(PlcWindowDestroy(w), ERR_OK);
  EXPECT_EQ(PlcWindowPost(w, 7, 0, 0), ERR_PARAMETER);
  EXPECT_EQ(PlcWindowRun(w, nullptr), ERR_PARAMETER);
}

// ---- notifications -------------------------------------------------------------------------

TEST_F(Gateway2, NotificationKindsDecideTheWait) {
  ManualClock clock;
  // Each row's notifications are queued, then one wait runs. Examples: kind 5 alone waits the
  // whole 2 × 1000 ms and answers -1, while kind 5 followed by kind 2 takes the 2 and its value 3.
  // Kind 6 with value 1 and nothing after waits at least 60000 ms. With a following kind 2 it
  // answers 0 but reports -513 through out. Kinds 3, 4 and 7 answer -1 at once and leave out at 0.
  struct Row {
    std::vector<GwNotification> notifications;
    RTS_I32 result, outResult;
    RTS_UI32 value;
    RTS_UI32 minWaitedMs;  // time the wait took on the runtime clock, at least
  } rows[] = {
      {{{0, 7}}, 0, 0, 7, 0},
      {{{2, 9}}, 0, 0, 9, 0},
      {{{1, 0}}, -301, -301, 0, 0},
      {{{5, 0}, {2, 3}}, 0, 0, 3, 0},
      {{{5, 0}}, -1, -1, 0, 2000},
      {{{6, 1}, {2, 4}}, 0, -513, 4, 0},
      {{{6, 1}}, -1, -1, 0, 60000},
      {{{6, 2}}, -513, 0, 0, 0},
      {{{6, 4}}, -513, 0, 0, 0},
      {{{6, 3}}, -516, 0, 0, 0},
      {{{6, 9}, {2, 1}}, 0, -2, 1, 0},
      {{{6, 9}}, -1, -1, 0, 1000},
      {{{3, 0}}, -1, 0, 0, 0},
      {{{4, 0}}, -1, 0, 0, 0},
      {{{7, 0}}, -1, 0, 0, 0},
      {{}, -1, -1, 0, 2000},  // nothing completes: the configured tries times the time-out
  };
  CPLCComGateway& c = open("handle");
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.notifications.size()) + " notifications, first kind " +
                 (row.notifications.empty() ? "-" : std::to_string(row.notifications[0].kind)) + " value " +
                 (row.notifications.empty() ? "-" : std::to_string(row.notifications[0].value)));
    if (!row.notifications.empty()) notify(row.notifications);
    RTS_UI32 before = SysTimeGetMs();
    RTS_I32 out = 12345;
    RTS_UI32 value = 0;
    EXPECT_EQ(c.WaitForNotification(&out, 0, &value), row.result);
    EXPECT_EQ(out, row.outResult);
    EXPECT_EQ(value, row.value);
    // Elapsed time is read on the runtime clock, not the wall clock.
    EXPECT_GE(SysTimeGetMs() - before, row.minWaitedMs);
    // Leftover rows are cleared under the mutex so the next row starts with nothing pending.
    std::lock_guard lock(lib->mutex);
    lib->pending.clear();
  }
  // A library that gives no notification.
  lib->nullNotification = true;
  notify({{2, 1}});
  EXPECT_EQ(c.WaitForNotification(nullptr, 0, nullptr), -1);
}

// A completion already there is taken even when the clock passed the whole time-out between
// two reads (a stalled process; the runtime's own tasks moving a test clock on).
TEST_F(Gateway2, CompletionThereIsTakenWhateverTheClockDid) {
  struct Leaping {
    // Every read of the clock moves it on 5 s, which passes the 2000 ms total time-out between any
    // two reads.
    static RTS_UI64 now(void* self) { return static_cast<std::atomic<RTS_UI64>*>(self)->fetch_add(5000000000ull); }
    static void sleep(void*, RTS_UI32) {}
    // The wait returns at once, so the loop always goes back to reading the clock.
    static RTS_UI32 wait(void*, RTS_UI32) { return 0; }
  };
  static std::atomic<RTS_UI64> ns{1000000000ull};
  SysTimeClock leaping{&Leaping::now, &Leaping::sleep, &ns, &Leaping::wait};
  SysTimeSetClock(&leaping);
  CPLCComGateway& c = open("handle");
  notify({{2, 5}});
  RTS_I32 out = 12345;
  RTS_UI32 value = 0;
  // The pending completion is still taken, with out 0 and value 5.
  EXPECT_EQ(c.WaitForNotification(&out, 0, &value), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(value, 5u);
  // Nothing there: the leap still ends the wait.
  EXPECT_EQ(c.WaitForNotification(&out, 0, &value), -1);
  SysTimeSetClock(nullptr);
}

TEST_F(Gateway2, ChangedSymbolsWaitALongerTimeThanConfigured) {
  ManualClock clock;
  CPLCComGateway& c = open("handle");
  notify({{6, 1}});
  RTS_UI32 before = SysTimeGetMs();
  RTS_I32 out = 0;
  // A time-out of 500 is asked for, yet the wait lasts at least 60000 ms.
  EXPECT_EQ(c.WaitForNotification(&out, 500, nullptr), -1);
  // Measured on the runtime clock, which the runtime's own tasks move on as well.
  EXPECT_GE(SysTimeGetMs() - before, 60000u);
}

// ---- symbols --------------------------------------------------------------------------------

class Gateway2Symbols : public Gateway2 {
 protected:
  void symbols(GwDoubleState& s, std::initializer_list<GHndSymbol> list) { s.symbols = list; }
};

TEST_F(Gateway2Symbols, OnlineSymbolsBecomeDescriptorsPointingIntoTheLibrarysList) {
  GwDoubleState& s = use("handle");
  // Two symbols; the access fields hold one or two characters.
  symbols(s, {{"PLC_PRG.a", "INT", 1, 4, 2, {'w', 'x'}}, {"PLC_PRG.b", "BOOL", 2, 8, 1, {'r', 0}}});
  CPLCComGateway& c = open("handle");
  PlcSymbolDesc* list = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(c.GetSymbols(&list, &count), 0);
  EXPECT_TRUE(called(s, "GHndSymLoadSymbolsEx(0)"));
  ASSERT_EQ(count, 2u);
  // EXPECT_EQ on char* compares pointers, so the descriptors point at the double's own strings
  // rather than at copies.
  EXPECT_EQ(list[0].pszName, s.symbols[0].pszName);
  EXPECT_EQ(list[0].pszType, s.symbols[0].pszType);
  EXPECT_EQ(list[0].ulTypeCode, c.TypeCodeFromName("INT", 2));
  EXPECT_NE(list[0].ulTypeCode, c.TypeCodeFromName("BOOL", 1));
  EXPECT_EQ(list[0].usArea, 1);
  EXPECT_EQ(list[0].ulOffset, 4u);
  EXPECT_EQ(list[0].ulSize, 2u);
  // The access field {'w','x'} gives "w": only its first character reaches the descriptor.
  EXPECT_STREQ(list[0].szAccess, "w");
  EXPECT_STREQ(list[1].szAccess, "r");

  // The controller's list grows: the descriptors follow it, never a stale, shorter array.
  s.symbols.push_back({"PLC_PRG.c", "DINT", 1, 12, 4, {'w', 0}});
  ASSERT_EQ(c.LoadSymbols(), 0);
  ASSERT_EQ(c.GetSymbols(&list, &count), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(list[2].pszName, "PLC_PRG.c");
  // Same count, new list: the descriptors follow it too (ASan sees a stale one).
  s.symbols = {{"X.a", "INT", 1, 0, 2, {'w', 0}}, {"X.b", "INT", 1, 2, 2, {'w', 0}}, {"X.c", "INT", 1, 4, 2, {'w', 0}}};
  // shrink_to_fit puts the new three-entry list in fresh storage, so a descriptor array kept from
  // before would point at freed memory.
  s.symbols.shrink_to_fit();
  ASSERT_EQ(c.GetSymbols(&list, &count), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(list[2].pszName, "X.c");

  EXPECT_EQ(c.DeleteSymbols(), 0);
  EXPECT_TRUE(called(s, "GHndSymDeleteSymbols()"));
  // A second DeleteSymbols finds nothing loaded and answers -1.
  EXPECT_EQ(c.DeleteSymbols(), -1);
  // A refused symbol fetch answers -503.
  s.answers["GHndSymGetAllSymbols"] = 0;
  EXPECT_EQ(c.GetSymbols(&list, &count), -503);
}

TEST_F(Gateway2Symbols, LoadingReportsChangedSymbols) {
  GwDoubleState& s = use("handle");
  CPLCComGateway& c = open("handle");
  // script sets the notifications the double sends for the load. Kind 6 with value 1, then kind 2,
  // reports PLCCOM_PROJECT_CHANGED. A lone kind 1 lets the load answer 0.
  s.script = {{6, 1}, {2, 0}};
  EXPECT_EQ(c.LoadSymbols(), PLCCOM_PROJECT_CHANGED);
  s.script = {{1, 0}};
  EXPECT_EQ(c.LoadSymbols(), 0);
  s.answers["GHndSymLoadSymbolsEx"] = 0;
  EXPECT_EQ(c.LoadSymbols(), -1);
}

// Offline loading needs no Open. It needs a project name and symbols in the double, and the log
// line carries the channel name "gw" and the project name, which is empty when there is none.
TEST_F(Gateway2Symbols, OfflineSymbolsNeedAProjectAndSymbols) {
  struct Row {
    const char* project;
    bool symbols;
    RTS_I32 result;
    const char* log;
  } rows[] = {
      {"Plant.pro", true, 0, "CPLCComGateway: Plant.pro: Loading symbols offline successful (2 symbols loaded)"},
      {"Plant.pro", false, -1, "CPLCComGateway: Plant.pro: Loading symbols offline failed"},
      {nullptr, true, -1, "CPLCComGateway: : Loading symbols offline failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.project ? row.project : "(none)") + (row.symbols ? " with" : " without"));
    GwDoubleState& s = use("handle");
    if (row.symbols) symbols(s, {{"A", "INT", 1, 0, 2, {'r', 0}}, {"B", "WORD", 1, 2, 2, {'w', 0}}});
    PlcStrFree(config.pszProjectName);
    config.pszProjectName = PlcStrDup(row.project);
    CPLCComGateway& c = make("handle");
    EXPECT_EQ(c.LoadSymbolsOffline(), row.result);
    EXPECT_TRUE(runtime.has("[gw]: " + std::string(row.log)));
    PlcSymbolDesc* list = nullptr;
    RTS_UI32 count = 0;
    if (row.result == 0) {
      ASSERT_EQ(c.GetSymbols(&list, &count), 0);
      ASSERT_EQ(count, 2u);
      EXPECT_STREQ(list[1].pszName, "B");
      EXPECT_EQ(c.DeleteSymbols(), 0);
      // Offline symbols go back through the offline list call rather than GHndSymDeleteSymbols.
      EXPECT_TRUE(called(s, "GHndSymDeleteOfflineSymbolList(list)"));
    } else {
      EXPECT_EQ(c.GetSymbols(&list, &count), -503);
    }
    channel.reset();
  }
}

// ---- variable lists -------------------------------------------------------------------------

TEST_F(Gateway2, DefineVarListModesAndRefusals) {
  // Flag 0 defines the list in mode (2,1) and flag 1 in mode (2,3). Flags 2 and 8 answer -2
  // without asking the library. A refused define maps last error 19 to -513 and last error 5 to
  // -1, and a handle comes back only when result is 0.
  struct Row {
    RTS_UI32 flags;
    RTS_I64 list;  // the library's answer; 0 refuses
    RTS_I32 lastError;
    RTS_I32 result;
    const char* call;  // null: the library is not asked
  } rows[] = {
      {0, 0x400, 0, 0, "GHndSymDefineVarListEx(2,1)"},
      {1, 0x400, 0, 0, "GHndSymDefineVarListEx(2,3)"},
      {2, 0x400, 0, -2, nullptr},
      {8, 0x400, 0, -2, nullptr},
      {0, 0, 19, -513, "GHndSymDefineVarListEx(2,1)"},
      {0, 0, 5, -1, "GHndSymDefineVarListEx(2,1)"},
  };
  char a[] = "A", b[] = "B";
  char* names[] = {a, b};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    GwDoubleState& s = use("handle");
    s.answers["GHndSymDefineVarListEx"] = row.list;
    s.lastError = row.lastError;
    CPLCComGateway& c = open("handle");
    RTS_I32 result = 12345;
    RTS_HANDLE list = c.DefineVarList(names, 2, 0, row.flags, &result);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(list != nullptr, row.result == 0);
    EXPECT_EQ(called_prefix(s, "GHndSymDefineVarListEx"), row.call != nullptr);
    if (row.call) {
      EXPECT_TRUE(called(s, row.call));
    }
    channel.reset();
  }
}

TEST_F(Gateway2, ListsAreSentReadAndWritten) {
  GwDoubleState& s = use("event");
  CPLCComGateway& c = open("event");
  char a[] = "A";
  char* names[] = {a};
  RTS_I32 result = 0;
  RTS_HANDLE list = c.DefineVarList(names, 1, 0, 0, &result);
  ASSERT_NE(list, nullptr);
  RTS_HANDLE done = SysEventCreate(nullptr, nullptr);
  RTS_HANDLE sem = SysSemCreate(nullptr);
  RTS_I32 doneFlag = 7;
  // SendVarList sets the caller's done flag to 0 and signals the done event.
  EXPECT_EQ(c.SendVarList(list, done, sem, &doneFlag, 0, nullptr), 0);
  EXPECT_EQ(doneFlag, 0);
  EXPECT_EQ(SysEventWait(done, 0), ERR_OK);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 9;
  EXPECT_EQ(c.ReadVarList(list, &values, &count), 0);
  EXPECT_TRUE(called(s, "GHndSymGetValues()"));
  RTS_UI8 value[2] = {1, 2};
  RTS_UI8* written[] = {value};
  EXPECT_EQ(c.WriteVarList(list, 1, written, nullptr), 0);
  EXPECT_EQ(c.WriteVars(names, 1, written, nullptr), 0);
  EXPECT_TRUE(called(s, "GHndSymWriteVarsEx(1)"));
  s.answers["GHndSymWriteResultEx"] = 0;
  // A refused write result fails the write with -1.
  EXPECT_EQ(c.WriteVarList(list, 1, written, nullptr), -1);
  s.answers["GHndSymWriteVarListEx"] = 0;
  s.lastError = 19;
  // A refused list write with last error 19 answers -519, unlike the -513 DefineVarList gives for
  // the same error.
  EXPECT_EQ(c.WriteVarList(list, 1, written, nullptr), -519);
  s.answers["GHndSymWriteVarsEx"] = 0;
  s.lastError = 3;
  EXPECT_EQ(c.WriteVars(names, 1, written, nullptr), -1);
  // Notification kind 1 fails the send with -301 and leaves the done event unset. An invalid
  // semaphore and a null flag are accepted.
  s.script = {{1, 0}};
  EXPECT_EQ(c.SendVarList(list, done, RTS_INVALID_HANDLE, nullptr, 0, nullptr), -301);
  EXPECT_NE(SysEventWait(done, 0), ERR_OK);
  EXPECT_EQ(c.DeleteVarList(list, 0), 0);
  s.answers["GHndSymDeleteVarList"] = 0;
  EXPECT_EQ(c.DeleteVarList(list, 0), -1);
  SysEventDelete(done);
  SysSemDelete(sem);
}

// ---- project names ---------------------------------------------------------------------------

// A channel whose controller project information the test gives.
class ProjectInfoGateway : public CPLCComGateway {
 public:
  using CPLCComGateway::CPLCComGateway;
  // GetPrjInfo returns this name as the controller's project. info is a member, so the pointer
  // handed out stays valid for the object's lifetime.
  const char* controllerProject = nullptr;
  RTS_I32 GetPrjInfo(PlcPrjInfo** pp) override {
    info.pszPrjName = const_cast<char*>(controllerProject);
    *pp = &info;
    return 0;
  }
  PlcPrjInfo info{};
};

TEST_F(Gateway2, ProjectNameIsLinkedToTheControllersProject) {
  struct Row {
    const char* library;     // the library's project name
    const char* controller;  // the controller's, or null
    RTS_I32 length;
    const char* name;
    bool linked;
  } rows[] = {
      {"Plant", "Plant", 32, "Plant", false},
      {"C:/work/Plant.pro", "Plant", 32, "C:/work/Plant.pro", false},
      {"Plant", nullptr, 32, "Plant", false},
      {"Plant", "Mill", 32, "Mill", true},
      {"Plant", "Millstone", 5, "Mill", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.controller ? row.controller : "(none)");
    GwDoubleState& s = use("handle");
    s.projectName = row.library;
    ProjectInfoGateway c(&config, &desc, runtime.logger);
    c.controllerProject = row.controller;
    ASSERT_EQ(c.Open(), 0);
    char buffer[32];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(c.GetProjectName(buffer, row.length), 0);
    EXPECT_STREQ(buffer, row.name);
    if (row.length < 32) {
      EXPECT_EQ(buffer[row.length], 'z');
    }
    EXPECT_EQ(called_prefix(s, "GHndClientLinkToProjectEx("), row.linked);
  }
  GwDoubleState& s = use("handle");
  // A refused project-name call answers -1; no Open is needed to reach it.
  s.answers["GHndClientGetProjectName"] = 0;
  ProjectInfoGateway c(&config, &desc, runtime.logger);
  char buffer[8];
  EXPECT_EQ(c.GetProjectName(buffer, sizeof buffer), -1);
}

TEST_F(Gateway2, ProjectNameGoesToTheFirstExportedSetter) {
  GwDoubleState& s = use("handle");
  CPLCComGateway& c = open("handle");
  EXPECT_EQ(c.SetProjectName("Plant.pro"), 0);
  // In the handle build the name goes to GHndSymSetSDBName and no project link is made.
  EXPECT_TRUE(called(s, "GHndSymSetSDBName(Plant.pro)"));
  EXPECT_FALSE(called_prefix(s, "GHndClientLinkToProject"));
}

// ---- the parameter dialog ------------------------------------------------------------------

TEST_F(Gateway2, DialogParametersComeBackAsTheGatewayRecord) {
  struct Row {
    RTS_I32 answer, kind;
    const char* device;
    RTS_UI32 port;
    const char* address;
    const char* password;
  } rows[] = {
      {1, GHND_GP_TCPIP, "Tcp/Ip", 1300, "10.0.0.7", "pw"},
      {1, GHND_GP_LOCAL, "Local", 1210, nullptr, "secret"},
      {1, 9, nullptr, 1210, nullptr, nullptr},
      // Cancelled: the record shows the parameters as they were (TCP/IP to 192.168.1.20).
      {0, GHND_GP_LOCAL, "Tcp/Ip", 1210, "192.168.1.20", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    GwDoubleState& s = use("handle");
    s.dialogAnswer = row.answer;
    s.dialogKind = row.kind;
    s.dialogPort = row.port;
    s.dialogAddress = row.address ? row.address : "";
    s.dialogPassword = row.password ? row.password : "";
    CPLCComGateway& c = make("handle");
    PlcConfig edited;
    // The dialog's answer lands in edited.gwc; each row then checks that every library object was
    // given back.
    EXPECT_EQ(c.SetConfigInteractive(&edited, &desc), 0);
    ASSERT_NE(edited.gwc, nullptr);
    EXPECT_STREQ(edited.gwc->pszDeviceName, row.device);
    EXPECT_EQ(edited.gwc->ulPort, row.port);
    EXPECT_STREQ(edited.gwc->pszAddress, row.address);
    EXPECT_STREQ(edited.gwc->pszPassword, row.password);
    channel.reset();
    EXPECT_TRUE(s.live.empty());
  }
}

TEST_F(Gateway2, SavedParametersAreNeverReadPastTheirSize) {
  // Whatever saved size the library reports, the channel reads within it, and sizes under 8 leave
  // no device name.
  for (RTS_I64 size : {0, 3, 8, 13, 17}) {
    SCOPED_TRACE(size);
    GwDoubleState& s = use("handle");
    s.answers["GHndClientGetSizeOfGP"] = size;
    PlcConfig edited;
    EXPECT_EQ(make("handle").SetConfigInteractive(&edited, &desc), 0);
    ASSERT_NE(edited.gwc, nullptr);
    if (size < 8) {
      EXPECT_EQ(edited.gwc->pszDeviceName, nullptr);
    }
    channel.reset();
  }
}

// ---- through the handler ---------------------------------------------------------------------

TEST_F(Gateway2, HandlerConnectsThroughTheGatewayChannel) {
  // In both the handle and window builds, the handler's Connect makes a gateway channel and logs
  // in, and item listing, status and a service request go through it. Disconnect closes the
  // channel.
  for (const char* variant : {"handle", "window"}) {
    SCOPED_TRACE(variant);
    GwDoubleState& s = use(variant);
    s.plcState = 1;
    s.reply = {0, 0, 1};
    s.symbols = {{"PLC_PRG.a", "INT", 1, 4, 2, {'w', 0}}, {"PLC_PRG.b", "BOOL", 1, 6, 1, {'r', 0}}};
    CZEVIzuduzu handler(&config, &desc, runtime.logger);
    ASSERT_EQ(handler.Connect(0xFFFFFFFF, nullptr, 1), RESULT_OK);
    ASSERT_NE(dynamic_cast<CPLCComGateway*>(handler.GetPlcCom()), nullptr);
    EXPECT_TRUE(called(s, "GHndSymLogin()"));
    PlcSymbolDesc* items = nullptr;
    RTS_UI32 count = 0;
    ASSERT_EQ(handler.GetAllItems(&items, &count), RESULT_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(items[1].pszName, "PLC_PRG.b");
    RTS_I32 state = -1;
    EXPECT_EQ(handler.GetPlcStatus(&state), RESULT_OK);
    EXPECT_EQ(state, 1);
    RTS_UI8 request[] = {16};
    RTS_UI8* reply = nullptr;
    RTS_UI32 length = 0;
    EXPECT_EQ(handler.SyncSendService(request, 1, &reply, &length), RESULT_OK);
    EXPECT_EQ(std::vector<RTS_UI8>(reply, reply + length), s.reply);
    delete[] reply;
    EXPECT_EQ(handler.Disconnect(), RESULT_OK);
    EXPECT_TRUE(called(s, "GHndSymCloseChannel()"));
  }
}

// The handler's dialog goes through the gateway channel it makes; what the user chose becomes
// the handler's own gateway record, and the next connect uses that channel.
TEST_F(Gateway2, HandlerTakesTheDialogsParameters) {
  // The dialog's accepted answers become the handler's own gateway record, and the next Connect
  // makes a gateway channel again.
  GwDoubleState& s = use("handle");
  s.dialogAnswer = 1;
  s.dialogKind = GHND_GP_TCPIP;
  s.dialogPort = 1300;
  s.dialogAddress = "10.0.0.7";
  s.dialogPassword = "pw";
  CZEVIzuduzu handler(&config, &desc, runtime.logger);
  ASSERT_EQ(handler.SetConfigInteractive(), RESULT_OK);
  EXPECT_TRUE(called(s, "GHndClientParameterDialog()"));
  PlcConfig* own = nullptr;
  ASSERT_EQ(handler.GetConfig(&own, nullptr), RESULT_OK);
  ASSERT_NE(own->gwc, nullptr);
  EXPECT_STREQ(own->gwc->pszDeviceName, "Tcp/Ip");
  EXPECT_STREQ(own->gwc->pszAddress, "10.0.0.7");
  EXPECT_EQ(own->gwc->ulPort, 1300u);
  ASSERT_EQ(handler.Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  EXPECT_NE(dynamic_cast<CPLCComGateway*>(handler.GetPlcCom()), nullptr);
  EXPECT_EQ(handler.Disconnect(), RESULT_OK);
}

TEST_F(Gateway2, HandlerReportsAMissingLibrary) {
  // No library in the working directory, so the handler's Connect fails with
  // RESULT_CHANNEL_INIT_FAILED and logs the channel's init status by name.
  config.pszDllDirectory = PlcStrDup((std::filesystem::current_path().string() + "/").c_str());
  CZEVIzuduzu handler(&config, &desc, runtime.logger);
  EXPECT_EQ(handler.Connect(0xFFFFFFFF, nullptr, 0), RESULT_CHANNEL_INIT_FAILED);
  EXPECT_TRUE(runtime.contains("Init of PLCCOM object failed with status PLCCOMSTATUS_NO_DLL_FOUND"));
}

}  // namespace
