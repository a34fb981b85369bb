#include "grid/ug_heading.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"

namespace {
// The scrolled walk of the cell area: locked indices first, then from the first shown one.
template <typename Size, typename Draw>
void walk(long count, long locked, long first, long limit, Size size, Draw draw) {
  long pos = 0;
  for (long i = 0; i < count && pos <= limit; ++i) {
    if (i == locked && i < first) i = first;
    if (i >= count) break;
    int s = size(i);
    if (s == 0) continue;
    draw(i, int(pos), int(pos + s));
    pos += s;
  }
}

void draw_heading_cell(CUGCtrl* ctrl, CDC* dc, CRect rect, int col, long row) {
  CUGCell cell;
  ctrl->GetEffectiveCell(col, row, &cell);
  int saved = dc->SaveDC();
  ctrl->GetCellType(cell.IsPropertySet(UGCELL_CELLTYPE_SET) ? cell.GetCellType() : -1)
      ->DrawCell(dc, &rect, col, row, &cell, 0, 0);
  dc->RestoreDC(saved);
}
} // namespace

void CUGTopHdg::Draw(CDC* dc) {
  const CUGGridInfo& gi = *m_GI;
  CRect client(0, 0, gi.m_topHdgRect.Width(), gi.m_topHdgRect.Height());
  dc->FillSolidRect(client, m_ctrl->GetDefaultBackColor(UG_TOPHEADING));
  if (gi.m_defFont) dc->SelectObject(gi.m_defFont);
  m_ctrl->OnPrepareDC(dc, nullptr, UG_TOPHEADING);
  int y = 0;
  for (long row = -gi.m_numberTopHdgRows; row <= -1; ++row) {
    int h = gi.m_topHdgHeights[size_t(-row - 1)];
    if (row == -1) h = std::max(h, client.Height() - y); // the row next to the cells takes the rest
    walk(gi.m_numberCols, gi.m_numLockCols, gi.m_leftCol, client.Width(), [&](long c) { return m_ctrl->GetColWidth(int(c)); },
         [&](long c, int l, int r) { draw_heading_cell(m_ctrl, dc, CRect(l, y, r, y + h), int(c), row); });
    y += h;
  }
}

int CUGTopHdg::GetCellRect(int col, long row, CRect* rect) const {
  if (!rect || row >= 0 || row < -m_GI->m_numberTopHdgRows) return 1;
  int y = 0;
  for (long r = -m_GI->m_numberTopHdgRows; r < row; ++r) y += m_GI->m_topHdgHeights[size_t(-r - 1)];
  CRect cell;
  m_ctrl->GetCellRect(col, 0, &cell);
  rect->SetRect(cell.left, y, cell.right, y + m_GI->m_topHdgHeights[size_t(-row - 1)]);
  return 0;
}

void CUGSideHdg::Draw(CDC* dc) {
  const CUGGridInfo& gi = *m_GI;
  CRect client(0, 0, gi.m_sideHdgRect.Width(), gi.m_sideHdgRect.Height());
  dc->FillSolidRect(client, m_ctrl->GetDefaultBackColor(UG_SIDEHEADING));
  if (gi.m_defFont) dc->SelectObject(gi.m_defFont);
  m_ctrl->OnPrepareDC(dc, nullptr, UG_SIDEHEADING);
  int x = 0;
  for (int col = -gi.m_numberSideHdgCols; col <= -1; ++col) {
    int w = gi.m_sideHdgWidths[size_t(-col - 1)];
    if (col == -1) w = std::max(w, client.Width() - x);
    walk(gi.m_numberRows, gi.m_numLockRows, gi.m_topRow, client.Height(), [&](long r) { return m_ctrl->GetRowHeight(r); },
         [&](long r, int t, int b) { draw_heading_cell(m_ctrl, dc, CRect(x, t, x + w, b), col, r); });
    x += w;
  }
}

int CUGSideHdg::GetCellRect(int col, long row, CRect* rect) const {
  if (!rect || col >= 0 || col < -m_GI->m_numberSideHdgCols) return 1;
  int x = 0;
  for (int c = -m_GI->m_numberSideHdgCols; c < col; ++c) x += m_GI->m_sideHdgWidths[size_t(-c - 1)];
  CRect cell;
  m_ctrl->GetCellRect(0, row, &cell);
  rect->SetRect(x, cell.top, x + m_GI->m_sideHdgWidths[size_t(-col - 1)], cell.bottom);
  return 0;
}

void CUGCnrBtn::Draw(CDC* dc) {
  const CUGGridInfo& gi = *m_GI;
  CRect client(0, 0, gi.m_cnrBtnRect.Width(), gi.m_cnrBtnRect.Height());
  if (gi.m_defFont) dc->SelectObject(gi.m_defFont);
  m_ctrl->OnPrepareDC(dc, nullptr, UG_CORNERBUTTON);
  draw_heading_cell(m_ctrl, dc, client, -1, -1);
}
