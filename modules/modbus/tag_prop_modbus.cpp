/*
 * Implements the tag grid shared by the Modbus masters and slaves. One static eight-column schema
 * serves both the bunches and the rows. The file also holds the per-row display and edit checks,
 * the load-time check of tag elements and the sort rules. The row template is instantiated here
 * for the plain and producer bases that the slave and master rows derive from. Schema columns 3 to
 * 6 must match the modbus_column values in the header.
 */
#include "modules/modbus/tag_prop_modbus.h"

#include <cstdlib>

#include "model/log.h"
#include "model/tag.h"
#include "model/tree_entry.h"
#include "model/xml/xml_node.h"

namespace {

const tag_schema& modbus_schema()
{
    // Column indexes are producer 0, name 1, addr 2, type 3, func 4, modbus_location 5, write 6
    // and consumers 7; validate, the sort rules and modbus_column all rely on this order.
    static const tag_schema schema = {
        {"Producer", "producer", column_read_only, tag_column_role::producer_module},
        {"name", "name", column_text, tag_column_role::name},
        {"addr", "addr", column_integer, tag_column_role::address},
        {"type", "type", column_choice, tag_column_role::attribute, "type", false,
         {"bool", "int8", "uint8", "int16", "uint16", "int32", "uint32", "float", "double", "uint64", "int64",
          "string"}},
        {"func", "func", column_choice, tag_column_role::attribute, "func", false,
         {"coils", "discrete_inputs", "holding_registers", "input_registers"}},
        {"modbus_location", "modbus_location", column_text, tag_column_role::attribute, "modbus_location", true},
        {"write", "write", column_choice, tag_column_role::attribute, "write", false, {"0", "1"}},
        {"Consumers", "", column_read_only, tag_column_role::consumers},
    };
    return schema;
}

} // namespace

// The flag selects a producer (master) bunch or a consumer (slave) bunch over the same schema.
tag_prop_bunch_modbus_c::tag_prop_bunch_modbus_c(bool producer) : tag_prop_bunch_table_c(modbus_schema(), producer)
{
}

template <typename Base>
tag_prop_modbus<Base>::tag_prop_modbus(tree_entry_c* module, tree_entry_c* owner, tag_c* tag, TiXmlAttribute* addr,
                                       TiXmlAttribute* name, TiXmlElement* element)
    : tag_prop_table_c<Base>(modbus_schema(), module, owner, tag, addr, name, element)
{
}

template <typename Base>
std::string tag_prop_modbus<Base>::value_text(int column)
{
    // The producing module's name; a tag without a producer says so.
    if (column == 0 && !(this->tag_ && this->tag_->producer()))
        return "Error";
    // Every other column, and the producer column when a producer exists, shows the base table's
    // text.
    return tag_prop_table_c<Base>::value_text(column);
}

template <typename Base>
bool tag_prop_modbus<Base>::validate(int column, const std::string& text, std::string& message)
{
    // Cleared first so that a true result always comes with an empty message.
    message.clear();
    // The type and func a tag must have, and the write flag the load may have created empty.
    if (column == modbus_col_type || column == modbus_col_func || column == modbus_col_write)
        message = column_choice_refusal(modbus_schema(), column, text, column == modbus_col_write);
    else if (column == modbus_col_location && !is_modbus_location_text(text))
        message = "modbus_location " + text + " must be digits with at most one ':'";
    return message.empty();
}

// Explicit instantiations for the two bases the header declares extern, since the member
// definitions live only in this file.
template class tag_prop_modbus<tag_prop_c>;
template class tag_prop_modbus<tag_prop_producer_c>;

// Example: "12:3" and ":5" pass, "1:2:3" fails at the second colon, "a1" fails, and an empty
// string passes.
bool is_modbus_location_text(const std::string& text)
{
    bool colon = false;
    for (char c : text) {
        if (c == ':' && !colon)
            colon = true;
        else if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool accept_modbus_tag(TiXmlElement& element, const std::string& tag_list_path, int address)
{
    // type is checked apart from the others, with its own message wording; a missing type stops
    // the check before func is looked at.
    if (!element.find_attribute("type")) {
        log_error("%s addr=%d attribute \"type\" is mandatory", tag_list_path.c_str(), address);
        return false;
    }
    // Stops at the first of func and modbus_location that is missing, so only one error is logged
    // per element.
    for (const char* mandatory : {"func", "modbus_location"}) {
        if (!element.find_attribute(mandatory)) {
            log_error("%s attribute addr=%d \"%s\" is mandatory", tag_list_path.c_str(), address, mandatory);
            return false;
        }
    }
    // The element is changed here: a missing write becomes an empty attribute, which validate
    // allows for that column.
    if (!element.find_attribute("write"))
        element.set_attribute("write", "");
    return true;
}

bool can_sort_modbus_tags(int column)
{
    // Allows producer, name, address, func and location; type, write and consumers are refused.
    return (column >= 0 && column <= 2) || column == modbus_col_func || column == modbus_col_location;
}

bool sort_modbus_rows(tag_prop_bunch_c* bunch, int column, bool ascending)
{
    if (!bunch || !can_sort_modbus_tags(column))
        return false;
    // Address and location sort by number, the others by text.
    if (column == 2 || column == modbus_col_location)
        bunch->sort_by_number(ascending, column);
    else
        bunch->sort_by_text(ascending, column);
    return true;
}
