#pragma once
// The IEC 60870-5-104 slave: a consumer serving its tags over TCP, with one
// options element and a list of per-client state tags.
#include <memory>
#include <string>

#include "modules/attribute_table.h"
#include "modules/iec/iec_s.h"

class iec_104_s : public iec_s {
public:
    iec_104_s();
    explicit iec_104_s(const module_conf_entry& entry);
    ~iec_104_s() override;

    tree_item insert_into_consumer_tree(tree_item parent) override;
    int context_menu_id() override { return 321; }
    void on_delete_iec_104_s() override;
    void fill_properties() override;
    std::string type_name() override { return "iec_104_s"; }
    void reload_config() override;

    const attribute_set& options() const { return options_; }

private:
    void read_options();

    attribute_set options_;
};

std::shared_ptr<consumer_c> create_iec_104_s();
