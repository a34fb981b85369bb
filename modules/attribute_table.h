#pragma once
// Attribute sets as data. A node family describes its attributes once (name,
// default written only when the attribute had to be created, whether it holds
// a diagnostic tag address) and its property rows once (label, description,
// kind, attribute, choices); the walkers below bind and show them.
#include <memory>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TiXmlAttribute;
class TiXmlElement;
class prop_group;
class simp_xpath_c;
class tree_entry_c;

struct attribute_spec {
    const char* name;
    const char* default_text;
    bool diagnostic = false; // holds the address of a diagnostic tag
};

// The attributes a node bound, by name.
class attribute_set {
public:
    TiXmlAttribute* operator[](std::string_view name) const;
    void set(const char* name, TiXmlAttribute* attribute);
    std::size_t size() const { return values_.size(); }

private:
    std::vector<std::pair<const char*, TiXmlAttribute*>> values_;
};

// On the node's own element, in table order.
void bind_element_attributes(tree_entry_c& node, std::span<const attribute_spec> specs, attribute_set& out);
// By dotted path (prefix + name), creating missing elements on the way; a
// failure is reported with the path.
void bind_path_attributes(simp_xpath_c& document, const std::string& prefix, std::span<const attribute_spec> specs,
                          attribute_set& out);

enum class row_kind {
    group,              // starts a new property group named by the label
    text,               // editable text
    integer,            // integer, no check
    choice,             // drop list of the given entries
    diagnostic_address, // integer with the diagnostic-address check
    state_tag_list,     // text checked as a list of client state tags
    element_name,       // the node's element name (renames element and tree item)
};

struct row_spec {
    const char* label;
    const char* description;
    row_kind kind;
    const char* attribute = nullptr;
    std::vector<std::string> choices = {};
};

// Builds a node's property page from row tables; groups reach the pane in order.
class property_page_builder {
public:
    property_page_builder(tree_entry_c& node, const attribute_set& attributes, std::string* element_name = nullptr);
    ~property_page_builder();

    void start_group(const std::string& name);
    // Continues with a group built elsewhere (the serial port group).
    void continue_group(std::unique_ptr<prop_group> group);
    void add_rows(std::span<const row_spec> rows);
    // The current group, not handed to the pane.
    std::unique_ptr<prop_group> take_group();
    // Hands the current group to the pane.
    void finish();

private:
    tree_entry_c& node_;
    const attribute_set& attributes_;
    std::string* element_name_;
    std::unique_ptr<prop_group> group_;
};

// A whole page from one row table.
void fill_property_page(tree_entry_c& node, const attribute_set& attributes, std::span<const row_spec> rows,
                        std::string* element_name = nullptr);

// Attribute value text, escaped for an XML attribute in double quotes.
std::string xml_attribute_text(const std::string& value);
// " name=\"value\"" with the value escaped.
std::string xml_attribute(const char* name, const std::string& value);

// Renames a node's element and its tree item (the "... id" rows). A name
// that would not read back, or that a sibling has, is refused on the Errors
// list: name, the row and the tree item get the element's name back.
bool rename_node_element(tree_entry_c& node, std::string& name);

// One table made of several, in order (rows or attributes shared by a family).
template <typename T>
std::vector<T> joined_tables(std::initializer_list<std::span<const T>> parts)
{
    std::vector<T> all;
    for (std::span<const T> part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
