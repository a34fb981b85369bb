#pragma once
// Text from files and devices is not always valid UTF-8; the toolkit shows such a
// string as nothing at all.
#include <string>
#include <string_view>

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced
// by U+FFFD; valid text comes back unchanged.
std::string with_invalid_utf8_replaced(std::string_view text);
