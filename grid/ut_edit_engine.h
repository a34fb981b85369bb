#pragma once
// The engines of the formatted edits, apart from any window: a value between a fixed
// prefix and suffix (ut_edit_engine), a decimal number kept normalised with separators,
// grouping, decimals and sign patterns (ut_numeric_engine), and the same with a
// currency symbol (ut_currency_engine). Positions are caret positions in the shown text.
#include <string>

struct number_locale;

// The steps of typing, deleting and normalising that an edit window may take over with
// members of its own (a class derived from the window overrides them); an engine on its
// own takes them itself.
class ut_edit_steps {
public:
  virtual int insert_char(int pos, char ch) = 0;
  virtual int overwrite_char(int pos, char ch) = 0;
  virtual int delete_range(int* start, int end, int flag) = 0;
  virtual int reformat() = 0;
  virtual bool is_value_char_pos(int pos) const = 0;
  virtual bool is_edit_pos(int pos) const = 0;
  virtual int next_edit_pos(int pos) const = 0;
  virtual int prev_edit_pos(int pos) const = 0;
  virtual std::string value_text() const = 0;
  virtual void clear_all() = 0;
  virtual void on_format_changed() = 0;

protected:
  ~ut_edit_steps() = default;
};

class ut_edit_engine : public ut_edit_steps {
public:
  struct edit_result {
    int caret = -1;
    bool beep = false;
    bool changed = false;
  };
  ut_edit_engine() = default;
  virtual ~ut_edit_engine() = default;
  ut_edit_engine(const ut_edit_engine&) = delete;
  ut_edit_engine& operator=(const ut_edit_engine&) = delete;
  // Who takes the steps; null gives them back to the engine.
  void set_steps(ut_edit_steps* steps) { m_steps = steps ? steps : this; }

  // One '#' marks the value's place, "##" is a literal '#'; 0 for a text without a single '#'.
  int set_format(const std::string& format);
  const std::string& format() const { return m_format; }
  std::string display() const { return prefix + value + suffix; }
  std::string value_text() const override { return value; }
  // Puts the text into the value from the index on (inserting or overwriting); 0 for an index outside the value.
  int set_value_text(const std::string& text, int index);
  void clear_value(bool value_only);
  void clear_all() override;

  int display_to_value(int pos) const;
  int value_to_display(int index) const;
  bool is_value_char_pos(int pos) const override;
  bool is_edit_pos(int pos) const override;
  int next_edit_pos(int pos) const override;
  int prev_edit_pos(int pos) const override;

  int delete_range(int* start, int end, int flag) override;
  int insert_char(int pos, char ch) override;
  int overwrite_char(int pos, char ch) override;
  int reformat() override { return 0; }
  // The plain insert and overwrite of a formatted edit, which the numbers build on.
  int base_insert(int pos, char ch);
  int base_overwrite(int pos, char ch);
  void on_format_changed() override {}

  // The keys, with the selection [start, end).
  edit_result type_char(unsigned ch, int start, int end);
  edit_result backspace(int start, int end);
  edit_result delete_key(int start, int end);

  std::string prefix, suffix, value;
  bool insert_mode = true;
  int text_limit = 0;          // 0: no limit
  std::string last_accepted;   // the value after the last accepted change (one per edit)

protected:
  int limit_check();
  ut_edit_steps* m_steps = this;
  std::string m_format = "#";
  std::string m_formatPrefix, m_formatSuffix; // the format's literal parts
};

// The sign, which a numeric edit window may take over as well.
class ut_numeric_steps {
public:
  virtual int set_negative(bool negative) = 0;

protected:
  ~ut_numeric_steps() = default;
};

class ut_numeric_engine : public ut_edit_engine {
public:
  ut_numeric_engine();
  void set_numeric_steps(ut_numeric_steps* steps) { m_numericSteps = steps; }
  // Takes the settings from the locale record, except those the application changed.
  virtual void init_locale(const number_locale& locale);

  std::string value_text() const override;
  void clear_all() override;
  bool is_value_char_pos(int pos) const override;
  int delete_range(int* start, int end, int flag) override;
  int insert_char(int pos, char ch) override { return process_char(pos, ch, false); }
  int overwrite_char(int pos, char ch) override { return process_char(pos, ch, true); }
  int reformat() override;

  virtual int set_positive_format(const std::string& pattern);
  virtual int set_negative_format(const std::string& pattern);
  int set_negative(bool negative);
  int process_char(int pos, char ch, bool overwrite);
  int set_value(double number);
  double get_value() const { return m_number; }
  bool is_negative() const { return m_negative; }
  int set_decimals(int n);
  int set_grouping(int n);
  int set_max_whole_digits(int n);
  int set_leading_zero(bool flag);
  int set_thousands_separator(char ch);
  int set_decimal_separator(char ch);
  int find_char_in_value(char ch) const;
  int whole_digit_count() const;
  int fraction_digit_count() const;

  char thousands = ',', decimal = '.';
  int grouping = 3, decimals = 2, max_whole = -1;
  bool leading_zero = true, point_key = true;
  std::string positive_pattern = "1.1", negative_pattern = "-1.1";

protected:
  // The setting as last read from the locale: a current value still equal to it follows the locale.
  struct from_locale {
    char thousands = ',', decimal = '.';
    int grouping = 3, decimals = 2;
    bool leading_zero = true;
    std::string negative_pattern = "-1.1", positive_pattern = "1.1", symbol = "$";
  } m_locale;
  void apply_locale(char thousands_sep, char decimal_sep, int group, int digits, bool zero, const std::string& negative,
                    const std::string& positive);
  template <typename F> int reapply(F change);
  // The sign through the window's member when there is one.
  int sign(bool negative) { return m_numericSteps ? m_numericSteps->set_negative(negative) : set_negative(negative); }
  ut_numeric_steps* m_numericSteps = nullptr;
  bool m_negative = false;
  double m_number = 0;
};

class ut_currency_engine : public ut_numeric_engine {
public:
  ut_currency_engine();
  void init_locale(const number_locale& locale) override;
  void on_format_changed() override;
  int set_positive_format(const std::string& pattern) override;
  int set_negative_format(const std::string& pattern) override;
  int set_currency_symbol(const std::string& symbol);
  std::string symbol = "$";
};
