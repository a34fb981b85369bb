/*
 * Declares the RTU master's three levels: the module holds ports, each port holds devices, and
 * each device is a Modbus master entry with its own tags. Ports and devices are held by shared
 * pointer, and each one removes itself from its owner when deleted.
 */
#pragma once
// The Modbus RTU master: a producer with ports (serial lines, or RTU frames
// over TCP), each polling devices that own their tags.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/device_ports.h"
#include "modules/modbus/mb_m.h"

class modbus_rtu_m;
class port_mb_rtu_m;

// A device reuses mb_m for its tag rows through child_entry.
class dev_mb_rtu_m : public child_entry<mb_m, dev_mb_rtu_m>, public std::enable_shared_from_this<dev_mb_rtu_m> {
public:
    dev_mb_rtu_m(port_mb_rtu_m* port, list& devices, TiXmlElement* element, const std::string& path);

    void on_delete_device_modbus_rtu() override { remove_from_owner(); }
};

class port_mb_rtu_m : public device_port_c<port_mb_rtu_m, dev_mb_rtu_m>,
                      public std::enable_shared_from_this<port_mb_rtu_m> {
public:
    port_mb_rtu_m(modbus_rtu_m* module, list& ports, TiXmlElement* element, const std::string& path);

    void on_add_device_modbus_rtu() override;
    void on_delete_port_modbus_rtu_m() override { remove_from_owner(); }
};

class modbus_rtu_m : public device_port_module_c<port_mb_rtu_m> {
public:
    modbus_rtu_m();
    explicit modbus_rtu_m(const module_conf_entry& entry);

    int context_menu_id() override { return 323; }
    void on_add_port_modbus_rtu_m() override;
    void on_delete_modbus_rtu_m() override;
    std::string type_name() override { return "modbus_rtu_m"; }

private:
    // Called for each port element while the ports are loaded. It returns the port with its info
    // already bound.
    std::shared_ptr<port_mb_rtu_m> create_port(TiXmlElement* element, const std::string& path) override;
};

std::shared_ptr<producer_c> create_modbus_rtu_m();
