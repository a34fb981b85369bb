// The grid laid out right to left on the display: the headings and the first column
// stand on the right, a click where the user sees a cell picks that cell, and an edit
// opens over the cell it edits. Checked on screenshots, which show the screen as it is
// (not mirrored), so a logical x of the control shows at width - 1 - x.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "grid_window.h"
#include "locale_fixture.h"
#include "pixels.h"
#include "platform/gui_session.h"

namespace {
class RightToLeftTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(open_grid_window(frame, grid, "right to left", CRect(0, 0, 520, 320)));
    grid->SetColCount(4);
    grid->SetRowCount(30);
    for (int c = 0; c < 4; ++c) grid->SetTextOf(c, -1, "Col " + std::to_string(c));
    for (long r = 0; r < 30; ++r) {
      grid->SetTextOf(-1, r, std::to_string(r + 1));
      for (int c = 0; c < 4; ++c) grid->SetTextOf(c, r, "r" + std::to_string(r) + "c" + std::to_string(c));
    }
    grid->SetColWidth(0, 120);
    grid->GotoCell(0, 0);
  }
  void TearDown() override {
    close_windows(grid, frame);
    pinned_locale_test::TearDown();
  }
  pixel_image shoot(const char* name) {
    gui_session::pump(30);
    auto shot = gui_session::screenshot(*grid);
    EXPECT_TRUE(shot.has_value());
    if (!shot) return {};
    shot->save_png(name);
    return *shot;
  }
  int width() const {
    CRect client;
    grid->GetClientRect(&client);
    return client.Width();
  }
  // A rectangle of the control's client area as the screen shows it.
  CRect shown(CRect r) const { return CRect(width() - r.right, r.top, width() - r.left, r.bottom); }
  // A cell's rectangle in the control's client coordinates.
  CRect in_control(int col, long row) const {
    CRect r;
    grid->GetCellRect(col, row, &r);
    r.OffsetRect(grid->m_GI->m_gridRect.left, grid->m_GI->m_gridRect.top);
    return r;
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<CUGCtrl> grid;
};

TEST_F(RightToLeftTest, HeadingsAndTheFirstColumnStandOnTheRight) {
  EXPECT_EQ(grid->SetRightToLeft(FALSE), 1); // already left to right
  ASSERT_EQ(grid->SetRightToLeft(TRUE), 0);
  EXPECT_EQ(grid->SetRightToLeft(TRUE), 1);
  for (CWnd* w : {static_cast<CWnd*>(grid.get()), static_cast<CWnd*>(grid->m_CUGGrid.get()),
                  static_cast<CWnd*>(grid->m_CUGSideHdg.get()), static_cast<CWnd*>(&grid->m_CUGEdit),
                  static_cast<CWnd*>(&grid->m_CUGMaskedEdit)})
    EXPECT_TRUE(w->IsLayoutRTL());
  show_focused(*frame, *grid);
  pixel_image img = shoot("grid_rtl.png");
  ASSERT_EQ(img.width, width());
  const CUGGridInfo& gi = *grid->m_GI;
  const COLORREF face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);

  // The side heading is the right-most strip, with the row numbers in it.
  CRect side = shown(gi.m_sideHdgRect);
  EXPECT_EQ(side.right, img.width);
  EXPECT_EQ(img.at(side.left + 3, side.top + 3), face);
  EXPECT_FALSE(ink_in(img, CRect(side.left + 2, side.top + 2, side.right - 2, side.top + 18), face).empty());
  // Where the side heading stands left to right, the cells are.
  EXPECT_EQ(img.at(gi.m_sideHdgRect.left + 20, gi.m_sideHdgRect.top + 25), window);

  // The first column sits beside the side heading; its text keeps to the cell's start,
  // which is now its right side, and reads left to right (not mirrored).
  CRect first = shown(in_control(0, 1));
  EXPECT_EQ(first.right, side.left);
  ink_box text = ink_in(img, CRect(first.left + 1, first.top + 1, first.right - 1, first.bottom - 1), window);
  ASSERT_FALSE(text.empty());
  EXPECT_NEAR(text.right, first.right - 1 - 4, 3);
  EXPECT_GT(text.left, first.left + first.Width() / 2);
  // Its heading is above it, and the next column is to its left.
  CRect heading = shown(CRect(in_control(0, 1).left, gi.m_topHdgRect.top, in_control(0, 1).right, gi.m_topHdgRect.bottom));
  EXPECT_FALSE(ink_in(img, CRect(heading.left + 2, heading.top + 2, heading.right - 2, heading.bottom - 2), face).empty());
  EXPECT_EQ(shown(in_control(1, 1)).right, first.left);

  // Back to left to right: the side heading is at the left again.
  ASSERT_EQ(grid->SetRightToLeft(FALSE), 0);
  EXPECT_FALSE(grid->m_CUGGrid->IsLayoutRTL());
  pixel_image back = shoot("grid_rtl_back.png");
  ASSERT_GT(back.width, 0);
  EXPECT_EQ(back.at(gi.m_sideHdgRect.left + 3, gi.m_sideHdgRect.top + 3), face);
  EXPECT_EQ(back.at(side.left + 3, side.top + 25), window);
}

TEST_F(RightToLeftTest, AClickWhereACellShowsPicksThatCell) {
  grid->SetRightToLeft(TRUE);
  show_focused(*frame, *grid);
  gui_session::pump(30);
  CRect screen;
  grid->GetWindowRect(&screen);
  // (column, row) clicked -> current cell afterwards
  struct { int col; long row; } cases[] = {{2, 3}, {0, 5}, {3, 0}};
  for (const auto& c : cases) {
    CRect cell = shown(in_control(c.col, c.row));
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.MouseMove(screen.left + cell.left + 6, screen.top + cell.top + 6));
    gui_session::pump();
    ASSERT_TRUE(sim.MouseClick());
    gui_session::pump();
    EXPECT_EQ(grid->GetCurrentCol(), c.col) << c.col << "," << c.row;
    EXPECT_EQ(grid->GetCurrentRow(), c.row) << c.col << "," << c.row;
  }
}

TEST_F(RightToLeftTest, AnEditOpensOverItsCell) {
  grid->SetRightToLeft(TRUE);
  show_focused(*frame, *grid);
  ASSERT_EQ(grid->StartEditAt(1, 2), 0);
  ASSERT_TRUE(grid->m_CUGEdit.IsWindowVisible());
  pixel_image img = shoot("grid_rtl_editing.png");
  ASSERT_GT(img.width, 0);
  CRect cell = shown(in_control(1, 2));
  CRect control_screen, edit_screen;
  grid->GetWindowRect(&control_screen);
  grid->m_CUGEdit.GetWindowRect(&edit_screen);
  edit_screen.OffsetRect(-control_screen.left, -control_screen.top);
  EXPECT_NEAR(edit_screen.left, cell.left, 2);
  EXPECT_NEAR(edit_screen.right, cell.right, 2);
  EXPECT_EQ(edit_screen.top, cell.top);
  EXPECT_LE(edit_screen.bottom, cell.bottom);
  // The edit shows the cell's text where the cell is.
  EXPECT_EQ(grid->m_CUGEdit.GetWindowText(), "r2c1");
  EXPECT_FALSE(ink_in(img, CRect(cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1), GetSysColor(COLOR_WINDOW)).empty());
}
} // namespace
