#pragma once
// Private to the window layer: the link from a toolkit window to its CWnd, which
// routes the toolkit's events to the CWnd's handlers.
#include <wx/window.h>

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

private:
  static void detach(CWnd* owner);
  CWnd* owner_;
  bool native_control_; // a toolkit control that paints and handles its input itself
};
