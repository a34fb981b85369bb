/*
 * Builds the IEC 60870-5-104 slave consumer from the template or from a gateway.conf entry, then
 * binds its single options element and loads its tags. read_options binds every attribute in
 * option_attributes at "iec_104_s.options." into options_, and adds the state tag option on its
 * own. fill_property_page later shows options_ through option_rows. The base iec_s supplies the
 * tag table, the key, the shared-object name and the "iec_104_s.data" tag path. Reloading
 * unsubscribes the old tags before the document is replaced.
 */
#include "modules/iec/iec_104_s.h"

#include "model/log.h"
#include "model/module_type_hooks.h"
#include "model/xml/xml_node.h"
#include "modules/gateway/corlex_m.h"
#include "model/prop_row.h"
#include "model/tag_prop.h"
#include "modules/scanners/state_tag_option.h"

namespace {

// The trailing dot lets attribute names be appended directly: options_path + "state_tag" gives
// "iec_104_s.options.state_tag".
const std::string options_path = "iec_104_s.options.";

// A loaded file without trusted_ip gets this address of the device's network.
constexpr const char* loaded_trusted_ip = "192.168.1.1";

// Name and default text of each options attribute bound by read_options; state_tag is not among
// them and is bound separately.
const attribute_spec option_attributes[] = {
    {"port", "2404"},
    {"cot_length", "2"},
    {"common_length", "2"},
    {"io_address_length", "3"},
    {"common_address", "1"},
    {"K", "10"},
    {"W", "8"},
    {"T1", "30"},
    {"T2", "10"},
    {"T3", "20"},
    {"utc_when_time_unknown", "0"},
    {"buffer_interval", "50"},
    {"timezone_offset", "0"},
    {"trusted_ip", loaded_trusted_ip},
    {"time_sync", "pass"},
    {"time_sync_lag", "0"},
    {"time_sync_utc", "0"},
    {"double_typeid_no_time", "129"},
    {"double_typeid_time", "130"},
    {"ui64_typeid_no_time", "131"},
    {"ui64_typeid_time", "132"},
    {"i64_typeid_no_time", "133"},
    {"i64_typeid_time", "134"},
    {"command_cot", "TERM"},
    {"max_queue_size", "50000"},
    {"ports", ""},
    {"time_sync_address", "0"},
    {"buffer_offline", "0"},
    {"discard_oldest", "0"},
    {"spont_first", "0"},
};

// Rows of the options property page, each tied to an options_ entry by its fourth field. time_sync
// offers the empty text as its first choice, and the state_tag row uses the list kind that matches
// the option read_options binds separately.
const row_spec option_rows[] = {
    {"Options", "", row_kind::group},
    {"port", "port to listen", row_kind::integer, "port"},
    {"COT length", "Cause of transmission field length", row_kind::choice, "cot_length", {"2", "1"}},
    {"Common addr length", "Common address field length", row_kind::choice, "common_length", {"2", "1"}},
    {"IO addr length", "IO address field length", row_kind::choice, "io_address_length", {"3", "2"}},
    {"Common address", "Common (ASDU) address", row_kind::integer, "common_address"},
    {"K", "K parameter", row_kind::integer, "K"},
    {"W", "W parameter", row_kind::integer, "W"},
    {"T1", "T1 parameter", row_kind::integer, "T1"},
    {"T2", "T2 parameter", row_kind::integer, "T2"},
    {"T3", "T3 parameter", row_kind::integer, "T3"},
    {"UTC for auto time", "UTC(1) local(0) time when autotime assigned", row_kind::choice, "utc_when_time_unknown",
     {"0", "1"}},
    {"Buffer interval", "Buffer interval", row_kind::integer, "buffer_interval"},
    {"Timezone offset (hours)", "Timezone offset (0 for local time usage)", row_kind::integer, "timezone_offset"},
    {"Trusted IPs", "List of trusted IP addresses", row_kind::text, "trusted_ip"},
    {"Timesync behavior", "What to do when C_CS_NA_1 received", row_kind::choice, "time_sync",
     {"", "do", "pass", "dopass"}},
    {"Timesync lag", "Milliseconds to add to C_CS_NA_1 value", row_kind::integer, "time_sync_lag"},
    {"C_CS_NA_1 as UTC", "Treat time in C_CS_NA_1 as UTC time", row_kind::choice, "time_sync_utc", {"0", "1"}},
    {"Typeid for double no time", "Typeid for DOUBLE_NA_1", row_kind::integer, "double_typeid_no_time"},
    {"Typeid for double time", "Typeid for DOUBLE_TB_1", row_kind::integer, "double_typeid_time"},
    {"Typeid for uint64 no time", "Typeid for UI64_NA_1", row_kind::integer, "ui64_typeid_no_time"},
    {"Typeid for uint64 time", "Typeid for UI64_TB_1", row_kind::integer, "ui64_typeid_time"},
    {"Typeid for int64 no time", "Typeid for I64_NA_1", row_kind::integer, "i64_typeid_no_time"},
    {"Typeid for int64 time", "Typeid for I64_TB_1", row_kind::integer, "i64_typeid_time"},
    {"COT to answer commands", "Cause of transmission when answer commands", row_kind::choice, "command_cot",
     {"TERM", "CONF", "CONF_TERM"}},
    {"(options)PDU queue size", "Priority is higher than paramters.max_queue_size", row_kind::integer,
     "max_queue_size"},
    {"Port list", "Port list", row_kind::text, "ports"},
    {"Time sync address", "Fake address used to pass time sync command", row_kind::integer, "time_sync_address"},
    {"Buffer offline", "Buffer data in offline mode", row_kind::integer, "buffer_offline"},
    {"Discard oldest", "What to discard when data queue overflowed", row_kind::integer, "discard_oldest"},
    {"Spontaneous fist", "Spontaneous data have higher priority to GI data", row_kind::integer, "spont_first"},
    {"Diagnostics", "", row_kind::group},
    {"State tag address", "State tag address", row_kind::state_tag_list, "state_tag"},
};

// The template holds a log element, one options element and an empty data element; trusted_ip and
// time_sync are written empty.
const char* const iec_104_s_template_text =
    "<iec_104_s>\n"
    "<log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" rotation_size=\"1000000\" />\n"
    "<options port=\"2404\" cot_length=\"2\" common_length=\"2\" io_address_length=\"3\" common_address=\"1\" "
    "K=\"8\" T1=\"20\" T2=\"10\" T3=\"15\" buffer_interval=\"50\" timezone_offset=\"0\" trusted_ip=\"\" "
    "time_sync=\"\" time_sync_lag=\"0\" time_sync_utc=\"0\" double_typeid_no_time=\"129\" "
    "double_typeid_time=\"130\" ui64_typeid_no_time=\"131\" ui64_typeid_time=\"132\" i64_typeid_no_time=\"133\" "
    "i64_typeid_time=\"134\" command_cot=\"TERM\" max_queue_size=\"100000\" buffer_offline=\"0\" "
    "discard_oldest=\"1\" spont_first=\"0\" />\n"
    "<data />\n"
    "</iec_104_s>\n";

} // namespace

// iec_s("iec_104_s") already set the key "new_iec_104_s", "iec_104_s.so" and the tag path
// "iec_104_s.data".
iec_104_s::iec_104_s() : iec_s("iec_104_s")
{
    load_from_text(iec_104_s_template_text);
    // Options are read before tags are loaded, and the root element is set last, in the same order
    // as the other constructor and reload_config.
    read_options();
    load_consumer_tags();
    set_element(document_.find_element("iec_104_s"));
}

iec_104_s::iec_104_s(const module_conf_entry& entry) : iec_s("iec_104_s", entry)
{
    load_config_file(entry.key, entry.so_name, entry.config_file);
    read_options();
    load_consumer_tags();
    set_element(document_.find_element("iec_104_s"));
}

iec_104_s::~iec_104_s()
{
    // Rows are unsubscribed when the module goes away, as they are before a reload.
    unsubscribe_tags();
}

void iec_104_s::read_options()
{
    // When loaded_ is false, nothing is bound and options_ keeps whatever it held before.
    if (!loaded_)
        return;
    bind_path_attributes(document_, options_path, option_attributes, options_);
    // state_tag gets its value from bind_state_tag_option rather than from the attribute table.
    options_.set("state_tag", bind_state_tag_option(*this, options_path + "state_tag"));
}

tree_item iec_104_s::insert_into_consumer_tree(tree_item parent)
{
    // The slave has no child entries, so only the module's own tree item is made.
    return module_c::insert_into_consumer_tree(parent);
}

void iec_104_s::on_delete_iec_104_s()
{
    shell().remove_consumer_from_document(*this);
}

void iec_104_s::fill_properties()
{
    add_standard_properties();
    add_log_properties();
    // The options rows come after the standard and log properties on the same page.
    fill_property_page(*this, options_, option_rows);
}

void iec_104_s::reload_config()
{
    // The old rows point into the document the reload replaces.
    unsubscribe_tags();
    // The file is read again with the key, shared-object name and path kept from construction.
    load_config_file(key_, so_name_, config_file_);
    read_options();
    load_consumer_tags();
    set_element(document_.find_element("iec_104_s"));
}

std::shared_ptr<consumer_c> create_iec_104_s()
{
    // A new slave module built from the template.
    return std::make_shared<iec_104_s>();
}
