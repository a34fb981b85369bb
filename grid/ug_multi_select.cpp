/*
 * Turns clicks, key moves and drags into selection blocks and answers questions about them. A
 * click starts a new block, stretches the current one, or clears everything and starts afresh.
 * EndBlock moves the current block's far corner and queues only the changed strips for repainting.
 * Queries scan the blocks in order, so a later block overrides earlier ones unless the
 * first-decides flag is set. A cell or block enumeration keeps its place in members between calls
 * and must begin with its First call.
 */
#include "grid/ug_multi_select.h"

#include <algorithm>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_grid_info.h"

// The mode and the origin survive. The enumeration stops, and the recorded click is forgotten, so
// the next key or drag move is acted on wherever it lands.
int CUGMultiSelect::ClearAll() {
  m_blocks.clear();
  m_currentBlock = -1;
  m_enumActive = false;
  m_lastCol = -1;
  m_lastRow = -1;
  return 0;
}

int CUGMultiSelect::column_count() const { return m_GI ? m_GI->m_numberCols : 0; }

bool CUGMultiSelect::key_down(int vk) const { return m_ctrl && m_ctrl->IsKeyPressed(vk); }

void CUGMultiSelect::notify(const block& b) const {
  if (m_ctrl) m_ctrl->OnSelectionChanged(b.right, b.top, b.left, b.bottom, int(m_blocks.size()));
}

// Appends a one-cell selecting block, makes it current and makes its cell the origin. Being last,
// it overrides any earlier block that covers the cell. In row mode it spans from column 0 to the
// column count.
int CUGMultiSelect::StartBlock(int col, long row) {
  m_originCol = col;
  m_originRow = row;
  block b{col, col, row, row, col, col, row, row, 1};
  if (m_mode & UG_MULTISELECT_ROW) {
    b.left = 0;
    b.right = column_count();
  }
  m_blocks.push_back(b);
  m_currentBlock = int(m_blocks.size()) - 1;
  m_justStarted = 1;
  notify(b);
  return 0;
}

// Rebuilds the bounds from the fixed start corner and the new end: a block started at (5, 10) and
// ended at (2, 3) covers columns 2 to 5 and rows 3 to 10. Returns 1 when no block is current.
int CUGMultiSelect::EndBlock(int col, long row) {
  if (m_currentBlock < 0) return 1;
  block& b = m_blocks[size_t(m_currentBlock)];
  block old = b;
  b.endCol = col;
  b.endRow = row;
  b.left = std::min(b.startCol, col);
  b.right = std::max(b.startCol, col);
  b.top = std::min(b.startRow, row);
  b.bottom = std::max(b.startRow, row);
  if (m_mode & UG_MULTISELECT_ROW) {
    b.left = 0;
    b.right = column_count();
  }
  b.state = 1;
  m_justStarted = 0;
  notify(b);
  // Only the strips between the old and the new moving corner need painting.
  if (m_ctrl && m_ctrl->m_CUGGrid) {
    int ul = std::min(old.left, b.left), ur = std::max(old.right, b.right);
    long ut = std::min(old.top, b.top), ub = std::max(old.bottom, b.bottom);
    CUGRedrawList& list = m_ctrl->m_CUGGrid->m_redrawList;
    // Example: the end row going from 10 to 14 queues rows 10 to 14 across the union of the old
    // and new columns.
    if (old.endRow != b.endRow) list.AddRange(ul, std::min(old.endRow, b.endRow), ur, std::max(old.endRow, b.endRow));
    if (old.endCol != b.endCol) list.AddRange(std::min(old.endCol, b.endCol), ut, std::max(old.endCol, b.endCol), ub);
  }
  return 0;
}

void CUGMultiSelect::AddTotalRangeToRedraw() {
  int l, r;
  long t, b;
  if (GetTotalRange(&l, &t, &r, &b) != 0 || !m_ctrl || !m_ctrl->m_CUGGrid) return;
  m_ctrl->m_CUGGrid->m_redrawList.AddRange(l, t, r, b);
}

int CUGMultiSelect::OnLeftClick(int col, long row, unsigned flags) {
  m_lastCol = col;
  m_lastRow = row;
  // Ctrl keeps the other blocks and adds one, Shift stretches the current block, and a plain click
  // repaints the old selection and replaces it.
  if (flags & MK_CONTROL) return StartBlock(col, row);
  if (flags & MK_SHIFT) return EndBlock(col, row);
  AddTotalRangeToRedraw();
  ClearAll(); // forgets the clicked cell too: a later key move back onto it must select it
  return StartBlock(col, row);
}

int CUGMultiSelect::OnRightClick(int col, long row, unsigned) {
  // A right click inside the selection leaves the selection as it is.
  if (IsSelected(col, row)) return 0;
  AddTotalRangeToRedraw();
  ClearAll();
  return StartBlock(col, row);
}

int CUGMultiSelect::OnKeyMove(int col, long row) {
  // A move onto the cell that a Ctrl or Shift click recorded does nothing; a plain click forgets
  // that cell in ClearAll.
  if (col == m_lastCol && row == m_lastRow) return 0;
  if (key_down(VK_SHIFT)) return EndBlock(col, row);
  if (key_down(VK_CONTROL)) return StartBlock(col, row);
  AddTotalRangeToRedraw();
  ClearAll();
  return StartBlock(col, row);
}

int CUGMultiSelect::OnDragMove(int col, long row, unsigned) {
  if (col == m_lastCol && row == m_lastRow) return 0;
  return EndBlock(col, row);
}

int CUGMultiSelect::ToggleCell(int col, long row) {
  // A one-cell block lying exactly on the cell flips in place. Otherwise a new one-cell block
  // takes the opposite of the cell's present state, so a cell inside a larger selected block
  // becomes deselected.
  for (auto& b : m_blocks) {
    if (b.left == col && b.right == col && b.top == row && b.bottom == row) {
      b.state = 1 - b.state;
      return 0;
    }
  }
  int state = IsSelected(col, row);
  StartBlock(col, row);
  m_blocks.back().state = 1 - state;
  return 0;
}

int CUGMultiSelect::GetOrigin(int* col, long* row) const {
  if (m_currentBlock < 0) return 1;
  if (col) *col = m_originCol;
  if (row) *row = m_originRow;
  return 0;
}

int CUGMultiSelect::GetCurrentBlock(int* left, long* top, int* right, long* bottom) const {
  if (m_currentBlock < 0) return 1;
  const block& b = m_blocks[size_t(m_currentBlock)];
  if (left) *left = b.left;
  if (top) *top = b.top;
  if (right) *right = b.right;
  if (bottom) *bottom = b.bottom;
  return 0;
}

int CUGMultiSelect::GetTotalRange(int* left, long* top, int* right, long* bottom) const {
  // The box covers every block, deselecting ones included. Returns 1 when there are no blocks.
  if (m_blocks.empty()) return 1;
  int l = m_blocks[0].left, r = m_blocks[0].right;
  long t = m_blocks[0].top, b = m_blocks[0].bottom;
  for (const auto& k : m_blocks) {
    l = std::min(l, k.left); r = std::max(r, k.right);
    t = std::min(t, k.top); b = std::max(b, k.bottom);
  }
  if (left) *left = l;
  if (top) *top = t;
  if (right) *right = r;
  if (bottom) *bottom = b;
  return 0;
}

// The last block covering the cell decides, or the first one with FIRSTDECIDES. Example: a
// selecting block over columns and rows 0..5, then a deselecting one at (2, 2), gives 0 at (2, 2),
// or 1 with the flag. The block index is 0 when no block covers the cell.
int CUGMultiSelect::IsSelected(int col, long row, int* block_index) const {
  int state = 0;
  if (block_index && !m_blocks.empty()) *block_index = 0;
  for (size_t i = 0; i < m_blocks.size(); ++i) {
    const block& b = m_blocks[i];
    if (col < b.left || col > b.right || row < b.top || row > b.bottom) continue;
    state = b.state;
    if (block_index) *block_index = int(i);
    if (m_mode & UG_MULTISELECT_FIRSTDECIDES) break;
  }
  return state;
}

int CUGMultiSelect::IsColSelected(int col) const {
  // In row mode the column becomes 1, which every row block covers once the sheet has a column;
  // rows are never looked at.
  if (m_mode & UG_MULTISELECT_ROW) col = 1;
  int state = 0;
  for (const auto& b : m_blocks) {
    if (col < b.left || col > b.right) continue;
    state = b.state;
    if (m_mode & UG_MULTISELECT_FIRSTDECIDES) break;
  }
  return state;
}

int CUGMultiSelect::IsRowSelected(long row) const {
  int state = 0;
  for (const auto& b : m_blocks) {
    if (row < b.top || row > b.bottom) continue;
    state = b.state;
    if (m_mode & UG_MULTISELECT_FIRSTDECIDES) break;
  }
  return state;
}

int CUGMultiSelect::SetSelectMode(int mode) {
  ClearAll();
  m_mode = mode;
  return 0;
}

int CUGMultiSelect::EnumFirstSelected(int* col, long* row) {
  // With no blocks the current cell is reported and the enumeration stays inactive, so the next
  // call returns 1.
  if (m_blocks.empty()) {
    m_enumActive = false;
    if (col) *col = m_GI ? m_GI->m_currentCol : -1;
    if (row) *row = m_GI ? m_GI->m_currentRow : -1;
    return 0;
  }
  GetTotalRange(&m_enumLeft, &m_enumTop, &m_enumRight, &m_enumBottom);
  // The scan box grows to take in the current cell, but that cell is reported only if IsSelected
  // says it is selected.
  if (m_GI && m_GI->m_currentCol >= 0) {
    m_enumLeft = std::min(m_enumLeft, m_GI->m_currentCol);
    m_enumRight = std::max(m_enumRight, m_GI->m_currentCol);
  }
  if (m_GI && m_GI->m_currentRow >= 0) {
    m_enumTop = std::min(m_enumTop, m_GI->m_currentRow);
    m_enumBottom = std::max(m_enumBottom, m_GI->m_currentRow);
  }
  m_enumCol = m_enumLeft;
  m_enumRow = m_enumTop;
  m_enumActive = true;
  return EnumNextSelected(col, row);
}

int CUGMultiSelect::EnumNextSelected(int* col, long* row) {
  if (!m_enumActive) return 1;
  for (; m_enumRow <= m_enumBottom; ++m_enumRow, m_enumCol = m_enumLeft) {
    // Only in plain row mode, with no flag bits, each selected row yields a single cell, at the
    // scan's left column.
    if (m_mode == UG_MULTISELECT_ROW) {
      if (m_enumCol == m_enumLeft && IsSelected(m_enumLeft, m_enumRow)) {
        if (col) *col = m_enumLeft;
        if (row) *row = m_enumRow;
        m_enumCol = m_enumLeft + 1; // the next call goes on with the next row
        return 0;
      }
      continue;
    }
    for (; m_enumCol <= m_enumRight; ++m_enumCol) {
      if (IsSelected(m_enumCol, m_enumRow)) {
        if (col) *col = m_enumCol;
        if (row) *row = m_enumRow;
        ++m_enumCol;
        return 0;
      }
    }
  }
  m_enumActive = false;
  return 1;
}

// Blocks come in creation order, deselecting ones included. The active flag is shared with the
// cell enumeration, so only one enumeration runs at a time.
int CUGMultiSelect::EnumFirstBlock(int* left, long* top, int* right, long* bottom) {
  m_enumBlock = 0;
  m_enumActive = true;
  return EnumNextBlock(left, top, right, bottom);
}

int CUGMultiSelect::EnumNextBlock(int* left, long* top, int* right, long* bottom) {
  if (!m_enumActive || m_enumBlock >= int(m_blocks.size())) {
    m_enumActive = false;
    return 1;
  }
  const block& b = m_blocks[size_t(m_enumBlock++)];
  if (left) *left = b.left;
  if (top) *top = b.top;
  if (right) *right = b.right;
  if (bottom) *bottom = b.bottom;
  return 0;
}
