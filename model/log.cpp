#include "model/log.h"

#include <cstdarg>
#include <cstdio>

#include "model/shell_services.h"

namespace {

std::string vformat_line(const char* format, va_list args)
{
    char buffer[log_line_buffer_size];
    // vsnprintf never writes past the buffer; an over-long line is cut.
    int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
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
    if (shell_services_i* shell = shell_services())
        shell->add_error_line(line);
}

void log_error_text(const std::string& text)
{
    if (shell_services_i* shell = shell_services())
        shell->add_error_line(text);
}

bool ask_yes_no(const std::string& question)
{
    shell_services_i* shell = shell_services();
    return shell ? shell->ask_yes_no(question) : false;
}
