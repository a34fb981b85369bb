#pragma once
// The in-place edit for cells with a mask: it takes only characters that fit the mask
// and types the mask's literal characters by itself.
#include <string>

#include "grid/ug_edit_base.h"

class CUGMaskedEdit : public CUGEditBase {
public:
  // No mask or an empty one switches the mask off.
  int SetMask(const char* mask);
  void ApplyMask();
  // Keeps the characters that fit their positions and puts the literals in between.
  void FilterText(std::string* text) const;
  // Whether a typed character may go in at the caret (a literal there is typed first).
  bool CheckChar(UINT* ch);
  void OnSetFocus(CWnd* old) override;
  void OnKillFocus(CWnd* next) override;
  // A paste goes through the mask like typed text.
  BOOL OnPaste(const std::string& text) override;

  int m_bypass = 0;
  int m_maskActive = 0;
  std::string m_mask;
  std::string m_inputTemplate;   // per position: the mask character, or 8 at a literal
  std::string m_literalTemplate; // per position: the literal, or 8 at an input position

protected:
  void accept_char(UINT ch, bool changed) override;
};
