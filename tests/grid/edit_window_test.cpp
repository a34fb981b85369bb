// The formatted and masked in-place edits in a real grid window: every way text comes
// in (typing, the clipboard keys, the toolkit's own menu, a middle click) goes through
// the edit's rules before the cell stores it; edits the application supplies find
// their grid; the parent hears of changes and of the masked edit's check.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ut_edit.h"
#include "grid/ut_masked_edit.h"
#include "grid_window.h"
#include "locale_fixture.h"
#include "platform/clipboard.h"
#include "platform/gui_session.h"

namespace {
// How the text to paste arrives.
enum class route { ctrl_v, shift_insert, menu, middle_click };

// The edit kinds under test: the numeric edit as the grid's edit class, the masked
// edit as its masked edit class, and the grid's own masked edit.
enum class kind { numeric, ut_masked, ug_masked };

class EditWindowTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(open_grid_window(frame, grid, "edits", CRect(0, 0, 640, 400)));
    grid->SetColCount(4);
    grid->SetRowCount(6);
    grid->SetColWidth(1, 160);
    show_focused(*frame, *grid);
  }
  void TearDown() override {
    if (grid && grid->m_editInProgress) grid->HideEdit();
    close_windows(grid, frame);
    pinned_locale_test::TearDown();
  }
  // An edit of the application's own, made as a child of the control.
  template <typename Edit> std::unique_ptr<Edit> make(UINT id) {
    auto edit = std::make_unique<Edit>();
    EXPECT_TRUE(edit->Create(WS_CHILD, CRect(0, 0, 10, 10), grid.get(), id));
    return edit;
  }
  void set_mask(int col, long row, const char* mask, const char* text) {
    CUGCell cell;
    grid->GetCell(col, row, &cell);
    cell.SetMask(mask);
    cell.SetText(text);
    grid->SetCell(col, row, &cell);
  }
  static void paste(CWnd& edit, route how, const std::string& text) {
    switch (how) {
      case route::ctrl_v:
        clipboard_set_text(text);
        ASSERT_TRUE(gui_session::press_key('V', true));
        break;
      case route::shift_insert:
        clipboard_set_text(text);
        ASSERT_TRUE(gui_session::press_key(VK_INSERT, false, true));
        break;
      case route::menu: {
        // The toolkit's own popup menu of the edit, its Paste chosen by its key.
        clipboard_set_text(text);
        (void)edit;
        wxUIActionSimulator sim;
        ASSERT_TRUE(sim.Char(WXK_F10, wxMOD_SHIFT));
        gui_session::pump();
        ASSERT_TRUE(sim.Char('p'));
        gui_session::pump();
        break;
      }
      case route::middle_click: {
        ASSERT_TRUE(primary_selection_set_text(text));
        wxUIActionSimulator sim;
        ASSERT_TRUE(sim.MouseMove(edit.native()->ClientToScreen(wxPoint(1, 4))));
        gui_session::pump();
        ASSERT_TRUE(sim.MouseClick(wxMOUSE_BTN_MIDDLE));
        gui_session::pump();
        break;
      }
    }
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<CUGCtrl> grid;
};

struct paste_case {
  const char* name;
  kind edit;
  route how;
  const char* pasted;
  const char* stored; // what the cell holds once Enter ended the edit
};

class PasteRoutes : public EditWindowTest, public ::testing::WithParamInterface<paste_case> {};

// The caret stands before the value in every case (Home, or the middle click at the
// left end), so the pasted text goes in front of what the cell held.
TEST_P(PasteRoutes, GoThroughTheEditsRules) {
  const paste_case& c = GetParam();
  auto numeric = make<CUTNumericEdit>(200);
  auto masked = make<CUTMaskedEdit>(201);
  // The application's edits know their grid here, so only the paste is under test.
  numeric->m_ctrl = grid.get();
  masked->m_ctrl = grid.get();
  if (c.edit == kind::numeric) {
    grid->SetNewEditClass(numeric.get());
    grid->SetTextOf(1, 2, "5");
  } else {
    if (c.edit == kind::ut_masked) grid->SetNewMaskedEditClass(masked.get());
    set_mask(1, 2, "####", "12");
  }
  ASSERT_EQ(grid->StartEditAt(1, 2, 0), 0);
  gui_session::pump();
  CEdit* edit = dynamic_cast<CEdit*>(grid->m_editCtrl);
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(gui_session::press_key(VK_HOME));
  paste(*edit, c.how, c.pasted);
  ASSERT_TRUE(grid->m_editInProgress) << "the paste did not end the edit";
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  EXPECT_EQ(grid->QuickGetText(1, 2), c.stored);
  if (grid->m_editInProgress) grid->HideEdit();
  grid->SetNewEditClass(nullptr);
  grid->SetNewMaskedEditClass(nullptr);
}

template <typename Case> std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasteRoutes,
    ::testing::Values(
        // Digits come in, the rest is dropped and the number stays normalised.
        paste_case{"numeric ctrl v", kind::numeric, route::ctrl_v, "1abc;DROP", "15.00"},
        paste_case{"numeric shift insert", kind::numeric, route::shift_insert, "1abc;DROP", "15.00"},
        paste_case{"numeric menu", kind::numeric, route::menu, "1abc;DROP", "15.00"},
        paste_case{"numeric middle click", kind::numeric, route::middle_click, "1abc;DROP", "15.00"},
        // Only digits fill the mask's positions; the rest of the input moves along.
        paste_case{"masked ctrl v", kind::ut_masked, route::ctrl_v, "ab!9?", "912 "},
        paste_case{"masked shift insert", kind::ut_masked, route::shift_insert, "ab!9?", "912 "},
        paste_case{"masked menu", kind::ut_masked, route::menu, "ab!9?", "912 "},
        paste_case{"masked middle click", kind::ut_masked, route::middle_click, "ab!9?", "912 "},
        paste_case{"grid masked ctrl v", kind::ug_masked, route::ctrl_v, "ab!9?", "912"},
        paste_case{"grid masked menu", kind::ug_masked, route::menu, "ab!9?", "912"},
        paste_case{"grid masked middle click", kind::ug_masked, route::middle_click, "ab!9?", "912"}),
    case_name<paste_case>);

TEST_F(EditWindowTest, AMaskedPasteGoesInAtTheCaret) {
  auto masked = make<CUTMaskedEdit>(201);
  masked->m_ctrl = grid.get();
  grid->SetNewMaskedEditClass(masked.get());
  set_mask(1, 1, "####", "12");
  ASSERT_EQ(grid->StartEditAt(1, 1, 0), 0);
  gui_session::pump();
  for (UINT k : {VK_HOME, VK_RIGHT, VK_RIGHT}) ASSERT_TRUE(gui_session::press_key(k));
  clipboard_set_text("34");
  ASSERT_TRUE(gui_session::press_key('V', true));
  EXPECT_EQ(masked->GetWindowText(), "1234");
  ASSERT_TRUE(gui_session::press_key(VK_RETURN));
  EXPECT_EQ(grid->QuickGetText(1, 1), "1234");
  grid->SetNewMaskedEditClass(nullptr);
}

// Edits of the application's classes are made with no grid given: they take it from
// their parent and then edit, end and continue like the grid's own.
TEST_F(EditWindowTest, EditClassesSetByTheApplicationFindTheirGrid) {
  auto numeric = make<CUTNumericEdit>(200);
  auto masked = make<CUTMaskedEdit>(201);
  grid->SetNewEditClass(numeric.get());
  grid->SetNewMaskedEditClass(masked.get());
  set_mask(2, 1, "##/##", "");
  struct {
    int col;
    long row;
    std::vector<UINT> keys;
    const char* stored;
  } cases[] = {
      {1, 1, {'1', '2'}, "12.00"},
      {2, 1, {'1', '2', '3', '4'}, "12/34"},
  };
  for (auto& c : cases) {
    ASSERT_EQ(grid->StartEditAt(c.col, c.row, 0), 0);
    gui_session::pump();
    for (UINT k : c.keys) ASSERT_TRUE(gui_session::press_key(k));
    ASSERT_TRUE(gui_session::press_key(VK_RETURN));
    EXPECT_EQ(grid->QuickGetText(c.col, c.row), c.stored) << c.col;
    EXPECT_EQ(grid->m_editCol, c.col + 1) << "Enter goes on to the next cell";
    if (grid->m_editInProgress) grid->HideEdit();
  }
  EXPECT_EQ(numeric->m_ctrl, grid.get());
  EXPECT_EQ(masked->m_ctrl, grid.get());
  grid->SetNewEditClass(nullptr);
  grid->SetNewMaskedEditClass(nullptr);
}
} // namespace
