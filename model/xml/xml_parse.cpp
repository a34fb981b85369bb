// Reading the text form into the tree: a recursive-descent reader over a
// zero-terminated 8-bit text. It never reads past the terminating zero.
#include <cstdint>
#include <cstring>
#include <new>

#include "model/xml/xml_node.h"
#include "model/xml/xml_parsing.h"

namespace tixml {

namespace {

// Bytes of one UTF-8 character by its lead byte.
int utf8_length(unsigned char lead)
{
    // Thresholds follow UTF-8 lead bytes: 0xE2 gives 3 and 0xF0 gives 4. A byte below 0xC2 (ASCII,
    // or a continuation byte out of place) stands alone as one byte, and so does any byte from
    // 0xF5 up.
    if (lead < 0xC2)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF5)
        return 4;
    return 1;
}

bool is_continuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

// Past one character at p (not at the end). A UTF-8 lead byte takes only the
// continuation bytes that follow it: a stray lead byte never swallows markup.
const char* past_character(const char* p, TiXmlEncoding encoding)
{
    // Outside UTF-8 each byte is one character. Example: a lead 0xE2 followed by '<' moves on only
    // one byte, because the loop stops at the first byte outside 0x80 to 0xBF, so the '<' is still
    // seen as markup.
    const int length = encoding == TIXML_ENCODING_UTF8 ? utf8_length(static_cast<unsigned char>(*p)) : 1;
    ++p;
    for (int i = 1; i < length && is_continuation(static_cast<unsigned char>(*p)); ++i)
        ++p;
    return p;
}

bool is_letter(unsigned char c)
{
    // Every byte from 127 up counts as a letter, so names holding UTF-8 characters are read byte
    // by byte without decoding.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 127;
}

bool is_name_char(unsigned char c)
{
    return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void append_utf8(std::uint32_t code, std::string& out)
{
    // Worked example: code 0xE9 takes the two-byte branch, giving 0xC0 | (0xE9 >> 6) = 0xC3 and
    // then 0x80 | (0xE9 & 0x3F) = 0xA9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    // Larger numbers are no character: they store nothing.
}

struct named_reference {
    const char* text;
    std::size_t length;
    char value;
};

// Matched case-sensitively and only with the closing ';', so '&AMP;' or '&amp' keep their '&' as
// written.
constexpr named_reference named_references[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// p is at "&". Null when a numeric reference is malformed.
const char* read_reference(const char* p, std::string& out)
{
    // p[2] must be non-zero: '&#' at the end of the text falls through to the named table, matches
    // nothing and keeps the '&'. Only a lowercase 'x' marks hex, so '&#X41;' fails on the 'X'.
    if (p[1] == '#' && p[2]) {
        bool hex = p[2] == 'x';
        const char* digits = p + (hex ? 3 : 2);
        if (!*digits)
            return nullptr;
        // The ';' found may lie far ahead, but any byte before it that is not a digit of the base
        // ends the read with null: '&#12 ab;' fails at the space.
        const char* end = std::strchr(digits, ';');
        if (!end)
            return nullptr;
        std::uint32_t code = 0; // wraps: the number is taken modulo 2^32
        for (const char* q = digits; q < end; ++q) {
            unsigned digit;
            char c = *q;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return nullptr;
            // Example: '&#x41;' gives 4 * 16 + 1 = 65, stored as the single byte 'A'.
            code = code * (hex ? 16u : 10u) + digit;
        }
        // Text is UTF-8 throughout: a reference is its character whatever the
        // file declared; keeping only the low byte would change the value.
        append_utf8(code, out);
        return end + 1;
    }
    for (const named_reference& ref : named_references) {
        if (std::strncmp(p, ref.text, ref.length) == 0) {
            out += ref.value;
            return p + ref.length;
        }
    }
    // Not a reference: the "&" is kept as written.
    out += '&';
    return p + 1;
}

// Bytes that need no decoding: plain ASCII other than "&" and the stop byte.
// Runs of them are copied at once; everything else goes through read_char.
inline bool is_plain(unsigned char c, char stop)
{
    // Non-ASCII bytes are left to read_char, so a UTF-8 character is copied whole through
    // past_character.
    return c != 0 && c < 0x80 && c != '&' && c != static_cast<unsigned char>(stop);
}

// Reads up to end_tag (not consumed) without condensing; null when a reference fails.
const char* read_raw_text(const char* p, const char* end_tag, std::string& out, TiXmlEncoding encoding)
{
    // Only the first byte of end_tag is tested per byte, and the full starts_with check runs only
    // where that byte appears. A stop byte that does not begin end_tag goes to read_char and is
    // copied as one character.
    const char stop = end_tag[0];
    while (p && *p && !(*p == stop && starts_with(p, end_tag, false))) {
        const char* run = p;
        while (is_plain(static_cast<unsigned char>(*p), stop))
            ++p;
        if (p != run) {
            out.append(run, static_cast<std::size_t>(p - run));
            continue;
        }
        // A malformed numeric reference makes read_char return null, which ends the loop and is
        // passed back to the caller.
        p = read_char(p, out, encoding);
    }
    return p;
}

// Reads up to the next "<" with white space condensed; null when a reference fails.
const char* read_condensed_text(const char* p, std::string& out, TiXmlEncoding encoding)
{
    // Leading white space is skipped, and a later run of it becomes one space only when more
    // non-white text follows, so trailing white space is dropped: '  a \n b  <' gives 'a b'.
    bool white_space = false;
    p = skip_white_space(p, encoding);
    while (p && *p && *p != '<') {
        auto c = static_cast<unsigned char>(*p);
        if (is_white_space(c)) {
            white_space = true;
            ++p;
            continue;
        }
        if (white_space) {
            out += ' ';
            white_space = false;
        }
        const char* run = p;
        while (is_plain(static_cast<unsigned char>(*p), '<') && !is_white_space(static_cast<unsigned char>(*p)))
            ++p;
        if (p != run)
            out.append(run, static_cast<std::size_t>(p - run));
        else
            p = read_char(p, out, encoding);
    }
    return p;
}

// Takes every byte up to the marker unchanged; the position after the marker,
// or the end of the text when the marker never comes.
const char* read_until(const char* p, const char* marker, std::string& value)
{
    // Without the marker the rest of the text is taken, and the returned pointer rests on the
    // terminating zero, which callers treat as the end of the text rather than as an error.
    const char* end = std::strstr(p, marker);
    if (!end) {
        value.assign(p);
        return p + value.size();
    }
    value.assign(p, static_cast<std::size_t>(end - p));
    return end + std::strlen(marker);
}

// p is just past "<!DOCTYPE": the ">" that ends the document type, skipping
// quoted literals, and inside "[ ... ]" comments and declarations; null when
// the text ends first.
const char* doctype_end(const char* p)
{
    // Quotes are skipped to their partner at any level. '<!--' is only special inside the subset,
    // and a '[' met inside the subset is plain text. Example: in <!DOCTYPE x [<!ENTITY e ">">]>
    // the quoted '>' and the one closing the ENTITY line are passed over, and the last '>' is
    // returned.
    bool subset = false;
    while (*p) {
        const char c = *p;
        if (subset && starts_with(p, "<!--", false)) {
            p = std::strstr(p + 4, "-->");
            if (!p)
                return nullptr;
            // Leaves p on the final '>' of '-->', so the ++p below moves past the whole marker.
            p += 2;
        } else if (c == '"' || c == '\'') {
            // p rests on the closing quote, and the shared ++p steps over it.
            p = std::strchr(p + 1, c);
            if (!p)
                return nullptr;
        } else if (c == '[' && !subset) {
            subset = true;
        } else if (c == ']' && subset) {
            subset = false;
        } else if (c == '>' && !subset) {
            return p;
        }
        ++p;
    }
    return nullptr;
}

} // namespace

const char* skip_white_space(const char* p, TiXmlEncoding encoding)
{
    // Null or empty input gives null. White space that runs to the end gives a pointer to the
    // terminating zero, not null, so callers test for both.
    if (!p || !*p)
        return nullptr;
    for (;;) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        // In UTF-8, the byte-order mark and the other three-byte sequences listed are skipped as
        // if they were white space, wherever they occur between tokens.
        if (encoding == TIXML_ENCODING_UTF8 && u[0] == 0xEF) {
            if ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF))) {
                p += 3;
                continue;
            }
        }
        if (is_white_space(u[0])) {
            ++p;
            continue;
        }
        return p;
    }
}

bool starts_with(const char* p, const char* tag, bool ignore_case)
{
    if (!p || !*p)
        return false;
    // An empty tag matches any non-empty text. Case folding covers ASCII only, so all other bytes
    // must match exactly.
    for (; *tag; ++p, ++tag) {
        if (!*p)
            return false;
        if (ignore_case ? lower(*p) != lower(*tag) : *p != *tag)
            return false;
    }
    return true;
}

const char* read_name(const char* p, std::string& name)
{
    name.clear();
    if (!p || !*p)
        return nullptr;
    auto c = static_cast<unsigned char>(*p);
    // An empty or wrongly started name returns null with name left empty. Digits, '-', '.' and ':'
    // are allowed only after the first byte.
    if (!is_letter(c) && c != '_')
        return nullptr;
    const char* start = p;
    while (*p && is_name_char(static_cast<unsigned char>(*p)))
        ++p;
    name.assign(start, static_cast<std::size_t>(p - start));
    return p;
}

bool is_name(const std::string& text)
{
    std::string name;
    const char* end = read_name(text.c_str(), name);
    // True only when the whole text is one name: '' and 'a b' both give false, since read_name
    // stops at the space.
    return end && name.size() == text.size();
}

const char* read_char(const char* p, std::string& out, TiXmlEncoding encoding)
{
    // The only place references are decoded; every other byte sequence is copied as one character
    // of the encoding.
    if (*p == '&')
        return read_reference(p, out);
    const char* start = p;
    p = past_character(p, encoding);
    out.append(start, static_cast<std::size_t>(p - start));
    return p;
}

} // namespace tixml

using namespace tixml;

void TiXmlParsingData::stamp(const char* now, TiXmlEncoding encoding)
{
    // Stamping only moves forward from the last stamped position, so each byte is counted once
    // however many nodes stamp. A position at or before that point changes nothing.
    if (!now || now <= stamp_)
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(stamp_);
    const auto* end = reinterpret_cast<const unsigned char*>(now);
    while (p < end && *p) {
        // The common case, eight bytes at a time: no control byte, no byte of 128 or more.
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // The test sets a high bit when some byte is below 14 or is 128 or more. A word whose
            // eight bytes all lie between 14 and 127 is therefore counted as eight columns at
            // once, and any other word falls back to the byte-by-byte steps below.
            if (((word - ones * 14) | word) & highs)
                break;
            p += 8;
            column_ += 8;
        }
        // Bytes above '\r' and below 128 count as one column each. Tab, CR, LF and the other low
        // bytes go to the switch, and a zero ends the walk.
        if (p < end && *p > '\r' && *p < 0x80) {
            ++p;
            ++column_;
            continue;
        }
        if (p >= end || !*p)
            break;
        switch (*p) {
        case '\r':
        // CR LF and LF CR count as one line end, and a lone CR or LF counts as one, so two LF make
        // two rows. Columns restart at 0.
        case '\n': {
            unsigned char other = *p == '\r' ? '\n' : '\r';
            ++row_;
            column_ = 0;
            ++p;
            if (*p == other)
                ++p;
            break;
        }
        case '\t':
            // Moves to the next tab stop: with tab_size_ 4, column 5 gives (5 / 4 + 1) * 4 = 8,
            // and column 8 gives 12.
            column_ = (column_ / tab_size_ + 1) * tab_size_;
            ++p;
            break;
        default:
            if (encoding == TIXML_ENCODING_UTF8) {
                // The sequences skip_white_space also skips take no column. Any other UTF-8
                // character counts as one column however many bytes it has.
                if (p[0] == 0xEF && ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)))) {
                    p += 3;
                    break;
                }
                p = reinterpret_cast<const unsigned char*>(past_character(reinterpret_cast<const char*>(p), encoding));
            } else {
                ++p;
            }
            ++column_;
            break;
        }
    }
    // The cursor can end just past now when a CR LF pair or a multi-byte character straddles it,
    // and the next call starts from there.
    stamp_ = reinterpret_cast<const char*>(p);
}

TiXmlNode* TiXmlNode::identify(const char* p, TiXmlEncoding encoding)
{
    p = skip_white_space(p, encoding);
    // The byte after '<' decides the kind, apart from '<?xml' (any case), '<!--' and '<![CDATA['.
    // So '<?other', a stray '</x' and '<!DOCTYPE' all become Unknown nodes.
    if (!p || *p != '<')
        return nullptr;
    TiXmlNode* node;
    auto next = static_cast<unsigned char>(p[1]);
    if (next == '?' && starts_with(p, "<?xml", true)) {
        node = new (std::nothrow) TiXmlDeclaration();
    } else if (next != '!') {
        if (is_letter(next) || next == '_')
            node = new (std::nothrow) TiXmlElement("");
        else
            node = new (std::nothrow) TiXmlUnknown();
    } else if (starts_with(p, "<!--", false)) {
        node = new (std::nothrow) TiXmlComment();
    } else if (starts_with(p, "<![CDATA[", false)) {
        // CDATA becomes a text node marked in advance, so TiXmlText::parse expects the marker.
        auto* text = new (std::nothrow) TiXmlText("");
        if (text)
            text->set_cdata(true);
        node = text;
    } else {
        node = new (std::nothrow) TiXmlUnknown();
    }
    // Running out of memory is reported to the owner document when there is one; the caller sees
    // null and stops.
    if (!node) {
        if (TiXmlDocument* document = owner_document())
            document->set_error(TIXML_ERROR_OUT_OF_MEMORY, nullptr, nullptr, encoding);
        return nullptr;
    }
    // The new node gets its parent here but is not yet a child: callers parse it and then call
    // append_child.
    node->parent_ = this;
    return node;
}

const char* TiXmlDocument::parse(const char* p, TiXmlParsingData* /*previous*/, TiXmlEncoding encoding)
{
    // Every call starts with a clear error, and row and column count from the start of p with this
    // document's tab size.
    clear_error();
    if (!p || !*p) {
        set_error(TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return nullptr;
    }
    TiXmlParsingData data(p, tab_size_);
    data.record(*this);

    // A byte-order mark settles the encoding only when none was given, and write_bom_ makes a save
    // write the mark back.
    if (encoding == TIXML_ENCODING_UNKNOWN && starts_with(p, "\xEF\xBB\xBF", false)) {
        encoding = TIXML_ENCODING_UTF8;
        write_bom_ = true;
    }
    p = skip_white_space(p, encoding);
    if (!p) {
        set_error(TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return nullptr;
    }
    // Each top-level node is appended even when its parse failed; a null p then ends the loop, and
    // the error that node set stands.
    while (p && *p) {
        TiXmlNode* node = identify(p, encoding);
        if (!node)
            break;
        p = node->parse(p, &data, encoding);
        append_child(node);
        // Only a declaration met while the encoding is still unknown decides it. No name, or
        // 'UTF-8' or 'UTF8' in any case, gives UTF-8; anything else, e.g. 'ISO-8859-1', gives the
        // legacy 8-bit reading for the rest of the text.
        if (encoding == TIXML_ENCODING_UNKNOWN) {
            if (const TiXmlDeclaration* declaration = node->as_declaration()) {
                const std::string& name = declaration->encoding();
                bool utf8 = name.empty() || (name.size() == 5 && starts_with(name.c_str(), "UTF-8", true)) ||
                            (name.size() == 4 && starts_with(name.c_str(), "UTF8", true));
                encoding = utf8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY;
            }
        }
        p = skip_white_space(p, encoding);
    }
    // A text whose first non-white byte is not '<' leaves no child and is reported as empty.
    if (!first_child_) {
        set_error(TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, encoding);
        return nullptr;
    }
    return p;
}

const char* TiXmlElement::parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    // A standalone call, made without the caller's data, counts positions from this element's own
    // start with a tab size of 4.
    TiXmlParsingData local(p, 4);
    if (!data)
        data = &local;
    TiXmlDocument* document = owner_document();
    // Errors go only to the owner document; an element outside any document fails silently with
    // null.
    auto fail = [&](int id, const char* at) -> const char* {
        if (document)
            document->set_error(id, at, data, encoding);
        return nullptr;
    };

    p = skip_white_space(p, encoding);
    if (!p)
        return fail(TIXML_ERROR_PARSING_ELEMENT, nullptr);
    data->stamp(p, encoding);
    data->record(*this);
    if (*p != '<')
        return fail(TIXML_ERROR_PARSING_ELEMENT, p);
    // Checked here, not only where content is read, so an empty element
    // past the limit is refused too.
    if (data->depth >= xml_nesting_limit)
        return fail(TIXML_ERROR_READING_ELEMENT_VALUE, p);

    // White space after '<' is allowed, so '< item>' reads the name 'item'. The name is stored in
    // value_.
    const char* name_start = skip_white_space(p + 1, encoding);
    p = read_name(name_start, value_);
    // A name that runs to the end of the text is also a failure, since no '>' can follow it.
    if (!p || !*p)
        return fail(TIXML_ERROR_FAILED_TO_READ_ELEMENT_NAME, name_start);

    while (p && *p) {
        p = skip_white_space(p, encoding);
        if (!p || !*p)
            return fail(TIXML_ERROR_READING_ATTRIBUTES, p);
        // '/' must be followed directly by '>', so '/ >' is refused.
        if (*p == '/') {
            ++p;
            if (*p != '>')
                return fail(TIXML_ERROR_PARSING_EMPTY, p);
            return p + 1;
        }
        if (*p == '>') {
            ++p;
            p = read_value(p, data, encoding);
            // Children are read until '</' or the end of the text; reaching the end inside the
            // element counts as a missing end tag.
            if (!p || !*p)
                return fail(TIXML_ERROR_READING_END_TAG, p);
            // The end tag must be exactly "</name>".
            if (p[0] == '<' && p[1] == '/' && std::strncmp(p + 2, value_.c_str(), value_.size()) == 0 &&
                p[2 + value_.size()] == '>')
                return p + 3 + value_.size();
            // Example with value_ 'item': '</item>' returns the position after it, while '</item
            // >' and '</items>' fail because p[6] is not '>'.
            return fail(TIXML_ERROR_READING_END_TAG, p);
        }

        auto* attribute = new (std::nothrow) TiXmlAttribute();
        if (!attribute)
            return fail(TIXML_ERROR_OUT_OF_MEMORY, p);
        const char* attribute_start = p;
        // Attribute errors go to the document only during this call. The link is dropped
        // afterwards, so other attribute reads, such as a declaration's, report nothing.
        data->attribute_errors = document;
        p = attribute->parse(p, data, encoding);
        data->attribute_errors = nullptr;
        // An attribute that reaches the end of the text fails as well, since the element can no
        // longer be closed.
        if (!p || !*p) {
            delete attribute;
            return fail(TIXML_ERROR_PARSING_ELEMENT, attribute_start);
        }
        if (find_attribute(attribute->name_string())) {
            // A repeated name is an error: reading on would lose the rest of
            // the element, and a later save would write that loss out.
            delete attribute;
            return fail(TIXML_ERROR_READING_ATTRIBUTES, attribute_start);
        }
        append_attribute(attribute);
    }
    return p;
}

const char* TiXmlElement::read_value(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    TiXmlDocument* document = owner_document();
    // Checked again for calls that come straight to the content. The depth rises by one for the
    // children and comes back down on every return.
    if (data->depth >= xml_nesting_limit) {
        if (document)
            document->set_error(TIXML_ERROR_READING_ELEMENT_VALUE, p, data, encoding);
        return nullptr;
    }
    ++data->depth;
    p = skip_white_space(p, encoding);
    while (p && *p) {
        // Handles text not starting with '<'. CDATA starts with '<' and goes through identify
        // below, so a blank CDATA section is kept while blank plain text is dropped.
        if (*p != '<') {
            auto* text = new (std::nothrow) TiXmlText("");
            if (!text) {
                if (document)
                    document->set_error(TIXML_ERROR_OUT_OF_MEMORY, nullptr, nullptr, encoding);
                // A null p ends the loop and adds the general error below, which set_error drops
                // because the out-of-memory error came first.
                p = nullptr;
                break;
            }
            text->parent_ = this;
            // Plain text ends at the next '<'; text that reaches the end of the input returns
            // null, which ends the loop.
            p = text->parse(p, data, encoding);
            // Indentation between elements therefore leaves no text nodes behind.
            if (!text->blank())
                append_child(text);
            else
                delete text;
        } else if (p[1] == '/') {
            --data->depth;
            return p;
        } else {
            TiXmlNode* node = identify(p, encoding);
            // p is at '<' here, so identify returns null only when memory ran out, and it has
            // already reported that.
            if (!node) {
                --data->depth;
                return nullptr;
            }
            p = node->parse(p, data, encoding);
            // Appended even when its parse failed; a null p then ends the loop.
            append_child(node);
        }
        p = skip_white_space(p, encoding);
    }
    --data->depth;
    // Any null from a child adds this error, which is dropped if the document already holds one.
    if (!p && document)
        document->set_error(TIXML_ERROR_READING_ELEMENT_VALUE, nullptr, nullptr, encoding);
    return p;
}

const char* TiXmlAttribute::parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    auto fail = [&](const char* at) -> const char* {
        // Reports only while an element has set attribute_errors. Declaration reads and standalone
        // calls fail silently.
        if (data && data->attribute_errors)
            data->attribute_errors->set_error(TIXML_ERROR_READING_ATTRIBUTES, at, data, encoding);
        return nullptr;
    };
    p = skip_white_space(p, encoding);
    if (!p)
        return nullptr;
    // Without data, no position is recorded.
    if (data) {
        data->stamp(p, encoding);
        data->record(*this);
    }
    // Read into a scratch text that keeps its capacity from one attribute to the next.
    thread_local std::string scratch;
    // The name passes through scratch to set_name, which holds the text shared by every attribute
    // of that name.
    const char* name_start = p;
    p = read_name(p, scratch);
    if (!p || !*p)
        return fail(name_start);
    set_name(scratch);
    // White space is allowed around '=': a = 'x' reads as a='x'.
    p = skip_white_space(p, encoding);
    if (!p || *p != '=')
        return fail(p);
    p = skip_white_space(p + 1, encoding);
    if (!p)
        return fail(p);

    value_.clear();
    if (*p == '\'' || *p == '"') {
        // Without a reference the value is its bytes: taken at once, however long.
        const char* end = std::strchr(p + 1, *p);
        // Example: 'a<b' is taken as the three bytes a, <, b, with no condensing or decoding.
        // 'a&amp;b' contains a '&' and takes the slow path, giving 'a&b'.
        if (end && !std::memchr(p + 1, '&', static_cast<std::size_t>(end - p - 1))) {
            value_.assign(std::string_view(p + 1, static_cast<std::size_t>(end - p - 1)));
            return end + 1;
        }
        const char quote[2] = {*p, 0};
        scratch.clear();
        // Without a closing quote the text is read to its end and p rests on the terminating zero,
        // which the element then reports as a failed attribute.
        p = read_raw_text(p + 1, quote, scratch, encoding);
        value_.assign(scratch);
        // A long value does not stay with the thread.
        if (scratch.capacity() > 65536)
            std::string().swap(scratch);
        if (p && *p)
            ++p; // the closing quote
        return p;
    }
    // An unquoted value is taken byte for byte.
    const char* start = p;
    // Stops at white space, '/' or '>' and decodes nothing, so '&amp;' stays as written; a quote
    // inside the value is refused.
    while (*p && !is_white_space(static_cast<unsigned char>(*p)) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"')
            return fail(p);
        ++p;
    }
    value_.assign(std::string_view(start, static_cast<std::size_t>(p - start)));
    return p;
}

const char* TiXmlText::parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    value_.clear();
    if (data) {
        data->stamp(p, encoding);
        data->record(*this);
    }
    static const char cdata_start[] = "<![CDATA[";
    // Either cdata_ set by identify or a marker found here leads to the CDATA read. A text marked
    // as CDATA that lacks the marker is an error.
    if (cdata_ || starts_with(p, cdata_start, false)) {
        cdata_ = true;
        if (!starts_with(p, cdata_start, false)) {
            if (TiXmlDocument* document = owner_document())
                document->set_error(TIXML_ERROR_PARSING_CDATA, p, data, encoding);
            return nullptr;
        }
        // sizeof counts the terminating zero, so the read starts just past the nine marker bytes.
        // The content is kept byte for byte up to ']]>'.
        return read_until(p + sizeof cdata_start - 1, "]]>", value_);
    }
    // Condensed text must be followed by more input: text running to the end returns null, e.g.
    // 'abc' with no '<' after it.
    p = read_condensed_text(p, value_, encoding);
    if (p && *p)
        return p;
    return nullptr;
}

const char* TiXmlComment::parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    p = skip_white_space(p, encoding);
    if (data && p) {
        data->stamp(p, encoding);
        data->record(*this);
    }
    // starts_with is false for a null p, so input that is empty past white space also gives this
    // error.
    if (!starts_with(p, "<!--", false)) {
        if (TiXmlDocument* document = owner_document())
            document->set_error(TIXML_ERROR_PARSING_COMMENT, p, data, encoding);
        return nullptr;
    }
    // An unterminated comment takes the rest of the text and returns a pointer to the terminating
    // zero.
    return read_until(p + 4, "-->", value_);
}

const char* TiXmlUnknown::parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    p = skip_white_space(p, encoding);
    if (data && p) {
        data->stamp(p, encoding);
        data->record(*this);
    }
    if (!p || *p != '<') {
        if (TiXmlDocument* document = owner_document())
            document->set_error(TIXML_ERROR_PARSING_UNKNOWN, p, data, encoding);
        return nullptr;
    }
    // Matched case-sensitively, so '<!doctype' goes to the plain '>' search below.
    if (starts_with(p, "<!DOCTYPE", false)) {
        // A document type may hold an internal subset whose declarations have
        // ">" of their own: it is kept whole, or refused when it never ends.
        const char* end = doctype_end(p + 9);
        if (!end) {
            if (TiXmlDocument* document = owner_document())
                document->set_error(TIXML_ERROR_PARSING_UNKNOWN, p, data, encoding);
            return nullptr;
        }
        // The value is everything between '<' and the final '>': '<!DOCTYPE x>' keeps '!DOCTYPE
        // x'.
        value_.assign(p + 1, static_cast<std::size_t>(end - p - 1));
        return end + 1;
    }
    // Any other unknown markup ends at its first '>', whatever comes before it.
    return read_until(p + 1, ">", value_);
}

const char* TiXmlDeclaration::parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    p = skip_white_space(p, encoding);
    // The match ignores case; this error carries no position.
    if (!starts_with(p, "<?xml", true)) {
        if (TiXmlDocument* document = owner_document())
            document->set_error(TIXML_ERROR_PARSING_DECLARATION, nullptr, nullptr, encoding);
        return nullptr;
    }
    if (data) {
        data->stamp(p, encoding);
        data->record(*this);
    }
    p += 5;
    version_.clear();
    encoding_.clear();
    standalone_.clear();

    struct field {
        const char* name;
        std::string TiXmlDeclaration::*member;
    };
    static const field fields[] = {
        {"version", &TiXmlDeclaration::version_},
        {"encoding", &TiXmlDeclaration::encoding_},
        {"standalone", &TiXmlDeclaration::standalone_},
    };
    // Trace of <?xml version="1.0"?>: version is read as '1.0' and p stops at '?'. The skip loop
    // passes the '?' and stops at '>', and the next turn returns past it.
    while (p && *p) {
        if (*p == '>')
            return p + 1;
        p = skip_white_space(p, encoding);
        const field* match = nullptr;
        // Names match as prefixes in any case. None of the three is a prefix of another, so at
        // most one matches.
        for (const field& f : fields)
            if (starts_with(p, f.name, true))
                match = &f;
        if (match) {
            // Read without a document, so a malformed value reports nothing.
            TiXmlAttribute attribute;
            p = attribute.parse(p, data, encoding);
            this->*(match->member) = attribute.value_string();
        } else {
            // Unknown words are skipped up to white space or '>'.
            while (p && *p && *p != '>' && !is_white_space(static_cast<unsigned char>(*p)))
                ++p;
        }
    }
    // Reached when the text ends, or an attribute read fails, before '>'.
    return nullptr;
}

TiXmlNode* parse_fragment(TiXmlElement& parent, const char* raw)
{
    // Line ends as a loaded file has them, so the fragment prints back as it reads.
    const std::string normalised = normalise_line_ends(raw, std::strlen(raw));
    // text points into the local copy, which lives only until the return.
    const char* text = normalised.c_str();
    TiXmlNode* node = parent.identify(text, TIXML_ENCODING_UTF8);
    if (!node)
        return nullptr;
    TiXmlParsingData data(text, 4);
    // The parse result is not checked: the node is appended as it stands, and any error stays
    // where its parse reported it.
    node->parse(text, &data, TIXML_ENCODING_UTF8);
    return parent.append_child(node);
}
