// The controller and application services of the V3 channel against the controller double:
// requests as the controller reads them (tag ids, placement, content), the replies mapped to
// the channel's results, and controllers that refuse, repeat or never finish.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ControllerDouble.h"
#include "test_channel.h"
#include "trace_logger.h"

namespace {
using plcdouble::Bytes;
using plcdouble::Request;
using plcdouble::Tag;

// Builds the four bytes of v low byte first, the order an ALIGNED tag's content is compared in;
// le32(0x1234) gives {0x34, 0x12, 0, 0}.
Bytes le32(std::uint32_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}; }
// Two-byte form of le32, low byte first; le16(1) gives {1, 0}.
Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// Expected content of a text tag that starts on a multiple of 4: the characters, then zeros to the
// next multiple of 4 that leaves at least one zero.
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  // Adding 4 before masking off the low two bits leaves room for the terminating zero: "SysTarget"
  // (9) becomes 12 bytes, and "NodeName" (8) also becomes 12, so a full word of zeros follows it.
  b.resize((b.size() + 4) & ~std::size_t{3}, 0);
  return b;
}
// A text placed at offset 2: its zero, then zeros until the tag ends on a multiple of 4.
Bytes text2(const std::string& s) {
  Bytes b(s.begin(), s.end());
  // The terminator is pushed first, so padding never takes its place; "Appl" grows to 5 bytes,
  // then to 6, because 6 + 2 is a multiple of 4.
  b.push_back(0);
  while ((b.size() + 2) % 4 != 0) b.push_back(0);
  return b;
}
// Takes a by value so a temporary from le32 or text can be extended and returned without touching
// the caller's bytes.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Checked in expect_tags as the tag's offset modulo 4: ALIGNED must give 0 and OFFSET2 must give
// 2.
enum Placement { ALIGNED, OFFSET2 };
// One tag a request must carry, found by its id path and compared to content byte for byte,
// padding included.
struct Expected {
  std::vector<std::uint32_t> path;  // containers, then the tag
  Placement placement;
  Bytes content;
};

// Walks the request's tag tree one id per level and returns the tag the last id names, or null if
// any level lacks its id. If a level repeats an id, the later tag wins. An empty path returns
// null.
const Tag* find_path(const Request& r, const std::vector<std::uint32_t>& path) {
  const std::vector<Tag>* level = &r.tags;
  const Tag* t = nullptr;
  for (std::uint32_t id : path) {
    t = nullptr;
    for (const Tag& c : *level)
      if (c.id == id) t = &c;
    if (t == nullptr) return nullptr;
    level = &t->children;
  }
  return t;
}

// Each test drives a channel built over the controller double. The channel is given the member's
// address, so assigning a fresh ControllerDouble to controller resets the double in place while
// the channel keeps talking to it.
class Apps : public ::testing::Test {
 protected:
  // The config is traced under the "plc" prefix before the channel is built on it; this prefix is
  // the one the expected log lines start with.
  void SetUp() override {
    traced_config(config, "plc");
    channel = std::make_unique<TestChannel>(&config, nullptr, rt.logger, &controller);
    channel->Open();
  }
  // Adds an application with the given name and state. Every other field of the record starts
  // false, empty or zero.
  void apps(std::initializer_list<std::pair<const char*, std::uint32_t>> list) {
    for (auto [name, state] : list) controller.apps.apps.push_back({name, state, false, {}, 0});
  }
  // Keeps the double's recorded requests in the order they arrived. Tests index the result, for
  // example the first and second settings removal.
  std::vector<Request> sent(std::uint16_t group, std::uint16_t service) const {
    std::vector<Request> out;
    for (const auto& r : controller.requests)
      if (r.group == group && r.service == service) out.push_back(r);
    return out;
  }
  // ASSERT_NE returns from this helper only, so a missing tag skips the checks of the tags after
  // it, but the test goes on.
  void expect_tags(const Request& r, const std::vector<Expected>& tags) {
    EXPECT_TRUE(r.ok);
    for (const Expected& e : tags) {
      const Tag* t = find_path(r, e.path);
      ASSERT_NE(t, nullptr) << "tag " << e.path.back();
      EXPECT_EQ(t->offset % 4, e.placement == ALIGNED ? 0u : 2u) << "tag " << e.path.back();
      EXPECT_EQ(t->data, e.content) << "tag " << e.path.back();
    }
  }
  // Declared before channel so it is built first, because SetUp hands rt.logger to the channel;
  // members are destroyed in reverse order, so the channel goes before the double and the runtime
  // it points at.
  TraceRuntime rt;
  PlcConfig config;
  plcdouble::ControllerDouble controller;
  std::unique_ptr<TestChannel> channel;
};

// Each case makes one call and must produce exactly one request of the given group and service,
// carrying the listed tags at the expected places.
TEST_F(Apps, RequestsCarryTheirTagsWhereTheControllerReadsThem) {
  struct Case {
    const char* what;
    std::function<void(CPLCComBase3&)> call;
    std::uint16_t group, service;
    std::vector<Expected> tags;
  };
  const std::uint32_t session = 0x7000;  // the double's first app session
  // Shared by the lambdas that capture by reference; only the request matters here, not the
  // verdict left in it.
  RTS_I32 verdict = 0;
  // Passed with sizeof, 64 bytes, so the retain calls see a buffer big enough to send "keep.ret"
  // unchanged.
  char file[64] = "keep.ret";
  const Case cases[] = {
      {"application list", [](CPLCComBase3& c) { char** n; RTS_UI32 k; c.GetApplicationList(&n, &k); }, 2, 24,
       {{{1}, ALIGNED, cat(le32(0), le32(25))}}},
      {"application login", [](CPLCComBase3& c) { RTS_UI32 s; c.ApplicationLogin("Appl", &s); }, 2, 1,
       {{{1}, OFFSET2, text2("Appl")}}},
      {"application logout", [](CPLCComBase3& c) { c.ApplicationLogout(0x1234); }, 2, 2,
       {{{0}, ALIGNED, le32(0x1234)}}},
      {"start", [](CPLCComBase3& c) { c.SetApplicationStatus(0, "Appl"); }, 2, 16,
       {{{129, 17}, ALIGNED, le32(session)}}},
      {"stop", [](CPLCComBase3& c) { c.SetApplicationStatus(1, "Appl"); }, 2, 17,
       {{{129, 17}, ALIGNED, le32(session)}}},
      {"reset", [](CPLCComBase3& c) { c.ResetApplication(1, "Appl"); }, 2, 18,
       {{{129, 16}, OFFSET2, le16(1)}, {{129, 17}, ALIGNED, le32(session)}}},
      {"state", [](CPLCComBase3& c) { RTS_I32 s; c.GetApplicationStatus(&s, "Appl"); }, 2, 20,
       {{{129, 17}, ALIGNED, le32(session)}}},
      {"boot register", [&](CPLCComBase3& c) { c.BootAppRegister("Appl", &verdict); }, 2, 39,
       {{{129, 16}, OFFSET2, text2("Appl")}}},
      {"boot reload", [&](CPLCComBase3& c) { c.BootAppReload("Appl", &verdict); }, 2, 38,
       {{{129, 16}, OFFSET2, text2("Appl")}}},
      {"application information", [](CPLCComBase3& c) { PlcAppInfo* a; c.GetAppInfo("Appl", nullptr, &a); }, 2, 41,
       {{{129, 16}, OFFSET2, text2("Appl")}}},
      {"project information", [](CPLCComBase3& c) { PlcPrjInfo* p; c.GetPrjInfo3("Appl", &p); }, 2, 49,
       {{{129, 16}, OFFSET2, text2("Appl")}}},
      {"save retains", [&](CPLCComBase3& c) { c.RetainSave(file, sizeof file, "Appl", &verdict); }, 2, 54,
       {{{129, 17}, ALIGNED, le32(session)}, {{129, 19}, OFFSET2, text2("keep.ret")}}},
      {"restore retains", [&](CPLCComBase3& c) { c.RetainRestore(file, sizeof file, "Appl", &verdict); }, 2, 55,
       {{{129, 17}, ALIGNED, le32(session)}, {{129, 19}, OFFSET2, text2("keep.ret")}}},
      {"echo", [&](CPLCComBase3& c) { RTS_UI32 s = 6, r = 7; c.SendPlcEcho(&s, &r, &verdict); }, 1, 5,
       {{{81}, ALIGNED, le32(6)}, {{82}, ALIGNED, le32(7)}, {{83}, ALIGNED, {0, 1, 2, 3, 4, 5, 0, 0}}}},
      {"node name", [](CPLCComBase3& c) { c.RenamePlc(u"gw"); }, 1, 9,
       {{{88}, ALIGNED, {'g', 0, 'w', 0, 0, 0, 0, 0}}}},
  };
  // Every case starts from an empty double holding only "Appl", so a login inside the call gets
  // the double's first session, 0x7000, which the tags are checked against.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    // State 1 is enough for the calls here; only the application's presence and name matter to the
    // requests.
    apps({{"Appl", 1}});
    c.call(*channel);
    auto requests = sent(c.group, c.service);
    ASSERT_EQ(requests.size(), 1u);
    expect_tags(requests[0], c.tags);
  }
}

// Calls that take no application name still send the container tag 129, but with no children,
// while an echo without sizes sends no tags at all.
TEST_F(Apps, RequestsWithoutANameOmitTheirNameTag) {
  RTS_I32 verdict = 0;
  channel->ReloadBootproject(&verdict);
  PlcPrjInfo* info = nullptr;
  channel->GetPrjInfo(&info);
  channel->SendPlcEcho(nullptr, nullptr, &verdict);
  // 2/38 is the boot reload request and 2/49 is the project information request, matching the
  // table in the test above.
  for (auto [group, service] : {std::pair{2, 38}, {2, 49}}) {
    auto r = sent(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(service));
    ASSERT_EQ(r.size(), 1u);
    ASSERT_NE(r[0].find(129), nullptr);
    EXPECT_TRUE(r[0].find(129)->children.empty());
  }
  ASSERT_EQ(sent(1, 5).size(), 1u);
  EXPECT_TRUE(sent(1, 5)[0].tags.empty());
}

// The caller's table holds at most 25 names: 26 names keep 25 and report PLCCOM_NO_MEMORY. Result
// 0x303 maps to PLCCOM_APPLICATION_LIST and any other non-zero result maps to PLCCOM_FAILED, yet
// the names are still returned.
TEST_F(Apps, ApplicationListKeepsAtMostItsTableAndMapsTheControllersResult) {
  struct Case {
    const char* what;
    int names;
    std::uint16_t result;
    RTS_I32 expected;
    RTS_UI32 kept;
  } cases[] = {{"empty", 0, 0, 0, 0}, {"three", 3, 0, 0, 3}, {"full", 25, 0, 0, 25},
               {"one too many", 26, 0, PLCCOM_NO_MEMORY, 25}, {"busy", 2, 0x303, PLCCOM_APPLICATION_LIST, 2},
               {"other result", 2, 7, PLCCOM_FAILED, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    for (int i = 0; i < c.names; ++i) controller.apps.apps.push_back({"App" + std::to_string(i), 1, false, {}, 0});
    controller.apps.listResult = c.result;
    char** names = nullptr;
    // Starts at 99 so the check shows that the call always writes the count, including for an
    // empty list.
    RTS_UI32 count = 99;
    EXPECT_EQ(channel->GetApplicationList(&names, &count), c.expected);
    ASSERT_EQ(count, c.kept);
    for (RTS_UI32 i = 0; i < count; ++i) EXPECT_STREQ(names[i], ("App" + std::to_string(i)).c_str());
    RTS_UI32 counted = 0;
    // With a null table, the count is every name the controller sent, so it is 26 in the "one too
    // many" case, not the 25 a table would keep.
    channel->GetApplicationList(nullptr, &counted);
    EXPECT_EQ(counted, static_cast<RTS_UI32>(c.names)) << "without a table every name counts";
  }
  char** names = nullptr;
  EXPECT_EQ(channel->GetApplicationList(&names, nullptr), PLCCOM_INVALID_PARAMETER);
  // A controller that never answers gives PLCCOM_FAILED and sets the count to 0, replacing the
  // caller's 5.
  controller.faults.noReply = true;
  RTS_UI32 count = 5;
  EXPECT_EQ(channel->GetApplicationList(&names, &count), PLCCOM_FAILED);
  EXPECT_EQ(count, 0u);
}

// An unknown name and the result 0x501 both map to PLCCOM_NO_PROGRAM. An error code of 25 maps to
// PLCCOM_APPLICATION_CODE_25, and any other result or error maps to PLCCOM_FAILED. Only success
// writes the session, which is 0x7000, the double's first.
TEST_F(Apps, ApplicationLoginMapsTheControllersAnswers) {
  struct Case {
    const char* what;
    const char* app;
    std::uint16_t loginResult, loginError;
    RTS_I32 expected;
  } cases[] = {{"known", "Appl", 0, 0, 0}, {"unknown", "Nope", 0, 0, PLCCOM_NO_PROGRAM},
               {"refused", "Appl", 0x501, 0, PLCCOM_NO_PROGRAM}, {"other", "Appl", 3, 0, PLCCOM_FAILED},
               {"code 25", "Appl", 0, 25, PLCCOM_APPLICATION_CODE_25}, {"error", "Appl", 0, 9, PLCCOM_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    apps({{"Appl", 1}});
    controller.apps.loginResult = c.loginResult;
    controller.apps.loginError = c.loginError;
    RTS_UI32 session = 0;
    EXPECT_EQ(channel->ApplicationLogin(c.app, &session), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(session, 0x7000u);
    }
  }
  RTS_UI32 session = 0;
  EXPECT_EQ(channel->ApplicationLogin(nullptr, &session), PLCCOM_INVALID_PARAMETER);
}

// The controller's states map to a status: 1 to 0, 2 to 1, 3 to 2. Mixed or unknown states, no
// applications, and a refused state read give 255. Applications whose names end in ".__Symbols"
// are not counted: a stopped "A" next to a running "A.__Symbols" gives 1.
TEST_F(Apps, PlcStatusIsTheCommonStateOfTheApplications) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint32_t>> apps;
    std::uint16_t stateResult;
    RTS_I32 result, status;
  } cases[] = {
      {"both running", {{"A", 1}, {"B", 1}}, 0, 0, 0},
      {"both stopped", {{"A", 2}, {"B", 2}}, 0, 0, 1},
      {"halted", {{"A", 3}}, 0, 0, 2},
      {"different", {{"A", 1}, {"B", 2}}, 0, 0, 255},
      {"unknown state", {{"A", 9}}, 0, 0, 255},
      {"symbols only", {{"A.__Symbols", 1}}, 0, 0, 255},
      {"symbols skipped", {{"A", 2}, {"A.__Symbols", 1}}, 0, 0, 1},
      {"none", {}, 0, 0, 255},
      {"state refused", {{"A", 1}}, 4, PLCCOM_FAILED, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    for (const auto& [name, state] : c.apps) controller.apps.apps.push_back({name, state, false, {}, 0});
    controller.apps.stateResult = c.stateResult;
    // The status starts at -7 so each case shows that it is written, with 255 even when the state
    // read fails.
    RTS_I32 status = -7;
    EXPECT_EQ(channel->GetPlcStatus(&status), c.result);
    EXPECT_EQ(status, c.status);
    // The status is read over per-application sessions, and the test requires all of them to be
    // closed again.
    EXPECT_TRUE(controller.apps.sessions.empty()) << "every app session is closed";
    RTS_I32 viaApp = -7;
    // A null name makes the application call answer for the whole controller, with the same result
    // and status as GetPlcStatus.
    EXPECT_EQ(channel->GetApplicationStatus(&viaApp, nullptr), c.result);
    EXPECT_EQ(viaApp, c.status);
  }
  EXPECT_EQ(channel->GetPlcStatus(nullptr), PLCCOM_INVALID_PARAMETER);
  // A null out pointer is refused before any request is sent, and the refusal is also traced.
  EXPECT_TRUE(rt.has("[plc]: CPLCComBase3: <-GetPlcStatus() failed, lResult=-517"));
}

// The mangled reply is cut to 20 bytes with bytes 12 to 15 zeroed; the channel must fail and must
// leave the caller's status at -7.
TEST_F(Apps, AStateReplyWithoutAStateIsAFailure) {
  apps({{"A", 1}});
  controller.faults.mangle = [](Bytes& reply) {
    // Only replies longer than 20 bytes with those two marker bytes are changed, so the login and
    // logout around the state read pass through as sent.
    if (reply.size() > 20 && reply[4] == 0x82 && reply[6] == 20) {
      reply.resize(20);
      reply[12] = reply[13] = reply[14] = reply[15] = 0;
    }
  };
  RTS_I32 status = -7;
  EXPECT_EQ(channel->GetApplicationStatus(&status, "A"), PLCCOM_FAILED);
  EXPECT_EQ(status, -7);
}

// Status 0 starts and 1 stops; any other value is refused before any request is sent. An empty
// name means every application, and ".__Symbols" applications are left out.
TEST_F(Apps, SettingStatesStartsAndStopsEveryApplication) {
  apps({{"A", 2}, {"B", 2}, {"C.__Symbols", 2}});
  EXPECT_EQ(channel->SetApplicationStatus(2, "A"), PLCCOM_INVALID_PARAMETER);
  EXPECT_TRUE(controller.requests.empty());
  EXPECT_EQ(channel->SetPlcStatus(0), 0);
  EXPECT_EQ(controller.apps.apps[0].state, 1u);
  EXPECT_EQ(controller.apps.apps[1].state, 1u);
  EXPECT_EQ(controller.apps.apps[2].state, 2u) << "symbol-only applications are left alone";
  EXPECT_EQ(channel->SetApplicationStatus(1, "B"), 0);
  EXPECT_EQ(controller.apps.apps[1].state, 2u);
  // The empty name also stops A, which SetPlcStatus(0) had started.
  EXPECT_EQ(channel->SetApplicationStatus(1, ""), 0);
  EXPECT_EQ(controller.apps.apps[0].state, 2u);
  EXPECT_EQ(channel->SetApplicationStatus(0, "Nope"), PLCCOM_NO_PROGRAM);
  // Any non-zero control result from the double is reported as PLCCOM_FAILED.
  controller.apps.controlResult = 5;
  EXPECT_EQ(channel->SetPlcStatus(0), PLCCOM_FAILED);
  controller.apps.apps.clear();
  EXPECT_EQ(channel->SetPlcStatus(0), 0) << "an empty controller has nothing to set";
}

// Mode 2 removes applications one reset at a time until the double lists none, symbol applications
// included, so three applications give three resets. If the double keeps an application, the call
// stops after one reset instead of retrying.
TEST_F(Apps, ResetRemovesApplicationsUntilNoneIsLeftAndStopsOnOneThatStays) {
  apps({{"A", 1}, {"B", 1}, {"C.__Symbols", 1}});
  EXPECT_EQ(channel->ResetPlc(2), 0);
  EXPECT_TRUE(controller.apps.apps.empty());
  EXPECT_EQ(sent(2, 18).size(), 3u);

  controller = plcdouble::ControllerDouble{};
  apps({{"A", 1}, {"B", 1}});
  controller.apps.resetKeepsApplication = true;
  EXPECT_EQ(channel->ResetPlc(2), PLCCOM_FAILED);
  EXPECT_EQ(sent(2, 18).size(), 1u) << "a controller that keeps the application does not keep us";

  controller = plcdouble::ControllerDouble{};
  apps({{"A", 1}, {"B", 1}});
  // Mode 0 sends one reset per application and does not loop over the list.
  EXPECT_EQ(channel->ResetPlc(0), 0);
  EXPECT_EQ(sent(2, 18).size(), 2u);
  EXPECT_EQ(channel->ResetApplication(1, "A"), 0);
  controller.apps.resetResult = 3;
  EXPECT_EQ(channel->ResetApplication(1, "A"), PLCCOM_FAILED);
  // A null name resets every application; resetResult is still 3 here, so this fails too.
  EXPECT_EQ(channel->ResetApplication(1, nullptr), PLCCOM_FAILED);
  controller.faults.noReply = true;
  EXPECT_EQ(channel->ResetPlc(2), PLCCOM_FAILED);
}

// A controller that lists an application without a name: the name means "all applications"
// to the per-application calls, so it is skipped (and said so) and the call fails instead of
// asking for the list again without end.
TEST_F(Apps, ANamelessApplicationIsSkippedAndFailsTheCall) {
  // Each call reaches the nameless application through its all-applications path, must fail, must
  // log a skip line under the logged operation's name, and must still serve B.
  struct Case {
    const char* what;
    std::function<RTS_I32(TestChannel&)> call;
    const char* op;
    // 0 means B must have been removed; any other value is the state B must end in.
    std::uint32_t stateOfB;  // B's state afterwards
  } cases[] = {
      {"set plc status", [](TestChannel& c) { return c.SetPlcStatus(1); }, "SetPlcStatus", 2},
      {"set nameless status", [](TestChannel& c) { return c.SetApplicationStatus(1, ""); }, "SetPlcStatus", 2},
      {"reset plc", [](TestChannel& c) { return c.ResetPlc(0); }, "ResetPlc", 2},
      {"reset nameless", [](TestChannel& c) { return c.ResetApplication(0, nullptr); }, "ResetPlc", 2},
      {"remove all", [](TestChannel& c) { return c.ResetPlc(2); }, "ResetPlc", 0},
      {"plc status", [](TestChannel& c) { RTS_I32 s = 0; return c.GetPlcStatus(&s); }, "GetPlcStatus", 1},
      {"save retains", [](TestChannel& c) { RTS_I32 v = 0; c.RetainSave(nullptr, 0, nullptr, &v); return v; },
       "RetainSave", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    // The nameless application comes first, so it is skipped before B is served.
    apps({{"", 1}, {"B", 1}});
    EXPECT_EQ(c.call(*channel), PLCCOM_FAILED);
    EXPECT_TRUE(rt.has(std::string("[plc]: CPLCComBase3: ") + c.op + "() skips an application without a name"));
    if (c.stateOfB == 0) {
      ASSERT_EQ(controller.apps.apps.size(), 1u) << "every named application was removed";
      EXPECT_EQ(controller.apps.apps[0].name, "");
    } else {
      ASSERT_EQ(controller.apps.apps.size(), 2u);
      EXPECT_EQ(controller.apps.apps[1].state, c.stateOfB) << "the named application was served";
    }
    EXPECT_TRUE(controller.apps.sessions.empty());
  }
  // The nameless application is stopped and B is running, so the result status 0 comes from B
  // alone even though the call fails.
  RTS_I32 status = -7;
  controller = plcdouble::ControllerDouble{};
  apps({{"", 2}, {"B", 1}});
  EXPECT_EQ(channel->GetPlcStatus(&status), PLCCOM_FAILED);
  EXPECT_EQ(status, 0) << "a skip before the first state read does not count against the state";
}

// The boot calls return 0 when the exchange completes and put the controller's verdict in the out
// value: a null name gives PLCCOM_INVALID_PARAMETER and an unknown name gives PLCCOM_FAILED. Only
// a missing reply makes the return value itself fail.
TEST_F(Apps, BootApplicationServices) {
  apps({{"A", 1}});
  RTS_I32 verdict = 9;
  EXPECT_EQ(channel->BootAppRegister(nullptr, &verdict), 0);
  EXPECT_EQ(verdict, PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->BootAppRegister("A", &verdict), 0);
  EXPECT_EQ(verdict, 0);
  EXPECT_TRUE(controller.apps.apps[0].boot);
  EXPECT_EQ(channel->BootAppRegister("B", &verdict), 0);
  EXPECT_EQ(verdict, PLCCOM_FAILED);
  EXPECT_EQ(channel->ReloadBootproject(&verdict), 0);
  EXPECT_EQ(verdict, 0);
  controller.faults.noReply = true;
  EXPECT_EQ(channel->BootAppReload("A", &verdict), PLCCOM_FAILED);
  EXPECT_EQ(verdict, PLCCOM_FAILED);
  EXPECT_TRUE(rt.has("[plc]: CPLCComBase3: <-BootAppReload() failed, return value: -1, lResult=-1"));
}

// Each case returns 0 and reports through the verdict. Controller results map as follows: 50 to
// PLCCOM_FILE_OPEN, 25 on save to PLCCOM_FAILED, 25 on restore to PLCCOM_APPLICATION_CODE_25, and
// 0x50A to PLCCOM_RETAIN_MISMATCH. A file name the controller reports replaces the caller's only
// if it fits: the 11-character "/data/A.ret" in a 12-byte buffer gives PLCCOM_BUFFER_SIZE and
// leaves "keep.ret".
TEST_F(Apps, RetainServicesMapTheirVerdictsAndReturnTheFileUsed) {
  struct Case {
    const char* what;
    bool restore;
    const char* app;
    const char* file;  // null: no file
    RTS_I32 bufferLen;
    std::uint16_t retainResult;
    std::string fileUsed;
    RTS_I32 ret, verdict;
    const char* fileAfter;
  } cases[] = {
      {"save", false, "A", "keep.ret", 64, 0, "", 0, 0, "keep.ret"},
      {"controller names the file", false, "A", "keep.ret", 64, 0, "/data/A.ret", 0, 0, "/data/A.ret"},
      {"name fills the buffer", false, "A", "keep.ret", 12, 0, "/data/A.ret", 0, PLCCOM_BUFFER_SIZE, "keep.ret"},
      {"file not opened", false, "A", "keep.ret", 64, 50, "", 0, PLCCOM_FILE_OPEN, "keep.ret"},
      {"save refused", false, "A", nullptr, 0, 25, "", 0, PLCCOM_FAILED, nullptr},
      {"restore code 25", true, "A", nullptr, 0, 25, "", 0, PLCCOM_APPLICATION_CODE_25, nullptr},
      {"restore mismatch", true, "A", nullptr, 0, 0x50A, "", 0, PLCCOM_RETAIN_MISMATCH, nullptr},
      {"unknown application", false, "Nope", nullptr, 0, 0, "", 0, PLCCOM_NO_PROGRAM, nullptr},
      {"all with a file", false, nullptr, "keep.ret", 64, 0, "", 0, PLCCOM_INVALID_PARAMETER, "keep.ret"},
      {"all", false, nullptr, nullptr, 0, 0, "", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    apps({{"A", 1}, {"B", 1}});
    controller.apps.retainResult = c.retainResult;
    controller.apps.retainFileUsed = c.fileUsed;
    // Zeroed, so a case without a file still has a terminated buffer; the call receives null in
    // that case.
    char buffer[64] = {};
    if (c.file) std::strcpy(buffer, c.file);
    RTS_I32 verdict = 9;
    // Save and restore share one signature, so a member pointer picks the one the case tests.
    auto op = c.restore ? &CPLCComBase3::RetainRestore : &CPLCComBase3::RetainSave;
    EXPECT_EQ(((*channel).*op)(c.file ? buffer : nullptr, c.bufferLen, c.app, &verdict), c.ret);
    EXPECT_EQ(verdict, c.verdict);
    if (c.fileAfter) {
      EXPECT_STREQ(buffer, c.fileAfter);
    }
    EXPECT_TRUE(controller.apps.sessions.empty()) << "every app session is closed";
  }
  // Without an application: one save per application, -515 when there is none.
  EXPECT_EQ(sent(2, 54).size(), 2u);
  controller = plcdouble::ControllerDouble{};
  RTS_I32 verdict = 9;
  // With no application to save, the call still returns 0 and the verdict says PLCCOM_NO_PROGRAM.
  EXPECT_EQ(channel->RetainSave(nullptr, 0, nullptr, &verdict), 0);
  EXPECT_EQ(verdict, PLCCOM_NO_PROGRAM);
  // The double answers 2/54 as unsupported, which shows up as PLCCOM_NOT_SUPPORTED in the verdict.
  controller.apps.unsupported.push_back({2, 54});
  apps({{"A", 1}});
  EXPECT_EQ(channel->RetainSave(nullptr, 0, "A", &verdict), 0);
  EXPECT_EQ(verdict, PLCCOM_NOT_SUPPORTED);
}

// Project records 1, 7, 2, 4 and 5 fill the project name and the project texts 2 to 5 in that
// order, and application records 1, 2, 4, 5 and 6 fill the application texts 1 to 5.
TEST_F(Apps, InformationRecordsTakeTheirTexts) {
  apps({{"A", 1}});
  controller.apps.project = {{1, "Project"}, {7, "Author"}, {2, "Version"}, {4, "Title"}, {5, "Company"}};
  controller.apps.apps[0].info = {{1, "i1"}, {2, "i2"}, {4, "i3"}, {5, "i4"}, {6, "i5"}};
  controller.apps.apps[0].infoNumber = 0xABCD;
  PlcPrjInfo* prj = nullptr;
  PlcAppInfo* app = nullptr;
  ASSERT_EQ(channel->GetAppInfo("A", &prj, &app), 0);
  ASSERT_NE(prj, nullptr);
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(prj->pszPrjName, "Project");
  EXPECT_STREQ(prj->pszInfo2, "Author");
  EXPECT_STREQ(prj->pszInfo3, "Version");
  EXPECT_STREQ(prj->pszInfo4, "Title");
  EXPECT_STREQ(prj->pszInfo5, "Company");
  EXPECT_STREQ(app->pszInfo1, "i1");
  EXPECT_STREQ(app->pszInfo2, "i2");
  EXPECT_STREQ(app->pszInfo3, "i3");
  EXPECT_STREQ(app->pszInfo4, "i4");
  EXPECT_STREQ(app->pszInfo5, "i5");
  EXPECT_EQ(app->ulInfo, 0xABCDu);

  EXPECT_EQ(channel->GetAppInfo(nullptr, &prj, &app), PLCCOM_INVALID_PARAMETER);
  // Asking for neither record is refused just as a null name is.
  EXPECT_EQ(channel->GetAppInfo("A", nullptr, nullptr), PLCCOM_INVALID_PARAMETER);
  // An error tag is an answer: success without a record.
  controller.apps.infoError = 770;
  EXPECT_EQ(channel->GetPrjInfo(&prj), 0);
  EXPECT_EQ(prj, nullptr);
  controller.apps.infoError = 0;
  controller.apps.project.clear();
  // This mangle stays in place for both calls below, cutting every reply to 20 bytes with bytes 12
  // to 15 zeroed.
  controller.faults.mangle = [](Bytes& reply) { reply.resize(20); std::memset(reply.data() + 12, 0, 4); };
  // The out pointer is set to a non-null value first so the check shows that the failing call
  // clears it.
  prj = reinterpret_cast<PlcPrjInfo*>(&prj);
  EXPECT_EQ(channel->GetPrjInfo(&prj), PLCCOM_FAILED);
  EXPECT_EQ(prj, nullptr);
  app = reinterpret_cast<PlcAppInfo*>(&app);
  EXPECT_EQ(channel->GetAppInfo("A", &prj, &app), PLCCOM_FAILED);
  EXPECT_EQ(app, nullptr);
}

// SendPlcEcho returns 0 whenever a reply comes. A reply 4 bytes too long, a short reply, or result
// 54 gives PLCCOM_ECHO_LENGTH, and any other result gives PLCCOM_FAILED. The send size is never
// changed for sizes that fit.
TEST_F(Apps, EchoChecksTheLengthOfWhatComesBack) {
  struct Case {
    const char* what;
    RTS_UI32 send, receive;
    std::uint32_t extra;
    bool shortReply;
    std::uint16_t result;
    RTS_I32 verdict;
  } cases[] = {{"ten", 10, 10, 0, false, 0, 0},
               {"padded to twelve", 10, 10, 0, false, 0, 0},
               {"four more", 10, 10, 4, false, 0, PLCCOM_ECHO_LENGTH},
               {"eight fewer", 10, 10, 0, true, 0, PLCCOM_ECHO_LENGTH},
               {"length refused", 10, 10, 0, false, 54, PLCCOM_ECHO_LENGTH},
               {"other result", 10, 10, 0, false, 3, PLCCOM_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    controller.apps.echoExtra = c.extra;
    controller.apps.echoShort = c.shortReply;
    controller.apps.echoResult = c.result;
    RTS_UI32 send = c.send, receive = c.receive;
    RTS_I32 verdict = 9;
    EXPECT_EQ(channel->SendPlcEcho(&send, &receive, &verdict), 0);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(send, c.send);
  }
  // More than the buffer takes is cut to what fits, and the request says so.
  controller = plcdouble::ControllerDouble{};
  // A send size that does not fit is cut to a multiple of 4 between 3000 and 4096, written back,
  // and sent in tag 81 with tag 83 carrying exactly that many bytes.
  RTS_UI32 send = 0xFFFFFFFF, receive = 16;
  RTS_I32 verdict = 9;
  EXPECT_EQ(channel->SendPlcEcho(&send, &receive, &verdict), 0);
  EXPECT_LT(send, 4096u);
  EXPECT_GT(send, 3000u);
  ASSERT_EQ(sent(1, 5).size(), 1u);
  EXPECT_EQ(send % 4, 0u);
  EXPECT_EQ(sent(1, 5)[0].find(83)->data.size(), send);
  EXPECT_EQ(sent(1, 5)[0].find(81)->data, le32(send));

  // A send size without a receive size is refused in the verdict, not in the return value.
  RTS_UI32 one = 4;
  EXPECT_EQ(channel->SendPlcEcho(&one, nullptr, &verdict), 0);
  EXPECT_EQ(verdict, PLCCOM_INVALID_PARAMETER);
  controller.apps.unsupported.push_back({1, 5});
  EXPECT_EQ(channel->SendPlcEcho(nullptr, nullptr, &verdict), 0);
  EXPECT_EQ(verdict, PLCCOM_NOT_SUPPORTED);
  controller.faults.noReply = true;
  // Only a missing reply makes the return value fail, with -1 here, while the verdict holds
  // PLCCOM_FAILED.
  EXPECT_EQ(channel->SendPlcEcho(nullptr, nullptr, &verdict), -1);
  EXPECT_EQ(verdict, PLCCOM_FAILED);
}

// Names of 50 characters or more are refused before any request, while 49 is accepted. Through the
// rename service, result 26 maps to PLCCOM_NODE_NAME_REFUSED and other results map to
// PLCCOM_RENAME_FAILED.
TEST_F(Apps, RenamingUsesTheSettingsWhenTheServiceIsMissing) {
  EXPECT_EQ(channel->RenamePlc(nullptr), PLCCOM_FAILED);
  std::u16string fifty(50, u'x');
  EXPECT_EQ(channel->RenamePlc(fifty.c_str()), PLCCOM_NODE_NAME_REFUSED);
  EXPECT_TRUE(controller.requests.empty());
  std::u16string fortyNine(49, u'y');
  EXPECT_EQ(channel->RenamePlc(fortyNine.c_str()), 0);
  EXPECT_EQ(controller.apps.nodeName, fortyNine);
  EXPECT_EQ(channel->RenamePlc(u"gw-\u00e9"), 0) << "the service takes any character";

  controller.apps.renameResult = 26;
  EXPECT_EQ(channel->RenamePlc(u"gw"), PLCCOM_NODE_NAME_REFUSED);
  controller.apps.renameResult = 4;
  EXPECT_EQ(channel->RenamePlc(u"gw"), PLCCOM_RENAME_FAILED);
  EXPECT_TRUE(rt.has("[plc]: CPLCComBase3: RenamePlc[TAG_SERVICE_RESULT] failed: Result=4"));

  controller = plcdouble::ControllerDouble{};
  // With 1/9 unsupported, renaming falls back to the "SysTarget" settings: a name with a non-ASCII
  // character is refused with PLCCOM_NODE_NAME_CHARS, and an ASCII name removes "NodeNameUnicode"
  // and then "NodeName" before setting "NodeName".
  controller.apps.unsupported.push_back({1, 9});
  controller.apps.settings = {{"NodeNameUnicode", "old"}, {"NodeName", "old"}};
  EXPECT_EQ(channel->RenamePlc(u"gw-\u00e9"), PLCCOM_NODE_NAME_CHARS);
  EXPECT_EQ(channel->RenamePlc(u"new-name"), 0);
  // Only "NodeName" is left, holding the new value, since "NodeNameUnicode" was removed and not
  // set again.
  EXPECT_EQ(controller.apps.settings, (std::map<std::string, std::string>{{"NodeName", "new-name"}}));
  auto removals = sent(6, 5);
  ASSERT_EQ(removals.size(), 2u);
  expect_tags(removals[0], {{{129, 16}, ALIGNED, text("SysTarget")}, {{129, 17}, ALIGNED, text("NodeNameUnicode")}});
  expect_tags(removals[1], {{{129, 16}, ALIGNED, text("SysTarget")}, {{129, 17}, ALIGNED, text("NodeName")}});
  expect_tags(sent(6, 4).at(0), {{{129, 16}, ALIGNED, text("SysTarget")}, {{129, 17}, ALIGNED, text("NodeName")},
                                 {{129, 19}, ALIGNED, text("new-name")}});
  // The empty name still sends both removals, but no set, so the count of 6/4 requests stays at
  // one.
  EXPECT_EQ(channel->RenamePlc(u""), 0) << "an empty name only removes the keys";
  EXPECT_TRUE(controller.apps.settings.empty());
  EXPECT_EQ(sent(6, 4).size(), 1u);
  controller.apps.removeResult = 3;
  // A failed removal is passed over; only a failed set, as in the next call, makes the rename
  // fail.
  EXPECT_EQ(channel->RenamePlc(u"n"), 0) << "a refused removal does not stop the new name";
  controller.apps.setResult = 3;
  EXPECT_EQ(channel->RenamePlc(u"n"), PLCCOM_RENAME_FAILED);
}

// On a big-endian controller the state 2 still reads as status 1, and the session 0x7000 goes out
// most significant byte first as {0, 0, 0x70, 0}.
TEST_F(Apps, BigEndianControllersGetTheirNumbersTurned) {
  controller.model.bigEndian = true;
  channel->SetMotorola(1);
  apps({{"A", 2}});
  RTS_I32 status = -7;
  EXPECT_EQ(channel->GetApplicationStatus(&status, "A"), 0);
  EXPECT_EQ(status, 1);
  auto requests = sent(2, 20);
  const Tag* t = find_path(requests.at(0), {129, 17});
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->data, (Bytes{0, 0, 0x70, 0}));
}
}  // namespace
