// The cell area's drawing, checked pixel by pixel in an off-screen bitmap.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ug_heading.h"
#include "offscreen_grid.h"

namespace {
// Adds cell(), which returns the whole rect from GetCellRect with its grid lines, and a static
// inner() that trims any given rect; the using-declaration keeps the base inner(col, row)
// callable, because declaring a same-named member here would otherwise hide it.
class PaintTest : public offscreen_grid_test {
protected:
  using offscreen_grid_test::inner;
  CRect cell(int col, long row) {
    CRect r;
    grid.GetCellRect(col, row, &r);
    return r;
  }
  // Trims one pixel off the right and bottom because a cell's grid line lies on its own last
  // column and row. For example, a rect spanning 100..175 becomes 100..174.
  static CRect inner(CRect r) { // the cell without its grid lines
    r.right -= 1;
    r.bottom -= 1;
    return r;
  }
};

// With lines on, the pixels at right - 1 and bottom - 1 take the line colour and the inside takes
// the window colour. The pixel just left of a cell belongs to its neighbour's line. After
// EnableGridLines(FALSE) and a repaint, that line pixel turns to the window colour.
TEST_F(PaintTest, GridLinesOnTheRightAndBottomOfEveryCell) {
  pixel_image img = paint();
  const COLORREF line = RGB(220, 220, 220);
  CRect c = cell(1, 2);
  EXPECT_EQ(img.at(c.right - 1, c.top + 5), line);
  EXPECT_EQ(img.at(c.left + 5, c.bottom - 1), line);
  EXPECT_EQ(img.at(c.left + 5, c.top + 5), window);
  EXPECT_EQ(img.at(c.left - 1, c.top + 5), line); // the left neighbour's right line
  grid.EnableGridLines(FALSE);
  img = paint();
  EXPECT_EQ(img.at(c.right - 1, c.top + 5), window);
  // Past the last column and row the area keeps the section's back colour.
  CRect last = cell(5, 7);
  // Sampled 10 pixels past the last cell, along the bitmap's top row and left column, so neither
  // point falls on a cell.
  EXPECT_EQ(img.at(last.right + 10, 5), window);
  EXPECT_EQ(img.at(5, last.bottom + 10), window);
}

// Alignment bits and where the text's ink must lie within a tall, wide cell.
struct align_case {
  // Alignment bits are passed unchanged to SetAlignmentOf.
  short align;
  const char* name;
  int where_x; // -1 left, 0 centre, 1 right
  int where_y; // -1 top, 0 centre, 1 bottom
};

class Alignment : public PaintTest, public ::testing::WithParamInterface<align_case> {};

// Column 1 is widened to 200 and row 1 raised to 80 so that the ink of "Mm" can visibly move;
// ink_in boxes every pixel inside the trimmed rect that differs from the window colour.
TEST_P(Alignment, PlacesTheText) {
  const align_case& k = GetParam();
  grid.SetColWidth(1, 200);
  grid.SetRowHeight(1, 80);
  grid.SetTextOf(1, 1, "Mm");
  grid.SetAlignmentOf(1, 1, k.align);
  pixel_image img = paint();
  CRect r = inner(cell(1, 1));
  ink_box ink = ink_in(img, r, window);
  ASSERT_FALSE(ink.empty()) << k.name;
  // The expected horizontal margin is 4 pixels from the trimmed edges. With a trimmed rect of
  // 100..299, left text should start near 104 and right text should end near 295.
  const int margin = 4;
  switch (k.where_x) {
    case -1: EXPECT_NEAR(ink.left, r.left + margin, 2) << k.name; break;
    case 0: EXPECT_NEAR(ink.centre_x(), (r.left + r.right + 1) / 2, 3) << k.name; break;
    default: EXPECT_NEAR(ink.right, r.right + 1 - margin - 1, 2) << k.name; break;
  }
  // The vertical checks are looser than the horizontal ones. Top or bottom ink only has to fall
  // within 12 pixels of that edge, and centred ink within 4 pixels of the middle.
  switch (k.where_y) {
    case -1: EXPECT_LT(ink.top, r.top + 12) << k.name; break;
    case 0: EXPECT_NEAR(ink.centre_y(), (r.top + r.bottom) / 2, 4) << k.name; break;
    default: EXPECT_GT(ink.bottom, r.bottom - 12) << k.name; break;
  }
}

// The "no bits" case expects a zero alignment to draw like left and top.
INSTANTIATE_TEST_SUITE_P(Cases, Alignment,
                         ::testing::Values(align_case{UG_ALIGNLEFT | UG_ALIGNTOP, "left top", -1, -1},
                                           align_case{0, "no bits", -1, -1},
                                           align_case{UG_ALIGNCENTER | UG_ALIGNVCENTER, "centre", 0, 0},
                                           align_case{UG_ALIGNRIGHT | UG_ALIGNBOTTOM, "right bottom", 1, 1},
                                           align_case{UG_ALIGNRIGHT | UG_ALIGNVCENTER, "right middle", 1, 0}));

// Each set border bit draws inward from its side in the cell's pen: thin is 1 pixel, medium 2 and
// thick 3. The side without a bit keeps the ordinary grid line. Set3DBorderDepth(2) sets the depth
// of the recessed frame on cell (4, 2).
TEST_F(PaintTest, BordersAreDrawnInsideTheCell) {
  CPen red(PS_SOLID, 1, RGB(255, 0, 0));
  grid.SetBorderOf(2, 2, short(UG_BDR_LTHIN | UG_BDR_TMEDIUM | UG_BDR_RTHICK));
  grid.SetBorderPenOf(2, 2, &red);
  grid.Set3DBorderDepth(2);
  grid.SetBorderOf(4, 2, UG_BDR_RECESSED);
  pixel_image img = paint();
  CRect c = cell(2, 2);
  int mid_y = (c.top + c.bottom) / 2, mid_x = (c.left + c.right) / 2;
  EXPECT_EQ(img.at(c.left, mid_y), RGB(255, 0, 0));
  EXPECT_EQ(img.at(c.left + 1, mid_y), window);
  EXPECT_EQ(img.at(mid_x, c.top), RGB(255, 0, 0));
  EXPECT_EQ(img.at(mid_x, c.top + 1), RGB(255, 0, 0));
  EXPECT_EQ(img.at(mid_x, c.top + 2), window);
  // The thick right border covers right - 1, where the grid line would otherwise be drawn, so the
  // border replaces that line.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(img.at(c.right - i, mid_y), RGB(255, 0, 0));
  EXPECT_EQ(img.at(mid_x, c.bottom - 1), RGB(220, 220, 220)); // no bottom bit: the grid line
  // A recessed frame two pixels deep: shadow on the top and left, highlight on the others.
  CRect d = cell(4, 2);
  // The depth of 2 shows as the shadow at both left and left + 1. The highlight is checked at
  // right - 2 and bottom - 1.
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  EXPECT_EQ(img.at(d.left, (d.top + d.bottom) / 2), shadow);
  EXPECT_EQ(img.at(d.left + 1, (d.top + d.bottom) / 2), shadow);
  EXPECT_EQ(img.at((d.left + d.right) / 2, d.top + 1), shadow);
  EXPECT_EQ(img.at(d.right - 2, (d.top + d.bottom) / 2), light);
  EXPECT_EQ(img.at((d.left + d.right) / 2, d.bottom - 1), light);
}

// Both corners of SelectRange(3, 3, 4, 5) are inclusive, and the cells just outside it are not
// highlighted. Backgrounds are sampled 2 pixels inside each cell, away from its lines and borders.
TEST_F(PaintTest, CurrentCellAndSelectionColours) {
  grid.SetMultiSelect(TRUE);
  grid.GotoCell(1, 1);
  grid.SelectRange(3, 3, 4, 5);
  pixel_image img = paint();
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  auto back_of = [&](int col, long row) { CRect r = cell(col, row); return img.at(r.left + 2, r.top + 2); };
  EXPECT_EQ(back_of(1, 1), window); // current-cell style 1 does not highlight
  EXPECT_EQ(back_of(3, 3), highlight);
  EXPECT_EQ(back_of(4, 5), highlight);
  EXPECT_EQ(back_of(5, 5), window);
  EXPECT_EQ(back_of(3, 6), window);
  // Current-cell style 2 gives the current cell the highlight colour. SetHighlightBackColorOf
  // replaces the selection colour for cell (4, 4) alone.
  grid.SetCurrentCellStyle(2);
  grid.SetHighlightBackColorOf(4, 4, RGB(0, 128, 0));
  img = paint();
  EXPECT_EQ(back_of(1, 1), highlight);
  EXPECT_EQ(back_of(4, 4), RGB(0, 128, 0));
}

// A disabled cell keeps the window background even while selected. Its text is drawn grey, with
// red and blue equal and red near 140.
TEST_F(PaintTest, DisabledCellsDrawGreyTextEvenWhenSelected) {
  grid.SetMultiSelect(TRUE);
  grid.SetTextOf(2, 2, "WWWW");
  grid.SetCellTypeStyleOf(2, 2, UGCT_DISABLED);
  grid.SelectRange(2, 2, 2, 2);
  pixel_image img = paint();
  CRect r = inner(cell(2, 2));
  EXPECT_EQ(img.at(r.left + 1, r.top + 1), window);
  COLORREF dark = darkest_in(img, r);
  EXPECT_NEAR(GetRValue(dark), 140, 20);
  EXPECT_EQ(GetRValue(dark), GetBValue(dark));
}

// Left-aligned text in the 40-pixel column 0 spills into the empty cells to its right.
// Right-aligned text does not. Turning cell overlap off clips the left-aligned text to its own
// cell as well.
TEST_F(PaintTest, LeftAlignedTextRunsOnIntoEmptyCells) {
  grid.SetColWidth(0, 40);
  grid.SetTextOf(0, 1, "A long text that overflows");
  grid.SetAlignmentOf(0, 1, UG_ALIGNLEFT);
  grid.SetTextOf(0, 3, "A long text that is clipped");
  grid.SetAlignmentOf(0, 3, UG_ALIGNRIGHT);
  pixel_image img = paint();
  EXPECT_FALSE(ink_in(img, inner(cell(1, 1)), window).empty());
  EXPECT_FALSE(ink_in(img, inner(cell(2, 1)), window).empty());
  EXPECT_TRUE(ink_in(img, inner(cell(1, 3)), window).empty());
  grid.EnableCellOverlap(FALSE);
  img = paint();
  EXPECT_TRUE(ink_in(img, inner(cell(1, 1)), window).empty());
}

// After LockColumns(2) and SetLeftCol(10), column 10 starts exactly where locked column 1 ends.
// The last pixel column of the locked area, at y = 30, is drawn black.
TEST_F(PaintTest, LockedColumnsAreDrawnFirstAndMarked) {
  grid.SetColCount(20, FALSE);
  for (int c = 0; c < 20; ++c) grid.SetTextOf(c, 0, "c" + std::to_string(c));
  grid.LockColumns(2);
  grid.SetLeftCol(10);
  pixel_image img = paint();
  CRect locked = cell(1, 0), scrolled = cell(10, 0);
  EXPECT_EQ(locked.right, scrolled.left);
  EXPECT_EQ(img.at(locked.right - 1, 30), RGB(0, 0, 0));
  EXPECT_EQ(grid.GetRightCol() > 10, true);
  // The text of column 10 stands right after the locked ones.
  EXPECT_FALSE(ink_in(img, inner(scrolled), window).empty());
}

// With a threshold of 0, ink_in counts every pixel that differs at all from the window colour; a
// grid with zero columns and rows must leave none.
TEST_F(PaintTest, AnEmptySheetPaintsOnlyTheBackground) {
  grid.SetColCount(0, FALSE);
  grid.SetRowCount(0, FALSE);
  pixel_image img = paint();
  EXPECT_EQ(ink_in(img, CRect(0, 0, img.width, img.height), window, 0).count, 0);
}

// After JoinCells(1, 1, 3, 2), GetCellRect for (1, 1) returns the union of columns 1 to 3 and rows
// 1 to 2. The expected rect is built from the edges of cells in other rows and columns.
TEST_F(PaintTest, JoinedCellsAreDrawnOnce) {
  grid.JoinCells(1, 1, 3, 2);
  grid.SetTextOf(1, 1, "joined");
  grid.SetBackColorOf(1, 1, RGB(200, 0, 200));
  pixel_image img = paint();
  CRect whole = cell(1, 1);
  EXPECT_EQ(whole, CRect(cell(1, 0).left, cell(0, 1).top, cell(3, 0).right, cell(0, 2).bottom));
  // One background over the whole range: no grid line between its columns.
  EXPECT_EQ(img.at(cell(2, 0).left - 1, whole.top + 5), RGB(200, 0, 200));
}

// DrawOffscreen also draws the headings, whereas paint() prints only the cell area. The top
// heading has a button-face fill whose left edge shows the raised highlight.
TEST_F(PaintTest, HeadingsAndCornerDrawnOffscreen) {
  grid.SetTextOf(0, -1, "Name");
  grid.SetTextOf(-1, 0, "1");
  CBitmapDC dc(640, 480);
  grid.DrawOffscreen(&dc);
  pixel_image img = dc.snapshot();
  // Writes a PNG file to the current working directory on every run.
  img.save_png("grid_offscreen.png"); // kept beside the test for a look
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const CRect& top = grid.m_GI->m_topHdgRect;
  EXPECT_EQ(img.at(top.left + 30, top.top + 3), face);
  EXPECT_FALSE(ink_in(img, CRect(top.left + 2, top.top + 2, top.left + 73, top.bottom - 2), face).empty());
  EXPECT_EQ(img.at(top.left, top.top + 5), GetSysColor(COLOR_BTNHIGHLIGHT)); // raised frame
  const CRect& side = grid.m_GI->m_sideHdgRect;
  EXPECT_FALSE(ink_in(img, CRect(side.left + 2, side.top + 2, side.right - 2, side.top + 18), face).empty());
  EXPECT_EQ(img.at(grid.m_GI->m_gridRect.left + 5, grid.m_GI->m_gridRect.top + 5), window);
}

// AddFont returns the same index for an equal height, weight and face. That font then needs two
// RemoveFont calls before GetFont gives null, and a third call returns 1. A face name of 40
// characters reads back empty.
TEST_F(PaintTest, FontsAreSharedByDescription) {
  int a = grid.AddFont(-14, 700, "DejaVu Sans");
  int b = grid.AddFont(-14, 700, "DejaVu Sans");
  EXPECT_EQ(a, b);
  EXPECT_NE(grid.AddFont(-12, 400, "DejaVu Sans"), a);
  EXPECT_EQ(grid.RemoveFont(a), 0);
  EXPECT_NE(grid.GetFont(a), nullptr);
  EXPECT_EQ(grid.RemoveFont(a), 0);
  EXPECT_EQ(grid.GetFont(a), nullptr);
  EXPECT_EQ(grid.RemoveFont(a), 1);
  LOGFONT lf;
  lf.lfHeight = -12;
  lf.lfFaceName = std::string(40, 'x'); // too long: an empty face name instead
  int c = grid.AddFont(lf);
  LOGFONT back;
  ASSERT_NE(grid.GetFont(c), nullptr);
  grid.GetFont(c)->GetLogFont(&back);
  EXPECT_EQ(back.lfFaceName, "");
  EXPECT_EQ(grid.AddBitmap("/no/such/file.bmp"), -1);
}

// sized_log records each width handed to OnColSized. A double click on column 1's right border in
// the top heading widens the column to fit its text, and the last recorded width equals the final
// width. With m_userBestSizeFlag at 0, the same double click leaves the width at 75.
TEST_F(PaintTest, DoubleClickOnAHeadingBorderFitsTheColumn) {
  struct sized_log : CUGCtrl {
    std::vector<int> sized;
    void OnColSized(int, int* w) override { sized.push_back(*w); }
  } g;
  g.OnSize(0, 640, 480);
  g.EnablePainting(TRUE);
  g.SetColCount(4, FALSE);
  g.SetRowCount(4, FALSE);
  g.SetTextOf(1, 0, "a text much wider than the column");
  CRect border;
  g.m_CUGTopHdg->GetCellRect(1, -1, &border);
  g.m_CUGTopHdg->OnLButtonDblClk(0, CPoint(border.right, 5));
  EXPECT_GT(g.GetColWidth(1), 75);
  ASSERT_FALSE(g.sized.empty());
  EXPECT_EQ(g.sized.back(), g.GetColWidth(1));
  g.m_GI->m_userBestSizeFlag = 0;
  g.SetColWidth(1, 75);
  g.m_CUGTopHdg->OnLButtonDblClk(0, CPoint(border.right, 5));
  EXPECT_EQ(g.GetColWidth(1), 75);
}

// Measuring a cell with no text gives 6 by 2, and text adds its extent to that 6.
// AutoSizeColumns(0, 0, 0, 0) returns 0 and widens column 0 to fit its long text.
TEST_F(PaintTest, MeasuredSizes) {
  CBitmapDC dc(10, 10);
  CUGCell empty;
  CSize size(75, 20);
  grid.m_normalCellType.MeasureCell(&dc, &size, &empty);
  EXPECT_EQ(size, CSize(6, 2));
  CUGCell text;
  text.SetText("Hello");
  size = CSize(75, 20);
  grid.m_normalCellType.MeasureCell(&dc, &size, &text);
  EXPECT_EQ(size.cx, dc.GetTextExtent("Hello").cx + 6);
  grid.SetTextOf(0, 0, "A rather long text for the first column");
  EXPECT_EQ(grid.AutoSizeColumns(0, 0, 0, 0), 0);
  EXPECT_GT(grid.GetColWidth(0), 150);
}
} // namespace
