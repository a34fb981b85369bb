/*
 * Builds the IEC 60870-5-104 master producer, either from the in-code XML template or from the
 * configuration file named by a gateway.conf entry. After the document loads, load_hosts turns
 * each child of "iec_104_m.hosts" into a host_104_m. Each host gets the attribute defaults and
 * property rows in host_kind, plus a master tag table whose rows it reads from
 * "iec_104_m.hosts.<name>". Adding a host writes a new element into the document and appends an
 * entry for it. Reloading releases the hosts' tags first, then drops the hosts and rebuilds
 * everything from the file.
 */
#include "modules/iec/iec_104_m.h"

#include "model/log.h"
#include "model/tag_prop.h"
#include "model/xml/xml_node.h"
#include "modules/roots/module_factory.h"

namespace {

// The outstation address of the template and of added hosts, and the one a
// loaded host without an address gets.
constexpr const char* template_ip = "192.168.1.100";
// loaded_ip is the ip_address default in host_attributes, while template_ip is written only into
// the template host and into added hosts.
constexpr const char* loaded_ip = "192.168.1.1";

// Name and default text of each host attribute; host_kind hands this table to every host_104_m it
// builds.
const attribute_spec host_attributes[] = {
    {"ip_address", loaded_ip},
    {"port", "2404"},
    {"cot_length", "2"},
    {"common_length", "2"},
    {"io_address_length", "3"},
    {"W", "8"},
    {"K", "10"},
    {"T0", "30"},
    {"T1", "40"},
    {"T2", "10"},
    {"T3", "20"},
    {"common_address", "1"},
    {"timezone_offset", "0"},
    {"time_sync", "0"},
    {"time_sync_interval", "0"},
    {"double_typeid_no_time", "129"},
    {"double_typeid_time", "130"},
    {"ui64_typeid_no_time", "131"},
    {"ui64_typeid_time", "132"},
    {"i64_typeid_no_time", "133"},
    {"i64_typeid_time", "134"},
    {"utc_when_time_unknown", "0"},
    {"time_sync_address", "0"},
    {"state_tag", "0", true},
    {"gi_interval_ms", "0"},
};

// Rows of a host's property page: group headings, the row for the element's own name, and rows
// tied to a host attribute by their fourth field, with choice rows listing the texts they offer.
const row_spec host_rows[] = {
    {"Host", "", row_kind::group},
    {"host id", "host id (arbitrary)", row_kind::element_name},
    {"ip_address", "IP address to connect", row_kind::text, "ip_address"},
    {"port", "TCP port to connect", row_kind::integer, "port"},
    {"common_address", "common address (used for GI)", row_kind::integer, "common_address"},
    {"cot_length", "Length of cause of transl. field", row_kind::choice, "cot_length", {"1", "2"}},
    {"common_length", "Length of comn addr field", row_kind::choice, "common_length", {"1", "2"}},
    {"io_address_length", "", row_kind::choice, "io_address_length", {"1", "2", "3"}},
    {"W", "W value", row_kind::integer, "W"},
    {"K", "K value", row_kind::integer, "K"},
    {"T0", "T0 value", row_kind::integer, "T0"},
    {"T1", "T1 value", row_kind::integer, "T1"},
    {"T2", "T2 value", row_kind::integer, "T2"},
    {"T3", "T3 value", row_kind::integer, "T3"},
    {"timezone_offset", "timezone_offset in hours", row_kind::integer, "timezone_offset"},
    {"utc_when_time_unknown", "use UTC when time is unknown", row_kind::choice, "utc_when_time_unknown", {"0", "1"}},
    {"time sync", "time sync mode", row_kind::integer, "time_sync"},
    {"address of time sync", "Fake address used to pass time sync command", row_kind::integer, "time_sync_address"},
    {"time_sync_interval", "interval in seconds to periodically generate C_CS_NA_1 command", row_kind::integer,
     "time_sync_interval"},
    {"double_typeid_no_time", "typeid for M_DOUBLE_NA_1", row_kind::integer, "double_typeid_no_time"},
    {"double_typeid_time", "typeid for M_DOUBLE_TB_1", row_kind::integer, "double_typeid_time"},
    {"ui64_typeid_no_time", "typeid for M_UI64_NA_1", row_kind::integer, "ui64_typeid_no_time"},
    {"ui64_typeid_time", "typeid for M_UI64_TB_1", row_kind::integer, "ui64_typeid_time"},
    {"i64_typeid_no_time", "typeid for M_I64_NA_1", row_kind::integer, "i64_typeid_no_time"},
    {"i64_typeid_time", "typeid for M_I64_TB_1", row_kind::integer, "i64_typeid_time"},
    {"time sync interval", "periodically generate C_CS_NA_1 command", row_kind::integer, "time_sync_interval"},
    {"GI interval (ms)", "Interval to send GI request (milliseconds)", row_kind::integer, "gi_interval_ms"},
    {"Diagnostics", "", row_kind::group},
    {"State tag address", "State tag address", row_kind::diagnostic_address, "state_tag"},
};

// The attributes of the template's host and of an added host, in file order.
std::string new_host_attributes(bool added)
{
    // The text starts with a space so it can follow an element name directly: "<host1" plus this
    // gives "<host1 ip_address=...".
    std::string text = std::string(" ip_address=\"") + template_ip +
                       "\" port=\"2404\" cot_length=\"2\" common_length=\"2\" io_address_length=\"3\" W=\"8\" "
                       "K=\"10\" T0=\"30\" T1=\"2\" T2=\"10\" T3=\"20\" common_address=\"1\" "
                       "utc_when_time_unknown=\"0\"";
    // Only added hosts also get the timezone, time sync and typeid attributes; the template host
    // carries just the base set.
    if (added)
        text += " timezone_offset=\"0\" time_sync=\"0\" time_sync_interval=\"0\" double_typeid_no_time=\"129\" "
                "double_typeid_time=\"130\" ui64_typeid_no_time=\"131\" ui64_typeid_time=\"132\" "
                "i64_typeid_no_time=\"133\" i64_typeid_time=\"134\"";
    return text;
}

std::string template_text()
{
    // One log element and a single host "host1" with an empty data element for its tags.
    return "<iec_104_m>\n"
           "    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
           "rotation_size=\"1000000\" />\n"
           "    <hosts>\n"
           "        <host1" +
           new_host_attributes(false) +
           ">\n"
           "            <data />\n"
           "        </host1>\n"
           "    </hosts>\n"
           "</iec_104_m>\n";
}

// A host's tags live under this path plus its element name, for example "iec_104_m.hosts.host2".
const std::string hosts_path = "iec_104_m.hosts";

// Passed to the child_entry base of every host, tying the host rows and defaults to that entry
// kind.
const child_entry_kind host_kind = {320, host_attributes, host_rows};

} // namespace

// ---- host

host_104_m::host_104_m(iec_104_m* module, list& hosts, TiXmlElement* element)
    : child_entry(host_kind, module, module, hosts, element)
{
    // The master tag table is installed before load_tags fills it from the host's own element
    // path.
    set_bunch(std::make_unique<tag_prop_bunch_iec_m>());
    load_tags(module->document(), hosts_path + "." + element_name_);
}

// ---- module

iec_104_m::iec_104_m()
{
    // A template module has no gateway.conf entry, so it gets a placeholder key and the master's
    // shared-object name here.
    key_ = "new_iec_104_m";
    so_name_ = "iec_104_m.so";
    // The order matters: the document must be parsed before hosts can be found in it and before
    // the root element can be set.
    load_from_text(template_text());
    load_hosts();
    set_element(document_.find_element("iec_104_m"));
}

iec_104_m::iec_104_m(const module_conf_entry& entry)
    : producer_c(entry, family_schema("iec_104_m"))
{
    load_config_file(entry.key, entry.so_name, entry.config_file);
    load_hosts();
    set_element(document_.find_element("iec_104_m"));
}

iec_104_m::~iec_104_m()
{
    // The hosts are dropped in the destructor body, before the module's other members and bases
    // are torn down; each host was built with a raw pointer to this module.
    hosts_.clear();
}

void iec_104_m::load_hosts()
{
    // The text names the entries in messages; the factory builds a host_104_m for each element
    // found under hosts_path.
    load_child_entries(hosts_, document_, hosts_path, "104_m process host",
                       [this](TiXmlElement* element) { return std::make_shared<host_104_m>(this, hosts_, element); });
}

tree_item iec_104_m::insert_into_producer_tree(tree_item parent)
{
    // The module's own tree item comes first, and each host is placed beneath it.
    tree_item own = module_c::insert_into_producer_tree(parent);
    insert_child_entries(hosts_, own);
    return own;
}

void iec_104_m::on_add_host_iec_104()
{
    // The name is picked among host1 to host4. For "host2", the element written is "<host2
    // ip_address=... >\n<data />\n</host2>", and the second factory then builds its entry.
    add_child_entry(
        hosts_, first_free_child_name(hosts_, "host", 4), key_, "host", "host1 to host4", document_, hosts_path,
        [](const std::string& name) { return "<" + name + new_host_attributes(true) + ">\n<data />\n</" + name + ">"; },
        [this](TiXmlElement* element) { return std::make_shared<host_104_m>(this, hosts_, element); }, item_);
}

void iec_104_m::on_delete_iec_104_m()
{
    // Deletion is delegated to the shell, which takes this producer out of the document.
    shell().remove_producer_from_document(*this);
}

void iec_104_m::fill_properties()
{
    // A master module's page shows only the common and log properties; host settings sit on each
    // host's page.
    add_common_properties();
    add_log_properties();
}

void iec_104_m::reload_config()
{
    // Tags are released while hosts_ is still filled, since release_tags walks hosts_; clearing
    // first would release nothing.
    release_tags();
    hosts_.clear();
    // The key, shared-object name and file kept from construction are reused, so the reload reads
    // the same file again.
    load_config_file(key_, so_name_, config_file_);
    load_hosts();
    set_element(document_.find_element("iec_104_m"));
    // The new hosts are inserted under the module's existing tree item, item_.
    insert_child_entries(hosts_, item_);
}

void iec_104_m::release_tags()
{
    // Each host drops its own producer tags.
    for (const auto& host : hosts_)
        host->release_producer_tags();
}

std::shared_ptr<producer_c> create_iec_104_m()
{
    // A new module built from the template, not from a configuration entry.
    return std::make_shared<iec_104_m>();
}
