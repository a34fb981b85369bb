#pragma once
// A text edit window: the grid's in-place edits derive from it. Keys and characters
// reach the handlers first; what a handler does not take (SetHandled) gets the
// toolkit's default editing.
#include <optional>
#include <string>

#include "platform/wnd.h"

class CFont;

constexpr unsigned long ES_MULTILINE = 0x4, ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80;
// What an edit tells its parent: a command message whose high word is the code.
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT EN_CHANGE = 0x0300, EN_UPDATE = 0x0400;
constexpr WPARAM MAKEWPARAM(UINT low, UINT high) { return WPARAM((low & 0xffff) | ((high & 0xffff) << 16)); }

class CEdit : public CWnd {
public:
  // Text set from outside goes through OnSetText (edits with rules of their own take it there).
  void SetWindowText(const std::string& text) { OnSetText(text); }
  std::string GetWindowText() const;
  // Positions are byte offsets into the UTF-8 text (-1 for the end of the text).
  void SetSel(int start, int end);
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
  // Text about to come in from the clipboard or the primary selection (Ctrl+V,
  // Shift+Insert, the toolkit's own menu, a middle click): a handler that takes it
  // answers TRUE and the toolkit inserts nothing itself.
  virtual BOOL OnPaste(const std::string&) { return FALSE; }
  // The selection is about to be cut to the clipboard (Ctrl+X, Shift+Delete, the menu).
  virtual BOOL OnCut() { return FALSE; }
  // The window text with the selection replaced by the text, as a plain paste leaves it,
  // and the caret after the inserted text.
  std::string TextWithSelectionReplaced(const std::string& text, int* caret = nullptr) const;
  // Text and background colours of the window.
  void SetColors(COLORREF text, COLORREF back);
  // A background that overrides the one set with SetColors while present (the themed
  // look of the grid's edits); none gives the set one back.
  void SetThemedBackground(std::optional<COLORREF> colour);
  std::optional<COLORREF> GetThemedBackground() const { return themed_; }
  BOOL IsWindowEnabled() const;
  // Moves the focus to the parent's next child with the tab-stop style, wrapping
  // around; false when there is none but this edit.
  bool FocusNextTabStop();

protected:
  // The default keeps the text as it is, without change notifications.
  virtual void OnSetText(const std::string& text);
  wxWindow* create_native(wxWindow* parent, UINT id, const CRect& rect, long style) override;
  // The toolkit's own handling of a character (insert, or Backspace deletes).
  void default_char(UINT ch);

private:
  std::string text_; // kept while no window exists (headless use)
  int sel_start_ = 0, sel_end_ = 0;
  bool read_only_ = false;
  int limit_ = 0;
  std::optional<COLORREF> themed_;
  std::optional<COLORREF> back_; // the colour set last; none keeps the toolkit's own
  void apply_background();
};
