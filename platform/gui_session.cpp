#include "platform/gui_session.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <functional>
#include <vector>

#include <wx/apptrait.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/control.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "platform/key_codes.h"
#include "platform/wnd.h"

namespace gui_session {
namespace {
bool g_started = false;
wxEventLoopBase* g_loop = nullptr;

void stop() {
  if (!g_started) return;
  wxEventLoopBase::SetActive(nullptr);
  delete g_loop;
  g_loop = nullptr;
  wxEntryCleanup();
  g_started = false;
}
} // namespace

bool start() {
  if (g_started) return true;
  if (wxTheApp) return g_started = true; // a real application is running
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
  wxApp::SetInstance(new wxApp);
  static int argc = 1;
  static char name[] = "brimlet";
  static char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) return false;
  if (!wxTheApp->CallOnInit()) { wxEntryCleanup(); return false; }
  // Events are only dispatched through an active loop; the caller drives it by pump().
  g_loop = wxTheApp->GetTraits()->CreateEventLoop();
  wxEventLoopBase::SetActive(g_loop);
  g_started = true;
  std::atexit(stop);
  return true;
}

void pump(int rounds) {
  if (!wxTheApp) return;
  // The display paints on its own frame clock: events are taken as they come until
  // the queue stays quiet for two short waits (bounded by the rounds).
  int quiet = 0;
  for (int i = 0; i < rounds && quiet < 4; ++i) {
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
    int rc = g_loop ? g_loop->DispatchTimeout(25) : -1;
    quiet = rc == 1 ? 0 : quiet + 1;
  }
}

void system_colours_changed() {
  for (wxWindow* top : wxTopLevelWindows) {
    wxSysColourChangedEvent e;
    e.SetEventObject(top);
    top->GetEventHandler()->ProcessEvent(e);
  }
  pump();
}

bool press_key(UINT virtual_key, bool ctrl, bool shift) {
  if (!wxTheApp) return false;
  wxUIActionSimulator sim;
  int modifiers = (ctrl ? wxMOD_CONTROL : 0) | (shift ? wxMOD_SHIFT : 0);
  bool ok = sim.Char(to_toolkit_key(virtual_key), modifiers);
  pump();
  return ok;
}

bool click(const CWnd& wnd, CPoint client_point, bool right, bool shift, bool ctrl) {
  if (!wxTheApp || !wnd.native()) return false;
  wxUIActionSimulator sim;
  wxPoint screen = wnd.native()->ClientToScreen(wxPoint(client_point.x, client_point.y));
  bool ok = sim.MouseMove(screen);
  pump();
  if (shift) sim.KeyDown(WXK_SHIFT);
  if (ctrl) sim.KeyDown(WXK_CONTROL);
  ok = ok && sim.MouseClick(right ? wxMOUSE_BTN_RIGHT : wxMOUSE_BTN_LEFT);
  if (ctrl) sim.KeyUp(WXK_CONTROL);
  if (shift) sim.KeyUp(WXK_SHIFT);
  pump();
  return ok;
}

bool double_click(const CWnd& wnd, CPoint client_point) {
  if (!wxTheApp || !wnd.native()) return false;
  wxUIActionSimulator sim;
  bool ok = sim.MouseMove(wnd.native()->ClientToScreen(wxPoint(client_point.x, client_point.y)));
  pump();
  ok = ok && sim.MouseDblClick();
  pump();
  return ok;
}

bool wheel(const CWnd& wnd, CPoint client_point, int notches) {
  wxWindow* w = wnd.native();
  if (!wxTheApp || !w) return false;
  wxMouseEvent e(wxEVT_MOUSEWHEEL);
  e.SetEventObject(w);
  e.SetId(w->GetId());
  e.SetPosition(wxPoint(client_point.x, client_point.y));
  e.m_wheelRotation = notches * 120;
  e.m_wheelDelta = 120;
  e.m_linesPerAction = 3;
  w->GetEventHandler()->ProcessEvent(e);
  pump();
  return true;
}

bool press_and_drag(const CWnd& wnd, std::initializer_list<CPoint> points) {
  if (!wxTheApp || !wnd.native() || points.size() == 0) return false;
  wxUIActionSimulator sim;
  bool first = true, ok = true;
  for (CPoint p : points) {
    ok = ok && sim.MouseMove(wnd.native()->ClientToScreen(wxPoint(p.x, p.y)));
    pump();
    if (first) {
      ok = ok && sim.MouseDown();
      pump();
      first = false;
    }
  }
  return ok;
}

bool release() {
  if (!wxTheApp) return false;
  wxUIActionSimulator sim;
  bool ok = sim.MouseUp();
  pump();
  return ok;
}

void wait_for_closed_windows() {
  if (!wxTheApp) return;
  for (int i = 0; i < 200 && !wxTopLevelWindows.IsEmpty(); ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    if (g_loop) g_loop->DispatchTimeout(5);
  }
  pump();
}

std::optional<pixel_image> screenshot(const CWnd& wnd) {
  wxWindow* w = wnd.native();
  if (!w) return std::nullopt;
  // Every shown window of the tree paints once more before the screen is read,
  // since the display paints on its own clock.
  std::vector<std::pair<const CWnd*, unsigned long>> shown;
  std::function<void(wxWindow*)> collect = [&](wxWindow* x) {
    if (!x->IsShownOnScreen() || x->GetClientSize().x <= 0 || x->GetClientSize().y <= 0) return;
    // Toolkit controls (edits, lists) paint themselves and raise no paint of ours.
    if (const CWnd* c = CWnd::FromNative(x); c && !dynamic_cast<wxControl*>(x)) {
      shown.emplace_back(c, c->PaintCount());
      x->Refresh(false);
    }
    for (wxWindow* child : x->GetChildren()) collect(child);
  };
  collect(w);
  auto all_painted = [&] {
    for (const auto& [c, count] : shown)
      if (c->PaintCount() == count) return false;
    return true;
  };
  for (int i = 0; i < 400 && !all_painted(); ++i) {
    wxTheApp->ProcessPendingEvents();
    if (g_loop) g_loop->DispatchTimeout(10);
  }
  return screenshot(w);
}

std::optional<pixel_image> screenshot(wxWindow* w) {
  if (!w) return std::nullopt;
  pump();
  wxSize size = w->GetClientSize();
  wxPoint origin = w->ClientToScreen(wxPoint(0, 0));
  // A window laid out right to left counts its x from the right edge.
  if (w->GetLayoutDirection() == wxLayout_RightToLeft) origin.x = w->ClientToScreen(wxPoint(size.x, 0)).x;
  if (size.x <= 0 || size.y <= 0) return std::nullopt;
  // The screen is read by a separate client of the display server, which sees what the
  // server shows once our drawing requests are through; the toolkit's own screen
  // context is the fallback.
  char path[] = "/tmp/brimlet-shot-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) {
    close(fd);
    std::string png = std::string(path) + ".png";
    std::string cmd = "import -window root -crop " + std::to_string(size.x) + "x" + std::to_string(size.y) + "+" +
                      std::to_string(origin.x) + "+" + std::to_string(origin.y) + " '" + png + "' 2>/dev/null";
    int rc = std::system(cmd.c_str());
    std::optional<pixel_image> shot = rc == 0 ? pixel_image::load_png(png) : std::nullopt;
    std::remove(png.c_str());
    std::remove(path);
    if (shot && shot->width == size.x && shot->height == size.y) return shot;
  }
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    if (!memory.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y)) return std::nullopt;
  }
  wxImage image = bitmap.ConvertToImage();
  return pixel_image::from_image(image);
}
} // namespace gui_session
