// The heading windows' mouse handling: sizing zones and drags, clicks, column moves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_heading.h"
#include "platform/gui_session.h"

namespace {
class heading_ctrl : public CUGCtrl {
public:
  std::vector<std::string> log;
  bool allow_size = true;
  int OnCanSizeCol(int c) override { log.push_back("CanSizeCol " + std::to_string(c)); return allow_size; }
  void OnColSized(int c, int* w) override { log.push_back("ColSized " + std::to_string(c) + " " + std::to_string(*w)); }
  void OnRowSized(long r, int* h) override { log.push_back("RowSized " + std::to_string(r) + " " + std::to_string(*h)); }
  void OnTopHeadingLButton(int c, long r, int down, CRect*, CPoint*, BOOL) override {
    log.push_back("TopL " + std::to_string(c) + "," + std::to_string(r) + " " + std::to_string(down));
  }
  void OnSideHeadingLButton(int c, long r, int down, CRect*, CPoint*, BOOL) override {
    log.push_back("SideL " + std::to_string(c) + "," + std::to_string(r) + " " + std::to_string(down));
  }
  void OnTopHeadingDblClick(int c, long r, CRect*, CPoint*, BOOL) override {
    log.push_back("TopDbl " + std::to_string(c) + "," + std::to_string(r));
  }
  void OnColDropped(int from, int to) override { log.push_back("Dropped " + std::to_string(from) + ">" + std::to_string(to)); }
};

class HeadingTest : public ::testing::Test {
protected:
  void SetUp() override {
    grid.OnSize(0, 640, 480);
    grid.EnablePainting(TRUE);
    grid.SetColCount(8, FALSE);
    grid.SetRowCount(40, FALSE);
    for (int c = 0; c < 8; ++c) grid.SetColWidth(c, 60);
    top = grid.m_CUGTopHdg.get();
    side = grid.m_CUGSideHdg.get();
    grid.log.clear();
  }
  // Drags with the left button from one point to another in a heading.
  void drag(CUGHeading* h, CPoint from, CPoint to) {
    h->OnMouseMove(0, from);
    h->OnLButtonDown(MK_LBUTTON, from);
    h->OnMouseMove(MK_LBUTTON, to);
    h->OnLButtonUp(0, to);
  }
  heading_ctrl grid;
  CUGTopHdg* top = nullptr;
  CUGSideHdg* side = nullptr;
};

TEST_F(HeadingTest, ZonesLieWithinTwoPixelsOfABorder) {
  struct { int x; bool in_zone; } cases[] = {{58, true}, {62, true}, {57, false}, {63, false}, {60, true}};
  for (auto& k : cases) {
    top->m_inZone = 0;
    top->OnMouseMove(0, CPoint(k.x, 10));
    EXPECT_EQ(top->m_inZone != 0, k.in_zone) << k.x;
  }
  grid.allow_size = false;
  top->OnMouseMove(0, CPoint(60, 10));
  EXPECT_EQ(top->m_inZone, 0);
}

TEST_F(HeadingTest, DraggingABorderSizesTheColumn) {
  drag(top, CPoint(120, 10), CPoint(150, 10));
  EXPECT_EQ(grid.GetColWidth(1), 90);
  EXPECT_EQ(grid.log.back(), "ColSized 1 90");
  // Dragged past the column's left edge the width stops at 0, and a hidden column is
  // the one the next border drag opens again.
  drag(top, CPoint(60, 10), CPoint(-40, 10));
  EXPECT_EQ(grid.GetColWidth(0), 0);
  drag(top, CPoint(0, 10), CPoint(30, 10));
  EXPECT_EQ(grid.GetColWidth(0), 30);
  EXPECT_EQ(grid.m_sizingMarker.left, -1); // no marker after the release
}

TEST_F(HeadingTest, DraggingTheHeadingBottomSizesTheHeading) {
  drag(top, CPoint(30, 19), CPoint(30, 35));
  EXPECT_EQ(grid.GetTopHeadingHeight(), 36);
  EXPECT_EQ(grid.m_GI->m_topHdgHeights[0], 36);
  EXPECT_EQ(grid.m_GI->m_gridRect.top, 36);
}

TEST_F(HeadingTest, RowsAndTheSideHeadingSize) {
  drag(side, CPoint(10, 40), CPoint(10, 50));
  EXPECT_EQ(grid.GetRowHeight(1), 30);
  EXPECT_EQ(grid.log.back(), "RowSized 1 30");
  drag(side, CPoint(39, 100), CPoint(60, 100));
  EXPECT_EQ(grid.GetSideHeadingWidth(), 61);
  EXPECT_EQ(grid.m_GI->m_gridRect.left, 61);
}

TEST_F(HeadingTest, UniformRowsSizeByTheRowsAbove) {
  grid.SetUniformRowHeight(TRUE);
  drag(side, CPoint(10, 60), CPoint(10, 90)); // three rows above the point
  EXPECT_EQ(grid.GetRowHeight(0), 30);
  EXPECT_EQ(grid.GetRowHeight(39), 30);
}

TEST_F(HeadingTest, ClicksOnHeadingCellsReachTheHooks) {
  top->OnLButtonDown(MK_LBUTTON, CPoint(90, 10));
  top->OnLButtonUp(0, CPoint(90, 10));
  side->OnLButtonDown(MK_LBUTTON, CPoint(10, 50));
  side->OnLButtonUp(0, CPoint(10, 50));
  top->OnLButtonDblClk(0, CPoint(90, 10));
  EXPECT_EQ(grid.log, (std::vector<std::string>{"TopL 1,-1 1", "TopL 1,-1 0", "SideL -1,2 1", "SideL -1,2 0",
                                                "TopDbl 1,-1"}));
}

TEST_F(HeadingTest, ColumnsMoveWhenSwappingIsOn) {
  grid.EnableColSwapping(TRUE);
  for (int c = 0; c < 8; ++c) grid.SetColWidth(c, 60 + c);
  // Column 2 dropped right of column 5's middle lands in front of column 6.
  CRect five;
  top->GetCellRect(5, -1, &five);
  CRect two;
  top->GetCellRect(2, -1, &two);
  top->OnLButtonDown(MK_LBUTTON, CPoint(two.left + 5, 10));
  top->OnMouseMove(MK_LBUTTON, CPoint(five.right - 5, 10));
  EXPECT_NE(grid.m_sizingMarker.left, -1);
  top->OnLButtonUp(0, CPoint(five.right - 5, 10));
  EXPECT_EQ(grid.log.back(), "Dropped 2>5");
  std::vector<int> widths;
  for (int c = 0; c < 8; ++c) widths.push_back(grid.GetColWidth(c));
  EXPECT_EQ(widths, (std::vector<int>{60, 61, 63, 64, 65, 62, 66, 67}));
  EXPECT_EQ(top->m_dragCol, -1);
}

TEST_F(HeadingTest, TheOutermostHeadingRowTakesTheRest) {
  grid.SetTopHeadingRows(2);
  grid.m_GI->m_topHdgHeight = 50;
  top->Update();
  EXPECT_EQ(grid.m_GI->m_topHdgHeights, (std::vector<int>{20, 30}));
}
} // namespace

namespace {
// Notes every heading cell it is asked to draw, with its rectangle.
struct noting_type : CUGCellType {
  std::vector<std::string> drawn;
  void DrawCell(CDC*, CRect* r, int c, long row, CUGCell*, int, int) override {
    drawn.push_back(std::to_string(c) + "," + std::to_string(row) + " " + std::to_string(r->left) + "-" + std::to_string(r->right) +
                    "x" + std::to_string(r->top) + "-" + std::to_string(r->bottom));
  }
};

TEST_F(HeadingTest, JoinedHeadingCellsActAsOne) {
  // Heading cells joined over columns 1 and 2, and cell-area joins beside the headings,
  // which must not change where the heading cells lie.
  side->Update(); // the only heading column takes the heading's width, as on the screen
  ASSERT_EQ(grid.JoinCells(1, -1, 2, -1), 0);
  ASSERT_EQ(grid.JoinCells(4, 0, 5, 0), 0);
  ASSERT_EQ(grid.JoinCells(-1, 2, -1, 3), 0);
  ASSERT_EQ(grid.JoinCells(0, 6, 0, 7), 0);
  struct { CUGHeading* heading; int col; long row; CRect expected; } rects[] = {
      {top, 2, -1, CRect(60, 0, 180, 20)},  {top, 1, -1, CRect(60, 0, 180, 20)},  {top, 5, -1, CRect(300, 0, 360, 20)},
      {side, -1, 3, CRect(0, 40, 40, 80)}, {side, -1, 7, CRect(0, 140, 40, 160)},
  };
  for (auto& k : rects) {
    CRect r;
    if (k.heading == top) ASSERT_EQ(top->GetCellRect(k.col, k.row, &r), 0);
    else ASSERT_EQ(side->GetCellRect(k.col, k.row, &r), 0);
    EXPECT_EQ(r, k.expected) << k.col << "," << k.row;
  }
  // The top heading hit test answers with the range's start cell and whole rectangle.
  int col;
  long row;
  CRect hit;
  ASSERT_EQ(top->HitTestCell(CPoint(150, 10), &col, &row, &hit), 0);
  EXPECT_EQ(std::make_tuple(col, row, hit), std::make_tuple(1, -1L, CRect(60, 0, 180, 20)));
  // Drawing: the joined range once, by its start cell, over the whole range.
  ASSERT_TRUE(gui_session::start()) << "drawing needs a display (the suite runs under Xvfb)";
  noting_type type;
  int index = grid.AddCellType(&type);
  for (int c = 0; c < 4; ++c) grid.SetCellTypeOf(c, -1, index);
  for (long r = 1; r < 5; ++r) grid.SetCellTypeOf(-1, r, index);
  CBitmapDC dc(640, 480);
  top->Draw(&dc);
  EXPECT_EQ(type.drawn, (std::vector<std::string>{"0,-1 0-60x0-20", "1,-1 60-180x0-20", "3,-1 180-240x0-20"}));
  type.drawn.clear();
  side->Draw(&dc);
  EXPECT_EQ(type.drawn, (std::vector<std::string>{"-1,1 0-40x20-40", "-1,2 0-40x40-80", "-1,4 0-40x80-100"}));
}
} // namespace

namespace {
// Notes where the popup menu was asked for and refuses it, so no menu is tracked.
class menu_ctrl : public heading_ctrl {
public:
  int OnMenuStart(int c, long r, int section) override {
    log.push_back("MenuStart " + std::to_string(c) + "," + std::to_string(r) + " " + std::to_string(section));
    return FALSE;
  }
};

TEST(HeadingMenu, ARightPressOpensThePopupMenuOnlyWhenEnabled) {
  menu_ctrl grid;
  grid.OnSize(0, 640, 480);
  grid.EnablePainting(TRUE);
  grid.SetColCount(4, FALSE);
  grid.SetRowCount(10, FALSE);
  CUGTopHdg& top = *grid.m_CUGTopHdg;
  CUGSideHdg& side = *grid.m_CUGSideHdg;
  top.OnRButtonDown(MK_RBUTTON, CPoint(80, 10));
  EXPECT_TRUE(grid.log.empty());
  grid.EnablePopupMenu(TRUE);
  top.OnRButtonDown(MK_RBUTTON, CPoint(80, 10));
  side.OnRButtonDown(MK_RBUTTON, CPoint(10, 50));
  top.OnRButtonDown(MK_RBUTTON, CPoint(500, 10)); // right of the last column: no cell
  EXPECT_EQ(grid.log, (std::vector<std::string>{"MenuStart 1,-1 2", "MenuStart -1,2 3", "MenuStart -1,-1 2"}));
}
} // namespace
