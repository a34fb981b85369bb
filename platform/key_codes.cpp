#include "platform/key_codes.h"

#include <wx/defs.h>

namespace {
struct pair { int wx; UINT vk; };
const pair table[] = {
    {WXK_BACK, VK_BACK},     {WXK_TAB, VK_TAB},         {WXK_RETURN, VK_RETURN},  {WXK_NUMPAD_ENTER, VK_RETURN},
    {WXK_SHIFT, VK_SHIFT},   {WXK_CONTROL, VK_CONTROL}, {WXK_ESCAPE, VK_ESCAPE}, {WXK_PAGEUP, VK_PRIOR},
    {WXK_PAGEDOWN, VK_NEXT}, {WXK_END, VK_END},         {WXK_HOME, VK_HOME},      {WXK_LEFT, VK_LEFT},
    {WXK_UP, VK_UP},         {WXK_RIGHT, VK_RIGHT},     {WXK_DOWN, VK_DOWN},      {WXK_INSERT, VK_INSERT},
    {WXK_DELETE, VK_DELETE}, {WXK_F1, VK_F1},           {WXK_F2, VK_F2},
};
} // namespace

UINT to_virtual_key(int code) {
  for (const auto& p : table)
    if (p.wx == code) return p.vk;
  if (code >= 'a' && code <= 'z') return UINT(code - 'a' + 'A');
  return UINT(code);
}

int to_toolkit_key(UINT vk) {
  for (const auto& p : table)
    if (p.vk == vk) return p.wx;
  return int(vk);
}
