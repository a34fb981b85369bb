// The visual-style layer: the table of drawing codes, the switch, and cells, headings
// and buttons drawn through the native renderer once it is on.
#include <vector>

#include "grid/ug_addon_cell_types.h"
#include "grid/ug_builtin_cell_types.h"
#include "grid/ug_heading.h"
#include "grid/ug_xp_themes.h"
#include "offscreen_grid.h"

namespace {
TEST(Themes, TableAndStates) {
  UGXPThemes::SetStyle(0);
  struct { int role, state; const char* cls; int part, part_state; } style0[] = {
      {16, 8, "TAB", 1, 4}, {256, 6, "COMBOBOX", 1, 0}, {1024, 2, "BUTTON", 3, 6}, {131072, 16, "SPIN", 2, 3},
  };
  for (auto& k : style0) {
    const UGXPThemes::entry* e = UGXPThemes::GetEntry(k.role, k.state);
    ASSERT_NE(e, nullptr) << k.role;
    EXPECT_EQ(e->class_name, k.cls);
    EXPECT_EQ(e->part, k.part);
    EXPECT_EQ(e->state, k.part_state);
  }
  EXPECT_EQ(UGXPThemes::GetEntry(16, 16), nullptr) << "a key neither table holds";
  UGXPThemes::SetStyle(1);
  const UGXPThemes::entry* e = UGXPThemes::GetEntry(256, 6);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->class_name, "EXPLORERBAR");
  EXPECT_EQ(e->part, 4);
  EXPECT_EQ(e->state, 3);
  EXPECT_EQ(UGXPThemes::GetEntry(512, 1)->class_name, "BUTTON") << "as style 0";
  UGXPThemes::SetStyle(0);
  EXPECT_EQ(UGXPThemes::GetState(true, true), 6);
  EXPECT_EQ(UGXPThemes::GetState(true, false), 4);
  EXPECT_EQ(UGXPThemes::GetState(false, true), 2);
  EXPECT_EQ(UGXPThemes::GetState(false, false), 1);
}

class ThemedPaint : public offscreen_grid_test {
protected:
  void TearDown() override {
    UGXPThemes::UseThemes(false);
    UGXPThemes::SetTrace(nullptr);
    offscreen_grid_test::TearDown();
  }
  bool traced(int code) const {
    for (int c : trace)
      if (c == code) return true;
    return false;
  }
  std::vector<int> trace;
};

TEST_F(ThemedPaint, OffByDefaultOnThroughTheRenderer) {
  grid.SetCellTypeOf(1, 1, UGCT_CHECKBOX);
  grid.SetNumberOf(1, 1, 1);
  grid.SetCellTypeOf(2, 2, UGCT_DROPLIST);
  grid.GotoCell(2, 2);
  UGXPThemes::SetTrace(&trace);
  EXPECT_FALSE(UGXPThemes::IsThemed());
  CBitmapDC off_dc(640, 480);
  grid.DrawOffscreen(&off_dc);
  EXPECT_TRUE(trace.empty()) << "nothing themed while the switch is off";
  pixel_image classic = off_dc.snapshot();

  UGXPThemes::UseThemes(true);
  ASSERT_TRUE(UGXPThemes::IsThemed());
  CBitmapDC on_dc(640, 480);
  grid.DrawOffscreen(&on_dc);
  EXPECT_TRUE(traced(int(XPCellTypeTopCol) | UGXP_NORMAL)) << "the column headings";
  EXPECT_TRUE(traced(int(XPCellTypeLeftCol) | UGXP_NORMAL)) << "the row headings";
  EXPECT_TRUE(traced(int(XPCellTypeHeading) | UGXP_NORMAL) || traced(int(XPCellTypeTopCol) | UGXP_NORMAL)) << "the corner";
  EXPECT_TRUE(traced(2048 | UGXP_NORMAL)) << "the checked box";
  EXPECT_TRUE(traced(256 | UGXP_CURRENT)) << "the drop-list button of the current cell";
  pixel_image themed = on_dc.snapshot();
  // Added cell types draw through it too: radio buttons and the sort arrow.
  CUGRadioType radio;
  CUGSortArrowType arrow;
  grid.SetCellTypeOf(3, 3, grid.AddCellType(&radio));
  grid.SetLabelOf(3, 3, "a\nb\n");
  grid.SetRowHeight(3, 40);
  grid.SetCellTypeOf(3, -1, grid.AddCellType(&arrow));
  grid.SetCellTypeStyleOf(3, -1, UGCT_SORTARROWUP);
  trace.clear();
  grid.DrawOffscreen(&on_dc);
  EXPECT_TRUE(traced(8192 | UGXP_NORMAL)) << "the chosen radio button";
  EXPECT_TRUE(traced(4096 | UGXP_NORMAL)) << "the other one";
  EXPECT_TRUE(traced(-1)) << "the sort arrow, up";
  // The top heading looks different once it is themed.
  const CRect& top = grid.m_GI->m_topHdgRect;
  int differ = 0;
  for (int y = top.top; y < top.bottom; ++y)
    for (int x = top.left; x < top.right; ++x) differ += classic.at(x, y) != themed.at(x, y);
  EXPECT_GT(differ, 0);
}
} // namespace
