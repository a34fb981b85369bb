// The symbol layer of the V3 channel against the controller double's scripted application:
// the browse and type requests as the controller reads them, arrays and structures expanded
// into names, type texts, names resolved on demand, and controllers whose types or replies
// would make a careless client loop or allocate without end.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "ControllerDouble.h"
#include "symbol_script.h"
#include "test_channel.h"
#include "trace_logger.h"

namespace {
using plcdouble::Bytes;
using plcdouble::SymbolType;
using plcdouble::SymbolVar;
using namespace symbolscript;

// The full list that script() must yield, 35 names in all: grid has bounds 2..4 and 0..1, so six
// elements, each with x and y, give 18 names under it; temps 1..3 gives three; motor brings its
// members, the members of home and the two elements of pos. Names are ordered without regard to
// case, and a name sorts before the same name with an index or member appended.
const std::vector<std::string> scripted_names = {
    "App.GVL.counter", "App.GVL.flag", "App.GVL.grid", "App.GVL.grid[2,0]", "App.GVL.grid[2,0].x",
    "App.GVL.grid[2,0].y", "App.GVL.grid[2,1]", "App.GVL.grid[2,1].x", "App.GVL.grid[2,1].y", "App.GVL.grid[3,0]",
    "App.GVL.grid[3,0].x", "App.GVL.grid[3,0].y", "App.GVL.grid[3,1]", "App.GVL.grid[3,1].x", "App.GVL.grid[3,1].y",
    "App.GVL.grid[4,0]", "App.GVL.grid[4,0].x", "App.GVL.grid[4,0].y", "App.GVL.grid[4,1]", "App.GVL.grid[4,1].x",
    "App.GVL.grid[4,1].y", "App.GVL.motor", "App.GVL.motor.home", "App.GVL.motor.home.x", "App.GVL.motor.home.y",
    "App.GVL.motor.pos", "App.GVL.motor.pos[0]", "App.GVL.motor.pos[1]", "App.GVL.motor.speed", "App.GVL.temps",
    "App.GVL.temps[1]", "App.GVL.temps[2]", "App.GVL.temps[3]", "Lib.q", "Lib.q.a"};

// Each test gets a fresh channel wired to the controller double by pointer, so the double records
// every request the channel sends.
class Symbols : public ::testing::Test {
 protected:
  // The scripted application is set up after Open, so Open runs against an empty symbol model.
  void SetUp() override {
    traced_config(config, "plc");
    channel = std::make_unique<SymbolChannel>(&config, nullptr, rt.logger, &controller);
    channel->Open();
    script(controller.symbols);
  }
  // The `list` check stops the loop when GetSymbols hands back a null list with a nonzero count,
  // as after a skipped load where the count is 0xFFFFFFFF.
  std::vector<std::string> names() {
    PlcSymbolDesc* list = nullptr;
    RTS_UI32 count = 0;
    EXPECT_EQ(channel->GetSymbols(&list, &count), 0);
    std::vector<std::string> out;
    for (RTS_UI32 i = 0; i < count && list; ++i) out.emplace_back(list[i].pszName);
    return out;
  }
  // Only group 9 is kept; in these tests service 7 is the roots request, 8 a browse, 9 a type
  // description and 10 an address.
  std::vector<plcdouble::Request> sent(std::uint16_t service) const {
    std::vector<plcdouble::Request> out;
    for (const auto& r : controller.requests)
      if (r.group == 9 && r.service == service) out.push_back(r);
    return out;
  }
  // The channel is declared last so it is destroyed first, while the controller and config it
  // points at still exist.
  TraceRuntime rt;
  PlcConfig config;
  plcdouble::ControllerDouble controller;
  std::unique_ptr<SymbolChannel> channel;
};

// browsePage and typePage set how much the double puts in one reply, with 0 meaning all of it;
// every way of splitting the replies must give the same names.
TEST_F(Symbols, LoadExpandsArraysAndStructuresIntoSortedNames) {
  struct Case {
    const char* what;
    std::size_t browsePage, typePage;
  } cases[] = {{"whole replies", 0, 0}, {"one child per reply", 1, 0}, {"one element per reply", 0, 1},
               {"both in pieces", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing first makes each case load into an empty table instead of on top of the previous
    // case.
    channel->DeleteSymbols();
    controller.symbols.browsePage = c.browsePage;
    controller.symbols.typePage = c.typePage;
    ASSERT_EQ(channel->LoadSymbols(), 0);
    EXPECT_EQ(names(), scripted_names);
  }
  // 35 is the size of scripted_names.
  EXPECT_TRUE(rt.has("[plc]: CPLCComBase3: <-LoadSymbols() 35 LeafNodes found"));
}

// A table of some thousands of names, with names equal but for case both among the variables
// and inside each structure: sorted without regard to case, and among equal names the one
// found later first, as inserting each at its place always gave.
TEST_F(Symbols, ALargeTableLoadsInNameOrderWithTheLaterOfEqualNamesFirst) {
  auto& s = controller.symbols;
  // The scripted model is replaced: 1500 array elements with four names each, plus flag, Flag and
  // arr, make 6003 names.
  s = plcdouble::SymbolModel{};
  s.roots = {{"App", 1}};
  s.nodes["App"] = {{"GVL"}, {}};
  s.nodes["App.GVL"] = {{}, {var("flag", BOOL, 1, 1, 0), var("arr", 26, 6000, 1, 30), var("Flag", BOOL, 1, 1, 0)}};
  s.types[{1, 7}] = scalar(INT, 2);
  s.types[{1, 30}] = array(31, 1, {0, 1499}, 6000);
  s.types[{1, 31}] = structure({var("v", INT, 2, 1, 7), var("w", INT, 2, 1, 7), var("V", INT, 2, 1, 7)}, 6);
  ASSERT_EQ(channel->LoadSymbols(), 0);

  std::vector<std::string> expected = {"App.GVL.flag", "App.GVL.Flag", "App.GVL.arr"};
  for (int i = 0; i <= 1499; ++i) {
    std::string e = "App.GVL.arr[" + std::to_string(i) + "]";
    expected.insert(expected.end(), {e, e + ".v", e + ".w", e + ".V"});
  }
  // Each pair equal but for case was declared lower case first: the upper case one comes first.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    // Ties under the case-blind comparison fall back to byte order, where upper case comes first:
    // "App.GVL.Flag" sorts before "App.GVL.flag", even though flag was declared first.
    int c = PlcCompareNames(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  EXPECT_EQ(names(), expected);
  PlcSymbolDesc d{};
  // Lookup ignores case and reaches an element deep inside the large array; size 2 is the INT of
  // member w.
  EXPECT_EQ(channel->GetSymbol("app.gvl.ARR[1234].w", &d), 0);
  EXPECT_EQ(d.ulSize, 2u);
}

// Access letters follow the variable's access value: 1 gives 'r' (counter), 2 gives 'w' (flag),
// and the default 3 gives 'b'.
TEST_F(Symbols, DescriptorsCarryTypeTextsCodesSizesAndAccess) {
  ASSERT_EQ(channel->LoadSymbols(), 0);
  PlcSymbolDesc* list = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(channel->GetSymbols(&list, &count), 0);
  struct Case {
    const char* name;
    const char* type;
    RTS_UI32 code, size;
    char access;
  } cases[] = {{"App.GVL.counter", "DINT", 7, 4, 'r'},
               {"App.GVL.flag", "BOOL", 0, 1, 'w'},
               {"App.GVL.temps", "ARRAY [1..3] OF REAL", 0x2000A, 12, 'b'},
               {"App.GVL.temps[2]", "REAL", 10, 4, 'b'},
               {"App.GVL.grid", "ARRAY [2..4, 0..1] OF DATA", 0x30003, 24, 'b'},
               {"App.GVL.grid[3,1].y", "INT", 4, 2, 'b'},
               {"App.GVL.motor", "DATA", 0x10003, 16, 'b'},
               {"APP.gvl.MOTOR.POS", "ARRAY [0..1] OF INT", 0x20004, 4, 'b'},
               {"Lib.q.a", "BOOL", 0, 1, 'b'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup accepts the mixed-case name "APP.gvl.MOTOR.POS" as well.
    PlcSymbolDesc* d = channel->FindSymbolDesc(c.name, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->pszType, c.type);
    EXPECT_EQ(d->ulTypeCode, c.code);
    EXPECT_EQ(d->ulSize, c.size);
    EXPECT_EQ(d->szAccess[0], c.access);
    EXPECT_EQ(d->szAccess[1], 0);
  }
  // Array texts are pooled: the same text twice is the same pointer.
  const char* first = nullptr;
  const char* second = nullptr;
  RTS_UI32 code = 0;
  // GetTypeText returns 1 when it writes a text and 0 when it is given no place to put one.
  EXPECT_EQ(channel->GetTypeText(1, 10, 26, 12, &first, &code), 1);
  EXPECT_EQ(channel->GetTypeText(1, 10, 26, 12, &second, &code), 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(channel->GetTypeText(1, 10, 26, 12, nullptr, &code), 0);
  // For class 22 the code depends on the size: size 2 and size 8 give different codes. Classes 24
  // and 99 fall back to NONE with code 19.
  struct ClassCase {
    RTS_UI32 typeClass, size;
    const char* text;
    RTS_UI32 code;
  } classes[] = {{22, 2, "POINTER", 0x40006}, {22, 8, "POINTER", 0x40018}, {23, 4, "REF", 0x40009},
                 {25, 2, "ENUM", 0x80006},    {37, 8, "LTIME", 22},        {24, 4, "NONE", 19},
                 {99, 4, "NONE", 19}};
  for (const ClassCase& c : classes) {
    const char* text = nullptr;
    EXPECT_EQ(channel->GetTypeText(1, 0, c.typeClass, c.size, &text, &code), 1);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(code, c.code);
  }
  // An array that cannot be described.
  const char* text = nullptr;
  // Node 77 has no type in the model, so the text is the bare "ARRAY", and the code is the array
  // half with NONE's 19 (0x13) in the low half.
  EXPECT_EQ(channel->GetTypeText(1, 77, 26, 4, &text, &code), 1);
  EXPECT_STREQ(text, "ARRAY");
  EXPECT_EQ(code, 0x20013u);
}

TEST_F(Symbols, RequestsCarryTheirTagsWhereTheControllerReadsThem) {
  // The name travels in tag 60, zero-padded to ten bytes, at an offset of 2 modulo 4.
  channel->deviceNameInProject("Device");
  ASSERT_EQ(channel->LoadSymbols(), 0);
  auto roots = sent(7);
  ASSERT_EQ(roots.size(), 1u);
  const plcdouble::Tag* device = roots[0].find(60);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->offset % 4, 2u);
  EXPECT_EQ(device->data, (Bytes{'D', 'e', 'v', 'i', 'c', 'e', 0, 0, 0, 0}));
  auto browse = sent(8);
  ASSERT_FALSE(browse.empty());
  // Tag order and alignment are checked on the second browse request that was sent; tag 64 holds a
  // little-endian 2.
  const plcdouble::Request& gvl = browse.at(1);  // the stack takes the last root first
  std::vector<std::uint32_t> order;
  for (const auto& t : gvl.tags) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{64, 57, 50, 48}));
  EXPECT_EQ(gvl.find(64)->data, (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(gvl.find(48)->offset % 4, 2u);
  for (auto id : {64u, 57u, 50u}) EXPECT_EQ(gvl.find(id)->offset % 4, 0u);
  // Type requests carry no tag 64; tag 51 holds eight bytes at a four-byte-aligned offset.
  auto types = sent(9);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[0].find(64), nullptr);
  EXPECT_EQ(types[0].find(50)->data, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(types[0].find(51)->data.size(), 8u);
  EXPECT_EQ(types[0].find(51)->offset % 4, 0u);
}

// Node 20 of interface 1 has the two members x and y, and node 20 of interface 2 has only a. Each
// interface keeps its own cache entry.
TEST_F(Symbols, TypesOfTwoApplicationsWithTheSameNodeDoNotMix) {
  ASSERT_EQ(channel->LoadSymbols(), 0);
  PlcTypeDesc3* app = nullptr;
  PlcTypeDesc3* lib = nullptr;
  ASSERT_EQ(channel->GetTypeDesc(1, 20, &app), 0);
  ASSERT_EQ(channel->GetTypeDesc(2, 20, &lib), 0);
  ASSERT_NE(app, lib);
  EXPECT_EQ(app->ulNumElements, 2u);
  EXPECT_EQ(lib->ulNumElements, 1u);
  int before = controller.symbols.typeRequests;
  channel->GetTypeDesc(1, 20, &app);
  EXPECT_EQ(controller.symbols.typeRequests, before) << "a described type comes from the cache";
  // An interface or node of 0xFFFFFFFF, or a null out pointer, gives -1.
  EXPECT_EQ(channel->GetTypeDesc(0xFFFFFFFF, 20, &app), -1);
  EXPECT_EQ(channel->GetTypeDesc(1, 0xFFFFFFFF, &app), -1);
  EXPECT_EQ(channel->GetTypeDesc(1, 20, nullptr), -1);
}

// The three-dimensional case spans 2^32 elements per dimension, 2^96 in all. The other cases
// describe types that contain themselves, directly or through node 41.
TEST_F(Symbols, HostileTypesEndWithAnErrorInsteadOfEndlessWork) {
  struct Case {
    const char* what;
    SymbolType type;  // the type of App.GVL.bad (node 40)
    std::vector<std::pair<std::uint32_t, SymbolType>> more;
  } cases[] = {
      {"array bounds up to 2^31-1", array(7, 1, {0, INT_MAX}), {}},
      {"array over the whole i32 range in three dimensions", array(7, 3, {INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX}), {}},
      {"structure that holds itself", structure({var("self", 28, 4, 1, 40)}), {}},
      {"array whose element is the array", array(40, 1, {0, 1}), {}},
      {"structures nesting through each other", structure({var("b", 28, 4, 1, 41)}),
       {{41, structure({var("a", 28, 4, 1, 40)})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigning a fresh double keeps its address, so the channel still talks to it.
    controller = plcdouble::ControllerDouble{};
    script(controller.symbols);
    controller.symbols.nodes["App.GVL"].second.push_back(var("bad", c.type.typeClass, 4, 1, 40));
    controller.symbols.types[{1, 40}] = c.type;
    for (const auto& [node, t] : c.more) controller.symbols.types[{1, node}] = t;
    channel->DeleteSymbols();
    // The load must fail, and it must do so in fewer than 200 requests.
    EXPECT_EQ(channel->LoadSymbols(), PLCCOM_FAILED);
    EXPECT_LT(controller.requests.size(), 200u);
    PlcSymbolDesc* items = nullptr;
    RTS_UI32 count = 0;
    channel->GetSymbols(nullptr, &count);
    // The array-of-itself case has bounds 0..1, so when expansion succeeds it yields exactly two
    // elements.
    RTS_I32 expanded = channel->ExpandItem("App.GVL.bad", &items, &count);
    // Arrays inside arrays are not expanded by ExpandItem, so that one ends with its elements.
    if (expanded == 0) {
      EXPECT_EQ(count, 2u);
    } else {
      EXPECT_EQ(expanded, PLCCOM_FAILED);
    }
    const char* text = nullptr;
    RTS_UI32 code = 0;
    // GetTypeText must return a text even for a type that refers to itself.
    EXPECT_EQ(channel->GetTypeText(1, 40, c.type.typeClass, 4, &text, &code), 1) << "no endless recursion";
  }
}

TEST_F(Symbols, StructureDescriptionsThatDoNotAddUpAreNotCached) {
  struct Case {
    const char* what;
    std::int64_t announced;
    // An announced count of -1 is not used in the endless case; there the double instead keeps
    // replying with continuations.
    bool endless;
  } cases[] = {{"fewer elements than announced", 5, false},
               {"four thousand million elements announced", 0xFFFFFFFF, false},
               {"continuation for ever", -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    channel->DeleteSymbols();
    controller.symbols.types[{1, 20}].announced = c.announced;
    controller.symbols.endlessTypeContinuation = c.endless;
    // The pointer is primed with a non-null value, its own address, so the null check below proves
    // GetTypeDesc wrote it.
    PlcTypeDesc3* desc = reinterpret_cast<PlcTypeDesc3*>(&desc);
    EXPECT_EQ(channel->GetTypeDesc(1, 20, &desc), 1);
    EXPECT_EQ(desc, nullptr);
    int before = controller.symbols.typeRequests;
    EXPECT_EQ(channel->GetTypeDesc(1, 20, &desc), 1);
    // A description that did not add up was not cached, so a second call asks the controller
    // again, and it must give up in fewer than five requests.
    EXPECT_GT(controller.symbols.typeRequests, before) << "asked again, not taken from the cache";
    EXPECT_LT(controller.symbols.typeRequests - before, 5);
  }
  controller.symbols.endlessTypeContinuation = false;
  // The double still sends both x and y; with one element announced, only the first, x, is kept.
  controller.symbols.types[{1, 20}].announced = 1;  // more elements than announced: the surplus is ignored
  PlcTypeDesc3* desc = nullptr;
  EXPECT_EQ(channel->GetTypeDesc(1, 20, &desc), 0);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->ulNumElements, 1u);
  EXPECT_STREQ(desc->pElements[0].pszName, "x");
}

TEST_F(Symbols, BrowseThatNeverFinishesOrFailsEndsTheLoadAsFailed) {
  // A browse that always reports more must be cut off before 20 browse requests.
  controller.symbols.endlessMore = true;
  EXPECT_EQ(channel->LoadSymbols(), PLCCOM_FAILED);
  EXPECT_LT(sent(8).size(), 20u);
  controller = plcdouble::ControllerDouble{};
  controller.faults.noReply = true;
  EXPECT_EQ(channel->LoadSymbols(), PLCCOM_FAILED);
  EXPECT_TRUE(rt.has("[plc]: CPLCComBase3: No symbols available on PLC (browse failed)"));
  controller = plcdouble::ControllerDouble{};
  controller.faults.wrongService = true;
  EXPECT_EQ(channel->LoadSymbols(), PLCCOM_FAILED);
  EXPECT_TRUE(rt.has("[plc]: CPLCComBase3: No symbols available on PLC"));
  controller = plcdouble::ControllerDouble{};
  // rootResult is set before script(), which does not reset it, so the scripted roots come with
  // result 5 and the load fails.
  controller.symbols.rootResult = 5;
  script(controller.symbols);
  EXPECT_EQ(channel->LoadSymbols(), PLCCOM_FAILED);
  channel->DeleteSymbols();
  PlcSymbolDesc* list = nullptr;
  RTS_UI32 count = 0;
  controller = plcdouble::ControllerDouble{};
  // With no load since the reset, GetSymbols reports no symbols, and a null count pointer gives
  // PLCCOM_FAILED.
  EXPECT_EQ(channel->GetSymbols(&list, &count), PLCCOM_NO_SYMBOLS);
  EXPECT_EQ(channel->GetSymbols(&list, nullptr), PLCCOM_FAILED);
}

TEST_F(Symbols, VariablesWithBrokenTagsAreSkipped) {
  SymbolVar shortTag = var("noTypeTags", DINT, 4, 1, 8);
  // A variable without type tags still loads, and it gets its type text DINT from its class.
  shortTag.typeTags = false;
  controller.symbols.nodes["App.GVL"].second.push_back(shortTag);
  // Counter's length is made wrong; only counter is dropped, and the load still returns 0.
  controller.symbols.nodes["App.GVL"].second[0].brokenLength = true;  // counter
  EXPECT_EQ(channel->LoadSymbols(), 0);
  auto all = names();
  EXPECT_EQ(std::count(all.begin(), all.end(), "App.GVL.counter"), 0) << "the broken variable is left out";
  PlcSymbolDesc* d = channel->FindSymbolDesc("App.GVL.noTypeTags", nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->pszType, "DINT");
}

TEST_F(Symbols, NamesInsideUnexpandedArraysAreResolvedOnDemand) {
  // Neither simple nor complex arrays are expanded, so element names appear in no list and
  // GetSymbol must resolve them itself.
  channel->options(true, true);
  ASSERT_EQ(channel->LoadSymbols(), 0);
  auto all = names();
  EXPECT_EQ(std::count(all.begin(), all.end(), "App.GVL.temps[1]"), 0);
  struct Case {
    const char* name;
    RTS_I32 result;
    const char* type;
    RTS_UI32 size;
  } cases[] = {{"App.GVL.temps[3]", 0, "REAL", 4},
               {"App.GVL.temps[4]", PLCCOM_NOT_SUPPORTED, nullptr, 0},
               {"App.GVL.temps[0]", PLCCOM_NOT_SUPPORTED, nullptr, 0},
               {"App.GVL.temps[]", PLCCOM_NOT_SUPPORTED, nullptr, 0},
               {"App.GVL.temps[2", PLCCOM_NOT_SUPPORTED, nullptr, 0},
               {"App.GVL.temps[1,1]", PLCCOM_NOT_SUPPORTED, nullptr, 0},
               {"App.GVL.grid[4,1]", 0, "DATA", 4},
               {"App.GVL.grid[4][1].y", 0, "INT", 2},
               {"App.GVL.grid[4,1].Y", 0, "INT", 2},
               {"App.GVL.grid[4,2].y", PLCCOM_NOT_SUPPORTED, nullptr, 0},
               {"App.GVL.grid[4,1].z", PLCCOM_NOT_SUPPORTED, nullptr, 0},
               {"App.GVL.motor.pos[1]", 0, "INT", 2},
               {"App.GVL.counter.x", PLCCOM_NOT_SUPPORTED, nullptr, 0},
               {"Nothing.here", PLCCOM_NOT_SUPPORTED, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlcSymbolDesc d{};
    // A size of 99 is planted so the failure branch can show that the descriptor gets cleared.
    d.ulSize = 99;
    EXPECT_EQ(channel->GetSymbol(c.name, &d), c.result);
    if (c.result == 0) {
      // The check compares pointers: on success the descriptor's name points at the caller's own
      // string.
      EXPECT_EQ(d.pszName, c.name);
      EXPECT_STREQ(d.pszType, c.type);
      EXPECT_EQ(d.ulSize, c.size);
    } else {
      EXPECT_EQ(d.pszName, nullptr);
      EXPECT_EQ(d.ulSize, 0u) << "a failed lookup clears the descriptor";
    }
  }
}

TEST_F(Symbols, ExpandItemListsTheMembersOfOneSymbol) {
  channel->options(true, true);
  ASSERT_EQ(channel->LoadSymbols(), 0);
  // The list is fetched once, with its success checked, before any expansion.
  names();
  PlcSymbolDesc* items = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(channel->ExpandItem("App.GVL.motor", &items, &count), 0);
  std::vector<std::string> got;
  for (RTS_UI32 i = 0; i < count; ++i) got.emplace_back(items[i].pszName);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"App.GVL.motor.home", "App.GVL.motor.home.x", "App.GVL.motor.home.y",
                                           "App.GVL.motor.pos", "App.GVL.motor.pos[0]", "App.GVL.motor.pos[1]",
                                           "App.GVL.motor.speed"}));
  PlcSymbolDesc* grid = nullptr;
  RTS_UI32 gridCount = 0;
  ASSERT_EQ(channel->ExpandItem("App.GVL.grid", &grid, &gridCount), 0);
  // The six grid elements with x and y each give 18 entries, even though the options leave arrays
  // unexpanded in the list.
  EXPECT_EQ(gridCount, 18u) << "six elements, each with its two members";
  EXPECT_EQ(channel->ExpandItem("App.GVL.counter", &items, &count), PLCCOM_FAILED);
  EXPECT_EQ(channel->ExpandItem("App.GVL.none", &items, &count), PLCCOM_NO_SUCH_SYMBOL);
  EXPECT_EQ(channel->ExpandItem(nullptr, &items, &count), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->ReleaseExpandedItems(grid), 0);
  // A list can be released only once; the second release fails.
  EXPECT_EQ(channel->ReleaseExpandedItems(grid), PLCCOM_FAILED);
  EXPECT_EQ(channel->ReleaseExpandedItems(nullptr), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->DeleteSymbols(), 0);  // frees the list still handed out
}

TEST_F(Symbols, MappedAddressesAreAskedOnlyForMappedSymbols) {
  auto& vars = controller.symbols.nodes["App.GVL"].second;
  // Setting flags to 1 marks counter as mapped; flag stays unmapped.
  vars[0].flags = 1;
  vars[0].addressBase = 0x44;
  controller.symbols.addresses["App.GVL.counter"] = "%ID12";
  ASSERT_EQ(channel->LoadSymbols(), 0);
  names();
  RTS_UI32 counter = 0, flag = 0;
  // The second argument receives the index that GetSymbolAddress takes.
  ASSERT_NE(channel->FindSymbolDesc("App.GVL.counter", &counter), nullptr);
  ASSERT_NE(channel->FindSymbolDesc("App.GVL.flag", &flag), nullptr);
  char buffer[16];
  std::size_t before = sent(10).size();
  // For an unmapped symbol the result is an empty string, and no address request (service 10) is
  // sent.
  EXPECT_EQ(channel->GetSymbolAddress(flag, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(sent(10).size(), before);
  EXPECT_EQ(channel->GetSymbolAddress(counter, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "%ID12");
  // A three-byte buffer takes two characters and the terminator, so the address comes back cut to
  // "%I", and the call still returns 0.
  EXPECT_EQ(channel->GetSymbolAddress(counter, buffer, 3), 0);
  EXPECT_STREQ(buffer, "%I");
  EXPECT_EQ(channel->GetSymbolAddress(9999, buffer, sizeof buffer), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->GetSymbolAddress(counter, buffer, 0), PLCCOM_INVALID_PARAMETER);
}

TEST_F(Symbols, SkippedLoadGivesCountMinusOne) {
  // The third option skips loading from the controller: the load succeeds without a single browse.
  channel->options(false, false, true);
  ASSERT_EQ(channel->LoadSymbols(), 0);
  EXPECT_TRUE(sent(8).empty());
  PlcSymbolDesc* list = reinterpret_cast<PlcSymbolDesc*>(&list);
  RTS_UI32 count = 0;
  EXPECT_EQ(channel->GetSymbols(&list, &count), 0);
  EXPECT_EQ(list, nullptr);
  // The count comes back as 0xFFFFFFFF, which is -1 as an unsigned value, with a null list.
  EXPECT_EQ(count, 0xFFFFFFFFu);
}

}  // namespace
