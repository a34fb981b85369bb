#include "grid/ut_edit.h"

#include <algorithm>

#include "grid/ug_ctrl.h"
#include "platform/message_box.h"
#include "platform/number_locale.h"

void CUTEdit::OnInvalidInput() {
  ++m_beeps;
  MessageBeep();
}

int CUTEdit::Initialize() {
  std::string text = GetWindowText();
  m_engine->clear_value(true);
  m_engine->set_value_text(text, 0);
  Redisplay(-1);
  return 1;
}

BOOL CUTEdit::Create(unsigned long style, const CRect& rect, CWnd* parent, UINT id) {
  if (!CUGEditBase::Create(style, rect, parent, id)) return FALSE;
  return Initialize() ? TRUE : FALSE;
}

int CUTEdit::SetFormat(const std::string& format) {
  int rc = m_engine->set_format(format);
  Redisplay(m_engine->next_edit_pos(0));
  return rc;
}

void CUTEdit::SetText(const std::string& text) {
  m_engine->clear_value(true);
  m_engine->set_value_text(text, 0);
  Redisplay(-1);
}

void CUTEdit::Redisplay(int caret) {
  SetWindowText(m_engine->display());
  if (caret >= 0) {
    int p = m_engine->next_edit_pos(caret);
    SetSel(p, p);
  }
}

void CUTEdit::accept_char(UINT ch, bool changed) {
  if (IsReadOnly()) {
    CUGEditBase::accept_char(ch, changed);
    return;
  }
  int start, end;
  GetSel(&start, &end);
  ut_edit_engine::edit_result r;
  if (ch == 8) r = m_engine->backspace(start, end);
  else if (ch >= 32) r = m_engine->type_char(ch, start, end);
  else return; // other control characters are the edit's own
  SetHandled();
  if (r.beep) OnInvalidInput();
  if (r.caret < 0) return;
  if (r.changed) Redisplay(r.caret);
  else SetSel(m_engine->next_edit_pos(r.caret), m_engine->next_edit_pos(r.caret));
}

void CUTEdit::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  CUGEditBase::OnKeyDown(key, repeat, flags);
  if (was_handled() || IsReadOnly() || IsKeyDown(VK_SHIFT)) return;
  int start, end;
  GetSel(&start, &end);
  auto caret_at = [&](int p) {
    SetHandled();
    SetSel(p, p);
  };
  switch (key) {
    case VK_HOME: caret_at(m_engine->next_edit_pos(0)); break;
    case VK_END: caret_at(m_engine->prev_edit_pos(int(m_engine->display().size()))); break;
    case VK_RIGHT: caret_at(m_engine->next_edit_pos(std::min(start + 1, int(m_engine->display().size())))); break;
    case VK_LEFT: caret_at(m_engine->prev_edit_pos(std::max(start - 1, 0))); break;
    case VK_INSERT:
      SetHandled();
      m_engine->insert_mode = !m_engine->insert_mode;
      break;
    case VK_DELETE: {
      SetHandled();
      auto r = m_engine->delete_key(start, end);
      if (r.changed) Redisplay(r.caret);
      break;
    }
    default: break;
  }
}

void CUTEdit::OnSetFocus(CWnd* old) {
  if (m_ctrl && m_ctrl->m_editInProgress) {
    const char* text = m_ctrl->m_editCell.GetText();
    SetText(text ? text : "");
  }
  CUGEditBase::OnSetFocus(old);
  int start, end;
  GetSel(&start, &end);
  if (start == 0 && end >= int(GetWindowText().size())) SetSel(m_engine->next_edit_pos(0), m_engine->next_edit_pos(0));
}

int CUTNumericEdit::Initialize() {
  numeric().init_locale(user_number_locale());
  return CUTEdit::Initialize();
}

int CUTNumericEdit::SetValue(double number) {
  numeric().set_value(number);
  Redisplay(-1);
  return 1;
}

int CUTCurrencyEdit::SetCurrencySymbol(const std::string& symbol) {
  int rc = static_cast<ut_currency_engine&>(*m_engine).set_currency_symbol(symbol);
  Redisplay(-1);
  return rc;
}
