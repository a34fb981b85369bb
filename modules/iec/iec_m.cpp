/*
 * Gives the IEC master entries their tag table and tag rules. Each row must carry input_addr and
 * input_comn_addr. A row's pair of those two texts must not repeat within the entry.
 * tag_prop_iec_m checks an edited pair through its owner. iec_m answers that check from pairs_
 * while an import runs, and by scanning every row otherwise. The entry also picks the next free
 * input_addr for inserted rows, turns foreign tags into rows, and sorts the two address columns
 * numerically.
 */
#include "modules/iec/iec_m.h"

#include <cstdlib>
#include <set>

#include "model/log.h"
#include "model/module.h"
#include "model/tag.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "modules/attribute_table.h"
#include "modules/tag_table.h"

namespace {

// Column positions here are what master_column and sort_tags index by: input_addr is column 3 and
// input_comn_addr column 4. The schema is built once, on first call.
const tag_schema& master_schema()
{
    static const tag_schema schema = {
        {"Producer", "producer", column_read_only, tag_column_role::owner_module},
        {"name", "name", column_text, tag_column_role::name},
        {"addr", "addr", column_integer, tag_column_role::address},
        {"input_addr", "input_addr", column_integer, tag_column_role::attribute, "input_addr", true},
        {"input_comn_addr", "input_comn_addr", column_integer, tag_column_role::attribute, "input_comn_addr", true},
        {"COMMAND", "COMMAND", column_choice, tag_column_role::attribute, "COMMAND", false,
         {"C_SC_NA_1", "C_DC_NA_1", "C_RC_NA_1", "C_SE_NA_1", "C_SE_NB_1", "C_SE_NC_1", "C_BO_NA_1", "C_SC_TA_1",
          "C_DC_TA_1", "C_RC_TA_1", "C_SE_TA_1", "C_SE_TB_1", "C_SE_TC_1", "C_BO_TA_1"}},
        {"lo_range", "lo_range", column_text, tag_column_role::attribute, "lo_range"},
        {"hi_range", "hi_range", column_text, tag_column_role::attribute, "hi_range"},
        {"scale", "scale", column_text, tag_column_role::attribute, "scale"},
        {"optional_ack", "optional_ack", column_integer, tag_column_role::attribute, "optional_ack"},
        {"Consumers", "", column_read_only, tag_column_role::consumers},
    };
    return schema;
}

// These values must stay in step with the positions in master_schema.
enum master_column { col_input_addr = 3, col_input_comn_addr = 4 };

const char* const duplicated_pair = "duplicated common_address:address";

// One key for a pair of texts: a cell's text holds no line break.
std::string pair_key(const std::string& common_address, const std::string& address)
{
    // For common address "1" and address "42" the key is "1\n42"; the separator keeps it apart
    // from "14" with "2".
    return common_address + "\n" + address;
}

std::string row_pair_key(tag_prop_c& prop)
{
    // The key function pairs_ uses to index each row.
    return pair_key(prop.value_text(col_input_comn_addr), prop.value_text(col_input_addr));
}

} // namespace

tag_prop_bunch_iec_m::tag_prop_bunch_iec_m() : tag_prop_bunch_table_c(master_schema(), true) {}

tag_prop_iec_m::tag_prop_iec_m(tree_entry_c* module, tree_entry_c* entry, tag_owner_iec_m* owner, tag_c* tag,
                               TiXmlAttribute* addr, TiXmlAttribute* name, TiXmlElement* element)
    : tag_prop_table_c(master_schema(), module, entry, tag, addr, name, element), pair_owner_(owner)
{
}

bool tag_prop_iec_m::validate(int column, const std::string& text, std::string& message)
{
    // Only the two address columns are checked; every other edit is accepted here.
    if (column != col_input_addr && column != col_input_comn_addr)
        return true;
    const std::string address = value_text(col_input_addr);
    const std::string common = value_text(col_input_comn_addr);
    // An unchanged value passes, since otherwise the row would clash with its own pair.
    if (text == (column == col_input_addr ? address : common))
        return true;
    // The new text is paired with the other column's current value. For a row at common 1, address
    // 5, editing the address to 7 checks the pair (1, 7).
    const bool free = column == col_input_addr ? pair_owner_->is_address_pair_free(common, text)
                                               : pair_owner_->is_address_pair_free(text, address);
    if (!free)
        message = duplicated_pair;
    return free;
}

// ---- the entry

iec_m::iec_m() : pairs_(row_pair_key) {}

iec_m::~iec_m()
{
    // An entry releases its producer tags when destroyed.
    release_producer_tags();
}

simp_xpath_c* iec_m::document()
{
    // Gives null when the entry has no owning module; add_new_tag and import_tag then add nothing.
    module_c* module = owning_module();
    return module ? &module->document() : nullptr;
}

void iec_m::load_tags(simp_xpath_c& document, const std::string& entry_path)
{
    load_entry_tags(*this, document, entry_path);
}

int iec_m::next_input_addr()
{
    // Only rows that carry an input_addr attribute count; atoi turns a non-numeric text into 0.
    std::set<int> taken;
    if (bunch())
        for (const auto& prop : bunch()->tag_list)
            if (TiXmlAttribute* attribute = prop->attribute(col_input_addr))
                taken.insert(std::atoi(attribute->value_text()));
    // next_free_number starts its search at 1.
    const int next = next_free_number(taken, 1);
    if (next < 0)
        log_error("%s: can't insert a tag, every input_addr is taken", tag_list_path_text().c_str());
    return next;
}

bool iec_m::is_address_pair_free(const std::string& common_address, const std::string& address)
{
    // While an import runs, the index answers without walking the rows.
    if (pairs_.active())
        return !pairs_.holds(pair_key(common_address, address));
    // Outside an import, the pair is free when no row has both texts.
    return no_row_matches(*this, [&](tag_prop_c& prop) {
        return prop.value_text(col_input_addr) == address && prop.value_text(col_input_comn_addr) == common_address;
    });
}

std::shared_ptr<tag_prop_c> iec_m::create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                   TiXmlAttribute* addr, int address)
{
    // A null element yields no row.
    if (!element)
        return nullptr;
    // A tag lacking either address attribute is logged and left out of the table.
    if (!element->find_attribute("input_addr")) {
        log_error("%s addr=%d attribute \"input_addr\" is mandatory", tag_list_path_text().c_str(), address);
        return nullptr;
    }
    if (!element->find_attribute("input_comn_addr")) {
        log_error("%s attribute addr=%d \"input_comn_addr\" is mandatory", tag_list_path_text().c_str(), address);
        return nullptr;
    }
    // This entry serves both as the row's entry and as its pair owner for validate.
    return std::make_shared<tag_prop_iec_m>(owning_module(), this, this, tag, addr, name, element);
}

std::shared_ptr<tag_prop_c> iec_m::add_new_tag(int row)
{
    simp_xpath_c* doc = document();
    if (!doc)
        return nullptr;
    const int address = new_tag_address(*this);
    // An address of 0 from new_tag_address means no row is added.
    if (address == 0)
        return nullptr;
    // A negative value means every input_addr is taken; the error was already logged.
    const int input_addr = next_input_addr();
    if (input_addr < 0)
        return nullptr;
    // New rows start at common address 1 with an empty COMMAND and optional_ack 0.
    const std::string text = tag_element_text({{"name", "new_tag"},
                                               {"addr", std::to_string(address)},
                                               {"input_addr", std::to_string(input_addr)},
                                               {"input_comn_addr", "1"},
                                               {"COMMAND", ""},
                                               {"optional_ack", "0"}},
                                              true);
    return append_producer_tag(*this, *doc, text, row);
}

void iec_m::import_tag(TiXmlElement& foreign)
{
    // A foreign tag without addr is skipped.
    if (!foreign.find_attribute("addr"))
        return;
    tag_import_check check(foreign);
    const int address = check.address();
    const std::string name = imported_tag_name(foreign);
    std::string command = text_of(foreign, "COMMAND");
    // When COMMAND is empty, a type that is a command identifier is used as the command.
    if (command.empty() && is_command_type(text_of(foreign, "type")))
        command = text_of(foreign, "type");
    // The common address defaults to 1 when the foreign tag has none.
    const std::string common = std::to_string(check.number({"input_comn_addr"}, 1));
    // -1 stands for a tag that came without a number: several may share it
    // until the user gives each its own.
    const bool numbered = check.has({"input_addr", "out_addr"});
    const std::string input = std::to_string(check.number({"input_addr", "out_addr"}, -1));
    const std::string ack = std::to_string(check.number({"optional_ack"}, 0));
    // Only numbered tags are checked, so several -1 tags can be imported together.
    if (numbered && !is_address_pair_free(common, input))
        check.refuse(duplicated_pair);

    simp_xpath_c* doc = document();
    if (!doc)
        return;
    const std::vector<std::pair<const char*, std::string>> fields = {
        {"name", name},
        {"addr", std::to_string(address)},
        {"input_addr", input},
        {"input_comn_addr", common},
        {"COMMAND", command},
        {"optional_ack", ack},
        {"lo_range", text_of(foreign, "lo_range")},
        {"hi_range", text_of(foreign, "hi_range")},
        {"scale", text_of(foreign, "scale")}};
    // The pair enters the index only after the row is appended, so later tags in the same import
    // see it as taken.
    if (check.taken(*this, name, fields) && append_producer_tag(*this, *doc, tag_element_text(fields, false), -1))
        pairs_.add(pair_key(common, input));
}

bool iec_m::sort_tags(int column, bool ascending)
{
    // Producer, name and addr are sorted by the base class.
    if (column >= 0 && column <= 2)
        return tree_entry_c::sort_tags(column, ascending);
    if ((column != col_input_addr && column != col_input_comn_addr) || !bunch())
        return false;
    // Both address columns sort as numbers.
    bunch()->sort_by_number(ascending, column);
    sort_column_ = column;
    return true;
}
