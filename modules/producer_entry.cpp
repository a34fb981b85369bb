/*
 * Implements producer_entry_c's tag handling by passing the work to the tag-table helpers. The
 * destructor releases the entry's producer tags.
 */
#include "modules/producer_entry.h"

#include "model/module.h"
#include "model/tag.h"
#include "modules/tag_table.h"

producer_entry_c::~producer_entry_c()
{
    release_producer_tags();
}

void producer_entry_c::load_tags(simp_xpath_c& document, const std::string& entry_path)
{
    load_entry_tags(*this, document, entry_path);
}

std::shared_ptr<tag_prop_c> producer_entry_c::append_tag(const std::string& text, int row)
{
    module_c* module = owning_module();
    // Null when the entry has no owning module, since the tag must go into that module's document.
    return module ? append_producer_tag(*this, module->document(), text, row) : nullptr;
}

std::shared_ptr<tag_prop_c> producer_entry_c::add_new_tag(int row)
{
    const int address = new_tag_address(*this);
    // An address of 0 means none is free; then nothing is appended and null is returned.
    return address == 0 ? nullptr : append_tag(new_tag_text(address), row);
}
