/*
 * Provides the in-cell editor. When it gains the focus it decides whether auto-sizing applies and
 * records its starting height. Each text change may then grow it over neighbouring cells. Esc
 * cancels the edit and returns the focus to the grid control.
 */
#include "grid/ug_edit.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"

void CUGEdit::OnSetFocus(CWnd* old) {
  if (m_hasFocus) return;
  m_autoSizeActive = m_autoSize;
  // Auto-sizing applies only when the edited cell's type can overflow into its neighbours.
  if (m_ctrl && !m_ctrl->GetCellType(m_ctrl->m_editCell.GetCellType())->CanOverflow(&m_ctrl->m_editCell)) m_autoSizeActive = 0;
  CRect client;
  GetClientRect(&client);
  m_startHeight = m_currentHeight = client.Height() + 4;
  auto_size();
  CUGEditBase::OnSetFocus(old);
}

void CUGEdit::OnUpdate() {
  auto_size();
  InvalidateThemed();
}

void CUGEdit::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  // Esc is caught before the edit itself sees it.
  if (key == VK_ESCAPE) {
    // Marks the edit as cancelled and not to go on to another cell; taking back the focus ends it.
    m_cancel = 1;
    m_continueFlag = 0;
    SetHandled();
    if (m_ctrl) m_ctrl->SetFocus();
    return;
  }
  CUGEditBase::OnKeyDown(key, repeat, flags);
}

// Grows the edit over whole neighbouring cells: rightwards first, then downwards over
// the full width of the section; it never shrinks while editing.
void CUGEdit::auto_size() {
  if (!m_autoSizeActive || !m_ctrl || !m_ctrl->m_GI->m_enableCellOverLap || !m_ctrl->m_editParent || !GetSafeHwnd()) return;
  CWnd* parent = m_ctrl->m_editParent;
  CRect mine = RectInParent(parent);
  CRect area;
  parent->GetClientRect(&area);
  CClientDC dc(this);
  CFont* font = m_ctrl->m_editCell.GetFont() ? m_ctrl->m_editCell.GetFont() : m_ctrl->m_GI->m_defFont;
  if (font) dc.SelectObject(font);
  CRect measured(mine.left + 2, mine.top, area.right, mine.top);
  // " X X" adds slack so the edit grows before the text reaches its edge. Wrapping is measured up
  // to the right edge of the parent.
  dc.DrawText(GetWindowText() + " X X", &measured, DT_CALCRECT | DT_WORDBREAK);
  CRect grown = mine;
  int col;
  long row;
  CRect cell;
  bool cell_area = parent == m_ctrl->m_CUGGrid.get();
  if (measured.right > mine.right) {
    int right = area.right;
    // Snaps to the right edge of the cell just past the measured text.
    if (cell_area && m_ctrl->GetCellFromPoint(measured.right + 1, measured.top + 1, &col, &row, &cell) == 0) right = cell.right;
    grown.right = std::min(right, area.right) - 1;
  }
  if (measured.bottom > mine.bottom) {
    grown.right = area.right - 1;
    int bottom = area.bottom;
    if (cell_area && m_ctrl->GetCellFromPoint(mine.left + 1, measured.bottom + 1, &col, &row, &cell) == 0) bottom = cell.bottom;
    grown.bottom = bottom - 1;
  }
  // Stays within the parent, and is never smaller than the current rectangle.
  grown.bottom = std::min(grown.bottom, area.bottom - 1);
  grown.right = std::max(grown.right, mine.right);
  grown.bottom = std::max(grown.bottom, mine.bottom);
  if (grown != mine) {
    MoveWindow(grown);
    m_currentHeight = grown.Height();
  }
}
