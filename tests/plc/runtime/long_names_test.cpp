// Paths and names at the edges of their limits: every call uses a name whole or fails, and
// never hands out, opens or creates anything under a cut one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysCom/SysCom.h"
#include "plc/runtime/SysDir/SysDir.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysFile/SysFilePath.h"
#include "plc/runtime/SysProcess/SysProcess.h"
#include "runtime_fixture.h"

namespace fs = std::filesystem;

namespace {
// A folder path of exactly `length` characters below base, in names of at most 200.
std::string deep_folder(const std::string& base, std::size_t length) {
  std::string path = base;
  while (path.size() < length) {
    std::size_t room = length - path.size() - 1;
    if (room == 0) {
      path += 'e';  // one more character in the last name instead of an empty one
      continue;
    }
    path += "/" + std::string(std::min<std::size_t>(200, room), 'd');
  }
  return path;
}

// Every file below a folder: whatever a call did, nothing lies under a cut name.
std::vector<std::string> files_below(const fs::path& base) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(base, error); it != fs::recursive_directory_iterator();
       it.increment(error))
    if (!it->is_directory()) found.push_back(it->path().string());
  return found;
}

class LongNamesTest : public ::testing::Test {
 protected:
  void start(const std::string& root_path, const std::string& settings = "") {
    root = root_path;
    fs::create_directories(root);
    folder.write("ZEVIzuduzu.ini", "[SysFile]\nFilePath.1=" + root + "\n" + settings);
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
    running = true;
  }
  void TearDown() override {
    if (running) CMExit();
  }
  RuntimeFolder folder;
  std::string root;
  bool running = false;
};

// A call that hands a name or path out into a buffer of the given size.
struct HandOut {
  const char* what;
  std::function<RTS_RESULT(char*, RTS_SIZE)> call;
};

// Each call once with room for the whole text and one byte to spare, once with exactly room,
// once one byte short: the first two hand it out whole, the last fails and hands out nothing.
void check_hand_outs(const std::vector<HandOut>& calls, const std::function<std::string(const char*)>& whole_of) {
  for (const HandOut& c : calls) {
    const std::string whole = whole_of(c.what);
    ASSERT_FALSE(whole.empty()) << c.what;
    struct Size {
      const char* edge;
      RTS_SIZE size;
      bool fits;
    };
    for (const Size& s : {Size{"one byte under the limit", whole.size() + 2, true},
                          Size{"at the limit", whole.size() + 1, true},
                          Size{"over the limit", whole.size(), false}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + s.edge + ", " + std::to_string(whole.size()) + " characters");
      std::string buffer(s.size, 'x');
      RTS_RESULT r = c.call(buffer.data(), s.size);
      if (s.fits) {
        EXPECT_EQ(r, ERR_OK);
        EXPECT_EQ(std::string(buffer.c_str()), whole);
      } else {
        EXPECT_EQ(r, ERR_BUFFERSIZE);
        EXPECT_EQ(std::string(buffer.c_str()), "");  // never a cut name
      }
    }
  }
}

TEST_F(LongNamesTest, NamesAndPathsAreHandedOutWholeOrNotAtAll) {
  // A default directory of 3,000 characters holding an entry with the longest name there is.
  const std::string base = folder.path().string() + "/long";
  const std::string deep = deep_folder(base, 3000);
  const std::string entry(NAME_MAX, 'n');
  fs::create_directories(deep + "/" + entry);
  const std::string device = "/dev/" + std::string(300, 't');
  start(deep, "[SysCom]\nLinux.Port.1=" + device + "\n");
  ASSERT_EQ(deep.size(), 3000u);

  // The process's own folder, set to the 3,000-character one for the call.
  auto current = [&](char* b, RTS_SIZE n) {
    const fs::path old = fs::current_path();
    fs::current_path(deep);
    RTS_RESULT r = SysDirGetCurrent_(b, n);
    fs::current_path(old);
    return r;
  };
  auto read_entry = [&](char* b, RTS_SIZE n) {
    RTS_RESULT r = ERR_OK;
    RTS_HANDLE h = SysDirOpen_((deep + "/n*").c_str(), nullptr, 0, nullptr, &r);
    r = SysDirRead_(h, b, RTS_I32(n), nullptr);
    SysDirClose_(h);
    return r;
  };
  auto first_entry = [&](char* b, RTS_SIZE n) {
    RTS_RESULT r = ERR_OK;
    RTS_HANDLE h = SysDirOpen("n*", b, RTS_I32(n), nullptr, &r);
    SysDirClose(h);
    return r;
  };
  const std::vector<HandOut> calls = {
      {"SysDirGetCurrent", [](char* b, RTS_SIZE n) { return SysDirGetCurrent(b, n); }},
      {"SysDirGetCurrent_", current},
      {"SysDirRead_", read_entry},
      {"SysDirOpen's first name", first_entry},
      {"SettgGetDatabaseName", [](char* b, RTS_SIZE n) { return SettgGetDatabaseName(b, n); }},
      {"SysComDevicePath", [](char* b, RTS_SIZE n) { return SysComDevicePath(1, b, n); }},
  };
  check_hand_outs(calls, [&](const char* what) -> std::string {
    const std::string w(what);
    if (w == "SysDirGetCurrent") return deep + "/";
    if (w == "SysDirGetCurrent_") return deep;
    if (w == "SettgGetDatabaseName") return "ZEVIzuduzu.ini";
    if (w == "SysComDevicePath") return device;
    return entry;
  });
}

// Settings files are opened under their whole name up to the platform's limit and refused
// over it; a file the call made lies under the name asked for, never under a cut one.
TEST_F(LongNamesTest, SettingsFilesAreOpenedWholeOrRefused) {
  start(folder.path().string());
  const std::string base = folder.path().string() + "/settings";
  struct Case {
    const char* what;
    std::size_t length;  // of the file name with its extension
    RTS_RESULT result;
  };
  const Case cases[] = {
      {"3,000 characters", 3000, ERR_OK},
      {"one byte under the limit", PATH_MAX - 2, ERR_OK},
      {"at the limit", PATH_MAX - 1, ERR_OK},
      {"over the limit", PATH_MAX, ERR_BUFFERSIZE},
      {"far over the limit", 3 * PATH_MAX, ERR_BUFFERSIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.length) + " characters");
    std::error_code error;
    fs::remove_all(base, error);
    // A folder that leaves room for a name of 40 characters with ".cfg" (the folder is made
    // only where the system can make it).
    const std::string dir = deep_folder(base, c.length - 41);
    if (dir.size() < PATH_MAX) fs::create_directories(dir);
    const std::string stem = dir + "/" + std::string(36, 's');
    const std::string file = stem + ".cfg";
    ASSERT_EQ(file.size(), c.length);
    if (dir.size() < PATH_MAX) std::ofstream(file, std::ios::binary) << "[Long]\r\n";
    RTS_RESULT r = SettgSetDatabaseName(stem.c_str());
    EXPECT_EQ(r, c.result);
    if (r == ERR_OK) {
      EXPECT_EQ(SettgSetStringValue("Long", "Key", "whole", -1), ERR_OK);
      std::vector<char> name(c.length + 1);
      EXPECT_EQ(SettgGetDatabaseName(name.data(), name.size()), ERR_OK);
      EXPECT_EQ(std::string(name.data()), file);
      EXPECT_TRUE(fs::exists(file));
    }
    for (const std::string& f : files_below(base))
      EXPECT_EQ(f, file) << "left under another name: " << f.size() << " characters";
    fs::remove_all(base, error);
  }
}

// A reference to a further settings file is read whole, however long its line.
TEST_F(LongNamesTest, AFileReferenceIsReadWhole) {
  const std::string dir = deep_folder(folder.path().string() + "/ref", 400);
  fs::create_directories(dir);
  const std::string referenced = dir + "/more.cfg";
  start(folder.path().string(), "[CmpSettings]\nFileReference.0=" + referenced + ",Extra\n");
  // The reference made its file and holds its section.
  EXPECT_TRUE(fs::exists(referenced));
  EXPECT_EQ(SettgSetStringValue("Extra", "Key", "there", -1), ERR_OK);
  std::string text;
  {
    std::ifstream in(referenced, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("Key=there"), std::string::npos);
  for (const std::string& f : files_below(folder.path().string() + "/ref")) EXPECT_EQ(f, referenced);
}

// Two long values that differ only at their end are two values: a write in an update is kept.
TEST_F(LongNamesTest, ALongValueThatChangesAtItsEndIsWritten) {
  start(folder.path().string());
  const std::string first = folder.path().string() + "/" + std::string(300, 'p') + "/a";
  const std::string second = folder.path().string() + "/" + std::string(300, 'p') + "/b";
  ASSERT_EQ(SettgSetStringValue("Paths", "Data", first.c_str(), -1), ERR_OK);
  ASSERT_EQ(SettgBeginUpdate(), ERR_OK);
  EXPECT_EQ(SettgSetStringValue("Paths", "Data", second.c_str(), -1), ERR_OK);
  SettgEndUpdate();
  std::vector<char> value(1000);
  RTS_I32 size = RTS_I32(value.size());
  ASSERT_EQ(SettgGetStringValue("Paths", "Data", value.data(), &size, "", 0), ERR_OK);
  EXPECT_EQ(std::string(value.data()), second);
}

// Folders at the platform's limit are listed, copied and removed whole: a deep tree of 3,000
// characters, and an open one byte under, at and over the limit.
TEST_F(LongNamesTest, DeepFoldersAreListedCopiedAndRemovedWhole) {
  start(folder.path().string());
  const std::string base = folder.path().string() + "/tree";
  const std::string deep = deep_folder(base, 3000);
  fs::create_directories(deep);
  { std::ofstream(deep + "/f.txt") << "whole"; }
  EXPECT_EQ(SysDirCopy((folder.path().string() + "/copy").c_str(), base.c_str(), 1, 1), ERR_OK);
  const std::string copied = folder.path().string() + "/copy" + deep.substr(base.size()) + "/f.txt";
  EXPECT_TRUE(fs::exists(copied));
  EXPECT_EQ(SysDirDelete2(base.c_str(), 1, 0), ERR_OK);
  EXPECT_FALSE(fs::exists(base));
  struct Case {
    const char* what;
    std::size_t length;
    bool opens;
  };
  for (const Case& c : {Case{"one byte under the limit", PATH_MAX - 2, true}, Case{"at the limit", PATH_MAX - 1, true},
                        Case{"over the limit", PATH_MAX, false}}) {
    SCOPED_TRACE(c.what);
    const std::string dir = deep_folder(folder.path().string() + "/edge", c.length);
    ASSERT_EQ(dir.size(), c.length);
    if (c.opens) fs::create_directories(dir);
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE h = SysDirOpen_(dir.c_str(), nullptr, 0, nullptr, &r);
    EXPECT_EQ(!rts_invalid(h), c.opens);
    EXPECT_EQ(r, c.opens ? ERR_OK : ERR_DIR_NAME_TOO_LONG);
    SysDirClose_(h);
    std::error_code error;
    fs::remove_all(folder.path().string() + "/edge", error);
  }
}

// An environment value in a command is used whole, however long.
TEST_F(LongNamesTest, AnEnvironmentValueInACommandIsUsedWhole) {
  start(folder.path().string());
  const std::string dir = deep_folder(folder.path().string() + "/env", 600);
  fs::create_directories(dir);
  setenv("BRIMLET_LONG_FOLDER", dir.c_str(), 1);
  RTS_RESULT r = ERR_FAILED;
  SysProcessExecuteCommand("echo whole > %BRIMLET_LONG_FOLDER%/out", &r);
  unsetenv("BRIMLET_LONG_FOLDER");
  EXPECT_EQ(r, ERR_OK);
  EXPECT_TRUE(fs::exists(dir + "/out"));
}
}  // namespace

// A default folder longer than a path may be is never shortened to fit: nothing is made
// under a shorter folder (the setting is refused whole, so names stay where they are given).
TEST_F(LongNamesTest, ADefaultFolderTooLongForAPathIsNeverShortened) {
  const std::string base = folder.path().string() + "/long";
  const std::string deep = deep_folder(base, PATH_MAX + 100);
  fs::create_directories(deep.substr(0, deep.rfind('/', PATH_MAX - 200)));
  folder.write("ZEVIzuduzu.ini", "[SysFile]\nFilePath.1=" + deep + "\n");
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  running = true;
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE f = SysFileOpen("a.xml", AM_WRITE, &r);
  if (f != RTS_INVALID_HANDLE) {
    SysFileClose(f);
    SysFileDelete("a.xml");
  }
  EXPECT_EQ(files_below(base), std::vector<std::string>{});
}
