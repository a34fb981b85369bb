/*
 * Declares the RTU slave. The module owns its ports in a vector of shared pointers, exposed
 * read-only through ports(), and each port removes itself from that list when deleted.
 */
#pragma once
// The Modbus RTU slave: a consumer answering on serial ports (or RTU over
// TCP); the ports carry the line settings, the module the tags.
#include <memory>
#include <string>
#include <vector>

#include "modules/child_entries.h"
#include "modules/modbus/mb_s.h"

class modbus_rtu_s;

// A port is a common_port_c child entry of the module.
class port_mb_rtu_s : public child_entry<common_port_c, port_mb_rtu_s> {
public:
    port_mb_rtu_s(modbus_rtu_s* module, list& ports, TiXmlElement* element);

    void on_delete_port_modbus_rtu_s() override { remove_from_owner(); }
};

class modbus_rtu_s : public mb_s {
public:
    modbus_rtu_s();
    explicit modbus_rtu_s(const module_conf_entry& entry);
    ~modbus_rtu_s() override;

    tree_item insert_into_consumer_tree(tree_item parent) override;
    int context_menu_id() override { return 328; }
    void on_add_port_modbus_rtu_s() override;
    void on_delete_modbus_rtu_s() override;
    void fill_properties() override;
    std::string type_name() override { return "modbus_rtu_s"; }
    void reload_config() override;
    bool has_port(const std::string& port_name) override;

    const std::vector<std::shared_ptr<port_mb_rtu_s>>& ports() const { return ports_; }

private:
    void load_ports();
    std::shared_ptr<port_mb_rtu_s> create_port(TiXmlElement* element);

    // Filled by load_ports. Cleared by the destructor and by reload_config before the document is
    // replaced.
    std::vector<std::shared_ptr<port_mb_rtu_s>> ports_;
};

std::shared_ptr<consumer_c> create_modbus_rtu_s();
