/*
 * Tag side of the Modbus slaves. The constructors set the key, shared object and tag-list path
 * from the type name and install a Modbus slave bunch. create_tag_prop admits data elements as
 * tag_prop_modbus_s rows, add_named_tag appends a consumer tag element to the module's own
 * document, and sorting uses the shared Modbus sort.
 */
#include "modules/modbus/mb_s.h"

#include "model/tag.h"
#include "model/xml/xml_node.h"
#include "modules/modbus/tag_prop_modbus.h"
#include "modules/roots/module_factory.h"
#include "modules/tag_table.h"

mb_s::mb_s(const std::string& type)
{
    // For the type "modbus_rtu_s" this gives the key "new_modbus_rtu_s", the shared object
    // "modbus_rtu_s.so" and the tag-list path "modbus_rtu_s.data".
    key_ = "new_" + type;
    so_name_ = type + ".so";
    set_tag_list_path(type + ".data");
    set_bunch(std::make_unique<tag_prop_bunch_modbus_s>());
}

mb_s::mb_s(const std::string& type, const module_conf_entry& entry)
    : consumer_c(entry, family_schema(type))
{
    set_tag_list_path(type + ".data");
    set_bunch(std::make_unique<tag_prop_bunch_modbus_s>());
}

void mb_s::load_own_file()
{
    // The qualified call runs module_c's load_config_file directly rather than any override. It
    // uses the key, shared object and file this module already holds.
    module_c::load_config_file(key_, so_name_, config_file_);
}

std::shared_ptr<tag_prop_c> mb_s::create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                  TiXmlAttribute* addr, int address)
{
    if (!element || !accept_modbus_tag(*element, tag_list_path_text(), address))
        return nullptr;
    return std::make_shared<tag_prop_modbus_s>(this, this, tag, addr, name, element);
}

std::shared_ptr<tag_prop_c> mb_s::add_named_tag(int address, int row, const std::string& name)
{
    // A slave's first tag takes location 0, the next ones two above the
    // highest (a float is two registers), by the rule every family shares.
    int location = 0;
    if (bunch() && !bunch()->tag_list.empty())
        location = next_free_column_number(*this, modbus_col_location, 2, 2, "modbus location");
    if (location < 0)
        return nullptr;
    // The name is escaped and never cut, so the element always says what the user typed.
    const std::string text = tag_element_text({{"name", name},
                                               {"addr", std::to_string(address)},
                                               {"modbus_location", std::to_string(location)},
                                               {"type", "float"},
                                               {"func", "holding_registers"},
                                               {"write", "1"}},
                                              true);
    return append_consumer_tag(*this, document_, text, row);
}

std::shared_ptr<tag_prop_c> mb_s::add_new_tag(int row)
{
    return add_tag_for_selected_producer(*this, row);
}

void mb_s::refresh_tag_row(tag_prop_c& prop, bool redraw, int)
{
    // The column is ignored, and the consumer row is refreshed as a whole.
    refresh_consumer_row(*this, prop, redraw);
}

bool mb_s::can_sort_by(int column)
{
    return can_sort_modbus_tags(column);
}

bool mb_s::sort_tags(int column, bool ascending)
{
    if (!sort_modbus_rows(bunch(), column, ascending))
        return false;
    // The column is kept only when the sort has succeeded.
    sort_column_ = column;
    return true;
}
