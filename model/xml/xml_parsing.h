#pragma once
// Parser state and the byte-level helpers shared by the parse and print code.
#include <string>
#include <string_view>

#include "model/xml/xml_node.h"

// The cursor of one parse: row and column of the last recorded position.
class TiXmlParsingData {
public:
    TiXmlParsingData(const char* start, int tab_size) : stamp_(start), tab_size_(tab_size) {}

    // Moves the cursor from the last recorded position to now.
    void stamp(const char* now, TiXmlEncoding encoding);
    // Records the cursor as the object's position.
    void record(TiXmlBase& object) const
    {
        object.row_ = row_;
        object.column_ = column_;
    }
    int row() const { return row_; }
    int column() const { return column_; }

    // Elements open around the one being read; deeper input than
    // xml_nesting_limit ends with an error instead of exhausting the stack.
    int depth = 0;
    // Where a malformed attribute is reported; null reports nothing.
    TiXmlDocument* attribute_errors = nullptr;

private:
    const char* stamp_;
    int tab_size_;
    int row_ = 0;
    int column_ = 0;
};

namespace tixml {

inline bool is_white_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Answers null for null or the end of the text; otherwise the first byte that
// is not white space (UTF-8 also skips the byte-order mark and two non-characters).
const char* skip_white_space(const char* p, TiXmlEncoding encoding);

// True when p starts with tag; ignore_case compares A-Z without case.
bool starts_with(const char* p, const char* tag, bool ignore_case);

// Reads a name (a letter or "_", then letters, digits, "_", "-", ".", ":"); null when none.
const char* read_name(const char* p, std::string& name);

// True when the whole text reads back as one name (read_name).
bool is_name(const std::string& text);

// Reads one character (decoding references) and appends it; null when a
// reference is malformed.
const char* read_char(const char* p, std::string& out, TiXmlEncoding encoding);

// Appends str with the markup characters and control bytes escaped.
void encode_string(std::string_view str, std::string& out);
// The same for text content, which the reader condenses.
void encode_text(const std::string& text, std::string& out);

void indent(std::string& out, int depth);

// Line ends become LF: CR LF pairs and lone CRs alike.
std::string normalise_line_ends(const char* text, std::size_t length);
// The same in place.
void normalise_line_ends(std::string& text);

// "%lf" in full (six decimals), however long the number.
std::string format_double(double value);

} // namespace tixml
