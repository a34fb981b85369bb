#include "modules/ua/ua_s.h"

#include "model/log.h"
#include "model/tag.h"
#include "model/type_names.h"
#include "modules/roots/module_factory.h"
#include "model/xml/xml_node.h"
#include "modules/tag_table.h"

namespace {

const std::string ua_s_options_path = "ua_s.options.";

const attribute_spec ua_s_option_attributes[] = {
    {"no_sampling", "0"},
    {"server_config", ""},
};

const row_spec ua_s_option_rows[] = {
    {"Options", "", row_kind::group},
    {"Server config file", "Full path to ServerConfig.xml", row_kind::text, "server_config"},
    {"no_sampling", "do not sampling (on change behaviour)", row_kind::choice, "no_sampling", {"0", "1"}},
};

const char* const ua_s_template_text =
    "<ua_s>\n"
    "    <log level=\"info\" auto_flush=\"1\" flush_interval=\"0\" max_files=\"10\" />\n"
    "    <options no_sampling=\"1\" server_config=\"/mnt/user/rurazov/fenlow/configs/ServerConfig.xml\" />\n"
    "    <data />\n"
    "</ua_s>\n";

const tag_schema& ua_s_schema()
{
    static const tag_schema schema = {
        {"Producer", "producer", column_read_only, tag_column_role::producer_module},
        {"node_id", "node_id", column_text, tag_column_role::name},
        {"addr", "addr", column_integer, tag_column_role::address},
        {"path", "path", column_text, tag_column_role::attribute, "path"},
        {"ua_type", "ua_type", column_choice, tag_column_role::attribute, "ua_type", false,
         {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float", "Double",
          "String"}},
        {"write", "write", column_choice, tag_column_role::attribute, "write", false, {"0", "1"}},
        {"Consumers", "", column_read_only, tag_column_role::consumers},
    };
    return schema;
}

constexpr int col_ua_type = 4;
constexpr int col_write = 5;

// Why the server's file would not hold the text in the column (empty: it
// would): a type or write flag none of the module's. A write flag the load
// created empty stays as it is.
std::string ua_s_value_refusal(int column, const std::string& text)
{
    if (column == col_ua_type || column == col_write)
        return column_choice_refusal(ua_s_schema(), column, text, column == col_write);
    return {};
}

class tag_prop_ua_s : public tag_prop_table_c<tag_prop_c> {
public:
    tag_prop_ua_s(tree_entry_c* module, tag_c* tag, TiXmlAttribute* addr, TiXmlAttribute* name, TiXmlElement* element)
        : tag_prop_table_c(ua_s_schema(), module, module, tag, addr, name, element)
    {
    }
    bool validate(int column, const std::string& text, std::string& message) override
    {
        message = ua_s_value_refusal(column, text);
        return message.empty();
    }
    bool is_producer_tag() override { return false; }
};

// The string identifier of a NodeId: the text after its "s=" part (at the
// start or after a ";", so the "s=" ending "ns=" never counts), or the whole
// text when it has none.
std::string node_path(const std::string& id)
{
    if (id.rfind("s=", 0) == 0)
        return id.substr(2);
    const auto at = id.find(";s=");
    return at == std::string::npos ? id : id.substr(at + 3);
}

} // namespace

ua_s::ua_s()
{
    key_ = "new_ua_s";
    so_name_ = "ua_s.so";
    set_tag_list_path("ua_s.data");
    set_bunch(std::make_unique<tag_prop_bunch_table_c>(ua_s_schema(), false));
    module_c::load_from_text(ua_s_template_text);
    bind_options();
    set_element(document_.find_element("ua_s"));
}

ua_s::ua_s(const module_conf_entry& entry)
    : consumer_c(entry, family_schema("ua_s"))
{
    set_tag_list_path("ua_s.data");
    set_bunch(std::make_unique<tag_prop_bunch_table_c>(ua_s_schema(), false));
    module_c::load_config_file(entry.key, entry.so_name, entry.config_file);
    bind_options();
    load_consumer_tags();
    set_element(document_.find_element("ua_s"));
}

ua_s::~ua_s()
{
    unsubscribe_tags();
}

void ua_s::bind_options()
{
    options_ = attribute_set();
    // A file that did not load leaves no root to create the options under.
    if (document_.find_element("ua_s"))
        bind_path_attributes(document_, ua_s_options_path, ua_s_option_attributes, options_);
}

tree_item ua_s::insert_into_consumer_tree(tree_item parent)
{
    return module_c::insert_into_consumer_tree(parent);
}

void ua_s::on_delete_ua_s()
{
    shell().remove_consumer_from_document(*this);
}

void ua_s::fill_properties()
{
    add_standard_properties();
    add_log_properties();
    fill_property_page(*this, options_, ua_s_option_rows);
}

std::shared_ptr<tag_prop_c> ua_s::create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                  TiXmlAttribute* addr, int address)
{
    if (!element)
        return nullptr;
    for (const char* mandatory : {"ua_type", "path"}) {
        if (!element->find_attribute(mandatory)) {
            log_error("ua_s.data addr %d attribute \"%s\" is mandatory", address, mandatory);
            return nullptr;
        }
    }
    element->find_or_create_attribute("write");
    return std::make_shared<tag_prop_ua_s>(this, tag, addr, name, element);
}

std::shared_ptr<tag_prop_c> ua_s::add_named_tag(int address, int row, const std::string& name)
{
    // Values are escaped and never cut, so the element says what the producer's row said.
    const std::string text = tag_element_text(
        {{"node_id", name}, {"addr", std::to_string(address)}, {"path", name}, {"ua_type", "Float"}, {"write", "1"}},
        true);
    return append_consumer_tag(*this, document_, text, row);
}

std::shared_ptr<tag_prop_c> ua_s::add_new_tag(int row)
{
    return add_tag_for_selected_producer(*this, row);
}

void ua_s::import_tag(TiXmlElement& foreign)
{
    if (!foreign.find_attribute("addr"))
        return;
    tag_import_check check(foreign);
    const int address = check.address();
    std::string id = text_of(foreign, "node_id");
    if (id.empty())
        id = text_of(foreign, "name");
    std::string type = "Float";
    if (foreign.find_attribute("type"))
        type = to_ua_type_name(text_of(foreign, "type"));
    else if (foreign.find_attribute("ua_type"))
        type = text_of(foreign, "ua_type");
    // The flag is a choice of its cell: "0" or "1" as they stand; empty, as
    // the file may hold it, gives the import's default.
    const std::string write = check.text({"write"}, "1", true);
    check.refuse(ua_s_value_refusal(col_ua_type, type));
    check.refuse(ua_s_value_refusal(col_write, write));
    const std::vector<std::pair<const char*, std::string>> fields = {{"node_id", id},
                                                                     {"addr", std::to_string(address)},
                                                                     {"path", node_path(id)},
                                                                     {"ua_type", type},
                                                                     {"write", write}};
    if (check.taken(*this, id, fields))
        append_consumer_tag(*this, document_, tag_element_text(fields, true), -1);
}

bool ua_s::sort_tags(int column, bool ascending)
{
    if (column == 3 || column == 4) {
        if (!bunch())
            return false;
        bunch()->sort_by_text(ascending, column);
        sort_column_ = column;
        return true;
    }
    return column <= 2 && tree_entry_c::sort_tags(column, ascending);
}

void ua_s::reload_config()
{
    // The rows are bound into the document the reload replaces: they go, and
    // the tags of the file read again take their place.
    unsubscribe_tags();
    consumer_c::load_config_file(key_, so_name_, config_file_);
    bind_options();
    load_consumer_tags();
    set_element(document_.find_element("ua_s"));
}

std::shared_ptr<consumer_c> create_ua_s()
{
    return std::make_shared<ua_s>();
}
