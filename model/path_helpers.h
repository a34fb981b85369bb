#pragma once
// Small string and path functions the model uses to build file paths, XML
// attribute text and numbers as text. Both "/" and "\" separate folders.
#include <string>

std::string file_name_of(const std::string& path);
std::string get_directory_of_path(const std::string& path);
// folder + "/" + file; a folder ending in "\" or "/" loses that character first.
std::string join_path(const std::string& folder, const std::string& file);
std::string left_of_last_backslash(const std::string& path);
bool file_exists(const std::string& path);
// The path made absolute with "." and ".." and every symbolic link resolved
// (as far as it exists), so that two names of one file compare equal.
std::string resolved_path(const std::string& path);
std::string int_to_string(int value);
// One byte per UTF-16 code unit (its low 8 bits); empty for null.
std::string bstr_to_string(const char16_t* text);
// Appends " name=\"value\" " with name and value escaped.
std::string append_int_attribute_text(const std::string& text, const std::string& name, int value);
std::string append_text_attribute_text(const std::string& text, const std::string& name, const std::string& value);
