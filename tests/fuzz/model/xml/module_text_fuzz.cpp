// Renaming the numbered children of any text, and leaving out long runs of
// free values, keeps every tag and line where it was, maps every offset back
// inside the file, and lets positions anywhere in the renamed text be carried
// back without leaving either text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "model/xml/position_map.h"
#include "model/xml/renamed_module_text.h"
#include "model/xml/xml_preproc.h"

namespace {

std::size_t count(const std::string& text, char c)
{
    std::size_t n = 0;
    for (char x : text)
        n += x == c ? 1 : 0;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto paths = parse_repeated_paths("m.ports.port m.ports.port.links.link m.hosts.host");
    static const std::set<std::string, std::less<>> free_text{"a", "b"};
    // A byte 1 stands for a run as long as those left out of free values.
    std::string file;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 1)
            file.append(renamed_module_text::long_run, 'r');
        else
            file += static_cast<char>(data[i]);
    }
    renamed_module_text renamed(file, paths, free_text);
    if (renamed.result() != renamed_module_text::renamed)
        return 0;
    const std::string& text = renamed.text();
    if (count(text, '<') != count(file, '<') || count(text, '\n') != count(file, '\n') ||
        count(text, '>') != count(file, '>'))
        std::abort();
    std::size_t previous = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const std::size_t offset = renamed.file_offset(i);
        if (offset > file.size() || offset < previous)
            std::abort();
        previous = offset;
    }
    position_map map(text, file, renamed.left_out());
    int line = 0;
    int column = 0;
    // A renamed name can be longer than the file's ("p2" under a repeated
    // container becomes "port"), so the columns come from the renamed text.
    for (std::size_t i = 0; i < text.size() && i < 64; ++i)
        map.map(1 + static_cast<int>(count(text.substr(0, i), '\n')), 1 + static_cast<unsigned char>(text[i]), line,
                column);
    return 0;
}
