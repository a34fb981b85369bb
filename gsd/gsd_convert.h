#pragma once
// Value converters of the GSD reader. Each takes a value text as the scanner delivered it;
// a text that does not scan gives 0 (false), never an error.

#include <cstdint>
#include <string>

// "0x"/"0X" followed by digits is hexadecimal, anything else decimal; leading zeros stay decimal.
std::uint32_t gsd_parse_unsigned(std::string text);
// Always decimal: a truth value is a decimal number, non-zero meaning true.
void gsd_parse_bool(std::string text, bool& out);
// Drops one enclosing double quote at each end, if present.
void gsd_parse_string(std::string text, std::string& out);
std::int32_t gsd_parse_signed(std::string text);
std::int32_t gsd_parse_decimal(std::string text);
