/*
 * Window side of the masked edit: it keeps a ut_mask_engine, hands it the user's keys, pastes,
 * cuts and text set from outside, and shows its display text. Without a mask most handlers fall
 * back to the plain edit base. Gaining focus loads a grid cell's mask and text while the grid
 * edits it, and losing focus first asks the parent to validate.
 */
#include "grid/ut_masked_edit.h"

#include "grid/ug_ctrl.h"
#include "platform/clipboard.h"
#include "platform/message_box.h"
#include "platform/number_locale.h"

CUTMaskedEdit::CUTMaskedEdit(const char* mask) {
  const number_locale& locale = user_number_locale();
  ut_mask_engine::separators s;
  // Only the first byte of each locale separator is used; an empty one keeps the engine's default.
  if (!locale.decimal_separator.empty()) s.decimal = locale.decimal_separator[0];
  if (!locale.thousands_separator.empty()) s.thousands = locale.thousands_separator[0];
  if (!locale.time_separator.empty()) s.time = locale.time_separator[0];
  if (!locale.date_separator.empty()) s.date = locale.date_separator[0];
  // The separators go in before SetMask because set_mask copies them into the entries.
  m_engine.set_separators(s);
  SetMask(mask);
}

void CUTMaskedEdit::OnInvalidInput() {
  ++m_beeps;
  MessageBeep();
}

void CUTMaskedEdit::SetMask(const char* mask) {
  m_engine.set_mask(mask);
  Redisplay(m_engine.next_input_pos(0));
}

void CUTMaskedEdit::DeleteMask() {
  bool had = m_engine.has_mask();
  m_engine.set_mask(nullptr);
  if (!had && GetSafeHwnd()) SetWindowText("");
}

void CUTMaskedEdit::Clear(BOOL keepMask) {
  // Without a mask, DeleteMask finds none and so empties the window text.
  if (!m_engine.has_mask()) {
    DeleteMask();
    return;
  }
  if (keepMask) m_engine.clear_inputs();
  else m_engine.set_mask(nullptr);
  Redisplay(m_engine.next_input_pos(0));
}

BOOL CUTMaskedEdit::IsEmpty() const { return m_engine.has_mask() ? m_engine.is_empty() : GetWindowText().empty(); }

std::string CUTMaskedEdit::GetInputText() const { return m_engine.has_mask() ? m_engine.input_text() : GetWindowText(); }

int CUTMaskedEdit::SetInputText(const std::string& text, int kept, BOOL raw) {
  int all = m_engine.set_input_text(text, kept, raw != 0);
  Redisplay(m_engine.next_input_pos(0));
  return all;
}

void CUTMaskedEdit::SetPromptChar(char prompt) {
  m_engine.set_prompt(prompt);
  // A refused prompt leaves the old one in place; caret -1 keeps the selection.
  Redisplay(-1);
}

void CUTMaskedEdit::OnSetText(const std::string& text) {
  // Text set while m_internalUpdate is positive, or with no mask, goes to the plain edit.
  if (m_internalUpdate > 0 || !m_engine.has_mask()) {
    CUGEditBase::OnSetText(text);
    return;
  }
  m_changeNotify = false;
  // Literals standing in their places are taken out first, so "12/34" and "1234" both fill the
  // mask "##/##" with 1, 2, 3, 4.
  m_engine.set_input_text(m_engine.strip_literals(text), 0, true);
  Redisplay(m_engine.next_input_pos(0));
  m_changeNotify = true;
}

void CUTMaskedEdit::Redisplay(int caret) {
  if (!m_engine.has_mask()) return;
  ShowOwnText(m_engine.display_text());
  if (caret >= 0) SetCaretAt(caret);
}

void CUTMaskedEdit::SetCaretAt(int pos) {
  // The caret never rests on a literal: it moves forward to the next input position.
  int p = m_engine.next_input_pos(pos);
  // Past the last input position the focus goes on to the parent's next tab stop,
  // when it has one besides this edit.
  if (m_autoAdvance && p == m_engine.length() && GetSafeHwnd() && FocusNextTabStop()) return;
  SetSel(p, p);
}

BOOL CUTMaskedEdit::OnPaste(const std::string& text) {
  if (!m_engine.has_mask()) return FALSE;
  int start, end;
  GetSel(&start, &end);
  // The text as a plain paste at the caret leaves it, read back through the mask.
  m_engine.set_input_text(TextWithSelectionReplaced(text), 0, false);
  Redisplay(-1);
  // The caret goes to the first still-empty input position from the old selection start.
  int p = m_engine.first_prompt_pos(start);
  SetSel(p, p);
  return TRUE;
}

BOOL CUTMaskedEdit::OnCut() {
  if (!m_engine.has_mask()) return FALSE;
  int start, end;
  GetSel(&start, &end);
  // The clipboard gets the shown text with its literals, while only the input positions are
  // cleared.
  if (end > start) clipboard_set_text(GetWindowText().substr(size_t(start), size_t(end - start)));
  m_engine.delete_input_range(start, end);
  Redisplay(start);
  return TRUE;
}

void CUTMaskedEdit::OnUpdate() {
  // A change the toolkit made by itself (dropped text, its own menu) is read back as
  // text set from outside, so the window never shows what the mask refuses.
  if (m_internalUpdate > 0 || !m_engine.has_mask()) return;
  std::string shown = GetWindowText();
  if (shown == m_engine.display_text()) return;
  int start, end;
  GetSel(&start, &end);
  m_engine.set_input_text(m_engine.strip_literals(shown), 0, true);
  Redisplay(-1);
  // The caret keeps its place, moved forward off any literal.
  SetSel(m_engine.next_input_pos(start), m_engine.next_input_pos(start));
}

void CUTMaskedEdit::SetCaretBack(int pos) {
  int p = m_engine.prev_input_pos(pos);
  SetSel(p, p);
}

void CUTMaskedEdit::apply(const ut_mask_engine::edit_result& r) {
  if (r.beep) OnInvalidInput();
  // Caret -1 means the engine did nothing, as with an ignored character.
  if (r.caret < 0) return;
  if (r.changed) Redisplay(r.caret);
  else SetCaretAt(r.caret);
}

void CUTMaskedEdit::accept_char(UINT ch, bool changed) {
  if (!m_engine.has_mask()) {
    CUGEditBase::accept_char(ch, changed);
    return;
  }
  int start, end;
  GetSel(&start, &end);
  // Backspace never beeps; it redraws only when something was deleted.
  if (ch == 8) {
    SetHandled();
    auto r = m_engine.backspace(start, end);
    if (r.changed) Redisplay(r.caret);
    return;
  }
  if (ch < 32) return; // other control characters are the edit's own
  SetHandled();
  apply(m_engine.type_char(ch, start, end));
}

void CUTMaskedEdit::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  CUGEditBase::OnKeyDown(key, repeat, flags);
  // The base sees each key first; a key it handled is left to it, as are Home, Left and Right with
  // Shift.
  if (!m_engine.has_mask() || was_handled()) return;
  int start, end;
  GetSel(&start, &end);
  const bool shift = IsKeyDown(VK_SHIFT), control = IsKeyDown(VK_CONTROL);
  switch (key) {
    case VK_HOME:
      if (shift) return;
      SetHandled();
      SetCaretAt(0);
      break;
    case VK_RIGHT:
      if (shift) return;
      SetHandled();
      // Right skips literals through SetCaretAt, while Left stops just after the previous input
      // position.
      SetCaretAt(std::min(start + 1, m_engine.length()));
      break;
    case VK_LEFT:
      if (shift) return;
      SetHandled();
      SetCaretBack(std::max(start - 1, 0));
      break;
    case VK_INSERT:
      if (shift || control) return; // paste and copy
      SetHandled();
      m_engine.insert_mode = !m_engine.insert_mode;
      break;
    case VK_DELETE: {
      SetHandled();
      auto r = m_engine.delete_key(start, end);
      if (r.changed) Redisplay(r.caret);
      break;
    }
    default: break; // the clipboard keys come back as the toolkit's paste and cut
  }
}

void CUTMaskedEdit::OnSetFocus(CWnd* old) {
  TakeControlFromParent();
  // Further focus messages while focused do nothing more.
  if (m_hasFocus) return;
  // While the grid edits a cell, the cell's mask and text replace the edit's own.
  if (m_ctrl && m_ctrl->m_editInProgress) {
    const char* mask = m_ctrl->m_editCell.GetMask();
    m_engine.set_mask(mask);
    const char* text = m_ctrl->m_editCell.GetText();
    SetText(text ? text : "");
  }
  CUGEditBase::OnSetFocus(old);
  int start, end;
  GetSel(&start, &end);
  // When the whole text ends up selected, the caret goes to the first input position instead.
  if (m_engine.has_mask() && start == 0 && end >= int(GetWindowText().size())) SetCaretAt(0);
}

void CUTMaskedEdit::OnKillFocus(CWnd* next) {
  if (m_engine.has_mask()) {
    UTMEVALIDATE record;
    record.hdr = {this, GetDlgCtrlID(), UTMEN_VALIDATE};
    if (CWnd* parent = GetParent()) parent->SendMessage(WM_NOTIFY, GetDlgCtrlID(), LPARAM(&record));
    // The parent's reply decides; with check set, IsValid must hold as well.
    bool valid = record.valid && (!record.check || IsValid());
    if (!valid) {
      // Refused, the edit keeps focus, beeps and puts the caret where the parent asked, and the
      // base kill-focus is skipped.
      SetFocus();
      OnInvalidInput();
      SetCaretAt(record.caretPos);
      return;
    }
  }
  CUGEditBase::OnKillFocus(next);
}

void CUTMaskedEdit::OnLButtonDown(UINT flags, CPoint point) {
  CUGEditBase::OnLButtonDown(flags, point);
  // A click on an empty, unfocused edit puts the caret on the first input position, wherever the
  // click landed.
  if (m_engine.has_mask() && !HasFocus() && IsEmpty()) {
    SetFocus();
    SetCaretAt(0);
    SetHandled();
  }
}
