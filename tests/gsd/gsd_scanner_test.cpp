/*
 * Runs the scanner over text held in memory and checks the tokens it hands to the parser and the
 * lines it counts. Each scan starts from a fresh scanner, pulls tokens until end of input, keeps
 * the text only for tokens that carry one, and then releases the scanner again. The cases show the
 * scanner's rules: keywords match in any case, some only at the start of a line, strings,
 * sub-family texts, continuations and bytes it drops.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gsd/gsd_parser.hpp"
#include "gsd/gsd_scanner.hpp"

namespace {

// One token as the parser receives it; text only for the tokens that deliver one.
struct token {
  // The token number the scanner returns: a named token such as DECIMAL, or the character itself
  // for punctuation such as '='.
  int code;
  std::string text;
  // Defaulted member-wise equality, so EXPECT_EQ can compare whole token vectors.
  bool operator==(const token&) const = default;
};

// Lets gtest print a token as "code:text" when a comparison fails.
std::ostream& operator<<(std::ostream& out, const token& t) { return out << t.code << ":" << t.text; }

// Only these four tokens set the value; after any other token yygsd_lval still holds the last text
// (see KeywordsLeaveTheLastTextInPlace), so copying it for every token would attach old text to
// keywords.
bool carries_text(int code) { return code == DECIMAL || code == HEXADECIMAL || code == STR || code == SUB_FAMILY; }

struct scan_result {
  std::vector<token> tokens;
  // Value of yygsd_lineno after the last token, i.e. how many line feeds the scanner counted.
  int lines;
};

// Scans text from memory, afresh, the way a load begins: first line is line 0.
scan_result scan(const std::string& text) {
  // Drops any buffer and state left by an earlier scan, so one case cannot affect the next.
  yygsd_lex_destroy();
  yygsd__scan_bytes(text.data(), static_cast<int>(text.size()));
  yygsd_lineno = 0;
  scan_result result;
  // The scanner returns 0 at the end of the input, which ends the loop.
  for (int code = yygsd_lex(); code != 0; code = yygsd_lex())
    result.tokens.push_back({code, carries_text(code) ? yygsd_lval : ""});
  result.lines = yygsd_lineno;
  // Frees the memory buffer again once the scan is done.
  yygsd_lex_destroy();
  return result;
}

struct scanner_case {
  const char* name;
  std::string text;
  std::vector<token> expected;
};

class GsdScanner : public testing::TestWithParam<scanner_case> {};

// Compares only the tokens; line counts are checked in GsdScannerLines.
TEST_P(GsdScanner, Tokens) { EXPECT_EQ(scan(GetParam().text).tokens, GetParam().expected); }

const token eq{'=', ""};
token dec(const char* t) { return {DECIMAL, t}; }
token str(const char* t) { return {STR, t}; }
token sub(const char* t) { return {SUB_FAMILY, t}; }

// Notable rules fixed here: a line-start keyword after another word is dropped entirely while an
// anywhere keyword still matches, even inside longer words; baud-rate keywords need a full stop,
// not an underscore; a keyword swallows trailing letters but not digits; a string runs to the last
// quote on its line; a lone quote is dropped; after '@' the rest of the line, comment included, is
// one sub-family text; a carriage return alone does not start a new line.
INSTANTIATE_TEST_SUITE_P(
    Cases, GsdScanner,
    testing::Values(
        scanner_case{"IndentedLowerCaseKeyword", "   vendor_name = \"ACME\"", {{VENDOR_NAME, ""}, eq, str("\"ACME\"")}},
        scanner_case{"TabIndentedMixedCase", "\tGsd_ReViSion=5", {{GSD_REVISION, ""}, eq, dec("5")}},
        scanner_case{"LineStartKeywordAfterWordIsDropped", "x vendor_name = 1", {eq, dec("1")}},
        scanner_case{"AnywhereKeywordAfterWord", "x Value(3)", {{VALUE, ""}, {'(', ""}, dec("3"), {')', ""}}},
        scanner_case{"AnywhereKeywordsInsideOtherWords", "x Master_Diagnostic_Alarm_Supp\nDataF_ParamDescCRC",
                     {{DIAGNOSTIC_ALARM_SUPP, ""}, {F_PARAMDESCCRC, ""}}},
        scanner_case{"BlockKeywordsOnlyAtLineStart", "x Module x EndModule x Slot\n  module\n\tendmodule",
                     {{MODULE, ""}, {ENDMODULE, ""}}},
        scanner_case{"BaudRateWithFullStop", "mAxTsDr_9.6 = 60", {{MAXTSDR_9_6, ""}, eq, dec("60")}},
        scanner_case{"BaudRateWithUnderscoreIsNoKeyword", "MAXTSDR_9_6=60", {dec("9"), dec("6"), eq, dec("60")}},
        scanner_case{"BaudRateSupport", "1.5M_Supp=1\n12m_supp=1",
                     {{_1_5M_SUPP, ""}, eq, dec("1"), {_12M_SUPP, ""}, eq, dec("1")}},
        scanner_case{"DelayWithFullStop", "Transmission_Delay_187.5=1", {{TRANSMISSION_DELAY_187_5, ""}, eq, dec("1")}},
        scanner_case{"LeadingDigitKeyword", "24v_pins = 0", {{_24V_PINS, ""}, eq, dec("0")}},
        scanner_case{"HyphenatedKeyword", "tbase-dp = 1", {{TBASE_DP, ""}, eq, dec("1")}},
        scanner_case{"HyphenatedKeywordWithUnderscoreIsNoKeyword", "TBASE_DP = 1", {eq, dec("1")}},
        scanner_case{"AllHyphenatedSpellings", "JOKERBLOCK-DEF\nTDP-MIN\nTDP-MAX\nTBASE-IO\nTI-MIN\nTO-MIN",
                     {{JOKERBLOCK_DEF, ""}, {TDP_MIN, ""}, {TDP_MAX, ""}, {TBASE_IO, ""}, {TI_MIN, ""}, {TO_MIN, ""}}},
        scanner_case{"FileHeader", ";comment\n\n   #profibus_dp", {{PROFIBUS_DP, ""}}},
        scanner_case{"FileHeaderAfterByteOrderMark", "\xEF\xBB\xBF#PROFIBUS_DP", {}},
        scanner_case{"FileHeaderFollowedByVersion", "#PROFIBUS_DPV1", {{PROFIBUS_DP, ""}, dec("1")}},
        scanner_case{"KeywordSwallowsTrailingLetters", "Vendor_NameXYZ = 1", {{VENDOR_NAME, ""}, eq, dec("1")}},
        scanner_case{"KeywordFollowedByDigit", "Max_Module5", {{MAX_MODULE, ""}, dec("5")}},
        scanner_case{"LongerKeywordWins", "Revision_Number\nSlotDefinition\nUnit_Diag_Area_End\nRevision\nSlot",
                     {{REVISION_NUMBER, ""}, {SLOTDEFINITION, ""}, {UNIT_DIAG_AREA_END, ""}, {REVISION, ""}, {SLOT, ""}}},
        scanner_case{"UnknownWordWithText", "MyTexts", {{TEXT, ""}}},
        scanner_case{"KeywordsTheGrammarHasNoPlaceFor", "Prm_Text_Ref\nJokerblock-Def", {{PRM_TEXT_REF, ""}, {JOKERBLOCK_DEF, ""}}},
        scanner_case{"StringRunsToLastQuoteOfItsLine", "\"a\" ; \"b\"\n\"c\"", {str("\"a\" ; \"b\""), str("\"c\"")}},
        scanner_case{"EmptyString", "\"\"", {str("\"\"")}},
        scanner_case{"StringKeepsCarriageReturn", "\"a\r\"", {str("\"a\r\"")}},
        scanner_case{"LoneQuoteIsDropped", "\"abc\n=", {eq}},
        scanner_case{"Hexadecimal", "0Xab 0x1F", {{HEXADECIMAL, "0Xab"}, {HEXADECIMAL, "0x1F"}}},
        scanner_case{"HexadecimalPrefixWithoutDigit", "0x", {dec("0")}},
        scanner_case{"DecimalKeepsLeadingZeros", "007", {dec("007")}},
        scanner_case{"MinusBeforeDigits", "-5", {{'-', ""}, dec("5")}},
        scanner_case{"Punctuation", "=-(),@", {eq, {'-', ""}, {'(', ""}, {')', ""}, {',', ""}, {'@', ""}}},
        scanner_case{"SubFamilies", "3@TdF@Sub 1", {dec("3"), {'@', ""}, sub("TdF"), {'@', ""}, sub("Sub 1")}},
        scanner_case{"SubFamilyKeepsCommentAndTrailingBlanks", "@TdF ; note  \n",
                     {{'@', ""}, sub("TdF ; note  ")}},
        scanner_case{"SubFamilyTakesNumbersAndKeywords", "@12@Value",
                     {{'@', ""}, sub("12"), {'@', ""}, sub("Value")}},
        scanner_case{"SubFamilyEndsBeforeQuoteAndTilde", "@ab\"x\"\n@cd~", {{'@', ""}, sub("ab"), str("\"x\""), {'@', ""}, sub("cd")}},
        scanner_case{"SubFamilyOnNextLine", "@\nNext one\"", {{'@', ""}, sub("Next one")}},
        scanner_case{"SubFamilyModeEndsAfterOneText", "@a 1\n2", {{'@', ""}, sub("a 1"), dec("2")}},
        scanner_case{"CarriageReturnAloneKeepsTheLine", "#PROFIBUS_DP\rVendor_Name = \"x\"", {{PROFIBUS_DP, ""}, eq, str("\"x\"")}},
        scanner_case{"BinaryIsDropped", std::string("\0\x01\xff=\x7f", 5), {eq}}),
    [](const testing::TestParamInfo<scanner_case>& info) { return info.param.name; });

// "a\nb\r\n\\\r\nc" holds three line feeds, one inside a continuation, giving 3; carriage returns
// alone are never counted, giving 0; the string and comment line plus one empty line give 2.
TEST(GsdScannerLines, LineFeedsInLineEndsAndContinuationsAreCounted) {
  EXPECT_EQ(scan("a\nb\r\n\\\r\nc").lines, 3);
  EXPECT_EQ(scan("a\rb\rc").lines, 0);
  EXPECT_EQ(scan("\"x\";y\n\n").lines, 2);
}

TEST(GsdScannerLines, ContinuationJoinsLines) {
  // The keyword after a continuation is not at the start of a line any more.
  EXPECT_EQ(scan("Vendor_Name = \\\r\n\"x\"").tokens, (std::vector<token>{{VENDOR_NAME, ""}, eq, str("\"x\"")}));
}

// The value is read after the keyword token: it still holds the string text, which is why scan()
// ignores yygsd_lval for tokens without text.
TEST(GsdScannerValue, KeywordsLeaveTheLastTextInPlace) {
  // Cleans up whatever an earlier test left behind; the line count is not reset because this test
  // does not check lines.
  yygsd_lex_destroy();
  std::string text = "\"s\" Value";
  yygsd__scan_bytes(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(yygsd_lex(), STR);
  EXPECT_EQ(yygsd_lex(), VALUE);
  EXPECT_EQ(yygsd_lval, "\"s\"");
  yygsd_lex_destroy();
}

}  // namespace
