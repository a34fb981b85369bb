// The V3 simulation channel: its symbol file through the runtime's XML parser, variables that
// read back what was written, counts and sizes that do not match, and the local file services.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handler_fixture.h"
#include "sim_channel_test.h"
#include "plc/handler/EasyZEVIzuduzu.h"
#include "plc/handler/PLCComSim3.h"
#include "support/source_tree.h"

namespace {

// Tests the V3 simulation channel CPLCComSim3 through the SimChannelTest fixture. A symbol file is
// either taken from the source tree or written into the runtime folder, then opened and loaded
// with LoadSymbols. Results are inspected through names() and symbol(), or used to define variable
// lists that are written and read back. Sim3Values loads machine.xml in SetUp, so each value test
// starts from the same symbol table, and it keeps each list's sizes so read() can cut values out
// of the raw buffers. A refused file must log a message and leave no symbols, and the last test
// reaches the same channel through the handler's ready-made connect.
std::string fixture(const char* name) { return source_tree() + "/tests/plc/handler/sim3/" + name; }

// Adds load_text, which writes XML under the fixed name sym.xml and opens it, so log checks can
// expect "sym.xml" in refusal messages.
class Sim3 : public SimChannelTest<CPLCComSim3> {
 protected:
  CPLCComSim3& load_text(const std::string& xml, std::vector<std::pair<const char*, RTS_UI32>> params = {}) {
    // Each call overwrites sym.xml, so a table case never sees the previous case's text.
    runtime.folder.write("sym.xml", xml);
    return open("sym.xml", std::move(params));
  }
};

// Every machine.xml variable checked below lives under this prefix, so tests build full names by
// concatenation.
constexpr const char* prg = "Application.PLC_PRG.";

TEST_F(Sim3, FixtureGivesSortedSymbolsWithTypesOffsetsAndAccess) {
  CPLCComSim3& c = open(fixture("machine.xml"));
  ASSERT_EQ(c.LoadSymbols(), 0);
  // The log counts nodes in the file; the names checked next are far more, because arrays and
  // structures expand into element and member symbols.
  EXPECT_TRUE(runtime.contains("CPLCComSim3::LoadSymbols: 13 symbol nodes found"));
  std::string p = prg;
  // Names come back in sorted byte order, so a parent precedes its elements and members (aInt
  // before aInt[1]). A two-dimensional array expands index by index with the last index fastest:
  // aGrid[0,0], aGrid[0,1], aGrid[1,0].
  EXPECT_EQ(names(),
            "Application.GVL.bLast " + p + "aGrid " + p + "aGrid[0,0] " + p + "aGrid[0,1] " + p + "aGrid[1,0] " + p +
                "aGrid[1,1] " + p + "aInt " + p + "aInt[1] " + p + "aInt[2] " + p + "aInt[3] " + p + "aPoint " + p +
                "aPoint[0] " + p + "aPoint[0].count " + p + "aPoint[0].flag " + p + "aPoint[0].x " + p + "aPoint[1] " +
                p + "aPoint[1].count " + p + "aPoint[1].flag " + p + "aPoint[1].x " + p + "bRun " + p + "dCount " + p +
                "iSpeed " + p + "line " + p + "line.from " + p + "line.from.count " + p + "line.from.flag " + p +
                "line.from.x " + p + "line.to " + p + "line.to.count " + p + "line.to.flag " + p + "line.to.x " + p +
                "mode " + p + "pt " + p + "pt.count " + p + "pt.flag " + p + "pt.x " + p + "sName " + p + "wsName Top");
  // Expected type code, type text, size and one-character access for a sample of symbols; codes
  // are compared exactly as listed.
  const struct {
    const char* name;
    RTS_UI32 code;
    const char* type;
    RTS_UI32 size;
    char access;
  } rows[] = {
      {"bRun", 0, "BOOL", 1, 'b'},          {"iSpeed", 4, "INT", 2, 'r'},
      {"dCount", 7, "DINT", 4, 'w'},        {"mode", 0x80006, "MODE", 2, 'n'},
      {"pt", 0x10003, "POINT", 6, 'b'},     {"line.to.flag", 0, "BOOL", 1, 'r'},
      {"aInt", 0x20004, "ARRAY [1..3] OF INT", 6, 'b'}, {"aPoint", 0x20013, "ARRAY [0..1] OF POINT", 12, 'b'},
      {"sName", 13, "STRING", 11, 'b'},     {"wsName", 23, "WSTRING", 12, 'b'},
  };
  // Offsets must be contiguous over the whole sorted list, parents and members alike: each symbol
  // starts where the previous one ended, and a zero-size symbol still takes one byte. For example,
  // symbols of size 0 and then 2 give offsets 0, 1 and 3.
  RTS_UI32 offset = 0;
  PlcSymbolDesc* list = nullptr;
  RTS_UI32 n = 0;
  ASSERT_EQ(c.GetSymbols(&list, &n), 0);
  for (RTS_UI32 i = 0; i < n; ++i) {
    EXPECT_EQ(list[i].ulOffset, offset) << list[i].pszName;
    EXPECT_EQ(list[i].usArea, 0);
    offset += list[i].ulSize ? list[i].ulSize : 1;
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const PlcSymbolDesc* s = symbol((std::string(prg) + r.name).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ulTypeCode, r.code);
    EXPECT_STREQ(s->pszType, r.type);
    EXPECT_EQ(s->ulSize, r.size);
    EXPECT_EQ(s->szAccess[0], r.access);
    // The access text is exactly one character followed by a terminator.
    EXPECT_EQ(s->szAccess[1], 0);
  }
  // The buffer is prefilled so that a call leaving it untouched would show.
  char address[8] = "garbage";
  // GetSymbolAddress takes an index into the GetSymbols array, so bRun's index is found by pointer
  // subtraction from the list's start.
  RTS_UI32 bRun = static_cast<RTS_UI32>(symbol((std::string(prg) + "bRun").c_str()) - list);
  EXPECT_EQ(c.GetSymbolAddress(bRun, address, sizeof address), 0);
  EXPECT_STREQ(address, "%MX0.0");
  // A 4-byte buffer truncates the address to three characters plus terminator and still reports
  // success.
  EXPECT_EQ(c.GetSymbolAddress(bRun, address, 4), 0);
  EXPECT_STREQ(address, "%MX");
  // Index 0 is Application.GVL.bLast, the first name in sorted order; its address comes back
  // empty, not as an error.
  EXPECT_EQ(c.GetSymbolAddress(0, address, sizeof address), 0);
  EXPECT_STREQ(address, "");
  // n is one past the last valid index.
  EXPECT_EQ(c.GetSymbolAddress(n, address, sizeof address), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(c.GetSymbolAddress(0, nullptr, 8), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(c.GetSymbolAddress(0, address, 0), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(c.DeleteSymbols(), 0);
  // After DeleteSymbols even index 0 is out of range.
  EXPECT_EQ(c.GetSymbolAddress(0, address, sizeof address), PLCCOM_INVALID_PARAMETER);
}

TEST_F(Sim3, ArraysAreExpandedUnlessTheDeviceSaysOtherwise) {
  const struct {
    const char* option;
    bool simple, complex;
  } cases[] = {{"DontExpandSimpleTypeArrays", false, true}, {"DontExpandComplexTypeArrays", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The option is passed with value 1 as a device parameter when the channel is opened.
    ASSERT_EQ(open(fixture("machine.xml"), {{c.option, 1}}).LoadSymbols(), 0);
    EXPECT_EQ(symbol((std::string(prg) + "aInt[2]").c_str()) != nullptr, c.simple);
    EXPECT_EQ(symbol((std::string(prg) + "aGrid[1,0]").c_str()) != nullptr, c.simple);
    EXPECT_EQ(symbol((std::string(prg) + "aPoint[1].x").c_str()) != nullptr, c.complex);
    EXPECT_NE(symbol((std::string(prg) + "aPoint").c_str()), nullptr);
  }
}

// Wraps type and node fragments in the root and list elements, so each case can vary just the part
// it tests.
std::string doc(const std::string& types, const std::string& nodes) {
  return "<Symbolconfiguration><TypeList>" + types + "</TypeList><NodeList>" + nodes +
         "</NodeList></Symbolconfiguration>";
}
// The smallest valid pair: one simple type and one read-write node of that type.
const std::string int_type = R"(<TypeSimple name="T_INT" size="2" iecname="INT"/>)";
const std::string int_node = R"(<Node name="v" type="T_INT" access="ReadWrite"/>)";

TEST_F(Sim3, SymbolFilesAreRefusedOrAcceptedByTheirShape) {
  // Accepted cases pin down edge rules: text after the root's end is ignored; type names match
  // case-insensitively; three dimensions expand with the last index fastest (a[0,0,2], a[0,0,3],
  // a[1,0,2]); bounds 1..0 yield only the array symbol. A structure that holds itself, or a range
  // of -2147483648..2147483647 (4294967296 elements), ends at a symbol limit instead of expanding.
  // A 253-character folder path is refused while 252 is accepted, and an external entity is
  // refused as a parse error rather than expanded.
  const struct {
    const char* what;
    std::string xml;
    const char* message;  // the log line of a refused file, or null
    const char* symbols;  // the names of an accepted file
  } cases[] = {
      {"wrong root", "<Symbols>" + doc(int_type, int_node) + "</Symbols>", "sym.xml parse error", nullptr},
      {"not well-formed", doc(int_type, int_node).substr(0, 60), "sym.xml parse error", nullptr},
      {"element after the root's end", doc(int_type, int_node) + "<x/>", nullptr, "v"},
      {"unknown type", doc(int_type, R"(<Node name="v" type="T_REAL" access="Read"/>)"),
       "Type description T_REAL is not available", nullptr},
      {"type names compare case-insensitively", doc(int_type, R"(<Node name="v" type="t_int" access="Read"/>)"),
       nullptr, "v"},
      {"type without iecname", doc(R"(<TypeSimple name="T_INT" size="2"/>)", int_node), "parse error", nullptr},
      {"node without access", doc(int_type, R"(<Node name="v" type="T_INT"/>)"), "parse error", nullptr},
      {"folder whose first attribute is not its name", doc(int_type, R"(<Node id="1" name="f">)" + int_node + "</Node>"),
       "parse error", nullptr},
      {"array without basetype", doc(R"(<TypeArray name="A" size="4" iecname="ARRAY [0..1] OF INT"/>)", int_node),
       "parse error", nullptr},
      {"fourth array dimension",
       doc(int_type + R"(<TypeArray name="A" size="2" iecname="ARRAY [0..0,0..0,0..0,0..0] OF INT" basetype="T_INT">)"
                      R"(<ArrayDim minrange="0" maxrange="0"/><ArrayDim minrange="0" maxrange="0"/>)"
                      R"(<ArrayDim minrange="0" maxrange="0"/><ArrayDim minrange="0" maxrange="0"/></TypeArray>)",
           R"(<Node name="a" type="A" access="Read"/>)"),
       "parse error", nullptr},
      {"three dimensions",
       doc(int_type + R"(<TypeArray name="A" size="8" iecname="ARRAY [0..1,0..0,2..3] OF INT" basetype="T_INT">)"
                      R"(<ArrayDim minrange="0" maxrange="1"/><ArrayDim minrange="0" maxrange="0"/>)"
                      R"(<ArrayDim minrange="2" maxrange="3"/></TypeArray>)",
           R"(<Node name="a" type="A" access="Read"/>)"),
       nullptr, "a a[0,0,2] a[0,0,3] a[1,0,2] a[1,0,3]"},
      {"empty bounds give no elements",
       doc(int_type + R"(<TypeArray name="A" size="0" iecname="ARRAY [1..0] OF INT" basetype="T_INT">)"
                      R"(<ArrayDim minrange="1" maxrange="0"/></TypeArray>)",
           R"(<Node name="a" type="A" access="Read"/>)"),
       nullptr, "a"},
      {"no nodes", doc(int_type, ""), "contains no symbol nodes", nullptr},
      {"unknown elements and attributes are skipped",
       "<Symbolconfiguration><Extra><TypeList/></Extra><TypeList><Other><TypeSimple/></Other>" + int_type +
           R"(</TypeList><NodeList><Other/><Node name="f" x="1"><Comment><Node/></Comment>)" + int_node +
           "</Node></NodeList></Symbolconfiguration>",
       nullptr, "f.v"},
      {"nested structures",
       doc(int_type + R"(<TypeUserDef name="IN" size="2" iecname="IN"><UserDefElement iecname="i" type="T_INT"/>)"
                      R"(</TypeUserDef><TypeUserDef name="OUT" size="2" iecname="OUT">)"
                      R"(<UserDefElement iecname="o" type="IN"/></TypeUserDef>)",
           R"(<Node name="s" type="OUT" access="Read"/>)"),
       nullptr, "s s.o s.o.i"},
      {"structure member of an unknown type",
       doc(R"(<TypeUserDef name="S" size="2" iecname="S"><UserDefElement iecname="m" type="NONE"/></TypeUserDef>)",
           R"(<Node name="s" type="S" access="Read"/>)"),
       "Type description NONE is not available", nullptr},
      {"element without its type", doc(R"(<TypeUserDef name="S" size="2" iecname="S"><UserDefElement iecname="m"/>)"
                                       R"(</TypeUserDef>)", R"(<Node name="s" type="S" access="Read"/>)"),
       "parse error", nullptr},
      {"a structure that holds itself",
       doc(R"(<TypeUserDef name="S" size="2" iecname="S"><UserDefElement iecname="m" type="S"/></TypeUserDef>)",
           R"(<Node name="s" type="S" access="Read"/>)"),
       "describes too many symbols", nullptr},
      {"a vast array",
       doc(int_type + R"(<TypeArray name="A" size="2" iecname="ARRAY [0..2147483647] OF INT" basetype="T_INT">)"
                      R"(<ArrayDim minrange="-2147483648" maxrange="2147483647"/></TypeArray>)",
           R"(<Node name="a" type="A" access="Read"/>)"),
       "describes too many symbols", nullptr},
      {"vast memory", doc(R"(<TypeSimple name="B" size="2000000000" iecname="BIG"/>)", R"(<Node name="b" type="B" access="Read"/>)"),
       "describes too much memory", nullptr},
      {"a folder path of 253 characters",
       doc(int_type, "<Node name=\"" + std::string(253, 'f') + "\">" + int_node + "</Node>"), "parse error", nullptr},
      {"a folder path just below the limit",
       doc(int_type, "<Node name=\"" + std::string(252, 'f') + "\">" + int_node + "</Node>"), nullptr, nullptr},
      {"an external entity is not fetched",
       R"(<?xml version="1.0"?><!DOCTYPE Symbolconfiguration [<!ENTITY e SYSTEM "file:///etc/passwd">]>)" +
           doc(int_type, R"(<Node name="&e;" type="T_INT" access="Read"/>)"),
       "parse error", nullptr},
  };
  // message decides which branch a case takes; an accepted case with symbols null checks only the
  // success code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // load_text rewrites sym.xml and opens a new channel, so each case starts with no symbols.
    CPLCComSim3& ch = load_text(c.xml);
    RTS_I32 r = ch.LoadSymbols();
    if (c.message) {
      EXPECT_EQ(r, PLCCOM_FAILED);
      EXPECT_TRUE(runtime.contains(c.message));
      // A refused file must leave no partial table behind; names() reports "(none)".
      EXPECT_EQ(names(), "(none)");
    } else {
      EXPECT_EQ(r, 0);
      if (c.symbols) {
        EXPECT_EQ(names(), c.symbols);
      }
    }
  }
}

TEST_F(Sim3, ProjectFileIsFoundThroughTheSymbolPathOrByItself) {
  runtime.folder.write("empty.xml", "");
  std::filesystem::create_directory(runtime.folder.path() / "syms");
  runtime.folder.write("syms/plant.xml", doc(int_type, int_node));
  // The directory part of the given name is dropped and the file name is looked up under the
  // symbol path, here syms/plant.xml.
  EXPECT_EQ(open("C:\\projects\\plant.xml", {}, "syms/").LoadSymbols(), 0);
  EXPECT_EQ(names(), "v");
  // The log names the file as given, not the path it was searched under.
  EXPECT_EQ(open("missing.xml", {}, "syms/").LoadSymbols(), PLCCOM_FAILED);
  EXPECT_TRUE(runtime.contains("Unable to open symbolconfiguration file missing.xml"));
  // A zero-size file is refused with its own message.
  EXPECT_EQ(open("empty.xml").LoadSymbols(), PLCCOM_FAILED);
  EXPECT_TRUE(runtime.contains("symbolconfiguration file empty.xml has size 0"));
  EXPECT_EQ(open("").LoadSymbols(), PLCCOM_FAILED);
  RTS_UI32 n = 7;
  // After a failed load, the two null-argument forms of GetSymbols return different codes.
  EXPECT_EQ(channel->GetSymbols(nullptr, &n), -503);
  EXPECT_EQ(channel->GetSymbols(nullptr, nullptr), PLCCOM_FAILED);
}

class Sim3Values : public Sim3 {
 protected:
  // Every Sim3Values test starts from a freshly loaded machine.xml.
  void SetUp() override { ASSERT_EQ(open(fixture("machine.xml")).LoadSymbols(), 0); }
  static std::string full(const char* name) { return std::string(prg) + name; }
  // Each entry of vars is replaced by its full name in place, and names points into those strings,
  // so vars must outlive the DefineVarList call. Sizes follow the offset rule: the symbol's size,
  // or 1 for size 0 or an unknown name.
  RTS_HANDLE define(std::vector<std::string> vars) {
    std::vector<char*> names;
    std::vector<RTS_UI32> sizes;
    for (std::string& v : vars) {
      v = full(v.c_str());
      names.push_back(v.data());
      const PlcSymbolDesc* s = symbol(v.c_str());
      sizes.push_back(s && s->ulSize ? s->ulSize : 1);
    }
    // Prefilled so that a result left unset would show; it is checked only for a returned handle,
    // since a refused list gives a null one.
    RTS_I32 result = -9;
    RTS_HANDLE h = channel->DefineVarList(names.data(), static_cast<RTS_UI32>(names.size()), 0, 0, &result);
    listSizes[h] = sizes;
    if (h) {
      EXPECT_EQ(result, 0);
    }
    return h;
  }
  // Each value buffer carries a validity byte and then the value bytes; the size recorded by
  // define decides how many bytes are copied out.
  std::vector<std::vector<RTS_UI8>> read(RTS_HANDLE list) {
    RTS_UI8** values = nullptr;
    RTS_UI32 n = 0;
    EXPECT_EQ(channel->ReadVarList(list, &values, &n), 0);
    std::vector<std::vector<RTS_UI8>> out;
    for (RTS_UI32 i = 0; i < n; ++i) {
      EXPECT_EQ(values[i][PLC_VALUE_VALID_OFFSET], 1);
      out.emplace_back(values[i] + PLC_VALUE_BYTES_OFFSET, values[i] + PLC_VALUE_BYTES_OFFSET + listSizes[list][i]);
    }
    return out;
  }
  // Also filled for a refused list, under the null handle.
  std::map<RTS_HANDLE, std::vector<RTS_UI32>> listSizes;  // each variable's size, as defined
};

TEST_F(Sim3Values, WrittenValuesReadBack) {
  RTS_HANDLE list = define({"pt.x", "pt.flag", "pt.count", "bRun"});
  ASSERT_NE(list, nullptr);
  // Values are given byte by byte in the order they are stored, so 0x34, 0x12 reads back
  // unchanged.
  std::vector<RTS_UI8> x = {0x34, 0x12}, flag = {1}, count = {1, 2, 3, 4}, run = {0xFF};
  RTS_UI8* values[] = {x.data(), flag.data(), count.data(), run.data()};
  RTS_UI32 sizes[] = {2, 1, 4, 1};
  EXPECT_EQ(channel->WriteVarList(list, 4, values, sizes), 0);
  auto got = read(list);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0][0], 0x34);
  EXPECT_EQ(got[0][1], 0x12);
  EXPECT_EQ(got[1][0], 1);
  EXPECT_EQ(got[2], count);
  EXPECT_EQ(got[3][0], 0xFF);
  // A BOOL of size 1 takes one byte: its neighbours in the memory keep their values.
  RTS_HANDLE neighbours = define({"pt.count", "pt.flag", "pt.x"});
  ASSERT_NE(neighbours, nullptr);
  auto again = read(neighbours);
  EXPECT_EQ(again[0], count);
  EXPECT_EQ(again[1][0], 1);
  EXPECT_EQ(again[2][0], 0x34);
  // By name, without a list.
  std::string name = full("pt.x");
  char* names[] = {name.data()};
  std::vector<RTS_UI8> other = {7, 0};
  RTS_UI8* one[] = {other.data()};
  // A null size array writes each symbol's full size.
  EXPECT_EQ(channel->WriteVars(names, 1, one, nullptr), 0);
  // The write by name shows up through the earlier list, because both address the same simulated
  // memory.
  EXPECT_EQ(read(list)[0][0], 7);
  EXPECT_EQ(channel->DeleteVarList(list, 0), 0);
  EXPECT_EQ(channel->DeleteVarList(neighbours, 0), 0);
  // A null handle is refused, while real handles delete with 0.
  EXPECT_EQ(channel->DeleteVarList(nullptr, 0), PLCCOM_FAILED);
}

TEST_F(Sim3Values, MismatchesEndWithAnErrorAndStayInBounds) {
  RTS_HANDLE list = define({"dCount", "iSpeed"});
  ASSERT_NE(list, nullptr);
  // Exactly sized heap buffers: a read past them is a sanitizer report.
  auto four = std::make_unique<RTS_UI8[]>(4), two = std::make_unique<RTS_UI8[]>(2);
  std::memcpy(four.get(), "\x01\x02\x03\x04", 4);
  std::memcpy(two.get(), "\x05\x06", 2);
  RTS_UI8* values[] = {four.get(), two.get()};
  {
    // With three values for a two-entry list, both list entries are still written before -517 is
    // returned; the third pointer is never read.
    SCOPED_TRACE("more values than the list holds: all of the list's written, -517");
    RTS_UI8* three[] = {four.get(), two.get(), two.get()};
    EXPECT_EQ(channel->WriteVarList(list, 3, three, nullptr), PLCCOM_INVALID_PARAMETER);
    EXPECT_TRUE(runtime.contains("ulNumOfSymbols 3 does not match to pVarlist->ulSymbols 2"));
    auto got = read(list);
    EXPECT_EQ(got[0], std::vector<RTS_UI8>({1, 2, 3, 4}));
    EXPECT_EQ(got[1][0], 5);
  }
  {
    SCOPED_TRACE("fewer values than the list holds: only those written");
    auto single = std::make_unique<RTS_UI8[]>(4);
    std::memset(single.get(), 9, 4);
    RTS_UI8* one[] = {single.get()};
    // Only the first entry is written; the second keeps the 5 from the previous step.
    EXPECT_EQ(channel->WriteVarList(list, 1, one, nullptr), PLCCOM_INVALID_PARAMETER);
    auto got = read(list);
    EXPECT_EQ(got[0][0], 9);
    EXPECT_EQ(got[1][0], 5);
  }
  {
    // dCount is 4 bytes but 2 are given: the 2 bytes are copied and the rest keep 9 from the
    // previous step, giving {0xAA, 0xBB, 9, 9}.
    SCOPED_TRACE("a size that differs: -527, and no byte read beyond the given size");
    auto small = std::make_unique<RTS_UI8[]>(2);
    small[0] = 0xAA;
    small[1] = 0xBB;
    RTS_UI8* mixed[] = {small.get(), two.get()};
    RTS_UI32 sizes[] = {2, 2};
    EXPECT_EQ(channel->WriteVarList(list, 2, mixed, sizes), PLCCOM_ECHO_LENGTH);
    EXPECT_TRUE(runtime.contains("WriteVarList: Size does not match for symbol Application.PLC_PRG.dCount"));
    EXPECT_EQ(read(list)[0], std::vector<RTS_UI8>({0xAA, 0xBB, 9, 9}));
    std::string name = full("dCount");
    char* names[] = {name.data()};
    // WriteVars applies the same size check and logs under its own name.
    EXPECT_EQ(channel->WriteVars(names, 1, mixed, sizes), PLCCOM_ECHO_LENGTH);
    EXPECT_TRUE(runtime.contains("WriteVars: Size does not match for symbol Application.PLC_PRG.dCount"));
  }
  {
    SCOPED_TRACE("an unknown name ends WriteVars; earlier names stay written");
    std::string known = full("iSpeed"), unknown = full("nope");
    char* names[] = {known.data(), unknown.data()};
    auto value = std::make_unique<RTS_UI8[]>(2);
    value[0] = 0x42;
    value[1] = 0;
    RTS_UI8* vs[] = {value.get(), value.get()};
    // Names are handled in order, so iSpeed is already written when the unknown name stops the
    // call.
    EXPECT_EQ(channel->WriteVars(names, 2, vs, nullptr), PLCCOM_FAILED);
    EXPECT_EQ(read(list)[1][0], 0x42);
  }
  // Null handles and null name arrays are refused, each with the code shown.
  EXPECT_EQ(channel->WriteVarList(nullptr, 2, values, nullptr), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->WriteVars(nullptr, 1, values, nullptr), PLCCOM_FAILED);
  EXPECT_EQ(channel->ReadVarList(nullptr, nullptr, nullptr), PLCCOM_FAILED);
  channel->DeleteVarList(list, 0);
}

TEST_F(Sim3Values, TextsAreWrittenUpToTheirEnd) {
  RTS_HANDLE list = define({"sName", "wsName"});
  ASSERT_NE(list, nullptr);
  // old has 12 bytes so it fills both sName (11) and wsName (12).
  std::vector<RTS_UI8> old(12, 'z'), text = {'a', 'b', 0, 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
  std::vector<RTS_UI8> wide = {'h', 0, 'i', 0, 0, 0, 'Y', 'Y', 'Y', 'Y', 'Y', 'Y'};
  RTS_UI8* first[] = {old.data(), old.data()};
  // The first write fills both texts with 'z' so that the bytes a later write skips can be seen.
  ASSERT_EQ(channel->WriteVarList(list, 2, first, nullptr), 0);
  RTS_UI8* second[] = {text.data(), wide.data()};
  // STRING copying stops after the first zero byte: 'a', 'b', 0, and the other eight bytes keep
  // 'z'. WSTRING stops after the first zero pair: 'h', 0, 'i', 0, 0, 0, and the remaining six keep
  // 'z'.
  ASSERT_EQ(channel->WriteVarList(list, 2, second, nullptr), 0);
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  ASSERT_EQ(channel->ReadVarList(list, &values, &n), 0);
  // Byte 5 is where the value bytes start in each read buffer.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(values[0]) + 5, 11), std::string("ab\0zzzzzzzz", 11));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(values[1]) + 5, 12), std::string("h\0i\0\0\0zzzzzz", 12));
  channel->DeleteVarList(list, 0);
}

TEST_F(Sim3Values, ListsGrowAndShrink) {
  // A single unknown name refuses the whole list and gives a null handle.
  EXPECT_EQ(define({"bRun", "nope"}), nullptr);
  RTS_HANDLE list = define({"bRun"});
  ASSERT_NE(list, nullptr);
  std::string a = full("iSpeed"), b = full("dCount"), bad = full("nope");
  char* more[] = {a.data(), b.data()};
  char* wrong[] = {a.data(), bad.data()};
  RTS_UI8** values = nullptr;
  // The list now holds bRun, iSpeed and dCount.
  EXPECT_EQ(channel->AddVarsToVarList(list, more, 2, &values), 0);
  // The count stays 3 afterwards, so a failing batch adds nothing, not even its known name.
  EXPECT_EQ(channel->AddVarsToVarList(list, wrong, 2, &values), PLCCOM_FAILED);
  EXPECT_EQ(channel->AddVarsToVarList(list, more, 0, &values), PLCCOM_FAILED);
  EXPECT_EQ(channel->AddVarsToVarList(nullptr, more, 2, &values), PLCCOM_FAILED);
  RTS_UI32 n = 0;
  EXPECT_EQ(channel->ReadVarList(list, &values, &n), 0);
  EXPECT_EQ(n, 3u);
  RTS_UI32 outOfRange[] = {3};
  // Indices must be below the current count; 3 is one past it.
  EXPECT_EQ(channel->RemoveVarsFromVarList(list, outOfRange, 1, &values), PLCCOM_FAILED);
  RTS_UI32 tooMany[] = {0, 1, 2, 0};
  // Four removals from a three-entry list fail although each index is in range.
  EXPECT_EQ(channel->RemoveVarsFromVarList(list, tooMany, 4, &values), PLCCOM_FAILED);
  RTS_UI32 firstAndLast[] = {0, 2};
  // Removing 0 and 2 leaves index 1, iSpeed, as the only entry.
  EXPECT_EQ(channel->RemoveVarsFromVarList(list, firstAndLast, 2, &values), 0);
  // What remains is iSpeed: a write of two bytes lands there.
  std::vector<RTS_UI8> v = {0x11, 0x22};
  RTS_UI8* one[] = {v.data()};
  RTS_UI32 size[] = {2};
  EXPECT_EQ(channel->WriteVarList(list, 1, one, size), 0);
  EXPECT_EQ(channel->ReadVarList(list, &values, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(values[0][5], 0x11);
  RTS_I32 done = 0;
  // The simulation completes the send at once and reports done as 1.
  EXPECT_EQ(channel->SendVarList(list, RTS_INVALID_HANDLE, RTS_INVALID_HANDLE, &done, 0, nullptr), 0);
  EXPECT_EQ(done, 1);
  // After a reload the list's descriptors are gone: it is refused, yet it can be deleted.
  ASSERT_EQ(channel->LoadSymbols(), 0);
  EXPECT_EQ(channel->ReadVarList(list, &values, &n), PLCCOM_FAILED);
  EXPECT_EQ(channel->WriteVarList(list, 1, one, size), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->AddVarsToVarList(list, more, 2, &values), PLCCOM_FAILED);
  EXPECT_EQ(channel->RemoveVarsFromVarList(list, firstAndLast, 1, &values), PLCCOM_FAILED);
  // Deletion still succeeds, so the handle can be released after a reload.
  EXPECT_EQ(channel->DeleteVarList(list, 0), 0);
}

TEST_F(Sim3, ProjectNameIsGivenWholeOrRefused) { project_name_whole_or_refused("CPLCComSim3"); }

TEST_F(Sim3, StatusProjectAndLocalFiles) {
  CPLCComSim3& c = open("proj.xml");
  EXPECT_EQ(c.GetInitStatus(), PLCCOMSTATUS_READY);
  // A channel built without a configuration reports not initialized.
  EXPECT_EQ(CPLCComSim3(nullptr, nullptr, RTS_INVALID_HANDLE).GetInitStatus(), PLCCOMSTATUS_NOT_INITIALIZED);
  // Connection steps do nothing on the simulation and each returns 0.
  for (RTS_I32 r : {c.Open(), c.Login(), c.CheckProjectIds(), c.Logout(), c.Close()}) EXPECT_EQ(r, 0);
  char name[5];
  EXPECT_EQ(c.GetProjectName(nullptr, 5), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(c.GetProjectName(name, 0), PLCCOM_INVALID_PARAMETER);
  RTS_I32 status = -1;
  EXPECT_EQ(c.GetPlcStatus(&status), 0);
  EXPECT_EQ(status, 0);
  // SetPlcStatus stores the value GetPlcStatus returns, and ResetPlc sets it to 1.
  c.SetPlcStatus(3);
  c.GetPlcStatus(&status);
  EXPECT_EQ(status, 3);
  c.ResetPlc(0);
  c.GetPlcStatus(&status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(c.SendService(nullptr, 0, nullptr, nullptr), PLCCOM_NOT_SUPPORTED);
  EXPECT_EQ(c.GetPrjInfo(nullptr), PLCCOM_NOT_SUPPORTED);

  // File services act on the runtime folder. Their return is 0 even when the operation fails; the
  // outcome is reported through result, as -1 for a missing file.
  runtime.folder.write("host.txt", "payload");
  RTS_I32 result = 5;
  EXPECT_EQ(c.DownloadFile("host.txt", "plc.txt", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(runtime.folder.read("plc.txt"), "payload");
  EXPECT_EQ(c.FileRename("plc.txt", "plc2.txt", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c.UploadFile("plc2.txt", "back.txt", &result), 0);
  EXPECT_EQ(runtime.folder.read("back.txt"), "payload");
  EXPECT_EQ(c.FileDelete("plc2.txt", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(runtime.folder.exists("plc2.txt"));
  EXPECT_EQ(c.FileDelete("plc2.txt", &result), 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(c.UploadFile("none.txt", "x.txt", &result), 0);
  EXPECT_EQ(result, -1);
  // ReadDirectory also returns 0 and puts not-supported in result.
  EXPECT_EQ(c.ReadDirectory(nullptr, "/", &result), 0);
  EXPECT_EQ(result, PLCCOM_NOT_SUPPORTED);
  PlcStrFree(config.pszProjectName);
  CPLCComSim3 unnamed(&config, nullptr, RTS_INVALID_HANDLE);
  // Prefilled so that clearing shows: without a project name the call fails and leaves an empty
  // string.
  std::memcpy(name, "abcd", 5);
  EXPECT_EQ(unnamed.GetProjectName(name, sizeof name), PLCCOM_FAILED);
  EXPECT_STREQ(name, "");
}

}  // namespace

namespace {

// The ready-made connect of the simulation reaches a running handler on this channel.
TEST(Sim3Handler, ReadyMadeConnectRunsOnTheSimulation) {
  // This test builds its own runtime instead of the fixture, so the file is written into that
  // runtime's folder.
  HandlerRuntime runtime;
  runtime.folder.write("plant.xml", doc(int_type, int_node));
  CEasyZEVIzuduzu handler(RTS_INVALID_HANDLE);
  // The connect is given only a file name; the handler must end in the running state.
  ASSERT_EQ(handler.ConnectSimulation3("plant.xml", 0, 2000), RESULT_OK);
  EXPECT_EQ(handler.GetState(), STATE_RUNNING);
  // The handler's channel must be a CPLCComSim3, whose project name is the file name passed to the
  // connect.
  auto* channel = dynamic_cast<CPLCComSim3*>(handler.GetPlcCom());
  ASSERT_NE(channel, nullptr);
  char name[32];
  EXPECT_EQ(channel->GetProjectName(name, sizeof name), 0);
  EXPECT_STREQ(name, "plant.xml");
  EXPECT_EQ(handler.Disconnect(), RESULT_OK);
}

}  // namespace
