// The state_tag option text: each pair read whole or refused, refusals
// reported, nothing carried from one call to the next; and the list as a
// slave's file and its Properties row meet it.
#include "modules_fixture.h"

#include <map>
#include <string>

#include "modules/gateway/corlex_m.h"
#include "modules/iec/iec_104_s.h"
#include "modules/scanners/state_tag_scanner.h"

namespace {

// One scanner case: label names it in failure output, text is what parse_state_tags reads, pairs
// is the IP-to-address map expected afterwards, and errors is the whole expected error text, ""
// when nothing is refused.
struct scan_case {
    const char* label;
    const char* text;
    std::map<std::string, int> pairs;
    // Several refusals are joined with "; " in text order, as the "two refusals" case shows.
    std::string errors;
};

// The refusal line of a pair that cannot be read whole.
std::string unreadable(const std::string& pair, const char* why)
{
    // For example unreadable("x", no_ip) gives: State tag "x" can't be read: it does not start
    // with an IPv4 address. The pair is quoted as written, with any blanks around "=".
    return "State tag \"" + pair + "\" can't be read: " + why;
}

// The reasons are compared byte for byte with the scanner's text, so any change of wording there
// must be made here too.
const char* const not_an_address = "the tag address is not a whole number from 1 to 2147483647";
const char* const goes_on = "it goes on after the tag address";
const char* const no_ip = "it does not start with an IPv4 address";
const char* const no_equals = "no \"=\" and tag address after the IP address";

const scan_case scan_cases[] = {
    // Read whole.
    {"two entries, one with a port", "192.0.2.1=101, 192.0.2.2:2404 = 102",
     {{"192.0.2.1", 101}, {"192.0.2.2:2404", 102}}, ""},
    {"empty text", "", {}, ""},
    {"only separators", " ,;\r\n\t", {}, ""},
    {"tabs, semicolons and line ends between entries", "10.0.0.1\t=\t5;\r\n10.0.0.2 : 80=6",
     {{"10.0.0.1", 5}, {"10.0.0.2:80", 6}}, ""},
    {"groups are not limited in value", "999.1.1.1=3", {{"999.1.1.1", 3}}, ""},
    {"an IP and the same IP with a port are different keys", "1.2.3.4=1 1.2.3.4:5=2",
     {{"1.2.3.4", 1}, {"1.2.3.4:5", 2}}, ""},
    {"the highest tag address", "1.2.3.4=2147483647", {{"1.2.3.4", 2147483647}}, ""},
    {"leading zeros", "1.2.3.4=0150", {{"1.2.3.4", 150}}, ""},
    // Read whole, refused for what they say.
    {"same IP twice", "192.0.2.1=101 192.0.2.1=102", {{"192.0.2.1", 101}}, "IP is not unique 192.0.2.1"},
    {"same address twice", "192.0.2.1=101 192.0.2.2=101", {{"192.0.2.1", 101}}, "Tag address is not unique 101"},
    {"two refusals", "192.0.2.1=1 192.0.2.1=2 192.0.2.3=1", {{"192.0.2.1", 1}},
     "IP is not unique 192.0.2.1; Tag address is not unique 1"},
    // Not read whole: never taken for what surrounds their digits.
    {"a sign before the address", "10.0.0.1=-150", {}, unreadable("10.0.0.1=-150", not_an_address)},
    {"a letter before the address", "10.0.0.3=x0", {}, unreadable("10.0.0.3=x0", not_an_address)},
    {"a letter before a huge address", "10.0.0.4=x4294967297", {}, unreadable("10.0.0.4=x4294967297", not_an_address)},
    {"an address past the highest", "10.0.0.4=2147483648", {}, unreadable("10.0.0.4=2147483648", not_an_address)},
    {"a huge address", "1.2.3.4=99999999999999999999", {}, unreadable("1.2.3.4=99999999999999999999", not_an_address)},
    {"address 0", "10.0.0.5=0", {}, unreadable("10.0.0.5=0", not_an_address)},
    {"blanks around the sign", "10.0.0.1 = -150", {}, unreadable("10.0.0.1 = -150", not_an_address)},
    {"no address at the end", "10.0.0.1=", {}, unreadable("10.0.0.1=", not_an_address)},
    {"address running into a dotted form", "1.2.3.4=101.5", {}, unreadable("1.2.3.4=101.5", goes_on)},
    {"digits continuing into a full IP", "1.2.3.4=5.6.7.8=9", {}, unreadable("1.2.3.4=5.6.7.8=9", goes_on)},
    {"a letter after the address", "1.2.3.4=5x 1.2.3.5=6", {{"1.2.3.5", 6}}, unreadable("1.2.3.4=5x", goes_on)},
    {"an IP without address", "192.0.2.1 192.0.2.2=7", {{"192.0.2.2", 7}}, unreadable("192.0.2.1", no_equals)},
    {"stray bytes", "x 1.2.3.4 = 7 y", {{"1.2.3.4", 7}}, unreadable("x", no_ip) + "; " + unreadable("y", no_ip)},
    {"four digits in a group", "1.2.3.4567=5", {}, unreadable("1.2.3.4567=5", no_ip)},
    {"three groups", "1.2.3=5", {}, unreadable("1.2.3=5", no_ip)},
    {"no port after the colon", "1.2.3.4:=5", {}, unreadable("1.2.3.4:=5", "no port after \":\"")},
    {"a good pair on each side of a bad one", "192.0.2.1=101, 10.0.0.1=-150, 192.0.2.2=102",
     {{"192.0.2.1", 101}, {"192.0.2.2", 102}}, unreadable("10.0.0.1=-150", not_an_address)},
};

class state_tag_scan : public testing::TestWithParam<scan_case> {};

TEST_P(state_tag_scan, FindsPairsAndErrors)
{
    const scan_case& c = GetParam();
    state_tag_tables tables;
    // The call returns 0 even when pairs are refused. Refusals show only in tables.errors.
    EXPECT_EQ(parse_state_tags(c.text, tables), 0);
    EXPECT_EQ(tables.address_of_ip, c.pairs);
    EXPECT_EQ(tables.errors, c.errors);
    // addresses gets one entry for each pair kept, so a refused pair that still left its address
    // behind would change this size.
    EXPECT_EQ(tables.addresses.size(), c.pairs.size());
    // ip_of_address must be the reverse of address_of_ip. operator[] inserts "" for a missing
    // address, which then fails the comparison.
    for (const auto& [ip, address] : c.pairs)
        EXPECT_EQ(tables.ip_of_address[address], ip);
}

// Each case runs as its own test, with fresh tables.
INSTANTIATE_TEST_SUITE_P(texts, state_tag_scan, testing::ValuesIn(scan_cases));

// All cases run in one test, in array order. State kept by the scanner between calls would make a
// later case differ here even though it passes alone.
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
    // The five-argument form takes the IP map first and the errors last. With either of them null,
    // the addresses set passed in stays empty.
    parse_state_tags("192.0.2.1=1", nullptr, nullptr, &addresses, &errors);
    EXPECT_TRUE(addresses.empty());
    std::map<std::string, int> pairs;
    parse_state_tags("192.0.2.1=1", &pairs, nullptr, &addresses, nullptr);
    EXPECT_TRUE(pairs.empty());
}

// A list the row cannot read whole is refused with one line: the value and
// the diagnostic tags stay as they were.
TEST_F(modules_test, StateTagListEditRefusesAPairItCannotReadWhole)
{
    // An iec_104_s slave with its "State tag address" row; row points at that prop_row.
    auto [slave, row] = add_consumer_with_last_group<iec_104_s>(&tree_entry_c::on_add_iec_104_s);
    ASSERT_NE(slave, nullptr);
    prop_row& list = *row;
    ASSERT_EQ(list.label, "State tag address");
    // A good list comes first, so each bad list below must leave it and tag 201 in place.
    list.value = "192.0.2.1=201";
    on_prop_changed(list);
    ASSERT_TRUE(tag_exists(201));
    const int tags = nodes_->gateway->diagnostics().bunch()->tag_count();
    // 150 and 999 are digits the bad pairs hold, and 0 and 2147483647 are what a read that stops
    // at a letter or saturates on the huge number could give. None of them may become a tag.
    for (const char* pair : {"10.0.0.1=-150", "10.0.0.3=x0", "10.0.0.4=x4294967297", "10.0.0.2=5.6.7.8=999"}) {
        SCOPED_TRACE(pair);
        // The count is taken for each pair, so each bad list must add exactly one line.
        const std::size_t errors = shell_.errors.size();
        list.value = std::string("192.0.2.1=201 ") + pair;
        on_prop_changed(list);
        ASSERT_EQ(shell_.errors.size(), errors + 1);
        // rfind with position 0 is a prefix test.
        EXPECT_EQ(shell_.errors.back().rfind(std::string("State tag \"") + pair + "\" can't be read: ", 0), 0u)
            << shell_.errors.back();
        // The whole list is refused: the option keeps its old text, good pair included.
        EXPECT_STREQ(slave->options()["state_tag"]->value_text(), "192.0.2.1=201");
        EXPECT_EQ(nodes_->gateway->diagnostics().bunch()->tag_count(), tags);
        for (int address : {150, 0, 2147483647, 999})
            EXPECT_FALSE(tag_exists(address)) << address;
    }
}

// A file's list: the pairs read whole get their tags, the others are said.
TEST_F(modules_test, StateTagListInAFileTakesOnlyThePairsReadWhole)
{
    // The file's list holds one bad pair and one good pair, and it is read when the slave loads.
    auto slave = load<consumer_c>("hmi", "iec_104_s.so", "hmi.xml",
                                  "<iec_104_s><options state_tag=\"10.0.0.1=-150 10.0.0.2=152\"/><data/></iec_104_s>");
    ASSERT_NE(slave, nullptr);
    EXPECT_TRUE(tag_exists(152));
    EXPECT_FALSE(tag_exists(150));
    // There is one tag, the good pair's, and nothing for the refused pair.
    EXPECT_EQ(nodes_->gateway->diagnostics().bunch()->tag_count(), 1);
    ASSERT_FALSE(shell_.errors.empty());
    // A load's line is led by the module name and the option name.
    EXPECT_EQ(shell_.errors.back(), "hmi state_tag: State tag \"10.0.0.1=-150\" can't be read: the tag address is not "
                                    "a whole number from 1 to 2147483647");
    // The file's text stays as it was: a save writes back what the user had.
    EXPECT_STREQ(slave->document().find_attribute("iec_104_s.options.state_tag")->value_text(),
                 "10.0.0.1=-150 10.0.0.2=152");
}

TEST(StateTagScanner, SetOperations)
{
    const std::set<int> a{1, 2, 3}, b{2, 3, 4};
    // Difference keeps the members of the first set that the second lacks, so the order of the
    // arguments matters: a minus b is {1}, b minus a is {4}.
    EXPECT_EQ(addr_set_difference(a, b), (std::set<int>{1}));
    EXPECT_EQ(addr_set_intersection(a, b), (std::set<int>{2, 3}));
    EXPECT_EQ(addr_set_difference(b, a), (std::set<int>{4}));
}

} // namespace
