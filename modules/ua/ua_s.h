#pragma once
// The OPC UA server: a consumer publishing gateway tags as OPC UA nodes, each
// tag naming its NodeId, path, built-in type and write flag.
#include <memory>
#include <string>

#include "model/module.h"
#include "modules/attribute_table.h"

class ua_s : public consumer_c {
public:
    ua_s();
    explicit ua_s(const module_conf_entry& entry);
    ~ua_s() override;

    tree_item insert_into_consumer_tree(tree_item parent) override;
    int context_menu_id() override { return 335; }
    void on_delete_ua_s() override;
    void import_tag(TiXmlElement& foreign) override;
    void fill_properties() override;
    std::shared_ptr<tag_prop_c> add_named_tag(int address, int row, const std::string& name) override;
    std::shared_ptr<tag_prop_c> add_new_tag(int row) override;
    void refresh_tag_row(tag_prop_c&, bool, int) override {}
    std::string tag_name_key() override { return "node_id"; }
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int address) override;
    bool can_sort_by(int column) override { return column >= 0 && column <= 4; }
    bool sort_tags(int column, bool ascending) override;
    bool has_editable_tags() override { return true; }
    std::string type_name() override { return "ua_s"; }
    void reload_config() override;
    // Only the common groups: the server has no "Parameters" group.
    void add_parameter_properties() override {}

    const attribute_set& options() const { return options_; }

private:
    void bind_options();

    attribute_set options_;
};

std::shared_ptr<consumer_c> create_ua_s();
