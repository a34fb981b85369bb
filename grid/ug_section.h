#pragma once
// A section window of the grid other than the cell area: headings, corner button,
// scroll bars and tabs. Each draws itself through Draw, on screen or off-screen.
#include "platform/dc.h"
#include "platform/wnd.h"

class CUGCtrl;
struct CUGGridInfo;

// The tip over a cell: it shows once the mouse rested on the same cell for two moves
// and goes when the mouse leaves the cell. The last cell is kept per kind of window.
void update_cell_tip(CWnd* wnd, CUGCtrl* ctrl, int section, int col, long row, int* last_col, long* last_row);

class CUGSection : public CWnd {
public:
  virtual void Draw(CDC* dc) = 0;
  void OnPaint() override;
  void Update() { Invalidate(); UpdateWindow(); }
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;
};
