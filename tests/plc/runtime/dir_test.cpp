// Directories in a temporary folder that the FilePath settings make the default directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysDir/SysDir.h"
#include "runtime_fixture.h"

namespace fs = std::filesystem;

namespace {
class DirTest : public ::testing::Test {
 protected:
  // Writes the ini with FilePath.1 set to root and appends any extra settings lines, so each test
  // picks its own options. If CMInit2 fails, the ASSERT returns from this helper before running is
  // set, and TearDown then skips CMExit.
  void start(const std::string& settings = "") {
    root = folder.path() / "rt";
    fs::create_directories(root);
    folder.write("ZEVIzuduzu.ini", "[SysFile]\nFilePath.1=" + root.string() + "\n" + settings);
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
    running = true;
  }
  void TearDown() override {
    // CMExit is called only after a successful CMInit2.
    if (running) CMExit();
  }
  // Every name a listing hands out, in order.
  std::vector<std::string> list(const char* directory) {
    std::vector<std::string> names;
    RTS_RESULT r = ERR_FAILED;
    // Without a first-name buffer the open hands out no entry itself, so the read loop below
    // collects the whole listing.
    RTS_HANDLE h = SysDirOpen(directory, nullptr, 0, nullptr, &r);
    EXPECT_EQ(r, ERR_OK) << directory;
    char name[256];
    DirInfo info{};
    while (SysDirRead(h, name, sizeof name, &info) == ERR_OK) names.push_back(name);
    SysDirClose(h);
    return names;
  }
  void touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file holds
    // its text before any runtime call reads it.
    std::ofstream(p) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    // Reads the whole file; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  RuntimeFolder folder;
  // The "rt" subdirectory that FilePath.1 names; tests check runtime results against real paths
  // below it.
  fs::path root;
  bool running = false;
};

TEST_F(DirTest, ListingsOfTheDefaultAndTheVisuDirectory) {
  // Files are made after start, so the runtime lists what exists at call time, not at init.
  start();
  touch(root / "a.txt", "12345");
  fs::create_directories(root / "sub");
  touch(root / "visu" / "p.png");
  auto names = list(".");
  // The order of entries is not asserted, so the names are compared as a set that includes "." and
  // "..".
  std::set<std::string> got(names.begin(), names.end());
  EXPECT_EQ(got, (std::set<std::string>{".", "..", "a.txt", "sub", "visu"}));
  names = list("visu");
  EXPECT_NE(std::find(names.begin(), names.end(), "p.png"), names.end());
  // The first entry through the open, with its information.
  RTS_RESULT r = ERR_FAILED;
  char first[256];
  DirInfo info{};
  // Only a.txt matches *.txt, so the open fills in its name, its size 5 (from "12345") and its
  // type.
  RTS_HANDLE h = SysDirOpen("*.txt", first, sizeof first, &info, &r);
  EXPECT_EQ(r, ERR_OK);
  EXPECT_STREQ(first, "a.txt");
  EXPECT_EQ(info.lSize, 5u);
  EXPECT_EQ(info.eType, DIR_ENTRY_FILE);
  // The single match already came through the open, so the first read finds nothing and this small
  // buffer is never written.
  char name[4];
  EXPECT_EQ(SysDirRead(h, name, sizeof name, &info), ERR_NO_MORE_ENTRIES);
  SysDirClose(h);
  // Nothing matches: without a first-name buffer the empty listing answers at once.
  h = SysDirOpen("*.none", nullptr, 0, nullptr, &r);
  // SYSDIR_EMPTY is a real answer that read and close accept, not an error handle.
  EXPECT_EQ(h, SYSDIR_EMPTY);
  EXPECT_EQ(r, ERR_OK);
  EXPECT_EQ(SysDirRead(h, name, sizeof name, &info), ERR_NO_MORE_ENTRIES);
  EXPECT_EQ(SysDirClose(h), ERR_OK);
  char current[256];
  EXPECT_EQ(SysDirGetCurrent(current, sizeof current), ERR_OK);
  // The current directory is root with a trailing slash added.
  EXPECT_EQ(std::string(current), root.string() + "/");
  EXPECT_EQ(SysDirSetCurrent("/"), ERR_NOTIMPLEMENTED);
}

TEST_F(DirTest, RecursiveCreateAndItsResults) {
  start();
  fs::create_directories(root / "a");
  struct Case {
    const char* name;
    RTS_I32 recursive;
    RTS_RESULT result;
  };
  // Without recursion a/b/c fails because a/b is missing; with recursion both levels are made; a/b
  // then exists, so a plain create reports a duplicate.
  const Case cases[] = {{"a/b/c", 0, ERR_NO_OBJECT}, {"a/b/c", 1, ERR_OK}, {"a/b", 0, ERR_DUPLICATE},
                        {"new", 0, ERR_OK},          {"", 0, ERR_DUPLICATE}};  // "": the default directory
  for (const Case& c : cases) EXPECT_EQ(SysDirCreate2(c.name, c.recursive), c.result) << c.name;
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  EXPECT_EQ(SysDirRename("new", "renamed"), ERR_OK);
  EXPECT_TRUE(fs::is_directory(root / "renamed"));
  // An empty source would name the default directory, so it is refused as a parameter error.
  EXPECT_EQ(SysDirRename("", "x"), ERR_PARAMETER);
  EXPECT_EQ(SysDirDelete("renamed"), ERR_OK);
  // Non-recursive delete refuses a directory with content; a still holds b/c.
  EXPECT_EQ(SysDirDelete("a"), ERR_FAILED);  // not empty
}

TEST_F(DirTest, RecursiveDeleteKeepsWhatItIsToldAndNeverLeavesTheTree) {
  start();
  touch(root / "tree" / "f1.txt");
  touch(root / "tree" / "inner" / "f2.txt");
  touch(folder.path() / "outside" / "keep.txt");
  // A link inside the tree points outside root, to show that the recursive delete removes the link
  // without entering its target.
  fs::create_directory_symlink(folder.path() / "outside", root / "tree" / "link");
  // The root, spelled three ways, may never be deleted recursively.
  EXPECT_EQ(SysDirDelete2("/", 1, 0), ERR_PARAMETER);
  EXPECT_EQ(SysDirDelete2("", 1, 0), ERR_PARAMETER);
  EXPECT_EQ(SysDirDelete2("\\", 1, 0), ERR_PARAMETER);
  // With the third argument 1 the contents go but tree itself stays, as the next two checks show.
  EXPECT_EQ(SysDirDelete2("tree", 1, 1), ERR_OK);
  EXPECT_TRUE(fs::is_directory(root / "tree"));
  EXPECT_TRUE(fs::is_empty(root / "tree"));
  EXPECT_TRUE(fs::exists(folder.path() / "outside" / "keep.txt"));  // the link went, not its target
  // With 0 the directory itself is removed too.
  EXPECT_EQ(SysDirDelete2("tree", 1, 0), ERR_OK);
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_EQ(SysDirDelete2("missing", 1, 0), ERR_NO_OBJECT);
}

TEST_F(DirTest, CopyWithoutOverwriteLeavesExistingFiles) {
  start();
  touch(root / "src" / "a.txt", "new a");
  touch(root / "src" / "b.txt", "new b");
  touch(root / "src" / "deep" / "c.txt", "new c");
  touch(root / "dst" / "a.txt", "old a");
  // Arguments are destination, source, recursive, overwrite: here neither, so a.txt keeps its old
  // text and deep is skipped.
  EXPECT_EQ(SysDirCopy("dst", "src", 0, 0), ERR_OK);
  EXPECT_EQ(read(root / "dst" / "a.txt"), "old a");
  EXPECT_EQ(read(root / "dst" / "b.txt"), "new b");
  EXPECT_FALSE(fs::exists(root / "dst" / "deep"));  // not recursive
  EXPECT_EQ(SysDirCopy("dst", "src", 1, 1), ERR_OK);
  EXPECT_EQ(read(root / "dst" / "a.txt"), "new a");
  EXPECT_EQ(read(root / "dst" / "deep" / "c.txt"), "new c");
  // Both missing levels fresh and copy are created before copying.
  EXPECT_EQ(SysDirCopy("fresh/copy", "src", 1, 0), ERR_OK);  // a missing destination is made
  EXPECT_EQ(read(root / "fresh" / "copy" / "deep" / "c.txt"), "new c");
}

TEST_F(DirTest, ForcedPathsRefuseDirectoriesOutsideTheRoot) {
  // ForceFilePath=1 confines directory names to root.
  start("ForceFilePath=1\n");
  // An escape by "..", one after a descent, and an absolute path.
  const char* refused[] = {"../outside", "a/../../b", "/tmp"};
  for (const char* name : refused) {
    EXPECT_EQ(SysDirCreate(name), ERR_NO_ACCESS_RIGHTS) << name;
    RTS_RESULT r = ERR_OK;
    // The open returns an invalid handle and reports the refusal through r.
    EXPECT_TRUE(rts_invalid(SysDirOpen(name, nullptr, 0, nullptr, &r))) << name;
    EXPECT_EQ(r, ERR_NO_ACCESS_RIGHTS) << name;
  }
  EXPECT_FALSE(fs::exists(folder.path() / "outside"));
  EXPECT_EQ(SysDirCreate("inside"), ERR_OK);
}

TEST_F(DirTest, RootListingEndsWithTheViewablePlaceholders) {
  start("PlaceholderFilePath.All.View=1\n");
  auto names = list("");
  // The listing's last seven names are the placeholders, in this order, after all real entries.
  std::vector<std::string> tail(names.end() - 7, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"$PlcLogic$", "$visu$", "$trend$", "$alarms$", "$ac_persistence$",
                                            "$_cnc$", "$IecFilePath$"}));
}

TEST_F(DirTest, PlaceholderFolderListsThePlaceholdersBelowIt) {
  // Made before start, so a PlcLogic directory already exists under root when the runtime starts.
  fs::create_directories(folder.path() / "rt" / "PlcLogic");
  start("PlcLogicPrefix=1\n");
  auto names = list("$PlcLogic$");
  std::vector<std::string> virtual_names;
  for (const std::string& n : names)
    if (n.front() == '$') virtual_names.push_back(n);
  // All root placeholders except $PlcLogic$ itself, in the same order.
  EXPECT_EQ(virtual_names, (std::vector<std::string>{"$visu$", "$trend$", "$alarms$", "$ac_persistence$", "$_cnc$",
                                                     "$IecFilePath$"}));
  auto root_names = list("");  // nothing viewable by default
  // Without the View setting the root listing shows no placeholders.
  EXPECT_TRUE(std::none_of(root_names.begin(), root_names.end(), [](const std::string& n) { return n.front() == '$'; }));
}
}  // namespace
