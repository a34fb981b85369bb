// The formatted, numeric and currency edit engines: prefix and suffix around the value,
// number normalising while typing, sign patterns and the injected locale record.
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "grid/ut_edit_engine.h"
#include "platform/number_locale.h"

namespace {
// Types the keys at the caret as the edit would ('\b' Backspace, '\x7f' Delete,
// '\x01' toggles insert mode, '\x02' Home, '\x03' End); the caret rests on edit positions.
int type(ut_edit_engine& e, const std::string& keys, int caret = -1) {
  // By default the caret starts at the first edit position, which is just after the prefix.
  if (caret < 0) caret = e.next_edit_pos(0);
  for (char k : keys) {
    ut_edit_engine::edit_result r;
    switch (k) {
      case '\b': r = e.backspace(caret, caret); break;
      case '\x7f': r = e.delete_key(caret, caret); break;
      // Mode toggles and caret jumps make no edit result, so continue skips the caret update
      // below.
      case '\x01': e.insert_mode = !e.insert_mode; continue;
      case '\x02': caret = e.next_edit_pos(0); continue;
      // A position far past any text makes prev_edit_pos answer the last edit position, after the
      // value.
      case '\x03': caret = e.prev_edit_pos(1 << 20); continue;
      // The cast keeps bytes above 127 from turning into negative character codes.
      default: r = e.type_char((unsigned char)k, caret, caret); break;
    }
    // A negative caret in the result leaves the caret where it was.
    if (r.caret >= 0) caret = e.next_edit_pos(r.caret);
  }
  return caret;
}

TEST(FormattedEdit, FormatsSplitIntoPrefixAndSuffix) {
  // A single '#' marks the value, and "##" stands for a literal '#', so "A##B#" splits into prefix
  // "A#B". "##" alone has no value mark and is refused with 0. A refused format keeps the previous
  // prefix and suffix, here the empty ones from "#".
  struct { const char* format; int rc; const char* prefix; const char* suffix; } cases[] = {
      {"Total: # kg", 1, "Total: ", " kg"}, {"A##B#", 1, "A#B", ""}, {"#", 1, "", ""},
      {"##", 0, "", ""},                    {"", 0, "", ""}, // the format before stays      {"<a&b> # \xc3\xa4", 1, "<a&b> ", " \xc3\xa4"},
  };
  // One engine is reused so that a refused format can be seen keeping the split set before it.
  ut_edit_engine e;
  for (auto& k : cases) {
    EXPECT_EQ(e.set_format(k.format), k.rc) << k.format;
    EXPECT_EQ(e.prefix, k.prefix) << k.format;
    EXPECT_EQ(e.suffix, k.suffix) << k.format;
  }
}

TEST(FormattedEdit, TheCaretStaysInTheValue) {
  ut_edit_engine e;
  e.set_format("Total: # kg");
  // The prefix "Total: " is 7 characters, so the value starts at 7, and after typing "12" the
  // caret is at 9.
  int caret = type(e, "12");
  EXPECT_EQ(e.display(), "Total: 12 kg");
  EXPECT_EQ(caret, 9);
  EXPECT_EQ(e.next_edit_pos(0), 7) << "Home lands before the 1";
  EXPECT_EQ(e.prev_edit_pos(12), 9) << "End lands after the 2";
  // Home puts the caret at 7, and Backspace there has no value character before it to delete.
  caret = type(e, "\x02\b", -1);
  EXPECT_EQ(e.display(), "Total: 12 kg") << "nothing before the value to delete";
  EXPECT_EQ(caret, 7);
  // Toggling switches into overwrite mode, and End puts the caret after the 2, so the 3 has
  // nothing to type over.
  type(e, "\x01\x03" "3");
  EXPECT_EQ(e.display(), "Total: 12 kg") << "overwrite never appends";
  // Still in overwrite mode, Delete at Home removes the 1.
  type(e, "\x02\x7f");
  EXPECT_EQ(e.display(), "Total: 2 kg");
  e.text_limit = 3;
  e.insert_mode = true;
  // Starting from "2": the 3 and the 4 give "234", which reaches the limit of 3, so the 5 and the
  // 6 leave it unchanged.
  type(e, "\x03" "3456");
  EXPECT_EQ(e.value, "234") << "a value past the limit falls back";
}

// setup may be empty, and it configures the fresh engine before the keys are typed.
struct number_case {
  const char* name;
  std::function<void(ut_numeric_engine&)> setup;
  const char* keys;
  const char* shown;
  double value;
};

class NumericTyping : public ::testing::TestWithParam<number_case> {};

TEST_P(NumericTyping, Shows) {
  const number_case& k = GetParam();
  ut_numeric_engine e;
  if (k.setup) k.setup(e);
  type(e, k.keys);
  EXPECT_EQ(e.display(), k.shown) << k.name;
  EXPECT_DOUBLE_EQ(e.get_value(), k.value) << k.name;
}

// The defaults give 2 decimals and ',' groups of three. For "separators stay on delete",
// "1,234.00" loses the 1 and then the 2 to the two Deletes at Home, and it regroups to "34.00".
INSTANTIATE_TEST_SUITE_P(
    Cases, NumericTyping,
    ::testing::Values(
        number_case{"one digit", {}, "5", "5.00", 5},
        number_case{"decimal key first", {}, ".", "0.00", 0},
        number_case{"grouping", {}, "9876", "9,876.00", 9876},
        number_case{"fraction digits", {}, "12.5", "12.50", 12.5},
        number_case{"the decimal key again only moves", {}, "1.2.3", "1.30", 1.3}, // a full fraction is typed over
        number_case{"sign pattern", [](ut_numeric_engine& e) { e.set_negative_format("(1.1)"); }, "12.5-", "(12.50)", -12.5},
        number_case{"sign twice", [](ut_numeric_engine& e) { e.set_negative_format("(1.1)"); }, "12.5--", "12.50", 12.5},
        number_case{"letters refused", {}, "1a2", "12.00", 12},
        number_case{"max whole digits types over", [](ut_numeric_engine& e) { e.set_max_whole_digits(3); }, "123\x02" "4", "423.00", 423},
        number_case{"no decimals", [](ut_numeric_engine& e) { e.set_decimals(0); }, "12.3", "123", 123},
        number_case{"no leading zero", [](ut_numeric_engine& e) { e.set_leading_zero(false); }, ".5", ".50", 0.5},
        number_case{"backspace regroups", {}, "12345\b", "1,234.00", 1234},
        number_case{"separators stay on delete", {}, "1234\x02\x7f\x7f", "34.00", 34}),
    [](const auto& info) {
      // Test names may hold only letters, digits and '_', so every other character becomes '_'.
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum((unsigned char)c)) c = '_';
      return n;
    });

TEST(NumericEdit, SetValueAndSettings) {
  ut_numeric_engine e;
  // The value is rounded to the 2 default decimals, so -1234.567 shows as "-1,234.57".
  e.set_value(-1234.567);
  EXPECT_EQ(e.display(), "-1,234.57");
  EXPECT_TRUE(e.is_negative());
  // A digit is refused as a thousands separator, and so is the current decimal separator.
  EXPECT_EQ(e.set_thousands_separator('5'), 0);
  EXPECT_EQ(e.set_thousands_separator('.'), 0) << "the decimal separator";
  EXPECT_EQ(e.set_thousands_separator(' '), 1);
  EXPECT_EQ(e.display(), "-1 234.57");
  EXPECT_EQ(e.set_decimal_separator(','), 1);
  EXPECT_EQ(e.display(), "-1 234,57");
  // A negative decimal count is refused, and 0 decimals drops the fraction and its separator.
  EXPECT_EQ(e.set_decimals(-1), 0);
  EXPECT_EQ(e.set_decimals(0), 1);
  EXPECT_EQ(e.display(), "-1 234");
  EXPECT_EQ(e.set_positive_format("no number"), 0);
  EXPECT_EQ(e.set_max_whole_digits(-2), 0);
  // NaN shows as "0" with no fraction, because the decimals are now 0.
  e.set_value(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(e.display(), "0");
  e.set_value(1e300); // far beyond any field: shown in full, never cut short in memory
  EXPECT_GT(e.value.size(), 300u);
}

TEST(NumericEdit, TheLocaleRecordDecides) {
  // negative_order 0 puts the number in brackets and 4 puts " -" after it. grouping 0 writes no
  // separators, and 3 decimals round .6789 up to .679.
  struct { const char* name; number_locale locale; double number; const char* shown; } cases[] = {
      {"defaults", {}, -1234.5, "-1,234.50"},
      {"comma decimals", [] { number_locale l; l.decimal_separator = ","; l.thousands_separator = "."; return l; }(), 1234.5, "1.234,50"},
      {"negative in brackets", [] { number_locale l; l.negative_order = 0; return l; }(), -2, "(2.00)"},
      {"sign after", [] { number_locale l; l.negative_order = 4; return l; }(), -2, "2.00 -"},
      {"no grouping, 3 decimals", [] { number_locale l; l.grouping = 0; l.decimals = 3; return l; }(), 12345.6789, "12345.679"},
  };
  for (auto& k : cases) {
    ut_numeric_engine e;
    e.init_locale(k.locale);
    e.set_value(k.number);
    EXPECT_EQ(e.display(), k.shown) << k.name;
  }
  // A setting the application changed survives a later locale read.
  ut_numeric_engine kept;
  // A value set before the locale read is kept, and the locale's 3 decimals do not replace it.
  kept.set_decimals(4);
  number_locale three;
  three.decimals = 3;
  kept.init_locale(three);
  EXPECT_EQ(kept.decimals, 4);
}

TEST(CurrencyEdit, SymbolPlacementByPatternAndLocale) {
  // The defaults put "$" first and show a negative in brackets. Positive order 3 places the symbol
  // after the number with a space, negative order 1 puts the minus before the symbol, and negative
  // order 8 gives "-7.00 kr".
  struct { const char* name; number_locale locale; double number; const char* shown; } cases[] = {
      {"defaults", {}, 1234.5, "$1,234.50"},
      {"negative defaults", {}, -3, "($3.00)"},
      {"after with a space", [] { number_locale l; l.currency_symbol = "EUR"; l.positive_currency_order = 3; return l; }(), 7, "7.00 EUR"},
      {"negative minus first", [] { number_locale l; l.negative_currency_order = 1; return l; }(), -7, "-$7.00"},
      {"negative order 8", [] { number_locale l; l.currency_symbol = "kr"; l.negative_currency_order = 8; return l; }(), -7, "-7.00 kr"},
      {"currency separators", [] { number_locale l; l.currency_decimal_separator = ","; l.currency_thousands_separator = " "; return l; }(), 1234.5, "$1 234,50"},
  };
  for (auto& k : cases) {
    ut_currency_engine e;
    e.init_locale(k.locale);
    e.set_value(k.number);
    EXPECT_EQ(e.display(), k.shown) << k.name;
  }
  ut_currency_engine e;
  // An empty symbol is refused, and the default symbol stays until "EUR" is accepted.
  EXPECT_EQ(e.set_currency_symbol(""), 0);
  EXPECT_EQ(e.set_currency_symbol("EUR"), 1);
  e.set_value(5);
  EXPECT_EQ(e.display(), "EUR5.00");
  // A positive format without '$' has no place for the symbol, so it is refused.
  EXPECT_EQ(e.set_positive_format("1.1"), 0) << "no symbol";
  EXPECT_EQ(e.set_positive_format("1.1 $"), 1);
  EXPECT_EQ(e.display(), "5.00 EUR");
}
} // namespace

#include "grid/ut_edit.h"
#include "locale_fixture.h"

namespace {
// Tests that install a number_locale with use before Initialize, which then takes its separators
// from it.
class NumericEditWindow : public pinned_locale_test {};

TEST_F(NumericEditWindow, TypedCharactersReachTheEngine) {
  number_locale comma;
  comma.decimal_separator = ",";
  comma.thousands_separator = ".";
  use(comma);
  CUTNumericEdit edit;
  edit.Initialize();
  // ',' is the decimal key under the comma record. 'x' is refused and counted as one beep.
  for (char c : std::string("1234,5x")) edit.TypeChar(UINT(c));
  EXPECT_EQ(edit.GetWindowText(), "1.234,50");
  EXPECT_DOUBLE_EQ(edit.GetValue(), 1234.5);
  EXPECT_EQ(edit.m_beeps, 1);
  edit.SetValue(-2);
  EXPECT_EQ(edit.GetWindowText(), "-2,00");
  CUTCurrencyEdit money;
  money.Initialize();
  money.SetValue(3.5);
  // The comma record changes only the number separators, so the currency edit keeps '.' and "$".
  EXPECT_EQ(money.GetWindowText(), "$3.50") << "currency keeps its own separators";
}

TEST_F(NumericEditWindow, SettingsReadBackFromTheLocaleAndTheSetters) {
  number_locale comma;
  comma.decimal_separator = ",";
  comma.thousands_separator = ".";
  // A grouping of 4 puts 123456.5 in groups of four digits: "12.3456,50".
  comma.grouping = 4;
  use(comma);
  CUTNumericEdit edit;
  edit.Initialize();
  EXPECT_EQ(edit.GetDecimalSeparator(), ',');
  EXPECT_EQ(edit.GetThousandsSeparator(), '.');
  EXPECT_EQ(edit.GetGrouping(), 4);
  EXPECT_EQ(edit.GetDecimals(), 2);
  EXPECT_TRUE(edit.GetLeadingZero());
  EXPECT_EQ(edit.GetMaxWholeDigits(), -1);
  edit.SetValue(123456.5);
  EXPECT_EQ(edit.GetWindowText(), "12.3456,50");
  // setter's answer -> what the getter says and the edit shows afterwards
  struct { const char* name; std::function<int()> set; std::function<bool()> read; int rc; const char* shown; } cases[] = {
      {"grouping", [&] { return edit.SetGrouping(3); }, [&] { return edit.GetGrouping() == 3; }, 1, "123.456,50"},
      {"thousands", [&] { return edit.SetThousandsSeparator(' '); }, [&] { return edit.GetThousandsSeparator() == ' '; }, 1, "123 456,50"},
      {"thousands refused", [&] { return edit.SetThousandsSeparator(','); }, [&] { return edit.GetThousandsSeparator() == ' '; }, 0, "123 456,50"},
      {"decimal", [&] { return edit.SetDecimalSeparator('/'); }, [&] { return edit.GetDecimalSeparator() == '/'; }, 1, "123 456/50"},
      {"whole digits", [&] { return edit.SetMaxWholeDigits(2); }, [&] { return edit.GetMaxWholeDigits() == 2; }, 1, "56/50"},
      {"leading zero", [&] { return edit.SetLeadingZero(FALSE); }, [&] { return !edit.GetLeadingZero(); }, 1, "56/50"},
  };
  // The cases run in order on one edit, each building on the one before. ',' is refused because it
  // is the decimal separator. Two whole digits keep only "56". Turning off the leading zero
  // changes nothing here, because the whole part is not zero.
  for (auto& c : cases) {
    EXPECT_EQ(c.set(), c.rc) << c.name;
    EXPECT_TRUE(c.read()) << c.name;
    EXPECT_EQ(edit.GetWindowText(), c.shown) << c.name;
  }
  edit.SetValue(0.25);
  // With the leading zero turned off, a zero whole part shows nothing before the '/' separator.
  EXPECT_EQ(edit.GetWindowText(), "/25");
}
} // namespace
