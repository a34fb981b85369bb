#pragma once
// Parsed schemas, lent to one parser at a time. The XML library builds parts
// of a grammar lazily on first use and without a lock (a pattern's character
// map among them), so a grammar is never used by two threads at once: a
// check borrows one, and gives it back when it lets go of it. Given back, it
// waits for the next check of that schema on any thread, so a schema is
// parsed once per check running at the same time, not once per open. A
// schema file that changes on disk is parsed again.
#include <functional>
#include <memory>
#include <set>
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
    // Attributes that every declaration of their name types as a plain
    // xs:string (no facet, no fixed value) while no identity constraint reads
    // any value: any text of ordinary characters is valid there, so its
    // length changes no verdict and no message.
    std::set<std::string, std::less<>> free_text_attributes;
    ~schema_grammar();
};

// A grammar of the schema file at path (an existing file) that nobody else
// holds until the answer is dropped. Thread-safe; the answer stays valid while
// the caller holds it, even across a clear.
std::shared_ptr<const schema_grammar> borrow_schema_grammar(const std::string& path);

// Drops every idle grammar; borrowed ones are dropped when given back (before
// the XML library is terminated).
void clear_schema_grammars();
