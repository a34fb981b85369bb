// Checks of many files on a few threads answer exactly what one check after
// another answers, whatever order the answers are taken in; checks nobody
// takes are dropped cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "model/xml/file_checks.h"
#include "model/xml/schema_grammars.h"
#include "model/xml/temp_folder.h"
#include "support/big_configuration.h"
#include "support/source_tree.h"

namespace {

// The repeated field holds space-separated repeated paths, as the line.xml row shows with two.
struct file_case {
    const char* name;
    const char* schema;
    const char* repeated;
    const char* text; // null: no file
};

// Valid and broken files mixed, many asking for the same grammar at once; the
// real schemas' messages print content models too.
const file_case file_cases[] = {
    {"valid.xml", "test_m.xsd", "test_m.hosts.host",
     "<test_m>\n<hosts>\n<host1 port=\"1\"/>\n<host2 port=\"2\"><data/></host2>\n</hosts>\n</test_m>\n"},
    {"bad_port.xml", "test_m.xsd", "test_m.hosts.host",
     "<?xml version=\"1.0\"?>\n<test_m>\n<hosts>\n<host1\n   port=\"x\"/>\n<host7 port=\"70000\"/></hosts>\n</test_m>"},
    {"malformed.xml", "test_m.xsd", "test_m.hosts.host", "<test_m>\n  <hosts>\n</test_m>\n"},
    {"wrong_root.xml", "test_m.xsd", "test_m.hosts.host", "<other><hosts/></other>"},
    {"missing.xml", "test_m.xsd", "", nullptr},
    {"empty.xml", "test_m.xsd", "", ""},
    {"no_schema.xml", "absent.xsd", "", "<test_m/>"},
    {"unknown_element.xml", "test_m.xsd", "", "<test_m><what/></test_m>"},
    {"non_ascii.xml", "test_m.xsd", "test_m.hosts.host",
     "<test_m>\n<!-- \xc3\xa4\xc3\xb6 -->\n<hosts><host1 ip_address=\"\xe2\x82\xac\" port=\"\xc3\xa4\"/></hosts></test_m>"},
    {"slave.xml", "iec_104_s.xsd", "",
     "<iec_104_s><log level=\"no\"/><unknown/><data><tag addr=\"x\"/><other/></data></iec_104_s>"},
    {"master.xml", "iec_104_m.xsd", "iec_104_m.hosts.host",
     "<iec_104_m><hosts><host1 port=\"p\"><data><tag addr=\"1\" bogus=\"\"/></data><x/></host1></hosts></iec_104_m>"},
    {"line.xml", "iec_101_m.xsd", "iec_101_m.ports.port iec_101_m.ports.port.links.link",
     "<iec_101_m><ports><port1 baud_rate=\"fast\"><links><link1 link_address=\"a\"/><link2><y/></link2></links>"
     "</port1></ports></iec_101_m>"},
};

class file_checks_test : public testing::Test {
protected:
    void SetUp() override
    {
        // The XML platform is initialised once per process; later fixtures reuse it.
        if (!xml_platform_initialised())
            xml_platform_init();
        // Every grammar is parsed anew, by whichever thread asks first.
        clear_schema_grammars();
        // Copies both schema folders into one folder, so every validator finds its schema by file
        // name under the same path.
        std::filesystem::create_directory(schemas);
        for (const std::string& from : {source_tree() + "/tests/model/schemas", source_tree() + "/xml_schemas"})
            for (const auto& entry : std::filesystem::directory_iterator(from))
                std::filesystem::copy_file(entry.path(), schemas + "/" + entry.path().filename().string());
        // Each case is written copies times under a numbered prefix: 4 × 12 rows gives 48
        // validators, and many of them ask for test_m.xsd at once.
        for (int copy = 0; copy < copies; ++copy)
            for (const file_case& c : file_cases) {
                const std::string name = std::to_string(copy) + "_" + c.name;
                if (c.text)
                    folder.write(name, c.text);
                // A row without text writes no file but still gets a validator, so the missing
                // file also gets an answer.
                validators.emplace_back(c.schema, folder.file(name), c.repeated);
            }
    }

    // Runs each validator in turn on this thread; its answers are the reference that every
    // threaded run must reproduce.
    std::vector<file_check> one_after_another() const
    {
        std::vector<file_check> answers;
        for (const xml_preproc_c& validator : validators) {
            file_check answer;
            // ran is what validate returns; messages are filled in by the same call.
            answer.ran = validator.validate(answer.messages, schemas);
            answers.push_back(std::move(answer));
        }
        return answers;
    }

    static constexpr int copies = 4;
    temp_folder folder;
    // Initialised from folder, so folder has to be declared before it.
    const std::string schemas = folder.file("schemas");
    std::vector<xml_preproc_c> validators;
};

TEST_F(file_checks_test, answers_match_checks_one_after_another_in_any_order)
{
    // The reference is computed first, and at least one answer must have more than two messages so
    // that the comparison is not trivially between empty lists.
    const std::vector<file_check> expected = one_after_another();
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const file_check& a) { return a.messages.size() > 2; }));
    for (unsigned threads : {0u, 1u, 3u, 8u, 64u})
        for (bool reversed : {false, true}) {
            // Clears the grammar cache before every run, so the threads parse the grammars
            // themselves instead of reusing the reference's.
            clear_schema_grammars();
            file_checks checks(validators, schemas, threads);
            ASSERT_EQ(checks.size(), expected.size());
            for (std::size_t n = 0; n < expected.size(); ++n) {
                // In reverse, n = 0 takes i = 47 of 48, so answers are taken in the opposite order
                // from the one in which they are likely to finish.
                const std::size_t i = reversed ? expected.size() - 1 - n : n;
                const file_check answer = checks.take(i);
                EXPECT_EQ(answer.ran, expected[i].ran) << i << " with " << threads << " threads";
                EXPECT_EQ(answer.messages, expected[i].messages) << i << " with " << threads << " threads";
            }
        }
}

TEST_F(file_checks_test, checks_nobody_takes_are_dropped)
{
    for (unsigned threads : {0u, 2u, 8u}) {
        file_checks checks(validators, schemas, threads);
        // Only index 1 (the first bad_port.xml, whose messages are not empty) is taken; the rest
        // are left to the destructor.
        EXPECT_EQ(checks.take(1).messages.empty(), false);
    }
    // An empty validator list with four threads still builds, and its size is 0.
    file_checks none({}, schemas, 4);
    EXPECT_EQ(none.size(), 0u);
}

TEST_F(file_checks_test, a_check_is_the_validators_only_when_file_schema_and_paths_agree)
{
    // Index 0 is the first valid.xml case; changing any one of schema, file or repeated paths
    // breaks the match.
    file_checks checks(validators, schemas, 0);
    const std::string file = validators[0].file_name();
    EXPECT_TRUE(checks.matches(0, xml_preproc_c("test_m.xsd", file, "test_m.hosts.host")));
    EXPECT_FALSE(checks.matches(0, xml_preproc_c("other.xsd", file, "test_m.hosts.host")));
    EXPECT_FALSE(checks.matches(0, xml_preproc_c("test_m.xsd", file + "x", "test_m.hosts.host")));
    EXPECT_FALSE(checks.matches(0, xml_preproc_c("test_m.xsd", file, "")));
    // An index equal to size() answers false instead of failing.
    EXPECT_FALSE(checks.matches(checks.size(), validators[0]));
}

// Each open starts as a program's first does: no grammar parsed yet, and
// fresh threads that all reach the same patterns at once. The XML library
// builds a pattern's character map on its first match, so threads sharing a
// grammar crashed or called a valid address invalid.
void expect_every_open_clean(const std::vector<xml_preproc_c>& validators, const std::string& schemas, int opens,
                             unsigned threads)
{
    // The platform may not be initialised yet, because the tests below do not use the fixture.
    if (!xml_platform_initialised())
        xml_platform_init();
    for (int open = 0; open < opens; ++open) {
        // Every open clears the grammar cache and builds new checks, so each open repeats the
        // first-match race from the start.
        clear_schema_grammars();
        file_checks checks(validators, schemas, threads);
        for (std::size_t i = 0; i < checks.size(); ++i) {
            const file_check answer = checks.take(i);
            // The first unclean answer stops the run and names the open and the file.
            ASSERT_TRUE(answer.ran) << "open " << open << ", " << validators[i].file_name();
            ASSERT_EQ(answer.messages, std::vector<std::string>{})
                << "open " << open << ", " << validators[i].file_name();
        }
    }
}

// Many address patterns in one element: every one of them is a first match
// that two checking threads make at nearly the same moment.
TEST(valid_files_checked_at_once, are_clean_on_every_open)
{
    const std::string address_pattern = "((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
                                        "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
    temp_folder folder;
    std::string attributes, types, element = "<test_m";
    // Each of the 100 attributes has its own named type with its own pattern, so each one is a
    // separate first match.
    for (int p = 0; p < 100; ++p) {
        const std::string n = std::to_string(p);
        attributes += "<xs:attribute name=\"a" + n + "\" type=\"t" + n + "\"/>";
        types += "<xs:simpleType name=\"t" + n + "\"><xs:restriction base=\"xs:string\"><xs:pattern value=\"" +
                 address_pattern + "\"/></xs:restriction></xs:simpleType>";
        element += " a" + n + "=\"192.168.1.100\"";
    }
    // The named types follow the element at the top level of the schema, and the file is saved as
    // test_m.xsd, the name every validator asks for.
    folder.write("test_m.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"test_m\">"
                               "<xs:complexType>" +
                                   attributes + "</xs:complexType></xs:element>" + types + "</xs:schema>");
    std::vector<xml_preproc_c> validators;
    // Eight identical files, so the two threads keep checking the same element and patterns.
    for (int copy = 0; copy < 8; ++copy)
        validators.emplace_back("test_m.xsd", folder.write(std::to_string(copy) + ".xml", element + "/>"), "");
    // 80 opens with 2 threads each.
    expect_every_open_clean(validators, folder.path().string(), 80, 2);
}

// The generated configuration against the program's own schemas.
TEST(valid_files_checked_at_once, a_generated_configuration_is_clean_on_every_open)
{
    temp_folder folder;
    std::vector<xml_preproc_c> validators;
    constexpr int tags = 100;
    for (int m = 0; m < 6; ++m) {
        const std::string id = std::to_string(m);
        // first runs 101, 201, … 601, so each of the six module pairs starts from a number of its
        // own.
        const int first = 101 + m * tags;
        const std::string master = folder.write("m" + id + ".xml", big_configuration::master_file(first, tags));
        const std::string slave = folder.write("s" + id + ".xml", big_configuration::slave_file(first, tags));
        validators.emplace_back("iec_104_m.xsd", master, "iec_104_m.hosts.host");
        validators.emplace_back("iec_104_s.xsd", slave, "");
    }
    // Checks against the real schemas in the source tree: 12 validators, 10 opens, 4 threads.
    expect_every_open_clean(validators, source_tree() + "/xml_schemas", 10, 4);
}

} // namespace
