/*
 * Defines the split_m producer and its host entries. A module starts either from a built-in
 * template holding one host or from a configuration file. load_hosts then makes one host_split_m
 * per element under split_m.hosts, and each host loads its tags under its own path. Each host
 * shows its tags with split_schema's four columns. Add host writes a new host element from
 * host_text, and reload_config releases the hosts' producer tags before it clears and reloads
 * them.
 */
#include "modules/split/split_m.h"

#include "model/xml/xml_node.h"
#include "modules/roots/module_factory.h"
#include "modules/tag_table.h"

namespace {

const std::string split_m_hosts_path = "split_m.hosts";

// The template, Add host and the binding each name a different peer, so a
// file shows where a host's address came from.
constexpr const char* split_m_template_ip = "192.168.1.110";
constexpr const char* added_ip = "192.168.1.111";
constexpr const char* bound_ip = "192.168.1.112";

// These are the default values of a host; port, intervals and checksum match what host_text
// writes.
const attribute_spec split_m_host_attributes[] = {
    {"ip_address", bound_ip},
    {"port", "1777"},
    {"connection_interval", "30"},
    {"timeout_interval", "60"},
    {"checksum", "1"},
};

// The first row is a group heading and the second edits the element's name. The others edit the
// attribute named in their fourth field; checksum allows only "0" and "1".
const row_spec split_m_host_rows[] = {
    {"Host", "", row_kind::group},
    {"host id", "host id (arbitrary)", row_kind::element_name},
    {"ip_address", "IP address to connect", row_kind::text, "ip_address"},
    {"port", "TCP port to connect", row_kind::integer, "port"},
    {"checksum", "Use checksum protocol(1) or not(0)", row_kind::choice, "checksum", {"0", "1"}},
    {"Connection interval", "Connection interval(sec)", row_kind::integer, "connection_interval"},
    {"Timeout interval", "Timeout interval(sec)", row_kind::integer, "timeout_interval"},
};

// Ties the host defaults and property rows together for child_entry.
const child_entry_kind split_m_host_kind = {332, split_m_host_attributes, split_m_host_rows};

const tag_schema& split_schema()
{
    // A function-local static is built once and shared. tag_prop_table_c keeps a reference to the
    // schema, so it must outlive every row, and the static does. The producer and consumers
    // columns are read-only; name is text and addr is an integer.
    static const tag_schema schema = {
        {"Producer", "producer", column_read_only, tag_column_role::owner_module},
        {"name", "name", column_text, tag_column_role::name},
        {"addr", "addr", column_integer, tag_column_role::address},
        {"Consumers", "", column_read_only, tag_column_role::consumers},
    };
    return schema;
}

class tag_prop_split_m : public tag_prop_table_c<tag_prop_producer_c> {
public:
    tag_prop_split_m(tree_entry_c* module, tree_entry_c* owner, tag_c* tag, TiXmlAttribute* addr,
                     TiXmlAttribute* name, TiXmlElement* element)
        : tag_prop_table_c(split_schema(), module, owner, tag, addr, name, element)
    {
    }
    // Every cell edit of a split row is accepted, with no family-specific check.
    bool validate(int, const std::string&, std::string&) override { return true; }
};

std::string host_text(const std::string& name, const char* ip)
{
    // The element is named after the host and holds an empty data child. For example,
    // host_text("host2", ip) gives "<host2 port=\"1777\" ... ><data /></host2>".
    return "<" + name + " port=\"1777\" connection_interval=\"30\" timeout_interval=\"60\" ip_address=\"" + ip +
           "\" checksum=\"1\"><data /></" + name + ">";
}

std::string split_m_template_text()
{
    return "<split_m>\n"
           "    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" rotation_size=\"1000000\" />\n"
           "    <hosts>\n"
           "        " + host_text("host1", split_m_template_ip) + "\n"
           "    </hosts>\n"
           "</split_m>\n";
}

} // namespace

// ---- host

host_split_m::host_split_m(split_m* module, list& hosts, TiXmlElement* element, const std::string& path)
    : child_entry(split_m_host_kind, module, module, hosts, element)
{
    // set_bunch comes before load_tags, so the schema's table is in place when the tags are read.
    set_bunch(std::make_unique<tag_prop_bunch_table_c>(split_schema(), true));
    load_tags(module->document(), path);
}

std::shared_ptr<tag_prop_c> host_split_m::create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                          TiXmlAttribute* addr, int /*address*/)
{
    return std::make_shared<tag_prop_split_m>(module_, this, tag, addr, name, element);
}

std::string host_split_m::new_tag_text(int address)
{
    // A new tag is a one-line element with placeholder name "***" and the given address.
    return "<tag name=\"***\" addr=\"" + std::to_string(address) + "\"/>\n";
}

// ---- module

split_m::split_m()
{
    // This constructor makes an unsaved module: a fixed key and the template text, not a
    // configuration file.
    key_ = "new_split_m";
    so_name_ = "split_m.so";
    load_from_text(split_m_template_text());
    load_hosts();
    set_element(document_.find_element("split_m"));
}

// Loads from the configured key, library name and file, then follows the same host loading as the
// template path.
split_m::split_m(const module_conf_entry& entry)
    : producer_c(entry, family_schema("split_m"))
{
    load_config_file(entry.key, entry.so_name, entry.config_file);
    load_hosts();
    set_element(document_.find_element("split_m"));
}

split_m::~split_m()
{
    hosts_.clear();
}

std::shared_ptr<host_split_m> split_m::make_host(TiXmlElement* element)
{
    // The host's path is the hosts path plus its element name; host2 gives "split_m.hosts.host2".
    return std::make_shared<host_split_m>(this, hosts_, element, split_m_hosts_path + "." + element->value_string());
}

void split_m::load_hosts()
{
    load_child_entries(hosts_, document_, split_m_hosts_path, "split_m process host",
                       [this](TiXmlElement* element) { return make_host(element); });
}

tree_item split_m::insert_into_producer_tree(tree_item parent)
{
    tree_item own = module_c::insert_into_producer_tree(parent);
    insert_child_entries(hosts_, own);
    return own;
}

void split_m::on_add_host_split()
{
    // The new name comes from first_free_child_name with prefix "host" and limit 4, which matches
    // the "host1 to host4" text passed along. The element text uses added_ip, and make_host builds
    // the entry.
    add_child_entry(
        hosts_, first_free_child_name(hosts_, "host", 4), key_, "host", "host1 to host4", document_, split_m_hosts_path,
        [](const std::string& name) { return host_text(name, added_ip); },
        [this](TiXmlElement* element) { return make_host(element); }, item_);
}

void split_m::on_delete_split_m()
{
    shell().remove_producer_from_document(*this);
}

void split_m::fill_properties()
{
    add_common_properties();
    add_log_properties();
}

void split_m::reload_config()
{
    // Tags are released first because release_tags walks hosts_. Clearing the list first would
    // leave those producer tags unreleased.
    release_tags();
    hosts_.clear();
    load_config_file(key_, so_name_, config_file_);
    load_hosts();
    set_element(document_.find_element("split_m"));
    // Reloaded hosts are put back into the tree under the module's own item.
    insert_child_entries(hosts_, item_);
}

void split_m::release_tags()
{
    for (const auto& host : hosts_)
        host->release_producer_tags();
}

std::shared_ptr<producer_c> create_split_m()
{
    // The factory gives the template-based module, not one read from a file.
    return std::make_shared<split_m>();
}
