/*
 * Test helpers that check module XML files three ways: by running the program's own validation on
 * a copy of the text, by loading a schema as a grammar under full constraint checking, and by
 * parsing a file without validation to collect the attributes of its "tag" elements. A validator
 * brackets the XML library's platform setup and teardown, but only when nothing else has set it
 * up, so the parser-based checks run while one is alive. Parser problems go through a collecting
 * handler that appends a location line followed by the library's text. Free functions map a module
 * type to its repeated-element paths and to its schema in the source tree.
 */
#include "xml_schemas/schema_check.h"

#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "support/source_tree.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace schema_check {
namespace {

using namespace xercesc;

// Converts library text to a UTF-8 std::string; a null pointer gives an empty string.
std::string narrow(const XMLCh* text)
{
    if (text == nullptr)
        return {};
    TranscodeToStr utf8(text, "UTF-8");
    // The returned std::string copies the transcoder's buffer before utf8 is destroyed at the end
    // of the function.
    return reinterpret_cast<const char*>(utf8.str());
}

// Owns a string transcoded into the library's wide form.
class wide {
public:
    explicit wide(const std::string& text) : text_(XMLString::transcode(text.c_str())) {}
    // Copying is deleted so that the transcoded buffer is released exactly once.
    ~wide() { XMLString::release(&text_); }
    wide(const wide&) = delete;
    wide& operator=(const wide&) = delete;
    const XMLCh* get() const { return text_; }

private:
    XMLCh* text_;
};

// Collects "kind file line L, col C" and the library's text for every problem.
class collecting_handler : public HandlerBase {
public:
    collecting_handler(std::vector<std::string>& messages, std::string file, const char* error_kind,
                       const char* fatal_kind)
        : messages_(messages), file_(std::move(file)), error_kind_(error_kind), fatal_kind_(fatal_kind)
    {
    }
    void warning(const SAXParseException& e) override { report("Warning", e); }
    void error(const SAXParseException& e) override { report(error_kind_, e); }
    void fatalError(const SAXParseException& e) override { report(fatal_kind_, e); }

private:
    void report(const char* kind, const SAXParseException& e)
    {
        std::ostringstream where;
        where << kind << ' ' << file_ << " line " << e.getLineNumber() << ", col " << e.getColumnNumber();
        messages_.push_back(where.str());
        messages_.push_back(narrow(e.getMessage()));
    }

    std::vector<std::string>& messages_;
    std::string file_;
    const char* error_kind_;
    const char* fatal_kind_;
};

} // namespace

// Records whether this object did the setup, so an inner validator does not tear down a library
// that an outer one still uses.
validator::validator() : owns_platform_(!xml_platform_initialised())
{
    if (owns_platform_)
        xml_platform_init();
}

validator::~validator()
{
    if (owns_platform_)
        xml_platform_terminate();
}

// The program's own check, run on a file of the text in a folder of its own.
result validator::check_text(const std::string& schema_path, const std::string& text,
                             const std::string& repeated_paths, const std::string& file_name) const
{
    temp_folder folder;
    // Only the last path component is kept, so "dir/a.xml" is written into the temporary folder as
    // "a.xml".
    const std::string path = folder.write(std::filesystem::path(file_name).filename().string(), text);
    const std::filesystem::path schema(schema_path);
    xml_preproc_c check(schema.filename().string(), path, repeated_paths);
    result out;
    // The schema's folder is passed separately from its file name, presumably so the schema's
    // relative includes can be found.
    out.checked = check.validate(out.messages, schema.parent_path().string());
    return out;
}

result validator::check_file(const std::string& schema_path, const std::string& file_path,
                             const std::string& repeated_paths) const
{
    // The original path is passed as the name, so the copy keeps the same file name.
    return check_text(schema_path, read_file(file_path), repeated_paths, file_path);
}

std::vector<std::string> validator::schema_problems(const std::string& schema_path) const
{
    std::vector<std::string> messages;
    XercesDOMParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Always);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setValidationSchemaFullChecking(true);
    collecting_handler handler(messages, schema_path, "Error", "Fatal Error");
    parser.setErrorHandler(&handler);
    try {
        // A null grammar counts as a problem even when the handler reported nothing.
        if (parser.loadGrammar(schema_path.c_str(), Grammar::SchemaGrammarType) == nullptr)
            messages.push_back(schema_path + ": no grammar");
    } catch (const XMLException& e) {
        // An exception adds only the library's text, without a location line.
        messages.push_back(narrow(e.getMessage()));
    }
    return messages;
}

std::vector<std::map<std::string, std::string>> validator::tags_of(const std::string& file_path) const
{
    std::vector<std::map<std::string, std::string>> tags;
    XercesDOMParser parser;
    // With validation off, only well-formedness is checked.
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    std::vector<std::string> messages;
    collecting_handler handler(messages, file_path, "Error", "FatalError");
    parser.setErrorHandler(&handler);
    try {
        parser.parse(file_path.c_str());
    } catch (const XMLException&) {
        return tags;
    } catch (const DOMException&) {
        return tags;
    }
    const DOMDocument* doc = parser.getDocument();
    // Any message, a warning included, makes the result empty.
    if (!messages.empty() || doc == nullptr)
        return tags;
    const wide tag("tag");
    const DOMNodeList* elements = doc->getElementsByTagName(tag.get());
    for (XMLSize_t i = 0; i < elements->getLength(); ++i) {
        const DOMNamedNodeMap* attributes = elements->item(i)->getAttributes();
        // A row is added even for a tag without attributes, so rows match elements one for one.
        auto& row = tags.emplace_back();
        for (XMLSize_t a = 0; a < attributes->getLength(); ++a)
            row[narrow(attributes->item(a)->getNodeName())] = narrow(attributes->item(a)->getNodeValue());
    }
    return tags;
}

std::string repeated_paths_of(const std::string& module_type)
{
    static const std::map<std::string, std::string> paths{
        {"iec_101_m", "iec_101_m.ports.port iec_101_m.ports.port.links.link"},
        {"iec_101_s", "iec_101_s.ports.port"},
        {"iec_104_m", "iec_104_m.hosts.host"},
        {"modbus_tcp_m", "modbus_tcp_m.hosts.host"},
        {"modbus_rtu_m", "modbus_rtu_m.ports.port modbus_rtu_m.ports.port.devices.device"},
        {"modbus_rtu_s", "modbus_rtu_s.ports.port"},
        {"profibus_m", "profibus_m.ports.port profibus_m.ports.port.devices.device"},
        {"split_m", "split_m.hosts.host"},
        {"ua_m", "ua_m.servers.server"},
    };
    // Module types not in the table give an empty string, which check_text treats as having no
    // repeated children.
    const auto found = paths.find(module_type);
    return found == paths.end() ? std::string() : found->second;
}

std::string source_dir()
{
    return source_tree();
}

std::string schema_path_of(const std::string& module_type)
{
    // For example, "ua_m" maps to source_dir() + "/xml_schemas/ua_m.xsd".
    return source_dir() + "/xml_schemas/" + module_type + ".xsd";
}

std::string read_file(const std::string& path)
{
    // Binary mode keeps the bytes unchanged. A file that cannot be opened inserts nothing, so the
    // result is an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace schema_check
