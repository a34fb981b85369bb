#pragma once
// The tag side shared by the Modbus slaves: tags live in the module's data
// element, each serving a producer tag at a Modbus location.
#include <memory>
#include <string>

#include "model/module.h"

class mb_s : public consumer_c {
public:
    // A new module of the type: its name, shared object, tag-list path and rows.
    explicit mb_s(const std::string& type);
    // A module of the type named in gateway.conf.
    mb_s(const std::string& type, const module_conf_entry& entry);

    std::shared_ptr<tag_prop_c> add_named_tag(int address, int row, const std::string& name) override;
    std::shared_ptr<tag_prop_c> add_new_tag(int row) override;
    void refresh_tag_row(tag_prop_c& prop, bool redraw, int column) override;
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int address) override;
    bool can_sort_by(int column) override;
    bool sort_tags(int column, bool ascending) override;
    bool has_editable_tags() override { return true; }
    // The Modbus slaves show no "Parameters" group.
    void add_parameter_properties() override {}

protected:
    // The slave's file without the queue-size binding (reload_config applies it).
    void load_own_file();
};
