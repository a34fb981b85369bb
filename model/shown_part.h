#pragma once
// What a row, a cell or a list shows of a value: a bounded part. The model and
// the files keep the whole text; only what the window copies, measures and
// draws on each paint is cut, so a value of any length costs the window little.
#include <cstddef>
#include <string>
#include <string_view>

// The most bytes of a value a row or a cell shows: wider than any screen, and
// a row holding a long list of addresses stays editable.
inline constexpr std::size_t shown_part_limit = 4096;
// The most names a list of consumers shows.
inline constexpr std::size_t shown_names_limit = 10;

// Whether a row or a cell shows only a part of the value.
bool shown_cut(std::string_view value);
// The value, or its first bytes up to the limit (never half a character)
// with a mark that it is cut and how long it is.
std::string shown_part(std::string_view value);
// The mark after the names shown of a longer list ("… and 7990 more").
std::string more_names_mark(std::size_t more);
// Why a row or a cell that shows a cut value is not edited there.
std::string too_long_to_edit(const std::string& what, std::size_t size);
