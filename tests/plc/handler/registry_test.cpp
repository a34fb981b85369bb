// The handler's store of named values in the user's config folder: hostile texts load back,
// types are kept apart, and a store that cannot be written says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plc/handler/PlcRegistry.h"
#include "runtime_fixture.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  // Points the store at the test's temporary folder, so its file is created under folder/config.
  void SetUp() override { setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // The buffer is filled with # first, so only a read that wrote a terminated text gives a string;
  // a failed read gives (absent), and the default size holds the 200000-byte value.
  std::string read(const char* key, const char* name, RTS_UI32 size = 1 << 20) {
    std::vector<char> out(size, '#');
    if (!RegReadString(key, name, out.data(), size)) return "(absent)";
    return std::string(out.data());
  }
  RuntimeFolder folder;
};

TEST_F(Registry, HostileTextsLoadBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain", "value"},
      {"Markup <a href=\"x\">&amp;</a>", "<b>[Section]</b>\nkey=value\r\n"},
      {"Empty", ""},
      {"Non-ASCII \xc3\xa9\xe2\x82\xac", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"},
      {"Brackets [x] = 100%", "%41%%=[]"},
      {"Huge", std::string(200000, 'h')},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    // The length is passed separately, so the empty text is stored as zero bytes.
    ASSERT_EQ(RegWriteString("Soft\\Brimlet [PLC]", name.c_str(), value.c_str(), static_cast<RTS_UI32>(value.size())), 1);
  }
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read("Soft\\Brimlet [PLC]", name.c_str()), value);
  }
  // The values land in brimlet/plc-registry.ini under the config folder.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "config/brimlet/plc-registry.ini"));
}

TEST_F(Registry, ValuesAreReplacedTypedAndCut) {
  EXPECT_EQ(RegWriteString("K", "v", "first", 5), 1);
  // Only the given length is stored: three bytes of second give sec, and a NUL inside the length
  // ends the text on reading.
  EXPECT_EQ(RegWriteString("K", "v", "second", 3), 1);
  EXPECT_EQ(read("K", "v"), "sec");
  EXPECT_EQ(RegWriteString("K", "z", "a\0b", 3), 1);
  EXPECT_EQ(read("K", "z"), "a");
  // A three-byte buffer holds two characters plus the terminator.
  EXPECT_EQ(read("K", "v", 3), "se");
  EXPECT_EQ(read("Other", "v"), "(absent)");
  // A string value is not read as a number and a number is not read as a string, so both fall
  // back.
  EXPECT_EQ(RegReadDword("K", "v", 77), 77u);
  EXPECT_EQ(RegWriteDword("K", "n", 0xFFFFFFFFu), 1);
  EXPECT_EQ(RegReadDword("K", "n", 0), 0xFFFFFFFFu);
  EXPECT_EQ(read("K", "n"), "(absent)");
  EXPECT_EQ(RegReadDword("K", "missing", 5), 5u);
  // Names are cut to 255 bytes: two names that differ only beyond are the same value.
  std::string a(300, 'a'), b = std::string(255, 'a') + "b";
  EXPECT_EQ(RegWriteDword("K", a.c_str(), 1), 1);
  EXPECT_EQ(RegReadDword("K", b.c_str(), 0), 1u);
  // A null key or a null output buffer answers 0.
  EXPECT_EQ(RegWriteString(nullptr, "v", "x", 1), 0);
  EXPECT_EQ(RegReadString("K", "v", nullptr, 4), 0);
}

TEST_F(Registry, ForeignLinesAreIgnoredAndAnUnwritableStoreFails) {
  std::filesystem::create_directories(folder.path() / "config/brimlet");
  // The file mixes a line before any section, an escape with one hex digit and a value with an
  // unknown type prefix; only v is valid.
  std::ofstream(folder.path() / "config/brimlet/plc-registry.ini")
      << "stray=s%3Ax\n[K]\nbroken=%4\nwrong=x:1\nv=s%3Aok\n";
  EXPECT_EQ(read("K", "v"), "ok");
  EXPECT_EQ(read("K", "broken"), "(absent)");
  EXPECT_EQ(read("K", "wrong"), "(absent)");
  // Writing a new value keeps the valid v in the file.
  EXPECT_EQ(RegWriteDword("K", "n", 3), 1);
  EXPECT_EQ(read("K", "v"), "ok");
  // Root ignores directory permissions, so the unwritable case runs only for other users.
  if (geteuid() != 0) {
    chmod((folder.path() / "config/brimlet").c_str(), 0500);
    // With the folder read-only the write answers 0 and the stored 3 stays.
    EXPECT_EQ(RegWriteDword("K", "n", 4), 0);
    EXPECT_EQ(RegReadDword("K", "n", 0), 3u);
    chmod((folder.path() / "config/brimlet").c_str(), 0700);
  }
}

}  // namespace
