// The calendar clock: break-downs and conversions as tables, and the "rtc-set" command, which
// never moves this machine's clock (setting it is off unless the settings allow it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"
#include "runtime_fixture.h"

namespace {
// SetUp starts the runtime in the fresh, empty folder, so no settings file exists and every
// setting takes its default, which leaves clock setting off.
class RtcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK); }
  void TearDown() override { CMExit(); }
  RuntimeFolder folder;
};

TEST_F(RtcTest, UtcBreaksDownWithMondayOneAndDayOfYearFromOne) {
  struct Case {
    RTS_UI32 utc;
    RTS_SYSTIMEDATE date;
  };
  // Fields run year, month, day, hour, minute, second, millisecond, weekday (Monday 1 to Sunday
  // 7), day of year (from 1). The pair 0x7FFFFFFF/0x80000000 shows the seconds count as unsigned,
  // which reaches 2106 at 0xFFFFFFFF.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0, 4, 1}},
      {86400 * 3, {1970, 1, 4, 0, 0, 0, 0, 7, 4}},              // a Sunday
      {951782400, {2000, 2, 29, 0, 0, 0, 0, 2, 60}},            // leap day of a leap century
      {1709208000, {2024, 2, 29, 12, 0, 0, 0, 4, 60}},
      {1735689599, {2024, 12, 31, 23, 59, 59, 0, 2, 366}},      // last day of a leap year
      {0x7FFFFFFFu, {2038, 1, 19, 3, 14, 7, 0, 2, 19}},         // the last second of signed 32 bits
      {0x80000000u, {2038, 1, 19, 3, 14, 8, 0, 2, 19}},         // and the next: still a date here
      {2177452800u, {2039, 1, 1, 0, 0, 0, 0, 6, 1}},
      {0xFFFFFFFFu, {2106, 2, 7, 6, 28, 15, 0, 7, 38}},
  };
  for (const Case& c : cases) {
    // The date is zeroed first so that the whole-struct memcmp compares a known starting value in
    // every field.
    RTS_SYSTIMEDATE d{};
    ASSERT_EQ(SysTimeRtcConvertUtcToDate(c.utc, &d), ERR_OK) << c.utc;
    EXPECT_EQ(0, std::memcmp(&d, &c.date, sizeof d)) << c.utc << ": " << d.wYear << "-" << d.wMonth << "-" << d.wDay
                                                     << " dow " << d.wDayOfWeek << " doy " << d.wYday;
    // The way back starts from the expected date, including its weekday and day of year, and must
    // still land on the same second count.
    RTS_SYSTIMEDATE back = c.date;
    RTS_UI32 utc = 0;
    EXPECT_EQ(SysTimeRtcConvertDateToUtc(&back, &utc), ERR_OK) << c.utc;
    EXPECT_EQ(utc, c.utc);
  }
}

TEST_F(RtcTest, DatesOutsideTheCalendarAreRefused) {
  struct Case {
    RTS_SYSTIMEDATE date;
    RTS_RESULT result;
  };
  // Weekday and day of year are zero in every row, including the accepted ones, so those fields
  // are not checked on input. The century rule shows in 2100 being refused while 2000 is accepted,
  // and hour 24, minute 60, millisecond 1000 and any year before 1970 are refused.
  const Case cases[] = {
      {{2024, 2, 29, 0, 0, 0, 0, 0, 0}, ERR_OK},  {{2023, 2, 29, 0, 0, 0, 0, 0, 0}, ERR_PARAMETER},
      {{2100, 2, 29, 0, 0, 0, 0, 0, 0}, ERR_PARAMETER}, {{2000, 2, 29, 0, 0, 0, 0, 0, 0}, ERR_OK},
      {{2024, 4, 31, 0, 0, 0, 0, 0, 0}, ERR_PARAMETER}, {{2024, 13, 1, 0, 0, 0, 0, 0, 0}, ERR_PARAMETER},
      {{2024, 1, 1, 24, 0, 0, 0, 0, 0}, ERR_PARAMETER}, {{2024, 1, 1, 0, 60, 0, 0, 0, 0}, ERR_PARAMETER},
      {{2024, 1, 1, 0, 0, 0, 1000, 0, 0}, ERR_PARAMETER}, {{1969, 12, 31, 0, 0, 0, 0, 0, 0}, ERR_PARAMETER},
      {{2107, 1, 1, 0, 0, 0, 0, 0, 0}, ERR_PARAMETER},  // beyond the unsigned seconds
  };
  for (const Case& c : cases) {
    RTS_SYSTIMEDATE d = c.date;
    RTS_UI32 utc = 0;
    EXPECT_EQ(SysTimeRtcConvertDateToUtc(&d, &utc), c.result) << d.wYear << "-" << d.wMonth << "-" << d.wDay;
  }
}

TEST_F(RtcTest, HighResolutionKeepsMillisecondsAndSundayIsZero) {
  // 259200000 ms is exactly three days, 1970-01-04, a Sunday. Unlike the second-based break-down,
  // this one numbers Sunday 0 and leaves the day of year at 0.
  RTS_UI64 ms = 259200000;
  RTS_SYSTIMEDATE d{};
  EXPECT_EQ(SysTimeRtcConvertHighResToDate(&ms, &d), ERR_OK);
  EXPECT_EQ(d.wDay, 4);
  EXPECT_EQ(d.wDayOfWeek, 0);
  EXPECT_EQ(d.wYday, 0);
  RTS_SYSTIMEDATE one{1970, 1, 1, 0, 0, 1, 250, 0, 0};
  // 1 s plus 250 ms gives 1250 ms, while the second-based conversion drops the milliseconds and
  // gives 1.
  EXPECT_EQ(SysTimeRtcConvertDateToHighRes(&one, &ms), ERR_OK);
  EXPECT_EQ(ms, 1250u);
  RTS_UI32 utc = 99;
  EXPECT_EQ(SysTimeRtcConvertDateToUtc(&one, &utc), ERR_OK);
  EXPECT_EQ(utc, 1u);
  EXPECT_EQ(SysTimeRtcConvertHighResToDate(nullptr, &d), ERR_PARAMETER);
  RTS_UI64 now = 0;
  EXPECT_EQ(SysTimeRtcHighResGet(&now), ERR_OK);
  RTS_RESULT r = ERR_FAILED;
  // Both calls read the same wall clock; the 2-second tolerance covers a second boundary passing
  // between the two reads.
  EXPECT_NEAR(double(SysTimeRtcGet(&r)), double(now / 1000), 2.0);
}

TEST_F(RtcTest, LocalConversionsUseTheZoneOffsetAndKeepZero) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC-3", 1);  // three hours east, no daylight time
  tzset();
  RTS_UI32 out = 1;
  // Zero passes through unchanged instead of being shifted by the offset, while 1000000 gains 3 ×
  // 3600 = 10800 seconds.
  EXPECT_EQ(SysTimeRtcConvertUtcToLocal(0, &out), ERR_OK);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(SysTimeRtcConvertUtcToLocal(1000000, &out), ERR_OK);
  EXPECT_EQ(out, 1000000u + 3 * 3600);
  // Input and output are the same variable here, so the conversion has to read its input before it
  // writes the result.
  EXPECT_EQ(SysTimeRtcConvertLocalToUtc(out, &out), ERR_OK);
  EXPECT_EQ(out, 1000000u);
  // 1000000500 ms is 1000000 s plus 500 ms; 1000000 s is 11 days and 13:46:40, and three hours
  // east makes the local hour 16.
  RTS_UI64 ms = 1000000500;
  RTS_SYSTIMEDATE local{};
  EXPECT_EQ(SysTimeRtcConvertHighResToLocal(&ms, &local), ERR_OK);
  EXPECT_EQ(local.wHour, 16);  // 13:46:40 UTC
  EXPECT_EQ(local.wMilliseconds, 500);
  RTS_UI64 back = 0;
  EXPECT_EQ(SysTimeRtcConvertLocalToHighRes(&local, &back), ERR_OK);
  EXPECT_EQ(back, ms);
  RTS_SYSTIMEZONE zone{};
  EXPECT_EQ(SysTimeRtcGetTimezone(&zone), ERR_OK);
  // The bias counts minutes as UTC minus local time, so a zone three hours east gives -180;
  // changing the zone through the runtime is refused.
  EXPECT_EQ(zone.iBias, -180);
  EXPECT_STREQ(zone.szStandardName, "UTC");
  EXPECT_EQ(SysTimeRtcSetTimezone(&zone), ERR_FAILED);
  // TZ is put back and tzset called again so that later tests in the same process see the original
  // zone.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(RtcTest, IecDateCheckEndsIn2038) {
  RTS_VOID_FCTPTR fn = nullptr;
  // The IEC entry is looked up by its lowercase name and called with a single pointer to a
  // parameter record. The local struct must match that record's layout: date pointer, result
  // pointer, then the returned seconds.
  ASSERT_EQ(CMGetAPI2("systimertcconvertdatetoutc", &fn, CM_IMPORT_IEC, 0, 0), ERR_OK);
  struct {
    RTS_SYSTIMEDATE* date;
    RTS_RESULT* result;
    RTS_UI32 utc;
  } record{};
  // The IEC entry stops at 2038 even though the C conversion accepts dates up to 2106, and a
  // refused date returns 0xFFFFFFFF as its seconds.
  const std::pair<RTS_UI16, RTS_RESULT> years[] = {{2038, ERR_OK}, {2039, ERR_PARAMETER}, {1969, ERR_PARAMETER}};
  for (auto [year, expected] : years) {
    RTS_SYSTIMEDATE d{year, 1, 1, 0, 0, 0, 0, 0, 0};
    RTS_RESULT r = -1;
    // The record is rebuilt on every pass so that a seconds value left by the previous year cannot
    // satisfy the check.
    record = {&d, &r, 0};
    reinterpret_cast<void (*)(void*)>(fn)(&record);
    EXPECT_EQ(r, expected) << year;
    if (expected != ERR_OK) {
      EXPECT_EQ(record.utc, 0xFFFFFFFFu) << year;
    }
  }
  RTS_UI32 control = 0;
  EXPECT_EQ(SysTimeRtcControl(1, &control), ERR_OK);
  EXPECT_EQ(control, 1u);
  EXPECT_EQ(SysTimeRtcControl(2, &control), ERR_PARAMETER);
}

// The reply buffer starts as "untouched" so each row shows what the handler writes. Arguments must
// use two-digit fields, a 'T' separator and an optional three-digit ",mmm"; a malformed argument,
// an empty one, a year of 0000 or a command name in other case all leave an empty reply.
// Well-formed arguments reach the conversion or the set call and report its failure code.
TEST_F(RtcTest, RtcSetCommandChecksItsArgumentAndNeverMovesThisClock) {
  struct Case {
    const char* command;
    const char* argument;
    const char* reply;
  };
  const Case cases[] = {
      {"rtc-set", "2024-02-29T12:00:00,500", "SysTimeRtcHighResSet failed: result=25\r\n"},
      {"rtc-set", "2024-02-29T12:00:00", "SysTimeRtcHighResSet failed: result=25\r\n"},
      {"rtc-set", "2024-02-29T24:00:00", "SysTimeRtcConvertDateToHighRes failed: result=2\r\n"},
      {"rtc-set", "2024-2-29T12:00:00", ""},
      {"rtc-set", "2024-02-29T25:00:00", ""},
      {"rtc-set", "2024-02-29 12:00:00", ""},
      {"rtc-set", "0000-02-29T12:00:00", ""},
      {"rtc-set", "2024-02-29T12:00:00,50", ""},
      {"rtc-set", "", ""},
      {"RTC-SET", "2024-02-29T12:00:00", ""},
  };
  for (const Case& c : cases) {
    char reply[64] = "untouched";
    SysTimeRtcCommandHandler(c.command, c.argument, reply, sizeof reply);
    EXPECT_STREQ(reply, c.reply) << c.argument;
  }
  RTS_UI32 now = 0;
  // Setting the clock is refused with ERR_NO_ACCESS whatever the value, since no settings file
  // enables it.
  EXPECT_EQ(SysTimeRtcSet(now), ERR_NO_ACCESS);
  // The help text starts with the command's name followed by CRLF.
  EXPECT_EQ(std::string(SysTimeRtcCommandHelp).substr(0, 9), "rtc-set\r\n");
}
}  // namespace
