#pragma once
// Starts the window toolkit once for a process that has no application object of
// its own (tests, benchmarks), lets queued events run, and takes screenshots.
#include <optional>

#include "platform/dc.h"
#include "platform/win_types.h"

class CWnd;

namespace gui_session {
// Starts the toolkit on first use; false when no display is available.
bool start();
// Runs every pending event (paints, sizes) a bounded number of rounds.
void pump(int rounds = 20);
// Runs events until every destroyed top-level window is gone from the screen (bounded).
void wait_for_closed_windows();
// Synthesised input through the display server, as a user's would arrive.
bool press_key(UINT virtual_key, bool ctrl = false, bool shift = false);
bool click(const CWnd& wnd, CPoint client_point, bool right = false);
// The pixels of a window as the screen shows them.
std::optional<pixel_image> screenshot(const CWnd& wnd);
} // namespace gui_session
