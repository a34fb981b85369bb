// The sheet tab bar: widths, hit testing, selection kept across inserts and removals,
// the scroll arrows and the sizing edge.
#include <string>
#include <vector>

#include "grid/ug_tab.h"
#include "grid_window.h"
#include "platform/help.h"
#include "offscreen_grid.h"

namespace {
// Records the id of each OnTabSelected call in order, so a test can count notifications.
struct tab_ctrl : CUGCtrl {
  std::vector<long> selected;
  void OnTabSelected(long id) override { selected.push_back(id); }
};

class TabTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(gui_session::start());
    grid.OnSize(0, 640, 480);
    grid.EnablePainting(TRUE);
    grid.SetColCount(20, FALSE);
    grid.SetRowCount(20, FALSE);
    grid.SetTabAreaWidth(300);
  }
  CUGTab& tabs() { return *grid.m_CUGTab; }
  // The left edge of a tab in the bar.
  int left_of(int index) {
    // Tabs start after the arrow buttons and shift left by the scroll offset; with an arrow width
    // of 30, offset 0 and tabs 50 and 60 wide, left_of(2) is 30 + 50 + 60 = 140.
    int x = tabs().m_arrowWidth - tabs().m_scrollOffset;
    for (int i = 0; i < index; ++i) x += tabs().TabWidth(i);
    return x;
  }
  tab_ctrl grid;
};

TEST_F(TabTest, WidthsAndHitTesting) {
  tabs().AppendTab("Sheet", 1);
  tabs().AppendTab("Other", 2);
  CBitmapDC measure(1, 1);
  LOGFONT lf;
  lf.lfHeight = 14;
  lf.lfWeight = 500;
  lf.lfFaceName = "Arial";
  CFont arial;
  arial.CreateFontIndirect(lf);
  measure.SelectObject(&arial);
  // A tab is its label's width in 14-pixel Arial of weight 500, plus 10.
  EXPECT_EQ(tabs().TabWidth(0), int(measure.GetTextExtent("Sheet").cx) + 10);
  const int edge = left_of(1);
  // The hit area of tab 0 runs two pixels into tab 1, so tab 1 is first hit at edge + 3.
  EXPECT_EQ(tabs().HitTest(edge + 1), 0) << "two pixels past a tab still hit it";
  EXPECT_EQ(tabs().HitTest(edge + 2), 0);
  EXPECT_EQ(tabs().HitTest(edge + 3), 1);
  // With two tabs, a point past the second tab's end hits none.
  EXPECT_EQ(tabs().HitTest(left_of(2) + 10), -1);
  tabs().OnLButtonDown(MK_LBUTTON, CPoint(edge + 2, 5));
  // A click selects by index 0 and reports the id, 1, once.
  EXPECT_EQ(grid.selected, (std::vector<long>{1})) << "one click, one notification";
  EXPECT_EQ(tabs().GetSelectedTab(), 0);
}

TEST_F(TabTest, InsertAndRemoveKeepTheSelection) {
  for (long id = 1; id <= 4; ++id) tabs().AppendTab("T" + std::to_string(id), id);
  // SelectTab takes an id, while GetSelectedTab gives the index, so id 3 sits at index 2.
  tabs().SelectTab(3);
  EXPECT_EQ(tabs().GetSelectedTab(), 2);
  // The cases run in order on one bar. Inserting at index 0 or 3 puts the new tab in front of the
  // selected one, and 6 is the end of six tabs; with seven tabs, 9 is out of range and returns 1.
  // RemoveTab takes an id and returns 1 for an unknown one. Removing the selected id 3 selects the
  // first tab, id 10.
  struct { const char* name; int (*change)(CUGTab&); long selected_id; int rc; } cases[] = {
      {"insert before", [](CUGTab& t) { return t.InsertTab(0, "new", 10); }, 3, 0},
      {"insert at it", [](CUGTab& t) { return t.InsertTab(3, "new", 11); }, 3, 0},
      {"insert after", [](CUGTab& t) { return t.InsertTab(6, "new", 12); }, 3, 0},
      {"insert out of range", [](CUGTab& t) { return t.InsertTab(9, "x", 13); }, 3, 1},
      {"remove before", [](CUGTab& t) { return t.RemoveTab(1); }, 3, 0},
      {"remove an unknown id", [](CUGTab& t) { return t.RemoveTab(99); }, 3, 1},
      {"remove the selected", [](CUGTab& t) { return t.RemoveTab(3); }, 10, 0},
  };
  for (auto& k : cases) {
    EXPECT_EQ(k.change(tabs()), k.rc) << k.name;
    EXPECT_EQ(tabs().GetTabIdAt(tabs().GetSelectedTab()), k.selected_id) << k.name;
  }
  // Out-of-range indexes give an empty label and the id -1.
  EXPECT_EQ(tabs().GetTabLabelAt(99), "");
  EXPECT_EQ(tabs().GetTabIdAt(-1), -1);
  // RenameTab and GetTabLabel take ids, not indexes.
  EXPECT_EQ(tabs().RenameTab(10, "renamed"), 0);
  std::string label;
  EXPECT_EQ(tabs().GetTabLabel(10, &label), 0);
  EXPECT_EQ(label, "renamed");
  // The bar holds 64 tabs; a 65th append fails with 1.
  for (long id = 100; tabs().GetTabCount() < 64; ++id) ASSERT_EQ(tabs().AppendTab("x", id), 0);
  EXPECT_EQ(tabs().AppendTab("65th", 999), 1);
}

TEST_F(TabTest, ArrowsScrollByFivePixels) {
  for (long id = 1; id <= 20; ++id) tabs().AppendTab("Sheet number " + std::to_string(id), id);
  // Twenty long labels overflow the 300-pixel area, so there are more than 20 pixels to scroll.
  ASSERT_GT(tabs().m_maxScrollOffset, 20);
  tabs().m_scrollOffset = 3;
  // From 3, one left step stops at 0 rather than going below it.
  tabs().ScrollLeft();
  EXPECT_EQ(tabs().m_scrollOffset, 0);
  tabs().ScrollLeft();
  EXPECT_EQ(tabs().m_scrollOffset, 0);
  for (int i = 0; i < 10000; ++i) tabs().ScrollRight();
  // Right steps of 5 stop short of the maximum, within 5 pixels below it.
  EXPECT_LT(tabs().m_scrollOffset, tabs().m_maxScrollOffset);
  EXPECT_GE(tabs().m_scrollOffset, tabs().m_maxScrollOffset - 5);
  const int before = tabs().m_scrollOffset;
  // x = 2 falls on the left arrow, which steps back 5 pixels.
  tabs().OnLButtonDown(MK_LBUTTON, CPoint(2, 5)); // a click on the left arrow
  EXPECT_EQ(tabs().m_scrollOffset, before - 5);
}

TEST_F(TabTest, TheEdgeSizesTheStripToAtLeastForty) {
  const int width = grid.m_GI->m_tabRect.Width();
  // A point 3 pixels inside the bar's right end is on the sizing edge.
  tabs().OnMouseMove(0, CPoint(width - 3, 5));
  ASSERT_EQ(tabs().m_inEdge, 1);
  tabs().OnLButtonDown(MK_LBUTTON, CPoint(width - 3, 5));
  // While dragging, the tab area width follows the mouse's x and is held at 40 pixels at least.
  tabs().OnMouseMove(MK_LBUTTON, CPoint(180, 5));
  EXPECT_EQ(grid.m_GI->m_tabWidth, 180);
  tabs().OnMouseMove(MK_LBUTTON, CPoint(10, 5));
  EXPECT_EQ(grid.m_GI->m_tabWidth, 40);
  // The release ends the drag, and no tab was selected on the way.
  tabs().OnLButtonUp(0, CPoint(10, 5));
  EXPECT_EQ(tabs().m_edgeDrag, 0);
  EXPECT_TRUE(grid.selected.empty());
}

TEST_F(TabTest, TheSelectedTabDrawsInItsOwnFill) {
  tabs().AppendTab("One", 1);
  tabs().AppendTab("Two", 2);
  // Both calls take the tab id 2, the second tab.
  tabs().SetSelectedTabFillColor(2, RGB(0, 160, 0));
  tabs().SelectTab(2);
  CBitmapDC dc(grid.m_GI->m_tabRect.Width(), grid.m_GI->m_tabRect.Height());
  tabs().Draw(&dc);
  pixel_image img = dc.snapshot();
  // Right of the label, where the tab's top edge still runs.
  int right = left_of(1) + tabs().TabWidth(1);
  // ink_in counts pixels away from the given colour, so a count of 0 asks for the whole strip to
  // be green within a tolerance of 10.
  EXPECT_EQ(ink_in(img, CRect(right + 2, 1, right + 5, 3), RGB(0, 160, 0), 10).count, 0) << "green in the selected tab";
}

struct help_ctrl : CUGCtrl {
  // Cell (2, 5) in section 7 gives 7000 + 200 + 5 = 7205.
  int GetContextHelpId(int col, long row, int section) override { return section * 1000 + col * 100 + int(row); }
};

// A grid in a real window with a tab bar 260 pixels wide.
class TabWindow : public pinned_locale_test {
protected:
  // A real 640 by 400 window with four columns, six rows and a 260-pixel tab area.
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(open_grid_window(frame, grid, "tabs", CRect(0, 0, 640, 400)));
    grid->SetColCount(4);
    grid->SetRowCount(6);
    grid->SetTabAreaWidth(260);
  }
  void TearDown() override {
    // The windows close before the base teardown runs.
    close_windows(grid, frame);
    pinned_locale_test::TearDown();
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<help_ctrl> grid;
};

// The first tab, selected after the selected one went, is scrolled back into view and
// shows in the selected fill.
TEST_F(TabWindow, RemovingTheSelectedTabShowsTheFirstOne) {
  CUGTab& tabs = *grid->m_CUGTab;
  for (long id = 1; id <= 12; ++id) tabs.AppendTab("Sheet number " + std::to_string(id), id);
  tabs.SetSelectedTabFillColor(1, RGB(0, 160, 0));
  // Selecting the last of twelve long tabs and showing the window scrolls the bar.
  tabs.SelectTab(12);
  show_focused(*frame, *grid);
  ASSERT_GT(tabs.m_scrollOffset, 0);
  // Removing the selected tab selects the first one and scrolls the bar back to 0.
  ASSERT_EQ(tabs.RemoveTab(12), 0);
  EXPECT_EQ(tabs.GetTabIdAt(tabs.GetSelectedTab()), 1);
  EXPECT_EQ(tabs.m_scrollOffset, 0);
  auto shot = gui_session::screenshot(tabs);
  ASSERT_TRUE(shot);
  shot->save_png("grid_tab_removed.png");
  const int left = tabs.m_arrowWidth - tabs.m_scrollOffset;
  // A two-pixel strip through the first tab's middle, from 10 pixels in to 4 short of its right
  // end.
  CRect inside(left + 10, shot->height / 2, left + tabs.TabWidth(0) - 4, shot->height / 2 + 2);
  // Pixels that differ from the green fill: the label's, but not all of them.
  EXPECT_LT(ink_in(*shot, inside, RGB(0, 160, 0), 40).count, inside.Width() * inside.Height())
      << "nothing of the first tab's fill shows";
}

// The tab bar answers the help messages with the current cell's context for section 7.
TEST_F(TabWindow, HelpMessagesGiveTheCurrentCellsContext) {
  show_focused(*frame, *grid);
  // The tab bar answers for this current cell, (2, 5).
  ASSERT_EQ(grid->GotoCell(2, 5), 0);
  std::vector<std::pair<UINT, unsigned long>> shown;
  // The previous handler is kept and put back at the end, so later tests see the one they had.
  help_handler before = set_help_handler([&](UINT command, unsigned long data) { shown.emplace_back(command, data); });
  CUGTab& tabs = *grid->m_CUGTab;
  EXPECT_EQ(tabs.SendMessage(WM_HELPHITTEST), 7205);
  HELPINFO window_request, menu_request;
  menu_request.iContextType = HELPINFO_MENUITEM;
  // A request of type HELPINFO_MENUITEM is refused with FALSE and reaches no handler.
  EXPECT_EQ(tabs.SendMessage(WM_HELP, 0, LPARAM(&menu_request)), FALSE);
  EXPECT_TRUE(shown.empty()) << "only requests on a window open help";
  // The window request returns TRUE and passes HELP_CONTEXT with 7205 to the handler.
  EXPECT_EQ(tabs.SendMessage(WM_HELP, 0, LPARAM(&window_request)), TRUE);
  EXPECT_EQ(shown, (std::vector<std::pair<UINT, unsigned long>>{{HELP_CONTEXT, 7205}}));
  set_help_handler(before);
}
} // namespace
