/*
 * Builds number_locale records from the C library's locale data and formats plain digit strings
 * with one. read_number_locale reads the lconv of a named locale on the calling thread, plus date
 * and time separators taken from nl_langinfo patterns. current() holds the record in force, made
 * on first use from the user's locale, or from the process's localeconv when that locale cannot be
 * opened. format_number parses, rounds on the digit string itself, groups and applies the negative
 * order, with no floating point.
 */
#include "platform/number_locale.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <langinfo.h>
#include <locale.h>

namespace {
// A separator the edits can hold in one character: multi-byte ones (such as a narrow
// no-break space) become a plain space.
std::string single_char(const char* text, const std::string& fallback) {
  // Null gives the fallback; an empty text stays empty; a text longer than one byte whose first
  // byte is 0x80 or more becomes a space.
  if (!text) return fallback;
  std::string s = text;
  if (s.size() > 1 && (unsigned char)s[0] >= 0x80) return " ";
  return s;
}

// The first character of a date or time pattern that is not part of a field.
std::string pattern_separator(const char* pattern, const std::string& fallback) {
  // The character after each '%' is skipped, and so are letters, digits and bytes of 0x80 and
  // above: "%d.%m.%Y" gives "." and "%H:%M:%S" gives ":".
  for (const char* p = pattern; p && *p; ++p) {
    if (*p == '%') {
      if (*++p == '\0') break;
      continue;
    }
    if (!std::isalnum((unsigned char)*p) && (unsigned char)*p < 0x80) return std::string(1, *p);
  }
  return fallback;
}

// The C library describes the sign and symbol placement by flags; the currency edit
// numbers the same choices 0..15.
int negative_currency_order(int precedes, int space, int sign) {
  // Indexed [cs_precedes][sep_by_space][sign_posn], with sign_posn as the C library numbers it; a
  // sep_by_space of 2 counts as no space.
  static const int table[2][2][5] = {
      // sign: parentheses, before all, after all, before the symbol, after the symbol
      {{4, 5, 7, 6, 7}, {15, 8, 10, 13, 10}},  // symbol after the number (no space, space)
      {{0, 1, 3, 1, 2}, {14, 9, 11, 9, 12}},   // symbol before the number
  };
  // Any flag outside the table, CHAR_MAX among them, gives order 0.
  if (precedes < 0 || precedes > 1 || sign < 0 || sign > 4) return 0;
  return table[precedes][space == 1 ? 1 : 0][sign];
}

void fill_from(const lconv* lc, number_locale& l) {
  if (lc->decimal_point && *lc->decimal_point) l.decimal_separator = single_char(lc->decimal_point, ".");
  l.thousands_separator = single_char(lc->thousands_sep, "");
  // Only the first group size is used; an empty grouping, 0 or CHAR_MAX gives 3 for plain numbers,
  // while for currency it leaves the record's value.
  l.grouping = (lc->grouping && *lc->grouping > 0 && *lc->grouping < 127) ? *lc->grouping : 3;
  if (lc->currency_symbol && *lc->currency_symbol) l.currency_symbol = lc->currency_symbol;
  if (lc->mon_decimal_point && *lc->mon_decimal_point)
    l.currency_decimal_separator = single_char(lc->mon_decimal_point, ".");
  l.currency_thousands_separator = single_char(lc->mon_thousands_sep, "");
  if (lc->mon_grouping && *lc->mon_grouping > 0 && *lc->mon_grouping < 127) l.currency_grouping = *lc->mon_grouping;
  if (lc->frac_digits >= 0 && lc->frac_digits < 10) l.currency_decimals = lc->frac_digits;
  // CHAR_MAX means the locale gives no value, so the default order stays. Symbol before with a
  // space: 0 + 2 = 2, "$ 1.1".
  if (lc->p_cs_precedes != CHAR_MAX)
    l.positive_currency_order = (lc->p_cs_precedes ? 0 : 1) + (lc->p_sep_by_space == 1 ? 2 : 0);
  if (lc->n_cs_precedes != CHAR_MAX && lc->n_sign_posn != CHAR_MAX)
    l.negative_currency_order = negative_currency_order(lc->n_cs_precedes, lc->n_sep_by_space, lc->n_sign_posn);
}

number_locale from_user_locale() {
  number_locale l;
  // On the fallback the date and time separators keep their defaults.
  if (!read_number_locale("", l)) {
    if (const lconv* lc = std::localeconv()) fill_from(lc, l);
  }
  return l;
}

number_locale& current() {
  static number_locale l = from_user_locale();
  return l;
}
} // namespace

bool read_number_locale(const char* name, number_locale& out) {
  locale_t loc = newlocale(LC_ALL_MASK, name ? name : "", locale_t(0));
  if (!loc) return false;
  // Read on this thread only, in the named locale; the process locale stays as it is.
  locale_t old = uselocale(loc);
  number_locale l;
  if (const lconv* lc = std::localeconv()) fill_from(lc, l);
  l.date_separator = pattern_separator(nl_langinfo_l(D_FMT, loc), l.date_separator);
  l.time_separator = pattern_separator(nl_langinfo_l(T_FMT, loc), l.time_separator);
  uselocale(old);
  freelocale(loc);
  // out is written only on success.
  out = l;
  return true;
}

const number_locale& user_number_locale() { return current(); }
void set_user_number_locale(const number_locale& locale) { current() = locale; }

bool format_number(const std::string& value, int decimals, const number_locale& locale, std::string& out) {
  size_t i = 0;
  bool negative = false;
  // Only one leading '-' is allowed; a '+', a second '-' or a second '.' fails the digit test.
  if (i < value.size() && value[i] == '-') { negative = true; ++i; }
  std::string whole, frac;
  bool dot = false;
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c == '.' && !dot) { dot = true; continue; }
    if (!std::isdigit((unsigned char)c)) return false;
    (dot ? frac : whole) += c;
  }
  // "-" or "." alone fails; ".5" is taken with an empty whole part.
  if (whole.empty() && frac.empty()) return false;
  if (decimals < 0) decimals = 0;
  // Round the digit string to the wanted decimals.
  std::string digits = whole + frac;
  // keep counts the digits that survive, and the first dropped digit decides rounding: "12.345"
  // with 2 decimals gives digits "12345", keep 4, digits[4] '5', so "1234" becomes "1235", that is
  // "12" and "35".
  size_t keep = whole.size() + size_t(decimals);
  bool round_up = frac.size() > size_t(decimals) && digits[keep] >= '5';
  digits.resize(std::min(digits.size(), keep));
  while (digits.size() < keep) digits += '0';
  // Only when the whole part is empty and no decimals are kept: ".7" with 0 decimals gives "1".
  if (round_up && digits.empty()) {
    digits = "1";
  } else if (round_up) {
    size_t k = digits.size();
    // The carry turns 9s into 0s and adds a leading '1' when it runs off the front: "9.96" with 1
    // decimal gives "99", then "00", then "100", so "10.0".
    while (k > 0) {
      --k;
      if (digits[k] == '9') digits[k] = '0';
      else { ++digits[k]; break; }
      if (k == 0) { digits.insert(digits.begin(), '1'); ++keep; }
    }
  }
  size_t whole_len = digits.size() - size_t(decimals);
  whole = digits.substr(0, whole_len);
  frac = digits.substr(whole_len);
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  if (whole == "0" || whole.empty()) whole = locale.leading_zero ? "0" : "";
  // A value that rounds to zero loses its sign: "-0.001" with 2 decimals gives "0.00".
  bool zero = whole.find_first_not_of('0') == std::string::npos && frac.find_first_not_of('0') == std::string::npos;
  std::string grouped;
  if (locale.grouping > 0 && whole.size() > size_t(locale.grouping)) {
    // The first group takes the remainder: "1234567" in groups of 3 is "1", then ",234", ",567".
    size_t first = whole.size() % size_t(locale.grouping);
    if (first == 0) first = size_t(locale.grouping);
    grouped = whole.substr(0, first);
    for (size_t p = first; p < whole.size(); p += size_t(locale.grouping))
      grouped += locale.thousands_separator + whole.substr(p, size_t(locale.grouping));
  } else {
    grouped = whole;
  }
  std::string body = grouped;
  if (decimals > 0) body += locale.decimal_separator + frac;
  if (!negative || zero) { out = body; return true; }
  // Orders other than 0, 2, 3 and 4 all put a plain '-' in front.
  switch (locale.negative_order) {
    case 0: out = "(" + body + ")"; break;
    case 2: out = "- " + body; break;
    case 3: out = body + "-"; break;
    case 4: out = body + " -"; break;
    default: out = "-" + body; break;
  }
  return true;
}
