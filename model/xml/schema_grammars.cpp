#include "model/xml/schema_grammars.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/validators/datatype/DatatypeValidator.hpp>
#include <xercesc/validators/schema/ComplexTypeInfo.hpp>
#include <xercesc/validators/schema/SchemaAttDef.hpp>
#include <xercesc/validators/schema/SchemaElementDecl.hpp>
#include <xercesc/validators/schema/SchemaGrammar.hpp>
#include <xercesc/validators/schema/SchemaSymbols.hpp>

#include "model/xml/schema_values.h"
#include "model/xml/xerces_text.h"

using namespace xercesc;

namespace {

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
        messages_.push_back(utf8_of(e.getMessage()));
    }
    std::vector<std::string>& messages_;
    const std::string& path_;
};

bool is_free_text(const XMLAttDef& definition)
{
    const auto* schema_definition = dynamic_cast<const SchemaAttDef*>(&definition);
    const DatatypeValidator* type = schema_definition ? schema_definition->getDatatypeValidator() : nullptr;
    const XMLAttDef::DefAttTypes use = definition.getDefaultType();
    return type && type->getType() == DatatypeValidator::String && !type->getFacets() &&
           XMLString::equals(type->getTypeLocalName(), SchemaSymbols::fgDT_STRING) &&
           XMLString::equals(type->getTypeUri(), SchemaSymbols::fgURI_SCHEMAFORSCHEMA) &&
           (use == XMLAttDef::Default || use == XMLAttDef::Required || use == XMLAttDef::Implied);
}

// Every attribute declaration the pool's grammars hold, global, in a type or
// in an element's own type, is looked at: one name typed otherwise anywhere
// is left out.
std::set<std::string, std::less<>> free_text_attributes(XMLGrammarPool& pool)
{
    std::map<std::string, bool> free;
    bool constrained = false;
    auto note = [&](const XMLAttDef& definition) {
        const auto* schema_definition = dynamic_cast<const SchemaAttDef*>(&definition);
        const std::string name = utf8_of(schema_definition ? schema_definition->getAttName()->getLocalPart()
                                                          : definition.getFullName());
        const bool is_free = is_free_text(definition);
        auto [at, added] = free.emplace(name, is_free);
        if (!added)
            at->second = at->second && is_free;
    };
    auto note_list = [&](XMLAttDefList& list) {
        for (XMLSize_t i = 0; i < list.getAttDefCount(); ++i)
            note(list.getAttDef(i));
    };
    RefHashTableOfEnumerator<Grammar> grammars = pool.getGrammarEnumerator();
    while (grammars.hasMoreElements()) {
        Grammar& grammar = grammars.nextElement();
        auto* schema = dynamic_cast<SchemaGrammar*>(&grammar);
        if (!schema)
            return {};
        if (RefHashTableOf<XMLAttDef>* globals = schema->getAttributeDeclRegistry()) {
            RefHashTableOfEnumerator<XMLAttDef> each(globals, false, XMLPlatformUtils::fgMemoryManager);
            while (each.hasMoreElements())
                note(each.nextElement());
        }
        if (RefHashTableOf<ComplexTypeInfo>* types = schema->getComplexTypeRegistry()) {
            RefHashTableOfEnumerator<ComplexTypeInfo> each(types, false, XMLPlatformUtils::fgMemoryManager);
            while (each.hasMoreElements())
                if (ComplexTypeInfo& type = each.nextElement(); type.hasAttDefs())
                    note_list(type.getAttDefList());
        }
        RefHash3KeysIdPoolEnumerator<SchemaElementDecl> elements = schema->getElemEnumerator();
        while (elements.hasMoreElements()) {
            SchemaElementDecl& element = elements.nextElement();
            constrained = constrained || element.getIdentityConstraintCount() > 0;
            if (const ComplexTypeInfo* type = element.getComplexTypeInfo(); type && type->hasAttDefs())
                note_list(type->getAttDefList());
        }
    }
    std::set<std::string, std::less<>> names;
    if (!constrained)
        for (const auto& [name, is_free] : free)
            if (is_free)
                names.insert(name);
    return names;
}

// The idle grammars of one version of a schema file.
struct shelf {
    std::filesystem::file_time_type written;
    std::uintmax_t size = 0;
    std::vector<std::unique_ptr<schema_grammar>> idle; // guarded by g_mutex
    bool current = true;                               // guarded by g_mutex
};

// Guards the shelves only: grammars are parsed and dropped outside it, so
// checks of several files load their copies side by side. Lock order: the
// platform's lock (terminating clears the shelves), then this one; nothing
// is locked while this one is held.
std::mutex g_mutex;
std::map<std::string, std::shared_ptr<shelf>> g_shelves;

std::unique_ptr<schema_grammar> load(const std::string& path)
{
    auto grammar = std::make_unique<schema_grammar>();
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
    } catch (const OutOfMemoryException&) {
        grammar->messages.push_back("OutOfMemoryException\n");
    } catch (const XMLException& e) {
        grammar->messages.push_back("Exception message is: \n");
        grammar->messages.push_back(utf8_of(e.getMessage()));
        grammar->messages.push_back("\n");
    }
    if (grammar->messages.empty()) {
        // Locked, the pool is read-only: a check adds nothing to it.
        pool->lockPool();
        grammar->free_text_attributes = free_text_attributes(*pool);
        grammar->pool = std::move(pool);
    }
    return grammar;
}

void give_back(const std::shared_ptr<shelf>& owner, schema_grammar* grammar) noexcept
{
    std::unique_ptr<schema_grammar> held(grammar);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (owner->current) {
            try {
                owner->idle.push_back(std::move(held));
            } catch (const std::bad_alloc&) {
                // Not kept: the next check parses the schema again.
            }
        }
    }
    // A grammar not kept is dropped here, outside the lock.
}

} // namespace

schema_grammar::~schema_grammar() = default;

std::shared_ptr<const schema_grammar> borrow_schema_grammar(const std::string& path)
{
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    const auto size = error ? 0 : std::filesystem::file_size(path, error);
    std::shared_ptr<shelf> owner;
    std::unique_ptr<schema_grammar> grammar;
    std::vector<std::unique_ptr<schema_grammar>> outdated;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (error) {
            // Not kept: what was read cannot be told from a later version.
            owner = std::make_shared<shelf>();
            owner->current = false;
        } else {
            std::shared_ptr<shelf>& slot = g_shelves[path];
            if (slot && (slot->written != written || slot->size != size)) {
                slot->current = false;
                outdated = std::move(slot->idle);
                slot.reset();
            }
            if (!slot)
                slot = std::make_shared<shelf>(shelf{written, size, {}, true});
            owner = slot;
            if (!owner->idle.empty()) {
                grammar = std::move(owner->idle.back());
                owner->idle.pop_back();
            }
        }
    }
    outdated.clear();
    if (!grammar)
        grammar = load(path);
    // Should the shared pointer fail to be made, it gives the grammar back.
    return std::shared_ptr<const schema_grammar>(grammar.release(), [owner](const schema_grammar* lent) {
        give_back(owner, const_cast<schema_grammar*>(lent));
    });
}

void clear_schema_grammars()
{
    // The value checks' grammars are borrowed: given back first, they are dropped below.
    clear_schema_value_rules();
    std::map<std::string, std::shared_ptr<shelf>> taken;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& [path, owner] : g_shelves)
            owner->current = false;
        taken.swap(g_shelves);
    }
    // No longer current, the shelves take nothing back: their idle grammars
    // are ours alone and are dropped here, outside the lock.
    for (auto& [path, owner] : taken)
        owner->idle.clear();
}
