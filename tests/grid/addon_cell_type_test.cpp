// The add-on cell types: ellipsis button presses, radio choices, the marquee's steps,
// the labeled type's edit area and what each draws, checked off-screen.
#include <string>
#include <vector>

#include "grid/ug_addon_cell_types.h"
#include "offscreen_grid.h"

namespace {
// Before each test the fixture registers all five add-on types with the grid and keeps the indices
// AddCellType returns, so a test can switch a cell to any of them. Column 1 is widened to 120 and
// row 1 raised to 60, which gives cell (1,1) room for what each type draws.
class AddonTypes : public offscreen_grid_test {
protected:
  void SetUp() override {
    offscreen_grid_test::SetUp();
    ellipsis_index = grid.AddCellType(&ellipsis);
    radio_index = grid.AddCellType(&radio);
    marquee_index = grid.AddCellType(&marquee);
    labeled_index = grid.AddCellType(&labeled);
    sort_index = grid.AddCellType(&sort_arrow);
    grid.SetColWidth(1, 120);
    grid.SetRowHeight(1, 60);
  }
  // Gives the cell's rectangle as the grid lays it out, the same rectangle the tests pass to the
  // types' mouse handlers.
  CRect cell_rect(int col, long row) {
    CRect r;
    grid.GetCellRect(col, row, &r);
    return r;
  }
  // Reads the stored number; the radio type keeps the chosen option's zero-based index there.
  double number(int col, long row) {
    CUGCell c;
    grid.GetCell(col, row, &c);
    return c.GetNumber();
  }
  CUGEllipsisType ellipsis;
  CUGRadioType radio;
  CUGMarqueeType marquee;
  CUGLabeledType labeled;
  CUGSortArrowType sort_arrow;
  int ellipsis_index = 0, radio_index = 0, marquee_index = 0, labeled_index = 0, sort_index = 0;
};

TEST_F(AddonTypes, EllipsisButtonPressDragAndRelease) {
  CRect r = cell_rect(1, 1);
  // Three points: one in the text part, one 5 pixels in from the right edge where the button sits,
  // and one near the top-left corner, off the button.
  CPoint text_part(r.left + 10, r.top + 10), on_button(r.right - 5, r.top + 10), away(r.left + 5, r.top + 5);
  // A press beside the button is not claimed, and neither is the release that follows it.
  EXPECT_FALSE(ellipsis.OnLeftButton(1, 1, 1, &r, &text_part)) << "left of the button";
  EXPECT_FALSE(ellipsis.OnLeftButton(1, 1, 0, &r, &text_part));
  EXPECT_TRUE(ellipsis.OnLeftButton(1, 1, 1, &r, &on_button));
  // Once the pointer leaves the button with the left button held, the move is no longer claimed.
  EXPECT_FALSE(ellipsis.OnMouseMove(1, 1, &away, MK_LBUTTON)) << "dragged off";
  EXPECT_FALSE(ellipsis.OnLeftButton(1, 1, 0, &r, &away)) << "released off the button: no message";
  // A fresh press, a move that stays on the button and a release on it are each claimed.
  EXPECT_TRUE(ellipsis.OnLeftButton(1, 1, 1, &r, &on_button));
  EXPECT_TRUE(ellipsis.OnMouseMove(1, 1, &on_button, MK_LBUTTON));
  EXPECT_TRUE(ellipsis.OnLeftButton(1, 1, 0, &r, &on_button));
  // The edit area stops left of the button: the button's width plus one pixel comes off the right
  // edge.
  CRect edit = r;
  ellipsis.AdjustEditRect(&edit);
  EXPECT_EQ(edit.right, r.right - ellipsis.m_btnWidth - 1);
  // Measuring an empty cell with and without the hide-button style shows that the button's width
  // is the only difference.
  CUGCell plain, hidden;
  hidden.SetCellTypeStyle(UGCT_ELLIPSISHIDEBUTTON);
  CBitmapDC dc(10, 10);
  CSize a(0, 0), b(0, 0);
  ellipsis.MeasureCell(&dc, &a, &plain);
  ellipsis.MeasureCell(&dc, &b, &hidden);
  EXPECT_EQ(a.cx - b.cx, ellipsis.m_btnWidth);
}

TEST_F(AddonTypes, RadioChoicesByClickAndSpace) {
  grid.SetCellTypeOf(1, 1, radio_index);
  grid.SetLabelOf(1, 1, "one\ntwo\nthree"); // the last line has no newline: two options
  grid.SetNumberOf(1, 1, 0);
  CUGCell c;
  grid.GetEffectiveCell(1, 1, &c);
  ASSERT_EQ(CUGRadioType::Options(&c).size(), 2u);
  // Each option takes one line height h, so y = h + 2 lies in the second option and y = 2h + 2
  // lies below both options.
  const int h = radio.LineHeight(&c);
  CRect r = cell_rect(1, 1);
  CPoint second(r.left + 20, r.top + h + 2), third(r.left + 20, r.top + 2 * h + 2);
  // A press on the second line picks option 1 and stores it as the cell's number.
  EXPECT_TRUE(radio.OnLeftButton(1, 1, 1, &r, &second));
  EXPECT_EQ(number(1, 1), 1);
  EXPECT_FALSE(radio.OnLeftButton(1, 1, 1, &r, &third)) << "below the last option";
  EXPECT_FALSE(radio.OnLeftButton(1, 1, 0, &r, &second)) << "a release";
  // Making (1,1) current lets the space press, reported for (4,4), still act on it, while the 'x'
  // press is ignored.
  grid.GotoCell(1, 1);
  UINT space = 32, other = 'x';
  EXPECT_FALSE(radio.OnChar(1, 1, &other));
  EXPECT_TRUE(radio.OnChar(4, 4, &space)) << "works on the current cell";
  EXPECT_EQ(number(1, 1), 0) << "wraps from the last option";
  pixel_image img = paint();
  // Each circle is a square at the start of its option's line, inset 3 pixels; after the wrap,
  // option 0 is chosen, so the first circle carries more ink.
  CRect first_circle(r.left + 3, r.top + 3, r.left + h, r.top + h - 1);
  CRect second_circle(r.left + 3, r.top + h + 3, r.left + h, r.top + 2 * h - 1);
  EXPECT_GT(ink_in(img, first_circle, window).count, ink_in(img, second_circle, window).count) << "the chosen one is filled";
}

TEST_F(AddonTypes, MarqueeStepsAndStartsAgain) {
  grid.SetCellTypeOf(1, 1, marquee_index);
  grid.SetTextOf(1, 1, "run");
  paint(); // shows the visible area, so the view knows its last column and row
  // Each timer tick advances the marquee's step by one, kept in the cell's param, so five ticks
  // take it from 0 to 5.
  for (int i = 0; i < 5; ++i) marquee.TimerProc();
  CUGCell c;
  grid.GetCell(1, 1, &c);
  EXPECT_EQ(c.GetParam(), 5);
  c.SetParam(100000); // past the text and the cell: starts again from the right edge
  grid.SetCell(1, 1, &c);
  // Painting with the oversized step sets it back to 0.
  paint();
  grid.GetCell(1, 1, &c);
  EXPECT_EQ(c.GetParam(), 0);
  // SetInterval answers 1 for an interval of zero and 0 for an interval of 20.
  EXPECT_EQ(marquee.SetInterval(0), 1);
  EXPECT_EQ(marquee.SetInterval(20), 0);
}

TEST_F(AddonTypes, LabeledEditStartsBelowTheCaption) {
  // Starting from a rectangle whose top is 0, the edit area's top moves down by exactly the
  // caption height.
  CRect r(0, 0, 100, 40), edit = r;
  labeled.AdjustEditRect(&edit);
  EXPECT_EQ(edit.top, labeled.m_labelHeight);
  grid.SetCellTypeOf(1, 1, labeled_index);
  grid.SetLabelOf(1, 1, "Caption");
  grid.SetTextOf(1, 1, "Value");
  pixel_image img = paint();
  // The band 12 pixels high at the cell's top must hold the caption's ink, and the part below it
  // must hold the value's ink; the right-most pixel column is left out of both.
  CRect cell = cell_rect(1, 1);
  EXPECT_FALSE(ink_in(img, CRect(cell.left, cell.top, cell.right - 1, cell.top + 12), window).empty());
  EXPECT_FALSE(ink_in(img, CRect(cell.left, cell.top + 13, cell.right - 1, cell.bottom - 1), window).empty());
}

TEST_F(AddonTypes, SortArrowSitsAtTheRightOrTheLeftOfANarrowCell) {
  CRect wide(0, 0, 100, 20), narrow(0, 0, 10, 20);
  // In a wide cell the strip is the right-most m_arrowWidth pixels; a narrow cell gets a strip of
  // the same width anchored at its left edge.
  EXPECT_EQ(sort_arrow.ArrowStrip(wide), CRect(100 - sort_arrow.m_arrowWidth, 0, 100, 20));
  EXPECT_EQ(sort_arrow.ArrowStrip(narrow), CRect(0, 0, sort_arrow.m_arrowWidth, 20));
  // Row -1 is the top heading row, and the up style there makes the type draw its arrow.
  grid.SetCellTypeOf(1, -1, sort_index);
  grid.SetCellTypeStyleOf(1, -1, UGCT_SORTARROWUP);
  CUGCell heading;
  grid.GetEffectiveCell(1, -1, &heading);
  // DrawCell is called straight into a white bitmap with a 120 by 20 rectangle, so the arrow is
  // checked apart from the grid's own painting.
  CBitmapDC dc(140, 24);
  dc.FillSolidRect(CRect(0, 0, 140, 24), RGB(255, 255, 255));
  CRect rect(0, 0, 120, 20);
  sort_arrow.DrawCell(&dc, &rect, 1, -1, &heading, 0, 0);
  pixel_image img = dc.snapshot();
  EXPECT_FALSE(ink_in(img, sort_arrow.ArrowStrip(CRect(0, 0, 120, 20)), heading.GetBackColor(), 60).empty());
}
} // namespace
