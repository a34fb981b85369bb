#pragma once
// A grid control in a frame of its own on the display, for tests that drive real windows.
#include <memory>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "platform/gui_session.h"

// Shows the frame and gives the cell area the focus, as a user's click would.
inline void show_focused(CWnd& frame, CUGCtrl& grid) {
  frame.ShowWindow(SW_SHOW);
  grid.m_CUGGrid->SetFocus();
  gui_session::pump();
}

// Destroys the grid, then its frame, and waits until the screen no longer shows them
// (the next test's screenshot must not see them).
template <typename Grid>
void close_windows(std::unique_ptr<Grid>& grid, std::unique_ptr<CWnd>& frame) {
  grid.reset();
  frame.reset();
  gui_session::wait_for_closed_windows();
}
