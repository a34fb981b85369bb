/*
 * CreatePopupMenu must come first: until then appending and removing fail and the item count is
 * -1. Items are stored in order in items_, and TrackPopupMenu copies them into a new wxMenu each
 * time it shows the menu, running it modally from the owner's native window.
 */
#include "platform/menu.h"

#include <wx/menu.h>
#include <wx/window.h>

#include "platform/window_life.h"
#include "platform/wnd.h"

BOOL CMenu::CreatePopupMenu() {
  created_ = true;
  items_.clear();
  return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT id, const std::string& text) {
  if (!created_) return FALSE;
  // A separator is stored with id 0, whatever id was passed.
  items_.push_back({(flags & MF_SEPARATOR) != 0, (flags & MF_SEPARATOR) ? 0 : id, text});
  return TRUE;
}

BOOL CMenu::RemoveMenu(UINT position_or_id, UINT flags) {
  if (!created_) return FALSE;
  if (flags & MF_BYPOSITION) {
    if (position_or_id >= items_.size()) return FALSE;
    items_.erase(items_.begin() + long(position_or_id));
    return TRUE;
  }
  // By command only the first non-separator item with that id goes; separators never match.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].separator && items_[i].id == position_or_id) {
      items_.erase(items_.begin() + long(i));
      return TRUE;
    }
  }
  return FALSE;
}

UINT CMenu::GetMenuItemID(int position) const {
  if (position < 0 || position >= int(items_.size())) return UINT(-1);
  return items_[size_t(position)].id;
}

std::string CMenu::GetMenuString(int position) const {
  if (position < 0 || position >= int(items_.size())) return {};
  return items_[size_t(position)].text;
}

BOOL CMenu::TrackPopupMenu(UINT, int x, int y, CWnd* owner) {
  if (!created_ || !owner || !owner->native()) return FALSE;
  wxMenu menu;
  for (const item& i : items_) {
    if (i.separator) menu.AppendSeparator();
    else menu.Append(int(i.id), wxString::FromUTF8(i.text));
  }
  CPoint p(x, y);
  // PopupMenu wants client coordinates, so the screen point is converted first.
  owner->ScreenToClient(&p);
  bool shown = false;
  wxWindow* window = owner->native();
  // The owner may go while the menu is open: it is not asked again then.
  if (!run_modal([&] { shown = window->PopupMenu(&menu, p.x, p.y); })) return FALSE;
  return shown ? TRUE : FALSE;
}
