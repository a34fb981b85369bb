#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_mem.h"
#include "locale_fixture.h"

namespace {
// A control that owns the memory source under test and records the comparisons it answers.
class MemTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ctrl.SetColCount(10, FALSE);
    ctrl.SetRowCount(10, FALSE);
    mem = ctrl.m_GI->m_CUGMem.get();
  }
  void put(int col, long row, const std::string& text) {
    CUGCell c;
    c.SetText(text);
    mem->SetCell(col, row, &c);
  }
  void put_number(int col, long row, double v) {
    CUGCell c;
    c.SetNumber(v);
    mem->SetCell(col, row, &c);
  }
  std::string get(int col, long row) {
    CUGCell c;
    c.SetPropertyFlags(0);
    if (mem->GetCell(col, row, &c) != 0) return "<none>";
    const char* t = c.GetText();
    return t ? t : "<empty>";
  }
  std::vector<std::string> column(int col, long rows) {
    std::vector<std::string> out;
    for (long r = 0; r < rows; ++r) out.push_back(get(col, r));
    return out;
  }
  CUGCtrl ctrl;
  CUGMem* mem = nullptr;
};

TEST_F(MemTest, WritingCreatesTheRowsAndCellsOnTheWay) {
  put(5, 3, "x");
  EXPECT_EQ(get(5, 3), "x");
  CUGCell c;
  EXPECT_EQ(mem->GetCell(2, 3, &c), 1); // a node without a cell
  EXPECT_EQ(mem->GetCell(9, 3, &c), 1); // beyond the row's end
  EXPECT_EQ(mem->GetCell(5, 7, &c), 1); // beyond the last row
  EXPECT_EQ(mem->GetCell(0, 0, &c), 1);
  EXPECT_EQ(mem->GetLastRow(), 3);
}

TEST_F(MemTest, EmptyStoreAnswers) {
  CUGCell c;
  EXPECT_EQ(mem->GetLastRow(), 0);
  EXPECT_EQ(mem->InsertRow(0), 1);
  EXPECT_EQ(mem->InsertCol(0), 1);
  EXPECT_EQ(mem->DeleteCol(0), 1);
  EXPECT_EQ(mem->DeleteCell(0, 0), 1);
  EXPECT_EQ(mem->GetCell(0, 0, &c), 1);
  EXPECT_EQ(mem->DeleteRow(4), 0);
  int cols[] = {0};
  EXPECT_EQ(mem->SortBy(cols, 1, 0), 1);
  int col = 3;
  EXPECT_EQ(mem->GetPrevNonEmptyCol(&col, 0), 1);
}

TEST_F(MemTest, GetAddsPropertiesAndSetReplacesThem) {
  CUGCell stored;
  stored.SetText("t");
  stored.SetBackColor(RGB(1, 2, 3));
  mem->SetCell(0, 0, &stored);
  CUGCell only_text;
  only_text.SetPropertyFlags(0);
  only_text.SetText("u");
  mem->SetCell(0, 0, &only_text);
  CUGCell out;
  out.SetPropertyFlags(0);
  out.SetAlignment(UG_ALIGNRIGHT);
  ASSERT_EQ(mem->GetCell(0, 0, &out), 0);
  EXPECT_STREQ(out.GetText(), "u");
  EXPECT_EQ(out.GetAlignment(), UG_ALIGNRIGHT);
  EXPECT_FALSE(out.IsPropertySet(UGCELL_BACKCOLOR_SET));
}

// Everything a read of the cell hands on, as one text.
std::string describe(CUGCell& c) {
  std::string out = std::to_string(c.GetPropertyFlags()) + "|";
  out += std::string(c.GetText() ? c.GetText() : "") + "|" + std::to_string(c.GetNumber()) + "|";
  out += std::to_string(c.GetDataType()) + "|" + std::to_string(c.GetBackColor()) + "|";
  out += std::to_string(c.GetTextColor()) + "|" + std::to_string(c.GetAlignment()) + "|";
  out += std::to_string(c.GetReadOnly()) + "|" + std::to_string(c.GetParam()) + "|";
  out += std::to_string(c.GetCellType()) + "|" + std::to_string(c.GetExtraMemorySize()) + "|";
  out += std::to_string(int(c.m_useVisualStyle)) + "|";
  out += c.GetSavedCopy() ? std::string(const_cast<CUGCell*>(c.GetSavedCopy())->GetText() ?: "") : "<no copy>";
  return out;
}

// Cells that differ from the sheet's usual cell only by their text are kept as
// text; every other shape must read back as stored, whichever came first.
TEST_F(MemTest, EveryCellShapeReadsBackAsStored) {
  const std::string long_text(300, 'x');
  const std::vector<std::function<void(CUGCell&)>> shapes = {
      [](CUGCell& c) { c.SetText("plain"); },
      [](CUGCell& c) { c.SetText(""); },
      [&](CUGCell& c) { c.SetText(long_text); },
      [](CUGCell& c) { c.SetText("grün <&>"); },
      [](CUGCell& c) { c.SetNumber(12.5); },
      [](CUGCell& c) { c.SetText("back"); c.SetBackColor(RGB(9, 8, 7)); },
      [](CUGCell& c) { c.SetText("read only"); c.SetReadOnly(TRUE); },
      [](CUGCell& c) { c.SetText("param"); c.SetParam(4); },
      [](CUGCell& c) { c.SetText("type"); c.SetCellType(2); },
      [](CUGCell& c) { c.SetText("saved"); c.SaveCopy(); c.SetText("after save"); },
      [](CUGCell& c) { c.SetText("extra"); c.AllocExtraMemory(16); },
      [](CUGCell& c) { c.SetText("no style"); c.m_useVisualStyle = 0; },
      [](CUGCell& c) { c.SetPropertyFlags(0); c.SetText("bare"); },
  };
  // The reference: what a cell stored whole would hand on.
  auto expected = [](const CUGCell& stored) {
    CUGCell whole;
    whole.CopyFrom(&stored);
    CUGCell out;
    out.SetPropertyFlags(0);
    out.MergeFrom(&whole);
    return describe(out);
  };
  auto read = [this](int col, long row) {
    CUGCell out;
    out.SetPropertyFlags(0);
    EXPECT_EQ(mem->GetCell(col, row, &out), 0);
    return describe(out);
  };
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "special cells first" : "plain cell first");
    mem->Empty();
    std::vector<size_t> order(shapes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = reversed ? order.size() - 1 - i : i;
    std::vector<std::string> wanted(shapes.size());
    for (size_t i : order) {
      CUGCell c;
      shapes[i](c);
      wanted[i] = expected(c);
      ASSERT_EQ(mem->SetCell(0, long(i), &c), 0);
    }
    for (size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(read(0, long(i)), wanted[i]) << "shape " << i;
    // Each cell overwritten by the next shape and back: nothing of the old one stays.
    for (size_t i = 0; i < shapes.size(); ++i) {
      CUGCell other, back;
      shapes[(i + 1) % shapes.size()](other);
      shapes[i](back);
      mem->SetCell(1, long(i), &other);
      EXPECT_EQ(read(1, long(i)), expected(other)) << "shape " << i;
      mem->SetCell(1, long(i), &back);
      EXPECT_EQ(read(1, long(i)), expected(back)) << "shape " << i;
    }
  }
}

// Restoring saved cells skips a source that holds none, and still finds the
// one saved cell left among many that lost theirs.
TEST_F(MemTest, RestoreFindsSavedCellsWhereverTheyAre) {
  for (long r = 0; r < 10; ++r) put(0, r, "old " + std::to_string(r));
  EXPECT_FALSE(mem->MayHoldSavedCopies());
  ctrl.SaveCells();
  EXPECT_TRUE(mem->MayHoldSavedCopies());
  for (long r = 0; r < 10; ++r) put(0, r, "new " + std::to_string(r)); // plain cells: copies gone
  for (int c = 1; c < 10; ++c)
    for (long r = 0; r < 10; ++r) mem->DeleteCell(c, r);
  EXPECT_FALSE(mem->MayHoldSavedCopies());
  ctrl.RestoreState(FALSE);
  EXPECT_EQ(get(0, 3), "new 3");

  ctrl.SaveCells();
  ctrl.SetTextOf(0, 3, "changed"); // read, changed, stored: the saved copy travels along
  ctrl.RestoreState(FALSE);
  EXPECT_EQ(get(0, 3), "new 3");
  EXPECT_EQ(get(0, 4), "new 4");
  mem->Empty();
  EXPECT_FALSE(mem->MayHoldSavedCopies());
}

TEST_F(MemTest, HeadingRowsSurviveRowChanges) {
  put(0, -1, "heading");
  for (int r = 0; r < 4; ++r) put(0, r, std::to_string(r));
  EXPECT_EQ(mem->InsertRow(0), 0);
  EXPECT_EQ(get(0, -1), "heading");
  EXPECT_EQ(get(0, 1), "0");
  EXPECT_EQ(get(0, 0), "<none>");
  EXPECT_EQ(mem->DeleteRow(0), 0);
  EXPECT_EQ(column(0, 4), (std::vector<std::string>{"0", "1", "2", "3"}));
  int cols[] = {0};
  EXPECT_EQ(mem->SortBy(cols, 1, UG_SORT_DESCENDING), 0);
  EXPECT_EQ(get(0, -1), "heading");
  EXPECT_EQ(column(0, 4), (std::vector<std::string>{"3", "2", "1", "0"}));
  EXPECT_EQ(mem->InsertRow(4), 1); // just after the last stored row
}

// A heading cell set before the body, as a grid fills its headings first, is
// not the sheet's usual cell: the body's cells of text alone are kept as texts.
TEST_F(MemTest, AHeadingSetFirstLeavesTheBodyKeptAsTexts) {
  CUGCell heading;
  heading.SetText("name");
  heading.SetBackColor(RGB(9, 8, 7));
  mem->SetCell(0, -1, &heading);
  for (long r = 0; r < 100; ++r) put(0, r, "row " + std::to_string(r));
  EXPECT_EQ(mem->WholeCells(), 1);
  EXPECT_EQ(get(0, -1), "name");
  EXPECT_EQ(get(0, 50), "row 50");
}

// Jumps between far rows (heading rows while the cursor is deep in the sheet) after
// every kind of structural change answer what a plain list of rows would hold.
TEST_F(MemTest, FarJumpsAgreeWithAPlainListAfterChanges) {
  std::vector<std::string> model; // model[i] is row (i - heads)
  long heads = 0;
  auto check = [&](const char* step) {
    for (long r = long(model.size()) - heads - 1; r >= -heads; r -= 7) // far jumps, bottom up
      ASSERT_EQ(get(0, r), model[size_t(r + heads)]) << step << " row " << r;
    for (long r = -heads; r < long(model.size()) - heads; ++r)
      ASSERT_EQ(get(0, r), model[size_t(r + heads)]) << step << " row " << r;
  };
  for (long r = 0; r < 300; ++r) {
    put(0, r, "r" + std::to_string(r));
    model.push_back("r" + std::to_string(r));
  }
  put(0, -2, "h2");
  model.insert(model.begin(), {"h2", "<none>"});
  heads = 2;
  put(0, -1, "h1");
  model[1] = "h1";
  check("written");
  ASSERT_EQ(mem->InsertRow(150), 0);
  model.insert(model.begin() + 150 + heads, "<none>");
  check("inserted");
  ASSERT_EQ(mem->DeleteRow(0), 0);
  model.erase(model.begin() + heads);
  ASSERT_EQ(mem->DeleteRow(299), 0);
  model.erase(model.begin() + 299 + heads);
  check("deleted");
  // A block at once: rows numbered as before any went, one past the stored rows ignored.
  const std::vector<long> block{0, 5, 6, 7, 150, 296, 297, 400};
  ASSERT_EQ(mem->DeleteRows(block), 0);
  for (auto it = block.rbegin(); it != block.rend(); ++it)
    if (*it + heads < long(model.size())) model.erase(model.begin() + *it + heads);
  check("deleted at once");
  int cols[] = {0};
  ASSERT_EQ(mem->SortBy(cols, 1, UG_SORT_DESCENDING), 0);
  std::stable_sort(model.begin() + heads, model.end(), [](const std::string& a, const std::string& b) {
    if (a == "<none>" || b == "<none>") return a == "<none>" && b != "<none>"; // blanks first when descending
    return a > b;
  });
  check("sorted");
  EXPECT_EQ(mem->GetLastRow(), long(model.size()) - heads - 1);
  mem->Empty();
  EXPECT_EQ(get(0, -1), "<none>");
  EXPECT_EQ(mem->GetLastRow(), 0);
}

TEST_F(MemTest, ColumnsInsertAndDelete) {
  for (int c = 0; c < 4; ++c) put(c, 0, "c" + std::to_string(c));
  put(1, 1, "short");
  ASSERT_EQ(mem->InsertCol(1), 0);
  EXPECT_EQ(get(0, 0), "c0");
  EXPECT_EQ(get(1, 0), "<none>");
  EXPECT_EQ(get(2, 0), "c1");
  EXPECT_EQ(get(4, 0), "c3");
  EXPECT_EQ(get(2, 1), "short");
  ASSERT_EQ(mem->DeleteCol(1), 0);
  EXPECT_EQ(get(1, 0), "c1");
  // The last node of a row loses its cell but stays.
  ASSERT_EQ(mem->DeleteCol(3), 0);
  EXPECT_EQ(get(3, 0), "<none>");
  put(4, 0, "after");
  EXPECT_EQ(get(4, 0), "after");
  EXPECT_EQ(mem->DeleteCell(0, 0), 0);
  EXPECT_EQ(get(0, 0), "<none>");
  EXPECT_EQ(mem->DeleteCell(0, 9), 1);
}

TEST_F(MemTest, InsertColFollowsTheColumnTable) {
  for (int c = 0; c < 6; ++c) put(c, 0, "c" + std::to_string(c));
  // Grid column 4 shows data-source column 2.
  ctrl.SetColTranslation(4, 2);
  ctrl.SetColTranslation(2, 4);
  ASSERT_EQ(mem->InsertCol(2), 0);
  EXPECT_EQ(get(4, 0), "<none>");
  EXPECT_EQ(get(5, 0), "c4");
  EXPECT_EQ(ctrl.GetColTranslation(4), 2);
  EXPECT_EQ(ctrl.GetColTranslation(2), 5);
  EXPECT_EQ(ctrl.GetColTranslation(5), 6);
}

TEST_F(MemTest, SortIsStableAndUsesTheControlsComparison) {
  const char* names[] = {"b", "a", "b", "a", "c"};
  for (int r = 0; r < 5; ++r) {
    put(0, r, names[r]);
    put(1, r, std::to_string(r));
  }
  put(0, 5, "");
  put(1, 5, "5");
  put(1, 6, "6"); // no key cell stored at all: sorts like a blank one
  put(1, 7, "7");
  put(0, 7, "a");
  int cols[] = {0};
  ASSERT_EQ(mem->SortBy(cols, 1, 0), 0);
  EXPECT_EQ(column(1, 8), (std::vector<std::string>{"1", "3", "7", "0", "2", "4", "5", "6"}));
  // Numbers compare as numbers, texts by code.
  for (int r = 0; r < 3; ++r) put_number(2, r, std::vector<double>{10, 2, 33}[size_t(r)]);
  int by_number[] = {2};
  mem->SortBy(by_number, 1, 0);
  EXPECT_EQ(column(2, 3), (std::vector<std::string>{"2", "10", "33"}));
}

TEST_F(MemTest, SortOfManyRowsKeepsEveryRow) {
  for (int r = 0; r < 250; ++r) put(0, r, std::string(1, char('a' + (r * 7) % 26)) + std::to_string(1000 + r));
  int cols[] = {0};
  ASSERT_EQ(mem->SortBy(cols, 1, 0), 0);
  std::vector<std::string> sorted = column(0, 250);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  EXPECT_EQ(mem->GetLastRow(), 249);
}

// Searches: (start column, start row, flags, text, found, column, row).
struct find_case {
  int col;
  long row;
  long flags;
  const char* text;
  int result;
  int found_col;
  long found_row;
};

class FindTest : public MemTest, public ::testing::WithParamInterface<find_case> {};

TEST_P(FindTest, WrapsAndMatchesByFlags) {
  ctrl.SetRowCount(3, FALSE);
  ctrl.SetColCount(3, FALSE);
  const char* rows[3][3] = {{"alpha", "Beta", ""}, {"gamma", "beta", "delta"}, {"", "ALPHA", "epsilon"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (*rows[r][c]) put(c, r, rows[r][c]);
  const find_case& k = GetParam();
  std::string text = k.text;
  int col = k.col;
  long row = k.row;
  int rc = k.row == -99 ? mem->FindFirst(&text, &col, &row, k.flags) : mem->FindNext(&text, &col, &row, k.flags);
  EXPECT_EQ(rc, k.result);
  if (rc == 0) {
    EXPECT_EQ(col, k.found_col);
    EXPECT_EQ(row, k.found_row);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindTest,
                         ::testing::Values(find_case{1, -99, 0, "beta", 0, 1, 1},       // whole, case
                                           find_case{1, -99, 2, "beta", 0, 1, 0},       // whole, any case
                                           find_case{0, -99, 8 | 4, "epsilon", 0, 2, 2}, // all columns backwards
                                           find_case{0, -99, 8 | 4, "", 1, 0, 0},       // whole never matches empty
                                           find_case{0, -99, 8 | 1, "", 0, 0, 0},       // partial empty matches first
                                           find_case{0, -99, 8 | 1, "lph", 0, 0, 0},
                                           find_case{0, 0, 8 | 1 | 2, "lph", 0, 1, 2},  // next after the start
                                           find_case{1, 0, 0, "Beta", 0, 1, 0},         // found again after a full wrap
                                           find_case{0, -99, 8, "zeta", 1, 0, 0}));

TEST_F(MemTest, PreviousNonEmptyCell) {
  put(0, 0, "text");
  put(2, 0, "");
  put(3, 0, "more");
  put_number(5, 0, 0); // a number shows a text although none is stored
  struct { int from; int result; int col; } cases[] = {{2, 0, 0}, {3, 0, 0}, {4, 0, 3}, {5, 0, 3}, {6, 0, 5}, {9, 0, 5}, {0, 1, 0}};
  for (auto& k : cases) {
    int col = k.from;
    EXPECT_EQ(mem->GetPrevNonEmptyCol(&col, 0), k.result) << k.from;
    if (k.result == 0) {
      EXPECT_EQ(col, k.col) << k.from;
    }
  }
  int col = 2;
  EXPECT_EQ(mem->GetPrevNonEmptyCol(&col, 5), 1);
}

TEST(DataSourceDefaults, AnswerNotSupportedAndAllow) {
  CUGDataSource ds;
  CUGCell c;
  std::string text;
  int col = 0;
  long row = 0;
  EXPECT_EQ(ds.GetID(), -1);
  EXPECT_EQ(ds.GetCell(0, 0, &c), -1);
  EXPECT_EQ(ds.SetCell(0, 0, &c), -1);
  EXPECT_EQ(ds.InsertRow(0), -1);
  EXPECT_EQ(ds.FindFirst(&text, &col, &row, 0), -1);
  EXPECT_EQ(ds.GetPrevNonEmptyCol(&col, 0), -1);
  EXPECT_EQ(ds.OnCanMoveCurrentCell(0, 0, 1, 1), 1);
  EXPECT_EQ(ds.OnEditBegin(0, 0, nullptr), 1);
  EXPECT_EQ(ds.OnEditEnd(0, 0, nullptr, "", FALSE), 1);
  EXPECT_EQ(ds.OnEditNextCell(0, 0, &col, &row), 1);
}
} // namespace
