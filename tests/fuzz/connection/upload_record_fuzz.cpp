// A device's upload record, any bytes: what parses prints to a text that
// parses to the same record, and every name it gives, and every change the
// settle plans from it, is one it may act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "connection/upload_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string token = "0123456789abcdef";
    const auto record = parse_upload_record(text, token);
    if (!record)
        return 0;
    std::set<std::string> names = {upload_record_name(token, false)};
    std::map<std::string, std::string> identities;
    for (const upload_entry& file : record->files) {
        for (const std::string* name : {&file.name, &file.temporary, &file.aside}) {
            if (name->find('/') != std::string::npos || *name == "..")
                std::abort();
            if (!name->empty())
                names.insert(*name);
        }
        identities[file.name] = file.identity;
    }
    // Older records print as this version's and read back the same.
    const std::string printed = print_upload_record(*record);
    const auto again = parse_upload_record(printed, token);
    if (!again || !(*again == *record) || print_upload_record(*again) != printed)
        std::abort();
    for (const upload_change& change : plan_undo(*record, names, upload_record_name(token, false), identities).changes)
        if (!names.count(change.from) || (!change.to.empty() && !names.count(change.to)))
            std::abort();
    return 0;
}
