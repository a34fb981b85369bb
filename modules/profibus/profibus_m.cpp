/*
 * Defines the Profibus master, a module of ports whose devices each own producer tags. A new
 * module is built from the template, an existing one from its configuration file, and load_ports
 * then builds each port through create_port. create_port binds the port's serial information and
 * then adds the Profibus attributes into the same settings. Devices bind their attributes with
 * defaults through the device kind, and ports and devices are added from the text builders here.
 */
#include "modules/profibus/profibus_m.h"

#include "model/log.h"
#include "model/xml/xml_node.h"

namespace {

// Looked up by path after the serial settings, created with these values.
const attribute_spec profibus_m_port_attributes[] = {
    {"source_address", "1"},
    {"tsl", "200"},
    {"tsyn", "11"},
};

// The Profibus rows of a port, editing the attributes bound in create_port.
const row_spec profibus_m_port_rows[] = {
    {"Specific to PB", "", row_kind::group},
    {"Master address", "Source address (master address)", row_kind::integer, "source_address"},
    {"Tsl", "Time slot", row_kind::integer, "tsl"},
    {"Tsyn", "Time sync", row_kind::integer, "tsyn"},
};

// Defaults used when a device element lacks one of these attributes.
const attribute_spec device_attributes[] = {
    {"address", "1"}, {"ident_number", "1"}, {"config", "0x0"}, {"utc_time", "1"},
    {"wd_on", "1"},   {"watch_dog", "200"},  {"min_tsdr", "11"}, {"group", "1"},
};

const row_spec device_rows[] = {
    {"Device", "", row_kind::group},
    {"Device id", "Device name (arbitrary)", row_kind::element_name},
    {"Device address", "Device address", row_kind::integer, "address"},
    {"ident_number", "Ident number", row_kind::text, "ident_number"},
    {"config", "Hexidecimal config byte[s]", row_kind::text, "config"},
    {"utc_time", "Assign UTC(1) or local(0) time", row_kind::choice, "utc_time", {"0", "1"}},
    {"wd_on", "watch dog on(1) off(0)", row_kind::choice, "wd_on", {"0", "1"}},
    {"watch_dog", "Watch dog value(ms)", row_kind::integer, "watch_dog"},
    {"min_tsdr", "Tsdr min(bTime)", row_kind::integer, "min_tsdr"},
    {"group", "Group dev belongs to", row_kind::integer, "group"},
};

// The port kind lists no attributes because create_port binds them by path.
const child_entry_kind profibus_m_port_kind = {347, {}, profibus_m_port_rows};
const child_entry_kind profibus_m_device_kind = {348, device_attributes, device_rows};

std::string profibus_m_port_text(const std::string& name)
{
    // The new port uses /dev/ser2 at 115200 baud and has one device, dev1 at address 8. That
    // device keeps wd_on, watch_dog, min_tsdr and group on a params child element.
    return "<" + name +
           " name=\"/dev/ser2\" baud_rate=\"115200\" flow_control=\"none\" parity=\"even\" stop_bits=\"one\" "
           "character_size=\"8\" source_address=\"1\" tsl=\"200\" tsyn=\"11\"><devices>"
           "<dev1 address=\"8\" name=\"dev1\" ident_number=\"1\" config=\"0\" utc_time=\"1\">"
           "<params wd_on=\"1\" watch_dog=\"200\" min_tsdr=\"11\" group=\"1\" /><data /></dev1></devices></" +
           name + ">";
}

std::string profibus_m_device_text(const std::string& name, int address)
{
    // The device's name serves as both its element name and its name attribute; the address comes
    // from the caller.
    return "<" + name + " address=\"" + std::to_string(address) + "\"" + xml_attribute("name", name) +
           " ident_number=\"0x1\" config=\"0x0\" utc_time=\"1\" wd_on=\"1\" watch_dog=\"200\" min_tsdr=\"11\" "
           "group=\"1\" state_tag=\"200\"><data /></" +
           name + ">";
}

const char* const profibus_m_template_text =
    "<profibus_m>\n"
    "    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" rotation_size=\"1000000\" />\n"
    "    <ports>\n"
    "        <port1 name=\"/dev/ser1\" baud_rate=\"9600\" flow_control=\"none\" parity=\"even\" stop_bits=\"one\" "
    "character_size=\"8\" tsl=\"600\" tsyn=\"66\">\n"
    "            <devices>\n"
    "                <dev1 address=\"8\" name=\"dev1\" ident_number=\"1\" config=\"0x\" utc_time=\"1\" wd_on=\"1\" "
    "watch_dog=\"200\" min_tsdr=\"11\" group=\"1\">\n"
    "                    <data />\n"
    "                </dev1>\n"
    "            </devices>\n"
    "        </port1>\n"
    "    </ports>\n"
    "</profibus_m>\n";

} // namespace

// ---- device

dev_pb_m::dev_pb_m(port_pb_m* port, list& devices, TiXmlElement* element, const std::string& path)
    : child_entry(profibus_m_device_kind, port->owning_module(), port, devices, element)
{
    // The Profibus master bunch is installed before the device's tags are loaded from its data
    // element.
    set_bunch(std::make_unique<tag_prop_bunch_pb_m>());
    load_tags(module_->document(), path);
}

std::shared_ptr<tag_prop_c> dev_pb_m::create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                      TiXmlAttribute* addr, int /*address*/)
{
    // A null element gives no row.
    if (!element)
        return nullptr;
    return std::make_shared<tag_prop_pb_m>(module_, this, this, tag, addr, name, element);
}

std::string dev_pb_m::new_tag_text(int address)
{
    // The new tag takes the next free input offset and the next free output offset, each computed
    // from the current rows' offset and type columns.
    return pb_tag_text(address, next_pb_offset(bunch(), pb_col_input_offset, pb_col_input_type),
                       next_pb_offset(bunch(), pb_col_output_offset, pb_col_output_type));
}

std::shared_ptr<tag_prop_c> dev_pb_m::add_named_tag(int address, int row, const std::string& /*name*/)
{
    // The name is ignored; the new tag is built only from the address.
    return append_tag(new_tag_text(address), row);
}

bool dev_pb_m::can_sort_by(int column)
{
    // Columns 0 to 3 and the output offset can be sorted; the others are refused.
    return (column >= 0 && column <= 3) || column == pb_col_output_offset;
}

bool dev_pb_m::sort_tags(int column, bool ascending)
{
    if (!can_sort_by(column) || !bunch())
        return false;
    // Offsets sort as text, as the grid shows them.
    if (column == 2)
        bunch()->sort_by_number(ascending, column);
    else
        bunch()->sort_by_text(ascending, column);
    // The column is recorded only after a sort actually ran.
    sort_column_ = column;
    return true;
}

// ---- port

port_pb_m::port_pb_m(profibus_m* module, list& ports, TiXmlElement* element, const std::string& path)
    : device_port_c(profibus_m_port_kind, module, ports, element, path)
{
}

void port_pb_m::on_add_device_profibus()
{
    // The port picks the new device's address and passes it with the name to the text builder.
    add_device(profibus_m_device_text);
}

// ---- module

profibus_m::profibus_m() : device_port_module_c("profibus_m")
{
    load_from_text(profibus_m_template_text);
    load_ports();
}

profibus_m::profibus_m(const module_conf_entry& entry) : device_port_module_c("profibus_m", entry)
{
    load_config_file(entry.key, entry.so_name, entry.config_file);
    load_ports();
}

std::shared_ptr<port_pb_m> profibus_m::create_port(TiXmlElement* element, const std::string& path)
{
    auto port = std::make_shared<port_pb_m>(this, ports_, element, path);
    // The serial information is bound first; the Profibus attributes then go into the same
    // settings, created with their defaults when missing.
    bind_port_info(*this, path, port->info());
    bind_path_attributes(document_, path + ".", profibus_m_port_attributes, port->info().settings);
    return port;
}

void profibus_m::on_add_port_profibus()
{
    // The new port is built from profibus_m_port_text and a name chosen by add_port.
    add_port(profibus_m_port_text);
}

void profibus_m::on_delete_profibus_m()
{
    // Removal goes through the shell, which releases the module's tags before dropping it.
    shell().remove_producer_from_document(*this);
}

std::shared_ptr<producer_c> create_profibus_m()
{
    // A factory result built from the template, not from a configuration entry.
    return std::make_shared<profibus_m>();
}
