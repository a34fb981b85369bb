// Any bytes as a calculator file: the scan ends, every definition has a
// decimal address and an expression ending with its only ";", a second scan
// finds the same, and the definitions written back one a line read back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "modules/scanners/calc_scanner.h"

namespace {

using definitions = std::vector<std::pair<std::string, std::string>>;

definitions scan(const std::string& text)
{
    definitions found;
    calc_scan(text, [&](const std::string& address, const std::string& expression) {
        found.emplace_back(address, expression);
    });
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const definitions found = scan(text);
    std::string printed;
    for (const auto& [address, expression] : found) {
        if (address.empty() || address.find_first_not_of("0123456789") != std::string::npos)
            std::abort();
        if (expression.size() < 2 || expression.find(';') != expression.size() - 1)
            std::abort();
        printed += "$" + address + "=" + expression + "\n";
    }
    if (scan(text) != found)
        std::abort();
    if (scan(printed) != found)
        std::abort();
    return 0;
}
