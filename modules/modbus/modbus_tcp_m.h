#pragma once
// The Modbus TCP master: a producer with hosts (Modbus TCP servers), each
// owning its tags.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/modbus/mb_m.h"

class modbus_tcp_m;

class host_mb_tcp_m : public child_entry<mb_m, host_mb_tcp_m>, public std::enable_shared_from_this<host_mb_tcp_m> {
public:
    host_mb_tcp_m(modbus_tcp_m* module, list& hosts, TiXmlElement* element, const std::string& path);

    void on_delete_host_modbus_tcp() override { remove_from_owner(); }
};

class modbus_tcp_m : public producer_c {
public:
    // A new module from the built-in template.
    modbus_tcp_m();
    // A module named in gateway.conf.
    explicit modbus_tcp_m(const module_conf_entry& entry);
    ~modbus_tcp_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    int context_menu_id() override { return 326; }
    void on_add_host_modbus_tcp() override;
    void on_delete_modbus_tcp_m() override;
    void fill_properties() override;
    std::string type_name() override { return "modbus_tcp_m"; }
    void reload_config() override;
    void release_tags() override;

    const std::vector<std::shared_ptr<host_mb_tcp_m>>& hosts() const { return hosts_; }

private:
    void load_hosts();

    std::vector<std::shared_ptr<host_mb_tcp_m>> hosts_;
};

std::shared_ptr<producer_c> create_modbus_tcp_m();
