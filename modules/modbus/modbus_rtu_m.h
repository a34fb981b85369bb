#pragma once
// The Modbus RTU master: a producer with ports (serial lines, or RTU frames
// over TCP), each polling devices that own their tags.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/modbus/mb_m.h"

class modbus_rtu_m;
class port_mb_rtu_m;

class dev_mb_rtu_m : public child_entry<mb_m, dev_mb_rtu_m>, public std::enable_shared_from_this<dev_mb_rtu_m> {
public:
    dev_mb_rtu_m(port_mb_rtu_m* port, list& devices, TiXmlElement* element, const std::string& path);

    void on_delete_device_modbus_rtu() override { remove_from_owner(); }
};

class port_mb_rtu_m : public child_entry<common_port_c, port_mb_rtu_m>,
                      public std::enable_shared_from_this<port_mb_rtu_m> {
public:
    port_mb_rtu_m(modbus_rtu_m* module, list& ports, TiXmlElement* element, const std::string& path);
    ~port_mb_rtu_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    void on_add_device_modbus_rtu() override;
    void on_delete_port_modbus_rtu_m() override { remove_from_owner(); }

    void load_devices();
    void release_tags();

    const std::string& path() const { return path_; }
    const std::vector<std::shared_ptr<dev_mb_rtu_m>>& devices() const { return devices_; }

private:
    std::string path_;
    std::vector<std::shared_ptr<dev_mb_rtu_m>> devices_;
};

class modbus_rtu_m : public producer_c {
public:
    modbus_rtu_m();
    explicit modbus_rtu_m(const module_conf_entry& entry);
    ~modbus_rtu_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    int context_menu_id() override { return 323; }
    void on_add_port_modbus_rtu_m() override;
    void on_delete_modbus_rtu_m() override;
    void fill_properties() override;
    std::string type_name() override { return "modbus_rtu_m"; }
    void reload_config() override;
    bool has_port(const std::string& port_name) override;
    void release_tags() override;

    const std::vector<std::shared_ptr<port_mb_rtu_m>>& ports() const { return ports_; }

private:
    void load_ports();
    std::shared_ptr<port_mb_rtu_m> create_port(TiXmlElement* element);

    std::vector<std::shared_ptr<port_mb_rtu_m>> ports_;
};

std::shared_ptr<producer_c> create_modbus_rtu_m();
