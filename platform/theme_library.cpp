/*
 * Provides functions named as in the Windows theme API, handed out by name through
 * theme_library_function and drawn by the theme renderer. theme_library_load must have succeeded
 * before any function is handed out, and withheld names are answered with null. Handles are heap
 * theme_data records kept in the open set, and each function that takes a handle checks it is in
 * that set first, so closed or unknown handles give E_FAIL. All state sits in one function-local
 * static.
 */
#include "platform/theme_library.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <wx/window.h>

#include "platform/dc.h"
#include "platform/theme_renderer.h"
#include "platform/wnd.h"

// A handle keeps its class only, not the window it was opened for: the theme layer caches
// handles per class, and a cached handle outlives the window that first asked for it.
struct theme_data {
  std::string class_name;
};

namespace {
struct library_state {
  bool loaded = false;
  std::set<HTHEME> open;
  std::set<std::string> withheld;
  // Handles still open when the process ends (the theme layer keeps its cache to the end).
  ~library_state() {
    // Frees at static destruction every handle that was never closed.
    for (HTHEME t : open) delete t;
  }
};
library_state& lib() {
  static library_state s;
  return s;
}

// The classes the renderer has a look for.
bool known_class(const std::string& c) {
  static const char* const classes[] = {"BUTTON", "TASKBAR", "EXPLORERBAR", "WINDOW", "HEADER", "COMBOBOX",
                                        "SPIN",   "SCROLLBAR", "PROGRESS", "TAB", "LISTVIEW"};
  // Exact, case-sensitive match; any other class gets no handle.
  return std::any_of(std::begin(classes), std::end(classes), [&](const char* k) { return c == k; });
}

bool live(HTHEME t) { return t && lib().open.count(t); }
HRESULT result(bool ok) { return ok ? S_OK : E_FAIL; }

std::string text_of(const char* text, int length) {
  if (!text) return {};
  const size_t all = std::strlen(text);
  // A negative length takes the whole string; a larger length is capped at the string's own
  // length.
  return length < 0 ? std::string(text, all) : std::string(text, std::min(all, size_t(length)));
}

// The window is not used, and each call makes a new handle, even for a class already open.
HTHEME open_theme_data(CWnd*, const char* class_name) {
  if (!class_name || !known_class(class_name)) return nullptr;
  HTHEME t = new theme_data{class_name};
  lib().open.insert(t);
  return t;
}

HRESULT close_theme_data(HTHEME t) {
  // Closing the same handle twice fails the second time.
  if (!live(t)) return E_FAIL;
  lib().open.erase(t);
  delete t;
  return S_OK;
}

HRESULT draw_theme_background(HTHEME t, CDC* dc, int part, int state, const CRect* rect, const CRect* clip) {
  if (!live(t) || !dc || !rect) return E_FAIL;
  if (!clip) return result(theme_draw_part(nullptr, dc, t->class_name, part, state, *rect));
  // The clip goes on top of the context's own and is undone afterwards, so it does not reach later
  // drawing.
  const int saved = dc->SaveDC();
  dc->IntersectClipRect(*clip);
  const bool ok = theme_draw_part(nullptr, dc, t->class_name, part, state, *rect);
  dc->RestoreDC(saved);
  return result(ok);
}

// What lies beneath a control: its parent's background colour.
HRESULT draw_theme_parent_background(CWnd* wnd, CDC* dc, const CRect* rect) {
  // Only the parent's background colour is filled, not anything the parent draws.
  if (!wnd || !wnd->native() || !wnd->native()->GetParent() || !dc || !rect) return E_FAIL;
  const wxColour c = wnd->native()->GetParent()->GetBackgroundColour();
  dc->FillSolidRect(*rect, RGB(c.Red(), c.Green(), c.Blue()));
  return S_OK;
}

HRESULT draw_theme_edge(HTHEME t, CDC* dc, int, int, const CRect* rect, UINT edge, UINT flags, CRect* content) {
  // The content rectangle is the whole rectangle, with no inset.
  if (!live(t) || !rect || !theme_draw_edge(dc, t->class_name, *rect, int(edge), flags)) return E_FAIL;
  if (content) *content = *rect;
  return S_OK;
}

HRESULT draw_theme_text(HTHEME t, CDC* dc, int part, int state, const char* text, int length, UINT flags, UINT,
                        const CRect* rect) {
  if (!live(t) || !dc || !rect) return E_FAIL;
  COLORREF old = dc->SetTextColor(theme_text_color(t->class_name, part, state));
  int mode = dc->SetBkMode(TRANSPARENT);
  CRect r = *rect;
  // DT_CALCRECT is taken off so the text is always drawn, and a copy of the rectangle is passed so
  // the caller's stays as it was.
  dc->DrawText(text_of(text, length), &r, flags & ~DT_CALCRECT);
  dc->SetBkMode(mode);
  dc->SetTextColor(old);
  return S_OK;
}

HRESULT get_theme_text_extent(HTHEME t, CDC* dc, int, int, const char* text, int length, UINT flags,
                              const CRect* bounds, CRect* extent) {
  if (!live(t) || !dc || !extent) return E_FAIL;
  const std::string s = text_of(text, length);
  CRect r = bounds ? *bounds : CRect(0, 0, 0, 0);
  // Without bounds or word breaking the extent is one line measured from the bounds' top left (or
  // 0,0); with both, DrawText with DT_CALCRECT measures the text wrapped to the bounds.
  if (!bounds || !(flags & DT_WORDBREAK)) {
    CSize size = dc->GetTextExtent(s);
    r.right = r.left + size.cx;
    r.bottom = r.top + size.cy;
  } else {
    dc->DrawText(s, &r, flags | DT_CALCRECT);
  }
  *extent = r;
  return S_OK;
}

HRESULT get_theme_margins(HTHEME t, CDC*, int part, int, int, const CRect*, CRect* margins) {
  return result(live(t) && theme_margins(nullptr, t->class_name, part, margins));
}

HRESULT get_theme_part_size(HTHEME t, CDC*, int part, int, const CRect*, int, CSize* size) {
  return result(live(t) && theme_part_size(nullptr, t->class_name, part, size));
}

// The renderer has no rectangle or string properties.
HRESULT get_theme_rect(HTHEME, int, int, int, CRect*) { return E_FAIL; }
HRESULT get_theme_string(HTHEME, int, int, int, char*, int) { return E_FAIL; }

BOOL is_partially_transparent(HTHEME t, int part, int) {
  return live(t) && theme_part_partially_transparent(t->class_name, part) ? TRUE : FALSE;
}

BOOL is_app_themed() { return theme_available() ? TRUE : FALSE; }

struct export_entry {
  const char* name;
  theme_proc proc;
};
// All functions share one pointer type; a caller must cast back to the exact signature before
// calling.
template <typename F> theme_proc as_proc(F f) { return reinterpret_cast<theme_proc>(f); }
// IsAppThemed and IsThemeActive share one function.
const export_entry exports[] = {
    {"OpenThemeData", as_proc(&open_theme_data)},
    {"CloseThemeData", as_proc(&close_theme_data)},
    {"DrawThemeBackground", as_proc(&draw_theme_background)},
    {"DrawThemeParentBackground", as_proc(&draw_theme_parent_background)},
    {"DrawThemeEdge", as_proc(&draw_theme_edge)},
    {"DrawThemeText", as_proc(&draw_theme_text)},
    {"GetThemeMargins", as_proc(&get_theme_margins)},
    {"GetThemePartSize", as_proc(&get_theme_part_size)},
    {"GetThemeRect", as_proc(&get_theme_rect)},
    {"GetThemeString", as_proc(&get_theme_string)},
    {"GetThemeTextExtent", as_proc(&get_theme_text_extent)},
    {"IsThemeBackgroundPartiallyTransparent", as_proc(&is_partially_transparent)},
    {"IsAppThemed", as_proc(&is_app_themed)},
    {"IsThemeActive", as_proc(&is_app_themed)},
};
} // namespace

// The library is there wherever the toolkit runs.
bool theme_library_load() { return lib().loaded = lib().loaded || theme_available(); }
// Only the flag is cleared; open handles stay open and counted.
void theme_library_free() { lib().loaded = false; }
bool theme_library_loaded() { return lib().loaded; }
int theme_library_open_handles() { return int(lib().open.size()); }

void theme_library_withhold(const std::string& name, bool withheld) {
  if (withheld) lib().withheld.insert(name);
  else lib().withheld.erase(name);
}

theme_proc theme_library_function(const char* name) {
  // Fails when not loaded, for a null name or a withheld one; otherwise an exact, case-sensitive
  // name lookup.
  if (!lib().loaded || !name || lib().withheld.count(name)) return nullptr;
  for (const export_entry& e : exports)
    if (std::strcmp(e.name, name) == 0) return e.proc;
  return nullptr;
}
