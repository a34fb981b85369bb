/*
 * Drives the list box of a drop-list cell. Taking the focus marks the list open. A mouse release,
 * an activation, or Enter on a current item calls SelectCurrent. SelectCurrent asks the drop-list
 * type, through notifications, whether the item's text may be taken, writes it into the cell and
 * gives the focus back to the grid. Losing the focus closes the list. If nothing was chosen, the
 * column and row shared through m_col and m_row are set to -2, and that cell is remembered.
 */
#include "grid/ug_lst_box.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_drop_list_type.h"
#include "grid/ug_grid.h"

void CUGLstBox::OnSetFocus(CWnd*) {
  m_open = 1;
  m_chosen = 0;
}

void CUGLstBox::OnKillFocus(CWnd*) {
  close();
  // m_chosen tells a close that follows a choice apart from one caused by the focus moving
  // elsewhere.
  if (!m_chosen && m_col && m_row) {
    m_closedCol = *m_col;
    m_closedRow = *m_row;
    *m_col = -2; // closed by losing the focus: the press that took it does not reopen the list
    *m_row = -2;
  }
  m_chosen = 0;
  if (m_ctrl) m_ctrl->m_CUGGrid->Invalidate(FALSE);
}

void CUGLstBox::close() {
  m_open = 0;
  DestroyWindowLater();
}

void CUGLstBox::OnLButtonUp(UINT, CPoint) {
  if (GetCurSel() >= 0) SelectCurrent();
}

void CUGLstBox::OnActivate() {
  if (GetCurSel() >= 0) SelectCurrent();
}

void CUGLstBox::OnKeyDown(UINT key, UINT, UINT) {
  if (key == VK_ESCAPE) {
    SetHandled();
    if (m_ctrl) m_ctrl->m_CUGGrid->SetFocus();
    close();
  } else if (key == VK_RETURN) {
    SetHandled();
    // Enter with no current item closes without changing the cell, as Escape does.
    if (GetCurSel() < 0) {
      if (m_ctrl) m_ctrl->m_CUGGrid->SetFocus();
      close();
    } else {
      SelectCurrent();
    }
  } else if ((key == VK_DOWN || key == VK_UP) && GetCurSel() < 0 && GetCount() > 0) {
    // The first move from no current item lands on the first item, not past it.
    SetHandled();
    SetCurSel(0);
  }
}

void CUGLstBox::SelectCurrent() {
  m_chosen = 1;
  // The choice is marked before any early return, so the focus loss that follows is never taken as
  // a close without a choice.
  if (!m_ctrl || !m_col || !m_row || !m_type) return;
  int col = *m_col;
  long row = *m_row;
  CUGCell cell;
  m_ctrl->GetEffectiveCell(col, row, &cell);
  if (!cell.GetReadOnly()) {
    int index = GetCurSel();
    std::string text = GetText(index);
    // The EX notification's answer is not used. The second notification receives the text's
    // address, and only a nonzero answer lets the text be written.
    m_type->NotifyControl(m_typeIndex, col, row, UGCT_DROPLISTSELECTEX, index);
    if (m_type->NotifyControl(m_typeIndex, col, row, UGCT_DROPLISTSELECT, long(reinterpret_cast<std::intptr_t>(&text)))) {
      // The cell is read again after the notification, so the write starts from the cell as it is
      // now.
      m_ctrl->GetEffectiveCell(col, row, &cell);
      cell.SetText(text);
      m_ctrl->SetCell(col, row, &cell);
      m_type->NotifyControl(m_typeIndex, col, row, UGCT_DROPLISTPOSTSELECT, long(reinterpret_cast<std::intptr_t>(&text)));
      m_ctrl->RedrawCell(col, row);
    }
  }
  // The shared position becomes -1 rather than -2, marking a close by a choice.
  m_open = 0;
  *m_col = -1;
  *m_row = -1;
  m_ctrl->m_CUGGrid->SetFocus(); // the list loses the focus and goes
  // The window is closed here only if it still exists after the focus has moved.
  if (GetSafeHwnd()) close();
}
