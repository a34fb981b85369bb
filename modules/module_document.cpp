/*
 * Keeps one registered module_document_i pointer and routes module additions and removals to it.
 * It does so only while the shell reports an open configuration; otherwise each call returns
 * without effect. The pointer is not owned here.
 */
#include "modules/module_document.h"

#include "model/module.h"
#include "model/shell_services.h"
#include "modules/gateway/corlex_m.h"

namespace {

module_document_i* g_document = nullptr;

module_document_i* open_document()
{
    return shell().is_configuration_open() ? g_document : nullptr;
}

} // namespace

module_document_i* set_module_document(module_document_i* document)
{
    // Returns the earlier registration so the caller can restore it later.
    module_document_i* previous = g_document;
    g_document = document;
    return previous;
}

void add_producer_to_current_document(std::shared_ptr<producer_c> module)
{
    if (module_document_i* document = open_document())
        document->append_producer(std::move(module));
}

void add_consumer_to_current_document(std::shared_ptr<consumer_c> module)
{
    if (module_document_i* document = open_document())
        document->append_consumer(std::move(module));
}

void remove_producer_from_document(producer_c& module)
{
    module_document_i* document = open_document();
    if (!document)
        return;
    // The tags go before the list drops its reference, since the drop may destroy the module.
    module.release_tags();
    delete_module_diagnostic_tags(&module);
    document->drop_producer(module);
}

void remove_consumer_from_document(consumer_c& module)
{
    module_document_i* document = open_document();
    if (!document)
        return;
    // A consumer's tags are not released here; only its diagnostic tags go before the drop.
    delete_module_diagnostic_tags(&module);
    document->drop_consumer(module);
}
