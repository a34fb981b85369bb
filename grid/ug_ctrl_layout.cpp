// Rows, columns, sizes, headings, locking, inserting and deleting, column widths
// from content, and the layout of the seven sections.
#include <cmath>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "grid/ug_scroll_bar.h"
#include "grid/ug_tab.h"

// Visits rows from m_topRow up to, but not including, m_bottomRow, never past the last row.
// CalcLastTopRow keeps m_topRow at or past the locked rows, so locked rows are normally not
// visited.
template <typename F>
void CUGCtrl::for_visible_rows(F f) {
  for (long row = m_GI->m_topRow; row < m_GI->m_bottomRow && row < m_GI->m_numberRows; ++row) f(row);
}

// The same walk for columns, from m_leftCol up to m_rightCol and below m_numberCols.
template <typename F>
void CUGCtrl::for_visible_cols(F f) {
  for (int col = m_GI->m_leftCol; col < m_GI->m_rightCol && col < m_GI->m_numberCols; ++col) f(col);
}

// A new column gets the default width, the default data source and its own copy of the grid
// default cell. colTranslation is left for the caller to set.
UGCOLINFO CUGCtrl::make_column() const {
  UGCOLINFO info;
  info.width = m_GI->m_defColWidth;
  info.dataSource = m_GI->m_defDataSource;
  info.colDefault = std::make_unique<CUGCell>();
  info.colDefault->CopyFrom(&m_GI->m_gridDefaults);
  return info;
}

// ---- counts

int CUGCtrl::SetRowCount(long count, BOOL redraw) {
  // A negative count is refused with 1; 0 is allowed and leaves no current row.
  if (count < 0) return 1;
  CUGGridInfo& gi = *m_GI;
  // Locked rows stay below the count: with 5 locked and count 3, 2 stay locked; with count 0, none
  // stay locked.
  if (gi.m_numLockRows >= count) gi.m_numLockRows = std::max(count - 1, 0L);
  // Above 64000 rows, uniform height is forced, which drops the per-row heights.
  if (count > 64000 && !gi.m_uniformRowHeightFlag) SetUniformRowHeight(TRUE);
  // New rows take the default height; shrinking cuts heights off the end.
  if (!gi.m_uniformRowHeightFlag) gi.m_rowHeights.resize(size_t(count), gi.m_defRowHeight);
  gi.m_numberRows = count;
  // after_view_move runs only when CalcLastTopRow had to move the top row.
  long old_top = gi.m_topRow;
  CalcLastTopRow();
  if (gi.m_topRow != old_top) after_view_move(false);
  // Current, last and drag rows are pulled onto the new last row. A count of 0 makes them -1.
  if (gi.m_currentRow >= count) {
    gi.m_currentRow = count - 1;
    gi.m_lastRow = count - 1;
    gi.m_dragRow = count - 1;
  }
  if (gi.m_dragRow >= count) gi.m_dragRow = count - 1;
  CalcLockedRowsHeight();
  // A grid that had no current row, for example one growing from 0 rows, goes to row 0.
  if (gi.m_currentRow < 0 && count > 0) GotoRow(0);
  if (redraw && m_enableUpdate) RedrawAll();
  return 0;
}

// The range is 0..32000; a count outside it returns 1.
int CUGCtrl::SetColCount(int count, BOOL redraw) {
  if (count < 0 || count > 32000) return 1;
  CUGGridInfo& gi = *m_GI;
  if (gi.m_numLockCols >= count) gi.m_numLockCols = std::max(count - 1, 0);
  size_t old = gi.m_colInfo.size();
  // Shrinking cuts columns off the end. Growing appends columns whose translation is their own
  // index: from 3 to 5 adds translations 3 and 4. InsertCol grows m_colInfo before calling, so
  // there old equals count and nothing is appended.
  if (size_t(count) < old) gi.m_colInfo.resize(size_t(count));
  for (size_t i = old; i < size_t(count); ++i) {
    gi.m_colInfo.push_back(make_column());
    gi.m_colInfo.back().colTranslation = int(i);
  }
  gi.m_numberCols = count;
  CalcLastLeftCol();
  if (gi.m_currentCol >= count) {
    gi.m_currentCol = count - 1;
    gi.m_dragCol = count - 1;
  }
  if (gi.m_dragCol >= count) gi.m_dragCol = count - 1;
  CalcLockedColsWidth();
  if (gi.m_currentCol < 0 && count > 0) GotoCol(0);
  if (redraw && m_enableUpdate) RedrawAll();
  return 0;
}

// ---- sizes

int CUGCtrl::SetColWidth(int col, int width) {
  // Negative columns are side heading columns. While the window is visible and painting is on,
  // each visible row's cell type and then OnColSized may change the width through the pointer
  // before it is stored.
  if (col >= m_GI->m_numberCols || col < -m_GI->m_numberSideHdgCols) return 1;
  if (col < 0) return SetSideHeadingColWidth(col, width);
  if (IsWindowVisible() && m_GI->m_paintMode) {
    for_visible_rows([&](long row) { GetCellTypeOf(col, row)->OnColWidthChanged(col, row, &width); });
    OnColSized(col, &width);
  }
  m_GI->m_colInfo[size_t(col)].width = width;
  // m_lockColWidth depends only on locked columns, so only their changes need a new total.
  if (col < m_GI->m_numLockCols) CalcLockedColsWidth();
  return 0;
}

// Out of range gives 0, heading columns included; the two-argument form handles headings.
int CUGCtrl::GetColWidth(int col) const {
  if (col < 0 || col >= m_GI->m_numberCols) return 0;
  return m_GI->m_colInfo[size_t(col)].width;
}

// Returns 1 on a null pointer or a bad column. Heading column -1 reads m_sideHdgWidths[0] and -2
// reads index 1.
int CUGCtrl::GetColWidth(int col, int* width) const {
  if (!width || col >= m_GI->m_numberCols || col < -m_GI->m_numberSideHdgCols) return 1;
  *width = col < 0 ? m_GI->m_sideHdgWidths[size_t(-col - 1)] : m_GI->m_colInfo[size_t(col)].width;
  return 0;
}

// Mirrors SetColWidth: negative rows are top heading rows, and the visible cells and OnRowSized
// may change the height first.
int CUGCtrl::SetRowHeight(long row, int height) {
  if (row >= m_GI->m_numberRows || row < -m_GI->m_numberTopHdgRows) return 1;
  if (row < 0) return SetTopHeadingRowHeight(int(row), height);
  if (IsWindowVisible() && m_GI->m_paintMode) {
    for_visible_cols([&](int col) { GetCellTypeOf(col, row)->OnRowHeightChanged(col, row, &height); });
    OnRowSized(row, &height);
  }
  // With uniform height, setting any row changes the height of every row.
  if (m_GI->m_uniformRowHeightFlag) m_GI->m_defRowHeight = height;
  else m_GI->m_rowHeights[size_t(row)] = height;
  if (row < m_GI->m_numLockRows) CalcLockedRowsHeight();
  return 0;
}

int CUGCtrl::GetRowHeight(long row) const {
  if (row < 0 || row >= m_GI->m_numberRows) return 0;
  if (m_GI->m_uniformRowHeightFlag) return m_GI->m_defRowHeight;
  return m_GI->m_rowHeights[size_t(row)];
}

// Top heading row -1 reads m_topHdgHeights[0].
int CUGCtrl::GetRowHeight(long row, int* height) const {
  if (!height || row >= m_GI->m_numberRows || row < -m_GI->m_numberTopHdgRows) return 1;
  *height = row < 0 ? m_GI->m_topHdgHeights[size_t(-row - 1)] : GetRowHeight(row);
  return 0;
}

int CUGCtrl::SetDefaultColWidth(int width) {
  if (width < 0) return 1;
  m_GI->m_defColWidth = width;
  return 0;
}

// Heights must lie in 1..1024; otherwise 1 is returned and nothing changes.
int CUGCtrl::SetDefaultRowHeight(int height) {
  if (height < 1 || height > 1024) return 1;
  m_GI->m_defRowHeight = height;
  return 0;
}

// Switching off rebuilds the per-row heights only when none are kept, giving every row the current
// default height.
int CUGCtrl::SetUniformRowHeight(BOOL flag) {
  if (flag) {
    m_GI->m_rowHeights.clear();
    m_GI->m_rowHeights.shrink_to_fit();
    m_GI->m_uniformRowHeightFlag = 1;
  } else {
    if (m_GI->m_rowHeights.empty()) m_GI->m_rowHeights.assign(size_t(m_GI->m_numberRows), m_GI->m_defRowHeight);
    m_GI->m_uniformRowHeightFlag = 0;
  }
  return 0;
}

// ---- headings

int CUGCtrl::SetTopHeadingRows(int count) {
  // Allows 1..64 rows. New heading rows take the default row height; the section height
  // m_topHdgHeight is not changed.
  if (count < 1 || count > 64) return 1;
  m_GI->m_topHdgHeights.resize(size_t(count), m_GI->m_defRowHeight);
  m_GI->m_numberTopHdgRows = count;
  return 0;
}

int CUGCtrl::SetSideHeadingCols(int count) {
  if (count < 1 || count > 64) return 1;
  m_GI->m_sideHdgWidths.resize(size_t(count), m_GI->m_defColWidth);
  m_GI->m_numberSideHdgCols = count;
  return 0;
}

namespace {
// One heading row's height or heading column's width; with a single one the section follows.
int set_heading_size(std::vector<int>& sizes, int count, int index, int value, int& total) {
  if (index >= 0 || index < -count) return 1;
  if (value < 0 || value > 1024) return 2;
  sizes[size_t(-index - 1)] = value;
  if (count == 1) total = value;
  return 0;
}

// Scales heading sizes to a new total; with nothing to scale the total is shared out evenly.
void scale_sizes(std::vector<int>& sizes, int total) {
  long sum = 0;
  for (int s : sizes) sum += s;
  if (sum <= 0) {
    for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = total / int(sizes.size()) + (int(i) < total % int(sizes.size()) ? 1 : 0);
    return;
  }
  double factor = double(total) / double(sum);
  for (int& s : sizes) s = int(s * factor + 0.5);
}
} // namespace

int CUGCtrl::SetTopHeadingRowHeight(int row, int height) {
  return set_heading_size(m_GI->m_topHdgHeights, m_GI->m_numberTopHdgRows, row, height, m_GI->m_topHdgHeight);
}

int CUGCtrl::SetSideHeadingColWidth(int col, int width) {
  return set_heading_size(m_GI->m_sideHdgWidths, m_GI->m_numberSideHdgCols, col, width, m_GI->m_sideHdgWidth);
}

// A section size in 0..1024, the heading rows or columns scaled to it, then a layout.
int CUGCtrl::set_section_size(int& field, int value, std::vector<int>* parts) {
  if (value < 0 || value > 1024) return 1;
  if (parts) scale_sizes(*parts, value);
  field = value;
  LayoutComponents();
  return 0;
}

int CUGCtrl::SetTopHeadingHeight(int height) { return set_section_size(m_GI->m_topHdgHeight, height, &m_GI->m_topHdgHeights); }
int CUGCtrl::SetSideHeadingWidth(int width) { return set_section_size(m_GI->m_sideHdgWidth, width, &m_GI->m_sideHdgWidths); }
int CUGCtrl::SetVScrollWidth(int width) { return set_section_size(m_GI->m_vScrollWidth, width, nullptr); }
int CUGCtrl::SetHScrollHeight(int height) { return set_section_size(m_GI->m_hScrollHeight, height, nullptr); }

// ---- locking

int CUGCtrl::LockColumns(int count) {
  // The count may be 0..m_numberCols; an unchanged count does nothing. The view is reset to the
  // first unlocked column, then clamped by CalcLastLeftCol.
  if (count < 0 || count > m_GI->m_numberCols) return 1;
  if (count == m_GI->m_numLockCols) return 0;
  m_GI->m_numLockCols = count;
  CalcLockedColsWidth();
  m_GI->m_leftCol = count;
  m_GI->m_lastLeftCol = count;
  CalcLastLeftCol();
  return 0;
}

// The same as LockColumns, for rows and the top row.
int CUGCtrl::LockRows(long count) {
  if (count < 0 || count > m_GI->m_numberRows) return 1;
  if (count == m_GI->m_numLockRows) return 0;
  m_GI->m_numLockRows = count;
  CalcLockedRowsHeight();
  m_GI->m_topRow = count;
  m_GI->m_lastTopRow = count;
  CalcLastTopRow();
  return 0;
}

// Always recomputed: a total kept from before an unlock would shift every cell.
void CUGCtrl::CalcLockedRowsHeight() {
  // Sums rows 0..m_numLockRows-1, giving 0 when no rows are locked.
  int total = 0;
  for (long row = 0; row < m_GI->m_numLockRows; ++row) total += GetRowHeight(row);
  m_GI->m_lockRowHeight = total;
}

void CUGCtrl::CalcLockedColsWidth() {
  int total = 0;
  for (int col = 0; col < m_GI->m_numLockCols; ++col) total += GetColWidth(col);
  m_GI->m_lockColWidth = total;
}

// ---- inserting, appending, deleting, moving

int CUGCtrl::InsertRow(long row) {
  // row may equal the row count, which inserts at the end. The data source goes first; if it
  // fails, its code is returned and nothing here changes.
  if (row < 0 || row > m_GI->m_numberRows || !m_GI->m_defDataSource) return 1;
  int rc = m_GI->m_defDataSource->InsertRow(row);
  if (rc != 0) return rc;
  // The heights below move down with their rows, as a delete moves them up.
  if (!m_GI->m_uniformRowHeightFlag && size_t(row) <= m_GI->m_rowHeights.size())
    m_GI->m_rowHeights.insert(m_GI->m_rowHeights.begin() + row, m_GI->m_defRowHeight);
  // The heights already hold the new entry, so the resize in SetRowCount adds nothing.
  SetRowCount(m_GI->m_numberRows + 1, TRUE);
  return 0;
}

int CUGCtrl::AppendRow() {
  if (!m_GI->m_defDataSource) return 1;
  int rc = m_GI->m_defDataSource->AppendRow();
  // Here SetRowCount gives the appended row the default height.
  if (rc == 0) SetRowCount(m_GI->m_numberRows + 1, TRUE);
  return rc;
}

int CUGCtrl::DeleteRow(long row) {
  if (row < 0 || row >= m_GI->m_numberRows || !m_GI->m_defDataSource) return 1;
  int rc = m_GI->m_defDataSource->DeleteRow(row);
  if (rc != 0) return rc;
  if (!m_GI->m_uniformRowHeightFlag && size_t(row) < m_GI->m_rowHeights.size())
    m_GI->m_rowHeights.erase(m_GI->m_rowHeights.begin() + row);
  SetRowCount(m_GI->m_numberRows - 1, TRUE);
  return 0;
}

// Rows must be in range and strictly ascending, so duplicates are refused. An empty list returns 0
// without asking the source.
int CUGCtrl::DeleteRows(const std::vector<long>& rows) {
  if (!m_GI->m_defDataSource) return 1;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] < 0 || rows[i] >= m_GI->m_numberRows || (i > 0 && rows[i] <= rows[i - 1])) return 1;
  if (rows.empty()) return 0;
  int rc = m_GI->m_defDataSource->DeleteRows(rows);
  if (rc != 0) return rc;
  if (!m_GI->m_uniformRowHeightFlag) {
    std::vector<int>& heights = m_GI->m_rowHeights;
    // Compacts in place: heights {10,20,30,40} with rows {1,3} become {10,30}.
    size_t kept = 0, next = 0;
    for (size_t row = 0; row < heights.size(); ++row) {
      if (next < rows.size() && long(row) == rows[next]) {
        ++next;
        continue;
      }
      heights[kept++] = heights[row];
    }
    heights.resize(kept);
  }
  SetRowCount(m_GI->m_numberRows - long(rows.size()), TRUE);
  return 0;
}

// Inserting before an existing column uses that column's source and translation. At col == count,
// the default source is used with translation col.
int CUGCtrl::InsertCol(int col) {
  if (col < 0 || col > m_GI->m_numberCols) return 1;
  CUGDataSource* source = col < m_GI->m_numberCols ? m_GI->m_colInfo[size_t(col)].dataSource : m_GI->m_defDataSource;
  int source_col = col < m_GI->m_numberCols ? m_GI->m_colInfo[size_t(col)].colTranslation : col;
  if (!source) return 1;
  int rc = source->InsertCol(source_col);
  if (rc != 0) return rc;
  UGCOLINFO info = make_column();
  info.colTranslation = col;
  m_GI->m_colInfo.insert(m_GI->m_colInfo.begin() + col, std::move(info));
  m_GI->m_numberCols++;
  SetColCount(m_GI->m_numberCols, TRUE);
  return 0;
}

int CUGCtrl::AppendCol() {
  if (!m_GI->m_defDataSource) return 1;
  int rc = m_GI->m_defDataSource->AppendCol();
  if (rc == 0) SetColCount(m_GI->m_numberCols + 1, TRUE);
  return rc;
}

// The column's own data source deletes it, under its translated index.
int CUGCtrl::DeleteCol(int col) {
  if (m_GI->m_numberCols <= 0 || col < 0 || col >= m_GI->m_numberCols) return 1;
  UGCOLINFO& info = m_GI->m_colInfo[size_t(col)];
  if (!info.dataSource) return 1;
  int rc = info.dataSource->DeleteCol(info.colTranslation);
  if (rc != 0) return rc;
  m_GI->m_colInfo.erase(m_GI->m_colInfo.begin() + col);
  m_GI->m_numberCols--;
  SetColCount(m_GI->m_numberCols, TRUE);
  return 0;
}

// insert_at counts positions before removal. Example: col 1, target 4, before gives insert_at 4,
// which drops to 3 after the erase, so the column lands before the old column 4. Only the locked
// width is recomputed; nothing is redrawn.
int CUGCtrl::MoveColPosition(int col, int target, BOOL before) {
  if (col < 0 || col >= m_GI->m_numberCols) return 1;
  int insert_at = before ? target : target + 1;
  if (insert_at < 0 || insert_at > m_GI->m_numberCols) return 1;
  if (insert_at == col || insert_at == col + 1) return 0;
  UGCOLINFO moved = std::move(m_GI->m_colInfo[size_t(col)]);
  m_GI->m_colInfo.erase(m_GI->m_colInfo.begin() + col);
  if (insert_at > col) --insert_at;
  m_GI->m_colInfo.insert(m_GI->m_colInfo.begin() + insert_at, std::move(moved));
  CalcLockedColsWidth();
  return 0;
}

// ---- widths from content

int CUGCtrl::AutoSizeColumns(int startCol, int endCol, long rows, int flags) {
  // Returns 1 when startCol lies before the side headings, 2 when endCol is past the last column,
  // and 3 when the range is reversed.
  if (startCol < -m_GI->m_numberSideHdgCols) return 1;
  if (endCol >= m_GI->m_numberCols) return 2;
  if (endCol < startCol) return 3;
  std::unique_ptr<CDC> owned;
  // Text is measured on the grid window's DC when the window exists, otherwise on a 1x1 bitmap DC.
  if (m_CUGGrid->GetSafeHwnd()) owned = std::make_unique<CClientDC>(m_CUGGrid.get());
  else owned = std::make_unique<CBitmapDC>(1, 1);
  CDC* dc = owned.get();
  // Each width starts at 3. Flag bit 1 adds the top heading rows. A rows value of 0 or less
  // measures all rows.
  std::vector<int> best(size_t(endCol - startCol + 1), 3);
  long examined = 0;
  long row = (flags & 1) ? -m_GI->m_numberTopHdgRows : 0;
  CUGCell cell;
  while (row < m_GI->m_numberRows && (rows <= 0 || examined < rows)) {
    // Past the locked rows, measuring jumps to m_topRow, so rows scrolled out of view are not
    // measured.
    if (row == m_GI->m_numLockRows && row < m_GI->m_topRow) row = m_GI->m_topRow;
    if (row >= m_GI->m_numberRows) break;
    for (int col = startCol; col <= endCol; ++col) {
      GetEffectiveCell(col, row, &cell);
      if (cell.IsPropertySet(UGCELL_JOIN_SET)) continue;
      int width = 0, height = 0;
      GetColWidth(col, &width);
      GetRowHeight(row, &height);
      CSize size(width, height);
      GetCellType(cell.GetCellType())->MeasureCell(dc, &size, &cell);
      best[size_t(col - startCol)] = std::max(best[size_t(col - startCol)], size.cx);
    }
    ++examined;
    ++row;
  }
  // Widths are capped at the grid width less the vertical bar, or 300 before any layout. Example:
  // best 40 becomes 42.
  int largest = m_GI->m_gridWidth > 0 ? m_GI->m_gridWidth - m_GI->m_vScrollWidth : 300;
  int heading_sum = 0;
  bool headings = false;
  for (int col = startCol; col <= endCol; ++col) {
    int width = best[size_t(col - startCol)] + 2;
    if (best[size_t(col - startCol)] > largest) width = largest;
    if (col < 0) {
      heading_sum += width;
      headings = true;
    } else if (IsWindowVisible()) {
      for_visible_rows([&](long r) { GetCellTypeOf(col, r)->OnColWidthChanged(col, r, &width); });
      OnColSized(col, &width);
    }
    SetColWidth(col, width);
  }
  // Measured heading columns together set the side heading section width.
  if (headings) m_GI->m_sideHdgWidth = heading_sum;
  LayoutComponents();
  return 0;
}

int CUGCtrl::FitColumnsToWidth(int startCol, int endCol) {
  // Painting is turned on so SetColWidth notifies the cell types, then the old mode is restored.
  int was_painting = m_GI->m_paintMode;
  if (!was_painting) EnablePainting(TRUE);
  if (startCol < 0 || endCol < startCol || endCol >= m_GI->m_numberCols) return 1;
  long sum = 0;
  for (int col = startCol; col <= endCol; ++col) sum += GetColWidth(col);
  int client = m_GI->m_gridWidth;
  int used = 0;
  for (int col = startCol; col < endCol; ++col) {
    // Columns of no width are shared out evenly.
    int width = sum > 0 ? int(GetColWidth(col) * (double(client) / double(sum))) : client / (endCol - startCol + 1);
    SetColWidth(col, width);
    used += GetColWidth(col);
  }
  SetColWidth(endCol, client - used);
  m_GI->m_paintMode = was_painting;
  RedrawAll();
  return 0;
}

// ---- layout

void CUGCtrl::LayoutComponents() {
  // CalcLastTopRow can call back into the layout; the depth counter allows at most three nested
  // runs.
  if (m_layoutDepth > 2) return; // the scroll bars settle within two rounds
  ++m_layoutDepth;
  CUGGridInfo& gi = *m_GI;
  const int W = m_clientSize.cx, H = m_clientSize.cy;
  const int TH = gi.m_topHdgHeight, SW = gi.m_sideHdgWidth;
  const int saved_vw = gi.m_vScrollWidth, saved_hh = gi.m_hScrollHeight, saved_tw = gi.m_tabWidth;
  int VW = saved_vw, HH = saved_hh, TW = saved_tw;

  auto columns_fit = [&](long space) {
    long sum = 0;
    for (int col = 0; col < gi.m_numberCols; ++col)
      if ((sum += GetColWidth(col)) > space) return false;
    return true;
  };
  auto rows_fit = [&](long space) {
    long sum = 0;
    for (long row = 0; row < gi.m_numberRows; ++row)
      if ((sum += GetRowHeight(row)) > space) return false;
    return true;
  };
  // Columns are checked against the width beside the side heading. The horizontal bar is reserved
  // if tabs are shown or the columns overflow. If rows then overflow, the vertical bar is reserved
  // and the columns are checked again in the narrower space.
  long col_space = W - SW, row_space = H - TH;
  bool cols_fit = columns_fit(col_space);
  if (TW > 0 || !cols_fit) row_space -= HH;
  bool rows_ok = rows_fit(row_space);
  if (!rows_ok) {
    col_space -= VW;
    cols_fit = columns_fit(col_space);
  }
  if (cols_fit && TW < 1) HH = 0;
  if (rows_ok) VW = 0;
  // With tabs and fitting columns, TW becomes W + 6, so the horizontal bar's rect has a negative
  // width and the bar is hidden below. Example: W 500, SW 40, VW 16, TW 0, columns totalling 500
  // overflow 460, so the bar height is kept.
  if (!cols_fit || TW < 1) {
    if (TW > 0) TW = std::min<long>(TW, W - SW - VW);
  } else {
    TW = W + 6;
  }
  CRect vscroll(W - VW, 0, W, H - HH);
  CRect hscroll(TW, H - HH, W - VW, H);
  CRect tabs(0, H - HH, TW, H);
  CRect top(SW, 0, W - VW, TH);
  CRect side(0, TH, SW, H - HH);
  CRect corner(0, 0, SW, TH);
  CRect grid(SW, TH, W - VW, H - HH);
  // The grid size is stored before the hook, so it does not reflect changes made in
  // OnLayoutComponents.
  gi.m_gridWidth = grid.Width();
  gi.m_gridHeight = grid.Height();
  // The hook may change every rect before it is stored and applied.
  OnLayoutComponents(&grid, &top, &side, &corner, &vscroll, &hscroll, &tabs);
  gi.m_gridRect = grid;
  gi.m_topHdgRect = top;
  gi.m_sideHdgRect = side;
  gi.m_cnrBtnRect = corner;
  gi.m_vScrollRect = vscroll;
  gi.m_hScrollRect = hscroll;
  gi.m_tabRect = tabs;
  if (gi.m_paintMode) {
    // While tabs are being resized, only the horizontal bar and the tab strip move.
    if (m_tabSizing) {
      m_CUGHScroll->MoveWindow(hscroll);
      m_CUGTab->MoveWindow(tabs);
    } else {
      m_CUGGrid->MoveWindow(grid);
      m_CUGTopHdg->MoveWindow(top);
      m_CUGSideHdg->MoveWindow(side);
      m_CUGCnrBtn->MoveWindow(corner);
      m_CUGVScroll->MoveWindow(vscroll);
      m_CUGHScroll->MoveWindow(hscroll);
      m_CUGTab->MoveWindow(tabs);
      // The toolkit keeps a window it is given no width at its last size: a bar not
      // needed would stay drawn over the cells.
      for (auto [bar, rect] : {std::pair<CWnd*, CRect>{m_CUGVScroll.get(), vscroll}, {m_CUGHScroll.get(), hscroll}})
        bar->ShowWindow(rect.Width() > 0 && rect.Height() > 0 ? SW_SHOW : SW_HIDE);
      CalcLastTopRow();
      CalcLastLeftCol();
      m_CUGVScroll->RedrawAfterMove();
      m_CUGHScroll->RedrawAfterMove();
      // Repaints are queued rather than run at once: a layout may happen inside a paint.
      for (CWnd* w : std::initializer_list<CWnd*>{m_CUGGrid.get(), m_CUGTopHdg.get(), m_CUGSideHdg.get(), m_CUGCnrBtn.get(),
                                                  m_CUGVScroll.get(), m_CUGHScroll.get(), m_CUGTab.get()})
        w->Invalidate();
    }
  }
  // The bar sizes were only dropped for this layout; restoring them lets a later layout show the
  // bars again.
  gi.m_vScrollWidth = saved_vw;
  gi.m_hScrollHeight = saved_hh;
  gi.m_tabWidth = saved_tw;
  gi.m_lastLeftCol = gi.m_leftCol;
  gi.m_lastTopRow = gi.m_topRow;
  --m_layoutDepth;
}

// Walks up from the last row, taking heights from the space below the locked rows. Example: height
// 100, no locked rows, ten rows of 30. Space runs 70, 40, 10, then -20 at row 6, so the last top
// row is 7 and rows 7..9 fill 90. When every row fits, it stays m_numLockRows.
void CUGCtrl::CalcLastTopRow() {
  CUGGridInfo& gi = *m_GI;
  long old_max = gi.m_maxTopRow;
  long rest = gi.m_gridHeight - gi.m_lockRowHeight;
  long last = gi.m_numLockRows;
  for (long row = gi.m_numberRows - 1; row >= gi.m_numLockRows; --row) {
    rest -= GetRowHeight(row);
    if (rest < 0) {
      // When even the last row alone does not fit, row + 1 equals m_numberRows and is capped to
      // the last row.
      last = std::min(row + 1, gi.m_numberRows - 1);
      break;
    }
  }
  gi.m_maxTopRow = std::max(last, gi.m_numLockRows);
  gi.m_topRow = std::clamp(gi.m_topRow, gi.m_numLockRows, std::max(gi.m_maxTopRow, gi.m_numLockRows));
  if ((old_max == 0) != (gi.m_maxTopRow == 0)) LayoutComponents(); // the vertical bar appears or goes
}

// The same calculation for columns. It never redoes the layout, because bar visibility is decided
// in LayoutComponents.
void CUGCtrl::CalcLastLeftCol() {
  CUGGridInfo& gi = *m_GI;
  long rest = gi.m_gridWidth - gi.m_lockColWidth;
  int last = gi.m_numLockCols;
  for (int col = gi.m_numberCols - 1; col >= gi.m_numLockCols; --col) {
    rest -= GetColWidth(col);
    if (rest < 0) {
      last = std::min(col + 1, gi.m_numberCols - 1);
      break;
    }
  }
  gi.m_maxLeftCol = std::max(last, gi.m_numLockCols);
  gi.m_leftCol = std::clamp(gi.m_leftCol, gi.m_numLockCols, std::max(gi.m_maxLeftCol, gi.m_numLockCols));
}
