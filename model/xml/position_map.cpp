#include "model/xml/position_map.h"

#include <algorithm>
#include <utility>

namespace {

bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

int next_column(int column, char c)
{
    return c == '\t' ? (column + 4) / 4 * 4 : column + 1;
}

// Tag starts: a '<' outside comments that does not open a comment. Inside a
// comment every '<' is passed over; "-->" ends it.
std::vector<std::size_t> tag_starts(const std::string& text)
{
    std::vector<std::size_t> tags;
    bool in_comment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_comment) {
            if (c == '>' && i >= 2 && text[i - 1] == '-' && text[i - 2] == '-')
                in_comment = false;
        } else if (c == '<') {
            if (i + 4 < text.size() && text.compare(i + 1, 3, "!--") == 0)
                in_comment = true;
            else
                tags.push_back(i);
        }
    }
    return tags;
}

std::vector<std::size_t> line_starts(const std::string& text)
{
    std::vector<std::size_t> lines{0};
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
        lines.push_back(i + 1);
    return lines;
}

// Counts the significant characters of a tag: a double quote toggles the
// quoted state and counts; quoted blanks count each; outside quotes a run of
// blanks, tabs and line feeds counts once; everything else counts.
struct significant_walk {
    bool in_quotes = false;
    bool in_run = false;
    int line = 0;
    int column = 0;

    // True when c counts.
    bool step(char c)
    {
        if (continuation(c))
            return false;
        if (c == '\n') {
            const bool counts = !in_run;
            in_run = true;
            column = 0;
            ++line;
            return counts;
        }
        if (c == '"') {
            in_quotes = !in_quotes;
            ++column;
            return true;
        }
        if (c == ' ' || c == '\t') {
            const bool counts = in_quotes || !in_run;
            if (!in_quotes)
                in_run = true;
            column = next_column(column, c);
            return counts;
        }
        in_run = false;
        ++column;
        return true;
    }
};

} // namespace

position_map::position_map(const std::string& validated, const std::string& file_text,
                           std::vector<left_out_run> left_out)
    : validated_(validated), file_(file_text), left_out_(std::move(left_out))
{
}

void position_map::index()
{
    if (indexed_)
        return;
    indexed_ = true;
    validated_tags_ = tag_starts(validated_);
    file_tags_ = &validated_ == &file_ ? validated_tags_ : tag_starts(file_);
    validated_lines_ = line_starts(validated_);
    file_lines_ = line_starts(file_);
}

// The offset at which the column, counted from 1 at the start of the line and
// on across line ends, reaches column - 1; npos when the text ends first.
std::size_t position_map::validated_offset(int line, int column)
{
    const std::size_t line_index = static_cast<std::size_t>(std::max(line, 1) - 1);
    if (line_index >= validated_lines_.size())
        return std::string::npos;
    const long target = static_cast<long>(column) - 1;
    cursor& at = validated_cursor_;
    if (at.start != validated_lines_[line_index] || at.column > target || at.column == 0)
        at = {validated_lines_[line_index], validated_lines_[line_index], 1};
    std::size_t i = at.offset;
    long current = at.column;
    while (i < validated_.size() && current < target) {
        ++i;
        if (i < validated_.size() && !continuation(validated_[i]))
            ++current;
    }
    // Inside a character: go to its first byte.
    while (i < validated_.size() && i > at.start && continuation(validated_[i]))
        --i;
    at.offset = i;
    at.column = static_cast<int>(std::min<long>(current, 1L << 30));
    return i < validated_.size() ? i : std::string::npos;
}

// The column (from 0, tabs to multiples of 4) of offset on the line that
// starts at line_start.
int position_map::file_column(std::size_t offset, std::size_t line_start)
{
    cursor& at = file_cursor_;
    if (at.start != line_start || at.offset > offset)
        at = {line_start, line_start, 0};
    for (std::size_t i = at.offset; i < offset; ++i)
        if (!continuation(file_[i]))
            at.column = next_column(at.column, file_[i]);
    at.offset = offset;
    return at.column;
}

bool position_map::map(int line, int column, int& line_out, int& column_out)
{
    index();
    const std::size_t position = validated_offset(line, column);
    // Tags before the position; when the text ran out, all of them, and the
    // position is the tag start itself.
    const std::size_t tags = position == std::string::npos
                                 ? validated_tags_.size()
                                 : static_cast<std::size_t>(std::lower_bound(validated_tags_.begin(),
                                                                             validated_tags_.end(), position) -
                                                            validated_tags_.begin());
    if (tags == 0 || tags > file_tags_.size())
        return false;
    std::size_t offset = 0;
    if (position != std::string::npos) {
        significant_walk walk;
        const std::size_t from = validated_tags_[tags - 1] + 1;
        auto run = std::lower_bound(left_out_.begin(), left_out_.end(), from,
                                    [](const left_out_run& r, std::size_t at) { return r.at < at; });
        for (std::size_t i = from; i <= position; ++i) {
            for (; run != left_out_.end() && run->at == i; ++run)
                for (std::size_t j = run->file_begin; j < run->file_end && j < file_.size(); ++j)
                    offset += walk.step(file_[j]) ? 1 : 0;
            offset += walk.step(validated_[i]) ? 1 : 0;
        }
    }

    const std::size_t tag = file_tags_[tags - 1];
    const std::size_t line_index =
        static_cast<std::size_t>(std::upper_bound(file_lines_.begin(), file_lines_.end(), tag) - file_lines_.begin()) -
        1;
    significant_walk walk;
    walk.line = static_cast<int>(line_index) + 1;
    walk.column = file_column(tag, file_lines_[line_index]);
    std::size_t counted = 0;
    for (std::size_t j = tag + 1; j < file_.size() && counted < offset; ++j)
        counted += walk.step(file_[j]) ? 1 : 0;
    line_out = walk.line;
    column_out = walk.column;
    return counted >= offset;
}

bool map_position(const std::string& validated, const std::string& file_text, int line_in, int column_in,
                  int& line_out, int& column_out)
{
    position_map map(validated, file_text);
    return map.map(line_in, column_in, line_out, column_out);
}
