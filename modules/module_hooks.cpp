/*
 * Connects the model's call-back interface to the module types' free functions, most methods
 * passing their arguments on unchanged. The methods that take a tag first look up the tag map's
 * shared reference of it. They do nothing when the tag is null or is not the one mapped at its
 * address. install_module_type_hooks registers one static instance with the model.
 */
#include "modules/module_hooks.h"

#include "model/tag.h"
#include "modules/gateway/corlex_m.h"
#include "modules/roots/root_producer.h"
#include "modules/scanners/state_tag_scanner.h"
#include "modules/version/ver_m.h"

namespace {

// The map's own reference of the tag at its address, when it is this tag.
std::shared_ptr<tag_c> mapped(const tag_c* tag)
{
    // Example: if the tag at this tag's address is another object, the result is null and the
    // caller leaves that other tag untouched.
    std::shared_ptr<tag_c> found = tag ? find_tag(tag->address()) : nullptr;
    return found.get() == tag ? found : nullptr;
}

} // namespace

void modules_hooks_c::create_diagnostic_tag(module_c* module, int address, const std::string& text)
{
    ::create_diagnostic_tag(module, address, text);
}

void modules_hooks_c::change_diagnostic_tag_addr(tag_c& tag, int address)
{
    if (std::shared_ptr<tag_c> shared = mapped(&tag))
        ::change_diagnostic_tag_addr(shared, address);
}

void modules_hooks_c::delete_diagnostic_tag(tag_c* tag)
{
    if (std::shared_ptr<tag_c> shared = mapped(tag))
        ::delete_diagnostic_tag(shared);
}

bool modules_hooks_c::is_diagnostic_tag_unused(int address, std::string& reason)
{
    return ::is_diagnostic_tag_unused(address, reason);
}

bool modules_hooks_c::is_diagnostic_tag(const tag_c& tag)
{
    return ::is_diagnostic_tag(tag);
}

void modules_hooks_c::release_module_diagnostic_tags(module_c* module)
{
    ::release_module_diagnostic_tags(module);
}

void modules_hooks_c::set_state_tag_ip(int address, const std::string& text)
{
    ::set_state_tag_ip(address, text);
}

state_tag_list modules_hooks_c::parse_state_tags(const std::string& text)
{
    state_tag_tables tables;
    ::parse_state_tags(text, tables);
    // Copies the parsed tables into the returned list in the order address_of_ip, ip_of_address,
    // addresses, errors.
    return {tables.address_of_ip, tables.ip_of_address, tables.addresses, tables.errors};
}

void modules_hooks_c::reregister_ver_m_tags()
{
    ::reregister_ver_m_tags();
}

tree_item modules_hooks_c::root_item(tree_side side)
{
    // Picks the producer or consumer root by side; a missing root gives item 0.
    tree_entry_c* root = side == tree_side::producer ? static_cast<tree_entry_c*>(root_producer())
                                                     : static_cast<tree_entry_c*>(root_consumer());
    return root ? root->item() : 0;
}

void install_module_type_hooks()
{
    // A function-local static, so the registered pointer stays valid; a second call registers the
    // same object again.
    static modules_hooks_c hooks;
    set_module_type_hooks(&hooks);
}
