// The V2 simulation channel: symbol files found by the project's name and read into sorted
// descriptors, files the reader refuses, variables that read back what was written (bits
// included), lists that outlive their symbols, the local file services, and the channel
// under the handler.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handler_fixture.h"
#include "sim_channel_test.h"
#include "plc/handler/EasyZEVIzuduzu.h"
#include "plc/handler/PLCComSim.h"
#include "plc/handler/PlcVarList3.h"
#include "sim2/plant_project.h"

namespace {

// Turns a built symbol file's bytes into a std::string for folder.write, keeping any zero bytes
// inside.
std::string text(const sdbw::Bytes& b) { return std::string(b.begin(), b.end()); }

// Adds two ways to put a symbol file into the test folder and open a channel on it. Each
// overwrites its file name on every call, so a test sees only the last file written.
class Sim2 : public SimChannelTest<CPLCComSim> {
 protected:
  CPLCComSim& load_file(const sdbw::File& f) {
    runtime.folder.write("sym.sdb", text(f.build()));
    // The channel is opened by the relative name, so log lines name sym.sdb as given.
    return open("sym.sdb");
  }
  // The plant project's symbol file in the test's folder, by its full path.
  std::string plant_file() {
    runtime.folder.write("plant.sdb", text(plant_project().build()));
    // The full path is returned because LoadSymbols' log lines name the file as it was given, and
    // tests match those lines against it.
    return (runtime.folder.path() / "plant.sdb").string();
  }
};

TEST_F(Sim2, PlantProjectGivesSortedDescriptorsWithTypesAreasAndAccess) {
  const std::string plant = plant_file();
  CPLCComSim& c = open(plant);
  // Before any load there is no project id to compare, so the check reports no program.
  EXPECT_EQ(c.CheckProjectIds(), PLCCOM_NO_PROGRAM);
  RTS_UI32 n = 9;
  // With no symbols loaded, GetSymbols fails and leaves the count untouched: the 9 put in first is
  // still there.
  EXPECT_EQ(c.GetSymbols(nullptr, &n), PLCCOM_FAILED);  // no load is started
  EXPECT_EQ(n, 9u);
  ASSERT_EQ(c.LoadSymbols(), 0);
  // Ten symbols, one for each variable of the plant project.
  EXPECT_TRUE(runtime.contains("CPLCComSim::LoadSymbols: 10 Symbols loaded successful from " + plant));
  // Names sort without regard to case, so "PLC_PRG.p", "plc_prg.Points" and "PLC_PRG.run" follow
  // one another as p, points, run between counter and text.
  EXPECT_EQ(names(),
            ".lamp .ready .start PLC_PRG.counter PLC_PRG.p plc_prg.Points PLC_PRG.run PLC_PRG.text PLC_PRG.values "
            "Remote.total");
  // The project id is read from the file, 0x2A17 as plant_project sets it.
  EXPECT_EQ(c.GetProjectId(), 0x2A17u);
  EXPECT_EQ(c.CheckProjectIds(), 0);
  // Sizes follow from the types: four INTs make 8 bytes, two POINTs of two INTs make 8, and the
  // STRING of 80 characters takes 81. The bit variable .start reports size 0, and the structure
  // reports its type as "DATA".
  const struct {
    const char* name;
    RTS_UI32 code;
    const char* type;
    RTS_UI16 area;
    RTS_UI32 offset, size;
    char access;
  } rows[] = {
      {"PLC_PRG.counter", 4, "INT", 0, 100, 2, 'b'},
      {"PLC_PRG.values", 0x20004, "ARRAY [0..3] OF INT", 0, 200, 8, 'w'},
      {"PLC_PRG.p", 0x10003, "DATA", 0, 300, 4, 'b'},
      // An array of structures names its own type after the bounds.
      {"plc_prg.Points", 0x20013, "ARRAY [0..1] OF ARRAY [0..1] OF POINT", 2, 400, 8, 'b'},
      {".start", 0, "BOOL", 1, 35, 0, 'r'},
      {"PLC_PRG.text", 13, "STRING", 0, 500, 81, 'b'},
      {"Remote.total", 7, "DINT", 7, 0, 4, 'n'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const PlcSymbolDesc* s = symbol(r.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ulTypeCode, r.code);
    EXPECT_STREQ(s->pszType, r.type);
    EXPECT_EQ(s->usArea, r.area);
    EXPECT_EQ(s->ulOffset, r.offset);
    EXPECT_EQ(s->ulSize, r.size);
    EXPECT_EQ(s->szAccess[0], r.access);
    EXPECT_EQ(s->szAccess[1], 0);
  }
  // A second DeleteSymbols finds nothing to delete and fails. Afterwards the channel is back where
  // it was before the load.
  EXPECT_EQ(c.DeleteSymbols(), 0);
  EXPECT_EQ(c.DeleteSymbols(), PLCCOM_FAILED);
  EXPECT_EQ(c.GetSymbols(nullptr, &n), PLCCOM_FAILED);
  EXPECT_EQ(c.CheckProjectIds(), PLCCOM_NO_PROGRAM);
}

// A long symbol folder is used whole: its symbol file is found there, not under a cut name.
TEST_F(Sim2, ALongSymbolFolderIsUsedWhole) {
  // Each step adds 151 characters, so the folder grows 4, 155, 306, 457, 608: over 600 in all,
  // while each component stays at 150.
  std::string folder = "syms";
  while (folder.size() < 600) folder += "/" + std::string(150, 's');
  std::filesystem::create_directories(runtime.folder.path() / folder);
  runtime.folder.write(folder + "/plc.sdb", text(plant_project().build()));
  // The project "plc" with this folder must resolve to plc.sdb under the full folder path.
  EXPECT_EQ(open("plc", {}, (folder + "/").c_str()).LoadSymbols(), 0);
  EXPECT_NE(symbol("PLC_PRG.counter"), nullptr);
}

TEST_F(Sim2, SymbolFileIsFoundByTheProjectName) {
  std::string plant = text(plant_project().build());
  for (const char* folder : {"syms", "v1.2"}) std::filesystem::create_directory(runtime.folder.path() / folder);
  for (const char* file : {"syms/plc.sdb", "v1.2/plc.sdb", "plc.SDB", "local.sdb", "x.sdb.bak"})
    runtime.folder.write(file, plant);
  runtime.folder.write("empty.sdb", "");
  // In the table, a .pro name such as local.pro is read with .sdb in its place, a name with no
  // extension gets .sdb added, and plc.SDB and x.sdb.bak are opened as written. With a symbol
  // folder only the base name is kept, whether the project path uses backslashes or slashes.
  const struct {
    const char* project;
    const char* symbolPath;
    const char* log;  // the line that names the file read, or the failure
    RTS_I32 result;
  } cases[] = {
      {"plc", "syms/", "sdb-file syms/plc.sdb opened successful", 0},
      {"C:\\projects\\plc.pro", "syms/", "sdb-file syms/plc.sdb opened successful", 0},
      {"/home/plc.pro", "syms/", "sdb-file syms/plc.sdb opened successful", 0},
      {"plc.SDB", nullptr, "sdb-file plc.SDB opened successful", 0},
      {"x.sdb.bak", nullptr, "sdb-file x.sdb.bak opened successful", 0},
      // A dot of the folder is no extension.
      {"plc", "v1.2/", "sdb-file v1.2/plc.sdb opened successful", 0},
      {"v1.2/plc", nullptr, "sdb-file v1.2/plc.sdb opened successful", 0},
      // Not in the symbol folder: the project's own name is tried.
      {"local.pro", "syms/", "sdb-file local.sdb opened successful", 0},
      {"missing", "syms/", "Unable to open sdb-file missing.sdb", PLCCOM_FAILED},
      {"empty.pro", nullptr, "sdb-file empty.sdb has size 0", PLCCOM_FAILED},
      {"", "syms/", nullptr, PLCCOM_FAILED},
  };
  // open runs for each case, so each case starts with a fresh channel. A refused case must leave
  // no symbols at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    EXPECT_EQ(open(c.project, {}, c.symbolPath).LoadSymbols(), c.result);
    if (c.log) {
      EXPECT_TRUE(runtime.contains(std::string("CPLCComSim::LoadSymbols: ") + c.log));
    }
    if (c.result == 0) {
      EXPECT_NE(symbol("PLC_PRG.counter"), nullptr);
    } else {
      // "(none)" is what names() gives when nothing is loaded, unlike the empty string of a file
      // loaded with no variables.
      EXPECT_EQ(names(), "(none)");
    }
  }
}

// Where the variable section of a built file starts: after the header and the type section.
std::size_t vars_section(const sdbw::Bytes& b) {
  // Takes the header length from byte 4 alone, then the type section's length from the two bytes
  // at offset 4 inside that section, low byte first. The variable section starts at their sum. The
  // header must be under 256 bytes and the type section under 65536 for this to find it.
  std::uint32_t header = b[4], types = b[header + 4] | b[header + 5] << 8;
  return header + types;
}

// The smallest file the reader accepts: one INT type and one variable v of it, in area 0 at offset
// 0. Each case below changes it in one place.
sdbw::File one_int() {
  sdbw::File f;
  f.types = {sdbw::scalar(3, 2, "INT")};
  f.vars = {sdbw::var("v", 0, 'b', 0, 0)};
  return f;
}

TEST_F(Sim2, SymbolFilesAreRefusedOrAcceptedByTheirShape) {
  using namespace sdbw;
  // with changes the file's model before building it, so every length and offset inside stays
  // consistent with the change.
  auto with = [](auto change) {
    File f = one_int();
    change(f);
    return f.build();
  };
  // patched overwrites four bytes of an already built file at a given offset and leaves everything
  // else as built.
  auto patched = [](Bytes b, std::size_t at, std::uint32_t v) {
    patch32(b, at, v);
    return b;
  };
  Bytes good = one_int().build();
  // Cutting the last two bytes leaves the final variable's name without its end.
  Bytes cut = good;
  cut.resize(cut.size() - 2);
  const struct {
    const char* what;
    Bytes file;
    const char* symbols;  // the names of an accepted file; null for a refused one
  } cases[] = {
      {"version 2", patched(good, 0, 2), nullptr},
      {"flag 2", patched(good, 8, 2), nullptr},
      {"flag 1", patched(good, 8, 1), "v"},
      {"a header longer than the file", patched(good, 4, 4096), nullptr},
      {"a name cut off by the end of the file", cut, nullptr},
      {"no variable section", patched(good, vars_section(good), 9), nullptr},
      {"a variable of a type that does not exist", with([](File& f) { f.vars[0].type = 5; }), nullptr},
      {"a wrong checksum is not checked", patched(good, 16, 0xDEADBEEF), "v"},
      {"a wrong length is not checked", patched(good, 20, 7), "v"},
      {"a 16-byte header", with([](File& f) { f.headerLength = 16; }), "v"},
      {"sections of other kinds are skipped",
       with([](File& f) {
         f.extraBefore = {other_section(7, 5)};
         f.extraBetween = {other_section(1, 0)};
       }),
       "v"},
      {"an unknown variable record is an unnamed placeholder",
       with([](File& f) {
         f.vars.push_back(var("w", 0, 'b', 3, 4));
         f.vars[1].kind = 9;
       }),
       " v"},
      {"no variables", with([](File& f) { f.vars.clear(); }), ""},
  };
  // Every refused file logs the parse failure and leaves neither symbols nor a project id.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.folder.write("sym.sdb", text(c.file));
    RTS_I32 r = open("sym.sdb").LoadSymbols();
    if (c.symbols == nullptr) {
      EXPECT_EQ(r, PLCCOM_FAILED);
      EXPECT_TRUE(runtime.contains("CPLCComSim::LoadSymbols: ParseBinarySymFile(sym.sdb) failed"));
      EXPECT_EQ(names(), "(none)");
      EXPECT_EQ(channel->CheckProjectIds(), PLCCOM_NO_PROGRAM);
    } else {
      EXPECT_EQ(r, 0);
      // Accepted names are joined by single spaces, so the unnamed placeholder sorting before v
      // gives " v", and a file with no variables gives the empty string.
      EXPECT_EQ(names(), c.symbols);
    }
  }
}

TEST_F(Sim2, UnknownRecordsBecomePlaceholdersOfNoType) {
  sdbw::File f = one_int();
  f.types.push_back(sdbw::scalar(3, 2, "WORD"));
  // Kind 7 is a type record the reader does not know, so w, which uses it, gets no type.
  f.types[1].kind = 7;
  f.vars.push_back(sdbw::var("w", 1, 'b', 0, 4));
  f.vars.push_back(sdbw::var("gone", 0, 'w', 5, 6));
  // Kind 8 is a variable record the reader does not know. It becomes a placeholder with an empty
  // name, and its 'w' access, area 5 and offset 6 are not carried over.
  f.vars[2].kind = 8;
  ASSERT_EQ(load_file(f).LoadSymbols(), 0);
  const PlcSymbolDesc* w = symbol("w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ulSize, 0u);  // its type is no type
  const PlcSymbolDesc* placeholder = symbol("");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_STREQ(placeholder->pszType, "NONE");
  EXPECT_EQ(placeholder->ulTypeCode, 0xFFFFFFFFu);
  EXPECT_EQ(placeholder->szAccess[0], 'n');
  EXPECT_EQ(placeholder->usArea, 0);
  EXPECT_EQ(placeholder->ulOffset, 0u);
}

TEST_F(Sim2, AFailedReloadLeavesNoSymbols) {
  CPLCComSim& c = load_file(one_int());
  ASSERT_EQ(c.LoadSymbols(), 0);
  char v[] = "v";
  char* one[] = {v};
  RTS_I32 result = -1;
  // The list is defined while the first load's symbols exist.
  RTS_HANDLE list = c.DefineVarList(one, 1, 0, 0, &result);
  ASSERT_NE(list, nullptr);
  runtime.folder.write("sym.sdb", "not a symbol file");
  // Text that is not a symbol file fails the reload, and the earlier symbols are dropped, not
  // kept.
  EXPECT_EQ(c.LoadSymbols(), PLCCOM_FAILED);
  EXPECT_EQ(names(), "(none)");
  EXPECT_EQ(c.CheckProjectIds(), PLCCOM_NO_PROGRAM);
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  // The old handle stays valid but has no variables to read; deleting it still succeeds.
  EXPECT_EQ(c.ReadVarList(list, &values, &n), PLCCOM_FAILED);
  EXPECT_EQ(c.DeleteVarList(list, 0), 0);
}

TEST_F(Sim2, MemoryAFileAsksForIsBounded) {
  sdbw::File f = one_int();
  // A type that claims 0x7FFFFFFF bytes is refused, and nothing is loaded.
  f.types[0].size = 0x7FFFFFFF;
  EXPECT_EQ(load_file(f).LoadSymbols(), PLCCOM_FAILED);
  EXPECT_TRUE(runtime.contains("CPLCComSim::LoadSymbols: sdb-file sym.sdb describes too much memory"));
  EXPECT_EQ(names(), "(none)");
  // Many variables in far areas cost their own memory only.
  f = one_int();
  // 2000 variables in areas 65535 down to 63536, each at offset 0. Memory is taken per variable,
  // not for the whole span of areas, so the load succeeds.
  for (RTS_UI32 i = 0; i < 2000; ++i)
    f.vars.push_back(sdbw::var("a" + std::to_string(i), 0, 'b', static_cast<RTS_UI16>(65535 - i), 0));
  ASSERT_EQ(load_file(f).LoadSymbols(), 0);
  EXPECT_EQ(symbol("a0")->usArea, 65535);
}

// A channel whose reader or sort is replaced, as a derived channel may do.
class ReplacedSteps : public CPLCComSim {
 public:
  using CPLCComSim::CPLCComSim;
  // A nonzero value runs the base sort; zero skips it and reports failure with 0.
  RTS_I32 sortResult = 1;
  // When set, the parse reports the highest area as 1, below the areas 2 and 7 that the plant's
  // variables use.
  bool underReportArea = false;
  RTS_I32 ParseBinarySymFile(const RTS_UI8* data, RTS_SIZE size, SimSymbolTable* symbols, RTS_UI16* maxArea) override {
    RTS_I32 r = CPLCComSim::ParseBinarySymFile(data, size, symbols, maxArea);
    // The parse result is kept, so only the area check that LoadSymbols makes afterwards can fail.
    if (underReportArea) *maxArea = 1;
    return r;
  }
  RTS_I32 SortSymbolList(PlcSymbolDesc* symbols, RTS_I32 count) override {
    return sortResult ? CPLCComSim::SortSymbolList(symbols, count) : 0;
  }
};

TEST_F(Sim2, AreasAndSortAreCheckedAfterTheRead) {
  const std::string plant = plant_file();
  // This channel is built by hand, so the project name and logging are set on config here instead
  // of through open().
  config.pszProjectName = PlcStrDup(plant.c_str());
  config.bLogToFile = 1;
  config.ulLogFilter = 0xFFFFFFFF;
  ReplacedSteps c(&config, nullptr, runtime.logger);
  c.underReportArea = true;
  // Reporting too low an area fails the load after a successful read, and nothing is left to list.
  EXPECT_EQ(c.LoadSymbols(), PLCCOM_FAILED);
  EXPECT_TRUE(runtime.contains("ParseBinarySymFile(" + plant + ") failed: POURef=2"));
  EXPECT_EQ(c.GetSymbols(nullptr, nullptr), PLCCOM_FAILED);
  c.underReportArea = false;
  c.sortResult = 0;
  EXPECT_EQ(c.LoadSymbols(), PLCCOM_FAILED);
  EXPECT_TRUE(runtime.contains("CPLCComSim::LoadSymbols: SortSymbolList(" + plant + ") failed"));
  c.sortResult = 1;
  // With both steps back to normal, the same file loads.
  EXPECT_EQ(c.LoadSymbols(), 0);

  // Equal names keep their order; case does not count.
  char b[] = "b", a1[] = "A", a2[] = "a", c1[] = "C";
  PlcSymbolDesc d[4] = {{b, 1, "", 0, 0, 0, {}}, {a1, 2, "", 0, 0, 0, {}}, {c1, 3, "", 0, 0, 0, {}},
                        {a2, 4, "", 0, 0, 0, {}}};
  // The sort ignores case and keeps equal names in their input order. From b, A, C, a it gives A,
  // a, b, C: A came before a and stays before it.
  EXPECT_EQ(c.SortSymbolList(d, 4), 1);
  EXPECT_STREQ(d[0].pszName, "A");
  EXPECT_STREQ(d[1].pszName, "a");
  EXPECT_STREQ(d[2].pszName, "b");
  EXPECT_STREQ(d[3].pszName, "C");
  // A null array or a negative count is refused with 0.
  EXPECT_EQ(c.SortSymbolList(nullptr, 1), 0);
  EXPECT_EQ(c.SortSymbolList(d, -1), 0);
  SimSymbolTable table;
  // Null data is refused as a failed parse.
  EXPECT_EQ(c.ParseBinarySymFile(nullptr, 4, &table, nullptr), 0);
}

class Sim2Values : public Sim2 {
 protected:
  // Every value test starts with the plant project loaded.
  void SetUp() override { ASSERT_EQ(open(plant_file()).LoadSymbols(), 0); }
  // vars is taken by value, so the char pointers made from its strings stay valid until
  // DefineVarList returns. r starts at -9 so that a result the call never set can be seen.
  RTS_HANDLE define(std::vector<std::string> vars, RTS_UI32 flags = 0, RTS_I32* result = nullptr) {
    std::vector<char*> names;
    for (std::string& v : vars) names.push_back(v.data());
    RTS_I32 r = -9;
    RTS_HANDLE h = channel->DefineVarList(names.data(), static_cast<RTS_UI32>(names.size()), 0, flags, &r);
    if (result) *result = r;
    return h;
  }
  // The value bytes of each variable, as many as its size says (one for a bit).
  std::vector<std::vector<RTS_UI8>> read(RTS_HANDLE list) {
    // Each value buffer holds a valid flag and the value bytes at fixed offsets. read expects
    // every value to be valid and cuts as many bytes as track recorded for that list, so a list
    // must be tracked before it is read.
    RTS_UI8** values = nullptr;
    RTS_UI32 n = 0;
    EXPECT_EQ(channel->ReadVarList(list, &values, &n), 0);
    std::vector<std::vector<RTS_UI8>> out;
    for (RTS_UI32 i = 0; i < n; ++i) {
      EXPECT_EQ(values[i][PLC_VALUE_VALID_OFFSET], 1);
      out.emplace_back(values[i] + PLC_VALUE_BYTES_OFFSET, values[i] + PLC_VALUE_BYTES_OFFSET + sizes[list][i]);
    }
    return out;
  }
  // Records each variable's byte count for the list; read has no other way to know them.
  RTS_HANDLE track(RTS_HANDLE list, std::vector<RTS_UI32> valueSizes) {
    sizes[list] = std::move(valueSizes);
    return list;
  }
  std::map<RTS_HANDLE, std::vector<RTS_UI32>> sizes;
};

TEST_F(Sim2Values, WrittenValuesReadBack) {
  // The names differ in case from the symbols (plc_prg.values, PLC_PRG.P), yet each is found.
  RTS_HANDLE list = track(define({"PLC_PRG.counter", "plc_prg.values", "PLC_PRG.P", "PLC_PRG.text"}), {2, 8, 4, 81});
  ASSERT_NE(list, nullptr);
  // A fresh load starts every variable at zero.
  EXPECT_EQ(read(list), std::vector<std::vector<RTS_UI8>>({std::vector<RTS_UI8>(2), std::vector<RTS_UI8>(8),
                                                            std::vector<RTS_UI8>(4), std::vector<RTS_UI8>(81)}));
  std::vector<RTS_UI8> counter = {0x34, 0x12}, values = {1, 2, 3, 4, 5, 6, 7, 8}, p = {9, 8, 7, 6},
                       name(81, 'x');
  RTS_UI8* in[] = {counter.data(), values.data(), p.data(), name.data()};
  EXPECT_EQ(channel->WriteVarList(list, 4, in, nullptr), 0);
  EXPECT_EQ(read(list), std::vector<std::vector<RTS_UI8>>({counter, values, p, name}));
  RTS_UI8** raw = nullptr;
  RTS_UI32 n = 0;
  ASSERT_EQ(channel->GetVarListValues(list, &raw, &n), 0);
  EXPECT_EQ(n, 4u);
  RTS_UI32 stamp;
  // GetVarListValues hands out the raw buffers; their first four bytes are nonzero after a write.
  std::memcpy(&stamp, raw[0], sizeof stamp);
  EXPECT_NE(stamp, 0u);
  // By name, through a list of its own.
  char counterName[] = "plc_prg.COUNTER";
  char* names[] = {counterName};
  std::vector<RTS_UI8> other = {7, 0};
  RTS_UI8* one[] = {other.data()};
  // The write by name, again in another case, reaches the same storage that the list reads.
  EXPECT_EQ(channel->WriteVars(names, 1, one, nullptr), 0);
  EXPECT_EQ(read(list)[0], other);
  char unknown[] = "nope";
  char* bad[] = {counterName, unknown};
  RTS_UI8* two[] = {counter.data(), counter.data()};
  // One unknown name fails the whole call and nothing is written, as the next read shows.
  EXPECT_EQ(channel->WriteVars(bad, 2, two, nullptr), PLCCOM_FAILED);
  EXPECT_EQ(read(list)[0], other);
  EXPECT_EQ(channel->WriteVars(nullptr, 1, one, nullptr), PLCCOM_FAILED);
  RTS_I32 done = 0;
  // The simulation completes a send at once and reports it done.
  EXPECT_EQ(channel->SendVarList(list, RTS_INVALID_HANDLE, RTS_INVALID_HANDLE, &done, 0, nullptr), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(channel->DeleteVarList(list, 0), 0);
  EXPECT_EQ(channel->DeleteVarList(nullptr, 0), PLCCOM_FAILED);
}

TEST_F(Sim2Values, BitsKeepEveryBitNumberOfTheirWord) {
  // .start: offset 35, bit 3; .lamp: offset 12, bit 12, beyond the first byte of the word.
  RTS_HANDLE list = track(define({".start", ".lamp", ".ready"}), {1, 1, 1});
  ASSERT_NE(list, nullptr);
  const struct {
    RTS_UI8 start, lamp, ready;
  } steps[] = {{1, 0, 0}, {1, 1, 0}, {0, 0xFF, 1}, {0, 0, 1}, {0, 0, 0}};
  for (const auto& s : steps) {
    RTS_UI8 start = s.start, lamp = s.lamp, ready = s.ready;
    RTS_UI8* in[] = {&start, &lamp, &ready};
    RTS_UI32 one[] = {1, 1, 1};
    ASSERT_EQ(channel->WriteVarList(list, 3, in, one), 0);
    auto got = read(list);
    // All three bits are read back after every step, so a write that disturbed a neighbour in the
    // same word would show. 0xFF written to .lamp reads as 1.
    EXPECT_EQ(got[0][0], s.start ? 1 : 0);
    EXPECT_EQ(got[1][0], s.lamp ? 1 : 0);
    EXPECT_EQ(got[2][0], s.ready ? 1 : 0);
  }
  channel->DeleteVarList(list, 0);
}

TEST_F(Sim2Values, ListsAreDefinedByKnownNamesWithoutOptions) {
  RTS_I32 result = 0;
  const struct {
    RTS_UI32 flags;
    RTS_I32 result;
  } options[] = {{VARLIST_FLAG_WRITE_ACCESS, 0},
                 {VARLIST_FLAG_CONSISTENT_READ, PLCCOM_NOT_SUPPORTED},
                 {VARLIST_FLAG_CONSISTENT_READ_FIRST, PLCCOM_NOT_SUPPORTED},
                 {VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE, PLCCOM_NOT_SUPPORTED}};
  // Only write access is accepted; each consistency option is refused, and no list is made.
  for (const auto& o : options) {
    SCOPED_TRACE(o.flags);
    RTS_HANDLE list = define({"PLC_PRG.counter"}, o.flags, &result);
    EXPECT_EQ(result, o.result);
    EXPECT_EQ(list != nullptr, o.result == 0);
    channel->DeleteVarList(list, 0);
  }
  // A name that is only a prefix of a known name fails the whole definition: names must match
  // whole, case aside.
  EXPECT_EQ(define({"PLC_PRG.counter", "PLC_PRG.counte"}, 0, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_FAILED);
  EXPECT_EQ(define({"PLC_PRG.counterx"}, 0, &result), nullptr);
  EXPECT_EQ(channel->DefineVarList(nullptr, 1, 0, 0, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_FAILED);
  // A null entry fails like a null array.
  char* nullName[] = {nullptr};
  EXPECT_EQ(channel->DefineVarList(nullName, 1, 0, 0, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_FAILED);
}

TEST_F(Sim2Values, WritesReadNoMoreThanTheCallerGave) {
  RTS_HANDLE list = track(define({"Remote.total", "PLC_PRG.counter"}), {4, 2});
  ASSERT_NE(list, nullptr);
  // Exactly sized heap buffers: a read past them is a sanitizer report.
  auto four = std::make_unique<RTS_UI8[]>(4), two = std::make_unique<RTS_UI8[]>(2);
  std::memcpy(four.get(), "\x01\x02\x03\x04", 4);
  std::memcpy(two.get(), "\x05\x06", 2);
  RTS_UI8* values[] = {four.get(), two.get()};
  ASSERT_EQ(channel->WriteVarList(list, 2, values, nullptr), 0);
  {
    SCOPED_TRACE("fewer values than variables: those given are written, the write fails");
    auto single = std::make_unique<RTS_UI8[]>(4);
    std::memset(single.get(), 9, 4);
    RTS_UI8* one[] = {single.get()};
    // The given value is written, 9 9 9 9, while the other variable keeps 5 6.
    EXPECT_EQ(channel->WriteVarList(list, 1, one, nullptr), PLCCOM_INVALID_PARAMETER);
    auto got = read(list);
    EXPECT_EQ(got[0], std::vector<RTS_UI8>({9, 9, 9, 9}));
    EXPECT_EQ(got[1], std::vector<RTS_UI8>({5, 6}));
  }
  {
    SCOPED_TRACE("a shorter value: only its bytes are taken");
    auto small = std::make_unique<RTS_UI8[]>(2);
    small[0] = 0xAA;
    small[1] = 0xBB;
    RTS_UI8* mixed[] = {small.get(), two.get()};
    RTS_UI32 given[] = {2, 2};
    EXPECT_EQ(channel->WriteVarList(list, 2, mixed, given), 0);
    // A size of 2 for the 4-byte total replaces only its first two bytes, so 9 9 9 9 becomes AA BB
    // 9 9.
    EXPECT_EQ(read(list)[0], std::vector<RTS_UI8>({0xAA, 0xBB, 9, 9}));
  }
  {
    SCOPED_TRACE("a missing value: the others are written, the write fails");
    RTS_UI8* gap[] = {nullptr, four.get()};
    // With the first value missing, the counter still takes the first two bytes of four, 1 and 2,
    // while the call fails.
    EXPECT_EQ(channel->WriteVarList(list, 2, gap, nullptr), PLCCOM_INVALID_PARAMETER);
    EXPECT_EQ(read(list)[1], std::vector<RTS_UI8>({1, 2}));
    RTS_UI32 none[] = {0, 2};
    // A given size of 0 counts as a missing value.
    EXPECT_EQ(channel->WriteVarList(list, 2, values, none), PLCCOM_INVALID_PARAMETER);
  }
  {
    SCOPED_TRACE("more values than variables: the list's are written");
    RTS_UI8* three[] = {four.get(), two.get(), two.get()};
    // The third value has no variable and is ignored.
    EXPECT_EQ(channel->WriteVarList(list, 3, three, nullptr), 0);
    EXPECT_EQ(read(list)[0], std::vector<RTS_UI8>({1, 2, 3, 4}));
  }
  EXPECT_EQ(channel->WriteVarList(list, 2, nullptr, nullptr), PLCCOM_FAILED);
  EXPECT_EQ(channel->WriteVarList(nullptr, 2, values, nullptr), PLCCOM_FAILED);
  EXPECT_EQ(channel->ReadVarList(nullptr, nullptr, nullptr), PLCCOM_FAILED);
  channel->DeleteVarList(list, 0);
}

TEST_F(Sim2Values, AReloadStartsFromZeroAndRetiresOldLists) {
  RTS_HANDLE list = track(define({"PLC_PRG.counter"}), {2});
  ASSERT_NE(list, nullptr);
  std::vector<RTS_UI8> v = {0x11, 0x22};
  RTS_UI8* in[] = {v.data()};
  ASSERT_EQ(channel->WriteVarList(list, 1, in, nullptr), 0);
  // A reload starts all storage from zero and retires every list defined before it.
  ASSERT_EQ(channel->LoadSymbols(), 0);
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  // The old handle fails for both read and write but can still be deleted.
  EXPECT_EQ(channel->ReadVarList(list, &values, &n), PLCCOM_FAILED);
  EXPECT_EQ(channel->WriteVarList(list, 1, in, nullptr), PLCCOM_FAILED);
  RTS_HANDLE fresh = track(define({"PLC_PRG.counter"}), {2});
  EXPECT_EQ(read(fresh)[0], std::vector<RTS_UI8>({0, 0}));
  ASSERT_EQ(channel->DeleteSymbols(), 0);
  // DeleteSymbols retires lists the same way a reload does.
  EXPECT_EQ(channel->ReadVarList(fresh, &values, &n), PLCCOM_FAILED);
  EXPECT_EQ(channel->DeleteVarList(list, 0), 0);
  EXPECT_EQ(channel->DeleteVarList(fresh, 0), 0);
}

TEST_F(Sim2, ProjectNameIsGivenWholeOrRefused) { project_name_whole_or_refused("CPLCComSim"); }

TEST_F(Sim2, StatusProjectAndLocalFiles) {
  CPLCComSim& c = open("proj.pro");
  EXPECT_EQ(c.GetInitStatus(), PLCCOMSTATUS_READY);
  // A channel built with no config is not initialised.
  EXPECT_EQ(CPLCComSim(nullptr, nullptr, RTS_INVALID_HANDLE).GetInitStatus(), PLCCOMSTATUS_NOT_INITIALIZED);
  // The connection calls have nothing to do here, and each returns 0.
  for (RTS_I32 r : {c.Open(), c.Login(), c.Logout(), c.Close()}) EXPECT_EQ(r, 0);
  char name[5];
  EXPECT_EQ(c.GetProjectName(nullptr, 5), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(c.GetProjectName(name, 0), PLCCOM_INVALID_PARAMETER);
  RTS_I32 status = -1;
  EXPECT_EQ(c.GetPlcStatus(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c.SetPlcStatus(3), 0);
  c.GetPlcStatus(&status);
  EXPECT_EQ(status, 3);
  // ResetPlc with 0 sets the status to 1, whatever it was before.
  EXPECT_EQ(c.ResetPlc(0), 0);
  c.GetPlcStatus(&status);
  EXPECT_EQ(status, 1);
  RTS_UI8 request[] = {16};
  RTS_UI8* reply = reinterpret_cast<RTS_UI8*>(&status);
  RTS_UI32 replyLen = 7;
  // When the service is refused, the reply pointer and its length stay as they were.
  EXPECT_EQ(c.SendService(request, 1, &reply, &replyLen), PLCCOM_NOT_SUPPORTED);
  EXPECT_EQ(reply, reinterpret_cast<RTS_UI8*>(&status));
  EXPECT_EQ(replyLen, 7u);
  PlcPrjInfo* info = nullptr;
  EXPECT_EQ(c.GetPrjInfo(&info), PLCCOM_NOT_SUPPORTED);
  RTS_I32 result = 5;
  // ReadDirectory returns 0 and puts the outcome in result. The file calls below report the same
  // way, so result is reset to 5 before each.
  EXPECT_EQ(c.ReadDirectory(nullptr, "/", &result), 0);
  EXPECT_EQ(result, PLCCOM_NOT_SUPPORTED);

  std::string payload(5000, 'p');
  // The zero byte at 17 shows that the copy goes byte for byte and does not stop at a string end.
  payload[17] = 0;
  runtime.folder.write("host.bin", payload);
  // The upload reads plc.bin, which the download before it made, so the order of the table
  // matters.
  const struct {
    const char* what;
    bool upload;
    const char *from, *to;
    RTS_I32 result;
  } copies[] = {
      {"download", false, "host.bin", "plc.bin", 0},
      {"upload", true, "plc.bin", "back.bin", 0},
      {"a missing source", true, "none.bin", "x.bin", PLCCOM_FAILED},
      {"a destination that cannot be made", false, "host.bin", "no/such/dir/x.bin", PLCCOM_FAILED},
      {"no source", false, nullptr, "x.bin", PLCCOM_FAILED},
  };
  for (const auto& f : copies) {
    SCOPED_TRACE(f.what);
    result = 5;
    EXPECT_EQ(f.upload ? c.UploadFile(f.from, f.to, &result) : c.DownloadFile(f.from, f.to, &result), 0);
    EXPECT_EQ(result, f.result);
    if (f.result == 0) {
      EXPECT_EQ(runtime.folder.read(f.to), payload);
    }
  }
  EXPECT_EQ(c.FileRename("plc.bin", "plc2.bin", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(runtime.folder.read("plc2.bin"), payload);
  EXPECT_EQ(c.FileDelete("plc2.bin", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(runtime.folder.exists("plc2.bin"));
  // Deleting a file that is gone still returns 0 and reports the failure in result.
  EXPECT_EQ(c.FileDelete("plc2.bin", &result), 0);
  EXPECT_EQ(result, PLCCOM_FAILED);
  EXPECT_EQ(c.FileRename("plc2.bin", "plc3.bin", &result), 0);
  EXPECT_EQ(result, PLCCOM_FAILED);

  CPLCComSim& unnamed = open("");
  std::memcpy(name, "abcd", 5);
  // With no project name the call fails and leaves an empty string in the buffer.
  EXPECT_EQ(unnamed.GetProjectName(name, sizeof name), PLCCOM_FAILED);
  EXPECT_STREQ(name, "");
}

// The handler configured for the simulation creates this channel and reaches its variables
// through its own lists.
TEST(Sim2Handler, HandlerRunsOnTheSimulation) {
  HandlerRuntime runtime;
  runtime.folder.write("plant.sdb", text(plant_project().build()));
  CEasyZEVIzuduzu handler(RTS_INVALID_HANDLE);
  // The .pro name leads the channel to plant.sdb, as the .pro cases of the project-name test show.
  ASSERT_EQ(handler.ConnectSimulation("plant.pro", 0, 2000), RESULT_OK);
  EXPECT_EQ(handler.GetState(), STATE_RUNNING);
  auto* channel = dynamic_cast<CPLCComSim*>(handler.GetPlcCom());
  ASSERT_NE(channel, nullptr);
  // Symbols are loaded through the channel before the handler lists them.
  ASSERT_EQ(channel->LoadSymbols(), 0);
  PlcSymbolDesc* items = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(handler.GetAllItems(&items, &count), RESULT_OK);
  // GetAllItems gives the same ten symbols in the same sorted order.
  EXPECT_EQ(count, 10u);
  EXPECT_STREQ(items[0].pszName, ".lamp");

  char counter[] = "PLC_PRG.counter", lamp[] = ".lamp";
  char* names[] = {counter, lamp};
  RTS_I32 result = -1;
  RTS_HANDLE list = handler.SyncDefineVarlist(names, 2, VARLIST_FLAG_WRITE_ACCESS, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, RESULT_OK);
  std::vector<RTS_UI8> value = {0x21, 0x43}, on = {1};
  RTS_UI8* in[] = {value.data(), on.data()};
  // Two bytes for the INT and one for the bit.
  RTS_UI32 sizes[] = {2, 1};
  EXPECT_EQ(handler.SyncWriteVarListToPlc(list, 2, in, sizes), RESULT_OK);
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  ASSERT_EQ(handler.SyncReadVarlistFromPlc(list, &values, &n), RESULT_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(values[0][PLC_VALUE_BYTES_OFFSET], 0x21);
  EXPECT_EQ(values[0][PLC_VALUE_BYTES_OFFSET + 1], 0x43);
  EXPECT_EQ(values[1][PLC_VALUE_BYTES_OFFSET], 1);
  // Written by name, the handler's write reaches this channel's own write.
  std::vector<RTS_UI8> byName = {0x65, 0x07};
  RTS_UI8* named[] = {byName.data()};
  RTS_UI32 namedSizes[] = {2};
  // Only the first of the two names is used, since the count is 1.
  ASSERT_EQ(handler.SyncWriteVarsToPlc(names, 1, named, namedSizes), RESULT_OK);
  ASSERT_EQ(handler.SyncReadVarlistFromPlc(list, &values, &n), RESULT_OK);
  EXPECT_EQ(values[0][PLC_VALUE_BYTES_OFFSET], 0x65);
  EXPECT_EQ(values[0][PLC_VALUE_BYTES_OFFSET + 1], 0x07);

  // A cyclic list's task reads while this thread writes through the sync list.
  char* counterOnly[] = {counter};
  RTS_HANDLE cyc = handler.CycDefineVarList(counterOnly, 1, 5, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(cyc, nullptr);
  // Reads the counter between enter and leave, joins its two bytes low byte first, and gives -1
  // when the read fails.
  auto cyclic_counter = [&] {
    RTS_I32 v = -1;
    handler.CycEnterVarAccess(cyc);
    RTS_UI8** cv = nullptr;
    RTS_UI32 cn = 0;
    if (handler.CycReadVars(cyc, &cv, &cn) == RESULT_OK && cn == 1)
      v = cv[0][PLC_VALUE_BYTES_OFFSET] | cv[0][PLC_VALUE_BYTES_OFFSET + 1] << 8;
    handler.CycLeaveVarAccess(cyc);
    return v;
  };
  for (RTS_I32 want : {0x4321, 0x0102, 0x7F00}) {
    value = {static_cast<RTS_UI8>(want), static_cast<RTS_UI8>(want >> 8)};
    // Assigning a new vector to value may move its bytes, so the pointer in in[0] is taken again.
    in[0] = value.data();
    ASSERT_EQ(handler.SyncWriteVarListToPlc(list, 2, in, sizes), RESULT_OK);
    RTS_I32 seen = -1;
    // Up to 1000 tries 2 ms apart give the cyclic task about two seconds to pick up the write.
    for (int tries = 0; tries < 1000 && seen != want; ++tries) {
      seen = cyclic_counter();
      if (seen != want) usleep(2000);
    }
    EXPECT_EQ(seen, want);
  }
  EXPECT_EQ(handler.CycDeleteVarList(cyc, 0), RESULT_OK);
  EXPECT_EQ(handler.SyncDeleteVarlist(list), RESULT_OK);

  // A list kept over the Disconnect: its channel list goes with this channel, and the caller
  // deletes what is left.
  RTS_HANDLE kept = handler.SyncDefineVarlist(names, 2, 0, &result);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(handler.Disconnect(), RESULT_OK);
  // After Disconnect the kept list can no longer be read. It can be deleted once, and a second
  // delete is refused as an invalid parameter.
  EXPECT_EQ(handler.SyncReadVarlistFromPlc(kept, &values, &n), RESULT_NOT_RUNNING);
  EXPECT_EQ(handler.SyncDeleteVarlist(kept), RESULT_OK);
  EXPECT_EQ(handler.SyncDeleteVarlist(kept), RESULT_INVALID_PARAMETER);
}

}  // namespace
