// The state_tag option text: entries found, refusals reported, and nothing
// carried from one call to the next.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "modules/scanners/state_tag_scanner.h"

namespace {

struct scan_case {
    const char* label;
    const char* text;
    std::map<std::string, int> pairs;
    const char* errors;
};

const scan_case scan_cases[] = {
    {"two entries, one with a port", "192.0.2.1=101, 192.0.2.2:2404 = 102",
     {{"192.0.2.1", 101}, {"192.0.2.2:2404", 102}}, ""},
    {"same IP twice", "192.0.2.1=101 192.0.2.1=102", {{"192.0.2.1", 101}}, "IP is not unique 192.0.2.1"},
    {"same address twice", "192.0.2.1=101 192.0.2.2=101", {{"192.0.2.1", 101}}, "Tag address is not unique 101"},
    {"two refusals run together", "192.0.2.1=1 192.0.2.1=2 192.0.2.3=1", {{"192.0.2.1", 1}},
     "IP is not unique 192.0.2.1Tag address is not unique 1"},
    {"an IP without address gives no pair", "192.0.2.1 192.0.2.2=7", {{"192.0.2.2", 7}}, ""},
    {"empty text", "", {}, ""},
    {"tabs, semicolons and line ends between entries", "10.0.0.1\t=\t5;\r\n10.0.0.2 : 80=6",
     {{"10.0.0.1", 5}, {"10.0.0.2:80", 6}}, ""},
    {"groups are not limited in value", "999.1.1.1=3", {{"999.1.1.1", 3}}, ""},
    {"address running into a dotted form stops at the dot", "1.2.3.4=101.5", {{"1.2.3.4", 101}}, ""},
    {"digits continuing into a full IP start a new entry", "1.2.3.4=5.6.7.8=9", {{"5.6.7.8", 9}}, ""},
    {"an IP and the same IP with a port are different keys", "1.2.3.4=1 1.2.3.4:5=2",
     {{"1.2.3.4", 1}, {"1.2.3.4:5", 2}}, ""},
    {"stray bytes are skipped", "x 1.2.3.4 = 7 y", {{"1.2.3.4", 7}}, ""},
    {"a huge address saturates", "1.2.3.4=99999999999999999999", {{"1.2.3.4", 2147483647}}, ""},
};

class state_tag_scan : public testing::TestWithParam<scan_case> {};

TEST_P(state_tag_scan, FindsPairsAndErrors)
{
    const scan_case& c = GetParam();
    state_tag_tables tables;
    EXPECT_EQ(parse_state_tags(c.text, tables), 0);
    EXPECT_EQ(tables.address_of_ip, c.pairs);
    EXPECT_EQ(tables.errors, c.errors);
    EXPECT_EQ(tables.addresses.size(), c.pairs.size());
    for (const auto& [ip, address] : c.pairs)
        EXPECT_EQ(tables.ip_of_address[address], ip);
}

INSTANTIATE_TEST_SUITE_P(texts, state_tag_scan, testing::ValuesIn(scan_cases));

TEST(StateTagScanner, RunsEveryCaseAfterTheOthersWithTheSameResult)
{
    for (const scan_case& c : scan_cases) {
        state_tag_tables tables;
        parse_state_tags(c.text, tables);
        EXPECT_EQ(tables.address_of_ip, c.pairs) << c.label;
        EXPECT_EQ(tables.errors, c.errors) << c.label;
    }
}

// An entry cut off at the end of one text is not finished by the next.
TEST(StateTagScanner, KeepsNoStateFromOneCallToTheNext)
{
    state_tag_tables first;
    parse_state_tags("192.0.2.1=", first);
    EXPECT_TRUE(first.address_of_ip.empty());
    state_tag_tables second;
    parse_state_tags("7", second);
    EXPECT_TRUE(second.address_of_ip.empty());
    parse_state_tags("192.0.2.1:", second);
    parse_state_tags("80=5", second);
    EXPECT_TRUE(second.address_of_ip.empty());
}

TEST(StateTagScanner, AddsToTheTablesWithoutClearingThem)
{
    state_tag_tables tables;
    parse_state_tags("192.0.2.1=1", tables);
    parse_state_tags("192.0.2.2=2 192.0.2.1=3", tables);
    EXPECT_EQ(tables.address_of_ip, (std::map<std::string, int>{{"192.0.2.1", 1}, {"192.0.2.2", 2}}));
    EXPECT_EQ(tables.errors, "IP is not unique 192.0.2.1");
}

TEST(StateTagScanner, WithoutTheMapOrTheErrorsRecordsNothing)
{
    std::set<int> addresses;
    std::string errors;
    parse_state_tags("192.0.2.1=1", nullptr, nullptr, &addresses, &errors);
    EXPECT_TRUE(addresses.empty());
    std::map<std::string, int> pairs;
    parse_state_tags("192.0.2.1=1", &pairs, nullptr, &addresses, nullptr);
    EXPECT_TRUE(pairs.empty());
}

TEST(StateTagScanner, SetOperations)
{
    const std::set<int> a{1, 2, 3}, b{2, 3, 4};
    EXPECT_EQ(addr_set_difference(a, b), (std::set<int>{1}));
    EXPECT_EQ(addr_set_intersection(a, b), (std::set<int>{2, 3}));
    EXPECT_EQ(addr_set_difference(b, a), (std::set<int>{4}));
}

} // namespace
