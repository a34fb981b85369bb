// A real grid window driven by synthesised keys and mouse through the display server:
// tables of input sequences with the current cell, the selection and the notification
// log each one must leave.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "grid/ug_hint.h"
#include "grid/ug_mem.h"
#include "grid_window.h"
#include "platform/gui_session.h"

namespace {
// Logs the notifications a user's input causes, and refuses what it is told to.
class input_log_ctrl : public CUGCtrl {
public:
  std::vector<std::string> log;
  int refuse_col = -1;        // moves into this column are vetoed
  long refuse_scroll_row = -1; // moves that scroll the view to this row are vetoed
  bool refuse_edit_end = false;
  bool refuse_next_cell = false;
  void note(std::string s) { log.push_back(std::move(s)); }
  static std::string cell(int c, long r) { return std::to_string(c) + "," + std::to_string(r); }
  int OnCanMoveCurrentCell(int, long, int c, long r) override {
    note("CanMove " + cell(c, r));
    return c != refuse_col;
  }
  int OnCanScrollView(int, long, int, long r) override { return r != refuse_scroll_row; }
  void OnColChange(int o, int n) override { note("Col " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnRowChange(long o, long n) override { note("Row " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnCellChange(int, int, long, long) override { note("Cell"); }
  void OnTopRowChange(long o, long n) override { note("Top " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnLeftColChange(int o, int n) override { note("Left " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnPastLastRow(long rows, long past, long) override { note("Past " + std::to_string(rows) + "," + std::to_string(past)); }
  int OnEditBegin(int c, long r, CWnd**) override {
    note("EditBegin " + cell(c, r));
    return TRUE;
  }
  int OnEditEnd(int c, long r, CWnd*, const std::string& text, BOOL cancelled) override {
    note("EditEnd " + cell(c, r) + " " + text + (cancelled ? " cancelled" : ""));
    return !refuse_edit_end;
  }
  int OnEditNextCell(int c, long r, int* nc, long* nr) override {
    note("EditNext " + cell(c, r) + ">" + cell(*nc, *nr));
    return !refuse_next_cell;
  }
  void OnCellWrite(int c, long r, CUGCell*) override { note("Write " + cell(c, r)); }
};

// The memory source of the sheet, telling of its notifications too.
class logging_source : public CUGMem {
public:
  std::vector<std::string>* log = nullptr;
  int OnEditBegin(int c, long r, CWnd**) override {
    log->push_back("SourceEditBegin " + input_log_ctrl::cell(c, r));
    return 1;
  }
  int OnEditEnd(int c, long r, CWnd*, const std::string&, BOOL) override {
    log->push_back("SourceEditEnd " + input_log_ctrl::cell(c, r));
    return 1;
  }
  int OnEditNextCell(int c, long r, int* nc, long* nr) override {
    log->push_back("SourceEditNext " + input_log_ctrl::cell(c, r) + ">" + input_log_ctrl::cell(*nc, *nr));
    return 1;
  }
};

class WindowInputTest : public ::testing::Test {
protected:
  static constexpr int cols = 10;
  static constexpr long rows = 30;
  void SetUp() override {
    ASSERT_TRUE(gui_session::start()) << "needs a display (the suite runs under Xvfb)";
    frame = std::make_unique<CWnd>();
    grid = std::make_unique<input_log_ctrl>();
    ASSERT_TRUE(frame->CreateFrame("grid input", CRect(0, 0, 700, 460)));
    ASSERT_TRUE(grid->CreateGrid(WS_CHILD | WS_VISIBLE, CRect(0, 0, 680, 440), frame.get(), 1));
    source.log = &grid->log;
    grid->SetDefDataSource(grid->AddDataSource(&source));
    grid->SetColCount(cols);
    grid->SetRowCount(rows);
    for (long r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) grid->SetTextOf(c, r, input_log_ctrl::cell(c, r));
    show_focused(*frame, *grid);
  }
  void TearDown() override { close_windows(grid, frame); }
  // The notifications without the cell writes that setting texts caused.
  std::vector<std::string> moves() const {
    std::vector<std::string> out;
    for (const auto& s : grid->log)
      if (s.rfind("Write", 0) != 0 && s.rfind("Source", 0) != 0) out.push_back(s);
    return out;
  }
  std::pair<int, long> current() const { return {grid->GetCurrentCol(), grid->GetCurrentRow()}; }
  // Every selected block as "left,top-right,bottom".
  std::vector<std::string> blocks() const {
    std::vector<std::string> out;
    int l, r;
    long t, b;
    for (int rc = grid->EnumFirstBlock(&l, &t, &r, &b); rc == 0; rc = grid->EnumNextBlock(&l, &t, &r, &b))
      out.push_back(input_log_ctrl::cell(l, t) + "-" + input_log_ctrl::cell(r, b));
    return out;
  }
  CPoint centre(int col, long row) const {
    CRect r;
    grid->GetCellRect(col, row, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  logging_source source;
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<input_log_ctrl> grid;
};

// A test name from a case's own name.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

struct key {
  UINT vk;
  bool ctrl = false, shift = false;
};

// From (2, 2), multi-select on: the keys, then the current cell, the cursor cell, the
// selected blocks and the notifications they must leave.
struct key_case {
  const char* name;
  std::vector<key> keys;
  std::pair<int, long> current;
  std::pair<int, long> cursor;
  std::vector<std::string> blocks;
  std::vector<std::string> log;
  int refuse_col = -1;
};

class KeySequences : public WindowInputTest, public ::testing::WithParamInterface<key_case> {};

TEST_P(KeySequences, LeaveTheCurrentCellSelectionAndLog) {
  const key_case& k = GetParam();
  grid->SetMultiSelect(TRUE);
  ASSERT_EQ(grid->GotoCell(2, 2), 0);
  grid->refuse_col = k.refuse_col;
  grid->log.clear();
  for (const key& step : k.keys) ASSERT_TRUE(gui_session::press_key(step.vk, step.ctrl, step.shift));
  EXPECT_EQ(current(), k.current);
  EXPECT_EQ(std::make_pair(grid->m_GI->m_dragCol, grid->m_GI->m_dragRow), k.cursor);
  EXPECT_EQ(blocks(), k.blocks);
  // "{max}" and "{maxleft}" stand for the last possible top row and left column, which
  // follow the window's size.
  std::vector<std::string> expected = k.log;
  for (std::string& s : expected) {
    for (auto at = s.find("{max}"); at != std::string::npos; at = s.find("{max}"))
      s.replace(at, 5, std::to_string(grid->m_GI->m_maxTopRow));
    for (auto at = s.find("{maxleft}"); at != std::string::npos; at = s.find("{maxleft}"))
      s.replace(at, 9, std::to_string(grid->m_GI->m_maxLeftCol));
  }
  EXPECT_EQ(moves(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeySequences,
    ::testing::Values(
        key_case{"right", {{VK_RIGHT}}, {3, 2}, {3, 2}, {"3,2-3,2"}, {"CanMove 3,2", "Col 2>3", "Cell"}},
        key_case{"up left", {{VK_UP}, {VK_LEFT}}, {1, 1}, {1, 1}, {"1,1-1,1"},
                 {"CanMove 2,1", "Row 2>1", "Cell", "CanMove 1,1", "Col 2>1", "Cell"}},
        // Extending with Shift keeps the anchor current: no column or row changes.
        key_case{"shift right, shift down", {{VK_RIGHT, false, true}, {VK_DOWN, false, true}}, {2, 2}, {3, 3},
                 {"2,2-3,3"}, {"CanMove 3,2", "CanMove 3,3"}},
        // A plain key after an extension goes on from the cursor cell and starts afresh there.
        key_case{"shift down, then down", {{VK_DOWN, false, true}, {VK_DOWN}}, {2, 4}, {2, 4}, {"2,4-2,4"},
                 {"CanMove 2,3", "CanMove 2,4", "Row 2>4", "Cell"}},
        key_case{"ctrl right adds a block", {{VK_RIGHT, true}}, {3, 2}, {3, 2}, {"2,2-2,2", "3,2-3,2"},
                 {"CanMove 3,2", "Col 2>3", "Cell"}},
        key_case{"home", {{VK_HOME}}, {0, 2}, {0, 2}, {"0,2-0,2"}, {"CanMove 0,2", "Col 2>0", "Cell"}},
        key_case{"end scrolls", {{VK_END}}, {9, 2}, {9, 2}, {"9,2-9,2"},
                 {"CanMove 9,2", "Col 2>9", "Cell", "Left 0>{maxleft}"}},
        // Ctrl held while the cursor moves starts a new block.
        key_case{"ctrl home", {{VK_HOME, true}}, {2, 0}, {2, 0}, {"2,2-2,2", "2,0-2,0"}, {"CanMove 2,0", "Row 2>0", "Cell"}},
        // Painting the last row asks the owner for more rows as well.
        key_case{"ctrl end scrolls", {{VK_END, true}}, {2, 29}, {2, 29}, {"2,2-2,2", "2,29-2,29"},
                 {"CanMove 2,29", "Row 2>29", "Cell", "Top 0>{max}", "Past 30,1"}},
        key_case{"down at the bottom asks the owner",
                 {{VK_END}, {VK_HOME}, {VK_END, true}, {VK_DOWN}},
                 {0, 29},
                 {0, 29},
                 {"0,2-0,2", "0,29-0,29"},
                 {"CanMove 9,2", "Col 2>9", "Cell", "Left 0>{maxleft}", "CanMove 0,2", "Col 9>0", "Cell",
                  "Left {maxleft}>0", "CanMove 0,29", "Row 2>29", "Cell", "Top 0>{max}", "Past 30,1", "Past 30,1"}},
        key_case{"a vetoed column stops the move", {{VK_RIGHT}, {VK_RIGHT}}, {3, 2}, {3, 2}, {"3,2-3,2"},
                 {"CanMove 3,2", "Col 2>3", "Cell", "CanMove 4,2"}, 4},
        key_case{"left at the edge", {{VK_HOME}, {VK_LEFT}}, {0, 2}, {0, 2}, {"0,2-0,2"},
                 {"CanMove 0,2", "Col 2>0", "Cell"}},
        key_case{"tab and letters do not move", {{VK_TAB}, {'X'}}, {2, 2}, {2, 2}, {"2,2-2,2"}, {}},
        // The grid keeps the keys that would move the focus elsewhere.
        key_case{"tab keeps the focus", {{VK_TAB}, {VK_TAB, false, true}, {VK_RIGHT}}, {3, 2}, {3, 2}, {"3,2-3,2"},
                 {"CanMove 3,2", "Col 2>3", "Cell"}}),
    case_name<key_case>);

TEST_F(WindowInputTest, PageKeysMoveByTheRowsInView) {
  ASSERT_EQ(grid->GotoCell(1, 0), 0);
  const long page = grid->m_GI->m_gridHeight / grid->m_GI->m_defRowHeight;
  grid->log.clear();
  ASSERT_TRUE(gui_session::press_key(VK_NEXT));
  EXPECT_EQ(grid->GetCurrentRow(), page);
  ASSERT_TRUE(gui_session::press_key(VK_PRIOR));
  EXPECT_EQ(grid->GetCurrentRow(), 0);
  // Scrolling down and back: the view notifications follow the row changes.
  EXPECT_EQ(moves(), (std::vector<std::string>{"CanMove 1," + std::to_string(page), "Row 0>" + std::to_string(page), "Cell",
                                               "Top 0>1", "CanMove 1,0", "Row " + std::to_string(page) + ">0", "Cell",
                                               "Top 1>0"}));
}

TEST_F(WindowInputTest, AVetoedScrollLeavesTheViewAndTheCell) {
  ASSERT_EQ(grid->GotoCell(0, 0), 0);
  grid->refuse_scroll_row = 29;
  grid->log.clear();
  ASSERT_TRUE(gui_session::press_key(VK_END, true));
  EXPECT_EQ(current(), std::make_pair(0, 0L));
  EXPECT_EQ(grid->GetTopRow(), 0);
  EXPECT_EQ(moves(), std::vector<std::string>{"CanMove 0,29"});
}

// Mouse selection: clicks with and without modifiers, then a drag.
TEST_F(WindowInputTest, ClicksAndDragsSelectBlocks) {
  grid->SetMultiSelect(TRUE);
  CUGGrid& area = *grid->m_CUGGrid;
  ASSERT_TRUE(gui_session::click(area, centre(1, 1)));
  EXPECT_EQ(blocks(), std::vector<std::string>{"1,1-1,1"});
  ASSERT_TRUE(gui_session::click(area, centre(3, 4), false, false, true)); // Ctrl: a second block
  EXPECT_EQ(blocks(), (std::vector<std::string>{"1,1-1,1", "3,4-3,4"}));
  EXPECT_EQ(current(), std::make_pair(3, 4L));
  ASSERT_TRUE(gui_session::click(area, centre(5, 6), false, true)); // Shift: the block grows
  EXPECT_EQ(blocks(), (std::vector<std::string>{"1,1-1,1", "3,4-5,6"}));
  EXPECT_EQ(current(), std::make_pair(3, 4L));
  grid->log.clear();
  // A plain press starts afresh; dragging on extends the block from it. (A press on the
  // cell just clicked would be a double click.)
  ASSERT_TRUE(gui_session::press_and_drag(area, {centre(2, 2), centre(3, 3), centre(4, 5)}));
  ASSERT_TRUE(gui_session::release());
  EXPECT_EQ(blocks(), std::vector<std::string>{"2,2-4,5"});
  EXPECT_EQ(current(), std::make_pair(2, 2L)); // the anchor
  EXPECT_EQ(std::make_pair(grid->m_GI->m_dragCol, grid->m_GI->m_dragRow), std::make_pair(2, 2L)); // reset on release
  // The drag only extended the block: no column or row changes after the press.
  EXPECT_EQ(moves(), (std::vector<std::string>{"CanMove 2,2", "Col 3>2", "Row 4>2", "Cell", "CanMove 3,3", "CanMove 4,5"}));
  // A right click inside the selection keeps it.
  ASSERT_TRUE(gui_session::click(area, centre(3, 4), true));
  EXPECT_EQ(blocks(), std::vector<std::string>{"2,2-4,5"});
}

// Editing through the keyboard: (keys typed, then the key that ends the edit) and where
// editing goes on, with the order of the edit notifications.
struct edit_case {
  const char* name;
  int col;
  long row;
  std::vector<key> keys;
  std::string stored;        // the text of the edited cell afterwards
  bool editing;              // an edit is open afterwards
  std::pair<int, long> next; // the edit (or current) cell afterwards
  std::vector<std::string> log;
};

class EditKeys : public WindowInputTest, public ::testing::WithParamInterface<edit_case> {};

TEST_P(EditKeys, EndAndContinueAsTheKeysSay) {
  const edit_case& e = GetParam();
  ASSERT_EQ(grid->GotoCell(e.col, e.row), 0);
  grid->log.clear();
  ASSERT_EQ(grid->StartEditAt(e.col, e.row, 0), 0);
  gui_session::pump();
  for (const key& step : e.keys) ASSERT_TRUE(gui_session::press_key(step.vk, step.ctrl, step.shift));
  EXPECT_EQ(grid->QuickGetText(e.col, e.row), e.stored);
  EXPECT_EQ(bool(grid->m_editInProgress), e.editing);
  if (e.editing) {
    EXPECT_EQ(std::make_pair(grid->m_editCol, grid->m_editRow), e.next);
  }
  EXPECT_EQ(current(), e.next);
  std::vector<std::string> edits;
  for (const auto& s : grid->log)
    if (s.find("Edit") != std::string::npos || s.rfind("Write", 0) == 0) edits.push_back(s);
  EXPECT_EQ(edits, e.log);
  if (grid->m_editInProgress) {
    ASSERT_TRUE(gui_session::press_key(VK_ESCAPE));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditKeys,
    ::testing::Values(
        edit_case{"enter goes on to the right", 2, 3, {{'A'}, {VK_RETURN}}, "a", true, {3, 3},
                  {"SourceEditBegin 2,3", "EditBegin 2,3", "SourceEditEnd 2,3", "EditEnd 2,3 a", "Write 2,3",
                   "SourceEditNext 2,3>3,3", "EditNext 2,3>3,3", "SourceEditBegin 3,3", "EditBegin 3,3"}},
        edit_case{"enter on the last column wraps to column 0", 9, 3, {{'A'}, {VK_RETURN}}, "a", true, {0, 3},
                  {"SourceEditBegin 9,3", "EditBegin 9,3", "SourceEditEnd 9,3", "EditEnd 9,3 a", "Write 9,3",
                   "SourceEditNext 9,3>0,3", "EditNext 9,3>0,3", "SourceEditBegin 0,3", "EditBegin 0,3"}},
        edit_case{"tab goes right", 2, 3, {{'B'}, {VK_TAB}}, "b", true, {3, 3},
                  {"SourceEditBegin 2,3", "EditBegin 2,3", "SourceEditEnd 2,3", "EditEnd 2,3 b", "Write 2,3",
                   "SourceEditNext 2,3>3,3", "EditNext 2,3>3,3", "SourceEditBegin 3,3", "EditBegin 3,3"}},
        edit_case{"shift tab goes left", 2, 3, {{'B'}, {VK_TAB, false, true}}, "b", true, {1, 3},
                  {"SourceEditBegin 2,3", "EditBegin 2,3", "SourceEditEnd 2,3", "EditEnd 2,3 b", "Write 2,3",
                   "SourceEditNext 2,3>1,3", "EditNext 2,3>1,3", "SourceEditBegin 1,3", "EditBegin 1,3"}},
        edit_case{"up on row 0 wraps to the last row", 2, 0, {{VK_UP}}, "2,0", true, {2, 29},
                  {"SourceEditBegin 2,0", "EditBegin 2,0", "SourceEditEnd 2,0", "EditEnd 2,0 2,0", "Write 2,0",
                   "SourceEditNext 2,0>2,29", "EditNext 2,0>2,29", "SourceEditBegin 2,29", "EditBegin 2,29"}},
        edit_case{"down goes below", 2, 3, {{VK_DOWN}}, "2,3", true, {2, 4},
                  {"SourceEditBegin 2,3", "EditBegin 2,3", "SourceEditEnd 2,3", "EditEnd 2,3 2,3", "Write 2,3",
                   "SourceEditNext 2,3>2,4", "EditNext 2,3>2,4", "SourceEditBegin 2,4", "EditBegin 2,4"}},
        // The whole text is selected at first: Right finishes, Left only moves the caret.
        edit_case{"right with everything selected finishes", 2, 3, {{VK_RIGHT}}, "2,3", true, {3, 3},
                  {"SourceEditBegin 2,3", "EditBegin 2,3", "SourceEditEnd 2,3", "EditEnd 2,3 2,3", "Write 2,3",
                   "SourceEditNext 2,3>3,3", "EditNext 2,3>3,3", "SourceEditBegin 3,3", "EditBegin 3,3"}},
        edit_case{"left twice finishes the second time", 2, 3, {{VK_LEFT}, {VK_LEFT}}, "2,3", true, {1, 3},
                  {"SourceEditBegin 2,3", "EditBegin 2,3", "SourceEditEnd 2,3", "EditEnd 2,3 2,3", "Write 2,3",
                   "SourceEditNext 2,3>1,3", "EditNext 2,3>1,3", "SourceEditBegin 1,3", "EditBegin 1,3"}},
        edit_case{"escape cancels", 2, 3, {{'Z'}, {VK_ESCAPE}}, "2,3", false, {2, 3},
                  {"SourceEditBegin 2,3", "EditBegin 2,3", "SourceEditEnd 2,3", "EditEnd 2,3 z cancelled"}}),
    case_name<edit_case>);

TEST_F(WindowInputTest, ARefusedEndKeepsTheEditOpenWithTheTypedText) {
  grid->refuse_edit_end = true;
  ASSERT_EQ(grid->StartEditAt(1, 1, 0), 0);
  gui_session::pump();
  ASSERT_TRUE(gui_session::press_key('Q'));
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  EXPECT_TRUE(grid->m_editInProgress);
  EXPECT_TRUE(grid->m_CUGEdit.IsWindowVisible());
  EXPECT_EQ(grid->m_CUGEdit.GetWindowText(), "q");
  EXPECT_EQ(grid->QuickGetText(1, 1), "1,1");
  grid->refuse_edit_end = false;
  grid->refuse_next_cell = true; // accepted, but editing does not go on
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  EXPECT_FALSE(grid->m_editInProgress);
  EXPECT_FALSE(grid->m_CUGEdit.IsWindowVisible());
  EXPECT_EQ(grid->QuickGetText(1, 1), "q");
  EXPECT_EQ(current(), std::make_pair(1, 1L));
}

TEST_F(WindowInputTest, ClickingAnotherCellEndsTheEdit) {
  ASSERT_EQ(grid->StartEditAt(1, 1, 0), 0);
  gui_session::pump();
  ASSERT_TRUE(gui_session::press_key('W'));
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, centre(4, 4)));
  EXPECT_FALSE(grid->m_editInProgress);
  EXPECT_EQ(grid->QuickGetText(1, 1), "w");
}

TEST_F(WindowInputTest, AReadOnlyCellIsNotEdited) {
  CUGCell cell;
  grid->GetCell(2, 2, &cell);
  cell.SetReadOnly(TRUE);
  grid->SetCell(2, 2, &cell);
  EXPECT_EQ(grid->StartEditAt(2, 2, 0), 1);
  gui_session::pump();
  EXPECT_FALSE(grid->m_editInProgress);
  EXPECT_FALSE(grid->m_CUGEdit.IsWindowVisible());
}

TEST_F(WindowInputTest, TheWheelScrollsThreeRowsANotch) {
  CUGGrid& area = *grid->m_CUGGrid;
  grid->SetTopRow(9);
  ASSERT_TRUE(gui_session::wheel(area, centre(1, 12), 1));
  EXPECT_EQ(grid->GetTopRow(), 6);
  ASSERT_TRUE(gui_session::wheel(area, centre(1, 12), -2));
  EXPECT_EQ(grid->GetTopRow(), std::min(12L, grid->m_GI->m_maxTopRow)); // at most the last possible top row
  EXPECT_EQ(current(), std::make_pair(0, 0L));
}

TEST_F(WindowInputTest, ADoubleClickOnAColumnBorderFitsTheColumn) {
  grid->SetTextOf(3, 5, "a text far wider than the seventy-five pixels of a column");
  CRect head;
  grid->m_CUGTopHdg->GetCellRect(3, -1, &head);
  CUGTopHdg& top = *grid->m_CUGTopHdg;
  ASSERT_TRUE(gui_session::double_click(top, CPoint(head.right, head.top + 5)));
  EXPECT_GT(grid->GetColWidth(3), 200);
  // A double click on a top heading row border changes nothing.
  int height = grid->GetTopHeadingHeight();
  int width = grid->GetColWidth(3);
  ASSERT_TRUE(gui_session::double_click(top, CPoint(head.left + 20, grid->GetTopHeadingHeight() - 2)));
  EXPECT_EQ(grid->GetTopHeadingHeight(), height);
  EXPECT_EQ(grid->GetColWidth(3), width);
}

TEST_F(WindowInputTest, DraggingAHeadingCellMovesTheColumn) {
  grid->EnableColSwapping(TRUE);
  CUGTopHdg& top = *grid->m_CUGTopHdg;
  CRect from, to;
  top.GetCellRect(2, -1, &from);
  top.GetCellRect(5, -1, &to);
  const int y = from.top + from.Height() / 2;
  ASSERT_TRUE(gui_session::press_and_drag(top, {CPoint(from.left + 10, y), CPoint(from.left + 30, y),
                                                 CPoint(to.right - 10, y)}));
  ASSERT_TRUE(gui_session::release());
  // Dropped right of column 5's middle: in front of column 6.
  for (long r : {0L, 7L}) {
    EXPECT_EQ(grid->QuickGetText(5, r), "2," + std::to_string(r));
    EXPECT_EQ(grid->QuickGetText(2, r), "3," + std::to_string(r));
    EXPECT_EQ(grid->QuickGetText(6, r), "6," + std::to_string(r));
  }
}

TEST_F(WindowInputTest, DraggingARowBorderSizesTheRow) {
  CUGSideHdg& side = *grid->m_CUGSideHdg;
  CRect head;
  side.GetCellRect(-1, 2, &head);
  const int x = head.left + head.Width() / 2;
  ASSERT_TRUE(gui_session::press_and_drag(side, {CPoint(x, head.bottom), CPoint(x, head.bottom + 10),
                                                  CPoint(x, head.bottom + 15)}));
  ASSERT_TRUE(gui_session::release());
  EXPECT_EQ(grid->GetRowHeight(2), head.Height() + 15);
  EXPECT_EQ(grid->GetRowHeight(3), head.Height());
}
} // namespace

namespace {
TEST_F(WindowInputTest, TheThumbHintGrowsToItsTextAndStaysInTheControl) {
  CUGHint& hint = *grid->m_CUGHint;
  const std::string text = "a hint far wider than twenty pixels";
  hint.SetHintAlignment(UG_HINT_LEFT);
  hint.SetHintText(text, TRUE);
  hint.MoveHintWindow(10, 10, 20);
  CBitmapDC dc(1, 1);
  EXPECT_EQ(hint.m_placed.Width(), dc.GetTextExtent(text).cx + 4);
  EXPECT_EQ(hint.m_placed.left, 10);
  // Placed to stick out right of the control, it is shifted back to end at its edge.
  hint.MoveHintWindow(grid->m_clientSize.cx - 5, 10, 20);
  EXPECT_EQ(hint.m_placed.right, grid->m_clientSize.cx);
  hint.HideHint();
}

// The default edit's right edge in the cell area's coordinates.
int edit_right(input_log_ctrl& grid) {
  CRect r;
  grid.m_CUGEdit.GetWindowRect(&r);
  CPoint origin(0, 0);
  grid.m_CUGGrid->ClientToScreen(&origin);
  return r.right - origin.x;
}

TEST_F(WindowInputTest, TheDefaultEditWidensOverWholeNeighbouringCells) {
  CRect cell;
  grid->GetCellRect(1, 1, &cell);
  ASSERT_EQ(grid->StartEditAt(1, 1, 0), 0);
  gui_session::pump();
  EXPECT_EQ(edit_right(*grid), cell.right - 1);
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(gui_session::press_key('W'));
  int right = edit_right(*grid);
  EXPECT_GT(right, cell.right);
  // It ends one pixel short of the right edge of the cell it reached.
  bool on_a_border = false;
  for (int c = 2; c < cols; ++c) {
    CRect next;
    grid->GetCellRect(c, 1, &next);
    on_a_border = on_a_border || next.right - 1 == right;
  }
  EXPECT_TRUE(on_a_border) << right;
  ASSERT_TRUE(gui_session::press_key(VK_ESCAPE));
  // Without text overflow the edit keeps the cell's size.
  grid->EnableCellOverlap(FALSE);
  ASSERT_EQ(grid->StartEditAt(1, 1, 0), 0);
  gui_session::pump();
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(gui_session::press_key('W'));
  EXPECT_EQ(edit_right(*grid), cell.right - 1);
  ASSERT_TRUE(gui_session::press_key(VK_ESCAPE));
}
} // namespace

namespace {
TEST_F(WindowInputTest, AColumnDraggedPastTheEdgeScrollsWhileTheMouseRests) {
  grid->EnableColSwapping(TRUE);
  ASSERT_GE(grid->m_GI->m_maxLeftCol, 2);
  CUGTopHdg& top = *grid->m_CUGTopHdg;
  CRect from;
  top.GetCellRect(1, -1, &from);
  const int y = from.top + from.Height() / 2;
  const int beyond = grid->m_GI->m_gridWidth + 10;
  ASSERT_TRUE(gui_session::press_and_drag(top, {CPoint(from.left + 10, y), CPoint(from.left + 30, y), CPoint(beyond, y)}));
  // One move past the right end, then the mouse rests: the view goes on to its last column.
  for (int i = 0; i < 40 && grid->GetLeftCol() < grid->m_GI->m_maxLeftCol; ++i) gui_session::pump(2);
  EXPECT_EQ(grid->GetLeftCol(), grid->m_GI->m_maxLeftCol);
  ASSERT_TRUE(gui_session::release());
  EXPECT_EQ(top.m_scrollDir, 0);
  EXPECT_EQ(top.m_dragCol, -1);
}
} // namespace

namespace {
TEST_F(WindowInputTest, AGridClosedWhileEditingGoesQuietly) {
  ASSERT_EQ(grid->StartEditAt(1, 1, 0), 0);
  gui_session::pump();
  ASSERT_TRUE(gui_session::press_key('K'));
  ASSERT_TRUE(grid->m_editInProgress);
  close_windows(grid, frame);
  EXPECT_FALSE(grid);
}
} // namespace

namespace {
TEST_F(WindowInputTest, RowSelectionCoversWholeRows) {
  grid->SetMultiSelect(TRUE);
  grid->SetRowSelectMode(TRUE);
  CUGGrid& area = *grid->m_CUGGrid;
  ASSERT_TRUE(gui_session::click(area, centre(3, 4)));
  ASSERT_TRUE(gui_session::click(area, centre(1, 6), false, true)); // Shift
  // A row block reaches from column 0 to the column count.
  EXPECT_EQ(blocks(), std::vector<std::string>{"0,4-10,6"});
  EXPECT_EQ(current(), std::make_pair(3, 4L));
  // The release put the cursor back on the anchor: Shift+Down extends from there.
  ASSERT_TRUE(gui_session::press_key(VK_DOWN, false, true));
  EXPECT_EQ(blocks(), std::vector<std::string>{"0,4-10,5"});
  auto shot = gui_session::screenshot(area);
  ASSERT_TRUE(shot.has_value());
  shot->save_png("grid_row_selection.png");
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), window = GetSysColor(COLOR_WINDOW);
  struct { int col; long row; COLORREF back; } cells[] = {{6, 5, highlight}, {0, 5, highlight}, {6, 6, window}, {6, 3, window}};
  for (auto& k : cells) {
    CRect r;
    grid->GetCellRect(k.col, k.row, &r);
    EXPECT_EQ(shot->at(r.left + 3, r.top + 3), k.back) << k.col << "," << k.row;
  }
}
} // namespace

namespace {
// Hidden and locked cells: moves and edits there follow the same rules and break nothing.
TEST_F(WindowInputTest, HiddenAndLockedCellsMoveAndEditLikeOthers) {
  grid->LockColumns(1);
  grid->LockRows(1);
  grid->SetColWidth(3, 0);
  grid->SetRowHeight(5, 0);
  ASSERT_EQ(grid->GotoCell(2, 4), 0);
  ASSERT_TRUE(gui_session::press_key(VK_RIGHT));
  EXPECT_EQ(current(), std::make_pair(3, 4L)); // a hidden column is a column like the others
  ASSERT_TRUE(gui_session::press_key(VK_DOWN));
  EXPECT_EQ(current(), std::make_pair(3, 5L));
  EXPECT_EQ(grid->StartEditAt(3, 5, 0), 0);
  gui_session::pump();
  ASSERT_TRUE(gui_session::press_key('H'));
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  EXPECT_EQ(grid->QuickGetText(3, 5), "h");
  ASSERT_TRUE(gui_session::press_key(VK_ESCAPE));
  EXPECT_FALSE(grid->m_editInProgress);
  // A locked cell is edited in place too.
  ASSERT_EQ(grid->StartEditAt(0, 0, 0), 0);
  gui_session::pump();
  ASSERT_TRUE(gui_session::press_key('L'));
  ASSERT_TRUE(gui_session::press_key(VK_TAB));
  ASSERT_TRUE(gui_session::press_key(VK_ESCAPE));
  EXPECT_EQ(grid->QuickGetText(0, 0), "l");
  EXPECT_EQ(grid->GetLeftCol(), 1);
}
} // namespace
