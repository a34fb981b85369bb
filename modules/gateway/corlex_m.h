#pragma once
// The "GATEWAY" node: the core process's settings of gateway.conf's
// "[corlex]" section, and the diagnostics producer beneath it.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "model/xml/ini_attribute.h"
#include "modules/diagnostics/diag_m.h"

// An integer setting also takes the text a drop list delivers as its number,
// so a chosen "1" reaches gateway.conf as the integer 1.
class int_setting_c : public ini_attribute_c {
public:
    void set_value_string(const std::string& value) override;
    void set_value_text(const char* value) override;
};

class corlex_m : public producer_c {
public:
    corlex_m();
    ~corlex_m() override;

    int context_menu_id() override { return 0; }
    void fill_properties() override;
    void add_log_properties() override;
    bool can_sort_by(int) override { return false; }
    std::string type_name() override { return "corlex"; }
    void reload_config() override {}
    void release_tags() override {}

    // The settings by gateway.conf key; null for an unknown key.
    ini_attribute_c* setting(const std::string& key);
    std::string text_setting(const std::string& key);
    int int_setting(const std::string& key);
    void set_text_setting(const std::string& key, const std::string& value);
    void set_int_setting(const std::string& key, int value);
    // The seven keys in the order of the property rows (gateway.conf has its own line order).
    static const std::vector<std::string>& setting_keys();

    diag_m& diagnostics() { return diag_; }

private:
    void add_setting_rows(const char* group);

    diag_m diag_;
    ini_attribute_c log_level_;
    int_setting_c numbers_[6];
};

corlex_m* gateway_node();

// Forwarders to the diagnostics producer of the one GATEWAY node; nothing
// happens (true for the check) while it does not exist.
void create_diagnostic_tag(module_c* module, int address, const std::string& text);
void delete_diagnostic_tag(std::shared_ptr<tag_c> tag);
bool is_diagnostic_tag_unused(int address, std::string& reasons);
bool is_diagnostic_tag(const tag_c& tag);
void set_state_tag_ip(int address, const std::string& text);
void change_diagnostic_tag_addr(std::shared_ptr<tag_c> tag, int address);
void clear_diagnostic_tags();
void delete_module_diagnostic_tags(module_c* module);
void release_module_diagnostic_tags(module_c* module);
// The GATEWAY node's clear_children (which keeps the diagnostics list).
void refresh_diagnostics_view();
