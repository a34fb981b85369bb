#pragma once
// A grid control in a frame of its own on the display, for tests that drive real windows.
#include <memory>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "platform/gui_session.h"

// A grid of the given class in a new frame on the display.
template <typename Grid>
bool open_grid_window(std::unique_ptr<CWnd>& frame, std::unique_ptr<Grid>& grid, const char* title, const CRect& frame_rect) {
  if (!gui_session::start()) return false;
  frame = std::make_unique<CWnd>();
  grid = std::make_unique<Grid>();
  if (!frame->CreateFrame(title, frame_rect)) return false;
  CRect inside(0, 0, frame_rect.Width() - 20, frame_rect.Height() - 40);
  return grid->CreateGrid(WS_CHILD | WS_VISIBLE, inside, frame.get(), 100) != FALSE;
}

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
