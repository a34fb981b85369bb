#include "platform/theme_renderer.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/window.h>

#include "platform/dc.h"
#include "platform/wnd.h"

namespace {
// The renderer needs a window; a hidden one serves drawings made without a window.
wxWindow* window_for(CWnd* wnd) {
  if (wnd && wnd->native()) return wnd->native();
  // Off-screen drawings have no window of their own: a hidden frame stands in, kept
  // for the process (it is never shown).
  static wxFrame* spare = nullptr;
  if (!spare && wxTheApp) spare = new wxFrame(nullptr, wxID_ANY, "");
  return spare;
}

int flags_of(int state_flags) {
  int f = 0;
  if (state_flags & THEME_CHECKED) f |= wxCONTROL_CHECKED;
  if (state_flags & THEME_MIXED) f |= wxCONTROL_UNDETERMINED;
  if (state_flags & THEME_HOT) f |= wxCONTROL_CURRENT;
  if (state_flags & THEME_PRESSED) f |= wxCONTROL_PRESSED;
  if (state_flags & THEME_DISABLED) f |= wxCONTROL_DISABLED;
  return f;
}

// The visual-style class states: for buttons four per look (normal, hot, pressed, disabled).
int button_flags(int part, int state) {
  if (part == 1) { // push button: 1 normal, 2 hot, 3 pressed, 4 disabled, 5 default
    return state == 2 ? THEME_HOT : state == 3 ? THEME_PRESSED : state == 4 ? int(THEME_DISABLED) : 0;
  }
  int look = (state - 1) / 4, step = (state - 1) % 4; // check boxes 3 looks, radio buttons 2
  int f = step == 1 ? THEME_HOT : step == 2 ? THEME_PRESSED : step == 3 ? int(THEME_DISABLED) : 0;
  if (look == 1) f |= THEME_CHECKED;
  if (look == 2) f |= part == 3 ? THEME_MIXED : THEME_CHECKED;
  return f;
}
} // namespace

bool theme_available() { return wxTheApp != nullptr; }

bool theme_draw_part(CWnd* wnd, CDC* dc, const std::string& cls, int part, int state, const CRect& r) {
  if (!dc || !dc->native() || !theme_available() || r.IsRectEmpty()) return false;
  wxWindow* win = window_for(wnd);
  if (!win) return false;
  wxRendererNative& native = wxRendererNative::Get();
  wxDC& d = *dc->native();
  const wxRect rect(r.left, r.top, r.Width(), r.Height());
  if (cls == "BUTTON") {
    int f = flags_of(button_flags(part, state));
    if (part == 3) native.DrawCheckBox(win, d, rect, f);
    else if (part == 2) native.DrawRadioBitmap(win, d, rect, f);
    else native.DrawPushButton(win, d, rect, f);
    return true;
  }
  if (cls == "TASKBAR" || cls == "EXPLORERBAR" || cls == "WINDOW" || cls == "HEADER") {
    native.DrawHeaderButton(win, d, rect, (part == 7 || part == 8 || part == 9) ? int(wxCONTROL_CURRENT) : 0);
    return true;
  }
  if (cls == "COMBOBOX") {
    native.DrawComboBoxDropButton(win, d, rect, 0);
    return true;
  }
  if (cls == "SPIN" || cls == "SCROLLBAR") {
    // Up and down arrows: the toolkit draws a drop arrow; the up one is mirrored by drawing it in the upper half.
    native.DrawDropArrow(win, d, rect, state == 3 ? int(wxCONTROL_PRESSED) : state == 2 ? int(wxCONTROL_CURRENT) : 0);
    return true;
  }
  if (cls == "PROGRESS") {
    native.DrawGauge(win, d, rect, part == 3 ? r.Width() : 0, r.Width());
    return true;
  }
  if (cls == "TAB" || cls == "LISTVIEW") {
    if (state == 2 || state == 5) { // selected cells only; a plain cell keeps its own colour
      native.DrawItemSelectionRect(win, d, rect, wxCONTROL_SELECTED | (state == 5 ? int(wxCONTROL_CURRENT) : 0));
      return true;
    }
    return false;
  }
  return false;
}

bool theme_part_partially_transparent(const std::string& cls, int part) {
  if (cls == "BUTTON") return true; // check boxes, radio buttons and rounded push buttons
  (void)part;
  return cls == "SPIN" || cls == "SCROLLBAR" || cls == "COMBOBOX";
}

bool theme_draw_edge(CDC* dc, const std::string& cls, const CRect& r, int edge, UINT sides) {
  if (!dc || r.Width() < 2 || r.Height() < 2 || (edge != 6 && edge != 9)) return false;
  if (cls == "TAB" || cls == "LISTVIEW") return false;
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
  // Etched: a sunken line outside a raised one; bump the other way round.
  const COLORREF outer_tl = edge == 6 ? dark : light, outer_br = edge == 6 ? light : dark;
  auto frame = [&](const CRect& f, COLORREF tl, COLORREF br) {
    if (sides & 1) dc->FillSolidRect(CRect(f.left, f.top, f.left + 1, f.bottom), tl);
    if (sides & 2) dc->FillSolidRect(CRect(f.left, f.top, f.right, f.top + 1), tl);
    if (sides & 4) dc->FillSolidRect(CRect(f.right - 1, f.top, f.right, f.bottom), br);
    if (sides & 8) dc->FillSolidRect(CRect(f.left, f.bottom - 1, f.right, f.bottom), br);
  };
  frame(r, outer_tl, outer_br);
  CRect inner = r;
  inner.DeflateRect(1, 1);
  frame(inner, outer_br, outer_tl);
  return true;
}

COLORREF theme_text_color(const std::string& cls, int part, int state) {
  (void)part;
  if ((cls == "TAB" || cls == "LISTVIEW") && (state == 2 || state == 5)) return GetSysColor(COLOR_HIGHLIGHTTEXT);
  if ((cls == "TAB" || cls == "LISTVIEW") && state == 4) return GetSysColor(COLOR_GRAYTEXT);
  if (cls == "BUTTON" || cls == "TASKBAR" || cls == "EXPLORERBAR" || cls == "WINDOW" || cls == "HEADER")
    return GetSysColor(COLOR_BTNTEXT);
  return GetSysColor(COLOR_WINDOWTEXT);
}

bool theme_part_size(CWnd* wnd, const std::string& cls, int part, CSize* size) {
  wxWindow* win = theme_available() ? window_for(wnd) : nullptr;
  if (!win || !size) return false;
  wxRendererNative& native = wxRendererNative::Get();
  wxSize s;
  if (cls == "BUTTON" && (part == 2 || part == 3)) s = native.GetCheckBoxSize(win);
  else if (cls == "COMBOBOX" || cls == "SPIN" || cls == "SCROLLBAR")
    s = wxSize(wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, win), wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, win));
  else if (cls == "TASKBAR" || cls == "EXPLORERBAR" || cls == "WINDOW" || cls == "HEADER")
    s = wxSize(0, native.GetHeaderButtonHeight(win));
  else return false;
  *size = CSize(s.x, s.y);
  return true;
}

bool theme_margins(CWnd* wnd, const std::string& cls, int part, CRect* margins) {
  wxWindow* win = theme_available() ? window_for(wnd) : nullptr;
  if (!win || !margins) return false;
  (void)part;
  if (cls == "TASKBAR" || cls == "EXPLORERBAR" || cls == "WINDOW" || cls == "HEADER") {
    int m = wxRendererNative::Get().GetHeaderButtonMargin(win);
    *margins = CRect(m, 0, m, 0);
    return true;
  }
  if (cls == "BUTTON" || cls == "TAB" || cls == "LISTVIEW") {
    *margins = CRect(2, 2, 2, 2);
    return true;
  }
  return false;
}
