#pragma once
// The text of one attribute value in eight bytes: up to six bytes are held in
// place, longer texts in one heap block that carries its length. Files hold
// hundreds of thousands of short values, which a std::string would triple.
#include <cstddef>
#include <string>
#include <string_view>

class compact_text {
public:
    compact_text() noexcept { set_small(0); }
    ~compact_text() { release(); }
    compact_text(const compact_text&) = delete;
    compact_text& operator=(const compact_text&) = delete;

    // Zero-terminated; embedded zero bytes are kept and counted by size().
    const char* c_str() const noexcept;
    std::size_t size() const noexcept;
    std::string_view view() const noexcept { return {c_str(), size()}; }
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return size() == 0; }

    // Throws std::bad_alloc and keeps the old text when memory ran out.
    void assign(std::string_view text);
    void clear() noexcept;

private:
    static constexpr std::size_t small_capacity = 6;
    bool is_small() const noexcept { return (bytes_[0] & 1) != 0; }
    void set_small(std::size_t length) noexcept;
    char* heap() const noexcept;
    void release() noexcept;

    // Small: byte 0 is (length << 1) | 1, then the bytes and a zero. Heap: a
    // pointer (aligned, so its lowest bit is clear) to the length and bytes.
    alignas(char*) unsigned char bytes_[sizeof(char*)];
};
