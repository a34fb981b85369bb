#pragma once
// The grid's own scroll bars: a track with a thumb that shows the view's position.
#include "platform/dc.h"
#include "platform/wnd.h"

class CUGCtrl;
struct CUGGridInfo;

class CUGScrollBar : public CWnd {
public:
  explicit CUGScrollBar(bool vertical) : m_vertical(vertical) {}
  void Draw(CDC* dc);
  void OnPaint() override;
  void Update() { Invalidate(); UpdateWindow(); }
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;

private:
  bool m_vertical;
};

class CUGVScroll : public CUGScrollBar {
public:
  CUGVScroll() : CUGScrollBar(true) {}
};

class CUGHScroll : public CUGScrollBar {
public:
  CUGHScroll() : CUGScrollBar(false) {}
};
