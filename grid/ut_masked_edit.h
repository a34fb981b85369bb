#pragma once
// An in-place edit driven by an input mask (ut_mask_engine): literals stay, input
// positions take only their characters, and on each focus the edit takes the mask
// and text of the cell its control is editing. Without a mask it is a plain edit.
#include <string>
#include <vector>

#include "grid/ug_edit_base.h"
#include "grid/ut_mask_engine.h"

// The record a masked edit sends its parent when it loses the focus; the parent may
// change the three fields (valid, check the input with IsValid, where the caret goes).
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT UTMEN_VALIDATE = 0x8136;
struct NMHDR {
  CWnd* hwndFrom = nullptr;
  UINT idFrom = 0;
  UINT code = 0;
};
struct UTMEVALIDATE {
  NMHDR hdr;
  int valid = 1;
  int check = 1;
  int caretPos = 0;
};

class CUTMaskedEdit : public CUGEditBase {
public:
  explicit CUTMaskedEdit(const char* mask = nullptr);

  virtual void OnInvalidInput();
  virtual BOOL IsValid() { return TRUE; }

  void SetMask(const char* mask);
  std::string GetMask() const { return m_engine.get_mask(); }
  void DeleteMask();
  void Clear(BOOL keepMask);
  BOOL IsEmpty() const;
  std::string GetDisplayText() const { return m_engine.display_text(); }
  std::string GetInputText() const;
  int SetInputText(const std::string& text, int kept = 0, BOOL raw = FALSE);
  std::string StripLiterals(const std::string& text) const { return m_engine.strip_literals(text); }
  void SetPromptChar(char prompt);
  char GetPromptChar() const { return m_engine.prompt(); }
  void SetInsertMode(BOOL flag) { m_engine.insert_mode = flag != 0; }
  BOOL GetInsertMode() const { return m_engine.insert_mode; }
  void SetAutoAdvance(BOOL flag) { m_autoAdvance = flag; }
  BOOL GetAutoAdvance() const { return m_autoAdvance; }
  // Text set from outside: the mask's literals are taken out and the rest fills the
  // input positions (the same as SetWindowText).
  void SetText(const std::string& text) { SetWindowText(text); }
  void Redisplay(int caret);
  void SetCaretAt(int pos);
  void SetCaretBack(int pos);

  // Positions of the shown text and the mask entries there.
  int IsInputPos(int pos) const { return m_engine.is_input_pos(pos); }
  int NextInputPos(int pos) const { return m_engine.next_input_pos(pos); }
  int PrevInputPos(int pos) const { return m_engine.prev_input_pos(pos); }
  int FirstPromptPos(int pos) const { return m_engine.first_prompt_pos(pos); }
  int InputIndexFromPos(int pos) const { return m_engine.input_index_from_pos(pos); }
  int PosFromInputIndex(int index) const { return m_engine.pos_from_input_index(index); }
  const std::vector<CMaskData>& GetMaskData() const { return m_engine.entries(); }
  // Edits of the input without showing them (Redisplay shows them).
  int InsertChar(int pos, char ch) { return m_engine.insert_char(pos, ch); }
  int SetCharAt(int pos, char ch) { return m_engine.set_char_at(pos, ch); }
  int DeleteInputRange(int start, int end) { return m_engine.delete_input_range(start, end); }

  void OnSetFocus(CWnd* old) override;
  void OnKillFocus(CWnd* next) override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnUpdate() override;
  BOOL OnPaste(const std::string& text) override;
  BOOL OnCut() override;

  ut_mask_engine m_engine;
  int m_beeps = 0; // refused inputs so far (the beep is also counted, for tests)

protected:
  void accept_char(UINT ch, bool changed) override;
  void OnSetText(const std::string& text) override;

private:
  void apply(const ut_mask_engine::edit_result& r);
  BOOL m_autoAdvance = FALSE;
};
