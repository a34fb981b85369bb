#pragma once
// The PLC route on the real handler: one CZEVIzuduzu, created with no log
// file, and the relay that turns its scan answers into scan_answer records.
#include <memory>

#include "connection/plc_route.h"

// A route factory that makes a new handler each time.
plc_route_factory plc_handler_routes();
// UTF-16 to UTF-8, at most limit code units; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const char16_t* text, std::size_t limit = 4096);
