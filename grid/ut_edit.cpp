/*
 * Drives the formatted edit windows: each window event (typed character, key, paste, cut, text set
 * from outside, focus change) is read off the window, passed to the engine, and answered by
 * showing the engine's display text and placing the caret. The engine calls back through the steps
 * object installed at construction and removed at destruction, so the edit's overridable members
 * act inside the engine's own edits. Colours are chosen from the window state and put on the
 * window only when they differ from the last ones shown. The numeric edit adds the user's number
 * locale, a negative text colour and a guard against redisplaying while the engine itself changes
 * the sign.
 */
#include "grid/ut_edit.h"

#include <algorithm>

#include "grid/ug_ctrl.h"
#include "platform/clipboard.h"
#include "platform/message_box.h"
#include "platform/number_locale.h"

CUTEdit::CUTEdit(std::unique_ptr<ut_edit_engine> engine)
    : m_readOnlyBackColor(GetSysColor(COLOR_BTNFACE)), m_readOnlyTextColor(GetSysColor(COLOR_GRAYTEXT)),
      m_engine(std::move(engine)), m_textColor(GetSysColor(COLOR_WINDOWTEXT)), m_backColor(GetSysColor(COLOR_WINDOW)) {
  // Every engine step (insert, overwrite, delete, reformat, position tests) goes through m_steps,
  // so overrides such as Reformat or DeleteRange take effect inside the engine.
  m_engine->set_steps(&m_steps);
}

// Detaches the steps before m_steps goes away with the edit.
CUTEdit::~CUTEdit() { m_engine->set_steps(nullptr); }

int CUTEdit::SetValueText(const std::string& text, int index) {
  int rc = m_engine->set_value_text(text, index);
  // A refused index leaves the window as it was; on success the text is shown but the caret is not
  // moved.
  if (rc) Redisplay(-1);
  return rc;
}

void CUTEdit::ClearValue(BOOL valueOnly) {
  m_engine->clear_value(valueOnly != FALSE);
  // NextEditPos(0) is the first value position, just after the prefix.
  Redisplay(NextEditPos(0));
}

void CUTEdit::SetCaretForward(int pos) {
  int p = NextEditPos(pos);
  SetSel(p, p);
}

void CUTEdit::SetCaretBackward(int pos) {
  int p = PrevEditPos(pos);
  SetSel(p, p);
}

void CUTEdit::OnInvalidInput() {
  // m_beeps counts every refused input.
  ++m_beeps;
  MessageBeep();
}

int CUTEdit::Initialize() {
  InitLocale();
  std::string text = GetWindowText();
  // Only the value is emptied, so the prefix and suffix stay and the whole window text goes in as
  // value characters.
  m_engine->clear_value(true);
  SetValueText(text, 0);
  m_initialized = true;
  // The tooltip exists from here on; an empty text shows none.
  CWnd::SetToolTipText(GetToolTipText());
  ApplyColors();
  return 1;
}

BOOL CUTEdit::Create(unsigned long style, const CRect& rect, CWnd* parent, UINT id) {
  if (!CUGEditBase::Create(style, rect, parent, id)) return FALSE;
  return Initialize() ? TRUE : FALSE;
}

int CUTEdit::SetFormat(const std::string& format) {
  int rc = m_engine->set_format(format);
  Redisplay(NextEditPos(0));
  return rc;
}

void CUTEdit::OnSetText(const std::string& text) {
  // While the edit shows its own text the toolkit's text goes straight through; any other text
  // replaces the value, with change notifications off meanwhile.
  if (m_internalUpdate > 0) {
    CUGEditBase::OnSetText(text);
    return;
  }
  m_changeNotify = false;
  m_engine->clear_value(true);
  SetValueText(text, 0);
  m_changeNotify = true;
}

void CUTEdit::Redisplay(int caret) {
  ShowOwnText(m_engine->display());
  // A negative caret leaves the selection where it is.
  if (caret >= 0) SetCaretForward(caret);
  ApplyColors();
}

void CUTEdit::TakeWholeText(std::string text, int caret) {
  const std::string& prefix = m_engine->prefix;
  const std::string& suffix = m_engine->suffix;
  // The prefix comes off only at the very start, and the suffix only where its first occurrence
  // ends the text; text without them is taken as it is.
  if (!prefix.empty() && text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  if (size_t at = text.find(suffix); !suffix.empty() && at != std::string::npos && at + suffix.size() == text.size())
    text.erase(at);
  // Only the value is emptied, so the current prefix and suffix remain around the new text.
  m_engine->clear_value(true);
  SetValueText(text, 0);
  if (caret >= 0) SetCaretForward(caret);
}

BOOL CUTEdit::OnPaste(const std::string& text) {
  // A read-only edit ignores the paste and still answers TRUE.
  if (IsReadOnly()) return TRUE;
  int start, end;
  GetSel(&start, &end);
  // What a plain paste would leave, read back through the engine; the prefix and
  // suffix are taken off whether or not something was selected.
  TakeWholeText(TextWithSelectionReplaced(text), start);
  return TRUE;
}

BOOL CUTEdit::OnCut() {
  if (IsReadOnly()) return TRUE;
  int start, end;
  GetSel(&start, &end);
  // An empty selection cuts nothing.
  if (start == end) return TRUE;
  std::string shown = GetWindowText();
  // The clipboard gets the shown characters, prefix, suffix and separators included, while only
  // value characters are deleted.
  clipboard_set_text(shown.substr(size_t(start), size_t(end - start)));
  // When the selection held no value character the window is left alone and the caret collapses to
  // the selection's start.
  if (DeleteRange(&start, end, 0) > 0) Redisplay(start);
  else SetSel(start, start);
  return TRUE;
}

void CUTEdit::OnLButtonUp(UINT, CPoint) {
  int start, end;
  GetSel(&start, &end);
  if (start == end && !IsEditPos(start)) SetCaretForward(0);
}

void CUTEdit::OnUpdate() {
  // A change the toolkit made by itself (dropped text, its own menu): the engine
  // takes the whole text back, so the window never holds what it would refuse.
  if (m_internalUpdate > 0) return;
  std::string shown = GetWindowText();
  // Text equal to the engine's display needs no reading back.
  if (shown == m_engine->display()) return;
  int start, end;
  GetSel(&start, &end);
  TakeWholeText(shown, start);
}

void CUTEdit::SetTextColor(COLORREF color, BOOL redraw) {
  // An unchanged colour causes no redraw even when one is asked for.
  if (color == m_textColor) return;
  m_textColor = color;
  if (redraw) ApplyColors();
}

void CUTEdit::SetBackColor(COLORREF color, BOOL redraw) {
  if (color == m_backColor) return;
  m_backColor = color;
  if (redraw) ApplyColors();
}

void CUTEdit::SetReadOnly(BOOL flag) {
  CUGEditBase::SetReadOnly(flag);
  ApplyColors();
}

void CUTEdit::EnableWindow(BOOL enable) {
  CUGEditBase::EnableWindow(enable);
  ApplyColors();
}

void CUTEdit::ChooseColors(COLORREF* text, COLORREF* back) const {
  // Disabled wins over read-only and read-only over the normal colours; without a window the
  // disabled test is skipped.
  if (GetSafeHwnd() && !IsWindowEnabled()) {
    *text = GetSysColor(COLOR_GRAYTEXT);
    *back = GetSysColor(COLOR_BTNFACE);
  } else if (IsReadOnly()) {
    *text = m_readOnlyTextColor;
    *back = m_readOnlyBackColor;
  } else {
    *text = m_textColor;
    *back = m_backColor;
  }
}

void CUTEdit::ApplyColors() {
  if (!GetSafeHwnd()) return;
  COLORREF text, back;
  ChooseColors(&text, &back);
  // Only a change reaches the window; m_colorsShown makes the first call always apply.
  if (m_colorsShown && text == m_shownText && back == m_shownBack) return;
  SetColors(text, back);
  m_shownText = text;
  m_shownBack = back;
  m_colorsShown = true;
}

int CUTEdit::SetToolTipText(const std::string& text) {
  // Before Initialize, or without a window, the text is not passed on.
  if (!m_initialized || !GetSafeHwnd()) return 0;
  CWnd::SetToolTipText(text);
  return 1;
}

void CUTEdit::accept_char(UINT ch, bool changed) {
  if (IsReadOnly()) {
    CUGEditBase::accept_char(ch, changed);
    return;
  }
  int start, end;
  GetSel(&start, &end);
  ut_edit_engine::edit_result r;
  // Code 8 is Backspace; printable codes go to type_char.
  if (ch == 8) r = m_engine->backspace(start, end);
  else if (ch >= 32) r = m_engine->type_char(ch, start, end);
  else return; // other control characters are the edit's own
  SetHandled();
  if (r.beep) OnInvalidInput();
  // A negative caret means the engine had nothing to show or move.
  if (r.caret < 0) return;
  // Only a changed value needs the full redisplay; otherwise the caret just moves to the edit
  // position the engine answered.
  if (r.changed) Redisplay(r.caret);
  else SetCaretForward(r.caret);
}

void CUTEdit::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  CUGEditBase::OnKeyDown(key, repeat, flags);
  // The toolkit's own handling goes first; with Shift held its movement stands.
  if (was_handled() || IsReadOnly() || IsKeyDown(VK_SHIFT)) return;
  int start, end;
  GetSel(&start, &end);
  auto caret_at = [&](int p) {
    SetHandled();
    SetSel(p, p);
  };
  switch (key) {
    case VK_HOME: caret_at(NextEditPos(0)); break;
    // End lands after the value's last character, before the suffix.
    case VK_END: caret_at(PrevEditPos(int(m_engine->display().size()))); break;
    // Arrow moves are clamped to the display and then pulled into the value, so the caret never
    // rests in the prefix or suffix.
    case VK_RIGHT: caret_at(NextEditPos(std::min(start + 1, int(m_engine->display().size())))); break;
    case VK_LEFT: caret_at(PrevEditPos(std::max(start - 1, 0))); break;
    case VK_INSERT:
      if (IsKeyDown(VK_CONTROL)) break; // Ctrl+Insert copies
      SetHandled();
      m_engine->insert_mode = !m_engine->insert_mode;
      break;
    case VK_DELETE: {
      SetHandled();
      auto r = m_engine->delete_key(start, end);
      // When nothing was deletable the window is untouched, but the key is still handled.
      if (r.changed) Redisplay(r.caret);
      break;
    }
    default: break;
  }
}

void CUTEdit::OnSetFocus(CWnd* old) {
  TakeControlFromParent();
  if (m_hasFocus) return;
  // While the grid edits a cell, the edit starts from that cell's text; a null text is taken as
  // empty.
  if (m_ctrl && m_ctrl->m_editInProgress) {
    const char* text = m_ctrl->m_editCell.GetText();
    SetText(text ? text : "");
  }
  CUGEditBase::OnSetFocus(old);
  int start, end;
  GetSel(&start, &end);
  // A selection covering the whole text becomes a caret at the value's start.
  if (start == 0 && end >= int(GetWindowText().size())) SetCaretForward(0);
  ApplyColors();
}

void CUTEdit::OnKillFocus(CWnd* next) {
  CUGEditBase::OnKillFocus(next);
  ApplyColors();
}

CUTNumericEdit::CUTNumericEdit(std::unique_ptr<ut_numeric_engine> engine)
    : CUTEdit(std::move(engine)), m_negativeTextColor(m_textColor) {
  // The numeric engine sets the sign through m_signStep, which runs SetNegative with
  // m_signFromEngine raised.
  numeric().set_numeric_steps(&m_signStep);
}

CUTNumericEdit::~CUTNumericEdit() { numeric().set_numeric_steps(nullptr); }

int CUTNumericEdit::InitLocale() {
  numeric().init_locale(user_number_locale());
  return 1;
}

int CUTNumericEdit::SetNegative(BOOL flag) {
  int change = numeric().set_negative(flag != FALSE);
  // Called from inside the engine, no redisplay happens here.
  if (m_signFromEngine == 0) Redisplay(-1);
  return change;
}

int CUTNumericEdit::SetValue(double number) {
  numeric().set_value(number);
  Redisplay(-1);
  return 1;
}

void CUTNumericEdit::SetNegativeTextColor(COLORREF color, BOOL redraw) {
  if (color == m_negativeTextColor) return;
  m_negativeTextColor = color;
  // Only a negative value shows this colour, so otherwise nothing is redrawn.
  if (redraw && IsNegative()) ApplyColors();
}

void CUTNumericEdit::ChooseColors(COLORREF* text, COLORREF* back) const {
  CUTEdit::ChooseColors(text, back);
  // The negative colour replaces the text colour in every state, disabled and read-only included.
  if (IsNegative()) *text = m_negativeTextColor;
}
