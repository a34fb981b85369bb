#pragma once
// The base of the in-place edits: navigation keys end the edit and ask to continue
// in a neighbouring cell, every character passes the data source's and the control's
// key hooks, and losing the focus hands the text to the control.
#include "platform/edit.h"

class CUGCtrl;

class CUGEditBase : public CEdit {
public:
  int GetLastKey() const { return m_lastKey; }
  void OnSetFocus(CWnd* old) override;
  void OnKillFocus(CWnd* next) override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  void OnChar(UINT ch, UINT repeat, UINT flags) override;

  int m_newCol = 0;
  long m_newRow = 0;
  int m_cancel = 0;
  int m_continueFlag = 0;
  int m_lastKey = 0;
  CUGCtrl* m_ctrl = nullptr;

protected:
  // The default path of a character that the hooks let through (the toolkit's editing,
  // or the masked edit's check); changed tells that a hook replaced the character.
  virtual void accept_char(UINT ch, bool changed);
  // Ends with a request to continue in another cell: the control takes the focus,
  // which ends the edit.
  void finish(int col, long row);
  // Whether the key hooks let a character through.
  bool offer_key(UINT* ch);
};
