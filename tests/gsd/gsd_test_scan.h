#pragma once
// Scanning text from memory the way a load begins: afresh, first line is line 0.

#include <string>
#include <vector>

#include "gsd/gsd_parser.hpp"
#include "gsd/gsd_scanner.hpp"

// One token as the parser receives it; text only for the tokens that deliver one.
struct gsd_token {
  int code;
  std::string text;
  bool operator==(const gsd_token&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const gsd_token& t) { return out << t.code << ":" << t.text; }

inline bool gsd_carries_text(int code) {
  return code == DECIMAL || code == HEXADECIMAL || code == STR || code == SUB_FAMILY;
}

struct gsd_scan_result {
  std::vector<gsd_token> tokens;
  int lines;
};

inline gsd_scan_result gsd_scan(const std::string& text) {
  yygsd_lex_destroy();
  yygsd__scan_bytes(text.data(), static_cast<int>(text.size()));
  yygsd_lineno = 0;
  gsd_scan_result result;
  for (int code = yygsd_lex(); code != 0; code = yygsd_lex())
    result.tokens.push_back({code, gsd_carries_text(code) ? yygsd_lval : ""});
  result.lines = yygsd_lineno;
  yygsd_lex_destroy();
  return result;
}
