#pragma once
// The formatted in-place edits: a value between a prefix and a suffix (CUTEdit), a
// number in the user's format (CUTNumericEdit) and a currency amount (CUTCurrencyEdit).
// The window passes keys to its engine (ut_edit_engine.h) and shows what it answers.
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
  std::string GetDisplayText() const { return m_engine->display(); }
  std::string GetValueText() const { return m_engine->value_text(); }
  // Text from outside replaces the value.
  void SetText(const std::string& text);
  void SetInsertMode(BOOL flag) { m_engine->insert_mode = flag != 0; }
  BOOL GetInsertMode() const { return m_engine->insert_mode; }
  void Redisplay(int caret);

  void OnSetFocus(CWnd* old) override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;

  ut_edit_engine& engine() { return *m_engine; }
  int m_beeps = 0;

protected:
  explicit CUTEdit(std::unique_ptr<ut_edit_engine> engine) : m_engine(std::move(engine)) {}
  void accept_char(UINT ch, bool changed) override;
  std::unique_ptr<ut_edit_engine> m_engine;
};

class CUTNumericEdit : public CUTEdit {
public:
  CUTNumericEdit() : CUTEdit(std::make_unique<ut_numeric_engine>()) {}
  int Initialize() override;
  int SetValue(double number);
  double GetValue() const { return numeric().get_value(); }
  ut_numeric_engine& numeric() const { return static_cast<ut_numeric_engine&>(*m_engine); }

protected:
  explicit CUTNumericEdit(std::unique_ptr<ut_numeric_engine> engine) : CUTEdit(std::move(engine)) {}
};

class CUTCurrencyEdit : public CUTNumericEdit {
public:
  CUTCurrencyEdit() : CUTNumericEdit(std::make_unique<ut_currency_engine>()) {}
  int SetCurrencySymbol(const std::string& symbol);
};
