// Help on a real grid window: every section answers the hit test and the help request
// with the help context of its cell, and F1 asks for help on the focused window.
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_heading.h"
#include "grid/ug_scroll_bar.h"
#include "grid/ug_tab.h"
#include "grid_window.h"
#include "locale_fixture.h"
#include "platform/gui_session.h"
#include "platform/help.h"

namespace {
using asked = std::tuple<int, long, int>; // col, row, section

// Each cell and section has a context of its own; cell (0, 0) has none.
struct help_ctrl : CUGCtrl {
  std::vector<asked> questions;
  int GetContextHelpId(int col, long row, int section) override {
    questions.emplace_back(col, row, section);
    return col == 0 && row == 0 ? 0 : context(col, row, section);
  }
  static int context(int col, long row, int section) { return section * 10000 + (col + 10) * 100 + int(row + 10); }
};

class HelpWindow : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(open_grid_window(frame, grid, "help", CRect(0, 0, 640, 400)));
    grid->SetColCount(5);
    grid->SetRowCount(8);
    grid->SetTabAreaWidth(200);
    grid->m_CUGTab->AppendTab("Sheet", 1);
    before = set_help_handler([this](UINT command, unsigned long data) { shown.emplace_back(command, data); });
    show_focused(*frame, *grid);
    ASSERT_EQ(grid->GotoCell(2, 3), 0);
  }
  void TearDown() override {
    set_help_handler(before);
    close_windows(grid, frame);
    pinned_locale_test::TearDown();
  }
  // The middle of a cell of the cell area, in the cell area.
  CPoint middle(int col, long row) {
    CRect r;
    grid->GetCellRect(col, row, &r);
    return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<help_ctrl> grid;
  help_handler before;
  std::vector<std::pair<UINT, unsigned long>> shown;
};

// The hit test and a request made with the mouse over a point, for every section: the
// cell under the point for the cell area and the headings, (-1, -1) for the corner, the
// current cell for the scroll bars and the tabs. Only the cell area takes a context of 0
// as no help.
TEST_F(HelpWindow, EverySectionAnswersWithTheContextOfItsCell) {
  struct help_case {
    const char* name;
    CWnd* window;
    CPoint at; // in the window
    asked cell;
    LRESULT answer;
  };
  const CPoint cell_1_2 = middle(1, 2), cell_0_0 = middle(0, 0);
  const help_case cases[] = {
      {"cell", grid->m_CUGGrid.get(), cell_1_2, {1, 2, 1}, TRUE},
      {"no cell", grid->m_CUGGrid.get(), CPoint(grid->m_GI->m_gridWidth - 2, grid->m_GI->m_gridHeight - 2),
       {-1, -1, 1}, TRUE},
      {"a cell without help", grid->m_CUGGrid.get(), cell_0_0, {0, 0, 1}, FALSE},
      {"top heading", grid->m_CUGTopHdg.get(), CPoint(cell_1_2.x, 5), {1, -1, 2}, TRUE},
      {"top heading past the columns", grid->m_CUGTopHdg.get(), CPoint(grid->m_GI->m_gridWidth - 2, 5), {-1, -1, 2},
       TRUE},
      {"side heading", grid->m_CUGSideHdg.get(), CPoint(5, cell_1_2.y), {-1, 2, 3}, TRUE},
      {"corner", grid->m_CUGCnrBtn.get(), CPoint(3, 3), {-1, -1, 4}, TRUE},
      {"horizontal scroll bar", grid->m_CUGHScroll.get(), CPoint(30, 5), {2, 3, 5}, TRUE},
      {"vertical scroll bar", grid->m_CUGVScroll.get(), CPoint(5, 30), {2, 3, 6}, TRUE},
      {"tabs", grid->m_CUGTab.get(), CPoint(40, 5), {2, 3, 7}, TRUE},
  };
  for (const auto& c : cases) {
    const auto [col, row, section] = c.cell;
    const int context = col == 0 && row == 0 ? 0 : help_ctrl::context(col, row, section);
    grid->questions.clear();
    shown.clear();
    EXPECT_EQ(c.window->SendMessage(WM_HELPHITTEST, 0, help_hit_point(c.at)), context) << c.name;
    HELPINFO request;
    request.MousePos = c.at;
    c.window->ClientToScreen(&request.MousePos);
    EXPECT_EQ(c.window->SendMessage(WM_HELP, 0, LPARAM(&request)), c.answer) << c.name;
    EXPECT_EQ(grid->questions, (std::vector<asked>{c.cell, c.cell})) << c.name;
    if (c.answer) EXPECT_EQ(shown, (std::vector<std::pair<UINT, unsigned long>>{{HELP_CONTEXT, context}})) << c.name;
    else EXPECT_TRUE(shown.empty()) << c.name;
    // Help about a menu item is none of a section's business.
    HELPINFO menu_request = request;
    menu_request.iContextType = HELPINFO_MENUITEM;
    EXPECT_EQ(c.window->SendMessage(WM_HELP, 0, LPARAM(&menu_request)), FALSE) << c.name;
  }
  // Outside the cell area a context of 0 still goes to the help.
  ASSERT_EQ(grid->GotoCell(0, 0), 0);
  shown.clear();
  HELPINFO request;
  EXPECT_EQ(grid->m_CUGVScroll->SendMessage(WM_HELP, 0, LPARAM(&request)), TRUE);
  EXPECT_EQ(shown, (std::vector<std::pair<UINT, unsigned long>>{{HELP_CONTEXT, 0}}));
}

// F1 asks for help on the window with the focus; in the cell area (and in an edit open in
// it) that is the current cell, wherever the mouse stands. With a modifier F1 is no help key.
TEST_F(HelpWindow, F1AsksForHelpOnTheCurrentCell) {
  struct f1_case {
    const char* name;
    int col;
    long row;
    bool editing;
    bool ctrl, shift;
    std::vector<std::pair<UINT, unsigned long>> help;
  };
  const f1_case cases[] = {
      {"current cell", 2, 3, false, false, false, {{HELP_CONTEXT, help_ctrl::context(2, 3, 1)}}},
      {"in the edit", 4, 6, true, false, false, {{HELP_CONTEXT, help_ctrl::context(4, 6, 1)}}},
      {"a cell without help", 0, 0, false, false, false, {}},
      {"Ctrl+F1", 2, 3, false, true, false, {}},
      {"Shift+F1", 2, 3, false, false, true, {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(grid->GotoCell(c.col, c.row), 0) << c.name;
    grid->m_CUGGrid->SetFocus();
    if (c.editing) {
      ASSERT_EQ(grid->StartEdit(), 0) << c.name;
    }
    gui_session::pump();
    ASSERT_EQ(CWnd::GetFocus(), c.editing ? grid->m_editCtrl : static_cast<CWnd*>(grid->m_CUGGrid.get())) << c.name;
    shown.clear();
    ASSERT_TRUE(gui_session::press_key(VK_F1, c.ctrl, c.shift)) << c.name;
    EXPECT_EQ(shown, c.help) << c.name;
    if (c.editing) {
      EXPECT_TRUE(grid->m_editInProgress) << c.name << ": help leaves the edit open";
      ASSERT_TRUE(gui_session::press_key(VK_ESCAPE));
    }
  }
}
} // namespace
