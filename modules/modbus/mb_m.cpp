/*
 * Gives the Modbus master entries their tag rows. create_tag_prop turns each data element that
 * accept_modbus_tag admits into a tag_prop_modbus_m row. add_new_tag and add_named_tag append a
 * new producer tag element to the owning module's document, and sorting goes through the shared
 * Modbus row sort.
 */
#include "modules/modbus/mb_m.h"

#include "model/module.h"
#include "model/tag.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "modules/modbus/tag_prop_modbus.h"
#include "modules/tag_table.h"

mb_m::~mb_m()
{
    // The entry's producer tags are released when it is destroyed.
    release_producer_tags();
}

void mb_m::load_tags(simp_xpath_c& document, const std::string& entry_path)
{
    load_entry_tags(*this, document, entry_path);
}

std::shared_ptr<tag_prop_c> mb_m::create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                  TiXmlAttribute* addr, int address)
{
    // A null element, or one accept_modbus_tag rejects for this tag-list path and address, gives
    // no row, and the caller gets nullptr.
    if (!element || !accept_modbus_tag(*element, tag_list_path_text(), address))
        return nullptr;
    return std::make_shared<tag_prop_modbus_m>(owning_module(), this, tag, addr, name, element);
}

std::shared_ptr<tag_prop_c> mb_m::add_named_tag(int address, int row, const std::string& name)
{
    module_c* module = owning_module();
    if (!module)
        return nullptr;
    // Locations are searched here with step 1, where the slaves use 2. A negative result means no
    // location is free, and then no tag is added.
    const int location = next_free_column_number(*this, modbus_col_location, 1, 1, "modbus location");
    if (location < 0)
        return nullptr;
    // The name is escaped and never cut, so the element always says what the user typed.
    const std::string text = tag_element_text({{"name", name},
                                               {"addr", std::to_string(address)},
                                               {"modbus_location", std::to_string(location)},
                                               {"func", "holding_registers"},
                                               {"type", "int16"},
                                               {"write", "0"}},
                                              true);
    return append_producer_tag(*this, module->document(), text, row);
}

std::shared_ptr<tag_prop_c> mb_m::add_new_tag(int row)
{
    const int address = new_tag_address(*this);
    // new_tag_address returns 0 when it has no address to give, and then no tag is made.
    return address == 0 ? nullptr : add_named_tag(address, row, "new_tag_modbus");
}

bool mb_m::can_sort_by(int column)
{
    return can_sort_modbus_tags(column);
}

bool mb_m::sort_tags(int column, bool ascending)
{
    if (!sort_modbus_rows(bunch(), column, ascending))
        return false;
    // The column is remembered only after the sort has succeeded.
    sort_column_ = column;
    return true;
}
