// The in-place edits with visual styles on and off, in a real grid window: with the
// styles on the edit shows the themed background of a selected current cell beneath its
// own text, also where it grows and after keys and mouse moves; with them off it keeps
// its own look. Screenshots are kept as "edit_theme_<kind>_<on|off>.png".
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_edit_base.h"
#include "grid/ug_xp_themes.h"
#include "grid/ut_edit.h"
#include "grid/ut_masked_edit.h"
#include "grid_window.h"
#include "pixels.h"
#include "platform/gui_session.h"
#include "platform/theme_library.h"

namespace {
enum class kind { grid_edit, grid_masked, numeric, ut_masked };

struct edit_case {
  const char* name;
  kind edit;
  bool themed;
};

class EditThemeWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(open_grid_window(frame, grid, "edit visual styles", CRect(0, 0, 560, 320)));
    grid->SetColCount(4);
    grid->SetRowCount(6);
    for (int c = 0; c < 4; ++c) grid->SetColWidth(c, 110);
    show_focused(*frame, *grid);
  }
  void TearDown() override {
    theme_library_withhold("DrawThemeBackground", false);
    if (grid && grid->m_editInProgress) grid->HideEdit();
    UGXPThemes::UseThemes(false);
    grid->SetNewEditClass(nullptr);
    grid->SetNewMaskedEditClass(nullptr);
    numeric.reset();
    masked.reset();
    close_windows(grid, frame);
  }
  // Opens the edit of the kind on cell (1, 2), the cell holding the text.
  CUGEditBase* open_edit(kind k, const char* text) {
    CUGCell cell;
    grid->GetCell(1, 2, &cell);
    if (k == kind::grid_masked || k == kind::ut_masked) cell.SetMask("AAAAAAAAAAAAAAAAAAAA");
    cell.SetText(text);
    grid->SetCell(1, 2, &cell);
    if (k == kind::numeric) {
      numeric = std::make_unique<CUTNumericEdit>();
      EXPECT_TRUE(numeric->Create(WS_CHILD, CRect(0, 0, 10, 10), grid.get(), 200));
      grid->SetNewEditClass(numeric.get());
    } else if (k == kind::ut_masked) {
      masked = std::make_unique<CUTMaskedEdit>();
      EXPECT_TRUE(masked->Create(WS_CHILD, CRect(0, 0, 10, 10), grid.get(), 201));
      grid->SetNewMaskedEditClass(masked.get());
    }
    if (grid->StartEditAt(1, 2, 0) != 0) return nullptr;
    gui_session::pump();
    return dynamic_cast<CUGEditBase*>(grid->m_editCtrl);
  }
  // The edit's rectangle in the control's pixels.
  CRect rect_of(CUGEditBase& edit) const {
    CRect r;
    edit.GetWindowRect(&r);
    CPoint tl = r.TopLeft(), br = r.BottomRight();
    grid->ScreenToClient(&tl);
    grid->ScreenToClient(&br);
    return CRect(tl.x, tl.y, br.x, br.y);
  }
  pixel_image shoot(const std::string& name) {
    grid->m_CUGGrid->UpdateWindow();
    gui_session::pump();
    auto shot = gui_session::screenshot(*grid);
    EXPECT_TRUE(shot.has_value());
    if (!shot) return {};
    shot->save_png("edit_theme_" + name + ".png");
    return *shot;
  }
  // A point inside the edit, right of its text and clear of its frame.
  static CPoint clear_of_text(const CRect& r) { return CPoint(r.right - 6, (r.top + r.bottom) / 2); }
  // The themed background of a selected current cell as the theme draws it.
  static COLORREF themed_background() {
    EXPECT_TRUE(UGXPThemes::IsThemed()); // loads the library
    CBitmapDC dc(40, 20);
    EXPECT_TRUE(UGXPThemes::DrawBackground(nullptr, &dc, 16, UGXP_SELECTEDCURRENT, CRect(0, 0, 40, 20)));
    return dc.snapshot().at(20, 10);
  }

  std::unique_ptr<CWnd> frame;
  std::unique_ptr<CUGCtrl> grid;
  std::unique_ptr<CUTNumericEdit> numeric;
  std::unique_ptr<CUTMaskedEdit> masked;
};

class EditTheme : public EditThemeWindow, public ::testing::WithParamInterface<edit_case> {};

void PrintTo(const edit_case& c, std::ostream* os) { *os << c.name << (c.themed ? " on" : " off"); }

std::string file_name(const edit_case& c) { return std::string(c.name) + (c.themed ? "_on" : "_off"); }

TEST_P(EditTheme, BackgroundFollowsTheSwitch) {
  const edit_case& c = GetParam();
  UGXPThemes::UseThemes(c.themed);
  const COLORREF themed = c.themed ? themed_background() : RGB(0, 0, 0);
  CUGEditBase* edit = open_edit(c.edit, "42");
  ASSERT_NE(edit, nullptr);
  const CRect r = rect_of(*edit);
  pixel_image shot = shoot(file_name(c));
  const CPoint p = clear_of_text(r);
  if (c.themed) {
    EXPECT_LE(colour_distance(shot.at(p.x, p.y), themed), 6) << "the themed background beneath the edit";
  } else {
    EXPECT_FALSE(edit->GetThemedBackground());
    EXPECT_EQ(shot.at(p.x, p.y), GetSysColor(COLOR_WINDOW)) << "the edit's own background";
  }
  // The edit's own text stays readable over either background.
  CRect text_area(r.left + 2, r.top + 2, r.left + 30, r.bottom - 2);
  EXPECT_GT(ink_in(shot, text_area, shot.at(p.x, p.y)).count, 10) << "the typed text";

  // Keys and the mouse moving over the edit keep the look; the edit's text changed meanwhile.
  ASSERT_TRUE(gui_session::press_key(VK_END));
  ASSERT_TRUE(gui_session::press_key('7'));
  ASSERT_TRUE(gui_session::press_key(VK_LEFT));
  wxUIActionSimulator sim;
  ASSERT_TRUE(sim.MouseMove(edit->native()->ClientToScreen(wxPoint(3, 3))));
  gui_session::pump();
  ASSERT_TRUE(grid->m_editInProgress);
  pixel_image moved = shoot(file_name(c) + "_typed");
  const CRect now = rect_of(*edit);
  const CPoint q = clear_of_text(now);
  EXPECT_EQ(moved.at(q.x, q.y), shot.at(p.x, p.y)) << "the same background after keys and clicks";

  // Enter stores the text and goes on editing the next cell: the edit's old place shows
  // the plain cell again, its new one the edit's look.
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  ASSERT_TRUE(grid->m_editInProgress);
  ASSERT_EQ(grid->m_editCol, 2);
  grid->RedrawAll();
  pixel_image next = shoot(file_name(c) + "_next");
  // A cell without a mask gets the default edit (or the application's edit class).
  auto* next_edit = dynamic_cast<CUGEditBase*>(grid->m_editCtrl);
  ASSERT_NE(next_edit, nullptr);
  const CPoint n = clear_of_text(rect_of(*next_edit));
  EXPECT_EQ(next.at(n.x, n.y), shot.at(p.x, p.y)) << "the edit's look on the next cell";
  if (c.themed) {
    EXPECT_GT(colour_distance(next.at(q.x, q.y), themed), 60) << "the plain cell again";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EditTheme,
                         ::testing::Values(edit_case{"grid_edit", kind::grid_edit, true},
                                           edit_case{"grid_edit", kind::grid_edit, false},
                                           edit_case{"grid_masked", kind::grid_masked, true},
                                           edit_case{"grid_masked", kind::grid_masked, false},
                                           edit_case{"numeric", kind::numeric, true},
                                           edit_case{"numeric", kind::numeric, false},
                                           edit_case{"ut_masked", kind::ut_masked, true},
                                           edit_case{"ut_masked", kind::ut_masked, false}),
                         [](const ::testing::TestParamInfo<edit_case>& info) { return file_name(info.param); });


// The default edit grows over its neighbours as the text gets longer: the themed
// background follows it there.
TEST_F(EditThemeWindow, TheGrownEditKeepsTheLook) {
  UGXPThemes::UseThemes(true);
  const COLORREF themed = themed_background();
  CUGEditBase* edit = open_edit(kind::grid_edit, "");
  ASSERT_NE(edit, nullptr);
  const CRect before = rect_of(*edit);
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(gui_session::press_key('M'));
  const CRect after = rect_of(*edit);
  ASSERT_GT(after.right, before.right + 50) << "grown over the next cell";
  pixel_image shot = shoot("grid_edit_grown_on");
  const CPoint p = clear_of_text(after);
  EXPECT_LE(colour_distance(shot.at(p.x, p.y), themed), 6);
}

// The switch flipped while an edit is open: the edit follows it on the next mouse move
// over it, caret move or change of its text, each of which repaints it.
TEST_F(EditThemeWindow, TheSwitchFlippedWhileOpen) {
  CUGEditBase* edit = open_edit(kind::grid_edit, "42");
  ASSERT_NE(edit, nullptr);
  ASSERT_FALSE(edit->GetThemedBackground());
  ASSERT_TRUE(gui_session::press_key(VK_END));
  wxUIActionSimulator sim;
  int moves = 0;
  const std::function<void()> mouse_move = [&] {
    ASSERT_TRUE(sim.MouseMove(edit->native()->ClientToScreen(wxPoint(4 + 3 * (++moves % 5), 4))));
    gui_session::pump();
  };
  const std::function<void()> caret_left = [] { ASSERT_TRUE(gui_session::press_key(VK_LEFT)); };
  const std::function<void()> typed = [] { ASSERT_TRUE(gui_session::press_key('7')); };
  struct {
    const char* name;
    bool switched_on;
    const std::function<void()>& action;
  } steps[] = {
      {"mouse move, on", true, mouse_move}, {"caret left, off", false, caret_left}, {"typed, on", true, typed},
      {"mouse move, off", false, mouse_move}, {"caret left, on", true, caret_left}, {"typed, off", false, typed},
  };
  for (const auto& step : steps) {
    UGXPThemes::UseThemes(step.switched_on);
    step.action();
    ASSERT_TRUE(grid->m_editInProgress) << step.name;
    EXPECT_EQ(edit->GetThemedBackground().has_value(), step.switched_on) << step.name;
    const CRect r = rect_of(*edit);
    pixel_image shot = shoot(std::string("grid_edit_flipped_") + (step.switched_on ? "on" : "off"));
    const CPoint p = clear_of_text(r);
    if (step.switched_on) {
      EXPECT_LE(colour_distance(shot.at(p.x, p.y), themed_background()), 6) << step.name;
    } else {
      EXPECT_EQ(shot.at(p.x, p.y), GetSysColor(COLOR_WINDOW)) << step.name;
    }
  }
}

// An edit with colours of its own: the themed background covers its own while the styles
// are on, and its own colour is back once they are off.
TEST_F(EditThemeWindow, AnEditsOwnColourComesBack) {
  const COLORREF own = RGB(255, 250, 200);
  struct {
    bool switched_on;
    bool themed;
  } openings[] = {{false, false}, {true, true}, {false, false}};
  for (const auto& o : openings) {
    UGXPThemes::UseThemes(o.switched_on);
    CUGEditBase* edit = open_edit(kind::numeric, "42");
    ASSERT_NE(edit, nullptr);
    numeric->SetBackColor(own);
    gui_session::pump();
    const CRect r = rect_of(*edit);
    pixel_image shot = shoot(std::string("numeric_own_colour_") + (o.switched_on ? "on" : "off"));
    const CPoint p = clear_of_text(r);
    if (o.themed) {
      EXPECT_LE(colour_distance(shot.at(p.x, p.y), themed_background()), 6);
    } else {
      EXPECT_EQ(shot.at(p.x, p.y), own);
    }
    grid->HideEdit();
    grid->SetNewEditClass(nullptr);
  }
}

// A theme that draws no background: the edit still hides the cell's own drawing beneath
// it with the plain window colour.
TEST_F(EditThemeWindow, ThemeDrawingNothing) {
  UGXPThemes::UseThemes(true);
  theme_library_withhold("DrawThemeBackground", true);
  CUGEditBase* edit = open_edit(kind::grid_edit, "42");
  ASSERT_NE(edit, nullptr);
  const CRect r = rect_of(*edit);
  pixel_image shot = shoot("grid_edit_theme_draws_nothing");
  const CPoint p = clear_of_text(r);
  EXPECT_EQ(shot.at(p.x, p.y), GetSysColor(COLOR_WINDOW));
}
} // namespace
