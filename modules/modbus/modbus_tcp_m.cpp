/*
 * Defines the Modbus TCP master module and its hosts. The module loads its XML document from the
 * built-in template or from a configured file. It then builds one host_mb_tcp_m for each element
 * under modbus_tcp_m.hosts. Each host binds its attributes through one shared kind, made of the
 * host settings followed by the empty serialize orders, and loads its own tags from its data
 * element. Adding a host picks the lowest unused unit id from 1 to 49 and the first free name up
 * to host4. A reload releases every tag, drops the hosts and rebuilds them from the file.
 */
#include "modules/modbus/modbus_tcp_m.h"

#include <set>

#include "model/log.h"
#include "model/tag_prop.h"
#include "model/xml/xml_node.h"
#include "modules/modbus/modbus_serialize.h"
#include "modules/modbus/tag_prop_modbus.h"
#include "modules/roots/module_factory.h"

namespace {

// The Modbus server address of the template's host and of added hosts.
constexpr const char* default_ip = "192.168.1.100";

// No trailing dot: a host's path is this, a dot and the host element's name, e.g.
// modbus_tcp_m.hosts.host1.
const std::string modbus_tcp_m_hosts_path = "modbus_tcp_m.hosts";

// A host binds its attributes without defaults: a missing one is created empty.
const attribute_spec host_settings[] = {
    {"ip_address", ""},
    {"port", ""},
    {"unit_id", ""},
    {"transact_timeout", ""},
    {"interleave_pause", ""},
    {"idle_pause", ""},
    {"max_transactions", ""},
    {"connection_interval", ""},
    {"utc_when_time_unknown", ""},
    {"use_control_bit", ""},
    {"max_pdu_discretes", ""},
    {"state_tag", "", true},
    {"serialize_mode", ""},
};

// The element_name row edits the host element's own name rather than an attribute, so it has no
// attribute key.
const row_spec host_head_rows[] = {
    {"Host", "", row_kind::group},
    {"Host id", "Arbitrary host name", row_kind::element_name},
    {"IP address", "IP address", row_kind::text, "ip_address"},
    {"Port", "Port", row_kind::integer, "port"},
    {"Unit ID", "Unit ID", row_kind::integer, "unit_id"},
    {"Transact timeout", "Transaction timeout", row_kind::integer, "transact_timeout"},
    {"Interleave pause", "Interleave pause", row_kind::integer, "interleave_pause"},
    {"Idle pause", "Idle pause", row_kind::integer, "idle_pause"},
    {"Max transactions", "Max number of unfinished transactions", row_kind::integer, "max_transactions"},
    {"Connection interval (sec)", "Connection interval (sec)", row_kind::integer, "connection_interval"},
    {"utc when time unknown", "utc when time unknown", row_kind::choice, "utc_when_time_unknown", {"0", "1"}},
    {"use control bit", "use control bit", row_kind::choice, "use_control_bit", {"0", "1"}},
    {"Max discretes per PDU", "Max discretes per PDU", row_kind::integer, "max_pdu_discretes"},
};

const row_spec diagnostic_rows[] = {
    {"Diagnostics", "", row_kind::group},
    {"State tag address", "State tag address", row_kind::diagnostic_address, "state_tag"},
};

// Built once on first call and then shared by every host; later calls return the same object.
const child_entry_kind& modbus_tcp_m_host_kind()
{
    // The empty serialize orders mean a host missing a per-type order gets it created empty, not
    // set to a default byte order.
    static const std::vector<attribute_spec> attributes =
        joined_tables<attribute_spec>({host_settings, empty_serialize_orders()});
    // The row order here is the order of the host's property grid: host settings, then serialize
    // mode and orders, then diagnostics.
    static const std::vector<row_spec> rows =
        joined_tables<row_spec>({host_head_rows, serialize_mode_rows(), diagnostic_rows});
    static const child_entry_kind kind = {327, attributes, rows};
    return kind;
}

// The attributes of an added host after its unit id.
std::string added_host_attributes()
{
    // The caller writes unit_id before these; connection_interval, the choice flags,
    // max_pdu_discretes, state_tag and the serialize settings are left out, so binding creates
    // them empty.
    return std::string(" ip_address=\"") + default_ip +
           "\" port=\"502\" transact_timeout=\"1000\" interleave_pause=\"200\" idle_pause=\"300\" "
           "max_transactions=\"10\"";
}

std::string modbus_tcp_m_template_text()
{
    // A new module starts with one host, host1, at unit id 1 and with every host setting filled
    // in.
    return std::string("<modbus_tcp_m>\n"
                       "    <log level=\"info\" auto_flush=\"1\" flush_interval=\"0\" max_files=\"10\" "
                       "rotation_size=\"1000000\" />\n"
                       "    <hosts>\n"
                       "        <host1 ip_address=\"") +
           default_ip +
           "\" port=\"502\" unit_id=\"1\" transact_timeout=\"1000\" interleave_pause=\"200\" idle_pause=\"300\" "
           "max_transactions=\"10\" connection_interval=\"30\" utc_when_time_unknown=\"0\" use_control_bit=\"0\" "
           "max_pdu_discretes=\"255\" state_tag=\"0\" serialize_mode=\"common\">\n"
           "            <data />\n"
           "        </host1>\n"
           "    </hosts>\n"
           "</modbus_tcp_m>\n";
}

} // namespace

// ---- host

host_mb_tcp_m::host_mb_tcp_m(modbus_tcp_m* module, list& hosts, TiXmlElement* element, const std::string& path)
    : child_entry(modbus_tcp_m_host_kind(), module, module, hosts, element)
{
    // The master bunch is installed before load_tags, which sets the tag-list path to path plus
    // ".data" and loads that element's tags.
    set_bunch(std::make_unique<tag_prop_bunch_modbus_m>());
    load_tags(module->document(), path);
}

// ---- module

modbus_tcp_m::modbus_tcp_m()
{
    // Placeholder key and library name for a module not yet named in the configuration.
    key_ = "new_modbus_tcp_m";
    so_name_ = "modbus_tcp_m.so";
    load_from_text(modbus_tcp_m_template_text());
    // Hosts are built from the loaded document before the module binds its own root element.
    load_hosts();
    set_element(document_.find_element("modbus_tcp_m"));
}

modbus_tcp_m::modbus_tcp_m(const module_conf_entry& entry)
    : producer_c(entry, family_schema("modbus_tcp_m"))
{
    // The key, library and file come from the configuration entry instead of the template.
    load_config_file(entry.key, entry.so_name, entry.config_file);
    load_hosts();
    set_element(document_.find_element("modbus_tcp_m"));
}

modbus_tcp_m::~modbus_tcp_m()
{
    // Drops the module's references to its hosts; a host whose last reference this was releases
    // its producer tags in producer_entry_c's destructor.
    hosts_.clear();
}

void modbus_tcp_m::load_hosts()
{
    load_child_entries(hosts_, document_, modbus_tcp_m_hosts_path, "modbus_tcp_m process host", [this](TiXmlElement* element) {
        // The host's path joins the hosts path, a dot and the element's name.
        return std::make_shared<host_mb_tcp_m>(this, hosts_, element, modbus_tcp_m_hosts_path + "." + element->value_string());
    });
}

tree_item modbus_tcp_m::insert_into_producer_tree(tree_item parent)
{
    tree_item own = module_c::insert_into_producer_tree(parent);
    insert_child_entries(hosts_, own);
    return own;
}

void modbus_tcp_m::on_add_host_modbus_tcp()
{
    // Collects the unit ids in use; a host without unit_id counts as 0, which never blocks a
    // choice.
    std::set<int> units;
    for (const auto& host : hosts_) {
        TiXmlAttribute* unit = host->attributes()["unit_id"];
        units.insert(unit ? unit->int_value() : 0);
    }
    int unit = 1;
    // Example: hosts with unit ids 1, 2 and 4 give unit 3. With all of 1 to 49 taken, the loop
    // stops at 50 and that value is used.
    while (unit <= 49 && units.count(unit))
        ++unit;
    add_child_entry(
        hosts_, first_free_child_name(hosts_, "host", 4), key_, "host", "host1 to host4", document_, modbus_tcp_m_hosts_path,
        [unit](const std::string& name) {
            // Builds the new element from the chosen unit id plus the fixed defaults of
            // added_host_attributes, with an empty data element for its tags.
            return "<" + name + "  unit_id=\"" + std::to_string(unit) + "\" " + added_host_attributes() +
                   "><data /></" + name + ">";
        },
        [this](TiXmlElement* element) {
            return std::make_shared<host_mb_tcp_m>(this, hosts_, element, modbus_tcp_m_hosts_path + "." + element->value_string());
        },
        item_);
}

void modbus_tcp_m::on_delete_modbus_tcp_m()
{
    // Removal goes through the shell, which releases this module's tags and diagnostic tags before
    // dropping it.
    shell().remove_producer_from_document(*this);
}

void modbus_tcp_m::fill_properties()
{
    add_common_properties();
    add_log_properties();
}

void modbus_tcp_m::reload_config()
{
    // Tags are released while the hosts still exist; clearing the hosts first would leave nothing
    // to release them through.
    release_tags();
    hosts_.clear();
    load_config_file(key_, so_name_, config_file_);
    load_hosts();
    set_element(document_.find_element("modbus_tcp_m"));
    // The rebuilt hosts are put back under the module's existing tree item.
    insert_child_entries(hosts_, item_);
}

void modbus_tcp_m::release_tags()
{
    // Each host gives up its producer tags; the host objects stay in the list.
    for (const auto& host : hosts_)
        host->release_producer_tags();
}

std::shared_ptr<producer_c> create_modbus_tcp_m()
{
    // A factory result built from the template, not from a configuration entry.
    return std::make_shared<modbus_tcp_m>();
}
