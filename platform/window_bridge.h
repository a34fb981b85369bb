#pragma once
// Private to the window layer: the link from a toolkit window to its CWnd, which
// routes the toolkit's events to the CWnd's handlers.
#include <memory>

#include <wx/window.h>

#include "platform/window_life.h"
#include "platform/wnd.h"

class window_bridge {
public:
  explicit window_bridge(CWnd* owner, bool native_control = false) : owner_(owner), native_control_(native_control) {}
  virtual ~window_bridge();
  static CWnd* owner_of(wxWindow* w);
  void forget_owner() { owner_ = nullptr; }

protected:
  // Binds every event the CWnd handles.
  void bind(wxWindow* w);
  // Called by the toolkit window's destructor: the CWnd loses its window.
  void release() {
    if (owner_) detach(owner_);
    owner_ = nullptr;
  }

  // Runs a handler of the owner as the handler of window w. False when the toolkit
  // window went meanwhile (a nested loop of the handler let it go): the caller then
  // returns at once, touching neither itself nor the event's way on.
  template <typename Handler>
  bool dispatch(wxWindow* w, Handler&& handler) {
    const std::weak_ptr<const bool> alive = alive_;
    {
      window_handler_scope scope(w);
      handler();
    }
    return !alive.expired();
  }

private:
  static void detach(CWnd* owner);
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  CWnd* owner_;
  bool native_control_; // a toolkit control that paints and handles its input itself
};
