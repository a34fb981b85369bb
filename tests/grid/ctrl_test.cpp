/*
 * Drives a grid control without a window through its cell types, data sources, cell reads and
 * writes, current-cell moves, joins, menus, sheets and option setters, checking return codes and
 * the order of notifications. logging_ctrl overrides the hooks to append one line per call and can
 * veto moves. CtrlTest lays out a 5-column by 10-row grid and clears the log, so each test sees
 * only its own calls. Most tests compare the control's small integer answers: 0 for success and
 * other small codes for refusals.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "locale_fixture.h"

namespace {
// Logs every notification it receives, in order, and answers the vetoes as scripted.
class logging_ctrl : public CUGCtrl {
public:
  // One entry per hook call, in call order.
  std::vector<std::string> log;
  // The answer OnCanMoveCurrentCell gives; false makes a move refuse.
  bool allow_move = true;
  void note(const std::string& s) { log.push_back(s); }
  void OnGridSetup() override { note("GridSetup"); }
  void OnGridCreated() override { note("GridCreated"); }
  void OnSheetSetup(int sheet) override { note("SheetSetup " + std::to_string(sheet)); }
  int OnCanMoveCurrentCell(int, long, int c, long r) override {
    note("CanMove " + std::to_string(c) + "," + std::to_string(r));
    return allow_move;
  }
  void OnColChange(int o, int n) override { note("ColChange " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnRowChange(long o, long n) override { note("RowChange " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnCellChange(int, int, long, long) override { note("CellChange"); }
  void OnLeftColChange(int o, int n) override { note("LeftColChange " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnTopRowChange(long o, long n) override { note("TopRowChange " + std::to_string(o) + ">" + std::to_string(n)); }
  void OnCellRead(int c, long r, CUGCell*) override { note("Read " + std::to_string(c) + "," + std::to_string(r)); }
  // Logs the write, then sets the cell's param to 42 before it is stored;
  // SetCellBoundsAndTheWriteHook reads that value back.
  void OnCellWrite(int c, long r, CUGCell* cell) override {
    note("Write " + std::to_string(c) + "," + std::to_string(r));
    cell->SetParam(42); // the hook may change what is stored
  }
  void OnMenuCommand(int c, long r, int section, int id) override {
    note("Menu " + std::to_string(c) + "," + std::to_string(r) + "," + std::to_string(section) + "," + std::to_string(id));
  }
  void OnPastLastRow(long rows, long past, long found) override {
    note("PastLastRow " + std::to_string(rows) + "," + std::to_string(past) + "," + std::to_string(found));
  }
};

// A source that refuses moves and counts what it is asked.
class refusing_source : public CUGDataSource {
public:
  // Answers 0 to every move question.
  int OnCanMoveCurrentCell(int, long, int, long) override { return 0; }
};

class CtrlTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    grid.OnSize(0, 800, 600); // laid out as if shown, without a window
    grid.EnablePainting(TRUE);
    grid.SetColCount(5, FALSE);
    grid.SetRowCount(10, FALSE);
    // The setup calls above trigger hooks too, and clearing here leaves each test only its own
    // calls.
    grid.log.clear();
  }
  // The notifications without the cell reads that the cell types' hooks cause.
  std::vector<std::string> moves() const {
    std::vector<std::string> out;
    for (const auto& s : grid.log)
      if (s.rfind("Read", 0) != 0) out.push_back(s);
    return out;
  }
  logging_ctrl grid;
};

// Indexes 0 to 3 hold the built-in types, and any other index without a type, negative or too
// large, falls back to the normal type. An added type takes index 4 and learns its index and
// control. Null is refused with -1, built-ins cannot be removed, and a removed slot falls back
// again.
TEST_F(CtrlTest, NewControlHasFourCellTypesAndOneSheet) {
  CUGCtrl fresh;
  EXPECT_EQ(fresh.GetSheetCount(), 1);
  EXPECT_EQ(fresh.GetRowCount(), 0);
  EXPECT_EQ(fresh.GetColCount(), 0);
  EXPECT_EQ(fresh.GetCellType(0), &fresh.m_normalCellType);
  EXPECT_EQ(fresh.GetCellType(1), &fresh.m_dropListType);
  EXPECT_EQ(fresh.GetCellType(2), &fresh.m_checkBoxType);
  EXPECT_EQ(fresh.GetCellType(3), &fresh.m_arrowType);
  EXPECT_EQ(fresh.GetCellType(-5), &fresh.m_normalCellType);
  EXPECT_EQ(fresh.GetCellType(77), &fresh.m_normalCellType);
  EXPECT_EQ(fresh.m_normalCellType.GetTypeName(), "Normal Cell Type (default)");
  CUGCellType mine;
  EXPECT_EQ(fresh.AddCellType(&mine), 4);
  EXPECT_EQ(mine.GetIndex(), 4);
  EXPECT_EQ(mine.m_ctrl, &fresh);
  EXPECT_EQ(fresh.AddCellType(nullptr), -1);
  EXPECT_EQ(fresh.RemoveCellType(0), 1); // built-in types stay
  EXPECT_EQ(fresh.RemoveCellType(4), 0);
  EXPECT_EQ(fresh.GetCellType(4), &fresh.m_normalCellType);
}

// Index 0 is the built-in memory source, so added sources take 1 upward. After the slots up to 63
// are filled, freeing 5 does not let a new source in. A second removal of 5 and any removal of 0
// answer 1, and indexes outside 0..63 give null or 1.
TEST_F(CtrlTest, DataSourceRegistryStopsAt63) {
  std::vector<CUGDataSource> sources(70);
  EXPECT_EQ(grid.AddDataSource(nullptr), -1);
  EXPECT_EQ(grid.AddDataSource(&sources[0]), 1);
  EXPECT_EQ(sources[0].GetID(), 1);
  EXPECT_EQ(sources[0].m_ctrl, &grid);
  for (int i = 1; i < 63; ++i) EXPECT_EQ(grid.AddDataSource(&sources[size_t(i)]), i + 1);
  EXPECT_EQ(grid.RemoveDataSource(5), 0);
  EXPECT_EQ(grid.AddDataSource(&sources[63]), -1); // the highest index in use is 63
  EXPECT_EQ(grid.RemoveDataSource(5), 1);
  EXPECT_EQ(grid.RemoveDataSource(0), 1);
  EXPECT_EQ(grid.GetDataSource(0), grid.m_GI->m_CUGMem.get());
  EXPECT_EQ(grid.GetDataSource(64), nullptr);
  EXPECT_EQ(grid.GetDataSource(-1), nullptr);
  EXPECT_EQ(grid.SetDefDataSource(64), 1);
  EXPECT_EQ(grid.SetColDataSource(9, 1), 1);
  EXPECT_EQ(grid.SetColDataSource(0, static_cast<CUGDataSource*>(nullptr)), 1);
  EXPECT_EQ(grid.SetGridUsingDataSource(1), 2); // a source that knows no column count
  EXPECT_EQ(grid.SetGridUsingDataSource(5), 1);
}

// The shown cell is built in layers: back colour and alignment come from column 1's default, text
// from the store, and text colour from the style cell. Only one read hook fires, for the stored
// cell.
TEST_F(CtrlTest, EffectiveCellLayersDefaultsSourceAndStyle) {
  CUGCell def;
  def.SetPropertyFlags(0);
  def.SetBackColor(RGB(1, 1, 1));
  def.SetAlignment(UG_ALIGNRIGHT);
  grid.SetColDefault(1, &def);
  grid.SetTextOf(1, 2, "stored");
  CUGCell style;
  style.SetPropertyFlags(0);
  style.SetTextColor(RGB(2, 2, 2));
  CUGCell raw;
  grid.GetCell(1, 2, &raw);
  raw.SetStyleCell(&style);
  grid.SetCell(1, 2, &raw);
  grid.log.clear();
  CUGCell shown;
  ASSERT_EQ(grid.GetEffectiveCell(1, 2, &shown), 0);
  EXPECT_STREQ(shown.GetText(), "stored");
  EXPECT_EQ(shown.GetBackColor(), RGB(1, 1, 1));
  EXPECT_EQ(shown.GetAlignment(), UG_ALIGNRIGHT);
  EXPECT_EQ(shown.GetTextColor(), RGB(2, 2, 2));
  EXPECT_EQ(grid.log, std::vector<std::string>{"Read 1,2"});
  // Past the last row only the defaults, and the source is not asked.
  grid.log.clear();
  // Row 10 is past the last of the 10 rows.
  grid.GetEffectiveCell(1, 10, &shown);
  EXPECT_EQ(shown.GetText(), nullptr);
  EXPECT_EQ(shown.GetBackColor(), RGB(1, 1, 1));
  EXPECT_TRUE(grid.log.empty());
  // The corner is a heading cell of the top-most kind.
  grid.GetEffectiveCell(-1, -1, &shown);
  EXPECT_EQ(shown.GetVisualStyleKind(), XPCellTypeTopCol);
  EXPECT_EQ(shown.GetBorder(), UG_BDR_RAISED);
}

// Rows 0..9 exist, so 11 and -2 are refused, as are columns 5 and -2. Column -1 is the side
// heading and is written. Only accepted writes reach the hook.
TEST_F(CtrlTest, SetCellBoundsAndTheWriteHook) {
  CUGCell c;
  c.SetText("x");
  EXPECT_EQ(grid.SetCell(0, 10, &c), 0); // one past the last row is passed on
  EXPECT_EQ(grid.SetCell(0, 11, &c), 1);
  EXPECT_EQ(grid.SetCell(5, 0, &c), 1);
  EXPECT_EQ(grid.SetCell(-2, 0, &c), 1);
  EXPECT_EQ(grid.SetCell(0, -2, &c), 1);
  EXPECT_EQ(grid.SetCell(-1, 0, &c), 0); // side heading
  EXPECT_EQ(grid.GetCell(5, 0, &c), 1);
  EXPECT_EQ(grid.log, (std::vector<std::string>{"Write 0,10", "Write -1,0"}));
  CUGCell back;
  grid.GetCell(0, 10, &back);
  EXPECT_EQ(back.GetParam(), 42);
  // The answer counts refused cells: 2 columns times 2 rows gives 4.
  EXPECT_EQ(grid.SetCellRange(3, 0, 6, 1, &c), 4); // columns 5 and 6 refused on two rows
  // Copies the cell written at (0,10) to (4,4). Source column 9 does not exist, so the next copy
  // answers 1.
  EXPECT_EQ(grid.CopyCell(4, 4, 0, 10), 0);
  EXPECT_EQ(grid.QuickGetText(4, 4), "x");
  EXPECT_EQ(grid.CopyCell(4, 4, 9, 0), 1);
  EXPECT_EQ(grid.DeleteCell(9, 0), 1);
}

TEST_F(CtrlTest, PerCellSettersStoreOneProperty) {
  grid.SetTextOf(0, 0, "t");
  grid.SetBackColorOf(0, 0, RGB(5, 6, 7));
  grid.SetAlignmentOf(0, 0, UG_ALIGNCENTER);
  grid.SetCellTypeOf(0, 0, 2);
  grid.SetNumberOf(1, 0, 1234.5);
  CUGCell c;
  grid.GetCell(0, 0, &c);
  EXPECT_STREQ(c.GetText(), "t");
  EXPECT_EQ(c.GetBackColor(), RGB(5, 6, 7));
  EXPECT_EQ(c.GetAlignment(), UG_ALIGNCENTER);
  // Type index 2 is the check box type.
  EXPECT_EQ(grid.GetCellTypeOf(0, 0), &grid.m_checkBoxType);
  // Numbers show with digit grouping: 1234.5 reads "1,234.5".
  EXPECT_EQ(grid.QuickGetText(1, 0), "1,234.5");
  EXPECT_EQ(grid.SetTextOf(99, 99, "ignored"), 0); // answers 0 whatever the store said
}

TEST_F(CtrlTest, MoveSequenceRunsInOrder) {
  grid.GotoCell(0, 0);
  grid.log.clear();
  ASSERT_EQ(grid.GotoCell(2, 3), 0);
  // The veto comes first, then the column, row and cell change notifications.
  EXPECT_EQ(moves(), (std::vector<std::string>{"CanMove 2,3", "ColChange 0>2", "RowChange 0>3", "CellChange"}));
  // A move out of view scrolls: the view notifications follow the cell's.
  grid.SetRowCount(100, FALSE);
  grid.log.clear();
  ASSERT_EQ(grid.GotoCell(2, 60), 0);
  // Row 60 is out of view, so the top row moves to 32, after the cell notifications.
  EXPECT_EQ(moves(), (std::vector<std::string>{"CanMove 2,60", "RowChange 3>60", "CellChange", "TopRowChange 0>32"}));
  grid.log.clear();
  grid.allow_move = false;
  // A vetoed move answers 2, leaves the current column at 2 and logs only the veto.
  EXPECT_EQ(grid.GotoCell(1, 1), 2);
  EXPECT_EQ(grid.GetCurrentCol(), 2);
  EXPECT_EQ(grid.log, std::vector<std::string>{"CanMove 1,1"});
}

// A source answering 0 blocks GotoCell and GotoCol with 2, but GotoRow still reaches row 3.
TEST_F(CtrlTest, ARefusingSourceBlocksCellAndColumnMovesButNotRows) {
  refusing_source source;
  int index = grid.AddDataSource(&source);
  grid.SetDefDataSource(index);
  EXPECT_EQ(grid.GotoCell(3, 3), 2);
  EXPECT_EQ(grid.GotoCol(3), 2);
  EXPECT_EQ(grid.GotoRow(3), 0);
  EXPECT_EQ(grid.GetCurrentRow(), 3);
}

TEST_F(CtrlTest, MovingPastTheLastRow) {
  grid.GotoRow(9);
  grid.log.clear();
  // From the last row, 9, a target of 14 is refused with 1. OnPastLastRow gets 10 rows, 5 rows
  // past and 0 found.
  EXPECT_EQ(grid.GotoRow(14), 1);
  EXPECT_EQ(grid.log, std::vector<std::string>{"PastLastRow 10,5,0"});
  grid.GotoRow(2);
  // From row 2, the move stops on row 9.
  EXPECT_EQ(grid.GotoRow(20), 0); // not on the last row yet: it becomes the target
  EXPECT_EQ(grid.GetCurrentRow(), 9);
}

// Joining (1,1)..(2,3) makes (1,1) the origin, and any cell inside maps to it. A move into the
// join lands on row 1, and one line up from there reaches row 0.
TEST_F(CtrlTest, JoinedCellsMoveToTheirOrigin) {
  EXPECT_EQ(grid.JoinCells(1, 1, 2, 3), 0);
  int col = 2;
  long row = 3;
  ASSERT_EQ(grid.GetJoinStartCell(&col, &row), 0);
  EXPECT_EQ(std::make_pair(col, row), std::make_pair(1, 1L));
  int ec;
  long er;
  col = 2;
  row = 2;
  ASSERT_EQ(grid.GetJoinRange(&col, &row, &ec, &er), 0);
  EXPECT_EQ(std::make_tuple(col, row, ec, er), std::make_tuple(1, 1L, 2, 3L));
  grid.GotoCell(1, 2);
  EXPECT_EQ(grid.GetCurrentRow(), 1);
  EXPECT_EQ(grid.MoveCurrentRow(UG_LINEUP), 0);
  EXPECT_EQ(grid.GetCurrentRow(), 0);
  // Reversed corners and a join reaching column 5 are refused. A cell outside any join answers 2,
  // as does a cell after UnjoinCells. With joins disabled, the query answers 1.
  EXPECT_EQ(grid.JoinCells(2, 2, 1, 1), 1);
  EXPECT_EQ(grid.JoinCells(0, 0, 5, 1), 1);
  col = 0;
  row = 0;
  EXPECT_EQ(grid.GetJoinStartCell(&col, &row), 2);
  grid.UnjoinCells(2, 3);
  col = 2;
  row = 3;
  EXPECT_EQ(grid.GetJoinStartCell(&col, &row), 2);
  grid.EnableJoins(FALSE);
  EXPECT_EQ(grid.GetJoinStartCell(&col, &row), 1);
}

// With no overrides, every veto hook allows the action and the hint reads "Col:c Row:r". Scroll
// hints leave their text as given. Back colours come from the system window and button face
// colours.
TEST_F(CtrlTest, HookDefaults) {
  CUGCtrl plain;
  std::string hint;
  EXPECT_TRUE(plain.GetHintText(3, 7, UG_GRID, &hint));
  EXPECT_EQ(hint, "Col:3 Row:7");
  EXPECT_EQ(plain.GetContextHelpId(1, 1, UG_GRID), 0);
  std::string kept = "kept";
  EXPECT_TRUE(plain.GetVScrollHintText(1, &kept));
  EXPECT_TRUE(plain.GetHScrollHintText(1, &kept));
  EXPECT_EQ(kept, "kept");
  EXPECT_TRUE(plain.OnCanMoveCurrentCell(0, 0, 1, 1));
  EXPECT_TRUE(plain.OnCanScrollView(0, 0, 1, 1));
  EXPECT_TRUE(plain.OnCanSizeCol(0));
  EXPECT_TRUE(plain.OnCanSizeRow(0));
  EXPECT_TRUE(plain.OnCanSizeTopHeading());
  EXPECT_TRUE(plain.OnCanSizeSideHeading());
  int size = 5;
  EXPECT_TRUE(plain.OnTopHeadingSizing(&size));
  EXPECT_TRUE(plain.OnSideHeadingSized(&size));
  EXPECT_TRUE(plain.OnCellTypeEvent(0, 0, 0, 53, 0));
  EXPECT_TRUE(plain.OnEditBegin(0, 0, nullptr));
  EXPECT_TRUE(plain.OnEditEnd(0, 0, nullptr, "", FALSE));
  EXPECT_TRUE(plain.OnMenuStart(0, 0, UG_GRID));
  EXPECT_TRUE(plain.OnColDragStart(0));
  EXPECT_TRUE(plain.OnCanColDrop(0, 1));
  EXPECT_EQ(plain.GetDefaultBackColor(UG_GRID), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(plain.GetDefaultBackColor(UG_TOPHEADING), GetSysColor(COLOR_BTNFACE));
  // A cell type's events reach the control's hook.
  EXPECT_TRUE(plain.m_normalCellType.NotifyControl(0, 1, 1, 100, 0));
}

TEST_F(CtrlTest, CompareCells) {
  CUGCell two, ten, text2, text10, empty;
  two.SetNumber(2);
  ten.SetNumber(10);
  text2.SetText("2");
  text10.SetText("10");
  struct { CUGCell* a; CUGCell* b; int flags; int expected; } cases[] = {
      {&two, &ten, 0, -1},          {&two, &ten, UG_SORT_DESCENDING, 1}, {&text2, &text10, 0, 1},
      {&ten, &ten, 0, 0},           {nullptr, nullptr, 0, 0},            {nullptr, &two, 0, 1},
      {&two, nullptr, 0, -1},       {&empty, &text2, 0, 1},              {&text2, &empty, 0, -1},
  };
  // Lower numbers come first, and descending flips that. A null cell sorts after a real one, and
  // empty text after non-empty text, whichever side it is on.
  for (auto& k : cases) EXPECT_EQ(grid.CompareCells(k.a, k.b, k.flags), k.expected);
}

TEST_F(CtrlTest, MenuItemsAndCommandRouting) {
  // An id of -1 and an empty caption each add a separator with id 0, giving three items.
  EXPECT_EQ(grid.AddMenuItem(1000, "First"), 0);
  EXPECT_EQ(grid.AddMenuItem(-1, "ignored"), 0);
  EXPECT_EQ(grid.AddMenuItem(1001, ""), 0);
  CMenu* menu = grid.GetPopupMenu();
  ASSERT_EQ(menu->GetMenuItemCount(), 3);
  EXPECT_EQ(menu->GetMenuItemID(0), 1000u);
  EXPECT_EQ(menu->GetMenuItemID(1), 0u); // separators
  EXPECT_EQ(menu->GetMenuItemID(2), 0u);
  EXPECT_EQ(grid.RemoveMenuItem(1000), 0);
  // Removing an id that is already gone answers 1.
  EXPECT_EQ(grid.RemoveMenuItem(1000), 1);
  EXPECT_EQ(grid.EmptyMenu(), 0);
  EXPECT_EQ(menu->GetMenuItemCount(), 0);
  CPoint p(10, 10);
  EXPECT_EQ(grid.StartMenu(1, 1, &p, UG_GRID), 1); // the popup menu is off
  // 999 is not passed to OnMenuCommand, while 1000 is, even after the menu was emptied. The id
  // reaches the hook whole, so 0x10000 | 1003 arrives as 65536 + 1003 = 66539.
  EXPECT_FALSE(grid.OnCommand(999));
  EXPECT_TRUE(grid.log.empty());
  EXPECT_FALSE(grid.OnCommand(1000)); // the framework's handling follows
  EXPECT_FALSE(grid.OnCommand(0x10000 | 1003));
  EXPECT_EQ(grid.log, (std::vector<std::string>{"Menu 0,0,0,1000", "Menu 0,0,0,66539"}));
}

TEST_F(CtrlTest, SheetsKeepTheirOwnSettings) {
  grid.log.clear();
  // Growing to 3 sheets sets up only the new sheets 1 and 2. Counts of 0 and 1025 are refused, and
  // so is selecting sheet 3.
  EXPECT_EQ(grid.SetSheetCount(3), 0);
  EXPECT_EQ(grid.log, (std::vector<std::string>{"SheetSetup 1", "SheetSetup 2"}));
  EXPECT_EQ(grid.SetSheetCount(0), 1);
  EXPECT_EQ(grid.SetSheetCount(1025), 1);
  EXPECT_EQ(grid.SetCurrentSheet(3), 1);
  ASSERT_EQ(grid.SetCurrentSheet(2), 0);
  // A new sheet starts with no columns, while sheet 0 keeps its 5. Shrinking back to one sheet
  // leaves sheet 0 current.
  EXPECT_EQ(grid.GetColCount(), 0);
  grid.SetColCount(2, FALSE);
  grid.SetCurrentSheet(0);
  EXPECT_EQ(grid.GetColCount(), 5);
  EXPECT_EQ(grid.SetSheetCount(1), 0);
  EXPECT_EQ(grid.GetCurrentSheet(), 0);
}

// Options with ranges: the setter, a good value, a bad value.
TEST_F(CtrlTest, OptionRangesAreChecked) {
  // Each good value sits at the edge of its range and each bad value just beyond it. For example,
  // a 3D border depth of 16 is accepted but 0 is not.
  struct { int (CUGCtrl::*set)(int); int good; int bad; } cases[] = {
      {&CUGCtrl::SetCurrentCellStyle, 3, 4},       {&CUGCtrl::Set3DBorderDepth, 16, 0},
      {&CUGCtrl::SetDragScrollAcceleration, 3, 4}, {&CUGCtrl::SetDragScrollDelay, 32000, 32001},
      {&CUGCtrl::SetKeyAcceleration, 1000, 1001},  {&CUGCtrl::SetMargin, 0, -1},
      {&CUGCtrl::SetKeyAccelerationDelay, 0, -1},  {&CUGCtrl::SetDefaultColWidth, 0, -1},
      {&CUGCtrl::SetDefaultRowHeight, 1024, 1025}, {&CUGCtrl::SetTopHeadingRows, 64, 65},
      {&CUGCtrl::SetSideHeadingCols, 1, 0},        {&CUGCtrl::SetVScrollWidth, 1024, 1025},
      {&CUGCtrl::SetHScrollHeight, 0, -1},
  };
  for (auto& k : cases) {
    EXPECT_EQ((grid.*k.set)(k.good), 0);
    EXPECT_EQ((grid.*k.set)(k.bad), 1);
  }
  // An arrow cursor of 0, a null default font and font index 3 are each refused with 1.
  EXPECT_EQ(grid.SetArrowCursor(0), 1);
  EXPECT_EQ(grid.SetDefFont(static_cast<CFont*>(nullptr)), 1);
  EXPECT_EQ(grid.SetDefFont(3), 1);
}

// Operations given positions, sheets or ids that do not exist answer their small codes.
TEST_F(CtrlTest, BadInputAnswersErrorCodes) {
  CUGCell c;
  int w = 0;
  struct { const char* what; std::function<int()> call; int expected; } cases[] = {
      {"SetCurrentSheet -1", [&] { return grid.SetCurrentSheet(-1); }, 1},
      {"SetColDefault 9", [&] { return grid.SetColDefault(9, &c); }, 1},
      {"GetColDefault -1", [&] { return grid.GetColDefault(-1, &c); }, 1},
      {"SetColTranslation 9", [&] { return grid.SetColTranslation(9, 0); }, 1},
      {"SetColWidth -9", [&] { return grid.SetColWidth(-9, 10); }, 1},
      {"GetColWidth 9", [&] { return grid.GetColWidth(9, &w); }, 1},
      {"SetRowHeight -9", [&] { return grid.SetRowHeight(-9, 10); }, 1},
      {"GetRowHeight 10", [&] { return grid.GetRowHeight(10, &w); }, 1},
      {"LockRows 11", [&] { return grid.LockRows(11); }, 1},
      {"LockColumns -1", [&] { return grid.LockColumns(-1); }, 1},
      {"DeleteRow 10", [&] { return grid.DeleteRow(10); }, 1},
      {"DeleteRow -1", [&] { return grid.DeleteRow(-1); }, 1},
      {"DeleteCol 5", [&] { return grid.DeleteCol(5); }, 1},
      {"InsertCol -1", [&] { return grid.InsertCol(-1); }, 1},
      {"InsertRow 11", [&] { return grid.InsertRow(11); }, 1},
      {"MoveColPosition -1", [&] { return grid.MoveColPosition(-1, 0, TRUE); }, 1},
      {"JoinCells beyond", [&] { return grid.JoinCells(0, 0, 0, 10); }, 1},
      {"GetCell 5", [&] { return grid.GetCell(5, 0, &c); }, 1},
      {"GetCell null", [&] { return grid.GetCell(0, 0, nullptr); }, 1},
      {"SetCell null", [&] { return grid.SetCell(0, 0, nullptr); }, 1},
      {"RemoveFont 3", [&] { return grid.RemoveFont(3); }, 1},
      {"RemoveBitmap 3", [&] { return grid.RemoveBitmap(3); }, 1},
      {"SetTabTextColor 7", [&] { return grid.SetTabTextColor(7, 0); }, 1},
      {"SetCurrentTab 7", [&] { return grid.SetCurrentTab(7); }, 1},
      {"DeleteTab 7", [&] { return grid.DeleteTab(7); }, 1},
      {"SetTopHeadingRowHeight -2", [&] { return grid.SetTopHeadingRowHeight(-2, 10); }, 1},
      {"SetSideHeadingColWidth -1 2000", [&] { return grid.SetSideHeadingColWidth(-1, 2000); }, 2},
      {"GotoCell far away", [&] { return grid.GotoCell(99, 99); }, 0}, // not checked, and harmless
      {"GetCellRect heading -3", [&] { CRect r; return grid.GetCellRect(-3, 0, &r); }, 1},
      {"RemoveCellType 99", [&] { return grid.RemoveCellType(99); }, 1},
  };
  // Every call answers its own expected code, so one failing case does not hide the others.
  for (auto& k : cases) EXPECT_EQ(k.call(), k.expected) << k.what;
  // After all that the grid still reads and draws its cells.
  EXPECT_EQ(grid.GetCell(0, 0, &c), 1);
  EXPECT_EQ(grid.QuickGetText(99, 99), "");
}

// WM_GRID_CELLTYPE_MESSAGE carries the type index in wParam. The added type doubles lParam,
// turning 21 into 42. Unknown index 99 goes to the normal type, which answers 0.
TEST_F(CtrlTest, CellTypeMessagesReachTheirType) {
  struct answering_type : CUGCellType {
    LRESULT OnTypeMessage(LPARAM l) override { return l * 2; }
  } type;
  int index = grid.AddCellType(&type);
  EXPECT_EQ(grid.SendMessage(WM_GRID_CELLTYPE_MESSAGE, WPARAM(index), 21), 42);
  EXPECT_EQ(grid.SendMessage(WM_GRID_CELLTYPE_MESSAGE, 99, 21), 0); // the normal type answers
}
} // namespace
