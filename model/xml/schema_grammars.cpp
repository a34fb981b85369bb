#include "model/xml/schema_grammars.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/validators/common/Grammar.hpp>
#include <xercesc/validators/schema/ComplexTypeInfo.hpp>
#include <xercesc/validators/schema/SchemaElementDecl.hpp>
#include <xercesc/validators/schema/SchemaGrammar.hpp>

using namespace xercesc;

namespace {

std::string narrow(const XMLCh* text)
{
    if (!text)
        return {};
    TranscodeToStr bytes(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

class load_handler : public HandlerBase {
public:
    load_handler(std::vector<std::string>& messages, const std::string& path) : messages_(messages), path_(path) {}
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException& e) override { report("Error", e); }
    void fatalError(const SAXParseException& e) override { report("Fatal Error", e); }

private:
    void report(const char* kind, const SAXParseException& e)
    {
        messages_.push_back(std::string(kind) + " " + path_ + " line " + std::to_string(e.getLineNumber()) +
                            ", col " + std::to_string(e.getColumnNumber()));
        messages_.push_back(narrow(e.getMessage()));
    }
    std::vector<std::string>& messages_;
    const std::string& path_;
};

struct entry {
    std::filesystem::file_time_type written;
    std::uintmax_t size = 0;
    std::shared_ptr<const schema_grammar> grammar;
};

// Guards the map; grammars are loaded under it, so a schema is parsed once
// even when several files of its type are checked at the same time.
std::mutex g_mutex;
std::map<std::string, entry> g_grammars;

void build_type(ComplexTypeInfo* type)
{
    if (!type)
        return;
    type->getContentModel();
    type->getFormattedContentModel();
    type->getAttDefList();
}

// A type builds its content model, its printed form (for messages) and its
// attribute list on first use, unguarded: parsers on several threads would
// build them at once into the shared grammar. Built here, once, before the
// grammar is shared.
void build_shared_parts(Grammar* grammar)
{
    if (!grammar || grammar->getGrammarType() != Grammar::SchemaGrammarType)
        return;
    auto* schema = static_cast<SchemaGrammar*>(grammar);
    if (RefHashTableOf<ComplexTypeInfo>* types = schema->getComplexTypeRegistry()) {
        RefHashTableOfEnumerator<ComplexTypeInfo> each(types, false, XMLPlatformUtils::fgMemoryManager);
        while (each.hasMoreElements())
            build_type(&each.nextElement());
    }
    // Local elements' anonymous types too.
    RefHash3KeysIdPoolEnumerator<SchemaElementDecl> elements = schema->getElemEnumerator();
    while (elements.hasMoreElements())
        build_type(elements.nextElement().getComplexTypeInfo());
}

std::shared_ptr<const schema_grammar> load(const std::string& path)
{
    auto grammar = std::make_shared<schema_grammar>();
    auto pool = std::make_unique<XMLGrammarPoolImpl>(XMLPlatformUtils::fgMemoryManager);
    try {
        load_handler handler(grammar->messages, path);
        SAXParser loader(nullptr, XMLPlatformUtils::fgMemoryManager, pool.get());
        loader.setDoNamespaces(true);
        loader.setDoSchema(true);
        loader.setHandleMultipleImports(true);
        loader.setValidationSchemaFullChecking(false);
        loader.setErrorHandler(&handler);
        Grammar* loaded = loader.loadGrammar(path.c_str(), Grammar::SchemaGrammarType, true);
        if (!loaded && grammar->messages.empty())
            grammar->messages.push_back(path + " could not be read as a schema\n");
        if (grammar->messages.empty())
            build_shared_parts(loaded);
    } catch (const OutOfMemoryException&) {
        grammar->messages.push_back("OutOfMemoryException\n");
    } catch (const XMLException& e) {
        grammar->messages.push_back("Exception message is: \n");
        grammar->messages.push_back(narrow(e.getMessage()));
        grammar->messages.push_back("\n");
    }
    if (grammar->messages.empty()) {
        // Locked, the pool is read-only and may be shared between threads.
        pool->lockPool();
        grammar->pool = std::move(pool);
    }
    return grammar;
}

} // namespace

schema_grammar::~schema_grammar() = default;

std::shared_ptr<const schema_grammar> cached_schema_grammar(const std::string& path)
{
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    const auto size = error ? 0 : std::filesystem::file_size(path, error);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_grammars.find(path);
    if (found != g_grammars.end() && !error && found->second.written == written && found->second.size == size)
        return found->second.grammar;
    entry fresh{written, size, load(path)};
    auto grammar = fresh.grammar;
    if (!error)
        g_grammars[path] = std::move(fresh);
    return grammar;
}

void clear_schema_grammars()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_grammars.clear();
}
