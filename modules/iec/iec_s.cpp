/*
 * Holds the tag side shared by the IEC slave modules: the table columns, the row checks, and
 * adding, importing and sorting rows. Every edit to a row goes through value_refusal. It refuses
 * an out_addr that another row already uses, and a type that is neither in the column's list, nor
 * empty, nor a command identifier. Duplicate lookups use the out_addrs_ index while an import runs
 * and scan the rows otherwise. Each constructor names the tag list path "<type>.data" and installs
 * the slave tag table.
 */
#include "modules/iec/iec_s.h"

#include <cstdlib>
#include <set>

#include "model/log.h"
#include "model/tag.h"
#include "model/type_names.h"
#include "model/xml/xml_node.h"
#include "modules/roots/module_factory.h"

namespace {

// Column positions here are what col_out_addr, col_type and last_edited_column index by; the
// schema is built once.
const tag_schema& slave_schema()
{
    static const tag_schema schema = {
        {"Producer", "producer", column_read_only, tag_column_role::producer_module},
        {"name", "name", column_text, tag_column_role::name},
        {"addr", "addr", column_integer, tag_column_role::address},
        {"out_addr", "out_addr", column_integer, tag_column_role::attribute, "out_addr", true},
        {"type", "type", column_choice, tag_column_role::attribute, "type", false,
         {"M_SP_NA_1", "M_SP_TA_1", "M_DP_NA_1", "M_DP_TA_1", "M_ST_NA_1", "M_ST_TA_1", "M_BO_NA_1", "M_BO_TA_1",
          "M_ME_NA_1", "M_ME_TA_1", "M_ME_NB_1", "M_ME_TB_1", "M_ME_NC_1", "M_ME_TC_1", "M_IT_NA_1", "M_IT_TA_1",
          "M_ME_ND_1", "M_SP_TB_1", "M_DP_TB_1", "M_ST_TB_1", "M_BO_TB_1", "M_ME_TD_1", "M_ME_TE_1", "M_ME_TF_1",
          "M_IT_TB_1", "C_SC_NA_1", "C_DC_NA_1", "C_RC_NA_1", "C_SE_NA_1", "C_SE_NB_1", "C_SE_NC_1", "C_BO_NA_1",
          "C_SC_TA_1", "C_DC_TA_1", "C_RC_TA_1", "C_SE_TA_1", "C_SE_TB_1", "C_SE_TC_1", "C_BO_TA_1"}},
        {"lo_range", "lo_range", column_text, tag_column_role::attribute, "lo_range"},
        {"hi_range", "hi_range", column_text, tag_column_role::attribute, "hi_range"},
        {"scale", "scale", column_text, tag_column_role::attribute, "scale"},
        {"deadband", "deadband", column_text, tag_column_role::attribute, "deadband"},
        {"Consumers", "", column_read_only, tag_column_role::consumers},
    };
    return schema;
}

// out_addr is column 3, type column 4, and deadband, at 8, is the last column validate will
// accept.
constexpr int col_out_addr = 3;
constexpr int col_type = 4;
constexpr int last_edited_column = 8;

// The key function out_addrs_ uses to index each row.
std::string out_addr_key(tag_prop_c& prop)
{
    return prop.value_text(col_out_addr);
}


} // namespace

tag_prop_bunch_iec_s::tag_prop_bunch_iec_s() : tag_prop_bunch_table_c(slave_schema(), false) {}

tag_prop_iec_s::tag_prop_iec_s(iec_s* module, tag_c* tag, TiXmlAttribute* addr, TiXmlAttribute* name,
                               TiXmlElement* element)
    : tag_prop_table_c(slave_schema(), module, module, tag, addr, name, element), slave_(module)
{
}

bool tag_prop_iec_s::validate(int column, const std::string& text, std::string& message)
{
    // Negative columns and the read-only Consumers column are refused outright.
    if (column < 0 || column > last_edited_column)
        return false;
    // An empty refusal text means the value is accepted.
    message = slave_->value_refusal(column, text, this);
    return message.empty();
}

// ---- module

iec_s::iec_s(const std::string& type) : out_addrs_(out_addr_key)
{
    // For type "iec_104_s" this gives key "new_iec_104_s", "iec_104_s.so" and tag path
    // "iec_104_s.data".
    key_ = "new_" + type;
    so_name_ = type + ".so";
    set_tag_list_path(type + ".data");
    set_bunch(std::make_unique<tag_prop_bunch_iec_s>());
}

// The key and shared-object name come from the configuration entry through consumer_c, so only the
// path and table are set here.
iec_s::iec_s(const std::string& type, const module_conf_entry& entry)
    : consumer_c(entry, family_schema(type)), out_addrs_(out_addr_key)
{
    set_tag_list_path(type + ".data");
    set_bunch(std::make_unique<tag_prop_bunch_iec_s>());
}

bool iec_s::is_out_addr_free(const std::string& out_addr)
{
    // While an import runs, the index answers without walking the rows.
    if (out_addrs_.active())
        return !out_addrs_.holds(out_addr);
    // Outside an import, every row is compared by text.
    return no_row_matches(*this, [&](tag_prop_c& prop) { return prop.value_text(col_out_addr) == out_addr; });
}

std::string iec_s::value_refusal(int column, const std::string& text, tag_prop_c* row)
{
    // A row keeping its own value passes; with a null row, as during import, the text is always
    // checked against the others.
    if (column == col_out_addr && !(row && text == row->value_text(col_out_addr)) && !is_out_addr_free(text))
        return "duplicated out_addr";
    // The file takes a type of the list, none, or a master's command identifier.
    if (column == col_type && !text.empty() && !is_command_type(text))
        return column_choice_refusal(slave_schema(), col_type, text, false);
    // Any other column or value is accepted.
    return {};
}

int iec_s::next_out_addr()
{
    std::set<int> taken;
    if (bunch())
        for (const auto& prop : bunch()->tag_list)
            taken.insert(std::atoi(prop->value_text(col_out_addr).c_str()));
    // The search starts at 1; a negative result means none is free.
    const int next = next_free_number(taken, 1);
    if (next < 0)
        log_error("%s: can't insert a tag, every out_addr is taken", tag_list_path_text().c_str());
    return next;
}

std::shared_ptr<tag_prop_c> iec_s::create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                   TiXmlAttribute* addr, int address)
{
    if (!element)
        return nullptr;
    // A tag lacking out_addr or type is logged and left out of the table.
    for (const char* mandatory : {"out_addr", "type"}) {
        if (!element->find_attribute(mandatory)) {
            log_error("%s addr %d attribute \"%s\" is mandatory", tag_list_path_text().c_str(), address, mandatory);
            return nullptr;
        }
    }
    return std::make_shared<tag_prop_iec_s>(this, tag, addr, name, element);
}

std::shared_ptr<tag_prop_c> iec_s::add_named_tag(int address, int row, const std::string& name)
{
    // The tag address comes from the caller; only out_addr is picked here.
    const int out_addr = next_out_addr();
    if (out_addr < 0)
        return nullptr;
    // New rows start as M_SP_NA_1 with range and scale 0.
    const std::string text = tag_element_text({{"name", name},
                                               {"addr", std::to_string(address)},
                                               {"out_addr", std::to_string(out_addr)},
                                               {"type", "M_SP_NA_1"},
                                               {"lo_range", "0"},
                                               {"hi_range", "0"},
                                               {"scale", "0"}},
                                              true);
    return append_consumer_tag(*this, document_, text, row);
}

std::shared_ptr<tag_prop_c> iec_s::add_new_tag(int row)
{
    // The new row is tied to the producer tag currently selected.
    return add_tag_for_selected_producer(*this, row);
}

void iec_s::refresh_tag_row(tag_prop_c& prop, bool redraw, int)
{
    // The row number argument is not used.
    refresh_consumer_row(*this, prop, redraw);
}

void iec_s::import_tag(TiXmlElement& foreign)
{
    if (!foreign.find_attribute("addr"))
        return;
    tag_import_check check(foreign);
    const int address = check.address();
    const std::string name = imported_tag_name(foreign);
    std::string type;
    // type is tried first, then ua_type, each mapped by to_iec_type_id; a command identifier in
    // COMMAND is the last fallback.
    if (!text_of(foreign, "type").empty())
        type = to_iec_type_id(text_of(foreign, "type"));
    else if (!text_of(foreign, "ua_type").empty())
        type = to_iec_type_id(text_of(foreign, "ua_type"));
    if (type.empty() && is_command_type(text_of(foreign, "COMMAND")))
        type = text_of(foreign, "COMMAND");
    // -1 stands for a tag that came without a number: several may share it
    // until the user gives each its own.
    const bool numbered = check.has({"out_addr", "input_addr"});
    // out_addr is preferred over input_addr: a tag with only input_addr "7" gets out_addr "7".
    const std::string out_addr = std::to_string(check.number({"out_addr", "input_addr"}, -1));
    // Only numbered tags are checked, so several -1 tags can be imported together.
    if (numbered)
        check.refuse(value_refusal(col_out_addr, out_addr, nullptr));
    // An empty type passes this check.
    check.refuse(value_refusal(col_type, type, nullptr));

    const std::vector<std::pair<const char*, std::string>> fields = {
        {"name", name},
        {"addr", std::to_string(address)},
        {"out_addr", out_addr},
        {"type", type},
        {"lo_range", text_of(foreign, "lo_range")},
        {"hi_range", text_of(foreign, "hi_range")},
        {"scale", text_of(foreign, "scale")},
        {"deadband", text_of(foreign, "deadband")}};
    // The out_addr enters the index only after the row is appended, so later tags in the same
    // import see it as taken.
    if (check.taken(*this, name, fields) && append_consumer_tag(*this, document_, tag_element_text(fields, false), -1))
        out_addrs_.add(out_addr);
}

bool iec_s::sort_tags(int column, bool ascending)
{
    if (column >= 0 && column <= 2)
        return tree_entry_c::sort_tags(column, ascending);
    if ((column != col_out_addr && column != col_type) || !bunch())
        return false;
    // out_addr sorts as a number, type as text.
    if (column == col_out_addr)
        bunch()->sort_by_number(ascending, column);
    else
        bunch()->sort_by_text(ascending, column);
    sort_column_ = column;
    return true;
}
