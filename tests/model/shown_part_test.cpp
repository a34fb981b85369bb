// What a row or a cell shows of a value: the whole of a short one, a bounded
// part of a long one that the toolkit can still read, and the cut is marked.
#include <gtest/gtest.h>

#include <string>

#include "model/shown_part.h"

namespace {

// Whether a cut of the value after this many bytes leaves whole UTF-8 characters.
bool at_character_start(const std::string& value, std::size_t at)
{
    return at >= value.size() || (static_cast<unsigned char>(value[at]) & 0xC0) != 0x80;
}

TEST(ShownPart, ALongValueShowsABoundedReadablePartWithItsLength)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    struct part_case {
        const char* label;
        std::string value;
        bool cut;
    };
    const part_case cases[] = {
        {"empty", "", false},
        {"short", "10.0.0.1,10.0.0.2", false},
        {"at the limit", std::string(shown_part_limit, 'a'), false},
        {"one past", std::string(shown_part_limit + 1, 'a'), true},
        {"a character across the limit", std::string(shown_part_limit - 1, 'a') + euro + "bc", true},
        {"a character ending at the limit", std::string(shown_part_limit - 3, 'a') + euro + "bc", true},
        {"20 MB", std::string(20u << 20, '7'), true},
    };
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(shown_cut(c.value), c.cut);
        const std::string part = shown_part(c.value);
        if (!c.cut) {
            EXPECT_EQ(part, c.value);
            continue;
        }
        EXPECT_LE(part.size(), shown_part_limit + 40);
        const std::size_t mark = part.rfind("\xE2\x80\xA6 (");
        ASSERT_NE(mark, std::string::npos) << part;
        EXPECT_TRUE(at_character_start(c.value, mark)) << "the cut split a character";
        EXPECT_EQ(part.substr(mark + 3), " (" + std::to_string(c.value.size()) + " bytes)");
        EXPECT_EQ(c.value.compare(0, mark, part, 0, mark), 0) << "the part is not the value's beginning";
        EXPECT_GE(mark, shown_part_limit - 3);
    }
}

} // namespace
