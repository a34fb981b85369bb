// Position mapping between the serialised and the stored module text must stay
// inside both texts whatever they hold and whatever position the validator names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "model/xml/xml_preproc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    std::int32_t line = 0;
    std::int32_t column = 0;
    std::memcpy(&line, data, 4);
    std::memcpy(&column, data + 4, 4);
    const std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
    const std::size_t split = rest.find('\0');
    const std::string serialised = rest.substr(0, split);
    const std::string file_text = split == std::string::npos ? rest : rest.substr(split + 1);
    int line_out = 0;
    int column_out = 0;
    map_position(serialised, file_text, line % 1000, column % 100000, line_out, column_out);
    return 0;
}
