// Copy, cut and paste of the selection as tab and line separated text, sorting and
// searching through the control (columns translated), without a display: the clipboard
// is a string the control hands over.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "locale_fixture.h"

namespace {
// Replaces the system clipboard with a string. Copies store the text and are counted.
// GetClipboardText fails with 1 while has_text is false, and Paste passes that failure on.
struct text_clipboard_ctrl : CUGCtrl {
  std::string clipboard;
  bool has_text = true;
  int copies = 0;
  int CopyToClipboard(const std::string& text) override {
    clipboard = text;
    ++copies;
    return 0;
  }
  int GetClipboardText(std::string* text) override {
    if (!has_text) return 1;
    *text = clipboard;
    return 0;
  }
};

class ClipboardTest : public pinned_locale_test {
protected:
  // Fills the 4 by 4 grid with one letter per cell, 'a' + row*4 + col, so (1,2) holds 'j'.
  // Multi-select allows the block selections used below.
  void SetUp() override {
    pinned_locale_test::SetUp();
    grid.OnSize(0, 640, 480);
    grid.SetColCount(4, FALSE);
    grid.SetRowCount(4, FALSE);
    grid.SetMultiSelect(TRUE);
    for (long r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) grid.SetTextOf(c, r, std::string(1, char('a' + r * 4 + c)));
  }
  // The four rows as "abcd/efgh/...", "." for an empty cell.
  std::string contents() {
    std::string out;
    for (long r = 0; r < 4; ++r) {
      if (r) out += "/";
      for (int c = 0; c < 4; ++c) {
        std::string t = grid.QuickGetText(c, r);
        out += t.empty() ? "." : t;
      }
    }
    return out;
  }
  text_clipboard_ctrl grid;
};

struct copy_case {
  const char* name;
  int col;
  long row;            // current cell
  int l, r;            // selected block, columns (l < 0: none)
  long t, b;           // rows
  const char* text;
};

// With no block selected, only the current cell is copied. Cells in a row are joined by tabs and
// rows by newlines, with no line end after the last row.
TEST_F(ClipboardTest, CopyJoinsCellsByTabsAndLines) {
  const copy_case cases[] = {
      {"current cell alone", 1, 2, -1, 0, 0, 0, "j"},
      {"two by two", 0, 0, 0, 1, 0, 1, "a\tb\ne\tf"},
      {"one column", 2, 0, 2, 2, 0, 3, "c\ng\nk\no"},
      {"one row", 0, 3, 0, 3, 3, 3, "m\tn\to\tp"},
  };
  for (const auto& k : cases) {
    grid.ClearSelections();
    grid.GotoCell(k.col, k.row);
    if (k.l >= 0) grid.SelectRange(k.l, k.t, k.r, k.b);
    ASSERT_EQ(grid.CopySelected(), 0) << k.name;
    EXPECT_EQ(grid.clipboard, k.text) << k.name;
  }
  grid.SetNumberOf(3, 3, 2.5); // numbers go as they show
  grid.ClearSelections();
  grid.GotoCell(3, 3);
  grid.CopySelected();
  EXPECT_EQ(grid.clipboard, "2.5");
  EXPECT_EQ(contents(), "abcd/efgh/ijkl/mno2.5");
}

// A control with no rows or columns copies the empty string, replacing the old text, and still
// answers 0.
TEST_F(ClipboardTest, CopyOfAnEmptyGridIsEmpty) {
  text_clipboard_ctrl empty;
  empty.clipboard = "old";
  EXPECT_EQ(empty.CopySelected(), 0);
  EXPECT_EQ(empty.clipboard, "");
}

// Cutting (1,1)..(2,2) copies all four texts, read-only g included, but clears only f, j and k,
// then empties the selection.
TEST_F(ClipboardTest, CutClearsAllButReadOnlyCells) {
  grid.GotoCell(1, 1);
  grid.SelectRange(1, 1, 2, 2);
  CUGCell locked;
  grid.GetCell(2, 1, &locked);
  locked.SetReadOnly(TRUE);
  grid.SetCell(2, 1, &locked);
  ASSERT_EQ(grid.CutSelected(), 0);
  EXPECT_EQ(grid.clipboard, "f\tg\nj\tk");
  EXPECT_EQ(contents(), "abcd/e.gh/i..l/mnop");
  int l = 0, r = 0;
  long t = 0, b = 0;
  EXPECT_NE(grid.EnumFirstBlock(&l, &t, &r, &b), 0) << "the selection is emptied";
}

struct paste_case {
  const char* name;
  int col;
  long row;
  const char* text;
  const char* after;
  int l, r; // selected block afterwards (l < 0: none)
  long t, b;
};

// SetUp runs again for each case, so every case starts from the lettered grid. Fields go right and
// lines go down from the current cell, and afterwards the selection covers the block written.
TEST_F(ClipboardTest, PasteDistributesFieldsFromTheCurrentCell) {
  // CR LF and a lone CR both end a line, and an empty field clears its cell. Fields past the last
  // column and lines past the last row are dropped. A trailing line end adds no blank line, and
  // empty text writes nothing and leaves no selection.
  const paste_case cases[] = {
      {"one field", 1, 1, "X", "abcd/eXgh/ijkl/mnop", 1, 1, 1, 1},
      {"block", 1, 1, "1\t2\n3\t4", "abcd/e12h/i34l/mnop", 1, 2, 1, 2},
      {"CR LF like LF", 1, 1, "1\t2\r\n3\t4", "abcd/e12h/i34l/mnop", 1, 2, 1, 2},
      {"lone CR ends a line", 0, 0, "1\r2", "1bcd/2fgh/ijkl/mnop", 0, 0, 0, 1},
      {"empty field clears", 0, 0, "1\t\t3", "1.3d/efgh/ijkl/mnop", 0, 2, 0, 0},
      {"last column keeps the first field only", 3, 0, "1\t2\t3\n4\t5", "abc1/efg4/ijkl/mnop", 3, 3, 0, 1},
      {"rows beyond the grid are skipped", 0, 3, "1\n2\n3", "abcd/efgh/ijkl/1nop", 0, 0, 3, 3},
      {"a closing line end blanks nothing", 0, 2, "1\t2\r\n", "abcd/efgh/12kl/mnop", 0, 1, 2, 2},
      {"empty text changes nothing", 0, 0, "", "abcd/efgh/ijkl/mnop", -1, 0, 0, 0},
      {"markup and non-ASCII go as they are", 0, 0, "<a&b>\t\xc3\xa4\"", "<a&b>\xc3\xa4\"cd/efgh/ijkl/mnop", 0, 1, 0, 0},
  };
  for (const auto& k : cases) {
    SetUp();
    grid.GotoCell(k.col, k.row);
    ASSERT_EQ(grid.PasteString(k.text), 0) << k.name;
    EXPECT_EQ(contents(), k.after) << k.name;
    int l = -1, r = 0;
    long t = 0, b = 0;
    if (grid.EnumFirstBlock(&l, &t, &r, &b) != 0) l = -1;
    EXPECT_EQ(l, k.l) << k.name;
    if (k.l >= 0) {
      EXPECT_EQ(r, k.r) << k.name;
      EXPECT_EQ(t, k.t) << k.name;
      EXPECT_EQ(b, k.b) << k.name;
    }
  }
}

// Pasting writes text only: read-only c keeps its letter and (1,0) keeps its back colour.
TEST_F(ClipboardTest, PasteKeepsReadOnlyCellsAndOtherProperties) {
  grid.SetBackColorOf(1, 0, RGB(1, 2, 3));
  CUGCell locked;
  grid.GetCell(2, 0, &locked);
  locked.SetReadOnly(TRUE);
  grid.SetCell(2, 0, &locked);
  grid.GotoCell(0, 0);
  grid.PasteString("1\t2\t3\t4");
  EXPECT_EQ(contents(), "12c4/efgh/ijkl/mnop");
  CUGCell cell;
  grid.GetCell(1, 0, &cell);
  EXPECT_EQ(cell.GetBackColor(), RGB(1, 2, 3));
}

// A failed clipboard read makes Paste answer 1 without touching the grid.
TEST_F(ClipboardTest, PasteReadsTheClipboard) {
  grid.has_text = false;
  EXPECT_EQ(grid.Paste(), 1);
  grid.has_text = true;
  grid.clipboard = "Z";
  grid.GotoCell(0, 0);
  EXPECT_EQ(grid.Paste(), 0);
  EXPECT_EQ(grid.QuickGetText(0, 0), "Z");
}

// 200000 lines of "x\ty" pasted at (2,2) fill only rows 2 and 3. Then "q" and about a million tabs
// pasted at (0,0) write q, blank columns 1 to 3 with empty fields and drop the rest.
TEST_F(ClipboardTest, AHugePasteStopsBelowTheLastRow) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "x\ty\n";
  grid.GotoCell(2, 2);
  ASSERT_EQ(grid.PasteString(text), 0);
  EXPECT_EQ(contents(), "abcd/efgh/ijxy/mnxy");
  std::string tabs(1 << 20, '\t');
  grid.GotoCell(0, 0);
  ASSERT_EQ(grid.PasteString("q" + tabs), 0);
  EXPECT_EQ(contents(), "q.../efgh/ijxy/mnxy"); // empty fields clear the rest of the row
}

// Numbers and currency compare by value, and text compares by character codes, so "2" sorts after
// "10". Empty text sorts last in both directions, and an equal pair gives 0 even when descending.
// The date case takes its expectation from the two cells' own texts.
TEST_F(ClipboardTest, CompareCellsByDataType) {
  CUGCell two, ten, text2, text10, empty, yes, no, cents, dollars, jan, feb;
  two.SetNumber(2);
  ten.SetNumber(10);
  text2.SetText("2");
  text10.SetText("10");
  yes.SetBool(TRUE);
  no.SetBool(FALSE);
  cents.SetNumber(0.5);
  cents.SetDataType(UGCELLDATA_CURRENCY);
  dollars.SetNumber(3);
  dollars.SetDataType(UGCELLDATA_CURRENCY);
  jan.SetTime(0, 0, 0, 31, 1, 2024);
  feb.SetTime(0, 0, 0, 1, 2, 2024);
  struct {
    const char* name;
    CUGCell *a, *b;
    int flags, expected;
  } cases[] = {
      {"numbers", &two, &ten, 0, -1},
      {"numbers descending", &two, &ten, UG_SORT_DESCENDING, 1},
      {"texts by code", &text2, &text10, 0, 1},
      {"booleans", &no, &yes, 0, -1},
      {"currency", &dollars, &cents, 0, 1},
      {"dates compare as their texts", &jan, &feb, 0, std::string(jan.GetText()) < feb.GetText() ? -1 : 1},
      {"empty text last", &empty, &text2, 0, 1},
      {"empty text last, descending too", &text2, &empty, UG_SORT_DESCENDING, 1},
      {"equal", &ten, &ten, UG_SORT_DESCENDING, 0},
  };
  for (auto& k : cases) EXPECT_EQ(grid.CompareCells(k.a, k.b, k.flags), k.expected) << k.name;
}

TEST_F(ClipboardTest, SortAndSearchTranslateGridColumns) {
  // Grid column 0 shows data-source column 3 after a move.
  ASSERT_EQ(grid.MoveColPosition(3, 0, TRUE), 0);
  // Moving grid column 3 to position 0 makes grid column 0 show d, h, l, p. z then replaces d in
  // row 0, so ascending order is h, l, p, z and row 0's a ends up in row 3.
  grid.SetTextOf(0, 0, "z");
  ASSERT_EQ(grid.SortBy(0, UG_SORT_ASCENDING), 0);
  std::vector<std::string> first;
  for (long r = 0; r < 4; ++r) first.push_back(grid.QuickGetText(0, r));
  EXPECT_EQ(first, (std::vector<std::string>{"h", "l", "p", "z"}));
  EXPECT_EQ(grid.QuickGetText(1, 3), "a"); // rows move whole
  std::string text = "L";
  int col = 0;
  long row = -1;
  // The search for "L" lands on the cell holding l, now in row 1, and reports data-source column 3
  // rather than grid column 0.
  ASSERT_EQ(grid.FindNext(&text, &col, &row, 2), 0);
  EXPECT_EQ(col, 3) << "a data-source column comes back";
  EXPECT_EQ(row, 1);
  text = "nothing";
  col = 0;
  // Text that is nowhere in the grid makes the search answer nonzero.
  EXPECT_NE(grid.FindFirst(&text, &col, &row, 1 | 8), 0);
}
} // namespace
