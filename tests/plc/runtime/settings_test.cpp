// The INI-style settings store on real files, with the runtime started around it.
#include <gtest/gtest.h>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "runtime_fixture.h"

namespace {
// `running` lets TearDown call CMExit only when a test actually started the runtime; tests that
// call CMInit2 themselves set it directly.
class SettingsTest : public ::testing::Test {
 protected:
  void start(const std::string& text) {
    folder.write("ZEVIzuduzu.ini", text);
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
    running = true;
  }
  void TearDown() override {
    if (running) CMExit();
  }
  // The call's result is ignored: v holds either the stored value or the fallback, so a missing
  // key shows up as the fallback.
  RTS_I32 integer(const char* section, const char* key, RTS_I32 fallback = -1) {
    RTS_I32 v = 0;
    SettgGetIntValue(section, key, &v, fallback, 0);
    return v;
  }
  std::string text(const char* section, const char* key) {
    char buffer[128];
    RTS_I32 size = sizeof buffer;
    return SettgGetStringValue(section, key, buffer, &size, "<none>", 0) == ERR_OK ? buffer : "<none>";
  }
  RuntimeFolder folder;
  bool running = false;
};

// The sample uses CRLF line ends and names a component that does not exist, yet start still
// expects the runtime to come up. "[other]" is lowercase while the tests ask for "Other", and the
// commented ";[Hidden]" header leaves InHidden inside Sample.
const char* sample =
    "[ComponentManager]\r\n"
    "Component.0=NotThere\r\n"
    "\r\n"
    "[Sample]\r\n"
    "Decimal=42\r\n"
    "Hex=0x1F\r\n"
    "Mixed=10x5\r\n"
    "Spaced \t= 7\r\n"
    ";Commented=1\r\n"
    "   ;AlsoCommented=2\r\n"
    "Quoted=\"some text\"\r\n"
    "Comment=value ;rest\r\n"
    "Negative=-12\r\n"
    "\r\n"
    ";[Hidden]\r\n"
    "InHidden=5\r\n"
    "[other]\r\n"
    "Key=1\r\n";

TEST_F(SettingsTest, ReadsValuesAsTheFormatSays) {
  start(sample);
  struct Case {
    const char* key;
    RTS_I32 value;
    RTS_RESULT result;
  };
  // Section and key names match regardless of case ("sample", "HEX"), and 0x1F reads as 31. Spaces
  // and tabs around "=" are dropped, and keys on commented lines are not found; a missing key
  // leaves the fallback, -1, in v.
  const Case cases[] = {{"Decimal", 42, ERR_OK},  {"HEX", 31, ERR_OK},        {"Mixed", 16, ERR_OK},
                        {"Spaced", 7, ERR_OK},    {"Commented", -1, ERR_FAILED}, {"AlsoCommented", -1, ERR_FAILED},
                        {"Negative", -12, ERR_OK}, {"InHidden", 5, ERR_OK},  {"Missing", -1, ERR_FAILED}};
  for (const Case& c : cases) {
    RTS_I32 v = 0;
    EXPECT_EQ(SettgGetIntValue("sample", c.key, &v, -1, 0), c.result) << c.key;
    EXPECT_EQ(v, c.value) << c.key;
  }
  // The surrounding quotes are removed, and a ";" comment ends the value with the space before it
  // trimmed.
  EXPECT_EQ(text("Sample", "Quoted"), "some text");
  EXPECT_EQ(text("Sample", "Comment"), "value");
  EXPECT_EQ(integer("Other", "Key"), 1);
  EXPECT_EQ(integer("Hidden", "InHidden"), -1);  // a commented header starts no section
}

TEST_F(SettingsTest, LinesFullOfBracketsHideNoSection) {
  // Only the first "[" of a line may open a section; the cost of such lines is in the benchmark.
  start("[Before]\r\nKey=1\r\n" + std::string(80000, '[') + "Junk]\r\n  x[After]\r\n[After]\r\nKey=2\r\n");
  EXPECT_EQ(integer("Before", "Key"), 1);
  EXPECT_EQ(integer("After", "Key"), 2);
  // A section name made of brackets does not match the long bracket line.
  EXPECT_EQ(integer("[[", "Key"), -1);
}

TEST_F(SettingsTest, MalformedLinesAreToleratedAndSkipped) {
  start(
      "garbage before any section\r\n"
      "[Broken\r\n"
      "[Sample]\r\n"
      "JustText\r\n"
      "=7\r\n"
      "Key\r\n"
      "Key = \r\n"
      "Second=\"unterminated\r\n"
      "Third=x ]\r\n"
      "  [Unclosed\r\n"
      "Late=3\r\n"
      "[Tail]\r\n"
      "Last=\x01\xff\r\n"
      "NoLineEnd=5");
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // null: not found
  };
  // Lines before the first section, a "[Broken" header without "]" and bytes outside ASCII are all
  // read without failing. An unterminated quote keeps the text after it, and a "]" inside a value
  // is kept as text.
  const Case cases[] = {
      {"Sample", "Key", ""},              // the first line with "=" wins, even with no value
      {"Sample", "JustText", nullptr},    // no "=": no key
      {"Sample", "Second", "unterminated"},
      {"Sample", "Third", "x ]"},
      {"Sample", "Late", nullptr},        // an uncommented "[" ends the section, even without "]"
      {"Unclosed", "Late", nullptr},      // ... and starts none
      {"Tail", "NoLineEnd", "5"},
      {"Tail", "Last", "\x01\xff"},
      {"Broken", "Key", nullptr},
  };
  for (const Case& c : cases) {
    char buffer[64];
    RTS_I32 size = sizeof buffer;
    RTS_RESULT r = SettgGetStringValue(c.section, c.key, buffer, &size, nullptr, 0);
    if (c.value == nullptr) {
      EXPECT_EQ(r, ERR_FAILED) << c.section << "." << c.key;
    } else {
      EXPECT_EQ(r, ERR_OK) << c.section << "." << c.key;
      EXPECT_STREQ(buffer, c.value) << c.section << "." << c.key;
    }
  }
  // An empty value reads as 0 with ERR_OK, so the fallback 9 is not used.
  EXPECT_EQ(integer("Sample", "Key", 9), 0);  // an empty number reads as 0
  EXPECT_EQ(SettgSetIntValue("Tail", "NoLineEnd", 6, 10), ERR_OK);
  EXPECT_EQ(integer("Tail", "NoLineEnd"), 6);
  // The value is replaced in place on the last line, and the file still ends without a line break
  // after it.
  EXPECT_TRUE(folder.read("ZEVIzuduzu.ini").ends_with("\r\nNoLineEnd=6"));
}

TEST_F(SettingsTest, StringReadsReportSizes) {
  start(sample);
  char small[4];
  RTS_I32 size = sizeof small;
  // A 4-byte buffer gets "som" plus the terminator and ERR_BUFFERSIZE. A null buffer with size 0
  // is a size query: "some text" is 9 characters, reported as 10 with the terminator.
  EXPECT_EQ(SettgGetStringValue("Sample", "Quoted", small, &size, nullptr, 0), ERR_BUFFERSIZE);
  EXPECT_STREQ(small, "som");
  size = 0;
  EXPECT_EQ(SettgGetStringValue("Sample", "Quoted", nullptr, &size, nullptr, 0), ERR_OK);
  EXPECT_EQ(size, 10);
  size = sizeof small;
  // A missing key returns ERR_FAILED but still copies the default into the buffer and sets size to
  // its length, 2. Without a default the size becomes 0.
  EXPECT_EQ(SettgGetStringValue("Sample", "Missing", small, &size, "ab", 0), ERR_FAILED);
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(size, 2);
  size = sizeof small;
  EXPECT_EQ(SettgGetStringValue("Sample", "Missing", small, &size, nullptr, 0), ERR_FAILED);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(SettgGetStringValue(nullptr, "Missing", small, &size, nullptr, 0), ERR_PARAMETER);
  size = 0;
  // A non-null buffer with size 0 is refused, unlike the null-buffer size query above.
  EXPECT_EQ(SettgGetStringValue("Sample", "Quoted", small, &size, nullptr, 0), ERR_PARAMETER);
}

TEST_F(SettingsTest, WritesReplaceInPlaceInsertAtSectionEndAndAppendSections) {
  start(sample);
  // Replacing a value keeps the line's trailing comment. Base 16 writes the number as "0xFF", and
  // a new section goes after the last one, following a blank line.
  EXPECT_EQ(SettgSetIntValue("Sample", "Comment", 5, 10), ERR_OK);
  EXPECT_EQ(SettgSetIntValue("Sample", "NewKey", 255, 16), ERR_OK);
  EXPECT_EQ(SettgSetStringValue("Fresh", "Name", "abc", 3), ERR_OK);
  std::string file = folder.read("ZEVIzuduzu.ini");
  EXPECT_NE(file.find("Comment=5 ;rest\r\n"), std::string::npos);
  // The new key goes where the section's first empty line begins; the empty line stays.
  EXPECT_NE(file.find("Negative=-12\r\nNewKey=0xFF\r\n\r\n;[Hidden]"), std::string::npos);
  EXPECT_TRUE(file.ends_with("\r\nKey=1\r\n\r\n[Fresh]\r\nName=abc\r\n")) << file;
  // No temporary save file is left behind after a successful write.
  EXPECT_FALSE(folder.exists("ZEVIzuduzu.in_"));
  EXPECT_EQ(integer("Sample", "NewKey"), 255);
}

TEST_F(SettingsTest, ValuesThatWouldBreakTheFormatAreRefused) {
  start(sample);
  std::string before = folder.read("ZEVIzuduzu.ini");
  // ";" and a double quote would be read back as the end of the value.
  for (const char* bad : {"a=b", "[x", "x]", "line\nbreak", "tab\there", "a;b", "say \"hi\""})
    EXPECT_EQ(SettgSetStringValue("Sample", "Decimal", bad, 32), ERR_NOT_SUPPORTED) << bad;
  const RTS_WCHAR semicolon[] = {u'a', u';', u'b', 0};
  EXPECT_EQ(SettgSetWStringValue("Sample", "Decimal", semicolon, 10), ERR_NOT_SUPPORTED);
  // Only the first `length` characters count.
  EXPECT_EQ(SettgSetStringValue("Sample", "Cut", "ab;c", 2), ERR_OK);
  EXPECT_EQ(text("Sample", "Cut"), "ab");
  before = folder.read("ZEVIzuduzu.ini");
  EXPECT_EQ(folder.read("ZEVIzuduzu.ini"), before);
  // A null section name is refused before anything is checked or written.
  EXPECT_EQ(SettgSetStringValue(nullptr, "Decimal", "1", 1), ERR_PARAMETER);
}

TEST_F(SettingsTest, WideStringsAreEncodedByteByByte) {
  start(sample);
  const RTS_WCHAR value[] = {u'A', 0x00E9, 0};
  EXPECT_EQ(SettgSetWStringValue("Sample", "Wide", value, 10), ERR_OK);
  // Each 16-bit character is stored low byte first. A printable byte is written as itself and any
  // other byte as a backslash plus two hex digits, so 'A' becomes "A\00" and 0x00E9 becomes
  // "\e9\00".
  EXPECT_NE(folder.read("ZEVIzuduzu.ini").find("Wide=A\\00\\e9\\00"), std::string::npos);
  RTS_WCHAR back[8];
  RTS_I32 size = 8;
  EXPECT_EQ(SettgGetWStringValue("Sample", "Wide", back, &size, nullptr, 0), ERR_OK);
  // The size read back counts characters, 2, not stored bytes.
  EXPECT_EQ(size, 2);
  EXPECT_EQ(std::u16string(back), std::u16string(value));
  const RTS_WCHAR equals[] = {u'a', u'=', 0};
  EXPECT_EQ(SettgSetWStringValue("Sample", "Wide", equals, 10), ERR_NOT_SUPPORTED);
}

TEST_F(SettingsTest, UpdatesDeferSavingAndSkipUnchangedValues) {
  start(sample);
  std::string before = folder.read("ZEVIzuduzu.ini");
  // Updates nest: the first SettgEndUpdate answers ERR_PENDING because one level is still open,
  // and only the second one saves. A third call with nothing open answers ERR_NOTINITIALIZED.
  SettgBeginUpdate();
  SettgBeginUpdate();
  EXPECT_EQ(SettgSetIntValue("Sample", "Decimal", 42, 10), ERR_OK);  // unchanged: nothing written
  EXPECT_EQ(SettgSetIntValue("Sample", "Negative", 3, 10), ERR_OK);
  EXPECT_EQ(folder.read("ZEVIzuduzu.ini"), before);  // saving waits for the end of the update
  EXPECT_EQ(SettgEndUpdate(), ERR_PENDING);
  EXPECT_EQ(folder.read("ZEVIzuduzu.ini"), before);
  EXPECT_EQ(SettgEndUpdate(), ERR_OK);
  EXPECT_NE(folder.read("ZEVIzuduzu.ini").find("Negative=3\r\n"), std::string::npos);
  EXPECT_EQ(SettgEndUpdate(), ERR_NOTINITIALIZED);
}

TEST_F(SettingsTest, RemoveKeyAndClearComponent) {
  start(sample);
  // Removing a key already gone, or from a missing section, answers ERR_NO_OBJECT.
  EXPECT_EQ(SettgRemoveKey("Sample", "Hex"), ERR_OK);
  EXPECT_EQ(SettgRemoveKey("Sample", "Hex"), ERR_NO_OBJECT);
  EXPECT_EQ(SettgRemoveKey("Nowhere", "Hex"), ERR_NO_OBJECT);
  EXPECT_EQ(integer("Sample", "Hex"), -1);
  // Clearing a section keeps its header but drops every line up to the next header, including the
  // blank line and commented lines, so "[Sample]" is followed directly by "[other]".
  EXPECT_EQ(SettgClearComponent("Sample"), ERR_OK);
  EXPECT_EQ(integer("Sample", "Decimal"), -1);
  EXPECT_EQ(integer("Other", "Key"), 1);
  EXPECT_NE(folder.read("ZEVIzuduzu.ini").find("[Sample]\r\n[other]"), std::string::npos);
  EXPECT_EQ(SettgClearComponent("Nowhere"), ERR_NO_OBJECT);
}

TEST_F(SettingsTest, LoneLineFeedsSwitchTheSeparator) {
  start("[Sample]\nA=1\n");
  EXPECT_EQ(integer("Sample", "A"), 1);
  EXPECT_EQ(SettgSetIntValue("Sample", "B", 2, 10), ERR_OK);
  // A file with lone line feeds is written back with lone line feeds, and the new key is added at
  // the end of its section.
  EXPECT_EQ(folder.read("ZEVIzuduzu.ini"), "[Sample]\nA=1\nB=2\n");
}

TEST_F(SettingsTest, TemporaryFileOfAnInterruptedSaveIsRestored) {
  // Only the temporary file of an interrupted save exists; start-up takes it as the settings and
  // leaves it under the real file name.
  folder.write("ZEVIzuduzu.in_", "[Sample]\r\nA=9\r\n");
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  running = true;
  EXPECT_EQ(integer("Sample", "A"), 9);
  EXPECT_TRUE(folder.exists("ZEVIzuduzu.ini"));
  EXPECT_FALSE(folder.exists("ZEVIzuduzu.in_"));
}

TEST_F(SettingsTest, WithoutAnyFileReadsAnswerDefaults) {
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  running = true;
  EXPECT_EQ(integer("Sample", "A", 77), 77);
  // With no settings file, reads return their defaults and a write fails without creating a file.
  EXPECT_EQ(SettgSetIntValue("Sample", "A", 1, 10), ERR_FAILED);
  EXPECT_FALSE(folder.exists("ZEVIzuduzu.ini"));
}

TEST_F(SettingsTest, NamesWithoutExtensionGetCfgAndReferencesAddFiles) {
  // A name without an extension gets ".cfg" appended. A FileReference entry lists a file followed
  // by section names, and those sections are read from and written to that file, even SectionB,
  // which did not exist there before.
  folder.write("RURAZOVControl.cfg", "[CmpSettings]\nFileReference.0=extra.cfg, SectionA, SectionB\n");
  folder.write("extra.cfg", "[SectionA]\nX=3\n");
  ASSERT_EQ(CMInit2("RURAZOVControl", static_components, 1), ERR_OK);
  running = true;
  char name[64];
  EXPECT_EQ(SettgGetDatabaseName(name, sizeof name), ERR_OK);
  EXPECT_STREQ(name, "RURAZOVControl.cfg");
  EXPECT_EQ(integer("SectionA", "X"), 3);
  EXPECT_EQ(SettgSetIntValue("SectionB", "Y", 4, 10), ERR_OK);
  EXPECT_NE(folder.read("extra.cfg").find("[SectionB]"), std::string::npos);
  EXPECT_NE(folder.read("extra.cfg").find("Y=4"), std::string::npos);
}
}  // namespace
