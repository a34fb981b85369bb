/*
 * Implements CEdit on a wxTextCtrl. Until create_native makes the control, the text, selection,
 * read-only flag and limit live in CEdit's own fields, and every method falls back to them when
 * there is no native control. Offsets passed to and from callers are UTF-8 byte offsets while the
 * toolkit counts characters, so they are converted at each call. The bridge sends text changes,
 * paste, cut and middle-click paste to CEdit's OnUpdate, OnPaste and OnCut, and lets the toolkit
 * act itself when the edit declines.
 */
#include "platform/edit.h"

#include <algorithm>

#include <wx/textctrl.h>

#include "platform/clipboard.h"
#include "platform/gdi_object.h"
#include "platform/window_bridge.h"

namespace {
class wx_edit_bridge : public wxTextCtrl, public window_bridge {
public:
  wx_edit_bridge(CEdit* owner, wxWindow* parent, UINT id, const CRect& r, long style)
      : wxTextCtrl(parent, wxWindowID(id == 0 ? wxID_ANY : int(id)), wxString(), wxPoint(r.left, r.top),
                   wxSize(std::max(r.Width(), 0), std::max(r.Height(), 0)), style),
        window_bridge(owner, true), edit_(owner) {
    bind(this);
    Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
      if (edit_) edit_->OnUpdate();
      // Skipped, so the toolkit's own handling of the change still runs.
      e.Skip();
    });
    // Every paste the toolkit would do by itself is offered to the edit first.
    Bind(wxEVT_TEXT_PASTE, [this](wxClipboardTextEvent& e) {
      std::optional<std::string> text;
      if (edit_ && IsEditable()) text = clipboard_get_text();
      // With no clipboard text, or when OnPaste declines, the toolkit pastes by itself.
      if (!text || !edit_->OnPaste(*text)) e.Skip();
    });
    Bind(wxEVT_TEXT_CUT, [this](wxClipboardTextEvent& e) {
      if (!edit_ || !IsEditable() || !edit_->OnCut()) e.Skip();
    });
    Bind(wxEVT_MIDDLE_DOWN, [this](wxMouseEvent& e) {
      std::optional<std::string> text;
      if (edit_ && IsEditable()) text = primary_selection_get_text();
      if (!text) return e.Skip();
      long pos = 0; // the text goes where the click was, as the toolkit's own would
      if (HitTest(e.GetPosition(), &pos) != wxTE_HT_UNKNOWN) SetInsertionPoint(pos);
      if (!edit_->OnPaste(*text)) e.Skip();
    });
  }
  ~wx_edit_bridge() override {
    // edit_ is cleared first, so events raised during teardown do not reach the CEdit.
    edit_ = nullptr;
    release();
  }

private:
  CEdit* edit_;
};

wxTextCtrl* text_of(const CWnd* w) { return dynamic_cast<wxTextCtrl*>(w->native()); }
} // namespace

wxWindow* CEdit::create_native(wxWindow* parent, UINT id, const CRect& rect, long style) {
  long text_style = wxBORDER_SIMPLE | wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB | wxWANTS_CHARS;
  if (GetStyle() & ES_MULTILINE) text_style |= wxTE_MULTILINE | wxTE_NO_VSCROLL;
  (void)style;
  auto* edit = new wx_edit_bridge(this, parent, id, rect, text_style);
  // ChangeValue raises no text event, so setting the initial text does not call OnUpdate.
  edit->ChangeValue(wxString::FromUTF8(text_));
  return edit;
}

void CEdit::OnSetText(const std::string& text) {
  text_ = text;
  sel_start_ = sel_end_ = 0;
  if (auto* t = text_of(this)) t->ChangeValue(wxString::FromUTF8(text));
}

std::string CEdit::GetWindowText() const {
  if (auto* t = text_of(this)) return t->GetValue().utf8_string();
  return text_;
}

namespace {
// The toolkit counts characters; the grid's edits count bytes of UTF-8 text. A byte
// offset inside a character counts as the character's start.
int clamp_to_char(const std::string& text, int bytes) {
  bytes = std::clamp(bytes, 0, int(text.size()));
  // UTF-8 continuation bytes have the form 10xxxxxx. Example: in "é" (C3 A9), byte offset 1 falls
  // on A9 and becomes 0.
  while (bytes > 0 && bytes < int(text.size()) && (static_cast<unsigned char>(text[size_t(bytes)]) & 0xC0) == 0x80)
    --bytes;
  return bytes;
}

long to_chars(const std::string& text, int bytes) {
  // Example: in "aéb" (4 bytes), byte offset 3 is character 2.
  return long(wxString::FromUTF8(text.substr(0, size_t(clamp_to_char(text, bytes)))).length());
}

int to_bytes(const wxString& text, long chars) {
  chars = std::clamp(chars, 0L, long(text.length()));
  return int(text.substr(0, size_t(chars)).utf8_string().size());
}
} // namespace

void CEdit::SetSel(int start, int end) {
  const std::string text = GetWindowText();
  const int len = int(text.size());
  // A negative start or end means the end of the text and goes to the toolkit as -1; SetSel(0, -1)
  // selects everything.
  int s = clamp_to_char(text, start < 0 ? len : start), e = clamp_to_char(text, end < 0 ? len : end);
  if (auto* t = text_of(this)) {
    t->SetSelection(start < 0 ? -1 : to_chars(text, s), end < 0 ? -1 : to_chars(text, e));
    return;
  }
  // Without a control the selection is stored in order, start never after end.
  sel_start_ = std::min(s, e);
  sel_end_ = std::max(s, e);
}

void CEdit::GetSel(int* start, int* end) const {
  int s = sel_start_, e = sel_end_;
  if (auto* t = text_of(this)) {
    long cs = 0, ce = 0;
    t->GetSelection(&cs, &ce);
    wxString w = t->GetValue();
    s = to_bytes(w, cs);
    e = to_bytes(w, ce);
  }
  if (start) *start = s;
  if (end) *end = e;
}

void CEdit::ReplaceSel(const std::string& text) {
  if (auto* t = text_of(this)) {
    t->WriteText(wxString::FromUTF8(text));
    return;
  }
  std::string w = text_.substr(0, size_t(sel_start_)) + text + text_.substr(size_t(sel_end_));
  // The limit counts characters; text that would exceed it is dropped whole, and text and
  // selection stay as they were.
  if (limit_ > 0 && int(wxString::FromUTF8(w).length()) > limit_) return;
  text_ = w;
  // The caret ends just after the inserted text.
  sel_start_ = sel_end_ = sel_start_ + int(text.size());
  OnUpdate();
}

int CEdit::GetInsertionPoint() const {
  if (auto* t = text_of(this)) return to_bytes(t->GetValue(), t->GetInsertionPoint());
  return sel_end_;
}

void CEdit::SetReadOnly(BOOL flag) {
  read_only_ = flag != 0;
  if (auto* t = text_of(this)) t->SetEditable(!read_only_);
}

BOOL CEdit::IsReadOnly() const {
  if (auto* t = text_of(this)) return t->IsEditable() ? FALSE : TRUE;
  return read_only_;
}

void CEdit::LimitText(int chars) {
  limit_ = chars;
  // A limit of 0 or less is passed as 0, the toolkit's "no limit".
  if (auto* t = text_of(this)) t->SetMaxLength(chars > 0 ? unsigned(chars) : 0);
}

void CEdit::SetFont(const CFont* font) {
  if (auto* t = text_of(this); t && font && font->native()) t->SetFont(*font->native());
}

void CEdit::default_char(UINT ch) {
  if (IsReadOnly()) return;
  int start, end;
  GetSel(&start, &end);
  if (ch == VK_BACK) {
    // With no selection, the previous byte is selected and SetSel moves it to its character's
    // start, so a whole character is deleted. Example: "aé" with the caret at 3 selects bytes 1 to
    // 3.
    if (start == end && start > 0) SetSel(start - 1, end);
    ReplaceSel("");
    return;
  }
  // Control characters other than backspace are ignored.
  if (ch < 0x20) return;
  const std::string text = GetWindowText();
  const int selected = int(to_chars(text, end) - to_chars(text, start));
  // Typing is refused when the text, without the selected characters, already reaches the limit.
  if (limit_ > 0 && int(wxString::FromUTF8(text).length()) - selected >= limit_) return;
  ReplaceSel(wxString(wxUniChar(ch)).utf8_string());
}

void CEdit::TypeChar(UINT ch) {
  reset_handled();
  OnChar(ch, 1, 0);
  // OnChar may mark the key handled; only otherwise is it typed into the text.
  if (!was_handled()) default_char(ch);
}

std::string CEdit::TextWithSelectionReplaced(const std::string& text, int* caret) const {
  int start, end;
  GetSel(&start, &end);
  const std::string w = GetWindowText();
  start = std::clamp(start, 0, int(w.size()));
  end = std::clamp(end, start, int(w.size()));
  // The caret is a byte offset: the selection start plus the inserted text's size.
  if (caret) *caret = start + int(text.size());
  return w.substr(0, size_t(start)) + text + w.substr(size_t(end));
}

void CEdit::SetColors(COLORREF text, COLORREF back) {
  auto* t = text_of(this);
  if (!t) return;
  t->SetForegroundColour(wxColour(GetRValue(text), GetGValue(text), GetBValue(text)));
  back_ = back;
  apply_background();
}

void CEdit::SetThemedBackground(std::optional<COLORREF> colour) {
  if (colour == themed_) return;
  themed_ = colour;
  apply_background();
}

void CEdit::apply_background() {
  auto* t = text_of(this);
  if (!t) return;
  // A themed colour wins over the explicit one; with neither, the toolkit's default background
  // returns.
  const std::optional<COLORREF> c = themed_ ? themed_ : back_;
  t->SetBackgroundColour(c ? wxColour(GetRValue(*c), GetGValue(*c), GetBValue(*c)) : wxNullColour);
  t->Refresh();
}

BOOL CEdit::IsWindowEnabled() const {
  auto* t = text_of(this);
  return t && t->IsEnabled() ? TRUE : FALSE;
}

bool CEdit::FocusNextTabStop() {
  wxWindow* self = native();
  if (!self || !self->GetParent()) return false;
  const wxWindowList& children = self->GetParent()->GetChildren();
  auto at = std::find(children.begin(), children.end(), self);
  if (at == children.end()) return false;
  // From the one after this edit to the end, then from the start, as tab order wraps.
  for (auto it = std::next(at);; ++it) {
    if (it == children.end()) it = children.begin();
    if (*it == self) return false;
    CWnd* w = CWnd::FromNative(*it);
    if (w && (w->GetStyle() & WS_TABSTOP) && (*it)->IsShown() && (*it)->IsEnabled()) {
      w->SetFocus();
      return true;
    }
  }
}
