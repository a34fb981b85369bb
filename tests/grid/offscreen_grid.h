#pragma once
// A control of 6 columns and 8 rows on a 640 x 480 area that draws its cell area
// into an off-screen bitmap, for tests that check drawn pixels.
#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "locale_fixture.h"
#include "pixels.h"
#include "platform/gui_session.h"

class offscreen_grid_test : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(gui_session::start()) << "needs a display (the suite runs under Xvfb)";
    grid.OnSize(0, 640, 480);
    grid.EnablePainting(TRUE);
    grid.SetColCount(6, FALSE);
    grid.SetRowCount(8, FALSE);
  }
  pixel_image paint() {
    CBitmapDC dc(grid.m_GI->m_gridWidth, grid.m_GI->m_gridHeight);
    grid.m_CUGGrid->Print(&dc);
    return dc.snapshot();
  }
  CRect inner(int col, long row) { // the cell without its grid lines
    CRect r;
    grid.GetCellRect(col, row, &r);
    r.right -= 1;
    r.bottom -= 1;
    return r;
  }
  CUGCtrl grid;
  const COLORREF window = GetSysColor(COLOR_WINDOW);
};
