// Moves of the current cell and of the view, the notification sequence after
// every move, joined cells, hit testing, cell rectangles and the selection layer.
#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "grid/ug_scroll_bar.h"

// ---- the move sequence

void CUGCtrl::after_view_move(bool) {
  // Turns the requested cursor position in m_dragCol/m_dragRow into the current cell and fires the
  // change notifications against the m_last* values. Only after that does it copy the new state
  // into m_last*, so every notification sees both the previous and the new values. Copying them
  // any earlier would hide every change.
  CUGGridInfo& gi = *m_GI;
  CUGMultiSelect& sel = *gi.m_multiSelect;
  // 1. The selection follows the cursor by the kind of move.
  if (!gi.m_multiSelectFlag || m_editInProgress) {
    gi.m_currentCol = gi.m_dragCol;
    gi.m_currentRow = gi.m_dragRow;
  } else {
    // Each move kind hands the requested cell and m_moveFlags to the matching selection handler,
    // and the current cell is then read back as the selection's origin.
    switch (gi.m_moveType) {
      case UG_MOVE_KEY: sel.OnKeyMove(gi.m_dragCol, gi.m_dragRow); break;
      case UG_MOVE_LCLICK: sel.OnLeftClick(gi.m_dragCol, gi.m_dragRow, gi.m_moveFlags); break;
      case UG_MOVE_RCLICK: sel.OnRightClick(gi.m_dragCol, gi.m_dragRow, gi.m_moveFlags); break;
      case UG_MOVE_DRAG: sel.OnDragMove(gi.m_dragCol, gi.m_dragRow, gi.m_moveFlags); break;
      default: break;
    }
    // When GetOrigin returns non-zero, the current cell falls back to the requested cell.
    if (sel.GetOrigin(&gi.m_currentCol, &gi.m_currentRow) != 0) {
      gi.m_currentCol = gi.m_dragCol;
      gi.m_currentRow = gi.m_dragRow;
    }
  }
  // 2. Column, row and cell changes.
  bool col_changed = gi.m_currentCol != gi.m_lastCol, row_changed = gi.m_currentRow != gi.m_lastRow;
  // The data source hears of a change before the control's own handler. OnCellChange then fires
  // once, even when both the column and the row changed.
  if (col_changed) {
    if (gi.m_defDataSource) gi.m_defDataSource->OnColChange(gi.m_lastCol, gi.m_currentCol);
    OnColChange(gi.m_lastCol, gi.m_currentCol);
  }
  if (row_changed) {
    if (gi.m_defDataSource) gi.m_defDataSource->OnRowChange(gi.m_lastRow, gi.m_currentRow);
    OnRowChange(gi.m_lastRow, gi.m_currentRow);
  }
  if (col_changed || row_changed) OnCellChange(gi.m_lastCol, gi.m_currentCol, gi.m_lastRow, gi.m_currentRow);
  // 3. The view; the last shown column and row as painting left them are noted.
  const int old_right = m_notedRightCol;
  const long old_bottom = m_notedBottomRow;
  // The previous call left these values, so old_right and old_bottom are the edges before this
  // move. They are replaced now so the next call can compare against them.
  m_notedRightCol = gi.m_rightCol;
  m_notedBottomRow = gi.m_bottomRow;
  if (gi.m_leftCol != gi.m_lastLeftCol) OnLeftColChange(gi.m_lastLeftCol, gi.m_leftCol);
  if (gi.m_topRow != gi.m_lastTopRow) OnTopRowChange(gi.m_lastTopRow, gi.m_topRow);
  // 4. The tracking window keeps clear of the cursor cell.
  MoveTrackingWindow();
  // 5. The cell types of the cells left and entered.
  if (col_changed || row_changed) {
    CUGCell cell;
    // The cell left is checked against both ends because m_lastCol/m_lastRow are -1 after
    // ResetCurrentCell. The cell entered is only checked for being non-negative.
    if (gi.m_lastCol >= 0 && gi.m_lastRow >= 0 && gi.m_lastCol < gi.m_numberCols && gi.m_lastRow < gi.m_numberRows) {
      GetEffectiveCell(gi.m_lastCol, gi.m_lastRow, &cell);
      GetCellType(cell.GetCellType())->OnCellLeft(gi.m_lastCol, gi.m_lastRow, &cell);
    }
    if (gi.m_currentCol >= 0 && gi.m_currentRow >= 0) {
      GetEffectiveCell(gi.m_currentCol, gi.m_currentRow, &cell);
      GetCellType(cell.GetCellType())->OnCellEntered(gi.m_currentCol, gi.m_currentRow, &cell);
    }
  }
  // 6. The sections show the move.
  if (gi.m_paintMode && m_enableUpdate) {
    m_CUGVScroll->RedrawAfterMove(); // the bars keep their range and position, shown or not
    m_CUGHScroll->RedrawAfterMove();
    if (GetSafeHwnd()) {
      m_CUGGrid->RedrawAfterMove();
      m_CUGSideHdg->RedrawAfterMove();
      m_CUGTopHdg->RedrawAfterMove();
      m_CUGCnrBtn->Moved();
    }
  }
  // 7. What was notified becomes the previous state.
  gi.m_lastLeftCol = gi.m_leftCol;
  gi.m_lastTopRow = gi.m_topRow;
  gi.m_lastCol = gi.m_currentCol;
  gi.m_lastRow = gi.m_currentRow;
  // 8. The cell types hear of the view change: the cells along the edge that moved,
  // then the current cell.
  auto view_changed = [this](int col, long row) {
    // Cells outside the sheet are skipped, including heading cells with negative indexes.
    if (col < 0 || row < 0 || col >= m_GI->m_numberCols || row >= m_GI->m_numberRows) return;
    CUGCell cell;
    GetEffectiveCell(col, row, &cell);
    GetCellType(cell.GetCellType())->OnViewChanged(col, row, &cell);
  };
  // When only the right edge moved, each shown row notifies its left column and the smaller of the
  // old and new right columns; for example, rightCol 10 with old_right 8 gives edge 8. When the
  // bottom row moved, each shown column notifies its top row and the smaller bottom row. If
  // neither edge moved, only the current cell is notified.
  if (gi.m_bottomRow == old_bottom && gi.m_rightCol != old_right) {
    int edge = gi.m_rightCol < old_right ? gi.m_rightCol : old_right;
    for (long row = gi.m_topRow; row <= gi.m_bottomRow && row < gi.m_numberRows; ++row) {
      view_changed(gi.m_leftCol, row);
      view_changed(edge, row);
    }
  } else if (gi.m_bottomRow != old_bottom) {
    long edge = gi.m_bottomRow < old_bottom ? gi.m_bottomRow : old_bottom;
    for (int col = gi.m_leftCol; col <= gi.m_rightCol && col < gi.m_numberCols; ++col) {
      view_changed(col, gi.m_topRow);
      view_changed(col, edge);
    }
  }
  view_changed(gi.m_currentCol, gi.m_currentRow);
}

void CUGCtrl::KeepCursorRowVisible() {
  CUGGridInfo& gi = *m_GI;
  // Scrolls vertically so that m_dragRow is shown. A row inside the locked block returns at once
  // and leaves m_topRow as it is.
  long row = gi.m_dragRow;
  if (row < gi.m_numLockRows) return;
  if (row < gi.m_topRow) {
    gi.m_topRow = row;
  } else if (row != gi.m_topRow) {
    long space = gi.m_gridHeight - gi.m_lockRowHeight;
    // With uniform heights the row becomes the last one of a full page. Space 200 and height 20
    // fit 10 rows, so row 25 with topRow 10 gives max(10, 16) = 16, showing rows 16 to 25.
    if (gi.m_uniformRowHeightFlag) {
      long fit = gi.m_defRowHeight > 0 ? space / gi.m_defRowHeight : 0;
      gi.m_topRow = std::max(gi.m_topRow, row - fit + 1);
    } else {
      // Otherwise heights are subtracted from the row upwards, and the first row that no longer
      // fits makes the view start just below it. If every row down to topRow fits, topRow stays.
      for (long r = row; r >= gi.m_topRow; --r) {
        space -= GetRowHeight(r);
        if (space < 0) {
          gi.m_topRow = r + 1;
          break;
        }
      }
    }
  }
  // Clamping to the allowed range can push topRow past the row, for instance when m_maxTopRow is
  // smaller. The row itself is then made the top, but never a row inside the locked block.
  VerifyTopRow(&gi.m_topRow);
  if (gi.m_topRow > row) gi.m_topRow = std::max(row, gi.m_numLockRows);
}

void CUGCtrl::KeepCursorColVisible() {
  CUGGridInfo& gi = *m_GI;
  int col = gi.m_dragCol;
  if (col < gi.m_numLockCols) return;
  if (col < gi.m_leftCol) {
    gi.m_leftCol = col;
  } else if (col != gi.m_leftCol) {
    long space = gi.m_gridWidth - gi.m_lockColWidth;
    for (int c = col; c >= gi.m_leftCol; --c) {
      space -= GetColWidth(c);
      if (space < 0) {
        // A column wider than the free width (c equal to col) becomes the left column only when it
        // is below m_maxLeftCol. std::min keeps the left column from passing the target.
        if (c < gi.m_maxLeftCol || c + 1 <= col) gi.m_leftCol = std::min(c + 1, col);
        break;
      }
    }
  }
  VerifyLeftCol(&gi.m_leftCol);
  if (gi.m_leftCol > col) gi.m_leftCol = std::max(col, gi.m_numLockCols);
}

// ---- moves of the current cell

int CUGCtrl::GotoCell(int col, long row) {
  CUGGridInfo& gi = *m_GI;
  // Asking for the cell already under the cursor moves nothing, but with Shift held and
  // multi-select on it still extends the selection as a left click would, then repaints. The
  // method returns 0 on success and 2 when a handler refuses the move or the scroll.
  if (col == gi.m_dragCol && row == gi.m_dragRow) {
    if (IsKeyPressed(VK_SHIFT) && gi.m_multiSelectFlag) {
      gi.m_multiSelect->OnLeftClick(col, row, gi.m_moveFlags);
      RedrawAll();
    }
    return 0;
  }
  // A target inside a joined block is replaced by the block's first cell, so the cursor rests on
  // the join origin rather than on a covered cell.
  GetJoinStartCell(&col, &row);
  // The data source must answer exactly 1 to allow the move, while the control's own handler only
  // needs a non-zero answer.
  if (gi.m_defDataSource && gi.m_defDataSource->OnCanMoveCurrentCell(gi.m_currentCol, gi.m_currentRow, col, row) != 1)
    return 2;
  if (!OnCanMoveCurrentCell(gi.m_currentCol, gi.m_currentRow, col, row)) return 2;
  // Columns at or past m_rightCol and rows at or past m_bottomRow count as outside, so a move onto
  // the last shown column or row also asks OnCanScrollView.
  bool outside = col >= gi.m_rightCol || col < gi.m_leftCol || row >= gi.m_bottomRow || row < gi.m_topRow;
  if (outside && !OnCanScrollView(gi.m_leftCol, gi.m_topRow, col, row)) return 2;
  // The column is made visible before the row. Both steps only adjust m_leftCol and m_topRow;
  // after_view_move then sets the current cell and notifies.
  gi.m_dragCol = col;
  gi.m_dragRow = row;
  KeepCursorColVisible();
  KeepCursorRowVisible();
  after_view_move(true);
  return 0;
}

int CUGCtrl::VerifyCurrentRow(long* row) {
  // Adjusts a target row and returns 0, or returns 1 when no move should happen. A row past the
  // end tells both the data source and the control how far past it is: with 10 rows, row 12 gives
  // past 3. The data source reports any rows it added through 'added'.
  if (!row) return 1;
  CUGGridInfo& gi = *m_GI;
  if (*row >= gi.m_numberRows) {
    long past = *row - gi.m_numberRows + 1;
    long added = 0;
    if (gi.m_defDataSource) gi.m_defDataSource->OnPastLastRow(gi.m_numberRows, past, &added);
    OnPastLastRow(gi.m_numberRows, past, added);
    // m_numberRows is read again after the callbacks. If the cursor already sits on the last row
    // there is nowhere further to go; otherwise the target is clamped to the last row.
    if (gi.m_dragRow >= gi.m_numberRows - 1) return 1;
    *row = gi.m_numberRows - 1;
  }
  if (*row < 0) *row = 0;
  if (*row >= gi.m_numberRows) return 1; // a sheet without rows has no row 0 either
  // A joined target: stepping down enters it at its first row or leaves it below;
  // stepping up from inside leaves it above.
  int jc = gi.m_dragCol;
  long jr = *row;
  int end_col;
  long end_row;
  // With rows 5 to 7 joined, stepping from 4 to 5 lands on 5, stepping down from 5 to 6 goes to 8,
  // and stepping up from 6 to 5 goes to 4. If the block ends at the last row, stepping down from
  // inside keeps the target inside the block.
  if (gi.m_dragCol >= 0 && GetJoinRange(&jc, &jr, &end_col, &end_row) == 0) {
    bool inside = gi.m_dragRow >= jr && gi.m_dragRow <= end_row;
    if (*row > gi.m_dragRow) {
      if (!inside) *row = jr;
      else if (end_row + 1 < gi.m_numberRows) *row = end_row + 1;
    } else if (inside && jr > 0) {
      *row = jr - 1;
    }
  }
  return 0;
}

int CUGCtrl::VerifyCurrentCol(int* col) {
  if (!col) return 1;
  CUGGridInfo& gi = *m_GI;
  if (*col >= gi.m_numberCols) {
    // A column past the end raises no callback. The target is clamped to the last column unless
    // the cursor is already there.
    if (gi.m_dragCol >= gi.m_numberCols - 1) return 1;
    *col = gi.m_numberCols - 1;
  }
  if (*col < 0) *col = 0;
  if (*col >= gi.m_numberCols) return 1; // a sheet without columns has no column 0 either
  int jc = *col;
  long jr = gi.m_dragRow;
  int end_col;
  long end_row;
  // The join rule for rows applies across columns. Entering from the left lands on the block's
  // first column; moving from inside goes past its last column or before its first.
  if (gi.m_dragRow >= 0 && GetJoinRange(&jc, &jr, &end_col, &end_row) == 0) {
    bool inside = gi.m_dragCol >= jc && gi.m_dragCol <= end_col;
    if (*col > gi.m_dragCol) {
      if (!inside) *col = jc;
      else if (end_col + 1 < gi.m_numberCols) *col = end_col + 1;
    } else if (inside && jc > 0) {
      *col = jc - 1;
    }
  }
  return 0;
}

int CUGCtrl::GotoRow(long row) {
  CUGGridInfo& gi = *m_GI;
  // For a plain key move (no Shift or Ctrl) the current cell is first reset to the selection
  // origin. The result of GetOrigin is not checked here.
  if (gi.m_moveType == UG_MOVE_KEY && !IsKeyPressed(VK_SHIFT) && !IsKeyPressed(VK_CONTROL))
    gi.m_multiSelect->GetOrigin(&gi.m_currentCol, &gi.m_currentRow);
  if (row == gi.m_dragRow) return 0;
  if (VerifyCurrentRow(&row) != 0) return 1;
  // Checked again because VerifyCurrentRow may clamp or redirect the target back onto the cursor
  // row.
  if (row == gi.m_dragRow) return 0;
  if (!OnCanMoveCurrentCell(gi.m_dragCol, gi.m_dragRow, gi.m_dragCol, row)) return 2;
  // The column passed to OnCanScrollView stays m_leftCol, since only the row changes.
  if ((row >= gi.m_bottomRow || row < gi.m_topRow) && !OnCanScrollView(gi.m_leftCol, gi.m_topRow, gi.m_leftCol, row))
    return 2;
  gi.m_dragRow = row;
  KeepCursorRowVisible();
  after_view_move(true);
  return 0;
}

int CUGCtrl::GotoCol(int col) {
  CUGGridInfo& gi = *m_GI;
  if (gi.m_moveType == UG_MOVE_KEY && !IsKeyPressed(VK_SHIFT) && !IsKeyPressed(VK_CONTROL))
    gi.m_multiSelect->GetOrigin(&gi.m_currentCol, &gi.m_currentRow);
  if (col == gi.m_dragCol) return 0;
  if (VerifyCurrentCol(&col) != 0) return 1;
  if (col == gi.m_dragCol) return 0;
  if (gi.m_defDataSource && gi.m_defDataSource->OnCanMoveCurrentCell(gi.m_dragCol, gi.m_dragRow, col, gi.m_dragRow) != 1)
    return 2;
  if (!OnCanMoveCurrentCell(gi.m_dragCol, gi.m_dragRow, col, gi.m_dragRow)) return 2;
  if ((col >= gi.m_rightCol || col < gi.m_leftCol) && !OnCanScrollView(gi.m_leftCol, gi.m_topRow, col, gi.m_topRow))
    return 2;
  gi.m_dragCol = col;
  KeepCursorColVisible();
  after_view_move(true);
  return 0;
}

// Steps one row at a time from 'from' while the heights still fit in the unlocked height; for
// example, 100 pixels with rows of 20, going forward from row 10, reaches row 15. Rows outside the
// sheet count with the default height, so the result can lie below 0 or past the last row, and the
// callers clamp it. The guard ends the walk when heights are zero.
int CUGCtrl::page_rows(long from, bool forward) const {
  const CUGGridInfo& gi = *m_GI;
  long page = gi.m_gridHeight - gi.m_lockRowHeight;
  long row = from;
  for (long guard = 0; guard < gi.m_numberRows + 4096; ++guard) {
    long next = forward ? row + 1 : row - 1;
    int h = (next >= 0 && next < gi.m_numberRows) ? GetRowHeight(next) : gi.m_defRowHeight;
    if (page - h < 0) break;
    page -= h;
    row = next;
  }
  return int(row);
}

int CUGCtrl::page_cols(int from, bool forward) const {
  const CUGGridInfo& gi = *m_GI;
  long page = gi.m_gridWidth - gi.m_lockColWidth;
  int col = from;
  for (int guard = 0; guard < gi.m_numberCols + 4096; ++guard) {
    int next = forward ? col + 1 : col - 1;
    int w = (next >= 0 && next < gi.m_numberCols) ? GetColWidth(next) : gi.m_defColWidth;
    if (page - w < 0) break;
    page -= w;
    col = next;
  }
  return col;
}

// Maps a move kind onto a target row for GotoRow. Unknown kinds return 0 and move nothing.
int CUGCtrl::MoveCurrentRow(int kind) {
  long row = m_GI->m_dragRow;
  switch (kind) {
    case UG_LINEUP: return GotoRow(row - 1);
    case UG_LINEDOWN: return GotoRow(row + 1);
    case UG_PAGEUP: return GotoRow(page_rows(row, false));
    case UG_PAGEDOWN: return GotoRow(page_rows(row, true));
    case UG_TOP: return GotoRow(0);
    case UG_BOTTOM: return GotoRow(m_GI->m_numberRows - 1);
    default: return 0;
  }
}

// Maps a move kind onto a target column for GotoCol, in the same way as MoveCurrentRow does for
// rows.
int CUGCtrl::MoveCurrentCol(int kind) {
  int col = m_GI->m_dragCol;
  switch (kind) {
    case UG_LINEUP: return GotoCol(col - 1);
    case UG_LINEDOWN: return GotoCol(col + 1);
    case UG_PAGEUP: return GotoCol(page_cols(col, false));
    case UG_PAGEDOWN: return GotoCol(page_cols(col, true));
    case UG_TOP: return GotoCol(0);
    case UG_BOTTOM: return GotoCol(m_GI->m_numberCols - 1);
    default: return 0;
  }
}

int CUGCtrl::ResetCurrentCell() {
  // Clears the selection and sets the current, requested and last cell to -1, which
  // after_view_move treats as no cell to leave.
  CUGGridInfo& gi = *m_GI;
  gi.m_multiSelect->ClearAll();
  gi.m_currentCol = gi.m_dragCol = gi.m_lastCol = -1;
  gi.m_currentRow = gi.m_dragRow = gi.m_lastRow = -1;
  return 0;
}

// ---- the view

int CUGCtrl::VerifyTopRow(long* row) const {
  // Clamps into [m_numLockRows, m_maxTopRow]. The std::max keeps the upper bound from falling
  // below the lower one, which std::clamp requires. A null pointer is ignored, and 0 is returned
  // in every case.
  if (row) *row = std::clamp(*row, m_GI->m_numLockRows, std::max(m_GI->m_maxTopRow, m_GI->m_numLockRows));
  return 0;
}

int CUGCtrl::VerifyLeftCol(int* col) const {
  if (col) *col = std::clamp(*col, m_GI->m_numLockCols, std::max(m_GI->m_maxLeftCol, m_GI->m_numLockCols));
  return 0;
}

// Scrolls without moving the cursor. The clamped row is compared first so that an unchanged view
// fires nothing, and a refused scroll returns 2.
int CUGCtrl::SetTopRow(long row) {
  VerifyTopRow(&row);
  if (row == m_GI->m_topRow) return 0;
  if (!OnCanScrollView(m_GI->m_leftCol, m_GI->m_topRow, m_GI->m_leftCol, row)) return 2;
  m_GI->m_topRow = row;
  after_view_move(false);
  return 0;
}

int CUGCtrl::SetLeftCol(int col) {
  VerifyLeftCol(&col);
  if (col == m_GI->m_leftCol) return 0;
  if (!OnCanScrollView(m_GI->m_leftCol, m_GI->m_topRow, col, m_GI->m_topRow)) return 2;
  m_GI->m_leftCol = col;
  after_view_move(false);
  return 0;
}

int CUGCtrl::MoveTopRow(int kind) {
  // An empty sheet returns 1. Line steps skip rows of zero height: with top row 5 and rows 3 and 4
  // hidden, a line up lands on 2. The step stops at row 0 or at the last row even if that row is
  // hidden.
  if (m_GI->m_numberRows <= 0 || m_GI->m_numberCols <= 0) return 1;
  long row = m_GI->m_topRow;
  switch (kind) {
    case UG_LINEUP:
      do --row; while (row > 0 && GetRowHeight(row) == 0);
      return SetTopRow(row);
    case UG_LINEDOWN:
      do ++row; while (row < m_GI->m_numberRows - 1 && GetRowHeight(row) == 0);
      return SetTopRow(row);
    case UG_PAGEUP: return SetTopRow(page_rows(row, false));
    case UG_PAGEDOWN: return SetTopRow(page_rows(row, true));
    case UG_TOP: return SetTopRow(0);
    case UG_BOTTOM: return SetTopRow(m_GI->m_maxTopRow);
    default: return 0;
  }
}

int CUGCtrl::MoveLeftCol(int kind) {
  // Line steps move exactly one column with no skipping of zero-width columns, and SetLeftCol
  // clamps the result.
  if (m_GI->m_numberRows <= 0 || m_GI->m_numberCols <= 0) return 1;
  int col = m_GI->m_leftCol;
  switch (kind) {
    case UG_LINEUP: return SetLeftCol(col - 1);
    case UG_LINEDOWN: return SetLeftCol(col + 1);
    case UG_PAGEUP: return SetLeftCol(page_cols(col, false));
    case UG_PAGEDOWN: return SetLeftCol(page_cols(col, true));
    case UG_TOP: return SetLeftCol(0);
    case UG_BOTTOM: return SetLeftCol(m_GI->m_maxLeftCol);
    default: return 0;
  }
}

// ---- joined cells

int CUGCtrl::JoinCells(int startCol, long startRow, int endCol, long endRow) {
  // Rejects an inverted range or one past the sheet. The start may reach into the headings, down
  // to minus the number of heading columns or rows.
  if (endCol < startCol || endRow < startRow || endCol >= m_GI->m_numberCols || endRow >= m_GI->m_numberRows ||
      startCol < -m_GI->m_numberSideHdgCols || startRow < -m_GI->m_numberTopHdgRows)
    return 1;
  CUGCell cell;
  // Each covered cell stores its offset back to the start; joining (2,3) to (4,5) gives cell (4,5)
  // the offset (-2,-2).
  for (long row = startRow; row <= endRow; ++row)
    for (int col = startCol; col <= endCol; ++col) {
      GetCell(col, row, &cell);
      cell.SetJoinInfo(FALSE, startCol - col, startRow - row);
      SetCell(col, row, &cell);
    }
  // The loop gave the start cell (FALSE, 0, 0), so it is rewritten afterwards with the origin flag
  // and the extent, here (2,2).
  GetCell(startCol, startRow, &cell);
  cell.SetJoinInfo(TRUE, endCol - startCol, endRow - startRow);
  SetCell(startCol, startRow, &cell);
  return 0;
}

int CUGCtrl::UnjoinCells(int col, long row) {
  int end_col;
  long end_row;
  // Any cell inside a block finds the whole range. A cell that is not joined is left alone, and 0
  // is still returned.
  if (GetJoinRange(&col, &row, &end_col, &end_row) != 0) return 0;
  CUGCell cell;
  for (long r = row; r <= end_row; ++r)
    for (int c = col; c <= end_col; ++c) {
      GetCell(c, r, &cell);
      cell.ClearProperty(UGCELL_JOIN_SET);
      SetCell(c, r, &cell);
    }
  return 0;
}

int CUGCtrl::GetJoinStartCell(int* col, long* row, CUGCell* cell) {
  // Returns 1 for null pointers or when joins are off, and 2 for a cell past the sheet or without
  // join data. Otherwise it returns 0 with col and row moved onto the join origin.
  if (!col || !row) return 1;
  if (!m_GI->m_enableJoins) return 1;
  CUGCell stored;
  if (*col >= m_GI->m_numberCols || *row >= m_GI->m_numberRows) return 2;
  if (GetCell(*col, *row, &stored) != 0 || !stored.IsPropertySet(UGCELL_JOIN_SET)) return 2;
  BOOL origin = FALSE;
  int dc = 0;
  long dr = 0;
  stored.GetJoinInfo(&origin, &dc, &dr);
  // A covered cell stores non-positive offsets, so adding them walks back to the origin. An origin
  // stores its extent instead, which must not be added.
  if (!origin) {
    *col += dc;
    *row += dr;
  }
  if (cell) GetEffectiveCell(*col, *row, cell);
  return 0;
}

int CUGCtrl::GetJoinRange(int* col, long* row, int* endCol, long* endRow) {
  int rc = GetJoinStartCell(col, row);
  if (rc != 0) return rc;
  CUGCell origin;
  GetCell(*col, *row, &origin);
  BOOL is_origin = FALSE;
  int dc = 0;
  long dr = 0;
  origin.GetJoinInfo(&is_origin, &dc, &dr);
  // If the start cell lacks the origin flag, the range shrinks to that single cell.
  if (endCol) *endCol = *col + (is_origin ? dc : 0);
  if (endRow) *endRow = *row + (is_origin ? dr : 0);
  return 0;
}

// ---- geometry

int CUGCtrl::GetCellFromPoint(int x, int y, int* col, long* row, CRect* rect) {
  const CUGGridInfo& gi = *m_GI;
  // x and y are cell-area coordinates, and a point outside the area returns 1.
  if (x < 0 || y < 0 || x >= gi.m_gridWidth || y >= gi.m_gridHeight) return 1;
  int found_col = -1, left = 0, width = 0;
  for (int c = 0, edge = 0; c < gi.m_numberCols; ++c) {
    // Locked columns are walked from 0; at the first unlocked one the walk jumps to m_leftCol,
    // skipping the columns scrolled out of view. With 2 locked columns of width 50, m_leftCol 5
    // and widths of 60, x=130 falls in column 5 at left 100.
    if (c == gi.m_numLockCols && c < gi.m_leftCol) c = gi.m_leftCol;
    if (c >= gi.m_numberCols) break;
    int w = GetColWidth(c);
    if (x < edge + w) {
      found_col = c;
      left = edge;
      width = w;
      break;
    }
    edge += w;
    // The walk stops once the summed width passes the area. A point to the right of the last
    // column finds no column and returns 1.
    if (edge > gi.m_gridWidth) break;
  }
  long found_row = -1;
  int top = 0, height = 0;
  for (long r = 0, edge = 0; r < gi.m_numberRows; ++r) {
    if (r == gi.m_numLockRows && r < gi.m_topRow) r = gi.m_topRow;
    if (r >= gi.m_numberRows) break;
    int h = GetRowHeight(r);
    if (y < edge + h) {
      found_row = r;
      top = int(edge);
      height = h;
      break;
    }
    edge += h;
    if (edge > gi.m_gridHeight) break;
  }
  if (found_col < 0 || found_row < 0) return 1;
  CRect r(left, top, left + width, top + height);
  // For a joined cell the result is the origin, together with the rectangle of the whole block
  // rather than that of the covered cell.
  if (gi.m_enableJoins && GetJoinStartCell(&found_col, &found_row) == 0) GetCellRect(found_col, found_row, &r);
  if (col) *col = found_col;
  if (row) *row = found_row;
  if (rect) *rect = r;
  return 0;
}

// Passes copies, so the join origin found by the pointer overload is not handed back.
int CUGCtrl::GetCellRect(int col, long row, CRect* rect) { return GetCellRect(&col, &row, rect); }

int CUGCtrl::GetCellRect(int* pcol, long* prow, CRect* rect) {
  if (!pcol || !prow || !rect) return 1;
  int col = *pcol;
  long row = *prow;
  // Negative indexes go to the headings. A negative column goes to the side heading even when the
  // row is negative too.
  if (col < 0) return m_CUGSideHdg->GetCellRect(col, row, rect);
  if (row < 0) return m_CUGTopHdg->GetCellRect(col, row, rect);
  const CUGGridInfo& gi = *m_GI;
  int end_col = col;
  long end_row = row;
  if (gi.m_enableJoins) {
    int c = col;
    long r = row;
    // A joined cell is replaced by its origin and the rectangle spans to the block's end;
    // otherwise it covers the single cell.
    if (GetJoinRange(&c, &r, &end_col, &end_row) == 0) {
      col = c;
      row = r;
    } else {
      end_col = col;
      end_row = row;
    }
  }
  // The offset of a column (row) in the walk: locked ones first, then from the first shown;
  // one scrolled out of view sits at the end of the locked ones and is not visible.
  auto offset_of = [](long index, long locked, long first, int locked_total, long limit, auto size, int* at) {
    // Locked indexes sum the sizes before them. An index scrolled out of view reports the locked
    // total and false, which leaves its width or height at 0. Other indexes start after the locked
    // block, and the limit ends the sum once it is far past the view, so distant indexes land
    // beyond the area.
    long sum = 0;
    if (index < locked) {
      for (long i = 0; i < index; ++i) sum += size(i);
    } else if (index < first) {
      *at = locked_total;
      return false;
    } else {
      sum = locked_total;
      for (long i = first; i < index && sum <= limit + 100000; ++i) sum += size(i);
    }
    *at = int(sum);
    return true;
  };
  auto x_of = [&](int c, int* x) {
    return offset_of(c, gi.m_numLockCols, gi.m_leftCol, gi.m_lockColWidth, gi.m_gridWidth,
                     [this](long i) { return GetColWidth(int(i)); }, x);
  };
  auto y_of = [&](long r, int* y) {
    return offset_of(r, gi.m_numLockRows, gi.m_topRow, gi.m_lockRowHeight, gi.m_gridHeight,
                     [this](long i) { return GetRowHeight(i); }, y);
  };
  int left = 0, top = 0;
  // Example: with 1 locked column of 40, m_leftCol 4 and widths of 50, column 6 gets left 40 + 50
  // + 50 = 140.
  bool col_visible = x_of(col, &left), row_visible = y_of(row, &top);
  int width = 0, height = 0;
  if (col_visible)
    for (int c = col; c <= end_col; ++c) width += GetColWidth(c);
  if (row_visible)
    for (long r = row; r <= end_row; ++r) height += GetRowHeight(r);
  // After the rectangle is set, the join origin is written back to the caller.
  rect->SetRect(left, top, left + width, top + height);
  *pcol = col;
  *prow = row;
  return 0;
}

int CUGCtrl::GetRangeRect(int startCol, long startRow, int endCol, long endRow, CRect* rect) const {
  if (!rect) return 1;
  const CUGGridInfo& gi = *m_GI;
  // Range edges that are not found stay 10 pixels outside the area. A range starting in rows
  // scrolled out above m_topRow therefore keeps top at -10.
  rect->SetRect(-10, -10, gi.m_gridWidth + 10, gi.m_gridHeight + 10);
  int x = 0;
  // Uses the same walk as GetCellFromPoint. It stops once x passes the width, so an end column
  // further right keeps the default right edge.
  for (int c = 0; c < gi.m_numberCols && x <= gi.m_gridWidth; ++c) {
    if (c == gi.m_numLockCols && c < gi.m_leftCol) c = gi.m_leftCol;
    if (c >= gi.m_numberCols) break;
    if (c == startCol) rect->left = x;
    x += GetColWidth(c);
    if (c == endCol) rect->right = x;
  }
  long y = 0;
  for (long r = 0; r < gi.m_numberRows && y <= gi.m_gridHeight; ++r) {
    if (r == gi.m_numLockRows && r < gi.m_topRow) r = gi.m_topRow;
    if (r >= gi.m_numberRows) break;
    if (r == startRow) rect->top = int(y);
    y += GetRowHeight(r);
    if (r == endRow) rect->bottom = int(y);
  }
  return 0;
}

// ---- selection

int CUGCtrl::ClearSelections() {
  m_GI->m_multiSelect->ClearAll();
  // The requested cell returns to the current cell, so the next move starts from there. The
  // repaint only happens with updates enabled and a window present.
  m_GI->m_dragCol = m_GI->m_currentCol;
  m_GI->m_dragRow = m_GI->m_currentRow;
  if (m_enableUpdate && GetSafeHwnd()) m_CUGGrid->Invalidate();
  return 0;
}

int CUGCtrl::SelectCell(int col, long row) {
  // Builds a one-cell block without moving the cursor and without checking m_multiSelectFlag.
  m_GI->m_multiSelect->StartBlock(col, row);
  m_GI->m_multiSelect->EndBlock(col, row);
  RedrawCell(col, row);
  return 0;
}

int CUGCtrl::SelectRange(int startCol, long startRow, int endCol, long endRow) {
  if (m_GI->m_multiSelectFlag) {
    m_GI->m_multiSelect->StartBlock(startCol, startRow);
    m_GI->m_multiSelect->EndBlock(endCol, endRow);
  }
  // The requested cell becomes the range's end corner even without multi-select. m_currentCol and
  // m_currentRow are not changed here, and no notification fires.
  m_GI->m_dragCol = endCol;
  m_GI->m_dragRow = endRow;
  RedrawRange(startCol, startRow, endCol, endRow);
  return 0;
}

int CUGCtrl::IsSelected(int col, long row, int* block) const { return m_GI->m_multiSelect->IsSelected(col, row, block); }

// ---- tracking window

int CUGCtrl::SetTrackingWindow(CWnd* wnd) {
  // A null window returns 1 and keeps the window already set.
  if (!wnd) return 1;
  m_trackingWnd = wnd;
  wnd->BringToTop();
  return 0;
}

void CUGCtrl::MoveTrackingWindow() {
  // Does nothing without a tracking window, or when it or the cell area has no window handle.
  if (!m_trackingWnd || !m_trackingWnd->GetSafeHwnd() || !m_CUGGrid->GetSafeHwnd()) return;
  CRect screen_rect;
  m_trackingWnd->GetWindowRect(&screen_rect);
  // The window in cell-area coordinates (mirrored with the cell area), and the cursor cell.
  CRect win = screen_rect;
  // Screen coordinates are converted into cell-area coordinates so that the window compares
  // directly with the rectangle from GetCellRect.
  m_CUGGrid->ScreenToClient(&win);
  CRect cell;
  GetCellRect(m_GI->m_dragCol, m_GI->m_dragRow, &cell);
  bool moved = false;
  // Mode 1 places the window 30 pixels to the right of the cursor cell, aligned with its top,
  // before the overlap check runs.
  if (m_GI->m_trackingWndMode == 1) {
    win.OffsetRect(cell.right + 30 - win.left, cell.top - win.top);
    moved = true;
  }
  CRect overlap;
  if (overlap.IntersectRect(win, cell)) {
    const CSize screen = CWnd::GetScreenSize();
    auto on_screen = [&](int dx, int dy) {
      CRect r = win;
      r.OffsetRect(dx, dy);
      m_CUGGrid->ClientToScreen(&r);
      // The top edge is not checked, and the left edge must be strictly positive.
      return r.left > 0 && r.right <= screen.cx && r.bottom <= screen.cy;
    };
    // Right, down, left, up: the first that keeps the window on the screen.
    struct candidate { int dx, dy; };
    // Each offset leaves 5 pixels between the window and the cell; with cell.right 200 and
    // win.left 180, the first one moves the window by 25, to 205. If no candidate fits, the window
    // keeps overlapping the cell.
    const candidate candidates[] = {{cell.right - win.left + 5, 0},
                                    {0, cell.bottom - win.top + 5},
                                    {cell.left - win.right - 5, 0},
                                    {0, cell.top - win.bottom - 5}};
    for (const candidate& c : candidates) {
      if (!on_screen(c.dx, c.dy)) continue;
      win.OffsetRect(c.dx, c.dy);
      moved = true;
      break;
    }
  }
  if (!moved) return;
  CRect new_rect = win;
  m_CUGGrid->ClientToScreen(&new_rect);
  // The handler receives the old and new screen rectangles before the window moves.
  OnTrackingWindowMove(&screen_rect, &new_rect);
  // The window is placed in its parent's coordinates.
  CRect at = new_rect;
  // For a child window, MoveWindow takes parent client coordinates. Without a parent, the screen
  // coordinates are used unchanged.
  if (CWnd* parent = m_trackingWnd->GetParent()) parent->ScreenToClient(&at);
  m_trackingWnd->MoveWindow(at);
  m_trackingWnd->UpdateWindow();
  // Passing FALSE repaints the cell area without erasing its background.
  m_CUGGrid->Invalidate(FALSE);
}
