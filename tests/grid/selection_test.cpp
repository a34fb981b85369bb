/*
 * Drives a CUGMultiSelect directly through its click, key-move, toggle and block calls on an 8 by
 * 8 grid, then checks blocks, IsSelected, notifications, enumeration and the redraw list.
 * recording_ctrl logs OnSelectionChanged and answers IsKeyPressed from two flags, so Shift and
 * Ctrl key moves need no keyboard. Other tests cover CUGPtrList slot reuse and growth, and a new
 * control's default sheet settings.
 */
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_ptr_list.h"

namespace {
// Records the selection notifications and scripts the keyboard.
class recording_ctrl : public CUGCtrl {
public:
  // Each entry keeps the notification's arguments in the order they arrive, right column first.
  std::vector<std::tuple<int, long, int, long, int>> changes;
  bool shift = false, ctrl = false;
  void OnSelectionChanged(int right, long top, int left, long bottom, int blocks) override {
    changes.emplace_back(right, top, left, bottom, blocks);
  }
  // Only Shift and Control can read as pressed, each according to its own flag.
  bool IsKeyPressed(int vk) const override { return (vk == VK_SHIFT && shift) || (vk == VK_CONTROL && ctrl); }
};

class SelectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    grid.SetColCount(8, FALSE);
    grid.SetRowCount(8, FALSE);
    grid.SetMultiSelect(TRUE);
    // sel is borrowed from the grid's info, not owned by the fixture.
    sel = grid.m_GI->m_multiSelect.get();
    // Cleared so each test sees only the notifications its own calls cause.
    grid.changes.clear();
  }
  recording_ctrl grid;
  CUGMultiSelect* sel = nullptr;
};

TEST_F(SelectionTest, ClickThenShiftClickMakesOneBlock) {
  sel->OnLeftClick(2, 3, 0);
  sel->OnLeftClick(5, 1, MK_SHIFT);
  int l, r;
  long t, b;
  ASSERT_EQ(sel->GetCurrentBlock(&l, &t, &r, &b), 0);
  // The shift-click stretches from the (2,3) anchor to (5,1). The block comes back ordered: left
  // 2, top 1, right 5, bottom 3.
  EXPECT_EQ(std::make_tuple(l, t, r, b), std::make_tuple(2, 1L, 5, 3L));
  ASSERT_EQ(grid.changes.size(), 2u);
  EXPECT_EQ(grid.changes.back(), std::make_tuple(5, 1L, 2, 3L, 1)); // right column first
  EXPECT_EQ(sel->GetNumberBlocks(), 1);
}

TEST_F(SelectionTest, CtrlClickAndToggleCell) {
  sel->OnLeftClick(2, 3, 0);
  sel->OnLeftClick(5, 1, MK_SHIFT);
  sel->OnLeftClick(3, 2, MK_CONTROL);
  EXPECT_EQ(sel->GetNumberBlocks(), 2);
  // Cell (3,2) lies in both blocks; toggling it deselects that cell alone, and its neighbour (4,2)
  // stays selected.
  sel->ToggleCell(3, 2);
  EXPECT_EQ(sel->IsSelected(3, 2), 0);
  EXPECT_EQ(sel->IsSelected(4, 2), 1);
  sel->SetSelectMode(UG_MULTISELECT_CELL | UG_MULTISELECT_FIRSTDECIDES); // clears
  sel->OnLeftClick(2, 3, 0);
  sel->OnLeftClick(5, 1, MK_SHIFT);
  sel->OnLeftClick(3, 2, MK_CONTROL);
  sel->ToggleCell(3, 2);
  EXPECT_EQ(sel->IsSelected(3, 2), 1); // the first block decides
  // Toggling a selected cell that no one-cell block covers adds a deselecting block.
  sel->SetSelectMode(UG_MULTISELECT_CELL);
  sel->OnLeftClick(0, 0, 0);
  sel->OnLeftClick(2, 2, MK_SHIFT);
  // The 3 by 3 block stays, and a second block deselects (1,1) alone.
  sel->ToggleCell(1, 1);
  EXPECT_EQ(sel->GetNumberBlocks(), 2);
  EXPECT_EQ(sel->IsSelected(1, 1), 0);
  EXPECT_EQ(sel->IsSelected(2, 2), 1);
}

TEST_F(SelectionTest, RightClickKeepsASelectionItHits) {
  sel->OnLeftClick(1, 1, 0);
  sel->OnLeftClick(3, 3, MK_SHIFT);
  // A right click inside the selection keeps it; one outside, at (6,6), replaces it with that
  // cell.
  sel->OnRightClick(2, 2, 0);
  EXPECT_EQ(sel->IsSelected(3, 3), 1);
  sel->OnRightClick(6, 6, 0);
  EXPECT_EQ(sel->IsSelected(3, 3), 0);
  EXPECT_EQ(sel->IsSelected(6, 6), 1);
}

TEST_F(SelectionTest, KeyMovesFollowTheKeyboard) {
  // A plain key move anchors at (1,1) and a shifted one stretches the block. A ctrl move adds a
  // block, and a plain move collapses everything to one block.
  sel->OnKeyMove(1, 1);
  grid.shift = true;
  sel->OnKeyMove(2, 3);
  int l, r;
  long t, b;
  sel->GetCurrentBlock(&l, &t, &r, &b);
  EXPECT_EQ(std::make_tuple(l, t, r, b), std::make_tuple(1, 1L, 2, 3L));
  grid.shift = false;
  grid.ctrl = true;
  sel->OnKeyMove(6, 6);
  EXPECT_EQ(sel->GetNumberBlocks(), 2);
  grid.ctrl = false;
  sel->OnKeyMove(7, 7);
  EXPECT_EQ(sel->GetNumberBlocks(), 1);
}

// A new selection forgets the clicked cell: a key move back onto it selects it again.
TEST_F(SelectionTest, KeyMovesBackOntoTheClickedCellFollowTheCursor) {
  struct step {
    int move_type;
    unsigned flags;
    int col;
    long row;
  } steps[] = {{UG_MOVE_LCLICK, 0, 1, 1}, {UG_MOVE_KEY, 0, 2, 1}, {UG_MOVE_KEY, 0, 1, 1}, {UG_MOVE_KEY, 0, 1, 2}};
  for (const auto& k : steps) {
    // GotoCell reads m_moveType to decide between click and key handling, so it is set first and
    // reset to key afterwards.
    grid.m_GI->m_moveType = k.move_type;
    grid.m_GI->m_moveFlags = k.flags;
    grid.GotoCell(k.col, k.row);
    grid.m_GI->m_moveType = UG_MOVE_KEY;
    EXPECT_EQ(std::make_tuple(grid.GetCurrentCol(), grid.GetCurrentRow()), std::make_tuple(k.col, k.row));
    EXPECT_EQ(sel->GetNumberBlocks(), 1);
    EXPECT_EQ(sel->IsSelected(k.col, k.row), 1);
  }
  // Only the cell of a Ctrl or Shift click stays remembered; a plain click starts afresh.
  sel->OnLeftClick(4, 4, MK_CONTROL);
  int blocks = sel->GetNumberBlocks();
  // A key move onto the ctrl-clicked cell adds no block.
  sel->OnKeyMove(4, 4);
  EXPECT_EQ(sel->GetNumberBlocks(), blocks);
  sel->OnLeftClick(5, 5, 0);
  size_t heard = grid.changes.size();
  // After a plain click, a key move onto the same cell still starts a new one-cell block and
  // raises one notification.
  sel->OnKeyMove(5, 5); // a new one-cell block at the same place
  ASSERT_EQ(grid.changes.size(), heard + 1);
  EXPECT_EQ(grid.changes.back(), std::make_tuple(5, 5L, 5, 5L, 1));
}

// Moving the block's corner repaints only the strips between its old and new place.
TEST_F(SelectionTest, EndBlockRepaintsOnlyWhatChanged) {
  CUGRedrawList& list = grid.m_CUGGrid->m_redrawList;
  sel->StartBlock(2, 2);
  sel->EndBlock(4, 5);
  list.Clear();
  sel->EndBlock(3, 5); // the end column moves back from 4 to 3
  // Column 4 leaves the block and column 3 becomes its edge, so columns 3 and 4 of rows 2 to 5
  // repaint. Column 2 and cells outside the old block do not.
  struct { int col; long row; int repaint; } cells[] = {
      {2, 3, 0}, {3, 2, 1}, {4, 5, 1}, {3, 5, 1}, {2, 5, 0}, {4, 6, 0}, {5, 3, 0}};
  for (const auto& k : cells) EXPECT_EQ(list.NeedsRedraw(k.col, k.row), k.repaint) << k.col << "," << k.row;
  list.Clear();
  sel->EndBlock(3, 3); // the end row moves up from 5 to 3
  // Rows 4 and 5 leave the block and row 3 becomes its edge, so those rows repaint across columns
  // 2 and 3. Row 2 and column 4 do not.
  struct { int col; long row; int repaint; } rows[] = {{2, 3, 1}, {3, 5, 1}, {2, 4, 1}, {2, 2, 0}, {4, 4, 0}};
  for (const auto& k : rows) EXPECT_EQ(list.NeedsRedraw(k.col, k.row), k.repaint) << k.col << "," << k.row;
}

TEST_F(SelectionTest, EnumerationCoversSelectedCellsInRowOrder) {
  int col;
  long row;
  grid.GotoCell(4, 4);
  sel->ClearAll();
  // With no blocks the enumeration yields the current cell once, and the next call ends it with 1.
  ASSERT_EQ(sel->EnumFirstSelected(&col, &row), 0); // no blocks: the current cell, once
  EXPECT_EQ(std::make_tuple(col, row), std::make_tuple(4, 4L));
  EXPECT_EQ(sel->EnumNextSelected(&col, &row), 1);
  sel->StartBlock(1, 1);
  sel->EndBlock(2, 2);
  sel->StartBlock(5, 0);
  std::vector<std::pair<int, long>> seen;
  for (int rc = sel->EnumFirstSelected(&col, &row); rc == 0; rc = sel->EnumNextSelected(&col, &row)) seen.emplace_back(col, row);
  // Cells of all blocks come in row order, so the one-cell block at row 0 comes before the block
  // at rows 1 and 2.
  EXPECT_EQ(seen, (std::vector<std::pair<int, long>>{{5, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}}));
  int l, r;
  long t, b;
  int blocks = 0;
  for (int rc = sel->EnumFirstBlock(&l, &t, &r, &b); rc == 0; rc = sel->EnumNextBlock(&l, &t, &r, &b)) ++blocks;
  EXPECT_EQ(blocks, 2);
}

TEST_F(SelectionTest, RowModeBlocksSpanTheRowsAndEnumerateColumnZero) {
  grid.SetRowSelectMode(TRUE);
  EXPECT_EQ(sel->GetSelectMode(), UG_MULTISELECT_ROW);
  sel->StartBlock(3, 2);
  sel->EndBlock(4, 4);
  int l, r;
  long t, b;
  sel->GetCurrentBlock(&l, &t, &r, &b);
  // Row mode widens every block to columns 0 through 8, whatever columns were given.
  EXPECT_EQ(std::make_tuple(l, t, r, b), std::make_tuple(0, 2L, 8, 4L));
  std::vector<std::pair<int, long>> seen;
  int col;
  long row;
  for (int rc = sel->EnumFirstSelected(&col, &row); rc == 0; rc = sel->EnumNextSelected(&col, &row)) seen.emplace_back(col, row);
  // In row mode each selected row is reported once, as column 0.
  EXPECT_EQ(seen, (std::vector<std::pair<int, long>>{{0, 2}, {0, 3}, {0, 4}}));
}

TEST_F(SelectionTest, WithoutBlocksTheQueriesAnswerOne) {
  int c;
  long r;
  EXPECT_EQ(sel->GetOrigin(&c, &r), 1);
  EXPECT_EQ(sel->GetCurrentBlock(&c, &r, &c, &r), 1);
  EXPECT_EQ(sel->GetTotalRange(&c, &r, &c, &r), 1);
  // EndBlock with no started block fails with 1.
  EXPECT_EQ(sel->EndBlock(1, 1), 1);
  EXPECT_EQ(sel->IsSelected(0, 0), 0);
}

TEST(PtrList, SlotsAreReusedAndTheListGrows) {
  CUGPtrList list;
  int objects[12];
  // AddPointer returns the slot it filled, here the same index as the parameter.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(list.AddPointer(&objects[i], i), i);
  EXPECT_EQ(list.GetMaxCount(), 10);
  EXPECT_EQ(list.DeletePointer(3), 0);
  EXPECT_EQ(list.GetPointer(3), nullptr);
  EXPECT_EQ(list.GetParam(3), 3); // a free slot keeps its old parameter
  // UpdateParam on a freed slot returns 2 and does not reuse it.
  EXPECT_EQ(list.UpdateParam(3, 9), 2);
  // The freed slot 3 is filled first. The next pointer needs slot 10, which grows capacity from 10
  // to 20.
  EXPECT_EQ(list.AddPointer(&objects[10]), 3);
  EXPECT_EQ(list.AddPointer(&objects[11]), 10);
  EXPECT_EQ(list.GetMaxCount(), 20);
  EXPECT_EQ(list.GetCount(), 11);
  EXPECT_EQ(list.GetPointerIndex(&objects[11]), 10);
  EXPECT_EQ(list.GetPointerIndex(&objects[3]), -1);
  // Out-of-range indices fail with 1, and GetParam gives 0 for them.
  EXPECT_EQ(list.DeletePointer(99), 1);
  EXPECT_EQ(list.UpdateParam(-1, 0), 1);
  EXPECT_EQ(list.GetParam(99), 0);
  // EmptyList drops both the entries and the capacity.
  list.EmptyList();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetMaxCount(), 0);
}

TEST(SheetSettings, NewSheetDefaults) {
  CUGCtrl grid;
  const CUGGridInfo& gi = *grid.m_GI;
  EXPECT_EQ(gi.m_numberCols, 0);
  EXPECT_EQ(gi.m_numberRows, 0);
  EXPECT_EQ(gi.m_currentCol, -1);
  EXPECT_EQ(gi.m_currentRow, -1);
  EXPECT_EQ(gi.m_numberTopHdgRows, 1);
  EXPECT_EQ(gi.m_topHdgHeights, std::vector<int>{20});
  EXPECT_EQ(gi.m_sideHdgWidths, std::vector<int>{25});
  EXPECT_EQ(gi.m_sideHdgWidth, 40);
  EXPECT_EQ(gi.m_defColWidth, 75);
  EXPECT_EQ(gi.m_defRowHeight, 20);
  EXPECT_EQ(gi.m_margin, 4);
  EXPECT_EQ(gi.m_gridLinePen.color(), RGB(220, 220, 220));
  EXPECT_EQ(gi.m_hdgDefaults.GetBorder(), UG_BDR_RAISED);
  EXPECT_EQ(gi.m_hdgDefaults.GetAlignment(), 36);
  EXPECT_EQ(gi.m_hdgDefaults.GetBackColor(), GetSysColor(COLOR_BTNFACE));
  // A new sheet's default data source is its own in-memory store.
  EXPECT_EQ(gi.m_defDataSource, gi.m_CUGMem.get());
}
} // namespace
