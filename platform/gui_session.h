#pragma once
// Starts the window toolkit once for a process that has no application object of
// its own (tests, benchmarks), lets queued events run, and takes screenshots.
#include <initializer_list>
#include <optional>

#include "platform/dc.h"
#include "platform/win_types.h"

class CWnd;
class wxWindow;

namespace gui_session {
// Starts the toolkit on first use; false when no display is available.
bool start();
// Runs every pending event (paints, sizes) a bounded number of rounds.
void pump(int rounds = 20);
// Runs events until every destroyed top-level window is gone from the screen (bounded).
void wait_for_closed_windows();
// Synthesised input through the display server, as a user's would arrive.
bool press_key(UINT virtual_key, bool ctrl = false, bool shift = false);
bool click(const CWnd& wnd, CPoint client_point, bool right = false, bool shift = false, bool ctrl = false);
// A left-button drag in steps: press at the first point, move through the others; the
// release is separate so that a screenshot can be taken while the button is held.
// A left double click at a point of a window.
bool double_click(const CWnd& wnd, CPoint client_point);
// Wheel notches over a point (positive away from the user). The toolkit's simulator has no
// wheel, so the wheel event is raised on the window as the toolkit would raise it.
bool wheel(const CWnd& wnd, CPoint client_point, int notches);
bool press_and_drag(const CWnd& wnd, std::initializer_list<CPoint> points);
bool release();
// The desktop's colours changed: every top-level window hears of it, as from the desktop.
void system_colours_changed();
// The pixels of a window as the screen shows them.
std::optional<pixel_image> screenshot(const CWnd& wnd);
// The pixels of any toolkit window (frames of the shell), after pending events ran.
std::optional<pixel_image> screenshot(wxWindow* window);
} // namespace gui_session
