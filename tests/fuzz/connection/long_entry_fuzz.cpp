// A server's long listing line, any bytes: the fields found must be pieces of
// the line, and a line rebuilt from them parses to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connection/sftp_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string entry_size, modified;
    if (!parse_long_entry(line, entry_size, modified))
        return 0;
    if (line.find(entry_size) == std::string::npos || line.find(modified) == std::string::npos)
        std::abort();
    const std::string rebuilt = "-rw-r--r-- 1 owner group " + entry_size + " " + modified + " name";
    std::string size_again, modified_again;
    if (!parse_long_entry(rebuilt, size_again, modified_again) || size_again != entry_size ||
        modified_again != modified)
        std::abort();
    return 0;
}
