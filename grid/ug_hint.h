#pragma once
// The hint beside a dragged scroll-bar thumb: one line of text in a small window.
#include <string>

#include "platform/dc.h"
#include "platform/wnd.h"

class CUGCtrl;
class CFont;

enum ug_hint_alignment { UG_HINT_LEFT = 0x1, UG_HINT_RIGHT = 0x2, UG_HINT_CENTER = 0x4, UG_HINT_BOTTOM = 0x10, UG_HINT_VCENTER = 0x20 };

class CUGHint : public CWnd {
public:
  int SetHintFont(CFont* font);
  int SetHintAlignment(int flags) { m_alignment = flags; return 0; }
  int SetHintTextColor(COLORREF c) { m_textColor = c; return 0; }
  int SetHintBackColor(COLORREF c) { m_backColor = c; return 0; }
  int SetHintText(const std::string& text, BOOL redraw);
  // Places the window by the alignment at a point of the control's client area (kept
  // inside it) and shows it.
  int MoveHintWindow(int x, int y, int width);
  void HideHint() { ShowWindow(SW_HIDE); }
  void ShowHint() { if (!IsWindowVisible()) ShowWindow(SW_SHOW); }
  void OnPaint() override;
  // Where MoveHintWindow put the window, in the control's client coordinates.
  CRect m_placed;

  CUGCtrl* m_ctrl = nullptr;
  std::string m_text;
  COLORREF m_textColor = RGB(0, 0, 0);
  COLORREF m_backColor = RGB(255, 255, 0xE0); // pale yellow
  int m_alignment = UG_HINT_LEFT;
  CFont* m_font = nullptr;
  int m_lineHeight = 0;

private:
  CSize text_size(const std::string& text);
};
