#pragma once
// The application's help. This desktop has no help viewer of the kind the program was
// made for, so a request does nothing unless the application registers a handler.
#include <functional>

#include "platform/win_types.h"

// The help messages a window answers: the context id for context help, and a help
// request (F1) with what it was made on.
constexpr UINT WM_HELP = 0x0053, WM_HELPHITTEST = 0x0365;
constexpr UINT HELP_CONTEXT = 0x0001;
constexpr int HELPINFO_WINDOW = 1, HELPINFO_MENUITEM = 2;
struct HELPINFO {
  UINT cbSize = sizeof(HELPINFO);
  int iContextType = HELPINFO_WINDOW;
  int iCtrlId = 0;
  void* hItemHandle = nullptr;
  unsigned long dwContextId = 0;
  CPoint MousePos;
};

// The client point of a hit test travels in the message's parameter: x in the low word,
// y in the high word, each a signed 16-bit value.
constexpr LPARAM help_hit_point(CPoint p) { return LPARAM((unsigned(p.x) & 0xffff) | ((unsigned(p.y) & 0xffff) << 16)); }
constexpr CPoint help_hit_point(LPARAM l) { return CPoint(short(l & 0xffff), short((l >> 16) & 0xffff)); }

using help_handler = std::function<void(UINT command, unsigned long data)>;
// Replaces the handler (an empty one: requests do nothing again); answers the one before.
help_handler set_help_handler(help_handler handler);
// Shows the help for a command and its data (HELP_CONTEXT and a context id).
void app_help(UINT command, unsigned long data);
