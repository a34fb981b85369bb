#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gsd/gsd_scanner.h"
#include "gsd_test_scan.h"

namespace {

using token = gsd_token;

gsd_scan_result scan(const std::string& text) { return gsd_scan(text); }

struct scanner_case {
  const char* name;
  std::string text;
  std::vector<token> expected;
};

class GsdScanner : public testing::TestWithParam<scanner_case> {};

TEST_P(GsdScanner, Tokens) { EXPECT_EQ(scan(GetParam().text).tokens, GetParam().expected); }

const token eq{'=', ""};
token dec(const char* t) { return {DECIMAL, t}; }
token str(const char* t) { return {STR, t}; }
token sub(const char* t) { return {SUB_FAMILY, t}; }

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

TEST(GsdScannerLines, LineFeedsInLineEndsAndContinuationsAreCounted) {
  EXPECT_EQ(scan("a\nb\r\n\\\r\nc").lines, 3);
  EXPECT_EQ(scan("a\rb\rc").lines, 0);
  EXPECT_EQ(scan("\"x\";y\n\n").lines, 2);
}

TEST(GsdScannerLines, FreeingTheScannerSetsTheCounterBackToOne) {
  gsd_scan("a\n\n\n");
  EXPECT_EQ(yygsd_get_lineno(), 1);
}

TEST(GsdScannerLines, ContinuationJoinsLines) {
  EXPECT_EQ(scan("Vendor_Name = \\\r\n\"x\"").tokens, (std::vector<token>{{VENDOR_NAME, ""}, eq, str("\"x\"")}));
  // A continuation ends in a line feed like any line end, so what follows it starts a line;
  // one that ends in a carriage return alone does not.
  EXPECT_EQ(scan("x \\\nModel_Name").tokens, (std::vector<token>{{MODEL_NAME, ""}}));
  EXPECT_EQ(scan("x \\\rModel_Name").tokens, (std::vector<token>{}));
}

TEST(GsdScannerValue, KeywordsLeaveTheLastTextInPlace) {
  yygsd_lex_destroy();
  std::string text = "\"s\" Value";
  yygsd__scan_bytes(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(yygsd_lex(), STR);
  EXPECT_EQ(yygsd_lex(), VALUE);
  EXPECT_EQ(yygsd_lval, "\"s\"");
  yygsd_lex_destroy();
}

}  // namespace

namespace {

TEST(GsdScannerFatal, ABufferThatCannotGrowStopsTheScan) {
  // A buffer over memory that claims it may be refilled: a match that reaches its end would
  // need it to grow, which it cannot. The scan stops there instead of running on.
  yygsd_lex_destroy();
  std::string text = "\"a string that never closes";
  text.append(2, '\0');
  YY_BUFFER_STATE buffer = yygsd__scan_buffer(text.data(), text.size());
  ASSERT_NE(buffer, nullptr);
  buffer->yy_fill_buffer = 1;
  std::string message;
  try {
    yygsd_lex();
  } catch (const gsd_scanner_failure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message, "fatal error - scanner input buffer overflow");
  yygsd_lex_destroy();
}

}  // namespace
