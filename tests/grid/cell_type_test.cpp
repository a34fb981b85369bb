// The normal cell type's drawing and measuring, checked in an off-screen bitmap.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "offscreen_grid.h"

namespace {
class CellTypeTest : public offscreen_grid_test {
protected:
  static bool same_pixels(const pixel_image& a, const pixel_image& b, const CRect& r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (a.at(x, y) != b.at(x, y)) return false;
    return true;
  }
};

// Which texts run on into the empty cell to their right: (case, change to the source cell, runs on).
struct overflow_case {
  const char* name;
  std::function<void(CUGCell&)> change;
  bool runs_on;
};

class Overflow : public CellTypeTest, public ::testing::WithParamInterface<overflow_case> {};

TEST_P(Overflow, OnlyLeftAlignedPlainTextRunsOn) {
  const overflow_case& k = GetParam();
  grid.SetColWidth(0, 40);
  CUGCell c;
  c.SetText("A long text that runs on");
  k.change(c);
  // Without an alignment anywhere the column's default cell must not supply one either.
  if (!c.IsPropertySet(UGCELL_ALIGNMENT_SET)) grid.m_GI->m_colInfo[0].colDefault->ClearProperty(UGCELL_ALIGNMENT_SET);
  grid.SetCell(0, 1, &c);
  pixel_image img = paint();
  EXPECT_FALSE(ink_in(img, inner(0, 1), window).empty()) << k.name;
  EXPECT_EQ(!ink_in(img, inner(1, 1), window).empty(), k.runs_on) << k.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Overflow,
    ::testing::Values(overflow_case{"left", [](CUGCell& c) { c.SetAlignment(UG_ALIGNLEFT | UG_ALIGNVCENTER); }, true},
                      overflow_case{"right", [](CUGCell& c) { c.SetAlignment(UG_ALIGNRIGHT); }, false},
                      overflow_case{"centre", [](CUGCell& c) { c.SetAlignment(UG_ALIGNCENTER); }, false},
                      overflow_case{"style bit", [](CUGCell& c) { c.SetCellTypeStyle(UGCT_NORMALSINGLELINE); }, false},
                      overflow_case{"joined", [](CUGCell& c) { c.SetJoinInfo(TRUE, 0, 0); }, false},
                      overflow_case{"no alignment", [](CUGCell& c) { c.ClearProperty(UGCELL_ALIGNMENT_SET); }, false}));

TEST_F(CellTypeTest, ANumberStopsATextRunningOn) {
  grid.SetColWidth(0, 40);
  grid.SetNumberOf(1, 1, 42);
  pixel_image alone = paint();
  ASSERT_FALSE(ink_in(alone, inner(1, 1), window).empty());
  grid.SetTextOf(0, 1, "A long text that would run on");
  pixel_image both = paint();
  // The number shows exactly as without the text, and the text does not go on past it.
  EXPECT_TRUE(same_pixels(alone, both, inner(1, 1)));
  EXPECT_TRUE(ink_in(both, inner(2, 1), window).empty());
}

TEST_F(CellTypeTest, ATextRunsOnAfterItsColumnWasMoved) {
  grid.SetTextOf(2, 1, "A long text that runs on past its cell");
  ASSERT_EQ(grid.MoveColPosition(2, 0, TRUE), 0); // data-source column 2 now shows first
  grid.SetColWidth(0, 40);
  pixel_image img = paint();
  EXPECT_FALSE(ink_in(img, inner(0, 1), window).empty());
  EXPECT_FALSE(ink_in(img, inner(1, 1), window).empty());
}

TEST_F(CellTypeTest, AnEmptyCellPastTheEndOfARunShowsItsOwnBackground) {
  grid.SetColWidth(0, 40);
  grid.SetTextOf(0, 1, "A text of some length");
  grid.SetBackColorOf(3, 1, RGB(0, 0, 200));
  pixel_image img = paint();
  ASSERT_FALSE(ink_in(img, inner(1, 1), window).empty());
  CRect far = inner(3, 1);
  EXPECT_EQ(img.at(far.left + 1, far.top + 1), RGB(0, 0, 200));
  EXPECT_EQ(ink_in(img, far, RGB(0, 0, 200)).count, 0);
}

// Records what the background drawing is told.
struct recording_type : CUGCellType {
  std::vector<std::pair<int, long>> backgrounds;
  void DrawCellBackground(CDC* dc, CRect* rect, COLORREF color, long row, int col, CUGCell* cell, BOOL current,
                          BOOL selected) override {
    if (cell) backgrounds.emplace_back(col, row);
    CUGCellType::DrawCellBackground(dc, rect, color, row, col, cell, current, selected);
  }
};

TEST_F(CellTypeTest, TheBackgroundHearsTheCellsColumnAndRow) {
  recording_type type;
  int index = grid.AddCellType(&type);
  grid.SetCellTypeOf(3, 2, index);
  paint();
  EXPECT_EQ(type.backgrounds, (std::vector<std::pair<int, long>>{{3, 2}}));
  grid.RemoveCellType(index);
}

// A bitmap file of two colour halves (left red, right blue).
std::string two_colour_bitmap(int width, int height) {
  pixel_image img;
  img.width = width;
  img.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.pixels.push_back(x < width / 2 ? RGB(255, 0, 0) : RGB(0, 0, 255));
  std::string path = testing::TempDir() + "cell_type_bitmap_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
  EXPECT_TRUE(img.save_png(path));
  return path;
}

TEST_F(CellTypeTest, BitmapsKeepTheirSizeOrShrinkToTheRow) {
  grid.SetRowHeight(1, 20);
  CBitmap wide, tall;
  ASSERT_TRUE(wide.LoadFile(two_colour_bitmap(30, 10)));
  ASSERT_TRUE(tall.LoadFile(two_colour_bitmap(10, 40)));
  grid.SetColWidth(1, 20); // room for 15 of the wide bitmap's 30 columns
  grid.SetBitmapOf(1, 1, &wide);
  grid.SetBitmapOf(3, 1, &tall);
  pixel_image img = paint();
  const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
  // Own size, vertically centred and cut at the right: only its red half shows.
  CRect w = inner(1, 1);
  int top = w.top + (w.Height() - 10) / 2;
  EXPECT_EQ(img.at(w.left + 2, top), red);
  EXPECT_EQ(img.at(w.left + 2, top + 9), red);
  EXPECT_NE(img.at(w.left + 2, top - 1), red);
  EXPECT_NE(img.at(w.left + 2, top + 10), red);
  EXPECT_EQ(ink_in(img, w, blue, 60).count, w.Width() * w.Height()) << "a squeezed bitmap shows its blue half";
  // Taller than the row less 4: scaled to that height, 2 pixels from the top.
  CRect t = inner(3, 1);
  EXPECT_NE(img.at(t.left + 2, t.top + 1), red);
  EXPECT_EQ(img.at(t.left + 2, t.top + 2), red);
  EXPECT_EQ(img.at(t.left + 2, t.bottom - 3), red);
  EXPECT_NE(img.at(t.left + 2, t.bottom - 2), red);
}

TEST_F(CellTypeTest, BestSizeIsThatOfTheText) {
  CBitmapDC dc(10, 10);
  const std::string line = "one line that is wider than the column";
  const int line_width = dc.GetTextExtent(line).cx;
  struct size_case {
    const char* name;
    long style;
    bool label_only;
    int width;
  } cases[] = {
      {"single line", 0, false, line_width + 6},
      {"multi-line is not wrapped at the column", UGCT_NORMALMULTILINE, false, line_width + 6},
      {"a label is no text", UGCT_NORMALLABELTEXT, true, 6},
  };
  for (const auto& k : cases) {
    CUGCell c;
    if (k.label_only) c.SetLabel(line);
    else c.SetText(line);
    if (k.style) c.SetCellTypeStyle(k.style);
    CSize size(75, 20);
    grid.m_normalCellType.MeasureCell(&dc, &size, &c);
    EXPECT_EQ(size.cx, k.width) << k.name;
  }
}
} // namespace

namespace {
// What a border leaves inside the cell: (border bits, grid lines, 3-D depth, insets left, top, right, bottom).
struct border_case {
  short border;
  BOOL grid_lines;
  int depth;
  int left, top, right, bottom;
};

TEST_F(CellTypeTest, BordersLeaveTheRectangleInsideThem) {
  const border_case cases[] = {
      {0, TRUE, 1, 0, 0, 1, 1},                                   // grid lines count as thin lines
      {0, FALSE, 1, 0, 0, 0, 0},                                  // the whole cell
      {UG_BDR_LTHIN | UG_BDR_TTHIN, FALSE, 1, 1, 1, 0, 0},
      {UG_BDR_LMEDIUM | UG_BDR_BMEDIUM, TRUE, 1, 2, 0, 1, 2},
      {UG_BDR_RTHICK, TRUE, 1, 0, 0, 3, 1},
      {UG_BDR_LTHIN | UG_BDR_LTHICK, FALSE, 1, 3, 0, 0, 0},       // the widest line decides
      {UG_BDR_RECESSED, TRUE, 2, 2, 2, 2, 2},                     // no grid lines under a 3-D frame
      {short(UG_BDR_LTHICK | UG_BDR_RAISED), FALSE, 1, 1, 1, 1, 1}, // the 3-D frame decides
  };
  CBitmapDC dc(100, 40);
  for (const auto& k : cases) {
    grid.EnableGridLines(k.grid_lines);
    grid.Set3DBorderDepth(k.depth);
    CUGCell c;
    if (k.border) c.SetBorder(k.border);
    CRect cell(10, 5, 90, 35), out;
    grid.m_normalCellType.DrawCellBorder(&dc, &cell, &out, &c);
    EXPECT_EQ(out, CRect(10 + k.left, 5 + k.top, 90 - k.right, 35 - k.bottom)) << "border " << k.border;
  }
}
} // namespace
