// The calculator file scanner, one row per file text: the definitions it
// hands over, and nothing carried from one file to the next.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "modules/scanners/calc_scanner.h"

namespace {

using definitions = std::vector<std::pair<std::string, std::string>>;

// Collects every (address, expression) pair in the order the callback receives them, and also
// expects calc_scan to return 0, so a row whose pairs match still fails if the scan reports a
// nonzero result.
definitions scan(const std::string& text)
{
    definitions found;
    EXPECT_EQ(calc_scan(text, [&](const std::string& address, const std::string& expression) {
                  found.emplace_back(address, expression);
              }),
              0);
    return found;
}

// The label serves both as the failure message and, mapped to letters, digits and '_', as the test
// name; an empty expected list means the text must yield no definition at all.
struct calc_scanner_test_scan_case {
    const char* label;
    const char* text;
    definitions expected;
};

// An expression keeps everything after '=' up to and including the first ';' that does not
// directly follow '=', blanks and line ends included, while blanks and line ends between the
// address and '=' are dropped: "$101\r\n\t=5;" gives {"101", "5;"}. After that ';' the rest of the
// line is skipped, so only a '$' at a line start opens the next definition.
const calc_scanner_test_scan_case calc_scanner_test_scan_cases[] = {
    {"one definition", "$101=a+b;", {{"101", "a+b;"}}},
    {"two lines", "$101=a+b;\n$102=c*2;\n", {{"101", "a+b;"}, {"102", "c*2;"}}},
    {"blank after = belongs to the expression", "$101 = a;", {{"101", " a;"}}},
    {"expression starts with the line end", "$101 =\nx;", {{"101", "\nx;"}}},
    {"line ends before =", "$101\r\n\t=5;", {{"101", "5;"}}},
    {"blank before $", " $101=a;", {}},
    {"second $ not at a line start", "$101=a;$102=b;", {{"101", "a;"}}},
    {"expression runs over the next line", "$101=a\n$102=b;", {{"101", "a\n$102=b;"}}},
    {"no digits", "$abc=1;", {}},
    {"no =", "$101;\n", {}},
    {"leading zeros kept", "$0105=x;", {{"0105", "x;"}}},
    {"rest of the line skipped", "$101=a; $102=b;\n$103=c;", {{"101", "a;"}, {"103", "c;"}}},
    {"comment lines skipped", "# pumps\n\n$101=p1+p2;\r\n", {{"101", "p1+p2;"}}},
    {"CR LF line ends", "$101=a;\r\n$102=b;\r\n", {{"101", "a;"}, {"102", "b;"}}},
    {"second = is part of the expression", "$101==a;", {{"101", "=a;"}}},
    {"; right after = is passed over", "$101=;x;", {{"101", "x;"}}},
    {"file ends inside a definition", "$101=abc", {}},
    {"file ends after the address", "$101 ", {}},
    {"double dollar", "$$101=a;", {}},
    {"same address twice is handed over twice", "$101=a;\n$101=b;", {{"101", "a;"}, {"101", "b;"}}},
    {"vertical tab is no blank", "$101\v=a;", {}},
    {"markup and quotes", "$101=\"<a>\" & 'b';", {{"101", "\"<a>\" & 'b';"}}},
    {"empty file", "", {}},
};

class calc_scan_cases : public testing::TestWithParam<calc_scanner_test_scan_case> {};

TEST_P(calc_scan_cases, HandsOverItsDefinitions)
{
    // The label is streamed so that a failing row names its case.
    EXPECT_EQ(scan(GetParam().text), GetParam().expected) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(calc, calc_scan_cases, testing::ValuesIn(calc_scanner_test_scan_cases),
                         [](const testing::TestParamInfo<calc_scanner_test_scan_case>& info) {
                             std::string name;
                             // Every character other than a letter or digit becomes '_', so ";
                             // right after = is passed over" becomes
                             // "__right_after___is_passed_over"; the unsigned char cast keeps
                             // std::isalnum defined for bytes above 127.
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Each file starts afresh: an unfinished definition at the end of one file
// never takes the first bytes of the next.
TEST(CalcScanner, KeepsNothingBetweenFiles)
{
    EXPECT_TRUE(scan("$101=abc").empty());
    // Had the open "$101=abc" carried over, "x;" would have closed it, and 101 would come first
    // here.
    EXPECT_EQ(scan("x;\n$102=y;"), (definitions{{"102", "y;"}}));
    // A '$' after other text on a line opens nothing, and the address left open at the end must
    // not take the start of the next file.
    EXPECT_TRUE(scan("text $101").empty());
    EXPECT_EQ(scan("$103=z;"), (definitions{{"103", "z;"}}));
}

// A long file without ";" is scanned once, not once per byte.
TEST(CalcScanner, LongOpenExpressionEnds)
{
    // 1 << 20 is 1,048,576 bytes of 'a' with no ';', so the first definition never ends; the
    // "$102" after it lies inside that open expression and is followed by 65,536 blanks.
    std::string text = "$101=";
    text.append(1 << 20, 'a');
    text += "\n$102" + std::string(1 << 16, ' ');
    EXPECT_TRUE(scan(text).empty());
}

} // namespace
