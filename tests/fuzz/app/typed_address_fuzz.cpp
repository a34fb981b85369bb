// Addresses typed into a tag grid: any text reads as 0 (refused) or as a
// positive int, and the stored canonical number reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/tag_edit.h"
#include "model/tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int address = typed_tag_address(text);
    if (address < 0)
        std::abort();
    if (address > 0 && typed_tag_address(std::to_string(address)) != address)
        std::abort();
    // Keys typed one by one into an integer cell: at most one point gets in.
    std::string typed;
    for (char c : text)
        if (tag_integer_key_accepted(typed, static_cast<unsigned char>(c)) && c != 8 && c != 127)
            typed += c;
    if (typed.find('.') != typed.rfind('.'))
        std::abort();
    return 0;
}
