/*
 * Models a 101 slave module, a consumer whose ports are flat XML elements that carry every setting
 * as an attribute and have no link children. The module loads its document, creates a port for
 * each element under "iec_101_s.ports", and then loads the consumer tags it subscribes to.
 * Teardown and reload unsubscribe those tags before dropping the ports. New ports are written from
 * two attribute strings and built by the same create_port that loading uses.
 */
#include "modules/iec/iec_101_s.h"

#include "model/log.h"
#include "model/xml/xml_node.h"
#include "model/prop_row.h"
#include "model/tag_prop.h"

namespace {

const std::string iec_101_s_ports_path = "iec_101_s.ports";

// The port kind's attribute list; the three entries marked true are the ones the rows show as
// diagnostic addresses.
const attribute_spec port_attributes[] = {
    {"link_address", "1"},
    {"read_timeout", "4500"},
    {"address_length", "1"},
    {"address_check", "1"},
    {"e5", "1"},
    {"common_address", "1"},
    {"common_length", "1"},
    {"cot_length", "1"},
    {"io_address_length", "2"},
    {"buffer_interval", "200"},
    {"timezone_offset", "0"},
    {"double_typeid_no_time", "129"},
    {"double_typeid_time", "130"},
    {"ui64_typeid_no_time", "131"},
    {"ui64_typeid_time", "132"},
    {"i64_typeid_no_time", "133"},
    {"i64_typeid_time", "134"},
    {"time_sync", "pass"},
    {"time_sync_lag", "0"},
    {"time_sync_utc", "0"},
    {"command_cot", "TERM"},
    {"time_sync_address", "0"},
    {"interleave_ms", "50"},
    {"state_tag", "0", true},
    {"bytes_sent_tag_addr", "0", true},
    {"bytes_recv_tag_addr", "0", true},
    {"update_diag_every_n", "30"},
    {"buffer_offline", "0"},
    {"discard_oldest", "0"},
    {"spont_first", "0"},
};

// Rows in display order; each editable row names its attribute in port_attributes, and the
// Diagnostics group gathers the address rows and the deadband.
const row_spec iec_101_s_port_rows[] = {
    {"read timeout", "read_timeout", row_kind::integer, "read_timeout"},
    {"link address length", "link address length", row_kind::choice, "address_length", {"1", "2"}},
    {"link address", "link_address", row_kind::integer, "link_address"},
    {"address check", "check address field or always accept PDU", row_kind::choice, "address_check", {"0", "1"}},
    {"e5", "use e5 type pdu or not", row_kind::choice, "e5", {"0", "1"}},
    {"common address length", "common address length", row_kind::choice, "common_length", {"1", "2"}},
    {"COT length", "cause of transmission length", row_kind::choice, "cot_length", {"1", "2"}},
    {"IO address length", "information object address length", row_kind::choice, "io_address_length", {"2", "3"}},
    {"common address", "common_address", row_kind::integer, "common_address"},
    {"buffer interval", "buffer interval (ms)", row_kind::integer, "buffer_interval"},
    {"timezone offset", "timezone offset (hours)", row_kind::integer, "timezone_offset"},
    {"double typeid no time", "typeid for M_DOUBLE_NA_1", row_kind::integer, "double_typeid_no_time"},
    {"double typeid time", "typeid for M_DOUBLE_TB_1", row_kind::integer, "double_typeid_time"},
    {"ui64 typeid no time", "typeid for M_UI64_NA_1", row_kind::integer, "ui64_typeid_no_time"},
    {"ui64 typeid time", "typeid for M_UI64_TB_1", row_kind::integer, "ui64_typeid_time"},
    {"i64 typeid no time", "typeid for M_I64_NA_1", row_kind::integer, "i64_typeid_no_time"},
    {"i64 typeid time", "typeid for M_I64_TB_1", row_kind::integer, "i64_typeid_time"},
    {"time sync", "time sync mode", row_kind::choice, "time_sync", {"pass", "do", "dopass"}},
    {"time sync lag", "time sync lag (ms)", row_kind::integer, "time_sync_lag"},
    {"time sync address", "Fake address used to pass time sync command", row_kind::integer, "time_sync_address"},
    {"interleave (ms)", "Pause between request-response cycles (RS 485 related)", row_kind::integer,
     "interleave_ms"},
    {"time sync utc", "treat time as utc while time sync", row_kind::choice, "time_sync_utc", {"0", "1"}},
    {"answer command mode", "cause of transmission while answer command", row_kind::choice, "command_cot",
     {"CONF", "TERM", "CONF_TERM"}},
    {"buffer_offline", "buffer data in offline mode", row_kind::integer, "buffer_offline"},
    {"discard_oldest", "what discard when data queue overflowed", row_kind::integer, "discard_oldest"},
    {"spont_first", "spontaneous data have higher priority to GI data", row_kind::integer, "spont_first"},
    {"Diagnostics", "", row_kind::group},
    {"State tag address", "State tag address", row_kind::diagnostic_address, "state_tag"},
    {"Bytes sent tag addr", "Bytes sent tag address", row_kind::diagnostic_address, "bytes_sent_tag_addr"},
    {"Bytes recv tag addr", "Bytes received tag address", row_kind::diagnostic_address, "bytes_recv_tag_addr"},
    {"Diagn. deadband", "Deadband for bytes sent/recv", row_kind::integer, "update_diag_every_n"},
};

// Unlike the master's port kind, this kind carries the full attribute list.
const child_entry_kind iec_101_s_port_kind = {315, port_attributes, iec_101_s_port_rows};

// The serial attributes that both the template port and an added port start with.
const char* const template_port_attributes =
    " name=\"/dev/ser1\" baud_rate=\"115200\" flow_control=\"none\" parity=\"even\" stop_bits=\"one\" "
    "character_size=\"8\" read_timeout=\"5000\" address_length=\"1\" e5=\"0\" address_check=\"1\"";

// The protocol attributes that only an added port gets on top of the serial ones.
const char* const added_port_attributes =
    " link_address=\"1\" common_address=\"1\" common_length=\"1\" cot_length=\"1\" io_address_length=\"2\" "
    "buffer_interval=\"200\" timezone_offset=\"0\" double_typeid_no_time=\"129\" double_typeid_time=\"130\" "
    "ui64_typeid_no_time=\"131\" ui64_typeid_time=\"132\" i64_typeid_no_time=\"133\" i64_typeid_time=\"134\" "
    "time_sync=\"pass\" time_sync_lag=\"0\" time_sync_utc=\"0\" command_cot=\"TERM\"";

std::string iec_101_s_template_text()
{
    // The template's port1 has only the serial attributes, alongside a parameters element, a log
    // element and an empty data element.
    return std::string("<iec_101_s>\n<parameters max_queue_size=\"100000\" />\n"
                       "<log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                       "rotation_size=\"1000000\" />\n<ports>\n<port1") +
           template_port_attributes + " />\n</ports>\n<data />\n</iec_101_s>\n";
}

} // namespace

// ---- port

port_101_s::port_101_s(iec_101_s* module, list& ports, TiXmlElement* element)
    : child_entry(iec_101_s_port_kind, module, module, ports, element)
{
}

// ---- module

iec_101_s::iec_101_s() : iec_s("iec_101_s")
{
    // A new module has no consumer tags to load, unlike one built from a config entry.
    load_from_text(iec_101_s_template_text());
    load_ports();
    set_element(document_.find_element("iec_101_s"));
}

iec_101_s::iec_101_s(const module_conf_entry& entry)
    : iec_s("iec_101_s", entry)
{
    load_config_file(entry.key, entry.so_name, entry.config_file);
    load_ports();
    // The tags are loaded only after the ports exist.
    load_consumer_tags();
    set_element(document_.find_element("iec_101_s"));
}

iec_101_s::~iec_101_s()
{
    // Subscriptions end before the ports are dropped.
    unsubscribe_tags();
    ports_.clear();
}

std::shared_ptr<port_101_s> iec_101_s::create_port(TiXmlElement* element)
{
    auto port = std::make_shared<port_101_s>(this, ports_, element);
    // The port's info is bound under iec_101_s.ports plus the element name, e.g.
    // iec_101_s.ports.port1.
    bind_port_info(*this, iec_101_s_ports_path + "." + element->value_string(), port->info());
    return port;
}

void iec_101_s::load_ports()
{
    load_child_entries(ports_, document_, iec_101_s_ports_path, "101_s process port",
                       [this](TiXmlElement* element) { return create_port(element); });
}

tree_item iec_101_s::insert_into_consumer_tree(tree_item parent)
{
    // The ports go beneath the module's item in the consumer tree.
    tree_item own = module_c::insert_into_consumer_tree(parent);
    insert_child_entries(ports_, own);
    return own;
}

bool iec_101_s::has_port(const std::string& port_name)
{
    return has_child_named(ports_, port_name);
}

void iec_101_s::on_add_port_iec_101_s()
{
    const std::string name = first_free_port_name();
    // If the first free name is already taken, an empty name is passed on. The text lambda writes
    // both attribute strings, e.g. <port2 name="/dev/ser1" ... command_cot="TERM" />.
    add_child_entry(
        ports_, has_port(name) ? std::string() : name, key_, "port", "port1 to port4", document_, iec_101_s_ports_path,
        [](const std::string& port) {
            return "<" + port + template_port_attributes + added_port_attributes + " />\n";
        },
        [this](TiXmlElement* element) { return create_port(element); }, item_);
}

void iec_101_s::on_delete_iec_101_s()
{
    // Removal goes through the shell, which takes this consumer out of the document.
    shell().remove_consumer_from_document(*this);
}

void iec_101_s::fill_properties()
{
    add_standard_properties();
    add_log_properties();
}

void iec_101_s::reload_config()
{
    // The old rows point into the document the reload replaces.
    unsubscribe_tags();
    ports_.clear();
    load_config_file(key_, so_name_, config_file_);
    // As in the config constructor, the ports are loaded before the tags, and they are then placed
    // under the existing tree item.
    load_ports();
    load_consumer_tags();
    set_element(document_.find_element("iec_101_s"));
    insert_child_entries(ports_, item_);
}

std::shared_ptr<consumer_c> create_iec_101_s()
{
    // Builds a new module from the template.
    return std::make_shared<iec_101_s>();
}
