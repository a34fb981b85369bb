/*
 * Keeps the text of a formatted edit as a prefix, a value and a suffix, and turns typed
 * characters, deletions and setting changes into changes of the value. Display positions count
 * from the start of the prefix; edits go through m_steps so the owning window's overrides apply,
 * and most changes end in limit_check, which reformats and enforces the length limit. The numeric
 * engine rebuilds the value as grouped digits with a fixed fraction, keeps the sign in a prefix
 * and suffix built from a pattern around "1.1", and applies new settings by reloading the value
 * text. The currency engine puts its symbol where its patterns have '$'.
 */
#include "grid/ut_edit_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/number_locale.h"

namespace {
// The cast keeps negative char values out of isdigit, where they are undefined.
bool digit(char c) { return std::isdigit((unsigned char)c) != 0; }
} // namespace

// ---- the formatted edit

int ut_edit_engine::set_format(const std::string& format) {
  // A format without '#' is refused and nothing changes.
  if (format.find('#') == std::string::npos) return 0;
  std::string before, after;
  bool found = false;
  for (size_t i = 0; i < format.size(); ++i) {
    // "##" stands for a literal '#' and the first single '#' marks the value; for example "$##x#%"
    // gives prefix "$#x" and suffix "%".
    if (format[i] == '#' && i + 1 < format.size() && format[i + 1] == '#') {
      (found ? after : before) += '#';
      ++i;
    } else if (format[i] == '#') {
      found = true; // a later single '#' is dropped
    } else {
      (found ? after : before) += format[i];
    }
  }
  // A format of only "##" pairs has no value position: the current format is rebuilt and 0
  // returned.
  if (!found) {
    if (format != m_format) set_format(m_format);
    return 0;
  }
  // The value is emptied through the steps (the numeric engine also zeroes its number); the
  // format's own prefix and suffix are kept apart so sign patterns can be put around them later.
  m_steps->clear_all();
  m_format = format;
  m_formatPrefix = prefix = before;
  m_formatSuffix = suffix = after;
  limit_check();
  return 1;
}

void ut_edit_engine::clear_all() {
  prefix.clear();
  suffix.clear();
  value.clear();
}

void ut_edit_engine::clear_value(bool value_only) {
  if (value_only) value.clear();
  else m_steps->clear_all();
}

int ut_edit_engine::limit_check() {
  int change = m_steps->reformat();
  // Over the limit the value returns to the last accepted one; the length change returned is still
  // the one reformat reported.
  if (text_limit > 0 && int(m_steps->value_text().size()) > text_limit) value = last_accepted;
  last_accepted = value;
  return change;
}

int ut_edit_engine::set_value_text(const std::string& text, int index) {
  // The index may equal the length, which appends; value "123", index 1, text "ab" gives "1ab"
  // when overwriting and "1ab23" when inserting, and characters past the end are always inserted.
  if (index < 0 || index > int(value.size())) return 0;
  size_t at = size_t(index);
  for (char c : text) {
    if (insert_mode || at >= value.size()) value.insert(at, 1, c);
    else value[at] = c;
    ++at;
  }
  limit_check();
  return 1;
}

int ut_edit_engine::display_to_value(int pos) const {
  int p = int(prefix.size());
  // The position just after the value counts too; with prefix "$" and value "12", position 0 gives
  // -1, 3 gives 2 and 4 gives -1.
  return pos >= p && pos <= p + int(value.size()) ? pos - p : -1;
}

int ut_edit_engine::value_to_display(int index) const {
  return index >= 0 && index <= int(value.size()) ? int(prefix.size()) + index : -1;
}

bool ut_edit_engine::is_value_char_pos(int pos) const {
  int p = int(prefix.size());
  // The position after the last character is an edit position but not a value character, so
  // overwriting and deleting find nothing there.
  return pos >= p && pos < p + int(value.size());
}

bool ut_edit_engine::is_edit_pos(int pos) const { return display_to_value(pos) >= 0; }

int ut_edit_engine::next_edit_pos(int pos) const {
  int p = int(prefix.size());
  // Both this and prev_edit_pos clamp the position into [prefix end, value end].
  if (pos < p) return p;
  return std::min(pos, p + int(value.size()));
}

int ut_edit_engine::prev_edit_pos(int pos) const {
  int p = int(prefix.size());
  if (pos > p + int(value.size())) return p + int(value.size());
  return std::max(pos, p);
}

int ut_edit_engine::delete_range(int* start, int end, int) {
  if (!start) return 0;
  int deleted = 0;
  // Walking backwards, each erase shifts only positions already passed; positions the steps call
  // non-value (prefix, suffix, and for numbers the separators) are skipped, and *start is left as
  // given.
  for (int pos = end - 1; pos >= *start; --pos) {
    if (!m_steps->is_value_char_pos(pos)) continue;
    value.erase(size_t(pos) - prefix.size(), 1);
    ++deleted;
  }
  return deleted;
}

int ut_edit_engine::base_insert(int pos, char ch) {
  // A position outside the value moves to the nearest edit position; the position returned shifts
  // by reformat's length change, such as an added thousands separator.
  if (!m_steps->is_edit_pos(pos)) pos = m_steps->next_edit_pos(pos + 1);
  value.insert(size_t(pos) - prefix.size(), 1, ch);
  return pos + limit_check();
}

int ut_edit_engine::base_overwrite(int pos, char ch) {
  if (!m_steps->is_value_char_pos(pos)) pos = m_steps->next_edit_pos(pos + 1);
  if (!m_steps->is_value_char_pos(pos)) return -1; // overwriting never appends
  value[size_t(pos) - prefix.size()] = ch;
  return pos + limit_check();
}

int ut_edit_engine::insert_char(int pos, char ch) { return base_insert(pos, ch); }
int ut_edit_engine::overwrite_char(int pos, char ch) { return base_overwrite(pos, ch); }

ut_edit_engine::edit_result ut_edit_engine::type_char(unsigned ch, int start, int end) {
  edit_result r;
  // Control codes and characters above 255 give the default result.
  if (ch < 32 || ch > 255) return r;
  r.changed = true;
  if (end > start) {
    int s = start;
    // Flag 1 tells the numeric delete to leave reformatting to the character that follows.
    if (m_steps->delete_range(&s, end, 1) > 0) {
      int at = m_steps->next_edit_pos(s);
      edit_result again = type_char(ch, at, at); // the character against an empty selection
      again.changed = true;
      // If the character was then refused, the caret still goes to where the selection was.
      if (again.caret < 0) again.caret = at;
      return again;
    }
    // A selection without any value character is refused with a beep.
    r.beep = true;
    r.caret = m_steps->next_edit_pos(start);
    return r;
  }
  if (!m_steps->is_edit_pos(start)) {
    r.beep = true;
    r.caret = m_steps->next_edit_pos(start);
    return r;
  }
  int at = insert_mode ? m_steps->insert_char(start, char(ch)) : m_steps->overwrite_char(start, char(ch));
  r.beep = at < 0;
  // The caret goes after the character placed; a refusal beeps and leaves it in place.
  r.caret = at < 0 ? start : at + 1;
  return r;
}

ut_edit_engine::edit_result ut_edit_engine::backspace(int start, int end) {
  edit_result r;
  if (end > start) {
    int s = start;
    if (m_steps->delete_range(&s, end, 0) > 0) {
      r.caret = s;
      r.changed = true;
      return r;
    }
  }
  // Without a deletable selection, the nearest value character before the caret goes, passing over
  // separators and the prefix; none leaves the default result.
  for (int p = start - 1; p >= 0; --p) {
    int s = p;
    if (m_steps->delete_range(&s, p + 1, 0) > 0) {
      r.caret = s;
      r.changed = true;
      return r;
    }
  }
  return r;
}

ut_edit_engine::edit_result ut_edit_engine::delete_key(int start, int end) {
  edit_result r;
  // An empty selection covers one position, and the window slides right until something is deleted
  // or it passes the value's end; with prefix "$", value "1,234" and caret 2, [2,3) holds ',' and
  // [3,4) deletes '2'.
  if (end <= start) end = start + 1;
  const int last = int(prefix.size() + value.size());
  for (; end <= last; ++start, ++end) {
    int s = start;
    if (m_steps->delete_range(&s, end, 0) > 0) {
      r.caret = s;
      r.changed = true;
      return r;
    }
  }
  return r;
}

// ---- numbers

ut_numeric_engine::ut_numeric_engine() { set_format("#"); }

// Thousands separators are stripped only while grouping is on.
std::string ut_numeric_engine::value_text() const {
  if (grouping <= 0) return value;
  std::string out;
  for (char c : value)
    if (c != thousands) out += c;
  return out;
}

void ut_numeric_engine::clear_all() {
  ut_edit_engine::clear_all();
  m_number = 0;
}

bool ut_numeric_engine::is_value_char_pos(int pos) const {
  if (!ut_edit_engine::is_value_char_pos(pos)) return false;
  char c = value[size_t(pos) - prefix.size()];
  // Separators are not value characters, so deleting and overwriting pass over them.
  return c != thousands && c != decimal;
}

int ut_numeric_engine::reformat() {
  const int old = int(value.size());
  // A leading '-' in the value turns the sign on; otherwise the current sign stays.
  const bool minus = !value.empty() && value[0] == '-';
  // Only digits are kept; those after the last decimal separator form the fraction.
  const size_t sep = value.rfind(decimal);
  std::string whole, frac;
  for (size_t i = 0; i < value.size(); ++i) {
    if (!digit(value[i])) continue;
    (sep != std::string::npos && i > sep ? frac : whole) += value[i];
  }
  // Leading zeros are stripped down to one digit and the fraction is cut to decimals.
  bool has_sep = sep != std::string::npos;
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  if (int(frac.size()) > decimals) frac.resize(size_t(std::max(decimals, 0)));
  // Excess whole digits drop from the left, except for a lone "0"; max_whole below zero means no
  // limit.
  if (max_whole >= 0 && !(whole.size() && whole[0] == '0') && int(whole.size()) > max_whole)
    whole.erase(0, whole.size() - size_t(max_whole));
  // With decimals the fraction is padded and the separator always shown, and leading_zero decides
  // whether "0" stands before it; without decimals neither separator nor fraction remains.
  if (decimals > 0) {
    has_sep = true;
    while (int(frac.size()) < decimals) frac += '0';
    if (whole.empty() && leading_zero) whole = "0";
    if (whole == "0" && !leading_zero) whole.clear();
  } else {
    has_sep = false;
    frac.clear();
    if (whole.empty() && leading_zero) whole = "0";
  }
  std::string grouped;
  if (grouping > 0) {
    // A separator goes before each digit whose remaining count is a multiple of grouping:
    // "1234567" with 3 gives "1,234,567".
    for (size_t i = 0; i < whole.size(); ++i) {
      if (i > 0 && (whole.size() - i) % size_t(grouping) == 0) grouped += thousands;
      grouped += whole[i];
    }
  } else {
    grouped = whole;
  }
  value = grouped + (has_sep ? std::string(1, decimal) : "") + frac;
  sign(minus ? true : m_negative);
  // The number is parsed from the bare digits with '.', whatever the separator; "-01234.5" with
  // decimals 2, grouping 3, ',' and '.' becomes value "1,234.50" and magnitude 1234.5, signed by
  // m_negative.
  double magnitude = std::strtod(((whole.empty() ? "0" : whole) + "." + frac).c_str(), nullptr);
  m_number = m_negative ? -magnitude : magnitude;
  // Callers shift the caret by this length change.
  return int(value.size()) - old;
}

int ut_numeric_engine::set_negative(bool negative) {
  m_negative = negative;
  const int old = int(prefix.size());
  const std::string& pattern = negative ? negative_pattern : positive_pattern;
  // "1.1" marks where the number goes; a pattern without it goes wholly into the prefix.
  size_t at = pattern.find("1.1");
  if (at == std::string::npos) at = pattern.size();
  // With empty format prefix and suffix, the pattern "(1.1)" gives prefix "(" and suffix ")".
  prefix = m_formatPrefix + pattern.substr(0, at);
  suffix = (at + 3 <= pattern.size() ? pattern.substr(at + 3) : "") + m_formatSuffix;
  // The currency engine puts its symbol into the rebuilt prefix or suffix here.
  m_steps->on_format_changed();
  m_number = negative ? -std::fabs(m_number) : std::fabs(m_number);
  // process_char uses this prefix length change to keep the caret on the same value character.
  return int(prefix.size()) - old;
}

int ut_numeric_engine::set_positive_format(const std::string& pattern) {
  // A pattern without "1.1" is refused; the sign is set again so the rebuilt prefix and suffix
  // follow the new pattern.
  if (pattern.find("1.1") == std::string::npos) return 0;
  positive_pattern = pattern;
  sign(m_negative);
  return 1;
}

int ut_numeric_engine::set_negative_format(const std::string& pattern) {
  if (pattern.find("1.1") == std::string::npos) return 0;
  negative_pattern = pattern;
  sign(m_negative);
  return 1;
}

int ut_numeric_engine::find_char_in_value(char ch) const {
  size_t at = value.find(ch);
  return at == std::string::npos ? -1 : int(prefix.size() + at);
}

int ut_numeric_engine::whole_digit_count() const {
  size_t sep = value.find(decimal);
  int n = 0;
  // min covers a value without separator, where find answers npos.
  for (size_t i = 0; i < std::min(sep, value.size()); ++i) n += digit(value[i]);
  return n;
}

int ut_numeric_engine::fraction_digit_count() const {
  size_t sep = value.find(decimal);
  if (sep == std::string::npos) return 0;
  int n = 0;
  for (size_t i = sep + 1; i < value.size(); ++i) n += digit(value[i]);
  return n;
}

int ut_numeric_engine::process_char(int pos, char ch, bool overwrite) {
  const bool decimal_key = ch == decimal || (ch == '.' && point_key);
  if (!digit(ch) && !decimal_key && ch != '-') return -1;
  // A position outside the value is clamped into it.
  if (!m_steps->is_edit_pos(pos)) pos = m_steps->next_edit_pos(pos);
  const int first = int(prefix.size());
  // The '-' key flips the sign; type_char adds 1 to the caret, so this cancels it and adds the
  // prefix change: a prefix growing by "(" with pos 2 returns 2, caret 3.
  if (ch == '-') return pos + sign(!m_negative) - 1; // the caret keeps its place in the value
  if (decimal_key) {
    // Whole-number formats refuse the separator; when one is already there the caret just moves
    // past it.
    if (decimals == 0) return -1;
    if (value.find(decimal) == std::string::npos) {
      value += decimal;
      limit_check();
    }
    return find_char_in_value(decimal);
  }
  const int index = pos - first;
  // Inserting '0' before a leading digit is refused; overwriting removes that digit, and the caret
  // advances only when a zero or the separator is now first.
  if (ch == '0' && index == 0 && !value.empty() && digit(value[0])) {
    if (!overwrite) return -1;
    value.erase(0, 1);
    limit_check();
    return (!value.empty() && (value[0] == '0' || value[0] == decimal)) ? pos : -1;
  }
  if (index == 0 && !value.empty()) {
    // The separator is never typed over: overwriting it inserts before it, while inserting before
    // a leading '0' replaces that zero.
    if (overwrite && value[0] == decimal) return base_insert(pos, ch);
    if (!overwrite && value[0] == '0') return base_overwrite(pos, ch);
  }
  if (!overwrite) {
    size_t sep = value.find(decimal);
    if (sep == std::string::npos || index <= int(sep)) {
      // With the value "0" and the caret after it, the digit replaces the zero.
      if (value == "0") return base_overwrite(pos - 1, ch);
      // Whole digits are inserted while below max_whole, fraction digits while fewer than
      // decimals; otherwise the digit falls through to overwrite, so a full part is typed over.
      if (max_whole < 0 || whole_digit_count() < max_whole) return base_insert(pos, ch);
    } else if (fraction_digit_count() < decimals) {
      return base_insert(pos, ch);
    }
  }
  return base_overwrite(pos, ch);
}

int ut_numeric_engine::delete_range(int* start, int end, int flag) {
  if (!start) return 0;
  const int sep = find_char_in_value(decimal);
  // With the separator outside [*start, end] the deletion is plain, reformatting only for flag 0.
  if (sep < 0 || sep < *start || sep > end) {
    int deleted = ut_edit_engine::delete_range(start, end, flag);
    if (deleted && flag == 0) limit_check();
    return deleted;
  }
  // With the separator inside, the part after it goes first and then the part before, so the
  // separator stays; this path always reformats.
  int after = sep + 1;
  int deleted = ut_edit_engine::delete_range(&after, end, flag);
  deleted += ut_edit_engine::delete_range(start, sep, flag);
  if (deleted) limit_check();
  return deleted;
}

int ut_numeric_engine::set_value(double number) {
  if (!std::isfinite(number)) number = 0; // no digits to show for these
  m_number = number;
  m_negative = number < 0;
  char buffer[400];
  // Decimals are clamped to 0..30, which the buffer holds even for the largest double; -1234.5
  // with 2 decimals and ',' gives "-1234,50".
  std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 30), std::fabs(number));
  std::string text = buffer;
  size_t point = text.find('.');
  if (point != std::string::npos) text[point] = decimal;
  // The '-' makes reformat turn the sign on.
  if (m_negative) text.insert(0, 1, '-');
  value.clear();
  bool keep = insert_mode;
  insert_mode = true;
  set_value_text(text, 0);
  insert_mode = keep;
  sign(m_negative);
  return 1;
}

template <typename F> int ut_numeric_engine::reapply(F change) {
  // The text is read before the change because value_text strips only the current thousands
  // separator; reloading it lets reformat apply the new settings, so grouping 3 to 0 turns
  // "1,234.50" into "1234.50".
  std::string text = value_text();
  change();
  value.clear();
  bool keep = insert_mode;
  insert_mode = true;
  set_value_text(text, 0);
  insert_mode = keep;
  return 1;
}

int ut_numeric_engine::set_decimals(int n) {
  if (n < 0) return 0;
  // Negative counts are refused; an unchanged count reloads nothing.
  if (n == decimals) return 1;
  return reapply([&] { decimals = n; });
}

int ut_numeric_engine::set_grouping(int n) {
  if (n < 0) return 0;
  if (n == grouping) return 1;
  return reapply([&] { grouping = n; });
}

int ut_numeric_engine::set_max_whole_digits(int n) {
  // -1 means no limit on whole digits.
  if (n < -1) return 0;
  if (n == max_whole) return 1;
  return reapply([&] { max_whole = n; });
}

int ut_numeric_engine::set_leading_zero(bool flag) {
  if (flag == leading_zero) return 1;
  return reapply([&] { leading_zero = flag; });
}

int ut_numeric_engine::set_thousands_separator(char ch) {
  // A digit, '-', the decimal separator or NUL is refused.
  if (digit(ch) || ch == '-' || ch == decimal || ch == '\0') return 0;
  if (ch == thousands) return 1;
  return reapply([&] { thousands = ch; });
}

int ut_numeric_engine::set_decimal_separator(char ch) {
  if (digit(ch) || ch == '-' || ch == thousands || ch == '\0') return 0;
  size_t at = value.find(decimal);
  // The separator is replaced in place, without reformatting.
  if (at != std::string::npos) value[at] = ch;
  decimal = ch;
  return 1;
}

void ut_numeric_engine::apply_locale(char thousands_sep, char decimal_sep, int group, int digits, bool zero,
                                     const std::string& negative, const std::string& positive) {
  // A setting follows the locale only while the application left it as last read.
  auto follow = [](auto& current, auto& last, const auto& fresh) {
    // With decimals set to 4 while the locale last read gave 2, a new locale giving 3 records 3
    // but leaves decimals at 4.
    if (current == last) current = fresh;
    last = fresh;
  };
  // A missing thousands separator, or one equal to the decimal one, is ignored.
  if (thousands_sep && thousands_sep != decimal_sep) follow(thousands, m_locale.thousands, thousands_sep);
  if (decimal_sep) follow(decimal, m_locale.decimal, decimal_sep);
  follow(grouping, m_locale.grouping, group);
  follow(decimals, m_locale.decimals, digits);
  follow(leading_zero, m_locale.leading_zero, zero);
  follow(negative_pattern, m_locale.negative_pattern, negative);
  follow(positive_pattern, m_locale.positive_pattern, positive);
  // The value is reloaded so the new settings take effect.
  reapply([] {});
}

void ut_numeric_engine::init_locale(const number_locale& l) {
  static const char* const negatives[] = {"(1.1)", "-1.1", "- 1.1", "1.1-", "1.1 -"};
  // An out-of-range order falls back to index 1, "-1.1"; passing the current positive pattern
  // means the locale never changes it here.
  int order = l.negative_order >= 0 && l.negative_order < 5 ? l.negative_order : 1;
  apply_locale(l.thousands_separator.empty() ? '\0' : l.thousands_separator[0],
               l.decimal_separator.empty() ? '\0' : l.decimal_separator[0], l.grouping, l.decimals, l.leading_zero != 0,
               negatives[order], positive_pattern);
}

// ---- currency

ut_currency_engine::ut_currency_engine() {
  // The locale records equal the patterns, so the first locale read replaces them.
  negative_pattern = m_locale.negative_pattern = "($1.1)";
  positive_pattern = m_locale.positive_pattern = "$1.1";
  set_format("#");
}

void ut_currency_engine::init_locale(const number_locale& l) {
  static const char* const positives[] = {"$1.1", "1.1$", "$ 1.1", "1.1 $"};
  static const char* const negatives[] = {"($1.1)", "-$1.1", "$-1.1", "$1.1-", "(1.1$)", "-1.1$", "1.1-$", "1.1$-",
                                          "-1.1 $", "-$ 1.1", "1.1 $-", "$ 1.1-", "$ -1.1", "1.1- $", "($ 1.1)", "(1.1 $)"};
  // Out-of-range orders fall back to index 0.
  int positive = l.positive_currency_order >= 0 && l.positive_currency_order < 4 ? l.positive_currency_order : 0;
  int negative = l.negative_currency_order >= 0 && l.negative_currency_order < 16 ? l.negative_currency_order : 0;
  if (!l.currency_symbol.empty()) {
    // An empty locale symbol is ignored; otherwise the symbol follows the locale only while it is
    // unchanged since the last read.
    if (symbol == m_locale.symbol) symbol = l.currency_symbol;
    m_locale.symbol = l.currency_symbol;
  }
  apply_locale(l.currency_thousands_separator.empty() ? '\0' : l.currency_thousands_separator[0],
               l.currency_decimal_separator.empty() ? '\0' : l.currency_decimal_separator[0], l.currency_grouping,
               l.currency_decimals, l.leading_zero != 0, negatives[negative], positives[positive]);
}

void ut_currency_engine::on_format_changed() {
  const std::string& pattern = m_negative ? negative_pattern : positive_pattern;
  size_t dollar = pattern.find('$'), number = pattern.find("1.1");
  if (dollar == std::string::npos || number == std::string::npos) return;
  // In "($1.1)" the '$' sits at index 1 of the pattern prefix; in "1.1 $" it is at 4 - 3 = 1 of
  // the suffix " $".
  if (dollar < number) {
    size_t at = m_formatPrefix.size() + dollar;
    if (at < prefix.size()) prefix.replace(at, 1, symbol);
  } else {
    size_t at = dollar - (number + 3);
    if (at < suffix.size()) suffix.replace(at, 1, symbol);
  }
}

int ut_currency_engine::set_positive_format(const std::string& pattern) {
  // A currency pattern must also contain '$'.
  if (pattern.find('$') == std::string::npos) return 0;
  return ut_numeric_engine::set_positive_format(pattern);
}

int ut_currency_engine::set_negative_format(const std::string& pattern) {
  if (pattern.find('$') == std::string::npos) return 0;
  return ut_numeric_engine::set_negative_format(pattern);
}

int ut_currency_engine::set_currency_symbol(const std::string& s) {
  // An empty symbol is refused; reapply reloads the value once the symbol is set.
  if (s.empty()) return 0;
  return reapply([&] { symbol = s; });
}
