// Keyboard, mouse and wheel input of the cell area: every event goes first to the
// cell type of the cell concerned, then with its answer to the control's hook.
#include <chrono>
#include <cmath>
#include <thread>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_grid_info.h"
#include "grid/ug_heading.h"
#include "grid/ug_section.h"

bool CUGGrid::hit(CPoint point, int* col, long* row, CRect* rect) const {
  // GetCellFromPoint returns 0 on a cell. Otherwise -1 and an empty rectangle go to the hooks.
  if (m_ctrl->GetCellFromPoint(point.x, point.y, col, row, rect) == 0) return true;
  *col = -1;
  *row = -1;
  *rect = CRect();
  return false;
}

void CUGGrid::OnKeyDown(UINT key, UINT, UINT) {
  CUGGridInfo& gi = *m_GI;
  gi.m_moveType = UG_MOVE_KEY;
  int step = 1;
  // Ballistic keys: step = c³ + 1 with c = repeats / mode. Example with mode 5: repeats 1–4 step
  // 1, 5–9 step 2, 10–14 step 9. The delay applies only to repeats before c reaches 1. Key up
  // resets the count.
  if (gi.m_ballisticKeyMode > 0) {
    ++m_keyRepeatCount;
    int c = m_keyRepeatCount / gi.m_ballisticKeyMode;
    step = c * c * c + 1;
    if (gi.m_ballisticKeyDelay > 0 && c == 0 && m_keyRepeatCount > 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(gi.m_ballisticKeyDelay));
  }
  int col = gi.m_currentCol;
  long row = gi.m_currentRow;
  UINT k = key;
  // The cell type, then the control's hook, may change k; the switch acts on k as they leave it.
  BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnKeyDown(col, row, &k);
  m_ctrl->OnGridKeyDown(&k, processed);
  // A joined target is entered at its start cell, expressed from the drag position.
  auto go_joined = [&](int target_col, long target_row) {
    int c = target_col;
    long r = target_row;
    // False for a negative target, with joins off, or when the target is in no join. Example:
    // current column 5, drag column 5, left to 4 inside a join starting at 3: goes to column 3.
    if (target_col < 0 || target_row < 0 || !gi.m_enableJoins || m_ctrl->GetJoinStartCell(&c, &r) != 0) return false;
    m_ctrl->GotoCell(gi.m_dragCol - (col - c), gi.m_dragRow - (row - r));
    return true;
  };
  auto joined_extent = [&](bool columns) {
    int c = col, end_c = col;
    long r = row, end_r = row;
    // Right and down step over the rest of the current join. Example: join over columns 3 to 6,
    // current 3: extent 3, step 4, target column 7.
    if (m_ctrl->GetJoinRange(&c, &r, &end_c, &end_r) != 0) return 0L;
    return columns ? long(end_c - c) : end_r - r;
  };
  switch (k) {
    case VK_LEFT:
      // Plain moves count from the drag cell, the selection's moving end, rather than from the
      // current cell.
      if (!go_joined(col - step, row)) m_ctrl->GotoCol(gi.m_dragCol - step);
      break;
    case VK_RIGHT:
      step += int(joined_extent(true));
      if (!go_joined(col + step, row)) m_ctrl->GotoCol(gi.m_dragCol + step);
      break;
    case VK_UP:
      if (!go_joined(col, row - step)) m_ctrl->GotoRow(gi.m_dragRow - step);
      break;
    case VK_DOWN:
      step += int(joined_extent(false));
      if (!go_joined(col, row + step)) m_ctrl->GotoRow(gi.m_dragRow + step);
      break;
    case VK_PRIOR: m_ctrl->MoveCurrentRow(UG_PAGEUP); break;
    case VK_NEXT: m_ctrl->MoveCurrentRow(UG_PAGEDOWN); break;
    case VK_HOME:
      if (m_ctrl->IsKeyPressed(VK_CONTROL)) m_ctrl->MoveCurrentRow(UG_TOP);
      else m_ctrl->MoveCurrentCol(UG_TOP);
      break;
    case VK_END:
      if (m_ctrl->IsKeyPressed(VK_CONTROL)) m_ctrl->MoveCurrentRow(UG_BOTTOM);
      else m_ctrl->MoveCurrentCol(UG_BOTTOM);
      break;
    default: break;
  }
}

void CUGGrid::OnKeyUp(UINT key, UINT, UINT) {
  m_keyRepeatCount = 0;
  int col = m_GI->m_currentCol;
  long row = m_GI->m_currentRow;
  UINT k = key;
  BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnKeyUp(col, row, &k);
  m_ctrl->OnGridKeyUp(&k, processed);
}

void CUGGrid::OnChar(UINT key, UINT, UINT) {
  int col = m_GI->m_currentCol;
  long row = m_GI->m_currentRow;
  UINT k = key;
  BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnChar(col, row, &k);
  m_ctrl->OnGridChar(&k, processed);
}

void CUGGrid::OnLButtonDown(UINT flags, CPoint point) {
  if (!m_hasFocus) SetFocus();
  if (m_ctrl->m_editInProgress) return;
  // Capture keeps the release and the drag coming when the pointer leaves the window.
  SetCapture();
  // The move type tells GotoCell that a click causes the move; it returns to key afterwards.
  m_GI->m_moveType = UG_MOVE_LCLICK;
  m_GI->m_moveFlags = flags;
  int col;
  long row;
  CRect rect;
  BOOL processed = FALSE;
  if (hit(point, &col, &row, &rect)) {
    m_ctrl->GotoCell(col, row);
    processed = m_ctrl->GetCellTypeOf(col, row)->OnLeftButton(col, row, 1, &rect, &point);
    // Once the cell type takes the press, mouse moves go only to the current cell's type until the
    // release.
    if (processed) m_cellTypeCapture = 1;
  }
  m_ctrl->OnCellLButton(col, row, 1, &rect, &point, processed);
  m_GI->m_moveType = UG_MOVE_KEY;
  m_buttonDown = 1;
}

// A release of either button, tied to a press in this window: the cell type, then the
// control's hook; the drag cell returns to the current cell.
void CUGGrid::button_up(bool left, CPoint point) {
  // A release without a press in this window is ignored.
  if (m_buttonDown != 1) return;
  int col;
  long row;
  CRect rect;
  BOOL processed = FALSE;
  if (hit(point, &col, &row, &rect)) {
    CUGCellType* type = m_ctrl->GetCellTypeOf(col, row);
    processed = left ? type->OnLeftButton(col, row, 0, &rect, &point) : type->OnRightButton(col, row, 0, &rect, &point);
  }
  if (left) {
    m_ctrl->OnCellLButton(col, row, 0, &rect, &point, processed);
    ReleaseCapture();
    m_cellTypeCapture = 0;
  } else {
    m_ctrl->OnCellRButton(col, row, 0, &rect, &point, processed);
  }
  // The next keyboard move starts again from the current cell.
  m_GI->m_dragCol = m_GI->m_currentCol;
  m_GI->m_dragRow = m_GI->m_currentRow;
  m_buttonDown = 0;
}

void CUGGrid::OnLButtonUp(UINT, CPoint point) { button_up(true, point); }

void CUGGrid::OnLButtonDblClk(UINT, CPoint point) {
  int col;
  long row;
  CRect rect;
  BOOL processed = FALSE;
  if (hit(point, &col, &row, &rect)) processed = m_ctrl->GetCellTypeOf(col, row)->OnDoubleClick(col, row, &rect, &point);
  m_ctrl->OnCellDblClick(col, row, &rect, &point, processed);
}

void CUGGrid::OnRButtonDown(UINT flags, CPoint point) {
  if (m_ctrl->m_editInProgress) return;
  m_GI->m_moveType = UG_MOVE_RCLICK;
  m_GI->m_moveFlags = flags;
  int col;
  long row;
  CRect rect;
  BOOL processed = FALSE;
  if (hit(point, &col, &row, &rect)) {
    m_ctrl->GotoCell(col, row);
    processed = m_ctrl->GetCellTypeOf(col, row)->OnRightButton(col, row, 1, &rect, &point);
  }
  m_ctrl->OnCellRButton(col, row, 1, &rect, &point, processed);
  m_GI->m_moveType = UG_MOVE_KEY;
  // The menu opens after the hook, at the click's screen position.
  if (m_GI->m_enablePopupMenu) {
    CPoint screen = point;
    ClientToScreen(&screen);
    m_ctrl->StartMenu(col, row, &screen, UG_GRID);
  }
  // Set so that the right release is handled.
  m_buttonDown = 1;
}

void CUGGrid::OnRButtonUp(UINT, CPoint point) { button_up(false, point); }

void CUGGrid::OnMouseMove(UINT flags, CPoint point) {
  if (m_ctrl->m_editInProgress) return;
  CUGGridInfo& gi = *m_GI;
  if (m_cellTypeCapture) {
    // While a cell type holds the mouse there is no hit test and no drag selection.
    BOOL processed = m_ctrl->GetCellTypeOf(gi.m_currentCol, gi.m_currentRow)
                         ->OnMouseMove(gi.m_currentCol, gi.m_currentRow, &point, flags);
    m_ctrl->OnCellMouseMove(gi.m_currentCol, gi.m_currentRow, &point, flags, processed);
    return;
  }
  gi.m_moveType = UG_MOVE_DRAG;
  gi.m_moveFlags = flags;
  int col;
  long row;
  CRect rect;
  bool on_cell = hit(point, &col, &row, &rect);
  static int tip_col = -2; // one last cell for every cell area, as there is one mouse
  static long tip_row = -2;
  update_cell_tip(this, m_ctrl, UG_GRID, col, row, &tip_col, &tip_row);
  if (on_cell) {
    BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnMouseMove(col, row, &point, flags);
    m_ctrl->OnCellMouseMove(col, row, &point, flags, processed);
  }
  // Only the left button drags.
  if (flags & MK_LBUTTON) drag_to(point, flags);
}

// Drag selection and scrolling at the edges while the left button is held.
void CUGGrid::drag_to(CPoint point, UINT) {
  CUGGridInfo& gi = *m_GI;
  int col;
  long row;
  CRect rect;
  bool right_edge = false;
  if (hit(point, &col, &row, &rect)) {
    bool bottom_edge = row == gi.m_bottomRow;
    right_edge = col == gi.m_rightCol;
    // Without scrolling at a partial edge, dragging onto the cut-off column or row does nothing,
    // not even scroll.
    if ((!gi.m_scrollAtPartialEdge && (bottom_edge || right_edge)) || m_buttonDown != 1) return;
    if (gi.m_numLockCols == 0 && gi.m_numLockRows == 0) {
      m_ctrl->GotoCell(col, row);
    } else {
      // A drag from the scrolled part into the locked area scrolls one line instead of jumping
      // into the locks.
      if (gi.m_dragCol >= gi.m_numLockCols && col < gi.m_numLockCols) m_ctrl->MoveCurrentCol(UG_LINEUP);
      else m_ctrl->GotoCol(col);
      if (gi.m_dragRow >= gi.m_numLockRows && row < gi.m_numLockRows) m_ctrl->MoveCurrentRow(UG_LINEUP);
      else m_ctrl->GotoRow(row);
    }
  } else if (m_buttonDown != 1) {
    return;
  }
  // With mode 0 each move event outside the grid scrolls one line. Otherwise n = (distance / size
  // + 1)^k. Example: k = 2, width 75, x = −160: (2 + 1)² = 9 columns.
  const int k = gi.m_ballisticMode;
  const int col_w = std::max(gi.m_defColWidth, 1), row_h = std::max(gi.m_defRowHeight, 1);
  auto pause_after_single_step = [&](long n) {
    // Only single steps pause, which slows scrolling near the edge.
    if (n == 1 && gi.m_ballisticDelay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gi.m_ballisticDelay));
  };
  if (point.x < 0) {
    if (k == 0) m_ctrl->MoveCurrentCol(UG_LINEUP);
    else {
      long n = long(std::pow(double((-point.x) / col_w + 1), k));
      m_ctrl->GotoCol(int(gi.m_dragCol - n));
      pause_after_single_step(n);
    }
  } else if (point.x > gi.m_gridWidth || right_edge) {
    if (k == 0) m_ctrl->MoveCurrentCol(UG_LINEDOWN);
    else {
      long n = long(std::pow(double(point.x - gi.m_gridWidth) / col_w + 1.0, k));
      m_ctrl->GotoCol(int(gi.m_dragCol + n));
      pause_after_single_step(n);
    }
  }
  if (point.y < 0) {
    if (k == 0) m_ctrl->MoveCurrentRow(UG_LINEUP);
    else {
      long n = long(std::pow(double((-point.y) / row_h + 1), k));
      m_ctrl->GotoRow(gi.m_dragRow - n);
      pause_after_single_step(n);
    }
  } else if (point.y > gi.m_gridHeight) {
    if (k == 0) m_ctrl->MoveCurrentRow(UG_LINEDOWN);
    else {
      long n = long(std::pow(double((point.y - gi.m_gridHeight) / row_h + 1), k));
      m_ctrl->GotoRow(gi.m_dragRow + n);
      pause_after_single_step(n);
    }
  }
  gi.m_moveType = UG_MOVE_KEY;
}

BOOL CUGGrid::OnMouseWheel(UINT, short delta, CPoint) {
  if (m_ctrl->m_editInProgress) return TRUE;
  m_GI->m_moveType = UG_MOVE_WHEEL;
  // Each 120-unit notch moves 3 rows; toward the user scrolls down. Example: delta −240 moves the
  // top row 6 down; less than 120 moves nothing.
  m_ctrl->SetTopRow(m_GI->m_topRow - (delta / 120) * 3);
  if (m_ctrl->m_CUGSideHdg) m_ctrl->m_CUGSideHdg->Invalidate();
  return TRUE;
}

void CUGGrid::OnCaptureLost() {
  // Losing capture ends the press, so a later release or move is not taken as part of a drag.
  m_buttonDown = 0;
  m_cellTypeCapture = 0;
}

LRESULT CUGGrid::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  auto cell_at = [this](CPoint point, bool by_f1) {
    if (by_f1) return std::pair<int, long>(m_ctrl->GetCurrentCol(), m_ctrl->GetCurrentRow());
    int col = -1;
    long row = -1;
    // A point on no cell gives -1, -1.
    if (m_ctrl->GetCellFromPoint(point.x, point.y, &col, &row) != 0) col = -1, row = -1;
    return std::pair<int, long>(col, row);
  };
  LRESULT result = 0;
  // Only the cell area treats a context of 0 as no help.
  if (answer_help(this, m_ctrl, UG_GRID, msg, l, cell_at, true, &result)) return result;
  return CWnd::WindowProc(msg, w, l);
}
