#pragma once
// The diagnostics producer: a producer tag for every diagnostic value that a
// node declares by address (a connection's state, a port's byte counters, a
// client's state), so consumers can subscribe to it like any other tag.
#include <memory>
#include <string>

#include "model/module.h"
#include "model/tag_prop.h"

class tag_prop_bunch_diag_m : public tag_prop_bunch_c {
public:
    tag_prop_bunch_diag_m();
    bool is_producer_bunch() const override { return true; }
};

// Held in a base constructed before the row's tag pointer and destroyed after
// it, so the row's own clean-up still finds the tag alive.
struct diag_tag_holder {
    std::shared_ptr<tag_c> own_tag;
};

class tag_prop_diag_m : private diag_tag_holder, public tag_prop_producer_c {
public:
    tag_prop_diag_m(module_c* owner, std::shared_ptr<tag_c> tag, std::string text);
    std::string value_text(int column) override;
    bool validate(int, const std::string&, std::string&) override { return true; }
    bool is_fake() override { return false; }
    std::string describe() override;

    module_c* owning_module() const { return owner_module_; }
    const std::string& text() const { return text_; }
    void set_text(const std::string& text) { text_ = text; }

private:
    module_c* owner_module_;
    std::string text_;
};

class diag_m : public producer_c {
public:
    diag_m();
    ~diag_m() override;

    int context_menu_id() override { return 0; }
    void fill_properties() override {}
    bool can_sort_by(int) override { return false; }
    std::string type_name() override { return "diagnostics"; }
    void clear_children() override;
    void reload_config() override {}
    void release_tags() override {}

    std::shared_ptr<tag_c> create_tag(module_c* owner, int address, const std::string& text);
    void delete_tag(std::shared_ptr<tag_c> tag);
    void change_tag_addr(std::shared_ptr<tag_c> tag, int address);
    void delete_module_tags(module_c* module);
    // Drops the module's rows; a tag with consumers stays on a placeholder,
    // which a tag declared again at its address takes over.
    void release_module_tags(module_c* module);
    void set_state_tag_ip(int address, const std::string& text);
    bool check_tag_unused(int address, std::string& reasons);
    // True when the tag's producer row is one of this node's rows.
    bool is_own_tag(const tag_c& tag) const;
};
