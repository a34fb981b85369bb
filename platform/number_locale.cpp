#include "platform/number_locale.h"

#include <cctype>
#include <climits>
#include <clocale>

namespace {
number_locale from_c_library() {
  number_locale l;
  if (const lconv* lc = std::localeconv()) {
    if (lc->decimal_point && *lc->decimal_point) l.decimal_separator = lc->decimal_point;
    l.thousands_separator = lc->thousands_sep ? lc->thousands_sep : "";
    l.grouping = (lc->grouping && *lc->grouping > 0 && *lc->grouping < 127) ? *lc->grouping : 3;
    if (lc->currency_symbol && *lc->currency_symbol) l.currency_symbol = lc->currency_symbol;
    if (lc->mon_decimal_point && *lc->mon_decimal_point) l.currency_decimal_separator = lc->mon_decimal_point;
    l.currency_thousands_separator = lc->mon_thousands_sep ? lc->mon_thousands_sep : "";
    if (lc->mon_grouping && *lc->mon_grouping > 0 && *lc->mon_grouping < 127) l.currency_grouping = *lc->mon_grouping;
    if (lc->frac_digits >= 0 && lc->frac_digits < 10) l.currency_decimals = lc->frac_digits;
    // The C library describes placement by flags; the currency orders number the same choices.
    if (lc->p_cs_precedes != CHAR_MAX)
      l.positive_currency_order = (lc->p_cs_precedes ? 0 : 1) + (lc->p_sep_by_space == 1 ? 2 : 0);
  }
  return l;
}

number_locale& current() {
  static number_locale l = from_c_library();
  return l;
}
} // namespace

const number_locale& user_number_locale() { return current(); }
void set_user_number_locale(const number_locale& locale) { current() = locale; }

bool format_number(const std::string& value, int decimals, const number_locale& locale, std::string& out) {
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && value[i] == '-') { negative = true; ++i; }
  std::string whole, frac;
  bool dot = false;
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c == '.' && !dot) { dot = true; continue; }
    if (!std::isdigit((unsigned char)c)) return false;
    (dot ? frac : whole) += c;
  }
  if (whole.empty() && frac.empty()) return false;
  if (decimals < 0) decimals = 0;
  // Round the digit string to the wanted decimals.
  std::string digits = whole + frac;
  size_t keep = whole.size() + size_t(decimals);
  bool round_up = frac.size() > size_t(decimals) && digits[keep] >= '5';
  digits.resize(std::min(digits.size(), keep));
  while (digits.size() < keep) digits += '0';
  if (round_up && digits.empty()) {
    digits = "1";
  } else if (round_up) {
    size_t k = digits.size();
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
  bool zero = whole.find_first_not_of('0') == std::string::npos && frac.find_first_not_of('0') == std::string::npos;
  std::string grouped;
  if (locale.grouping > 0 && whole.size() > size_t(locale.grouping)) {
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
  switch (locale.negative_order) {
    case 0: out = "(" + body + ")"; break;
    case 2: out = "- " + body; break;
    case 3: out = body + "-"; break;
    case 4: out = body + " -"; break;
    default: out = "-" + body; break;
  }
  return true;
}
