#pragma once
// A list box of text items; the grid's drop lists show their choices in one.
#include <string>

#include "platform/wnd.h"

class CFont;

class CListBox : public CWnd {
public:
  int AddString(const std::string& text);
  int GetCount() const;
  int GetCurSel() const; // -1 when no item is current
  int SetCurSel(int index);
  std::string GetText(int index) const;
  void ResetContent();
  int GetItemHeight() const;
  void SetFont(const CFont* font);
  // Destroys the window once the event being handled is over (a list closes itself
  // from its own handlers).
  void DestroyWindowLater();
  // An item was taken: Enter or a double click on it, or a click (the toolkit's list
  // reports no button release of its own).
  virtual void OnActivate() {}

protected:
  wxWindow* create_native(wxWindow* parent, UINT id, const CRect& rect, long style) override;
};
