#include "xml_schemas/schema_check.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace schema_check {
namespace {

using namespace xercesc;

std::string narrow(const XMLCh* text)
{
    if (text == nullptr)
        return {};
    TranscodeToStr utf8(text, "UTF-8");
    return reinterpret_cast<const char*>(utf8.str());
}

// Owns a string transcoded into the library's wide form.
class wide {
public:
    explicit wide(const std::string& text) : text_(XMLString::transcode(text.c_str())) {}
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

std::vector<std::vector<std::string>> split_paths(const std::string& text)
{
    std::vector<std::vector<std::string>> paths;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        std::vector<std::string> components;
        std::istringstream parts(word);
        std::string part;
        while (std::getline(parts, part, '.'))
            if (!part.empty())
                components.push_back(part);
        if (!components.empty())
            paths.push_back(components);
    }
    return paths;
}

std::vector<DOMElement*> child_elements(DOMElement* parent, const std::string* name)
{
    std::vector<DOMElement*> children;
    for (DOMElement* child = parent->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling())
        if (name == nullptr || narrow(child->getTagName()) == *name)
            children.push_back(child);
    return children;
}

// Renames every element inside the containers named by the path's second-to-last component to
// the path's last component. False without a container: the file is then not checked.
bool rename_repeated(DOMDocument& doc, const std::vector<std::string>& path, std::vector<std::string>& messages)
{
    if (path.size() < 2)
        return true;
    DOMElement* root = doc.getDocumentElement();
    if (root == nullptr)
        return false;
    if (narrow(root->getTagName()) != path[0]) {
        messages.push_back("Error: root element has wrong name\n");
        return false;
    }
    std::vector<DOMElement*> level{root};
    for (std::size_t k = 1; k + 1 < path.size(); ++k) {
        std::vector<DOMElement*> next;
        for (DOMElement* element : level)
            for (DOMElement* child : child_elements(element, &path[k]))
                next.push_back(child);
        level = std::move(next);
    }
    if (level.empty())
        return false;
    const wide base(path.back());
    for (DOMElement* parent : level)
        for (DOMElement* child : child_elements(parent, nullptr))
            if (narrow(child->getTagName()) != path.back())
                doc.renameNode(child, nullptr, base.get());
    return true;
}

bool serialise(DOMDocument& doc, std::string& text, std::vector<std::string>& messages)
{
    try {
        const wide features("LS");
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(features.get());
        DOMLSSerializer* writer = static_cast<DOMImplementationLS*>(impl)->createLSSerializer();
        XMLCh* written = writer->writeToString(doc.getDocumentElement());
        text = narrow(written);
        XMLString::release(&written);
        writer->release();
        return true;
    } catch (const XMLException& e) {
        messages.push_back("Exception message is: \n" + narrow(e.getMessage()) + "\n");
    } catch (const DOMException& e) {
        messages.push_back("Exception message is: \n" + narrow(e.getMessage()) + "\n");
    }
    return false;
}

// DOM read, renaming and serialisation; false when the text must not be validated.
bool prepare(const std::string& text, const std::string& file_name, const std::string& repeated_paths,
             std::string& serialised, std::vector<std::string>& messages)
{
    if (text.empty())
        return false;
    XercesDOMParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Auto);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setHandleMultipleImports(false);
    parser.setValidationSchemaFullChecking(false);
    parser.setCreateEntityReferenceNodes(false);
    collecting_handler handler(messages, file_name, "Error", "FatalError");
    parser.setErrorHandler(&handler);
    try {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), file_name.c_str());
        parser.parse(source);
    } catch (const OutOfMemoryException&) {
        messages.push_back("OutOfMemoryException\n");
        return false;
    } catch (const XMLException& e) {
        messages.push_back("An error occurred during parsing\n   Message:" + narrow(e.getMessage()));
        return false;
    } catch (const DOMException& e) {
        messages.push_back("\nDOM Error during parsing: '" + file_name + "\n");
        return false;
    }
    std::unique_ptr<DOMDocument, void (*)(DOMDocument*)> doc(parser.adoptDocument(),
                                                             [](DOMDocument* d) { if (d) d->release(); });
    if (!doc || doc->getDocumentElement() == nullptr)
        return false;
    for (const auto& path : split_paths(repeated_paths))
        if (!rename_repeated(*doc, path, messages))
            return false;
    return serialise(*doc, serialised, messages);
}

} // namespace

validator::validator() { XMLPlatformUtils::Initialize("en_US"); }

validator::~validator() { XMLPlatformUtils::Terminate(); }

result validator::check_text(const std::string& schema_path, const std::string& text,
                             const std::string& repeated_paths, const std::string& file_name) const
{
    result out;
    std::string serialised;
    if (!prepare(text, file_name, repeated_paths, serialised, out.messages))
        return out;
    if (!std::ifstream(schema_path)) {
        out.messages.push_back(schema_path + " is absent");
        return out;
    }
    SAXParser parser;
    parser.setValidationScheme(SAXParser::Val_Always);
    parser.cacheGrammarFromParse(false);
    parser.useCachedGrammarInParse(false);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setHandleMultipleImports(true);
    parser.setValidationSchemaFullChecking(false);
    const wide location(schema_path);
    parser.setExternalNoNamespaceSchemaLocation(location.get());
    collecting_handler handler(out.messages, file_name, "Error", "Fatal Error");
    parser.setErrorHandler(&handler);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(serialised.data()), serialised.size(),
                             file_name.c_str());
    XMLPScanToken token;
    const auto exception_text = [&](const XMLException& e) {
        out.messages.push_back("\nAn error occurred: '" + file_name + "'\nException message is: \n" +
                               narrow(e.getMessage()) + "\n");
    };
    try {
        bool more = false;
        try {
            more = parser.parseFirst(source, token);
            if (!more) {
                out.messages.push_back("scanFirst() failed\n");
                return out;
            }
        } catch (const XMLException& e) {
            exception_text(e);
        }
        out.checked = true;
        try {
            while (more && parser.parseNext(token)) {
            }
        } catch (const XMLException& e) {
            exception_text(e);
        }
        parser.parseReset(token);
    } catch (const OutOfMemoryException&) {
        out.messages.push_back("OutOfMemoryException\n");
    }
    return out;
}

result validator::check_file(const std::string& schema_path, const std::string& file_path,
                             const std::string& repeated_paths) const
{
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
        if (parser.loadGrammar(schema_path.c_str(), Grammar::SchemaGrammarType) == nullptr)
            messages.push_back(schema_path + ": no grammar");
    } catch (const XMLException& e) {
        messages.push_back(narrow(e.getMessage()));
    }
    return messages;
}

std::vector<std::map<std::string, std::string>> validator::tags_of(const std::string& file_path) const
{
    std::vector<std::map<std::string, std::string>> tags;
    XercesDOMParser parser;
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
    if (!messages.empty() || doc == nullptr)
        return tags;
    const wide tag("tag");
    const DOMNodeList* elements = doc->getElementsByTagName(tag.get());
    for (XMLSize_t i = 0; i < elements->getLength(); ++i) {
        const DOMNamedNodeMap* attributes = elements->item(i)->getAttributes();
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
    };
    const auto found = paths.find(module_type);
    return found == paths.end() ? std::string() : found->second;
}

std::string source_dir()
{
    const char* dir = std::getenv("BRIMLET_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::string schema_path_of(const std::string& module_type)
{
    return source_dir() + "/xml_schemas/" + module_type + ".xsd";
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace schema_check
