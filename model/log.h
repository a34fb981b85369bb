#pragma once
// printf-style lines for the "Output" and "Errors" lists.
#include <string>

// A formatted line holds at most this many bytes including the terminator;
// longer lines are cut.
inline constexpr std::size_t log_line_buffer_size = 1024;

void log_output(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends a finished text to "Errors" without formatting (texts may hold "%").
void log_error_text(const std::string& text);

// While it lives, every "Errors" line this thread writes begins with prefix:
// the lines of an import name the file they come from. Scopes nest.
class error_line_prefix {
public:
    explicit error_line_prefix(const std::string& prefix);
    ~error_line_prefix();
    error_line_prefix(const error_line_prefix&) = delete;
    error_line_prefix& operator=(const error_line_prefix&) = delete;

private:
    std::size_t outer_size_;
};

// The line log_output/log_error would append, for callers that need the text.
std::string format_log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool ask_yes_no(const std::string& question);
