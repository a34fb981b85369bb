#pragma once
// The base of the in-place edits: navigation keys end the edit and ask to continue
// in a neighbouring cell, every character passes the data source's and the control's
// key hooks, and losing the focus hands the text to the control.
#include "platform/edit.h"

class CUGCtrl;

class CUGEditBase : public CEdit {
public:
  int GetLastKey() const { return m_lastKey; }
  // Made by the application (an edit class of its own) as a child of the control or of
  // one of its windows: the control is then taken from the parent.
  BOOL Create(unsigned long style, const CRect& rect, CWnd* parent, UINT id) override;
  // A command message to the parent with the code; 0 without a parent.
  int NotifyParent(UINT code);
  void OnSetFocus(CWnd* old) override;
  void OnKillFocus(CWnd* next) override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  void OnChar(UINT ch, UINT repeat, UINT flags) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  // Pasted text passes the key hooks as if typed, character by character; when a hook
  // refuses one, nothing of it goes in. One line end at its end is dropped.
  BOOL OnPaste(const std::string& text) override;

  // With visual styles on, the edit shows the themed background of a selected current
  // cell; the toolkit's edit draws its text, selection and caret on it. Repaints the edit's
  // rectangle in its parent and the edit itself; nothing happens with the styles off.
  void InvalidateThemed();

  int m_newCol = 0;
  long m_newRow = 0;
  int m_cancel = 0;
  int m_continueFlag = 0;
  int m_lastKey = 0;
  CUGCtrl* m_ctrl = nullptr;

protected:
  // The edit's window rectangle in the client coordinates of the given parent.
  CRect RectInParent(CWnd* parent);
  // An edit that was given no control takes the one its parent belongs to.
  void TakeControlFromParent();
  // Set from getting the focus to losing it: the toolkit gives the focus back after its
  // own popup menu without taking it first, which is no new start.
  bool m_hasFocus = false;
  // The edits that keep the text by rules of their own set the window text themselves
  // (the count is above 0 then); the parent hears of it as an update, and as a change
  // unless the text came from outside.
  void ShowOwnText(const std::string& text);
  void OnSetText(const std::string& text) override;
  int m_internalUpdate = 0;
  bool m_changeNotify = true;
  // The default path of a character that the hooks let through (the toolkit's editing,
  // or the masked edit's check); changed tells that a hook replaced the character.
  virtual void accept_char(UINT ch, bool changed);
  // Ends with a request to continue in another cell: the control takes the focus,
  // which ends the edit.
  void finish(int col, long row);
  // Whether the key hooks let a character through.
  bool offer_key(UINT* ch);

private:
  // The edit takes the themed background while visual styles are on and it draws,
  // and its own background otherwise.
  void follow_theme_switch();
};
