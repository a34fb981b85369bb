#pragma once
// The all-tags view: every tag of the gateway-wide map in address order,
// read straight from the map, so it always shows the map as it is.
#include <string>

#include "model/module.h"
#include "model/tag.h"
#include "model/tag_prop.h"

class tag_prop_bunch_total_m : public tag_prop_bunch_c {
public:
    tag_prop_bunch_total_m();

    int row_by_number(int key) const override;
    int keyed_rows() const override { return tag_count(); }
    bool is_producer_bunch() const override { return true; }
    int tag_count() const override;
    void first() override;
    void next() override;
    tag_prop_c* current() const override;
    tag_c* tag_at_row(int row) const override;
    std::string cell_text(tag_prop_c& prop, int column) const override;

private:
    void skip_rowless();

    tag_map_t::const_iterator cursor_;
};

class total_m : public producer_c {
public:
    total_m();
    ~total_m() override;

    int context_menu_id() override { return 0; }
    void fill_properties() override {}
    bool can_sort_by(int) override { return false; }
    std::string type_name() override { return "total_m"; }
    void reload_config() override {}
    void release_tags() override {}
};

total_m* total_node();
