#pragma once
// A node's tag rows: one tag_prop_c per tag element, and the node's bunch with
// its column schema, row order and sort indexes.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TiXmlAttribute;
class TiXmlElement;
class module_c;
class tag_c;
class tree_entry_c;

class tag_prop_c {
public:
    tag_prop_c(tree_entry_c* module, tree_entry_c* owner, tag_c* tag) : tag_(tag), module_(module), owner_(owner) {}
    tag_prop_c(tree_entry_c* module, tree_entry_c* owner, tag_c* tag, TiXmlAttribute* addr, TiXmlAttribute* name,
               TiXmlElement* element)
        : tag_(tag), element_(element), addr_(addr), name_(name), module_(module), owner_(owner)
    {
    }
    tag_prop_c(const tag_prop_c&) = delete;
    tag_prop_c& operator=(const tag_prop_c&) = delete;
    virtual ~tag_prop_c() = default;

    virtual int property_count() { return 4; }
    virtual std::string property_name(int column);
    virtual std::string value_text(int /*column*/) { return {}; }
    virtual TiXmlAttribute* attribute(int column);
    virtual bool validate(int column, const std::string& text, std::string& message) = 0;
    virtual bool is_fake() { return false; }
    virtual bool is_producer_tag() = 0;
    virtual std::string describe();
    virtual bool number_value(int column, int& out);
    virtual void on_value_set(int /*column*/, const std::string& /*text*/) {}

    TiXmlAttribute* find_attribute(const std::string& name) const;
    static void append_attribute_text(std::string& out, const TiXmlAttribute* attribute, const std::string& label);

    tag_c* tag() const { return tag_; }
    void set_tag(tag_c* tag) { tag_ = tag; }
    TiXmlElement* element() const { return element_; }
    void set_element(TiXmlElement* element) { element_ = element; }
    // The element left the document: its attributes went with it.
    void forget_element() { element_ = nullptr; addr_ = name_ = nullptr; }
    TiXmlAttribute* addr_attribute() const { return addr_; }
    TiXmlAttribute* name_attribute() const { return name_; }
    tree_entry_c* module() const { return module_; }
    tree_entry_c* owner() const { return owner_; }

protected:
    tag_c* tag_;
    TiXmlElement* element_ = nullptr;
    TiXmlAttribute* addr_ = nullptr;
    TiXmlAttribute* name_ = nullptr;
    tree_entry_c* module_;
    tree_entry_c* owner_;
};

// Base of every producer-side row: a tag nobody consumes leaves the map with it.
class tag_prop_producer_c : public tag_prop_c {
public:
    using tag_prop_c::tag_prop_c;
    ~tag_prop_producer_c() override;
    bool is_producer_tag() override { return true; }
};

enum tag_column_kind { column_text = 0, column_integer = 1, column_choice = 2, column_read_only = 3 };

struct tag_prop_column {
    tag_prop_column(std::string name, tag_column_kind kind, std::vector<std::string> choices = {})
        : name(std::move(name)), kind(kind), choices(std::move(choices))
    {
    }
    std::string name;
    tag_column_kind kind;
    std::vector<std::string> choices;
};

// Whether the text is what an integer column stores: a decimal int, with an
// optional minus and nothing else.
bool is_tag_integer_text(const std::string& text);
// Why a field's text is not what an integer column stores (empty when it is):
// "<name> <text> is beyond a 32-bit number" for a decimal too long, else
// "<name> <text> is not a whole number".
std::string tag_integer_refusal(const std::string& name, const std::string& text);

class tag_prop_bunch_c {
public:
    using prop_ptr = std::shared_ptr<tag_prop_c>;

    explicit tag_prop_bunch_c(std::vector<tag_prop_column> columns = {}) : columns(std::move(columns)) {}
    virtual ~tag_prop_bunch_c() = default;

    virtual int row_by_number(int key) const;
    virtual int row_by_text(const std::string& key) const;
    // Rows that hold a key of the current sort; rows without one follow them.
    virtual int keyed_rows() const;
    virtual int column_count() const { return static_cast<int>(columns.size()); }
    virtual bool is_producer_bunch() const = 0;
    virtual int tag_count() const { return static_cast<int>(rows.size()); }
    virtual void first() { cursor_ = 0; }
    virtual void next()
    {
        if (cursor_ < rows.size())
            ++cursor_;
    }
    virtual tag_prop_c* current() const { return cursor_ < rows.size() ? rows[cursor_].get() : nullptr; }
    virtual tag_c* tag_at_row(int row) const;
    virtual std::string cell_text(tag_prop_c& prop, int column) const { return prop.value_text(column); }

    void clear();
    // Room for count more rows, so a large load appends without moving rows.
    void reserve(std::size_t count);
    void append(const prop_ptr& prop);
    void insert_at(const prop_ptr& prop, int row);
    void remove_row(std::size_t position, int row);
    void remove_with_row(const tag_prop_c& prop, int row);
    void remove(const tag_prop_c& prop);
    // Between these two a removed row keeps its place (every row number stays
    // what it was) and the removed rows go in one pass at the end.
    void begin_removals() { ++removals_; }
    void end_removals();
    prop_ptr find_by_addr(int address) const;
    // The row of the smallest key not below the text in the current sort; -1 when none.
    int find_row_by_key(const std::string& key) const;
    void sort_by_text(bool ascending, int column);
    void sort_by_number(bool ascending, int column);
    int sort_kind() const { return sort_kind_; }
    prop_ptr at_row(int row) const;
    // The row showing prop; -1 when none does. The first look-up after the rows
    // changed reads them, a second one indexes them: refreshing many rows costs
    // one pass, and a look-up between removals costs no more than the removal.
    int row_of(const tag_prop_c& prop);

    std::vector<tag_prop_column> columns;
    std::vector<prop_ptr> tag_list;
    // The grid order: row number → row. Rows are always 0 .. count-1, so a
    // vector indexed by row holds them.
    std::vector<prop_ptr> rows;

private:
    // Numbers tag-list positions in index order into the row map.
    template <typename Index>
    void number_rows(const Index& index, bool ascending);
    // Rows moved, came or went: the row index no longer holds.
    void rows_changed();

    std::multimap<int, int> numeric_index_;
    std::multimap<std::string, int> text_index_;
    int sort_kind_ = 0;
    bool sort_ascending_ = true;
    std::size_t cursor_ = 0;
    int removals_ = 0;
    std::vector<prop_ptr> removed_;
    std::unordered_set<const tag_prop_c*> removed_set_;
    std::unordered_map<const tag_prop_c*, int> row_index_;
    bool row_index_built_ = false;
    bool rows_read_ = false;
};

// The rows row_of has read or indexed, in all, so a test can see that a
// refresh of many rows reads them once and not once for each.
long long tag_rows_searched();

// Removals of rows from a bunch put off to the end of the scope (see begin_removals).
class tag_row_removals {
public:
    explicit tag_row_removals(tag_prop_bunch_c* bunch) : bunch_(bunch)
    {
        if (bunch_)
            bunch_->begin_removals();
    }
    ~tag_row_removals()
    {
        if (bunch_)
            bunch_->end_removals();
    }
    tag_row_removals(const tag_row_removals&) = delete;
    tag_row_removals& operator=(const tag_row_removals&) = delete;

private:
    tag_prop_bunch_c* bunch_;
};

// The checks an edit of a row's cell makes once its text is one line without
// control characters: an integer column takes a decimal int only, then the
// row's family has its say (validate). False with the refusal in message,
// which then is never empty.
bool tag_cell_accepts(tag_prop_c& prop, const tag_prop_bunch_c& bunch, int column, const std::string& text,
                      std::string& message);

// Why the module's schema refuses text as the value of the attribute of
// element (a document element of the module's file): "<attribute> = <text>
// is refused by the module's schema: <the schema's reason>"; empty when the
// schema takes it, or the module has no schema to judge by.
std::string schema_value_refusal(const module_c* module, const TiXmlElement& element, const std::string& attribute,
                                 const std::string& text);
// The same for an element not made yet: element_path is its dotted path as
// the file will have it (the tag list's path and "tag", say).
std::string schema_value_refusal(const module_c* module, const std::string& element_path,
                                 const std::string& attribute, const std::string& text);
