/*
 * Draws the grid's top heading, side heading and corner button, maps points to heading cells, and
 * turns mouse input into column, row and heading sizing, column drag and drop, button
 * notifications, tooltips and popup menus. CUGHeading holds the shared mouse handlers and routes
 * them to per-heading hooks (find_zone, size_to, end_sizing, on_drag, notify_button and others)
 * that CUGTopHdg and CUGSideHdg implement. Sizing is a sequence: a mouse move's find_zone records
 * the border in m_sizingKind, m_sizingIndex, m_startSize and m_startPos; a press sets
 * m_sizingPress and captures the mouse; later moves call size_to; the release calls end_sizing.
 * All three share state through m_GI and m_ctrl, including m_sizingMarker, the line drawn while
 * sizing or dragging.
 */
#include "grid/ug_heading.h"

#include <algorithm>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_grid_info.h"

namespace {
constexpr int zone = 3; // a border's sizing zone: border - 3 < p < border + 3
// Timer id for scrolling while a column is dragged past an end of the top heading; it fires every
// col_move_step_ms (30 ms) until stopped.
constexpr UINT col_move_timer = 1;
constexpr UINT col_move_step_ms = 30;

// The zone is open at both ends: with border 100, points 98 to 102 count, and 97 and 103 do not.
bool near_border(int p, int border) { return border - zone < p && p < border + zone; }

// The scrolled walk of the cell area: locked indices first, then from the first shown one.
// Hidden ones (size 0) are skipped unless asked for (a border search needs them).
template <typename Size, typename Visit>
void walk(long count, long locked, long first, long limit, Size size, Visit visit, bool hidden_too = false) {
  // visit gets the index and its pixel span [pos, pos + size) and stops the walk by returning
  // false. An index that starts at or before limit is still visited, so a partly shown one at the
  // edge is included. Example: locked 1, first 4 visits 0, then 4, 5 and so on.
  long pos = 0;
  for (long i = 0; i < count && pos <= limit; ++i) {
    if (i == locked && i < first) i = first;
    // The jump to first can pass the end when first >= count.
    if (i >= count) break;
    int s = size(i);
    if (s == 0 && !hidden_too) continue;
    if (!visit(i, int(pos), int(pos + s))) return;
    pos += s;
  }
}

// Where a column (row) lies along the cell area's walk, joins aside; one scrolled out of
// view gets an empty span at the end of the locked ones.
template <typename Size>
std::pair<int, int> span_of(long index, long count, long locked, long first, Size size) {
  long pos = 0;
  // The 1 << 24 cap bounds the walk. Example with width 50 each, locked 2, first 5: index 3 gives
  // {100, 100}, and index 5 gives {100, 150}.
  for (long i = 0; i < count && pos < (1L << 24); ++i) {
    if (i == locked && i < first) {
      if (index >= locked && index < first) return {int(pos), int(pos)};
      i = first;
    }
    if (i >= count) break;
    int s = size(i);
    if (i == index) return {int(pos), int(pos + s)};
    pos += s;
  }
  // An index that is never reached gets an empty span where the walk stopped.
  return {int(pos), int(pos)};
}

// A joined range of heading cells is drawn once, by its start cell, over the whole range.
using drawn_cells = std::vector<std::pair<int, long>>;

// The drawn list keeps a joined range from being painted again when the walk reaches its other
// cells.
void draw_heading_cell(CUGCtrl* ctrl, CDC* dc, CRect rect, int col, long row, int selected, drawn_cells& drawn) {
  CUGCell cell;
  ctrl->GetEffectiveCell(col, row, &cell);
  // When GetJoinStartCell returns 0, col, row and cell now describe the range's start cell, and
  // rect is replaced by the rectangle of the whole range.
  if (ctrl->m_GI->m_enableJoins && cell.IsPropertySet(UGCELL_JOIN_SET) && ctrl->GetJoinStartCell(&col, &row, &cell) == 0) {
    if (std::find(drawn.begin(), drawn.end(), std::make_pair(col, row)) != drawn.end()) return;
    drawn.emplace_back(col, row);
    ctrl->GetCellRect(col, row, &rect);
  }
  // Zero-width cells, and ranges that span_of placed out of view, draw nothing.
  if (rect.Width() <= 0) return;
  // The cell type draws between SaveDC and RestoreDC, so fonts or colours it selects do not carry
  // into the next cell.
  int saved = dc->SaveDC();
  ctrl->GetCellType(cell.IsPropertySet(UGCELL_CELLTYPE_SET) ? cell.GetCellType() : -1)
      ->DrawCell(dc, &rect, col, row, &cell, selected, 0);
  dc->RestoreDC(saved);
}

// The rectangle of a heading cell, of its whole joined range when joins are honoured.
template <typename Plain>
int joined_rect(CUGCtrl* ctrl, int col, long row, CRect* rect, Plain plain) {
  int end_col = col;
  long end_row = row;
  int c = col;
  long r = row;
  // The join range is asked through copies. If it fails, the end is reset to the cell itself,
  // because GetJoinRange may have written end_col and end_row.
  if (ctrl->m_GI->m_enableJoins && ctrl->GetJoinRange(&c, &r, &end_col, &end_row) == 0) {
    col = c;
    row = r;
  } else {
    end_col = col;
    end_row = row;
  }
  // plain gives one cell's rectangle. The result runs from the start cell's top-left to the end
  // cell's bottom-right. It always returns 0.
  CRect first = plain(col, row), last = plain(end_col, end_row);
  rect->SetRect(first.left, first.top, last.right, last.bottom);
  return 0;
}
} // namespace

// ---- what both headings share

void CUGHeading::Update() {
  // Heading row (column) -1 is stored at index 0, so the outermost, -n, is the last entry.
  // Example: total 60 and heights {20, 15, x} give others 35, and row -3 is set to 25.
  if (!m_GI) return;
  // The outermost heading row (column) takes what the others leave of the section.
  bool top = section() == UG_TOPHEADING;
  std::vector<int>& sizes = top ? m_GI->m_topHdgHeights : m_GI->m_sideHdgWidths;
  int total = top ? m_GI->m_topHdgHeight : m_GI->m_sideHdgWidth;
  int others = 0;
  for (size_t i = 0; i + 1 < sizes.size(); ++i) others += sizes[i];
  int outermost = -int(sizes.size());
  if (top) m_ctrl->SetTopHeadingRowHeight(outermost, std::max(0, total - others));
  else m_ctrl->SetSideHeadingColWidth(outermost, std::max(0, total - others));
  // The section total is written back after the setter, so the heading keeps the size it had
  // before the call.
  if (top) m_GI->m_topHdgHeight = total;
  else m_GI->m_sideHdgWidth = total;
  CUGSection::Update();
}

void CUGHeading::focus_cell_area() {
  // GetSafeHwnd guards against focusing the cell area before its window exists.
  if (m_ctrl->m_CUGGrid->GetSafeHwnd() && !m_ctrl->m_CUGGrid->HasFocus()) m_ctrl->m_CUGGrid->SetFocus();
}

void CUGHeading::set_marker(const CRect& marker) {
  m_ctrl->m_sizingMarker = marker;
  // In sizing modes above 1 no marker line is kept; the whole control is redrawn at each step
  // instead.
  if (m_GI->m_userSizingMode > 1) {
    m_ctrl->m_sizingMarker = CRect(-1, -1, -1, -1);
    m_ctrl->RedrawAll();
    return;
  }
  // The marker crosses both the heading and the cell area, so both are invalidated; FALSE skips
  // erasing the cell area's background.
  Invalidate();
  m_ctrl->m_CUGGrid->Invalidate(FALSE);
}

void CUGHeading::OnMouseMove(UINT flags, CPoint point) {
  // Order matters: an active sizing press wins over a drag, and both skip the tooltip and zone
  // checks.
  if (m_sizingPress) {
    size_to(point);
    return;
  }
  if (flags & MK_LBUTTON) {
    on_drag(point);
    return;
  }
  {
    int col;
    long row;
    HitTestCell(point, &col, &row, nullptr);
    // These are static, so every heading object shares them, with one slot for top headings and
    // one for side headings.
    static int tip_col[2] = {-2, -2}; // one last cell per kind of heading
    static long tip_row[2] = {-2, -2};
    int kind = section() == UG_TOPHEADING ? 0 : 1;
    if (col != -1 || row != -1) update_cell_tip(this, m_ctrl, section(), col, row, &tip_col[kind], &tip_row[kind]);
    else SetToolTipText("");
  }
  // A held right button or disabled user sizing leaves the cursor alone.
  if (flags & MK_RBUTTON || m_GI->m_userSizingMode <= 0) return;
  // The arrow is restored only when the pointer leaves a zone, so other cursors are not overridden
  // on every move. Kind 0 moves horizontally in both headings, so it gets the west-east cursor.
  bool was = m_inZone;
  m_inZone = 0;
  if (find_zone(point)) {
    m_inZone = 1;
    SetCursor(m_sizingKind == 0 ? m_GI->m_WEResizeCursor : m_GI->m_NSResizeCursor);
  } else if (was) {
    SetCursor(m_GI->m_arrowCursor);
  }
}

void CUGHeading::OnLButtonDown(UINT, CPoint point) {
  // m_inZone comes from the last mouse move. The capture keeps moves and the release arriving when
  // the pointer leaves the heading.
  if (m_inZone && m_GI->m_userSizingMode > 0) {
    m_sizingPress = 1;
    SetCapture();
    return;
  }
  focus_cell_area();
  int col;
  long row;
  CRect rect;
  if (HitTestCell(point, &col, &row, &rect) == 0) {
    on_left_press_cell(col);
    BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnLeftButton(col, row, 1, &rect, &point);
    notify_button(true, col, row, 1, &rect, &point, processed);
  }
  // Only the top heading captures after a cell press, so a column drag still gets moves and the
  // release outside it.
  if (section() == UG_TOPHEADING) SetCapture();
}

void CUGHeading::OnLButtonUp(UINT, CPoint point) {
  // end_sizing runs before the marker is cleared, and LayoutComponents runs last so the sections
  // take the final sizes.
  if (m_sizingPress) {
    end_sizing();
    m_sizingPress = 0;
    m_ctrl->m_sizingMarker = CRect(-1, -1, -1, -1);
    Invalidate();
    ReleaseCapture();
    m_ctrl->LayoutComponents();
    return;
  }
  int col;
  long row;
  CRect rect;
  if (HitTestCell(point, &col, &row, &rect) == 0) {
    BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnLeftButton(col, row, 0, &rect, &point);
    notify_button(true, col, row, 0, &rect, &point, processed);
  }
  on_left_release();
}

void CUGHeading::OnLButtonDblClk(UINT, CPoint point) {
  // A double click on a sizing border is used up there, and the cell underneath gets no double
  // click.
  if (double_click_in_zone(point)) return;
  int col;
  long row;
  CRect rect;
  if (HitTestCell(point, &col, &row, &rect) != 0) return;
  BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnDoubleClick(col, row, &rect, &point);
  notify_double_click(col, row, &rect, &point, processed);
}

void CUGHeading::OnRButtonDown(UINT, CPoint point) {
  focus_cell_area();
  int col;
  long row;
  CRect rect;
  if (HitTestCell(point, &col, &row, &rect) == 0) {
    BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnRightButton(col, row, 1, &rect, &point);
    notify_button(false, col, row, 1, &rect, &point, processed);
  }
  // On a miss, HitTestCell leaves col and row at -1, so the menu is still started for the empty
  // area with -1, -1. The point is converted to screen coordinates first.
  if (m_GI->m_enablePopupMenu) {
    CPoint screen = point;
    ClientToScreen(&screen);
    m_ctrl->StartMenu(col, row, &screen, section());
  }
}

void CUGHeading::OnRButtonUp(UINT, CPoint point) {
  int col;
  long row;
  CRect rect;
  if (HitTestCell(point, &col, &row, &rect) != 0) return;
  BOOL processed = m_ctrl->GetCellTypeOf(col, row)->OnRightButton(col, row, 0, &rect, &point);
  notify_button(false, col, row, 0, &rect, &point, processed);
}

// ---- top heading

void CUGTopHdg::RedrawAfterMove() {
  // Only horizontal scrolling changes what the top heading shows.
  if (m_GI && GetSafeHwnd() && m_GI->m_leftCol != m_GI->m_lastLeftCol) Invalidate();
}

int CUGTopHdg::GetHeadingRowHeight(long row) const {
  // Heading rows are -1 (next to the cells) to -n. Row -1 reads index 0, and rows 0 and above or
  // past -n give 0.
  if (!m_GI || row >= 0 || -row > long(m_GI->m_topHdgHeights.size())) return 0;
  return m_GI->m_topHdgHeights[size_t(-row - 1)];
}

void CUGTopHdg::Draw(CDC* dc) {
  const CUGGridInfo& gi = *m_GI;
  CRect client(0, 0, gi.m_topHdgRect.Width(), gi.m_topHdgRect.Height());
  dc->FillSolidRect(client, m_ctrl->GetDefaultBackColor(UG_TOPHEADING));
  if (gi.m_defFont) dc->SelectObject(gi.m_defFont);
  m_ctrl->OnPrepareDC(dc, nullptr, UG_TOPHEADING);
  int y = 0;
  drawn_cells drawn;
  // Rows are painted from -n at the top down to -1 next to the cells.
  for (long row = -gi.m_numberTopHdgRows; row <= -1; ++row) {
    int h = gi.m_topHdgHeights[size_t(-row - 1)];
    if (row == -1) h = std::max(h, client.Height() - y); // the row next to the cells takes the rest
    walk(gi.m_numberCols, gi.m_numLockCols, gi.m_leftCol, client.Width(), [&](long c) { return m_ctrl->GetColWidth(int(c)); },
         [&](long c, int l, int r) {
           // The dragged column is drawn selected only once a drop position exists.
           draw_heading_cell(m_ctrl, dc, CRect(l, y, r, y + h), int(c), row, (m_dropCol != -1 && c == m_dragCol) ? 1 : 0,
                             drawn);
           return true;
         });
    y += h;
  }
  const CRect& marker = m_ctrl->m_sizingMarker;
  // Only a marker at most 3 pixels wide (a column border or a drop position) is drawn here,
  // stretched over the heading's full height. The row marker is too wide to qualify.
  if (marker.left >= 0 && marker.Width() <= 3) dc->FillSolidRect(CRect(marker.left, 0, marker.right, client.bottom), RGB(0, 0, 0));
}

int CUGTopHdg::GetCellRect(int col, long row, CRect* rect) const {
  // Returns 1 for a null rect or a row that is not a heading row.
  if (!rect || row >= 0 || row < -m_GI->m_numberTopHdgRows) return 1;
  const CUGGridInfo& gi = *m_GI;
  return joined_rect(m_ctrl, col, row, rect, [&](int c, long r) {
    int y = 0;
    // y is the sum of the heights of the heading rows above r.
    for (long above = -gi.m_numberTopHdgRows; above < r; ++above) y += gi.m_topHdgHeights[size_t(-above - 1)];
    auto [left, right] = span_of(c, gi.m_numberCols, gi.m_numLockCols, gi.m_leftCol, [&](long i) { return m_ctrl->GetColWidth(int(i)); });
    return CRect(left, y, right, y + gi.m_topHdgHeights[size_t(-r - 1)]);
  });
}

int CUGTopHdg::HitTestCell(CPoint point, int* col, long* row, CRect* rect) const {
  *col = -1;
  *row = -1;
  const CUGGridInfo& gi = *m_GI;
  int top = 0;
  // Heading rows are negative, so 0 means no row was hit.
  long found_row = 0;
  for (long r = -gi.m_numberTopHdgRows; r <= -1; ++r) {
    int h = gi.m_topHdgHeights[size_t(-r - 1)];
    // Row -1 is stretched as in Draw, so points in the leftover space still hit it.
    if (r == -1) h = std::max(h, gi.m_topHdgHeight - top);
    if (point.y >= top && point.y < top + h) {
      found_row = r;
      break;
    }
    top += h;
  }
  if (found_row == 0) return 1;
  int found_col = -1, left = 0, right = 0;
  // Hidden columns are skipped, so a point maps to the visible column under it.
  walk(gi.m_numberCols, gi.m_numLockCols, gi.m_leftCol, gi.m_gridWidth, [&](long c) { return m_ctrl->GetColWidth(int(c)); },
       [&](long c, int l, int r) {
         if (point.x >= l && point.x < r) {
           found_col = int(c);
           left = l;
           right = r;
           return false;
         }
         return true;
       });
  if (found_col < 0) return 1;
  CRect found(left, top, right, top + gi.m_topHdgHeights[size_t(-found_row - 1)]);
  // A joined heading cell answers for its whole range.
  if (gi.m_enableJoins && m_ctrl->GetJoinStartCell(&found_col, &found_row) == 0) GetCellRect(found_col, found_row, &found);
  *col = found_col;
  *row = found_row;
  if (rect) *rect = found;
  return 0;
}

bool CUGTopHdg::find_zone(CPoint point) {
  const CUGGridInfo& gi = *m_GI;
  bool found = false, refused = false;
  // Column borders are checked first, at each column's right edge. The walk includes hidden
  // columns so their borders can be found. A refusal ends the search without trying heading
  // borders.
  walk(gi.m_numberCols, gi.m_numLockCols, gi.m_leftCol, gi.m_gridWidth, [&](long c) { return m_ctrl->GetColWidth(int(c)); },
       [&](long c, int, int r) {
         if (!near_border(point.x, r)) return true;
         long col = c;
         // A hidden column right of the border is the one sized, so it can be opened again.
         if (c + 1 < gi.m_numberCols && m_ctrl->GetColWidth(int(c + 1)) == 0 && c + 1 != gi.m_numLockCols) col = c + 1;
         if (!m_ctrl->OnCanSizeCol(int(col))) {
           refused = true;
           return false;
         }
         m_sizingKind = 0;
         m_sizingIndex = col;
         m_startSize = m_ctrl->GetColWidth(int(col));
         m_startPos = point.x;
         found = true;
         return false;
       },
       true);
  if (found || refused) return found;
  // Heading borders are counted from the bottom. With heights {20, 15} and total 35, y near 35
  // sizes index 0 (row -1), and y near 15 sizes index 1 (row -2).
  int border = gi.m_topHdgHeight;
  for (int i = 0; i < gi.m_numberTopHdgRows; ++i) {
    if (near_border(point.y, border)) {
      if (!m_ctrl->OnCanSizeTopHeading()) return false;
      m_sizingKind = 1;
      m_sizingIndex = i;
      m_startSize = gi.m_topHdgHeights[size_t(i)];
      m_startPos = point.y;
      m_startHeadingSize = gi.m_topHdgHeight;
      return true;
    }
    border -= gi.m_topHdgHeights[size_t(i)];
  }
  return false;
}

void CUGTopHdg::size_to(CPoint point) {
  CUGGridInfo& gi = *m_GI;
  if (m_sizingKind == 0) {
    int col = int(m_sizingIndex);
    // x is clamped so the width never goes below 0. Example: start width 80 at x 200; a drag to
    // 150 gives 30, and a drag to 100 clamps x to 120, giving width 0.
    int x = std::max(point.x, m_startPos - m_startSize);
    int width = x - m_startPos + m_startSize;
    // The cell types of the shown rows, then OnColSizing, may change width before it is applied.
    // The marker still follows x.
    for (long row = gi.m_topRow; row < gi.m_bottomRow && row < gi.m_numberRows; ++row)
      m_ctrl->GetCellTypeOf(col, row)->OnColWidthChanging(col, row, &width);
    m_ctrl->OnColSizing(col, &width);
    m_ctrl->SetColWidth(col, width);
    set_marker(CRect(x - 1, 0, x + 1, gi.m_gridHeight));
    return;
  }
  // The row height and the section total move by the same amount. The row height is stored at
  // once, but the total is applied only when OnTopHeadingSizing returns 1.
  gi.m_topHdgHeights[size_t(m_sizingIndex)] = std::max(0, point.y - m_startPos + m_startSize);
  int height = std::max(0, point.y - m_startPos + m_startHeadingSize);
  if (m_ctrl->OnTopHeadingSizing(&height) == 1) {
    gi.m_topHdgHeight = height;
    m_ctrl->LayoutComponents();
  }
}

void CUGTopHdg::end_sizing() {
  CUGGridInfo& gi = *m_GI;
  // Heading sizing reports only the section total.
  if (m_sizingKind == 1) {
    m_ctrl->OnTopHeadingSized(&gi.m_topHdgHeight);
    return;
  }
  int col = int(m_sizingIndex);
  int width = m_ctrl->GetColWidth(col);
  int before = width;
  // The shown rows' cell types and OnColSized may adjust the final width, which is set again only
  // if it changed.
  for (long row = gi.m_topRow; row < gi.m_bottomRow && row < gi.m_numberRows; ++row)
    m_ctrl->GetCellTypeOf(col, row)->OnColWidthChanged(col, row, &width);
  m_ctrl->OnColSized(col, &width);
  if (width != before) m_ctrl->SetColWidth(col, width);
}

bool CUGTopHdg::double_click_in_zone(CPoint point) {
  if (!find_zone(point)) return false;
  if (m_sizingKind == 0 && m_GI->m_userBestSizeFlag) {
    // After autosizing, find_zone runs again to refresh the sizing state for the new width, so
    // end_sizing reports that width.
    m_ctrl->AutoSizeColumns(int(m_sizingIndex), int(m_sizingIndex), 20, 1);
    find_zone(point);
    end_sizing();
    m_sizingPress = 0;
  }
  // A border double click returns true even without autosizing, so no cell sees it.
  return true;
}

void CUGTopHdg::on_left_press_cell(int col) {
  // A drag starts only if OnColDragStart accepts the column.
  if (m_ctrl->OnColDragStart(col)) m_dragCol = col;
}

void CUGTopHdg::on_drag(CPoint point) {
  CUGGridInfo& gi = *m_GI;
  if (!gi.m_enableColSwapping || m_dragCol == -1) return;
  if (point.x < 0 || point.x > gi.m_gridWidth) {
    // Past an end the view scrolls a column at a time, and goes on while the mouse rests
    // there, until it moves again or is released.
    m_ctrl->m_sizingMarker = CRect(-1, -1, -1, -1);
    m_ctrl->MoveLeftCol(point.x < 0 ? UG_LINEUP : UG_LINEDOWN);
    // The timer starts only on the first step out. Later moves past the end just update the
    // direction.
    if (m_scrollDir == 0) SetTimer(col_move_timer, col_move_step_ms);
    m_scrollDir = point.x < 0 ? -1 : 1;
    return;
  }
  // Coming back inside stops the timed scrolling.
  stop_scrolling();
  int col;
  long row;
  CRect rect;
  if (HitTestCell(point, &col, &row, &rect) != 0) return;
  // No drop marker appears while the pointer is still over the dragged column.
  if (col == m_dragCol && m_dropCol == -1) return;
  bool first = m_dropCol == -1;
  int drop = col, at = rect.left;
  // The right half of a column drops after it. Example: rect 100 to 180 and x 150 give 40 < 50, so
  // drop is col + 1, marked at 180.
  if ((rect.right - rect.left) / 2 < point.x - rect.left) {
    drop = col + 1;
    at = rect.right;
  }
  // The clamp to m_numberCols allows a drop after the last column.
  m_dropCol = std::min(drop, gi.m_numberCols);
  if (first) Invalidate(); // the dragged column shows selected
  set_marker(CRect(at, 0, at + 2, gi.m_gridHeight));
}

void CUGTopHdg::stop_scrolling() {
  if (m_scrollDir == 0) return;
  KillTimer(col_move_timer);
  m_scrollDir = 0;
}

void CUGTopHdg::OnTimer(UINT id) {
  // Each tick scrolls one more column while the drag stays past an end.
  if (id != col_move_timer || m_scrollDir == 0 || m_dragCol == -1) return;
  m_ctrl->MoveLeftCol(m_scrollDir < 0 ? UG_LINEUP : UG_LINEDOWN);
}

void CUGTopHdg::on_left_release() {
  stop_scrolling();
  if (m_GI->m_enableColSwapping && m_dragCol != -1) {
    // m_dropCol is an insert-before position counted with the dragged column still in place.
    // Dragging column 2 to drop 5 makes the target 4.
    int target = m_dropCol - (m_dragCol < m_dropCol ? 1 : 0);
    if (!m_ctrl->OnCanColDrop(m_dragCol, target)) {
      m_dropCol = -1;
      m_ctrl->RedrawAll();
    } else {
      m_ctrl->MoveColPosition(m_dragCol, m_dropCol, TRUE);
      m_ctrl->OnColDropped(m_dragCol, target);
      // m_dropCol is read after the callbacks. If it is -1 by then, only the heading is repainted.
      if (m_dropCol == -1) Invalidate();
      else {
        m_dropCol = -1;
        m_ctrl->RedrawAll();
      }
    }
  }
  // The drag state, marker and capture are cleared on every release, whether or not a drag took
  // place.
  m_dragCol = -1;
  m_dropCol = -1;
  m_ctrl->m_sizingMarker = CRect(-1, -1, -1, -1);
  ReleaseCapture();
}

void CUGTopHdg::notify_button(bool left, int col, long row, int down, CRect* rect, CPoint* point, BOOL processed) {
  if (left) m_ctrl->OnTopHeadingLButton(col, row, down, rect, point, processed);
  else m_ctrl->OnTopHeadingRButton(col, row, down, rect, point, processed);
}

void CUGTopHdg::notify_double_click(int col, long row, CRect* rect, CPoint* point, BOOL processed) {
  m_ctrl->OnTopHeadingDblClick(col, row, rect, point, processed);
}

// ---- side heading

void CUGSideHdg::RedrawAfterMove() {
  if (!m_GI || !GetSafeHwnd()) return;
  // The side heading repaints when the top row or the current row changes.
  if (m_GI->m_topRow != m_GI->m_lastTopRow || m_GI->m_currentRow != m_GI->m_lastRow) Invalidate();
}

int CUGSideHdg::GetHeadingColWidth(int col) const {
  // Heading columns are -1 (next to the cells) to -n. Column -1 reads index 0, and anything else
  // out of range gives 0.
  if (!m_GI || col >= 0 || -col > int(m_GI->m_sideHdgWidths.size())) return 0;
  return m_GI->m_sideHdgWidths[size_t(-col - 1)];
}

void CUGSideHdg::Draw(CDC* dc) {
  const CUGGridInfo& gi = *m_GI;
  CRect client(0, 0, gi.m_sideHdgRect.Width(), gi.m_sideHdgRect.Height());
  dc->FillSolidRect(client, m_ctrl->GetDefaultBackColor(UG_SIDEHEADING));
  if (gi.m_defFont) dc->SelectObject(gi.m_defFont);
  m_ctrl->OnPrepareDC(dc, nullptr, UG_SIDEHEADING);
  int x = 0;
  drawn_cells drawn;
  // Columns are painted from -n at the left to -1 next to the cells, and column -1 takes the rest
  // of the width.
  for (int col = -gi.m_numberSideHdgCols; col <= -1; ++col) {
    int w = gi.m_sideHdgWidths[size_t(-col - 1)];
    if (col == -1) w = std::max(w, client.Width() - x);
    walk(gi.m_numberRows, gi.m_numLockRows, gi.m_topRow, client.Height(), [&](long r) { return m_ctrl->GetRowHeight(r); },
         [&](long r, int t, int b) {
           // Side heading cells are never drawn selected.
           draw_heading_cell(m_ctrl, dc, CRect(x, t, x + w, b), col, r, 0, drawn);
           return true;
         });
    x += w;
  }
  const CRect& marker = m_ctrl->m_sizingMarker;
  // Only a marker at most 3 pixels high (a row border) is drawn here, across the heading's full
  // width.
  if (marker.left >= 0 && marker.Height() <= 3) dc->FillSolidRect(CRect(0, marker.top, client.right, marker.bottom), RGB(0, 0, 0));
}

int CUGSideHdg::GetCellRect(int col, long row, CRect* rect) const {
  // Returns 1 for a null rect or a column that is not a heading column.
  if (!rect || col >= 0 || col < -m_GI->m_numberSideHdgCols) return 1;
  const CUGGridInfo& gi = *m_GI;
  return joined_rect(m_ctrl, col, row, rect, [&](int c, long r) {
    int x = 0;
    for (int before = -gi.m_numberSideHdgCols; before < c; ++before) x += gi.m_sideHdgWidths[size_t(-before - 1)];
    auto [top, bottom] = span_of(r, gi.m_numberRows, gi.m_numLockRows, gi.m_topRow, [&](long i) { return m_ctrl->GetRowHeight(i); });
    return CRect(x, top, x + gi.m_sideHdgWidths[size_t(-c - 1)], bottom);
  });
}

int CUGSideHdg::HitTestCell(CPoint point, int* col, long* row, CRect* rect) const {
  *col = -1;
  *row = -1;
  const CUGGridInfo& gi = *m_GI;
  // Heading columns are negative, so 0 means no column was hit.
  int left = 0, found_col = 0;
  for (int c = -gi.m_numberSideHdgCols; c <= -1; ++c) {
    int w = gi.m_sideHdgWidths[size_t(-c - 1)];
    // Column -1 is stretched to fill the heading, as in Draw.
    if (c == -1) w = std::max(w, gi.m_sideHdgWidth - left);
    if (point.x >= left && point.x < left + w) {
      found_col = c;
      break;
    }
    left += w;
  }
  if (found_col == 0) return 1;
  long found_row = -1;
  int top = 0, bottom = 0;
  walk(gi.m_numberRows, gi.m_numLockRows, gi.m_topRow, gi.m_gridHeight, [&](long r) { return m_ctrl->GetRowHeight(r); },
       [&](long r, int t, int b) {
         if (point.y >= t && point.y < b) {
           found_row = r;
           top = t;
           bottom = b;
           return false;
         }
         return true;
       });
  if (found_row < 0) return 1;
  *col = found_col;
  *row = found_row;
  if (rect) *rect = CRect(left, top, left + gi.m_sideHdgWidths[size_t(-found_col - 1)], bottom);
  return 0;
}

bool CUGSideHdg::find_zone(CPoint point) {
  CUGGridInfo& gi = *m_GI;
  int border = gi.m_sideHdgWidth;
  // Heading borders are counted from the right: i = 0 is column -1's right edge at m_sideHdgWidth.
  // They are checked before row borders.
  for (int i = 0; i < gi.m_numberSideHdgCols; ++i) {
    if (near_border(point.x, border)) {
      if (!m_ctrl->OnCanSizeSideHeading()) return false;
      m_sizingKind = 0;
      m_sizingIndex = i;
      m_startSize = gi.m_sideHdgWidths[size_t(i)];
      m_startPos = point.x;
      m_startHeadingSize = gi.m_sideHdgWidth;
      return true;
    }
    border -= gi.m_sideHdgWidths[size_t(i)];
  }
  bool found = false;
  walk(gi.m_numberRows, gi.m_numLockRows, gi.m_topRow, gi.m_gridHeight, [&](long r) { return m_ctrl->GetRowHeight(r); },
       [&](long r, int, int b) {
         if (!near_border(point.y, b)) return true;
         long row = r;
         // A hidden row below the border is the one sized, unless it is the first unlocked row.
         if (r + 1 < gi.m_numberRows && m_ctrl->GetRowHeight(r + 1) == 0 && r + 1 != gi.m_numLockRows) row = r + 1;
         // A refused row ends the search with nothing found.
         if (!m_ctrl->OnCanSizeRow(row)) return false;
         m_sizingKind = 1;
         m_sizingIndex = row;
         m_startSize = m_ctrl->GetRowHeight(row);
         m_startPos = point.y;
         // With uniform row heights, m_rowsAbove is the number of default rows above the pointer.
         // Example: height 20 and y 61 give 3.
         m_rowsAbove = (gi.m_uniformRowHeightFlag && gi.m_defRowHeight) ? point.y / gi.m_defRowHeight : 0;
         found = true;
         return false;
       },
       true);
  return found;
}

void CUGSideHdg::size_to(CPoint point) {
  CUGGridInfo& gi = *m_GI;
  if (m_sizingKind == 0) {
    // The column width and the section total move by the same amount. The total is applied only
    // when OnSideHeadingSizing returns 1.
    gi.m_sideHdgWidths[size_t(m_sizingIndex)] = std::max(0, point.x - m_startPos + m_startSize);
    int width = std::max(0, point.x - m_startPos + m_startHeadingSize);
    if (m_ctrl->OnSideHeadingSizing(&width) == 1) {
      gi.m_sideHdgWidth = width;
      m_ctrl->LayoutComponents();
    }
    return;
  }
  long row = m_sizingIndex;
  int height;
  if (gi.m_uniformRowHeightFlag) {
    int y = std::max(point.y, 1);
    // Uniform rows are sized so that m_rowsAbove rows end at the pointer. Example: 3 rows and y 90
    // give 30; with fewer than 1 row, the height is y.
    height = m_rowsAbove < 1 ? y : int(y / m_rowsAbove);
  } else {
    height = point.y - m_startPos + m_startSize;
  }
  height = std::max(0, height);
  // The shown columns' cell types, then OnRowSizing, may change height before it is set. The
  // marker follows the pointer.
  for (int col = gi.m_leftCol; col < gi.m_rightCol && col < gi.m_numberCols; ++col)
    m_ctrl->GetCellTypeOf(col, row)->OnRowHeightChanging(col, row, &height);
  m_ctrl->OnRowSizing(row, &height);
  m_ctrl->SetRowHeight(row, height);
  set_marker(CRect(0, point.y - 1, gi.m_gridWidth, point.y + 1));
}

void CUGSideHdg::end_sizing() {
  CUGGridInfo& gi = *m_GI;
  if (m_sizingKind == 0) {
    m_ctrl->OnSideHeadingSized(&gi.m_sideHdgWidth);
    return;
  }
  long row = m_sizingIndex;
  int height = m_ctrl->GetRowHeight(row);
  // The shown columns' cell types and OnRowSized may adjust the final height, which is always set
  // again.
  for (int col = gi.m_leftCol; col < gi.m_rightCol && col < gi.m_numberCols; ++col)
    m_ctrl->GetCellTypeOf(col, row)->OnRowHeightChanged(col, row, &height);
  m_ctrl->OnRowSized(row, &height);
  m_ctrl->SetRowHeight(row, height);
}

void CUGSideHdg::notify_button(bool left, int col, long row, int down, CRect* rect, CPoint* point, BOOL processed) {
  if (left) m_ctrl->OnSideHeadingLButton(col, row, down, rect, point, processed);
  else m_ctrl->OnSideHeadingRButton(col, row, down, rect, point, processed);
}

void CUGSideHdg::notify_double_click(int col, long row, CRect* rect, CPoint* point, BOOL processed) {
  m_ctrl->OnSideHeadingDblClick(col, row, rect, point, processed);
}

// ---- corner button

void CUGCnrBtn::Draw(CDC* dc) {
  const CUGGridInfo& gi = *m_GI;
  CRect client(0, 0, gi.m_cnrBtnRect.Width(), gi.m_cnrBtnRect.Height());
  if (gi.m_defFont) dc->SelectObject(gi.m_defFont);
  m_ctrl->OnPrepareDC(dc, nullptr, UG_CORNERBUTTON);
  drawn_cells drawn;
  // The corner button is drawn as cell (-1, -1) over its whole client area, with no background
  // fill first.
  draw_heading_cell(m_ctrl, dc, client, -1, -1, 0, drawn);
}

LRESULT CUGHeading::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  // cell_at maps a point to its heading cell, giving -1, -1 when nothing is hit.
  auto cell_at = [this](CPoint point, bool) {
    int col = -1;
    long row = -1;
    HitTestCell(point, &col, &row, nullptr);
    return std::pair<int, long>(col, row);
  };
  LRESULT result = 0;
  // answer_help gets the first chance at the message, and anything it does not take goes to the
  // base section.
  if (answer_help(this, m_ctrl, section(), msg, l, cell_at, false, &result)) return result;
  return CUGSection::WindowProc(msg, w, l);
}
