/*
 * Turns scanned GSD value texts into unsigned, signed and truth values with sscanf, or strips
 * their quotes; a text that does not scan leaves the result at its starting 0, and only a leading
 * 0x or 0X with something after it selects hexadecimal.
 */
#include "gsd/gsd_convert.h"

#include <cstdio>

namespace {

bool is_hexadecimal(const std::string& text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

std::uint32_t gsd_parse_unsigned(std::string text) {
  unsigned value = 0;
  std::sscanf(text.c_str(), is_hexadecimal(text) ? "%x" : "%u", &value);
  return value;
}

void gsd_parse_bool(std::string text, bool& out) { out = gsd_parse_decimal(std::move(text)) != 0; }

void gsd_parse_string(std::string text, std::string& out) {
  std::size_t lead = !text.empty() && text.front() == '"' ? 1 : 0;
  // A lone quote counts as the leading one only, so a text of just one quote gives an empty
  // string.
  std::size_t trail = text.size() > lead && text.back() == '"' ? 1 : 0;
  out = text.substr(lead, text.size() - lead - trail);
}

std::int32_t gsd_parse_signed(std::string text) {
  if (is_hexadecimal(text)) return static_cast<std::int32_t>(gsd_parse_unsigned(std::move(text)));
  return gsd_parse_decimal(std::move(text));
}

std::int32_t gsd_parse_decimal(std::string text) {
  int value = 0;
  std::sscanf(text.c_str(), "%d", &value);
  return value;
}
