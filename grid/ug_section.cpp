/*
 * Holds the plumbing the section windows share: painting that defers to each section's Draw, the
 * per-cell tip, and the answers to help messages. A section's WindowProc passes answer_help a
 * help_cell that maps a point to a cell. current_cell_help builds one that ignores the point and
 * gives the control's current cell.
 */
#include "grid/ug_section.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"
#include "platform/help.h"

void CUGSection::OnPaint() {
  CPaintDC dc(this);
  if (!m_GI || !m_GI->m_paintMode) return; // sections paint nothing while painting is off
  Draw(&dc);
}

void update_cell_tip(CWnd* wnd, CUGCtrl* ctrl, int section, int col, long row, int* last_col, long* last_row) {
  if (!ctrl->m_GI->m_enableHints) return;
  // A new cell is only recorded and the tip cleared. The hint text is asked for on the next move
  // that lands on the same cell.
  if (col != *last_col || row != *last_row) {
    *last_col = col;
    *last_row = row;
    wnd->SetToolTipText("");
    return;
  }
  std::string text;
  if (col == -1 && row == -1 && section == 1) return; // no cell under the mouse
  if (ctrl->GetHintText(col, row, section, &text)) wnd->SetToolTipText(text);
  else wnd->SetToolTipText("");
}

bool answer_help(CWnd* wnd, CUGCtrl* ctrl, int section, UINT msg, LPARAM l, const help_cell& cell_at, bool zero_is_none,
                 LRESULT* result) {
  if (!ctrl || (msg != WM_HELP && msg != WM_HELPHITTEST)) return false;
  if (msg == WM_HELPHITTEST) {
    auto [col, row] = cell_at(help_hit_point(l), false);
    *result = ctrl->GetContextHelpId(col, row, section);
    return true;
  }
  *result = FALSE;
  const auto* info = reinterpret_cast<const HELPINFO*>(l);
  if (!info || info->iContextType != HELPINFO_WINDOW) return true;
  CPoint at = info->MousePos;
  wnd->ScreenToClient(&at);
  auto [col, row] = cell_at(at, CWnd::IsKeyDown(VK_F1));
  const int id = ctrl->GetContextHelpId(col, row, section);
  if (id == 0 && zero_is_none) return true;
  app_help(HELP_CONTEXT, (unsigned long)id);
  *result = TRUE;
  return true;
}

help_cell current_cell_help(CUGCtrl* ctrl) {
  return [ctrl](CPoint, bool) { return std::pair<int, long>(ctrl->GetCurrentCol(), ctrl->GetCurrentRow()); };
}
