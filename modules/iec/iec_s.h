#pragma once
// The tag side shared by the IEC 60870-5 slaves: tags live in the module's
// data element, each serving a producer tag under an information object
// address and an IEC type.
#include <memory>
#include <string>

#include "model/module.h"
#include "modules/tag_table.h"

class tag_prop_bunch_iec_s : public tag_prop_bunch_table_c {
public:
    tag_prop_bunch_iec_s();
};

class iec_s;

class tag_prop_iec_s : public tag_prop_table_c<tag_prop_c> {
public:
    tag_prop_iec_s(iec_s* module, tag_c* tag, TiXmlAttribute* addr, TiXmlAttribute* name, TiXmlElement* element);
    bool validate(int column, const std::string& text, std::string& message) override;
    bool is_producer_tag() override { return false; }

private:
    iec_s* slave_;
};

class iec_s : public consumer_c {
public:
    // A new module of the type: its name, shared object, tag-list path and rows.
    explicit iec_s(const std::string& type);
    // A module of the type named in gateway.conf.
    iec_s(const std::string& type, const module_conf_entry& entry);

    void import_tag(TiXmlElement& foreign) override;
    std::shared_ptr<tag_prop_c> add_named_tag(int address, int row, const std::string& name) override;
    std::shared_ptr<tag_prop_c> add_new_tag(int row) override;
    void refresh_tag_row(tag_prop_c& prop, bool redraw, int column) override;
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int address) override;
    bool can_sort_by(int column) override { return column >= 0 && column <= 4; }
    bool sort_tags(int column, bool ascending) override;
    bool has_editable_tags() override { return true; }

    void begin_tag_import() override { out_addrs_.begin(bunch()); }
    void end_tag_import() override { out_addrs_.end(); }
    void tag_row_changing(tag_prop_c& prop) override { out_addrs_.row_changing(prop); }
    void tag_row_changed(tag_prop_c& prop) override { out_addrs_.row_changed(prop); }

    bool is_out_addr_free(const std::string& out_addr);
    // Why a cell of the slave's rows may not take the text, as the module's
    // file holds it (empty: taken): an out_addr another row has, or a type
    // the file does not take. row: the row whose cell it is, null for a new tag.
    std::string value_refusal(int column, const std::string& text, tag_prop_c* row);
    // The out_addr Insert gives: next_free_number over the rows'; -1 (said) when none is free.
    int next_out_addr();

private:
    // The rows' out_addr texts while an import runs.
    tag_key_index out_addrs_;
};
