/*
 * CListBox drives a toolkit list box that create_native makes as a wx_list_bridge, which is both
 * the native control and a window_bridge back to the owner. Each member finds the native list
 * through list_of and answers a neutral value (-1, 0, an empty string, 16) when there is none.
 * Double clicks and mouse-made selections call OnActivate. DestroyWindowLater cuts the bridge's
 * link to the owner before the native window is freed, so events that arrive in between reach no
 * CListBox.
 */
#include "platform/list_box.h"

#include <wx/app.h>
#include <wx/listbox.h>
#include <wx/utils.h>

#include "platform/gdi_object.h"
#include "platform/window_bridge.h"

namespace {
class wx_list_bridge : public wxListBox, public window_bridge {
public:
  // An id of 0 becomes wxID_ANY and a negative width or height becomes 0; wxWANTS_CHARS lets keys
  // such as Enter and Tab reach the control.
  wx_list_bridge(CWnd* owner, wxWindow* parent, UINT id, const CRect& r)
      : wxListBox(parent, wxWindowID(id == 0 ? wxID_ANY : int(id)), wxPoint(r.left, r.top),
                  wxSize(std::max(r.Width(), 0), std::max(r.Height(), 0)), 0, nullptr,
                  wxLB_SINGLE | wxLB_NEEDED_SB | wxBORDER_SIMPLE | wxWANTS_CHARS),
        window_bridge(owner, true), list_(static_cast<CListBox*>(owner)) {
    bind(this);
    Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
      if (list_) list_->OnActivate();
    });
    Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
      e.Skip();
      // Selections also come from arrow keys; only one made while the left button is down counts
      // as taking the item. Skip keeps the toolkit's own handling going.
      if (list_ && wxGetMouseState().LeftIsDown()) list_->OnActivate(); // a click, not a key
    });
  }
  // Cleared first so that both handlers, which test list_, stop calling the owner.
  void forget_list() {
    list_ = nullptr;
    forget_owner();
  }
  ~wx_list_bridge() override {
    list_ = nullptr;
    release();
  }

private:
  CListBox* list_;
};

// Null when there is no native window or it is not a list box.
wxListBox* list_of(const CWnd* w) { return dynamic_cast<wxListBox*>(w->native()); }
} // namespace

wxWindow* CListBox::create_native(wxWindow* parent, UINT id, const CRect& rect, long) {
  return new wx_list_bridge(this, parent, id, rect);
}

int CListBox::AddString(const std::string& text) {
  auto* l = list_of(this);
  return l ? l->Append(wxString::FromUTF8(text)) : -1;
}

int CListBox::GetCount() const {
  auto* l = list_of(this);
  return l ? int(l->GetCount()) : 0;
}

int CListBox::GetCurSel() const {
  auto* l = list_of(this);
  return l ? l->GetSelection() : -1;
}

int CListBox::SetCurSel(int index) {
  auto* l = list_of(this);
  // -1 clears the selection; any other index outside 0..count-1 is refused with -1 and leaves the
  // selection as it was (count 3, index 3 gives -1).
  if (!l || index < -1 || index >= int(l->GetCount())) return -1;
  if (index < 0) l->SetSelection(wxNOT_FOUND);
  else l->SetSelection(index);
  return index;
}

std::string CListBox::GetText(int index) const {
  auto* l = list_of(this);
  if (!l || index < 0 || index >= int(l->GetCount())) return {};
  return l->GetString(unsigned(index)).utf8_string();
}

void CListBox::ResetContent() {
  if (auto* l = list_of(this)) l->Clear();
}

int CListBox::GetItemHeight() const {
  auto* l = list_of(this);
  // The font's character height plus 4 pixels; 16 when no window exists yet.
  return l ? l->GetCharHeight() + 4 : 16;
}

void CListBox::SetFont(const CFont* font) {
  if (auto* l = list_of(this); l && font && font->native()) l->SetFont(*font->native());
}

// Hide, unlink the owner, then drop the native pointer before freeing, so nothing touches the
// window through this object afterwards; with no running app it is deleted at once.
void CListBox::DestroyWindowLater() {
  wxWindow* w = native();
  if (!w) return;
  w->Hide();
  if (auto* bridge = dynamic_cast<wx_list_bridge*>(w)) bridge->forget_list();
  forget_native();
  if (wxTheApp) wxTheApp->ScheduleForDestruction(w);
  else delete w;
}
