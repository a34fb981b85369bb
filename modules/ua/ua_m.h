/*
 * Declares the OPC UA client producer and its per-server entries. ua_m owns the servers through
 * shared pointers and keeps settings_, the bindings of the root's client attributes. Each
 * ua_server_m is a child_entry that builds its own table of tags named by node_id and calls
 * remove_from_owner when deleted.
 */
#pragma once
// The OPC UA client: a producer whose client settings are attributes of the
// root, with one server entry per OPC UA server, each owning its tags.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/producer_entry.h"

class ua_m;

class ua_server_m : public child_entry<producer_entry_c, ua_server_m>,
                    public std::enable_shared_from_this<ua_server_m> {
public:
    ua_server_m(ua_m* module, list& servers, TiXmlElement* element, const std::string& path);

    void on_delete_ua_server() override { remove_from_owner(); }
    // Tags of a server are named by their node_id attribute.
    std::string tag_name_key() override { return "node_id"; }
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int address) override;

protected:
    std::string new_tag_text(int address) override;
};

class ua_m : public producer_c {
public:
    ua_m();
    explicit ua_m(const module_conf_entry& entry);
    ~ua_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    int context_menu_id() override { return 333; }
    void on_add_ua_server() override;
    void on_delete_ua_m() override;
    void fill_properties() override;
    std::string type_name() override { return "ua_m"; }
    void reload_config() override;
    void release_tags() override;

    // Read-only views; settings() may hold null bindings for attributes that could not be created.
    const std::vector<std::shared_ptr<ua_server_m>>& servers() const { return servers_; }
    const attribute_set& settings() const { return settings_; }

private:
    void bind_root_attributes();
    void load_servers();
    std::shared_ptr<ua_server_m> make_server(TiXmlElement* element);

    attribute_set settings_;
    std::vector<std::shared_ptr<ua_server_m>> servers_;
};

std::shared_ptr<producer_c> create_ua_m();
