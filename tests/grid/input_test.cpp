// The cell area's keyboard, mouse and wheel handling, driven through its handlers
// on a control laid out without a window.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_scroll_bar.h"

namespace {
// Each handler appends one string to log, so a test can compare the exact order of notifications;
// IsKeyPressed answers only from ctrl_key and shift_key, which lets a test set the modifier state.
class input_ctrl : public CUGCtrl {
public:
  std::vector<std::string> log;
  bool ctrl_key = false, shift_key = false;
  bool IsKeyPressed(int vk) const override { return (vk == VK_CONTROL && ctrl_key) || (vk == VK_SHIFT && shift_key); }
  // processed is logged as 0 or 1, so "KeyDown 66 1" means the key reached the control as 'B' and
  // marked as already handled by the cell type.
  void OnGridKeyDown(UINT* key, BOOL processed) override { log.push_back("KeyDown " + std::to_string(*key) + " " + std::to_string(processed)); }
  void OnGridKeyUp(UINT* key, BOOL) override { log.push_back("KeyUp " + std::to_string(*key)); }
  void OnGridChar(UINT* key, BOOL) override { log.push_back("Char " + std::to_string(*key)); }
  void OnCellLButton(int c, long r, int down, CRect*, CPoint*, BOOL processed) override {
    log.push_back("LButton " + std::to_string(c) + "," + std::to_string(r) + " " + std::to_string(down) + " " + std::to_string(processed));
  }
  void OnCellRButton(int c, long r, int down, CRect*, CPoint*, BOOL) override {
    log.push_back("RButton " + std::to_string(c) + "," + std::to_string(r) + " " + std::to_string(down));
  }
  void OnCellDblClick(int c, long r, CRect*, CPoint*, BOOL) override {
    log.push_back("DblClick " + std::to_string(c) + "," + std::to_string(r));
  }
  void OnRowChange(long o, long n) override { log.push_back("RowChange " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnColChange(int o, int n) override { log.push_back("ColChange " + std::to_string(o) + ">" + std::to_string(n)); }
  // The section is logged with the cell; the popup-menu test expects section 1 for the cell area,
  // 6 for the vertical bar and 5 for the horizontal bar.
  int OnMenuStart(int c, long r, int section) override {
    log.push_back("MenuStart " + std::to_string(c) + "," + std::to_string(r) + " " + std::to_string(section));
    return FALSE; // no menu is tracked
  }
  // From the last of 100 rows one Down press is expected to log "PastLastRow 100,1", so rows is
  // the row count and past the number of rows asked beyond it.
  void OnPastLastRow(long rows, long past, long) override {
    log.push_back("PastLastRow " + std::to_string(rows) + "," + std::to_string(past));
  }
};

// A cell type that takes left presses for itself and turns 'a' into 'b'.
struct grabbing_type : CUGCellType {
  // Taking the press makes the cell area give the mouse to this type, which
  // ACellTypeThatTakesThePressGetsTheMoves checks through m_cellTypeCapture.
  BOOL OnLeftButton(int, long, int, CRect*, CPoint*) override { return TRUE; }
  // The key is rewritten in place, so the control's OnGridKeyDown afterwards sees 66 ('B') and not
  // 65.
  BOOL OnKeyDown(int, long, UINT* key) override {
    if (*key == 'A') *key = 'B';
    return TRUE;
  }
};

// Every test starts from cell (0, 0) on a 10-column, 100-row grid with 80-pixel columns and an
// empty log.
class InputTest : public ::testing::Test {
protected:
  void SetUp() override {
    // 440 less the 40-pixel side heading and 420 less the 20-pixel top heading give the 400 by 400
    // cell area that the tests' coordinates assume.
    grid.OnSize(0, 440, 420); // a cell area of 400 by 400: 5 columns of 80, 20 rows of 20
    grid.EnablePainting(TRUE);
    grid.SetDefaultColWidth(80);
    grid.SetColCount(10, FALSE);
    grid.SetRowCount(100, FALSE);
    // A raw pointer into the control's own cell-area object; it stays valid for as long as grid
    // lives.
    area = grid.m_CUGGrid.get();
    // Setting the counts may already have logged notifications, which would otherwise show up in
    // every expected log.
    grid.log.clear();
  }
  // Each key is released before the next one is pressed, so the presses never count as a held key
  // and key acceleration never builds up.
  void keys(std::initializer_list<UINT> list) {
    for (UINT k : list) {
      area->OnKeyDown(k, 1, 0);
      area->OnKeyUp(k, 1, 0);
    }
  }
  std::pair<int, long> current() const { return {grid.GetCurrentCol(), grid.GetCurrentRow()}; }
  // The centre of a cell in cell-area coordinates.
  CPoint at(int col, long row) {
    CRect r;
    grid.GetCellRect(col, row, &r);
    // GetCellRect gives the rectangle in cell-area coordinates, which is what the mouse handlers
    // of area take.
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  input_ctrl grid;
  CUGGrid* area = nullptr;
};

// Key sequences from cell (0, 0) and where the current cell ends.
struct key_case {
  const char* name;
  std::vector<UINT> keys;
  // Applied to every key of the sequence through input_ctrl::ctrl_key.
  bool ctrl;
  int col;
  long row;
};

class Keys : public InputTest, public ::testing::WithParamInterface<key_case> {};

TEST_P(Keys, MoveTheCurrentCell) {
  const key_case& k = GetParam();
  grid.ctrl_key = k.ctrl;
  for (UINT key : k.keys) {
    area->OnKeyDown(key, 1, 0);
    area->OnKeyUp(key, 1, 0);
  }
  EXPECT_EQ(current(), std::make_pair(k.col, k.row)) << k.name;
}

// Page Down from row 0 lands on row 19, the last of the 20 visible rows of 20 pixels; a second
// press and a Page Up bring it back to 19. End goes to the last column, 9, while Ctrl+End goes to
// the last row, 99, of column 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Keys,
    ::testing::Values(key_case{"right right down", {VK_RIGHT, VK_RIGHT, VK_DOWN}, false, 2, 1},
                      key_case{"left at the edge", {VK_LEFT, VK_UP}, false, 0, 0},
                      key_case{"end", {VK_END}, false, 9, 0},
                      key_case{"end then home", {VK_END, VK_HOME}, false, 0, 0},
                      key_case{"ctrl end", {VK_END}, true, 0, 99},
                      key_case{"page down", {VK_NEXT}, false, 0, 19},
                      key_case{"page down twice, page up", {VK_NEXT, VK_NEXT, VK_PRIOR}, false, 0, 19},
                      key_case{"other keys", {'X', VK_F2}, false, 0, 0}),
    [](const auto& info) {
      // Test names may hold only identifier characters, so spaces and commas become underscores.
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ' || c == ',') c = '_';
      return n;
    });

// The grabbing type sits on the current cell (0, 0): 'A' (65) arrives as 66, while the key-up 'C'
// (67) and the character 'x' (120) reach the control unchanged.
TEST_F(InputTest, KeysReachTheCellTypeThenTheControl) {
  grabbing_type type;
  grid.SetCellTypeOf(0, 0, grid.AddCellType(&type));
  area->OnKeyDown('A', 1, 0);
  area->OnKeyUp('C', 1, 0);
  area->OnChar('x', 1, 0);
  EXPECT_EQ(grid.log, (std::vector<std::string>{"KeyDown 66 1", "KeyUp 67", "Char 120"}));
}

// After the key is released, the next press moves only one row again: 47 to 48.
TEST_F(InputTest, KeyBallistics) {
  grid.SetKeyAcceleration(4);
  // Presses 1 to 3 move one row each, 4 to 7 two rows, 8 to 11 nine rows.
  std::vector<long> rows;
  // No key-up comes between these presses, so they count as one held key and accelerate.
  for (int i = 0; i < 11; ++i) {
    area->OnKeyDown(VK_DOWN, 1, 0);
    rows.push_back(grid.GetCurrentRow());
  }
  EXPECT_EQ(rows, (std::vector<long>{1, 2, 3, 5, 7, 9, 11, 20, 29, 38, 47}));
  area->OnKeyUp(VK_DOWN, 1, 0);
  area->OnKeyDown(VK_DOWN, 1, 0);
  EXPECT_EQ(grid.GetCurrentRow(), 48);
}

// Row 99 is the last of 100, so the move fails: the key is logged as not processed and the owner
// is told the grid was asked to go one row past its end.
TEST_F(InputTest, DownPastTheLastRowAsksTheOwner) {
  grid.GotoRow(99);
  grid.log.clear();
  area->OnKeyDown(VK_DOWN, 1, 0);
  EXPECT_EQ(grid.GetCurrentRow(), 99);
  EXPECT_EQ(grid.log, (std::vector<std::string>{"KeyDown 40 0", "PastLastRow 100,1"}));
}

// Columns 1 and 2 of rows 0 and 1 form one joined range; Right from column 1 skips to 3, and Left
// from 3 lands on column 1, where the range starts, not on 2.
TEST_F(InputTest, KeysStepOverJoinedRanges) {
  grid.JoinCells(1, 0, 2, 1);
  keys({VK_RIGHT});
  EXPECT_EQ(current(), std::make_pair(1, 0L));
  keys({VK_RIGHT});
  EXPECT_EQ(current(), std::make_pair(3, 0L)); // past the two joined columns
  keys({VK_LEFT});
  EXPECT_EQ(current(), std::make_pair(1, 0L));
}

// The column change is logged before the row change, and both come before the press (1) and the
// release (0) of the button.
TEST_F(InputTest, ClicksMoveAndReport) {
  CPoint p = at(2, 3);
  area->OnLButtonDown(0, p);
  area->OnLButtonUp(0, p);
  EXPECT_EQ(current(), std::make_pair(2, 3L));
  area->OnLButtonDblClk(0, p);
  EXPECT_EQ(grid.log, (std::vector<std::string>{"ColChange 0>2", "RowChange 0>3", "LButton 2,3 1 0", "LButton 2,3 0 0",
                                                "DblClick 2,3"}));
  grid.log.clear();
  area->OnLButtonDown(0, CPoint(-5, 5)); // no cell
  area->OnLButtonUp(0, CPoint(-5, 5));
  // A point outside every cell is reported as column -1, row -1.
  EXPECT_EQ(grid.log, (std::vector<std::string>{"LButton -1,-1 1 0", "LButton -1,-1 0 0"}));
  grid.log.clear();
  area->OnRButtonUp(0, p); // a release without a press here
  EXPECT_TRUE(grid.log.empty());
  // A right press also makes the cell under it current.
  area->OnRButtonDown(0, at(4, 4));
  area->OnRButtonUp(0, at(4, 4));
  EXPECT_EQ(current(), std::make_pair(4, 4L));
}

TEST_F(InputTest, ACellTypeThatTakesThePressGetsTheMoves) {
  grabbing_type type;
  grid.SetCellTypeOf(1, 1, grid.AddCellType(&type));
  area->OnLButtonDown(0, at(1, 1));
  // The flag is 1 while the type holds the mouse and goes back to 0 on the release.
  EXPECT_EQ(area->m_cellTypeCapture, 1);
  area->OnMouseMove(MK_LBUTTON, at(3, 3)); // no drag selection while the type holds the mouse
  EXPECT_EQ(current(), std::make_pair(1, 1L));
  area->OnLButtonUp(0, at(3, 3));
  EXPECT_EQ(area->m_cellTypeCapture, 0);
}

TEST_F(InputTest, DraggingSelectsABlock) {
  grid.SetMultiSelect(TRUE);
  area->OnLButtonDown(0, at(1, 1));
  area->OnMouseMove(MK_LBUTTON, at(2, 2));
  area->OnMouseMove(MK_LBUTTON, at(3, 4));
  area->OnLButtonUp(0, at(3, 4));
  int l, r;
  long t, b;
  // A return of 0 means a current block exists; its corners are left, top, right, bottom.
  ASSERT_EQ(grid.m_GI->m_multiSelect->GetCurrentBlock(&l, &t, &r, &b), 0);
  EXPECT_EQ(std::make_tuple(l, t, r, b), std::make_tuple(1, 1L, 3, 4L));
  EXPECT_EQ(current(), std::make_pair(1, 1L)); // the anchor stays current
  // Ctrl+click adds a block, Shift+click extends the current one.
  area->OnLButtonDown(MK_CONTROL, at(4, 6));
  area->OnLButtonUp(MK_CONTROL, at(4, 6));
  EXPECT_EQ(grid.m_GI->m_multiSelect->GetNumberBlocks(), 2);
  grid.shift_key = true;
  area->OnLButtonDown(MK_SHIFT, at(4, 8));
  area->OnLButtonUp(MK_SHIFT, at(4, 8));
  grid.m_GI->m_multiSelect->GetCurrentBlock(&l, &t, &r, &b);
  EXPECT_EQ(std::make_tuple(l, t, r, b), std::make_tuple(4, 6L, 4, 8L));
}

// The press is on row 18, near the bottom of the 20 visible rows; each of the five moves below the
// 400-pixel cell area moves one row, 18 to 23, and scrolls the view.
TEST_F(InputTest, DraggingPastTheBottomScrolls) {
  area->OnLButtonDown(0, at(0, 18));
  for (int i = 0; i < 5; ++i) area->OnMouseMove(MK_LBUTTON, CPoint(40, 450));
  area->OnLButtonUp(0, CPoint(40, 450));
  EXPECT_EQ(grid.GetCurrentRow(), 23);
  EXPECT_GT(grid.GetTopRow(), 0);
}

// A notch of 120 is three rows: 30 - 3 = 27, then 27 + 6 = 33 for -240; half a notch (60) moves
// nothing.
TEST_F(InputTest, WheelScrollsThreeRowsPerNotch) {
  grid.SetTopRow(30);
  area->OnMouseWheel(0, 120, CPoint());
  EXPECT_EQ(grid.GetTopRow(), 27);
  area->OnMouseWheel(0, -240, CPoint());
  EXPECT_EQ(grid.GetTopRow(), 33);
  area->OnMouseWheel(0, 60, CPoint());
  EXPECT_EQ(grid.GetTopRow(), 33);
  EXPECT_EQ(grid.m_GI->m_moveType, UG_MOVE_WHEEL);
}

TEST_F(InputTest, CellTypesHearOfMoves) {
  struct listening_type : CUGCellType {
    std::vector<std::string> heard;
    void OnCellEntered(int c, long r, CUGCell*) override { heard.push_back("entered " + std::to_string(c) + "," + std::to_string(r)); }
    void OnCellLeft(int c, long r, CUGCell*) override { heard.push_back("left " + std::to_string(c) + "," + std::to_string(r)); }
    void OnViewChanged(int c, long r, CUGCell*) override { heard.push_back("view " + std::to_string(c) + "," + std::to_string(r)); }
  } type;
  // Both the cell left and the cell entered use the type, so it hears the left, the entered and
  // then the view change on the new cell, in that order.
  int index = grid.AddCellType(&type);
  for (long r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) grid.SetCellTypeOf(c, r, index);
  keys({VK_RIGHT});
  EXPECT_EQ(type.heard, (std::vector<std::string>{"left 0,0", "entered 1,0", "view 1,0"}));
}

TEST_F(InputTest, NothingMovesWhileEditing) {
  // Set directly rather than through StartEdit, and cleared again at the end of the test.
  grid.m_editInProgress = 1;
  area->OnLButtonDown(0, at(3, 3));
  area->OnMouseWheel(0, -120, CPoint());
  EXPECT_EQ(current(), std::make_pair(0, 0L));
  EXPECT_EQ(grid.GetTopRow(), 0);
  grid.m_editInProgress = 0;
}

// The first right press comes before the popup menu is enabled; it only makes (2, 3) current,
// which is why the log then begins with "ColChange 2>1" and "RowChange 3>4" and why no MenuStart
// is logged for (2, 3).
TEST_F(InputTest, RightPressesOpenThePopupMenuWhereEnabled) {
  area->OnRButtonDown(MK_RBUTTON, at(2, 3));
  area->OnRButtonUp(0, at(2, 3));
  grid.EnablePopupMenu(TRUE);
  grid.log.clear();
  area->OnRButtonDown(MK_RBUTTON, at(1, 4));
  area->OnRButtonUp(0, at(1, 4));
  grid.m_CUGVScroll->OnRButtonDown(MK_RBUTTON, CPoint(2, 2));
  grid.m_CUGHScroll->OnRButtonDown(MK_RBUTTON, CPoint(2, 2));
  EXPECT_EQ(grid.log, (std::vector<std::string>{"ColChange 2>1", "RowChange 3>4", "RButton 1,4 1", "MenuStart 1,4 1",
                                                "RButton 1,4 0", "MenuStart 0,0 6", "MenuStart 0,0 5"}));
}

// Moves that cannot be made answer their codes; keys and clicks on grids without rows or
// columns move nothing.
TEST_F(InputTest, ImpossibleMovesAnswerTheirCodes) {
  // Each case starts from (0, 0). GotoRow(140) from row 0 answers 0 and lands on row 99, while the
  // same call from row 99 answers 1; the unknown move kinds must both answer 0, since their sum is
  // 0.
  struct { const char* what; std::function<int()> call; int expected; std::pair<int, long> after; } cases[] = {
      {"row above the first", [&] { return grid.GotoRow(-5); }, 0, {0, 0}},
      {"column left of the first", [&] { return grid.GotoCol(-5); }, 0, {0, 0}},
      {"last column, then beyond", [&] { grid.GotoCol(9); return grid.GotoCol(12); }, 1, {9, 0}},
      {"last row, then beyond", [&] { grid.GotoRow(99); return grid.GotoRow(140); }, 1, {0, 99}},
      {"beyond the last row from above", [&] { return grid.GotoRow(140); }, 0, {0, 99}},
      {"unknown move kinds", [&] { return grid.MoveCurrentRow(9) + grid.MoveCurrentCol(-1); }, 0, {0, 0}},
  };
  for (auto& k : cases) {
    grid.GotoCell(0, 0);
    EXPECT_EQ(k.call(), k.expected) << k.what;
    EXPECT_EQ(current(), k.after) << k.what;
  }
  // Grids of 0 by 0, 5 columns with no rows, and no columns with 5 rows: a count of 0 leaves the
  // current row or column at -1, a move along it answers 1, and starting an edit answers 1 in each
  // of the three.
  for (auto [cols, rows] : {std::pair{0, 0L}, std::pair{5, 0L}, std::pair{0, 5L}}) {
    // Each empty control is laid out like the fixture's, but without the SetUp that clears the log
    // and sets 80-pixel columns.
    input_ctrl empty;
    empty.OnSize(0, 440, 420);
    empty.EnablePainting(TRUE);
    empty.SetColCount(cols, FALSE);
    empty.SetRowCount(rows, FALSE);
    CUGGrid* cells = empty.m_CUGGrid.get();
    for (UINT key : {VK_DOWN, VK_RIGHT, VK_UP, VK_LEFT, VK_NEXT, VK_PRIOR, VK_HOME, VK_END}) cells->OnKeyDown(key, 1, 0);
    cells->OnLButtonDown(0, CPoint(10, 10));
    cells->OnLButtonUp(0, CPoint(10, 10));
    cells->OnMouseWheel(0, -120, CPoint(10, 10));
    if (rows == 0) {
      EXPECT_EQ(empty.GetCurrentRow(), -1) << cols << "x" << rows;
      EXPECT_EQ(empty.MoveCurrentRow(UG_LINEUP), 1) << cols << "x" << rows;
    }
    if (cols == 0) {
      EXPECT_EQ(empty.GetCurrentCol(), -1) << cols << "x" << rows;
      EXPECT_EQ(empty.MoveCurrentCol(UG_LINEUP), 1) << cols << "x" << rows;
    }
    EXPECT_EQ(empty.StartEditAt(0, 0, 0), 1) << cols << "x" << rows;
  }
}
} // namespace
