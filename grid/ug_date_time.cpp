/*
 * Converts between cell date-time numbers and calendar parts, and between those numbers and text
 * written in the user's locale. from_parts and to_parts count whole days from the epoch day and
 * keep the time of day as the fraction. format and parse build on them, using the locale's
 * short_date and time_format patterns and its am and pm markers. Both directions count days
 * through a year that starts in March, so the leap day always falls at the end of that year.
 */
#include "grid/ug_date_time.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "platform/number_locale.h"

namespace ug_date_time {
namespace {
constexpr double min_date = -657434.0; // 1 January 100
constexpr double max_date = 2958465.999999;

// Counts from a year that starts in March: January and February belong to the year before, so the
// leap day is the last day of the year. A trace of year 1970, month 1, day 1 returns 0.
long days_from_civil(long y, int m, int d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil: day 0 gives year 1970, month 1, day 1.
void civil_from_days(long z, int* y, int* m, int* d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long yy = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yy + (*m <= 2));
}

// Day number of 30 December 1899; from_parts subtracts it so that this day becomes 0.
const long epoch = days_from_civil(1899, 12, 30);

int days_in_month(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Pads only values below 10, so 7 becomes "07" and 12 stays "12".
std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Expands a pattern of M, d, y, h, H, m, s and tt runs.
std::string expand(const std::string& pattern, const parts& p, const number_locale& locale) {
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    switch (c) {
      case 'M': out += n >= 2 ? two(p.month) : std::to_string(p.month); break;
      case 'd': out += n >= 2 ? two(p.day) : std::to_string(p.day); break;
      case 'y': out += n >= 3 ? std::to_string(p.year) : two(p.year % 100); break;
      // Hour 0 shows as 12 and hour 13 as 1.
      case 'h': { int h = p.hour % 12 == 0 ? 12 : p.hour % 12; out += n >= 2 ? two(h) : std::to_string(h); break; }
      case 'H': out += n >= 2 ? two(p.hour) : std::to_string(p.hour); break;
      case 'm': out += n >= 2 ? two(p.minute) : std::to_string(p.minute); break;
      case 's': out += n >= 2 ? two(p.second) : std::to_string(p.second); break;
      case 't': out += p.hour < 12 ? locale.am : locale.pm; break;
      default: out.append(n, c); break;
    }
    i += n;
  }
  return out;
}

// Collects each run of digits as one number and skips everything else. A run is cut after 9 digits
// so that int cannot overflow, so "1234567890" gives 123456789 and then 0.
std::vector<int> numbers(const std::string& s) {
  std::vector<int> out;
  for (size_t i = 0; i < s.size();) {
    if (std::isdigit((unsigned char)s[i])) {
      int v = 0;
      size_t digits = 0;
      while (i < s.size() && std::isdigit((unsigned char)s[i]) && digits < 9) v = v * 10 + (s[i++] - '0'), ++digits;
      out.push_back(v);
    } else {
      ++i;
    }
  }
  return out;
}
} // namespace

// Before the epoch, the time is subtracted: day -1 at 06:00 gives -1.25, not -0.75.
double from_parts(int year, int month, int day, int hour, int minute, int second) {
  double days = double(days_from_civil(year, month, day) - epoch);
  double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  return days >= 0 ? days + time : days - time;
}

// The fraction's magnitude is the time whatever the sign, so -1.25 gives day -1 (29 December 1899)
// at 06:00.
bool to_parts(double date, parts* out) {
  if (!std::isfinite(date) || date < min_date || date > max_date) return false;
  double whole = std::trunc(date);
  double frac = std::fabs(date - whole);
  long seconds = std::lround(frac * 86400.0);
  // Rounding up to a full day moves one day away from zero and resets the time to 00:00.
  if (seconds >= 86400) { seconds -= 86400; whole += date >= 0 ? 1 : -1; }
  civil_from_days(long(whole) + epoch, &out->year, &out->month, &out->day);
  out->hour = int(seconds / 3600);
  out->minute = int(seconds / 60 % 60);
  out->second = int(seconds % 60);
  return true;
}

std::string format(double date, const number_locale& locale) {
  parts p;
  if (!to_parts(date, &p)) return {};
  // 1.5 shows the date and the time, 0.25 only the time, and 0.0 only the date.
  bool has_time = p.hour || p.minute || p.second;
  bool has_date = std::trunc(date) != 0;
  std::string out;
  if (has_date || !has_time) out = expand(locale.short_date, p, locale);
  if (has_time) out += (out.empty() ? "" : " ") + expand(locale.time_format, p, locale);
  return out;
}

bool parse(const std::string& text, const number_locale& locale, double* out) {
  // Splits at the last space before the first colon. "12/30/99 6:30 PM" gives "12/30/99" and "6:30
  // PM". With no space before the colon the whole text is the time, and with no colon it is the
  // date.
  size_t colon = text.find(':');
  std::string date_part = text, time_part;
  if (colon != std::string::npos) {
    size_t start = text.rfind(' ', colon);
    date_part = start == std::string::npos ? std::string() : text.substr(0, start);
    time_part = text.substr(start == std::string::npos ? 0 : start + 1);
  }
  // A time alone keeps the epoch day, so "6:00" gives 0.25.
  int year = 1899, month = 12, day = 30;
  std::vector<int> d = numbers(date_part);
  if (!d.empty()) {
    if (d.size() != 3) return false;
    // Field order as the locale's pattern gives it.
    std::string order;
    for (char c : locale.short_date)
      if ((c == 'M' || c == 'd' || c == 'y') && order.find(c) == std::string::npos) order += c;
    if (order.size() != 3) order = "Mdy";
    for (size_t i = 0; i < 3; ++i) {
      if (order[i] == 'M') month = d[i];
      else if (order[i] == 'd') day = d[i];
      else year = d[i] < 100 ? (d[i] < 30 ? 2000 + d[i] : 1900 + d[i]) : d[i];
    }
    // A day the month does not have is no date (it must not roll into the next month).
    if (month < 1 || month > 12 || day < 1 || year < 100 || year > 9999 || day > days_in_month(year, month)) return false;
  }
  int hour = 0, minute = 0, second = 0;
  if (!time_part.empty()) {
    std::vector<int> t = numbers(time_part);
    if (t.size() < 2 || t.size() > 3) return false;
    hour = t[0]; minute = t[1]; second = t.size() == 3 ? t[2] : 0;
    // "12:15 AM" becomes 0:15 and "1:00 PM" becomes 13:00. Hours are checked only after this
    // adjustment, so "13:00 PM" stays 13.
    bool pm = !locale.pm.empty() && time_part.find(locale.pm) != std::string::npos;
    bool am = !locale.am.empty() && time_part.find(locale.am) != std::string::npos;
    if (pm && hour < 12) hour += 12;
    if (am && hour == 12) hour = 0;
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  // Text without any number, such as an empty string, is no value.
  if (d.empty() && time_part.empty()) return false;
  *out = from_parts(year, month, day, hour, minute, second);
  return true;
}
} // namespace ug_date_time
