#pragma once
// The formatted in-place edits: a value between a prefix and a suffix (CUTEdit), a
// number in the user's format (CUTNumericEdit) and a currency amount (CUTCurrencyEdit).
// The window passes keys, pastes, cuts and text set from outside to its engine
// (ut_edit_engine.h) and shows what it answers; nothing reaches the text around it.
#include <memory>
#include <string>

#include "grid/ug_edit_base.h"
#include "grid/ut_edit_engine.h"

class CUTEdit : public CUGEditBase {
public:
  CUTEdit() : CUTEdit(std::make_unique<ut_edit_engine>()) {}
  ~CUTEdit() override;

  // ---- the overridable steps; typed keys, pastes and text set from outside go through them
  // Puts the text into the value from the index on and shows it; 0 for an index outside the value.
  virtual int SetValueText(const std::string& text, int index);
  // Flag 1 empties the value, 0 the prefix and suffix too; the caret goes to the value's start.
  virtual void ClearValue(BOOL valueOnly);
  virtual void OnInvalidInput();
  virtual int InitLocale() { return 1; }
  // Reads the locale and takes the window's text as the value.
  virtual int Initialize();
  // Normalises the value after a change; the change of its length.
  virtual int Reformat() { return m_engine->ut_edit_engine::reformat(); }
  virtual BOOL IsValueCharPos(int pos) const { return m_engine->ut_edit_engine::is_value_char_pos(pos); }
  virtual BOOL IsEditPos(int pos) const { return m_engine->is_edit_pos(pos); }
  // Deletes the value characters in [start, end); the number deleted.
  virtual int DeleteRange(int* start, int end, int flag) { return m_engine->ut_edit_engine::delete_range(start, end, flag); }
  // A typed character at a display position; where it went, or -1 when refused.
  virtual int InsertChar(int pos, char ch) { return m_engine->base_insert(pos, ch); }
  virtual int OverwriteChar(int pos, char ch) { return m_engine->base_overwrite(pos, ch); }
  virtual int NextEditPos(int pos) const { return m_engine->next_edit_pos(pos); }
  virtual int PrevEditPos(int pos) const { return m_engine->prev_edit_pos(pos); }
  // The value characters (a number without its thousands separators).
  virtual std::string GetValueText() const { return m_engine->ut_edit_engine::value_text(); }
  // Empties prefix, suffix and value.
  virtual void ClearAll() { m_engine->ut_edit_engine::clear_all(); }
  // The prefix and suffix were rebuilt (a currency edit puts its symbol in).
  virtual void OnFormatChanged() { m_engine->ut_edit_engine::on_format_changed(); }

  // The caret at the edit position at or after (before) the position.
  void SetCaretForward(int pos);
  void SetCaretBackward(int pos);
  int DisplayToValueIndex(int pos) const { return m_engine->display_to_value(pos); }
  int ValueToDisplayIndex(int index) const { return m_engine->value_to_display(index); }
  BOOL Create(unsigned long style, const CRect& rect, CWnd* parent, UINT id) override;

  int SetFormat(const std::string& format);
  std::string GetFormat() const { return m_engine->format(); }
  std::string GetPrefix() const { return m_engine->prefix; }
  std::string GetSuffix() const { return m_engine->suffix; }
  std::string GetDisplayText() const { return m_engine->display(); }
  // Text from outside replaces the value (the same as SetWindowText).
  void SetText(const std::string& text) { SetWindowText(text); }
  void SetInsertMode(BOOL flag) { m_engine->insert_mode = flag != 0; }
  BOOL GetInsertMode() const { return m_engine->insert_mode; }
  void Redisplay(int caret);

  // Nothing when unchanged; otherwise stored, and shown at once with redraw.
  void SetTextColor(COLORREF color, BOOL redraw = TRUE);
  void SetBackColor(COLORREF color, BOOL redraw = TRUE);
  COLORREF GetTextColor() const { return m_textColor; }
  COLORREF GetBackColor() const { return m_backColor; }
  // The state's colours follow at once.
  void SetReadOnly(BOOL flag);
  void EnableWindow(BOOL enable);
  // 0 until the tooltip exists (after initialisation).
  int SetToolTipText(const std::string& text);

  void OnSetFocus(CWnd* old) override;
  void OnKillFocus(CWnd* next) override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  // A click that leaves the caret outside the value puts it at the value's start (on
  // the release: the toolkit places the caret after the press has been handled).
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnUpdate() override;
  BOOL OnPaste(const std::string& text) override;
  BOOL OnCut() override;

  ut_edit_engine& engine() { return *m_engine; }
  int m_beeps = 0;
  COLORREF m_readOnlyBackColor, m_readOnlyTextColor;

protected:
  explicit CUTEdit(std::unique_ptr<ut_edit_engine> engine);
  // The engine takes its steps through the members above.
  class steps final : public ut_edit_steps {
  public:
    explicit steps(CUTEdit* edit) : m_edit(edit) {}
    int insert_char(int pos, char ch) override { return m_edit->InsertChar(pos, ch); }
    int overwrite_char(int pos, char ch) override { return m_edit->OverwriteChar(pos, ch); }
    int delete_range(int* start, int end, int flag) override { return m_edit->DeleteRange(start, end, flag); }
    int reformat() override { return m_edit->Reformat(); }
    bool is_value_char_pos(int pos) const override { return m_edit->IsValueCharPos(pos) != FALSE; }
    bool is_edit_pos(int pos) const override { return m_edit->IsEditPos(pos) != FALSE; }
    int next_edit_pos(int pos) const override { return m_edit->NextEditPos(pos); }
    int prev_edit_pos(int pos) const override { return m_edit->PrevEditPos(pos); }
    std::string value_text() const override { return m_edit->GetValueText(); }
    void clear_all() override { m_edit->ClearAll(); }
    void on_format_changed() override { m_edit->OnFormatChanged(); }

  private:
    CUTEdit* m_edit;
  };
  void accept_char(UINT ch, bool changed) override;
  void OnSetText(const std::string& text) override;
  // The colours for the edit's state (disabled, read-only, normal), put on the window.
  virtual void ChooseColors(COLORREF* text, COLORREF* back) const;
  void ApplyColors();
  // The value becomes the text without the prefix and suffix around it.
  void TakeWholeText(std::string text, int caret);
  std::unique_ptr<ut_edit_engine> m_engine;
  COLORREF m_textColor, m_backColor;
  bool m_initialized = false;

private:
  steps m_steps{this};
  COLORREF m_shownText = 0, m_shownBack = 0;
  bool m_colorsShown = false;
};

class CUTNumericEdit : public CUTEdit {
public:
  CUTNumericEdit() : CUTNumericEdit(std::make_unique<ut_numeric_engine>()) {}
  ~CUTNumericEdit() override;
  int InitLocale() override;
  int Reformat() override { return numeric().ut_numeric_engine::reformat(); }
  std::string GetValueText() const override { return numeric().ut_numeric_engine::value_text(); }
  void ClearAll() override { numeric().ut_numeric_engine::clear_all(); }
  // Neither separator is a value character, and deleting keeps the decimal separator.
  BOOL IsValueCharPos(int pos) const override { return numeric().ut_numeric_engine::is_value_char_pos(pos); }
  int DeleteRange(int* start, int end, int flag) override { return numeric().ut_numeric_engine::delete_range(start, end, flag); }
  // Digits, the decimal separator and the minus key, through ProcessChar.
  int InsertChar(int pos, char ch) override { return ProcessChar(pos, ch, FALSE); }
  int OverwriteChar(int pos, char ch) override { return ProcessChar(pos, ch, TRUE); }
  // One typed character; its display position, or -1 when refused.
  virtual int ProcessChar(int pos, char ch, BOOL overwrite) { return numeric().process_char(pos, ch, overwrite != FALSE); }
  // The sign, with the prefix and suffix of its pattern; the change of the prefix length.
  virtual int SetNegative(BOOL flag);
  int SetValue(double number);
  double GetValue() const { return numeric().get_value(); }
  BOOL IsNegative() const { return numeric().is_negative(); }
  // The settings that change the number's look show it again at once.
  int SetDecimals(int n) { return redisplayed(numeric().set_decimals(n)); }
  int SetGrouping(int n) { return redisplayed(numeric().set_grouping(n)); }
  int SetMaxWholeDigits(int n) { return redisplayed(numeric().set_max_whole_digits(n)); }
  int SetLeadingZero(BOOL flag) { return redisplayed(numeric().set_leading_zero(flag != 0)); }
  int SetThousandsSeparator(char ch) { return redisplayed(numeric().set_thousands_separator(ch)); }
  int SetDecimalSeparator(char ch) { return redisplayed(numeric().set_decimal_separator(ch)); }
  virtual int SetPositiveFormat(const std::string& pattern) { return redisplayed(numeric().set_positive_format(pattern)); }
  virtual int SetNegativeFormat(const std::string& pattern) { return redisplayed(numeric().set_negative_format(pattern)); }
  int GetDecimals() const { return numeric().decimals; }
  int GetGrouping() const { return numeric().grouping; }
  int GetMaxWholeDigits() const { return numeric().max_whole; }
  BOOL GetLeadingZero() const { return numeric().leading_zero ? TRUE : FALSE; }
  char GetThousandsSeparator() const { return numeric().thousands; }
  char GetDecimalSeparator() const { return numeric().decimal; }
  int FindCharInValue(char ch) const { return numeric().find_char_in_value(ch); }
  int WholeDigitCount() const { return numeric().whole_digit_count(); }
  int FractionDigitCount() const { return numeric().fraction_digit_count(); }
  void SetNegativeTextColor(COLORREF color, BOOL redraw = TRUE);
  COLORREF GetNegativeTextColor() const { return m_negativeTextColor; }
  ut_numeric_engine& numeric() const { return static_cast<ut_numeric_engine&>(*m_engine); }

protected:
  explicit CUTNumericEdit(std::unique_ptr<ut_numeric_engine> engine);
  void ChooseColors(COLORREF* text, COLORREF* back) const override;
  int redisplayed(int rc) {
    Redisplay(-1);
    return rc;
  }
  COLORREF m_negativeTextColor;

private:
  class sign_step final : public ut_numeric_steps {
  public:
    explicit sign_step(CUTNumericEdit* edit) : m_edit(edit) {}
    // In the middle of an edit: the edit shows the outcome once it is done.
    int set_negative(bool negative) override {
      ++m_edit->m_signFromEngine;
      int change = m_edit->SetNegative(negative ? TRUE : FALSE);
      --m_edit->m_signFromEngine;
      return change;
    }

  private:
    CUTNumericEdit* m_edit;
  };
  sign_step m_signStep{this};
  int m_signFromEngine = 0;
};

class CUTCurrencyEdit : public CUTNumericEdit {
public:
  CUTCurrencyEdit() : CUTNumericEdit(std::make_unique<ut_currency_engine>()) {}
  // The currency symbol in place of the pattern's '$'.
  void OnFormatChanged() override { currency().ut_currency_engine::on_format_changed(); }
  int SetCurrencySymbol(const std::string& symbol) { return redisplayed(currency().set_currency_symbol(symbol)); }
  std::string GetCurrencySymbol() const { return currency().symbol; }
  std::string GetPositiveFormat() const { return currency().positive_pattern; }
  std::string GetNegativeFormat() const { return currency().negative_pattern; }

private:
  ut_currency_engine& currency() const { return static_cast<ut_currency_engine&>(*m_engine); }
};
