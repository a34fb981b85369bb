/*
 * Keeps an edit to a mask. SetMask splits the mask into two parallel templates with one slot per
 * position. A backslash turns the next mask character into a literal. Each typed character goes
 * through accept_char to CheckChar. CheckChar first types a literal at the caret, then tests the
 * character against the input slot. OnEditKey may then refuse the character or change it. Whole
 * texts, from ApplyMask or a paste, go through FilterText instead. m_bypass keeps the edit's own
 * text changes from being filtered again.
 */
#include "grid/ug_masked_edit.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "grid/ug_ctrl.h"

namespace {
// These are the mask characters whose character classes fits tests. Any other character is a
// literal.
constexpr const char* mask_chars = "09#L?Aa&C";
// This is the marker each template holds at a slot where the other template holds the character.
constexpr char no_char = 8;

bool fits(char mask, UINT ch) {
  int c = ch < 256 ? int(ch) : 'a'; // characters beyond Latin-1 count as letters
  switch (mask) {
    case '0': return std::isdigit(c);
    case '9': return std::isdigit(c) || c == ' ';
    case '#': return std::isdigit(c) || c == ' ' || c == '+' || c == '-';
    case 'L': return std::isalpha(c);
    case '?': return std::isalpha(c) || c == ' ';
    case 'A': return std::isalnum(c);
    case 'a': return std::isalnum(c) || c == ' ';
    case '&':
    case 'C': return std::isprint(c) || ch >= 256;
    default: return true; // no mask character here: anything goes
  }
}
} // namespace

int CUGMaskedEdit::SetMask(const char* mask) {
  m_inputTemplate.clear();
  m_literalTemplate.clear();
  if (!mask || !*mask) {
    m_maskActive = 0;
    m_mask.clear();
    return 0;
  }
  m_maskActive = 1;
  m_mask = mask;
  // The limit also counts escaping backslashes. For "\(000)" it is 6, while the templates are 5
  // long.
  LimitText(int(m_mask.size()));
  for (size_t i = 0; i < m_mask.size(); ++i) {
    char c = m_mask[i];
    // For example, "(000)" gives input slots [8,0,0,0,8] and literal slots [(,8,8,8,)]. "\0" gives
    // a literal '0'. A lone backslash at the end is a plain literal.
    if (c == '\\' && i + 1 < m_mask.size()) {
      c = m_mask[++i];
      m_inputTemplate += no_char;
      m_literalTemplate += c;
    } else if (std::strchr(mask_chars, c)) {
      m_inputTemplate += c;
      m_literalTemplate += no_char;
    } else {
      m_inputTemplate += no_char;
      m_literalTemplate += c;
    }
  }
  ApplyMask();
  return 0;
}

void CUGMaskedEdit::ApplyMask() {
  std::string text = GetWindowText();
  // An empty text and changes made from inside (m_bypass) are left alone.
  if (!m_maskActive || m_bypass || text.empty()) return;
  int start, end;
  GetSel(&start, &end);
  m_bypass = 1;
  FilterText(&text);
  SetWindowText(text);
  // The old selection numbers are put back, even though filtering may have shifted the text under
  // them.
  SetSel(start, end);
  m_bypass = 0;
}

void CUGMaskedEdit::FilterText(std::string* text) const {
  if (!text || !m_maskActive) return;
  std::string out;
  size_t t = 0;
  std::string pending; // literals wait until an input character follows them
  // For example, "(000)" with "1a2": pos 0 holds "(", then '1' and '2' are taken, 'a' is skipped,
  // and the text runs out at pos 3, giving "(12". Literals are written only when an input
  // character follows them.
  for (size_t pos = 0; pos < m_inputTemplate.size() && t < text->size(); ++pos) {
    if (m_inputTemplate[pos] == no_char) {
      pending += m_literalTemplate[pos];
      continue;
    }
    while (t < text->size() && !fits(m_inputTemplate[pos], (unsigned char)(*text)[t])) ++t;
    if (t >= text->size()) break;
    out += pending;
    pending.clear();
    out += (*text)[t++];
  }
  *text = out;
}

bool CUGMaskedEdit::CheckChar(UINT* ch) {
  // Control characters and DEL pass without a check.
  if (!ch || !m_maskActive || *ch < 0x20 || *ch == 127) return true;
  int start, end;
  GetSel(&start, &end);
  // The selection is removed first, so the caret is where the new character will go.
  if (start != end) ReplaceSel("");
  size_t caret = size_t(GetInsertionPoint());
  // Past the end of the template, nothing is accepted.
  if (caret >= m_inputTemplate.size()) return false;
  if (m_literalTemplate[caret] != no_char) {
    m_bypass = 1;
    // Only one literal is typed. m_bypass makes the literal go straight through accept_char.
    default_char((unsigned char)m_literalTemplate[caret]);
    m_bypass = 0;
    caret = size_t(GetInsertionPoint());
    if (caret >= m_inputTemplate.size()) return false;
  }
  return fits(m_inputTemplate[caret], *ch);
}

void CUGMaskedEdit::accept_char(UINT ch, bool changed) {
  // Control characters other than Backspace are the toolkit's: Ctrl+V pastes (through
  // OnPaste), Ctrl+C copies.
  if (m_bypass || (ch < 0x20 && ch != VK_BACK)) {
    CUGEditBase::accept_char(ch, changed);
    return;
  }
  // A refused character is marked handled, so it never reaches the edit.
  if (!CheckChar(&ch)) {
    SetHandled(); // refused without a sound
    return;
  }
  UINT again = ch;
  // A return of 0 from OnEditKey refuses the key. Through `again` it may also change the character
  // that is typed.
  if (m_ctrl && m_ctrl->OnEditKey(m_ctrl->GetCurrentCol(), m_ctrl->GetCurrentRow(), this, &again) == 0) {
    SetHandled();
    return;
  }
  // Typed here rather than by the toolkit: the literal typed first moved the caret.
  SetHandled();
  default_char(again);
}

void CUGMaskedEdit::OnSetFocus(CWnd* old) {
  // A second focus message while the edit has the focus keeps the current mask.
  if (m_hasFocus) return;
  // The mask is read again from the edit cell on each new focus, so every cell edited gets its own
  // mask.
  SetMask(m_ctrl ? m_ctrl->m_editCell.GetMask() : nullptr);
  CUGEditBase::OnSetFocus(old);
}

void CUGMaskedEdit::OnKillFocus(CWnd* next) {
  CUGEditBase::OnKillFocus(next);
  LimitText(0);
}

BOOL CUGMaskedEdit::OnPaste(const std::string& text) {
  if (!m_maskActive || m_bypass) return FALSE;
  int caret = 0;
  // The new text is the old one with the pasted text in place of the selection. caret is where the
  // paste ends.
  std::string pasted = TextWithSelectionReplaced(text, &caret);
  FilterText(&pasted);
  m_bypass = 1;
  SetWindowText(pasted);
  // The caret is clamped because filtering can make the text shorter.
  caret = std::min(caret, int(pasted.size()));
  SetSel(caret, caret);
  m_bypass = 0;
  // TRUE reports that the paste has been done here.
  return TRUE;
}
