#pragma once
// The open document's module lists as the module types reach them. The shell
// owns the document and registers its lists; with none registered (no
// document open) every call does nothing.
#include <memory>

class consumer_c;
class module_c;
class producer_c;

class module_document_i {
public:
    virtual ~module_document_i() = default;
    virtual void append_producer(std::shared_ptr<producer_c> module) = 0;
    virtual void append_consumer(std::shared_ptr<consumer_c> module) = 0;
    // Drop the list's reference (the module may die with it).
    virtual void drop_producer(producer_c& module) = 0;
    virtual void drop_consumer(consumer_c& module) = 0;
};

// Registers (or, with null, removes) the lists; answers the ones they replace.
module_document_i* set_module_document(module_document_i* document);

// Each does nothing while no configuration is open.
void add_producer_to_current_document(std::shared_ptr<producer_c> module);
void add_consumer_to_current_document(std::shared_ptr<consumer_c> module);
// Releases the module's tags and its diagnostic tags, then drops it.
void remove_producer_from_document(producer_c& module);
// Deletes the module's diagnostic tags, then drops it.
void remove_consumer_from_document(consumer_c& module);
