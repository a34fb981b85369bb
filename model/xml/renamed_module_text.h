#pragma once
// A module file's text as the schema sees it: the numbered children of every
// repeated path (port1, port2, …) carry the path's single name (port). Made by
// one scan of the text that rewrites only element names, so lines, tags and
// everything else stay where the file has them and positions map back cheaply.
// Long runs of ordinary characters in values that any text may fill can be
// left out: the validator then reads a few bytes of them, not megabytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/xml/position_map.h"

// One element of the renaming walk, at depth under a parent that follows the
// repeated paths whose bits parent_prefix holds (all bits at the root): the
// bits of the paths it follows in turn. name becomes the name the validation
// gives it; found, when given, marks each path whose container it is.
inline std::uint64_t follow_repeated_paths(const std::vector<std::vector<std::string>>& paths, std::size_t count,
                                           std::uint64_t parent_prefix, std::size_t depth, std::string_view& name,
                                           std::vector<bool>* found = nullptr)
{
    std::uint64_t prefix = 0;
    for (std::size_t p = 0; p < count; ++p) {
        const std::vector<std::string>& path = paths[p];
        if (path.size() < 2 || !((parent_prefix >> p) & 1u))
            continue;
        if (depth + 1 < path.size()) {
            if (name == path[depth]) {
                prefix |= std::uint64_t{1} << p;
                if (found && depth + 2 == path.size())
                    (*found)[p] = true;
            }
        } else if (depth + 1 == path.size()) {
            name = path.back();
        }
    }
    return prefix;
}

class renamed_module_text {
public:
    enum outcome {
        renamed,         // text() is ready for validation
        no_root,         // no element at all
        wrong_root,      // the root is not the paths' first component
        no_containers,   // a path reaches no container: the file is not validated
    };

    // A run of at least this many ordinary characters (printable ASCII but
    // markup, "&" and quotes) in a double-quoted value of an attribute named in
    // free_text is left out of text(). Only for a text that can declare
    // nothing and keeps ASCII as these bytes.
    static constexpr std::size_t long_run = 4096;

    // repeated_paths as parse_repeated_paths gives them; the paths are taken
    // in order, so a later path sees the names an earlier one gave.
    renamed_module_text(const std::string& file_text, const std::vector<std::vector<std::string>>& repeated_paths,
                        const std::set<std::string, std::less<>>& free_text = {});

    outcome result() const { return result_; }
    // Whether the text has a DOCTYPE (which only the full parser reads).
    bool has_doctype() const { return has_doctype_; }
    const std::string& text() const { return text_; }
    // Releases the text once it has been validated.
    void clear_text() { std::string().swap(text_); }

    // The runs left out, in text order.
    const std::vector<left_out_run>& left_out() const { return left_out_; }

    // The byte offset in the file text of a byte offset in text(); an offset
    // inside a renamed name lands inside the original name (or at its end),
    // the offset a run was left out at on the run's end.
    std::size_t file_offset(std::size_t offset) const;

private:
    struct edit {
        std::size_t file_offset;  // start of the original name or of a run left out
        std::size_t text_offset;  // start of the new name in text()
        std::size_t old_length;
        std::size_t new_length;
        bool left_out = false;
    };

    outcome result_ = no_root;
    bool has_doctype_ = false;
    std::string text_;
    std::vector<edit> edits_;
    std::vector<left_out_run> left_out_;
};
