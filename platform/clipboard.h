#pragma once
// The clipboard as UTF-8 text.
#include <optional>
#include <string>

bool clipboard_set_text(const std::string& text);
std::optional<std::string> clipboard_get_text();

// The primary selection (what a middle click pastes on this desktop).
bool primary_selection_set_text(const std::string& text);
std::optional<std::string> primary_selection_get_text();
