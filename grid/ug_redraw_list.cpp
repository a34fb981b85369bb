/*
 * Collects cell ranges to repaint and keeps their bounding box, so NeedsRedraw can reject a cell
 * outside it before scanning each range. Clear empties both the ranges and the drawn cells before
 * the next pass.
 */
#include "grid/ug_redraw_list.h"

#include <algorithm>

void CUGRedrawList::AddRange(int startCol, long startRow, int endCol, long endRow) {
  // The first range added after a Clear resets the box, since Clear leaves the old box in place.
  if (m_ranges.empty()) m_box = {startCol, startRow, endCol, endRow};
  m_ranges.push_back({startCol, startRow, endCol, endRow});
  m_box.startCol = std::min(m_box.startCol, startCol);
  m_box.startRow = std::min(m_box.startRow, startRow);
  m_box.endCol = std::max(m_box.endCol, endCol);
  m_box.endRow = std::max(m_box.endRow, endRow);
}

// Widens the first range to cover the given one, or adds the given one when the list is empty.
void CUGRedrawList::ExtendFirstRange(int startCol, long startRow, int endCol, long endRow) {
  if (m_ranges.empty()) { AddRange(startCol, startRow, endCol, endRow); return; }
  range& r = m_ranges.front();
  r.startCol = std::min(r.startCol, startCol);
  r.startRow = std::min(r.startRow, startRow);
  r.endCol = std::max(r.endCol, endCol);
  r.endRow = std::max(r.endRow, endRow);
  m_box.startCol = std::min(m_box.startCol, r.startCol);
  m_box.startRow = std::min(m_box.startRow, r.startRow);
  m_box.endCol = std::max(m_box.endCol, r.endCol);
  m_box.endRow = std::max(m_box.endRow, r.endRow);
}

int CUGRedrawList::NeedsRedraw(int col, long row) const {
  if (m_ranges.empty()) return 0;
  if (col < m_box.startCol || col > m_box.endCol || row < m_box.startRow || row > m_box.endRow) return 0;
  for (const auto& r : m_ranges)
    if (col >= r.startCol && col <= r.endCol && row >= r.startRow && row <= r.endRow) return 1;
  return 0;
}

int CUGRedrawList::IsDrawn(int col, long row) const {
  for (const auto& c : m_drawn)
    if (c.col == col && c.row == row) return 1;
  return 0;
}

void CUGRedrawList::Clear() {
  m_ranges.clear();
  m_drawn.clear();
}

// Returns 1 with the box, or 0 with all zeros when nothing is queued.
int CUGRedrawList::GetBounds(int* startCol, long* startRow, int* endCol, long* endRow) const {
  if (m_ranges.empty()) {
    if (startCol) *startCol = 0;
    if (startRow) *startRow = 0;
    if (endCol) *endCol = 0;
    if (endRow) *endRow = 0;
    return 0;
  }
  if (startCol) *startCol = m_box.startCol;
  if (startRow) *startRow = m_box.startRow;
  if (endCol) *endCol = m_box.endCol;
  if (endRow) *endRow = m_box.endRow;
  return 1;
}
