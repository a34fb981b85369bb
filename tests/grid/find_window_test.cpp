// The find and replace dialog and the clipboard with a real grid window on the display.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid_window.h"
#include "locale_fixture.h"
#include "platform/gui_session.h"
#include "platform/message_box.h"

namespace {
// Fixture that opens a real 3-column, 4-row grid window with fixed fruit texts and focuses its
// cell area. It also hooks message boxes so that each box is recorded as "caption: text" instead
// of waiting for a user.
class FindWindowTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    // If this assertion fails, SetUp stops and the test is not run.
    ASSERT_TRUE(open_grid_window(frame, grid, "Brimlet find", CRect(0, 0, 500, 300)))
        << "needs a display (the suite runs under Xvfb)";
    grid->SetColCount(3);
    grid->SetRowCount(4);
    // r0: apple pear  plum / r1: Pear  fig   pear / r2: kiwi  pearl lime / r3: fig  apple fig
    const char* texts[4][3] = {{"apple", "pear", "plum"}, {"Pear", "fig", "pear"}, {"kiwi", "pearl", "lime"},
                               {"fig", "apple", "fig"}};
    // SetTextOf takes the column first, while the texts table is indexed row first.
    for (long r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) grid->SetTextOf(c, r, texts[r][c]);
    show_focused(*frame, *grid);
    // Answering IDOK at once keeps a message box from blocking the test, and tests compare the
    // messages vector to see what would have been shown.
    set_message_box_hook([this](const std::string& text, const std::string& caption, unsigned) {
      messages.push_back(caption + ": " + text);
      return IDOK;
    });
  }
  void TearDown() override {
    // The hook lambda captures this, so it is cleared before the fixture and its messages vector
    // go away.
    set_message_box_hook({});
    close_windows(grid, frame);
  }
  // Returns (column, row), the same order as the expected visit lists.
  std::pair<int, long> current() const { return {grid->GetCurrentCol(), grid->GetCurrentRow()}; }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<CUGCtrl> grid;
  std::vector<std::string> messages;
};

TEST_F(FindWindowTest, TypedTextIsFoundWithTheKeyboard) {
  grid->SetFindOption(TRUE);
  // FindDialog answers 0 when it opens a dialog and 1 while one is already running.
  ASSERT_EQ(grid->FindDialog(), 0);
  EXPECT_EQ(grid->FindDialog(), 1) << "one dialog at a time";
  // Pumping lets the dialog appear and take the keyboard focus before keys are typed.
  gui_session::pump(50);
  ASSERT_TRUE(grid->GetFindDialog()->RenameCheckBox("entire cell text", "Match &entire cell text"));
  // "lime" occurs in only one cell, column 2 row 2, so Return must land the cursor there.
  for (char c : std::string("lime")) gui_session::press_key(UINT(c));
  gui_session::press_key(VK_RETURN);
  EXPECT_EQ(current(), std::make_pair(2, 2L));
  EXPECT_TRUE(messages.empty());
}

// (find, down, match case, whole cell, all columns) -> cells visited by successive finds from (0, 0)
struct find_case {
  const char* name;
  const char* find;
  // The three flags after find are passed straight to Request, and all_cols goes to SetFindOption.
  BOOL down, match_case, whole, all_cols;
  // Expected cursor cells, one for each successive find, including a wrap back to the first hit.
  std::vector<std::pair<int, long>> visits;
};

TEST_F(FindWindowTest, FindNextOrderAndWrap) {
  // Example "all columns, part of the text": with case matched, "pear" hits (1,0), (2,1), then
  // "pearl" at (1,2), skips "Pear", and wraps back to (1,0). With whole-cell matching ignoring
  // case, "pearl" is skipped and "Pear" at (0,1) is hit instead.
  const find_case cases[] = {
      {"down one column, wraps", "fig", TRUE, FALSE, TRUE, FALSE, {{0, 3}, {0, 3}}},
      {"case ignored", "pear", TRUE, FALSE, TRUE, FALSE, {{0, 1}, {0, 1}}},
      {"all columns row by row", "pear", TRUE, FALSE, TRUE, TRUE, {{1, 0}, {0, 1}, {2, 1}, {1, 0}}},
      {"all columns, part of the text", "pear", TRUE, TRUE, FALSE, TRUE, {{1, 0}, {2, 1}, {1, 2}, {1, 0}}},
      {"upward", "fig", FALSE, FALSE, TRUE, TRUE, {{2, 3}, {0, 3}, {1, 1}, {2, 3}}},
  };
  ASSERT_EQ(grid->ReplaceDialog(), 0);
  CFindReplaceDialog* dialog = grid->GetFindDialog();
  for (const auto& k : cases) {
    // Each case starts from (0,0) because a find searches onward from the current cell.
    grid->GotoCell(0, 0);
    grid->SetFindOption(k.all_cols);
    std::vector<std::pair<int, long>> visits;
    for (size_t i = 0; i < k.visits.size(); ++i) {
      dialog->Request(1, k.find, "", k.down, k.match_case, k.whole);
      visits.push_back(current());
    }
    EXPECT_EQ(visits, k.visits) << k.name;
  }
  EXPECT_TRUE(messages.empty());
  // A find with no hit reports through the message box, which the hook records.
  dialog->Request(1, "banana", "", TRUE, FALSE, TRUE);
  EXPECT_EQ(messages, (std::vector<std::string>{"Not Found: Item not found"}));
}

TEST_F(FindWindowTest, ReplaceAndReplaceAll) {
  ASSERT_EQ(grid->ReplaceDialog(), 0);
  CFindReplaceDialog* dialog = grid->GetFindDialog();
  grid->SetFindOption(TRUE);
  grid->GotoCell(0, 0);
  // With case matched and whole cells across all columns, the first "fig" after (0,0) is column 1,
  // row 1.
  dialog->Request(1, "fig", "", TRUE, TRUE, TRUE);
  ASSERT_EQ(current(), std::make_pair(1, 1L));
  dialog->Request(2, "fig", "date", TRUE, TRUE, TRUE); // replaces the match under the cursor, goes on
  EXPECT_EQ(grid->QuickGetText(1, 1), "date");
  EXPECT_EQ(current(), std::make_pair(0, 3L));
  // Every cell holding "pear" once, also when the replacement holds the text again.
  dialog->Request(3, "pear", "pears", TRUE, FALSE, FALSE);
  EXPECT_EQ(grid->QuickGetText(1, 0), "pears");
  EXPECT_EQ(grid->QuickGetText(0, 1), "pears");
  EXPECT_EQ(grid->QuickGetText(2, 1), "pears");
  EXPECT_EQ(grid->QuickGetText(1, 2), "pears");
  // A cell without the text is left unchanged.
  EXPECT_EQ(grid->QuickGetText(0, 2), "kiwi");
  EXPECT_TRUE(messages.empty());
}

TEST_F(FindWindowTest, ClosingTheDialogAllowsAnother) {
  ASSERT_EQ(grid->FindDialog(), 0);
  gui_session::pump(30);
  gui_session::press_key(VK_ESCAPE);
  // The second pump lets the dialog's close be processed before the running flag is read.
  gui_session::pump(30);
  EXPECT_EQ(grid->m_findDialogRunning, 0);
  EXPECT_EQ(grid->FindDialog(), 0);
}

TEST_F(FindWindowTest, TheRealClipboardCarriesTheSelection) {
  grid->SetMultiSelect(TRUE);
  grid->GotoCell(0, 0);
  // Columns 0–1 and rows 0–1 give the block "apple pear / Pear fig".
  grid->SelectRange(0, 0, 1, 1);
  ASSERT_EQ(grid->CopySelected(), 0);
  std::string text;
  ASSERT_EQ(grid->GetClipboardText(&text), 0);
  // Columns are separated by tabs and rows by newlines, with no newline after the last row.
  EXPECT_EQ(text, "apple\tpear\nPear\tfig");
  grid->GotoCell(1, 2);
  // Pasting at (1,2) fills a 2x2 block from there, overwriting "pearl", "lime", "apple" and "fig".
  ASSERT_EQ(grid->Paste(), 0);
  EXPECT_EQ(grid->QuickGetText(1, 2), "apple");
  EXPECT_EQ(grid->QuickGetText(2, 2), "pear");
  EXPECT_EQ(grid->QuickGetText(1, 3), "Pear");
  EXPECT_EQ(grid->QuickGetText(2, 3), "fig");
}
} // namespace
