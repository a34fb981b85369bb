// Any bytes as a state_tag option text: the scan ends, its tables agree with
// each other whatever it found, and every address taken is one the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/scanners/state_tag_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    state_tag_tables tables;
    parse_state_tags(text, tables);
    if (tables.address_of_ip.size() != tables.ip_of_address.size() ||
        tables.address_of_ip.size() != tables.addresses.size())
        std::abort();
    for (const auto& [ip, address] : tables.address_of_ip)
        if (tables.ip_of_address.at(address) != ip || ip.find('.') == std::string::npos || address <= 0)
            std::abort();
    // A pair is taken only whole: its address stands in the text as written.
    for (const auto& [ip, address] : tables.address_of_ip)
        if (text.find(std::to_string(address)) == std::string::npos)
            std::abort();
    // The same text scanned again gives the same tables: nothing is kept between calls.
    state_tag_tables again;
    parse_state_tags(text, again);
    if (again.address_of_ip != tables.address_of_ip || again.errors != tables.errors)
        std::abort();
    return 0;
}
