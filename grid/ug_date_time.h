#pragma once
// Date-time values as the cells keep them: days since 30 December 1899 with the
// time of day as the fraction, and their text in the user's locale.
#include <string>

struct number_locale;

namespace ug_date_time {
struct parts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};
double from_parts(int year, int month, int day, int hour, int minute, int second);
// False for a value outside the years 100 to 9999.
bool to_parts(double date, parts* out);
// The date, the time or both (a whole day shows no time, day 0 shows no date).
std::string format(double date, const number_locale& locale);
// Reads "date", "time" or "date time" as the locale writes them.
bool parse(const std::string& text, const number_locale& locale, double* out);
} // namespace ug_date_time
