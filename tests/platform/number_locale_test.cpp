/*
 * Checks format_number against a locale that uses "," and "." as separators: rounding half up,
 * thousands grouping, the leading zero, where the minus sign goes, and refusal of malformed text.
 * It then checks that CMenu refuses items until CreatePopupMenu, and afterwards keeps, reports and
 * removes them by position or by command with no window behind it.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/menu.h"
#include "platform/number_locale.h"

namespace {
struct format_case {
  const char* value;
  int decimals;
  int leading_zero;
  int grouping;
  int negative_order;
  const char* expected; // null: the text is refused
};

class FormatNumber : public ::testing::TestWithParam<format_case> {};

TEST_P(FormatNumber, GroupsRoundsAndSigns) {
  const format_case& k = GetParam();
  number_locale l;
  l.thousands_separator = ",";
  l.decimal_separator = ".";
  l.leading_zero = k.leading_zero;
  l.grouping = k.grouping;
  l.negative_order = k.negative_order;
  // A sentinel value: a refused text must leave the output string exactly as it was.
  std::string out = "untouched";
  bool ok = format_number(k.value, k.decimals, l, out);
  if (!k.expected) {
    EXPECT_FALSE(ok) << k.value;
    EXPECT_EQ(out, "untouched");
  } else {
    EXPECT_TRUE(ok) << k.value;
    EXPECT_EQ(out, k.expected) << k.value;
  }
}

// Rounding carries through every digit, so "999.5" at 0 decimals becomes "1,000". "-0.001" at 2
// decimals rounds to zero and loses its sign. Grouping 0 writes no separators, and leading_zero 0
// keeps ".25" bare. Negative order 0 wraps the number in parentheses, while 2 and 4 put a spaced
// minus before or after it.
INSTANTIATE_TEST_SUITE_P(Cases, FormatNumber,
                         ::testing::Values(format_case{"1234567.891", 2, 1, 3, 1, "1,234,567.89"},
                                           format_case{"1234567.895", 2, 1, 3, 1, "1,234,567.90"},
                                           format_case{"999.5", 0, 1, 3, 1, "1,000"},
                                           format_case{".25", 2, 1, 3, 1, "0.25"},
                                           format_case{".25", 2, 0, 3, 1, ".25"},
                                           format_case{".5", 0, 1, 3, 1, "1"},
                                           format_case{"123456", 0, 1, 0, 1, "123456"},
                                           format_case{"-12", 1, 1, 3, 0, "(12.0)"},
                                           format_case{"-12", 1, 1, 3, 2, "- 12.0"},
                                           format_case{"-12", 1, 1, 3, 4, "12.0 -"},
                                           format_case{"-0.001", 2, 1, 3, 1, "0.00"},
                                           format_case{"12a", 0, 1, 3, 1, nullptr},
                                           format_case{"", 0, 1, 3, 1, nullptr},
                                           format_case{"1.2.3", 0, 1, 3, 1, nullptr}));

TEST(Menu, KeepsItsItemsWithoutAWindow) {
  CMenu menu;
  // Before CreatePopupMenu an append fails and the count reads -1, not 0.
  EXPECT_FALSE(menu.AppendMenu(MF_STRING, 1, "before creation"));
  EXPECT_EQ(menu.GetMenuItemCount(), -1);
  ASSERT_TRUE(menu.CreatePopupMenu());
  menu.AppendMenu(MF_STRING, 1000, "One");
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING, 1001, "Two");
  EXPECT_EQ(menu.GetMenuItemCount(), 3);
  EXPECT_EQ(menu.GetMenuString(2), "Two");
  // A separator reports ID 0, and a position past the end reports UINT(-1).
  EXPECT_EQ(menu.GetMenuItemID(1), 0u);
  EXPECT_EQ(menu.GetMenuItemID(7), UINT(-1));
  // Position 1 is the separator. Afterwards "Two" is removed through its command ID 1001, which
  // leaves only "One".
  EXPECT_TRUE(menu.RemoveMenu(1, MF_BYPOSITION));
  EXPECT_FALSE(menu.RemoveMenu(5, MF_BYPOSITION));
  EXPECT_TRUE(menu.RemoveMenu(1001, MF_BYCOMMAND));
  EXPECT_EQ(menu.GetMenuItemCount(), 1);
  EXPECT_FALSE(menu.TrackPopupMenu(0, 0, 0, nullptr)); // no owner window
}
} // namespace
