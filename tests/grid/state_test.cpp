// Saving cells and sizes of every sheet and putting them back; replaced components.
#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_heading.h"
#include "grid/ug_multi_select.h"
#include "locale_fixture.h"

namespace {
// Each test starts with a 640 by 480 grid of two sheets, each three columns by four rows, whose
// cell (0, 0) reads "sheet 0" or "sheet 1".
class StateTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    grid.OnSize(0, 640, 480);
    grid.SetSheetCount(2);
    // Filling sheet 1 first leaves sheet 0 current when the loop ends, which the tests assume.
    for (int sheet = 1; sheet >= 0; --sheet) {
      grid.SetCurrentSheet(sheet);
      grid.SetColCount(3, FALSE);
      grid.SetRowCount(4, FALSE);
      grid.SetTextOf(0, 0, "sheet " + std::to_string(sheet));
    }
  }
  CUGCtrl grid;
};

// With nothing saved, RestoreState(FALSE) still returns 0 and puts the changed width and height
// back to 75 and 20, while cell text stays as typed.
TEST_F(StateTest, RestoringWithoutSavedSizesGivesTheDefaults) {
  grid.SetColWidth(1, 140);
  grid.SetRowHeight(2, 44);
  grid.SetTextOf(1, 1, "kept");
  ASSERT_EQ(grid.RestoreState(FALSE), 0);
  EXPECT_EQ(grid.GetColWidth(1), 75);
  EXPECT_EQ(grid.GetRowHeight(2), 20);
  EXPECT_EQ(grid.QuickGetText(1, 1), "kept") << "cells without a saved copy stay";
}

TEST_F(StateTest, SavedCellsAndSizesComeBack) {
  grid.SetColWidth(2, 33);
  grid.SaveSizes();
  grid.SaveCells();
  EXPECT_EQ(grid.GetCurrentSheet(), 0);
  grid.SetTextOf(0, 0, "changed");
  grid.SetTextOf(2, 3, "typed into an empty cell");
  grid.SetColWidth(2, 90);
  grid.SetCurrentSheet(1);
  grid.SetTextOf(0, 0, "changed too");
  grid.SetCurrentSheet(0);
  // FALSE restores only the current sheet: its edited text, the empty text of a cell that was
  // empty when saved, and the saved width 33 rather than 90.
  ASSERT_EQ(grid.RestoreState(FALSE), 0);
  EXPECT_EQ(grid.QuickGetText(0, 0), "sheet 0");
  EXPECT_EQ(grid.QuickGetText(2, 3), "");
  EXPECT_EQ(grid.GetColWidth(2), 33);
  grid.SetCurrentSheet(1);
  EXPECT_EQ(grid.QuickGetText(0, 0), "changed too") << "only the current sheet";
  // TRUE restores every sheet from the saved copy and keeps sheet 1 current.
  ASSERT_EQ(grid.RestoreState(TRUE), 0);
  EXPECT_EQ(grid.GetCurrentSheet(), 1) << "the sheet current before";
  EXPECT_EQ(grid.QuickGetText(0, 0), "sheet 1");
}

// Setting a replacement returns 0, stores it in the grid and gives it the grid's m_ctrl and m_GI;
// a null one returns 1.
TEST_F(StateTest, ReplacedComponentsKnowTheControl) {
  // The test never deletes top or select; the grid holds them once set.
  auto* top = new CUGTopHdg;
  EXPECT_EQ(grid.SetNewTopHeadingClass(top), 0);
  EXPECT_EQ(grid.m_CUGTopHdg.get(), top);
  EXPECT_EQ(top->m_ctrl, &grid);
  EXPECT_EQ(top->m_GI, grid.m_GI);
  EXPECT_EQ(grid.SetNewTopHeadingClass(nullptr), 1);
  auto* select = new CUGMultiSelect;
  EXPECT_EQ(grid.SetNewMultiSelectClass(select), 0);
  grid.SetMultiSelect(TRUE);
  grid.GotoCell(0, 0);
  grid.SelectRange(0, 0, 1, 1);
  EXPECT_TRUE(grid.IsSelected(1, 1));
}
} // namespace
