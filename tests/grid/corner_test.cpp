// The corner button's notifications, sizing and tip, and which sections a move repaints.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "grid_window.h"
#include "locale_fixture.h"
#include "platform/gui_session.h"

namespace {
// Logs each corner notification with its arguments. It answers the heading-sizing questions from
// allow_side and allow_top, so a test can refuse either direction.
struct corner_log : CUGCtrl {
  std::vector<std::string> log;
  int allow_side = TRUE, allow_top = TRUE;
  void note(const std::string& what) { log.push_back(what); }
  void OnCornerLButton(int down, CRect*, CPoint* p, BOOL processed) override {
    note("L " + std::to_string(down) + " " + std::to_string(p->x) + "," + std::to_string(p->y) + " " + std::to_string(processed));
  }
  void OnCornerRButton(int down, CRect*, CPoint*, BOOL processed) override {
    note("R " + std::to_string(down) + " " + std::to_string(processed));
  }
  void OnCornerDblClick(CRect*, CPoint*, BOOL processed) override { note("D " + std::to_string(processed)); }
  int OnMenuStart(int col, long row, int section) override {
    note("menu " + std::to_string(col) + "," + std::to_string(row) + " " + std::to_string(section));
    return FALSE;
  }
  int OnCanSizeSideHeading() override { return allow_side; }
  int OnCanSizeTopHeading() override { return allow_top; }
  int OnSideHeadingSized(int* w) override {
    note("side sized " + std::to_string(*w));
    return TRUE;
  }
  int OnTopHeadingSized(int* h) override {
    note("top sized " + std::to_string(*h));
    return TRUE;
  }
};

class CornerTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    grid.OnSize(0, 640, 480);
    grid.EnablePainting(TRUE);
    grid.SetColCount(4, FALSE);
    grid.SetRowCount(10, FALSE);
  }
  corner_log grid;
  // The grid's corner button, driven directly with mouse messages.
  CUGCnrBtn& corner() { return *grid.m_CUGCnrBtn; }
};

// Presses, releases and a double-click reach the hooks with processed 0. Only after
// EnablePopupMenu does a right press also call OnMenuStart, at column -1, row -1.
TEST_F(CornerTest, ClicksReachTheHooksAndTheMenuOnlyWhenEnabled) {
  corner().OnLButtonDown(MK_LBUTTON, CPoint(5, 6));
  corner().OnLButtonUp(0, CPoint(5, 6));
  corner().OnLButtonDblClk(0, CPoint(5, 6));
  corner().OnRButtonDown(MK_RBUTTON, CPoint(5, 6));
  corner().OnRButtonUp(0, CPoint(5, 6));
  grid.EnablePopupMenu(TRUE);
  corner().OnRButtonDown(MK_RBUTTON, CPoint(5, 6));
  EXPECT_EQ(grid.log, (std::vector<std::string>{"L 1 5,6 0", "L 0 5,6 0", "D 0", "R 1 0", "R 0 0", "R 1 0", "menu -1,-1 4"}));
}

// (case, mouse point, may size side, may size top, sizing mode) -> cursor offered
struct zone_case {
  const char* name;
  CPoint at;
  int side, top, mode;
  HCURSOR cursor;
};

TEST_F(CornerTest, EdgesOfferSizingByPermissionAndMode) {
  // Points near x 38 and y 18 lie on the right and bottom edges. Where both apply, width is
  // offered first, and height only when width sizing is refused. Sizing mode 0 offers neither.
  const zone_case cases[] = {
      {"right edge", {38, 5}, TRUE, TRUE, 1, IDC_SIZEWE},
      {"bottom edge", {10, 18}, TRUE, TRUE, 1, IDC_SIZENS},
      {"bottom-right takes the width", {38, 18}, TRUE, TRUE, 1, IDC_SIZEWE},
      {"width refused falls to height", {38, 18}, FALSE, TRUE, 1, IDC_SIZENS},
      {"both refused", {38, 18}, FALSE, FALSE, 1, IDC_ARROW},
      {"inside", {10, 5}, TRUE, TRUE, 1, IDC_ARROW},
      {"sizing mode 0", {38, 5}, TRUE, TRUE, 0, IDC_ARROW},
  };
  for (const auto& k : cases) {
    // Resetting m_canSize stops the zone found by the previous case's move from deciding this one.
    corner().m_canSize = 0;
    grid.allow_side = k.side;
    grid.allow_top = k.top;
    grid.SetUserSizingMode(k.mode);
    corner().OnMouseMove(0, k.at);
    EXPECT_EQ(corner().CurrentCursor(), k.cursor) << k.name;
  }
}

TEST_F(CornerTest, DraggingTheEdgesSizesTheHeadings) {
  // The move over the right edge arms sizing, so the press that follows starts a drag. The side
  // heading then follows the mouse to 70 and drops to 0 past the left edge.
  corner().OnMouseMove(0, CPoint(38, 5));
  corner().OnLButtonDown(MK_LBUTTON, CPoint(38, 5));
  corner().OnMouseMove(MK_LBUTTON, CPoint(70, 5));
  EXPECT_EQ(grid.GetSideHeadingWidth(), 70);
  EXPECT_EQ(grid.m_GI->m_cnrBtnRect.Width(), 70);
  corner().OnMouseMove(MK_LBUTTON, CPoint(-12, 5)); // beyond the left edge: no width
  EXPECT_EQ(grid.GetSideHeadingWidth(), 0);
  corner().OnLButtonUp(0, CPoint(-12, 5));
  grid.SetSideHeadingWidth(40);
  corner().OnMouseMove(0, CPoint(10, 18));
  corner().OnLButtonDown(MK_LBUTTON, CPoint(10, 18));
  corner().OnMouseMove(MK_LBUTTON, CPoint(10, 33));
  corner().OnLButtonUp(0, CPoint(10, 33));
  EXPECT_EQ(grid.GetTopHeadingHeight(), 33);
  // Each drag fires its sized hook once, with the final size, before the release is reported.
  // Presses and releases that size report processed 1.
  EXPECT_EQ(grid.log, (std::vector<std::string>{"L 1 38,5 1", "side sized 0", "L 0 -12,5 1", "L 1 10,18 1", "top sized 33",
                                                "L 0 10,33 1"}));
}

// With hints on, the corner's tip is the grid's hint text for column -1, row -1.
TEST_F(CornerTest, TheTipNamesTheCorner) {
  grid.EnableHints(TRUE);
  corner().OnMouseMove(0, CPoint(5, 5));
  EXPECT_EQ(corner().GetToolTipText(), "Col:-1 Row:-1");
}

// With two top heading rows, only indexes -1 and -2 are valid, and -3 and 0 read as height 0. The
// single side heading column is -1.
TEST_F(CornerTest, HeadingSizesByNegativeIndex) {
  grid.SetTopHeadingRows(2);
  grid.SetTopHeadingRowHeight(-2, 14);
  EXPECT_EQ(grid.m_CUGTopHdg->GetHeadingRowHeight(-2), 14);
  EXPECT_EQ(grid.m_CUGTopHdg->GetHeadingRowHeight(-3), 0);
  EXPECT_EQ(grid.m_CUGTopHdg->GetHeadingRowHeight(0), 0);
  grid.SetSideHeadingColWidth(-1, 31);
  EXPECT_EQ(grid.m_CUGSideHdg->GetHeadingColWidth(-1), 31);
  EXPECT_EQ(grid.m_CUGSideHdg->GetHeadingColWidth(-2), 0);
}

// A real window: a move within the view leaves the top heading and the corner unpainted;
// a desktop colour change reaches the grid.
class SectionRepaintTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(open_grid_window(frame, grid, "Brimlet sections", CRect(0, 0, 500, 400)))
        << "needs a display (the suite runs under Xvfb)";
    grid->SetColCount(20);
    grid->SetRowCount(1000);
    show_focused(*frame, *grid);
    gui_session::pump(50);
  }
  void TearDown() override { close_windows(grid, frame); }
  // Paint counters of the four sections, read together so a move can be compared before and after.
  struct counts {
    unsigned long grid, top, side, corner;
  };
  counts now() const {
    return {grid->m_CUGGrid->PaintCount(), grid->m_CUGTopHdg->PaintCount(), grid->m_CUGSideHdg->PaintCount(),
            grid->m_CUGCnrBtn->PaintCount()};
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<CUGCtrl> grid;
};

// Moves of the current cell inside the view. (A scroll moves a scroll bar's thumb, and the
// toolkit repaints the whole frame for that, so scrolling is not counted here.)
TEST_F(SectionRepaintTest, CurrentCellMovesRepaintOnlyTheSectionsTheyChange) {
  struct move_case {
    const char* name;
    void (*move)(CUGCtrl&);
    bool side;
  };
  const move_case cases[] = {
      {"row down", [](CUGCtrl& g) { g.GotoRow(g.GetCurrentRow() + 1); }, true},
      {"column right", [](CUGCtrl& g) { g.GotoCol(g.GetCurrentCol() + 1); }, false},
      {"row and column", [](CUGCtrl& g) { g.GotoCell(g.GetCurrentCol() + 1, g.GetCurrentRow() + 1); }, true},
  };
  for (const auto& k : cases) {
    // Pumping first lets pending paints finish, so only the move's own repaints are counted.
    gui_session::pump();
    counts before = now();
    k.move(*grid);
    gui_session::pump();
    counts after = now();
    EXPECT_GT(after.grid, before.grid) << k.name;
    EXPECT_EQ(after.top, before.top) << k.name;
    // A row change repaints the side heading and a column change does not.
    EXPECT_EQ(after.side > before.side, k.side) << k.name;
    EXPECT_EQ(after.corner, before.corner) << k.name;
  }
}

// After a desktop colour change, the heading default's back colour returns to the system button
// face colour, dropping the red set here.
TEST_F(SectionRepaintTest, ADesktopColourChangeReachesTheGrid) {
  CUGCell heading;
  heading.SetBackColor(RGB(200, 0, 0));
  grid->SetHeadingDefault(&heading);
  gui_session::system_colours_changed();
  grid->GetHeadingDefault(&heading);
  EXPECT_EQ(heading.GetBackColor(), GetSysColor(COLOR_BTNFACE));
}
} // namespace
