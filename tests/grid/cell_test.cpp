/*
 * Checks the cell object on its own, with no grid. Each property has a flag bit, and that bit
 * decides whether a getter answers the stored value or a default. Copies and merges carry
 * properties and owned memory in different ways, and both are checked. Number text,
 * string-to-number, booleans and times are checked under the locale that pinned_locale_test fixes,
 * and the parameterized cases override separators and the negative layout through use(). Every
 * table-driven case builds a fresh cell, so no case depends on another's state.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "grid/ugcell.h"
#include "locale_fixture.h"
#include "platform/gdi_object.h"

namespace {
// Turns a null text into "<null>", so an unset text compares as a string rather than as a null
// pointer.
std::string text_of(CUGCell& c) {
  const char* t = c.GetText();
  return t ? t : "<null>";
}

using CellTest = pinned_locale_test;

TEST_F(CellTest, NewCellAnswersTheDefaults) {
  CUGCell c;
  // The whole flag word is compared as one value; later tests clear it with SetPropertyFlags(0) so
  // that single bits can be seen.
  EXPECT_EQ(c.GetPropertyFlags(), 0x8008788u);
  EXPECT_EQ(c.GetDataType(), UGCELLDATA_STRING);
  EXPECT_EQ(c.GetAlignment(), UG_ALIGNLEFT);
  EXPECT_EQ(c.GetTextColor(), GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(c.GetBackColor(), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(c.GetHighlightTextColor(), GetSysColor(COLOR_HIGHLIGHTTEXT));
  EXPECT_EQ(c.GetHighlightBackColor(), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(c.GetVisualStyleKind(), XPCellTypeData);
  EXPECT_EQ(c.GetCellType(), 0);
  EXPECT_EQ(c.GetParam(), 0);
  EXPECT_EQ(c.GetCellTypeStyle(), 0);
  EXPECT_FALSE(c.GetReadOnly());
  EXPECT_EQ(c.GetText(), nullptr);
  EXPECT_EQ(c.GetMask(), nullptr);
  EXPECT_EQ(c.GetLabel(), nullptr);
  EXPECT_EQ(c.GetFont(), nullptr);
  EXPECT_EQ(c.m_useVisualStyle, 1);
}

// Every property: its bit, a setter, and what the getter answers when set and when cleared.
struct property_case {
  const char* name;
  std::uint32_t bit;
  void (*set)(CUGCell&);
  // The getter is widened to long long so that colours, enums, lengths and pointers all fit one
  // expected column.
  long long (*get)(const CUGCell&);
  long long when_set;
  long long when_clear;
};

// Pointers are compared as integers, which lets them sit in the long long column.
long long ptr(const void* p) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(p)); }
CPen a_pen(PS_SOLID, 1, RGB(1, 1, 1));
// The font and bitmap cases only store and compare these pointer values, so each value must be
// non-null to differ from the cleared answer 0.
CFont* const a_font = reinterpret_cast<CFont*>(std::intptr_t(0x1000));
CBitmap* const a_bitmap = reinterpret_cast<CBitmap*>(std::intptr_t(0x2000));

// The read-only setter takes 5 and answers 1, so any nonzero value reads back as 1. Mask and label
// answer their length, or -1 when null. The style cell points at the cell itself.
const property_case property_cases[] = {
    {"param", UGCELL_PARAM_SET, [](CUGCell& c) { c.SetParam(7); }, [](const CUGCell& c) -> long long { return c.GetParam(); }, 7, 0},
    {"cell type", UGCELL_CELLTYPE_SET, [](CUGCell& c) { c.SetCellType(3); }, [](const CUGCell& c) -> long long { return c.GetCellType(); }, 3, 0},
    {"cell type style", UGCELL_CELLTYPEEX_SET, [](CUGCell& c) { c.SetCellTypeStyle(0x4000); },
     [](const CUGCell& c) -> long long { return c.GetCellTypeStyle(); }, 0x4000, 0},
    {"text colour", UGCELL_TEXTCOLOR_SET, [](CUGCell& c) { c.SetTextColor(RGB(1, 2, 3)); },
     [](const CUGCell& c) -> long long { return c.GetTextColor(); }, RGB(1, 2, 3), GetSysColor(COLOR_WINDOWTEXT)},
    {"back colour", UGCELL_BACKCOLOR_SET, [](CUGCell& c) { c.SetBackColor(RGB(1, 2, 3)); },
     [](const CUGCell& c) -> long long { return c.GetBackColor(); }, RGB(1, 2, 3), GetSysColor(COLOR_WINDOW)},
    {"highlight text colour", UGCELL_HTEXTCOLOR_SET, [](CUGCell& c) { c.SetHighlightTextColor(RGB(1, 2, 3)); },
     [](const CUGCell& c) -> long long { return c.GetHighlightTextColor(); }, RGB(1, 2, 3), GetSysColor(COLOR_HIGHLIGHTTEXT)},
    {"highlight back colour", UGCELL_HBACKCOLOR_SET, [](CUGCell& c) { c.SetHighlightBackColor(RGB(1, 2, 3)); },
     [](const CUGCell& c) -> long long { return c.GetHighlightBackColor(); }, RGB(1, 2, 3), GetSysColor(COLOR_HIGHLIGHT)},
    {"border style", UGCELL_BORDERSTYLE_SET, [](CUGCell& c) { c.SetBorder(UG_BDR_RECESSED); },
     [](const CUGCell& c) -> long long { return c.GetBorder(); }, UG_BDR_RECESSED, 0},
    {"border pen", UGCELL_BORDER_SET, [](CUGCell& c) { c.SetBorderPen(&a_pen); },
     [](const CUGCell& c) -> long long { return ptr(c.GetBorderPen()); }, ptr(&a_pen), 0},
    {"font", UGCELL_FONT_SET, [](CUGCell& c) { c.SetFont(a_font); }, [](const CUGCell& c) -> long long { return ptr(c.GetFont()); },
     ptr(a_font), 0},
    {"bitmap", UGCELL_BITMAP_SET, [](CUGCell& c) { c.SetBitmap(a_bitmap); },
     [](const CUGCell& c) -> long long { return ptr(c.GetBitmap()); }, ptr(a_bitmap), 0},
    {"alignment", UGCELL_ALIGNMENT_SET, [](CUGCell& c) { c.SetAlignment(UG_ALIGNRIGHT); },
     [](const CUGCell& c) -> long long { return c.GetAlignment(); }, UG_ALIGNRIGHT, 0},
    {"read-only", UGCELL_READONLY_SET, [](CUGCell& c) { c.SetReadOnly(5); }, [](const CUGCell& c) -> long long { return c.GetReadOnly(); },
     1, 0},
    {"decimals", UGCELL_NUMBERDEC_SET, [](CUGCell& c) { c.SetDecimals(3); }, [](const CUGCell& c) -> long long { return c.GetDecimals(); },
     3, 0},
    {"data type", UGCELL_DATATYPE_SET, [](CUGCell& c) { c.SetDataType(UGCELLDATA_CURRENCY); },
     [](const CUGCell& c) -> long long { return c.GetDataType(); }, UGCELLDATA_CURRENCY, UGCELLDATA_STRING},
    {"mask", UGCELL_MASK_SET, [](CUGCell& c) { c.SetMask("##"); },
     [](const CUGCell& c) -> long long { return c.GetMask() ? (long long)std::strlen(c.GetMask()) : -1; }, 2, -1},
    {"label", UGCELL_LABEL_SET, [](CUGCell& c) { c.SetLabel("abc"); },
     [](const CUGCell& c) -> long long { return c.GetLabel() ? (long long)std::strlen(c.GetLabel()) : -1; }, 3, -1},
    {"style cell", UGCELL_STYLE_SET, [](CUGCell& c) { c.SetStyleCell(&c); },
     [](const CUGCell& c) -> long long { return c.GetStyleCell() != nullptr; }, 1, 0},
    {"join", UGCELL_JOIN_SET, [](CUGCell& c) { c.SetJoinInfo(TRUE, -1, -2); },
     [](const CUGCell& c) -> long long {
       // The join getter's return is a status rather than a value: 0 when the join is set, 1 when
       // it is not.
       BOOL origin;
       int col;
       long row;
       return c.GetJoinInfo(&origin, &col, &row);
     },
     0, 1},
};

// Each case starts from a cell with no flags, so after its setter the flag word must equal exactly
// that property's bit. Clearing the bit must bring back the default, and copies must follow the
// bit.
TEST_F(CellTest, EachPropertyIsSetOrNotSetByItsOwnBit) {
  for (const auto& k : property_cases) {
    CUGCell c;
    // A new cell already has several bits set, and they would hide the single bit the setter adds.
    c.SetPropertyFlags(0);
    k.set(c);
    EXPECT_EQ(c.GetPropertyFlags(), k.bit) << k.name; // one setter, one bit
    EXPECT_EQ(k.get(c), k.when_set) << k.name;
    c.ClearProperty(k.bit);
    EXPECT_EQ(k.get(c), k.when_clear) << k.name;
    // Copies carry it only while it is set.
    CUGCell to;
    to.SetPropertyFlags(0);
    // The source now lacks the bit, so the copy must answer the default as well; CopyFrom does not
    // carry a property whose bit is clear.
    to.CopyFrom(&c);
    EXPECT_EQ(k.get(to), k.when_clear) << k.name;
    // The bit is set back by hand, without calling the setter, and after a second copy the copy
    // must answer whatever the source now answers.
    c.SetPropertyFlags(k.bit);
    to.CopyFrom(&c);
    EXPECT_EQ(k.get(to), k.get(c)) << k.name;
  }
}

// Setting empty text removes the text property entirely: the text reads null, the number 0, the
// type string and the length 0.
TEST_F(CellTest, EmptyTextClearsTheTextProperty) {
  CUGCell c;
  c.SetText("abc");
  EXPECT_TRUE(c.IsPropertySet(UGCELL_TEXT_SET));
  c.SetText("");
  EXPECT_EQ(c.GetText(), nullptr);
  EXPECT_EQ(c.GetNumber(), 0);
  EXPECT_EQ(c.GetDataType(), UGCELLDATA_STRING);
  EXPECT_EQ(c.GetTextLength(), 0);
  // AppendText returns 1 when there is no text to append to and 0 when it appends, so "ab" plus
  // "cd" gives "abcd".
  EXPECT_EQ(c.AppendText("x"), 1); // nothing to append to
  c.SetText("ab");
  EXPECT_EQ(c.AppendText("cd"), 0);
  EXPECT_EQ(text_of(c), "abcd");
}

// Number display: (value, decimals or -1, no-localize flag, locale tweak, expected text).
struct number_case {
  double value;
  int decimals;
  // Raw sets UGCELL_DONOT_LOCALIZE, which drops grouping and, as the cases show, the zero before
  // the decimal point: 0.1 reads ".1".
  bool raw;
  const char* thousands;
  const char* decimal;
  // Picks the negative layout: in these cases 0 wraps the number in parentheses, 1 puts a minus in
  // front and 3 puts it after.
  int negative_order;
  const char* expected;
};

class NumberDisplay : public pinned_locale_test, public ::testing::WithParamInterface<number_case> {};

TEST_P(NumberDisplay, FollowsTheInjectedLocale) {
  const number_case& k = GetParam();
  number_locale l;
  l.thousands_separator = k.thousands;
  l.decimal_separator = k.decimal;
  l.negative_order = k.negative_order;
  // The locale is injected before the number is set, so the text read at the end is formatted with
  // these separators.
  use(l);
  CUGCell c;
  c.SetNumber(k.value);
  // Decimals of -1 leave the property unset, and the shortest text that gives the value back is
  // shown. A set count rounds instead: 2.675 at 0 places gives "3", and 999.999 at 2 places gives
  // "1,000.00", carrying into a new group.
  if (k.decimals >= 0) c.SetDecimals(k.decimals);
  if (k.raw) c.SetPropertyFlags(c.GetPropertyFlags() | UGCELL_DONOT_LOCALIZE);
  EXPECT_EQ(text_of(c), k.expected);
  EXPECT_EQ(c.GetDataType(), UGCELLDATA_NUMBER);
}

// 1e-25 shows as "0" while 1e-7 shows all seven places, and 1e20 prints all 21 digits grouped by
// threes rather than in exponent form.
INSTANTIATE_TEST_SUITE_P(Cases, NumberDisplay,
                         ::testing::Values(number_case{0, -1, false, ",", ".", 1, "0"},
                                           number_case{1234.5, -1, false, ",", ".", 1, "1,234.5"},
                                           number_case{1234.5, 2, false, ",", ".", 1, "1,234.50"},
                                           number_case{1234.5, -1, true, ",", ".", 1, "1234.5"},
                                           number_case{1234567.25, -1, false, ".", ",", 1, "1.234.567,25"},
                                           number_case{1234567.25, -1, false, " ", ",", 1, "1 234 567,25"},
                                           number_case{-1234.5, -1, false, ",", ".", 1, "-1,234.5"},
                                           number_case{-1234.5, -1, false, ",", ".", 0, "(1,234.5)"},
                                           number_case{-1234.5, -1, false, ",", ".", 3, "1,234.5-"},
                                           number_case{0.25, -1, false, ",", ".", 1, "0.25"},
                                           number_case{2.675, 0, false, ",", ".", 1, "3"},
                                           number_case{999.999, 2, false, ",", ".", 1, "1,000.00"},
                                           number_case{1234.5, -1, true, ".", ",", 1, "1234.5"},
                                           // No binary noise: the shortest digits that give the value back.
                                           number_case{0.1, -1, false, ",", ".", 1, "0.1"},
                                           number_case{1.1, -1, false, ",", ".", 1, "1.1"},
                                           number_case{-0.3, -1, false, ",", ".", 1, "-0.3"},
                                           number_case{1e-7, -1, false, ",", ".", 1, "0.0000001"},
                                           number_case{0.1, -1, true, ",", ".", 1, ".1"},
                                           number_case{1e-25, -1, false, ",", ".", 1, "0"},
                                           number_case{100, -1, false, ",", ".", 1, "100"},
                                           number_case{-1200, -1, true, ",", ".", 1, "-1200"},
                                           number_case{1e20, -1, false, ",", ".", 1, "100,000,000,000,000,000,000"}));

// Under the pinned locale the dollar sign and the comma are stripped. After the switch, the point
// groups, the comma is the decimal mark, and a trailing "EUR" with spaces around it is ignored.
// Text with no digits gives 0.
TEST_F(CellTest, StringToNumberUsesTheLocaleSeparatorsAndCurrency) {
  double v = 0;
  CUGCell::StringToNumber("$1,234.50", &v);
  EXPECT_DOUBLE_EQ(v, 1234.5);
  number_locale l;
  l.thousands_separator = ".";
  l.decimal_separator = ",";
  l.currency_symbol = "EUR";
  use(l);
  CUGCell::StringToNumber(" 1.234,5 EUR", &v);
  EXPECT_DOUBLE_EQ(v, 1234.5);
  CUGCell::StringToNumber("abc", &v);
  EXPECT_EQ(v, 0);
}

// The int and long forms of GetNumber truncate toward zero and return 0. The int form clamps to
// its range, so 1e12 gives 2147483647 and -1e12 gives the int minimum, while the long form keeps
// 1e12 whole. Not-a-number gives 0.
TEST_F(CellTest, IntegerFormsTruncateTowardZeroWithinTheirRange) {
  struct { double value; int as_int; long as_long; } cases[] = {
      {2.9, 2, 2},
      {-2.9, -2, -2},
      {1e12, 2147483647, 1000000000000L},
      {-1e12, -2147483647 - 1, -1000000000000L},
      {std::nan(""), 0, 0}, // no undefined conversion of not-a-number
  };
  for (const auto& k : cases) {
    CUGCell c;
    c.SetNumber(k.value);
    // The outputs start at -7, so a getter that left them untouched would fail every case.
    int i = -7;
    long l = -7;
    EXPECT_EQ(c.GetNumber(&i), 0);
    EXPECT_EQ(c.GetNumber(&l), 0);
    EXPECT_EQ(i, k.as_int) << k.value;
    EXPECT_EQ(l, k.as_long) << k.value;
  }
}

// SetBool stores the text "1" with the bool type. Read from text, GetBool takes "true" and "2" as
// true but "yes" as false, while StringToBool takes "yes" as TRUE.
TEST_F(CellTest, BoolsAndTheirTexts) {
  CUGCell c;
  c.SetBool(TRUE);
  EXPECT_EQ(text_of(c), "1");
  EXPECT_EQ(c.GetDataType(), UGCELLDATA_BOOL);
  EXPECT_TRUE(c.GetBool());
  c.SetText("true");
  EXPECT_TRUE(c.GetBool());
  c.SetText("yes");
  EXPECT_FALSE(c.GetBool());
  c.SetText("2");
  EXPECT_TRUE(c.GetBool());
  // b starts TRUE, so the FALSE cases show that StringToBool writes its output.
  BOOL b = TRUE;
  struct { const char* text; BOOL expected; } cases[] = {{"0", FALSE}, {"False", FALSE}, {"f", FALSE}, {"1", TRUE}, {"yes", TRUE}};
  for (auto& k : cases) {
    CUGCell::StringToBool(k.text, &b);
    EXPECT_EQ(b, k.expected) << k.text;
  }
}

// The grouped text "1,234.5" parses to a number and keeps its grouped text. As currency it reads
// "1234.50": two places, no grouping. Dates are month first, so "1/2/2000" becomes 2 January.
TEST_F(CellTest, DataTypeConversions) {
  CUGCell c;
  c.SetText("1,234.5");
  c.SetDataType(UGCELLDATA_NUMBER);
  EXPECT_DOUBLE_EQ(c.GetNumber(), 1234.5);
  EXPECT_EQ(text_of(c), "1,234.5");
  c.SetDataType(UGCELLDATA_CURRENCY);
  EXPECT_EQ(text_of(c), "1234.50");
  CUGCell money;
  money.SetText("$12.34");
  money.SetDataType(UGCELLDATA_CURRENCY);
  EXPECT_DOUBLE_EQ(money.GetNumber(), 12.34); // the fraction is kept
  CUGCell date;
  date.SetText("1/2/2000");
  date.SetDataType(UGCELLDATA_TIME);
  int s, mi, h, d, mo, y;
  date.GetTime(&s, &mi, &h, &d, &mo, &y);
  EXPECT_EQ(y, 2000);
  EXPECT_EQ(mo, 1);
  EXPECT_EQ(d, 2);
  // Same type with the bit set: nothing changes.
  CUGCell same;
  same.SetText("12");
  // Asking for the type the cell already has returns 0 and leaves the text as it was.
  EXPECT_EQ(same.SetDataType(UGCELLDATA_STRING), 0);
  EXPECT_EQ(text_of(same), "12");
}

// SetTime takes seconds, minutes, hours, day, month and year in that order. The text uses a
// 12-hour clock, so hour 15 reads 3 PM, and parsing that text gives the same six fields back.
TEST_F(CellTest, TimeRoundTripsThroughItsText) {
  CUGCell c;
  c.SetTime(5, 4, 15, 31, 12, 2026);
  EXPECT_EQ(text_of(c), "12/31/2026 3:04:05 PM");
  EXPECT_EQ(c.GetDataType(), UGCELLDATA_TIME);
  int s, mi, h, d, mo, y;
  EXPECT_EQ(c.GetTime(&s, &mi, &h, &d, &mo, &y), 0);
  EXPECT_EQ(std::make_tuple(s, mi, h, d, mo, y), std::make_tuple(5, 4, 15, 31, 12, 2026));
  CUGCell text;
  text.SetText("12/31/2026 3:04:05 PM");
  text.GetTime(&s, &mi, &h, &d, &mo, &y);
  EXPECT_EQ(std::make_tuple(s, mi, h, d, mo, y), std::make_tuple(5, 4, 15, 31, 12, 2026));
  // VariantToTime refuses 1e9 with 1. For 2.5 the whole part counts days from 30 December 1899,
  // the date day zero gives, which lands on 1 January 1900, and the half adds 12 hours.
  EXPECT_EQ(CUGCell::VariantToTime(1e9, &s, &mi, &h, &d, &mo, &y), 1);
  EXPECT_EQ(CUGCell::VariantToTime(2.5, &s, &mi, &h, &d, &mo, &y), 0);
  EXPECT_EQ(std::make_tuple(h, d, mo, y), std::make_tuple(12, 1, 1, 1900));
}

// A text that is no real date still returns 0 but gives day zero, 30 December 1899. 29 February is
// valid only in a leap year, and "13/1/2026" fails because the month comes first.
TEST_F(CellTest, TextsThatAreNoDateGiveDayZero) {
  struct { const char* text; int day, month, year; } cases[] = {
      {"2/29/2024", 29, 2, 2024}, // a leap year
      {"2/29/2023", 30, 12, 1899}, // no such day: not rolled into March
      {"4/31/2026", 30, 12, 1899},
      {"13/1/2026", 30, 12, 1899},
      {"12/31/2026", 31, 12, 2026},
  };
  for (const auto& k : cases) {
    CUGCell c;
    c.SetText(k.text);
    // The day, month and year start at -1, so the check proves that GetTime wrote them.
    int s, mi, h, d = -1, mo = -1, y = -1;
    EXPECT_EQ(c.GetTime(&s, &mi, &h, &d, &mo, &y), 0);
    EXPECT_EQ(std::make_tuple(d, mo, y), std::make_tuple(k.day, k.month, k.year)) << k.text;
  }
}

// A getter for an unset property returns 1 and leaves its outputs alone; once the property is set
// it returns 0 and fills them. SetBitmap(nullptr) clears the bit rather than storing null, and a
// cleared alignment answers 0.
TEST_F(CellTest, GettersFillOutParametersOnlyWhenSet) {
  CUGCell c;
  BOOL origin = 7;
  int dc = 7;
  long dr = 7;
  EXPECT_EQ(c.GetJoinInfo(&origin, &dc, &dr), 1);
  EXPECT_EQ(std::make_tuple(origin, dc, dr), std::make_tuple(7, 7, 7L));
  c.SetJoinInfo(TRUE, 2, 3);
  EXPECT_EQ(c.GetJoinInfo(&origin, &dc, &dr), 0);
  EXPECT_EQ(std::make_tuple(origin, dc, dr), std::make_tuple(1, 2, 3L));
  std::string mask = "keep";
  EXPECT_EQ(c.GetMask(&mask), 1);
  EXPECT_EQ(mask, "keep");
  c.SetBitmap(nullptr);
  EXPECT_FALSE(c.IsPropertySet(UGCELL_BITMAP_SET));
  c.ClearProperty(UGCELL_ALIGNMENT_SET);
  EXPECT_EQ(c.GetAlignment(), 0);
}

// MergeFrom moves only the properties flagged in the source and keeps the destination's others.
// CopyFrom replaces the whole cell, so the text goes and the flags become exactly the source's.
TEST_F(CellTest, MergeMovesOnlySetProperties) {
  CUGCell source;
  source.SetPropertyFlags(0);
  source.SetBackColor(RGB(1, 2, 3));
  CUGCell dest;
  dest.SetText("kept");
  dest.SetAlignment(UG_ALIGNRIGHT);
  dest.MergeFrom(&source);
  EXPECT_EQ(dest.GetBackColor(), RGB(1, 2, 3));
  EXPECT_EQ(text_of(dest), "kept");
  EXPECT_EQ(dest.GetAlignment(), UG_ALIGNRIGHT);

  CUGCell copy;
  copy.SetText("gone");
  copy.CopyFrom(&source);
  EXPECT_EQ(copy.GetPropertyFlags(), UGCELL_BACKCOLOR_SET);
  EXPECT_EQ(copy.GetText(), nullptr);
  EXPECT_EQ(copy.GetBackColor(), RGB(1, 2, 3));
}

TEST_F(CellTest, CopiesNeverShareOwnedMemory) {
  // Each cell owns its own block and saved copy: destroying one leaves the other intact
  // (the sanitizer build reports a double free or use after free here otherwise).
  auto source = std::make_unique<CUGCell>();
  // The source owns three things: the extra block, the text and a saved copy of the text. Each of
  // the three ways of copying is checked after the source is released and destroyed.
  auto* block = static_cast<char*>(source->AllocExtraMemory(16));
  ASSERT_NE(block, nullptr);
  std::strcpy(block, "payload");
  source->SetText("saved");
  source->SaveCopy();
  CUGCell dest;
  dest.CopyFrom(source.get());
  CUGCell merged;
  merged.MergeFrom(source.get());
  CUGCell assigned = *source;
  EXPECT_NE(dest.GetExtraMemory(), source->GetExtraMemory());
  EXPECT_EQ(dest.GetExtraMemorySize(), 16);
  // The source is released and destroyed first, so any block or saved copy still shared would be
  // read after it is freed by the checks below.
  source->ReleaseMemory();
  source.reset();
  for (CUGCell* c : {&dest, &merged, &assigned}) {
    ASSERT_NE(c->GetExtraMemory(), nullptr);
    EXPECT_STREQ(static_cast<char*>(c->GetExtraMemory()), "payload");
    ASSERT_NE(c->GetSavedCopy(), nullptr);
    c->SetText("changed");
    // RestoreCopy returns 0 and brings back the text saved before copying, which shows that each
    // copy holds its own saved copy.
    EXPECT_EQ(c->RestoreCopy(), 0);
    EXPECT_EQ(text_of(*c), "saved");
  }
  // A copy from a cell without a block leaves none behind; a merge keeps its own.
  CUGCell plain;
  dest.CopyFrom(&plain);
  EXPECT_EQ(dest.GetExtraMemory(), nullptr);
  // With every flag cleared, the merge carries nothing, so the merged cell's own block remains.
  plain.SetPropertyFlags(0);
  merged.MergeFrom(&plain);
  EXPECT_NE(merged.GetExtraMemory(), nullptr);
}

// Reset clears the properties and the cell type and hides the block: its pointer and size read
// null and 0, and FreeExtraMemory then returns 0.
TEST_F(CellTest, ResetKeepsTheBlockButHidesIt) {
  CUGCell c;
  c.AllocExtraMemory(8);
  c.SetText("x");
  c.SetCellType(3);
  c.Reset();
  EXPECT_EQ(c.GetExtraMemory(), nullptr);
  EXPECT_EQ(c.GetExtraMemorySize(), 0);
  EXPECT_EQ(c.GetCellType(), 0);
  EXPECT_EQ(c.GetText(), nullptr);
  EXPECT_EQ(c.FreeExtraMemory(), 0);
}

// The border pen and the style cell travel as addresses, so the copy points at the same objects.
// MergeTo from the style cell then pushes its text colour into the copy.
TEST_F(CellTest, NotOwnedObjectsTravelByReference) {
  CPen pen(PS_SOLID, 1, RGB(1, 1, 1));
  CUGCell style;
  style.SetPropertyFlags(0);
  style.SetTextColor(RGB(9, 9, 9));
  CUGCell c;
  c.SetBorderPen(&pen);
  c.SetStyleCell(&style);
  CUGCell d;
  d.CopyFrom(&c);
  EXPECT_EQ(d.GetBorderPen(), &pen);
  EXPECT_EQ(d.GetStyleCell(), &style);
  style.MergeTo(&d);
  EXPECT_EQ(d.GetTextColor(), RGB(9, 9, 9));
}
} // namespace
