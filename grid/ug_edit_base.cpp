#include "grid/ug_edit_base.h"

#include <algorithm>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_xp_themes.h"
#include "platform/dc.h"

BOOL CUGEditBase::Create(unsigned long style, const CRect& rect, CWnd* parent, UINT id) {
  BOOL rc = CEdit::Create(style, rect, parent, id);
  if (rc) TakeControlFromParent();
  return rc;
}

int CUGEditBase::NotifyParent(UINT code) {
  CWnd* parent = GetParent();
  if (!parent) return 0;
  parent->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code), LPARAM(this));
  return 1;
}

void CUGEditBase::ShowOwnText(const std::string& text) {
  ++m_internalUpdate;
  SetWindowText(text);
  --m_internalUpdate;
}

void CUGEditBase::OnSetText(const std::string& text) {
  CEdit::OnSetText(text);
  if (m_internalUpdate == 0) return;
  NotifyParent(EN_UPDATE);
  if (m_changeNotify) NotifyParent(EN_CHANGE);
}

void CUGEditBase::TakeControlFromParent() {
  for (CWnd* w = GetParent(); w && !m_ctrl; w = w->GetParent()) m_ctrl = dynamic_cast<CUGCtrl*>(w);
}

void CUGEditBase::OnSetFocus(CWnd*) {
  TakeControlFromParent();
  if (m_hasFocus) return;
  m_hasFocus = true;
  follow_theme_switch();
  m_lastKey = 0;
  m_cancel = 0;
  m_continueFlag = 0;
  SetSel(-1, 0); // the whole text, caret at its start
  if (m_ctrl && m_ctrl->m_editCell.GetReadOnly()) SetReadOnly(TRUE);
}

void CUGEditBase::OnKillFocus(CWnd* next) {
  m_hasFocus = false;
  SetReadOnly(FALSE);
  InvalidateThemed();
  if (!m_ctrl || !m_ctrl->m_editInProgress || m_ctrl->m_editCtrl != this) return;
  CUGGridInfo& gi = *m_ctrl->m_GI;
  bool to_control = next == m_ctrl;
  bool inside = to_control || (next && next->GetParent() == m_ctrl);
  if (gi.m_cancelEditOnFocusLoss && !inside) m_cancel = 1;
  // The focus goes because the window goes: the text has nowhere to go either.
  if (IsGoing()) m_cancel = 1;
  if (!to_control) m_ctrl->OnSectionKillFocus(UG_GRID, next);
  else if (!IsGoing()) m_ctrl->m_CUGGrid->SetFocus();
  if (m_ctrl->FinishEdit(GetWindowText(), m_cancel, m_continueFlag, m_newCol, m_newRow) == 0) {
    // A hook refused the text: the user goes on editing it. A drag another of
    // the control's windows began with the click ends; the edit itself takes
    // no capture (it may have no window on the screen at this moment).
    m_ctrl->GotoCell(m_ctrl->m_editCol, m_ctrl->m_editRow);
    ReleaseCapture();
    if (IsWindowVisible() && !IsGoing()) SetFocus();
  }
}

void CUGEditBase::finish(int col, long row) {
  m_continueFlag = 1;
  m_newCol = col;
  m_newRow = row;
  SetHandled();
  if (m_ctrl) m_ctrl->SetFocus();
  InvalidateThemed();
}

bool CUGEditBase::offer_key(UINT* ch) {
  if (!m_ctrl) return true;
  CUGDataSource* source = m_ctrl->m_GI->m_defDataSource;
  int col = m_ctrl->GetCurrentCol();
  long row = m_ctrl->GetCurrentRow();
  if (source && source->OnEditKey(col, row, this, ch) == 0) return false;
  return m_ctrl->OnEditKey(col, row, this, ch) != 0;
}

void CUGEditBase::OnKeyDown(UINT key, UINT, UINT) {
  m_lastKey = int(key);
  if (!m_ctrl) return;
  const int col = m_ctrl->m_editCol;
  const long row = m_ctrl->m_editRow;
  int start, end;
  GetSel(&start, &end);
  int length = int(GetWindowText().size());
  switch (key) {
    case VK_TAB:
      finish(m_ctrl->IsKeyPressed(VK_SHIFT) ? col - 1 : col + 1, row);
      break;
    case VK_RETURN:
      if (m_ctrl->IsKeyPressed(VK_CONTROL) && (m_ctrl->m_editCell.GetCellTypeStyle() & UGCT_NORMALMULTILINE)) {
        SetHandled(); // the line feed then comes as a character
        break;
      }
      finish(col < m_ctrl->GetColCount() ? col + 1 : col, row);
      break;
    case VK_ESCAPE:
      m_cancel = 1;
      m_continueFlag = 0;
      SetHandled();
      m_ctrl->SetFocus();
      break;
    case VK_UP: finish(col, row - 1); break;
    case VK_DOWN: finish(col, row + 1); break;
    case VK_LEFT:
      if (start == end && GetInsertionPoint() == 0) finish(col - 1, row);
      else InvalidateThemed();
      break;
    case VK_RIGHT:
      if ((start == end && GetInsertionPoint() >= length) || (start == 0 && end >= length && length > 0))
        finish(col + 1, row);
      else InvalidateThemed();
      break;
    case VK_DELETE: {
      UINT code = 127;
      if (!offer_key(&code)) SetHandled();
      break;
    }
    default: break;
  }
}

void CUGEditBase::OnChar(UINT ch, UINT, UINT) {
  m_lastKey = int(ch);
  if (ch == '\t' || ch == '\r' || ch == 27) {
    SetHandled();
    return;
  }
  UINT original = ch;
  if (!offer_key(&ch)) {
    SetHandled();
    return;
  }
  accept_char(ch, ch != original);
}

void CUGEditBase::accept_char(UINT ch, bool changed) {
  if (!changed) return; // the toolkit types it
  SetHandled();
  default_char(ch);
}

namespace {
// The next character of UTF-8 text and its bytes; a byte that starts no valid
// sequence counts as one character of its own.
std::string next_char(const std::string& text, size_t& at, UINT& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
  if (at + n > text.size()) n = 1;
  code = n == 1 ? lead : lead & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      n = 1;
      code = lead;
      break;
    }
    code = (code << 6) | (next & 0x3f);
  }
  std::string bytes = text.substr(at, n);
  at += n;
  return bytes;
}

std::string utf8_of(UINT code) {
  std::string out;
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3f));
    out += char(0x80 | (code & 0x3f));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3f));
    out += char(0x80 | ((code >> 6) & 0x3f));
    out += char(0x80 | (code & 0x3f));
  }
  return out;
}
} // namespace

BOOL CUGEditBase::OnPaste(const std::string& text) {
  if (!m_ctrl || IsReadOnly()) return FALSE;
  std::string pasted = text;
  if (!pasted.empty() && pasted.back() == '\n') pasted.pop_back();
  if (!pasted.empty() && pasted.back() == '\r') pasted.pop_back();
  const std::string before = GetWindowText();
  int start, end;
  GetSel(&start, &end);
  // The hooks read the edit's text as it grows, so each character goes in before the
  // next is offered.
  for (size_t at = 0; at < pasted.size();) {
    UINT code = 0;
    std::string bytes = next_char(pasted, at, code);
    UINT ch = code;
    if (!offer_key(&ch)) {
      ShowOwnText(before);
      SetSel(start, end);
      return TRUE;
    }
    ReplaceSel(ch == code ? bytes : utf8_of(ch));
  }
  return TRUE;
}

void CUGEditBase::OnMouseMove(UINT, CPoint) { InvalidateThemed(); }

void CUGEditBase::OnLButtonDown(UINT, CPoint) { InvalidateThemed(); }

void CUGEditBase::follow_theme_switch() {
  if (!GetSafeHwnd()) return;
  std::optional<COLORREF> look;
  if (UGXPThemes::IsThemed()) {
    // The toolkit's edit paints itself: the themed background reaches it as its colour,
    // taken from the background drawn at the edit's size.
    CRect r;
    GetWindowRect(&r);
    CBitmapDC dc(std::max(r.Width(), 1), std::max(r.Height(), 1));
    if (UGXPThemes::DrawBackground(this, &dc, 16, UGXP_SELECTEDCURRENT, CRect(0, 0, dc.width(), dc.height())))
      look = dc.snapshot().at(dc.width() / 2, dc.height() / 2);
  }
  SetThemedBackground(look);
}

CRect CUGEditBase::RectInParent(CWnd* parent) {
  // The edit's own parent knows where it placed it, before the toolkit has laid it out.
  if (parent == GetParent()) return GetRectInParent();
  CRect rect;
  GetWindowRect(&rect);
  parent->ScreenToClient(&rect);
  return rect;
}

void CUGEditBase::InvalidateThemed() {
  follow_theme_switch(); // the switch may have changed since the edit opened
  CWnd* parent = GetParent();
  if (!parent || !GetSafeHwnd() || !UGXPThemes::IsThemed()) return;
  CRect rect = RectInParent(parent);
  parent->InvalidateRect(&rect, TRUE);
  Invalidate(FALSE);
}
