#include "platform/key_codes.h"

#include <wx/defs.h>

namespace {
// Keys that are commands: navigation, editing and function keys.
struct pair { int wx; UINT vk; };
const pair commands[] = {
    {WXK_BACK, VK_BACK},     {WXK_TAB, VK_TAB},         {WXK_RETURN, VK_RETURN},  {WXK_NUMPAD_ENTER, VK_RETURN},
    {WXK_SHIFT, VK_SHIFT},   {WXK_CONTROL, VK_CONTROL}, {WXK_ESCAPE, VK_ESCAPE}, {WXK_SPACE, VK_SPACE},
    {WXK_PAGEUP, VK_PRIOR},  {WXK_PAGEDOWN, VK_NEXT},   {WXK_END, VK_END},        {WXK_HOME, VK_HOME},
    {WXK_LEFT, VK_LEFT},     {WXK_UP, VK_UP},           {WXK_RIGHT, VK_RIGHT},    {WXK_DOWN, VK_DOWN},
    {WXK_INSERT, VK_INSERT}, {WXK_DELETE, VK_DELETE},
    {WXK_NUMPAD_PAGEUP, VK_PRIOR}, {WXK_NUMPAD_PAGEDOWN, VK_NEXT}, {WXK_NUMPAD_END, VK_END},
    {WXK_NUMPAD_HOME, VK_HOME},    {WXK_NUMPAD_LEFT, VK_LEFT},     {WXK_NUMPAD_UP, VK_UP},
    {WXK_NUMPAD_RIGHT, VK_RIGHT},  {WXK_NUMPAD_DOWN, VK_DOWN},     {WXK_NUMPAD_INSERT, VK_INSERT},
    {WXK_NUMPAD_DELETE, VK_DELETE},
    {WXK_F1, VK_F1}, {WXK_F2, VK_F2}, {WXK_F3, VK_F3},   {WXK_F4, VK_F4},   {WXK_F5, VK_F5},   {WXK_F6, VK_F6},
    {WXK_F7, VK_F7}, {WXK_F8, VK_F8}, {WXK_F9, VK_F9},   {WXK_F10, VK_F10}, {WXK_F11, VK_F11}, {WXK_F12, VK_F12},
};

// Punctuation keys get key codes of their own, apart from every command key (several
// characters share their value with one: "-" Insert, "." Delete, "'" Right arrow).
struct punctuation { const char* characters; UINT vk; };
const punctuation punctuation_keys[] = {
    {";:", VK_OEM_1},      {"=+", VK_OEM_PLUS},  {",<", VK_OEM_COMMA}, {"-_", VK_OEM_MINUS},
    {".>", VK_OEM_PERIOD}, {"/?", VK_OEM_2},     {"`~", VK_OEM_3},     {"[{", VK_OEM_4},
    {"\\|", VK_OEM_5},     {"]}", VK_OEM_6},     {"'\"", VK_OEM_7},
};
// A shifted digit key reports the character above the digit.
constexpr char shifted_digits[] = ")!@#$%^&*(";
} // namespace

UINT to_virtual_key(int code) {
  for (const auto& p : commands)
    if (p.wx == code) return p.vk;
  if (code >= 'a' && code <= 'z') return UINT(code - 'a' + 'A');
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return UINT(code);
  if (code > ' ' && code < 0x7f) {
    for (const auto& p : punctuation_keys)
      for (const char* c = p.characters; *c; ++c)
        if (*c == code) return p.vk;
    for (int digit = 0; digit < 10; ++digit)
      if (shifted_digits[digit] == code) return UINT('0' + digit);
  }
  // Any other key (a character of another alphabet, a key we have no use for) is no command.
  return VK_NONAME;
}

int to_toolkit_key(UINT vk) {
  for (const auto& p : commands)
    if (p.vk == vk) return p.wx;
  for (const auto& p : punctuation_keys)
    if (p.vk == vk) return p.characters[0];
  return int(vk);
}

bool requests_help(UINT vk, bool shift, bool ctrl, bool alt) { return vk == VK_F1 && !shift && !ctrl && !alt; }
