#pragma once
// Popup menus: items with command ids and separators; the chosen command reaches
// the owner window's OnCommand. The items are kept here and the toolkit menu is
// only built when the menu opens, so menus can be filled before any window exists.
#include <string>
#include <vector>

#include "platform/win_types.h"

class CWnd;

constexpr UINT MF_STRING = 0x0, MF_SEPARATOR = 0x800, MF_BYCOMMAND = 0x0, MF_BYPOSITION = 0x400;
constexpr UINT TPM_LEFTALIGN = 0x0, TPM_RIGHTBUTTON = 0x2;

class CMenu {
public:
  BOOL CreatePopupMenu();
  BOOL AppendMenu(UINT flags, UINT id = 0, const std::string& text = {});
  BOOL RemoveMenu(UINT position_or_id, UINT flags);
  BOOL DeleteMenu(UINT position_or_id, UINT flags) { return RemoveMenu(position_or_id, flags); }
  int GetMenuItemCount() const { return created_ ? int(items_.size()) : -1; }
  UINT GetMenuItemID(int position) const; // 0 for a separator, -1 out of range
  std::string GetMenuString(int position) const;
  // Shows the menu at a screen point; the command goes to the owner. False when it cannot
  // open, or when the owner went while it was open.
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner);

private:
  struct item {
    bool separator;
    UINT id;
    std::string text;
  };
  bool created_ = false;
  std::vector<item> items_;
};
