#pragma once
// The list of a drop-list cell: opens under the cell, takes a choice by mouse or keys,
// and closes when it loses the focus.
#include "platform/list_box.h"

class CUGCtrl;
class CUGDropListType;

class CUGLstBox : public CListBox {
public:
  void OnSetFocus(CWnd* old) override;
  void OnKillFocus(CWnd* next) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  void OnActivate() override;
  // Takes the current item as the cell's new text.
  void SelectCurrent();

  CUGCtrl* m_ctrl = nullptr;
  int m_open = 0;
  int* m_col = nullptr;
  long* m_row = nullptr;
  int m_chosen = 0;
  // The cell whose list last closed by losing the focus: a press on its button
  // that arrives after the focus left (a loaded display may deliver them so) is
  // the press that took it, and closes rather than reopens.
  int m_closedCol = -1;
  long m_closedRow = -1;
  CUGDropListType* m_type = nullptr;
  int m_typeIndex = 0;

private:
  void close();
};
