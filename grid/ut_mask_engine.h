#pragma once
// The input-mask engine of the masked edit, apart from any window: the mask entries,
// what each accepts, the shown and the input text, and what a typed character,
// Backspace or Delete does to them. Only the standard library, so the fuzz build
// compiles it on its own.
#include <string>
#include <vector>

// One mask position: its kind (0..3 locale separators, 4..9 input positions, 10 escaped
// and 11 plain literals) and the character it shows (for an input position the one
// entered, or the prompt).
struct CMaskData {
  int kind = 11;
  char ch = 0;
  void CopyFrom(const CMaskData& other) {
    kind = other.kind;
    ch = other.ch;
  }
};

class ut_mask_engine {
public:
  enum kind : int { DECIMAL = 0, THOUSANDS, TIME, DATE, DIGIT, ALNUM, LETTER, UPPER, LOWER, PRINTABLE, ESCAPED, LITERAL };
  using entry = CMaskData;
  struct separators {
    char decimal = '.', thousands = ',', time = ':', date = '/';
  };
  // Where the caret goes after an edit, whether the input was refused (a beep), and
  // whether the text must be shown again.
  struct edit_result {
    int caret = -1;
    bool beep = false;
    bool changed = false;
  };

  void set_separators(const separators& s) { m_separators = s; }
  // One entry per mask character; a null or empty text makes no mask.
  void set_mask(const char* mask);
  std::string get_mask() const;
  bool has_mask() const { return !m_entries.empty(); }
  int length() const { return int(m_entries.size()); }
  const std::vector<entry>& entries() const { return m_entries; }

  char prompt() const { return m_prompt; }
  // Refuses NUL, line feed, carriage return and 127; input positions showing the old prompt show the new one.
  bool set_prompt(char prompt);
  bool insert_mode = true;

  std::string display_text() const;
  std::string input_text() const;
  // The first kept characters of the input text followed by the text (without prompt
  // characters unless raw) fill the input positions; 1 when no character was refused.
  int set_input_text(const std::string& text, int kept, bool raw);
  // The text with the literal runs that stand where the mask has them taken out.
  std::string strip_literals(const std::string& text) const;
  // Every input position shows the prompt.
  void clear_inputs();
  bool is_empty() const;

  bool accepts(int kind, char ch) const;
  int is_input_pos(int pos) const;
  int next_input_pos(int pos) const;
  int prev_input_pos(int pos) const;
  int first_prompt_pos(int pos) const;
  int input_index_from_pos(int pos) const;
  int pos_from_input_index(int index) const;

  int insert_char(int pos, char ch);
  int set_char_at(int pos, char ch);
  int delete_input_range(int start, int end);

  // The keys, with the selection [start, end) of the shown text; nothing without a mask.
  edit_result type_char(unsigned ch, int start, int end);
  edit_result backspace(int start, int end);
  edit_result delete_key(int start, int end);

private:
  bool is_input_kind(int kind) const { return kind >= DIGIT && kind <= PRINTABLE; }
  char convert(int kind, char ch) const;
  std::vector<entry> m_entries;
  char m_prompt = ' ';
  separators m_separators;
};
