// Invalid bytes become U+FFFD one by one; valid text passes unchanged.
#include <gtest/gtest.h>

#include "platform/utf8_text.h"

namespace {

TEST(utf8_text, invalid_bytes_are_replaced_and_valid_text_kept)
{
    const std::string r = "\xEF\xBF\xBD";
    struct row {
        std::string in, out;
    };
    const row rows[] = {
        {"", ""},
        {"plain <&> text", "plain <&> text"},
        {"два ü €  \xF0\x9F\x99\x82", "два ü €  \xF0\x9F\x99\x82"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\x80\xBF", r + r},
        {"\xC0\xAF", r + r},                     // overlong "/"
        {"\xED\xA0\x80", r + r + r},             // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},     // past U+10FFFF
        {"cut \xE2\x82", "cut " + r + r},        // a sequence cut off at the end
        {"\xE2\x82" "A", r + r + "A"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const row& c : rows)
        EXPECT_EQ(with_invalid_utf8_replaced(c.in), c.out) << c.in;
}

} // namespace
