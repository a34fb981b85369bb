/*
 * Describes the Modbus RTU master as tables: attribute defaults and property-grid rows for ports
 * and devices, plus the XML texts for a new module, port and device. The module builds its
 * document from the template or from its configured file. load_ports then makes a port_mb_rtu_m
 * for each port element through create_port, which binds the port's info and path attributes. Each
 * device is a child entry whose constructor installs a Modbus master bunch and loads its tags from
 * the module's document under its path.
 */
#include "modules/modbus/modbus_rtu_m.h"

#include "model/log.h"
#include "model/prop_row.h"
#include "model/xml/xml_node.h"
#include "modules/modbus/modbus_serialize.h"
#include "modules/modbus/tag_prop_modbus.h"

namespace {

// Bound on the port element when it is built.
const attribute_spec modbus_rtu_m_port_element_attributes[] = {
    {"interleave_ms", "10"},
    {"type", "serial"},
    {"read_timeout", "3000"},
    {"idle_timeout", "1000"},
    {"ip_address", ""},
    {"tcp_port", "501"},
    {"connection_interval", "30"},
    {"bytes_sent_tag_addr", "0", true},
    {"bytes_recv_tag_addr", "0", true},
    {"update_diag_every_n", "30"},
};

// Then looked up by path: the index knows only the attributes the element was
// read with, so one created just before gets this value, which stays.
const attribute_spec modbus_rtu_m_port_path_attributes[] = {
    {"interleave_ms", "300"}, {"type", "serial"},        {"read_timeout", "3000"},       {"idle_timeout", "1000"},
    {"ip_address", ""},       {"tcp_port", "501"},       {"connection_interval", "30"},
};

// The grid rows of a port, in order. Group rows carry no attribute and begin a group, so IP
// address, TCP port and connection interval fall under "RTU over TCP", and the last three rows
// fall under "Diagnostics".
const row_spec modbus_rtu_m_port_rows[] = {
    {"interleave pause (ms)", "interleave pause (ms)", row_kind::integer, "interleave_ms"},
    {"Type (serial | tcp)", "Type (serial | tcp)", row_kind::choice, "type", {"serial", "tcp"}},
    {"Read timeout (ms)", "Read timeout (ms)", row_kind::integer, "read_timeout"},
    {"Idle timeout (ms)", "Idle timeout (ms)", row_kind::integer, "idle_timeout"},
    {"RTU over TCP", "", row_kind::group},
    {"IP address", "IP address", row_kind::text, "ip_address"},
    {"TCP port", "TCP port", row_kind::integer, "tcp_port"},
    {"Connection interval", "Connection interval", row_kind::integer, "connection_interval"},
    {"Diagnostics", "", row_kind::group},
    {"Bytes sent tag addr", "Bytes sent tag address", row_kind::diagnostic_address, "bytes_sent_tag_addr"},
    {"Bytes recv tag addr", "Bytes received tag address", row_kind::diagnostic_address, "bytes_recv_tag_addr"},
    {"Diagn. deadband", "Deadband for bytes sent/recv", row_kind::integer, "update_diag_every_n"},
};

const attribute_spec device_settings[] = {
    {"address", "1"},
    {"func8", "0"},
    {"max_pdu_discretes", "800"},
    {"different_reg_num", "1"},
    {"utc_when_time_unknown", "0"},
    {"cycle_ms", "100"},
    {"num_cycles", "1"},
    {"use_control_bit", "0"},
    {"state_tag", "0", true},
    {"serialize_mode", "common"},
};

const row_spec device_head_rows[] = {
    {"Device", "", row_kind::group},
    {"Device id", "Device name (arbitrary)", row_kind::element_name},
    {"Device address", "Device address", row_kind::integer, "address"},
    {"use func8", "Use(1) or not(0) func 8 when connect", row_kind::choice, "func8", {"0", "1"}},
    {"Max PDU discretes", "Max discretes per PDU", row_kind::integer, "max_pdu_discretes"},
    {"different_reg_num", "try to avoid repeated same requests", row_kind::choice, "different_reg_num", {"0", "1"}},
    {"utc when time unknown", "assign utc timestamp for timeless data(1) or not(0)", row_kind::choice,
     "utc_when_time_unknown", {"0", "1"}},
    {"Cycle time(ms)", "Cycle time (ms)", row_kind::integer, "cycle_ms"},
    {"Num cycles", "Num cycles", row_kind::integer, "num_cycles"},
    {"use control bit", "use control bit", row_kind::choice, "use_control_bit", {"0", "1"}},
};

// Joined after the serialize-mode rows, so Diagnostics is the device's last group.
const row_spec device_diagnostic_rows[] = {
    {"Diagnostics", "", row_kind::group},
    {"State tag address", "State tag address", row_kind::diagnostic_address, "state_tag"},
};

// The port kind takes the element-binding table. The path table is bound separately, in
// create_port.
const child_entry_kind modbus_rtu_m_port_kind = {324, modbus_rtu_m_port_element_attributes, modbus_rtu_m_port_rows};

// The tables are joined into function-local statics on the first call, so the kind and its joined
// tables are built once and outlive every caller. The rows are joined in the order head, serialize
// mode, diagnostics.
const child_entry_kind& device_kind()
{
    static const std::vector<attribute_spec> attributes =
        joined_tables<attribute_spec>({device_settings, default_serialize_orders()});
    static const std::vector<row_spec> rows =
        joined_tables<row_spec>({device_head_rows, serialize_mode_rows(), device_diagnostic_rows});
    static const child_entry_kind kind = {325, attributes, rows};
    return kind;
}

std::string device_text(const std::string& name, int address)
{
    // For the name "dev2" and address 2, this gives an element dev2 with address="2", fixed func8,
    // PDU and register settings, and an empty data child for its tags.
    return "<" + name + " address=\"" + std::to_string(address) +
           "\"  func8=\"0\" max_pdu_discretes=\"800\" different_reg_num=\"1\" utc_when_time_unknown=\"1\"> "
           "<data /> </" +
           name + ">";
}

std::string modbus_rtu_m_port_text(const std::string& name)
{
    // A new port comes with one device, dev1 at address 1, whose data element is empty.
    return "<" + name +
           " name=\"/dev/ser1\" baud_rate=\"115200\" flow_control=\"none\" parity=\"even\" stop_bits=\"one\" "
           "character_size=\"8\" read_timeout=\"5000\" address_length=\"1\" interleave_ms=\"100\">\n<devices>\n"
           "<dev1 address=\"1\" func8=\"0\" max_pdu_discretes=\"800\" different_reg_num=\"1\" "
           "utc_when_time_unknown=\"1\" >\n<data>\n</data>\n</dev1>\n</devices>\n</" +
           name + ">";
}

// Used by the default constructor: one port, port1, holding one device, dev1, with no tags.
const char* const modbus_rtu_m_template_text =
    "<modbus_rtu_m>\n"
    "    <log level=\"info\" auto_flush=\"1\" flush_interval=\"0\" max_files=\"10\" rotation_size=\"1000000\" />\n"
    "    <ports>\n"
    "        <port1 name=\"/dev/ser2\" baud_rate=\"115200\" flow_control=\"none\" parity=\"even\" stop_bits=\"one\" "
    "character_size=\"8\" read_timeout=\"1500\" interleave_ms=\"1000\">\n"
    "            <devices>\n"
    "                <dev1 address=\"1\" func8=\"1\" max_pdu_discretes=\"800\" different_reg_num=\"1\" "
    "utc_when_time_unknown=\"1\">\n"
    "                    <data />\n"
    "                </dev1>\n"
    "            </devices>\n"
    "        </port1>\n"
    "    </ports>\n"
    "</modbus_rtu_m>\n";

} // namespace

// ---- device

dev_mb_rtu_m::dev_mb_rtu_m(port_mb_rtu_m* port, list& devices, TiXmlElement* element, const std::string& path)
    : child_entry(device_kind(), port->owning_module(), port, devices, element)
{
    // The bunch is installed before load_tags reads this device's tags from the module's document
    // at path.
    set_bunch(std::make_unique<tag_prop_bunch_modbus_m>());
    load_tags(module_->document(), path);
}

// ---- port

port_mb_rtu_m::port_mb_rtu_m(modbus_rtu_m* module, list& ports, TiXmlElement* element, const std::string& path)
    : device_port_c(modbus_rtu_m_port_kind, module, ports, element, path)
{
}

void port_mb_rtu_m::on_add_device_modbus_rtu()
{
    // device_text is passed as the builder of the new device's element text.
    add_device(device_text);
}

// ---- module

modbus_rtu_m::modbus_rtu_m() : device_port_module_c("modbus_rtu_m")
{
    // The template is loaded first, because load_ports reads the port elements from the document
    // it produced.
    load_from_text(modbus_rtu_m_template_text);
    load_ports();
}

modbus_rtu_m::modbus_rtu_m(const module_conf_entry& entry) : device_port_module_c("modbus_rtu_m", entry)
{
    // The module's file, as named in the configuration entry, is loaded before the ports are read
    // from it.
    load_config_file(entry.key, entry.so_name, entry.config_file);
    load_ports();
}

std::shared_ptr<port_mb_rtu_m> modbus_rtu_m::create_port(TiXmlElement* element, const std::string& path)
{
    auto port = std::make_shared<port_mb_rtu_m>(this, ports_, element, path);
    // Info is bound under the port's own path. The path-table values follow, with the path plus a
    // dot as their prefix.
    bind_port_info(*this, path, port->info());
    bind_path_attributes(document_, path + ".", modbus_rtu_m_port_path_attributes, port->info().settings);
    return port;
}

void modbus_rtu_m::on_add_port_modbus_rtu_m()
{
    add_port(modbus_rtu_m_port_text);
}

void modbus_rtu_m::on_delete_modbus_rtu_m()
{
    // The shell removes this producer from the document.
    shell().remove_producer_from_document(*this);
}

std::shared_ptr<producer_c> create_modbus_rtu_m()
{
    // The factory builds a module from the template text.
    return std::make_shared<modbus_rtu_m>();
}
