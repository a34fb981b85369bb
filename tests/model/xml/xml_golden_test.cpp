// Every module template prints back byte for byte in the file form, both from
// its saved file and from its text written without any layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "model/xml/simp_xpath.h"
#include "model/xml/temp_folder.h"

namespace {

const char* const module_templates[] = {
    "iec_104_m",    "iec_101_m",    "iec_104_s",  "iec_101_s", "modbus_tcp_m", "modbus_rtu_m",
    "modbus_tcp_s", "modbus_rtu_s", "profibus_m", "split_m",   "ua_m",         "ua_s",
};

std::string fixture_path(const std::string& name)
{
    // The BRIMLET_SOURCE_DIR environment variable, when set, wins over the built-in
    // BRIMLET_SOURCE, so the fixtures are found when the tests run against another copy of the
    // tree.
    const char* source = std::getenv("BRIMLET_SOURCE_DIR");
    return std::string(source ? source : BRIMLET_SOURCE) + "/tests/model/xml/golden/" + name + ".xml";
}

// The template as one line: line ends and indentation dropped.
std::string without_layout(const std::string& file_text)
{
    std::string out;
    bool line_start = false;
    for (char c : file_text) {
        // A line end is dropped and marks that the spaces after it are indentation, so "<a>\n
        // <b/>" becomes "<a><b/>"; spaces inside a line, and tabs anywhere, are kept.
        if (c == '\r' || c == '\n') {
            line_start = true;
            continue;
        }
        if (line_start && c == ' ')
            continue;
        line_start = false;
        out += c;
    }
    return out;
}

class ModuleTemplate : public testing::TestWithParam<const char*> {};

TEST_P(ModuleTemplate, PrintsBackByteIdentically)
{
    const std::string name = GetParam();
    const std::string expected = read_file_bytes(fixture_path(name));
    ASSERT_FALSE(expected.empty()) << fixture_path(name);

    simp_xpath_c loaded;
    ASSERT_TRUE(loaded.load_file(fixture_path(name)));
    EXPECT_EQ(loaded.root_name(), name);
    // The loaded file must print back exactly as read, without any change to its layout.
    EXPECT_EQ(loaded.document().file_text(), expected);

    simp_xpath_c parsed;
    // The same template parsed with no layout must still save to the fixture's bytes, so the
    // layout comes from the printer and not from the input.
    ASSERT_TRUE(parsed.parse_text(without_layout(expected)));
    temp_folder folder;
    parsed.set_file_name(folder.file(name + ".xml"));
    ASSERT_TRUE(parsed.save());
    EXPECT_EQ(read_file_bytes(folder.file(name + ".xml")), expected);
}

INSTANTIATE_TEST_SUITE_P(Golden, ModuleTemplate, testing::ValuesIn(module_templates),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
