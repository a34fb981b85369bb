// Runtime files on the real file system, and the XML parser over them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <string>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpXMLParser/CmpXMLParser.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "runtime_fixture.h"

namespace {
class FileTest : public ::testing::Test {
 protected:
  // Runs after the RuntimeFolder member is built, so the runtime starts inside that folder. A
  // fatal failure here skips the test body.
  void SetUp() override { ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK); }
  // Runs before the folder member is destroyed, so the runtime shuts down while its files still
  // exist.
  void TearDown() override { CMExit(); }
  RuntimeFolder folder;
};

TEST_F(FileTest, ModesCreateAppendAndRefuseUnknownModes) {
  RTS_RESULT r = ERR_OK;
  // Append mode does not create a file. A missing name gives an invalid handle and ERR_NO_OBJECT,
  // and no file is made.
  EXPECT_TRUE(rts_invalid(SysFileOpen("missing.txt", AM_APPEND, &r)));
  EXPECT_EQ(r, ERR_NO_OBJECT);
  EXPECT_FALSE(folder.exists("missing.txt"));
  RTS_HANDLE f = SysFileOpen("sub/dir/new.txt", AM_WRITE, &r);  // missing folders are created
  ASSERT_EQ(r, ERR_OK);
  // Relative names land inside the test folder, as the folder.read check below confirms.
  EXPECT_EQ(SysFileWrite(f, "hello", 5, &r), 5u);
  // A zero-length write is refused as a parameter error rather than treated as a no-op.
  EXPECT_EQ(SysFileWrite(f, "x", 0, &r), 0u);
  EXPECT_EQ(r, ERR_PARAMETER);
  EXPECT_EQ(SysFileClose(f), ERR_OK);
  EXPECT_EQ(SysFileClose(f), ERR_PARAMETER);  // closed handles are refused
  // Append reopens after the 5 existing bytes and adds 6 more, giving the 11 bytes the size check
  // expects.
  f = SysFileOpen("sub/dir/new.txt", AM_APPEND, &r);
  SysFileWrite(f, " world", 6, &r);
  SysFileClose(f);
  EXPECT_EQ(folder.read("sub/dir/new.txt"), "hello world");
  // 9 is not an access mode, so the open fails with ERR_FAILED rather than a parameter error.
  EXPECT_TRUE(rts_invalid(SysFileOpen("sub/dir/new.txt", 9, &r)));
  EXPECT_EQ(r, ERR_FAILED);
  EXPECT_EQ(SysFileGetSize("sub/dir/new.txt", &r), 11u);
  // A missing file reports size 0, the same as an empty file, so only the result code
  // (ERR_NO_OBJECT) tells the two apart.
  EXPECT_EQ(SysFileGetSize("nothing", &r), 0u);
  EXPECT_EQ(r, ERR_NO_OBJECT);
  // An invalid handle is refused before the null buffer is touched.
  EXPECT_EQ(SysFileRead(RTS_INVALID_HANDLE, nullptr, 1, &r), 0u);
  EXPECT_EQ(r, ERR_PARAMETER);
}

// A write the operating system refuses leaves its reason for the caller on
// this thread, once; a handle the runtime refuses leaves none.
TEST_F(FileTest, AFailedWriteLeavesItsSystemErrorOnce) {
  RTS_RESULT r = ERR_OK;
  // Drains any error earlier calls left on this thread, so the check below sees only this write's
  // error.
  SysFileTakeWriteError();
  RTS_HANDLE f = SysFileOpen("big.bin", AM_WRITE, &r);
  ASSERT_EQ(r, ERR_OK);
  // The current limit is saved so it can be put back right after the write; otherwise later tests
  // could not write large files.
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it makes
  // the write fail with EFBIG instead.
  void (*previous_signal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = previous;
  // Only the soft limit is lowered. 4096 is half of the 8192 bytes written below, so the write
  // must stop short.
  limit.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string bytes(8192, 'x');
  const RTS_SIZE written = SysFileWrite(f, bytes.data(), bytes.size(), &r);
  // The limit and the signal handler are restored before any EXPECT, so a failing check cannot
  // leave the process limited.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_signal);
  EXPECT_LT(written, bytes.size());
  // Taking the error clears it: the first call returns EFBIG and the next one 0.
  EXPECT_EQ(SysFileTakeWriteError(), EFBIG);
  EXPECT_EQ(SysFileTakeWriteError(), 0);
  // The runtime refuses this zero-length write itself, so no system error is recorded for it.
  EXPECT_EQ(SysFileWrite(f, "x", 0, &r), 0u);
  EXPECT_EQ(SysFileTakeWriteError(), 0);
  SysFileClose(f);
}

TEST_F(FileTest, ShortReadMarksTheEndUntilThePositionMoves) {
  folder.write("data.bin", "0123456789");
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE f = SysFileOpen("data.bin", AM_READ, &r);
  char buffer[16];
  // After 4 of 10 bytes the position is not at the end, so SysFileEOF answers ERR_FAILED.
  EXPECT_EQ(SysFileRead(f, buffer, 4, &r), 4u);
  EXPECT_EQ(SysFileEOF(f), ERR_FAILED);
  // Asking for 16 bytes with 6 left returns 6 and still ERR_OK. The short read sets the end mark;
  // it is not an error.
  EXPECT_EQ(SysFileRead(f, buffer, 16, &r), 6u);
  EXPECT_EQ(r, ERR_OK);
  EXPECT_EQ(SysFileGetStatus(f, &r), FS_EOF);
  EXPECT_EQ(SysFileEOF(f), ERR_OK);
  // Moving the position clears the end mark, so the status goes back to FS_OK.
  EXPECT_EQ(SysFileSetPos(f, 0), ERR_OK);
  EXPECT_EQ(SysFileGetStatus(f, &r), FS_OK);
  // The 99 preset proves that SysFileGetPos really wrote the 0.
  RTS_SIZE pos = 99;
  EXPECT_EQ(SysFileGetPos(f, &pos), ERR_OK);
  EXPECT_EQ(pos, 0u);
  // The handle returns the name exactly as it was passed to open.
  EXPECT_STREQ(SysFileGetName(f, &r), "data.bin");
  SysFileClose(f);
}

TEST_F(FileTest, RenameCopyDeleteAndChecksums) {
  folder.write("a.txt", "123456789");
  folder.write("b.txt", "other");
  // Rename never overwrites. With b.txt present it returns ERR_DUPLICATE and both files keep their
  // contents.
  EXPECT_EQ(SysFileRename("a.txt", "b.txt"), ERR_DUPLICATE);
  EXPECT_EQ(folder.read("a.txt"), "123456789");
  EXPECT_EQ(folder.read("b.txt"), "other");
  EXPECT_EQ(SysFileRename("none.txt", "c.txt"), ERR_NO_OBJECT);
  // An empty source name is a parameter error, distinct from a missing file.
  EXPECT_EQ(SysFileRename("", "c.txt"), ERR_PARAMETER);
  EXPECT_EQ(SysFileRename("a.txt", "c.txt"), ERR_OK);
  RTS_SIZE size = 0;
  // Destination comes first and source second. The copied byte count, 9, comes back through size.
  EXPECT_EQ(SysFileCopy("d.txt", "c.txt", &size), ERR_OK);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(folder.read("d.txt"), "123456789");
  // A missing copy source gives ERR_FAILED, whereas rename gave ERR_NO_OBJECT for the same case.
  EXPECT_EQ(SysFileCopy("e.txt", "none.txt", &size), ERR_FAILED);
  // The two spellings differ as strings, so the refusal cannot come from a plain comparison of the
  // names.
  EXPECT_EQ(SysFileCopy("d.txt", "./d.txt", &size), ERR_FAILED);  // onto itself: refused, kept
  EXPECT_EQ(folder.read("d.txt"), "123456789");
  RTS_UI32 crc = 0;
  // A length of 0 and a length past the end (100) both checksum all nine bytes, hence the same
  // value.
  EXPECT_EQ(SysFileGenerateCRC2("d.txt", 0, &crc), ERR_OK);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(SysFileGenerateCRC("d.txt", 100, &crc), ERR_OK);
  EXPECT_EQ(crc, 0xCBF43926u);
  // A length of 3 limits the checksum to the first three bytes.
  EXPECT_EQ(SysFileGenerateCRC2("d.txt", 3, &crc), ERR_OK);
  EXPECT_EQ(crc, 0x884863D2u);  // "123"
  // A missing file gives ERR_PARAMETER here, unlike SysFileGetSize's ERR_NO_OBJECT.
  EXPECT_EQ(SysFileGenerateCRC2("none.txt", 0, &crc), ERR_PARAMETER);
  EXPECT_EQ(SysFileDelete("d.txt"), ERR_OK);
  // The second delete of the same name fails with ERR_FAILED.
  EXPECT_EQ(SysFileDelete("d.txt"), ERR_FAILED);
  SYS_FILETIME times{};
  EXPECT_EQ(SysFileGetTime("c.txt", &times), ERR_OK);
  // Only checked to be nonzero, because the real time depends on when the test runs.
  EXPECT_GT(times.ulLastModification, 0u);
  EXPECT_EQ(SysFileGetTime("none.txt", &times), ERR_PARAMETER);
}

TEST_F(FileTest, InvisibleNamesAndEnvironmentPaths) {
  // A last name part starting with a dot counts as invisible, except "..". A plain name does not
  // count.
  EXPECT_EQ(SysFileIsInvisible("dir/.hidden"), ERR_OK);
  EXPECT_EQ(SysFileIsInvisible("dir/.."), ERR_FAILED);
  EXPECT_EQ(SysFileIsInvisible("dir/file"), ERR_FAILED);
  EXPECT_EQ(SysFileIsInvisible(nullptr), ERR_PARAMETER);
  // The final 1 overwrites any value already set, so the variable points at this test's folder.
  setenv("BRIMLET_RTS_TEST_DIR", folder.path().c_str(), 1);
  RTS_RESULT r = ERR_FAILED;
  // %NAME% inside a file name is replaced by that environment variable, so the file is created in
  // the test folder.
  RTS_HANDLE f = SysFileOpen("%BRIMLET_RTS_TEST_DIR%/env.txt", AM_WRITE, &r);
  ASSERT_EQ(r, ERR_OK);
  SysFileClose(f);
  EXPECT_TRUE(folder.exists("env.txt"));
}

TEST_F(FileTest, OpenAndCloseArePostedAsEvents) {
  // Captureless lambdas become plain function pointers and can only reach static counters. These
  // are reset because statics keep their values across repeated runs.
  static int opened = 0, closed = 0;
  opened = closed = 0;
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE open_event = EventOpen(0x10001, CMPID_SysFile, &r);
  RTS_HANDLE close_event = EventOpen(0x10002, CMPID_SysFile, &r);
  PF_EVENT_CALLBACK on_open = [](EventParam*) { ++opened; };
  PF_EVENT_CALLBACK on_close = [](EventParam*) { ++closed; };
  EventRegisterCallbackFunction(open_event, on_open, 0);
  EventRegisterCallbackFunction(close_event, on_close, 0);
  // The counters are checked right after this call, so each open and each close must post exactly
  // one event synchronously.
  SysFileClose(SysFileOpen("ev.txt", AM_WRITE, &r));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 1);
  EventUnregisterCallbackFunction(open_event, on_open);
  EventUnregisterCallbackFunction(close_event, on_close);
}

// --- XML ---------------------------------------------------------------------------------

std::vector<std::string> xml_calls;
// Keeps only the low byte of each UTF-16 unit, which leaves ASCII and Latin-1 letters such as 0xE9
// readable. A negative n reads up to the terminating zero; otherwise exactly n units are read, as
// text comes with a length.
std::string narrow(const RTS_WCHAR* w, RTS_I32 n = -1) {
  std::string s;
  for (RTS_I32 i = 0; n < 0 ? w[i] != 0 : i < n; ++i) s += static_cast<char>(w[i]);
  return s;
}
// Records one string per start tag, for example <a x="1"> becomes "<a x=1". atts holds name/value
// pointers ending in a null. A "!" prefix marks a non-null user argument.
void on_start(void* arg, const RTS_WCHAR* name, const RTS_WCHAR** atts) {
  std::string call = (arg ? "!" : "") + std::string("<") + narrow(name);
  for (int i = 0; atts[i]; i += 2) call += " " + narrow(atts[i]) + "=" + narrow(atts[i + 1]);
  xml_calls.push_back(call);
}
void on_end(void*, const RTS_WCHAR* name) { xml_calls.push_back("</" + narrow(name)); }
void on_text(void*, const RTS_WCHAR* text, RTS_I32 length) { xml_calls.push_back("'" + narrow(text, length)); }

TEST_F(FileTest, XmlParserReportsElementsAndTextInUtf16) {
  xml_calls.clear();
  // A null user argument means no start record carries the "!" prefix.
  RTS_HANDLE p = CreateXMLParser(nullptr);
  ASSERT_NE(p, nullptr);
  SetXMLElementHandler(p, &on_start, &on_end);
  SetXMLCharacterDataHandler(p, &on_text);
  // \xC3\xA9 is é in UTF-8. The handler receives it as the single unit 0xE9, which narrow turns
  // back into one byte.
  const std::string doc = "<a x=\"1\"><b>t\xC3\xA9</b></a>";
  EXPECT_EQ(ParseXML(p, doc.data(), static_cast<RTS_I32>(doc.size()), 1), ERR_OK);
  // Five records: two starts, one text and two ends. Index 3, "</b", is not checked.
  ASSERT_EQ(xml_calls.size(), 5u);
  EXPECT_EQ(xml_calls[0], "<a x=1");
  EXPECT_EQ(xml_calls[1], "<b");
  EXPECT_EQ(xml_calls[2], "'t\xE9");
  EXPECT_EQ(xml_calls[4], "</a");
  EXPECT_EQ(ParseXML(p, "<", 1, 1), ERR_FAILED);  // after the document: an error
  // A negative length is refused as a parameter error.
  EXPECT_EQ(ParseXML(p, "x", -1, 1), ERR_PARAMETER);
  EXPECT_EQ(FreeXMLParser(p), ERR_OK);
  // After the free, invalid handles are refused by both FreeXMLParser and ParseXML.
  EXPECT_EQ(FreeXMLParser(RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(ParseXML(RTS_INVALID_HANDLE, "x", 1, 1), ERR_PARAMETER);
}

TEST_F(FileTest, XmlParserBoundToAFileParsesItFromTheStartEachTime) {
  folder.write("doc.xml", "<root><item/></root>");
  folder.write("empty.xml", "");
  RTS_RESULT r = ERR_OK;
  // An empty file produces no parser: an invalid handle with ERR_NO_OBJECT.
  EXPECT_TRUE(rts_invalid(CreateXMLParser2("empty.xml", nullptr, &r)));
  EXPECT_EQ(r, ERR_NO_OBJECT);
  static int starts = 0, ends = 0;
  starts = ends = 0;
  RTS_HANDLE start_event = EventOpen(0x00010001, CMPID_CmpXMLParser, &r);
  RTS_HANDLE end_event = EventOpen(0x00010003, CMPID_CmpXMLParser, &r);
  PF_EVENT_CALLBACK count_start = [](EventParam*) { ++starts; };
  PF_EVENT_CALLBACK count_end = [](EventParam*) { ++ends; };
  EventRegisterCallbackFunction(start_event, count_start, 0);
  EventRegisterCallbackFunction(end_event, count_end, 0);
  RTS_HANDLE p = CreateXMLParser2("doc.xml", u"", &r);
  ASSERT_EQ(r, ERR_OK);
  // <root><item/></root> counts as two starts and two ends, because the empty element reports
  // both.
  EXPECT_EQ(ParseXML2(p, 0), ERR_OK);  // no handlers: the events stand in for them
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 2);
  RTS_HANDLE q = CreateXMLParser2("doc.xml", nullptr, &r);
  EXPECT_EQ(ParseXML2(q, 0), ERR_OK);
  EXPECT_EQ(ParseXML2(q, 0), ERR_FAILED);  // the file again: a second root element
  // q's first pass raises the count from 2 to 4. The failing second pass adds nothing, so it fails
  // before reporting any start.
  EXPECT_EQ(starts, 4);
  FreeXMLParser(p);
  FreeXMLParser(q);
  EventUnregisterCallbackFunction(start_event, count_start);
  EventUnregisterCallbackFunction(end_event, count_end);
}
}  // namespace

namespace {
// A folder path of about `length` characters under base, made of names of 200.
std::string deep_folder(const std::string& base, std::size_t length) {
  // Adds "/" plus up to 200 'd's while two more characters fit, ending exactly at length. Example:
  // a base of 50 characters and length 460 grows to 251, then 452, then 460 via "/" plus 7.
  std::string path = base;
  while (path.size() + 2 <= length) path += "/" + std::string(std::min<std::size_t>(200, length - path.size() - 1), 'd');
  return path;
}
}  // namespace

// No path is cut to fit: a long one is used whole up to the platform's limit,
// and a longer one is refused with the system's reason, creating nothing.
TEST_F(FileTest, LongPathsAreUsedWholeOrRefusedNeverCut) {
  struct Case {
    const char* what;
    std::size_t folder_length;
    std::size_t name_length;
    bool opens;
  };
  // Row two: a folder of PATH_MAX-42 characters, plus "/", plus a 40-character name is PATH_MAX-1,
  // leaving room for the terminating zero. Row four passes the limit for a single name part.
  const Case cases[] = {
      {"3,000 characters", 3000, 40, true},
      {"just below the limit", PATH_MAX - 1 - 41, 40, true},
      {"over the limit", PATH_MAX + 100, 40, false},
      {"a name over the system's name limit", 300, NAME_MAX + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = folder.path().string() + "/long";
    std::error_code error;
    // Clears anything a previous case left. The error_code form means a missing folder does not
    // throw.
    std::filesystem::remove_all(base, error);
    const std::string dir = deep_folder(base, c.folder_length);
    // Too-long folders are never created, so the over-limit open must fail on the length itself.
    if (dir.size() < PATH_MAX) std::filesystem::create_directories(dir);
    // name_length includes the ".xml" suffix, hence 4 fewer 'n's.
    const std::string path = dir + "/" + std::string(c.name_length - 4, 'n') + ".xml";
    {
      const char* name = path.c_str();
      // The ENAMETOOLONG check below reads the same per-thread slot, so earlier errors are drained
      // first.
      SysFileTakeWriteError();
      RTS_RESULT r = ERR_OK;
      // The underscore call works below the name mapping that the generic layer at the later call
      // applies first.
      RTS_HANDLE f = SysFileOpen_(name, AM_WRITE, &r);
      EXPECT_EQ(!rts_invalid(f), c.opens);
      if (!rts_invalid(f)) {
        // The stored name must equal the full path, proving it was not shortened.
        EXPECT_STREQ(SysFileGetName(f, nullptr), name);
        EXPECT_EQ(SysFileWrite(f, "whole", 5, &r), 5u);
        SysFileClose(f);
        const std::string other = dir + "/b.xml";
        // Rename and delete must also take the long names whole.
        EXPECT_EQ(SysFileRename_(name, other.c_str()), ERR_OK);
        EXPECT_EQ(SysFileDelete_(other.c_str()), ERR_OK);
      } else {
        EXPECT_NE(r, ERR_OK);
        EXPECT_EQ(SysFileTakeWriteError(), ENAMETOOLONG);
      }
      // The generic layer, which maps names first, does the same.
      f = SysFileOpen(name, AM_WRITE, &r);
      EXPECT_EQ(!rts_invalid(f), c.opens);
      if (!rts_invalid(f)) SysFileClose(f);
      // The result is ignored: in refused cases there is nothing to delete.
      SysFileDelete(name);
    }
    // Whatever happened, no file lies anywhere under a cut name.
    for (auto it = std::filesystem::recursive_directory_iterator(base, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      EXPECT_TRUE(it->is_directory()) << "left: " << it->path().string().size() << " characters";
    // Cleans up so the next case starts with an empty base.
    std::filesystem::remove_all(base, error);
  }
}
