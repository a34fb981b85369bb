/*
 * Wraps the toolkit's modeless find and replace dialog. Create builds it over the owner's native
 * window and binds each button to a forwarder. The forwarder copies the event's flags and strings
 * into data_, records kind_, and sends the owner find_replace_message() with this object as the
 * parameter. The owner then reads the request through the accessors, and Request takes the same
 * path from code. The handlers reach the object only through the shared cell m_self, and both
 * Close and the destroy handler clear dialog_.
 */
#include "platform/find_replace_dialog.h"

#include <algorithm>
#include <cctype>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/fdrepdlg.h>

#include "platform/wnd.h"

// The dialog is created with the address of this record and reads and writes it, starting from a
// downward search.
struct find_dialog_data {
  wxFindReplaceData data{wxFR_DOWN};
};

UINT find_replace_message() { return WM_USER + 0x7f00; }

CFindReplaceDialog::CFindReplaceDialog()
    : data_(std::make_unique<find_dialog_data>()), m_self(std::make_shared<CFindReplaceDialog*>(this)) {}

CFindReplaceDialog::~CFindReplaceDialog() {
  *m_self = nullptr;
  Close();
}

void CFindReplaceDialog::Close() {
  if (!dialog_) return;
  wxFindReplaceDialog* d = dialog_;
  // dialog_ is cleared before Destroy, so a destroy event raised meanwhile sees a different
  // dialog_, and a second Close returns at once.
  dialog_ = nullptr;
  d->Destroy();
}

BOOL CFindReplaceDialog::Create(BOOL find_only, const std::string& find_what, CWnd* owner) {
  // Only one dialog at a time, and only over an owner that has a native window.
  if (dialog_ || !owner || !owner->native()) return FALSE;
  owner_ = owner;
  // Each Create starts afresh: downward, no match case or whole word, and an empty replace text.
  data_->data.SetFlags(wxFR_DOWN);
  data_->data.SetFindString(wxString::FromUTF8(find_what));
  data_->data.SetReplaceString("");
  dialog_ = new wxFindReplaceDialog(owner->native(), &data_->data, find_only ? "Find" : "Replace",
                                    find_only ? 0 : wxFR_REPLACEDIALOG);
  // The toolkit destroys the dialog later than this object may go: the handlers reach
  // the object only through a cell that the destructor empties.
  auto self = m_self;
  // The state is copied before the send, so the owner's reads see what the user just set; Replace
  // All, for example, leaves kind_ 3 and ReplaceAll() TRUE.
  auto forward = [self](wxFindDialogEvent& e, int kind) {
    CFindReplaceDialog* me = *self;
    if (!me) return;
    me->kind_ = kind;
    me->data_->data.SetFlags(e.GetFlags());
    me->data_->data.SetFindString(e.GetFindString());
    me->data_->data.SetReplaceString(e.GetReplaceString());
    if (me->owner_) me->owner_->SendMessage(find_replace_message(), 0, LPARAM(me));
  };
  dialog_->Bind(wxEVT_FIND, [forward](wxFindDialogEvent& e) { forward(e, 1); });
  dialog_->Bind(wxEVT_FIND_NEXT, [forward](wxFindDialogEvent& e) { forward(e, 1); });
  dialog_->Bind(wxEVT_FIND_REPLACE, [forward](wxFindDialogEvent& e) { forward(e, 2); });
  dialog_->Bind(wxEVT_FIND_REPLACE_ALL, [forward](wxFindDialogEvent& e) { forward(e, 3); });
  dialog_->Bind(wxEVT_FIND_CLOSE, [self, forward](wxFindDialogEvent& e) {
    // The owner hears the close as kind 4 while IsOpen is still true, and only then is the dialog
    // destroyed.
    forward(e, 4);
    if (CFindReplaceDialog* me = *self) me->Close();
  });
  // Enter presses the default button (Find), as in the system's own dialog; the toolkit's
  // text field keeps the key otherwise.
  dialog_->Bind(wxEVT_CHAR_HOOK, [d = dialog_](wxKeyEvent& e) {
    wxWindow* button = d->GetDefaultItem();
    // Other keys, or Enter with no enabled default button, go on to the normal handling.
    if ((e.GetKeyCode() != WXK_RETURN && e.GetKeyCode() != WXK_NUMPAD_ENTER) || !button || !button->IsEnabled()) {
      e.Skip();
      return;
    }
    // The button gets the same command event that a click raises.
    wxCommandEvent press(wxEVT_BUTTON, button->GetId());
    press.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(press);
  });
  // Destroyed with its owner window: forget it then.
  dialog_->Bind(wxEVT_DESTROY, [self, d = dialog_](wxWindowDestroyEvent& e) {
    CFindReplaceDialog* me = *self;
    // The dialog is forgotten only when it is the destroyed object and still the current one, so a
    // dialog made by a later Create is kept. Skip lets other handlers run.
    if (me && e.GetEventObject() == d && me->dialog_ == d) me->dialog_ = nullptr;
    e.Skip();
  });
  dialog_->Show();
  // The search text takes the keys at once, also where no window manager hands out the focus.
  dialog_->Raise();
  dialog_->SetFocus();
  return TRUE;
}

namespace {
// Strips every '&' and lowers ASCII letters, so "Match &Case" becomes "match case".
std::string plain_lower(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '&') out += char(std::tolower((unsigned char)c));
  return out;
}

// Searches depth first through all descendants and answers the first box whose cleaned label
// contains the cleaned text.
wxCheckBox* find_check_box(wxWindow* w, const std::string& containing) {
  for (wxWindow* child : w->GetChildren()) {
    if (auto* box = dynamic_cast<wxCheckBox*>(child))
      if (plain_lower(box->GetLabel().utf8_string()).find(plain_lower(containing)) != std::string::npos) return box;
    if (wxCheckBox* inner = find_check_box(child, containing)) return inner;
  }
  return nullptr;
}
} // namespace

BOOL CFindReplaceDialog::RenameCheckBox(const std::string& containing, const std::string& caption) {
  if (!dialog_) return FALSE;
  wxCheckBox* box = find_check_box(dialog_, containing);
  if (!box) return FALSE;
  box->SetLabel(wxString::FromUTF8(caption));
  // The dialog is laid out and resized again because the new caption may have a different width.
  dialog_->Layout();
  dialog_->Fit();
  return TRUE;
}

std::string CFindReplaceDialog::GetFindString() const { return data_->data.GetFindString().utf8_string(); }
std::string CFindReplaceDialog::GetReplaceString() const { return data_->data.GetReplaceString().utf8_string(); }
BOOL CFindReplaceDialog::SearchDown() const { return (data_->data.GetFlags() & wxFR_DOWN) != 0; }
BOOL CFindReplaceDialog::MatchCase() const { return (data_->data.GetFlags() & wxFR_MATCHCASE) != 0; }
BOOL CFindReplaceDialog::MatchWholeWord() const { return (data_->data.GetFlags() & wxFR_WHOLEWORD) != 0; }

void CFindReplaceDialog::SetFocus() {
  if (dialog_) dialog_->SetFocus();
}

void CFindReplaceDialog::Request(int kind, const std::string& find, const std::string& replace, BOOL down,
                                 BOOL match_case, BOOL whole_word) {
  // For example, down with match case gives wxFR_DOWN | wxFR_MATCHCASE, and whole word stays
  // clear.
  int flags = (down ? wxFR_DOWN : 0) | (match_case ? wxFR_MATCHCASE : 0) | (whole_word ? wxFR_WHOLEWORD : 0);
  data_->data.SetFlags(flags);
  data_->data.SetFindString(wxString::FromUTF8(find));
  data_->data.SetReplaceString(wxString::FromUTF8(replace));
  kind_ = kind;
  // Without an owner (no successful Create), the request is only stored.
  if (owner_) owner_->SendMessage(find_replace_message(), 0, LPARAM(this));
}
