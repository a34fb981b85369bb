// The visual-style layer: the table of drawing codes, the switch, and cells, headings
// and buttons drawn through the native renderer once it is on.
#include <functional>
#include <string>
#include <vector>

#include "grid/ug_addon_cell_types.h"
#include "grid/ug_builtin_cell_types.h"
#include "grid/ug_heading.h"
#include "grid/ug_xp_themes.h"
#include "grid_window.h"
#include "offscreen_grid.h"
#include "platform/theme_library.h"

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
  // Each test starts with the library freed and no handle open, as after a theme change.
  void SetUp() override {
    offscreen_grid_test::SetUp();
    UGXPThemes::ReleaseAll();
  }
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

// Every drawing and measuring service: nothing while the switch is off; with it on,
// what each draws or measures.
TEST_F(ThemedPaint, ServicesAnswerByTheSwitch) {
  CBitmapDC dc(200, 100);
  auto all = [&](std::vector<std::string>* drew) {
    dc.FillSolidRect(CRect(0, 0, 200, 100), RGB(255, 255, 255));
    CRect content, extent, margins;
    CSize size;
    char buffer[16];
    struct { const char* name; bool answer; } rows[] = {
        {"edge", UGXPThemes::DrawEdge(nullptr, &dc, 32, 1, CRect(10, 10, 60, 40), 0x2000, 15, &content)},
        {"cell edge", UGXPThemes::DrawEdge(nullptr, &dc, 16, 1, CRect(10, 10, 60, 40), 0x2000, 15, &content)},
        {"edge by class", UGXPThemes::DrawEdgeByClass(nullptr, &dc, "BUTTON", 1, 1, CRect(70, 10, 120, 40), 9, 15, &content)},
        {"text", UGXPThemes::DrawText(nullptr, &dc, 16, 1, "Themed text", -1, DT_SINGLELINE, CRect(10, 50, 190, 70))},
        {"text by class", UGXPThemes::DrawTextByClass(nullptr, &dc, "BUTTON", 1, 1, "Class", 3, 0, CRect(10, 75, 190, 95))},
        {"extent", UGXPThemes::GetTextExtent(nullptr, &dc, 16, 1, "Themed text", -1, 0, nullptr, &extent)},
        {"extent by class", UGXPThemes::GetTextExtentByClass(nullptr, &dc, "TAB", 1, 1, "ab", -1, 0, nullptr, &extent)},
        {"margins", UGXPThemes::GetMargins(nullptr, &dc, 32, 1, 3602, nullptr, &margins)},
        {"part size", UGXPThemes::GetPartSize("BUTTON", &dc, 3, 1, nullptr, 1, &size)},
        {"pane size", UGXPThemes::GetDefaultPaneSize("STATUS", 1, 1, &content)},
        {"string", UGXPThemes::GetString("BUTTON", 1, 1, 201, buffer, sizeof buffer)},
    };
    for (auto& r : rows)
      if (r.answer) drew->push_back(r.name);
  };
  std::vector<std::string> off, on;
  all(&off);
  EXPECT_TRUE(off.empty());
  EXPECT_EQ(ink_in(dc.snapshot(), CRect(0, 0, 200, 100), RGB(255, 255, 255), 30).count, 0) << "drawn while off";
  UGXPThemes::UseThemes(true);
  ASSERT_TRUE(UGXPThemes::IsThemed());
  all(&on);
  EXPECT_EQ(on, (std::vector<std::string>{"edge", "edge by class", "text", "text by class", "extent", "extent by class",
                                          "margins", "part size"}));
  pixel_image img = dc.snapshot();
  // Etched: the shadow colour outside at the top left, the highlight inside it; plain
  // cells keep their grid lines ("cell edge" answered false).
  EXPECT_EQ(img.at(10, 20), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(img.at(11, 20), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_GT(ink_in(img, CRect(10, 50, 190, 70), RGB(255, 255, 255), 200).count, 20) << "the text";
  CRect content, extent;
  UGXPThemes::DrawEdge(nullptr, &dc, 64, 1, CRect(1, 2, 30, 40), 0, 15, &content);
  EXPECT_EQ(content, CRect(1, 2, 30, 40));
  UGXPThemes::GetTextExtent(nullptr, &dc, 16, 1, "Themed text and more", 11, 0, nullptr, &extent);
  EXPECT_EQ(extent.Width(), dc.GetTextExtent("Themed text").cx) << "the length given counts";
}

// A part that does not cover its rectangle gets the cell background first; a cell
// background that would not cover its cell draws nothing.
TEST_F(ThemedPaint, PartlyTransparentParts) {
  UGXPThemes::UseThemes(true);
  ASSERT_TRUE(UGXPThemes::IsThemed());
  UGXPThemes::SetTrace(&trace);
  CBitmapDC dc(40, 40);
  EXPECT_TRUE(UGXPThemes::DrawBackground(nullptr, &dc, 512, UGXP_SELECTED, CRect(0, 0, 20, 20)));
  EXPECT_EQ(trace, (std::vector<int>{16 | UGXP_SELECTED, 512 | UGXP_SELECTED})) << "selected cell, then the box";
  trace.clear();
  EXPECT_TRUE(UGXPThemes::DrawBackground(nullptr, &dc, 32768, UGXP_PRESSED, CRect(0, 0, 20, 20)));
  EXPECT_EQ(trace, (std::vector<int>{32768 | UGXP_PRESSED})) << "a plain cell beneath: nothing of its own to draw";
  // A library without the transparency test: the box alone.
  trace.clear();
  theme_library_withhold("IsThemeBackgroundPartiallyTransparent", true);
  EXPECT_TRUE(UGXPThemes::DrawBackground(nullptr, &dc, 512, UGXP_SELECTED, CRect(0, 0, 20, 20)));
  theme_library_withhold("IsThemeBackgroundPartiallyTransparent", false);
  EXPECT_EQ(trace, (std::vector<int>{512 | UGXP_SELECTED}));
  UGXPThemes::SetEntry(16, UGXP_SELECTED, "BUTTON", 3, 1);
  EXPECT_FALSE(UGXPThemes::DrawBackground(nullptr, &dc, 16, UGXP_SELECTED, CRect(0, 0, 20, 20)));
  UGXPThemes::SetStyle(0); // the built-in table again
}

// The library's functions through their wrappers: each one is found by name on every
// call, and answers the failure code while the library is not loaded or lacks it.
TEST_F(ThemedPaint, WrappersAnswerTheFailureWithoutTheirFunction) {
  CBitmapDC dc(60, 40);
  const CRect rect(0, 0, 40, 20);
  HTHEME theme = nullptr;
  struct wrapper {
    const char* name;
    std::function<HRESULT()> call;
  };
  const wrapper wrappers[] = {
      {"DrawThemeBackground", [&] { return UGXPThemes::DrawThemeBackground(theme, &dc, 3, 5, &rect, nullptr); }},
      {"DrawThemeEdge", [&] { return UGXPThemes::DrawThemeEdge(theme, &dc, 1, 1, &rect, 6, 15, nullptr); }},
      {"DrawThemeText", [&] { return UGXPThemes::DrawThemeText(theme, &dc, 1, 1, "abc", -1, 0, 0, &rect); }},
      {"GetThemeMargins",
       [&] {
         CRect m;
         return UGXPThemes::GetThemeMargins(theme, &dc, 1, 1, 3602, nullptr, &m);
       }},
      {"GetThemePartSize",
       [&] {
         CSize size;
         return UGXPThemes::GetThemePartSize(theme, &dc, 3, 1, nullptr, 1, &size);
       }},
      {"GetThemeTextExtent",
       [&] {
         CRect extent;
         return UGXPThemes::GetThemeTextExtent(theme, &dc, 1, 1, "abc", -1, 0, nullptr, &extent);
       }},
      {"CloseThemeData", [&] { return UGXPThemes::CloseThemeData(theme); }},
  };
  // Not loaded: no handle, every wrapper fails, and the transparency test reads as true.
  EXPECT_FALSE(theme_library_loaded());
  EXPECT_EQ(UGXPThemes::OpenThemeData(nullptr, "BUTTON"), nullptr);
  for (const auto& w : wrappers) EXPECT_EQ(w.call(), E_FAIL) << w.name << " without the library";
  EXPECT_NE(UGXPThemes::IsThemeBackgroundPartiallyTransparent(nullptr, 3, 1), 0);

  ASSERT_TRUE(UGXPThemes::LoadThemeLibrary());
  EXPECT_EQ(UGXPThemes::OpenThemeData(nullptr, "NOSUCHCLASS"), nullptr);
  for (const auto& w : wrappers) {
    theme = UGXPThemes::OpenThemeData(nullptr, "BUTTON");
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(w.call(), S_OK) << w.name;
    if (std::string(w.name) != "CloseThemeData") UGXPThemes::CloseThemeData(theme);
    theme = UGXPThemes::OpenThemeData(nullptr, "BUTTON");
    theme_library_withhold(w.name, true);
    EXPECT_EQ(w.call(), E_FAIL) << w.name << " withheld";
    theme_library_withhold(w.name, false);
    UGXPThemes::CloseThemeData(theme);
  }
  EXPECT_EQ(theme_library_open_handles(), 0);
  // Properties the renderer does not have fail with the functions there.
  theme = UGXPThemes::OpenThemeData(nullptr, "BUTTON");
  CRect pane;
  char text[8];
  EXPECT_EQ(UGXPThemes::GetThemeRect(theme, 1, 1, 5002, &pane), E_FAIL);
  EXPECT_EQ(UGXPThemes::GetThemeString(theme, 1, 1, 201, text, sizeof text), E_FAIL);
  EXPECT_EQ(UGXPThemes::IsThemeBackgroundPartiallyTransparent(theme, 3, 1), TRUE) << "a check box";
  theme_library_withhold("IsThemeBackgroundPartiallyTransparent", true);
  EXPECT_EQ(UGXPThemes::IsThemeBackgroundPartiallyTransparent(theme, 3, 1), FALSE) << "only the function is missing";
  theme_library_withhold("IsThemeBackgroundPartiallyTransparent", false);
  // The clip rectangle passes through: nothing is drawn beyond it.
  dc.FillSolidRect(CRect(0, 0, 60, 40), RGB(255, 255, 255));
  const CRect left_half(0, 0, 20, 20);
  EXPECT_EQ(UGXPThemes::DrawThemeBackground(theme, &dc, 1, 1, &rect, &left_half), S_OK);
  pixel_image clipped = dc.snapshot();
  EXPECT_GT(ink_in(clipped, left_half, RGB(255, 255, 255), 10).count, 0) << "the push button's left half";
  EXPECT_EQ(ink_in(clipped, CRect(20, 0, 60, 40), RGB(255, 255, 255), 10).count, 0) << "drawn beyond the clip";
  EXPECT_EQ(UGXPThemes::CloseThemeData(theme), S_OK);
  EXPECT_EQ(UGXPThemes::CloseThemeData(theme), E_FAIL) << "closed twice";
  UGXPThemes::ReleaseAll();
}

// With the switch off nothing loads the library; with it on the desktop must say it
// draws with visual styles.
TEST_F(ThemedPaint, TheSwitchAndTheLibraryDecide) {
  CBitmapDC dc(60, 40);
  CRect content;
  CSize size;
  EXPECT_FALSE(UGXPThemes::IsThemed());
  EXPECT_FALSE(UGXPThemes::DrawBackground(nullptr, &dc, 512, 1, CRect(0, 0, 20, 20)));
  EXPECT_FALSE(UGXPThemes::DrawEdge(nullptr, &dc, 32, 1, CRect(0, 0, 20, 20), 0, 15, &content));
  EXPECT_FALSE(UGXPThemes::GetPartSize("BUTTON", &dc, 3, 1, nullptr, 1, &size));
  EXPECT_FALSE(theme_library_loaded()) << "loaded while the switch is off";
  EXPECT_EQ(theme_library_open_handles(), 0);
  UGXPThemes::UseThemes(true);
  EXPECT_TRUE(UGXPThemes::IsThemed());
  for (const char* name : {"IsAppThemed", "IsThemeActive"}) {
    theme_library_withhold(name, true);
    EXPECT_FALSE(UGXPThemes::IsThemed()) << name;
    theme_library_withhold(name, false);
  }
}

// Handles are cached per class; one opened without the cache is closed after its drawing,
// and a cached one stays open whatever a caller's flag says. Releasing closes them all
// and frees the library.
TEST_F(ThemedPaint, ThemeHandlesAreCachedPerClass) {
  UGXPThemes::UseThemes(true);
  ASSERT_TRUE(UGXPThemes::LoadThemeLibrary());
  CBitmapDC dc(60, 40);
  const CRect rect(0, 0, 20, 20);
  HTHEME button = UGXPThemes::GetThemeHandle(nullptr, "BUTTON", true);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(UGXPThemes::GetThemeHandle(nullptr, "BUTTON", true), button);
  EXPECT_EQ(UGXPThemes::GetThemeHandle(nullptr, "BUTTON", false), button) << "from the cache";
  EXPECT_EQ(theme_library_open_handles(), 1);
  EXPECT_TRUE(UGXPThemes::DrawBackgroundByClass(nullptr, &dc, "PROGRESS", 1, 1, rect, nullptr, false));
  EXPECT_TRUE(UGXPThemes::DrawTextByClass(nullptr, &dc, "HEADER", 1, 1, "a", -1, 0, rect, false));
  EXPECT_EQ(theme_library_open_handles(), 1) << "the uncached handles were closed";
  EXPECT_TRUE(UGXPThemes::DrawBackgroundByClass(nullptr, &dc, "BUTTON", 3, 1, rect, nullptr, false));
  EXPECT_TRUE(UGXPThemes::DrawBackground(nullptr, &dc, 512, UGXP_NORMAL, rect)) << "the cached handle still works";
  EXPECT_EQ(theme_library_open_handles(), 2) << "the button's, and the cell background's beneath the box";
  UGXPThemes::ReleaseAll();
  EXPECT_EQ(theme_library_open_handles(), 0);
  EXPECT_FALSE(theme_library_loaded());
  EXPECT_FALSE(UGXPThemes::DrawBackground(nullptr, &dc, 512, UGXP_NORMAL, rect)) << "no library, no handle";
  ASSERT_TRUE(UGXPThemes::IsThemed()) << "the callers' question loads it again";
  EXPECT_TRUE(UGXPThemes::DrawBackground(nullptr, &dc, 512, UGXP_NORMAL, rect));
}

// A real grid window, on the screen with the switch off and then on.
class ThemedWindow : public ::testing::Test {
protected:
  bool open(const char* title, const CRect& frame_rect, int cols, long rows) {
    if (!open_grid_window(frame, grid, title, frame_rect)) return false;
    grid->SetColCount(cols);
    grid->SetRowCount(rows);
    return true;
  }
  void TearDown() override {
    UGXPThemes::UseThemes(false);
    close_windows(grid, frame);
  }
  // Screenshots with the switch off and on, kept as "<stem>_off.png" and "<stem>_on.png";
  // the number of pixels inside the area that differ between the two.
  int shoot_off_and_on(const std::string& stem, const CRect* area = nullptr) {
    for (bool on : {false, true}) {
      UGXPThemes::UseThemes(on);
      grid->Invalidate();
      grid->RedrawAll();
      gui_session::pump();
      shots[on] = gui_session::screenshot(*grid);
      if (!shots[on]) return -1;
      shots[on]->save_png(stem + (on ? "_on.png" : "_off.png"));
    }
    const CRect all(0, 0, shots[0]->width, shots[0]->height);
    const CRect& r = area ? *area : all;
    int differ = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) differ += shots[0]->at(x, y) != shots[1]->at(x, y);
    return differ;
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<CUGCtrl> grid;
  std::optional<pixel_image> shots[2];
};

TEST_F(ThemedWindow, TheSwitchChangesTheLook) {
  ASSERT_TRUE(open("visual styles", CRect(0, 0, 520, 300), 5, 8));
  for (int c = 0; c < 5; ++c) grid->SetTextOf(c, -1, "Col " + std::to_string(c));
  grid->SetCellTypeOf(1, 1, UGCT_CHECKBOX);
  grid->SetNumberOf(1, 1, 1);
  grid->SetCellTypeOf(2, 2, UGCT_DROPLIST);
  grid->SetTextOf(3, 3, "text");
  // A raised border (the themed edge, etched) and a sorted column's arrow (a partly
  // transparent part over the heading cell).
  grid->SetTextOf(1, 5, "raised");
  grid->SetBorderOf(1, 5, 0x2000);
  CUGSortArrowType arrow;
  grid->SetCellTypeOf(4, -1, grid->AddCellType(&arrow));
  grid->SetCellTypeStyleOf(4, -1, UGCT_SORTARROWDOWN);
  show_focused(*frame, *grid);
  grid->GotoCell(2, 2);
  EXPECT_GT(shoot_off_and_on("grid_visual_styles"), 1000);
}

// Where the scroll bars meet, the control shows the themed heading background; a change
// of the desktop's look lets the theme handles go, and the next painting opens them again.
TEST_F(ThemedWindow, TheScrollBarCornerAndAChangeOfTheLook) {
  ASSERT_TRUE(open("visual styles corner", CRect(0, 0, 420, 260), 30, 60));
  show_focused(*frame, *grid);
  const CRect corner(grid->m_GI->m_vScrollRect.left, grid->m_GI->m_hScrollRect.top, grid->m_GI->m_vScrollRect.right,
                     grid->m_GI->m_hScrollRect.bottom);
  ASSERT_FALSE(corner.IsRectEmpty());
  EXPECT_GT(shoot_off_and_on("grid_visual_styles_corner", &corner), 0) << "the themed corner";
  EXPECT_EQ(ink_in(*shots[0], corner, GetSysColor(COLOR_BTNFACE), 0).count, 0) << "the button face while off";
  ASSERT_GT(theme_library_open_handles(), 0);
  // Off for the moment, so that the repainting the change brings opens nothing again.
  UGXPThemes::UseThemes(false);
  gui_session::system_colours_changed();
  EXPECT_FALSE(theme_library_loaded()) << "let go on the change";
  EXPECT_EQ(theme_library_open_handles(), 0);
  UGXPThemes::UseThemes(true);
  grid->RedrawAll();
  gui_session::pump();
  EXPECT_GT(theme_library_open_handles(), 0) << "opened again by the next painting";
}
} // namespace
