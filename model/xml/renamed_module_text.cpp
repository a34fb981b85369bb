#include "model/xml/renamed_module_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Paths beyond this many are not applied; module types pass one or two.
constexpr std::size_t max_paths = 64;

// Also ends at markup and quote characters, which a name cannot hold: a
// rename must never take one away.
bool ends_name(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>' || c == '<' || c == '"' ||
           c == '\'' || c == '=';
}

bool starts_with(const std::string& s, std::size_t i, std::string_view prefix)
{
    return s.compare(i, prefix.size(), prefix) == 0;
}

// Follows quoted values: markup inside them is text.
struct quotes {
    char open = 0;
    // True when c is markup: outside quotes and not a quote itself.
    bool markup(char c)
    {
        if (open) {
            if (c == open)
                open = 0;
            return false;
        }
        if (c == '"' || c == '\'') {
            open = c;
            return false;
        }
        return true;
    }
};

// The end (one past '>') of a markup declaration such as a DOCTYPE with its
// internal subset; npos when the text ends first.
std::size_t skip_declaration(const std::string& s, std::size_t i)
{
    int depth = 0;
    quotes q;
    for (std::size_t j = i + 2; j < s.size(); ++j) {
        const char c = s[j];
        if (!q.markup(c))
            continue;
        if (c == '<' && starts_with(s, j, "<!--")) {
            const std::size_t end = s.find("-->", j + 4);
            if (end == std::string::npos)
                return end;
            j = end + 2;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            return j + 1;
        }
    }
    return std::string::npos;
}

// The '>' that closes a start tag, quotes respected; npos when there is none.
std::size_t tag_end(const std::string& s, std::size_t j)
{
    quotes q;
    for (; j < s.size(); ++j)
        if (q.markup(s[j]) && s[j] == '>')
            return j;
    return std::string::npos;
}

// The external identifier (SYSTEM or PUBLIC and its literals) of the DOCTYPE
// at i that ends at end; empty when it has none. It is blanked out of the
// text the schema sees: nothing it names is ever read, and a validating parse
// that meets one does not give back all it took for it.
std::pair<std::size_t, std::size_t> external_id_of(const std::string& s, std::size_t i, std::size_t end)
{
    end = std::min(end, s.size());
    auto blank = [&](std::size_t j) {
        while (j < end && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r'))
            ++j;
        return j;
    };
    std::size_t j = blank(i + 9);
    while (j < end && !ends_name(s[j]) && s[j] != '[')
        ++j;
    j = blank(j);
    if (!starts_with(s, j, "SYSTEM") && !starts_with(s, j, "PUBLIC"))
        return {0, 0};
    quotes q;
    std::size_t k = j;
    while (k < end && !(q.markup(s[k]) && (s[k] == '[' || s[k] == '>')))
        ++k;
    return {j, k};
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Valid in any value, and no markup: every tag stays where the file has it.
bool ordinary(char c)
{
    return c >= ' ' && c <= '~' && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'';
}

// Calls add(name, begin, end) for the double-quoted value of each attribute
// of the start tag between from and close; the scan stops at anything that
// is not name="value" or name='value'.
template <typename Add>
void for_each_value(const std::string& s, std::size_t from, std::size_t close, Add add)
{
    std::size_t j = from;
    while (j < close) {
        while (j < close && is_blank(s[j]))
            ++j;
        const std::size_t name_begin = j;
        while (j < close && !ends_name(s[j]))
            ++j;
        const std::string_view name(s.data() + name_begin, j - name_begin);
        while (j < close && is_blank(s[j]))
            ++j;
        if (name.empty() || j >= close || s[j] != '=')
            return;
        ++j;
        while (j < close && is_blank(s[j]))
            ++j;
        if (j >= close || (s[j] != '"' && s[j] != '\''))
            return;
        const std::size_t end = s.find(s[j], j + 1);
        if (end == std::string::npos || end > close)
            return;
        if (s[j] == '"')
            add(name, j + 1, end);
        j = end + 1;
    }
}

struct open_element {
    std::string_view original;
    std::string_view name;  // after every path
    std::uint64_t prefix;   // bit p: this element and its ancestors are path p's leading components
};

} // namespace

renamed_module_text::renamed_module_text(const std::string& s, const std::vector<std::vector<std::string>>& paths,
                                         const std::set<std::string, std::less<>>& free_text)
{
    const std::size_t path_count = std::min(paths.size(), max_paths);
    std::vector<bool> container_found(path_count, false);
    std::vector<open_element> stack;
    std::string_view root_name;
    bool root_seen = false;

    // The new names, one per edit: views into the paths.
    std::vector<std::string_view> new_names;
    auto rename_at = [&](std::size_t offset, std::string_view original, std::string_view name) {
        if (name == original)
            return;
        edits_.push_back({offset, 0, original.size(), name.size()});
        new_names.push_back(name);
    };

    std::pair<std::size_t, std::size_t> external_id{0, 0};
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const void* found = std::memchr(s.data() + i, '<', n - i);
        if (!found)
            break;
        i = static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
        std::size_t next = std::string::npos;
        if (starts_with(s, i, "<!--")) {
            next = s.find("-->", i + 4);
            next = next == std::string::npos ? next : next + 3;
        } else if (starts_with(s, i, "<![CDATA[")) {
            next = s.find("]]>", i + 9);
            next = next == std::string::npos ? next : next + 3;
        } else if (starts_with(s, i, "<?")) {
            next = s.find("?>", i + 2);
            next = next == std::string::npos ? next : next + 2;
        } else if (starts_with(s, i, "<!")) {
            next = skip_declaration(s, i);
            if (starts_with(s, i, "<!DOCTYPE")) {
                has_doctype_ = true;
                external_id = external_id_of(s, i, next);
            }
        } else if (starts_with(s, i, "</")) {
            std::size_t end = i + 2;
            while (end < n && !ends_name(s[end]))
                ++end;
            const std::string_view name(s.data() + i + 2, end - i - 2);
            // A mismatched end tag is the parser's to report; it keeps its name.
            if (!stack.empty()) {
                if (stack.back().original == name)
                    rename_at(i + 2, name, stack.back().name);
                stack.pop_back();
            }
            next = s.find('>', end);
            next = next == std::string::npos ? next : next + 1;
        } else {
            std::size_t end = i + 1;
            while (end < n && !ends_name(s[end]))
                ++end;
            if (end == i + 1) {
                ++i;
                continue;
            }
            const std::string_view original(s.data() + i + 1, end - i - 1);
            const std::size_t depth = stack.size();
            if (depth == 0 && !root_seen) {
                root_seen = true;
                root_name = original;
            }
            const std::uint64_t parent_prefix = depth == 0 ? ~std::uint64_t{0} : stack.back().prefix;
            std::string_view name = original;
            const std::uint64_t prefix =
                follow_repeated_paths(paths, path_count, parent_prefix, depth, name, &container_found);
            rename_at(i + 1, original, name);
            const std::size_t close = tag_end(s, end);
            if (close == std::string::npos)
                break;
            if (!free_text.empty() && close - end > long_run)
                for_each_value(s, end, close, [&](std::string_view attribute, std::size_t b, std::size_t e) {
                    if (e - b < long_run || free_text.find(attribute) == free_text.end())
                        return;
                    for (std::size_t k = b; k < e;) {
                        // A reference's name is no run of its own.
                        if (s[k] == '&') {
                            while (k < e && s[k] != ';')
                                ++k;
                            ++k;
                            continue;
                        }
                        if (!ordinary(s[k])) {
                            ++k;
                            continue;
                        }
                        const std::size_t run = k;
                        while (k < e && ordinary(s[k]))
                            ++k;
                        if (k - run >= long_run) {
                            edits_.push_back({run, 0, k - run, 0, true});
                            new_names.emplace_back();
                        }
                    }
                });
            if (s[close - 1] != '/')
                stack.push_back({original, name, prefix});
            next = close + 1;
        }
        if (next == std::string::npos)
            break;
        i = next;
    }

    if (!root_seen) {
        result_ = no_root;
        return;
    }
    for (std::size_t p = 0; p < path_count; ++p) {
        const std::vector<std::string>& path = paths[p];
        if (path.size() < 2)
            continue;
        if (root_name != path[0]) {
            result_ = wrong_root;
            return;
        }
        // A two-part path would rename the root's own children: never a container.
        if (path.size() == 2 || !container_found[p]) {
            result_ = no_containers;
            return;
        }
    }

    std::size_t size = s.size();
    for (const edit& e : edits_)
        size = size - e.old_length + e.new_length;
    text_.reserve(size);
    std::size_t copied = 0;
    for (std::size_t k = 0; k < edits_.size(); ++k) {
        edit& e = edits_[k];
        text_.append(s, copied, e.file_offset - copied);
        e.text_offset = text_.size();
        text_.append(new_names[k]);
        copied = e.file_offset + e.old_length;
        if (e.left_out)
            left_out_.push_back({e.text_offset, e.file_offset, e.file_offset + e.old_length});
    }
    text_.append(s, copied, std::string::npos);
    // The DOCTYPE comes before any rename, so its offsets are the file's. Line
    // ends and any markup characters stay, so lines and tags stay where they are.
    for (std::size_t k = external_id.first; k < external_id.second && k < text_.size(); ++k)
        if (text_[k] != '\n' && text_[k] != '<' && text_[k] != '>')
            text_[k] = ' ';
    result_ = renamed;
}

std::size_t renamed_module_text::file_offset(std::size_t offset) const
{
    auto after = std::upper_bound(edits_.begin(), edits_.end(), offset,
                                  [](std::size_t value, const edit& e) { return value < e.text_offset; });
    if (after == edits_.begin())
        return offset;
    const edit& e = *(after - 1);
    if (offset < e.text_offset + e.new_length)
        return e.file_offset + std::min(offset - e.text_offset, e.old_length);
    return offset - (e.text_offset + e.new_length) + e.file_offset + e.old_length;
}
