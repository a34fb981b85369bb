#pragma once
// The Modbus TCP slave: a consumer serving its tags to Modbus TCP clients,
// with one options element and a list of per-client state tags.
#include <memory>
#include <string>

#include "modules/attribute_table.h"
#include "modules/modbus/mb_s.h"

class modbus_tcp_s : public mb_s {
public:
    modbus_tcp_s();
    explicit modbus_tcp_s(const module_conf_entry& entry);
    ~modbus_tcp_s() override;

    tree_item insert_into_consumer_tree(tree_item parent) override;
    int context_menu_id() override { return 330; }
    void on_delete_modbus_tcp_s() override;
    void fill_properties() override;
    std::string type_name() override { return "modbus_tcp_s"; }
    void reload_config() override;

    const attribute_set& options() const { return options_; }

private:
    void bind_options();

    attribute_set options_;
};

std::shared_ptr<consumer_c> create_modbus_tcp_s();
