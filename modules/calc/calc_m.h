#pragma once
// The calculator: a producer whose tags are formulas the gateway core
// evaluates. Its file is plain text, one "$address=expression;" a line.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/module.h"
#include "model/tag_prop.h"

class calc_m;

class tag_prop_calc_m : public tag_prop_producer_c {
public:
    tag_prop_calc_m(calc_m* module, std::shared_ptr<tag_c> tag, std::string name, std::string expression);

    int property_count() override { return 5; }
    std::string value_text(int column) override;
    // The expression must end with its only ";", so the file reads back as typed.
    bool validate(int column, const std::string& text, std::string& message) override;
    void on_value_set(int column, const std::string& text) override;
    std::string describe() override;

    const std::string& name_text() const { return name_; }
    void set_name_text(const std::string& name) { name_ = name; }
    const std::string& expression() const { return expression_; }
    const std::shared_ptr<tag_c>& shared_tag() const { return shared_; }
    void set_shared_tag(std::shared_ptr<tag_c> tag);

private:
    std::shared_ptr<tag_c> shared_;
    std::string name_;
    std::string expression_;
};

class tag_prop_bunch_calc_m : public tag_prop_bunch_c {
public:
    tag_prop_bunch_calc_m();
    bool is_producer_bunch() const override { return true; }
};

class calc_m : public producer_c {
public:
    // A new module: no file yet, no tags.
    calc_m();
    // The module of a gateway.conf line; its file is read at once.
    calc_m(const module_conf_entry& entry);
    ~calc_m() override;

    std::string type_name() override { return "calc_m"; }
    int context_menu_id() override { return 322; }
    void on_delete_calc_m() override;
    void export_tags() override;
    bool import_tags() override { return false; }
    bool import_attributes() override { return false; }
    tree_item insert_into_producer_tree(tree_item parent) override;
    void fill_properties() override { add_common_properties(); }
    std::shared_ptr<tag_prop_c> add_new_tag(int row) override;
    bool on_tag_name_edited(int row, const std::string& text) override;
    bool stage_config(whole_file_batch& batch) override;
    void reload_config() override;
    void release_tags() override;

    // One definition of the file: the address as written and its expression.
    // A definition that cannot become a row (address 0 or beyond int, or held
    // by another producer) is named on the Errors list and kept as read, to be
    // written back unchanged.
    void add_tag(const std::string& address_text, const std::string& expression);

    // The text the file gets: the rows, then the definitions kept without a
    // row. Rows that cannot be read back (no valid "$address" name, or an
    // expression that does not end with its only ";") are left out and named
    // on the Errors list.
    std::string file_text() const;
    // The definitions read but kept without a row: address text and expression.
    const std::vector<std::pair<std::string, std::string>>& kept_definitions() const { return kept_; }
    // The "Export tags" text.
    std::string export_text() const;

private:
    // False, with its Errors line, when the file cannot be read.
    bool read_file();

    std::vector<std::pair<std::string, std::string>> kept_;
};

// The calculator module of the configuration, or null.
calc_m* current_calc_m();

// Null, after the Errors list says why, while a calculator module exists.
std::shared_ptr<producer_c> create_calc_m();

// The text with "&", double quote, "'", "<" and ">" replaced by their entities.
std::string escape_calc_expression(const std::string& text);
