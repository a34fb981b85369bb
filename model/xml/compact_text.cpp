/*
 * Keeps a text in one pointer-sized buffer whose lowest bit tells the form apart. When that bit is
 * set, the text sits in place. When it is clear, the buffer holds the address of a malloc'd block:
 * a size_t length, the bytes, then a zero. The readers pick the form from that bit, and assign
 * builds the new form completely before it releases the old one.
 */
#include "model/xml/compact_text.h"

#include <cstdlib>
#include <cstring>
#include <new>

static_assert(sizeof(compact_text) == sizeof(char*));
static_assert(alignof(std::max_align_t) >= 2, "heap blocks must leave the lowest bit free");

char* compact_text::heap() const noexcept
{
    char* p = nullptr;
    // memcpy reads the stored pointer without aliasing the byte array as a char*.
    std::memcpy(&p, bytes_, sizeof p);
    return p;
}

void compact_text::set_small(std::size_t length) noexcept
{
    // The length is at most 6, so the tag is at most (6 << 1) | 1 = 13, and the zero falls on byte
    // 7 at most, the buffer's last.
    bytes_[0] = static_cast<unsigned char>((length << 1) | 1);
    bytes_[1 + length] = 0;
}

const char* compact_text::c_str() const noexcept
{
    if (is_small())
        return reinterpret_cast<const char*>(bytes_ + 1);
    return heap() + sizeof(std::size_t);
}

std::size_t compact_text::size() const noexcept
{
    if (is_small())
        return bytes_[0] >> 1;
    std::size_t length = 0;
    std::memcpy(&length, heap(), sizeof length);
    return length;
}

void compact_text::release() noexcept
{
    if (!is_small())
        std::free(heap());
}

void compact_text::clear() noexcept
{
    release();
    set_small(0);
}

void compact_text::assign(std::string_view text)
{
    if (text.size() <= small_capacity) {
        // The source may lie in this object's own heap block: copy first.
        unsigned char copy[small_capacity] = {};
        if (!text.empty())
            std::memcpy(copy, text.data(), text.size());
        release();
        std::memcpy(bytes_ + 1, copy, small_capacity);
        set_small(text.size());
        return;
    }
    // Guards the size_t sum passed to malloc against wrapping round.
    if (text.size() > static_cast<std::size_t>(-1) - sizeof(std::size_t) - 1)
        throw std::bad_alloc();
    auto* block = static_cast<char*>(std::malloc(sizeof(std::size_t) + text.size() + 1));
    if (!block)
        throw std::bad_alloc();
    const std::size_t length = text.size();
    std::memcpy(block, &length, sizeof length);
    std::memcpy(block + sizeof length, text.data(), length);
    block[sizeof length + length] = 0;
    // Releasing only after the new block is filled keeps the old text when malloc throws, and lets
    // text point into the old block.
    release();
    std::memcpy(bytes_, &block, sizeof block);
}
