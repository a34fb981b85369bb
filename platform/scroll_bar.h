#pragma once
// A scroll bar: range, page and position as the grid sets them, and the user's
// scroll actions reported as scroll codes.
#include "platform/wnd.h"

enum scroll_code {
  SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1, SB_PAGEUP = 2, SB_PAGELEFT = 2,
  SB_PAGEDOWN = 3, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_TOP = 6, SB_LEFT = 6,
  SB_BOTTOM = 7, SB_RIGHT = 7, SB_ENDSCROLL = 8,
};
constexpr unsigned long SBS_VERT = 0x1;

class CScrollBar : public CWnd {
public:
  // Minimum and maximum positions of the range, the page (the thumb's size) and the position.
  void SetScrollInfo(int min, int max, int page, int pos);
  void SetScrollPos(int pos);
  int GetScrollPos() const { return pos_; }
  int GetScrollMin() const { return min_; }
  int GetScrollMax() const { return max_; }
  int GetScrollPage() const { return page_; }
  // A scroll action of the user; the position matters for the thumb codes.
  virtual void OnScrollCode(UINT, int) {}

protected:
  wxWindow* create_native(wxWindow* parent, UINT id, const CRect& rect, long style) override;

private:
  friend class wx_scroll_bridge;
  void apply();
  int min_ = 0, max_ = 0, page_ = 0, pos_ = 0;
};
