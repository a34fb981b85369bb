// The check box and arrow cell types: box geometry, toggling by click and space bar,
// and what they draw, checked in an off-screen bitmap.
#include <string>
#include <vector>

#include "grid/ug_builtin_cell_types.h"
#include <memory>

#include "grid_window.h"
#include "offscreen_grid.h"

namespace {
// Records each cell-type notification as "type col,row msg param" and returns TRUE, so tests can
// compare the exact sequence of toggles a check box reports.
struct event_log_ctrl : CUGCtrl {
  std::vector<std::string> events;
  int OnCellTypeEvent(int type, int col, long row, long msg, long param) override {
    events.push_back(std::to_string(type) + " " + std::to_string(col) + "," + std::to_string(row) + " " +
                     std::to_string(msg) + " " + std::to_string(param));
    return TRUE;
  }
};

// One geometry case: the cell rectangle, style flags, alignment and scale given to BoxRect, and
// the box rectangle it must return.
struct box_case {
  const char* name;
  CRect cell;
  long style;
  short align;
  double scale;
  CRect box;
};

TEST(CheckBoxGeometry, BoxFromHeightStyleAndAlignment) {
  // Worked expectations: a 20-high cell gives a 12-pixel box, 3 in from the left and vertically
  // centred at 4..16. The round style adds a pixel on the right. A 10-high cell at (10,10) shrinks
  // to a 4-pixel box at 13..17. Scale 3 in a 60-high cell gives 36 pixels at 12..48, with the left
  // inset still 3. Alignment moves the box only when UGCT_CHECKBOXUSEALIGN is set.
  const box_case cases[] = {
      {"flat, 20 high", {0, 0, 100, 20}, 0, 0, 1, {3, 4, 15, 16}},
      {"round is a pixel wider", {0, 0, 100, 20}, UGCT_CHECKBOXROUND, 0, 1, {3, 4, 16, 16}},
      {"short cell", {10, 10, 100, 20}, 0, 0, 1, {13, 13, 17, 17}},
      {"centred by alignment", {0, 0, 100, 20}, UGCT_CHECKBOXUSEALIGN, UG_ALIGNCENTER | UG_ALIGNVCENTER, 1, {44, 4, 56, 16}},
      {"right and bottom", {0, 0, 100, 30}, UGCT_CHECKBOXUSEALIGN, UG_ALIGNRIGHT | UG_ALIGNBOTTOM, 1, {82, 12, 94, 24}},
      {"left and top", {0, 0, 100, 30}, UGCT_CHECKBOXUSEALIGN, UG_ALIGNTOP, 1, {3, 3, 15, 15}},
      {"printer scale", {0, 0, 200, 60}, 0, 0, 3, {3, 12, 39, 48}},
  };
  for (const auto& k : cases) EXPECT_EQ(CUGCheckBoxType::BoxRect(k.cell, k.style, k.align, k.scale), k.box) << k.name;
}

// A 3 by 3 grid laid out without a window, in which cell (1,1) is a check box with a caption and
// value 0.
class CheckBoxTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    grid.OnSize(0, 640, 480);
    grid.SetColCount(3, FALSE);
    grid.SetRowCount(3, FALSE);
    grid.SetCellTypeOf(1, 1, UGCT_CHECKBOX);
    grid.SetLabelOf(1, 1, "Enabled");
    grid.SetNumberOf(1, 1, 0);
  }
  // The stored number of (1,1) is the check state the tests follow.
  double value() {
    CUGCell c;
    grid.GetCell(1, 1, &c);
    return c.GetNumber();
  }
  // Takes a point relative to the cell's top-left corner and shifts it into grid coordinates by
  // the cell rectangle. It sends a press (third argument 1) straight to the check box type and
  // returns whether the type handled it.
  BOOL click(CPoint p) {
    CRect r;
    grid.GetCellRect(1, 1, &r);
    p.x += r.left;
    p.y += r.top;
    return grid.m_checkBoxType.OnLeftButton(1, 1, 1, &r, &p);
  }
  event_log_ctrl grid;
};

// A press at x 40 lands on the caption and changes nothing, while x 8 is inside the box and sets
// 1. A release is ignored and a double-click toggles back to 0. Each toggle reports one event
// whose last field is the new value.
TEST_F(CheckBoxTest, ClicksInTheBoxToggle) {
  EXPECT_FALSE(click({40, 10})) << "the caption is not the box";
  EXPECT_EQ(value(), 0);
  EXPECT_TRUE(click({8, 10}));
  EXPECT_EQ(value(), 1);
  CRect r;
  grid.GetCellRect(1, 1, &r);
  CPoint p(r.left + 8, r.top + 10);
  EXPECT_FALSE(grid.m_checkBoxType.OnLeftButton(1, 1, 0, &r, &p)) << "a release does nothing";
  EXPECT_TRUE(grid.m_checkBoxType.OnDoubleClick(1, 1, &r, &p));
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(grid.events, (std::vector<std::string>{"2 1,1 53 1", "2 1,1 53 0"}));
}

// With the three-state style, successive clicks step 0, 1, 2 and wrap to 0. Once the style is
// cleared, stored values outside 0 and 1, huge or negative, still come out as 0 or 1 after a
// click.
TEST_F(CheckBoxTest, ThreeStatesAndOutOfRangeValues) {
  grid.SetCellTypeStyleOf(1, 1, UGCT_CHECKBOX3STATE);
  std::vector<double> seen;
  for (int i = 0; i < 4; ++i) {
    click({8, 10});
    seen.push_back(value());
  }
  EXPECT_EQ(seen, (std::vector<double>{1, 2, 0, 1}));
  grid.SetCellTypeStyleOf(1, 1, 0);
  for (double stored : {5.0, -3.0, 1e300}) {
    grid.SetNumberOf(1, 1, stored);
    click({8, 10});
    EXPECT_TRUE(value() == 0 || value() == 1) << stored;
  }
  grid.SetNumberOf(1, 1, 5);
  click({8, 10});
  EXPECT_EQ(value(), 0) << "(5 + 1) modulo 2";
}

// Only the space character, 32, toggles; any other key is refused with FALSE.
TEST_F(CheckBoxTest, SpaceBarTogglesOtherKeysDoNot) {
  UINT key = 'x';
  EXPECT_FALSE(grid.m_checkBoxType.OnChar(1, 1, &key));
  key = 32;
  EXPECT_TRUE(grid.m_checkBoxType.OnChar(1, 1, &key));
  EXPECT_EQ(value(), 1);
}

// The disabled style and a read-only cell both refuse clicks and the space bar, leave the value at
// 0 and send no events.
TEST_F(CheckBoxTest, ReadOnlyAndDisabledBoxesStay) {
  UINT space = 32;
  grid.SetCellTypeStyleOf(1, 1, UGCT_DISABLED);
  EXPECT_FALSE(click({8, 10}));
  EXPECT_FALSE(grid.m_checkBoxType.OnChar(1, 1, &space));
  grid.SetCellTypeStyleOf(1, 1, 0);
  CUGCell c;
  grid.GetCell(1, 1, &c);
  c.SetReadOnly(TRUE);
  grid.SetCell(1, 1, &c);
  EXPECT_FALSE(click({8, 10}));
  EXPECT_FALSE(grid.m_checkBoxType.OnChar(1, 1, &space));
  EXPECT_EQ(value(), 0);
  EXPECT_TRUE(grid.events.empty());
}

// MeasureCell gives a check box 18 by 2, whatever its style and whatever size came in. The arrow
// type keeps the height it was given and sets only the width: 10 by default and 14 for the
// double-left style.
TEST_F(CheckBoxTest, BestSizes) {
  CUGCell c;
  c.SetCellTypeStyle(UGCT_CHECKBOXUSEALIGN);
  CSize size(300, 300);
  grid.m_checkBoxType.MeasureCell(nullptr, &size, &c);
  EXPECT_EQ(size, CSize(18, 2));
  CUGCell plain;
  size = CSize(300, 300);
  grid.m_checkBoxType.MeasureCell(nullptr, &size, &plain);
  EXPECT_EQ(size, CSize(18, 2));
  CUGCell arrows;
  size = CSize(1, 33);
  grid.m_arrowType.MeasureCell(nullptr, &size, &arrows);
  EXPECT_EQ(size, CSize(10, 33));
  arrows.SetCellTypeStyle(UGCT_ARROWDLEFT);
  grid.m_arrowType.MeasureCell(nullptr, &size, &arrows);
  EXPECT_EQ(size, CSize(14, 33));
}

// ---- drawing

class CheckBoxPaint : public offscreen_grid_test {
protected:
  // Widening column 1 to 120 leaves room for the caption to the right of the box.
  void SetUp() override {
    offscreen_grid_test::SetUp();
    grid.SetColWidth(1, 120);
    grid.SetCellTypeOf(1, 1, UGCT_CHECKBOX);
    grid.SetLabelOf(1, 1, "Caption");
    grid.SetNumberOf(1, 1, 0);
  }
  // Uses the three-argument form of BoxRect, so its default scale applies.
  CRect box(long style = 0) {
    CRect cell;
    grid.GetCellRect(1, 1, &cell);
    return CUGCheckBoxType::BoxRect(cell, style, 0);
  }
  // Deflating by 2 on each side keeps the outline out, so ink found here can only be the mark or
  // hatching.
  CRect interior(long style = 0) {
    CRect b = box(style);
    b.DeflateRect(2, 2);
    return b;
  }
};

// Value 0 leaves the interior blank, while the outline and the caption, looked for from 4 pixels
// right of the box, are drawn. Value 1 must put more than 10 inked pixels inside. Value 2 is
// checked with ink_in's extra argument.
TEST_F(CheckBoxPaint, TheMarkFollowsTheValue) {
  pixel_image off = paint();
  EXPECT_TRUE(ink_in(off, interior(), window).empty());
  EXPECT_FALSE(ink_in(off, box(), window).empty()) << "the outline";
  CRect cell = inner(1, 1);
  EXPECT_FALSE(ink_in(off, CRect(box().right + 4, cell.top, cell.right, cell.bottom), window).empty()) << "the caption";
  grid.SetNumberOf(1, 1, 1);
  pixel_image on = paint();
  EXPECT_GT(ink_in(on, interior(), window).count, 10);
  grid.SetNumberOf(1, 1, 2); // indeterminate: hatched
  pixel_image half = paint();
  EXPECT_FALSE(ink_in(half, interior(), window, 20).empty());
}

// With value 1, every box style must draw something inside its own box. interior takes the style
// because the round box is a pixel wider.
TEST_F(CheckBoxPaint, StylesDrawTheirOwnBox) {
  struct { const char* name; long style; } styles[] = {
      {"recessed", UGCT_CHECKBOX3DRECESS}, {"raised", UGCT_CHECKBOX3DRAISED}, {"round", UGCT_CHECKBOXROUND},
      {"tick", UGCT_CHECKBOXCHECKMARK},
  };
  grid.SetNumberOf(1, 1, 1);
  for (const auto& k : styles) {
    grid.SetCellTypeStyleOf(1, 1, k.style);
    pixel_image img = paint();
    EXPECT_FALSE(ink_in(img, interior(k.style), window).empty()) << k.name;
  }
}

// A read-only unchecked box still shows ink inside. At row height 5, nothing is inked in the first
// 6 pixels of the cell, where the box would sit.
TEST_F(CheckBoxPaint, ReadOnlyIsHatchedAndTinyCellsShowNoBox) {
  CUGCell c;
  grid.GetCell(1, 1, &c);
  c.SetReadOnly(TRUE);
  grid.SetCell(1, 1, &c);
  pixel_image hatched = paint();
  EXPECT_FALSE(ink_in(hatched, interior(), window, 20).empty());
  grid.SetRowHeight(1, 5);
  pixel_image tiny = paint();
  CRect cell = inner(1, 1);
  EXPECT_TRUE(ink_in(tiny, CRect(cell.left, cell.top, cell.left + 6, cell.bottom), window, 20).empty());
}

// Counts the arrow's ink on each side of the cell's centre column. The right arrow puts its
// 7-pixel base left of centre and 5+3+1 = 9 pixels right of it. The left arrow mirrors this with 4
// and 12, because the centre column itself is counted on the right.
TEST_F(CheckBoxPaint, ArrowsPointAsTheirStyleSays) {
  grid.SetColWidth(2, 40);
  grid.SetCellTypeOf(2, 2, UGCT_ARROW);
  struct { const char* name; long style; int left_of_centre, right_of_centre; } cases[] = {
      {"right", UGCT_ARROWRIGHT, 7, 5 + 3 + 1}, // strokes of 7, 5, 3 and 1 pixels, base left of the centre
      {"left", UGCT_ARROWLEFT, 3 + 1, 5 + 7},
  };
  for (const auto& k : cases) {
    grid.SetCellTypeStyleOf(2, 2, k.style);
    pixel_image img = paint();
    CRect cell;
    grid.GetCellRect(2, 2, &cell);
    // Example: a 40-wide cell gives cx = left + 39/2 = left + 19.
    int cx = cell.left + (cell.Width() - 1) / 2; // drawn without the grid line
    int left = ink_in(img, CRect(cell.left, cell.top, cx, cell.bottom - 1), window).count;
    int right = ink_in(img, CRect(cx, cell.top, cell.right - 1, cell.bottom - 1), window).count;
    EXPECT_EQ(left, k.left_of_centre) << k.name;
    EXPECT_EQ(right, k.right_of_centre) << k.name;
  }
  // A 3-pixel column is too narrow for an arrow, so nothing may be drawn.
  grid.SetColWidth(2, 3);
  pixel_image narrow = paint();
  CRect cell;
  grid.GetCellRect(2, 2, &cell);
  EXPECT_TRUE(ink_in(narrow, CRect(cell.left, cell.top, cell.right - 1, cell.bottom - 1), window).empty());
}
} // namespace

namespace {
// A real window: a click in the box and the space bar reach the check box.
TEST(CheckBoxWindow, ClickAndSpaceToggleOnScreen) {
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<CUGCtrl> grid;
  // Opens a real frame and grid; the test stops here if no window can be made.
  ASSERT_TRUE(open_grid_window(frame, grid, "Brimlet check box", CRect(0, 0, 400, 300)));
  grid->SetColCount(3);
  grid->SetRowCount(3);
  grid->SetCellTypeOf(1, 1, UGCT_CHECKBOX);
  grid->SetNumberOf(1, 1, 0);
  grid->SetLabelOf(1, 1, "On");
  show_focused(*frame, *grid);
  auto value = [&] {
    CUGCell c;
    grid->GetCell(1, 1, &c);
    return c.GetNumber();
  };
  CRect cell;
  grid->GetCellRect(1, 1, &cell);
  // Uses the same geometry as the off-screen tests, so the click below aims at the box centre in
  // grid coordinates.
  CRect box = CUGCheckBoxType::BoxRect(cell, 0, 0);
  // A real click toggles to 1 and also makes column 1 current, so the space press that follows
  // goes to this cell.
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, CPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2)));
  EXPECT_EQ(value(), 1);
  EXPECT_EQ(grid->GetCurrentCol(), 1);
  ASSERT_TRUE(gui_session::press_key(' '));
  EXPECT_EQ(value(), 0);
  EXPECT_FALSE(grid->m_editInProgress) << "a check box is not edited as text";
  // 20 pixels right of the box is the caption.
  ASSERT_TRUE(gui_session::click(*grid->m_CUGGrid, CPoint(box.right + 20, (box.top + box.bottom) / 2)));
  EXPECT_EQ(value(), 0) << "the caption does not toggle";
  close_windows(grid, frame);
}
} // namespace
