// The drop-list cell type in a real window: where its list opens, how big it is,
// how a second click and a read-only cell are handled, and where its button shows.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "locale_fixture.h"
#include "pixels.h"
#include "platform/gui_session.h"

namespace {
class logging_ctrl : public CUGCtrl {
public:
  std::vector<long> events;
  int OnCellTypeEvent(int, int, long, long msg, long) override {
    events.push_back(msg);
    return TRUE;
  }
};

std::string label_of(const std::vector<std::string>& choices) {
  std::string label;
  for (const auto& c : choices) label += c + "\n";
  return label;
}

class DropList : public pinned_locale_test {
protected:
  static constexpr int drop_list_index = 1;
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(gui_session::start());
    frame = std::make_unique<CWnd>();
    grid = std::make_unique<logging_ctrl>();
    ASSERT_TRUE(frame->CreateFrame("drop list", CRect(0, 0, 600, 400)));
    ASSERT_TRUE(grid->CreateGrid(WS_CHILD | WS_VISIBLE, CRect(0, 0, 600, 400), frame.get(), 1));
    grid->SetColCount(4);
    grid->SetRowCount(40);
    grid->SetColWidth(1, 80);
    for (long r = 0; r < 40; ++r) {
      grid->SetCellTypeOf(1, r, drop_list_index);
      grid->SetLabelOf(1, r, "red\ngreen\nblue\n");
      grid->SetTextOf(1, r, "red");
    }
    frame->ShowWindow(SW_SHOW);
    gui_session::pump();
  }
  void TearDown() override {
    grid.reset();
    frame.reset();
    gui_session::wait_for_closed_windows();
    pinned_locale_test::TearDown();
  }
  void open_with_enter(long row) {
    grid->GotoCell(1, row);
    grid->m_CUGGrid->SetFocus();
    gui_session::pump();
    ASSERT_TRUE(gui_session::press_key(VK_RETURN));
    ASSERT_TRUE(list().IsWindowVisible());
  }
  CRect list_rect() { // in the cell area's client coordinates
    CRect box;
    list().GetWindowRect(&box);
    CPoint origin(0, 0);
    grid->m_CUGGrid->ClientToScreen(&origin);
    box.OffsetRect(-origin.x, -origin.y);
    return box;
  }
  // Opens the list of a row with a click on the cell's button; where that button is.
  CPoint open_with_click(long row) {
    CRect cell;
    grid->GetCellRect(1, row, &cell);
    CPoint button(cell.right - 5, cell.top + 5);
    EXPECT_TRUE(gui_session::click(*grid->m_CUGGrid, button));
    EXPECT_TRUE(list().IsWindowVisible());
    return button;
  }
  CUGDropListType& type() { return grid->m_dropListType; }
  CUGLstBox& list() { return type().m_listBox; }
  // On a loaded display the events that close the list may come a little later.
  void wait_closed() {
    for (int i = 0; i < 300 && list().GetSafeHwnd() && list().IsWindowVisible(); ++i) {
      gui_session::pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<logging_ctrl> grid;
};

TEST_F(DropList, TwentyChoicesShowFifteenRowsAndRoomForTheScrollBar) {
  std::vector<std::string> choices;
  for (int i = 0; i < 20; ++i) choices.push_back("a choice wider than its cell, number " + std::to_string(i));
  grid->SetLabelOf(1, 2, label_of(choices));
  open_with_enter(2);
  EXPECT_EQ(list().GetCount(), 20);
  CRect box = list_rect();
  EXPECT_EQ(box.Height(), 15 * list().GetItemHeight() + 6);
  EXPECT_EQ(box.Width(), type().GetListWidth(choices) + GetSystemMetrics(SM_CXVSCROLL));
}

TEST_F(DropList, AListNearTheBottomMovesUpByItsOverflow) {
  long row = grid->GetBottomRow() - 1;
  CRect cell;
  grid->GetCellRect(1, row, &cell);
  open_with_enter(row);
  CRect box = list_rect();
  int height = 3 * list().GetItemHeight() + 6;
  ASSERT_GT(cell.bottom + height, grid->m_GI->m_gridHeight) << "the row must be near enough to the bottom";
  EXPECT_EQ(box.bottom, grid->m_GI->m_gridHeight);
  EXPECT_EQ(box.top, grid->m_GI->m_gridHeight - height);
}

TEST_F(DropList, ASecondClickOnTheButtonClosesTheList) {
  const CPoint button = open_with_click(5);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, button));
  wait_closed();
  EXPECT_FALSE(list().GetSafeHwnd() && list().IsWindowVisible());
  // The next click opens it again.
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, button));
  EXPECT_TRUE(list().IsWindowVisible());
}

// On a loaded display the list may lose the focus to the press on its button
// before the grid sees that press: the press still closes the list, and the
// next one opens it again.
TEST_F(DropList, APressThatTookTheFocusFirstDoesNotReopenTheList) {
  const CPoint button = open_with_click(5);
  ASSERT_FALSE(HasFailure());
  grid->m_CUGGrid->SetFocus();
  wait_closed();
  ASSERT_FALSE(list().GetSafeHwnd() && list().IsWindowVisible());
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, button));
  gui_session::pump();
  EXPECT_FALSE(list().GetSafeHwnd() && list().IsWindowVisible());
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, button));
  EXPECT_TRUE(list().IsWindowVisible());
}

// The list opens with no item current: Enter or Escape before a move keep the cell and
// raise no choice; the first Down lands on the first choice, the next on the second.
TEST_F(DropList, EnterOrEscapeBeforeAMoveKeepTheValue) {
  grid->SetTextOf(1, 3, "blue");
  for (UINT key : {UINT(VK_RETURN), UINT(VK_ESCAPE)}) {
    SCOPED_TRACE(key);
    open_with_enter(3);
    EXPECT_EQ(list().GetCurSel(), -1);
    ASSERT_TRUE(gui_session::press_key(key));
    gui_session::pump();
    EXPECT_FALSE(list().GetSafeHwnd() && list().IsWindowVisible());
    EXPECT_EQ(grid->QuickGetText(1, 3), "blue");
  }
  EXPECT_EQ(grid->events, (std::vector<long>{UGCT_DROPLISTSTART, UGCT_DROPLISTSTART}));
  struct move_case {
    std::vector<UINT> keys;
    const char* taken;
  } cases[] = {{{VK_DOWN}, "red"}, {{VK_DOWN, VK_DOWN}, "green"}, {{VK_UP}, "red"}};
  for (const move_case& c : cases) {
    SCOPED_TRACE(c.taken);
    grid->SetTextOf(1, 3, "blue");
    open_with_enter(3);
    for (UINT key : c.keys) ASSERT_TRUE(gui_session::press_key(key));
    ASSERT_TRUE(gui_session::press_key(VK_RETURN));
    gui_session::pump();
    EXPECT_EQ(grid->QuickGetText(1, 3), c.taken);
  }
}

TEST_F(DropList, AChoiceOnACellThatBecameReadOnlyChangesNothing) {
  open_with_enter(2);
  CUGCell c;
  grid->GetCell(1, 2, &c);
  c.SetReadOnly(TRUE);
  grid->SetCell(1, 2, &c);
  ASSERT_TRUE(gui_session::press_key(VK_DOWN));
  ASSERT_TRUE(gui_session::press_key(VK_DOWN));
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  gui_session::pump();
  EXPECT_EQ(grid->QuickGetText(1, 2), "red");
  EXPECT_EQ(grid->events, std::vector<long>{UGCT_DROPLISTSTART});
  // A read-only cell opens no list at all.
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  EXPECT_FALSE(list().GetSafeHwnd() && list().IsWindowVisible());
  EXPECT_EQ(grid->events, std::vector<long>{UGCT_DROPLISTSTART});
}

TEST_F(DropList, TheListIsAsWideAsItsWidestChoiceInItsFont) {
  std::vector<std::string> choices{"short", "a somewhat longer choice"};
  int plain = type().GetListWidth(choices);
  int big = grid->AddFont(-30, 400, "DejaVu Sans");
  grid->SetFontOf(1, 2, big);
  grid->SetLabelOf(1, 2, label_of(choices));
  open_with_enter(2);
  CBitmapDC dc(1, 1);
  dc.SelectObject(grid->GetFont(big));
  EXPECT_EQ(type().GetListWidth(choices), dc.GetTextExtent(choices[1]).cx + 10);
  EXPECT_GT(type().GetListWidth(choices), plain);
}

TEST_F(DropList, WithStyle0x200OnlyTheCurrentCellHasAButton) {
  for (long r = 0; r < 4; ++r) grid->SetCellTypeStyleOf(1, r, UGCT_DROPLISTHIDEBUTTON);
  grid->GotoCell(1, 2);
  CBitmapDC dc(grid->m_GI->m_gridWidth, grid->m_GI->m_gridHeight);
  grid->m_CUGGrid->Print(&dc);
  pixel_image img = dc.snapshot();
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  auto button_face_at = [&](long row) {
    CRect r;
    grid->GetCellRect(1, row, &r);
    return img.at(r.right - 4, r.top + 3) == face;
  };
  EXPECT_TRUE(button_face_at(2));
  EXPECT_FALSE(button_face_at(1));
  EXPECT_FALSE(button_face_at(3));
  EXPECT_TRUE(button_face_at(5)); // without the style every cell shows it
}
} // namespace
