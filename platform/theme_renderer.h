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

// Parts the renderer draws without filling their whole rectangle (check marks, radio
// dots, arrows, rounded buttons): something must be drawn beneath them first.
bool theme_part_partially_transparent(const std::string& class_name, int part);
// A two-tone 3-D edge in the desktop's colours: etched (6) or bump (9), on the sides in
// flags (1 left, 2 top, 4 right, 8 bottom). List items (the classes of plain cells) have
// no edge of their own here: false, so cells keep their grid lines.
bool theme_draw_edge(CDC* dc, const std::string& class_name, const CRect& rect, int edge, UINT sides);
// The colour a part's text is drawn in.
COLORREF theme_text_color(const std::string& class_name, int part, int state);
// The size the renderer gives a part (check boxes, radio buttons, drop and heading
// buttons); false for parts without a size of their own.
bool theme_part_size(CWnd* wnd, const std::string& class_name, int part, CSize* size);
// The space a part keeps around its content, as left, top, right and bottom.
bool theme_margins(CWnd* wnd, const std::string& class_name, int part, CRect* margins);
