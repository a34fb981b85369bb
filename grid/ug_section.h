#pragma once
// A section window of the grid other than the cell area: headings, corner button,
// scroll bars and tabs. Each draws itself through Draw, on screen or off-screen.
#include "platform/dc.h"
#include "platform/wnd.h"

class CUGCtrl;
struct CUGGridInfo;

class CUGSection : public CWnd {
public:
  virtual void Draw(CDC* dc) = 0;
  void OnPaint() override;
  void Update() { Invalidate(); UpdateWindow(); }
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;
};
