/*
 * Judges one attribute value against a schema's loaded grammar and lists edge values for it.
 * check_schema_value gets the shared schema_rules of the schema path from rules_of, which borrows
 * a fresh grammar only when the file's write time or size has changed. It maps the file's element
 * names through schema_element_names, looks up an attribute_rule once per names-and-attribute key,
 * caches it, and hands it to judge. schema_value_samples makes the same look-up without caching
 * and feeds the type to add_samples. g_rules_mutex is released before a schema_rules mutex is
 * taken, and that second lock is held for as long as the grammar is used.
 */
#include "model/xml/schema_values.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/KVStringPair.hpp>
#include <xercesc/validators/datatype/DatatypeValidator.hpp>
#include <xercesc/validators/datatype/UnionDatatypeValidator.hpp>
#include <xercesc/validators/schema/ComplexTypeInfo.hpp>
#include <xercesc/validators/schema/SchemaAttDef.hpp>
#include <xercesc/validators/schema/SchemaElementDecl.hpp>
#include <xercesc/validators/schema/SchemaGrammar.hpp>

#include "model/xml/renamed_module_text.h"
#include "model/xml/schema_grammars.h"
#include "model/xml/xml_preproc.h"
#include "model/xml/xerces_text.h"

using namespace xercesc;

namespace {

// Transcoding can throw XMLException on bytes that are not UTF-8; judge, check_schema_value and
// schema_value_samples catch it around their calls.
std::u16string utf16_of(const std::string& text)
{
    TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
    const XMLCh* chars = wide.str();
    return std::u16string(chars, chars + wide.length());
}

// A null name never matches; the comparison is by exact code units, so unlike simp_xpath paths it
// is case-sensitive.
bool named(const XMLCh* name, const std::u16string& wanted)
{
    return name && std::u16string_view(name) == wanted;
}

// What the schema says of one attribute of one element.
struct attribute_rule {
    // look_up returns this default unchanged when the element path is not declared, so a missing
    // element yields unknown_element rather than a refusal.
    schema_verdict::outcome result = schema_verdict::unknown_element;
    DatatypeValidator* type = nullptr; // null: any text
    bool has_fixed = false;
    std::u16string fixed;
    // The last file-side name of the path, used only in the undeclared-attribute message.
    std::string element;
};

// A grammar kept for the checks of one schema file, with what was looked up
// in it. The grammar is used under the mutex only: one check at a time.
struct schema_rules {
    // written and size identify the file version the grammar was parsed from; looked is when the
    // file's status was last read.
    std::shared_ptr<const schema_grammar> grammar;
    std::filesystem::file_time_type written;
    std::uintmax_t size = 0;
    std::chrono::steady_clock::time_point looked; // guarded by g_rules_mutex
    std::mutex mutex;
    std::unordered_map<std::string, attribute_rule> rules; // guarded by mutex
};

// Guards the map only. Lock order: this, then the grammar shelves' lock
// (borrowing); a check's own rules lock is taken after this one is released.
std::mutex g_rules_mutex;
// Keyed by schema path; a slot whose file status cannot be read is reset to null, not erased.
std::map<std::string, std::shared_ptr<schema_rules>> g_rules;

// A schema file changed on disk is noticed within this time: a check does
// not read the file's status each time, an import checks every tag.
constexpr auto recheck_after = std::chrono::seconds(1);

// Example: calls 0.3 s apart return the cached slot without touching the disk. After a second, the
// status is read again: the same time and size only refresh looked, while a difference builds a
// fresh schema_rules with a new borrowed grammar. The old one lives on in any check still holding
// it. The result is null when the status cannot be read.
std::shared_ptr<schema_rules> rules_of(const std::string& path)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_rules_mutex);
    std::shared_ptr<schema_rules>& slot = g_rules[path];
    if (slot && now - slot->looked < recheck_after)
        return slot;
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    // The size is read only when the write time was read; a failure of either leaves error set.
    const auto size = error ? 0 : std::filesystem::file_size(path, error);
    if (error) {
        slot.reset();
        return nullptr;
    }
    if (slot && slot->written == written && slot->size == size) {
        slot->looked = now;
        return slot;
    }
    auto fresh = std::make_shared<schema_rules>();
    fresh->written = written;
    fresh->size = size;
    fresh->looked = now;
    // Borrowed while g_rules_mutex is held, which the stated lock order allows; the grammar's pool
    // may be null, so callers check it.
    fresh->grammar = borrow_schema_grammar(path);
    slot = fresh;
    return slot;
}

// Scans every schema grammar in the pool linearly, and the first top-level declaration whose local
// name matches wins; namespaces are not compared.
SchemaElementDecl* top_element(XMLGrammarPool& pool, const std::u16string& name)
{
    RefHashTableOfEnumerator<Grammar> grammars = pool.getGrammarEnumerator();
    while (grammars.hasMoreElements()) {
        auto* schema = dynamic_cast<SchemaGrammar*>(&grammars.nextElement());
        if (!schema)
            continue;
        RefHash3KeysIdPoolEnumerator<SchemaElementDecl> elements = schema->getElemEnumerator();
        while (elements.hasMoreElements()) {
            SchemaElementDecl& element = elements.nextElement();
            if (element.getEnclosingScope() == Grammar::TOP_LEVEL_SCOPE && named(element.getBaseName(), name))
                return &element;
        }
    }
    return nullptr;
}

// Only children listed by the parent's complex type are found; a parent without complex type info
// yields null.
SchemaElementDecl* child_element(const SchemaElementDecl& parent, const std::u16string& name)
{
    ComplexTypeInfo* type = parent.getComplexTypeInfo();
    if (!type)
        return nullptr;
    for (XMLSize_t i = 0; i < type->elementCount(); ++i)
        if (SchemaElementDecl* child = type->elementAt(i); child && named(child->getBaseName(), name))
            return child;
    return nullptr;
}

// Example: names {"a","b"} and attribute "port" find top-level a, then its child b, then scan b's
// attribute definitions for the local name "port". A match is taken with its validator, and with
// its value when the definition is Fixed or Required_And_Fixed. No match but a wildcard gives
// taken with no type, so any text passes; otherwise the result is undeclared_attribute.
attribute_rule look_up(const schema_grammar& grammar, const std::vector<std::string>& names,
                       const std::string& attribute)
{
    attribute_rule rule;
    if (names.empty() || !grammar.pool)
        return rule;
    SchemaElementDecl* element = top_element(*grammar.pool, utf16_of(names[0]));
    for (std::size_t i = 1; element && i < names.size(); ++i)
        element = child_element(*element, utf16_of(names[i]));
    if (!element)
        return rule;
    rule.element = names.back();
    const std::u16string wanted = utf16_of(attribute);
    if (ComplexTypeInfo* type = element->getComplexTypeInfo()) {
        if (type->hasAttDefs()) {
            XMLAttDefList& list = type->getAttDefList();
            for (XMLSize_t i = 0; i < list.getAttDefCount(); ++i) {
                auto* definition = dynamic_cast<SchemaAttDef*>(&list.getAttDef(i));
                if (!definition || !named(definition->getAttName()->getLocalPart(), wanted))
                    continue;
                rule.result = schema_verdict::taken;
                rule.type = definition->getDatatypeValidator();
                const XMLAttDef::DefAttTypes use = definition->getDefaultType();
                // A fixed use without a stored value is treated as not fixed.
                if ((use == XMLAttDef::Fixed || use == XMLAttDef::Required_And_Fixed) && definition->getValue()) {
                    rule.has_fixed = true;
                    rule.fixed = definition->getValue();
                }
                return rule;
            }
        }
        // A wildcard takes what it names without a declaration of its own.
        if (type->getAttWildCard()) {
            rule.result = schema_verdict::taken;
            return rule;
        }
    }
    rule.result = schema_verdict::undeclared_attribute;
    return rule;
}

// The value as the validator sees it: its type's white-space rule applied.
std::u16string normalised(std::u16string text, short rule)
{
    if (rule == DatatypeValidator::PRESERVE)
        return text;
    for (char16_t& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    if (rule != DatatypeValidator::COLLAPSE)
        return text;
    std::u16string collapsed;
    collapsed.reserve(text.size());
    for (char16_t c : text) {
        if (c == u' ' && (collapsed.empty() || collapsed.back() == u' '))
            continue;
        collapsed += c;
    }
    if (!collapsed.empty() && collapsed.back() == u' ')
        collapsed.pop_back();
    return collapsed;
}

// Steps run in order: undeclared gets its message; an unknown element, or a rule with neither type
// nor fixed value, is returned as is. Otherwise the value is transcoded and normalised, compared
// with the fixed value normalised by the same rule, and finally passed to the type's validator,
// whose library message becomes the reason.
schema_verdict judge(const attribute_rule& rule, const std::string& attribute, const std::string& value)
{
    schema_verdict verdict;
    verdict.result = rule.result;
    if (rule.result == schema_verdict::undeclared_attribute) {
        verdict.reason = "attribute '" + attribute + "' is not declared for element '" + rule.element + "'";
        return verdict;
    }
    // An unknown_element verdict carries no reason, and accepted() counts it as accepted.
    if (rule.result != schema_verdict::taken || (!rule.type && !rule.has_fixed))
        return verdict;
    std::u16string text;
    try {
        text = utf16_of(value);
    } catch (const XMLException&) {
        // The file's parse would stop at such bytes.
        verdict.result = schema_verdict::refused;
        verdict.reason = "the value is not UTF-8 text";
        return verdict;
    }
    if (rule.type)
        text = normalised(std::move(text), rule.type->getWSFacet());
    if (rule.has_fixed) {
        const std::u16string fixed = rule.type ? normalised(rule.fixed, rule.type->getWSFacet()) : rule.fixed;
        if (fixed != text) {
            verdict.result = schema_verdict::refused;
            verdict.reason = "value of attribute '" + attribute + "' does not equal its fixed value";
            return verdict;
        }
    }
    if (!rule.type)
        return verdict;
    try {
        rule.type->validate(text.c_str(), nullptr, XMLPlatformUtils::fgMemoryManager);
    } catch (const XMLException& e) {
        verdict.result = schema_verdict::refused;
        verdict.reason = utf8_of(e.getMessage());
    } catch (const OutOfMemoryException&) {
        verdict.result = schema_verdict::refused;
        verdict.reason = "out of memory while checking the value";
    }
    return verdict;
}

} // namespace

// parent_prefix starts with every bit set and is threaded from depth to depth; only the first 64
// repeated paths are passed on. Each pushed name is the name as follow_repeated_paths leaves it.
std::vector<std::string> schema_element_names(const std::vector<std::string>& file_names,
                                              const std::vector<std::vector<std::string>>& repeated_paths)
{
    // The same walk as the text's renaming.
    std::vector<std::string> names;
    names.reserve(file_names.size());
    const std::size_t count = std::min<std::size_t>(repeated_paths.size(), 64);
    std::uint64_t parent_prefix = ~std::uint64_t{0};
    for (std::size_t depth = 0; depth < file_names.size(); ++depth) {
        std::string_view name = file_names[depth];
        parent_prefix = follow_repeated_paths(repeated_paths, count, parent_prefix, depth, name);
        names.emplace_back(name);
    }
    return names;
}

namespace {

// Recursion through union members and base validators stops below depth 16. Samples are not
// deduplicated, so a facet inherited from a base can appear twice.
void add_samples(const DatatypeValidator* type, std::vector<std::string>& out, int depth)
{
    if (!type || depth > 16)
        return;
    if (const RefArrayVectorOf<XMLCh>* values = const_cast<DatatypeValidator*>(type)->getEnumString())
        for (XMLSize_t i = 0; i < values->size(); ++i) {
            const std::string value = utf8_of(values->elementAt(i));
            out.push_back(value);
            // The near misses are the value with one byte added and with its last byte removed.
            out.push_back(value + "x");
            if (!value.empty())
                out.push_back(value.substr(0, value.size() - 1));
        }
    if (RefHashTableOf<KVStringPair>* facets = type->getFacets()) {
        RefHashTableOfEnumerator<KVStringPair> each(facets, false, XMLPlatformUtils::fgMemoryManager);
        while (each.hasMoreElements()) {
            const KVStringPair& facet = each.nextElement();
            const std::string key = utf8_of(facet.getKey());
            // Only facet keys naming an inclusive or exclusive bound, or a length, are used; a
            // bound that does not parse whole as an integer, such as "1.5", is skipped.
            if (key.find("Inclusive") == std::string::npos && key.find("Exclusive") == std::string::npos &&
                key.find("ength") == std::string::npos)
                continue;
            const std::string bound = utf8_of(facet.getValue());
            long long number = 0;
            const auto [end, error] = std::from_chars(bound.data(), bound.data() + bound.size(), number);
            if (error != std::errc() || end != bound.data() + bound.size())
                continue;
            if (key.find("ength") != std::string::npos) {
                // A length bound: texts of that many characters and one more or less.
                if (number >= 0 && number <= 4096)
                    for (long long n = std::max(0LL, number - 1); n <= number + 1; ++n)
                        out.push_back(std::string(static_cast<std::size_t>(n), '7'));
                continue;
            }
            // Example: maxInclusive 10 gives "9", "10" and "11"; the neighbours are skipped at the
            // limits of long long.
            if (number > std::numeric_limits<long long>::min())
                out.push_back(std::to_string(number - 1));
            out.push_back(bound);
            if (number < std::numeric_limits<long long>::max())
                out.push_back(std::to_string(number + 1));
        }
    }
    if (const auto* with_members = dynamic_cast<const UnionDatatypeValidator*>(type))
        if (RefVectorOf<DatatypeValidator>* members = with_members->getMemberTypeValidators())
            for (XMLSize_t i = 0; i < members->size(); ++i)
                add_samples(members->elementAt(i), out, depth + 1);
    add_samples(type->getBaseValidator(), out, depth + 1);
}

} // namespace

// Returns the default no_schema verdict when the XML platform cannot be initialised or the schema
// is absent or did not load.
schema_verdict check_schema_value(const std::string& schema_path,
                                  const std::vector<std::vector<std::string>>& repeated_paths,
                                  const std::vector<std::string>& element_path, const std::string& attribute,
                                  const std::string& value)
{
    if (!xml_platform_initialised())
        xml_platform_init();
    if (!xml_platform_initialised())
        return {};
    std::shared_ptr<schema_rules> rules = rules_of(schema_path);
    if (!rules || !rules->grammar || !rules->grammar->pool)
        return {};
    const std::vector<std::string> names = schema_element_names(element_path, repeated_paths);
    // Example: names {"m","hosts","host"} and attribute "port" give the key "m/hosts/host/port".
    std::string key;
    for (const std::string& name : names)
        key += name + '/';
    key += attribute;
    // Taken only after rules_of released g_rules_mutex, and held through judge because the
    // validator belongs to the grammar, which one check uses at a time.
    std::lock_guard<std::mutex> lock(rules->mutex);
    auto found = rules->rules.find(key);
    if (found == rules->rules.end()) {
        attribute_rule rule;
        try {
            rule = look_up(*rules->grammar, names, attribute);
        } catch (const XMLException&) {
            // A name that is not UTF-8 text names nothing the schema declares.
        }
        // A failed look-up is cached too, as the default unknown_element rule.
        found = rules->rules.emplace(key, std::move(rule)).first;
    }
    return judge(found->second, attribute, value);
}

std::vector<std::string> schema_value_samples(const std::string& schema_path,
                                              const std::vector<std::vector<std::string>>& repeated_paths,
                                              const std::vector<std::string>& element_path,
                                              const std::string& attribute)
{
    if (!xml_platform_initialised())
        xml_platform_init();
    std::shared_ptr<schema_rules> rules = xml_platform_initialised() ? rules_of(schema_path) : nullptr;
    if (!rules || !rules->grammar || !rules->grammar->pool)
        return {};
    std::vector<std::string> samples;
    std::lock_guard<std::mutex> lock(rules->mutex);
    // Any XMLException during the look-up or sampling drops every sample gathered so far.
    try {
        const attribute_rule rule =
            look_up(*rules->grammar, schema_element_names(element_path, repeated_paths), attribute);
        if (rule.has_fixed)
            samples.push_back(utf8_of(rule.fixed.c_str()));
        add_samples(rule.type, samples, 0);
    } catch (const XMLException&) {
        samples.clear();
    }
    return samples;
}

// The map is emptied under the lock and destroyed when this function returns, after the lock is
// released; a check still holding a schema_rules keeps it and its grammar until that check ends.
void clear_schema_value_rules()
{
    std::map<std::string, std::shared_ptr<schema_rules>> taken;
    {
        std::lock_guard<std::mutex> lock(g_rules_mutex);
        taken.swap(g_rules);
    }
    // The grammars go back (or are dropped) outside the lock.
}
