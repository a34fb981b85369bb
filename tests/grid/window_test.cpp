// A real grid window under the display server: 1,000 rows by 20 columns with
// headings, locked columns, a current cell and a selected block, checked on a
// screenshot of the window as the screen shows it.
#include <cstdlib>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "grid/ug_hint.h"
#include "grid/ug_scroll_bar.h"
#include "grid_window.h"
#include "locale_fixture.h"
#include "pixels.h"
#include "platform/gui_session.h"

namespace {
// Fixture that builds a frame holding a 20-column, 1,000-row grid with two locked columns, one
// right-aligned cell, a current cell and a selected block. It pumps messages at the end so every
// test starts from a painted window.
class WindowTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    // An ASSERT failing in SetUp stops the test, so without a display no grid is ever built.
    ASSERT_TRUE(gui_session::start()) << "needs a display (the suite runs under Xvfb)";
    // Built once the toolkit runs, so cells take the desktop's colours.
    frame = std::make_unique<CWnd>();
    grid = std::make_unique<CUGCtrl>();
    ASSERT_TRUE(frame->CreateFrame("Brimlet grid", CRect(0, 0, 900, 640)));
    // The grid is a child of the frame with control id 100, and its 880 by 600 client area fits
    // inside the 900 by 640 frame.
    ASSERT_TRUE(grid->CreateGrid(WS_CHILD | WS_VISIBLE, CRect(0, 0, 880, 600), frame.get(), 100));
    grid->SetColCount(20);
    grid->SetRowCount(1000);
    // Row -1 addresses the top heading and column -1 the side heading. Side headings count from 1
    // while cell texts use zero-based indices, so row 0, column 2 reads "0:2" beside heading "1".
    for (int c = 0; c < 20; ++c) grid->SetTextOf(c, -1, "Col " + std::to_string(c));
    for (long r = 0; r < 1000; ++r) {
      grid->SetTextOf(-1, r, std::to_string(r + 1));
      for (int c = 0; c < 20; ++c) grid->SetTextOf(c, r, std::to_string(r) + ":" + std::to_string(c));
    }
    grid->SetColWidth(0, 90);
    // Cell (1,3) is the one whose text the first test expects to end 4 pixels before the grid
    // line.
    grid->SetAlignmentOf(1, 3, UG_ALIGNRIGHT);
    // With columns 0 and 1 locked, the scroll test expects the horizontal thumb at the left column
    // less 2.
    grid->LockColumns(2);
    grid->SetMultiSelect(TRUE);
    grid->SetCurrentCellStyle(2);
    grid->GotoCell(3, 2);
    // The block covers columns 5 to 7 and rows 5 to 9, so cell (6,7) is inside it and cell (8,7)
    // is outside.
    grid->SelectRange(5, 5, 7, 9);
    frame->ShowWindow(SW_SHOW);
    grid->SetFocus();
    // Pending paint messages are processed here so screenshots show the finished window.
    gui_session::pump(50);
  }
  // A cell's rectangle in the control's client coordinates.
  CRect on_screen(int col, long row) {
    CRect r;
    grid->GetCellRect(col, row, &r);
    // GetCellRect gives cell-area coordinates, and the offset moves them to control coordinates.
    // For example, a cell at x 10 with a grid area starting at 40 lands at 50, which is how the
    // screenshot is indexed.
    r.OffsetRect(grid->m_GI->m_gridRect.left, grid->m_GI->m_gridRect.top);
    return r;
  }
  // Each shot is also saved as a PNG. On failure it returns an empty image, which the callers'
  // width > 400 assertions turn into a stop.
  pixel_image shoot(const char* name) {
    auto shot = gui_session::screenshot(*grid);
    EXPECT_TRUE(shot.has_value());
    if (!shot) return {};
    shot->save_png(name);
    return *shot;
  }
  void TearDown() override {
    // The grid is closed before its parent frame.
    close_windows(grid, frame);
    pinned_locale_test::TearDown();
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<CUGCtrl> grid;
};

TEST_F(WindowTest, ScreenshotShowsHeadingsCellsSelectionAndCurrentCell) {
  pixel_image img = shoot("grid_window.png");
  ASSERT_GT(img.width, 400);
  const CUGGridInfo& gi = *grid->m_GI;
  const COLORREF window = GetSysColor(COLOR_WINDOW), face = GetSysColor(COLOR_BTNFACE),
                 highlight = GetSysColor(COLOR_HIGHLIGHT);
  // Headings: button-face cells with their texts.
  CRect corner = gi.m_cnrBtnRect;
  EXPECT_EQ(img.at(corner.left + corner.Width() / 2, corner.top + corner.Height() / 2), face);
  CRect top = gi.m_topHdgRect;
  EXPECT_EQ(img.at(top.left + 3, top.top + 2), face);
  // ink_in finds the box of pixels that differ from the given background. A non-empty box means
  // the heading text was drawn.
  EXPECT_FALSE(ink_in(img, CRect(top.left + 2, top.top + 2, top.left + 88, top.bottom - 2), face).empty());
  CRect side = gi.m_sideHdgRect;
  EXPECT_FALSE(ink_in(img, CRect(side.left + 2, side.top + 2, side.right - 2, side.top + 18), face).empty());
  // Grid lines and cell text.
  CRect plain = on_screen(2, 0);
  // The bottom pixel row of a plain cell is the light grey grid line.
  EXPECT_EQ(img.at(plain.left + 3, plain.bottom - 1), RGB(220, 220, 220));
  EXPECT_EQ(img.at(plain.left + 2, plain.top + 2), window);
  // The search leaves out the right column and bottom row, where the grid lines are, so only text
  // counts as ink.
  ink_box text = ink_in(img, CRect(plain.left, plain.top, plain.right - 1, plain.bottom - 1), window);
  ASSERT_FALSE(text.empty());
  EXPECT_NEAR(text.left, plain.left + 4, 2);
  CRect right_aligned = on_screen(1, 3);
  ink_box rtext = ink_in(img, CRect(right_aligned.left, right_aligned.top, right_aligned.right - 1, right_aligned.bottom - 1), window);
  // right-1 is the grid line, so right-aligned text should end about 4 pixels before it, give or
  // take 2.
  EXPECT_NEAR(rtext.right, right_aligned.right - 1 - 4, 2);
  // The locked columns end in a black line.
  CRect locked = on_screen(1, 6);
  // The last locked column (1) ends in a black pixel column instead of the grey line.
  EXPECT_EQ(img.at(locked.right - 1, locked.top + 5), RGB(0, 0, 0));
  // Selection and current cell in the highlight colour.
  CRect sel = on_screen(6, 7);
  EXPECT_EQ(img.at(sel.left + 3, sel.top + 3), highlight);
  // Column 8 lies just past the block's right column 7, so it keeps the window colour.
  EXPECT_EQ(img.at(on_screen(8, 7).left + 3, sel.top + 3), window);
  CRect current = on_screen(3, 2);
  // The current cell (3,2) is filled with the highlight because of current cell style 2.
  EXPECT_EQ(img.at(current.left + 3, current.top + 3), highlight);
  // The vertical scroll bar is there: 1,000 rows do not fit.
  EXPECT_FALSE(gi.m_vScrollRect.IsRectEmpty());
  EXPECT_EQ(grid->m_CUGVScroll->GetScrollPos(), 0);
  // With the focus on the cell area the current cell carries the dotted focus frame->
  if (grid->m_CUGGrid->m_hasFocus) {
    int dots = 0;
    for (int x = current.left; x < current.right - 1; ++x)
      if (img.at(x, current.top) == RGB(0, 0, 0)) ++dots;
    EXPECT_GT(dots, (current.Width() - 2) / 3);
  }
}

TEST_F(WindowTest, ScrollingKeepsTheLockedColumnsAndMovesTheRows) {
  // SetTopRow and SetLeftCol return 0 on success.
  ASSERT_EQ(grid->SetTopRow(500), 0);
  ASSERT_EQ(grid->SetLeftCol(10), 0);
  gui_session::pump(30);
  pixel_image img = shoot("grid_window_scrolled.png");
  ASSERT_GT(img.width, 400);
  EXPECT_EQ(grid->GetTopRow(), 500);
  EXPECT_EQ(grid->GetLeftCol(), 10);
  CRect locked = on_screen(1, 500);
  CRect scrolled = on_screen(10, 500);
  // The last locked column meets column 10 directly, so columns 2 to 9 have scrolled out of view.
  EXPECT_EQ(locked.right, scrolled.left);
  // Row 500 is now the first row of the cell area.
  EXPECT_EQ(scrolled.top, grid->m_GI->m_gridRect.top);
  EXPECT_EQ(img.at(locked.right - 1, locked.top + 5), RGB(0, 0, 0));
  EXPECT_FALSE(ink_in(img, CRect(scrolled.left, scrolled.top, scrolled.right - 1, scrolled.bottom - 1), GetSysColor(COLOR_WINDOW)).empty());
  // The scroll bars track the view.
  EXPECT_EQ(grid->m_CUGVScroll->GetScrollPos(), 500);
  EXPECT_EQ(grid->m_CUGHScroll->GetScrollPos(), 8); // left column 10 less the 2 locked ones
}
TEST_F(WindowTest, SynthesisedKeysAndClicksMoveTheCurrentCell) {
  // Multi-select is off so the keys move only the current cell, with no block.
  grid->SetMultiSelect(FALSE);
  grid->GotoCell(2, 0);
  // The focus goes to the cell area itself so the synthesised keys reach its key handling.
  grid->m_CUGGrid->SetFocus();
  gui_session::pump();
  // (key, ctrl) -> current cell afterwards
  struct { UINT key; bool ctrl; int col; long row; } steps[] = {
      {VK_RIGHT, false, 3, 0}, {VK_RIGHT, false, 4, 0}, {VK_DOWN, false, 4, 1},
      {VK_END, false, 19, 1},  {VK_HOME, false, 0, 1},  {VK_END, true, 0, 999},
      {VK_HOME, true, 0, 0},   {VK_NEXT, false, 0, 30},
  };
  // Each step starts where the last one ended. Right, Right and Down go from (2,0) to (4,1). End
  // and Home jump to columns 19 and 0. Ctrl+End and Ctrl+Home reach rows 999 and 0 while keeping
  // column 0. PageDown lands on row 30 for this window's height.
  for (auto& s : steps) {
    ASSERT_TRUE(gui_session::press_key(s.key, s.ctrl));
    // The key code is streamed into the failure message so a mismatch names the step.
    EXPECT_EQ(std::make_pair(grid->GetCurrentCol(), grid->GetCurrentRow()), std::make_pair(s.col, s.row)) << s.key;
  }
  // Starting from (3,3) means the click has to move the current cell.
  grid->GotoCell(3, 3);
  CRect target;
  grid->GetCellRect(6, 4, &target);
  // The click point is in cell-area coordinates straight from GetCellRect, without the offset
  // on_screen adds.
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, CPoint(target.left + 5, target.top + 5)));
  EXPECT_EQ(std::make_pair(grid->GetCurrentCol(), grid->GetCurrentRow()), std::make_pair(6, 4L));
  pixel_image img = shoot("grid_window_clicked.png");
  CRect cell = on_screen(6, 4);
  EXPECT_EQ(img.at(cell.left + 3, cell.top + 3), GetSysColor(COLOR_HIGHLIGHT));
}

TEST_F(WindowTest, TypingInAnInPlaceEdit) {
  grid->SetMultiSelect(FALSE);
  grid->SetTextOf(1, 1, "old");
  grid->SetTextOf(2, 1, "keep");
  // StartEditAt returns 0 when the in-place edit opens on cell (1,1).
  ASSERT_EQ(grid->StartEditAt(1, 1), 0);
  gui_session::pump();
  ASSERT_TRUE(grid->m_CUGEdit.IsWindowVisible());
  for (UINT ch : {UINT('A'), UINT('B'), UINT('C')}) ASSERT_TRUE(gui_session::press_key(ch));
  EXPECT_EQ(grid->m_CUGEdit.GetWindowText(), "abc"); // the selected old text was replaced
  pixel_image img = shoot("grid_window_editing.png");
  CRect cell = on_screen(1, 1);
  // The typed text is drawn inside the cell.
  EXPECT_FALSE(ink_in(img, CRect(cell.left, cell.top, cell.right - 1, cell.bottom - 1), GetSysColor(COLOR_WINDOW)).empty());
  ASSERT_TRUE(gui_session::press_key(VK_RETURN)); // stores and goes on in the next column
  EXPECT_EQ(grid->QuickGetText(1, 1), "abc");
  EXPECT_TRUE(grid->m_editInProgress);
  EXPECT_EQ(grid->m_editCol, 2);
  ASSERT_TRUE(gui_session::press_key('X'));
  ASSERT_TRUE(gui_session::press_key(VK_ESCAPE)); // abandons the second edit
  EXPECT_FALSE(grid->m_editInProgress);
  // Escape drops the typed X, so cell (2,1) keeps "keep" and the edit window is hidden.
  EXPECT_EQ(grid->QuickGetText(2, 1), "keep");
  EXPECT_FALSE(grid->m_CUGEdit.IsWindowVisible());
}

// Logs the drop list's events and can refuse them.
class drop_list_ctrl : public CUGCtrl {
public:
  // Each entry reads "msg col,row" followed by a detail that depends on the message.
  std::vector<std::string> log;
  bool refuse_open = false, refuse_choice = false;
  // For the start message, param points at the choice vector and its size is logged. For select
  // and post-select it points at the chosen string, and for the extended select it is the chosen
  // index. Returning zero refuses an open when refuse_open is set, or a choice when refuse_choice
  // is set.
  int OnCellTypeEvent(int, int col, long row, long msg, long param) override {
    std::string entry = std::to_string(msg) + " " + std::to_string(col) + "," + std::to_string(row);
    if (msg == UGCT_DROPLISTSTART) {
      auto* choices = reinterpret_cast<std::vector<std::string>*>(param);
      entry += " choices " + std::to_string(choices->size());
      log.push_back(entry);
      return !refuse_open;
    }
    if (msg == UGCT_DROPLISTSELECT || msg == UGCT_DROPLISTPOSTSELECT) entry += " " + *reinterpret_cast<std::string*>(param);
    if (msg == UGCT_DROPLISTSELECTEX) entry += " index " + std::to_string(param);
    log.push_back(entry);
    return !(msg == UGCT_DROPLISTSELECT && refuse_choice);
  }
};

// Fixture with a 4-column, 30-row grid whose column 1 holds drop lists offering three colours,
// each currently "red".
class DropListTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(gui_session::start());
    frame = std::make_unique<CWnd>();
    grid = std::make_unique<drop_list_ctrl>();
    ASSERT_TRUE(frame->CreateFrame("drop list", CRect(0, 0, 600, 400)));
    ASSERT_TRUE(grid->CreateGrid(WS_CHILD | WS_VISIBLE, CRect(0, 0, 600, 400), frame.get(), 1));
    grid->SetColCount(4);
    grid->SetRowCount(30);
    grid->SetColWidth(1, 120);
    for (long r = 0; r < 30; ++r) {
      // The label's newline-separated lines become the list's choices, which the first drop-list
      // test counts as 3.
      grid->SetCellTypeOf(1, r, UGCT_DROPLIST_INDEX);
      grid->SetLabelOf(1, r, "red\ngreen\nblue\n");
      grid->SetTextOf(1, r, "red");
    }
    grid->GotoCell(1, 2);
    // The frame is shown and the grid focused, so key presses reach the grid straight away.
    show_focused(*frame, *grid);
  }
  void TearDown() override {
    close_windows(grid, frame);
    pinned_locale_test::TearDown();
  }
  // The list box belongs to the grid's drop-list cell type, so every drop-list cell shares it.
  CUGLstBox& list() { return grid->m_dropListType.m_listBox; }
  static constexpr int UGCT_DROPLIST_INDEX = 1;
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<drop_list_ctrl> grid;
};

TEST_F(DropListTest, EnterOpensTheListAndKeysChoose) {
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  ASSERT_TRUE(list().IsWindowVisible());
  EXPECT_FALSE(grid->m_editInProgress); // Enter opens the list, not an edit
  EXPECT_EQ(list().GetCount(), 3);
  CRect cell;
  grid->GetCellRect(1, 2, &cell);
  CRect box;
  list().GetWindowRect(&box);
  CPoint origin(0, 0);
  grid->m_CUGGrid->ClientToScreen(&origin);
  // The list's screen rectangle is measured from the cell area's screen origin. It should start at
  // the cell's bottom edge and 10 pixels to the right of its left edge.
  EXPECT_EQ(box.top - origin.y, cell.bottom); // right under the cell
  EXPECT_EQ(box.left - origin.x, cell.left + 10);
  auto shot = gui_session::screenshot(*frame);
  ASSERT_TRUE(shot.has_value());
  shot->save_png("grid_drop_list_open.png");
  ASSERT_TRUE(gui_session::press_key(VK_DOWN));
  ASSERT_TRUE(gui_session::press_key(VK_DOWN));
  // The selected index is read back rather than assumed, and its text becomes the expected cell
  // value.
  int chosen = list().GetCurSel();
  ASSERT_GE(chosen, 0);
  std::string expected = list().GetText(chosen);
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  gui_session::pump();
  EXPECT_EQ(grid->QuickGetText(1, 2), expected);
  EXPECT_FALSE(list().IsWindowVisible());
  // Four entries in order: the start with 3 choices, the index, then two entries carrying the
  // chosen text.
  ASSERT_EQ(grid->log.size(), 4u);
  EXPECT_EQ(grid->log[0], "100 1,2 choices 3");
  EXPECT_EQ(grid->log[1], "102 1,2 index " + std::to_string(chosen));
  EXPECT_EQ(grid->log[2], "101 1,2 " + expected);
  EXPECT_EQ(grid->log[3], "103 1,2 " + expected);
}

TEST_F(DropListTest, RefusalsLeaveTheCellAlone) {
  grid->refuse_open = true;
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  // With the open refused, the list window is never created, so it has no handle.
  EXPECT_FALSE(list().GetSafeHwnd());
  grid->refuse_open = false;
  grid->refuse_choice = true;
  ASSERT_TRUE(gui_session::press_key(VK_DOWN, true)); // Ctrl+Down opens too
  ASSERT_TRUE(list().IsWindowVisible());
  ASSERT_TRUE(gui_session::press_key(VK_DOWN));
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  gui_session::pump();
  EXPECT_EQ(grid->QuickGetText(1, 2), "red");
  // The refused choice leaves "red" in place, and the log ends at the 101 entry with nothing
  // logged after it.
  EXPECT_EQ(grid->log.back().substr(0, 3), "101");
}

TEST_F(DropListTest, ClickingTheButtonOpensAndFocusLossCloses) {
  CRect cell;
  grid->GetCellRect(1, 5, &cell);
  // The click lands 5 pixels inside the cell's right edge. It makes row 5 current and opens the
  // list.
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, CPoint(cell.right - 5, cell.top + 5)));
  EXPECT_EQ(grid->GetCurrentRow(), 5);
  ASSERT_TRUE(list().IsWindowVisible());
  CRect other;
  grid->GetCellRect(3, 10, &other);
  // Clicking a cell elsewhere takes the focus from the list, which closes without changing cell
  // (1,5).
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, CPoint(other.left + 5, other.top + 5)));
  gui_session::pump();
  EXPECT_FALSE(list().IsWindowVisible());
  EXPECT_EQ(grid->QuickGetText(1, 5), "red");
}

TEST(DropListChoices, ComeFromTheLabelLines) {
  EXPECT_EQ(CUGDropListType::SplitChoices("red\ngreen\nblue"), (std::vector<std::string>{"red", "green"}));
  EXPECT_EQ(CUGDropListType::SplitChoices("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
  // A null label or an empty one gives no choices, and the second case shows "\r\n" ending a line
  // just as "\n" does.
  EXPECT_TRUE(CUGDropListType::SplitChoices(nullptr).empty());
  EXPECT_TRUE(CUGDropListType::SplitChoices("").empty());
}

TEST_F(WindowTest, DraggingTheThumbShowsTheHint) {
  grid->EnableVScrollHints(TRUE);
  CUGVScroll& bar = *grid->m_CUGVScroll;
  // HandleScroll is called directly with a track to row 300, so no mouse is involved.
  bar.HandleScroll(SB_THUMBTRACK, 300);
  gui_session::pump();
  EXPECT_EQ(grid->GetTopRow(), 0); // mode 0: the view waits for the release
  EXPECT_TRUE(grid->m_CUGHint->IsWindowVisible());
  // The hint sits just left of the vertical bar, its right edge one pixel before the bar.
  EXPECT_EQ(grid->m_CUGHint->m_placed.right, grid->m_GI->m_vScrollRect.left - 1);
  pixel_image img = shoot("grid_window_thumb_hint.png");
  const CRect& hint = grid->m_CUGHint->m_placed;
  // The pixel is checked against the hint's fill colour.
  EXPECT_EQ(img.at(hint.left + 2, hint.top + 2), RGB(255, 255, 0xE0));
  // Releasing the thumb at 300 scrolls the view there and hides the hint.
  bar.HandleScroll(SB_THUMBPOSITION, 300);
  gui_session::pump();
  EXPECT_EQ(grid->GetTopRow(), 300);
  EXPECT_FALSE(grid->m_CUGHint->IsWindowVisible());
  EXPECT_EQ(bar.GetScrollPos(), 300);
  // Keys and the wheel move the thumb with the view.
  bar.HandleScroll(SB_PAGEDOWN, 0);
  // After a page down the thumb again matches the new top row.
  EXPECT_EQ(bar.GetScrollPos(), grid->GetTopRow());
  EXPECT_GT(grid->GetTopRow(), 300);
}

TEST_F(WindowTest, MouseSelectsBlocksAndSizesColumns) {
  grid->ClearSelections();
  CRect a, b;
  grid->GetCellRect(3, 3, &a);
  grid->GetCellRect(5, 6, &b);
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, CPoint(a.left + 5, a.top + 5)));
  // The fourth argument holds Shift, so the block spans from the anchor (3,3) to (5,6) while the
  // current cell stays at the anchor.
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, CPoint(b.left + 5, b.top + 5), false, true)); // Shift
  int l, r;
  long t, bt;
  // GetCurrentBlock returns 0 and fills in the block's left, top, right and bottom.
  ASSERT_EQ(grid->m_GI->m_multiSelect->GetCurrentBlock(&l, &t, &r, &bt), 0);
  EXPECT_EQ(std::make_tuple(l, t, r, bt), std::make_tuple(3, 3L, 5, 6L));
  EXPECT_EQ(std::make_pair(grid->GetCurrentCol(), grid->GetCurrentRow()), std::make_pair(3, 3L));
  // Drag the right border of column 3 in the top heading 40 pixels to the right.
  CRect head;
  // The heading cell rectangle is in the top heading's coordinates, and the drag starts on its
  // right border.
  grid->m_CUGTopHdg->GetCellRect(3, -1, &head);
  int width = grid->GetColWidth(3);
  ASSERT_TRUE(gui_session::press_and_drag(*grid->m_CUGTopHdg, {CPoint(head.right, 10), CPoint(head.right + 20, 10),
                                                                CPoint(head.right + 40, 10)}));
  pixel_image img = shoot("grid_window_sizing.png");
  // The marker line runs down through the cells while the border is dragged.
  CRect cell = on_screen(4, 8);
  // The drag's end point plus the grid area's left offset gives the marker's x in the screenshot.
  int marker_x = grid->m_GI->m_gridRect.left + head.right + 40;
  EXPECT_EQ(img.at(marker_x, cell.top + 5), RGB(0, 0, 0));
  ASSERT_TRUE(gui_session::release());
  // Releasing applies the 40-pixel drag to the column width, and a marker left of -1 means the
  // marker is gone.
  EXPECT_EQ(grid->GetColWidth(3), width + 40);
  EXPECT_EQ(grid->m_sizingMarker.left, -1);
}

TEST_F(WindowTest, TheTrackingWindowKeepsClearOfTheCurrentCell) {
  grid->SetMultiSelect(FALSE);
  CWnd tracker;
  ASSERT_TRUE(tracker.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 60, 30), frame.get(), 77));
  // The first call returns 0. The later placement checks expect the tracker to stay attached after
  // the null call, which returns 1.
  ASSERT_EQ(grid->SetTrackingWindow(&tracker), 0);
  EXPECT_EQ(grid->SetTrackingWindow(nullptr), 1);
  // Mode 1 places the tracker 30 pixels right of the current cell, level with its top.
  grid->SetTrackingWindowMode(1);
  grid->GotoCell(4, 6);
  gui_session::pump();
  CRect cell = on_screen(4, 6), placed;
  tracker.GetWindowRect(&placed);
  CRect grid_screen;
  grid->GetWindowRect(&grid_screen);
  // Subtracting the grid's screen origin puts the tracker's rectangle into the same frame of
  // reference as on_screen.
  placed.OffsetRect(-grid_screen.left, -grid_screen.top);
  EXPECT_EQ(placed.left, cell.right + 30);
  EXPECT_EQ(placed.top, cell.top);
  // Mode 0 moves it only off the cell it covers: to the right of it.
  grid->SetTrackingWindowMode(0);
  CRect next = on_screen(2, 6);
  CPoint at(next.left, next.top);
  grid->ClientToScreen(&at);
  // MoveWindow on a child takes parent coordinates, so the cell corner goes from grid client to
  // screen to frame client.
  frame->ScreenToClient(&at);
  tracker.MoveWindow(CRect(at.x, at.y, at.x + 60, at.y + 30));
  grid->GotoCell(2, 6);
  tracker.GetWindowRect(&placed);
  placed.OffsetRect(-grid_screen.left, -grid_screen.top);
  // In mode 0, a tracker that covers the new current cell is moved to 5 pixels past its right
  // edge.
  EXPECT_EQ(placed.left, next.right + 5);
}

TEST_F(WindowTest, TipsShowAfterTheMouseRestsOnACell) {
  grid->EnableHints(TRUE);
  CRect r;
  grid->GetCellRect(3, 7, &r);
  CUGGrid& area = *grid->m_CUGGrid;
  // The first move only starts the rest period and shows no tip. A second move inside the same
  // cell shows it, and moving to a neighbouring cell clears it.
  area.OnMouseMove(0, CPoint(r.left + 3, r.top + 3));
  EXPECT_EQ(area.GetToolTipText(), "");
  area.OnMouseMove(0, CPoint(r.left + 6, r.top + 3));
  EXPECT_EQ(area.GetToolTipText(), "Col:3 Row:7");
  grid->GetCellRect(4, 7, &r);
  area.OnMouseMove(0, CPoint(r.left + 3, r.top + 3)); // a neighbour: the tip goes
  EXPECT_EQ(area.GetToolTipText(), "");
}

TEST(GridCreation, SetupNotificationsRunInOrder) {
  ASSERT_TRUE(gui_session::start());
  // The local subclass records each setup hook it receives.
  struct setup_log : CUGCtrl {
    std::vector<std::string> log;
    void OnGridSetup() override { log.push_back("setup"); }
    void OnGridCreated() override { log.push_back("created"); }
    void OnSheetSetup(int sheet) override { log.push_back("sheet " + std::to_string(sheet)); }
  };
  auto frame = std::make_unique<CWnd>();
  auto grid = std::make_unique<setup_log>();
  ASSERT_TRUE(frame->CreateFrame("setup", CRect(0, 0, 300, 200)));
  ASSERT_TRUE(grid->CreateGrid(WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 200), frame.get(), 1));
  // CreateGrid is expected to call the hooks in this order: setup, created, then sheet 0.
  EXPECT_EQ(grid->log, (std::vector<std::string>{"setup", "created", "sheet 0"}));
  EXPECT_TRUE(grid->GetPaintingEnabled());
  close_windows(grid, frame);
}
} // namespace

namespace {
TEST_F(WindowTest, DraggingTheThumbWithTheMouseShowsTheHintAndMovesOnRelease) {
  grid->EnableVScrollHints(TRUE);
  CUGVScroll& bar = *grid->m_CUGVScroll;
  const CRect& area = grid->m_GI->m_vScrollRect;
  // x is the middle of the bar in the bar's own coordinates, and y 8 is where the thumb sits while
  // the view is at the top.
  const int x = area.Width() / 2;
  // The thumb sits at the top of the bar while the view shows the first rows.
  ASSERT_TRUE(gui_session::press_and_drag(bar, {CPoint(x, 8), CPoint(x, 60), CPoint(x, 200)}));
  EXPECT_TRUE(grid->m_CUGHint->IsWindowVisible());
  // m_trackRowPos holds the row the drag points at, which the view takes on release.
  EXPECT_GT(bar.m_trackRowPos, 0);
  EXPECT_EQ(grid->GetTopRow(), 0); // mode 0: the view waits for the release
  const CRect& hint = grid->m_CUGHint->m_placed;
  EXPECT_EQ(hint.right, area.left - 1);
  ASSERT_TRUE(gui_session::release());
  EXPECT_FALSE(grid->m_CUGHint->IsWindowVisible());
  EXPECT_EQ(grid->GetTopRow(), bar.m_trackRowPos);
  EXPECT_EQ(bar.GetScrollPos(), grid->GetTopRow());
}
} // namespace

namespace {
TEST_F(WindowTest, DraggingTheHorizontalThumbShowsTheHintAboveTheBar) {
  grid->EnableHScrollHints(TRUE);
  CUGHScroll& bar = *grid->m_CUGHScroll;
  const CRect& area = grid->m_GI->m_hScrollRect;
  ASSERT_FALSE(area.IsRectEmpty());
  const int y = area.Height() / 2;
  ASSERT_TRUE(gui_session::press_and_drag(bar, {CPoint(8, y), CPoint(60, y), CPoint(160, y)}));
  EXPECT_TRUE(grid->m_CUGHint->IsWindowVisible());
  // The tracked column starts after the two locked columns. The view stays at column 2 during the
  // drag and moves past it once the mouse is released.
  EXPECT_GE(bar.m_trackColPos, 2); // never one of the locked columns
  // The horizontal hint sits just above the bar, its bottom edge one pixel before the bar's top.
  EXPECT_EQ(grid->m_CUGHint->m_placed.bottom, area.top - 1);
  EXPECT_EQ(grid->GetLeftCol(), 2);
  ASSERT_TRUE(gui_session::release());
  EXPECT_FALSE(grid->m_CUGHint->IsWindowVisible());
  EXPECT_EQ(grid->GetLeftCol(), bar.m_trackColPos);
  EXPECT_GT(grid->GetLeftCol(), 2);
}
} // namespace
