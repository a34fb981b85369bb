#pragma once
// The serialize-mode settings every Modbus node carries: one mode for all
// values and a byte order per value type.
#include <span>

#include "modules/attribute_table.h"

// The rows of the mode and of the eight per-type orders.
std::span<const row_spec> serialize_mode_rows();
// The eight per-type orders, created empty when missing.
std::span<const attribute_spec> empty_serialize_orders();
// The eight per-type orders, created with the usual byte orders when missing.
std::span<const attribute_spec> default_serialize_orders();
