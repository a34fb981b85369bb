#include "grid/ug_section.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"

void CUGSection::OnPaint() {
  CPaintDC dc(this);
  if (!m_GI || !m_GI->m_paintMode) return; // sections paint nothing while painting is off
  Draw(&dc);
}

void update_cell_tip(CWnd* wnd, CUGCtrl* ctrl, int section, int col, long row, int* last_col, long* last_row) {
  if (!ctrl->m_GI->m_enableHints) return;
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
