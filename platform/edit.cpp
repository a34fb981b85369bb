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
      e.Skip();
    });
    // Every paste the toolkit would do by itself is offered to the edit first.
    Bind(wxEVT_TEXT_PASTE, [this](wxClipboardTextEvent& e) {
      std::optional<std::string> text;
      if (edit_ && IsEditable()) text = clipboard_get_text();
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

void CEdit::SetSel(int start, int end) {
  if (auto* t = text_of(this)) {
    t->SetSelection(start < 0 ? -1 : start, end < 0 ? -1 : end);
    return;
  }
  int len = int(wxString::FromUTF8(text_).length());
  sel_start_ = start < 0 ? len : std::min(start, len);
  sel_end_ = end < 0 ? len : std::min(end, len);
  if (sel_start_ > sel_end_) std::swap(sel_start_, sel_end_);
}

void CEdit::GetSel(int* start, int* end) const {
  long s = sel_start_, e = sel_end_;
  if (auto* t = text_of(this)) t->GetSelection(&s, &e);
  if (start) *start = int(s);
  if (end) *end = int(e);
}

void CEdit::ReplaceSel(const std::string& text) {
  if (auto* t = text_of(this)) {
    t->WriteText(wxString::FromUTF8(text));
    return;
  }
  wxString w = wxString::FromUTF8(text_);
  w = w.substr(0, size_t(sel_start_)) + wxString::FromUTF8(text) + w.substr(size_t(sel_end_));
  if (limit_ > 0 && int(w.length()) > limit_) return;
  text_ = w.utf8_string();
  sel_start_ = sel_end_ = sel_start_ + int(wxString::FromUTF8(text).length());
  OnUpdate();
}

int CEdit::GetInsertionPoint() const {
  if (auto* t = text_of(this)) return int(t->GetInsertionPoint());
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
    if (start == end && start > 0) SetSel(start - 1, end);
    ReplaceSel("");
    return;
  }
  if (ch < 0x20) return;
  if (limit_ > 0 && int(wxString::FromUTF8(GetWindowText()).length()) - (end - start) >= limit_) return;
  ReplaceSel(wxString(wxUniChar(ch)).utf8_string());
}

void CEdit::TypeChar(UINT ch) {
  reset_handled();
  OnChar(ch, 1, 0);
  if (!was_handled()) default_char(ch);
}

std::string CEdit::TextWithSelectionReplaced(const std::string& text, int* caret) const {
  int start, end;
  GetSel(&start, &end);
  wxString w = wxString::FromUTF8(GetWindowText());
  wxString in = wxString::FromUTF8(text);
  start = std::clamp(start, 0, int(w.length()));
  end = std::clamp(end, start, int(w.length()));
  if (caret) *caret = start + int(in.length());
  return (w.substr(0, size_t(start)) + in + w.substr(size_t(end))).utf8_string();
}

void CEdit::SetColors(COLORREF text, COLORREF back) {
  auto* t = text_of(this);
  if (!t) return;
  t->SetForegroundColour(wxColour(GetRValue(text), GetGValue(text), GetBValue(text)));
  t->SetBackgroundColour(wxColour(GetRValue(back), GetGValue(back), GetBValue(back)));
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
