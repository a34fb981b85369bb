// Key codes from the toolkit: command keys keep their codes, every character key
// gets one that no command key has.
#include <gtest/gtest.h>

#include <wx/defs.h>

#include "platform/key_codes.h"

namespace {

// These are the codes that no printable character may be given.
const UINT command_keys[] = {VK_BACK, VK_TAB,  VK_RETURN, VK_ESCAPE, VK_SPACE,  VK_PRIOR, VK_NEXT, VK_END,
                             VK_HOME, VK_LEFT, VK_UP,     VK_RIGHT,  VK_DOWN,   VK_INSERT, VK_DELETE, VK_F1,
                             VK_F2,   VK_F4,   VK_F12};

TEST(key_codes, no_printable_character_reads_as_a_command_key)
{
    // The range runs over every printable ASCII character except the space, which itself maps to
    // VK_SPACE.
    for (int c = '!'; c <= '~'; ++c) {
        const UINT vk = to_virtual_key(c);
        for (UINT command : command_keys)
            EXPECT_NE(vk, command) << "character '" << char(c) << "'";
    }
}

TEST(key_codes, keys_map_both_ways)
{
    struct row {
        int toolkit;
        UINT vk;
    };
    // The rows show that numpad keys fold onto the main keys and letters map to upper case.
    // Shifted symbols map to the key they share, so '&' becomes '7' and '(' becomes '9'.
    // Punctuation maps to OEM codes, and unknown codes such as 0x1000 and WXK_MENU map to
    // VK_NONAME.
    const row rows[] = {
        {WXK_INSERT, VK_INSERT},  {WXK_DELETE, VK_DELETE},   {WXK_RIGHT, VK_RIGHT},       {WXK_F4, VK_F4},
        {WXK_SPACE, VK_SPACE},    {WXK_NUMPAD_LEFT, VK_LEFT}, {WXK_NUMPAD_DELETE, VK_DELETE},
        {'a', 'A'},               {'Z', 'Z'},                 {'7', '7'},                  {'&', '7'},
        {'-', VK_OEM_MINUS},      {'.', VK_OEM_PERIOD},       {'\'', VK_OEM_7},            {'(', '9'},
        {0x1000, VK_NONAME},      {WXK_MENU, VK_NONAME},
    };
    for (const row& r : rows)
        EXPECT_EQ(to_virtual_key(r.toolkit), r.vk) << r.toolkit;
    // Synthesised input goes back through the same table.
    for (UINT vk : {UINT(VK_F4), UINT(VK_DELETE), UINT(VK_OEM_MINUS), UINT('A')})
        EXPECT_EQ(to_virtual_key(to_toolkit_key(vk)), vk) << vk;
}

TEST(key_codes, only_f1_on_its_own_asks_for_help)
{
    struct row {
        UINT vk;
        bool shift, ctrl, alt, help;
    };
    // Holding Shift, Ctrl or Alt with F1 cancels help, and other keys never ask for it.
    const row rows[] = {
        {VK_F1, false, false, false, true},  {VK_F1, true, false, false, false}, {VK_F1, false, true, false, false},
        {VK_F1, false, false, true, false},  {VK_F2, false, false, false, false}, {'P', false, false, false, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(requests_help(r.vk, r.shift, r.ctrl, r.alt), r.help) << r.vk << r.shift << r.ctrl << r.alt;
}

} // namespace
