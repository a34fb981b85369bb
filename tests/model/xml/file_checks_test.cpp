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
#include "support/source_tree.h"

namespace {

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
        if (!xml_platform_initialised())
            xml_platform_init();
        // Every grammar is parsed anew, by whichever thread asks first.
        clear_schema_grammars();
        std::filesystem::create_directory(schemas);
        for (const std::string& from : {source_tree() + "/tests/model/schemas", source_tree() + "/xml_schemas"})
            for (const auto& entry : std::filesystem::directory_iterator(from))
                std::filesystem::copy_file(entry.path(), schemas + "/" + entry.path().filename().string());
        for (int copy = 0; copy < copies; ++copy)
            for (const file_case& c : file_cases) {
                const std::string name = std::to_string(copy) + "_" + c.name;
                if (c.text)
                    folder.write(name, c.text);
                validators.emplace_back(c.schema, folder.file(name), c.repeated);
            }
    }

    std::vector<file_check> one_after_another() const
    {
        std::vector<file_check> answers;
        for (const xml_preproc_c& validator : validators) {
            file_check answer;
            answer.ran = validator.validate(answer.messages, schemas);
            answers.push_back(std::move(answer));
        }
        return answers;
    }

    static constexpr int copies = 4;
    temp_folder folder;
    const std::string schemas = folder.file("schemas");
    std::vector<xml_preproc_c> validators;
};

TEST_F(file_checks_test, answers_match_checks_one_after_another_in_any_order)
{
    const std::vector<file_check> expected = one_after_another();
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const file_check& a) { return a.messages.size() > 2; }));
    for (unsigned threads : {0u, 1u, 3u, 8u, 64u})
        for (bool reversed : {false, true}) {
            clear_schema_grammars();
            file_checks checks(validators, schemas, threads);
            ASSERT_EQ(checks.size(), expected.size());
            for (std::size_t n = 0; n < expected.size(); ++n) {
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
        EXPECT_EQ(checks.take(1).messages.empty(), false);
    }
    file_checks none({}, schemas, 4);
    EXPECT_EQ(none.size(), 0u);
}

TEST_F(file_checks_test, a_check_is_the_validators_only_when_file_schema_and_paths_agree)
{
    file_checks checks(validators, schemas, 0);
    const std::string file = validators[0].file_name();
    EXPECT_TRUE(checks.matches(0, xml_preproc_c("test_m.xsd", file, "test_m.hosts.host")));
    EXPECT_FALSE(checks.matches(0, xml_preproc_c("other.xsd", file, "test_m.hosts.host")));
    EXPECT_FALSE(checks.matches(0, xml_preproc_c("test_m.xsd", file + "x", "test_m.hosts.host")));
    EXPECT_FALSE(checks.matches(0, xml_preproc_c("test_m.xsd", file, "")));
    EXPECT_FALSE(checks.matches(checks.size(), validators[0]));
}

} // namespace
