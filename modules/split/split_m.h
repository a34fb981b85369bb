/*
 * Declares the split_m producer, which owns a vector of shared host_split_m entries, and the host
 * entry class. The module builds, reloads and releases its hosts. Each host supplies its own tag
 * rows and the text of a new tag element.
 */
#pragma once
// The split producer: tag values taken from other gateways over TCP, one
// host entry per peer, each owning the tags it delivers.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/producer_entry.h"

class split_m;

class host_split_m : public child_entry<producer_entry_c, host_split_m>,
                     public std::enable_shared_from_this<host_split_m> {
public:
    host_split_m(split_m* module, list& hosts, TiXmlElement* element, const std::string& path);

    void on_delete_host_split() override { remove_from_owner(); }
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int address) override;

protected:
    std::string new_tag_text(int address) override;
};

class split_m : public producer_c {
public:
    split_m();
    explicit split_m(const module_conf_entry& entry);
    ~split_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    int context_menu_id() override { return 331; }
    void on_add_host_split() override;
    void on_delete_split_m() override;
    void fill_properties() override;
    std::string type_name() override { return "split_m"; }
    void reload_config() override;
    void release_tags() override;

    const std::vector<std::shared_ptr<host_split_m>>& hosts() const { return hosts_; }

private:
    void load_hosts();
    std::shared_ptr<host_split_m> make_host(TiXmlElement* element);

    // Hosts are created with make_shared in make_host, which lets enable_shared_from_this hand out
    // shared pointers to a host.
    std::vector<std::shared_ptr<host_split_m>> hosts_;
};

std::shared_ptr<producer_c> create_split_m();
