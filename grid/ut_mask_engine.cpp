/*
 * Turns a mask string into one entry per shown position and edits the input positions through that
 * list. set_mask fixes each entry's kind and shown character, taking the separator characters from
 * the separators set beforehand, so set_separators must be called first. set_input_text,
 * insert_char and delete_input_range all rebuild the input text and refill the input positions in
 * order, so later characters move with each change. The caret helpers map between shown positions
 * and input indexes, and the three key handlers combine them into an edit_result for the window.
 */
#include "grid/ut_mask_engine.h"

#include <algorithm>
#include <cctype>

namespace {
// The mask characters of the kinds 0..9, in kind order.
constexpr char ut_mask_engine_mask_chars[] = {'.', ',', ':', '/', '#', 'A', '?', '>', '<', '&'};
} // namespace

void ut_mask_engine::set_mask(const char* mask) {
  m_entries.clear();
  if (!mask) return;
  for (const char* p = mask; *p; ++p) {
    entry e;
    const char* found = std::find(std::begin(ut_mask_engine_mask_chars), std::end(ut_mask_engine_mask_chars), *p);
    // A backslash makes the next character an escaped literal whatever it is, so "\#" shows '#'
    // and takes no input.
    if (*p == '\\') {
      if (!p[1]) break; // a closing backslash escapes nothing: dropped
      e.kind = ESCAPED;
      e.ch = *++p;
    } else if (found != std::end(ut_mask_engine_mask_chars)) {
      e.kind = int(found - std::begin(ut_mask_engine_mask_chars));
      const char seps[] = {m_separators.decimal, m_separators.thousands, m_separators.time, m_separators.date};
      // Kinds 0..3 show the locale's separator, and kinds 4..9 start out showing the prompt; e.g.
      // "##/##" gives DIGIT, DIGIT, DATE showing the date separator, DIGIT, DIGIT.
      e.ch = e.kind <= DATE ? seps[e.kind] : m_prompt;
    } else {
      e.kind = LITERAL;
      e.ch = *p;
    }
    m_entries.push_back(e);
  }
}

std::string ut_mask_engine::get_mask() const {
  std::string out;
  for (const entry& e : m_entries) {
    if (e.kind == ESCAPED) {
      out += '\\';
      out += e.ch;
    } else if (e.kind == LITERAL) {
      out += e.ch;
    } else {
      // Separators come back as their mask characters, not the locale characters they show.
      out += ut_mask_engine_mask_chars[e.kind];
    }
  }
  return out;
}

bool ut_mask_engine::set_prompt(char prompt) {
  if (prompt == '\0' || prompt == '\n' || prompt == '\r' || prompt == 127) return false;
  // An entered character equal to the old prompt changes too, since it cannot be told apart from
  // the prompt.
  for (entry& e : m_entries)
    if (is_input_kind(e.kind) && e.ch == m_prompt) e.ch = prompt;
  m_prompt = prompt;
  return true;
}

std::string ut_mask_engine::display_text() const {
  std::string out;
  for (const entry& e : m_entries) out += e.ch;
  return out;
}

std::string ut_mask_engine::input_text() const {
  std::string out;
  for (const entry& e : m_entries)
    if (is_input_kind(e.kind)) out += e.ch;
  return out;
}

bool ut_mask_engine::accepts(int kind, char ch) const {
  const unsigned char c = (unsigned char)ch;
  // Bytes above 127 are parts of multibyte characters: no class of the mask takes them.
  const bool ascii = c < 128;
  switch (kind) {
    case DIGIT: return ascii && std::isdigit(c);
    case ALNUM: return ascii && std::isalnum(c);
    case LETTER:
    case UPPER:
    case LOWER: return ascii && std::isalpha(c);
    // PRINTABLE is the only class that takes spaces and punctuation.
    case PRINTABLE: return c >= 32 && c <= 126;
    default: return false;
  }
}

char ut_mask_engine::convert(int kind, char ch) const {
  // The prompt passes unchanged, so an UPPER or LOWER position can still be cleared with it.
  if (ch == m_prompt) return ch;
  if (kind == UPPER) return char(std::toupper((unsigned char)ch));
  if (kind == LOWER) return char(std::tolower((unsigned char)ch));
  return ch;
}

int ut_mask_engine::set_input_text(const std::string& text, int kept, bool raw) {
  std::string input = input_text().substr(0, size_t(std::clamp(kept, 0, int(input_text().size()))));
  for (char c : text)
    if (raw || c != m_prompt) input += c;
  // Each input position takes the next character it accepts, or the prompt; refused characters are
  // skipped and make the result 0. For "###" and input "1a2": '1', then 'a' is skipped and '2'
  // taken, then the third position shows the prompt.
  size_t next = 0;
  int all = 1;
  for (entry& e : m_entries) {
    if (!is_input_kind(e.kind)) continue;
    if (next >= input.size()) {
      e.ch = m_prompt;
      continue;
    }
    while (next < input.size()) {
      char c = input[next++];
      if (c == m_prompt || accepts(e.kind, c)) {
        e.ch = convert(e.kind, c);
        break;
      }
      all = 0; // skipped; when nothing else is left the position keeps its character
    }
  }
  return all;
}

std::string ut_mask_engine::strip_literals(const std::string& text) const {
  std::string out;
  const size_t n = std::min(text.size(), m_entries.size());
  size_t i = 0;
  while (i < n) {
    if (is_input_kind(m_entries[i].kind)) {
      out += text[i++];
      continue;
    }
    // A run of literals goes only when the text has all of them in their places.
    size_t run_end = i;
    while (run_end < m_entries.size() && !is_input_kind(m_entries[run_end].kind)) ++run_end;
    // The run must fit inside the text; a run the text ends inside is kept. For "##/##", both
    // "12/34" and "1234" give "1234", while "12-34" keeps the '-' for set_input_text to refuse.
    bool all_there = run_end <= text.size();
    for (size_t k = i; all_there && k < run_end; ++k) all_there = text[k] == m_entries[k].ch;
    if (!all_there) out.append(text, i, std::min(run_end, n) - i);
    i = run_end;
  }
  // Text beyond the mask's length is kept.
  if (text.size() > n) out.append(text, n, std::string::npos);
  return out;
}

void ut_mask_engine::clear_inputs() {
  for (entry& e : m_entries)
    if (is_input_kind(e.kind)) e.ch = m_prompt;
}

bool ut_mask_engine::is_empty() const {
  for (const entry& e : m_entries)
    if (is_input_kind(e.kind) && e.ch != m_prompt) return false;
  return true;
}

int ut_mask_engine::is_input_pos(int pos) const {
  // Without a mask every position counts as an input position.
  if (m_entries.empty()) return 1;
  if (pos < 0 || pos >= length()) return 0;
  return is_input_kind(m_entries[size_t(pos)].kind) ? 1 : 0;
}

int ut_mask_engine::next_input_pos(int pos) const {
  if (pos < 0) pos = 0;
  // A position past the end comes back unchanged; otherwise the result is length() when no input
  // position follows.
  if (pos > length()) return pos;
  while (pos < length() && !is_input_kind(m_entries[size_t(pos)].kind)) ++pos;
  return pos;
}

int ut_mask_engine::prev_input_pos(int pos) const {
  if (pos < 0) pos = 0;
  if (pos >= length()) return pos;
  // A literal position goes back to just after the nearest input position before it: for "#--#",
  // pos 2 gives 1. With no input position before, the caret goes forward instead.
  for (int p = pos; p >= 0; --p)
    if (is_input_kind(m_entries[size_t(p)].kind)) return p == pos ? p : p + 1;
  return next_input_pos(pos);
}

int ut_mask_engine::first_prompt_pos(int pos) const {
  if (pos < 0) pos = 0;
  if (pos > length()) return pos;
  while (pos < length() && !(is_input_kind(m_entries[size_t(pos)].kind) && m_entries[size_t(pos)].ch == m_prompt)) ++pos;
  return pos;
}

int ut_mask_engine::input_index_from_pos(int pos) const {
  if (pos < 0 || pos >= length() || !is_input_kind(m_entries[size_t(pos)].kind)) return -1;
  int index = 0;
  for (int p = 0; p < pos; ++p)
    if (is_input_kind(m_entries[size_t(p)].kind)) ++index;
  return index;
}

int ut_mask_engine::pos_from_input_index(int index) const {
  if (index < 0) return -1;
  for (int p = 0; p < length(); ++p)
    if (is_input_kind(m_entries[size_t(p)].kind) && index-- == 0) return p;
  return -1;
}

int ut_mask_engine::insert_char(int pos, char ch) {
  const int at = next_input_pos(pos);
  if (at < 0 || at >= length()) return -1;
  const std::string old = input_text();
  std::string input = old;
  // at is an input position here, so the index is never -1.
  input.insert(size_t(input_index_from_pos(at)), 1, ch);
  input.resize(old.size()); // the last input character falls off
  // Shifting may move a character into a position that refuses it; then the old text is put back.
  // For "#?" holding "5x", inserting '3' at 0 gives "35", the letter position refuses '5', and -1
  // comes back.
  if (set_input_text(input, 0, true)) return at;
  set_input_text(old, 0, true);
  return -1;
}

int ut_mask_engine::set_char_at(int pos, char ch) {
  // A non-input position comes back unchanged rather than as a refusal.
  if (!is_input_pos(pos) || pos < 0 || pos >= length()) return pos;
  entry& e = m_entries[size_t(pos)];
  if (ch != m_prompt && !accepts(e.kind, ch)) return -1;
  e.ch = convert(e.kind, ch);
  return pos;
}

int ut_mask_engine::delete_input_range(int start, int end) {
  start = std::max(start, 0);
  end = std::min(end, length());
  std::string input;
  int removed = 0;
  for (int p = 0; p < length(); ++p) {
    const entry& e = m_entries[size_t(p)];
    if (!is_input_kind(e.kind)) continue;
    if (p >= start && p < end) ++removed;
    else input += e.ch;
  }
  // Rebuilding from the kept characters moves later ones left into the range; positions past them
  // show the prompt once the text runs out.
  if (removed) set_input_text(input, 0, true);
  return removed;
}

ut_mask_engine::edit_result ut_mask_engine::type_char(unsigned ch, int start, int end) {
  edit_result r;
  // Control characters and values past one byte return caret -1, which the window's apply ignores.
  if (ch < 32 || ch > 255 || !has_mask()) return r; // without a mask the edit is a plain one
  const char c = char(ch);
  start = std::clamp(start, 0, length());
  end = std::clamp(end, start, length());
  // changed stays true even on a beep, so the window redraws and moves the caret.
  r.changed = true;
  if (start == end) {
    // On a literal the character is refused and the caret jumps to the next input position.
    if (!is_input_pos(start)) {
      r.beep = true;
      r.caret = next_input_pos(start);
      return r;
    }
    int at = insert_mode ? insert_char(start, c) : set_char_at(start, c);
    if (at < 0) {
      r.beep = true;
      r.caret = start;
    } else {
      r.caret = at + 1;
    }
    return r;
  }
  // A selection of only literals deletes nothing and is refused; otherwise the character is
  // inserted, even in overwrite mode.
  if (delete_input_range(start, end) == 0) {
    r.beep = true;
    r.caret = next_input_pos(start);
    return r;
  }
  int at = insert_char(start, c);
  r.beep = at < 0;
  r.caret = at < 0 ? start : at + 1;
  return r;
}

ut_mask_engine::edit_result ut_mask_engine::backspace(int start, int end) {
  edit_result r;
  start = std::clamp(start, 0, length());
  end = std::clamp(end, start, length());
  if (end > start && delete_input_range(start, end) > 0) {
    r.caret = start;
    r.changed = true;
    return r;
  }
  // Without a deletable selection, the nearest input position before start is deleted, skipping
  // literals.
  for (int p = start - 1; p >= 0; --p) {
    if (!is_input_kind(m_entries[size_t(p)].kind)) continue;
    delete_input_range(p, p + 1);
    r.caret = p;
    r.changed = true;
    return r;
  }
  return r; // at the start: nothing happens
}

ut_mask_engine::edit_result ut_mask_engine::delete_key(int start, int end) {
  edit_result r;
  start = std::clamp(start, 0, length());
  end = std::clamp(end, start, length());
  // An empty selection counts as one character.
  if (end == start) end = start + 1;
  // The range slides right over literals until it covers an input position, and the caret lands on
  // the start of the range that deleted something; at the end nothing changes.
  while (end <= length()) {
    if (delete_input_range(start, end) > 0) {
      r.caret = start;
      r.changed = true;
      return r;
    }
    ++start;
    ++end;
  }
  return r;
}
