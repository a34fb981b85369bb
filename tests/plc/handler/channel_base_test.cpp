// The channel base: type names and codes, byte order towards the controller, directory
// lists, and the trace line with its PLC-name prefix, filter and cut.
#include <gtest/gtest.h>

#include <string>

#include "plc/handler/PLCComBase.h"
#include "trace_logger.h"
#include "v2_stub_channel.h"

namespace {
// SendService answers -2 to every request, so these tests run without any controller behind the
// channel.
class Channel : public V2StubChannel {
 public:
  using V2StubChannel::V2StubChannel;
  RTS_I32 SendService(RTS_UI8*, RTS_UI32, RTS_UI8**, RTS_UI32*) override { return -2; }
};

// Names match without regard to case ("dWoRd" gives 9), and ENUM takes its code from the size (4,
// 1 or 2). An unknown name or the empty text gives 19. A closed one-dimensional INT array gives
// 0x20004. A multi-dimensional or unclosed array gives 0x30003. An array with no element type or
// an unknown one gives 0x20013.
TEST(ChannelTypes, CodesFromTypeTexts) {
  Channel c(nullptr, nullptr, RTS_INVALID_HANDLE);
  struct Case {
    const char* text;
    RTS_UI32 size, code;
  } cases[] = {
      {"BOOL", 1, 0},       {"dWoRd", 4, 9},        {"LWORD", 8, 24},       {"BIT", 1, 25},
      {"WSTRING", 2, 23},   {"TOD", 4, 16},         {"DT", 4, 17},          {"Unknown", 4, 19},
      {"POINTER", 2, 0x40006}, {"ref", 8, 0x40009}, {"ENUM", 4, 0x80009},   {"ENUM", 1, 0x80003},
      {"ENUM", 2, 0x80006}, {"DATA", 0, 0x10003},   {"ARRAY [0..3] OF INT", 2, 0x20004},
      {"ARRAY [0..1, 0..2] OF DATA", 0, 0x30003}, {"ARRAY [0..3", 2, 0x30003}, {"ARRAY [0..3] OF", 2, 0x20013},
      {"array [1..2] OF Foo", 2, 0x20013},         {"", 4, 19},
  };
  // The type text is streamed into the failure message so a failing row can be found.
  for (const Case& k : cases) EXPECT_EQ(c.TypeCodeFromName(k.text, k.size), k.code) << k.text;
}

TEST(ChannelTypes, TableKeepsTheFirstOfEqualKeys) {
  CPlcHashTable t;
  PlcFillTypeTable(t);
  auto* first = t.Find("BOOL");
  ASSERT_NE(first, nullptr);
  // An insert whose key equals an existing one when case is ignored returns null and leaves the
  // first entry in place. FindKey then still reports the stored spelling "BOOL".
  EXPECT_EQ(t.Insert("bool", new HashVarType(99)), nullptr);
  EXPECT_EQ(t.Find("Bool"), first);
  EXPECT_STREQ(t.FindKey("bool"), "BOOL");
  EXPECT_EQ(static_cast<HashVarType*>(t.Find("lreal"))->m_ulType, 11u);
  // Remove returns how many entries it took out: 1 the first time and 0 once the key is gone.
  EXPECT_EQ(t.Remove("LREAL", true), 1);
  EXPECT_EQ(t.Find("LREAL"), nullptr);
  EXPECT_EQ(t.Remove("LREAL", true), 0);
  // the bucket rule over upper-cased characters, reduced at every step
  EXPECT_EQ(CPlcHashTable::Bucket(""), 0u);
  // 'a' is upper-cased to 'A' (65): 17 * 65 = 1105, and 1105 % 37 = 32.
  EXPECT_EQ(CPlcHashTable::Bucket("a"), (17u * 'A') % 37);
  // 'D' (68) gives 17 * 68 % 37 = 9. Then 'T' (84) + 17 * 9 = 237, and 237 % 37 = 15.
  EXPECT_EQ(CPlcHashTable::Bucket("dt"), ('T' + 17u * ((17u * 'D') % 37)) % 37);
}

TEST(ChannelByteOrder, SwapsOnlyTowardsTheOtherOrder) {
  PlcConfig big;
  big.bMotorola = 1;
  Channel toBig(&big, nullptr, RTS_INVALID_HANDLE), toLittle(nullptr, nullptr, RTS_INVALID_HANDLE);
  RTS_UI8 b[4] = {1, 2, 3, 4};
  // A channel without configuration keeps its byte order: SwapBytes returns -1 and leaves the
  // buffer unchanged.
  EXPECT_EQ(toLittle.SwapBytes(b, 4), -1);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(toBig.SwapBytes(b, 4), 0);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[3], 1);
  // A null buffer fails with -1 even when swapping applies.
  EXPECT_EQ(toBig.SwapBytes(nullptr, 4), -1);
  EXPECT_EQ(toBig.Swap16(0x1234), 0x3412);
  EXPECT_EQ(toBig.Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(toLittle.Swap16(0x1234), 0x1234);
  EXPECT_EQ(toLittle.Swap32(0x12345678u), 0x12345678u);
  RTS_UI8 arr[6] = {1, 2, 3, 4, 5, 6};
  // Each of the 3 elements of 2 bytes is reversed in place: {1,2,3,4,5,6} becomes {2,1,4,3,6,5}.
  // An element count of 0 fails with -1.
  EXPECT_EQ(toBig.SwapArray(arr, 2, 3), 0);
  EXPECT_EQ(std::vector<RTS_UI8>(arr, arr + 6), (std::vector<RTS_UI8>{2, 1, 4, 3, 6, 5}));
  EXPECT_EQ(toBig.SwapArray(arr, 2, 0), -1);
  // SetMotorola switches the order on a live channel, so Swap16 starts swapping.
  toLittle.SetMotorola(1);
  EXPECT_EQ(toLittle.Swap16(0x1234), 0x3412);
}

TEST(ChannelHelpers, CursorsAndPlainText) {
  RTS_UI8 buf[8];
  RTS_UI8* out = buf;
  // PutBytes and GetBytes both move the caller's cursor on by the count they copy and return that
  // count.
  EXPECT_EQ(CPLCComBase::PutBytes(&out, "abcd", 4), 4u);
  EXPECT_EQ(out, buf + 4);
  const RTS_UI8* in = buf;
  char got[4];
  EXPECT_EQ(CPLCComBase::GetBytes(got, &in, 4), 4u);
  EXPECT_EQ(std::string(got, 4), "abcd");
  EXPECT_EQ(CPLCComBase::IsPlainText("My PLC_1.2", 100), 1);
  EXPECT_EQ(CPLCComBase::IsPlainText("a-b", 100), 0);
  // Only the first 2 characters are checked, so the '-' at index 2 is never seen.
  EXPECT_EQ(CPLCComBase::IsPlainText("ab-", 2), 1);
  // The UTF-8 bytes of 'ä' lie outside the accepted characters, so the name is refused.
  EXPECT_EQ(CPLCComBase::IsPlainText("Zähler", 100), 0);
}

TEST(ChannelDirList, EntriesGrowOneByOneAndOutOfRangeLeavesOutputs) {
  PlcDirList list;
  // Add returns 1 for every entry, the empty name included.
  EXPECT_EQ(list.Add("gateway.conf", 0), 1);
  EXPECT_EQ(list.Add("configs", 2), 1);
  EXPECT_EQ(list.Add("", 0), 1);
  EXPECT_EQ(list.GetCount(), 3);
  char* name = nullptr;
  RTS_UI32 flags = 77;
  ASSERT_EQ(list.GetEntry(&name, &flags, 1), 1);
  EXPECT_STREQ(name, "configs");
  EXPECT_EQ(flags, 2u);
  // The flags pointer may be null; only the name is written then.
  ASSERT_EQ(list.GetEntry(&name, nullptr, 2), 1);
  EXPECT_STREQ(name, "");
  name = nullptr;
  flags = 77;
  // Index -1 and index 3 (equal to the count) both return 0 and write neither output.
  EXPECT_EQ(list.GetEntry(&name, &flags, -1), 0);
  EXPECT_EQ(list.GetEntry(&name, &flags, 3), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(flags, 77u);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(ChannelDefaults, UnsupportedOperationsSayNotSupported) {
  Channel c(nullptr, nullptr, RTS_INVALID_HANDLE);
  RTS_I32 result = 0;
  EXPECT_EQ(c.GetInitStatus(), PLCCOMSTATUS_NOT_INITIALIZED);
  // The call itself returns 0 and reports -2 through result.
  EXPECT_EQ(c.CreateDirectory("d", &result), 0);
  EXPECT_EQ(result, -2);
  EXPECT_EQ(c.LoadSymbolsOffline(), -1);
  EXPECT_EQ(c.GetSessionId(), 0u);
  EXPECT_EQ(c.RenamePlc(u"x"), -2);
  EXPECT_EQ(c.ScanNetwork(nullptr, nullptr), -2);
  EXPECT_EQ(c.GetTimeout(), 10000u);
  c.SetTimeout(2500);
  EXPECT_EQ(c.GetTimeout(), 2500u);
  EXPECT_EQ(c.GetNumTries(), 3u);
  EXPECT_TRUE(rts_invalid(c.GetChannelHandle()));
}

// A PLC name is text, never a format: "%s" in it would read an argument that is not there.
TEST(ChannelLog, ANameHoldingConversionsIsPrintedAsItStands) {
  TraceRuntime rt;
  for (const char* name : {"%s%s%s%s", "PLC %d %n %x"}) {
    PlcConfig cfg;
    cfg.pszName = PlcStrDup(name);
    cfg.bLogToFile = 1;
    cfg.ulLogFilter = 0xFFFFFFFF;
    Channel c(&cfg, nullptr, rt.logger);
    c.Log(64, 0, "CPLCComBase3: ->Open(%d)", 5);
    // The brackets hold the name character for character, so it is copied rather than used as a
    // format.
    EXPECT_TRUE(rt.has("[" + std::string(name) + "]: CPLCComBase3: ->Open(5)")) << name;
  }
}

// The variable-list operations no channel of the base offers answer "not supported".
TEST(ChannelBase, VariableListOperationsAreNotSupported) {
  Channel c(nullptr, nullptr, RTS_INVALID_HANDLE);
  RTS_UI32 sizes[2] = {}, count = 0;
  // All four return -2 even with null pointers and a zero count.
  EXPECT_EQ(c.AddVarsToVarList(nullptr, nullptr, 0, nullptr), -2);
  EXPECT_EQ(c.RemoveVarsFromVarList(nullptr, nullptr, 0, nullptr), -2);
  EXPECT_EQ(c.GetValueSizes(nullptr, sizes, 2, 0), -2);
  EXPECT_EQ(c.GetChangedValues(nullptr, nullptr, nullptr, &count, nullptr, &count), -2);
}

// A line is written only while logging is on and the class (first argument) is in the filter. The
// filter 64 lets class 64 through and drops class 1. SetLogging takes the on flag and then the
// filter. A named channel prefixes "[name]: ".
TEST(ChannelLog, PrefixFilterAndCut) {
  TraceRuntime rt;
  PlcConfig cfg;
  cfg.pszName = PlcStrDup("PLC<1>");
  cfg.bLogToFile = 1;
  cfg.ulLogFilter = 64;
  Channel named(&cfg, nullptr, rt.logger);
  named.Log(64, 0, "CPLCComBase3: ->Open(%d)", 5);
  named.Log(1, 0, "filtered out");
  named.SetLogging(1, 0);
  named.Log(64, 0, "filter 0 writes nothing");
  named.SetLogging(0, 0xFFFFFFFF);
  named.Log(64, 0, "logging off");
  named.SetLogging(1, 0xFFFFFFFF);
  std::string longFormat(300, 'x');
  longFormat += "%s";
  named.Log(4, 7, "%s", longFormat.c_str());  // a long argument is the logger's business
  // With the format as the first argument, the 255-character cut falls inside the x's. The
  // trailing "%s" is lost, so the argument never appears.
  named.Log(4, 7, longFormat.c_str(), "never printed");
  PlcStrFree(cfg.pszName);
  Channel anonymous(&cfg, nullptr, rt.logger);
  anonymous.Log(64, 0, "CPLCComBase3: <-Close()");
  Channel silent(&cfg, nullptr, RTS_INVALID_HANDLE);
  // Without a logger handle, Log writes nothing and returns 0.
  EXPECT_EQ(silent.Log(64, 0, "no logger"), 0);

  auto lines = rt.lines();
  EXPECT_TRUE(rt.has("[PLC<1>]: CPLCComBase3: ->Open(5)"));
  EXPECT_TRUE(rt.has("CPLCComBase3: <-Close()"));
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("filtered out"), std::string::npos);
    EXPECT_EQ(l.find("filter 0"), std::string::npos);
    EXPECT_EQ(l.find("logging off"), std::string::npos);
    EXPECT_EQ(l.find("never printed"), std::string::npos);
  }
  std::string cut = "[PLC<1>]: " + std::string(300, 'x');
  // The prefix "[PLC<1>]: " takes 10 of the 255 characters, leaving 245 x's.
  cut.resize(255);
  EXPECT_TRUE(rt.has(cut)) << "the format is cut to 255 characters";
  bool sawComponent = false;
  for (const LogEntry& e : rt.entries())
    if (std::string(e.szInfo).find("->Open") != std::string::npos) sawComponent = e.CmpId == 0x2A && e.iClassId == 64;
  EXPECT_TRUE(sawComponent);
}
}  // namespace

namespace {
TEST(ChannelRecords, FreeingARecordFreesItsTextsAndNullsIt) {
  // Null text fields are allowed; only the set ones are freed.
  auto* prj = new PlcPrjInfo{1, 2, PlcStrDup("project"), PlcStrDup("b"), nullptr, PlcStrDup("d"), nullptr};
  // The pointer is passed so that the free can set it to null.
  FreePrjInfo(prj);
  EXPECT_EQ(prj, nullptr);
  FreePrjInfo(prj);  // a second time does nothing
  auto* app = new PlcAppInfo{3, PlcStrDup("app"), nullptr, nullptr, nullptr, PlcStrDup("e")};
  FreeAppInfo(app);
  EXPECT_EQ(app, nullptr);
}
}  // namespace
