#pragma once
// The tag rows and columns every Modbus module shares, masters and slaves:
// a tag names its Modbus data area, location, value type and write flag.
#include <memory>
#include <string>

#include "model/tag_prop.h"
#include "modules/tag_table.h"

class tag_prop_bunch_modbus_c : public tag_prop_bunch_table_c {
public:
    explicit tag_prop_bunch_modbus_c(bool producer);
};

class tag_prop_bunch_modbus_m : public tag_prop_bunch_modbus_c {
public:
    tag_prop_bunch_modbus_m() : tag_prop_bunch_modbus_c(true) {}
};

class tag_prop_bunch_modbus_s : public tag_prop_bunch_modbus_c {
public:
    tag_prop_bunch_modbus_s() : tag_prop_bunch_modbus_c(false) {}
};

template <typename Base>
class tag_prop_modbus : public tag_prop_table_c<Base> {
public:
    tag_prop_modbus(tree_entry_c* module, tree_entry_c* owner, tag_c* tag, TiXmlAttribute* addr,
                    TiXmlAttribute* name, TiXmlElement* element);
    std::string value_text(int column) override;
    bool validate(int column, const std::string& text, std::string& message) override;
};

extern template class tag_prop_modbus<tag_prop_c>;
extern template class tag_prop_modbus<tag_prop_producer_c>;

// Master rows leave the tag map with their last consumer, as producer rows do.
class tag_prop_modbus_m : public tag_prop_modbus<tag_prop_producer_c> {
public:
    using tag_prop_modbus::tag_prop_modbus;
    bool is_producer_tag() override { return true; }
};

class tag_prop_modbus_s : public tag_prop_modbus<tag_prop_c> {
public:
    using tag_prop_modbus::tag_prop_modbus;
    bool is_producer_tag() override { return false; }
};

enum modbus_column { modbus_col_type = 3, modbus_col_func = 4, modbus_col_location = 5, modbus_col_write = 6 };

// A modbus_location edit: decimal digits with at most one ':' anywhere.
bool is_modbus_location_text(const std::string& text);

// The checks of a loaded tag element: false, after the Errors list names the
// first missing one, when type, func or modbus_location is missing; else the
// element has a write attribute (created empty when it had none).
bool accept_modbus_tag(TiXmlElement& element, const std::string& tag_list_path, int address);

// The sort rules of the Modbus grids: name, producer and func by text,
// address and location by number; type, write and consumers refuse.
bool can_sort_modbus_tags(int column);
bool sort_modbus_rows(tag_prop_bunch_c* bunch, int column, bool ascending);
