/*
 * Defines the Modbus TCP slave, a consumer whose settings all sit on one options element. Both
 * constructors load a document, from the template or from the module's own file. They then bind
 * the options, load the consumer tags and set the root element; a reload repeats these steps after
 * unsubscribing the tags. The options join port, trusted_ip and serialize_mode with the default
 * serialize orders, so any missing value is created with its default. The state tag is bound apart
 * from that table.
 */
#include "modules/modbus/modbus_tcp_s.h"

#include "model/xml/xml_node.h"
#include "modules/modbus/modbus_serialize.h"
#include "modules/scanners/state_tag_option.h"

namespace {

// Ends in a dot because attribute names are appended directly, e.g.
// modbus_tcp_s.options.state_tag.
const std::string modbus_tcp_s_options_path = "modbus_tcp_s.options.";

// The template sets no serialize_mode, so a new module gets "common" from here when the options
// are bound.
const attribute_spec option_head[] = {
    {"port", "502"},
    {"trusted_ip", "127.0.0.1"},
    {"serialize_mode", "common"},
};

const row_spec option_head_rows[] = {
    {"Options", "", row_kind::group},
    {"port", "TCP/IP port", row_kind::integer, "port"},
    {"Trusted IPs", "Trusted IPs", row_kind::text, "trusted_ip"},
};

// The state tag is edited as a list of state tags rather than as one address.
const row_spec modbus_tcp_s_diagnostic_rows[] = {
    {"Diagnostics", "", row_kind::group},
    {"State tag address", "State tag address", row_kind::state_tag_list, "state_tag"},
};

const std::vector<attribute_spec>& modbus_tcp_s_option_attributes()
{
    static const std::vector<attribute_spec> attributes =
        joined_tables<attribute_spec>({option_head, default_serialize_orders()});
    return attributes;
}

const std::vector<row_spec>& modbus_tcp_s_option_rows()
{
    static const std::vector<row_spec> rows =
        joined_tables<row_spec>({option_head_rows, serialize_mode_rows(), modbus_tcp_s_diagnostic_rows});
    return rows;
}

// The options carry only port and trusted_ip; the serialize mode and the eight orders are created
// from the defaults at binding.
const char* const modbus_tcp_s_template_text =
    "<modbus_tcp_s>\n"
    "    <options port=\"502\" trusted_ip=\"127.0.0.1\" />\n"
    "    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" rotation_size=\"1000000\" />\n"
    "    <data />\n"
    "</modbus_tcp_s>\n";

} // namespace

modbus_tcp_s::modbus_tcp_s() : mb_s("modbus_tcp_s")
{
    module_c::load_from_text(modbus_tcp_s_template_text);
    bind_options();
    load_consumer_tags();
    set_element(document_.find_element("modbus_tcp_s"));
}

modbus_tcp_s::modbus_tcp_s(const module_conf_entry& entry) : mb_s("modbus_tcp_s", entry)
{
    load_own_file();
    bind_options();
    load_consumer_tags();
    set_element(document_.find_element("modbus_tcp_s"));
}

modbus_tcp_s::~modbus_tcp_s()
{
    // Unsubscribes the module's tags when it is destroyed.
    unsubscribe_tags();
}

void modbus_tcp_s::bind_options()
{
    // Starts from an empty set so a rebind after reload keeps nothing bound to the replaced
    // document.
    options_ = attribute_set();
    bind_path_attributes(document_, modbus_tcp_s_options_path, modbus_tcp_s_option_attributes(), options_);
    // The state tag goes through the shared state-tag option binding instead of the plain
    // attribute table.
    options_.set("state_tag", bind_state_tag_option(*this, modbus_tcp_s_options_path + "state_tag"));
}

tree_item modbus_tcp_s::insert_into_consumer_tree(tree_item parent)
{
    return module_c::insert_into_consumer_tree(parent);
}

void modbus_tcp_s::on_delete_modbus_tcp_s()
{
    shell().remove_consumer_from_document(*this);
}

void modbus_tcp_s::fill_properties()
{
    add_standard_properties();
    // The option rows follow the standard properties and come before the log properties.
    fill_property_page(*this, options_, modbus_tcp_s_option_rows());
    add_log_properties();
}

void modbus_tcp_s::reload_config()
{
    // The old rows point into the document the reload replaces.
    unsubscribe_tags();
    load_config_file(key_, so_name_, config_file_);
    bind_options();
    load_consumer_tags();
    set_element(document_.find_element("modbus_tcp_s"));
}

std::shared_ptr<consumer_c> create_modbus_tcp_s()
{
    return std::make_shared<modbus_tcp_s>();
}
