/*
 * Keeps the GATEWAY node's seven core settings in a table and exposes the node's diagnostics
 * producer to the rest of the program through free forwarding functions. The table gives each key
 * its starting number, property group and row kind. setting() maps a key to the attribute that
 * holds it, and every getter, setter and property row goes through that lookup. The constructor
 * registers the node as the global gateway, and the forwarders test for it so they do nothing
 * while no gateway exists.
 */
#include "modules/gateway/corlex_m.h"

#include <cstdlib>

#include "model/prop_row.h"
#include "model/tag.h"

namespace {

// Set by the newest gateway constructor and cleared only by that same instance's destructor, so
// destroying an older gateway leaves a newer one registered.
corlex_m* g_gateway = nullptr;

enum class setting_row { text_choice, number_choice, number };

struct setting_spec {
    const char* key;
    int default_number; // -1: the text setting
    const char* group;
    const char* label;
    const char* description;
    setting_row row;
};

// Index 0 is log_level; the others map to numbers_[index - 1].
const setting_spec settings[] = {
    {"log_level", -1, "Log", "Log level", "Log level", setting_row::text_choice},
    {"log_auto_flush", 0, "Log", "auto flush", "flush immediately log lines to file", setting_row::number_choice},
    {"log_flush_interval", 30, "Log", "flush interval", "flush interval (makes sense if auto_flush = 0)",
     setting_row::number},
    {"log_max_files", 10, "Log", "max files", "max log file number", setting_row::number},
    {"log_rotation_size", 1000000, "Log", "rotation size", "rotation file size", setting_row::number},
    {"check_interval", 60, "Options", "check_interval", "check modules every check_interval seconds",
     setting_row::number},
    {"wait_producer", 60, "Options", "wait_module", "module configuration timeout (seconds)", setting_row::number},
};

// The drop-list choices for the log level row, offered in this order.
const std::vector<std::string> log_levels = {"trace", "debug", "info", "warning", "error", "fatal"};

} // namespace

void int_setting_c::set_value_string(const std::string& value)
{
    // atoi yields 0 for text that does not start with a number, so a non-numeric choice stores 0.
    set_int_value(std::atoi(value.c_str()));
}

void int_setting_c::set_value_text(const char* value)
{
    // A null text stores 0 rather than being passed to atoi.
    set_int_value(value ? std::atoi(value) : 0);
}

corlex_m::corlex_m()
{
    log_level_.set_value_string("info");
    // For example, i = 2 is log_flush_interval, so numbers_[1] starts at 30; the last entry,
    // wait_producer, fills numbers_[5].
    for (std::size_t i = 1; i < std::size(settings); ++i)
        numbers_[i - 1].set_int_value(settings[i].default_number);
    g_gateway = this;
    // The key is set before the node goes into the tree, and the diagnostics producer is placed
    // beneath the node's own item.
    key_ = "GATEWAY";
    tree_item own = insert_into_producer_tree(0);
    diag_.insert_into_producer_tree(own);
}

corlex_m::~corlex_m()
{
    if (g_gateway == this)
        g_gateway = nullptr;
}

const std::vector<std::string>& corlex_m::setting_keys()
{
    // Built once, on the first call, from the table's keys.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const setting_spec& spec : settings)
            out.push_back(spec.key);
        return out;
    }();
    return keys;
}

ini_attribute_c* corlex_m::setting(const std::string& key)
{
    // A linear search over the seven entries; only a match on entry 0 gives the text attribute.
    for (std::size_t i = 0; i < std::size(settings); ++i)
        if (key == settings[i].key)
            return i == 0 ? &log_level_ : static_cast<ini_attribute_c*>(&numbers_[i - 1]);
    return nullptr;
}

std::string corlex_m::text_setting(const std::string& key)
{
    ini_attribute_c* value = setting(key);
    // An unknown key reads as an empty string here, and as 0 in int_setting.
    return value ? value->value_text() : std::string();
}

int corlex_m::int_setting(const std::string& key)
{
    ini_attribute_c* value = setting(key);
    return value ? value->int_value() : 0;
}

void corlex_m::set_text_setting(const std::string& key, const std::string& value)
{
    // The setters ignore unknown keys.
    if (ini_attribute_c* setting_value = setting(key))
        setting_value->set_value_string(value);
}

void corlex_m::set_int_setting(const std::string& key, int value)
{
    if (ini_attribute_c* setting_value = setting(key))
        setting_value->set_int_value(value);
}

void corlex_m::add_setting_rows(const char* group_name)
{
    auto group = std::make_unique<prop_group>(group_name);
    // Walks the whole table and keeps only the rows of the named group, so each group's rows
    // follow table order.
    for (const setting_spec& spec : settings) {
        if (std::string(spec.group) != group_name)
            continue;
        ini_attribute_c* value = setting(spec.key);
        switch (spec.row) {
        case setting_row::text_choice:
            add_choice_attribute_row(*group, spec.label, spec.description, value, log_levels);
            break;
        case setting_row::number_choice:
            // The numeric on/off setting is offered as the texts "0" and "1", which int_setting_c
            // turns back into numbers.
            add_choice_attribute_row(*group, spec.label, spec.description, value, {"0", "1"});
            break;
        case setting_row::number:
            add_int_attribute_row(*group, spec.label, spec.description, value, false);
            break;
        }
    }
    add_group_to_properties(std::move(group));
}

void corlex_m::add_log_properties()
{
    add_setting_rows("Log");
}

void corlex_m::fill_properties()
{
    // The Log rows come before the Options rows.
    add_log_properties();
    add_setting_rows("Options");
}

corlex_m* gateway_node()
{
    return g_gateway;
}

void create_diagnostic_tag(module_c* module, int address, const std::string& text)
{
    if (g_gateway)
        g_gateway->diagnostics().create_tag(module, address, text);
}

void delete_diagnostic_tag(std::shared_ptr<tag_c> tag)
{
    if (g_gateway)
        g_gateway->diagnostics().delete_tag(std::move(tag));
}

bool is_diagnostic_tag_unused(int address, std::string& reasons)
{
    // With no gateway, every address counts as unused.
    return g_gateway ? g_gateway->diagnostics().check_tag_unused(address, reasons) : true;
}

bool is_diagnostic_tag(const tag_c& tag)
{
    return g_gateway && g_gateway->diagnostics().is_own_tag(tag);
}

void set_state_tag_ip(int address, const std::string& text)
{
    if (g_gateway)
        g_gateway->diagnostics().set_state_tag_ip(address, text);
}

void change_diagnostic_tag_addr(std::shared_ptr<tag_c> tag, int address)
{
    if (g_gateway)
        g_gateway->diagnostics().change_tag_addr(std::move(tag), address);
}

void clear_diagnostic_tags()
{
    if (g_gateway)
        g_gateway->diagnostics().clear_children();
}

void delete_module_diagnostic_tags(module_c* module)
{
    if (g_gateway)
        g_gateway->diagnostics().delete_module_tags(module);
}

void release_module_diagnostic_tags(module_c* module)
{
    if (g_gateway)
        g_gateway->diagnostics().release_module_tags(module);
}

void refresh_diagnostics_view()
{
    if (g_gateway)
        g_gateway->clear_children();
}
