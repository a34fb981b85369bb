#pragma once
// Schemas parsed once per process: every module file of a type is validated
// against the same grammar, kept in a locked pool that parsers on any thread
// may share. A schema file that changes on disk is parsed again.
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class XMLGrammarPool;
XERCES_CPP_NAMESPACE_END

struct schema_grammar {
    // Null when the schema did not load; messages then say why.
    std::unique_ptr<XERCES_CPP_NAMESPACE::XMLGrammarPool> pool;
    std::vector<std::string> messages;
    ~schema_grammar();
};

// The grammar of the schema file at path (an existing file). Thread-safe; the
// answer stays valid while the caller holds it, even across a clear.
std::shared_ptr<const schema_grammar> cached_schema_grammar(const std::string& path);

// Drops every cached grammar (before the XML library is terminated).
void clear_schema_grammars();
