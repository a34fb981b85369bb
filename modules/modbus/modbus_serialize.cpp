/*
 * Holds the serialize-mode settings shared by the Modbus nodes as static tables. One table holds
 * the property-grid rows for the overall mode and the eight per-type orders. Two attribute lists
 * cover the same eight orders, one with empty values and one with the usual byte orders. Callers
 * join these spans with their own tables, so the order of entries here fixes their place in every
 * joined table.
 */
#include "modules/modbus/modbus_serialize.h"

namespace {

// Every value is empty, so binding creates a missing order as an empty attribute instead of
// filling one in.
const attribute_spec empty_orders[] = {
    {"sm_i16", ""}, {"sm_ui16", ""}, {"sm_i32", ""}, {"sm_ui32", ""},
    {"sm_float", ""}, {"sm_i64", ""}, {"sm_ui64", ""}, {"sm_double", ""},
};

// The 16-bit types take two digits, the 32-bit types and float four, and the 64-bit types and
// double eight.
const attribute_spec default_orders[] = {
    {"sm_i16", "10"},     {"sm_ui16", "10"},       {"sm_i32", "1032"},      {"sm_ui32", "1032"},
    {"sm_float", "1032"}, {"sm_i64", "10325476"}, {"sm_ui64", "10325476"}, {"sm_double", "10325476"},
};

} // namespace

// The first row is the overall mode with its four choices; each later row edits the per-type order
// attribute of the same name.
std::span<const row_spec> serialize_mode_rows()
{
    // Built on first use: other files' tables are made from it.
    static const row_spec mode_rows[] = {
        {"Serialize mode", "Serialize mode", row_kind::choice, "serialize_mode",
         {"common", "little_endian_byte_swap", "big_endian", "big_endian_byte_swap"}},
        {"sm_i16", "Serialize mode for type int16", row_kind::text, "sm_i16"},
        {"sm_ui16", "Serialize mode for type uint16", row_kind::text, "sm_ui16"},
        {"sm_i32", "Serialize mode for type int32", row_kind::text, "sm_i32"},
        {"sm_ui32", "Serialize mode for type uint32", row_kind::text, "sm_ui32"},
        {"sm_float", "Serialize mode for type float", row_kind::text, "sm_float"},
        {"sm_i64", "Serialize mode for type int64", row_kind::text, "sm_i64"},
        {"sm_ui64", "Serialize mode for type uint64", row_kind::text, "sm_ui64"},
        {"sm_double", "Serialize mode for type double", row_kind::text, "sm_double"},
    };
    // The span views a function-local static array, so it stays valid for the rest of the program.
    return mode_rows;
}

std::span<const attribute_spec> empty_serialize_orders()
{
    // The span views a namespace-scope array, valid for the program's lifetime.
    return empty_orders;
}

std::span<const attribute_spec> default_serialize_orders()
{
    // Used where missing orders should be created with a value rather than empty.
    return default_orders;
}
