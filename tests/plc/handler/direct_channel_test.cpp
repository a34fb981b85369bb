// The direct channel against runtime libraries of ours: loading by name and from the library
// folder, the project check, the symbol copy, variable lists read and written through the
// library's buffers inside its access bracket, and the handler on this channel.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handler_fixture.h"
#include "plc/handler/PLCComDirect.h"
#include "plc/handler/PlcSymbols.h"
#include "plc/handler/PlcVarList3.h"
#include "plc/runtime/SysModule/SysModule.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"

namespace {

using Bytes = std::vector<RTS_UI8>;

// Joins DIRECT_LIB_DIR, the variant and a trailing separator. For example, a base of "/d" and
// "full" gives "/d/full/". Callers that append "lib" get "/d/full/lib", and the channel joins its
// library name directly onto that.
std::string lib_folder(const char* variant) { return std::string(DIRECT_LIB_DIR) + "/" + variant + "/"; }

// One variant of the runtime library, opened by the file the channel loads, so that the test
// scripts the very state the channel reads.
class RuntimeLibrary {
 public:
  // Loads the variant's libPlcWinNT.dll.so through SysModuleLoad2, resolves the scripting entries
  // and resets the library, so each object starts from the library's reset state. A load error is
  // only an EXPECT, so construction goes on and later calls show the failure.
  explicit RuntimeLibrary(const char* variant) {
    RTS_RESULT r = ERR_OK;
    module_ = SysModuleLoad2(nullptr, (lib_folder(variant) + "libPlcWinNT.dll.so").c_str(), &r);
    EXPECT_EQ(r, ERR_OK) << variant;
    // fetch uses ASSERT, which returns only from fetch itself. A missing entry therefore leaves
    // that pointer null while the constructor continues with the next one.
    fetch("DirectDoubleReset", reset);
    fetch("DirectDoubleAddVariable", add);
    fetch("DirectDoubleResize", resize);
    fetch("DirectDoubleSetValue", setValue);
    fetch("DirectDoubleGetValue", getValue);
    fetch("DirectDoubleSet", set);
    fetch("DirectDoubleTakeTrace", takeTrace);
    reset();
  }
  ~RuntimeLibrary() {
    // Resets before unloading so variables, lists and switches scripted here do not stay behind in
    // the library. In DirectChannel the channel member is declared after this one, so it is
    // destroyed first and is gone before the unload.
    reset();
    SysModuleUnload(module_);
  }
  // The library's calls since the last take ('*': inside the bracket).
  std::string trace() {
    // The buffer is passed with its size, so the trace text must fit in 4096 bytes. The returned
    // count is ignored, and the text is read as a terminated string. Callers use a bare trace()
    // call to discard everything recorded so far.
    char text[4096];
    takeTrace(text, sizeof text, nullptr, nullptr);
    return text;
  }
  // Passing no text buffer and only the count output asks for the number of variable lists the
  // library still holds. Tests expect 0 once every list a channel defined has been deleted.
  RTS_I32 lists() {
    RTS_I32 n = 0;
    takeTrace(nullptr, 0, &n, nullptr);
    return n;
  }
  // Nesting depth of the library's access bracket. 0 means every SymEnterAccess was matched by a
  // SymLeaveAccess, which failure paths are expected to keep.
  RTS_I32 depth() {
    RTS_I32 d = 0;
    takeTrace(nullptr, 0, nullptr, &d);
    return d;
  }
  Bytes value(const char* name, RTS_UI32 size) {
    Bytes b(size);
    // The vector is sized to the count getValue returns, so its length is what the library reports
    // copying, not the size asked for.
    b.resize(getValue(name, b.data(), size));
    return b;
  }

  void (*reset)() = nullptr;
  // Arguments are name, type, area, offset, size and access letter. The symbol copy returns them
  // unchanged; for example, count comes back with area 0, offset 8, size 2 and access "w".
  void (*add)(const char*, const char*, RTS_UI16, RTS_UI32, RTS_UI32, char) = nullptr;
  void (*resize)(const char*, RTS_UI32) = nullptr;
  void (*setValue)(const char*, const void*, RTS_UI32) = nullptr;
  RTS_UI32 (*getValue)(const char*, void*, RTS_UI32) = nullptr;
  // Scripts a named switch of the library. The keys used here are identity, count, all, status,
  // read, values, write and define; each test resets or restores what it changes.
  void (*set)(const char*, RTS_I32) = nullptr;
  // Any of the text, list-count and depth outputs may be null, so one call can ask for just one of
  // them.
  RTS_UI32 (*takeTrace)(char*, RTS_UI32, RTS_I32*, RTS_I32*) = nullptr;

 private:
  template <typename F>
  void fetch(const char* name, F& f) {
    RTS_VOID_FCTPTR p = nullptr;
    ASSERT_EQ(SysModuleGetFunctionPointer(module_, name, &p), ERR_OK) << name;
    f = reinterpret_cast<F>(p);
  }
  RTS_HANDLE module_ = RTS_INVALID_HANDLE;
};

// A plant of three variables; identity 0x1234 is the runtime's project.
void add_plant(RuntimeLibrary& lib) {
  // Each call gives name, type, area, offset, size and access. The list index in plant_names
  // follows this order.
  lib.add("PLC_PRG.count", "INT", 0, 8, 2, 'w');
  lib.add("PLC_PRG.input", "BOOL", 1, 35, 1, 'r');
  lib.add("PLC_PRG.total", "DINT", 2, 16, 4, 'b');
  // Bytes are stored as given, so reads of count must return 0x34 then 0x12 in that order.
  const RTS_UI8 count[] = {0x34, 0x12}, input[] = {1}, total[] = {1, 2, 3, 4};
  lib.setValue("PLC_PRG.count", count, 2);
  lib.setValue("PLC_PRG.input", input, 1);
  lib.setValue("PLC_PRG.total", total, 4);
  // Set after the variables; GetProjectId is expected to report this value right after
  // construction.
  lib.set("identity", 0x1234);
}

// Same order as add_plant, so element i of a list's values is the i-th variable here; for example,
// values[2] is PLC_PRG.total.
char* plant_names[] = {const_cast<char*>("PLC_PRG.count"), const_cast<char*>("PLC_PRG.input"),
                             const_cast<char*>("PLC_PRG.total")};

// A value record also carries a 4-byte stamp at its start and a valid byte at
// PLC_VALUE_VALID_OFFSET. This takes only the size bytes starting at PLC_VALUE_BYTES_OFFSET, so
// the caller must know the record holds that many.
Bytes value_bytes(const RTS_UI8* record, RTS_UI32 size) {
  return Bytes(record + PLC_VALUE_BYTES_OFFSET, record + PLC_VALUE_BYTES_OFFSET + size);
}

class DirectChannel : public ::testing::Test {
 protected:
  // Tests that call lib.reset() must call add_plant again, because reset clears the plant.
  void SetUp() override { add_plant(lib); }
  // Destroys the channel before the fixture's library and log runtime go away.
  void TearDown() override { channel.reset(); }

  // A channel whose library folder is `folder` (none when null); the library's trace is
  // taken afterwards, so each test sees only its own calls.
  CPLCComDirect& make(const char* folder, bool keepTrace = false) {
    // The previous channel is destroyed before the folder string it was built with is freed and
    // replaced.
    channel.reset();
    PlcStrFree(config.pszDllDirectory);
    config.pszDllDirectory = PlcStrDup(folder);
    config.bLogToFile = 1;
    // All filter bits are set so every line reaches runtime.lines(), which lines_with searches.
    config.ulLogFilter = 0xFFFFFFFF;
    channel = std::make_unique<CPLCComDirect>(&config, nullptr, runtime.logger);
    // Without keepTrace, the constructor's own calls (SymGetAllSymbols SymGetIdentity) are
    // dropped.
    if (!keepTrace) lib.trace();
    return *channel;
  }
  // The folder ends in "lib"; TheLibraryFolderIsJoinedToTheNameAsItStands shows how the channel
  // joins it to the name.
  CPLCComDirect& make() { return make((lib_folder("full") + "lib").c_str()); }
  int lines_with(const std::string& part) const {
    int n = 0;
    // Each matching line adds 1 whatever the number of occurrences in it, so this counts lines,
    // not hits.
    for (const std::string& l : runtime.lines()) n += l.find(part) != std::string::npos;
    return n;
  }

  // Declared first so the log runtime outlives the library and the channel.
  HandlerRuntime runtime;
  RuntimeLibrary lib{"full"};
  PlcConfig config;
  std::unique_ptr<CPLCComDirect> channel;
};

TEST_F(DirectChannel, WithoutTheLibraryConstructionLogsOnceAndEveryOperationFails) {
  const std::string full = lib_folder("full");
  struct Case {
    const char* what;
    std::string folder;
  };
  const Case cases[] = {
      {"no folder", ""},
      {"a folder without the library", "/nonexistent/"},
      // No separator is inserted: this names "fullPlcWinNT.dll" beside the folder.
      {"the library's folder without its separator", full.substr(0, full.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log keeps lines from earlier cases in this test, so each case checks for exactly one new
    // line over its own starting count.
    int before = lines_with("CPLCComDirect: Can not load RTS <PlcWinNT.dll>, LastError=16");
    // An empty folder stands for no folder at all and is passed as null.
    CPLCComDirect& d = make(c.folder.empty() ? nullptr : c.folder.c_str());
    EXPECT_EQ(lines_with("CPLCComDirect: Can not load RTS <PlcWinNT.dll>, LastError=16"), before + 1);
    EXPECT_EQ(d.GetInitStatus(), PLCCOMSTATUS_NO_DLL_FOUND);
    // Both outputs are preset, so the expectations below show that a failing GetPlcStatus leaves
    // its output as it was.
    RTS_I32 status = 7, result = 0;
    EXPECT_EQ(d.GetPlcStatus(&status), PLCCOM_FAILED);
    EXPECT_EQ(status, 7);
    PlcSymbolDesc* symbols = nullptr;
    RTS_UI32 count = 0;
    EXPECT_EQ(d.GetSymbols(&symbols, &count), PLCCOM_FAILED);
    EXPECT_EQ(d.DefineVarList(plant_names, 3, 0, 0, &result), nullptr);
    EXPECT_EQ(result, PLCCOM_FAILED);
    EXPECT_EQ(d.Open(), PLCCOM_FAILED);
    EXPECT_EQ(lib.trace(), "") << "nothing reached the library";
  }
}

TEST_F(DirectChannel, TheLibraryFolderIsJoinedToTheNameAsItStands) {
  // "<folder>/lib" + "PlcWinNT.dll" names libPlcWinNT.dll: the folder's last part begins the
  // file name. With its separator the folder finds the library's plain name.
  for (std::string folder : {lib_folder("full") + "lib", lib_folder("full")}) {
    SCOPED_TRACE(folder);
    // keepTrace leaves the constructor's calls in the trace so the project check can be seen.
    CPLCComDirect& d = make(folder.c_str(), true);
    EXPECT_EQ(d.GetInitStatus(), PLCCOMSTATUS_READY);
    EXPECT_EQ(lib.trace(), "SymGetAllSymbols SymGetIdentity") << "the constructor checks the project once";
    EXPECT_EQ(d.GetProjectId(), 0x1234u);
  }
  std::vector<std::string> lines;
  for (const std::string& l : runtime.lines())
    if (l.rfind("CPLCComDirect: ", 0) == 0 && l.find("::CPLCComDirect") != std::string::npos) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "CPLCComDirect: <-::CPLCComDirect()");
  // Two channels were built, one per folder, so the success line appears twice.
  EXPECT_EQ(lines_with("CPLCComDirect: RTS Symbol-Interface loaded successfully!"), 2);
  EXPECT_EQ(lines_with("Can not load RTS"), 0);
  // The first channel was destroyed when make built the second, and this destroys the second, so
  // two destructor exits are expected.
  channel.reset();
  EXPECT_EQ(lines_with("CPLCComDirect: <-::~CPLCComDirect"), 2);
}

TEST_F(DirectChannel, ProjectCheckAndOpen) {
  struct Case {
    const char* what;
    std::function<void(RuntimeLibrary&)> script;
    // check is the first CheckProjectIds result after the script; again is the result of an
    // immediate second call.
    RTS_I32 check, again;
  };
  const Case cases[] = {
      {"unchanged project", [](RuntimeLibrary&) {}, 0, 0},
      {"new project", [](RuntimeLibrary& l) { l.set("identity", 0x5678); }, PLCCOM_PROJECT_CHANGED, 0},
      {"identity gone", [](RuntimeLibrary& l) { l.set("identity", 0); }, PLCCOM_NO_PROGRAM, 0},
      {"no symbols", [](RuntimeLibrary& l) { l.set("count", 0); }, PLCCOM_NO_PROGRAM, PLCCOM_NO_PROGRAM},
      {"symbol list refused", [](RuntimeLibrary& l) { l.set("all", 0); }, PLCCOM_NO_PROGRAM, PLCCOM_NO_PROGRAM},
      {"refusal in the low 16 bits", [](RuntimeLibrary& l) { l.set("all", 0x10000); }, PLCCOM_NO_PROGRAM,
       PLCCOM_NO_PROGRAM},
      {"an answer other than 1 still names a project", [](RuntimeLibrary& l) { l.set("all", 2); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case restores the plant and every switch, since the previous case's script changed one.
    lib.reset();
    add_plant(lib);
    CPLCComDirect& d = make();
    // The script runs after construction, so the channel has already stored 0x1234. For example,
    // "new project" then reports PLCCOM_PROJECT_CHANGED once and 0 on the repeat, because the
    // first check takes the new identity. A missing symbol list keeps failing on both calls.
    c.script(lib);
    EXPECT_EQ(d.CheckProjectIds(), c.check);
    EXPECT_EQ(d.CheckProjectIds(), c.again);
    EXPECT_EQ(lib.depth(), 0);
    EXPECT_EQ(lib.trace().find('*'), std::string::npos) << "the check runs outside the bracket";
  }
  // Open passes a changed project and refuses a runtime without one.
  lib.reset();
  add_plant(lib);
  CPLCComDirect& d = make();
  lib.set("identity", 0x9999);
  // Open succeeds over a changed identity and adopts it, as GetProjectId then shows.
  EXPECT_EQ(d.Open(), 0);
  EXPECT_EQ(d.GetProjectId(), 0x9999u);
  EXPECT_EQ(d.LoadSymbols(), 0);
  lib.set("identity", 0);
  // The first Open with identity 0 refuses, and the repeat passes because 0 is now what the
  // channel holds. Only zero symbols keeps Open failing.
  EXPECT_EQ(d.Open(), PLCCOM_NO_PROGRAM);
  EXPECT_EQ(d.Open(), 0) << "identity 0 is now the stored one";
  lib.set("count", 0);
  EXPECT_EQ(d.Open(), PLCCOM_NO_PROGRAM);
}

TEST_F(DirectChannel, SymbolsAreOwnCopiesMadeInsideTheBracket) {
  CPLCComDirect& d = make();
  PlcSymbolDesc* symbols = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(d.GetSymbols(&symbols, &count), 0);
  // GetSymbols first repeats the project check outside the bracket, then reads the symbols again
  // inside one bracket to copy them.
  EXPECT_EQ(lib.trace(), "SymGetAllSymbols SymGetIdentity SymEnterAccess* SymGetAllSymbols* SymLeaveAccess");
  ASSERT_EQ(count, 3u);
  struct Want {
    const char* name;
    const char* type;
    RTS_UI32 code;
    RTS_UI16 area;
    RTS_UI32 offset, size;
    const char* access;
  };
  const Want want[] = {
      {"PLC_PRG.count", "INT", d.TypeCodeFromName("INT", 2), 0, 8, 2, "w"},
      {"PLC_PRG.input", "BOOL", d.TypeCodeFromName("BOOL", 1), 1, 35, 1, "r"},
      {"PLC_PRG.total", "DINT", d.TypeCodeFromName("DINT", 4), 2, 16, 4, "b"},
  };
  lib.reset();  // the library's texts are gone: the channel's copies stay readable
  for (RTS_UI32 i = 0; i < count; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(symbols[i].pszName, want[i].name);
    EXPECT_STREQ(symbols[i].pszType, want[i].type);
    EXPECT_EQ(symbols[i].ulTypeCode, want[i].code);
    EXPECT_NE(symbols[i].ulTypeCode, PLC_TYPE_UNKNOWN);
    EXPECT_EQ(symbols[i].usArea, want[i].area);
    EXPECT_EQ(symbols[i].ulOffset, want[i].offset);
    EXPECT_EQ(symbols[i].ulSize, want[i].size);
    EXPECT_STREQ(symbols[i].szAccess, want[i].access);
  }
}

TEST_F(DirectChannel, AnExistingCopyKeepsItsCountUntilDeleted) {
  CPLCComDirect& d = make();
  PlcSymbolDesc* first = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(d.GetSymbols(&first, &count), 0);
  // Added after the copy was made. The next GetSymbols must still return the old array, and the
  // count is capped at the copy's 3.
  lib.add("PLC_PRG.later", "WORD", 0, 40, 2, 'r');
  PlcSymbolDesc* again = nullptr;
  ASSERT_EQ(d.GetSymbols(&again, &count), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(count, 3u) << "never more than the copy holds";
  // After DeleteSymbols the next call builds a new copy, which now holds four symbols with the new
  // one last.
  EXPECT_EQ(d.DeleteSymbols(), 0);
  ASSERT_EQ(d.GetSymbols(&again, &count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_STREQ(again[3].pszName, "PLC_PRG.later");
  // A count alone, without the array to a caller.
  EXPECT_EQ(d.GetSymbols(nullptr, &count), 0);
  EXPECT_EQ(count, 4u);
}

TEST_F(DirectChannel, SymbolFailures) {
  struct Case {
    const char* what;
    std::function<void(RuntimeLibrary&)> script;
    bool countPointer;
    RTS_I32 result;
  };
  const Case cases[] = {
      {"no count pointer", [](RuntimeLibrary&) {}, false, PLCCOM_FAILED},
      {"project changed", [](RuntimeLibrary& l) { l.set("identity", 77); }, true, PLCCOM_FAILED},
      {"no project", [](RuntimeLibrary& l) { l.set("all", 0); }, true, PLCCOM_FAILED},
      {"answer other than 1", [](RuntimeLibrary& l) { l.set("all", 2); }, true, PLCCOM_NO_SYMBOLS},
      // A count beyond any project is refused before a record is read.
      {"count past the bound", [](RuntimeLibrary& l) { l.set("count", CPLCComDirect::max_symbols + 1); }, true,
       PLCCOM_NO_SYMBOLS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lib.reset();
    add_plant(lib);
    CPLCComDirect& d = make();
    c.script(lib);
    PlcSymbolDesc* symbols = nullptr;
    // The count is preset to 99 and the array to null, so each case also shows that no array is
    // handed out on failure.
    RTS_UI32 count = 99;
    EXPECT_EQ(d.GetSymbols(&symbols, c.countPointer ? &count : nullptr), c.result);
    EXPECT_EQ(symbols, nullptr);
    EXPECT_EQ(lib.depth(), 0) << "the bracket is left";
  }
}

TEST_F(DirectChannel, TheOperationsThisInterfaceDoesNotServe) {
  CPLCComDirect& d = make();
  char name[8] = "x";
  RTS_UI8 request[] = {16};
  RTS_UI8* reply = nullptr;
  RTS_UI32 replyLen = 0;
  PlcPrjInfo* info = nullptr;
  // These return 0 or a failure code without any library call, as the empty trace at the end
  // shows.
  EXPECT_EQ(d.Close(), 0);
  EXPECT_EQ(d.Login(), 0);
  EXPECT_EQ(d.Logout(), 0);
  EXPECT_EQ(d.GetProjectName(name, sizeof name), PLCCOM_FAILED);
  EXPECT_EQ(d.SendService(request, sizeof request, &reply, &replyLen), PLCCOM_FAILED);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(d.GetPrjInfo(&info), PLCCOM_NOT_SUPPORTED);
  EXPECT_EQ(lib.trace(), "");
}

TEST_F(DirectChannel, ControllerStateIsTheByteTheLibraryReturns) {
  CPLCComDirect& d = make();
  // The state is the low byte of the library's answer. For example, 0x1FF gives 0xFF and 0x102
  // gives 2.
  const std::pair<RTS_I32, RTS_I32> cases[] = {{0, 0}, {1, 1}, {3, 3}, {0x1FF, 0xFF}, {0x102, 2}};
  for (auto [answer, state] : cases) {
    lib.set("status", answer);
    // Preset to -5 so each case proves the output was written.
    RTS_I32 out = -5;
    EXPECT_EQ(d.GetPlcStatus(&out), 0);
    EXPECT_EQ(out, state) << answer;
  }
  EXPECT_EQ(d.GetPlcStatus(nullptr), PLCCOM_FAILED);
}

class DirectLists : public DirectChannel {
 protected:
  RTS_HANDLE define(RTS_UI32 flags = 0) {
    // Preset to 5 so the expected 0 shows the result was written. The trace is taken afterwards,
    // so callers see only later calls.
    RTS_I32 result = 5;
    RTS_HANDLE list = channel->DefineVarList(plant_names, 3, 0, flags, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(list, nullptr);
    lib.trace();
    return list;
  }
};

TEST_F(DirectLists, DefineRefusesOptionsWithoutCallingTheLibrary) {
  CPLCComDirect& d = make();
  // Each refused flag is rejected as not supported before any library call. Bit 0 and 0x10 pass
  // through to an ordinary define.
  for (RTS_UI32 flags : {2u, 4u, 8u, 0xFu}) {
    RTS_I32 result = 0;
    EXPECT_EQ(d.DefineVarList(plant_names, 3, 0, flags, &result), nullptr) << flags;
    EXPECT_EQ(result, PLCCOM_NOT_SUPPORTED) << flags;
  }
  EXPECT_EQ(lib.trace(), "");
  // The write flag and bits above the refused ones are no options of this interface.
  for (RTS_UI32 flags : {1u, 0x10u}) {
    RTS_I32 result = 5;
    RTS_HANDLE list = d.DefineVarList(plant_names, 3, 1, flags, &result);
    EXPECT_EQ(result, 0) << flags;
    // Defining repeats the project check outside the bracket, then defines the list inside one
    // bracket; deleting uses its own bracket.
    EXPECT_EQ(lib.trace(),
              "SymGetAllSymbols SymGetIdentity SymEnterAccess* SymDefineVarList* SymLeaveAccess");
    EXPECT_EQ(d.DeleteVarList(list, 0), 0);
    EXPECT_EQ(lib.trace(), "SymEnterAccess* SymDeleteVarList* SymLeaveAccess");
  }
  EXPECT_EQ(lib.lists(), 0);
}

TEST_F(DirectLists, DefineFailures) {
  CPLCComDirect& d = make();
  char* unknown[] = {const_cast<char*>("PLC_PRG.count"), const_cast<char*>("PLC_PRG.nothing")};
  RTS_I32 result = 0;
  // One unknown name fails the whole list, and the depth check shows the bracket was left.
  EXPECT_EQ(d.DefineVarList(unknown, 2, 0, 0, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_FAILED);
  EXPECT_EQ(lib.depth(), 0);
  // A changed identity makes DefineVarList fail before a list is made. Switching define to 1 then
  // covers the library returning no list.
  lib.set("identity", 3);
  EXPECT_EQ(d.DefineVarList(plant_names, 3, 0, 0, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_FAILED) << "the project changed";
  lib.set("define", 1);
  EXPECT_EQ(d.DefineVarList(plant_names, 3, 0, 0, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_FAILED) << "the library gave no list";
  // With no result pointer the call still returns null and leaves no list behind.
  EXPECT_EQ(d.DefineVarList(plant_names, 3, 0, 0, nullptr), nullptr) << "no result pointer";
  EXPECT_EQ(lib.lists(), 0);
}

TEST_F(DirectLists, ReadGivesStampedRecordsOfTheLibrarysValues) {
  make();
  RTS_HANDLE list = define();
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  // The clock is read before and after so the record stamps can be checked to fall between them.
  RTS_UI32 before = SysTimeRtcGet(nullptr);
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  RTS_UI32 after = SysTimeRtcGet(nullptr);
  // A read is two separate brackets: the library reads the list in the first, and the channel
  // collects the values in the second.
  EXPECT_EQ(lib.trace(), "SymEnterAccess* SymReadVarList* SymLeaveAccess SymEnterAccess* SymGetValueList* SymLeaveAccess");
  ASSERT_EQ(count, 3u);
  const Bytes want[] = {{0x34, 0x12}, {1}, {1, 2, 3, 4}};
  for (RTS_UI32 i = 0; i < count; ++i) {
    RTS_UI32 stamp = 0;
    // The stamp is copied out with memcpy because the record's first bytes need not be aligned for
    // a 4-byte load.
    std::memcpy(&stamp, values[i], sizeof stamp);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(values[i][PLC_VALUE_VALID_OFFSET], 1);
    EXPECT_EQ(value_bytes(values[i], static_cast<RTS_UI32>(want[i].size())), want[i]);
  }
  // The same records carry the next read.
  RTS_UI8* first = values[2];
  const RTS_UI8 total[] = {9, 8, 7, 6};
  lib.setValue("PLC_PRG.total", total, 4);
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  EXPECT_EQ(values[2], first);
  EXPECT_EQ(value_bytes(values[2], 4), (Bytes{9, 8, 7, 6}));
  EXPECT_EQ(channel->DeleteVarList(list, 1), 0);
  EXPECT_EQ(lib.lists(), 0);
}

TEST_F(DirectLists, AVariableThatGrewGetsARecordOfItsNewSize) {
  make();
  RTS_HANDLE list = define();
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  // Growing count to 64 bytes makes the next read hand back a 64-byte value. The library keeps the
  // first two bytes and fills the rest with 0xAB, as want shows; shrinking to 1 keeps the first
  // byte.
  lib.resize("PLC_PRG.count", 64);
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  Bytes want(64, 0xAB);
  want[0] = 0x34;
  want[1] = 0x12;
  EXPECT_EQ(value_bytes(values[0], 64), want);
  lib.resize("PLC_PRG.count", 1);
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  EXPECT_EQ(values[0][PLC_VALUE_BYTES_OFFSET], 0x34);
  // A size past any variable's is refused before a record is made for it.
  lib.resize("PLC_PRG.total", CPLCComDirect::max_value_size + 1);
  EXPECT_EQ(channel->ReadVarList(list, &values, &count), PLCCOM_FAILED);
  EXPECT_EQ(lib.depth(), 0);
  channel->DeleteVarList(list, 0);
}

TEST_F(DirectLists, SendAndValueFailures) {
  make();
  RTS_HANDLE list = define();
  RTS_I32 done = 0;
  // A null list is rejected before anything else, so the done flag stays 0.
  EXPECT_EQ(channel->SendVarList(nullptr, nullptr, RTS_INVALID_HANDLE, &done, 0, nullptr), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(done, 0);
  // An answer of 0 and an answer of 0x10000 both fail. Either way done is set to 1 before return,
  // so a waiting caller is not left hanging. 0x10001 succeeds, and a null done pointer is
  // accepted.
  for (RTS_I32 answer : {0, 0x10000}) {
    lib.set("read", answer);
    done = 0;
    EXPECT_EQ(channel->SendVarList(list, nullptr, RTS_INVALID_HANDLE, &done, 0, nullptr), PLCCOM_FAILED) << answer;
    EXPECT_EQ(done, 1) << "the read is over on return";
  }
  lib.set("read", 0x10001);
  EXPECT_EQ(channel->SendVarList(list, nullptr, RTS_INVALID_HANDLE, nullptr, 0, nullptr), 0);

  RTS_UI8** values = nullptr;
  RTS_UI32 count = 9;
  // Each null argument is rejected on its own.
  EXPECT_EQ(channel->GetVarListValues(nullptr, &values, &count), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->GetVarListValues(list, nullptr, &count), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->GetVarListValues(list, &values, nullptr), PLCCOM_INVALID_PARAMETER);
  // When the library refuses the value list, the call clears count and values and still leaves the
  // bracket.
  lib.set("values", 1);
  EXPECT_EQ(channel->GetVarListValues(list, &values, &count), PLCCOM_FAILED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(lib.depth(), 0);
  EXPECT_EQ(channel->DeleteVarList(nullptr, 0), PLCCOM_FAILED);
  channel->DeleteVarList(list, 0);
}

TEST_F(DirectLists, SendTakesTheCallersSemaphore) {
  make();
  RTS_HANDLE list = define();
  RTS_HANDLE sem = SysSemCreate(nullptr);
  std::atomic<bool> holding{false}, release{false};
  // The holder takes the semaphore first and keeps it until release is set. The main thread waits
  // for holding before starting the reader.
  std::thread holder([&] {
    SysSemEnter(sem);
    holding = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SysSemLeave(sem);
  });
  while (!holding.load()) std::this_thread::yield();
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    RTS_I32 done = 0;
    EXPECT_EQ(channel->SendVarList(list, nullptr, sem, &done, 0, nullptr), 0);
    returned = true;
  });
  // Timing check: it only shows the reader had not returned within 30 ms while the semaphore was
  // held.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load()) << "the read waits for the list's semaphore";
  release = true;
  holder.join();
  reader.join();
  EXPECT_TRUE(returned.load());
  // Entering again would block if the read had not left the semaphore.
  SysSemEnter(sem);  // left again by the read
  SysSemLeave(sem);
  SysSemDelete(sem);
  channel->DeleteVarList(list, 0);
}

TEST_F(DirectLists, WriteCopiesTheLibrarysSizesIntoItsBuffers) {
  make();
  RTS_HANDLE list = define(VARLIST_FLAG_WRITE_ACCESS);
  RTS_UI8 count[] = {0xEF, 0xBE}, input[] = {0}, total[] = {0xA, 0xB, 0xC, 0xD};
  RTS_UI8* values[] = {count, input, total};
  ASSERT_EQ(channel->WriteVarList(list, 3, values, nullptr), 0);
  // A write takes one bracket: the library's value list is fetched, then written with the
  // library's sizes.
  EXPECT_EQ(lib.trace(), "SymEnterAccess* SymGetValueList* SymWriteVarList* SymLeaveAccess");
  EXPECT_EQ(lib.value("PLC_PRG.count", 2), (Bytes{0xEF, 0xBE}));
  EXPECT_EQ(lib.value("PLC_PRG.input", 1), (Bytes{0}));
  EXPECT_EQ(lib.value("PLC_PRG.total", 4), (Bytes{0xA, 0xB, 0xC, 0xD}));
  // Sizes at least the library's are fine: its sizes decide what is copied.
  RTS_UI32 larger[] = {8, 8, 8};
  // Caller sizes of 8 exceed every variable's size, and the write still passes because only the
  // library's sizes are copied.
  EXPECT_EQ(channel->WriteVarList(list, 3, values, larger), 0);

  // A refused write and a refused value list each fail the call. Null list and null values are
  // rejected before the library is asked.
  lib.set("write", 0);
  EXPECT_EQ(channel->WriteVarList(list, 3, values, nullptr), PLCCOM_FAILED);
  lib.set("write", 1);
  lib.set("values", 1);
  EXPECT_EQ(channel->WriteVarList(list, 3, values, nullptr), PLCCOM_FAILED);
  lib.set("values", 0);
  EXPECT_EQ(channel->WriteVarList(nullptr, 3, values, nullptr), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->WriteVarList(list, 3, nullptr, nullptr), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(lib.depth(), 0);
  channel->DeleteVarList(list, 0);
}

TEST_F(DirectLists, WriteNeverReadsPastTheCallersValues) {
  make();
  RTS_HANDLE list = define(VARLIST_FLAG_WRITE_ACCESS);
  lib.trace();
  // Heap values of exactly the caller's sizes, so a read past them is seen.
  auto owned = [](Bytes b) { return std::make_unique<Bytes>(std::move(b)); };
  // Total is given only 2 of its 4 bytes, so the sized write must be refused. The two calls after
  // it cover too few values and a null value.
  auto count = owned({1, 2}), input = owned({1}), shortTotal = owned({5, 6});
  RTS_UI8* values[] = {count->data(), input->data(), shortTotal->data()};
  RTS_UI32 sizes[] = {2, 1, 2};
  EXPECT_EQ(channel->WriteVarList(list, 3, values, sizes), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(channel->WriteVarList(list, 2, values, nullptr), PLCCOM_INVALID_PARAMETER) << "fewer values than variables";
  RTS_UI8* missing[] = {count->data(), nullptr, shortTotal->data()};
  EXPECT_EQ(channel->WriteVarList(list, 3, missing, nullptr), PLCCOM_INVALID_PARAMETER);
  // count still holds the plant's bytes, and no SymWriteVarList appears in the trace.
  EXPECT_EQ(lib.value("PLC_PRG.count", 2), (Bytes{0x34, 0x12})) << "nothing was written";
  EXPECT_EQ(lib.trace().find("SymWriteVarList"), std::string::npos);
  EXPECT_EQ(lib.depth(), 0);
  channel->DeleteVarList(list, 0);
}

TEST_F(DirectLists, WriteVarsDeletesItsListAlsoWhenTheWriteFails) {
  CPLCComDirect& d = make();
  RTS_UI8 count[] = {7, 0}, input[] = {1}, total[] = {0, 0, 0, 1};
  RTS_UI8* values[] = {count, input, total};
  // WriteVars defines, writes and deletes its own list. The list count returns to 0 after success,
  // after a refused write and after a refused define.
  EXPECT_EQ(d.WriteVars(plant_names, 3, values, nullptr), 0);
  EXPECT_EQ(lib.value("PLC_PRG.total", 4), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(lib.lists(), 0);
  lib.set("write", 0);
  EXPECT_EQ(d.WriteVars(plant_names, 3, values, nullptr), PLCCOM_FAILED);
  EXPECT_EQ(lib.lists(), 0);
  lib.set("define", 1);
  EXPECT_EQ(d.WriteVars(plant_names, 3, values, nullptr), PLCCOM_FAILED);
  EXPECT_EQ(lib.lists(), 0);
}

// The first attempt is the name alone, found where the system finds libraries: a process of
// its own is started with the library's folder on that path.
TEST(DirectChannelByName, TheLibraryIsFoundByItsNameAlone) {
  // The parent sets BRIMLET_DIRECT_CHILD only for the child it spawns. The child builds a channel
  // with no folder configured, so the library must be found by name through LD_LIBRARY_PATH.
  if (std::getenv("BRIMLET_DIRECT_CHILD")) {
    HandlerRuntime runtime;
    RuntimeLibrary lib("full");
    add_plant(lib);
    PlcConfig config;
    CPLCComDirect d(&config, nullptr, RTS_INVALID_HANDLE);
    ASSERT_EQ(d.GetInitStatus(), PLCCOMSTATUS_READY);
    EXPECT_EQ(d.GetProjectId(), 0x1234u);
    return;
  }
  // The parent's LD_LIBRARY_PATH is replaced by the library folder, the marker is added and every
  // other variable is copied over.
  std::string path = "LD_LIBRARY_PATH=" + lib_folder("full");
  std::string filter = "--gtest_filter=DirectChannelByName.TheLibraryIsFoundByItsNameAlone";
  std::vector<std::string> env = {path, "BRIMLET_DIRECT_CHILD=1"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*e);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // /proc/self/exe re-runs this test binary on Linux, and the filter limits the child to this one
  // test.
  std::string self = "/proc/self/exe";
  argv = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A failed assertion in the child gives a nonzero exit status, which the EXPECT here reports.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- libraries that export less ---------------------------------------------------------------

TEST(DirectChannelSparse, WithoutTheBracketTheStateOrReadAndWriteEntries) {
  HandlerRuntime runtime;
  RuntimeLibrary lib("sparse");
  add_plant(lib);
  PlcConfig config;
  config.pszDllDirectory = PlcStrDup((lib_folder("sparse") + "lib").c_str());
  CPLCComDirect d(&config, nullptr, RTS_INVALID_HANDLE);
  ASSERT_EQ(d.GetInitStatus(), PLCCOMSTATUS_READY);
  // This variant has no SymGetIdentity, so the channel asks CtrlGetIdentity instead and still
  // reads 0x1234.
  EXPECT_EQ(lib.trace(), "SymGetAllSymbols CtrlGetIdentity") << "the controller's identity stands in";
  EXPECT_EQ(d.GetProjectId(), 0x1234u);
  RTS_I32 status = 0;
  // No status entry exists, so GetPlcStatus fails. The symbols and define still work.
  EXPECT_EQ(d.GetPlcStatus(&status), PLCCOM_FAILED);
  PlcSymbolDesc* symbols = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(d.GetSymbols(&symbols, &count), 0);
  EXPECT_EQ(count, 3u);
  RTS_I32 result = 5;
  RTS_HANDLE list = d.DefineVarList(plant_names, 3, 0, 0, &result);
  ASSERT_NE(list, nullptr);
  RTS_I32 done = 0;
  // Without read entries, the send fails but still sets done. The read fails too, yet
  // GetVarListValues works and returns the plant's bytes.
  EXPECT_EQ(d.SendVarList(list, nullptr, RTS_INVALID_HANDLE, &done, 0, nullptr), PLCCOM_FAILED);
  EXPECT_EQ(done, 1);
  RTS_UI8** values = nullptr;
  EXPECT_EQ(d.ReadVarList(list, &values, &count), PLCCOM_FAILED);
  ASSERT_EQ(d.GetVarListValues(list, &values, &count), 0);
  EXPECT_EQ(value_bytes(values[0], 2), (Bytes{0x34, 0x12}));
  EXPECT_EQ(d.WriteVarList(list, 3, values, nullptr), PLCCOM_FAILED);
  lib.trace();
  EXPECT_EQ(d.DeleteVarList(list, 0), 0);
  // With no bracket entries, deleting is a single SymDeleteVarList call.
  EXPECT_EQ(lib.trace(), "SymDeleteVarList");
  EXPECT_EQ(lib.lists(), 0);
}

TEST(DirectChannelBare, WithoutAnIdentityNothingPasses) {
  HandlerRuntime runtime;
  RuntimeLibrary lib("bare");
  add_plant(lib);
  PlcConfig config;
  config.pszDllDirectory = PlcStrDup((lib_folder("bare") + "lib").c_str());
  CPLCComDirect d(&config, nullptr, RTS_INVALID_HANDLE);
  ASSERT_EQ(d.GetInitStatus(), PLCCOMSTATUS_READY);
  // With no identity entry at all, the check, Open and the symbol count each fail.
  EXPECT_EQ(d.CheckProjectIds(), PLCCOM_FAILED);
  EXPECT_EQ(d.Open(), PLCCOM_FAILED);
  RTS_UI32 count = 0;
  EXPECT_EQ(d.GetSymbols(nullptr, &count), PLCCOM_FAILED);
  lib.set("count", 0);
  EXPECT_EQ(d.CheckProjectIds(), PLCCOM_NO_PROGRAM) << "no project is seen before the identity is asked";
}

// ---- the handler on this channel --------------------------------------------------------------

class Notified : public CZEVIzuduzuCallback {
 public:
  RTS_I32 Notify(CZEVIzuduzu*, RTS_UI32 type, RTS_UINTPTR) override {
    // Only list-update notices are counted. The counter is atomic because the handler's task calls
    // this from its own thread.
    if (type == NOTIFY_VARLIST_UPDATED) ++updates;
    return 1;
  }
  std::atomic<int> updates{0};
};

class DirectHandler : public ::testing::Test {
 protected:
  void SetUp() override { add_plant(lib); }
  // Builds a handler of type IT_DIRECT named "Local" over the given folder, with full logging
  // through the fixture's runtime.
  std::unique_ptr<CZEVIzuduzu> handler(const char* folder) {
    PlcConfig c;
    c.it = IT_DIRECT;
    c.pszName = PlcStrDup("Local");
    c.pszDllDirectory = PlcStrDup(folder);
    c.ulReconnectTime = 0xFFFFFFFFu;
    c.bLogToFile = 1;
    c.ulLogFilter = 0xFFFFFFFF;
    PlcDeviceDesc d{};
    auto h = std::make_unique<CZEVIzuduzu>(&c, &d, runtime.logger);
    h->SetLogging(1, 0xFFFFFFFF);
    return h;
  }
  HandlerRuntime runtime;
  RuntimeLibrary lib{"full"};
};

TEST_F(DirectHandler, ItemsListsAndStateThroughTheHandler) {
  auto h = handler((lib_folder("full") + "lib").c_str());
  ASSERT_EQ(h->Connect(0xFFFFFFFFu, nullptr, 1), RESULT_OK);
  EXPECT_EQ(h->GetState(), STATE_RUNNING);
  // The handler's channel must be the direct one, as the log line then confirms.
  ASSERT_NE(dynamic_cast<CPLCComDirect*>(h->GetPlcCom()), nullptr);
  EXPECT_TRUE(runtime.contains("CZEVIzuduzu: Interface: IT_DIRECT used"));

  PlcSymbolDesc* items = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h->GetAllItems(&items, &count), RESULT_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(items[2].pszName, "PLC_PRG.total");
  lib.set("status", 1);
  RTS_I32 status = 0;
  EXPECT_EQ(h->GetPlcStatus(&status), RESULT_OK);
  EXPECT_EQ(status, 1);

  RTS_UI8** values = nullptr;
  // The sync read returns a list handle along with the values, and the handle must be deleted
  // afterwards.
  RTS_HANDLE read = h->SyncReadVarsFromPlc(plant_names, 3, &values, &count);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(value_bytes(values[2], 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(h->SyncDeleteVarlist(read), RESULT_OK);

  RTS_I32 result = 0;
  RTS_HANDLE write = h->SyncDefineVarlist(plant_names, 3, VARLIST_FLAG_WRITE_ACCESS, &result);
  ASSERT_NE(write, nullptr);
  RTS_UI8 a[] = {5, 0}, b[] = {0}, c[] = {4, 3, 2, 1};
  RTS_UI8* in[] = {a, b, c};
  RTS_UI32 sizes[] = {2, 1, 4};
  // With sizes equal to the library's, total is written as {4, 3, 2, 1}.
  EXPECT_EQ(h->SyncWriteVarListToPlc(write, 3, in, sizes), RESULT_OK);
  EXPECT_EQ(lib.value("PLC_PRG.total", 4), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(h->SyncDeleteVarlist(write), RESULT_OK);

  // A cyclic list is read by the handler's task, which passes the list's semaphore.
  Notified updated;
  RTS_HANDLE cyc = h->CycDefineVarList(plant_names, 3, 10, &updated, nullptr, nullptr, 0, &result);
  ASSERT_NE(cyc, nullptr);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 seconds for two updates so at least one full cycle ran after the list was
  // defined.
  while (updated.updates.load() < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(updated.updates.load(), 2);
  // Values are read only between CycEnterVarAccess and CycLeaveVarAccess. count shows {5, 0} from
  // the earlier sync write.
  ASSERT_EQ(h->CycEnterVarAccess(cyc), 1);
  ASSERT_EQ(h->CycReadVars(cyc, &values, &count), RESULT_OK);
  EXPECT_EQ(value_bytes(values[0], 2), (Bytes{5, 0}));
  h->CycLeaveVarAccess(cyc);
  EXPECT_EQ(h->CycDeleteVarList(cyc, 0), RESULT_OK);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  // After disconnect, no list remains in the library and the bracket is closed.
  EXPECT_EQ(lib.lists(), 0);
  EXPECT_EQ(lib.depth(), 0);
}

TEST_F(DirectHandler, ConnectRefusedWithoutTheLibraryOrWithoutAProject) {
  {
    // Scoped so this handler is destroyed before the second one is built.
    auto h = handler("/nonexistent/");
    EXPECT_EQ(h->Connect(0xFFFFFFFFu, nullptr, 1), RESULT_CHANNEL_INIT_FAILED);
    EXPECT_TRUE(runtime.contains(
        "CZEVIzuduzu::Connect(): Init of PLCCOM object failed with status PLCCOMSTATUS_NO_DLL_FOUND"));
  }
  // With the symbol list refused, Connect fails and the state is not running. Restoring it lets
  // the same handler connect.
  lib.set("all", 0);
  auto h = handler((lib_folder("full") + "lib").c_str());
  EXPECT_NE(h->Connect(0xFFFFFFFFu, nullptr, 1), RESULT_OK);
  EXPECT_NE(h->GetState(), STATE_RUNNING);
  lib.set("all", 1);
  EXPECT_EQ(h->Connect(0xFFFFFFFFu, nullptr, 1), RESULT_OK) << "the runtime has its project again";
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

}  // namespace
