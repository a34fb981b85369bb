#pragma once
// Windows that go while a handler of theirs still runs. A handler that runs a nested
// loop (a dialog, a question, a file chooser, a popup menu, help) lets that loop's idle
// delete windows, its own among them, and a close decided meanwhile tears down what the
// window shows. The window layer marks whose handler runs; a modal call takes a token of
// that window's life before its loop and asks it afterwards, and the caller then returns
// without touching what went.
#include <wx/weakref.h>
#include <wx/window.h>

class window_life {
public:
  // Of no window (also a null one): it never goes.
  window_life() = default;
  explicit window_life(wxWindow* window);
  // The window whose handler runs now (the innermost), or else the application's top
  // window; of no window when there is neither.
  static window_life of_handler();
  // The window was deleted, or the close of its top-level window was decided.
  bool went() const;

private:
  bool tracked_ = false;
  wxWeakRef<wxWindow> window_;
};

// Marks the window whose handler runs, for the modal calls made inside it.
class window_handler_scope {
public:
  explicit window_handler_scope(wxWindow* window);
  ~window_handler_scope();
  window_handler_scope(const window_handler_scope&) = delete;
  window_handler_scope& operator=(const window_handler_scope&) = delete;
};

// The close of a top-level window is decided: from now on neither it nor any window in
// it takes input (keys, clicks, menu commands and accelerators are dropped), the modal
// dialogs open meanwhile end as cancelled, and tokens of its windows count as gone.
void begin_close(wxWindow* top);
// Whether the close of the window's top-level window was decided, or it is being deleted.
bool is_closing(const wxWindow* window);

// Runs a call that may run a nested loop (a modal dialog, a question, a popup menu) for
// the window whose handler runs now; false when that window went meanwhile: the call's
// answer then counts as a Cancel, and the caller touches nothing of the window.
// A window already gone or closing opens no such call.
template <typename Call>
bool run_modal(Call&& call) {
  const window_life life = window_life::of_handler();
  if (life.went()) return false;
  call();
  return !life.went();
}
