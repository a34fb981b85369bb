/*
 * Models a 101 master module as a tree of ports that hold links, all read from and added to the
 * module's XML document. Loading walks the ports under "iec_101_m.ports" and creates each port
 * with its settings bound to the document. It then loads that port's links from the port path plus
 * ".links", and each link loads its own tags. Adding a port or link builds XML text from the
 * templates below, and the new entry is made by the same factories used for loading. The module
 * keeps its ports, and each port keeps its links.
 */
#include "modules/iec/iec_101_m.h"

#include <set>

#include "model/log.h"
#include "model/prop_row.h"
#include "model/xml/xml_node.h"
#include "modules/roots/module_factory.h"

namespace {

const std::string ports_path = "iec_101_m.ports";

// Looked up by path below the port.
const attribute_spec port_path_attributes[] = {
    {"address_length", "1"}, {"address_check", "1"}, {"e5", "1"}, {"read_timeout", "6000"}, {"interleave_ms", "200"},
};

// Bound to attributes of the port's element itself; the two entries marked true are the byte
// counter addresses, the ones the port rows show as diagnostic addresses.
const attribute_spec port_element_attributes[] = {
    {"bytes_sent_tag_addr", "0", true},
    {"bytes_recv_tag_addr", "0", true},
    {"update_diag_every_n", "30"},
};

// The link kind's attribute list; state_tag, marked true, is the one the link rows show as a
// diagnostic address.
const attribute_spec link_attributes[] = {
    {"link_address", "1"},
    {"common_address", "1"},
    {"timezone_offset", "0"},
    {"ei_required", "0"},
    {"common_length", "1"},
    {"cot_length", "1"},
    {"io_address_length", "2"},
    {"utc_when_time_unknown", "1"},
    {"double_typeid_no_time", "129"},
    {"double_typeid_time", "130"},
    {"ui64_typeid_no_time", "131"},
    {"ui64_typeid_time", "132"},
    {"i64_typeid_no_time", "133"},
    {"i64_typeid_time", "134"},
    {"time_sync", "0"},
    {"time_sync_interval", "0"},
    {"time_sync_address", "0"},
    {"interleave", "100"},
    {"state_tag", "0", true},
    {"gi_interval_ms", "0"},
};

// Port property rows; each row's last text names the attribute it edits, and a group row starts a
// new section.
const row_spec port_rows[] = {
    {"read timeout", "read_timeout", row_kind::integer, "read_timeout"},
    {"interleave (ms)", "interleave (ms)", row_kind::integer, "interleave_ms"},
    {"address length", "address length", row_kind::choice, "address_length", {"1", "2"}},
    {"address check", "check address field or always accept PDU", row_kind::choice, "address_check", {"0", "1"}},
    {"e5", "use e5 type pdu or not", row_kind::choice, "e5", {"0", "1"}},
    {"Diagnostics", "", row_kind::group},
    {"Bytes sent tag addr", "Bytes sent tag address", row_kind::diagnostic_address, "bytes_sent_tag_addr"},
    {"Bytes recv tag addr", "Bytes received tag address", row_kind::diagnostic_address, "bytes_recv_tag_addr"},
    {"Diagn. deadband", "Deadband for bytes sent/recv", row_kind::integer, "update_diag_every_n"},
};

// The element_name row has no attribute name, because it edits the link's own element name.
const row_spec link_rows[] = {
    {"Link", "", row_kind::group},
    {"link id", "link name (arbitrary)", row_kind::element_name},
    {"link address", "link address", row_kind::integer, "link_address"},
    {"common address", "common address", row_kind::integer, "common_address"},
    {"timezone offset", "timezone offset", row_kind::integer, "timezone_offset"},
    {"ei required", "is M_EI_NA_1 required on connection setup(1) or not(0)", row_kind::choice, "ei_required",
     {"0", "1"}},
    {"common address length", "common address length", row_kind::choice, "common_length", {"1", "2"}},
    {"cot length", "cause of transmission field length", row_kind::choice, "cot_length", {"1", "2"}},
    {"IO address length", "information address field length", row_kind::choice, "io_address_length", {"2", "3"}},
    {"utc when time unknown", "assign utc timestamp for timeless data(1) or not(0)", row_kind::choice,
     "utc_when_time_unknown", {"0", "1"}},
    {"double typeid no time", "typeid for M_DOUBLE_NA_1", row_kind::integer, "double_typeid_no_time"},
    {"double typeid time", "typeid for M_DOUBLE_TB_1", row_kind::integer, "double_typeid_time"},
    {"ui64 typeid no time", "typeid for M_UI64_NA_1", row_kind::integer, "ui64_typeid_no_time"},
    {"ui64 typeid time", "typeid for M_UI64_TB_1", row_kind::integer, "ui64_typeid_time"},
    {"i64 typeid no time", "typeid for M_I64_NA_1", row_kind::integer, "i64_typeid_no_time"},
    {"i64 typeid time", "typeid for M_I64_TB_1", row_kind::integer, "i64_typeid_time"},
    {"time sync", "time sync mode", row_kind::integer, "time_sync"},
    {"time sync interval", "periodically generate C_CS_NA_1 command", row_kind::integer, "time_sync_interval"},
    {"address of time sync tag", "Fake address used to pass time sync command", row_kind::integer,
     "time_sync_address"},
    {"interleave", "Pause between request-response cycles (RS 485 related)", row_kind::integer, "interleave"},
    {"GI interval (ms)", "Interval to send GI request (milliseconds)", row_kind::integer, "gi_interval_ms"},
    {"Diagnostics", "", row_kind::group},
    {"State tag address", "State tag address", row_kind::diagnostic_address, "state_tag"},
};

// The serial and polling attributes written into a new port element.
const char* const port_text_attributes =
    " name=\"/dev/ser1\" baud_rate=\"115200\" flow_control=\"none\" parity=\"even\" stop_bits=\"one\" "
    "character_size=\"8\" read_timeout=\"5000\" address_length=\"1\" e5=\"0\" address_check=\"1\"";

// A new link's attributes after its link address.
const char* const link_text_attributes =
    " common_address=\"1\" ei_required=\"1\" common_length=\"1\" cot_length=\"1\" io_address_length=\"2\" "
    "time_sync=\"0\" utc_when_time_unknown=\"1\" timezone_offset=\"0\" double_typeid_no_time=\"129\" "
    "double_typeid_time=\"130\" ui64_typeid_no_time=\"131\" ui64_typeid_time=\"132\" i64_typeid_no_time=\"133\" "
    "i64_typeid_time=\"134\" time_sync_interval=\"0\"";

// The port kind carries no attribute list; the port's attributes are bound in create_port instead.
const child_entry_kind port_kind = {313, {}, port_rows};
const child_entry_kind link_kind = {314, link_attributes, link_rows};

// Example: link_text("link2", 3) gives <link2 link_address="3" common_address="1" ...> followed by
// an empty data child and </link2>.
std::string link_text(const std::string& name, int link_address)
{
    return "<" + name + " link_address=\"" + std::to_string(link_address) + "\"" + link_text_attributes +
           ">\n<data />\n</" + name + ">";
}

std::string port_text(const std::string& name)
{
    // A new port always contains one link, link1 at link address 1.
    return "<" + name + port_text_attributes + ">\n<links>\n" + link_text("link1", 1) + "\n</links>\n</" + name +
           ">";
}

std::string iec_101_m_template_text()
{
    // The template for a new module: a log element and a single port1 with its link1.
    return "<iec_101_m>\n<log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
           "rotation_size=\"1000000\" />\n<ports>\n" +
           port_text("port1") + "\n</ports>\n</iec_101_m>\n";
}

} // namespace

// ---- link

link_101_m::link_101_m(port_101_m* port, list& links, TiXmlElement* element, const std::string& links_path)
    : child_entry(link_kind, port->owning_module(), port, links, element)
{
    // The tag bunch is in place before the tags are loaded from the link's own path, e.g.
    // iec_101_m.ports.port1.links.link1.
    set_bunch(std::make_unique<tag_prop_bunch_iec_m>());
    load_tags(module_->document(), links_path + "." + element_name_);
}

// ---- port

port_101_m::port_101_m(iec_101_m* module, list& ports, TiXmlElement* element, const std::string& path)
    : child_entry(port_kind, module, module, ports, element), loaded_path_(path)
{
}

std::string port_101_m::path() const
{
    // With no element, this falls back to the path the port was created with.
    return element() ? element_path(*element()) : loaded_path_;
}

port_101_m::~port_101_m()
{
    // The links are dropped in the destructor body, ahead of the child_entry base.
    links_.clear();
}

tree_item port_101_m::insert_into_producer_tree(tree_item parent)
{
    // The port's item goes in first, so the links are inserted beneath it.
    tree_item own = tree_entry_c::insert_into_producer_tree(parent);
    insert_child_entries(links_, own);
    return own;
}

void port_101_m::load_links()
{
    // Built from path(), so a renamed port finds its links under its current name.
    const std::string links_path = path() + ".links";
    load_child_entries(links_, module_->document(), links_path, nullptr, [this, &links_path](TiXmlElement* element) {
        return std::make_shared<link_101_m>(this, links_, element, links_path);
    });
}

void port_101_m::on_add_link()
{
    // Collects the link addresses in use from each link's link_address attribute; a link without
    // that attribute adds nothing.
    std::set<int> addresses;
    for (const auto& link : links_)
        if (TiXmlAttribute* address = link->attributes()["link_address"])
            addresses.insert(address->int_value());
    int link_address = 1;
    // Takes the lowest free address from 1: with links at 1, 2 and 4, the new link gets 3. If 1 to
    // 99 are all taken, the loop stops at 100.
    while (link_address <= 99 && addresses.count(link_address))
        ++link_address;
    // Under the port's element as it is named now: a renamed port keeps its links.
    const std::string links_path = path() + ".links";
    // The name is the first free one of link1 to link99. The text gets the address found above,
    // and the link is built by the same factory that load_links uses.
    add_child_entry(
        links_, first_free_child_name(links_, "link", 99), path(), "link", "link1 to link99", module_->document(),
        links_path, [link_address](const std::string& name) { return link_text(name, link_address); },
        [this, &links_path](TiXmlElement* element) {
            return std::make_shared<link_101_m>(this, links_, element, links_path);
        },
        item_);
}

void port_101_m::release_link_tags()
{
    // Every link of the port releases its producer tags.
    for (const auto& link : links_)
        link->release_producer_tags();
}

std::shared_ptr<port_101_m> iec_101_m::create_port(TiXmlElement* element)
{
    // Example: an element named port2 gives iec_101_m.ports.port2, the path under which the port's
    // info and settings are bound.
    const std::string path = ports_path + "." + element->value_string();
    auto port = std::make_shared<port_101_m>(this, ports_, element, path);
    port_info_c& info = port->info();
    bind_port_info(*this, path, info);
    // Path attributes are looked up under the path plus a dot, and element attributes on the
    // port's element; both feed info.settings.
    bind_path_attributes(document_, path + ".", port_path_attributes, info.settings);
    bind_element_attributes(*port, port_element_attributes, info.settings);
    return port;
}

// ---- module

iec_101_m::iec_101_m()
{
    // A new module starts from the template text rather than a file, so it already has port1 with
    // link1.
    key_ = "new_iec_101_m";
    so_name_ = "iec_101_m.so";
    load_from_text(iec_101_m_template_text());
    load_ports();
    set_element(document_.find_element("iec_101_m"));
}

iec_101_m::iec_101_m(const module_conf_entry& entry)
    : producer_c(entry, family_schema("iec_101_m"))
{
    load_config_file(entry.key, entry.so_name, entry.config_file);
    // Both constructors follow the same order: the document, then the ports with their links, then
    // the module's element.
    load_ports();
    set_element(document_.find_element("iec_101_m"));
}

iec_101_m::~iec_101_m()
{
    // The ports are dropped in the destructor body, ahead of the producer_c base.
    ports_.clear();
}

void iec_101_m::load_ports()
{
    // Each port's links are loaded right after the port is created.
    load_child_entries(ports_, document_, ports_path, "101_m process port", [this](TiXmlElement* element) {
        std::shared_ptr<port_101_m> port = create_port(element);
        port->load_links();
        return port;
    });
}

tree_item iec_101_m::insert_into_producer_tree(tree_item parent)
{
    tree_item own = module_c::insert_into_producer_tree(parent);
    insert_child_entries(ports_, own);
    return own;
}

bool iec_101_m::has_port(const std::string& port_name)
{
    return has_child_named(ports_, port_name);
}

void iec_101_m::on_add_port_iec_101_m()
{
    const std::string name = first_free_port_name();
    // If the first free name is already taken, an empty name is passed on instead.
    add_child_entry(ports_, has_port(name) ? std::string() : name, key_, "port", "port1 to port4", document_,
                    ports_path, port_text, [this](TiXmlElement* element) {
                        std::shared_ptr<port_101_m> port = create_port(element);
                        port->load_links();
                        return port;
                    },
                    item_);
}

void iec_101_m::on_delete_iec_101_m()
{
    // Removal goes through the shell, which takes this producer out of the document.
    shell().remove_producer_from_document(*this);
}

void iec_101_m::fill_properties()
{
    add_common_properties();
    add_log_properties();
}

void iec_101_m::clear_children()
{
    ports_.clear();
}

void iec_101_m::reload_config()
{
    // The old ports are dropped before the config is read again, and the new ones are inserted
    // under the module's existing tree item.
    ports_.clear();
    load_config_file(key_, so_name_, config_file_);
    load_ports();
    set_element(document_.find_element("iec_101_m"));
    insert_child_entries(ports_, item_);
}

void iec_101_m::release_tags()
{
    // Tags are released link by link across all ports.
    for (const auto& port : ports_)
        port->release_link_tags();
}

std::shared_ptr<producer_c> create_iec_101_m()
{
    // Builds a new module from the template.
    return std::make_shared<iec_101_m>();
}
