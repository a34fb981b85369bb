// A grid attached in place of a dialog's control: it stands where the control stood,
// with its id, its place in the tab order and the dialog's font, and gives the place
// back when detached. Real toolkit controls in a real window, checked on screenshots.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "locale_fixture.h"
#include "pixels.h"
#include "platform/gui_session.h"

namespace {
constexpr UINT placeholder_id = 200, name_id = 201, ok_id = 202;

// Counts the setup notifications.
class counting_grid : public CUGCtrl {
public:
  std::vector<std::string> log;
  void OnGridSetup() override { log.push_back("grid setup"); }
  void OnGridCreated() override { log.push_back("grid created"); }
  void OnSheetSetup(int sheet) override { log.push_back("sheet setup " + std::to_string(sheet)); }
};

class AttachTest : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(gui_session::start()) << "needs a display (the suite runs under Xvfb)";
    dialog = std::make_unique<CWnd>();
    ASSERT_TRUE(dialog->CreateFrame("attach", CRect(0, 0, 420, 300)));
    wxWindow* d = dialog->native();
    d->SetBackgroundColour(*wxWHITE);
    d->SetFont(wxFont(wxFontInfo(wxSize(0, 15)).FaceName("DejaVu Sans")));
    name = new wxTextCtrl(d, name_id, "name", wxPoint(10, 10), wxSize(200, 28));
    placeholder = new wxStaticText(d, placeholder_id, "placeholder", wxPoint(20, 50), wxSize(300, 180));
    ok = new wxButton(d, ok_id, "OK", wxPoint(330, 250), wxSize(80, 30));
    grid = std::make_unique<counting_grid>();
  }
  void TearDown() override {
    grid.reset();
    dialog.reset();
    gui_session::wait_for_closed_windows();
    pinned_locale_test::TearDown();
  }
  void fill() {
    grid->SetColCount(3);
    grid->SetRowCount(12);
    for (int c = 0; c < 3; ++c) grid->SetTextOf(c, -1, "Head " + std::to_string(c));
    for (long r = 0; r < 12; ++r)
      for (int c = 0; c < 3; ++c) grid->SetTextOf(c, r, std::to_string(r) + "/" + std::to_string(c));
  }
  pixel_image shoot(const char* file) {
    dialog->ShowWindow(SW_SHOW);
    gui_session::pump(30);
    auto shot = gui_session::screenshot(dialog->native());
    EXPECT_TRUE(shot.has_value());
    if (!shot) return {};
    shot->save_png(file);
    return *shot;
  }
  std::unique_ptr<CWnd> dialog;
  std::unique_ptr<counting_grid> grid;
  wxTextCtrl* name = nullptr;
  wxStaticText* placeholder = nullptr;
  wxButton* ok = nullptr;
};

TEST_F(AttachTest, TheGridTakesTheControlsPlaceAndGivesItBack) {
  ASSERT_TRUE(grid->AttachGrid(dialog.get(), placeholder_id));
  EXPECT_EQ(grid->log, (std::vector<std::string>{"grid setup", "sheet setup 0"}));
  EXPECT_TRUE(grid->GetPaintingEnabled());
  // Place, size and id are the control's; the control is hidden.
  CRect placed = grid->GetRectInParent();
  EXPECT_EQ(placed, CRect(20, 50, 320, 230));
  EXPECT_EQ(grid->GetDlgCtrlID(), placeholder_id);
  EXPECT_EQ(dialog->native()->FindWindow(int(placeholder_id)), grid->native());
  EXPECT_FALSE(placeholder->IsShown());
  EXPECT_TRUE(grid->GetStyle() & WS_TABSTOP);
  EXPECT_TRUE(grid->GetStyle() & WS_CLIPCHILDREN);
  // In the tab order it comes where the control was: after the name, before OK.
  EXPECT_EQ(name->GetNextSibling(), placeholder);
  EXPECT_EQ(placeholder->GetNextSibling(), grid->native());
  EXPECT_EQ(grid->native()->GetNextSibling(), ok);
  // The sections live in it and are laid out to its size.
  EXPECT_EQ(grid->m_CUGGrid->GetParent(), grid.get());
  EXPECT_EQ(grid->m_GI->m_gridRect.right + grid->m_GI->m_vScrollRect.Width(), 300);

  // The dialog's font for cells, the same a weight heavier for the headings.
  LOGFONT dialog_font, cells, headings;
  ASSERT_TRUE(dialog->GetFont(&dialog_font));
  ASSERT_NE(grid->m_GI->m_defFont, nullptr);
  ASSERT_TRUE(grid->m_GI->m_defFont->GetLogFont(&cells));
  EXPECT_EQ(cells, dialog_font);
  ASSERT_NE(grid->m_GI->m_hdgDefaults.GetFont(), nullptr);
  ASSERT_TRUE(grid->m_GI->m_hdgDefaults.GetFont()->GetLogFont(&headings));
  EXPECT_EQ(headings.lfWeight, dialog_font.lfWeight + 200);
  EXPECT_EQ(headings.lfFaceName, dialog_font.lfFaceName);

  fill();
  pixel_image img = shoot("grid_attached.png");
  ASSERT_GT(img.width, 0);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // The corner button at the control's top left, the headings' text inside the control.
  EXPECT_EQ(img.at(placed.left + 5, placed.top + 5), face);
  EXPECT_EQ(img.at(placed.left - 3, placed.top + 5), RGB(255, 255, 255)); // the dialog beside it
  const CUGGridInfo& gi = *grid->m_GI;
  CRect top = gi.m_topHdgRect;
  top.OffsetRect(placed.left, placed.top);
  ink_box heading = ink_in(img, CRect(top.left + 2, top.top + 2, top.right - 2, top.bottom - 2), face);
  ASSERT_FALSE(heading.empty());
  EXPECT_LT(heading.right, placed.right);
  // Nothing of the grid below the control's bottom edge.
  EXPECT_EQ(img.at(placed.left + 50, placed.bottom + 3), RGB(255, 255, 255));

  // Detached: the grid's window goes, the control is back with its id.
  EXPECT_TRUE(grid->DetachGrid());
  EXPECT_FALSE(grid->GetSafeHwnd());
  EXPECT_FALSE(grid->m_CUGGrid->GetSafeHwnd());
  EXPECT_TRUE(placeholder->IsShown());
  EXPECT_EQ(dialog->native()->FindWindow(int(placeholder_id)), placeholder);
  EXPECT_FALSE(grid->DetachGrid());
  pixel_image after = shoot("grid_detached.png");
  ASSERT_GT(after.width, 0);
  EXPECT_NE(after.at(placed.left + 5, placed.top + 5), face);
  // The place can be taken again.
  ASSERT_TRUE(grid->AttachGrid(dialog.get(), placeholder_id));
  EXPECT_TRUE(grid->m_CUGGrid->GetSafeHwnd());
  EXPECT_FALSE(placeholder->IsShown());
  EXPECT_EQ(grid->QuickGetText(1, 2), "2/1");
}

TEST_F(AttachTest, NoControlOfThatIdAttachesNothing) {
  EXPECT_FALSE(grid->AttachGrid(dialog.get(), 999));
  EXPECT_FALSE(grid->GetSafeHwnd());
  EXPECT_TRUE(grid->log.empty());
  EXPECT_TRUE(placeholder->IsShown());
  EXPECT_FALSE(grid->DetachGrid());
  EXPECT_FALSE(grid->AttachGrid(nullptr, placeholder_id));
  // Attached once, a second attach is refused and leaves the first in place.
  ASSERT_TRUE(grid->AttachGrid(dialog.get(), placeholder_id));
  EXPECT_FALSE(grid->AttachGrid(dialog.get(), name_id));
  EXPECT_TRUE(name->IsShown());
  // A hidden control is stood in for by a hidden grid, and stays hidden when given back.
  ok->Hide();
  counting_grid second;
  ASSERT_TRUE(second.AttachGrid(dialog.get(), ok_id));
  EXPECT_FALSE(second.native()->IsShown());
  EXPECT_TRUE(second.DetachGrid());
  EXPECT_FALSE(ok->IsShown());
  EXPECT_EQ(ok->GetId(), int(ok_id));
}

TEST_F(AttachTest, ADialogLaidOutRightToLeftMirrorsTheGrid) {
  dialog->SetLayoutRTL(TRUE);
  ASSERT_TRUE(grid->AttachGrid(dialog.get(), placeholder_id));
  EXPECT_TRUE(grid->GetRightToLeft());
  EXPECT_TRUE(grid->m_CUGSideHdg->IsLayoutRTL());
  EXPECT_EQ(grid->SetRightToLeft(TRUE), 1);
  fill();
  dialog->ShowWindow(SW_SHOW);
  gui_session::pump(30);
  auto shot = gui_session::screenshot(*grid);
  ASSERT_TRUE(shot.has_value());
  shot->save_png("grid_attached_rtl.png");
  // The corner button is at the grid's right end.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(shot->at(shot->width - 5, 5), face);
  EXPECT_NE(shot->at(5, 30), face);
}
} // namespace
