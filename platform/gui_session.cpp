#include "platform/gui_session.h"

#include <cstdlib>

#include <wx/apptrait.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/window.h>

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
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
  }
}

std::optional<pixel_image> screenshot(const CWnd& wnd) {
  wxWindow* w = wnd.native();
  if (!w) return std::nullopt;
  w->Update();
  pump();
  wxSize size = w->GetClientSize();
  wxPoint origin = w->ClientToScreen(wxPoint(0, 0));
  if (size.x <= 0 || size.y <= 0) return std::nullopt;
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    if (!memory.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y)) return std::nullopt;
  }
  wxImage image = bitmap.ConvertToImage();
  pixel_image out;
  out.width = image.GetWidth();
  out.height = image.GetHeight();
  out.pixels.resize(size_t(out.width) * size_t(out.height));
  const unsigned char* data = image.GetData();
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = RGB(data[i * 3], data[i * 3 + 1], data[i * 3 + 2]);
  return out;
}
} // namespace gui_session
