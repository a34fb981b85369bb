// The scroll bars' mapping between positions and the view, without windows.
#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_hint.h"
#include "grid/ug_scroll_bar.h"

namespace {
// Sizes the control to 640 by 480 and enables painting, so layout values such as m_maxTopRow and
// m_gridHeight are computed without a window.
struct sized_ctrl : CUGCtrl {
  sized_ctrl() {
    OnSize(0, 640, 480);
    EnablePainting(TRUE);
  }
};

TEST(ScrollBars, LargeSheetsScaleTheVerticalBar) {
  sized_ctrl g;
  g.SetColCount(5);
  g.SetRowCount(5000 + 23); // the last 23 rows fill the view: 5,000 possible top rows
  ASSERT_EQ(g.m_GI->m_maxTopRow, 5000);
  CUGVScroll& bar = *g.m_CUGVScroll;
  // The bar runs 0 to 1000 over 5000 possible top rows. Thumb position 500 maps to row 2500, and
  // row 2500 maps back to 500.
  bar.HandleScroll(SB_THUMBPOSITION, 500);
  EXPECT_EQ(g.GetTopRow(), 2500);
  g.SetTopRow(2500);
  EXPECT_EQ(bar.GetScrollPos(), 500);
  EXPECT_EQ(bar.GetScrollMax(), 1000);
}

TEST(ScrollBars, SmallSheetsMapRowsOneToOne) {
  sized_ctrl g;
  g.SetColCount(5);
  g.SetRowCount(300);
  CUGVScroll& bar = *g.m_CUGVScroll;
  EXPECT_EQ(bar.GetScrollMin(), 0);
  // One page of the bar is the rows that fit the grid height at the default 20-pixel row height.
  EXPECT_EQ(bar.GetScrollPage(), g.m_GI->m_gridHeight / 20);
  bar.HandleScroll(SB_THUMBPOSITION, 120);
  EXPECT_EQ(g.GetTopRow(), 120);
  bar.HandleScroll(SB_LINEDOWN, 0);
  EXPECT_EQ(g.GetTopRow(), 121);
  EXPECT_EQ(bar.GetScrollPos(), 121);
  bar.HandleScroll(SB_TOP, 0);
  EXPECT_EQ(g.GetTopRow(), 0);
  // SB_BOTTOM goes to m_maxTopRow and leaves the move type as UG_MOVE_WHEEL.
  bar.HandleScroll(SB_BOTTOM, 0);
  EXPECT_EQ(g.GetTopRow(), g.m_GI->m_maxTopRow);
  EXPECT_EQ(g.m_GI->m_moveType, UG_MOVE_WHEEL);
}

TEST(ScrollBars, ThreePositionModeReturnsToTheMiddle) {
  sized_ctrl g;
  g.SetColCount(5);
  g.SetRowCount(300);
  // In mode 2 the bar has three positions, 0 to 2, and a line down leaves it at 1.
  g.SetVScrollMode(2);
  CUGVScroll& bar = *g.m_CUGVScroll;
  EXPECT_EQ(bar.GetScrollMax(), 2);
  bar.HandleScroll(SB_LINEDOWN, 0);
  EXPECT_EQ(bar.GetScrollPos(), 1);
}

TEST(ScrollBars, TheHorizontalBarCountsFromTheLockedColumns) {
  sized_ctrl g;
  g.SetColCount(30);
  g.SetRowCount(10);
  g.LockColumns(2);
  CUGHScroll& bar = *g.m_CUGHScroll;
  // Bar positions count from the first unlocked column: position 0 is column 2, and position 5 is
  // column 7.
  bar.HandleScroll(SB_THUMBPOSITION, 0);
  EXPECT_EQ(g.GetLeftCol(), 2);
  bar.HandleScroll(SB_THUMBPOSITION, 5);
  EXPECT_EQ(g.GetLeftCol(), 7);
  EXPECT_EQ(bar.GetScrollPos(), 5);
  bar.HandleScroll(SB_THUMBTRACK, 9); // mode 0: only the tracking column follows
  EXPECT_EQ(g.GetLeftCol(), 7);
  // m_trackColPos is 11, the tracked position 9 plus the 2 locked columns.
  EXPECT_EQ(bar.m_trackColPos, 11);
  g.SetHScrollMode(1);
  bar.HandleScroll(SB_THUMBTRACK, 9);
  EXPECT_EQ(g.GetLeftCol(), 11);
}

TEST(ScrollBars, TheViewMovedNotificationCarriesTheOldAndNewPosition) {
  struct moved_log : sized_ctrl {
    std::vector<std::tuple<int, long, long>> moves;
    // Logs every move as section, old position and new position.
    void OnViewMoved(int section, long from, long to) override { moves.emplace_back(section, from, to); }
  } g;
  g.SetColCount(5);
  g.SetRowCount(300);
  g.moves.clear();
  g.SetTopRow(40);
  ASSERT_FALSE(g.moves.empty());
  EXPECT_EQ(g.moves.back(), std::make_tuple(int(UG_VSCROLL), 0L, 40L));
}
} // namespace
