#pragma once
// The gateway.conf format: the core process's settings and one line per
// module. Pure text work, no model and no windows, so the fuzz build and the
// tests reach it directly.
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The seven settings of the "[corlex]" section.
struct gateway_settings {
    std::string log_level = "info";
    int log_max_files = 10;
    int log_auto_flush = 0;
    int log_flush_interval = 30;
    int log_rotation_size = 1000000;
    int check_interval = 60;
    int wait_producer = 60;

    bool operator==(const gateway_settings&) const = default;
};

// The integer settings by key; the level is the one text setting.
struct gateway_int_setting {
    const char* key; // the key inside "[corlex]"
    int gateway_settings::*field;
    int default_value;
};
const std::vector<gateway_int_setting>& gateway_int_settings();

// One module line as read: key without its section prefix, and the value text.
using gateway_module_line = std::pair<std::string, std::string>;

struct gateway_conf {
    gateway_settings settings;
    // In ascending byte order of their names; "ver_m" producer lines are left out.
    std::vector<gateway_module_line> producers;
    std::vector<gateway_module_line> consumers;
    // Each module line as it stands in the file (blanks and comment included,
    // line end left out), by name: a line the program keeps without a module
    // is written back in these very bytes.
    std::map<std::string, std::string> producer_texts;
    std::map<std::string, std::string> consumer_texts;
};

// Files larger than this are refused before parsing.
inline constexpr std::size_t gateway_conf_max_size = 16u << 20;

// Reads the text (a leading UTF-8 byte-order mark is skipped); on error answers false with the parser's description and
// leaves out untouched.
bool read_gateway_conf(const std::string& text, gateway_conf& out, std::string& error);

// The file's text: settings, then the given module lines (each already ended
// by its line feed) in the order given.
std::string write_gateway_conf(const gateway_settings& settings, const std::vector<std::string>& producer_lines,
                               const std::vector<std::string>& consumer_lines);

// The content of a new or renewed configuration.
extern const char* const default_gateway_conf_text;

// True when a module line of this name and value reads back as the same name
// and value (no "=", "#", line breaks or outer blanks where the reader would
// cut them).
bool module_line_reads_back(const std::string& name, const std::string& value);
