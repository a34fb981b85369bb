// The input-mask engine: mask reading, what each position takes, typing, Backspace and
// Delete, and text set from outside, as tables of cases.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ut_mask_engine.h"

namespace {
// Keys as the edit gets them, starting with the caret at the first input position:
// '\b' Backspace, '\x7f' Delete, '\x01' Insert (toggles the mode), '\x02' Home; any other typed.
struct typing_case {
  // keys uses the control bytes described above; shown is the display text expected at the end and
  // caret the expected caret position, while beeps counts the refused keys and insert is the
  // starting mode.
  const char* name;
  const char* mask;
  const char* keys;
  const char* shown;
  int caret;
  int beeps;
  bool insert = true;
};

class MaskTyping : public ::testing::TestWithParam<typing_case> {};

// The caret starts on the first input position, and every edit call gets the caret as both ends of
// the selection, so no characters are selected.
TEST_P(MaskTyping, ShowsAndPlacesTheCaret) {
  const typing_case& k = GetParam();
  ut_mask_engine e;
  e.set_mask(k.mask);
  e.insert_mode = k.insert;
  int caret = e.next_input_pos(0), beeps = 0;
  for (const char* p = k.keys; *p; ++p) {
    ut_mask_engine::edit_result r;
    switch (*p) {
      case '\b': r = e.backspace(caret, caret); break;
      case '\x7f': r = e.delete_key(caret, caret); break;
      // Mode toggles and Home skip the beep count and the caret update below.
      case '\x01': e.insert_mode = !e.insert_mode; continue;
      case '\x02': caret = e.next_input_pos(0); continue;
      default: r = e.type_char((unsigned char)*p, caret, caret); break;
    }
    beeps += r.beep;
    // A negative caret from the engine leaves the caret where it was.
    if (r.caret >= 0) caret = e.next_input_pos(r.caret); // the caret rests on input positions only
  }
  EXPECT_EQ(e.display_text(), k.shown);
  EXPECT_EQ(caret, k.caret);
  EXPECT_EQ(beeps, k.beeps);
}

// In "full mask drops the last", 9 typed at the front shifts 1 and 2 right and the 3 falls off,
// giving "912". In "backspace over a literal", the third Backspace meets the '-' and removes the 2
// before it, leaving the caret at 1. In "insert refused", shifting the 1 into the letter position
// would fail, so the 2 beeps and nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTyping,
    ::testing::Values(
        typing_case{"date skips its separator", "##/##/####", "1231", "12/31/    ", 6, 0},
        typing_case{"upper then letters", ">??", "abc", "Abc", 3, 0},
        typing_case{"lower", "<<", "AB", "ab", 2, 0},
        typing_case{"escaped literal", "\\####", "12", "#12 ", 3, 0},
        typing_case{"a letter in a digit position", "###", "1x2", "12 ", 2, 1},
        typing_case{"alphanumeric takes both, not punctuation", "AAA", "a1-", "a1 ", 2, 1},
        typing_case{"printable takes punctuation", "&&", "-~", "-~", 2, 0},
        typing_case{"full mask drops the last in insert mode", "###", "123\x02" "9", "912", 1, 0},
        typing_case{"insert refused when a shifted character would not fit", "#?", "1a\x02" "2", "1a", 0, 1},
        typing_case{"overwrite replaces", "###", "123\x02\x01" "9", "923", 1, 0},
        typing_case{"backspace over a literal removes the digit before it", "##-##", "1234\b\b\b", "1 -  ", 1, 0},
        typing_case{"backspace at the start does nothing", "##", "\b", "  ", 0, 0},
        typing_case{"delete shifts the rest left", "##-##", "1234\x02\x7f", "23-4 ", 0, 0},
        typing_case{"typing past the end beeps", "#", "12", "1", 1, 1},
        typing_case{"non-ASCII bytes are refused", "&&", "\xc3\xa4", "  ", 0, 2},
        typing_case{"the prompt is taken everywhere", "#?", "  ", "  ", 2, 0},
        typing_case{"unknown mask characters are literals", "x#y", "5", "x5y", 3, 0}),
    [](const auto& info) {
      // Every character that is not a letter or digit becomes an underscore, which keeps names
      // such as "#?" valid.
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum((unsigned char)c)) c = '_';
      return n;
    });

// get_mask gives the mask text back as it was set, except that a closing backslash is dropped; a
// null mask reads like an empty one.
TEST(MaskEngine, ReadsAndWritesTheMaskText) {
  struct { const char* mask; const char* back; int length; std::vector<int> inputs; } cases[] = {
      {"##/##/####", "##/##/####", 10, {0, 1, 3, 4, 6, 7, 8, 9}},
      {"\\####", "\\####", 4, {1, 2, 3}},
      {".,:/", ".,:/", 4, {}},
      {"ab\\", "ab", 2, {}}, // a closing backslash escapes nothing
      {"", "", 0, {}},
      {nullptr, "", 0, {}},
  };
  for (auto& k : cases) {
    ut_mask_engine e;
    e.set_mask(k.mask);
    EXPECT_EQ(e.get_mask(), k.back) << (k.mask ? k.mask : "null");
    EXPECT_EQ(e.length(), k.length);
    std::vector<int> inputs;
    for (int p = 0; p < e.length(); ++p)
      if (e.is_input_pos(p)) inputs.push_back(p);
    EXPECT_EQ(inputs, k.inputs) << (k.mask ? k.mask : "null");
  }
}

// The four separators replace, in order, the mask's '.', ',', ':' and '/', so "#.#,#:#/#" shows
// ',' '.' '-' '.' between its blanks.
TEST(MaskEngine, SeparatorsComeFromTheLocaleRecord) {
  ut_mask_engine e;
  e.set_separators({',', '.', '-', '.'});
  e.set_mask("#.#,#:#/#");
  EXPECT_EQ(e.display_text(), " , . - . ");
}

// In "(##) #" the inputs are 1, 2 and 5. A position before the first clamps to 1, and positions at
// or past the end (6, 9) answer themselves. Literal positions have input index -1, and an index
// past the last input maps to -1.
TEST(MaskEngine, Positions) {
  ut_mask_engine e;
  e.set_mask("(##) #");
  struct { int pos, next, prev, index; } cases[] = {
      {-3, 1, 1, -1}, {0, 1, 1, -1}, {1, 1, 1, 0}, {2, 2, 2, 1}, {3, 5, 3, -1}, {4, 5, 3, -1}, {5, 5, 5, 2}, {6, 6, 6, -1}, {9, 9, 9, -1},
  };
  for (auto& k : cases) {
    EXPECT_EQ(e.next_input_pos(k.pos), k.next) << k.pos;
    EXPECT_EQ(e.prev_input_pos(k.pos), k.prev) << k.pos;
    EXPECT_EQ(e.input_index_from_pos(k.pos), k.index) << k.pos;
  }
  EXPECT_EQ(e.pos_from_input_index(2), 5);
  EXPECT_EQ(e.pos_from_input_index(3), -1);
  EXPECT_EQ(e.pos_from_input_index(-1), -1);
  EXPECT_EQ(e.first_prompt_pos(0), 1);
  e.set_input_text("12", 0, false);
  EXPECT_EQ(e.first_prompt_pos(0), 5);
  ut_mask_engine none;
  EXPECT_EQ(none.is_input_pos(7), 1) << "without a mask everything is input";
}

// Literals are stripped only where they match the mask's, so "12-31-2024" is kept whole;
// set_input_text then drops the refused '-' characters, fills the digits and answers 0. Surplus
// characters past the last position, as in "1234567", still answer 1.
TEST(MaskEngine, TextFromOutsideLosesItsLiterals) {
  struct { const char* mask; const char* text; const char* stripped; const char* shown; int all; } cases[] = {
      {"##/##/####", "12/31/2024", "12312024", "12/31/2024", 1},
      {"##/##/####", "12312024", "12312024", "12/31/2024", 1},
      {"##/##/####", "12-31-2024", "12-31-2024", "12/31/2024", 0},
      {"(###) ###", "(555) 123", "555123", "(555) 123", 1},
      {"###", "", "", "   ", 1},
      {"###", "1234567", "1234567", "123", 1},
      {"#-#", "<&>", "<&>", " - ", 0}, // hostile characters are refused, never stored in a digit
  };
  for (auto& k : cases) {
    ut_mask_engine e;
    e.set_mask(k.mask);
    std::string stripped = e.strip_literals(k.text);
    EXPECT_EQ(stripped, k.stripped) << k.text;
    EXPECT_EQ(e.set_input_text(stripped, 0, true), k.all) << k.text;
    EXPECT_EQ(e.display_text(), k.shown) << k.text;
  }
}

// Writing at input index 2 replaces the 3 with 9 and blanks the 4 after it, so the input reads
// "129 ". A selection from 1 to 4 covers '2', '-' and '9': the two inputs are removed and the 7
// goes in at 1.
TEST(MaskEngine, InputTextKeptPromptsAndSelections) {
  ut_mask_engine e;
  e.set_mask("##-##");
  e.set_input_text("1234", 0, false);
  EXPECT_EQ(e.set_input_text("9", 2, false), 1);
  EXPECT_EQ(e.display_text(), "12-9 ");
  EXPECT_EQ(e.input_text(), "129 ");
  EXPECT_FALSE(e.is_empty());
  EXPECT_FALSE(e.set_prompt('\n'));
  EXPECT_TRUE(e.set_prompt('_'));
  EXPECT_EQ(e.display_text(), "12-9_");
  // A selection over the separator removes its input positions and takes the character.
  auto r = e.type_char('7', 1, 4);
  EXPECT_FALSE(r.beep);
  EXPECT_EQ(e.display_text(), "17-__");
  // A selection of literals only beeps.
  e.set_mask("#--#");
  r = e.type_char('1', 1, 3);
  EXPECT_TRUE(r.beep);
  EXPECT_EQ(r.caret, 3);
  e.clear_inputs();
  EXPECT_TRUE(e.is_empty());
}
} // namespace

#include "grid/ut_masked_edit.h"
#include "locale_fixture.h"

namespace {
// The pinned locale fixes the separators that the masked edit takes its literals from.
class MaskedEditTest : public pinned_locale_test {};

// The 'x' is refused in a digit position and beeps once. The Backspace (8) removes the 1 typed
// last, and GetInputText holds the input positions only, eight of them.
TEST_F(MaskedEditTest, TypedKeysGoThroughTheMask) {
  CUTMaskedEdit edit("##/##/####");
  EXPECT_EQ(edit.GetWindowText(), "  /  /    ");
  for (char c : std::string("12x31")) edit.TypeChar(UINT(c));
  EXPECT_EQ(edit.GetWindowText(), "12/31/    ");
  EXPECT_EQ(edit.m_beeps, 1);
  edit.TypeChar(8);
  EXPECT_EQ(edit.GetInputText(), "123     ");
  edit.SetText("01/02/2025");
  EXPECT_EQ(edit.GetInputText(), "01022025");
  EXPECT_FALSE(edit.IsEmpty());
  edit.Clear(TRUE);
  EXPECT_TRUE(edit.IsEmpty());
  EXPECT_EQ(edit.GetMask(), "##/##/####");
}

TEST_F(MaskedEditTest, WithoutAMaskItIsAPlainEdit) {
  CUTMaskedEdit edit;
  edit.SetText("free <text>");
  EXPECT_EQ(edit.GetWindowText(), "free <text>");
  EXPECT_EQ(edit.GetInputText(), "free <text>");
  edit.SetMask("");
  EXPECT_EQ(edit.GetWindowText(), "free <text>");
}

TEST_F(MaskedEditTest, TheWindowAnswersForItsPositionsAndMaskRecords) {
  CUTMaskedEdit edit("(##) #");
  struct { int pos, input, next, prev, index; } cases[] = {
      {-1, 0, 1, 1, -1}, {0, 0, 1, 1, -1}, {1, 1, 1, 1, 0}, {3, 0, 5, 3, -1}, {5, 1, 5, 5, 2}, {6, 0, 6, 6, -1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(edit.IsInputPos(c.pos), c.input) << c.pos;
    EXPECT_EQ(edit.NextInputPos(c.pos), c.next) << c.pos;
    EXPECT_EQ(edit.PrevInputPos(c.pos), c.prev) << c.pos;
    EXPECT_EQ(edit.InputIndexFromPos(c.pos), c.index) << c.pos;
  }
  EXPECT_EQ(edit.PosFromInputIndex(2), 5);
  EXPECT_EQ(edit.FirstPromptPos(2), 2);
  // The records: a literal and an input position showing the prompt.
  ASSERT_EQ(edit.GetMaskData().size(), 6u);
  CMaskData copy;
  copy.CopyFrom(edit.GetMaskData()[0]);
  EXPECT_EQ(copy.kind, 11);
  EXPECT_EQ(copy.ch, '(');
  EXPECT_EQ(edit.GetMaskData()[1].kind, 4);
  EXPECT_EQ(edit.GetMaskData()[1].ch, ' ');
  // Edits of the input show with the next redisplay.
  EXPECT_EQ(edit.InsertChar(0, '7'), 1);
  EXPECT_EQ(edit.SetCharAt(5, 'x'), -1);
  EXPECT_EQ(edit.SetCharAt(5, '9'), 5);
  EXPECT_EQ(edit.SetCharAt(0, '9'), 0) << "a literal stays";
  edit.Redisplay(-1);
  EXPECT_EQ(edit.GetWindowText(), "(7 ) 9");
  // Input positions 1 and 2 lie in the range and are removed, and the 9 from position 5 shifts
  // down to position 1.
  EXPECT_EQ(edit.DeleteInputRange(0, 3), 2);
  edit.Redisplay(-1);
  EXPECT_EQ(edit.GetWindowText(), "(9 )  ");
  CUTMaskedEdit plain;
  EXPECT_EQ(plain.IsInputPos(7), 1) << "without a mask every position takes input";
}
} // namespace
