#include "model/xml/xml_preproc.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace {

bool g_initialised = false;

std::string to_utf8(const XMLCh* text)
{
    if (!text)
        return {};
    TranscodeToStr bytes(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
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

// Reads a file as text: CR LF becomes LF. A folder or anything else that is
// not a readable file answers false instead of throwing out of the reader.
bool read_text_file(const std::string& path, std::string& out)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string raw;
    try {
        raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    if (in.bad())
        return false;
    out.clear();
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            out += raw[i];
    return true;
}

void add_location(std::vector<std::string>& messages, const std::string& kind, const std::string& file, long line,
                  long column)
{
    messages.push_back(kind + " " + file + " line " + std::to_string(line) + ", col " + std::to_string(column));
}

// Errors of the DOM stage: positions are the file's own.
class dom_error_handler : public ErrorHandler {
public:
    dom_error_handler(std::vector<std::string>& messages, const std::string& file) : messages_(messages), file_(file) {}
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException& e) override { report("Error", e); }
    void fatalError(const SAXParseException& e) override { report("FatalError", e); }
    void resetErrors() override {}

private:
    void report(const std::string& kind, const SAXParseException& e)
    {
        add_location(messages_, kind, file_, static_cast<long>(e.getLineNumber()),
                     static_cast<long>(e.getColumnNumber()));
        messages_.push_back(to_utf8(e.getMessage()));
    }
    std::vector<std::string>& messages_;
    const std::string& file_;
};

// Errors of the validating stage: positions refer to the serialised text and
// are mapped back to the file.
class sax_error_handler_c : public HandlerBase {
public:
    sax_error_handler_c(std::vector<std::string>& messages, const xml_preproc_c& owner, const std::string& file_text)
        : messages_(messages), owner_(owner), file_text_(file_text)
    {
    }
    void warning(const SAXParseException& e) override { report("Warning", e); }
    void error(const SAXParseException& e) override { report("Error", e); }
    void fatalError(const SAXParseException& e) override { report("Fatal Error", e); }

private:
    void report(const std::string& kind, const SAXParseException& e)
    {
        int line = static_cast<int>(e.getLineNumber());
        int column = static_cast<int>(e.getColumnNumber());
        int mapped_line = 0;
        int mapped_column = 0;
        if (map_position(owner_.serialised_text(), file_text_, line, column, mapped_line, mapped_column)) {
            line = mapped_line;
            column = mapped_column;
        }
        add_location(messages_, kind, owner_.file_name(), line, column);
        messages_.push_back(to_utf8(e.getMessage()));
    }
    std::vector<std::string>& messages_;
    const xml_preproc_c& owner_;
    const std::string& file_text_;
};

void add_exception_messages(std::vector<std::string>& messages, const std::string& file, const XMLCh* text)
{
    messages.push_back("\nAn error occurred: '");
    messages.push_back(file);
    messages.push_back("'\n");
    messages.push_back("Exception message is: \n");
    messages.push_back(to_utf8(text));
    messages.push_back("\n");
}

// Renames, inside every container the path reaches, each child element to the
// path's last component. False (silently) when no container exists.
bool rename_repeated_elements(DOMDocument& document, const std::vector<std::string>& path,
                              std::vector<std::string>& messages)
{
    if (path.size() < 2)
        return true;
    DOMElement* root = document.getDocumentElement();
    if (!root)
        return false;
    if (to_utf8(root->getTagName()) != path[0]) {
        messages.push_back("Error: root element has wrong name\n");
        return false;
    }
    std::vector<DOMElement*> level{root};
    for (std::size_t k = 1; k + 1 < path.size(); ++k) {
        std::vector<DOMElement*> next;
        for (DOMElement* element : level)
            for (DOMElement* child = element->getFirstElementChild(); child; child = child->getNextElementSibling())
                if (to_utf8(child->getTagName()) == path[k])
                    next.push_back(child);
        level = std::move(next);
    }
    if (level.empty() || level.front() == root)
        return false;
    wide last(path.back());
    for (DOMElement* parent : level) {
        DOMElement* child = parent->getFirstElementChild();
        while (child) {
            DOMElement* next = child->getNextElementSibling();
            if (!XMLString::equals(child->getTagName(), last))
                document.renameNode(child, nullptr, last);
            child = next;
        }
    }
    return true;
}

} // namespace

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

bool xml_preproc_c::check_and_serialise(std::vector<std::string>& messages)
{
    messages.clear();
    if (!read_text_file(file_name_, file_text_) || file_text_.empty())
        return false;

    dom_error_handler handler(messages, file_name_);
    XercesDOMParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Auto);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setHandleMultipleImports(false);
    parser.setValidationSchemaFullChecking(false);
    parser.setCreateEntityReferenceNodes(false);
    parser.setErrorHandler(&handler);
    try {
        parser.parse(file_name_.c_str());
    } catch (const OutOfMemoryException&) {
        messages.push_back("OutOfMemoryException\n");
        return false;
    } catch (const XMLException& e) {
        messages.push_back("An error occurred during parsing\n   Message:");
        messages.push_back(to_utf8(e.getMessage()));
        return false;
    } catch (const DOMException& e) {
        messages.push_back("\nDOM Error during parsing: '");
        messages.push_back(file_name_);
        messages.push_back("\n");
        XMLCh text[2048];
        if (DOMImplementation::loadDOMExceptionMsg(e.code, text, 2047)) {
            messages.push_back("Message is: ");
            messages.push_back(to_utf8(text));
        }
        return false;
    } catch (...) {
        messages.push_back("An error occurred during parsing\n");
        return false;
    }

    std::unique_ptr<DOMDocument, void (*)(DOMDocument*)> document(parser.adoptDocument(),
                                                                  [](DOMDocument* d) { d->release(); });
    if (!document || !document->getDocumentElement())
        return false;
    for (const auto& path : repeated_paths_)
        if (!rename_repeated_elements(*document, path, messages))
            return false;

    try {
        static const XMLCh ls[] = {chLatin_L, chLatin_S, chNull};
        auto* implementation = static_cast<DOMImplementationLS*>(DOMImplementationRegistry::getDOMImplementation(ls));
        std::unique_ptr<DOMLSSerializer, void (*)(DOMLSSerializer*)> serializer(
            implementation->createLSSerializer(), [](DOMLSSerializer* s) { s->release(); });
        XMLCh* text = serializer->writeToString(document->getDocumentElement());
        serialised_text_ = to_utf8(text);
        XMLString::release(&text);
    } catch (const XMLException& e) {
        messages.push_back("Exception message is: \n");
        messages.push_back(to_utf8(e.getMessage()));
        messages.push_back("\n");
        return false;
    } catch (const DOMException& e) {
        messages.push_back("Exception message is: \n");
        messages.push_back(to_utf8(e.getMessage()));
        messages.push_back("\n");
        return false;
    } catch (...) {
        messages.push_back("Unexpected Exception \n");
        return false;
    }
    return true;
}

bool xml_preproc_c::validate(std::vector<std::string>& messages, const std::string& schema_folder)
{
    if (!g_initialised)
        xml_platform_init();
    if (!g_initialised) {
        messages.clear();
        messages.push_back("XML library not initialised\n");
        return false;
    }
    if (!check_and_serialise(messages))
        return false;
    const std::string schema_path = schema_folder + "/" + schema_name_;
    std::error_code error;
    if (!std::filesystem::exists(schema_path, error)) {
        messages.push_back(schema_path + " is absent");
        return false;
    }
    // The validator resolves a relative location against the module file's folder.
    const std::string schema_location = std::filesystem::absolute(schema_path, error).string();
    try {
        sax_error_handler_c handler(messages, *this, file_text_);
        SAXParser parser;
        parser.setValidationScheme(SAXParser::Val_Always);
        parser.cacheGrammarFromParse(false);
        parser.useCachedGrammarInParse(false);
        parser.setDoNamespaces(true);
        parser.setDoSchema(true);
        parser.setHandleMultipleImports(true);
        parser.setValidationSchemaFullChecking(false);
        wide location(schema_location);
        parser.setExternalNoNamespaceSchemaLocation(location);
        parser.setErrorHandler(&handler);

        wide system_id(file_name_);
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(serialised_text_.data()),
                                 serialised_text_.size(), system_id, false);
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
            add_exception_messages(messages, file_name_, e.getMessage());
        }
        try {
            while (more)
                more = parser.parseNext(token);
        } catch (const OutOfMemoryException&) {
            throw;
        } catch (const XMLException& e) {
            add_exception_messages(messages, file_name_, e.getMessage());
        }
        parser.parseReset(token);
    } catch (const OutOfMemoryException&) {
        messages.push_back("OutOfMemoryException\n");
    } catch (const XMLException& e) {
        add_exception_messages(messages, file_name_, e.getMessage());
    }
    return true;
}

bool map_position(const std::string& serialised, const std::string& file_text, int line_in, int column_in,
                  int& line_out, int& column_out)
{
    // Counts tag starts the same way in both texts: comments are passed over.
    struct tag_counter {
        const std::string& text;
        bool in_comment = false;
        int tags = 0;
        std::size_t last_tag = 0;
        void examine(std::size_t i)
        {
            char c = text[i];
            if (in_comment) {
                if (c == '>' && i >= 2 && text[i - 1] == '-' && text[i - 2] == '-')
                    in_comment = false;
                return;
            }
            if (c != '<')
                return;
            if (i + 4 < text.size() && text.compare(i + 1, 3, "!--") == 0) {
                in_comment = true;
                return;
            }
            ++tags;
            last_tag = i;
        }
    };

    // 1. The tag count and the offset into the tag in the serialised text.
    tag_counter serial{serialised};
    std::size_t i = 0;
    int line = 0;
    while (i < serialised.size() && line + 1 < line_in) {
        serial.examine(i);
        if (serialised[i] == '\n')
            ++line;
        ++i;
    }
    std::size_t offset = 0;
    int column = 1;
    for (; i < serialised.size(); ++i) {
        if (column >= column_in - 1) {
            offset = i - serial.last_tag;
            break;
        }
        serial.examine(i);
        column = serialised[i] == '\t' ? (column + 4) / 4 * 4 : column + 1;
    }
    const int wanted = serial.tags;
    if (wanted <= 0)
        return false;

    // 2. The same tag in the file text, with its line and column.
    tag_counter file{file_text};
    int tag_line = 1;
    int tag_column = 0;
    std::size_t tag_start = std::string::npos;
    for (std::size_t j = 0; j < file_text.size(); ++j) {
        file.examine(j);
        if (file.tags == wanted && file.last_tag == j) {
            tag_start = j;
            break;
        }
        if (file_text[j] == '\n') {
            ++tag_line;
            tag_column = 0;
        } else {
            tag_column = file_text[j] == '\t' ? (tag_column + 4) / 4 * 4 : tag_column + 1;
        }
    }
    if (tag_start == std::string::npos)
        return false;

    // 3. Walk the offset over the file's significant characters: runs of
    // blanks outside quotes count once, as the serialiser writes them.
    line_out = tag_line;
    column_out = tag_column;
    std::size_t counted = 0;
    bool in_quotes = false;
    bool in_run = false;
    for (std::size_t j = tag_start + 1; j < file_text.size() && counted < offset; ++j) {
        char c = file_text[j];
        if (c == '\n') {
            if (!in_run)
                ++counted;
            in_run = true;
            column_out = 0;
            ++line_out;
        } else if (c == '"') {
            in_quotes = !in_quotes;
            ++counted;
            ++column_out;
        } else if (c == ' ' || c == '\t') {
            if (in_quotes || !in_run)
                ++counted;
            if (!in_quotes)
                in_run = true;
            column_out = c == '\t' ? (column_out + 4) / 4 * 4 : column_out + 1;
        } else {
            ++counted;
            in_run = false;
            ++column_out;
        }
    }
    return counted >= offset;
}

void xml_platform_init()
{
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
    if (!g_initialised)
        return;
    XMLPlatformUtils::Terminate();
    g_initialised = false;
}

bool xml_platform_initialised()
{
    return g_initialised;
}
