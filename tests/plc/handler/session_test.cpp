// The V3 session against the controller double: requests byte-exact, the scrambled password,
// login results, logout, the post-connect checks, refused replies, and no password in any line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ControllerDouble.h"
#include "test_channel.h"
#include "trace_logger.h"

namespace {
using plcdouble::Bytes;

// Builds a string-typed parameter value that only points at s, so s must stay alive for as long as
// the value is used. The const_cast is needed because the value's field is a non-const char
// pointer.
PlcParamValue text_value(const char* s) {
  PlcParamValue v{};
  v.ulType = PLC_PARAM_STRING;
  v.v.pszValue = const_cast<char*>(s);
  return v;
}

// Each test starts from a channel named "gw", which prefixes every log line the tests look for,
// with the Address, User and Password parameters set. open() builds a new TestChannel over this
// config, the device description, the trace logger and the controller double, replacing any
// channel opened before.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    config.pszName = PlcStrDup("gw");
    config.it = IT_ARTI3;
    config.bLogToFile = 1;
    // Every filter bit is set, so each line the channel writes reaches the trace runtime that
    // rt.has and rt.lines search.
    config.ulLogFilter = 0xFFFFFFFF;
    param("Address", "0001.00A5").param("User", "admin").param("Password", "secret");
  }
  // The channel was handed a pointer to desc, so it is destroyed before the description's
  // parameters are cleared.
  void TearDown() override {
    channel.reset();
    ClearDeviceDesc(&desc);
  }

 public:
  // Removing before adding makes a second call for the same name replace the value rather than add
  // another, which lets a test override the defaults from SetUp. Returning *this allows the
  // chained calls seen in SetUp.
  Session& param(const char* name, const char* value) {
    RemoveDeviceParam(name, &desc);
    PlcParamValue v = text_value(value);
    AddDeviceParam(&desc, name, &v);
    return *this;
  }

 protected:
  // The result of Open() is not checked here; tests see failures through Login or the calls they
  // make next.
  TestChannel& open() {
    channel = std::make_unique<TestChannel>(&config, &desc, rt.logger, &controller);
    channel->Open();
    return *channel;
  }
  // at() throws when fewer frames were recorded, so a missing frame fails the test instead of
  // reading past the vector.
  const Bytes& frame(size_t i) const { return controller.frames.at(i); }
  // Drops the first 20 bytes, the length of the whole identification frame, leaving the tag
  // content. The frame must hold at least 20 bytes.
  static Bytes content(const Bytes& f) { return Bytes(f.begin() + 20, f.end()); }

  TraceRuntime rt;
  PlcConfig config;
  PlcDeviceDesc desc{};
  plcdouble::ControllerDouble controller;
  // Members are destroyed in reverse order, so the channel, which uses rt's logger and the
  // controller double, goes before either of them.
  std::unique_ptr<TestChannel> channel;
};

TEST_F(Session, IdentificationAndLoginRequestsAreByteExact) {
  ASSERT_EQ(open().Login(), 0);
  // Login sends exactly two frames: the identification request first, then the login request.
  ASSERT_EQ(controller.frames.size(), 2u);
  EXPECT_EQ(frame(0), (Bytes{0x55, 0xCD, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes& login = frame(1);
  // Only the header is compared whole; the content is compared in part below because its tail is
  // the scrambled password.
  EXPECT_EQ(Bytes(login.begin(), login.begin() + 20),
            (Bytes{0x55, 0xCD, 0x10, 0x00, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0}));
  Bytes expect{0x22, 0x84, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00,   // 34: method 1
               0x23, 0x84, 0x80, 0x00, 0xEF, 0xCD, 0xAB, 0x89,   // 35: the whole challenge
               0x81, 0x01, 0xAC, 0x00,                           // 129: 44 bytes
               0x10, 0x06, 'a', 'd', 'm', 'i', 'n', 0x00,        // 16 at offset 2: the user
               0x11, 0xA0, 0x80, 0x00};                          // 17: 32 scrambled bytes
  Bytes got = content(login);
  ASSERT_EQ(got.size(), 64u);
  // The first 32 of the 64 content bytes are fixed. The remaining 32 are the scrambled block,
  // which is checked separately in the next test.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 32), expect);
  // The double unscrambles what it received, so a matching user and password show that the block
  // turns back into the clear text.
  EXPECT_EQ(controller.lastUser, "admin");
  EXPECT_EQ(controller.lastPassword, "secret");
  EXPECT_EQ(channel->GetSessionId(), controller.model.session);
}

// Each block byte i is the key byte at i modulo 32, plus 0xEF at every fourth position, XOR the
// password byte, or XOR zero past the password's end. 0xEF is the low byte of the challenge
// 0x89ABCDEF, sent as EF CD AB 89; its other three bytes never enter. For i = 0 the byte is
// (key[0] + 0xEF) mod 256 XOR 's'; for i = 6 it is key[6] alone.
TEST_F(Session, OnlyTheChallengesLowByteTakesPartInTheScrambling) {
  ASSERT_EQ(open().Login(), 0);
  const Bytes& block = controller.lastScrambled;
  ASSERT_EQ(block.size(), 32u);
  const std::string password = "secret";
  for (size_t i = 0; i < block.size(); ++i) {
    RTS_UI8 plain = i < password.size() ? static_cast<RTS_UI8>(password[i]) : 0;
    // The cast keeps the sum modulo 256, as byte arithmetic does.
    RTS_UI8 added = static_cast<RTS_UI8>(PLC_LOGIN_KEY[i % 32] + (i % 4 == 0 ? 0xEF : 0));
    EXPECT_EQ(block[i], static_cast<RTS_UI8>(added ^ plain)) << i;
  }
}

// The block is the smallest multiple of four greater than the password length, but never under 32.
// So 31 gives 32, 32 gives 36 because the block must be longer than the password, and 251 gives
// 252.
TEST_F(Session, ScrambledBlockLengthsFollowThePassword) {
  struct Case {
    size_t length;
    size_t block;
  } cases[] = {{0, 32}, {3, 32}, {31, 32}, {32, 36}, {33, 36}, {251, 252}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string password(c.length, 'p');
    param("Password", password.c_str());
    // The double's own password changes with the parameter, so each login is accepted and
    // lastPassword shows what the double recovered.
    controller.model.password = password;
    ASSERT_EQ(open().Login(), 0);
    EXPECT_EQ(controller.lastScrambled.size(), c.block);
    EXPECT_EQ(controller.lastPassword, password);
  }
  RTS_UI8 out[255];
  RTS_UI32 length = 0;
  // 252 characters would need a 256-byte block, one more than out holds. The call fails with
  // ERR_BUFFERSIZE and still reports the needed 256 in length.
  EXPECT_EQ(PlcScramblePassword(std::string(252, 'p').c_str(), 1, 0, out, sizeof out, &length), ERR_BUFFERSIZE);
  EXPECT_EQ(length, 256u);
  // Only method 1, the one the login request carries, is implemented; method 2 is refused.
  EXPECT_EQ(PlcScramblePassword("x", 2, 0, out, sizeof out, &length), ERR_NOT_SUPPORTED);
  EXPECT_EQ(PlcScramblePassword(nullptr, 1, 0, out, sizeof out, &length), ERR_PARAMETER);
}

TEST_F(Session, APasswordTooLongForTheBlockIsRefusedBeforeSending) {
  // A 253-character password would need a 256-byte block. The channel refuses it itself, so the
  // double counts no login and no session is taken.
  param("Password", std::string(253, 'p').c_str());
  EXPECT_EQ(open().Login(), -1);
  EXPECT_EQ(controller.logins, 0);
  EXPECT_EQ(channel->GetSessionId(), 0u);
}

// The wrong-password line prints *** where the password would be, while the wrong-user line prints
// the user name.
TEST_F(Session, LoginResultsAndTheirLines) {
  struct Case {
    const char* what;
    std::function<void(plcdouble::ControllerDouble&)> setup;
    RTS_I32 expect;
    std::string line;
    RTS_UI32 session;  // a session tag is taken whenever it is present
  } cases[] = {
      {"accepted", [](auto&) {}, 0, "[gw]: CPLCComBase3: <-Login() successfull, SessionId = 0x5A5A0001, Result = 0",
       0x5A5A0001},
      {"wrong password", [](auto& c) { c.model.password = "other"; }, -1,
       "[gw]: ZEVIzuduzu Error: Invalid Online Password=***!", 0},
      {"wrong user", [](auto& c) { c.model.user = "root"; }, -1, "[gw]: ZEVIzuduzu Error: Invalid Online User=admin!",
       0},
      {"no result tag", [](auto& c) { c.faults.omitLoginResult = true; }, -1,
       "[gw]: CPLCComBase3: <-Login() failed, Result = 1", 0x5A5A0001},
      {"wrong group", [](auto& c) { c.faults.wrongGroup = true; }, -1, "[gw]: CPLCComBase3: <-Login() failed, Result = 1",
       0},
      {"wrong service", [](auto& c) { c.faults.wrongService = true; }, -1,
       "[gw]: CPLCComBase3: <-Login() failed, Result = 1", 0},
      {"no reply", [](auto& c) { c.faults.noReply = true; }, -1, "[gw]: CPLCComBase3: <-Login() failed, Result = -1",
       0},
      {"result and session outside their container", [](auto& c) { c.faults.loginTagsLoose = true; }, -1,
       "[gw]: CPLCComBase3: <-Login() failed, Result = 1", 0},
  };
  // Each case starts from a fresh controller double, so faults set by an earlier case do not carry
  // over. The trace runtime keeps its lines across cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    c.setup(controller);
    EXPECT_EQ(open().Login(), c.expect);
    EXPECT_TRUE(rt.has(c.line)) << c.line;
    EXPECT_EQ(channel->GetSessionId(), c.session);
  }
}

TEST_F(Session, IdentificationFillsTheDeviceRecord) {
  ASSERT_EQ(open().Login(), 0);
  PlcDeviceInfo* info = nullptr;
  ASSERT_EQ(channel->GetDeviceInfo(&info), 0);
  // The address comes from the Address parameter; the other fields come from the double's
  // identification reply.
  EXPECT_STREQ(info->pszAddress, "0001.00A5");
  EXPECT_EQ(std::u16string(info->pwszNodeName), u"gw-node");
  EXPECT_EQ(std::u16string(info->pwszDeviceName), u"Gateway Device");
  EXPECT_EQ(std::u16string(info->pwszVendorName), u"Tavrico");
  EXPECT_STREQ(info->pszVersion, "3.5.12.20");
  EXPECT_EQ(info->ulTargetId, 0x10AB0001u);
  EXPECT_EQ(info->ulTargetType, 0x1006u);
  EXPECT_EQ(info->usMaxChannels, 4);
  EXPECT_EQ(info->ulFlags, 0x11u);
  EXPECT_STREQ(info->pszSerialNumber, "SN-0042");
  EXPECT_EQ(info->ulSessionId, controller.model.session);
  EXPECT_EQ(info->ulBufferSize, 4096u);
  EXPECT_TRUE(rt.has("[gw]: CPLCComBase3: Login() to gw-node, Device: Gateway Device"));
  EXPECT_TRUE(rt.has("[gw]: CPLCComBase3: Login() RtsCoreVersion: 3.5.12.20"));
  EXPECT_TRUE(rt.has("[gw]: CPLCComBase3: Login() AddInfo: IP 0: 127.0.0.1 / 255.0.0.0"));
  // nodeName() gives the Address text as UTF-16, not the node name that the reply reported.
  EXPECT_EQ(std::u16string(channel->nodeName()), u"0001.00A5");
}

// With bMotorola set and a big-endian double, frame 0's first eight bytes are those of the
// little-endian identification frame with each byte pair swapped. The challenge and target id
// still read as the same numbers, so values are converted both when sending and when reading.
TEST_F(Session, ABigEndianControllerGetsItsOwnByteOrder) {
  config.bMotorola = 1;
  controller.model.bigEndian = true;
  ASSERT_EQ(open().Login(), 0);
  EXPECT_EQ(Bytes(frame(0).begin(), frame(0).begin() + 8), (Bytes{0xCD, 0x55, 0x00, 0x10, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_EQ(controller.lastChallenge, 0x89ABCDEFu);
  EXPECT_EQ(channel->GetSessionId(), controller.model.session);
  PlcDeviceInfo* info = nullptr;
  channel->GetDeviceInfo(&info);
  EXPECT_EQ(info->ulTargetId, 0x10AB0001u);
  EXPECT_EQ(info->usMaxChannels, 4);
}

TEST_F(Session, LogoutSendsTheSessionAndAlwaysEndsIt) {
  // Without a session no logout request is sent, and the call still returns 0.
  EXPECT_EQ(open().Logout(), 0);  // not logged in: nothing sent
  EXPECT_TRUE(controller.frames.empty());
  ASSERT_EQ(channel->Login(), 0);
  ASSERT_EQ(channel->Logout(), 0);
  const Bytes& f = controller.frames.back();
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 12),
            (Bytes{0x55, 0xCD, 0x10, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x5A, 0x5A}));
  EXPECT_EQ(content(f), (Bytes{0x01, 0x84, 0x80, 0x00, 0x01, 0x00, 0x5A, 0x5A}));
  EXPECT_EQ(channel->GetSessionId(), 0u);
  // The log prints the session in decimal: 1515847681 is 0x5A5A0001.
  EXPECT_TRUE(rt.has("[gw]: CPLCComBase3: Logout() from Device successfull, SessionId = 1515847681, Result = 0"));

  ASSERT_EQ(channel->Login(), 0);
  controller.model.logoutResult = 3;
  // A nonzero logout result from the controller is only logged as failed; Logout still returns 0.
  EXPECT_EQ(channel->Logout(), 0);
  EXPECT_TRUE(rt.has("[gw]: CPLCComBase3: Logout() from Device failed, SessionId = 1515847681, Result = 3"));

  ASSERT_EQ(channel->Login(), 0);
  controller.faults.noReply = true;
  // With no reply Logout returns -1, yet the session is cleared and the device record is emptied.
  EXPECT_EQ(channel->Logout(), -1);
  EXPECT_EQ(channel->GetSessionId(), 0u);
  PlcDeviceInfo* info = nullptr;
  channel->GetDeviceInfo(&info);
  EXPECT_EQ(info->pszAddress, nullptr);
}

TEST_F(Session, ProjectIdentityCheck) {
  struct Case {
    const char* what;
    bool sendId;
    RTS_UI32 controllerId;
    RTS_I16 result;
    bool noReply;
    RTS_I32 expect;
  } cases[] = {
      {"no tags", false, 0, 0, false, 0},    {"same id", true, 0x1234, 0, false, 0},
      {"other id", true, 0x9999, 0, false, -513}, {"controller result", true, 0x1234, 25, false, 25},
      {"no reply", true, 0x1234, 0, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    controller.model.sendProjectId = c.sendId;
    controller.model.projectId = c.controllerId;
    controller.model.projectResult = c.result;
    controller.faults.noReply = c.noReply;
    // The project id is set on the channel without a login, so the check runs without a session.
    open().projectId(0x1234);
    // An id other than the channel's gives -513, a nonzero controller result is passed through,
    // and a reply without the id tags counts as a match. Every case, even the one with no reply,
    // leaves a request of group 9, service 7 with the double.
    EXPECT_EQ(channel->CheckProjectIds(), c.expect);
    ASSERT_FALSE(controller.requests.empty());
    EXPECT_EQ(controller.requests.back().group, 9);
    EXPECT_EQ(controller.requests.back().service, 7);
  }
}

TEST_F(Session, LivingConnectionCheckCarriesTheSession) {
  ASSERT_EQ(open().Login(), 0);
  EXPECT_EQ(channel->CheckConnection(), 0);
  // The check request carries the session taken at login and uses service 1.
  EXPECT_EQ(controller.requests.back().session, controller.model.session);
  EXPECT_EQ(controller.requests.back().service, 1);
  controller.faults.noReply = true;
  EXPECT_EQ(channel->CheckConnection(), -1);
  EXPECT_TRUE(rt.has("[gw]: CPLCComBase3: <-CheckConnection() failed, lResult=-1"));
}

TEST_F(Session, DuplicateNodeNamesAndUnansweredResolution) {
  ManualClock clock;
  param("ResolvePlcNameTimeout", "20000");
  TestChannel& c = open();
  // A time-out parameter of 20000 ends as 12000, the same value that -1 gives in the next test.
  EXPECT_EQ(c.resolveTimeout(), 12000u);
  EXPECT_EQ(c.CheckConnectResult(), 0);  // no resolution started
  c.resolution(2, 1, SysTimeGetMs());
  EXPECT_EQ(c.CheckConnectResult(), 0);
  c.resolution(2, 0, SysTimeGetMs());
  EXPECT_EQ(c.CheckConnectResult(), -1);
  EXPECT_TRUE(rt.has("[gw]: CPLCComBase3: <-CheckConnectResult() Unexpected error while resolving nodename <0001.00A5>"));
  RTS_UI32 start = SysTimeGetMs();
  c.resolution(1, 2, start);  // still running: waits out the time-out on the runtime clock
  EXPECT_EQ(c.addressWords(), 2u);
  // The duplicate-name result comes only after at least 12000 ms have passed on the runtime clock,
  // at most 200 ms more, and the address words are then cleared.
  EXPECT_EQ(c.CheckConnectResult(), PLCCOM_DUPLICATE_PLC_NAME);
  EXPECT_GE(SysTimeGetMs() - start, 12000u);
  EXPECT_LE(SysTimeGetMs() - start, 12200u);
  EXPECT_EQ(c.addressWords(), 0u);
}

TEST_F(Session, DeviceParametersAndTheirLimits) {
  param("ResolvePlcNameTimeout", "-1").param("Port", "16#10002").param("RecallAddressInformation", "1")
      .param("ClientAddressResolution", "1");
  TestChannel& c = open();
  // The -1 time-out also ends as 12000, and the other parameters leave the user unchanged.
  EXPECT_EQ(c.resolveTimeout(), 12000u);
  EXPECT_STREQ(c.user(), "admin");
  param("Address", "bad address");
  TestChannel& bad = open();
  // An address that cannot be parsed leaves no address words but is kept as the node name text.
  EXPECT_EQ(bad.addressWords(), 0u);
  EXPECT_EQ(std::u16string(bad.nodeName()), u"bad address");
}

TEST_F(Session, RefusedRepliesAreNeverReadPastTheirEnd) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> mangle;
  } cases[] = {
      {"content size past the reply", [](Bytes& r) { r[12] = 0xFF; }},
      {"header size past the reply", [](Bytes& r) { r[2] = 0xF0; }},
      {"header size too small", [](Bytes& r) { r[2] = 4; }},
      {"reply cut in the header", [](Bytes& r) { r.resize(12); }},
      {"reply cut in the tags",
       [](Bytes& r) {
         // Cutting three bytes and writing the new content size keeps the size field in line with
         // the shorter reply, so only the tags are cut short.
         r.resize(r.size() - 3);
         r[12] = static_cast<RTS_UI8>(r.size() - 20);
       }},
      {"container longer than the content",
       [](Bytes& r) {
         // Scans for the bytes 0x82 0x01 after the header and writes 0x7F into the byte after
         // them, so that container claims more bytes than the content holds.
         for (size_t i = 20; i + 1 < r.size(); ++i)
           if (r[i] == 0x82 && r[i + 1] == 0x01) r[i + 2] = 0x7F;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    // The mangle applies to each reply the double sends. It captures c by reference, which stays
    // valid for this iteration's login.
    controller.faults.mangle = [&](Bytes& r) {
      Bytes copy = r;
      c.mangle(copy);
      // exact size, so a read past the end is seen by the sanitizers
      r.assign(copy.begin(), copy.end());
      r.shrink_to_fit();
    };
    // Every mangled shape must fail the login and leave no session.
    EXPECT_EQ(open().Login(), -1);
    EXPECT_EQ(channel->GetSessionId(), 0u);
  }
}

TEST_F(Session, OversizeTextsInTheIdentificationAreDropped) {
  controller.faults.mangle = [](Bytes& r) {
    // Byte 6 is 1 in the identification frame and 2 in the login frame, as the first test's frames
    // show.
    if (r[6] != 1) return;  // identification only
    for (size_t i = 20; i + 6 < r.size(); ++i)
      if (r[i] == 0x02 && r[i + 2] == 30) {  // tag 2: u32 length 30 → claim 300
        // Writing 0x2C and 0x01 into the two low bytes turns the length 30 into 0x012C = 300.
        r[i + 2] = 0x2C;
        r[i + 3] = 0x01;
        break;
      }
  };
  ASSERT_EQ(open().Login(), 0);
  PlcDeviceInfo* info = nullptr;
  channel->GetDeviceInfo(&info);
  // Only the text with the oversize length is dropped. The other texts are still read and the
  // login succeeds.
  EXPECT_EQ(info->pwszDeviceName, nullptr);
  EXPECT_EQ(std::u16string(info->pwszVendorName), u"Tavrico");
}

TEST_F(Session, AnIdentificationReplyOfAnotherKindLeavesTheRecordEmptyAndTheLoginGoesOn) {
  controller.faults.mangle = [](Bytes& r) {
    // Only the identification reply is changed, so the login reply still goes through.
    if (r[6] == 1) r[4] = 0x82;
  };
  ASSERT_EQ(open().Login(), 0);
  PlcDeviceInfo* info = nullptr;
  channel->GetDeviceInfo(&info);
  // The record stays empty apart from the address, which comes from the parameter.
  EXPECT_EQ(info->pwszNodeName, nullptr);
  EXPECT_EQ(info->ulTargetId, 0u);
  EXPECT_STREQ(info->pszAddress, "0001.00A5");
  EXPECT_TRUE(rt.has("[gw]: CPLCComBase3: Login() RtsCoreVersion unknown"));
}

TEST_F(Session, NoPasswordInAnyLineInClearOrScrambled) {
  const std::string password = "Pa55-w0rd!";
  param("Password", password.c_str());
  controller.model.password = password;
  ASSERT_EQ(open().Login(), 0);
  Bytes scrambled = controller.lastScrambled;
  // Logging out, then failing a login with a wrong password, puts the lines of both the success
  // and the failure paths into the trace.
  channel->Logout();
  controller.model.password = "else";
  param("Password", password.c_str());
  EXPECT_EQ(open().Login(), -1);
  // Destroying the channel first adds its closing lines to what is searched.
  channel.reset();
  // raw holds the first 8 scrambled bytes as characters and hexText the first 4 as upper-case hex,
  // the two forms a log line might show.
  std::string raw(scrambled.begin(), scrambled.begin() + 8);
  char hex[3];
  std::string hexText;
  for (int i = 0; i < 4; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", scrambled[i]);
    hexText += hex;
  }
  auto lines = rt.lines();
  // More than ten lines shows that logging was on, so the search below has something to search.
  ASSERT_GT(lines.size(), 10u);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find(password), std::string::npos) << l;
    EXPECT_EQ(l.find(raw), std::string::npos) << l;
    EXPECT_EQ(l.find(hexText), std::string::npos) << l;
  }
}
}  // namespace
