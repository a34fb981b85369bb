// gateway.conf reader: any bytes either fail with a description or read into
// settings and module lines that the writer prints and the reader reads back
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/conf/gateway_conf.h"

namespace {

std::vector<std::string> printable_lines(const std::vector<gateway_module_line>& lines)
{
    std::vector<std::string> out;
    for (const auto& [name, value] : lines)
        if (module_line_reads_back(name, value))
            out.push_back(name + "=" + value + "\n");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    gateway_conf first;
    std::string error;
    if (!read_gateway_conf(text, first, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    // Only printable module lines survive a save; a level text with a line
    // break or "#" would not, and the writer never gets one from the node's list.
    if (first.settings.log_level.find_first_of("#\r\n") != std::string::npos)
        return 0;
    const std::vector<std::string> producers = printable_lines(first.producers);
    const std::vector<std::string> consumers = printable_lines(first.consumers);
    const std::string printed = write_gateway_conf(first.settings, producers, consumers);
    gateway_conf second;
    if (!read_gateway_conf(printed, second, error))
        std::abort();
    if (!(second.settings == first.settings) || printable_lines(second.producers) != producers ||
        printable_lines(second.consumers) != consumers)
        std::abort();
    if (write_gateway_conf(second.settings, producers, consumers) != printed)
        std::abort();
    return 0;
}
