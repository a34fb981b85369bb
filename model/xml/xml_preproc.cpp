#include "model/xml/xml_preproc.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "model/xml/regular_file.h"
#include "model/xml/renamed_module_text.h"
#include "model/xml/schema_grammars.h"
#include "model/xml/xml_node.h"
#include "model/xml/xerces_text.h"

using namespace xercesc;

namespace {

std::atomic<bool> g_initialised{false};
// Lock order: this mutex, then the grammar cache's (terminating clears the
// cache); the cache never takes this one.
std::mutex g_platform_mutex;

// Entity expansions one module file may make; real files make none.
constexpr XMLSize_t entity_expansion_limit = 10000;

// Whether the text can declare nothing (no DOCTYPE) and is read in an
// encoding that keeps ASCII, "<!DOCTYPE" and "&" among it, as these bytes.
bool plain_ascii_markup(const std::string& text)
{
    if (text.find("<!DOCTYPE") != std::string::npos || text.find('\0') != std::string::npos)
        return false;
    const std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 5, "<?xml") == 0) {
        std::string declaration = text.substr(start, text.find("?>") - start);
        for (char& c : declaration)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t encoding = declaration.find("encoding");
        if (encoding != std::string::npos) {
            const std::size_t quote = declaration.find_first_of("\"'", encoding);
            const std::size_t end = quote == std::string::npos ? quote : declaration.find_first_of("\"'", quote + 1);
            const std::string name = end == std::string::npos ? "" : declaration.substr(quote + 1, end - quote - 1);
            if (name != "utf-8" && name != "us-ascii" && name != "iso-8859-1")
                return false;
        }
    } else if (text.size() > start && text[start] != '<') {
        return false;
    }
    return true;
}

// The parser counts every "&lt;" or "&#252;" as an expansion too, one per
// reference the text holds: a large valid module whose tag names carry markup
// characters passes any fixed bound. Where the text can declare no entity
// every expansion is such a reference, so their number bounds them.
XMLSize_t expansion_limit(const std::string& text)
{
    if (!plain_ascii_markup(text))
        return entity_expansion_limit;
    return std::max<XMLSize_t>(entity_expansion_limit, std::count(text.begin(), text.end(), '&') + XMLSize_t(1));
}

// An XMLCh string that lives as long as the object.
class wide {
public:
    explicit wide(const std::string& text) : text_(XMLString::transcode(text.c_str())) {}
    ~wide() { XMLString::release(&text_); }
    wide(const wide&) = delete;
    wide& operator=(const wide&) = delete;
    operator const XMLCh*() const { return text_; }

private:
    XMLCh* text_;
};

// Reads a file as text: CR LF becomes LF. A folder, a named pipe or anything
// else that is not a readable file answers false instead of throwing out of
// the reader or waiting on it.
bool read_text_file(const std::string& path, std::string& out)
{
    if (!read_regular_file(path, out))
        return false;
    // In place, a run of text at a time: what is moved only ever moves left,
    // out of the part still searched.
    std::size_t kept = 0;
    std::size_t from = 0;
    for (std::size_t cr = out.find("\r\n"); cr != std::string::npos; cr = out.find("\r\n", cr + 1)) {
        std::memmove(out.data() + kept, out.data() + from, cr - from);
        kept += cr - from;
        from = cr + 1;
    }
    std::memmove(out.data() + kept, out.data() + from, out.size() - from);
    out.resize(kept + out.size() - from);
    return true;
}

std::string location(const std::string& kind, const std::string& file, long line, long column)
{
    return kind + " " + file + " line " + std::to_string(line) + ", col " + std::to_string(column);
}

// The end of markup that starts at open and ends at the first close outside
// quotes (and, for a declaration, outside its "[...]" part); npos when none.
std::size_t markup_end(std::string_view text, std::size_t open, bool brackets)
{
    int inside = 0;
    for (std::size_t at = open + 1; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            at = text.find(c, at + 1);
            if (at == std::string_view::npos)
                return at;
        } else if (brackets && c == '[') {
            ++inside;
        } else if (brackets && c == ']') {
            --inside;
        } else if (c == '>' && inside <= 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

// Line and column (in characters) of an offset of text.
void position_of(std::string_view text, std::size_t offset, long& line, long& column)
{
    line = 1;
    column = 1;
    for (std::size_t at = 0; at < offset && at < text.size(); ++at) {
        if (text[at] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[at]) & 0xC0u) != 0x80u) {
            ++column;
        }
    }
}

void add_exception_messages(std::vector<std::string>& messages, const std::string& file, const XMLCh* text)
{
    messages.push_back("\nAn error occurred: '");
    messages.push_back(file);
    messages.push_back("'\n");
    messages.push_back("Exception message is: \n");
    messages.push_back(utf8_of(text));
    messages.push_back("\n");
}

// What the parser reported, kept until the parse is over and the positions
// can be mapped in one walk.
struct report {
    const char* kind;
    bool fatal;
    long line;
    long column;
    std::string text;
};

class collecting_handler : public HandlerBase {
public:
    void warning(const SAXParseException& e) override { add("Warning", false, e); }
    void error(const SAXParseException& e) override { add("Error", false, e); }
    void fatalError(const SAXParseException& e) override { add("Fatal Error", true, e); }
    // Counted only where the handler is set for elements too (a file that
    // declares entities may build its nesting out of them).
    void startElement(const XMLCh* const, AttributeList&) override { ++depth; }
    void endElement(const XMLCh* const) override { --depth; }

    std::vector<report> reports;
    int depth = 0;

private:
    void add(const char* kind, bool fatal, const SAXParseException& e)
    {
        reports.push_back({kind, fatal, static_cast<long>(e.getLineNumber()), static_cast<long>(e.getColumnNumber()),
                           utf8_of(e.getMessage())});
    }
};

// Every external entity, external DTD or schema a file names reads as empty:
// module files come from devices and must not make us open files or sockets.
class no_external_entities : public XMLEntityResolver {
public:
    InputSource* resolveEntity(XMLResourceIdentifier* resource) override
    {
        static const XMLByte nothing[1] = {0};
        static const XMLCh no_id[1] = {0};
        const XMLCh* id = resource && resource->getSystemId() ? resource->getSystemId() : no_id;
        return new MemBufInputSource(nothing, 0, id, false);
    }
};

// One progressive parse of text; reports and library exceptions go to the
// handler and messages. False when the parse could not start.
bool run_parse(SAXParser& parser, const std::string& text, const std::string& file_name, collecting_handler& handler,
               std::vector<std::string>& messages)
{
    no_external_entities resolver;
    SecurityManager security;
    security.setEntityExpansionLimit(expansion_limit(text));
    parser.setLoadExternalDTD(false);
    parser.setSkipDTDValidation(true);
    parser.setDisableDefaultEntityResolution(true);
    parser.setXMLEntityResolver(&resolver);
    parser.setSecurityManager(&security);
    parser.setErrorHandler(&handler);
    try {
        wide system_id(file_name);
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), system_id, false);
        // The text outlives the parse: the reader needs no copy of its own.
        source.setCopyBufToStream(false);
        XMLPScanToken token;
        bool more = false;
        try {
            more = parser.parseFirst(source, token);
            if (!more) {
                messages.push_back("scanFirst() failed\n");
                return false;
            }
        } catch (const OutOfMemoryException&) {
            throw;
        } catch (const XMLException& e) {
            add_exception_messages(messages, file_name, e.getMessage());
        }
        try {
            while (more && handler.depth <= xml_nesting_limit)
                more = parser.parseNext(token);
            if (handler.depth > xml_nesting_limit)
                messages.push_back(file_name + ": elements nested deeper than " +
                                   std::to_string(xml_nesting_limit) + "; the check stopped there\n");
        } catch (const OutOfMemoryException&) {
            throw;
        } catch (const XMLException& e) {
            add_exception_messages(messages, file_name, e.getMessage());
        }
        parser.parseReset(token);
    } catch (const OutOfMemoryException&) {
        messages.push_back("OutOfMemoryException\n");
    } catch (const XMLException& e) {
        add_exception_messages(messages, file_name, e.getMessage());
    }
    return true;
}

// The exact position in the file of a position in the validated text: the
// same line, the column less what renaming added before it.
void exact_position(const std::string& validated, const std::string& file_text, const renamed_module_text* renames,
                    long& line, long& column)
{
    if (!renames || line < 1 || column < 1)
        return;
    std::size_t start = 0;
    for (long l = 1; l < line; ++l) {
        start = validated.find('\n', start);
        if (start == std::string::npos)
            return;
        ++start;
    }
    std::size_t at = start;
    for (long c = 1; c < column && at < validated.size() && validated[at] != '\n'; ++c) {
        ++at;
        while (at < validated.size() && (static_cast<unsigned char>(validated[at]) & 0xC0u) == 0x80u)
            ++at;
    }
    const std::size_t file_at = renames->file_offset(at);
    const std::size_t file_start = renames->file_offset(start);
    long file_column = 1;
    for (std::size_t i = file_start; i < file_at && i < file_text.size(); ++i)
        if ((static_cast<unsigned char>(file_text[i]) & 0xC0u) != 0x80u)
            ++file_column;
    column = file_column;
}

// Messages of a parse: well-formedness problems first, at the file's own
// positions, as a parse of the file itself reports them; then the schema's
// findings, mapped back through the tags.
void add_reports(std::vector<std::string>& messages, const std::vector<report>& reports, const std::string& file_name,
                 const std::string& validated, const std::string& file_text, const renamed_module_text* renames)
{
    for (const report& r : reports) {
        if (!r.fatal)
            continue;
        long line = r.line;
        long column = r.column;
        exact_position(validated, file_text, renames, line, column);
        messages.push_back(location("FatalError", file_name, line, column));
        messages.push_back(r.text);
    }
    position_map map(validated, file_text, renames ? renames->left_out() : std::vector<left_out_run>{});
    for (const report& r : reports) {
        if (r.fatal)
            continue;
        int line = static_cast<int>(r.line);
        int column = static_cast<int>(r.column);
        int mapped_line = 0;
        int mapped_column = 0;
        if (map.map(line, column, mapped_line, mapped_column)) {
            line = mapped_line;
            column = mapped_column;
        }
        messages.push_back(location(r.kind, file_name, line, column));
        messages.push_back(r.text);
    }
}

// A file that is not validated still has its well-formedness problems listed.
void check_well_formed(const std::string& text, const std::string& file_name, std::vector<std::string>& messages)
{
    collecting_handler handler;
    SAXParser parser;
    parser.setValidationScheme(SAXParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setLoadSchema(false);
    if (run_parse(parser, text, file_name, handler, messages))
        add_reports(messages, handler.reports, file_name, text, text, nullptr);
}

} // namespace

std::size_t nested_deeper_than(std::string_view text, int limit)
{
    constexpr auto none = std::string_view::npos;
    auto skip_to = [&](std::size_t from, std::string_view end) {
        const std::size_t at = text.find(end, from);
        return at == none ? none : at + end.size();
    };
    int depth = 0;
    for (std::size_t at = text.find('<'); at != none; at = text.find('<', at)) {
        const std::string_view rest = text.substr(at);
        std::size_t next = none;
        if (rest.starts_with("<!--")) {
            next = skip_to(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = skip_to(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = skip_to(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            next = markup_end(text, at, true);
            next = next == none ? none : next + 1;
        } else if (rest.starts_with("</")) {
            // A stray end tag opens no room for deeper elements.
            depth = std::max(depth - 1, 0);
            next = skip_to(at + 2, ">");
        } else {
            const std::size_t end = markup_end(text, at, false);
            if (end == none)
                return none;
            // An empty element is as deep as one with content, but closes at once.
            if (depth + 1 > limit)
                return at;
            if (text[end - 1] != '/')
                ++depth;
            next = end + 1;
        }
        if (next == none)
            return none;
        at = next;
    }
    return none;
}

std::vector<std::vector<std::string>> parse_repeated_paths(const std::string& text)
{
    std::vector<std::vector<std::string>> paths;
    std::vector<std::string> components;
    std::string current;
    for (char c : text) {
        if (c == '.') {
            components.push_back(current);
            current.clear();
        } else if (c == ' ') {
            components.push_back(current);
            current.clear();
            paths.push_back(components);
            components.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        components.push_back(current);
    if (!components.empty())
        paths.push_back(components);
    return paths;
}

xml_preproc_c::xml_preproc_c(const std::string& schema_name, const std::string& file_name,
                             const std::string& repeated_paths)
{
    if (schema_name.empty())
        return;
    schema_name_ = schema_name;
    file_name_ = file_name;
    repeated_paths_ = parse_repeated_paths(repeated_paths);
}

bool xml_preproc_c::validate(std::vector<std::string>& messages, const std::string& schema_folder) const
{
    messages.clear();
    if (!g_initialised)
        xml_platform_init();
    if (!g_initialised) {
        messages.push_back("XML library not initialised\n");
        return false;
    }
    std::string file_text;
    if (!read_text_file(file_name_, file_text) || file_text.empty())
        return false;
    // Refused before any parse: the validator would take minutes on it.
    if (const std::size_t deep = nested_deeper_than(file_text, xml_nesting_limit); deep != std::string::npos) {
        long line = 0;
        long column = 0;
        position_of(file_text, deep, line, column);
        messages.push_back(location("Error", file_name_, line, column) + ": elements nested deeper than " +
                           std::to_string(xml_nesting_limit) + "; no module file nests so deep, the file is refused\n");
        return false;
    }

    // The grammar first: it tells which values the renamed text may leave out.
    const std::string schema_path = schema_folder + "/" + schema_name_;
    std::error_code error;
    const bool schema_present = std::filesystem::exists(schema_path, error);
    std::shared_ptr<const schema_grammar> grammar;
    if (schema_present)
        grammar = borrow_schema_grammar(schema_path);
    // Every type the grammar holds was looked at, so one an element names by
    // xsi:type leaves the same values free.
    const bool may_leave_out = grammar && grammar->pool && plain_ascii_markup(file_text);
    renamed_module_text renamed(file_text, repeated_paths_,
                                may_leave_out ? grammar->free_text_attributes
                                              : std::set<std::string, std::less<>>{});
    if (renamed.result() != renamed_module_text::renamed) {
        check_well_formed(file_text, file_name_, messages);
        if (renamed.result() == renamed_module_text::wrong_root)
            messages.push_back("Error: root element has wrong name\n");
        return false;
    }
    if (!schema_present) {
        messages.push_back(schema_path + " is absent");
        return false;
    }
    if (!grammar->pool) {
        messages.insert(messages.end(), grammar->messages.begin(), grammar->messages.end());
        return false;
    }

    collecting_handler handler;
    bool started = false;
    {
        SAXParser parser(nullptr, XMLPlatformUtils::fgMemoryManager, grammar->pool.get());
        parser.setValidationScheme(SAXParser::Val_Always);
        parser.cacheGrammarFromParse(false);
        parser.useCachedGrammarInParse(true);
        parser.setDoNamespaces(true);
        parser.setDoSchema(true);
        parser.setHandleMultipleImports(true);
        parser.setValidationSchemaFullChecking(false);
        // The location only names the pooled grammar: no schema is read, not
        // even one the file itself names.
        wide schema_location(std::filesystem::absolute(schema_path, error).string());
        parser.setExternalNoNamespaceSchemaLocation(schema_location);
        parser.setLoadSchema(false);
        // Without a DOCTYPE the schema-only scanner does the same check in
        // about half the time.
        if (!renamed.has_doctype())
            parser.useScanner(XMLUni::fgSGXMLScanner);
        else
            parser.setDocumentHandler(&handler);
        started = run_parse(parser, renamed.text(), file_name_, handler, messages);
    }
    if (started)
        add_reports(messages, handler.reports, file_name_, renamed.text(), file_text, &renamed);
    return started;
}

void xml_platform_init()
{
    std::lock_guard<std::mutex> lock(g_platform_mutex);
    if (g_initialised)
        return;
    try {
        XMLPlatformUtils::Initialize("en_US");
        g_initialised = true;
    } catch (...) {
        // Not reported: a later call tries again.
    }
}

void xml_platform_terminate()
{
    std::lock_guard<std::mutex> lock(g_platform_mutex);
    if (!g_initialised)
        return;
    clear_schema_grammars();
    XMLPlatformUtils::Terminate();
    g_initialised = false;
}

bool xml_platform_initialised()
{
    return g_initialised;
}
