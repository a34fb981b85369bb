#include "platform/message_box.h"

#include "platform/window_life.h"

#include <wx/msgdlg.h>
#include <wx/app.h>
#include <wx/utils.h>

namespace {
message_box_hook& hook() {
  static message_box_hook h;
  return h;
}
} // namespace

void set_message_box_hook(message_box_hook h) { hook() = std::move(h); }

namespace {
int ask(const std::string& text, const std::string& caption, unsigned type) {
  if (hook()) return hook()(text, caption, type);
  long style = wxCENTRE;
  switch (type & 0xf) {
    case MB_OKCANCEL: style |= wxOK | wxCANCEL; break;
    case MB_YESNOCANCEL: style |= wxYES_NO | wxCANCEL; break;
    case MB_YESNO: style |= wxYES_NO; break;
    default: style |= wxOK; break;
  }
  switch (type & 0xf0) {
    case MB_ICONERROR: style |= wxICON_ERROR; break;
    case MB_ICONQUESTION: style |= wxICON_QUESTION; break;
    case MB_ICONWARNING: style |= wxICON_WARNING; break;
    case MB_ICONINFORMATION: style |= wxICON_INFORMATION; break;
    default: break;
  }
  switch (wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), style)) {
    case wxYES: return IDYES;
    case wxNO: return IDNO;
    case wxCANCEL: return IDCANCEL;
    default: return IDOK;
  }
}
} // namespace

int MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  int answer = IDCANCEL;
  // The window that asked went while the box was up: nothing is to be done.
  return run_modal([&] { answer = ask(text, caption, type); }) ? answer : IDCANCEL;
}

void MessageBeep() {
  if (wxTheApp) wxBell(); // without a running toolkit there is no display to beep on
}
