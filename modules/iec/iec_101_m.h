/*
 * Declares the 101 master's three levels: module, port and link. Each port and link is a
 * child_entry held by shared_ptr, so it can hand out shared pointers to itself. The module owns
 * its ports, and each port owns its links, in vectors.
 */
#pragma once
// The IEC 60870-5-101 master: a producer with serial ports, each polling
// links (outstation link addresses) that own their tags.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/iec/iec_m.h"

class iec_101_m;
class port_101_m;

class link_101_m : public child_entry<iec_m, link_101_m>, public std::enable_shared_from_this<link_101_m> {
public:
    link_101_m(port_101_m* port, list& links, TiXmlElement* element, const std::string& links_path);

    // Deleting a link only removes it from its port, and deleting a port likewise removes it from
    // its module.
    void on_delete_link() override { remove_from_owner(); }
};

class port_101_m : public child_entry<common_port_c, port_101_m>, public std::enable_shared_from_this<port_101_m> {
public:
    port_101_m(iec_101_m* module, list& ports, TiXmlElement* element, const std::string& path);
    ~port_101_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    void on_add_link() override;
    void on_delete_port_iec_101_m() override { remove_from_owner(); }

    void release_link_tags();
    void load_links();

    // The port's path as its element is named now (a renamed port follows).
    std::string path() const;
    // A read-only view of the links; adding and deleting go through on_add_link and
    // on_delete_link.
    const std::vector<std::shared_ptr<link_101_m>>& links() const { return links_; }

private:
    // The path the port was created with, used while it has no element.
    std::string loaded_path_;
    std::vector<std::shared_ptr<link_101_m>> links_;
};

class iec_101_m : public producer_c {
public:
    iec_101_m();
    explicit iec_101_m(const module_conf_entry& entry);
    ~iec_101_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    int context_menu_id() override { return 312; }
    void on_add_port_iec_101_m() override;
    void on_delete_iec_101_m() override;
    void fill_properties() override;
    std::string type_name() override { return "iec_101_m"; }
    void clear_children() override;
    void reload_config() override;
    bool has_port(const std::string& port_name) override;
    void release_tags() override;

    const std::vector<std::shared_ptr<port_101_m>>& ports() const { return ports_; }

private:
    void load_ports();
    std::shared_ptr<port_101_m> create_port(TiXmlElement* element);

    std::vector<std::shared_ptr<port_101_m>> ports_;
};

std::shared_ptr<producer_c> create_iec_101_m();
