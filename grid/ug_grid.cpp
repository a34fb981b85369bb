/*
 * Paints the visible cells of a sheet from a list of cells that need drawing. OnPaint, Print and
 * the Redraw methods fill the list: OnPaint from its update rectangle, Print with every cell, and
 * the Redraw methods by invalidating the bounding rectangle so that the next paint sees them.
 * DrawCells walks every visible row and column to find positions, draws only the listed cells,
 * then clears the list. While walking it also records the first cut-off column and row in the
 * sheet's settings. With double buffering the cells go to an offscreen bitmap of the client size,
 * which is remade on each resize, and are copied to the window in one step.
 */
#include "grid/ug_grid.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"
#include "grid/ug_xp_themes.h"

CUGGrid::CUGGrid() = default;
CUGGrid::~CUGGrid() = default;

// Positions are summed for every visible cell, listed or not, so the right column, bottom row and
// focus rectangle come out right even when only one cell is drawn. The default font is selected
// into both contexts and restored at the end.
void CUGGrid::DrawCells(CDC* dc, CDC* memoryDc) {
  if (!m_ctrl || !m_GI || !dc) return;
  CUGGridInfo& gi = *m_GI;
  CRect focus(-1, -1, -1, -1);
  int blank_right = -1, blank_bottom = -1;
  // Print passes no memory context, so it always draws straight to its own context.
  bool buffered = m_doubleBufferMode && memoryDc;
  CDC* target = buffered ? memoryDc : dc;
  CFont* old_font = nullptr;
  CFont* old_memory_font = nullptr;
  if (gi.m_defFont) {
    old_font = dc->SelectObject(gi.m_defFont);
    if (buffered) old_memory_font = memoryDc->SelectObject(gi.m_defFont);
  }
  m_ctrl->OnPrepareDC(dc, memoryDc, UG_GRID);
  // These stay at the counts unless some column or row crosses the grid's edge; the blank-filling
  // below reads that as "nothing cut off".
  gi.m_rightCol = gi.m_numberCols;
  gi.m_bottomRow = gi.m_numberRows;
  CUGCell cell;
  CPen black(PS_SOLID, 1, RGB(0, 0, 0));
  auto is_current = [&](int col, long row) {
    return row == gi.m_currentRow && (col == gi.m_currentCol || gi.m_highlightRowFlag);
  };
  int bottom = 0;
  int last_right = 0;
  for (long i = 0; i < gi.m_numberRows; ++i) {
    // After the locked rows the walk jumps to the top row. Example: 2 locked rows and top row 10:
    // after row 1, i becomes 10, so rows 2 to 9 take no space.
    if (i == gi.m_numLockRows && i < gi.m_topRow) i = gi.m_topRow;
    if (i >= gi.m_numberRows) break;
    int h = m_ctrl->GetRowHeight(i);
    // A row of height 0 is hidden: it takes no space and is not drawn. Zero-width columns below
    // work the same way.
    if (h == 0) continue;
    int top = bottom;
    bottom = top + h;
    int right = 0;
    bool last_was_join = false;
    long join_row = i;
    for (int j = 0; j < gi.m_numberCols; ++j) {
      if (j == gi.m_numLockCols && j < gi.m_leftCol) j = gi.m_leftCol;
      if (j >= gi.m_numberCols) break;
      int w = m_ctrl->GetColWidth(j);
      if (w == 0) continue;
      int left = right;
      right = left + w;
      CRect rect(left, top, right, bottom);
      int col = j;
      long row = i;
      bool joined = false;
      if (m_redrawList.NeedsRedraw(j, i)) {
        m_ctrl->GetEffectiveCell(j, i, &cell);
        // A joined cell is drawn once as the whole joined rectangle from its start cell; the drawn
        // mark keeps the join's other listed cells from drawing it again in this pass.
        if (gi.m_enableJoins && cell.IsPropertySet(UGCELL_JOIN_SET)) {
          m_ctrl->GetJoinStartCell(&col, &row, &cell);
          m_ctrl->GetCellRect(col, row, &rect);
          joined = true;
          if (m_redrawList.IsDrawn(col, row)) continue;
          m_redrawList.MarkDrawn(col, row);
        }
        CUGCellType* type = m_ctrl->GetCellType(cell.IsPropertySet(UGCELL_CELLTYPE_SET) ? cell.GetCellType() : -1);
        int selected = 0, current = 0, block = 0;
        if (is_current(col, row)) current = 1;
        else if (gi.m_multiSelect->IsSelected(col, row, &block)) selected = block + 1;
        // The saved state undoes whatever the cell type and the black pen leave selected, so
        // nothing carries over to the next cell.
        int saved = target->SaveDC();
        CRect draw_rect = rect;
        // The cell type gets a copy: rect stays the cell's own for the lock lines, focus and edge
        // test.
        type->DrawCell(target, &draw_rect, col, row, &cell, selected, current);
        // Black lines mark where the locked area ends.
        target->SelectObject(&black);
        if (gi.m_numLockCols > 0 && j == gi.m_leftCol) {
          target->MoveTo(rect.left - 1, rect.top);
          target->LineTo(rect.left - 1, rect.bottom + 1);
        }
        if (gi.m_numLockCols > 0 && j == gi.m_numLockCols - 1) {
          target->MoveTo(rect.right - 1, rect.top);
          target->LineTo(rect.right - 1, rect.bottom + 1);
        }
        if (gi.m_numLockRows > 0 && i == gi.m_topRow) {
          target->MoveTo(rect.left, rect.top - 1);
          target->LineTo(rect.right + 1, rect.top - 1);
        }
        if (gi.m_numLockRows > 0 && i == gi.m_numLockRows - 1) {
          target->MoveTo(rect.left, rect.bottom - 1);
          target->LineTo(rect.right + 1, rect.bottom - 1);
        }
        target->RestoreDC(saved);
      } else if (gi.m_enableJoins) {
        // Not listed: its joined rectangle still matters for the focus.
        if (is_current(j, i)) {
          int c = j;
          long r = i;
          if (m_ctrl->GetJoinStartCell(&c, &r) == 0) {
            m_ctrl->GetCellRect(c, r, &rect);
            col = c;
            row = r;
            joined = true;
          }
        }
      }
      last_was_join = joined;
      if (joined) join_row = row;
      // In row-select mode each cell of the current row overwrites this; the row branch below
      // widens it anyway.
      if (is_current(col, row)) focus = rect;
      // The first column crossing the right edge is recorded (its join start if joined) and ends
      // this row.
      if (right > gi.m_gridWidth) {
        gi.m_rightCol = joined ? col : j;
        break;
      }
    }
    last_right = right;
    if (right <= gi.m_gridWidth && gi.m_rightCol == gi.m_numberCols) blank_right = right;
    if (bottom > gi.m_gridHeight) {
      // last_was_join reflects the last column handled in this row, so a join reaching past the
      // bottom is recorded at its start row.
      gi.m_bottomRow = last_was_join ? join_row : i;
      break;
    }
    if (i >= gi.m_numberRows - 1) {
      // The owner may add rows when painting reaches the last one.
      long before = gi.m_numberRows;
      long added = 0;
      if (gi.m_defDataSource) gi.m_defDataSource->OnPastLastRow(gi.m_numberRows, 1, &added);
      m_ctrl->OnPastLastRow(gi.m_numberRows, 1, added);
      // Rows the owner added keep the loop going, because its condition reads the new count.
      // Example: 100 rows, at i = 99 the owner adds 10: row 100 is listed and drawn next.
      if (gi.m_numberRows > before) m_redrawList.AddRange(0, i + 1, gi.m_numberCols - 1, i + 1);
    }
  }
  m_redrawList.Clear();
  if (bottom <= gi.m_gridHeight && gi.m_bottomRow == gi.m_numberRows) blank_bottom = bottom;
  // With no rows or no columns there is nothing to draw: the fill starts at 0 downwards, so it
  // covers the whole area.
  if (gi.m_numberRows == 0 || gi.m_numberCols == 0) {
    blank_right = gi.m_numberCols == 0 ? 0 : last_right;
    blank_bottom = 0;
  }
  COLORREF back = m_ctrl->GetDefaultBackColor(UG_GRID);
  if (blank_right >= 0) target->FillSolidRect(CRect(blank_right, 0, gi.m_gridWidth, gi.m_gridHeight), back);
  if (blank_bottom >= 0) target->FillSolidRect(CRect(0, blank_bottom, gi.m_gridWidth, gi.m_gridHeight), back);
  // The buffer is copied before the focus rectangle and sizing marker, which go straight onto the
  // window.
  if (buffered) dc->BitBlt(0, 0, gi.m_gridWidth, gi.m_gridHeight, memoryDc, 0, 0, SRCCOPY);
  if (!m_skipFocusOnce && (m_hasFocus || m_ctrl->m_findDialogRunning) && !m_ctrl->m_editInProgress) {
    if (gi.m_highlightRowFlag) {
      focus.left = 0;
      // The row focus spans from 0 to the last column's right edge when that edge falls inside the
      // grid. Otherwise it spans the full width with m_bExtend, or else the summed widths from the
      // left column.
      if (last_right > 0 && last_right < gi.m_gridWidth) focus.right = last_right;
      else if (gi.m_bExtend) focus.right = gi.m_gridWidth;
      else {
        int sum = 0;
        for (int c = gi.m_leftCol; c < gi.m_numberCols; ++c) sum += m_ctrl->GetColWidth(c);
        focus.right = sum;
      }
    }
    m_ctrl->DrawCurrentCellFocus(dc, &focus);
  }
  m_skipFocusOnce = 0;
  // A marker whose left is below 0 means no sizing is in progress.
  if (m_ctrl->m_sizingMarker.left >= 0) dc->FillSolidRect(m_ctrl->m_sizingMarker, RGB(0, 0, 0));
  if (gi.m_defFont) {
    dc->SelectObject(old_font);
    if (buffered) memoryDc->SelectObject(old_memory_font);
  }
}

void CUGGrid::OnPaint() {
  // The paint context is made first so the update area is validated even when painting is off.
  CPaintDC dc(this);
  if (!m_GI || !m_GI->m_paintMode) return;
  CRect update = dc.m_rcPaint;
  if (update.IsRectEmpty()) return;
  CUGGridInfo& gi = *m_GI;
  int start_col = 0, end_col = gi.m_numberCols;
  long start_row = 0, end_row = gi.m_numberRows;
  int c;
  long r;
  // A corner that lies on no cell leaves that end of the range at the sheet's edge.
  if (m_ctrl->GetCellFromPoint(update.left, update.top, &c, &r) == 0) {
    start_col = c;
    start_row = r;
  }
  if (m_ctrl->GetCellFromPoint(update.right - 1, update.bottom - 1, &c, &r) == 0) {
    int ec = c;
    long er = r;
    int jc = c;
    long jr = r;
    // A non-zero result means the corner cell is in no join; otherwise the range ends at the
    // join's last cell.
    if (m_ctrl->GetJoinRange(&jc, &jr, &ec, &er) != 0) {
      ec = c;
      er = r;
    }
    end_col = ec;
    end_row = er;
  }
  // Locked columns and rows sit before the scrolled ones: a corner test cannot order them.
  if (start_col >= gi.m_numLockCols) start_col = std::min(start_col, gi.m_numLockCols > 0 ? 0 : start_col);
  if (start_row >= gi.m_numLockRows) start_row = std::min(start_row, gi.m_numLockRows > 0 ? 0L : start_row);
  m_redrawList.AddRange(start_col, start_row, end_col, end_row);
  // The current cell (its row in row-select mode) is listed even when it lies outside the update
  // range.
  bool current_inside = gi.m_currentCol >= start_col && gi.m_currentCol <= end_col && gi.m_currentRow >= start_row &&
                        gi.m_currentRow <= end_row;
  if (!current_inside) {
    if (gi.m_highlightRowFlag) m_redrawList.AddRange(0, gi.m_currentRow, gi.m_numberCols, gi.m_currentRow);
    else m_redrawList.AddCell(gi.m_currentCol, gi.m_currentRow);
  }
  if (m_doubleBufferMode && m_offscreen) DrawCells(&dc, m_offscreen.get());
  else DrawCells(&dc, nullptr);
  m_redrawList.Clear();
}

void CUGGrid::Print(CDC* dc) {
  if (!m_GI) return;
  // Double buffering is switched off only for this call and then restored.
  m_redrawList.AddRange(0, 0, m_GI->m_numberCols, m_GI->m_numberRows);
  int keep = m_doubleBufferMode;
  m_doubleBufferMode = 0;
  DrawCells(dc, nullptr);
  m_doubleBufferMode = keep;
}

void CUGGrid::PaintRect(const CRect& rect) {
  // The window is not erased, and UpdateWindow paints it at once instead of waiting for the next
  // paint message.
  InvalidateRect(&rect, FALSE);
  UpdateWindow();
}

// The listed cells are repainted through the paint handler: the toolkit draws a window
// only while it paints it, so the pixel scrolling of a move becomes a plain repaint.
void CUGGrid::RedrawAfterMove() {
  // Without a window there is no paint to consume the list, so it is dropped.
  if (!m_GI || !GetSafeHwnd()) {
    m_redrawList.Clear();
    return;
  }
  CUGGridInfo& gi = *m_GI;
  // After a scroll every position changed: the whole window repaints, and OnPaint rebuilds the
  // list from its update area.
  if (gi.m_leftCol != gi.m_lastLeftCol || gi.m_topRow != gi.m_lastTopRow) {
    m_redrawList.Clear();
    Invalidate(FALSE);
    return;
  }
  // Both the previous and the new current cell are listed, so the old mark is painted away and the
  // new one appears.
  auto add_current = [&](int col, long row) {
    if (row < 0) return;
    if (gi.m_highlightRowFlag) m_redrawList.AddRange(0, row, gi.m_numberCols, row);
    else if (col >= 0) m_redrawList.AddCell(col, row);
  };
  add_current(gi.m_lastCol, gi.m_lastRow);
  add_current(gi.m_currentCol, gi.m_currentRow);
  int sc, ec;
  long sr, er;
  // The list stays filled; the paint this invalidation causes adds its own range and draws the
  // listed cells.
  if (m_redrawList.GetBounds(&sc, &sr, &ec, &er)) {
    CRect area;
    m_ctrl->GetRangeRect(sc, sr, ec, er, &area);
    InvalidateRect(&area, FALSE);
  }
}

void CUGGrid::RedrawCell(int col, long row) {
  m_redrawList.AddCell(col, row);
  RedrawAfterMove();
}

void CUGGrid::RedrawRow(long row) {
  if (m_GI) m_redrawList.AddRange(0, row, m_GI->m_numberCols - 1, row);
  RedrawAfterMove();
}

void CUGGrid::RedrawCol(int col) {
  if (m_GI) m_redrawList.AddRange(col, 0, col, m_GI->m_numberRows - 1);
  RedrawAfterMove();
}

void CUGGrid::RedrawRange(int startCol, long startRow, int endCol, long endRow) {
  m_redrawList.AddRange(startCol, startRow, endCol, endRow);
  RedrawAfterMove();
}

void CUGGrid::RepaintAll() {
  if (!GetSafeHwnd()) return;
  Invalidate(TRUE);
  UpdateWindow();
}

int CUGGrid::SetDoubleBuffering(int mode) {
  // Returns 0 when the buffer is off or was made, and 1 when the bitmap failed, which turns the
  // mode back to 0. The bitmap is at least 1×1.
  m_offscreen.reset();
  m_doubleBufferMode = mode;
  if (mode != 1) return 0;
  CRect client;
  GetClientRect(&client);
  try {
    m_offscreen = std::make_unique<CBitmapDC>(std::max(client.Width(), 1), std::max(client.Height(), 1));
  } catch (...) {
    m_offscreen.reset();
  }
  if (!m_offscreen || !m_offscreen->bitmap().made()) {
    m_offscreen.reset();
    m_doubleBufferMode = 0;
    return 1;
  }
  return 0;
}

void CUGGrid::OnSize(UINT, int, int) {
  // The buffer is remade at the new client size.
  if (m_doubleBufferMode) SetDoubleBuffering(1);
}

void CUGGrid::OnSetFocus(CWnd*) {
  // A new focus ends any capture by a cell type and the ballistic key count.
  m_hasFocus = 1;
  m_cellTypeCapture = 0;
  m_keyRepeatCount = 0;
  if (!m_ctrl) return;
  m_ctrl->OnSectionSetFocus(UG_GRID);
  // The current cell (row) is repainted at once, with its focus rectangle.
  CUGGridInfo& gi = *m_GI;
  if (gi.m_currentRow < 0) return;
  int first = gi.m_highlightRowFlag ? 0 : gi.m_currentCol, last = gi.m_highlightRowFlag ? gi.m_numberCols - 1 : gi.m_currentCol;
  m_redrawList.AddRange(first, gi.m_currentRow, last, gi.m_currentRow);
  CRect area;
  m_ctrl->GetRangeRect(first, gi.m_currentRow, last, gi.m_currentRow, &area);
  PaintRect(area);
}

void CUGGrid::OnKillFocus(CWnd* next) {
  m_hasFocus = 0;
  if (!m_ctrl) return;
  m_ctrl->OnSectionKillFocus(UG_GRID, next);
  // DrawCells draws the focus rectangle only while m_hasFocus is set, so this repaint removes it.
  m_ctrl->RedrawCell(m_GI->m_currentCol, m_GI->m_currentRow);
}

void CUGGrid::OnSysColorChange() { UGXPThemes::ReleaseAll(); }
