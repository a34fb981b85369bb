// Writing the tree in the text form the device has always received.
#include <cstdio>
#include <cstring>
#include <utility>

#include "model/xml/xml_node.h"
#include "model/xml/xml_parsing.h"
#include "model/xml/whole_file.h"

namespace tixml {

// Appends four blanks per level, so a depth of 2 adds eight blanks; a depth of zero or less adds
// nothing.
void indent(std::string& out, int depth)
{
    for (int i = 0; i < depth; ++i)
        out += "    ";
}

namespace {

// A byte breaks a plain run only when it is a control byte below 32 or one of the five markup
// characters; bytes of 128 and above pass, so multi-byte UTF-8 sequences are copied whole.
inline bool needs_no_escape(unsigned char c)
{
    return c >= 32 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

} // namespace

// Every "&" is escaped, also one that looks like a reference: the value then
// reads back exactly as it was typed.
void encode_string(std::string_view str, std::string& out)
{
    // Digits for the two-digit character reference of a control byte.
    static const char hex[] = "0123456789ABCDEF";
    const std::size_t length = str.size();
    std::size_t i = 0;
    // Each turn copies the longest stretch of plain bytes in one append, or else escapes exactly
    // one byte; "a<b" appends "a", then "&lt;", then "b".
    while (i < length) {
        std::size_t run = i;
        while (run < length && needs_no_escape(static_cast<unsigned char>(str[run])))
            ++run;
        if (run != i) {
            out.append(str, i, run - i);
            i = run;
            continue;
        }
        auto c = static_cast<unsigned char>(str[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // A control byte becomes a hexadecimal reference with exactly two digits: a tab (9)
            // has high nibble 0 and low nibble 9 and is written "&#x09;".
            if (c < 32) {
                out += "&#x";
                out += hex[c >> 4];
                out += hex[c & 15];
                out += ';';
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
}

namespace {

// The byte-order mark and the two non-characters that the reader skips where
// it skips white space.
bool starts_with_skipped_character(const std::string& text, std::size_t at)
{
    // The byte at `at` must be 0xEF and two more bytes must follow it; otherwise no skipped
    // character starts there.
    if (text.size() < at + 3 || static_cast<unsigned char>(text[at]) != 0xEF)
        return false;
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    // In UTF-8, EF BB BF is U+FEFF, EF BF BE is U+FFFE and EF BF BF is U+FFFF.
    return (b1 == 0xBB && b2 == 0xBF) || (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF));
}

} // namespace

// Text content is read back condensed: a blank at either end or after another
// blank is written as a reference, and so is every character the reader skips
// (wherever it stands: text nodes that stand side by side read back as one), so
// the text reads back as it is and prints the same again.
void encode_text(const std::string& text, std::string& out)
{
    // from is the first byte not yet written; each stretch up to a special position is escaped in
    // one call.
    std::size_t from = 0;
    std::size_t content_start = 0; // where a blank would be read as leading
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A skipped character flushes the pending stretch and is written as its reference, and the
        // loop steps over its other two bytes.
        if (starts_with_skipped_character(text, i)) {
            encode_string(std::string_view(text).substr(from, i - from), out);
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            // The reference is chosen from the second and third bytes, matching the three
            // sequences starts_with_skipped_character accepts.
            out += b1 == 0xBB ? "&#xFEFF;" : (b2 == 0xBE ? "&#xFFFE;" : "&#xFFFF;");
            i += 2;
            from = i + 1;
            // A skipped character at the start of content moves the start past it, so a blank
            // right after it still counts as leading: for a byte-order mark followed by " a",
            // content_start goes from 0 to 3 and the blank at 3 becomes "&#x20;".
            if (content_start == i - 2)
                content_start = from;
            continue;
        }
        if (text[i] != ' ')
            continue;
        // A blank stays literal only when it is not leading, not the last byte and not after
        // another blank; in "a  b" the blank at 1 stays and the one at 2 becomes "&#x20;", and the
        // blank of "a " is encoded because i + 1 equals the size.
        const bool kept = i > content_start && i + 1 < text.size() && text[i - 1] != ' ';
        if (kept)
            continue;
        encode_string(std::string_view(text).substr(from, i - from), out);
        out += "&#x20;";
        from = i + 1;
    }
    // Flushes everything after the last special position; text without any is escaped in this one
    // call.
    encode_string(std::string_view(text).substr(from), out);
}

} // namespace tixml

using namespace tixml;

// The value is delimited by ' when it holds a ", otherwise by "; encode_string escapes both quote
// characters, so the value reads back the same under either delimiter.
void TiXmlAttribute::print(std::string& out, int /*depth*/) const
{
    encode_string(*name_, out);
    const std::string_view value = value_.view();
    char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
    out += '=';
    out += quote;
    encode_string(value, out);
    out += quote;
}

// A childless element closes itself. A single text child stays on the line of its tags. Otherwise
// each non-text child starts a new line one level deeper, and the closing tag gets its own
// indented line.
void TiXmlElement::print(std::string& out, int depth) const
{
    indent(out, depth);
    out += '<';
    out += value_;
    for (TiXmlAttribute* attribute = first_attribute(); attribute; attribute = attribute->next_attribute()) {
        out += ' ';
        attribute->print(out, depth);
    }
    if (!first_child_) {
        out += " />";
        return;
    }
    out += '>';
    // In a mixed list no line break is put before a text child, so no breaks are added to the text
    // content.
    if (first_child_ == last_child_ && first_child_->as_text()) {
        first_child_->print(out, depth + 1);
    } else {
        for (TiXmlNode* child = first_child_; child; child = child->next_sibling()) {
            if (!child->as_text())
                out += '\n';
            child->print(out, depth + 1);
        }
        out += '\n';
        indent(out, depth);
    }
    out += "</";
    out += value_;
    out += '>';
}

// CDATA goes on its own indented line, unescaped, with a line feed after it. Plain text is not
// indented, so only the references encode_text writes keep its blanks.
void TiXmlText::print(std::string& out, int depth) const
{
    if (cdata_) {
        out += '\n';
        indent(out, depth);
        out += "<![CDATA[";
        out += value_;
        out += "]]>\n";
    } else {
        encode_text(value_, out);
    }
}

// The comment body is written verbatim between its delimiters, indented to the node's depth.
void TiXmlComment::print(std::string& out, int depth) const
{
    indent(out, depth);
    out += "<!--";
    out += value_;
    out += "-->";
}

// The stored text is written verbatim inside a single pair of angle brackets.
void TiXmlUnknown::print(std::string& out, int depth) const
{
    indent(out, depth);
    out += '<';
    out += value_;
    out += '>';
}

void TiXmlDeclaration::print(std::string& out, int /*depth*/) const
{
    // The fields were read with references decoded, so they are written escaped.
    const std::pair<const char*, const std::string*> fields[] = {
        {"version", &version_}, {"encoding", &encoding_}, {"standalone", &standalone_}};
    // Empty fields are left out, and each written field is followed by a blank, so a declaration
    // with only a version prints as `<?xml version="..." ?>`.
    out += "<?xml ";
    for (const auto& [name, value] : fields) {
        if (value->empty())
            continue;
        out += name;
        out += "=\"";
        encode_string(*value, out);
        out += "\" ";
    }
    out += "?>";
}

void TiXmlDocument::print(std::string& out, int depth) const
{
    // Each top-level node is printed at the given depth and followed by a line feed.
    for (TiXmlNode* child = first_child_; child; child = child->next_sibling()) {
        child->print(out, depth);
        out += '\n';
    }
}

std::string xml_escape(const std::string& text)
{
    std::string out;
    encode_string(text, out);
    return out;
}

// Each line feed becomes CR LF; text after the last line feed is copied without a line end being
// added.
std::string to_file_line_ends(const std::string& text)
{
    std::string out;
    // Reserves one extra byte per 16 as an estimate of the added CRs; the string still grows if
    // there are more line feeds.
    out.reserve(text.size() + text.size() / 16);
    std::size_t at = 0;
    for (;;) {
        std::size_t lf = text.find('\n', at);
        if (lf == std::string::npos) {
            out.append(text, at, std::string::npos);
            return out;
        }
        out.append(text, at, lf - at);
        out += "\r\n";
        at = lf + 1;
    }
}

// Prints the tree, counts its line feeds, and grows the string by one byte per line feed plus
// three for an optional byte-order mark. It then moves each line from the end to its final place,
// so no line is overwritten before it moves. For "a\nb" with a mark the string grows to 7 bytes:
// "b" moves to 6, CR LF goes to 4 and 5, "a" moves to 3, and the mark fills 0 to 2.
std::string TiXmlDocument::file_text() const
{
    std::string text;
    // Reserves one eighth more than text_size_ for the printed text.
    text.reserve(text_size_ + text_size_ / 8);
    print(text, 0);
    // Widened in place, from the end, so a large document needs one buffer only.
    const std::size_t bom = write_bom_ ? 3 : 0;
    std::size_t line_feeds = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
         ++p)
        ++line_feeds;
    std::size_t end = text.size();
    text.resize(end + line_feeds + bom);
    std::size_t write = text.size();
    char* data = text.data();
    while (end > 0) {
        // Searches only [0, end), the part not yet moved.
        const void* found = memrchr(data, '\n', end);
        std::size_t start = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1 : 0;
        std::size_t length = end - start;
        write -= length;
        std::memmove(data + write, data + start, length);
        end = start;
        if (found) {
            data[--write] = '\n';
            data[--write] = '\r';
            // Steps past the line feed just replaced, so the next search ends before it.
            --end;
        }
    }
    // The mark fills the three bytes the resize left free at the front; without a mark, write
    // reaches 0 exactly.
    if (bom)
        std::memcpy(data, "\xEF\xBB\xBF", 3);
    return text;
}

namespace {

// Success needs every byte written, a successful flush and a clear error flag; the stream stays
// open for the caller.
bool write_all(std::FILE* file, const std::string& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0 &&
           !std::ferror(file);
}

} // namespace

bool TiXmlDocument::save_file(const std::string& path) const
{
    return write_whole_file(path, file_text());
}

bool TiXmlDocument::save_file(std::FILE* file) const
{
    // A null stream fails without printing anything.
    return file && write_all(file, file_text());
}

// One node is printed at depth 0 with CR LF line ends, without a byte-order mark and without the
// line feed TiXmlDocument::print adds after each top-level node.
bool print_node_to_file(const TiXmlNode& node, const std::string& path)
{
    std::string body;
    node.print(body, 0);
    return write_whole_file(path, to_file_line_ends(body));
}
