// System colours and metrics, read from the toolkit when it runs; the classic
// desktop values before it does (cells are made in tests that open no window).
#include <wx/app.h>
#include <wx/settings.h>

#include "platform/win_types.h"

namespace {
struct entry { int id; wxSystemColour wx; COLORREF fallback; };
const entry table[] = {
  {COLOR_WINDOW, wxSYS_COLOUR_WINDOW, RGB(255, 255, 255)},
  {COLOR_WINDOWTEXT, wxSYS_COLOUR_WINDOWTEXT, RGB(0, 0, 0)},
  {COLOR_HIGHLIGHT, wxSYS_COLOUR_HIGHLIGHT, RGB(0, 120, 215)},
  {COLOR_HIGHLIGHTTEXT, wxSYS_COLOUR_HIGHLIGHTTEXT, RGB(255, 255, 255)},
  {COLOR_BTNFACE, wxSYS_COLOUR_BTNFACE, RGB(240, 240, 240)},
  {COLOR_BTNSHADOW, wxSYS_COLOUR_BTNSHADOW, RGB(160, 160, 160)},
  {COLOR_GRAYTEXT, wxSYS_COLOUR_GRAYTEXT, RGB(109, 109, 109)},
  {COLOR_BTNTEXT, wxSYS_COLOUR_BTNTEXT, RGB(0, 0, 0)},
  {COLOR_BTNHIGHLIGHT, wxSYS_COLOUR_BTNHIGHLIGHT, RGB(255, 255, 255)},
  {COLOR_3DDKSHADOW, wxSYS_COLOUR_3DDKSHADOW, RGB(105, 105, 105)},
  {COLOR_INFOBK, wxSYS_COLOUR_INFOBK, RGB(255, 255, 225)},
};
constexpr size_t table_size = sizeof(table) / sizeof(table[0]);

// Asking the toolkit is slow and cells ask for every colour they do not set;
// the values are kept until the desktop colours change.
struct colour_cache {
  bool filled = false;
  bool from_toolkit = false;
  COLORREF values[table_size] = {};
};
colour_cache& cache() {
  static colour_cache c;
  return c;
}
} // namespace

void refresh_sys_colors() { cache().filled = false; }

COLORREF GetSysColor(int id) {
  colour_cache& c = cache();
  bool toolkit = wxTheApp != nullptr;
  if (!c.filled || c.from_toolkit != toolkit) {
    for (size_t i = 0; i < table_size; ++i) {
      c.values[i] = table[i].fallback;
      if (!toolkit) continue;
      wxColour w = wxSystemSettings::GetColour(table[i].wx);
      if (w.IsOk()) c.values[i] = RGB(w.Red(), w.Green(), w.Blue());
    }
    c.filled = true;
    c.from_toolkit = toolkit;
  }
  for (size_t i = 0; i < table_size; ++i)
    if (table[i].id == id) return c.values[i];
  return RGB(0, 0, 0);
}

int GetSystemMetrics(int id) {
  switch (id) {
    case SM_CXVSCROLL: return wxTheApp ? std::max(wxSystemSettings::GetMetric(wxSYS_VSCROLL_X), 1) : 17;
    case SM_CYHSCROLL: return wxTheApp ? std::max(wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y), 1) : 17;
    default: return 0;
  }
}
