/*
 * Gives every serial port entry the same settings and the same property group. bind_port_info
 * binds the six serial attributes through the module and then enters them into the port's
 * attribute set under the names the rows use. add_serial_port_properties builds the "Serial port"
 * group from the fixed row table over that set and hands the group back, so the family can append
 * its own rows to it.
 */
#include "modules/common_port.h"

#include "model/prop_row.h"

namespace {

// Each row gives its label, its hint and its kind, and a choice row also gives the attribute it
// edits and the values it offers. No row edits character_size, though bind_port_info enters it.
const row_spec serial_rows[] = {
    {"port id", "arbitrary port name", row_kind::element_name},
    {"dev", "device name", row_kind::choice, "name", {"/dev/ser1", "/dev/ser2"}},
    {"baud rate", "baud rate", row_kind::choice, "baud_rate",
     {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}},
    {"flow control", "flow control", row_kind::choice, "flow_control", {"none", "software", "hardware"}},
    {"parity", "parity", row_kind::choice, "parity", {"none", "even", "odd"}},
    {"stop bits", "stop bits", row_kind::choice, "stop_bits", {"one", "onepointfive", "two"}},
};

} // namespace

common_port_c::~common_port_c() = default;

void bind_port_info(module_c& module, const std::string& path, port_info_c& info)
{
    // Binding comes first so info.serial holds this port's values before they are entered under
    // the names the choice rows edit.
    module.bind_serial_port_attributes(path, info.serial);
    info.settings.set("name", info.serial.name);
    info.settings.set("baud_rate", info.serial.baud_rate);
    info.settings.set("flow_control", info.serial.flow_control);
    info.settings.set("parity", info.serial.parity);
    info.settings.set("character_size", info.serial.character_size);
    info.settings.set("stop_bits", info.serial.stop_bits);
}

std::unique_ptr<prop_group> add_serial_port_properties(common_port_c& port, port_info_c& info,
                                                       std::string& element_name)
{
    // element_name goes to the builder so the "port id" row edits the caller's string, the one
    // child_entry compares by address to rename the element.
    property_page_builder page(port, info.settings, &element_name);
    page.start_group("Serial port");
    page.add_rows(serial_rows);
    return page.take_group();
}
