/*
 * Declares the serial IEC 60870-5-101 slave module, a consumer built on iec_s, and its port
 * entries. Each port is a child_entry kept by shared pointer in the module's ports_ list.
 * load_ports reads the ports from the module's document and builds each one through create_port. A
 * port's delete command takes it out of the list it was created with.
 */
#pragma once
// The IEC 60870-5-101 slave: a consumer answering over serial ports; the
// ports carry the line and application settings, the module the tags.
#include <memory>
#include <string>
#include <vector>

#include "modules/child_entries.h"
#include "modules/iec/iec_s.h"

class iec_101_s;

class port_101_s : public child_entry<common_port_c, port_101_s> {
public:
    port_101_s(iec_101_s* module, list& ports, TiXmlElement* element);

    void on_delete_port_iec_101_s() override { remove_from_owner(); }
};

class iec_101_s : public iec_s {
public:
    iec_101_s();
    explicit iec_101_s(const module_conf_entry& entry);
    ~iec_101_s() override;

    tree_item insert_into_consumer_tree(tree_item parent) override;
    int context_menu_id() override { return 316; }
    void on_add_port_iec_101_s() override;
    void on_delete_iec_101_s() override;
    void fill_properties() override;
    std::string type_name() override { return "iec_101_s"; }
    void reload_config() override;
    bool has_port(const std::string& port_name) override;

    const std::vector<std::shared_ptr<port_101_s>>& ports() const { return ports_; }

private:
    void load_ports();
    std::shared_ptr<port_101_s> create_port(TiXmlElement* element);

    std::vector<std::shared_ptr<port_101_s>> ports_;
};

std::shared_ptr<consumer_c> create_iec_101_s();
