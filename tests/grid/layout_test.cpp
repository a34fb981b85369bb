/*
 * These tests lay out a control at a fixed client size without a window and check the geometry it
 * keeps in m_GI: where the seven sections go, the limits on counts, locked rows and columns,
 * widths and heights, and the view's scroll limits and hit tests. Every test builds its own
 * sized_ctrl. Where rows or columns must be inserted or deleted, an accepting_source is added and
 * made the default source first; without it the control's own memory source decides, which one
 * test shows refusing rows it holds nothing for. Default columns are 75 pixels and default rows
 * 20.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"

namespace {
// A control laid out at a given client size without a window (the scroll-bar metric is 17 then).
struct sized_ctrl : CUGCtrl {
  // Sizing happens at construction, before any count is set, so each test then sets its counts on
  // an already laid-out control.
  sized_ctrl(int w, int h) {
    OnSize(0, w, h);
    EnablePainting(TRUE);
  }
};

// A source that accepts every structural change.
struct accepting_source : CUGDataSource {
  // Each structural call answers 0, which the Structure tests expect as success.
  int InsertRow(long) override { return 0; }
  int InsertCol(int) override { return 0; }
  int DeleteCol(int) override { return 0; }
  int DeleteRow(long) override { return 0; }
};

struct layout_case {
  const char* name;
  int cols, rows, tab_width;
  // The expected rectangles of the cell area, the two scroll bars and the tab area; a rectangle
  // with no width or no height means that section got no room.
  CRect grid, vscroll, hscroll, tabs;
};

class Layout : public ::testing::TestWithParam<layout_case> {};

// With 100 rows of 20 pixels more than the 380-pixel area holds, the vertical bar takes 17 pixels
// and the cell area ends at 500 - 17 = 483; 10 columns of 75 pixels exceed 460, so the horizontal
// bar takes the bottom 17 pixels, from 383 down. Tabs of width 100 share the bottom strip with the
// horizontal bar, to the bar's left.
TEST_P(Layout, PlacesTheSevenSections) {
  const layout_case& k = GetParam();
  sized_ctrl g(500, 400);
  g.SetColCount(k.cols, FALSE);
  g.SetRowCount(k.rows, FALSE);
  g.SetTabAreaWidth(k.tab_width);
  const CUGGridInfo& gi = *g.m_GI;
  EXPECT_EQ(gi.m_gridRect, k.grid) << k.name;
  EXPECT_EQ(gi.m_vScrollRect, k.vscroll) << k.name;
  EXPECT_EQ(gi.m_hScrollRect, k.hscroll) << k.name;
  EXPECT_EQ(gi.m_tabRect, k.tabs) << k.name;
  // The top heading is 20 pixels high and starts after the 40-pixel side heading, which is also
  // the corner button's size.
  EXPECT_EQ(gi.m_topHdgRect, CRect(40, 0, k.grid.right, 20)) << k.name;
  EXPECT_EQ(gi.m_sideHdgRect, CRect(0, 20, 40, k.grid.bottom)) << k.name;
  EXPECT_EQ(gi.m_cnrBtnRect, CRect(0, 0, 40, 20)) << k.name;
  EXPECT_EQ(gi.m_gridWidth, k.grid.Width());
  EXPECT_EQ(gi.m_gridHeight, k.grid.Height());
  // The configured sizes survive a layout that gave a bar no room.
  EXPECT_EQ(gi.m_vScrollWidth, 17);
  EXPECT_EQ(gi.m_hScrollHeight, 17);
  EXPECT_EQ(gi.m_tabWidth, k.tab_width);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        layout_case{"everything fits", 4, 10, 0, {40, 20, 500, 400}, {500, 0, 500, 400}, {0, 400, 500, 400}, {0, 400, 0, 400}},
        layout_case{"rows overflow", 4, 100, 0, {40, 20, 483, 400}, {483, 0, 500, 400}, {0, 400, 483, 400}, {0, 400, 0, 400}},
        layout_case{"columns overflow", 10, 10, 0, {40, 20, 500, 383}, {500, 0, 500, 383}, {0, 383, 500, 400}, {0, 383, 0, 400}},
        layout_case{"both overflow", 10, 100, 0, {40, 20, 483, 383}, {483, 0, 500, 383}, {0, 383, 483, 400}, {0, 383, 0, 400}},
        layout_case{"tabs beside the bar", 10, 10, 100, {40, 20, 500, 383}, {500, 0, 500, 383}, {100, 383, 500, 400}, {0, 383, 100, 400}},
        layout_case{"tabs take the row", 4, 10, 100, {40, 20, 500, 383}, {500, 0, 500, 383}, {506, 383, 500, 400}, {0, 383, 506, 400}},
        layout_case{"empty grid", 0, 0, 0, {40, 20, 500, 400}, {500, 0, 500, 400}, {0, 400, 500, 400}, {0, 400, 0, 400}}),
    [](const auto& info) {
      // Spaces become underscores so the names are valid test names.
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

// A column count of 32001 is refused and leaves the count at 0, while 64001 rows are accepted.
TEST(Counts, RowAndColumnLimits) {
  sized_ctrl g(500, 400);
  EXPECT_EQ(g.SetRowCount(-1), 1);
  EXPECT_EQ(g.SetColCount(32001), 1);
  EXPECT_EQ(g.GetColCount(), 0);
  EXPECT_EQ(g.SetColCount(-1), 1);
  EXPECT_EQ(g.SetColCount(3), 0);
  EXPECT_EQ(g.SetRowCount(64001), 0);
  // With uniform heights one SetRowHeight sets every row, so both row 0 and row 64000 read 33.
  EXPECT_TRUE(g.m_GI->m_uniformRowHeightFlag);
  EXPECT_EQ(g.SetRowHeight(5, 33), 0);
  EXPECT_EQ(g.GetRowHeight(0), 33);
  EXPECT_EQ(g.GetRowHeight(64000), 33);
  EXPECT_EQ(g.GetCurrentRow(), 0); // rows appeared: the first became current
  EXPECT_EQ(g.GetCurrentCol(), 0);
  g.GotoRow(500);
  // The current row 99 below shows a shrinking count pulls a current row beyond the end onto the
  // new last row.
  g.SetRowCount(100);
  EXPECT_EQ(g.GetCurrentRow(), 99);
  g.SetRowCount(0);
  EXPECT_EQ(g.GetCurrentRow(), -1);
}

// Locking 11 of 10 columns is refused; 3 locked columns take 3 × 75 = 225 pixels and 4 locked rows
// 4 × 20 = 80, and the first scrollable column and row move past them. Shrinking to 2 columns
// leaves 1 locked and to 3 rows leaves 2, one fewer than the count each time.
TEST(Counts, LockedRowsAndColumnsShrinkWithTheCount) {
  sized_ctrl g(500, 400);
  g.SetColCount(10);
  g.SetRowCount(10);
  EXPECT_EQ(g.LockColumns(11), 1);
  EXPECT_EQ(g.LockColumns(3), 0);
  EXPECT_EQ(g.GetLeftCol(), 3);
  EXPECT_EQ(g.m_GI->m_lockColWidth, 225);
  EXPECT_EQ(g.LockRows(4), 0);
  EXPECT_EQ(g.GetTopRow(), 4);
  EXPECT_EQ(g.m_GI->m_lockRowHeight, 80);
  g.SetColCount(2);
  EXPECT_EQ(g.m_GI->m_numLockCols, 1);
  g.SetRowCount(3);
  EXPECT_EQ(g.m_GI->m_numLockRows, 2);
}

// Unlocking must drop the locked width, or every cell rectangle (and the edits and
// drop lists placed on it) stays shifted by the old total while painting starts at 0.
TEST(Counts, UnlockingDropsTheLockedSize) {
  struct unlock_case {
    const char* name;
    void (*unlock)(CUGCtrl&);
  };
  // Each case unlocks a different way, and after each one cell (0, 0) must start at the cell
  // area's corner with the default 75 by 20 size.
  const unlock_case cases[] = {
      {"LockColumns(0) and LockRows(0)", [](CUGCtrl& g) { g.LockColumns(0); g.LockRows(0); }},
      {"counts of one", [](CUGCtrl& g) { g.SetColCount(1); g.SetRowCount(1); }},
      {"empty grid", [](CUGCtrl& g) { g.SetColCount(0); g.SetRowCount(0); g.SetColCount(5); g.SetRowCount(5); }},
  };
  for (const auto& k : cases) {
    sized_ctrl g(500, 400);
    g.SetColCount(10);
    g.SetRowCount(10);
    g.LockColumns(2);
    g.LockRows(3);
    k.unlock(g);
    EXPECT_EQ(g.m_GI->m_numLockCols, 0) << k.name;
    EXPECT_EQ(g.m_GI->m_lockColWidth, 0) << k.name;
    EXPECT_EQ(g.m_GI->m_lockRowHeight, 0) << k.name;
    CRect r;
    g.GetCellRect(0, 0, &r);
    EXPECT_EQ(r, CRect(0, 0, 75, 20)) << k.name;
  }
}

// Column -1 is the side heading, and GetColWidth(7) answers a width of 0 for a missing column. Top
// heading rows are numbered -1, -2, so row 0 is refused with 1, while a height of 1025 answers 2.
// SetTopHeadingHeight(40) shares the height in proportion: 40 × 20 / 30 rounds to 27 and 40 × 10 /
// 30 to 13, summing to 40.
TEST(Sizes, WidthsHeightsAndHeadings) {
  sized_ctrl g(500, 400);
  g.SetColCount(3);
  g.SetRowCount(3);
  EXPECT_EQ(g.SetColWidth(3, 10), 1);
  EXPECT_EQ(g.SetColWidth(-2, 10), 1);
  EXPECT_EQ(g.SetColWidth(1, 90), 0);
  EXPECT_EQ(g.GetColWidth(1), 90);
  EXPECT_EQ(g.GetColWidth(7), 0);
  int w = 0;
  EXPECT_EQ(g.SetColWidth(-1, 30), 0); // a heading column
  EXPECT_EQ(g.GetColWidth(-1, &w), 0);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(g.GetSideHeadingWidth(), 30);
  EXPECT_EQ(g.GetColWidth(-2, &w), 1);
  EXPECT_EQ(g.SetRowHeight(3, 5), 1);
  EXPECT_EQ(g.SetTopHeadingRowHeight(0, 5), 1);
  EXPECT_EQ(g.SetTopHeadingRowHeight(-1, 1025), 2);
  EXPECT_EQ(g.SetTopHeadingRows(2), 0);
  g.SetTopHeadingRowHeight(-1, 20);
  g.SetTopHeadingRowHeight(-2, 10);
  EXPECT_EQ(g.SetTopHeadingHeight(40), 0);
  EXPECT_EQ(g.m_GI->m_topHdgHeights, (std::vector<int>{27, 13}));
  EXPECT_EQ(g.SetTopHeadingHeight(1025), 1);
  EXPECT_EQ(g.SetSideHeadingWidth(-1), 1);
  g.SetUniformRowHeight(TRUE);
  g.SetUniformRowHeight(FALSE);
  EXPECT_EQ(g.GetRowHeight(2), 20);
}

// Widths 50, 50 and 100 total 200 and are stretched to the 400-pixel area, doubling each. A bad
// start, a reversed range and an end past the last column all answer 1, while AutoSizeColumns
// answers 1, 2 and 3 for a bad start, a bad end and a reversed range.
TEST(Sizes, FitColumnsToWidth) {
  sized_ctrl g(440, 400); // a cell area 400 wide
  g.SetColCount(3);
  g.SetRowCount(2);
  g.SetColWidth(0, 50);
  g.SetColWidth(1, 50);
  g.SetColWidth(2, 100);
  ASSERT_EQ(g.m_GI->m_gridWidth, 400);
  EXPECT_EQ(g.FitColumnsToWidth(0, 2), 0);
  EXPECT_EQ(std::vector<int>({g.GetColWidth(0), g.GetColWidth(1), g.GetColWidth(2)}), (std::vector<int>{100, 100, 200}));
  EXPECT_EQ(g.FitColumnsToWidth(-1, 2), 1);
  EXPECT_EQ(g.FitColumnsToWidth(2, 1), 1);
  EXPECT_EQ(g.FitColumnsToWidth(0, 3), 1);
  EXPECT_EQ(g.AutoSizeColumns(-2, 1, 0, 0), 1);
  EXPECT_EQ(g.AutoSizeColumns(0, 3, 0, 0), 2);
  EXPECT_EQ(g.AutoSizeColumns(2, 1, 0, 0), 3);
}

// Inserting at the count (5) appends, while 7 is past it and refused. The column moves run in
// order on the same grid, each on the result of the last; the widths 10 to 14 tell the columns
// apart, so moving column 2 after column 3 swaps the 12 and 13, and column 4 moved before 0 brings
// the 14 to the front.
TEST(Structure, InsertAppendDeleteAndMoveColumns) {
  sized_ctrl g(500, 400);
  accepting_source source;
  g.SetDefDataSource(g.AddDataSource(&source));
  g.SetColCount(5);
  g.SetRowCount(5);
  EXPECT_EQ(g.InsertRow(5), 0); // at the count: appends
  EXPECT_EQ(g.GetRowCount(), 6);
  EXPECT_EQ(g.InsertRow(7), 1);
  EXPECT_EQ(g.DeleteRow(6), 1);
  EXPECT_EQ(g.DeleteRow(0), 0);
  EXPECT_EQ(g.GetRowCount(), 5);
  for (int c = 0; c < 5; ++c) g.SetColWidth(c, 10 + c);
  // (column, target, before) -> widths afterwards
  struct { int col, target; BOOL before; int rc; std::vector<int> widths; } cases[] = {
      {2, 3, FALSE, 0, {10, 11, 13, 12, 14}},
      {2, 2, TRUE, 0, {10, 11, 13, 12, 14}},
      {2, 3, TRUE, 0, {10, 11, 13, 12, 14}},
      {4, 0, TRUE, 0, {14, 10, 11, 13, 12}},
      {5, 0, TRUE, 1, {14, 10, 11, 13, 12}},
      {0, 5, FALSE, 1, {14, 10, 11, 13, 12}},
  };
  for (auto& k : cases) {
    EXPECT_EQ(g.MoveColPosition(k.col, k.target, k.before), k.rc);
    std::vector<int> widths;
    for (int c = 0; c < 5; ++c) widths.push_back(g.GetColWidth(c));
    EXPECT_EQ(widths, k.widths) << k.col << "->" << k.target;
  }
  EXPECT_EQ(g.InsertCol(1), 0);
  EXPECT_EQ(g.GetColCount(), 6);
  EXPECT_EQ(g.GetColWidth(1), 75);
  EXPECT_EQ(g.GetColTranslation(1), 1);
  EXPECT_EQ(g.InsertCol(7), 1);
  EXPECT_EQ(g.DeleteCol(1), 0);
  EXPECT_EQ(g.GetColCount(), 5);
  EXPECT_EQ(g.DeleteCol(5), 1);
}

// No accepting source is added here, so the control's own memory source answers, refusing rows
// before any cell text is stored.
TEST(Structure, TheMemorySourceRefusesRowsItDoesNotHold) {
  sized_ctrl g(500, 400);
  g.SetColCount(2);
  g.SetRowCount(3);
  EXPECT_EQ(g.InsertRow(0), 1); // nothing stored yet
  EXPECT_EQ(g.GetRowCount(), 3);
  g.SetTextOf(0, 2, "x");
  EXPECT_EQ(g.InsertRow(1), 0);
  EXPECT_EQ(g.GetRowCount(), 4);
  EXPECT_EQ(g.QuickGetText(0, 3), "x");
  EXPECT_EQ(g.AppendRow(), 0);
  EXPECT_EQ(g.GetRowCount(), 5);
}

// A new row gets the default height of 20, and a deleted row takes its own height with it.
TEST(Structure, RowHeightsFollowTheirRows) {
  sized_ctrl g(500, 400);
  accepting_source source;
  g.SetDefDataSource(g.AddDataSource(&source));
  g.SetColCount(2);
  g.SetRowCount(4);
  for (long r = 0; r < 4; ++r) g.SetRowHeight(r, 21 + int(r));
  auto heights = [&] {
    std::vector<int> h;
    for (long r = 0; r < g.GetRowCount(); ++r) h.push_back(g.GetRowHeight(r));
    return h;
  };
  ASSERT_EQ(g.InsertRow(1), 0);
  EXPECT_EQ(heights(), (std::vector<int>{21, 20, 22, 23, 24}));
  ASSERT_EQ(g.InsertRow(5), 0); // at the end
  EXPECT_EQ(heights(), (std::vector<int>{21, 20, 22, 23, 24, 20}));
  ASSERT_EQ(g.DeleteRow(0), 0);
  EXPECT_EQ(heights(), (std::vector<int>{20, 22, 23, 24, 20}));
}

// The row list must be in range, strictly increasing and without repeats; any other list is
// refused whole and changes nothing. Deleting rows 0, 3, 4 and 9 leaves rows 1, 2 and 5 to 8 with
// their heights, and the current row 9 moves to the new last row, 5.
TEST(Structure, ABlockOfRowsGoesAtOnceWithItsHeightsAndTexts) {
  sized_ctrl g(500, 400);
  g.SetColCount(2);
  g.SetRowCount(10);
  for (long r = 0; r < 10; ++r) {
    g.SetTextOf(0, r, "r" + std::to_string(r));
    g.SetRowHeight(r, 20 + int(r));
  }
  g.GotoCell(1, 9);
  auto texts = [&] {
    std::vector<std::string> t;
    for (long r = 0; r < g.GetRowCount(); ++r) t.push_back(g.QuickGetText(0, r) + "/" + std::to_string(g.GetRowHeight(r)));
    return t;
  };
  const std::vector<std::string> before = texts();
  // Refused whole: out of range, unordered, repeated.
  for (const std::vector<long>& bad : std::vector<std::vector<long>>{{10}, {-1}, {3, 2}, {4, 4}}) {
    EXPECT_EQ(g.DeleteRows(bad), 1);
    EXPECT_EQ(texts(), before);
  }
  EXPECT_EQ(g.DeleteRows({}), 0);
  ASSERT_EQ(g.DeleteRows({0, 3, 4, 9}), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"r1/21", "r2/22", "r5/25", "r6/26", "r7/27", "r8/28"}));
  EXPECT_EQ(g.GetCurrentRow(), 5); // the current row was beyond the end
  ASSERT_EQ(g.DeleteRows({0, 1, 2, 3, 4, 5}), 0);
  EXPECT_EQ(g.GetRowCount(), 0);
}

// 400 pixels less the 20-pixel top heading leave 380, which hold 19 rows, so the highest top row
// is 100 - 19 = 81. Two locked rows take 40 pixels and leave 340, or 17 rows, so the limit becomes
// 100 - 17 = 83.
TEST(View, LastTopRowAndScrolling) {
  sized_ctrl g(500, 400);
  g.SetColCount(4);
  g.SetRowCount(100);
  // 380 pixels of cell area hold 19 rows of 20.
  EXPECT_EQ(g.m_GI->m_maxTopRow, 81);
  EXPECT_EQ(g.SetTopRow(500), 0);
  EXPECT_EQ(g.GetTopRow(), 81);
  EXPECT_EQ(g.MoveTopRow(UG_TOP), 0);
  EXPECT_EQ(g.GetTopRow(), 0);
  // Relative scrolling is clamped like the absolute one.
  EXPECT_EQ(g.SetTopRowRelative(5), 0);
  EXPECT_EQ(g.GetTopRow(), 5);
  EXPECT_EQ(g.SetTopRowRelative(-50), 0);
  EXPECT_EQ(g.GetTopRow(), 0);
  EXPECT_EQ(g.SetLeftColRelative(3), 0);
  EXPECT_EQ(g.GetLeftCol(), 0); // all columns fit
  g.LockRows(2);
  EXPECT_EQ(g.m_GI->m_maxTopRow, 83);
  EXPECT_EQ(g.GetTopRow(), 2);
  EXPECT_EQ(g.MoveLeftCol(UG_LINEDOWN), 0);
  EXPECT_EQ(g.GetLeftCol(), 0); // all columns fit
  sized_ctrl empty(500, 400);
  EXPECT_EQ(empty.MoveTopRow(UG_LINEDOWN), 1);
  EXPECT_EQ(empty.MoveLeftCol(UG_LINEDOWN), 1);
}

// Columns 0 and 1 are locked and fill 0 to 150, so the scrolled part starts with column 10 at 150
// to 225; y 25 falls in row 1 at 20 to 40. x 80 lies in the locked column 1, at 75 to 150. A point
// at the area's width or at -1 lies outside and answers 1. A column scrolled out of view gets an
// empty rectangle at the start of the scrolled part, and a range whose two ends are both out of
// view reaches 10 pixels past each side.
TEST(View, HitTestingAndRectangles) {
  sized_ctrl g(500, 400);
  g.SetColCount(20);
  g.SetRowCount(100);
  g.LockColumns(2);
  g.SetLeftCol(10);
  int col;
  long row;
  CRect r;
  ASSERT_EQ(g.GetCellFromPoint(160, 25, &col, &row, &r), 0);
  EXPECT_EQ(std::make_pair(col, row), std::make_pair(10, 1L));
  EXPECT_EQ(r, CRect(150, 20, 225, 40));
  ASSERT_EQ(g.GetCellFromPoint(80, 0, &col, &row), 0);
  EXPECT_EQ(col, 1);
  EXPECT_EQ(g.GetCellFromPoint(g.m_GI->m_gridWidth, 5, &col, &row), 1);
  EXPECT_EQ(g.GetCellFromPoint(-1, 5, &col, &row), 1);
  g.GetCellRect(11, 0, &r);
  EXPECT_EQ(r, CRect(225, 0, 300, 20));
  g.GetCellRect(5, 0, &r); // scrolled out of view
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.Width(), 0);
  g.GetRangeRect(0, 0, 10, 1, &r);
  EXPECT_EQ(r, CRect(0, 0, 225, 40));
  g.GetRangeRect(5, 0, 50, 1, &r); // neither end column in view
  EXPECT_EQ(r.left, -10);
  EXPECT_EQ(r.right, g.m_GI->m_gridWidth + 10);
}
} // namespace
