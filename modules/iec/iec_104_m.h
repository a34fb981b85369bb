#pragma once
// The IEC 60870-5-104 master: a producer with hosts (outstations reached over
// TCP), each owning its tags.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/iec/iec_m.h"

class iec_104_m;

class host_104_m : public child_entry<iec_m, host_104_m>, public std::enable_shared_from_this<host_104_m> {
public:
    host_104_m(iec_104_m* module, list& hosts, TiXmlElement* element);

    void on_delete_host_iec_104() override { remove_from_owner(); }
};

class iec_104_m : public producer_c {
public:
    // A new module from the built-in template.
    iec_104_m();
    // A module named in gateway.conf.
    explicit iec_104_m(const module_conf_entry& entry);
    ~iec_104_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    int context_menu_id() override { return 319; }
    void on_add_host_iec_104() override;
    void on_delete_iec_104_m() override;
    void fill_properties() override;
    std::string type_name() override { return "iec_104_m"; }
    void reload_config() override;
    void release_tags() override;

    const std::vector<std::shared_ptr<host_104_m>>& hosts() const { return hosts_; }

private:
    void load_hosts();

    std::vector<std::shared_ptr<host_104_m>> hosts_;
};

std::shared_ptr<producer_c> create_iec_104_m();
