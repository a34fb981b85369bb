/*
 * Cuts a value to at most shown_part_limit bytes for display. shown_part backs the cut off UTF-8
 * continuation bytes, then appends the shared ellipsis and the whole length.
 */
#include "model/shown_part.h"

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

bool utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

bool shown_cut(std::string_view value)
{
    return value.size() > shown_part_limit;
}

std::string shown_part(std::string_view value)
{
    if (!shown_cut(value))
        return std::string(value);
    // A cut inside a character would make the whole text unreadable to the toolkit.
    std::size_t end = shown_part_limit;
    // value[end] is in range because the size exceeds the limit. If byte 4096 continues a
    // character that began at 4095, end stops at 4095 and that character is left out whole.
    while (end > 0 && utf8_continuation(value[end]))
        --end;
    std::string part(value.substr(0, end));
    part += ellipsis;
    // A 5000-byte value ends "… (5000 bytes)".
    part += " (" + std::to_string(value.size()) + " bytes)";
    return part;
}

std::string more_names_mark(std::size_t more)
{
    return std::string(ellipsis) + " and " + std::to_string(more) + " more";
}

std::string too_long_to_edit(const std::string& what, std::size_t size)
{
    return "The " + what + " value is " + std::to_string(size) + " bytes long, too long to edit here: it shows its first " +
           std::to_string(shown_part_limit) + " bytes and its file keeps it whole; nothing was changed";
}
