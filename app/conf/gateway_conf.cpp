/*
 * Reads and writes the gateway.conf text. read_gateway_conf strips a byte-order mark, refuses
 * oversized text, and declares every accepted key to the Boost parser. Those keys are the level,
 * the log name, each integer setting from the shared table, and wildcard producer and consumer
 * keys. It then copies the parsed values into a gateway_conf and keeps each module line's raw text
 * as well. write_gateway_conf lays out the same sections in a fixed order, and
 * module_line_reads_back tells whether a module line it writes will parse back unchanged.
 */
#include "app/conf/gateway_conf.h"

#include <cctype>
#include <sstream>
#include <string_view>

#include <boost/program_options.hpp>

#include "model/conf_keys.h"

namespace po = boost::program_options;

namespace {

// The trailing dot is part of each prefix, so cutting it off leaves just the module name:
// "corlex.producer_level.abc" gives "abc".
const char* const producer_prefix = "corlex.producer_level.";
const char* const consumer_prefix = "corlex.consumer_level.";

// Boost substitutes its placeholders in a loop until none is left, so a key,
// value or line that itself holds "%option%" or the like never ends: the
// description is put together here from the parts it names.
std::string description_of(const po::error_with_option_name& e)
{
    const std::string name = e.get_option_name();
    // invalid_syntax is described by the offending line's tokens rather than an option name; any
    // kind not matched below falls to the generic text at the end.
    if (auto syntax = dynamic_cast<const po::invalid_syntax*>(&e))
        return "the options configuration file contains an invalid line '" + syntax->tokens() + "'";
    if (dynamic_cast<const po::unknown_option*>(&e))
        return "unrecognised option '" + name + "'";
    if (dynamic_cast<const po::multiple_occurrences*>(&e))
        return "option '" + name + "' cannot be specified more than once";
    if (dynamic_cast<const po::validation_error*>(&e))
        return "the argument for option '" + name + "' is invalid";
    return "invalid option '" + name + "'";
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, so it answers false; an empty prefix
    // matches every text.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The module lines as they stand in the text, found the way the parser finds
// its keys (comment cut, blanks trimmed, "[section]" giving the prefix).
void collect_module_texts(const std::string& text, gateway_conf& conf)
{
    // The parsed value is ignored here; only the raw text is kept. A later line with the same name
    // would replace the earlier text in the map.
    for_each_conf_key(text, [&](const std::string& key, const std::string&, const std::string& raw) {
        if (starts_with(key, producer_prefix))
            conf.producer_texts[key.substr(std::string(producer_prefix).size())] = raw;
        else if (starts_with(key, consumer_prefix))
            conf.consumer_texts[key.substr(std::string(consumer_prefix).size())] = raw;
    });
}

} // namespace

// Only some integer settings appear; the rest take their table defaults when this text is read
// back.
const char* const default_gateway_conf_text = "[corlex]\nlog_level = info\nlog_max_files = 10\nlog = fenlow_%3N.log\n"
                                              "[corlex.producer_level]\n[corlex.consumer_level]\n";

// Each entry pairs a key with a member pointer and its default, so reading can both declare the
// key's default and store into the right field from one list.
const std::vector<gateway_int_setting>& gateway_int_settings()
{
    // In the order of the written lines.
    static const std::vector<gateway_int_setting> table = {
        {"log_max_files", &gateway_settings::log_max_files, 10},
        {"log_auto_flush", &gateway_settings::log_auto_flush, 0},
        {"log_flush_interval", &gateway_settings::log_flush_interval, 30},
        {"log_rotation_size", &gateway_settings::log_rotation_size, 1000000},
        {"check_interval", &gateway_settings::check_interval, 60},
        {"wait_producer", &gateway_settings::wait_producer, 60},
    };
    return table;
}

bool read_gateway_conf(const std::string& file_text, gateway_conf& out, std::string& error)
{
    // Editors on other systems start a UTF-8 file with a byte-order mark.
    const std::string_view mark = "\xEF\xBB\xBF";
    // The size limit applies after the mark is removed, so a file of the limit plus three mark
    // bytes is still accepted.
    const std::string text = starts_with(file_text, std::string(mark)) ? file_text.substr(mark.size()) : file_text;
    if (text.size() > gateway_conf_max_size) {
        error = "the file is larger than " + std::to_string(gateway_conf_max_size) + " bytes";
        return false;
    }
    try {
        po::options_description keys;
        // The log name is declared only so the parser accepts the line; its value is not copied
        // into the result.
        keys.add_options()("corlex.log", po::value<std::string>());
        keys.add_options()("corlex.log_level", po::value<std::string>()->default_value("info"));
        for (const gateway_int_setting& setting : gateway_int_settings())
            keys.add_options()((std::string("corlex.") + setting.key).c_str(),
                               po::value<int>()->default_value(setting.default_value));
        keys.add_options()("corlex.producer_level.*", po::value<std::string>());
        keys.add_options()("corlex.consumer_level.*", po::value<std::string>());

        std::istringstream stream(text);
        po::variables_map values;
        // The false argument makes any undeclared key an unknown_option error instead of being
        // skipped.
        po::store(po::parse_config_file(stream, keys, false), values);
        po::notify(values);

        gateway_conf conf;
        // Every key read here has a default_value, so the lookup finds it even when the file lacks
        // the line.
        conf.settings.log_level = values["corlex.log_level"].as<std::string>();
        for (const gateway_int_setting& setting : gateway_int_settings())
            conf.settings.*setting.field = values[std::string("corlex.") + setting.key].as<int>();
        // The map walks its keys in byte order, which is the order modules are created in.
        for (const auto& [key, value] : values) {
            if (starts_with(key, producer_prefix)) {
                const std::string& line = value.as<std::string>();
                if (!starts_with(line, "ver_m"))
                    conf.producers.emplace_back(key.substr(std::string(producer_prefix).size()), line);
            } else if (starts_with(key, consumer_prefix)) {
                conf.consumers.emplace_back(key.substr(std::string(consumer_prefix).size()), value.as<std::string>());
            }
        }
        // Raw texts are gathered only after parsing succeeded, from the same mark-stripped text.
        collect_module_texts(text, conf);
        // The result is built in a local object and moved out last, so any throw above leaves out
        // as it was.
        out = std::move(conf);
        return true;
    } catch (const po::error_with_option_name& e) {
        error = description_of(e);
        return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Module lines are appended as given, without checks; callers use module_line_reads_back to decide
// whether a line can be written this way.
std::string write_gateway_conf(const gateway_settings& settings, const std::vector<std::string>& producer_lines,
                               const std::vector<std::string>& consumer_lines)
{
    std::string text = "[corlex]\nlog_level = " + settings.log_level + "\n";
    auto number_line = [&](const char* key, int value) {
        text += std::string(key) + " = " + std::to_string(value) + "\n";
    };
    number_line("log_max_files", settings.log_max_files);
    number_line("log_auto_flush", settings.log_auto_flush);
    // The log name line is always the same text; settings has no field for it.
    text += "log = fenlow_%3N.log\n";
    number_line("log_flush_interval", settings.log_flush_interval);
    number_line("log_rotation_size", settings.log_rotation_size);
    number_line("check_interval", settings.check_interval);
    number_line("wait_producer", settings.wait_producer);
    text += "[corlex.producer_level]\n";
    for (const std::string& line : producer_lines)
        text += line;
    text += "[corlex.consumer_level]\n";
    for (const std::string& line : consumer_lines)
        text += line;
    return text;
}

// A name starting with '[' would read as a section header, and '=' would split it into a different
// key. '#' starts a comment in either part, and the reader trims outer blanks. So "a=b" or a value
// of " x" answers false.
bool module_line_reads_back(const std::string& name, const std::string& value)
{
    auto outer_blank = [](const std::string& text) {
        return !text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                 std::isspace(static_cast<unsigned char>(text.back())));
    };
    // A NUL byte counts as a break in both name and value.
    auto breaks = [](const std::string& text, const char* cut) {
        return text.find_first_of(cut) != std::string::npos || text.find('\0') != std::string::npos;
    };
    return !name.empty() && name.front() != '[' && !outer_blank(name) && !outer_blank(value) &&
           !breaks(name, "=#\r\n") && !breaks(value, "#\r\n");
}
