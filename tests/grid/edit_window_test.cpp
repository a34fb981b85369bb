// The formatted and masked in-place edits in a real grid window: every way text comes
// in (typing, the clipboard keys, the toolkit's own menu, a middle click) goes through
// the edit's rules before the cell stores it; edits the application supplies find
// their grid; the parent hears of changes and of the masked edit's check.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ut_edit.h"
#include "grid/ut_masked_edit.h"
#include "grid_window.h"
#include "locale_fixture.h"
#include "pixels.h"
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

// A dialog-like parent: it records what its edits tell it and answers the masked
// edit's check as told.
class recording_parent : public CWnd {
public:
  std::vector<UINT> codes;
  int valid = 1, check = 1, caret = 0, checks = 0;
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_COMMAND) codes.push_back(UINT(w >> 16));
    if (msg == WM_NOTIFY) {
      auto* record = reinterpret_cast<UTMEVALIDATE*>(l);
      if (record->hdr.code == UTMEN_VALIDATE) {
        ++checks;
        record->valid = valid;
        record->check = check;
        record->caretPos = caret;
      }
    }
    return 0;
  }
};

class checked_masked_edit : public CUTMaskedEdit {
public:
  using CUTMaskedEdit::CUTMaskedEdit;
  BOOL valid = TRUE;
  int focus_ins = 0, focus_outs = 0;
  BOOL IsValid() override { return valid; }
  void OnSetFocus(CWnd* old) override {
    ++focus_ins;
    CUTMaskedEdit::OnSetFocus(old);
  }
  void OnKillFocus(CWnd* next) override {
    ++focus_outs;
    CUTMaskedEdit::OnKillFocus(next);
  }
};

// Edits used as ordinary controls of a window, outside any grid.
class EditControlTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(gui_session::start());
    frame = std::make_unique<CWnd>();
    ASSERT_TRUE(frame->CreateFrame("edit controls", CRect(0, 0, 420, 200)));
    parent = std::make_unique<recording_parent>();
    ASSERT_TRUE(parent->Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 160), frame.get(), 10));
    frame->ShowWindow(SW_SHOW);
    gui_session::pump();
  }
  void TearDown() override {
    parent.reset();
    frame.reset();
    gui_session::wait_for_closed_windows();
    pinned_locale_test::TearDown();
  }
  template <typename Edit, typename... Args> std::unique_ptr<Edit> make(UINT id, int top, Args... args) {
    auto edit = std::make_unique<Edit>(args...);
    EXPECT_TRUE(edit->Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(10, top, 200, top + 30), parent.get(), id));
    return edit;
  }
  std::unique_ptr<CWnd> frame;
  std::unique_ptr<recording_parent> parent;
};

TEST_F(EditControlTest, TheParentHearsOfUpdatesAndOfChangesByTheUser) {
  auto numeric = make<CUTNumericEdit>(20, 10);
  auto masked = make<CUTMaskedEdit>(21, 50, "##-##");
  for (CEdit* edit : {static_cast<CEdit*>(numeric.get()), static_cast<CEdit*>(masked.get())}) {
    parent->codes.clear();
    edit->SetWindowText("12");
    EXPECT_EQ(parent->codes, std::vector<UINT>{EN_UPDATE}) << "text set from outside is no change by the user";
    edit->SetFocus();
    gui_session::pump();
    parent->codes.clear();
    ASSERT_TRUE(gui_session::press_key('3'));
    EXPECT_EQ(parent->codes, (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
  }
  EXPECT_EQ(numeric->GetWindowText(), "312.00");
  EXPECT_EQ(masked->GetWindowText(), "31-2 ");
}

TEST_F(EditControlTest, TheTooltipExistsOnceTheEditIsMade) {
  CUTCurrencyEdit unmade;
  EXPECT_EQ(unmade.SetToolTipText("Amount"), 0);
  auto edit = make<CUTCurrencyEdit>(20, 10);
  EXPECT_EQ(edit->SetToolTipText("Amount in <EUR> & more"), 1);
  EXPECT_EQ(edit->native()->GetToolTipText().utf8_string(), "Amount in <EUR> & more");
}

// The edit's colours by state, as the screen shows them.
TEST_F(EditControlTest, ColoursFollowReadOnlyAndTheSign) {
  auto edit = make<CUTNumericEdit>(20, 10);
  edit->SetBackColor(RGB(255, 255, 0));
  edit->m_readOnlyBackColor = RGB(160, 200, 255);
  edit->SetNegativeTextColor(RGB(220, 0, 0));
  edit->SetValue(88);
  auto covered = [&](COLORREF colour) {
    // The toolkit's theme fades colour changes in: the screen is read once it settled.
    for (int i = 0; i < 25; ++i) {
      gui_session::pump(2);
      wxMilliSleep(20);
    }
    auto shot = gui_session::screenshot(*edit);
    if (!shot) return -1;
    CRect all(0, 0, shot->width, shot->height);
    return all.Width() * all.Height() - ink_in(*shot, all, colour, 60).count;
  };
  auto area = [&] {
    CRect r;
    edit->GetClientRect(&r);
    return r.Width() * r.Height();
  };
  EXPECT_GT(covered(RGB(255, 255, 0)), area() / 2) << "the back colour";
  edit->SetReadOnly(TRUE);
  EXPECT_GT(covered(RGB(160, 200, 255)), area() / 2) << "the read-only back colour";
  edit->SetReadOnly(FALSE);
  EXPECT_EQ(covered(RGB(220, 0, 0)), 0) << "a positive number in the text colour";
  edit->SetValue(-88);
  auto shot = gui_session::screenshot(*edit);
  ASSERT_TRUE(shot);
  shot->save_png("grid_edit_negative.png");
  EXPECT_GT(covered(RGB(220, 0, 0)), 10) << "a negative number in its own colour";
}

struct validation_case {
  const char* name;
  int valid, check, caret;
  BOOL edit_valid;
  bool keeps_focus;
};

class MaskedValidation : public EditControlTest, public ::testing::WithParamInterface<validation_case> {};

TEST_P(MaskedValidation, DecidesWhetherTheFocusMayGo) {
  const validation_case& c = GetParam();
  auto masked = make<checked_masked_edit>(21, 10, "##/##");
  auto other = make<CUTNumericEdit>(22, 50);
  masked->valid = c.edit_valid;
  parent->valid = c.valid;
  parent->check = c.check;
  parent->caret = c.caret;
  masked->SetFocus();
  // On a loaded display the focus arrives later: the edit hears it came before it moves on.
  for (int i = 0; i < 300 && masked->focus_ins == 0; ++i) {
    gui_session::pump();
    wxMilliSleep(10);
  }
  ASSERT_TRUE(masked->HasFocus());
  other->SetFocus();
  // The check runs when the edit hears it lost the focus; a refusal then takes the focus back.
  auto settled = [&] {
    if (parent->checks == 0) return false;
    return c.keeps_focus ? masked->HasFocus() && masked->m_beeps > 0 : other->HasFocus();
  };
  for (int i = 0; i < 300 && !settled(); ++i) {
    gui_session::pump();
    wxMilliSleep(10);
  }
  gui_session::pump();
  // A loaded display may take the focus from the whole window and give it back
  // (the window manager settling): each loss the edit hears is checked once.
  EXPECT_GE(parent->checks, 1);
  EXPECT_EQ(parent->checks, masked->focus_outs);
  EXPECT_EQ(masked->HasFocus(), c.keeps_focus);
  EXPECT_EQ(masked->m_beeps, c.keeps_focus ? parent->checks : 0);
  if (c.keeps_focus) {
    int start, end;
    masked->GetSel(&start, &end);
    EXPECT_EQ(start, masked->m_engine.next_input_pos(c.caret));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MaskedValidation,
                         ::testing::Values(validation_case{"valid input goes", 1, 1, 0, TRUE, false},
                                           validation_case{"the edit finds it invalid", 1, 1, 3, FALSE, true},
                                           validation_case{"unchecked input goes", 1, 0, 0, FALSE, false},
                                           validation_case{"the parent refuses", 0, 1, 4, TRUE, true}),
                         case_name<validation_case>);

TEST_F(EditControlTest, AutoAdvanceMovesOnWhenTheMaskIsFull) {
  for (BOOL advance : {FALSE, TRUE}) {
    auto masked = make<CUTMaskedEdit>(21, 10, "##");
    auto next = make<CUTNumericEdit>(22, 50);
    masked->SetAutoAdvance(advance);
    masked->SetFocus();
    gui_session::pump();
    for (UINT k : {'4', '2'}) ASSERT_TRUE(gui_session::press_key(k));
    EXPECT_EQ(masked->GetWindowText(), "42");
    EXPECT_EQ(next->HasFocus(), bool(advance)) << advance;
  }
}

// Text beyond ASCII: positions count the same way in the edits and in the window.
TEST_F(EditControlTest, TheCaretKnowsCharactersBeyondAscii) {
  auto edit = make<CUTEdit>(20, 10);
  ASSERT_EQ(edit->SetFormat("\xe2\x82\xac # \xc2\xb0" "C"), 1); // "€ # °C"
  edit->SetFocus();
  gui_session::pump();
  for (UINT k : {UINT(VK_HOME), UINT('1'), UINT('2'), UINT(VK_HOME), UINT(VK_BACK), UINT('3')})
    ASSERT_TRUE(gui_session::press_key(k));
  EXPECT_EQ(edit->GetWindowText(), "\xe2\x82\xac 312 \xc2\xb0" "C");
  ASSERT_TRUE(gui_session::press_key(VK_END));
  int start, end;
  edit->GetSel(&start, &end);
  EXPECT_EQ(start, 7) << "after the 2, before the suffix";
}

TEST_F(EditWindowTest, RightAtTheEndOfANonAsciiTextGoesOn) {
  grid->SetTextOf(1, 1, "Gr\xc3\xb6\xc3\x9f" "e");
  ASSERT_EQ(grid->StartEditAt(1, 1, 0), 0);
  gui_session::pump();
  ASSERT_TRUE(gui_session::press_key(VK_END));
  ASSERT_TRUE(gui_session::press_key(VK_RIGHT));
  EXPECT_EQ(grid->m_editCol, 2) << "Right at the end of the text ends the edit and goes on";
  EXPECT_EQ(grid->QuickGetText(1, 1), "Gr\xc3\xb6\xc3\x9f" "e");
}

TEST_F(EditControlTest, AClickOutsideTheValuePutsTheCaretAtItsStart) {
  auto edit = make<CUTEdit>(20, 10);
  edit->SetFormat("Total: # kg");
  edit->SetWindowText("12");
  CRect r;
  edit->GetClientRect(&r);
  struct { CPoint at; int caret; } clicks[] = {{{r.right - 4, r.Height() / 2}, 7}, {{2, r.Height() / 2}, 7}};
  for (auto& c : clicks) {
    ASSERT_TRUE(gui_session::click(*edit, c.at));
    int start, end;
    edit->GetSel(&start, &end);
    EXPECT_EQ(start, c.caret) << c.at.x;
    EXPECT_EQ(end, c.caret) << c.at.x;
  }
}

// Text the toolkit puts in by itself (dropped text, its emoji chooser, its menu's
// Delete) is read back through the edit's rules at once.
TEST_F(EditControlTest, ChangesTheToolkitMakesByItselfGoThroughTheRules) {
  auto numeric = make<CUTNumericEdit>(20, 10);
  auto masked = make<CUTMaskedEdit>(21, 50, "##-##");
  numeric->SetWindowText("5");
  masked->SetWindowText("12-34");
  struct { CEdit* edit; const char* dropped; const char* shown; } cases[] = {
      {numeric.get(), "x9;", "95.00"},
      {masked.get(), "a7", "71-23"},
  };
  for (auto& c : cases) {
    auto* native = dynamic_cast<wxTextCtrl*>(c.edit->native());
    ASSERT_NE(native, nullptr);
    native->SetInsertionPoint(0);
    native->WriteText(wxString::FromUTF8(c.dropped));
    gui_session::pump();
    EXPECT_EQ(c.edit->GetWindowText(), c.shown) << c.dropped;
  }
}

// A click on an empty masked edit that has no focus takes the focus and puts the caret at
// the first input position, wherever it lands; other clicks place the caret as the
// toolkit does.
TEST_F(EditControlTest, AClickOnAnEmptyMaskedEditStartsAtTheFirstInputPosition) {
  struct click_case {
    const char* name;
    const char* text;
    bool focused;
    bool caret_at_start;
  } cases[] = {
      {"empty, without focus", "", false, true},
      {"filled, without focus", "12-34", false, false},
      {"empty, with focus", "", true, false},
  };
  for (const auto& c : cases) {
    auto other = make<CUTNumericEdit>(20, 10);
    auto masked = make<CUTMaskedEdit>(21, 50, "\\(##-##");
    masked->SetWindowText(c.text);
    (c.focused ? static_cast<CWnd*>(masked.get()) : other.get())->SetFocus();
    gui_session::pump();
    if (c.focused) masked->SetSel(3, 3);
    CRect r;
    masked->GetClientRect(&r);
    ASSERT_TRUE(gui_session::click(*masked, CPoint(r.Width() / 2, r.Height() / 2))) << c.name;
    EXPECT_TRUE(masked->HasFocus()) << c.name;
    int start, end;
    masked->GetSel(&start, &end);
    EXPECT_EQ(start, end) << c.name;
    if (c.caret_at_start) EXPECT_EQ(start, 1) << c.name << ": the first input position, after the literal";
    else EXPECT_EQ(start, 6) << c.name << ": where the click landed, past the text";
  }
}

// Edits whose own members change what typing does: each overrides one step, and the
// keys typed into the real window must go through it.
class upper_case_edit : public CUTEdit {
public:
  int InsertChar(int pos, char ch) override { return CUTEdit::InsertChar(pos, char(std::toupper((unsigned char)ch))); }
};
class three_chars_edit : public CUTEdit {
public:
  int Reformat() override {
    std::string& value = engine().value;
    const int old = int(value.size());
    if (value.size() > 3) value.resize(3);
    return int(value.size()) - old;
  }
};
class upper_case_value_edit : public CUTEdit {
public:
  int SetValueText(const std::string& text, int index) override {
    std::string upper = text;
    for (char& c : upper) c = char(std::toupper((unsigned char)c));
    return CUTEdit::SetValueText(upper, index);
  }
};
class comma_decimal_edit : public CUTNumericEdit {
public:
  int ProcessChar(int pos, char ch, BOOL overwrite) override {
    return CUTNumericEdit::ProcessChar(pos, ch == ',' ? '.' : ch, overwrite);
  }
};
class never_negative_edit : public CUTNumericEdit {
public:
  int SetNegative(BOOL) override { return CUTNumericEdit::SetNegative(FALSE); }
};
class spelled_sign_edit : public CUTNumericEdit {
public:
  void OnFormatChanged() override {
    CUTNumericEdit::OnFormatChanged();
    if (IsNegative()) engine().prefix = "minus ";
  }
};
class skip_first_edit : public CUTEdit {
public:
  // The value's first character is kept: the caret never stands before it.
  int NextEditPos(int pos) const override { return std::max(CUTEdit::NextEditPos(pos), GetValueText().empty() ? 0 : 1); }
};

struct override_case {
  const char* name;
  std::function<std::unique_ptr<CUTEdit>()> make;
  const char* set_from_outside; // null: nothing
  std::vector<UINT> keys;
  const char* shown;
  int beeps;
};

class EditOverrides : public EditControlTest, public ::testing::WithParamInterface<override_case> {};

TEST_P(EditOverrides, TakeEffectOnTypedInput) {
  const override_case& c = GetParam();
  std::unique_ptr<CUTEdit> edit = c.make();
  ASSERT_TRUE(edit->Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(10, 10, 200, 40), parent.get(), 20));
  if (c.set_from_outside) edit->SetWindowText(c.set_from_outside);
  edit->SetFocus();
  gui_session::pump();
  for (UINT k : c.keys) ASSERT_TRUE(gui_session::press_key(k));
  EXPECT_EQ(edit->GetWindowText(), c.shown);
  EXPECT_EQ(edit->m_beeps, c.beeps);
}

template <typename Edit> std::function<std::unique_ptr<CUTEdit>()> maker() {
  return [] { return std::unique_ptr<CUTEdit>(std::make_unique<Edit>()); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditOverrides,
    ::testing::Values(
        override_case{"plain_edit_types_as_it_is", maker<CUTEdit>(), nullptr, {'A', 'B'}, "ab", 0},
        override_case{"insert_char", maker<upper_case_edit>(), nullptr, {'A', 'B'}, "AB", 0},
        override_case{"reformat", maker<three_chars_edit>(), nullptr, {'1', '2', '3', '4', '5'}, "123", 0},
        override_case{"set_value_text", maker<upper_case_value_edit>(), "abc", {UINT(VK_END), 'D'}, "ABCd", 0},
        override_case{"plain_numbers_refuse_a_comma", maker<CUTNumericEdit>(), nullptr, {'1', UINT(VK_OEM_COMMA), '5'}, "15.00", 1},
        override_case{"process_char", maker<comma_decimal_edit>(), nullptr, {'1', UINT(VK_OEM_COMMA), '5'}, "1.50", 0},
        override_case{"plain_numbers_take_the_sign", maker<CUTNumericEdit>(), nullptr, {'5', UINT(VK_OEM_MINUS)}, "-5.00", 0},
        override_case{"set_negative", maker<never_negative_edit>(), nullptr, {'5', UINT(VK_OEM_MINUS)}, "5.00", 0},
        override_case{"on_format_changed", maker<spelled_sign_edit>(), nullptr, {'5', UINT(VK_OEM_MINUS), '1'}, "minus 51.00", 0},
        override_case{"next_edit_pos", maker<skip_first_edit>(), "xy", {UINT(VK_HOME), 'Z'}, "xzy", 0}),
    case_name<override_case>);
} // namespace
