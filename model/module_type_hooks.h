#pragma once
// Where the model calls back into the module types (modules/ registers the
// implementation at start-up), so that model/ builds and tests without them.
// With none registered the defaults below answer.
#include <map>
#include <memory>
#include <set>
#include <string>

#include "model/shell_services.h"

class module_c;
class tag_c;

// The state_tag text of IP clients, parsed.
struct state_tag_list {
    std::map<std::string, int> address_of_ip;
    std::map<int, std::string> ip_of_address;
    std::set<int> addresses;
    std::string error; // empty when the text was well formed
};

class module_type_hooks_i {
public:
    virtual ~module_type_hooks_i() = default;

    // Diagnostic tags of the diagnostics producer.
    virtual void create_diagnostic_tag(module_c* /*module*/, int /*address*/, const std::string& /*text*/) {}
    virtual void change_diagnostic_tag_addr(tag_c& /*tag*/, int /*address*/) {}
    // tag may be null (no tag at the address).
    virtual void delete_diagnostic_tag(tag_c* /*tag*/) {}
    // False with the reason when the diagnostic tag at the address must stay.
    virtual bool is_diagnostic_tag_unused(int /*address*/, std::string& /*reason*/) { return true; }
    // True when the tag is one of the diagnostics producer's own (a refused
    // declaration leaves another module's tag at the address).
    virtual bool is_diagnostic_tag(const tag_c& /*tag*/) { return true; }
    virtual void set_state_tag_ip(int /*address*/, const std::string& /*text*/) {}
    // Before a module reads its file again: the diagnostic tags its previous
    // file declared go; their consumers wait on placeholders for the new file.
    virtual void release_module_diagnostic_tags(module_c* /*module*/) {}

    // The state_tag option text of the IP client list.
    virtual state_tag_list parse_state_tags(const std::string& /*text*/) { return {}; }

    // Registers the version-status tags again after the tag map was emptied.
    virtual void reregister_ver_m_tags() {}

    // The item of the PRODUCERS or CONSUMERS root, 0 while the root does not exist.
    virtual tree_item root_item(tree_side /*side*/) { return 0; }
};

module_type_hooks_i& module_type_hooks();
// Registers (or, with null, removes) the hooks; answers the ones they replace.
module_type_hooks_i* set_module_type_hooks(module_type_hooks_i* hooks);
