/*
 * Reads and sets the machine's wall clock and converts between three forms of it: 32-bit seconds
 * since 1970, 64-bit milliseconds since 1970, and broken-down RTS_SYSTIMEDATE records in UTC or
 * local time. The combined conversions are built from the simple ones, so a local date becomes
 * seconds by treating its fields as UTC and then removing the current zone offset. Setting the
 * clock, by the seconds, milliseconds or "rtc-set" command path, always goes through set_clock and
 * its settings check. Every function is published twice, to IEC callers and to C callers, through
 * the component description at the end.
 */
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/component.h"

namespace {
constexpr RTS_UI32 rtc_cmp_id = CMPID_SysTimeRtc;
// Each flag makes its "unavailable" message appear once per process, however often the call is
// refused.
std::atomic<bool> rtc_set_reported{false}, zone_reported{false};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int days_in(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is 1-based and must already be 1..12: a month of 0 or 13 would index past the table.
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// A date the conversions accept: from 1970 on (the times are unsigned), every field in range.
bool valid(const RTS_SYSTIMEDATE& d) {
  // The month range tests come before days_in, so && short-circuiting keeps its index in range;
  // day 29 of month 2 passes only in a leap year.
  return d.wYear >= 1970 && d.wMonth >= 1 && d.wMonth <= 12 && d.wDay >= 1 && d.wDay <= days_in(d.wYear, d.wMonth) &&
         d.wHour < 24 && d.wMinute < 60 && d.wSecond < 60 && d.wMilliseconds < 1000;
}

// Reads the seconds as UTC; false when gmtime_r cannot represent them.
bool break_down(RTS_I64 seconds, tm* out) {
  auto t = static_cast<time_t>(seconds);
  return gmtime_r(&t, out) != nullptr;
}

// Seconds to add to UTC for local time, as the zone stands now.
RTS_I64 local_offset() {
  // tm_gmtoff already includes any daylight shift in force now, so every conversion uses today's
  // offset, not the one valid at the converted time; 0 if localtime_r fails.
  time_t now = time(nullptr);
  tm local{};
  return localtime_r(&now, &local) ? RTS_I64(local.tm_gmtoff) : 0;
}

// Setting the machine's clock stays off unless the settings allow it: a runtime embedded in
// a desktop program has no business moving it (and tests must never).
RTS_RESULT set_clock(RTS_I64 ms) {
  RTS_I32 allowed = 0;
  // allowed starts at 0, so the clock stays untouched unless the lookup stores a nonzero value.
  SettgGetIntValue("SysTimeRtc", "Linux.AllowSetClock", &allowed, 0, 0);
  if (allowed == 0) {
    rts_log_unavailable_once(rtc_set_reported, rtc_cmp_id, "Setting the system clock");
    return ERR_NO_ACCESS;
  }
  // Splits milliseconds for timespec: 5123 ms becomes 5 s and 123000000 ns.
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  if (clock_settime(CLOCK_REALTIME, &ts) == 0) return ERR_OK;
  // EPERM (the process lacks the privilege) reports the same ERR_NO_ACCESS as a refusal by the
  // settings.
  return errno == EPERM ? ERR_NO_ACCESS : ERR_FAILED;
}
}  // namespace

// Never fails; the seconds are narrowed to 32 bits.
RTS_UI32 SysTimeRtcGet(RTS_RESULT* result) {
  rts_set_result(result, ERR_OK);
  return static_cast<RTS_UI32>(time(nullptr));
}

RTS_RESULT SysTimeRtcSet(RTS_UI32 t) { return set_clock(RTS_I64(t) * 1000); }

RTS_RESULT SysTimeRtcHighResGet(RTS_UI64* t) {
  if (t == nullptr) return ERR_PARAMETER;
  timespec ts{};
  // Milliseconds since 1970 on the settable real-time clock, not the monotonic runtime clock; the
  // sub-millisecond part is dropped.
  clock_gettime(CLOCK_REALTIME, &ts);
  *t = RTS_UI64(ts.tv_sec) * 1000u + RTS_UI64(ts.tv_nsec / 1000000);
  return ERR_OK;
}

RTS_RESULT SysTimeRtcHighResSet(RTS_UI64* t) {
  if (t == nullptr) return ERR_PARAMETER;
  return set_clock(RTS_I64(*t));
}

RTS_RESULT SysTimeRtcGetTimezone(RTS_SYSTIMEZONE* zone) {
  if (zone == nullptr) return ERR_PARAMETER;
  tzset();
  *zone = {};
  time_t now = time(nullptr);
  tm here{};
  localtime_r(&now, &here);
  // The standard offset is the smallest of the year (daylight time adds to it).
  RTS_I64 standard = here.tm_isdst > 0 ? here.tm_gmtoff - 3600 : here.tm_gmtoff;
  // Minutes to add to local standard time for UTC: tm_gmtoff 7200 during daylight time gives a
  // standard 3600 and iBias -60.
  zone->iBias = RTS_I16(-standard / 60);
  // tzname is filled by the tzset above; the copies are bounded by the field sizes.
  CMUtlSafeStrCpy(zone->szStandardName, sizeof zone->szStandardName, tzname[0]);
  CMUtlSafeStrCpy(zone->szDaylightName, sizeof zone->szDaylightName, tzname[1]);
  // The two transitions of this year, found day by day.
  tm first{};
  first.tm_year = here.tm_year;
  first.tm_mday = 1;
  first.tm_isdst = -1;
  // Midnight UTC on the first of January of the current year, the start of the daily scan.
  time_t day = timegm(&first);
  int previous = -1;
  // 367 midday-free samples at UTC midnights; a transition is recorded as the first sampled day
  // whose isdst differs, so the dates have day, not hour, resolution. Zones without daylight time
  // leave both dates and iDaylightBias at 0.
  for (int d = 0; d <= 366; ++d, day += 86400) {
    tm at{};
    localtime_r(&day, &at);
    if (previous >= 0 && at.tm_isdst != previous) {
      if (at.tm_isdst > 0) zone->ulDaylightDate = RTS_UI32(day);
      else zone->ulStandardDate = RTS_UI32(day);
      zone->iDaylightBias = -60;
    }
    previous = at.tm_isdst;
  }
  return ERR_OK;
}

RTS_RESULT SysTimeRtcSetTimezone(RTS_SYSTIMEZONE* zone) {
  if (zone == nullptr) return ERR_PARAMETER;
  rts_log_unavailable_once(zone_reported, rtc_cmp_id, "Setting the system time zone");
  return ERR_FAILED;
}

RTS_RESULT SysTimeRtcConvertUtcToLocal(RTS_UI32 utc, RTS_UI32* local) {
  if (local == nullptr) return ERR_PARAMETER;
  *local = utc == 0 ? 0 : RTS_UI32(RTS_I64(utc) + local_offset());
  return ERR_OK;
}

RTS_RESULT SysTimeRtcConvertLocalToUtc(RTS_UI32 local, RTS_UI32* utc) {
  if (utc == nullptr) return ERR_PARAMETER;
  *utc = local == 0 ? 0 : RTS_UI32(RTS_I64(local) - local_offset());
  return ERR_OK;
}

RTS_RESULT SysTimeRtcConvertUtcToDate(RTS_UI32 utc, RTS_SYSTIMEDATE* date) {
  tm t{};
  // Weekday runs Monday 1 to Sunday 7 and day of year from 1; milliseconds are always 0 here.
  if (date == nullptr || !break_down(utc, &t)) return ERR_PARAMETER;
  *date = {RTS_UI16(t.tm_year + 1900), RTS_UI16(t.tm_mon + 1), RTS_UI16(t.tm_mday), RTS_UI16(t.tm_hour),
           RTS_UI16(t.tm_min), RTS_UI16(t.tm_sec), 0, RTS_UI16(t.tm_wday == 0 ? 7 : t.tm_wday),
           RTS_UI16(t.tm_yday + 1)};
  return ERR_OK;
}

RTS_RESULT SysTimeRtcConvertHighResToDate(RTS_UI64* time, RTS_SYSTIMEDATE* date) {
  tm t{};
  // Seconds above 2^40 are refused before the narrowing to time_t; unlike
  // SysTimeRtcConvertUtcToDate, Sunday stays 0 and the day of year is left 0.
  if (time == nullptr || date == nullptr || *time / 1000 > RTS_UI64(1) << 40 || !break_down(RTS_I64(*time / 1000), &t))
    return ERR_PARAMETER;
  *date = {RTS_UI16(t.tm_year + 1900), RTS_UI16(t.tm_mon + 1), RTS_UI16(t.tm_mday), RTS_UI16(t.tm_hour),
           RTS_UI16(t.tm_min), RTS_UI16(t.tm_sec), RTS_UI16(*time % 1000), RTS_UI16(t.tm_wday), 0};
  return ERR_OK;
}

RTS_RESULT SysTimeRtcConvertDateToHighRes(RTS_SYSTIMEDATE* date, RTS_UI64* time) {
  if (date == nullptr || time == nullptr || !valid(*date)) return ERR_PARAMETER;
  tm t{};
  t.tm_year = date->wYear - 1900;
  t.tm_mon = date->wMonth - 1;
  t.tm_mday = date->wDay;
  t.tm_hour = date->wHour;
  t.tm_min = date->wMinute;
  t.tm_sec = date->wSecond;
  *time = RTS_UI64(timegm(&t)) * 1000u + date->wMilliseconds;
  return ERR_OK;
}

RTS_RESULT SysTimeRtcConvertDateToUtc(RTS_SYSTIMEDATE* date, RTS_UI32* utc) {
  RTS_UI64 ms = 0;
  if (utc == nullptr) return ERR_PARAMETER;
  // A null date is rejected inside SysTimeRtcConvertDateToHighRes.
  RTS_RESULT r = SysTimeRtcConvertDateToHighRes(date, &ms);
  if (r != ERR_OK || ms / 1000 > 0xFFFFFFFFu) return ERR_PARAMETER;  // beyond the unsigned seconds of 2106
  *utc = RTS_UI32(ms / 1000);
  return ERR_OK;
}

RTS_RESULT SysTimeRtcConvertHighResToLocal(RTS_UI64* time, RTS_SYSTIMEDATE* date) {
  // The seconds must fit 32 bits before the offset is applied; the millisecond part is put back
  // after the date is built.
  if (time == nullptr || date == nullptr || *time / 1000 > 0xFFFFFFFFu) return ERR_PARAMETER;
  RTS_UI32 local = 0;
  RTS_RESULT r = SysTimeRtcConvertUtcToLocal(RTS_UI32(*time / 1000), &local);
  if (r == ERR_OK) r = SysTimeRtcConvertUtcToDate(local, date);
  if (r == ERR_OK) date->wMilliseconds = RTS_UI16(*time % 1000);
  return r;
}

RTS_RESULT SysTimeRtcConvertLocalToHighRes(RTS_SYSTIMEDATE* date, RTS_UI64* time) {
  if (date == nullptr || time == nullptr) return ERR_PARAMETER;
  RTS_UI32 seconds = 0, utc = 0;
  // The local fields are first read as if UTC, then the offset is removed: local 12:00 with offset
  // 3600 gives 11:00 UTC.
  RTS_RESULT r = SysTimeRtcConvertDateToUtc(date, &seconds);
  if (r == ERR_OK) r = SysTimeRtcConvertLocalToUtc(seconds, &utc);
  if (r == ERR_OK) *time = RTS_UI64(utc) * 1000u + date->wMilliseconds;
  return r;
}

RTS_RESULT SysTimeRtcControl(RTS_I32 code, RTS_UI32* out) {
  // Only codes 0 and 1 are accepted, and both answer 1.
  if ((code != 0 && code != 1) || out == nullptr) return ERR_PARAMETER;
  *out = 1;
  return ERR_OK;
}

const char* const SysTimeRtcCommandHelp =
    "rtc-set\r\n\tSet UTC via DateTime string (see ISO 8601).\r\n\tRequired format: \"rtc-set YYYY-MM-DDThh:mm:ss[,sss]\"";

namespace {
// A fixed-width number field: "00" (or "000") is 0, anything else must read as a positive
// number within its range.
bool field(const char* text, int width, int low, int high, int* value) {
  // width is at most 4, so the 8-byte zeroed buffer always keeps a terminator for strtol.
  char digits[8] = {};
  std::memcpy(digits, text, RTS_SIZE(width));
  if (std::strspn(digits, "0") == RTS_SIZE(width)) {
    *value = 0;
    return low <= 0;
  }
  char* end = nullptr;
  long v = std::strtol(digits, &end, 10);
  *value = int(v);
  // "12" for a month passes; "1x" fails because strtol stops before the field's end.
  return end == digits + width && v > 0 && v >= low && v <= high;
}
}  // namespace

void SysTimeRtcCommandHandler(const char* command, const char* argument, char* reply, RTS_SIZE size) {
  // Cleared first, so every early return leaves an empty reply.
  if (reply && size) reply[0] = 0;
  if (command == nullptr || std::strcmp(command, "rtc-set") != 0 || argument == nullptr || argument[0] == 0) return;
  RTS_SIZE length = std::strlen(argument);
  // 19 characters without milliseconds, 23 with ",sss".
  if (length != 19 && length != 23) return;
  const char* a = argument;
  if (a[4] != '-' || a[7] != '-' || a[10] != 'T' || a[13] != ':' || a[16] != ':' || (length == 23 && a[19] != ',')) return;
  int year, month, day, hour, minute, second, ms = 0;
  // These ranges are looser than valid's (day 31 in any month, hour 24, second 60); such dates
  // parse here and then fail in SysTimeRtcConvertDateToHighRes, which yields the failure reply.
  if (!field(a, 4, 1, 9999, &year) || !field(a + 5, 2, 1, 12, &month) || !field(a + 8, 2, 1, 31, &day) ||
      !field(a + 11, 2, 0, 24, &hour) || !field(a + 14, 2, 0, 60, &minute) || !field(a + 17, 2, 0, 60, &second) ||
      (length == 23 && !field(a + 20, 3, 0, 999, &ms)))
    return;
  RTS_SYSTIMEDATE date{RTS_UI16(year), RTS_UI16(month), RTS_UI16(day), RTS_UI16(hour), RTS_UI16(minute),
                       RTS_UI16(second), RTS_UI16(ms), 0, 0};
  RTS_UI64 time = 0;
  // Large enough for each of the three messages below.
  char text[64];
  RTS_RESULT r = SysTimeRtcConvertDateToHighRes(&date, &time);
  if (r != ERR_OK) {
    CMUtlsnprintf(text, sizeof text, "SysTimeRtcConvertDateToHighRes failed: result=%ld\r\n", long(r));
  } else if ((r = SysTimeRtcHighResSet(&time)) != ERR_OK) {
    CMUtlsnprintf(text, sizeof text, "SysTimeRtcHighResSet failed: result=%ld\r\n", long(r));
  } else {
    CMUtlsnprintf(text, sizeof text, "RTC successfully set to %04d-%02d-%02dT%02d:%02d:%02d,%03dZ\r\n", year, month,
                  day, hour, minute, second, ms);
  }
  // The reply is cut to size by the bounded copy.
  if (reply && size) CMUtlSafeStrCpy(reply, size, text);
}

namespace {
// The IEC caller's dates are checked first: 1970 to 2038 only.
RTS_UI32 convertdatetoutc_iec(RTS_SYSTIMEDATE* date, RTS_RESULT* result) {
  // The all-ones value is what an IEC caller gets on any refusal; years after 2038 are refused
  // here although SysTimeRtcConvertDateToUtc itself accepts up to 2106.
  RTS_UI32 utc = 0xFFFFFFFFu;
  if (date == nullptr || date->wYear < 1970 || date->wYear > 2038 || !valid(*date)) {
    rts_set_result(result, ERR_PARAMETER);
    return utc;
  }
  rts_set_result(result, SysTimeRtcConvertDateToUtc(date, &utc));
  return utc;
}

constexpr RTS_UI32 RTC_V = 0x03050500;
const CMP_EXT_FUNCTION_REF rtc_iec_exports[] = {
    RTS_IEC_EXPORT("systimertcsettimezone", SysTimeRtcSetTimezone, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcset", SysTimeRtcSet, 0, RTC_V),
    RTS_IEC_EXPORT("systimertchighresset", SysTimeRtcHighResSet, 0, RTC_V),
    RTS_IEC_EXPORT("systimertchighresget", SysTimeRtcHighResGet, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcgettimezone", SysTimeRtcGetTimezone, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcget", SysTimeRtcGet, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcconvertutctolocal", SysTimeRtcConvertUtcToLocal, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcconvertutctodate", SysTimeRtcConvertUtcToDate, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcconvertlocaltoutc", SysTimeRtcConvertLocalToUtc, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcconvertlocaltohighres", SysTimeRtcConvertLocalToHighRes, 0x82603563, RTC_V),
    RTS_IEC_EXPORT("systimertcconverthighrestolocal", SysTimeRtcConvertHighResToLocal, 0x326AB8DF, RTC_V),
    RTS_IEC_EXPORT("systimertcconverthighrestodate", SysTimeRtcConvertHighResToDate, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcconvertdatetoutc", convertdatetoutc_iec, 0, RTC_V),
    RTS_IEC_EXPORT("systimertcconvertdatetohighres", SysTimeRtcConvertDateToHighRes, 0, RTC_V),
    RTS_IEC_EXPORT("systimertccontrol", SysTimeRtcControl, 0, RTC_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF rtc_c_exports[] = {
    RTS_C_EXPORT(SysTimeRtcGet), RTS_C_EXPORT(SysTimeRtcSet), RTS_C_EXPORT(SysTimeRtcHighResGet),
    RTS_C_EXPORT(SysTimeRtcHighResSet), RTS_C_EXPORT(SysTimeRtcGetTimezone), RTS_C_EXPORT(SysTimeRtcSetTimezone),
    RTS_C_EXPORT(SysTimeRtcConvertUtcToLocal), RTS_C_EXPORT(SysTimeRtcConvertLocalToUtc),
    RTS_C_EXPORT(SysTimeRtcConvertUtcToDate), RTS_C_EXPORT(SysTimeRtcConvertDateToUtc),
    RTS_C_EXPORT(SysTimeRtcConvertHighResToDate), RTS_C_EXPORT(SysTimeRtcConvertDateToHighRes),
    RTS_C_EXPORT(SysTimeRtcConvertHighResToLocal), RTS_C_EXPORT(SysTimeRtcConvertLocalToHighRes),
    RTS_C_EXPORT(SysTimeRtcControl), RTS_END_EXPORTS,
};
// Registers both export tables under this component's id.
ComponentDescription rtc_description{"SysTimeRtc", rtc_cmp_id, 0x03050C0A, rtc_iec_exports, rtc_c_exports};
}  // namespace

// Startup and shutdown are handled by the shared component template with the description above.
RTS_RESULT SysTimeRtc__Entry(CMInitStruct* init) { return RtsComponent<rtc_description>::Entry(init); }
