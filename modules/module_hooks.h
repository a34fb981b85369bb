#pragma once
// The module types' answers to the model's call-backs (diagnostic tags,
// state-tag texts, the version-status tags, the roots' tree items).
#include "model/module_type_hooks.h"

class modules_hooks_c : public module_type_hooks_i {
public:
    void create_diagnostic_tag(module_c* module, int address, const std::string& text) override;
    void change_diagnostic_tag_addr(tag_c& tag, int address) override;
    void delete_diagnostic_tag(tag_c* tag) override;
    bool is_diagnostic_tag_unused(int address, std::string& reason) override;
    bool is_diagnostic_tag(const tag_c& tag) override;
    void set_state_tag_ip(int address, const std::string& text) override;
    void release_module_diagnostic_tags(module_c* module) override;
    state_tag_list parse_state_tags(const std::string& text) override;
    void reregister_ver_m_tags() override;
    tree_item root_item(tree_side side) override;
};

// Registers the module types' hooks with the model (once; again is harmless).
void install_module_type_hooks();
