// Loggers, their filters and rings, the debug-output backend and the log files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysOut/SysOut.h"
#include "runtime_fixture.h"

namespace {
// An enabled logger with the fields a test cares about.
LogOptions logger_options(const char* name, RTS_UI32 type, RTS_I32 entries, RTS_UI32 filter = 0) {
  // Zero-initialised so all options not set here are 0. strcpy does not check length, so name must
  // fit szName together with its terminating zero.
  LogOptions o{};
  std::strcpy(o.szName, name);
  o.bEnable = 1;
  o.uiType = type;
  o.uiFilter = filter;
  o.iMaxEntries = entries;
  return o;
}

// Unlike FileTest, each test calls start itself so it can write settings first. running lets a
// test stop and restart, and lets TearDown stop only a runtime that is up.
class LogTest : public ::testing::Test {
 protected:
  void start(const std::string& settings = "") {
    // An empty string keeps whatever settings file the folder already holds.
    if (!settings.empty()) folder.write("ZEVIzuduzu.ini", settings);
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
    running = true;
  }
  void stop() {
    if (running) CMExit();
    running = false;
  }
  void TearDown() override {
    stop();
    // Cleared after CMExit as a backstop. Tests whose sink points at a local vector also clear it
    // before that vector goes out of scope.
    SysOutSetSink(nullptr, nullptr);
  }
  RuntimeFolder folder;
  bool running = false;
};

TEST_F(LogTest, EntriesBeforeTheLoggerExistGoToTheStartupRing) {
  // Logged before the runtime starts: 501 entries, enough that the oldest, n=0, is overwritten in
  // the startup ring.
  for (int n = 0; n <= 500; ++n) LogAdd(nullptr, 0x7001, LOG_INFO, 0, 0, "n=%d", n);
  start();
  EXPECT_FALSE(logged("n=0"));  // overwritten by the 501st
  EXPECT_TRUE(logged("n=100"));
  EXPECT_TRUE(logged("n=500"));
  // After start, the ring's entries are found alongside the runtime's own ready message.
  EXPECT_TRUE(logged("RURAZOV Control ready"));
}

TEST_F(LogTest, FilterUserNotificationAndDisabledLoggers) {
  start();
  // LOG_DEBUG does not pass the default logger's filter, so the entry is refused with
  // ERR_PARAMETER and not stored.
  EXPECT_EQ(LogAdd(nullptr, 0x7001, LOG_DEBUG, 0, 0, "hidden"), ERR_PARAMETER);
  EXPECT_FALSE(logged("hidden"));
  LogEntry* note = nullptr;
  EXPECT_EQ(LogGetUserNotify(&note), ERR_NO_OBJECT);
  // The entry still fails the filter, but the user notification is kept. LogGetUserNotify hands it
  // out once, then reports ERR_NO_OBJECT again.
  EXPECT_EQ(LogAdd(nullptr, 0x7001, LOG_DEBUG | LOG_USER_NOTIFY, 5, 6, "notify %d", 1), ERR_PARAMETER);
  ASSERT_EQ(LogGetUserNotify(&note), ERR_OK);
  EXPECT_STREQ(note->szInfo, "notify 1");
  EXPECT_EQ(LogGetUserNotify(&note), ERR_NO_OBJECT);
  EXPECT_EQ(LogDisable(nullptr), ERR_FAILED);  // the default logger cannot be switched off
  EXPECT_EQ(LogAdd(RTS_INVALID_HANDLE, 1, LOG_INFO, 0, 0, "x"), ERR_PARAMETER);
  // The address of a local variable is not a logger handle.
  RTS_HANDLE bogus = reinterpret_cast<RTS_HANDLE>(&note);
  EXPECT_EQ(LogAdd(bogus, 1, LOG_INFO, 0, 0, "x"), ERR_PARAMETER);  // not a logger: refused, not used

  LogOptions o = logger_options("Quiet", 0, 4, LOG_INFO | LOG_TIMEREL);
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE quiet = LogCreate(&o, &r);
  ASSERT_EQ(r, ERR_OK);
  EXPECT_EQ(LogCreate(&o, &r), quiet);  // same name: the existing logger
  EXPECT_EQ(LogDisable(quiet), ERR_OK);
  // A disabled logger refuses entries with ERR_FAILED.
  EXPECT_EQ(LogAdd(quiet, 1, LOG_INFO, 0, 0, "off"), ERR_FAILED);
  EXPECT_EQ(LogEnable(quiet), ERR_OK);
  // Five entries into four positions leave e3, e4 and e5. One position stays free between the
  // newest and the oldest entry.
  for (int n = 1; n <= 5; ++n) LogAdd(quiet, 1, LOG_INFO, 0, 0, "e%d", n);
  // Four positions: the ring keeps the newest entries and the oldest position moves on.
  EXPECT_EQ(log_texts(quiet), (std::vector<std::string>{"e3", "e4", "e5"}));
  // rfind with position 0 is a starts-with check. The text gets the "<TimeRel>" prefix because
  // LOG_TIMEREL is set in both the filter and the entry.
  LogAdd(quiet, 1, LOG_INFO | LOG_TIMEREL, 0, 0, "rel");
  EXPECT_EQ(log_texts(quiet).back().rfind("<TimeRel>", 0), 0u);
  EXPECT_EQ(LogDelete(quiet), ERR_OK);
  // After LogDelete the name no longer opens.
  EXPECT_TRUE(rts_invalid(LogOpen("Quiet", &r)));
}

TEST_F(LogTest, TimestampsConvertToDatesForCalendarKindsOnly) {
  start();
  SYSTIMEDATE date{};
  RTS_RESULT r = ERR_FAILED;
  // The default logger stamps milliseconds of the calendar clock: 2018-03-13 12:34:56.789 UTC, a Tuesday.
  EXPECT_EQ(LogConvertTimestamp(nullptr, 1520944496789ull, &date, &r), LT_TIMESTAMP_RTC_HIGHRES);
  EXPECT_EQ(r, ERR_OK);
  EXPECT_EQ(date.wYear, 2018);
  EXPECT_EQ(date.wMonth, 3);
  EXPECT_EQ(date.wDay, 13);
  EXPECT_EQ(date.wHour, 12);
  EXPECT_EQ(date.wMilliseconds, 789);
  // Tuesday is 2, so Sunday counts as 0.
  EXPECT_EQ(date.wDayOfWeek, 2);
  LogOptions o = logger_options("Monotonic", LT_TIMESTAMP_MS, 2);
  RTS_HANDLE l = LogCreate(&o, &r);
  // A millisecond-counter logger returns its kind with ERR_NOT_SUPPORTED. The date the previous
  // call filled is cleared to zero, not left stale.
  EXPECT_EQ(LogConvertTimestamp(l, 5, &date, &r), LT_TIMESTAMP_MS);
  EXPECT_EQ(r, ERR_NOT_SUPPORTED);
  EXPECT_EQ(date.wYear, 0);
  // An invalid handle gives ERR_PARAMETER.
  LogConvertTimestamp(RTS_INVALID_HANDLE, 5, &date, &r);
  EXPECT_EQ(r, ERR_PARAMETER);
  LogDelete(l);
}

TEST_F(LogTest, SettingsRenameTheDefaultLoggerAndAddLoggers) {
  start("[CmpLog]\nLogger.0.Name=Main\nLogger.1.Name=Second\nLogger.1.MaxEntries=20\nLogger.1.Filter=0x4\n");
  RTS_RESULT r = ERR_FAILED;
  // The default logger is still found under "PlcLog", yet reports the name "Main" that the
  // settings gave it.
  RTS_HANDLE main = LogOpen("PlcLog", &r);
  ASSERT_EQ(r, ERR_OK);
  char name[32];
  LogGetName(main, name, sizeof name);
  EXPECT_STREQ(name, "Main");
  RTS_HANDLE second = LogOpen("Second", &r);
  ASSERT_EQ(r, ERR_OK);
  LogOptions* o = nullptr;
  ASSERT_EQ(LogGetOptions(second, &o), ERR_OK);
  EXPECT_EQ(o->iMaxEntries, 20);
  EXPECT_EQ(o->uiFilter, 4u);
  EXPECT_FALSE(logged("<MaxEntries>20</MaxEntries>", second));  // its filter keeps only errors
  // Adding the same backend class twice gives ERR_DUPLICATE.
  EXPECT_EQ(LogRegisterBackend(second, 0x7777), ERR_OK);
  EXPECT_EQ(LogRegisterBackend(second, 0x7777), ERR_DUPLICATE);
  // An invalid handle means every logger. The default logger already has 0x10B, so the result is
  // ERR_DUPLICATE.
  EXPECT_EQ(LogRegisterBackend(RTS_INVALID_HANDLE, 0x10B), ERR_DUPLICATE);  // the default logger has it
}

TEST_F(LogTest, DebugOutputBackendWritesOnTheCommunicationCycle) {
  std::vector<std::string> lines;
  // The vector travels through the context pointer, because the captureless lambda becomes a plain
  // function pointer.
  SysOutSetSink([](void* c, const char* text) { static_cast<std::vector<std::string>*>(c)->push_back(text); }, &lines);
  start();
  // 100 cycles let up to 400 entries out, enough for the startup messages to reach the sink.
  for (int i = 0; i < 100; ++i) CMCallHook(CH_COMM_CYCLE, 0, 0, 0);  // four entries per cycle
  bool ready = false, banner = false;
  for (const std::string& l : lines) {
    ready |= l.find(" Cmp=CM, Class=1, Error=0, Info=34, pszInfo= RURAZOV Control ready\n") != std::string::npos;
    // The banner is a line of 71 '=' characters.
    banner |= l == std::string(71, '=') + "\n";
  }
  EXPECT_TRUE(ready);
  EXPECT_TRUE(banner);
  SysOutSetSink(nullptr, nullptr);  // the shutdown still writes; `lines` ends here
}

TEST_F(LogTest, FileBackendWritesHeaderEntriesAndRotates) {
  // The 0x104 backend writes FileLog.log and starts a new file once it would pass 3000 bytes,
  // keeping up to 3 old ones.
  start(
      "[CmpLog]\n"
      "Logger.0.Name=PlcLog\n"
      "Logger.1.Name=FileLog\n"
      "Logger.1.MaxFileSize=3000\n"
      "Logger.1.MaxFiles=3\n"
      "Logger.1.Type=0x2504\n"
      "Logger.1.Backend.0.ClassId=0x104\n");
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE file_log = LogOpen("FileLog", &r);
  ASSERT_EQ(r, ERR_OK);
  std::string header = folder.read("FileLog.log");
  // rfind at 0 checks that the file starts with the ';'-prefixed header, with every line ending in
  // CRLF.
  EXPECT_EQ(header.rfind(";" + std::string(64, '*') + "\r\n;<loggername>FileLog</loggername>\r\n;<logoptions>\r\n", 0), 0u);
  EXPECT_NE(header.find(";\t<maxfilesize>3000</maxfilesize>\r\n"), std::string::npos);
  EXPECT_NE(header.find(";Timestamp, CmpId, ClassId, ErrorId, InfoId, InfoText\r\n"), std::string::npos);
  LogAdd(file_log, 0x7001, LOG_ERROR, 3, 4, "first line\r\n");
  std::string text = folder.read("FileLog.log");
  // The entry line has the CmpId as 8-digit hex, class 4 for LOG_ERROR, then error 3, info 4 and
  // the text.
  EXPECT_NE(text.find(", 0x00007001, 4, 3, 4, first line\r\n"), std::string::npos) << text;
  // The options logged while the settings were read waited for the file to be attached.
  EXPECT_NE(text.find(", 0x00000013, 1, 0, 0, <MaxFileSize>3000</MaxFileSize>\r\n"), std::string::npos) << text;
  // The option lines stand before the first entry.
  EXPECT_LT(text.find("<MaxFileSize>3000</MaxFileSize>"), text.find("first line"));
  // Rotations take the free indexes 0, 1, 2 and then replace index 0.
  int n = 0;
  // Adds entries of about 100 characters until the file shrinks, which shows that its content was
  // moved aside and a new file begun. That takes roughly 30 entries at 3000 bytes.
  auto rotate_once = [&] {
    for (size_t before = folder.read("FileLog.log").size(); n < 1000; ++n) {
      LogAdd(file_log, 0x7001, LOG_INFO, 0, 0, "%s %d", std::string(100, 'x').c_str(), n + 1);
      size_t now = folder.read("FileLog.log").size();
      if (now < before) return;
      before = now;
    }
  };
  rotate_once();
  EXPECT_TRUE(folder.exists("FileLog_0.log"));
  EXPECT_FALSE(folder.exists("FileLog_1.log"));
  // The first rotated file holds the oldest content, including the first entry.
  EXPECT_NE(folder.read("FileLog_0.log").find("first line"), std::string::npos);
  rotate_once();
  EXPECT_TRUE(folder.exists("FileLog_1.log"));
  EXPECT_FALSE(folder.exists("FileLog_2.log"));
  rotate_once();
  EXPECT_TRUE(folder.exists("FileLog_2.log"));
  std::string zero = folder.read("FileLog_0.log"), one = folder.read("FileLog_1.log");
  // The fourth rotation finds 0, 1 and 2 taken. It replaces index 0, leaves 1 untouched, and never
  // makes index 3, since MaxFiles is 3.
  rotate_once();
  EXPECT_NE(folder.read("FileLog_0.log"), zero);
  EXPECT_EQ(folder.read("FileLog_1.log"), one);
  EXPECT_FALSE(folder.exists("FileLog_3.log"));
}

TEST_F(LogTest, ReopeningAnExistingLogFileAddsAHeaderAndNamesKeepTheirExtension) {
  const std::string settings =
      "[CmpLog]\nLogger.0.Name=PlcLog\nLogger.1.Name=trace.txt\nLogger.1.Type=0x2504\n"
      "Logger.1.Backend.0.ClassId=0x104\n";
  start(settings);
  // Stopping and restarting reopens the existing file. The old header stays and a second header
  // follows it, so the file is extended, not emptied.
  stop();
  start(settings);
  std::string text = folder.read("trace.txt");
  size_t first = text.find(";<loggername>trace.txt</loggername>");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(";<loggername>trace.txt</loggername>", first + 1), std::string::npos);
  EXPECT_FALSE(folder.exists("trace.txt.log"));
}
TEST_F(LogTest, OptionsAreLoggedAndWrittenOnlyForTheFlagsThatAreSet) {
  struct Case {
    const char* name;
    const char* type;
    std::vector<std::string> logged;  // the flag-dependent option lines, in their order
    const char* header_dump;
  };
  // Each row pairs a Type value with the option lines its logger must log and the dump line its
  // file header must show.
  const Case cases[] = {
      {"Cyclic", "0x2304", {"<type>normal</type>", "<timestamp>rtc high resolution</timestamp>", "<disableable>0</disableable>"},
       ";\t<dump>always</dump>\r\n"},
      {"OnRequest", "0x1011", {"<type>highspeed</type>", "<timestamp>rtc</timestamp>", "<disableable>1</disableable>",
                               "<dump>on request</dump>"}, ";\t<dump>on request</dump>\r\n"},
      {"OnClose", "0x0842", {"<type>safe</type>", "<timestamp>microseconds</timestamp>", "<disableable>1</disableable>",
                             "<dump>on close</dump>"}, ";\t<dump>on close</dump>\r\n"},
  };
  std::string settings = "[CmpLog]\nLogger.0.Name=PlcLog\n";
  int n = 1;
  for (const Case& c : cases) {
    // Extra loggers are numbered 1, 2 and 3, after the default logger at 0.
    std::string key = "Logger." + std::to_string(n++) + ".";
    settings += key + "Name=" + c.name + "\n" + key + "Type=" + c.type + "\n" + key + "Filter=0xFF\n" + key +
                "MaxEntries=40\n" + key + "Backend.0.ClassId=0x104\n";
  }
  start(settings);
  for (const Case& c : cases) {
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE logger = LogOpen(c.name, &r);
    ASSERT_EQ(r, ERR_OK) << c.name;
    // Every logger's options start with these two lines and end with the fixed tail below.
    // MaxFiles 3 and MaxFileSize 100000 appear although the settings never set them.
    std::vector<std::string> expected = {"<logoptions>", "<bEnable>1</bEnable>"};
    expected.insert(expected.end(), c.logged.begin(), c.logged.end());
    for (const char* line : {"<Filter>0x000000ff<Filter>", "<MaxEntries>40</MaxEntries>", "<MaxFiles>3</MaxFiles>",
                             "<MaxFileSize>100000</MaxFileSize>", "</logoptions>"})
      expected.push_back(line);
    // Filter 0xFF lets all option lines through, and 40 positions hold them all.
    EXPECT_EQ(log_texts(logger), expected) << c.name;
    // The header written to each logger's file shows the dump line for its type.
    EXPECT_NE(folder.read(std::string(c.name) + ".log").find(c.header_dump), std::string::npos) << c.name;
  }
}

TEST_F(LogTest, RingSizesFromTheSettingsKeepTheNewestEntriesInOrder) {
  start(
      "[CmpLog]\nLogger.0.Name=PlcLog\nLogger.0.MaxEntries=5\n"
      "Logger.1.Name=NoRing\nLogger.1.MaxEntries=0\n");
  // Six entries into five positions drop s1 and s2.
  for (int n = 1; n <= 6; ++n) LogAdd(nullptr, 0x7001, LOG_INFO, 0, 0, "s%d", n);
  // Five positions hold the four newest entries, oldest first.
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"s3", "s4", "s5", "s6"}));
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE no_ring = LogOpen("NoRing", &r);
  ASSERT_EQ(r, ERR_OK);
  LogOptions* options = nullptr;
  ASSERT_EQ(LogGetOptions(no_ring, &options), ERR_OK);
  EXPECT_EQ(options->iMaxEntries, 500);  // a ring of no entries is not taken
  // The entry is accepted and kept in the 500-entry ring.
  EXPECT_EQ(LogAdd(no_ring, 0x7001, LOG_INFO, 0, 0, "kept"), ERR_OK);
  EXPECT_TRUE(logged("kept", no_ring));
}

// A name longer than its field is refused whole, named in one line, and does not end the
// list: it also names the log file, and a cut one would write into another logger's.
TEST_F(LogTest, ALoggerNameLongerThanItsFieldIsRefusedNotCut) {
  // 40 characters is over the 31 allowed. cut is what a 31-character shortening would produce.
  const std::string long_name(40, 'L'), cut(31, 'L');
  start(
      "[CmpLog]\nLogger.0.Name=PlcLog\n"
      "Logger.1.Name=" + long_name + "\nLogger.1.Backend.0.ClassId=0x104\n"
      "Logger.2.Name=AfterTheLongName\n");
  EXPECT_TRUE(logged("Logger.1.Name is longer than 31 characters, no logger made: " + long_name));
  RTS_RESULT r = ERR_OK;
  // No logger exists under the shortened name.
  LogOpen(cut.c_str(), &r);
  EXPECT_NE(r, ERR_OK);
  // Gives any file backend something to write before the folder scan below.
  LogAdd(nullptr, 0x7001, LOG_INFO, 0, 0, "to every file");
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().find(cut), std::string::npos) << entry.path();
  // The refused name does not stop Logger.2 from being made.
  LogOpen("AfterTheLongName", &r);
  EXPECT_EQ(r, ERR_OK);
}

// A caller's name that fills the whole field has no end: it is refused, never cut to fit.
TEST_F(LogTest, ACreatedLoggerWhoseNameFillsItsFieldIsRefused) {
  start("[CmpLog]\nLogger.0.Name=PlcLog\n");
  struct Case {
    const char* what;
    std::size_t length;
    bool made;
  };
  // o is zeroed, so lengths below LOG_NAME_SIZE keep a terminating zero in the field. At
  // LOG_NAME_SIZE, memset fills every byte and none is left.
  for (const Case& c : {Case{"one under the field", LOG_NAME_SIZE - 2, true},
                        Case{"at the field", LOG_NAME_SIZE - 1, true}, Case{"over the field", LOG_NAME_SIZE, false}}) {
    SCOPED_TRACE(c.what);
    LogOptions o{};
    o.bEnable = 1;
    o.iMaxEntries = 10;
    std::memset(o.szName, 'N', c.length);
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE h = LogCreate(&o, &r);
    EXPECT_EQ(r, c.made ? ERR_OK : ERR_BUFFERSIZE);
    if (c.made) {
      // A made logger opens under its full name and returns the same handle.
      EXPECT_EQ(LogOpen(std::string(c.length, 'N').c_str(), &r), h);
      LogDelete(h);
    }
  }
  // The message quotes all LOG_NAME_SIZE characters of the field.
  EXPECT_TRUE(logged("Logger name longer than 31 characters, no logger made: " + std::string(LOG_NAME_SIZE, 'N')));
}

TEST_F(LogTest, ALogFileThatCannotBeMovedAsideKeepsItsEntries) {
  // The rotation target is a folder that cannot be replaced.
  std::filesystem::create_directories(folder.path() / "Stuck_0.log" / "inside");
  // MaxFileSize 600 with MaxFiles 1 makes the move to Stuck_0.log happen early and repeatedly.
  start("[CmpLog]\nLogger.0.Name=PlcLog\nLogger.1.Name=Stuck\nLogger.1.MaxFileSize=600\nLogger.1.MaxFiles=1\n"
        "Logger.1.Backend.0.ClassId=0x104\n");
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE stuck = LogOpen("Stuck", &r);
  // Ten entries of about 100 characters pass the 600-byte limit several times.
  for (int n = 1; n <= 10; ++n) LogAdd(stuck, 0x7001, LOG_INFO, 0, 0, "%s %d", std::string(100, 'y').c_str(), n);
  std::string text = folder.read("Stuck.log");
  // Every entry is still in Stuck.log: when the move is refused, the file keeps its entries and
  // grows.
  for (int n = 1; n <= 10; ++n)
    EXPECT_NE(text.find(std::string(100, 'y') + " " + std::to_string(n) + "\r\n"), std::string::npos) << n;
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Stuck_0.log"));
}

TEST_F(LogTest, DebugOutputBackendFormatsEachClass) {
  std::vector<std::string> lines;
  start();
  RTS_RESULT r = ERR_FAILED;
  // 0x10B is the class whose backend writes through the SysOut sink, as the lines below show.
  auto* instance = static_cast<IBase*>(CMCreateInstance(0x10B, &r));
  ASSERT_NE(instance, nullptr);
  auto* backend = static_cast<ICmpLogBackend*>(instance->QueryInterface(instance, ITFID_ICmpLogBackend, &r));
  ASSERT_NE(backend, nullptr);
  LogOptions o = logger_options("Plain", LT_TIMESTAMP_MS, 4);
  RTS_HANDLE plain = LogCreate(&o, &r);
  struct Case {
    RTS_HANDLE logger;
    RTS_UI32 cmpId, cls;
    const char* line;
  };
  // The calendar default logger prints 14 timestamp digits, the millisecond logger 8. Errors,
  // exceptions and warnings get ****, #### and !!!!. An unknown CmpId prints ***, and LOG_PRINT
  // prints only the text.
  const Case cases[] = {
      {nullptr, CMPID_CmpLog, LOG_ERROR, "00000000000042: Cmp=CmpLog, Class=4, Error=5, Info=6, pszInfo=**** text\n"},
      {nullptr, CMPID_CmpLog, LOG_EXCEPTION, "00000000000042: Cmp=CmpLog, Class=8, Error=5, Info=6, pszInfo=#### text\n"},
      {nullptr, CMPID_CmpLog, LOG_WARNING, "00000000000042: Cmp=CmpLog, Class=2, Error=5, Info=6, pszInfo=!!!! text\n"},
      {nullptr, 0x7777, LOG_INFO, "00000000000042: Cmp=***, Class=1, Error=5, Info=6, pszInfo= text\n"},
      {plain, CMPID_SysFile, LOG_INFO, "00000042: Cmp=SysFile, Class=1, Error=5, Info=6, pszInfo= text\n"},
      {nullptr, CMPID_CmpLog, LOG_PRINT, "text\n"},
  };
  SysOutSetSink([](void* c, const char* text) { static_cast<std::vector<std::string>*>(c)->push_back(text); }, &lines);
  for (const Case& c : cases) {
    LogEntry e{};
    e.tTimestamp = 42;
    e.CmpId = c.cmpId;
    e.iClassId = c.cls;
    e.iErrorId = 5;
    e.iInfoId = 6;
    std::strcpy(e.szInfo, "text");
    lines.clear();
    // The first argument is an arbitrary nonzero handle; the expected line depends only on the
    // logger and the entry.
    backend->write(reinterpret_cast<RTS_HANDLE>(RTS_UINTPTR{1}), c.logger, &e, &r);
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.line;
  }
  SysOutSetSink(nullptr, nullptr);
  LogDelete(plain);
  // The instance is freed under the class it was created from.
  CMDeleteInstance2(0x10B, instance);
}

// Cyclic dumping writes 4 entries per cycle; closing writes all that are left, whether the
// idle task ran before or not.
TEST_F(LogTest, DumpOnCloseWritesEveryEntryOfACyclicLogger) {
  start();
  // With 0 cycles, all 20 entries wait for close. With 2 cycles, 8 are dumped first and 12 remain.
  for (int cycles : {0, 2}) {
    const std::string name = "Closing" + std::to_string(cycles);
    // 50 positions hold all 20 entries, so none is overwritten before dumping.
    LogOptions o = logger_options(name.c_str(), LT_NORMAL | LT_DUMP_ASYNC | LT_DUMP_ON_CLOSE, 50, 0xFFFFFFFF);
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE l = LogCreate(&o, &r);
    ASSERT_EQ(r, ERR_OK);
    ASSERT_EQ(LogRegisterBackend(l, 0x104), ERR_OK);
    for (int n = 0; n < 20; ++n) LogAdd(l, 0x7001, LOG_INFO, 0, 0, "entry %02d.", n);
    for (int c = 0; c < cycles; ++c) CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
    ASSERT_EQ(LogDelete(l), ERR_OK);
    const std::string text = folder.read(name + ".log");
    for (int n = 0; n < 20; ++n) {
      char entry[16];
      std::snprintf(entry, sizeof entry, "entry %02d.", n);
      EXPECT_NE(text.find(entry), std::string::npos) << name << " lost " << entry;
    }
  }
}

// The handler makes and drops loggers (its log file, its destructor) while the idle task dumps
// the loggers with cyclic dumping every cycle: neither may meet a logger half made or gone.
TEST_F(LogTest, LoggersComeAndGoWhileTheIdleTaskDumps) {
  start();
  // Runs the cycle hook in a loop on its own thread. The destructor stops and joins it, so an
  // early ASSERT return still joins it before TearDown stops the runtime.
  struct Idle {
    std::atomic<bool> done{false};
    // Declared after done, so done is initialised before the thread reads it.
    std::thread thread{[this] {
      while (!done) CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
    }};
    ~Idle() {
      done = true;
      thread.join();
    }
  };
  auto idle = std::make_unique<Idle>();
  for (int round = 0; round < 100; ++round) {
    // Three names are reused, so each log file is reopened across rounds.
    const std::string name = "Come" + std::to_string(round % 3);
    LogOptions o = logger_options(name.c_str(), LT_NORMAL | LT_DUMP_ASYNC | LT_DUMP_ON_CLOSE, 8, 0xFFFFFFFF);
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE l = LogCreate(&o, &r);
    ASSERT_EQ(r, ERR_OK);
    EXPECT_EQ(LogRegisterBackend(l, 0x104), ERR_OK);  // a log file of its own
    for (int n = 0; n < 10; ++n) LogAdd(l, 0x7001, LOG_INFO, 0, 0, "round %d entry %d", round, n);
    EXPECT_EQ(LogDelete(l), ERR_OK);
    // After LogDelete the name no longer opens, even with the idle thread running.
    EXPECT_TRUE(rts_invalid(LogOpen(name.c_str(), &r)));
  }
  // Joins the idle thread before the files are read, so no dump writes during the checks.
  idle.reset();
  // Each name's file holds entries of its last round, written at the latest when it closed.
  for (int round = 97; round < 100; ++round)
    EXPECT_NE(folder.read("Come" + std::to_string(round % 3) + ".log").find("round " + std::to_string(round) + " entry"),
              std::string::npos);
}
// Registering a backend on every logger walks the list while other threads make and drop
// loggers: the walk may neither follow a logger that was freed nor miss the ones it keeps.
TEST_F(LogTest, ABackendForAllLoggersWhileLoggersComeAndGo) {
  start();
  RTS_RESULT r = ERR_FAILED;
  // Kept has no file backend of its own. It only gets one from the all-loggers registration with
  // 0x104 below.
  LogOptions kept = logger_options("Kept", LT_NORMAL | LT_DUMP_ON_CLOSE, 8, 0xFFFFFFFF);
  RTS_HANDLE keeper = LogCreate(&kept, &r);
  ASSERT_EQ(r, ERR_OK);
  std::atomic<bool> done{false};
  std::thread churn{[&] {
    for (int round = 0; !done; ++round) {
      const std::string name = "Churn" + std::to_string(round % 4);
      LogOptions o = logger_options(name.c_str(), LT_NORMAL, 8, 0xFFFFFFFF);
      RTS_RESULT cr = ERR_FAILED;
      RTS_HANDLE l = LogCreate(&o, &cr);
      // Only a logger that was actually made is deleted.
      if (cr == ERR_OK) LogDelete(l);
    }
  }};
  // 200 register/unregister walks over all loggers race against the churn thread.
  for (int n = 0; n < 200; ++n) {
    LogRegisterBackend(RTS_INVALID_HANDLE, CMPID_SysOut);
    LogUnregisterBackend(RTS_INVALID_HANDLE, CMPID_SysOut);
  }
  // Must succeed while loggers come and go. The entry later found in Kept.log shows the walk
  // reached Kept.
  EXPECT_EQ(LogRegisterBackend(RTS_INVALID_HANDLE, 0x104), ERR_OK);
  done = true;
  churn.join();
  LogAdd(keeper, 0x7001, LOG_INFO, 0, 0, "after the walks");
  // Deleting a logger with LT_DUMP_ON_CLOSE writes its remaining entries to Kept.log.
  EXPECT_EQ(LogDelete(keeper), ERR_OK);
  EXPECT_NE(folder.read("Kept.log").find("after the walks"), std::string::npos);
}
}  // namespace
