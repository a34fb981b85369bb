#pragma once
// A section window of the grid other than the cell area: headings, corner button,
// scroll bars and tabs. Each draws itself through Draw, on screen or off-screen.
#include <functional>
#include <utility>

#include "platform/dc.h"
#include "platform/wnd.h"

class CUGCtrl;
struct CUGGridInfo;

// The tip over a cell: it shows once the mouse rested on the same cell for two moves
// and goes when the mouse leaves the cell. The last cell is kept per kind of window.
void update_cell_tip(CWnd* wnd, CUGCtrl* ctrl, int section, int col, long row, int* last_col, long* last_row);

// The help messages of a section. The hit test answers the control's help context of the
// cell that cell_at gives for its point; a help request about a window opens the
// application's help with the context of the cell under the request's mouse position.
// With zero_is_none a context of 0 opens nothing and the request is not answered (FALSE).
// cell_at gets a client point and whether F1 made the request; it answers -1, -1 for no
// cell. False for messages that are no help messages.
using help_cell = std::function<std::pair<int, long>(CPoint client, bool by_f1)>;
bool answer_help(CWnd* wnd, CUGCtrl* ctrl, int section, UINT msg, LPARAM l, const help_cell& cell_at, bool zero_is_none,
                 LRESULT* result);
// For the sections whose help is about the current cell wherever the point lies.
help_cell current_cell_help(CUGCtrl* ctrl);

class CUGSection : public CWnd {
public:
  virtual void Draw(CDC* dc) = 0;
  void OnPaint() override;
  void Update() { Invalidate(); UpdateWindow(); }
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;
};
