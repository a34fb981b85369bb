// A device's upload record, any bytes: what parses prints to a text that
// parses to the same record, and every name it gives is one it may act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connection/upload_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string token = "0123456789abcdef";
    const auto record = parse_upload_record(text, token);
    if (!record)
        return 0;
    for (const upload_entry& file : record->files)
        for (const std::string* name : {&file.name, &file.temporary, &file.aside})
            if (name->find('/') != std::string::npos || *name == "..")
                std::abort();
    const auto again = parse_upload_record(print_upload_record(*record), token);
    if (!again || !(*again == *record) || print_upload_record(*again) != print_upload_record(*record))
        std::abort();
    return 0;
}
