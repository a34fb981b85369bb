#pragma once
// A text edit window: the grid's in-place edits derive from it. Keys and characters
// reach the handlers first; what a handler does not take (SetHandled) gets the
// toolkit's default editing.
#include <string>

#include "platform/wnd.h"

class CFont;

constexpr unsigned long ES_MULTILINE = 0x4, ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80;

class CEdit : public CWnd {
public:
  void SetWindowText(const std::string& text); // no change notification
  std::string GetWindowText() const;
  void SetSel(int start, int end); // -1 for the end of the text
  void GetSel(int* start, int* end) const;
  void ReplaceSel(const std::string& text);
  int GetInsertionPoint() const;
  void SetReadOnly(BOOL flag);
  BOOL IsReadOnly() const;
  void LimitText(int chars); // 0 lifts the limit
  void SetFont(const CFont* font);
  // A character arrives as if typed: the handlers first, then the default editing.
  void TypeChar(UINT ch);
  // The text changed through the user or ReplaceSel.
  virtual void OnUpdate() {}

protected:
  wxWindow* create_native(wxWindow* parent, UINT id, const CRect& rect, long style) override;
  // The toolkit's own handling of a character (insert, or Backspace deletes).
  void default_char(UINT ch);

private:
  std::string text_; // kept while no window exists (headless use)
  int sel_start_ = 0, sel_end_ = 0;
  bool read_only_ = false;
  int limit_ = 0;
};
