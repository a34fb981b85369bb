// The path mapping of the file component, as tables of names and what they map to.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysFile/SysFilePath.h"
#include "runtime_fixture.h"

namespace {
class PathTest : public ::testing::Test {
 protected:
  // Writes an ini with two FilePath entries: the root takes every name, and the data folder takes
  // only *.log and *.txt. The extra settings are appended before the runtime starts. running is
  // set only after a successful start, so TearDown calls CMExit only then.
  void start(const std::string& settings) {
    root = folder.path().string() + "/rt/";
    data = folder.path().string() + "/data/";
    std::string text = "[SysFile]\nFilePath.1=" + root + "\nFilePath.2=" + data + ", *.log, *.txt\n" + settings;
    folder.write("ZEVIzuduzu.ini", text);
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
    running = true;
  }
  void TearDown() override {
    if (running) CMExit();
  }
  std::string full(const char* name, RTS_RESULT expected = ERR_OK) {
    // The buffer starts as "x" so a failing call can be seen to clear it instead of leaving it
    // untouched.
    char path[SYSFILE_PATH_SIZE] = "x";
    EXPECT_EQ(SysFileGetFullPath2(name, 0, path, sizeof path), expected) << name;
    return path;
  }
  RuntimeFolder folder;
  std::string root, data;
  bool running = false;
};

TEST_F(PathTest, NamesMapByPatternDefaultDirectoryAndPlaceholder) {
  start("");
  struct Case {
    std::string name, mapped;
  };
  // Each name is paired with the path it must map to. Names matching the data folder's patterns go
  // there, and all other relative names go under root.
  const std::vector<Case> cases = {
      {"x.log", data + "x.log"},
      {"x.txt", data + "x.txt"},
      {"x.bin", root + "x.bin"},
      {"noextension", root + "noextension"},
      {root + "x.bin", root + "x.bin"},           // absolute: unchanged
      {"sub\\y.bin", root + "sub/y.bin"},         // '\' becomes '/'
      {"./a.bin", root + "a.bin"},
      {"$visu$/a.png", root + "visu/a.png"},      // the standard placeholder, prefix off
      {"visu/b.png", root + "visu/b.png"},
      {"$foo$/a.txt", root + "foo/a.txt"},        // no such placeholder: its name becomes a folder
      {"$trend$/t.csv", root + "t.csv"},          // standard, with an empty directory
      {"%HOME%/x", "%HOME%/x"},                   // left to the operating-system layer
      {"RURAZOVControl.cfg", "RURAZOVControl.cfg"},  // protected names stay as they are
      {"RURAZOVControl.cfg_", "RURAZOVControl.cfg_"},
      {"ZEVIzuduzu.ini", "ZEVIzuduzu.ini"},
      {"", root},
  };
  for (const Case& c : cases) EXPECT_EQ(full(c.name.c_str()), c.mapped) << c.name;
  char path[SYSFILE_PATH_SIZE];
  // Mode 0 returns only the directory the name maps to. Mode 2 returns the directory plus the
  // name.
  EXPECT_EQ(SysFileGetPath2("x.log", 0, path, sizeof path), ERR_OK);
  EXPECT_EQ(std::string(path), data);
  EXPECT_EQ(SysFileGetPath2("x.log", 2, path, sizeof path), ERR_OK);
  EXPECT_EQ(std::string(path), data + "x.log");
  EXPECT_EQ(SysFileGetIecPath2("Q7.dat", 2, path, sizeof path), ERR_OK);
  EXPECT_EQ(std::string(path), root + "Q7.dat");  // past the IEC table unmapped, then the FilePath table
  char small[8];
  // The 8-byte buffer cannot hold the mapped path, so ERR_BUFFERSIZE is returned instead of a
  // truncated path.
  EXPECT_EQ(SysFileGetFullPath2("x.log", 0, small, sizeof small), ERR_BUFFERSIZE);
  EXPECT_EQ(SysFileGetFullPath2(nullptr, 0, path, sizeof path), ERR_PARAMETER);
}

TEST_F(PathTest, ForcedPathsRefuseNamesThatLeaveTheMappedDirectories) {
  // With ForceFilePath=1, every name must resolve inside a configured directory.
  start("ForceFilePath=1\n");
  struct Case {
    std::string name;
    RTS_RESULT result;
  };
  const std::vector<Case> cases = {
      {"../etc/passwd", ERR_NO_ACCESS_RIGHTS}, {"sub/../../x", ERR_NO_ACCESS_RIGHTS},
      {"/etc/passwd", ERR_NO_ACCESS_RIGHTS},   {"%HOME%/x", ERR_NO_ACCESS_RIGHTS},
      {root + "inside.bin", ERR_OK},           {data + "inside.log", ERR_OK},
      {data + "inside.bin", ERR_NO_ACCESS_RIGHTS},  // the data folder takes only its patterns
      {"plain.bin", ERR_OK},
  };
  for (const Case& c : cases) {
    // Passes the expected result so that each refusal is checked along with the cleared buffer.
    std::string mapped = full(c.name.c_str(), c.result);
    if (c.result != ERR_OK) {
      EXPECT_EQ(mapped, "") << c.name;  // the result is cleared
    }
  }
}

TEST_F(PathTest, WithoutForcingTheSameNamesMap) {
  start("");
  // Without forcing, ".." is kept literally under root and an absolute path is returned as it is.
  EXPECT_EQ(full("../x.bin"), root + "../x.bin");
  EXPECT_EQ(full("/etc/passwd"), "/etc/passwd");
}

TEST_F(PathTest, PrefixPutsTheStandardPlaceholdersBelowPlcLogic) {
  // PlcLogicPrefix=1 moves the standard placeholders below $PlcLogic$. A bare PlaceholderFilePath
  // adds $extra$, and entry 1 adds $vol$, marked as volatile.
  start("PlcLogicPrefix=1\nPlaceholderFilePath.All.View=1\nPlaceholderFilePath=extra/, $extra$\nPlaceholderFilePath.1=vol/, $vol$\nPlaceholderFilePath.1.Volatile=1\n");
  EXPECT_STREQ(SysFileGetPlcLogicPrefix(), "$PlcLogic$");
  EXPECT_EQ(full("$visu$/a.png"), root + "PlcLogic/visu/a.png");
  EXPECT_EQ(full("$extra$/e.bin"), root + "extra/e.bin");
  // The viewable placeholders in order; the volatile one only while its folder exists.
  std::vector<std::string> names;
  RTS_RESULT r = ERR_FAILED;
  char directory[SYSFILE_PATH_SIZE], name[64];
  for (RTS_HANDLE h = SysFileGetFirstConfiguredPath(directory, sizeof directory, name, sizeof name, &r); !rts_invalid(h);
       h = SysFileGetNextConfiguredPath(h, directory, sizeof directory, name, sizeof name, &r))
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"$extra$", "$PlcLogic$", "$visu$", "$trend$", "$alarms$",
                                             "$ac_persistence$", "$_cnc$", "$IecFilePath$"}));
  // The enumeration ends with an invalid handle and reports ERR_NO_MORE_ENTRIES.
  EXPECT_EQ(r, ERR_NO_MORE_ENTRIES);
  char buffer[32];
  EXPECT_EQ(SysFilePlcLogicPrefix(buffer, sizeof buffer, "sub", "file", ".txt"), ERR_OK);
  EXPECT_STREQ(buffer, "$PlcLogic$/sub/file.txt");
  // In a 10-byte buffer, ".txt" takes 4 bytes and the terminator takes 1, which leaves 5 for the
  // start of the prefix: "$PlcL".
  EXPECT_EQ(SysFilePlcLogicPrefix(buffer, 10, "sub", "file", ".txt"), ERR_OK);
  EXPECT_STREQ(buffer, "$PlcL.txt");  // the extension always fits
}

TEST_F(PathTest, BlacklistAndIecDirectory) {
  start("IecFilePath=" + folder.path().string() + "/iec\n");
  // ERR_FAILED here means the name is not on the blacklist.
  EXPECT_EQ(SysFileIsBlacklisted("a.txt"), ERR_FAILED);
  EXPECT_EQ(SysFileAddToBlacklist("secret"), ERR_OK);
  EXPECT_EQ(SysFileAddToBlacklist(""), ERR_PARAMETER);
  // A 300-character entry is refused with result 6.
  EXPECT_EQ(SysFileAddToBlacklist(std::string(300, 'x').c_str()), 6);
  // "secret" matches as part of the longer name "dir/my_secret.txt".
  EXPECT_EQ(SysFileIsBlacklisted("dir/my_secret.txt"), ERR_OK);
  EXPECT_EQ(SysFileIsBlacklisted(""), ERR_PARAMETER);
  char path[SYSFILE_PATH_SIZE];
  EXPECT_EQ(SysFileGetIecPath2("prog.txt", 2, path, sizeof path), ERR_OK);
  EXPECT_EQ(std::string(path), folder.path().string() + "/iec/prog.txt");
  // A directory that does not exist is refused with ERR_NO_OBJECT, so the IEC path changes only to
  // an existing folder.
  EXPECT_EQ(SysFileSetIecPath((folder.path() / "missing").c_str()), ERR_NO_OBJECT);
  std::filesystem::create_directory(folder.path() / "other");
  EXPECT_EQ(SysFileSetIecPath((folder.path() / "other").c_str()), ERR_OK);
  EXPECT_EQ(SysFileGetIecPath2("prog.txt", 2, path, sizeof path), ERR_OK);
  EXPECT_EQ(std::string(path), folder.path().string() + "/other/prog.txt");
}

TEST_F(PathTest, FileMapKeepsSizeAndCrcUntilTheFileChanges) {
  start("");
  std::filesystem::create_directories(root);
  // Reads the SysFileMap entry for a full path and returns "" when there is none.
  auto map_value = [](const std::string& path) {
    char text[100];
    RTS_I32 size = sizeof text;
    return SettgGetStringValue("SysFileMap", path.c_str(), text, &size, "", 0) == ERR_OK ? std::string(text) : "";
  };
  std::ofstream(root + "f.bin", std::ios::binary) << "12345678";
  RTS_UI32 crc = 0, again = 0;
  ASSERT_EQ(SysFileGenerateCRC3("f.bin", 8, &crc, 1), ERR_OK);
  char expected[100];
  // The entry holds the size in hex, the CRC, and a name made from the CRC; an 8-byte file gives
  // "0x8, 0x<crc>, <crc>.bin".
  std::snprintf(expected, sizeof expected, "0x8, 0x%X, %X.bin", unsigned(crc), unsigned(crc));
  EXPECT_EQ(map_value(root + "f.bin"), expected);
  // Changed behind the runtime's back with the same size: the cache answers.
  std::ofstream(root + "f.bin", std::ios::binary) << "abcdefgh";
  EXPECT_EQ(SysFileGenerateCRC3("f.bin", 8, &again, 1), ERR_OK);
  EXPECT_EQ(again, crc);
  EXPECT_EQ(SysFileGenerateCRC3("f.bin", 8, &again, 0), ERR_OK);  // without the cache: read again
  EXPECT_NE(again, crc);
  // A rename moves the entry; an open for writing drops it.
  EXPECT_EQ(SysFileRename("f.bin", "g.bin"), ERR_OK);
  EXPECT_EQ(map_value(root + "f.bin"), "");
  EXPECT_NE(map_value(root + "g.bin"), "");
  RTS_HANDLE h = SysFileOpen("g.bin", AM_WRITE, nullptr);
  SysFileClose(h);
  EXPECT_EQ(map_value(root + "g.bin"), "");
  // A protected name never gets an entry.
  std::ofstream(root + "RURAZOVControl.cfg") << "x";
  // The protected name is refused by SysFileMapStore. g.bin has no entry left after the open for
  // writing, so the lookup fails.
  EXPECT_EQ(SysFileMapStore((root + "RURAZOVControl.cfg").c_str(), 1, 2), ERR_PARAMETER);
  EXPECT_EQ(SysFileMapLookup((root + "g.bin").c_str(), 8, &crc), ERR_NO_OBJECT);
}

TEST(PathSettings, AMissingBareKeyDoesNotEndTheList) {
  RuntimeFolder folder;
  // Only the numbered FilePath.1 is set, with no bare FilePath key, and the mapping must still use
  // it.
  folder.write("ZEVIzuduzu.ini", "[SysFile]\nFilePath.1=/srv/rt\n");
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  char path[SYSFILE_PATH_SIZE];
  EXPECT_EQ(SysFileGetFullPath2("a.bin", 0, path, sizeof path), ERR_OK);
  EXPECT_STREQ(path, "/srv/rt/a.bin");
  CMExit();
}
}  // namespace
