#pragma once
// The tag side shared by the IEC 60870-5 master entries (104 hosts, 101
// links): each entry owns a data element of tags read from one outstation.
#include <memory>
#include <string>

#include "model/tree_entry.h"
#include "modules/tag_table.h"

class simp_xpath_c;

class tag_owner_iec_m {
public:
    virtual ~tag_owner_iec_m() = default;
    // False when a row of the entry has this input_addr with this input_comn_addr (texts).
    virtual bool is_address_pair_free(const std::string& common_address, const std::string& address) = 0;
};

class tag_prop_bunch_iec_m : public tag_prop_bunch_table_c {
public:
    tag_prop_bunch_iec_m();
};

class tag_prop_iec_m : public tag_prop_table_c<tag_prop_producer_c> {
public:
    tag_prop_iec_m(tree_entry_c* module, tree_entry_c* entry, tag_owner_iec_m* owner, tag_c* tag,
                   TiXmlAttribute* addr, TiXmlAttribute* name, TiXmlElement* element);
    bool validate(int column, const std::string& text, std::string& message) override;
    bool is_producer_tag() override { return true; }

private:
    tag_owner_iec_m* pair_owner_;
};

class iec_m : public tree_entry_c, public tag_owner_iec_m {
public:
    iec_m();
    ~iec_m() override;

    void import_tag(TiXmlElement& foreign) override;
    std::shared_ptr<tag_prop_c> add_new_tag(int row) override;
    bool is_producer() override { return true; }
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int address) override;
    bool can_sort_by(int column) override { return column >= 0 && column <= 4; }
    bool sort_tags(int column, bool ascending) override;
    bool has_editable_tags() override { return true; }

    void begin_tag_import() override { pairs_.begin(bunch()); }
    void end_tag_import() override { pairs_.end(); }
    void tag_row_changing(tag_prop_c& prop) override { pairs_.row_changing(prop); }
    void tag_row_changed(tag_prop_c& prop) override { pairs_.row_changed(prop); }

    bool is_address_pair_free(const std::string& common_address, const std::string& address) override;

    void load_tags(simp_xpath_c& document, const std::string& entry_path);
    // The input_addr Insert gives: next_free_number over the rows'; -1 (said) when none is free.
    int next_input_addr();

private:
    // The owning module's path index.
    simp_xpath_c* document();

    // The rows' input_comn_addr:input_addr pairs (texts) while an import runs.
    tag_key_index pairs_;
};
