/*
 * Provides the ten-column table that every PROFIBUS tag property shares. It supplies the choice
 * lists for bit indexes and data types and routes cell validation to the owning device's
 * tag_owner_pb checks. It also builds the text of a new tag, with default offsets placed after the
 * largest offset already used on each side. Of the four checks, only the input offset check tests
 * its text here; the others accept anything unless a device overrides them.
 */
#include "modules/profibus/tag_prop_pb.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "model/tag.h"
#include "model/tree_entry.h"
#include "model/xml/xml_node.h"

namespace {

// Choices for both bit-index columns: a blank one first, then bits 0 to 7.
const std::vector<std::string> bit_indexes = {"", "0", "1", "2", "3", "4", "5", "6", "7"};
// Choices for both type columns; date and time_of_date have sizes in type_sizes but are not
// offered here.
const std::vector<std::string> data_types = {"",       "bool",   "int8",  "int16",  "int32",       "uint8",
                                             "uint16", "uint32", "float", "string", "octet_string"};

struct type_size {
    std::string_view type;
    int size;
};

// Byte sizes looked up by next_pb_offset; the strings count 0, so a tag after a string would start
// at the string's own offset.
const type_size type_sizes[] = {
    {"bool", 1},   {"int8", 1},   {"int16", 2},  {"int32", 4},  {"uint8", 1},        {"uint16", 2},
    {"uint32", 4}, {"float", 4},  {"string", 0}, {"date", 7},   {"octet_string", 0}, {"time_of_date", 4},
};

} // namespace

// strtol skips leading blanks and takes an optional sign, and any unparsed tail is allowed. So "
// 7" and "12abc" pass while "x1" fails, and a number too large for long still passes because its
// digits are consumed.
bool tag_owner_pb::check_input_offset(const std::string& text)
{
    if (text.empty())
        return true;
    char* end = nullptr;
    errno = 0;
    std::strtol(text.c_str(), &end, 10);
    return end != text.c_str();
}

// This and the two checks below accept any text, so only a device that overrides them restricts
// these columns.
bool tag_owner_pb::check_input_bit_index(const std::string&, const std::string&)
{
    return true;
}

bool tag_owner_pb::check_output_offset(const std::string&)
{
    return true;
}

bool tag_owner_pb::check_output_bit_index(const std::string&, const std::string&)
{
    return true;
}

// Built once on first call. Row order fixes the column numbers: 0 producer, 1 name, 2 addr, 3 to 8
// as in pb_column, and 9 consumers. Moving a row shifts every index that validate and
// next_pb_offset callers use.
const tag_schema& pb_schema()
{
    static const tag_schema schema = {
        {"Producer", "producer", column_read_only, tag_column_role::producer_module},
        {"name", "name", column_text, tag_column_role::name},
        {"addr", "addr", column_integer, tag_column_role::address},
        {"input_offset", "input_offset", column_text, tag_column_role::attribute, "input_offset"},
        {"input_bit_index", "input_bit_index", column_choice, tag_column_role::attribute, "input_bit_index", false,
         bit_indexes},
        {"input_type", "input_type", column_choice, tag_column_role::attribute, "input_type", false, data_types},
        {"output_offset", "output_offset", column_text, tag_column_role::attribute, "output_offset"},
        {"output_bit_index", "output_bit_index", column_choice, tag_column_role::attribute, "output_bit_index",
         false, bit_indexes},
        {"output_type", "output_type", column_choice, tag_column_role::attribute, "output_type", false, data_types},
        {"Consumers", "", column_read_only, tag_column_role::consumers},
    };
    return schema;
}

tag_prop_pb::tag_prop_pb(tree_entry_c* module, tree_entry_c* owner, tag_owner_pb* checks, tag_c* tag,
                         TiXmlAttribute* addr, TiXmlAttribute* name, TiXmlElement* element)
    : tag_prop_table_c(pb_schema(), module, owner, tag, addr, name, element), checks_(checks)
{
}

std::string tag_prop_pb::value_text(int column)
{
    if (column == 0) {
        // Column 0 shows the name of the producer's module; "Error" is shown when the tag,
        // producer, module or name is missing.
        tag_prop_c* producer = tag_ ? tag_->producer() : nullptr;
        const std::string* name = producer && producer->module() ? producer->module()->name() : nullptr;
        return name ? *name : "Error";
    }
    return tag_prop_table_c::value_text(column);
}

bool tag_prop_pb::validate(int column, const std::string& text, std::string& message)
{
    // With no checks object, every edit is accepted.
    if (!checks_)
        return true;
    switch (column) {
    case pb_col_input_offset:
        if (checks_->check_input_offset(text))
            return true;
        // Column 1 is the tag's name, so the message names the tag being edited.
        message = "tag " + value_text(1) + " input_offset \"" + text + "\" must be empty or start with a number";
        return false;
    // Bit-index checks also receive the current offset text of the same side, so the two can be
    // judged together.
    case pb_col_input_bit_index: return checks_->check_input_bit_index(value_text(pb_col_input_offset), text);
    case pb_col_output_offset: return checks_->check_output_offset(text);
    case pb_col_output_bit_index: return checks_->check_output_bit_index(value_text(pb_col_output_offset), text);
    default: return true;
    }
}

// Exact, case-sensitive linear match against type_sizes.
int pb_type_size(const std::string& type)
{
    for (const type_size& entry : type_sizes)
        if (entry.type == type)
            return entry.size;
    return 0;
}

// Example: offsets 0 (int16), 4 (int32) and 4 (bool) give best 4 from the first row holding 4,
// with size 4, so the result is 8.
long long next_pb_offset(tag_prop_bunch_c* bunch, int offset_column, int type_column)
{
    long long best = -1;
    int size = 1;
    if (bunch) {
        for (const auto& prop : bunch->tag_list) {
            TiXmlAttribute* offset = prop->attribute(offset_column);
            if (!offset)
                continue;
            const long long value = offset->int_value();
            if (value > best) {
                best = value;
                // The size comes from the row holding the largest offset, not from the last row
                // scanned.
                size = pb_type_size(prop->value_text(type_column));
            }
        }
    }
    // 64 bits: an offset near the top of int must not wrap to a negative one.
    return best + size;
}

// Both sides default to type bool with a blank bit index. For example, (5, 8, 0) gives addr="5"
// input_offset="8" output_offset="0".
std::string pb_tag_text(int address, long long input_offset, long long output_offset)
{
    return "<tag addr=\"" + std::to_string(address) + "\" input_offset=\"" + std::to_string(input_offset) +
           "\" input_bit_index=\"\" input_type=\"bool\" output_offset=\"" + std::to_string(output_offset) +
           "\" output_bit_index=\"\" output_type=\"bool\" />";
}
