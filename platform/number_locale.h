#pragma once
// The user's number settings as a record that can be replaced (tests inject one,
// so number display does not depend on the machine), and number formatting by it.
#include <string>

struct number_locale {
  std::string decimal_separator = ".";
  std::string thousands_separator = ",";
  int grouping = 3;        // digits per group; 0 = no grouping
  int leading_zero = 1;    // "0.5" rather than ".5"
  int negative_order = 1;  // 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -"
  std::string currency_symbol = "$";
  int decimals = 2;                       // digits after the separator of plain numbers
  std::string currency_decimal_separator = ".";
  std::string currency_thousands_separator = ",";
  int currency_grouping = 3;
  int currency_decimals = 2;
  int positive_currency_order = 0;        // 0 "$1.1", 1 "1.1$", 2 "$ 1.1", 3 "1.1 $"
  int negative_currency_order = 0;        // 0 "($1.1)" to 15 "(1.1 $)", as the currency edit tables them
  // Date and time patterns: M/d/yyyy style date, h (12 h) or H (24 h) time with "tt" for AM/PM.
  std::string short_date = "M/d/yyyy";
  std::string time_format = "h:mm:ss tt";
  std::string am = "AM";
  std::string pm = "PM";
  std::string date_separator = "/";
  std::string time_separator = ":";
};

// The record in force; at start it is read from the user's locale (LC_ALL, LC_NUMERIC,
// LC_MONETARY, LC_TIME, LANG), whatever locale the process itself runs in.
const number_locale& user_number_locale();
void set_user_number_locale(const number_locale& locale);
// The record of a named locale ("" the user's); false when the system does not have it.
bool read_number_locale(const char* name, number_locale& out);

// Formats a plain number text ("-1234.5": optional '-', digits, optional '.' and digits)
// with the given number of decimals (rounded half away from zero), grouping,
// separators, leading zero and negative order. False for a text of another form.
bool format_number(const std::string& value, int decimals, const number_locale& locale, std::string& out);
