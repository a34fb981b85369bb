#pragma once
// The calculator file scanner: finds the definitions "$" address "="
// expression ";" of a calculator file and hands each to a sink.
#include <functional>
#include <string>
#include <string_view>

// Address text (the digits as written) and expression text (up to and
// including its ";").
using calc_definition_sink = std::function<void(const std::string& address, const std::string& expression)>;

// Scans the whole text; answers 0 once it is used up. Every call starts in
// the initial state at the beginning of a line: a definition left open at
// the end of one file never takes text from the next.
int calc_scan(std::string_view text, const calc_definition_sink& sink);
