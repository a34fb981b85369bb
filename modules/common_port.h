#pragma once
// The serial port entries shared by every module family on serial lines:
// the tree node base, the settings record and the "Serial port" group.
#include <memory>
#include <string>

#include "model/module.h"
#include "model/tree_entry.h"
#include "modules/attribute_table.h"

class prop_group;

// A port's settings: the six serial attributes, then the family's own.
class port_info_c {
public:
    virtual ~port_info_c() = default;

    port_settings serial;
    attribute_set settings;
};

// A port holds no tags of its own.
class common_port_c : public tree_entry_c {
public:
    ~common_port_c() override;
    std::shared_ptr<tag_prop_c> add_named_tag(int, int, const std::string&) override { return nullptr; }
    std::shared_ptr<tag_prop_c> add_new_tag(int) override { return nullptr; }

    port_info_c& info() { return info_; }

protected:
    port_info_c info_;
};

// Binds the six serial attributes of the port at path (created empty when missing).
void bind_port_info(module_c& module, const std::string& path, port_info_c& info);

// The "Serial port" group, not yet handed to the pane, so the caller can append to it.
std::unique_ptr<prop_group> add_serial_port_properties(common_port_c& port, port_info_c& info,
                                                       std::string& element_name);
