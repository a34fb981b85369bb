/*
 * Table-driven checks of the gsd_parse_* helpers, which turn value text into unsigned and signed
 * numbers, flags and strings. Each case pairs an input with its expected result, and the input is
 * streamed into the failure message.
 */
#include <gtest/gtest.h>

#include <string>

#include "gsd/gsd_convert.h"

namespace {

// One row of the unsigned table.
struct unsigned_case {
  const char* text;
  std::uint32_t expected;
};

TEST(GsdConvert, UnsignedFollowsItsPrefix) {
  // Only a leading "0x" or "0X" switches to hexadecimal. A leading zero stays decimal ("017" is
  // 17), malformed text yields 0, and "-5" wraps to 2^32 - 5.
  const unsigned_case cases[] = {
      {"0x1F", 31},   {"0X1f", 31},         {"0x", 0},  {"017", 17},         {"-5", 4294967291u},
      {"255", 255},   {"0xFFFFFFFF", 0xFFFFFFFFu}, {"", 0}, {"abc", 0},       {"0", 0},
      {"0xg", 0},     {"00x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gsd_parse_unsigned(c.text), c.expected) << c.text;
}

TEST(GsdConvert, BooleansAreReadAsDecimal) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {{"2", true}, {"1", true}, {"0", false}, {"0x01", false}, {"", false}, {"-1", true}, {"x", false}};
  for (const auto& c : cases) {
    // out starts at the opposite of the expected value, so each case proves gsd_parse_bool
    // actually wrote it. "0x01" counts as false because the text is read as decimal.
    bool out = !c.expected;
    gsd_parse_bool(c.text, out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(GsdConvert, StringsLoseOneEnclosingQuoteAtEachEnd) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"\"abc\"", "abc"},      {"abc", "abc"},     {"\"abc", "abc"},  {"abc\"", "abc"},
      {"\"a\"b\"", "a\"b"},    {"\"", ""},         {"", ""},          {"\"\"", ""},
      {"\"\"x\"\"", "\"x\""},  {"\" padded \"", " padded "},
  };
  for (const auto& c : cases) {
    // Starting at "old" shows that the output is overwritten, even when the result is empty.
    std::string out = "old";
    gsd_parse_string(c.text, out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(GsdConvert, SignedTakesHexadecimalBitsAndDecimalSigns) {
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {{"-7", -7}, {"12", 12}, {"0xFFFFFFFF", -1}, {"0x10", 16}, {"0x", 0}, {"", 0}, {"-0x5", 0}};
  for (const auto& c : cases) EXPECT_EQ(gsd_parse_signed(c.text), c.expected) << c.text;
  EXPECT_EQ(gsd_parse_decimal("-42"), -42);
  // gsd_parse_decimal does not accept a hex prefix, so it stops at the 'x' and yields 0.
  EXPECT_EQ(gsd_parse_decimal("0x42"), 0);
  EXPECT_EQ(gsd_parse_decimal("007"), 7);
}

}  // namespace
