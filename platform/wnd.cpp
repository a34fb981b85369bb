#include "platform/wnd.h"

#include "platform/gdi_object.h"
#include "platform/help.h"
#include "platform/key_codes.h"
#include "platform/window_bridge.h"
#include "platform/window_life.h"

#include <wx/dcclient.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/window.h>

namespace {
CWnd* g_capture = nullptr;
// Shift and Ctrl as the event being handled saw them (what the grid asks while it handles it).
bool g_shift = false, g_control = false;
// Set while the help request of an F1 press runs.
bool g_help_key = false;

void note_modifiers(const wxKeyboardState& e) {
  g_shift = e.ShiftDown();
  g_control = e.ControlDown();
}

// F1 asks for help on the window that has the focus: a help request about a window, made
// where the mouse stands; the window (or, unanswered, its parents) opens the help.
void request_help(CWnd* wnd) {
  HELPINFO info;
  info.iContextType = HELPINFO_WINDOW;
  info.iCtrlId = int(wnd->GetDlgCtrlID());
  info.hItemHandle = wnd;
  info.MousePos = CWnd::GetCursorPos();
  g_help_key = true;
  wnd->SendMessage(WM_HELP, 0, LPARAM(&info));
  g_help_key = false;
}

UINT mouse_flags(const wxMouseEvent& e) {
  note_modifiers(e);
  UINT f = 0;
  if (e.LeftIsDown()) f |= MK_LBUTTON;
  if (e.RightIsDown()) f |= MK_RBUTTON;
  if (e.ShiftDown()) f |= MK_SHIFT;
  if (e.ControlDown()) f |= MK_CONTROL;
  return f;
}
} // namespace

window_bridge::~window_bridge() = default;

void window_bridge::detach(CWnd* owner) { owner->detach_native(); }

CWnd* window_bridge::owner_of(wxWindow* w) {
  auto* bridge = dynamic_cast<window_bridge*>(w);
  return bridge ? bridge->owner_ : nullptr;
}

void window_bridge::bind(wxWindow* w) {
  // Every handler runs through dispatch: a handler whose nested loop (a dialog, a
  // question, a menu) let this window go is returned from without touching it.
  // A mouse event goes on to the toolkit only for its own controls (an edit places its
  // caret), and only when the handler did not take it; our windows take the focus
  // themselves where they want it.
  auto mouse = [this, w](wxMouseEvent& e, void (CWnd::*handler)(UINT, CPoint)) {
    bool taken = false;
    if (owner_) {
      owner_->handled_ = false;
      if (!dispatch(w, [&] { (owner_->*handler)(mouse_flags(e), CPoint(e.GetX(), e.GetY())); })) return;
      taken = owner_ && owner_->handled_;
    }
    e.Skip(native_control_ && !taken);
  };
  w->Bind(wxEVT_PAINT, [this, w](wxPaintEvent& e) {
    if (native_control_) {
      e.Skip();
      return;
    }
    if (owner_) {
      owner_->OnPaint();
      ++owner_->paints_;
    } else {
      wxPaintDC dc(w);
    }
  });
  w->Bind(wxEVT_SIZE, [this, w](wxSizeEvent& e) {
    if (owner_ && !dispatch(w, [&] { owner_->OnSize(SIZE_RESTORED, w->GetClientSize().x, w->GetClientSize().y); }))
      return;
    e.Skip();
  });
  w->Bind(wxEVT_LEFT_DOWN, [mouse](wxMouseEvent& e) { mouse(e, &CWnd::OnLButtonDown); });
  w->Bind(wxEVT_LEFT_UP, [mouse](wxMouseEvent& e) { mouse(e, &CWnd::OnLButtonUp); });
  w->Bind(wxEVT_LEFT_DCLICK, [mouse](wxMouseEvent& e) { mouse(e, &CWnd::OnLButtonDblClk); });
  w->Bind(wxEVT_RIGHT_DOWN, [mouse](wxMouseEvent& e) { mouse(e, &CWnd::OnRButtonDown); });
  w->Bind(wxEVT_RIGHT_UP, [mouse](wxMouseEvent& e) { mouse(e, &CWnd::OnRButtonUp); });
  w->Bind(wxEVT_MOTION, [mouse](wxMouseEvent& e) { mouse(e, &CWnd::OnMouseMove); });
  w->Bind(wxEVT_MOUSEWHEEL, [this, w](wxMouseEvent& e) {
    if (!owner_) return;
    short delta = short(e.GetWheelRotation());
    BOOL taken = FALSE;
    if (!dispatch(w, [&] { taken = owner_->OnMouseWheel(mouse_flags(e), delta, CPoint(e.GetX(), e.GetY())); }))
      return;
    if (!taken) e.Skip();
  });
  // Keys go on to the toolkit unless the handler took them (SetHandled); a key going on
  // is what makes the character event follow.
  w->Bind(wxEVT_KEY_DOWN, [this, w](wxKeyEvent& e) {
    note_modifiers(e);
    if (!owner_) return e.Skip();
    owner_->handled_ = false;
    const UINT key = to_virtual_key(e.GetKeyCode());
    if (!dispatch(w, [&] { owner_->OnKeyDown(key, 1, 0); })) return;
    if (owner_ && !owner_->handled_ && requests_help(key, e.ShiftDown(), e.ControlDown(), e.AltDown())) {
      dispatch(w, [&] { request_help(owner_); });
      return;
    }
    if (!owner_ || !owner_->handled_) e.Skip();
  });
  w->Bind(wxEVT_KEY_UP, [this, w](wxKeyEvent& e) {
    note_modifiers(e);
    if (owner_ && !dispatch(w, [&] { owner_->OnKeyUp(to_virtual_key(e.GetKeyCode()), 1, 0); })) return;
    e.Skip();
  });
  w->Bind(wxEVT_CHAR, [this, w](wxKeyEvent& e) {
    // Only keys that make a character (navigation keys make none). Those stay with our
    // windows: passed on, they would move the focus to another window.
    if (!owner_ || e.GetUnicodeKey() == WXK_NONE) {
      if (native_control_) e.Skip();
      return;
    }
    owner_->handled_ = false;
    if (!dispatch(w, [&] { owner_->OnChar(UINT(e.GetUnicodeKey()), 1, 0); })) return;
    if (!owner_ || !owner_->handled_) e.Skip();
  });
  w->Bind(wxEVT_SET_FOCUS, [this, w](wxFocusEvent& e) {
    if (owner_ && !dispatch(w, [&] { owner_->OnSetFocus(owner_of(e.GetWindow())); })) return;
    e.Skip();
  });
  w->Bind(wxEVT_KILL_FOCUS, [this, w](wxFocusEvent& e) {
    if (owner_ && !dispatch(w, [&] { owner_->OnKillFocus(owner_of(e.GetWindow())); })) return;
    e.Skip();
  });
  w->Bind(wxEVT_TIMER, [this, w](wxTimerEvent& e) {
    if (owner_) dispatch(w, [&] { owner_->OnTimer(UINT(e.GetId())); });
  });
  w->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this, w](wxMouseCaptureLostEvent&) {
    if (g_capture == owner_) g_capture = nullptr;
    if (owner_) dispatch(w, [&] { owner_->OnCaptureLost(); });
  });
  w->Bind(wxEVT_SYS_COLOUR_CHANGED, [this, w](wxSysColourChangedEvent& e) {
    if (owner_ && !dispatch(w, [&] { owner_->OnSysColorChange(); })) return;
    e.Skip(); // the toolkit passes it on to the children
  });
  w->Bind(wxEVT_MENU, [this, w](wxCommandEvent& e) {
    BOOL taken = FALSE;
    if (owner_ && !dispatch(w, [&] { taken = owner_->OnCommand(UINT(e.GetId())); })) return;
    if (!taken) e.Skip();
  });
}

namespace {
// The plain window behind a CWnd: the owner paints everything.
class wx_window_bridge : public wxWindow, public window_bridge {
public:
  wx_window_bridge(CWnd* owner, wxWindow* parent, UINT id, const CRect& r, long style)
      : wxWindow(parent, wxWindowID(id == 0 ? wxID_ANY : int(id)), wxPoint(r.left, r.top),
                 wxSize(std::max(r.Width(), 0), std::max(r.Height(), 0)), style),
        window_bridge(owner) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    bind(this);
  }
  ~wx_window_bridge() override { release(); }
};

CWnd* owner_of(wxWindow* w) { return window_bridge::owner_of(w); }
} // namespace

// The dialog's child a window stands in for, and the id it gave up meanwhile.
struct CWnd::stand_in {
  wxWeakRef<wxWindow> control;
  wxWindowID id = wxID_ANY;
  bool shown = true;
};

CWnd::CWnd() = default;

CWnd* CWnd::FromNative(wxWindow* w) { return owner_of(w); }

CWnd::~CWnd() {
  if (g_capture == this) g_capture = nullptr;
  DestroyWindow();
}

void CWnd::forget_native() { detach_native(); }

void CWnd::detach_native() {
  timers_.clear();
  wnd_ = nullptr;
  if (g_capture == this) g_capture = nullptr;
}

BOOL CWnd::Create(unsigned long style, const CRect& rect, CWnd* parent, UINT id) {
  if (wnd_ || (parent && !parent->wnd_)) return FALSE;
  long wx_style = wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE;
  if (style & WS_CLIPCHILDREN) wx_style |= wxCLIP_CHILDREN;
  if (style & WS_BORDER) wx_style |= wxBORDER_SIMPLE;
  else wx_style |= wxBORDER_NONE;
  parent_ = parent;
  id_ = id;
  style_ = style;
  wnd_ = create_native(parent ? parent->wnd_ : nullptr, id, rect, wx_style);
  if (!(style & WS_VISIBLE)) wnd_->Hide();
  return TRUE;
}

wxWindow* CWnd::create_native(wxWindow* parent, UINT id, const CRect& rect, long style) {
  return new wx_window_bridge(this, parent, id, rect, style);
}

BOOL CWnd::CreateFrame(const std::string& title, const CRect& rect) {
  if (wnd_) return FALSE;
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title), wxPoint(rect.left, rect.top),
                            wxSize(rect.Width(), rect.Height()));
  // A frame closed by the user forgets its object; the token outlives neither.
  auto token = std::make_shared<CWnd*>(this);
  frame_token_ = token;
  frame->Bind(wxEVT_DESTROY, [token, frame](wxWindowDestroyEvent& e) {
    if (e.GetWindow() == frame && *token && (*token)->wnd_ == frame) (*token)->wnd_ = nullptr;
    e.Skip();
  });
  wnd_ = frame;
  style_ = WS_VISIBLE;
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (!wnd_) return FALSE;
  wxWindow* w = wnd_;
  if (auto* bridge = dynamic_cast<window_bridge*>(w)) {
    OnDestroy();
    bridge->forget_owner();
  }
  timers_.clear();
  wnd_ = nullptr;
  if (frame_token_) {
    *frame_token_ = nullptr;
    frame_token_.reset();
  }
  if (w->HasCapture()) w->ReleaseMouse();
  if (g_capture == this) g_capture = nullptr;
  if (w->IsTopLevel()) w->Destroy();
  else delete w;
  return TRUE;
}

void CWnd::SetParent(CWnd* parent) {
  if (!parent || parent == parent_) return;
  parent_ = parent;
  if (wnd_ && parent->wnd_ && wnd_->GetParent() != parent->wnd_) wnd_->Reparent(parent->wnd_);
}

void CWnd::MoveWindow(const CRect& r, BOOL repaint) {
  if (!wnd_) return;
  wnd_->SetSize(r.left, r.top, std::max(r.Width(), 0), std::max(r.Height(), 0));
  if (repaint) wnd_->Refresh(false);
}

BOOL CWnd::ShowWindow(int cmd) {
  if (!wnd_) return FALSE;
  bool was = wnd_->IsShown();
  wnd_->Show(cmd != SW_HIDE);
#ifdef __WXGTK__
  // A child moved to another parent (SetParent) is shown by the toolkit only once
  // the loop is idle: until then a focus given to it sends the next keys to a
  // window the display does not have, and they are lost. Shown now instead.
  if (cmd != SW_HIDE && !wnd_->IsTopLevel()) wnd_->GTKShowFromOnIdle();
#endif
  if (cmd != SW_HIDE) style_ |= WS_VISIBLE; else style_ &= ~WS_VISIBLE;
  return was ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const { return wnd_ && wnd_->IsShownOnScreen() ? TRUE : FALSE; }

void CWnd::GetClientRect(CRect* rect) const {
  if (!rect) return;
  if (!wnd_) { rect->SetRectEmpty(); return; }
  wxSize s = wnd_->GetClientSize();
  rect->SetRect(0, 0, s.x, s.y);
}

void CWnd::GetWindowRect(CRect* rect) const {
  if (!rect) return;
  if (!wnd_) { rect->SetRectEmpty(); return; }
  wxPoint p = wnd_->GetScreenPosition();
  wxSize s = wnd_->GetSize();
  // A window laid out right to left has its origin at its right edge.
  if (wnd_->GetLayoutDirection() == wxLayout_RightToLeft) p.x -= s.x;
  rect->SetRect(p.x, p.y, p.x + s.x, p.y + s.y);
}

CRect CWnd::GetRectInParent() const {
  if (!wnd_) return {};
  const wxRect r = wnd_->GetRect();
  return CRect(r.x, r.y, r.x + r.width, r.y + r.height);
}

void CWnd::ClientToScreen(CPoint* p) const {
  if (!p || !wnd_) return;
  wxPoint q = wnd_->ClientToScreen(wxPoint(p->x, p->y));
  *p = {q.x, q.y};
}

void CWnd::ScreenToClient(CPoint* p) const {
  if (!p || !wnd_) return;
  wxPoint q = wnd_->ScreenToClient(wxPoint(p->x, p->y));
  *p = {q.x, q.y};
}

void CWnd::ClientToScreen(CRect* r) const {
  if (!r || !wnd_) return;
  CPoint a = r->TopLeft(), b = r->BottomRight();
  ClientToScreen(&a);
  ClientToScreen(&b);
  r->SetRect(std::min(a.x, b.x), a.y, std::max(a.x, b.x), b.y);
}

void CWnd::ScreenToClient(CRect* r) const {
  if (!r || !wnd_) return;
  CPoint a = r->TopLeft(), b = r->BottomRight();
  ScreenToClient(&a);
  ScreenToClient(&b);
  r->SetRect(std::min(a.x, b.x), a.y, std::max(a.x, b.x), b.y);
}

void CWnd::Invalidate(BOOL) {
  if (wnd_) wnd_->Refresh(false);
}

void CWnd::InvalidateRect(const CRect* r, BOOL erase) {
  if (!wnd_) return;
  if (!r) { Invalidate(erase); return; }
  wxRect area(r->left, r->top, r->Width(), r->Height());
  wnd_->RefreshRect(area, false);
}

void CWnd::ValidateRect(const CRect*) {
  // The toolkit validates what a paint handler was given; nothing to do here.
}

void CWnd::UpdateWindow() {
  if (wnd_) wnd_->Update();
}

BOOL CWnd::GetUpdateRect(CRect* rect) const {
  if (!wnd_) return FALSE;
  wxRect box = wnd_->GetUpdateRegion().GetBox();
  if (rect) rect->SetRect(box.x, box.y, box.x + box.width, box.y + box.height);
  return box.IsEmpty() ? FALSE : TRUE;
}

void CWnd::SetFocus() {
  if (wnd_) wnd_->SetFocus();
}

CPoint CWnd::GetCursorPos() {
  if (!wxTheApp) return {};
  wxPoint p = wxGetMousePosition();
  return {p.x, p.y};
}

CSize CWnd::GetScreenSize() {
  if (!wxTheApp) return {1280, 1024};
  wxSize s = wxGetDisplaySize();
  return {s.x, s.y};
}

void CWnd::SetToolTipText(const std::string& text) {
  if (text == tip_) return;
  tip_ = text;
  if (!wnd_) return;
  if (text.empty()) wnd_->UnsetToolTip();
  else wnd_->SetToolTip(wxString::FromUTF8(text));
}

void CWnd::BringToTop() {
  if (wnd_) wnd_->Raise();
}

CWnd* CWnd::GetFocus() { return owner_of(wxWindow::FindFocus()); }

bool CWnd::HasFocus() const { return wnd_ && wxWindow::FindFocus() == wnd_; }

bool CWnd::IsGoing() const {
  if (!wnd_) return true;
  for (const wxWindow* w = wnd_; w; w = w->GetParent())
    if (w->IsBeingDeleted()) return true;
  return false;
}

void CWnd::SetCapture() {
  if (!wnd_ || g_capture == this || IsGoing() || !wnd_->IsShownOnScreen()) return;
  if (g_capture) ReleaseCapture();
  wnd_->CaptureMouse();
  g_capture = this;
}

void CWnd::ReleaseCapture() {
  CWnd* c = g_capture;
  g_capture = nullptr;
  if (c && c->wnd_ && c->wnd_->HasCapture()) c->wnd_->ReleaseMouse();
}

CWnd* CWnd::GetCapture() { return g_capture; }

void CWnd::SetCursor(HCURSOR cursor) {
  if (!wnd_) return;
  wxStockCursor id = wxCURSOR_ARROW;
  switch (cursor) {
    case IDC_SIZEWE: id = wxCURSOR_SIZEWE; break;
    case IDC_SIZENS: id = wxCURSOR_SIZENS; break;
    case IDC_IBEAM: id = wxCURSOR_IBEAM; break;
    case IDC_SIZEALL: id = wxCURSOR_SIZING; break;
    default: break;
  }
  wnd_->SetCursor(wxCursor(id));
}

void CWnd::EnableWindow(BOOL enable) {
  if (wnd_) wnd_->Enable(enable != FALSE);
}

void CWnd::SetLayoutRTL(BOOL flag) {
  if (wnd_) wnd_->SetLayoutDirection(flag ? wxLayout_RightToLeft : wxLayout_LeftToRight);
}

BOOL CWnd::IsLayoutRTL() const { return wnd_ && wnd_->GetLayoutDirection() == wxLayout_RightToLeft ? TRUE : FALSE; }

int CWnd::GetFont(LOGFONT* lf) const {
  if (!lf || !wnd_) return 0;
  const wxFont font = wnd_->GetFont();
  if (!font.IsOk()) return 0;
  LOGFONT out;
  out.lfHeight = -font.GetPixelSize().y; // the character height, as fonts are made from it
  out.lfWeight = font.GetNumericWeight();
  out.lfItalic = font.GetStyle() != wxFONTSTYLE_NORMAL;
  out.lfUnderline = font.GetUnderlined();
  out.lfStrikeOut = font.GetStrikethrough();
  out.lfFaceName = font.GetFaceName().utf8_string().substr(0, 31);
  *lf = out;
  return 1;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent, unsigned long style) {
  if (wnd_ || !parent || !parent->wnd_) return FALSE;
  wxWindow* control = nullptr;
  for (wxWindow* child : parent->wnd_->GetChildren())
    if (child->GetId() == wxWindowID(id)) {
      control = child;
      break;
    }
  if (!control) return FALSE;
  const wxRect r = control->GetRect();
  const bool shown = control->IsShown();
  style = shown ? style | WS_VISIBLE : style & ~WS_VISIBLE;
  if (!Create(style | WS_CHILD, CRect(r.x, r.y, r.GetRight() + 1, r.GetBottom() + 1), parent, id)) return FALSE;
  auto s = std::make_unique<stand_in>();
  s->control = control;
  s->id = control->GetId();
  s->shown = shown;
  // While hidden the control gives up its id, so that the dialog finds this window by it.
  control->SetId(wxID_ANY);
  control->Hide();
  wnd_->MoveAfterInTabOrder(control);
  stand_in_ = std::move(s);
  return TRUE;
}

BOOL CWnd::UnsubclassWindow() {
  std::unique_ptr<stand_in> s = std::move(stand_in_);
  if (!s || !wnd_) return FALSE;
  DestroyWindow();
  if (wxWindow* control = s->control.get()) {
    control->SetId(s->id);
    control->Show(s->shown);
  }
  return TRUE;
}

UINT CWnd::SetTimer(UINT id, UINT elapse_ms) {
  if (!wnd_) return 0;
  auto& t = timers_[id];
  t = std::make_unique<wxTimer>(wnd_, int(id));
  t->Start(int(elapse_ms));
  return id;
}

BOOL CWnd::KillTimer(UINT id) { return timers_.erase(id) ? TRUE : FALSE; }

LRESULT CWnd::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_HELP && parent_) return parent_->SendMessage(msg, w, l);
  return 0;
}

bool CWnd::IsKeyDown(int vk) {
  switch (vk) {
    case VK_SHIFT: return g_shift;
    case VK_CONTROL: return g_control;
    case VK_F1: return g_help_key;
    default: return false;
  }
}
