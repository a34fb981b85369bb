// Random mask and text pairs through the masked edit's engine: the mask is read, printed
// and read again to the same entries, the text set from outside and typed key by key
// with random selections; every position stays inside the shown text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "grid/ut_mask_engine.h"

// Prints the failed expression and its line to stderr, then aborts so the fuzzer records a crash;
// unlike assert, NDEBUG does not remove it.
#define check(ok)                                                        \
  do {                                                                   \
    if (!(ok)) {                                                         \
      std::fprintf(stderr, "broken: %s (line %d)\n", #ok, __LINE__);   \
      std::abort();                                                      \
    }                                                                    \
  } while (0)

namespace {
// Rules after every step: the display text is length() long, and the number of inputs stays what
// the mask gave. The next and previous input positions stay within [0, max(p, length)], and an
// index found for a position maps back to that position.
void check_invariants(const ut_mask_engine& e, size_t inputs) {
  check(int(e.display_text().size()) == e.length());
  check(e.input_text().size() == inputs);
  // Probes two positions before and after the text as well.
  for (int p = -2; p <= e.length() + 2; ++p) {
    int next = e.next_input_pos(p);
    check(next >= 0 && next <= std::max(p, e.length()));
    int prev = e.prev_input_pos(p);
    check(prev >= 0 && prev <= std::max(p, e.length()));
    int index = e.input_index_from_pos(p);
    if (index >= 0) check(e.pos_from_input_index(index) == p);
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // mask NUL text NUL keys
  std::string all(reinterpret_cast<const char*>(data), size);
  // Input is mask, NUL, text, NUL, keys; a missing NUL leaves the later parts empty.
  size_t a = all.find('\0');
  std::string mask = all.substr(0, a);
  std::string rest = a == std::string::npos ? "" : all.substr(a + 1);
  size_t b = rest.find('\0');
  std::string text = rest.substr(0, b);
  std::string keys = b == std::string::npos ? "" : rest.substr(b + 1);

  ut_mask_engine e;
  e.set_mask(mask.c_str());
  ut_mask_engine again;
  again.set_mask(e.get_mask().c_str());
  check(again.get_mask() == e.get_mask());
  check(again.display_text() == e.display_text());
  // Fixed by the mask alone; no edit below may change it.
  const size_t inputs = e.input_text().size();

  e.set_input_text(e.strip_literals(text), 0, true);
  check_invariants(e, inputs);
  e.set_input_text(text, int(text.size() % 7), false);
  check_invariants(e, inputs);

  int caret = e.next_input_pos(0);
  // Keys come in pairs of an action byte and a selection byte; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < keys.size(); i += 2) {
    unsigned char key = (unsigned char)keys[i], sel = (unsigned char)keys[i + 1];
    // The selection starts at the clamped caret and spans 0 to 3 characters, never past the end.
    int start = std::min(caret, e.length()), end = std::min(start + (sel % 4), e.length());
    ut_mask_engine::edit_result r;
    switch (key % 8) {
      case 0: r = e.backspace(start, end); break;
      case 1: r = e.delete_key(start, end); break;
      case 2: e.insert_mode = !e.insert_mode; break;
      case 3: e.set_prompt(char(sel)); break;
      default: r = e.type_char(key, start, end); break;
    }
    // A negative caret leaves the caret where it was.
    if (r.caret >= 0) {
      check(r.caret <= e.length());
      caret = e.next_input_pos(r.caret);
    }
    check_invariants(e, inputs);
  }
  return 0;
}
