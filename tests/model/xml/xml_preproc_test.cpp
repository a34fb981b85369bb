#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/xml/renamed_module_text.h"
#include "model/xml/temp_folder.h"
#include "support/source_tree.h"
#include "model/xml/xml_preproc.h"

namespace {

std::string schema_folder()
{
    return source_tree() + "/tests/model/schemas";
}

class SchemaValidation : public testing::Test {
protected:
    std::vector<std::string> validate(const std::string& text, const std::string& repeated = "test_m.hosts.host",
                                      bool* ran = nullptr)
    {
        std::string path = folder.write("module.xml", text);
        xml_preproc_c validator("test_m.xsd", path, repeated);
        std::vector<std::string> messages;
        bool answer = validator.validate(messages, schema_folder());
        if (ran)
            *ran = answer;
        return messages;
    }
    std::string location(int line, int column, const char* kind = "Error")
    {
        return std::string(kind) + " " + folder.file("module.xml") + " line " + std::to_string(line) + ", col " +
               std::to_string(column);
    }

    temp_folder folder;
};

TEST_F(SchemaValidation, NumberedChildrenAreValidatedUnderTheirSchemaName)
{
    bool ran = false;
    auto messages = validate("<test_m>\n<hosts>\n<host1 port=\"1\"/>\n<!-- spare -->\n<host2 port=\"2\"><data/></host2>\n"
                             "</hosts>\n</test_m>\n",
                             "test_m.hosts.host", &ran);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(SchemaValidation, WrongRootWithRepeatedPaths)
{
    bool ran = true;
    auto messages = validate("<other><hosts/></other>", "test_m.hosts.host", &ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(messages, std::vector<std::string>{"Error: root element has wrong name\n"});
}

TEST_F(SchemaValidation, WrongRootWithoutRepeatedPathsIsTheValidatorsToReport)
{
    auto messages = validate("<other/>", "");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Error " + folder.file("module.xml") + " line 1, col ", 0), 0u) << messages[0];
}

TEST_F(SchemaValidation, MissingSchemaGivesOneMessage)
{
    std::string path = folder.write("module.xml", "<test_m/>");
    xml_preproc_c validator("absent.xsd", path, "");
    std::vector<std::string> messages;
    EXPECT_FALSE(validator.validate(messages, folder.path().string()));
    EXPECT_EQ(messages, std::vector<std::string>{folder.path().string() + "/absent.xsd is absent"});
}

TEST_F(SchemaValidation, ErrorsPointIntoTheModuleFile)
{
    const std::string text = "<test_m>\n"
                             "  <log level=\"info\"/>\n"
                             "  <hosts>\n"
                             "    <host1   ip_address=\"10.0.0.1\"\n"
                             "             port=\"x12\"/>\n"
                             "  </hosts>\n"
                             "</test_m>\n";
    auto messages = validate(text);
    // The validator sees the host on line 4 of its one-blank-per-gap text; the
    // message points at the end of the start tag on the file's line 5.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], location(5, 24));
    EXPECT_NE(messages[1].find("x12"), std::string::npos) << messages[1];

}

// Where a schema finding lands in the file. The column is the one the checks
// have always given: the tag's significant characters counted up to where the
// validator stopped, from the column of the tag's '<'.
struct position_case {
    const char* label;
    const char* text;
    int line;
    int column;
    const char* finding;  // part of the validator's text
};

const position_case position_cases[] = {
    {"renamed child", "<test_m>\n  <hosts>\n    <host1 port=\"1\"/>\n    <host2 port=\"x\"/>\n  </hosts>\n</test_m>\n", 4,
     19, "'x'"},
    {"after an XML declaration",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<test_m>\n  <hosts>\n    <host1 port=\"1\"/>\n    <host2 port=\"x\"/>\n"
     "  </hosts>\n</test_m>\n",
     5, 19, "'x'"},
    {"after a declaration on the root's line",
     "<?xml version=\"1.0\"?><test_m><hosts><host1 port=\"1\"/><host2 port=\"x\"/></hosts></test_m>", 1, 68, "'x'"},
    {"after a DOCTYPE",
     "<!DOCTYPE test_m>\n<test_m>\n  <hosts>\n    <host1 port=\"1\"/>\n    <host2 port=\"x\"/>\n  </hosts>\n</test_m>\n", 5, 19,
     "'x'"},
    {"after a DOCTYPE with an internal subset",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE test_m [\n  <!ENTITY one \"1\">\n]>\n<test_m>\n  <hosts>\n    <host1 port=\"&one;\"/>\n"
     "    <host2 port=\"x\"/>\n  </hosts>\n</test_m>\n",
     8, 19, "'x'"},
    {"multi-line tag", "<test_m>\n  <hosts>\n    <host12\n        ip_address=\"a\"   port=\"70000\"/>\n  </hosts>\n</test_m>\n", 4,
     37, "'70000'"},
    {"tab-indented multi-line tag",
     "<test_m>\n\t<hosts>\n\t\t<host1\tip_address=\"a\"\n\t\t\tport=\"70000\"/>\n\t</hosts>\n</test_m>\n", 4, 25, "'70000'"},
    {"last line without a line end", "<test_m>\n<hosts/>\n<log/></test_m>", 3, 14, "'log'"},
    {"non-ASCII before the finding",
     "<test_m>\n  <hosts>\n    <host1 ip_address=\"Z\xc3\xbcrich\" port=\"x\"/>\n  </hosts>\n</test_m>\n", 3, 39, "'x'"},
    {"comment with markup before the finding",
     "<test_m>\n  <!-- <hosts> -->\n  <hosts>\n    <host1 port=\"x\"/>\n  </hosts>\n</test_m>\n", 4, 19, "'x'"},
};

TEST_F(SchemaValidation, FindingsPointIntoTheModuleFile)
{
    for (const position_case& c : position_cases) {
        SCOPED_TRACE(c.label);
        bool ran = false;
        auto messages = validate(c.text, "test_m.hosts.host", &ran);
        EXPECT_TRUE(ran);
        ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages);
        EXPECT_EQ(messages[0], location(c.line, c.column));
        EXPECT_NE(messages[1].find(c.finding), std::string::npos) << messages[1];
    }
}

TEST_F(SchemaValidation, MalformedFileIsReportedByTheFirstStage)
{
    auto messages = validate("<test_m>\n  <hosts>\n</test_m>\n", "test_m.hosts.host");
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], location(3, 3, "FatalError"));
    EXPECT_EQ(messages[1], "expected end of tag 'hosts'");
}

TEST_F(SchemaValidation, MissingOrEmptyFileGivesNoMessage)
{
    std::filesystem::create_directories(folder.file("sub"));
    for (const std::string& path : {folder.file("none.xml"), folder.write("empty.xml", ""), folder.file("sub")}) {
        SCOPED_TRACE(path);
        xml_preproc_c validator("test_m.xsd", path, "");
        std::vector<std::string> messages{"old"};
        EXPECT_FALSE(validator.validate(messages, schema_folder()));
        EXPECT_TRUE(messages.empty());
    }
}

TEST(RepeatedPaths, ParsedIntoComponents)
{
    auto paths = parse_repeated_paths("iec_101_m.ports.port iec_101_m.ports.port.links.link");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], (std::vector<std::string>{"iec_101_m", "ports", "port"}));
    EXPECT_EQ(paths[1].size(), 5u);
    EXPECT_TRUE(parse_repeated_paths("").empty());
}

TEST(PositionMapping, BeforeTheFirstTagFails)
{
    int line = 0;
    int column = 0;
    EXPECT_FALSE(map_position("<a/>", "<a/>", 1, 1, line, column));
}

} // namespace
