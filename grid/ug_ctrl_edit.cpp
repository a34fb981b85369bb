// In-place editing: the control places an edit over a cell, and stores the text with
// the cell's data type when the edit ends, possibly continuing in another cell.
#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"

// Both overloads edit the current cell; the second passes a character to type into the new edit,
// while 0 types nothing.
int CUGCtrl::StartEdit() { return StartEditAt(m_GI->m_currentCol, m_GI->m_currentRow, 0); }
int CUGCtrl::StartEdit(int ch) { return StartEditAt(m_GI->m_currentCol, m_GI->m_currentRow, ch); }

// Returns 0 once an edit window is shown. It returns 1 when it refuses: an edit is already open,
// the position is outside, the type is not editable, the cell is read-only, a begin notification
// refuses, or there is no window. It returns 2 when moving to the cell fails. Heading cells use
// negative indices: col -1 is the first side heading column and row -1 the first top heading row.
int CUGCtrl::StartEditAt(int col, long row, int ch) {
  CUGGridInfo& gi = *m_GI;
  if (m_editInProgress) return 1;
  // A position outside the sheet and its headings holds no cell to edit.
  if (col >= gi.m_numberCols || row >= gi.m_numberRows || col < -gi.m_numberSideHdgCols || row < -gi.m_numberTopHdgRows)
    return 1;
  // Every refusal below clears this flag again, so it stays set only when the method returns 0.
  m_editInProgress = 1;
  m_editCol = col;
  m_editRow = row;
  m_editCell.Reset();
  // The selection goes; what it covered is repainted.
  int l = gi.m_currentCol, r = gi.m_currentCol;
  long t = gi.m_currentRow, b = gi.m_currentRow;
  gi.m_multiSelect->GetTotalRange(&l, &t, &r, &b);
  gi.m_multiSelect->ClearAll();
  if (l != r || t != b) RedrawRange(l, t, r, b);
  // GotoCell runs only when the target is not already current; a nonzero result leaves no edit
  // open.
  if ((col != gi.m_currentCol || row != gi.m_currentRow) && GotoCell(col, row) != 0) {
    m_editInProgress = 0;
    return 2;
  }
  // m_editCell holds the merged properties of the cell; when it sets no cell type, -1 is passed to
  // GetCellType.
  GetEffectiveCell(col, row, &m_editCell);
  CUGCellType* type = GetCellType(m_editCell.IsPropertySet(UGCELL_CELLTYPE_SET) ? m_editCell.GetCellType() : -1);
  if (!type->IsEditable()) {
    m_editInProgress = 0;
    return 1;
  }
  CRect rect;
  // The rect and the parent window come from the section: cells, side heading (negative col) or
  // top heading (negative row).
  if (col >= 0 && row >= 0) {
    GetCellRect(col, row, &rect);
    m_editParent = m_CUGGrid.get();
  } else if (col < 0 && row >= 0) {
    m_CUGSideHdg->GetCellRect(col, row, &rect);
    m_editParent = m_CUGSideHdg.get();
  } else if (row < 0 && col >= 0) {
    m_CUGTopHdg->GetCellRect(col, row, &rect);
    m_editParent = m_CUGTopHdg.get();
  }
  rect.right -= 1;
  rect.bottom -= 1;
  type->AdjustEditRect(&rect);
  if (m_editCell.GetReadOnly()) {
    m_editInProgress = 0;
    return 1;
  }
  CWnd* edit = gi.m_editCtrl;
  // A replaced masked edit always wins; otherwise a replaced plain edit is kept; otherwise the
  // built-in masked edit is used.
  if (m_editCell.IsPropertySet(UGCELL_MASK_SET)) {
    edit = gi.m_editCtrl != &m_CUGEdit ? gi.m_editCtrl : gi.m_maskedEditCtrl;
    if (gi.m_maskedEditCtrl != &m_CUGMaskedEdit) edit = gi.m_maskedEditCtrl;
  }
  // The data source is asked first and refuses with 0, then the control's own handler refuses with
  // false. Either may swap the window through the pointer, and a null result also refuses. The
  // cell is repainted because the selection around it was cleared.
  if ((gi.m_defDataSource && gi.m_defDataSource->OnEditBegin(col, row, &edit) == 0) || !OnEditBegin(col, row, &edit) || !edit) {
    m_editInProgress = 0;
    RedrawCell(col, row);
    return 1;
  }
  // FinishEdit, HideEdit and CommitEdit later act on this window.
  m_editCtrl = edit;
  // Only CEdit-derived windows receive the cell text and font; other windows are shown as they
  // are.
  if (auto* text_edit = dynamic_cast<CEdit*>(edit)) {
    const char* text = m_editCell.GetText();
    text_edit->SetWindowText(text ? text : "");
    CFont* font = m_editCell.GetFont() ? m_editCell.GetFont() : gi.m_defFont;
    if (font) text_edit->SetFont(font);
  }
  if (m_editParent) edit->SetParent(m_editParent);
  edit->MoveWindow(rect);
  edit->ShowWindow(SW_SHOW);
  edit->SetFocus();
  // A positive ch becomes the first keystroke in the edit, so the key that started the edit is not
  // lost.
  if (ch > 0) {
    if (auto* text_edit = dynamic_cast<CEdit*>(edit)) text_edit->TypeChar(UINT(ch));
  }
  return 0;
}

// Returns 1 when the edit has ended, or when editing continues in another cell. Returns 0 when a
// notification refused the end and the edit stays open and shown.
int CUGCtrl::FinishEdit(const std::string& text, BOOL cancelled, BOOL continueFlag, int newCol, long newRow) {
  CUGGridInfo& gi = *m_GI;
  // With no edit open, nothing can be stored, but both end notifications still run.
  if (!m_editInProgress) cancelled = TRUE;
  CWnd* edit = m_editCtrl;
  // The data source must answer exactly 1, and then the control's handler must answer true;
  // otherwise nothing is hidden or stored.
  bool accepted = (!gi.m_defDataSource || gi.m_defDataSource->OnEditEnd(m_editCol, m_editRow, edit, text, cancelled) == 1) &&
                  OnEditEnd(m_editCol, m_editRow, edit, text, cancelled);
  if (accepted) {
    if (edit) edit->ShowWindow(SW_HIDE);
    if (!cancelled && m_editInProgress) {
      CUGCell cell;
      GetEffectiveCell(m_editCol, m_editRow, &cell);
      // The type is read before SetText and set again afterwards only when it lies from
      // UGCELLDATA_NUMBER to UGCELLDATA_CURRENCY, so those types stay with the new text.
      short type = cell.GetDataType();
      cell.SetText(text);
      if (type >= UGCELLDATA_NUMBER && type <= UGCELLDATA_CURRENCY) cell.SetDataType(type);
      SetCell(m_editCol, m_editRow, &cell);
      // A longer text may now run on into the empty neighbour: everything is repainted.
      if (gi.m_enableCellOverLap && m_editCol >= 0 && m_editCol < gi.m_numberCols - 1 && m_editRow >= 0 &&
          QuickGetText(m_editCol + 1, m_editRow).empty())
        RedrawAll();
    }
    // The flag is cleared before StartEditAt, which refuses while an edit is open, so its old
    // value is kept here.
    bool was_editing = m_editInProgress != 0;
    m_editInProgress = 0;
    // Only edits in the cell area continue; heading edits simply end.
    if (continueFlag && was_editing && m_editParent == m_CUGGrid.get()) {
      int col = newCol;
      long row = newRow;
      // A joined target is entered at its start, or stepped over when leaving its start.
      int jc = col, jec;
      long jr = row, jer;
      if (col >= 0 && row >= 0 && col < gi.m_numberCols && row < gi.m_numberRows && GetJoinRange(&jc, &jr, &jec, &jer) == 0) {
        if (m_editCol == jc && col > jc) col = jec + 1;
        else if (m_editCol != jc) col = jc;
        if (m_editRow == jr && row > jr) row = jer + 1;
        else if (m_editRow != jr) row = jr;
      }
      // The target wraps around: with 10 columns, col 10 becomes 0 and col -1 becomes 9; rows wrap
      // the same way.
      if (col < 0) col = gi.m_numberCols - 1;
      else if (col >= gi.m_numberCols) col = 0;
      if (row < 0) row = gi.m_numberRows - 1;
      else if (row >= gi.m_numberRows) row = 0;
      // Both handlers may move the target through the pointers, under the same 1/true rule. The
      // result of StartEditAt is not checked.
      if ((!gi.m_defDataSource || gi.m_defDataSource->OnEditNextCell(m_editCol, m_editRow, &col, &row) == 1) &&
          OnEditNextCell(m_editCol, m_editRow, &col, &row)) {
        StartEditAt(col, row, 0);
        return 1;
      }
    }
  }
  // This is reached with the edit still open only when the end was refused.
  if (m_editInProgress) return 0;
  RedrawCell(m_editCol, m_editRow);
  return 1;
}

// Closes the edit without storing or notifying. Focus goes back to the grid before the window is
// hidden. Returns 0 in every case.
int CUGCtrl::HideEdit() {
  if (!m_editInProgress) return 0;
  m_editInProgress = 0;
  if (m_editCtrl) {
    if (m_editCtrl->HasFocus()) m_CUGGrid->SetFocus();
    m_editCtrl->ShowWindow(SW_HIDE);
  }
  return 0;
}

// Stores the text of a CEdit-derived edit, not cancelled and without moving on. Returns 0 only
// when the end was refused; with no edit or a non-CEdit window it returns 1.
int CUGCtrl::CommitEdit() {
  if (!m_editInProgress) return 1;
  auto* edit = dynamic_cast<CEdit*>(m_editCtrl);
  if (!edit) return 1;
  if (FinishEdit(edit->GetWindowText(), FALSE, FALSE, m_editCol, m_editRow) == 0) return 0;
  // The hidden edit gives the focus back; its loss finds no edit open any more.
  if (edit->HasFocus()) m_CUGGrid->SetFocus();
  return 1;
}

// A null argument restores the built-in edit window.
int CUGCtrl::SetNewEditClass(CWnd* edit) {
  m_GI->m_editCtrl = edit ? edit : &m_CUGEdit;
  return 0;
}

int CUGCtrl::SetNewMaskedEditClass(CWnd* edit) {
  m_GI->m_maskedEditCtrl = edit ? edit : &m_CUGMaskedEdit;
  return 0;
}
