#pragma once
// The tag side of the Modbus master entries (TCP hosts, RTU devices): each
// entry owns a data element of tags read from one Modbus device.
#include <memory>
#include <string>

#include "model/tree_entry.h"

class simp_xpath_c;

class mb_m : public tree_entry_c {
public:
    ~mb_m() override;

    std::shared_ptr<tag_prop_c> add_named_tag(int address, int row, const std::string& name) override;
    std::shared_ptr<tag_prop_c> add_new_tag(int row) override;
    bool is_producer() override { return true; }
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int address) override;
    bool can_sort_by(int column) override;
    bool sort_tags(int column, bool ascending) override;
    bool has_editable_tags() override { return true; }

    void load_tags(simp_xpath_c& document, const std::string& entry_path);
};
