#pragma once
// The version status producer: the gateway core's own status variables as
// producer tags at fixed addresses, present in every configuration.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "model/tag_prop.h"

class tag_prop_ver_m : public tag_prop_producer_c {
public:
    tag_prop_ver_m(module_c* owner, tag_c* tag, std::string name);
    int property_count() override { return 4; }
    std::string value_text(int column) override;
    bool validate(int, const std::string&, std::string&) override { return true; }
    std::string describe() override;

private:
    std::string name_text_;
};

class ver_m : public producer_c {
public:
    ver_m();
    ~ver_m() override;

    int context_menu_id() override { return 0; }
    void fill_properties() override {}
    std::string type_name() override { return "ver_m"; }
    void reload_config() override {}
    void release_tags() override {}

    // Back into an emptied tag map, without subscribers.
    void reregister_tags();
    const std::vector<std::shared_ptr<tag_c>>& tags() const { return tags_; }

private:
    std::vector<std::shared_ptr<tag_c>> tags_;
};

struct ver_m_variable {
    int address;
    const char* name;
};
// The variables in creation order.
const std::vector<ver_m_variable>& ver_m_variables();

ver_m* version_node();
void reregister_ver_m_tags();
void clear_ver_m_tags();
