/*
 * Formats printf-style lines and hands them to the shell's Output and Errors lists; with no shell
 * registered the lines are dropped and ask_yes_no answers no. Error lines pass through add_error,
 * which puts the calling thread's current prefix in front. error_line_prefix appends to that
 * prefix when built and cuts it back to its earlier length when destroyed, so nested scopes must
 * end innermost first.
 */
#include "model/log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "model/shell_services.h"

namespace {

// Per thread: lines queued from a worker meanwhile are not the import's.
thread_local std::string t_error_prefix;

void add_error(std::string line)
{
    shell_services_i* shell = shell_services();
    if (!shell)
        return;
    if (!t_error_prefix.empty())
        line.insert(0, t_error_prefix);
    shell->add_error_line(line);
}

std::string vformat_line(const char* format, va_list args)
{
    char buffer[log_line_buffer_size];
    // vsnprintf never writes past the buffer; an over-long line is cut.
    int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    // A negative vsnprintf result (an encoding error) gives an empty line rather than whatever the
    // buffer holds.
    if (n < 0)
        return {};
    return std::string(buffer);
}

} // namespace

std::string format_log_line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = vformat_line(format, args);
    va_end(args);
    return line;
}

void log_output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = vformat_line(format, args);
    va_end(args);
    if (shell_services_i* shell = shell_services())
        shell->add_output_line(line);
}

void log_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = vformat_line(format, args);
    va_end(args);
    add_error(std::move(line));
}

void log_error_text(const std::string& text)
{
    add_error(text);
}

error_line_prefix::error_line_prefix(const std::string& prefix) : outer_size_(t_error_prefix.size())
{
    t_error_prefix += prefix;
}

error_line_prefix::~error_line_prefix()
{
    // With "a: " then "b: " the prefix reads "a: b: "; ending the inner scope cuts it back to the
    // three bytes it had before, leaving "a: ".
    t_error_prefix.resize(outer_size_);
}

bool ask_yes_no(const std::string& question)
{
    shell_services_i* shell = shell_services();
    return shell ? shell->ask_yes_no(question) : false;
}
