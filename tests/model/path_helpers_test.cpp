/*
 * Checks the path and text helpers against fixed inputs. The tests cover splitting paths on either
 * separator, joining with "/", integer and attribute text, wide-to-narrow conversion and file
 * existence.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/path_helpers.h"

namespace {

struct path_case {
    const char* path;
    const char* file_name;
    const char* directory;
    const char* left_of_backslash;
};

// A path with no separator is its own file name and also its own directory. left_of_last_backslash
// gives empty when there is no backslash, so "/opt/cfg/m.xml" yields "". An empty path gives empty
// in all three columns.
const path_case path_cases[] = {
    {"a/b\\c.xml", "b\\c.xml", "a", "a/b"},
    {"x.xml", "x.xml", "x.xml", ""},
    {"C:\\cfg\\x.xml", "x.xml", "C:\\cfg", "C:\\cfg"},
    {"/opt/cfg/m.xml", "m.xml", "/opt/cfg", ""},
    {"", "", "", ""},
};

TEST(PathHelpers, SplitPaths)
{
    for (const path_case& c : path_cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_name_of(c.path), c.file_name);
        EXPECT_EQ(get_directory_of_path(c.path), c.directory);
        EXPECT_EQ(left_of_last_backslash(c.path), c.left_of_backslash);
    }
}

// One trailing "/" or "\\" is dropped and "/" is always used to join. An empty directory gives the
// file name alone.
TEST(PathHelpers, JoinPathDropsOneTrailingSeparator)
{
    EXPECT_EQ(join_path("cfg\\", "x.xml"), "cfg/x.xml");
    EXPECT_EQ(join_path("cfg/", "x.xml"), "cfg/x.xml");
    EXPECT_EQ(join_path("cfg", "x.xml"), "cfg/x.xml");
    EXPECT_EQ(join_path("", "x.xml"), "x.xml");
}

TEST(PathHelpers, TextsAndNumbers)
{
    EXPECT_EQ(int_to_string(-42), "-42");
    EXPECT_EQ(bstr_to_string(nullptr), "");
    // The expected text shows U+0141 coming out as the single byte 0x41.
    EXPECT_EQ(bstr_to_string(u"ab\u0141"), "ab\x41");
    EXPECT_EQ(append_int_attribute_text("<tag", "addr", 101), "<tag addr=\"101\" ");
    EXPECT_EQ(append_text_attribute_text("<tag", "name", "x"), "<tag name=\"x\" ");
    // Escaped and whole, so the fragment always parses.
    EXPECT_EQ(append_text_attribute_text("<tag", "name", "a\"<&>"), "<tag name=\"a&quot;&lt;&amp;&gt;\" ");
    // A 200-character value comes back whole, with its leading space, quotes and trailing space.
    std::string piece = append_text_attribute_text("", "name", std::string(200, 'v'));
    EXPECT_EQ(piece, " name=\"" + std::string(200, 'v') + "\" ");
}

TEST(PathHelpers, FileExists)
{
    EXPECT_TRUE(file_exists("/"));
    EXPECT_FALSE(file_exists("/no/such/file/here"));
    EXPECT_FALSE(file_exists(""));
}

} // namespace
