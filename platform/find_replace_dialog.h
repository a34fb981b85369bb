#pragma once
// The toolkit's modeless find (and replace) dialog. Each button press is sent to the
// owner window as the message find_replace_message(), with the dialog as its argument;
// the owner reads what the user asked for from the dialog.
#include <memory>
#include <string>

#include "platform/win_types.h"

class CWnd;
class wxFindReplaceDialog;

// The message id registered under "commdlg_FindReplace".
UINT find_replace_message();

class CFindReplaceDialog {
public:
  CFindReplaceDialog();
  ~CFindReplaceDialog();
  CFindReplaceDialog(const CFindReplaceDialog&) = delete;
  CFindReplaceDialog& operator=(const CFindReplaceDialog&) = delete;

  // Shows the dialog, searching downward; find_only hides the replace controls.
  BOOL Create(BOOL find_only, const std::string& find_what, CWnd* owner);
  // Renames the check box whose caption holds the text (ignoring case and '&').
  BOOL RenameCheckBox(const std::string& containing, const std::string& caption);
  // Whether the toolkit window still exists.
  bool IsOpen() const { return dialog_ != nullptr; }
  void Close();

  std::string GetFindString() const;
  std::string GetReplaceString() const;
  BOOL SearchDown() const;
  BOOL MatchCase() const;
  BOOL MatchWholeWord() const;
  BOOL FindNext() const { return kind_ == 1; }
  BOOL ReplaceCurrent() const { return kind_ == 2; }
  BOOL ReplaceAll() const { return kind_ == 3; }
  BOOL IsTerminating() const { return kind_ == 4; }
  // What a button press does, with these entries: kind 1 find next, 2 replace, 3 replace all.
  void Request(int kind, const std::string& find, const std::string& replace, BOOL down, BOOL match_case,
               BOOL whole_word);
  // Messages are owned by the dialog window (a message box shown during a search).
  CWnd* owner() const { return owner_; }
  void SetFocus();

private:
  friend struct find_dialog_events;
  wxFindReplaceDialog* dialog_ = nullptr;
  std::unique_ptr<struct find_dialog_data> data_;
  CWnd* owner_ = nullptr;
  int kind_ = 0; // the last button: 1 find, 2 replace, 3 replace all, 4 close
  std::shared_ptr<CFindReplaceDialog*> m_self; // what the toolkit's handlers reach this object by
};
