#pragma once
// Themed drawing of the platform's controls (the toolkit's native renderer): a part of
// a visual-style class drawn into a device context. False when the class or part has
// no native look here; the caller then draws classically.
#include <string>

#include "platform/win_types.h"

class CDC;
class CWnd;

// States of the parts as the visual-style classes number them are mapped to these.
constexpr int THEME_CHECKED = 1, THEME_MIXED = 2, THEME_HOT = 4, THEME_PRESSED = 8, THEME_DISABLED = 16;

bool theme_draw_part(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state, const CRect& rect);
// Whether the toolkit can draw native parts at all (it runs).
bool theme_available();
