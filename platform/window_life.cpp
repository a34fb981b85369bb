#include "platform/window_life.h"

#include <algorithm>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

namespace {

// The windows whose handlers run, innermost last; a window may go while its entry stands.
std::vector<wxWeakRef<wxWindow>>& handlers() {
  static std::vector<wxWeakRef<wxWindow>> stack;
  return stack;
}

// Top-level windows whose close was decided and that still exist.
std::vector<wxWeakRef<wxWindow>>& closing() {
  static std::vector<wxWeakRef<wxWindow>> tops;
  return tops;
}

wxWindow* top_of(wxWindow* w) { return w ? wxGetTopLevelParent(w) : nullptr; }

// What input reaches: the user's keys, clicks and wheel, and the commands they make
// (menus and their accelerators, buttons, help).
bool is_input(wxEventType type) {
  static const wxEventType types[] = {
      wxEVT_KEY_DOWN,     wxEVT_KEY_UP,        wxEVT_CHAR,        wxEVT_CHAR_HOOK,    wxEVT_LEFT_DOWN,
      wxEVT_LEFT_UP,      wxEVT_LEFT_DCLICK,   wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,    wxEVT_MIDDLE_DCLICK,
      wxEVT_RIGHT_DOWN,   wxEVT_RIGHT_UP,      wxEVT_RIGHT_DCLICK, wxEVT_AUX1_DOWN,   wxEVT_AUX1_UP,
      wxEVT_AUX2_DOWN,    wxEVT_AUX2_UP,       wxEVT_MOTION,      wxEVT_MOUSEWHEEL,   wxEVT_CONTEXT_MENU,
      wxEVT_MENU,         wxEVT_BUTTON,        wxEVT_HELP,
  };
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The window an event is for: its object, or the window a menu's command goes to.
wxWindow* target_of(const wxEvent& e) {
  wxObject* object = e.GetEventObject();
  if (auto* w = dynamic_cast<wxWindow*>(object)) return w;
  if (auto* menu = dynamic_cast<wxMenu*>(object)) return menu->GetWindow();
  return nullptr;
}

// Input for a window whose top-level window is closing goes nowhere; the filter sees
// every event before any handler does, the toolkit's own controls' included.
class closing_input_filter : public wxEventFilter {
public:
  int FilterEvent(wxEvent& e) override {
    if (!is_input(e.GetEventType())) return Event_Skip;
    wxWindow* target = target_of(e);
    return target && is_closing(target) ? Event_Processed : Event_Skip;
  }
};

void watch_input() {
  // Made once and kept: the toolkit's list of filters may still name it at the end.
  static closing_input_filter* filter = [] {
    auto* f = new closing_input_filter;
    wxEvtHandler::AddFilter(f);
    return f;
  }();
  (void)filter;
}

// A modal dialog ends as cancelled; a message box of the desktop's own, which runs a
// loop of its own, ends as its window is taken off the screen.
void end_dialogs_of(wxWindow* top) {
  std::vector<wxWeakRef<wxWindow>> dialogs;
  for (wxWindow* w : wxTopLevelWindows)
    if (w != top && dynamic_cast<wxDialog*>(w) && w->IsShown() && (!w->GetParent() || top_of(w->GetParent()) == top))
      dialogs.emplace_back(w);
  for (const wxWeakRef<wxWindow>& ref : dialogs) {
    auto* dialog = dynamic_cast<wxDialog*>(ref.get());
    if (!dialog) continue;
    if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    else if (dynamic_cast<wxMessageDialogBase*>(dialog)) dialog->Hide();
  }
}

} // namespace

window_life::window_life(wxWindow* window) : tracked_(window != nullptr), window_(window) {}

window_life window_life::of_handler() {
  if (handlers().empty()) return window_life(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
  window_life life(handlers().back().get());
  life.tracked_ = true; // a handler's window that is gone already went
  return life;
}

bool window_life::went() const {
  if (!tracked_) return false;
  wxWindow* w = window_.get();
  return !w || is_closing(w);
}

window_handler_scope::window_handler_scope(wxWindow* window) { handlers().emplace_back(window); }

window_handler_scope::~window_handler_scope() {
  if (!handlers().empty()) handlers().pop_back();
}

void begin_close(wxWindow* top) {
  top = top_of(top);
  if (!top) return;
  auto& tops = closing();
  tops.erase(std::remove_if(tops.begin(), tops.end(), [](const wxWeakRef<wxWindow>& w) { return !w; }), tops.end());
  if (std::none_of(tops.begin(), tops.end(), [top](const wxWeakRef<wxWindow>& w) { return w.get() == top; }))
    tops.emplace_back(top);
  watch_input();
  end_dialogs_of(top);
}

bool is_closing(const wxWindow* window) {
  auto* w = const_cast<wxWindow*>(window);
  for (wxWindow* at = w; at; at = at->GetParent()) {
    if (at->IsBeingDeleted()) return true;
    if (at->IsTopLevel()) {
      if (wxTheApp && wxTheApp->IsScheduledForDestruction(at)) return true;
      for (const wxWeakRef<wxWindow>& top : closing())
        if (top.get() == at) return true;
      // A modeless box (Find and Replace) goes with the window that owns it: its keys
      // would reach that window's torn-down views. A modal one was ended as cancelled.
      auto* dialog = dynamic_cast<wxDialog*>(at);
      if (!dialog || dialog->IsModal()) return false;
    }
  }
  return false;
}
