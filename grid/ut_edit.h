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
  virtual void OnInvalidInput();
  // Reads the locale (the numeric edits) and takes the window's text as the value.
  virtual int Initialize();
  BOOL Create(unsigned long style, const CRect& rect, CWnd* parent, UINT id) override;

  int SetFormat(const std::string& format);
  std::string GetFormat() const { return m_engine->format(); }
  std::string GetPrefix() const { return m_engine->prefix; }
  std::string GetSuffix() const { return m_engine->suffix; }
  std::string GetDisplayText() const { return m_engine->display(); }
  std::string GetValueText() const { return m_engine->value_text(); }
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
  COLORREF m_shownText = 0, m_shownBack = 0;
  bool m_colorsShown = false;
};

class CUTNumericEdit : public CUTEdit {
public:
  CUTNumericEdit() : CUTNumericEdit(std::make_unique<ut_numeric_engine>()) {}
  int Initialize() override;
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
  int SetPositiveFormat(const std::string& pattern) { return redisplayed(numeric().set_positive_format(pattern)); }
  int SetNegativeFormat(const std::string& pattern) { return redisplayed(numeric().set_negative_format(pattern)); }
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
};

class CUTCurrencyEdit : public CUTNumericEdit {
public:
  CUTCurrencyEdit() : CUTNumericEdit(std::make_unique<ut_currency_engine>()) {}
  int SetCurrencySymbol(const std::string& symbol) { return redisplayed(currency().set_currency_symbol(symbol)); }
  std::string GetCurrencySymbol() const { return currency().symbol; }
  std::string GetPositiveFormat() const { return currency().positive_pattern; }
  std::string GetNegativeFormat() const { return currency().negative_pattern; }

private:
  ut_currency_engine& currency() const { return static_cast<ut_currency_engine&>(*m_engine); }
};
