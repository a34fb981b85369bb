/*
 * Builds the Modbus RTU slave on top of mb_s. Ports are child entries read from
 * modbus_rtu_s.ports, each bound to a port kind whose attributes and grid rows are joined from the
 * tables here. The tags stay in the module's data element. The constructors and reload_config each
 * load a file or the template, read the ports and consumer tags, and then set the module's element
 * to the modbus_rtu_s root. Before the document is replaced, the tags are unsubscribed and the
 * ports are dropped.
 */
#include "modules/modbus/modbus_rtu_s.h"

#include "model/log.h"
#include "model/xml/xml_node.h"
#include "modules/modbus/modbus_serialize.h"

namespace {

// Ports are read from, and added under, this path of the document.
const std::string modbus_rtu_s_ports_path = "modbus_rtu_s.ports";

const attribute_spec port_head[] = {
    {"address", "1"},       {"read_timeout", "4500"},   {"clear_mode", "1"}, {"type", "serial"},
    {"interleave_ms", "0"}, {"state_tag", "0", true},   {"state_watchdog_ms", "0"},
    {"tcp_port", "501"},    {"ip_address", ""},         {"trusted_ip", ""},  {"serialize_mode", "common"},
};

const attribute_spec port_tail[] = {
    {"bytes_sent_tag_addr", "0", true},
    {"bytes_recv_tag_addr", "0", true},
    {"update_diag_every_n", "30"},
};

// Appended to the "Serial port" group; the grid shows the groups in the
// order they were started.
const row_spec port_head_rows[] = {
    {"address", "address", row_kind::integer, "address"},
    {"read timeout", "read_timeout", row_kind::integer, "read_timeout"},
    {"clear mode", "use or not clear mode", row_kind::choice, "clear_mode", {"0", "1"}},
    {"type", "type", row_kind::choice, "type", {"tcp", "serial"}},
};

const row_spec over_tcp_rows[] = {
    {"Over tcp params", "", row_kind::group},
    {"Tcp port", "Tcp port", row_kind::integer, "tcp_port"},
    {"IP address", "IP address", row_kind::text, "ip_address"},
    {"Trusted IPs", "Trusted IPs", row_kind::text, "trusted_ip"},
};

const row_spec port_line_rows[] = {
    {"interleave (ms)", "Pause between request-response cycles (RS 485 related)", row_kind::integer,
     "interleave_ms"},
    {"State tag watchdog (ms)", "State tag watchdog (ms)", row_kind::integer, "state_watchdog_ms"},
};

const row_spec modbus_rtu_s_diagnostic_rows[] = {
    {"Diagnostics", "", row_kind::group},
    {"State tag address", "State tag address", row_kind::diagnostic_address, "state_tag"},
    {"Bytes sent tag addr", "Bytes sent tag address", row_kind::diagnostic_address, "bytes_sent_tag_addr"},
    {"Bytes recv tag addr", "Bytes received tag address", row_kind::diagnostic_address, "bytes_recv_tag_addr"},
    {"Diagn. deadband", "Deadband for bytes sent/recv", row_kind::integer, "update_diag_every_n"},
};

// The tables are joined once into statics on the first call. The attributes run port_head, then
// the empty serialize orders, then port_tail; the master's devices use the default orders instead.
const child_entry_kind& modbus_rtu_s_port_kind()
{
    static const std::vector<attribute_spec> attributes =
        joined_tables<attribute_spec>({port_head, empty_serialize_orders(), port_tail});
    // The serial-port rows of this port are shown before the TCP group.
    static const std::vector<row_spec> rows = joined_tables<row_spec>(
        {port_head_rows, port_line_rows, serialize_mode_rows(), over_tcp_rows, modbus_rtu_s_diagnostic_rows});
    static const child_entry_kind kind = {329, attributes, rows};
    return kind;
}

// Shared by the template's port1 and by ports added later, which get only these attributes. The
// template adds type, TCP, state and serialize settings after them.
const char* const modbus_rtu_s_port_text_attributes =
    " name=\"/dev/ser1\" baud_rate=\"115200\" flow_control=\"none\" parity=\"even\" stop_bits=\"one\" "
    "character_size=\"8\" read_timeout=\"5000\" address=\"1\" clear_mode=\"1\"";

std::string modbus_rtu_s_template_text()
{
    // The data element at the end holds the module's tags, apart from the ports.
    return std::string("<modbus_rtu_s>\n"
                       "    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                       "rotation_size=\"1000000\" />\n"
                       "    <ports>\n"
                       "        <port1") +
           modbus_rtu_s_port_text_attributes +
           " type=\"serial\" interleave_ms=\"100\" ip_address=\"\" tcp_port=\"502\" state_tag=\"0\" "
           "state_watchdog_ms=\"0\" trusted_ip=\"\" serialize_mode=\"common\" />\n"
           "    </ports>\n"
           "    <data />\n"
           "</modbus_rtu_s>\n";
}

} // namespace

// ---- port

port_mb_rtu_s::port_mb_rtu_s(modbus_rtu_s* module, list& ports, TiXmlElement* element)
    : child_entry(modbus_rtu_s_port_kind(), module, module, ports, element)
{
}

// ---- module

modbus_rtu_s::modbus_rtu_s() : mb_s("modbus_rtu_s")
{
    // The template is loaded first. Tags and ports are read from it, and then the module is set to
    // its root element.
    module_c::load_from_text(modbus_rtu_s_template_text());
    load_consumer_tags();
    load_ports();
    set_element(document_.find_element("modbus_rtu_s"));
}

modbus_rtu_s::modbus_rtu_s(const module_conf_entry& entry) : mb_s("modbus_rtu_s", entry)
{
    // Loads the module's own file rather than the template.
    load_own_file();
    load_ports();
    load_consumer_tags();
    set_element(document_.find_element("modbus_rtu_s"));
}

modbus_rtu_s::~modbus_rtu_s()
{
    // Tags are unsubscribed before the ports are cleared, in the same order as reload_config.
    unsubscribe_tags();
    ports_.clear();
}

std::shared_ptr<port_mb_rtu_s> modbus_rtu_s::create_port(TiXmlElement* element)
{
    auto port = std::make_shared<port_mb_rtu_s>(this, ports_, element);
    // A port named port1 is bound under "modbus_rtu_s.ports.port1".
    bind_port_info(*this, modbus_rtu_s_ports_path + "." + element->value_string(), port->info());
    return port;
}

void modbus_rtu_s::load_ports()
{
    // Each element found under modbus_rtu_s.ports becomes a port through create_port.
    load_child_entries(ports_, document_, modbus_rtu_s_ports_path, "modbus_rtu_s process port",
                       [this](TiXmlElement* element) { return create_port(element); });
}

tree_item modbus_rtu_s::insert_into_consumer_tree(tree_item parent)
{
    // The module's own tree item is made first, so that the ports can be placed under it.
    tree_item own = module_c::insert_into_consumer_tree(parent);
    insert_child_entries(ports_, own);
    return own;
}

bool modbus_rtu_s::has_port(const std::string& port_name)
{
    return has_child_named(ports_, port_name);
}

void modbus_rtu_s::on_add_port_modbus_rtu_s()
{
    const std::string name = first_free_port_name();
    // If the free name is already a port, an empty name is passed instead. A new port's element is
    // its name followed by the shared attributes, as in "<port2 name=... />".
    add_child_entry(
        ports_, has_port(name) ? std::string() : name, key_, "port", "port1 to port4", document_, modbus_rtu_s_ports_path,
        [](const std::string& port) { return "<" + port + modbus_rtu_s_port_text_attributes + " />\n"; },
        [this](TiXmlElement* element) { return create_port(element); }, item_);
}

void modbus_rtu_s::on_delete_modbus_rtu_s()
{
    shell().remove_consumer_from_document(*this);
}

void modbus_rtu_s::fill_properties()
{
    // Only the standard and log groups are shown here.
    add_standard_properties();
    add_log_properties();
}

void modbus_rtu_s::reload_config()
{
    // The old rows point into the document the reload replaces.
    unsubscribe_tags();
    ports_.clear();
    // Unlike load_own_file, this is the unqualified call. The ports, tags and element are then
    // rebuilt, and the ports are reinserted under the existing tree item.
    load_config_file(key_, so_name_, config_file_);
    load_ports();
    load_consumer_tags();
    set_element(document_.find_element("modbus_rtu_s"));
    insert_child_entries(ports_, item_);
}

std::shared_ptr<consumer_c> create_modbus_rtu_s()
{
    // The factory builds a module from the template.
    return std::make_shared<modbus_rtu_s>();
}
