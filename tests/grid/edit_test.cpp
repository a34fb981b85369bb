// In-place editing through the control, without windows: starting, accepting,
// refusing, continuing; and the masked edit's filtering of characters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "locale_fixture.h"

namespace {
// Records every hook call as a line of text in log, so a test can compare the exact order of
// calls; accept_end and allow_move let a test refuse the end of an edit or a move.
class edit_ctrl : public CUGCtrl {
public:
  std::vector<std::string> log;
  bool accept_end = true, allow_move = true;
  std::string name(int c, long r) { return std::to_string(c) + "," + std::to_string(r); }
  int OnEditBegin(int c, long r, CWnd**) override { log.push_back("Begin " + name(c, r)); return TRUE; }
  // The return value decides the edit's fate: when accept_end is false, FinishEdit answers 0,
  // stores nothing and keeps the edit open.
  int OnEditEnd(int c, long r, CWnd*, const std::string& text, BOOL cancelled) override {
    log.push_back("End " + name(c, r) + " " + text + (cancelled ? " cancelled" : ""));
    return accept_end;
  }
  int OnEditNextCell(int c, long r, int* nc, long* nr) override {
    log.push_back("Next " + name(c, r) + ">" + name(*nc, *nr));
    return TRUE;
  }
  void OnCellWrite(int c, long r, CUGCell*) override { log.push_back("Write " + name(c, r)); }
  int OnCanMoveCurrentCell(int, long, int, long) override { return allow_move; }
  // The key arrives as a character code, so Delete is logged as 127; returning false for it or for
  // 'z' refuses the key.
  int OnEditKey(int, long, CWnd*, UINT* key) override {
    log.push_back("Key " + std::to_string(*key));
    return *key != 127 && *key != 'z';
  }
};

// The control is sized through OnSize alone, with no window, and gets 4 columns and 5 rows. The
// log is emptied last, so each test sees only the calls it causes.
class EditTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    grid.OnSize(0, 440, 420);
    grid.EnablePainting(TRUE);
    grid.SetColCount(4, FALSE);
    grid.SetRowCount(5, FALSE);
    grid.SetTextOf(1, 1, "old");
    grid.log.clear();
  }
  edit_ctrl grid;
};

TEST_F(EditTest, AnAcceptedEditStoresAndContinues) {
  // StartEditAt answers 0 when an edit starts. It answers 1 when there is nothing to edit: an edit
  // already open, a read-only or non-editable cell, or a cell outside the sheet. It answers 2 when
  // OnCanMoveCurrentCell refuses the move.
  ASSERT_EQ(grid.StartEditAt(1, 1), 0);
  EXPECT_TRUE(grid.m_editInProgress);
  EXPECT_EQ(grid.m_editCtrl, &grid.m_CUGEdit);
  EXPECT_EQ(grid.m_CUGEdit.GetWindowText(), "old");
  EXPECT_EQ(grid.GetCurrentCol(), 1);
  EXPECT_EQ(grid.StartEditAt(2, 2), 1); // one edit at a time
  // The arguments are the text, the cancelled flag, whether to go on, and the column and row of
  // the next cell. Here an accepted end stores the text and opens the next edit at 2,1.
  EXPECT_EQ(grid.FinishEdit("new", FALSE, TRUE, 2, 1), 1);
  EXPECT_EQ(grid.QuickGetText(1, 1), "new");
  // Order kept: the end hook, then the write, then the next-cell hook with its target, then the
  // new edit's begin hook.
  EXPECT_EQ(grid.log, (std::vector<std::string>{"Begin 1,1", "End 1,1 new", "Write 1,1", "Next 1,1>2,1", "Begin 2,1"}));
  EXPECT_TRUE(grid.m_editInProgress);
  EXPECT_EQ(grid.m_editCol, 2);
}

TEST_F(EditTest, CancelledKeepsTheOldText) {
  grid.StartEditAt(1, 1);
  EXPECT_EQ(grid.FinishEdit("typed", TRUE, FALSE, 0, 0), 1);
  EXPECT_EQ(grid.QuickGetText(1, 1), "old");
  EXPECT_FALSE(grid.m_editInProgress);
}

TEST_F(EditTest, ARefusedEndKeepsTheEditOpen) {
  grid.StartEditAt(1, 1);
  grid.accept_end = false;
  EXPECT_EQ(grid.FinishEdit("bad", FALSE, FALSE, 0, 0), 0);
  EXPECT_TRUE(grid.m_editInProgress);
  EXPECT_EQ(grid.QuickGetText(1, 1), "old");
  grid.accept_end = true;
  EXPECT_EQ(grid.FinishEdit("good", FALSE, FALSE, 0, 0), 1);
  EXPECT_EQ(grid.QuickGetText(1, 1), "good");
}

TEST_F(EditTest, NumbersAreStoredAsNumbers) {
  grid.SetNumberOf(0, 0, 1);
  grid.StartEditAt(0, 0);
  grid.FinishEdit("1,234.5", FALSE, FALSE, 0, 0);
  CUGCell c;
  grid.GetCell(0, 0, &c);
  EXPECT_EQ(c.GetDataType(), UGCELLDATA_NUMBER);
  EXPECT_DOUBLE_EQ(c.GetNumber(), 1234.5);
  EXPECT_EQ(c.GetTextLength(), 0); // the text itself is emptied
}

// Continuation targets wrap at the sheet's edges.
TEST_F(EditTest, ContinuationWraps) {
  // With columns 0 to 3 and rows 0 to 4, a target past an edge comes back on the other side.
  // Column 4 becomes 0, column -1 becomes 3, row 5 becomes 0 and row -1 becomes 4.
  struct { int col; long row; int new_col; long new_row; int expect_col; long expect_row; } cases[] = {
      {3, 2, 4, 2, 0, 2}, {0, 2, -1, 2, 3, 2}, {1, 4, 1, 5, 1, 0}, {1, 0, 1, -1, 1, 4}};
  for (auto& k : cases) {
    ASSERT_EQ(grid.StartEditAt(k.col, k.row), 0);
    grid.FinishEdit("x", FALSE, TRUE, k.new_col, k.new_row);
    EXPECT_EQ(std::make_pair(grid.m_editCol, grid.m_editRow), std::make_pair(k.expect_col, k.expect_row));
    // A cancelled finish closes the continued edit, so the next case can start its own.
    grid.FinishEdit("x", TRUE, FALSE, 0, 0);
  }
}

TEST_F(EditTest, RefusalsAnswerTheirCodes) {
  grid.SetCellTypeOf(2, 2, 0);
  CUGCell ro;
  grid.GetCell(2, 2, &ro);
  ro.SetReadOnly(TRUE);
  grid.SetCell(2, 2, &ro);
  EXPECT_EQ(grid.StartEditAt(2, 2), 1);
  EXPECT_FALSE(grid.m_editInProgress);
  grid.allow_move = false;
  EXPECT_EQ(grid.StartEditAt(3, 3), 2);
  EXPECT_FALSE(grid.m_editInProgress);
  grid.allow_move = true;
  struct not_editable : CUGCellType {
    not_editable() { SetEditable(FALSE); }
  } type;
  // The cell type is registered with the control and gets an index, which the cell then uses;
  // because this type is not editable, the edit is refused with 1.
  grid.SetCellTypeOf(0, 4, grid.AddCellType(&type));
  EXPECT_EQ(grid.StartEditAt(0, 4), 1);
  // With no edit open, HideEdit answers 0 and a late FinishEdit is treated as cancelled, so the
  // cell stays empty.
  EXPECT_EQ(grid.HideEdit(), 0);
  EXPECT_EQ(grid.FinishEdit("late", FALSE, FALSE, 0, 0), 1); // no edit: taken as cancelled
  EXPECT_EQ(grid.QuickGetText(0, 4), "");
}

TEST_F(EditTest, NothingToEditOutsideTheSheet) {
  EXPECT_EQ(grid.StartEditAt(4, 0), 1);
  EXPECT_EQ(grid.StartEditAt(0, 5), 1);
  EXPECT_EQ(grid.StartEditAt(-2, 0), 1);
  EXPECT_FALSE(grid.m_editInProgress);
  // Column -1 holds the side headings, which lie outside the sheet's range yet can be edited and
  // store text.
  EXPECT_EQ(grid.StartEditAt(-1, 2), 0); // a side heading cell
  grid.FinishEdit("2nd", FALSE, FALSE, 0, 0);
  EXPECT_EQ(grid.QuickGetText(-1, 2), "2nd");
}

TEST_F(EditTest, ASourceThatSupportsNothingStillWorks) {
  // A bare data source keeps no text and refuses row inserts with -1. Moving and editing still
  // answer success.
  CUGDataSource nothing;
  grid.SetDefDataSource(grid.AddDataSource(&nothing));
  EXPECT_EQ(grid.GotoCell(2, 2), 0);
  ASSERT_EQ(grid.StartEditAt(3, 3), 0);
  EXPECT_EQ(grid.FinishEdit("lost", FALSE, TRUE, 0, 3), 1);
  EXPECT_EQ(grid.QuickGetText(3, 3), ""); // the source keeps nothing
  EXPECT_EQ(grid.InsertRow(0), -1);
  EXPECT_EQ(grid.GetRowCount(), 5);
  grid.FinishEdit("", TRUE, FALSE, 0, 0);
}

TEST_F(EditTest, MaskedCellsUseTheMaskedEdit) {
  grid.SetMaskOf(3, 1, "00/00");
  ASSERT_EQ(grid.StartEditAt(3, 1), 0);
  EXPECT_EQ(grid.m_editCtrl, &grid.m_CUGMaskedEdit);
  grid.FinishEdit("", TRUE, FALSE, 0, 0);
  CUGEdit other;
  // The replacing edit is used for masked cells as well; passing nullptr afterwards returns the
  // control to its own edits.
  grid.SetNewEditClass(&other);
  grid.StartEditAt(3, 1);
  EXPECT_EQ(grid.m_editCtrl, &other); // a replaced edit is used for masked cells too
  grid.FinishEdit("", TRUE, FALSE, 0, 0);
  grid.SetNewEditClass(nullptr);
}

TEST_F(EditTest, KeysPassTheHooks) {
  grid.StartEditAt(1, 1);
  CUGEdit& edit = grid.m_CUGEdit;
  // Typing goes through OnEditKey one character at a time, so a refused key never reaches the
  // text.
  edit.SetWindowText("");
  for (UINT ch : {UINT('a'), UINT('z'), UINT('b')}) edit.TypeChar(ch);
  EXPECT_EQ(edit.GetWindowText(), "ab"); // the hook refused z
  edit.SetSel(0, 0);
  edit.OnKeyDown(VK_DELETE, 1, 0);
  EXPECT_EQ(grid.log.back(), "Key 127");
}

struct mask_case {
  const char* mask;
  const char* typed;
  const char* expected;
};

class MaskTyping : public ::testing::TestWithParam<mask_case> {};

TEST_P(MaskTyping, AcceptsOnlyFittingCharacters) {
  const mask_case& k = GetParam();
  CUGMaskedEdit edit;
  edit.SetMask(k.mask);
  for (const char* p = k.typed; *p; ++p) edit.TypeChar(UINT((unsigned char)*p));
  EXPECT_EQ(edit.GetWindowText(), k.expected) << k.mask << " " << k.typed;
}

// The '/' is added by the mask itself, and characters that fit no slot or come after the last slot
// are dropped. Examples: "123" gives "12/3" and "1x2" gives "12". With "\\00" the first 0 is
// literal, so the first 5 fills the digit and the second is dropped. An empty mask takes anything.
INSTANTIATE_TEST_SUITE_P(Cases, MaskTyping,
                         ::testing::Values(mask_case{"00/00", "123", "12/3"}, mask_case{"00/00", "1x2", "12"},
                                           mask_case{"00/00", "123456", "12/34"}, mask_case{"LL-00", "ab12", "ab-12"},
                                           mask_case{"\\00", "55", "05"}, mask_case{"###", "+1 ", "+1 "},
                                           mask_case{"??", "a b", "a "}, mask_case{"", "anything", "anything"}));

// FilterText keeps the characters that fit the next slot and drops the rest: in "a1b23" the 1 is
// dropped, b fills the second L, then the '-' is added. A preset text is also cut at the mask's
// end.
TEST(MaskFilter, PresetTextsAreFiltered) {
  CUGMaskedEdit edit;
  edit.SetMask("LL-00");
  struct { const char* in; const char* out; } cases[] = {{"ab12", "ab-12"}, {"a1b23", "ab-23"}, {"ab", "ab"}, {"", ""},
                                                         {"ab-12-99", "ab-12"}};
  for (auto& k : cases) {
    std::string text = k.in;
    edit.FilterText(&text);
    EXPECT_EQ(text, k.out) << k.in;
  }
  edit.SetWindowText("xy99");
  edit.ApplyMask();
  EXPECT_EQ(edit.GetWindowText(), "xy-99");
}
} // namespace
