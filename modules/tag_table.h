#pragma once
// Tag rows whose columns are described by a table: what each column shows,
// which attribute of the tag element it edits, and its property name. The
// module families give the table and their own checks.
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/tag_prop.h"

enum class tag_column_role {
    owner_module,    // the name of the module that owns the row
    producer_module, // the name of the module that produces the row's tag
    name,            // the name attribute
    address,         // the tag address
    attribute,       // an attribute of the tag element
    consumers,       // the consuming modules' names; "ERROR" without a tag
};

struct tag_column_spec {
    const char* title;
    const char* property; // name when the column is addressed by name; "" for none
    tag_column_kind kind;
    tag_column_role role;
    const char* attribute = nullptr; // role attribute
    bool numeric = false;            // sorted and searched as a number
    std::vector<std::string> choices = {};
};

using tag_schema = std::vector<tag_column_spec>;

std::vector<tag_prop_column> bunch_columns(const tag_schema& schema);

class tag_prop_bunch_table_c : public tag_prop_bunch_c {
public:
    tag_prop_bunch_table_c(const tag_schema& schema, bool producer)
        : tag_prop_bunch_c(bunch_columns(schema)), producer_(producer)
    {
    }
    bool is_producer_bunch() const override { return producer_; }

private:
    bool producer_;
};

// The element's attributes are looked up once, when the row is made: an
// attribute the element lacks then stays without a cell value to edit.
template <typename Base>
class tag_prop_table_c : public Base {
public:
    tag_prop_table_c(const tag_schema& schema, tree_entry_c* module, tree_entry_c* owner, tag_c* tag,
                     TiXmlAttribute* addr, TiXmlAttribute* name, TiXmlElement* element);

    int property_count() override { return static_cast<int>(schema_.size()); }
    std::string property_name(int column) override;
    std::string value_text(int column) override;
    TiXmlAttribute* attribute(int column) override;
    std::string describe() override;
    bool number_value(int column, int& out) override;

    // The attribute of the named column's element, or null.
    TiXmlAttribute* column_attribute(const char* attribute_name) const;

protected:
    const tag_schema& schema_;
    std::vector<TiXmlAttribute*> attributes_; // by column; null where none
};

extern template class tag_prop_table_c<tag_prop_c>;
extern template class tag_prop_table_c<tag_prop_producer_c>;

// The text of a tag element built from (name, value) pairs, values escaped.
std::string tag_element_text(const std::vector<std::pair<const char*, std::string>>& attributes, bool line_end);

// The attribute's text; empty when the element lacks it.
std::string text_of(const TiXmlElement& element, const char* name);
// The name of a tag imported from another module: its name, else its node_id
// when the name is empty, else "name" when it has no name at all.
std::string imported_tag_name(const TiXmlElement& foreign);
// A type identifier naming a command: "C" and 8 more characters (C_XX_XX_X),
// as the slave's schema takes it.
bool is_command_type(const std::string& type);
// Whether the text is one of the choices of the schema's column.
bool is_column_choice(const tag_schema& schema, int column, const std::string& text);
// The refusal of a choice column's text that is none of its choices (empty
// is taken too where the module's file allows it): "<title> <text> is not
// one of the module's values"; empty when taken.
std::string column_choice_refusal(const tag_schema& schema, int column, const std::string& text, bool empty_taken);

class tree_entry_c;

// A foreign tag read by a family's import: the fields it takes are checked as
// an edit of their cells checks them, and the first rule one breaks refuses
// the tag before anything is added.
class tag_import_check {
public:
    explicit tag_import_check(const TiXmlElement& foreign) : foreign_(foreign) {}

    // The foreign addr read as an address cell reads a typed address; a text
    // that gives no tag address (1 to 2147483647) refuses the tag.
    int address();
    // Whether the element has one of the names.
    bool has(std::initializer_list<const char*> names) const;
    // The first of the names the element has, read as an integer cell reads
    // its text (a decimal int and nothing else, never its leading digits);
    // fallback when it has none. Any other text, empty included, refuses the
    // tag (and gives fallback).
    int number(std::initializer_list<const char*> names, int fallback);
    // The first of the names the element has, as it stands; fallback when it
    // has none, or when it is empty and the module's file holds the field
    // empty (empty_is_default).
    std::string text(std::initializer_list<const char*> names, const std::string& fallback, bool empty_is_default);
    // Refuses the tag with the rule when the family's check gave one.
    void refuse(const std::string& rule);
    // Whether the tag is taken, every field now one line of text as a cell
    // holds it; when not, the Errors line names the node's tag list, the tag
    // and the rule.
    bool taken(tree_entry_c& node, const std::string& name,
               const std::vector<std::pair<const char*, std::string>>& fields);

private:
    const TiXmlAttribute* first(std::initializer_list<const char*> names) const;

    const TiXmlElement& foreign_;
    std::string refusal_;
};

// The rows the families' duplicate checks have read, in all, so a test can
// see that an import reads each row once and not once for each tag.
long long tag_rows_compared();
void count_rows_compared(std::size_t rows);
// Whether no row of the node's list matches, reading the rows one by one (counted).
bool no_row_matches(tree_entry_c& node, const std::function<bool(tag_prop_c& prop)>& match);

// A family's duplicate check while an import runs: the key each row gives
// (a text), with the number of rows that give it, read from the rows once
// when the import begins and kept up to date as it adds and changes rows.
class tag_key_index {
public:
    using key_of = std::string (*)(tag_prop_c& prop);
    explicit tag_key_index(key_of key) : key_(key) {}

    void begin(const tag_prop_bunch_c* bunch);
    void end() { counts_.reset(); }
    bool active() const { return counts_ != nullptr; }
    // Whether a row gives the key (false while not active).
    bool holds(const std::string& key) const { return counts_ && counts_->contains(key); }
    void add(const std::string& key);
    void row_changing(tag_prop_c& prop);
    void row_changed(tag_prop_c& prop);

private:
    key_of key_;
    std::unique_ptr<std::unordered_map<std::string, int>> counts_;
};

// The tag address Insert gives a new tag, one rule for every family
// (next_free_tag_addr: one above the highest, else the lowest free); 0, said
// on the Errors list for the node, when every address is taken.
int new_tag_address(tree_entry_c& node);
// The next free number of the column (next_free_number over the numbers the
// node's rows hold there); -1, said on the Errors list, when none is left.
int next_free_column_number(tree_entry_c& node, int column, int first, int step, const char* what);
// A slave's Insert in the consumer grid: a tag serving the producer grid's
// selected tag, or the message box saying one must be selected.
std::shared_ptr<tag_prop_c> add_tag_for_selected_producer(tree_entry_c& node, int row);
// Has the consumer grid rewrite the cells of the row showing prop; nothing
// when no row shows it.
void refresh_consumer_row(tree_entry_c& node, tag_prop_c& prop, bool redraw);

class simp_xpath_c;
// Appends a tag element text under the node's tag-list path and loads it:
// as a producer row at row, or as a consumer row inserted at row (-1: at the
// end). Nothing when the path has no element; a tag the load refuses leaves
// no element behind.
std::shared_ptr<tag_prop_c> append_producer_tag(tree_entry_c& node, simp_xpath_c& document, const std::string& text,
                                                int row);
std::shared_ptr<tag_prop_c> append_consumer_tag(tree_entry_c& node, simp_xpath_c& document, const std::string& text,
                                                int row);
// A child entry's tags: its tag-list path becomes entry_path + ".data" and
// every element there is loaded, in document order.
void load_entry_tags(tree_entry_c& node, simp_xpath_c& document, const std::string& entry_path);
