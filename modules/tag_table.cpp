/*
 * Implements tag rows whose columns come from a tag_schema, plus helpers the module families share
 * for import and insertion. tag_prop_table_c maps each column's role to the row's module, tag,
 * name, address or a looked-up element attribute. tag_import_check collects a foreign tag's fields
 * and keeps only the first refusal. no_row_matches and tag_key_index are duplicate checks, and
 * both add to one row counter. The append and load functions put tag elements under a node's
 * tag-list path and load them as rows.
 */
#include "modules/tag_table.h"

#include <atomic>
#include <cstdlib>
#include <set>
#include <string_view>

#include "model/log.h"
#include "model/tag.h"
#include "model/tree_entry.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "modules/attribute_table.h"

std::vector<tag_prop_column> bunch_columns(const tag_schema& schema)
{
    std::vector<tag_prop_column> columns;
    for (const tag_column_spec& spec : schema)
        columns.emplace_back(spec.title, spec.kind, spec.choices);
    return columns;
}

namespace {

std::string node_name(tree_entry_c* node)
{
    // A null node or a null name gives empty text.
    const std::string* name = node ? node->name() : nullptr;
    return name ? *name : std::string();
}

} // namespace

template <typename Base>
tag_prop_table_c<Base>::tag_prop_table_c(const tag_schema& schema, tree_entry_c* module, tree_entry_c* owner,
                                         tag_c* tag, TiXmlAttribute* addr, TiXmlAttribute* name,
                                         TiXmlElement* element)
    : Base(module, owner, tag, addr, name, element), schema_(schema), attributes_(schema.size(), nullptr)
{
    for (std::size_t i = 0; i < schema.size(); ++i)
        if (schema[i].role == tag_column_role::attribute && element)
            attributes_[i] = element->find_attribute(schema[i].attribute);
}

template <typename Base>
std::string tag_prop_table_c<Base>::property_name(int column)
{
    // An out-of-range column gives empty text, not an exception.
    if (column < 0 || column >= property_count())
        return {};
    return schema_[static_cast<std::size_t>(column)].property;
}

template <typename Base>
std::string tag_prop_table_c<Base>::value_text(int column)
{
    if (column < 0 || column >= property_count())
        return {};
    const tag_column_spec& spec = schema_[static_cast<std::size_t>(column)];
    switch (spec.role) {
    case tag_column_role::owner_module:
        return node_name(this->module_);
    case tag_column_role::producer_module: {
        // This reads the module that produces the tag, which can differ from the row's owner. A
        // null at any step gives empty text.
        tag_prop_c* producer = this->tag_ ? this->tag_->producer() : nullptr;
        return node_name(producer ? producer->module() : nullptr);
    }
    case tag_column_role::name:
        return this->name_ ? this->name_->value_text() : "";
    case tag_column_role::address:
        return this->tag_ ? std::to_string(this->tag_->address()) : "";
    case tag_column_role::attribute: {
        TiXmlAttribute* attribute = attributes_[static_cast<std::size_t>(column)];
        return attribute ? attribute->value_text() : "";
    }
    case tag_column_role::consumers:
        return this->tag_ ? this->tag_->consumer_names() : "ERROR";
    }
    // Reached only when the role holds a value outside the enumerators.
    return {};
}

template <typename Base>
TiXmlAttribute* tag_prop_table_c<Base>::attribute(int column)
{
    if (column < 0 || column >= property_count())
        return nullptr;
    // Only the name, address and attribute columns have an attribute to edit; every other role
    // gives null.
    switch (schema_[static_cast<std::size_t>(column)].role) {
    case tag_column_role::name: return this->name_;
    case tag_column_role::address: return this->addr_;
    case tag_column_role::attribute: return attributes_[static_cast<std::size_t>(column)];
    default: return nullptr;
    }
}

template <typename Base>
std::string tag_prop_table_c<Base>::describe()
{
    std::string text = tag_prop_c::describe();
    // Adds " <attribute>=" and the value for each attribute column in schema order. A column on
    // "port" is passed the prefix " port=".
    for (std::size_t i = 0; i < schema_.size(); ++i)
        if (schema_[i].role == tag_column_role::attribute)
            tag_prop_c::append_attribute_text(text, attributes_[i], std::string(" ") + schema_[i].attribute + "=");
    return text;
}

template <typename Base>
bool tag_prop_table_c<Base>::number_value(int column, int& out)
{
    if (column < 0 || column >= property_count())
        return false;
    const tag_column_spec& spec = schema_[static_cast<std::size_t>(column)];
    // Address columns defer to the base class. Attribute columns count only when marked numeric.
    if (spec.role == tag_column_role::address)
        return tag_prop_c::number_value(column, out);
    if (spec.role != tag_column_role::attribute || !spec.numeric)
        return false;
    TiXmlAttribute* attribute = attributes_[static_cast<std::size_t>(column)];
    if (!attribute)
        return false;
    // atoi reads non-numeric text as 0, so "abc" yields 0 and still returns true.
    out = std::atoi(attribute->value_text());
    return true;
}

template <typename Base>
TiXmlAttribute* tag_prop_table_c<Base>::column_attribute(const char* attribute_name) const
{
    // Returns the first column whose attribute name matches. Columns without an attribute name are
    // skipped. A match whose element lacked the attribute gives null.
    for (std::size_t i = 0; i < schema_.size(); ++i)
        if (schema_[i].attribute && std::string_view(schema_[i].attribute) == attribute_name)
            return attributes_[i];
    return nullptr;
}

// These are the two explicit instantiations; the header declares them extern, so other files use
// these.
template class tag_prop_table_c<tag_prop_c>;
template class tag_prop_table_c<tag_prop_producer_c>;

std::string tag_element_text(const std::vector<std::pair<const char*, std::string>>& attributes, bool line_end)
{
    // The result starts "<tag", has each pair's xml_attribute text in order, and ends with " />".
    // A newline follows only when line_end is set.
    std::string text = "<tag";
    for (const auto& [name, value] : attributes)
        text += xml_attribute(name, value);
    text += " />";
    if (line_end)
        text += "\n";
    return text;
}

std::string text_of(const TiXmlElement& element, const char* name)
{
    TiXmlAttribute* attribute = element.find_attribute(name);
    return attribute ? attribute->value_text() : "";
}

std::string imported_tag_name(const TiXmlElement& foreign)
{
    // A name attribute that is present but empty, with no node_id, gives an empty name, not
    // "name".
    std::string name = "name";
    if (foreign.find_attribute("name"))
        name = text_of(foreign, "name");
    if (name.empty() && foreign.find_attribute("node_id"))
        name = text_of(foreign, "node_id");
    return name;
}

bool is_command_type(const std::string& type)
{
    // Characters, not bytes: the schema's pattern counts a UTF-8 sequence once.
    std::size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted, so a two-byte
    // character counts once. Because the count test comes first, an empty type is never indexed.
    for (unsigned char c : type)
        if ((c & 0xC0) != 0x80)
            ++characters;
    return characters == 9 && type[0] == 'C';
}

bool is_column_choice(const tag_schema& schema, int column, const std::string& text)
{
    if (column < 0 || static_cast<std::size_t>(column) >= schema.size())
        return false;
    // Choices are compared exactly, with case counting. An out-of-range column has no choices and
    // gives false.
    for (const std::string& choice : schema[static_cast<std::size_t>(column)].choices)
        if (choice == text)
            return true;
    return false;
}

std::string column_choice_refusal(const tag_schema& schema, int column, const std::string& text, bool empty_taken)
{
    if ((empty_taken && text.empty()) || is_column_choice(schema, column, text))
        return {};
    // An out-of-range column is titled "value". A "checksum" column with text "2" gives "checksum
    // 2 is not one of the module's values".
    const char* title = column >= 0 && static_cast<std::size_t>(column) < schema.size()
                            ? schema[static_cast<std::size_t>(column)].title
                            : "value";
    return std::string(title) + " " + text + " is not one of the module's values";
}

int tag_import_check::address()
{
    const std::string text = text_of(foreign_, "addr");
    const int address = typed_tag_address(text);
    if (address <= 0)
        refuse("addr " + text + " is no tag address (1 to 2147483647)");
    // The address is returned even when refused, so the caller learns of the refusal only through
    // taken.
    return address;
}

const TiXmlAttribute* tag_import_check::first(std::initializer_list<const char*> names) const
{
    // Names are tried in list order, so with both {"a","b"} present the attribute "a" wins.
    for (const char* name : names)
        if (const TiXmlAttribute* attribute = foreign_.find_attribute(name))
            return attribute;
    return nullptr;
}

bool tag_import_check::has(std::initializer_list<const char*> names) const
{
    return first(names) != nullptr;
}

int tag_import_check::number(std::initializer_list<const char*> names, int fallback)
{
    const TiXmlAttribute* attribute = first(names);
    if (!attribute)
        return fallback;
    const std::string text = attribute->value_text();
    // strtoll runs only after the text has passed tag_integer_refusal. A refused text gives
    // fallback.
    if (const std::string refusal = tag_integer_refusal(attribute->name_string(), text); !refusal.empty()) {
        refuse(refusal);
        return fallback;
    }
    return static_cast<int>(std::strtoll(text.c_str(), nullptr, 10));
}

std::string tag_import_check::text(std::initializer_list<const char*> names, const std::string& fallback,
                                   bool empty_is_default)
{
    const TiXmlAttribute* attribute = first(names);
    // With empty_is_default, an empty value counts as absent and gives fallback. Without it, the
    // empty text is returned.
    if (!attribute || (empty_is_default && !*attribute->value_text()))
        return fallback;
    return attribute->value_text();
}

void tag_import_check::refuse(const std::string& rule)
{
    // Only the first refusal is kept, so the message names the earliest rule broken.
    if (refusal_.empty())
        refusal_ = rule;
}

bool tag_import_check::taken(tree_entry_c& node, const std::string& name,
                             const std::vector<std::pair<const char*, std::string>>& fields)
{
    // Every field gets the one-line check before any schema check, and each check is skipped once
    // a refusal is held.
    for (const auto& [attribute, text] : fields)
        if (refusal_.empty())
            refuse(one_line_text_refusal(attribute, text));
    // The tag's element will hold the fields: the module's schema has its say.
    if (refusal_.empty()) {
        // The schema is asked about attributes of the tag element under the node's tag list.
        const std::string element = node.tag_list_path_text() + ".tag";
        module_c* module = node.owning_module();
        for (const auto& [attribute, text] : fields)
            if (refusal_.empty())
                refuse(schema_value_refusal(module, element, attribute, text));
    }
    if (refusal_.empty())
        return true;
    // The logged line reads like "<tag list path>: tag T (addr 5) is not imported: <rule>".
    log_error_text(node.tag_list_path_text() + ": tag " + name + " (addr " + text_of(foreign_, "addr") +
                   ") is not imported: " + refusal_);
    return false;
}

namespace {

// Relaxed atomics are enough because only a running total is needed, with no ordering against
// other data.
std::atomic<long long> rows_compared{0};

} // namespace

long long tag_rows_compared()
{
    return rows_compared.load(std::memory_order_relaxed);
}

void count_rows_compared(std::size_t rows)
{
    rows_compared.fetch_add(static_cast<long long>(rows), std::memory_order_relaxed);
}

bool no_row_matches(tree_entry_c& node, const std::function<bool(tag_prop_c& prop)>& match)
{
    // A node with no bunch has no rows, so it gives true and adds nothing to the count.
    if (!node.bunch())
        return true;
    // Only rows actually read are counted, up to and including the first match. A match on the
    // third of ten rows adds 3.
    std::size_t compared = 0;
    bool none = true;
    for (const auto& prop : node.bunch()->tag_list) {
        ++compared;
        if (match(*prop)) {
            none = false;
            break;
        }
    }
    count_rows_compared(compared);
    return none;
}

void tag_key_index::begin(const tag_prop_bunch_c* bunch)
{
    // Any previous map is replaced. A null bunch leaves the index active but empty.
    counts_ = std::make_unique<std::unordered_map<std::string, int>>();
    if (!bunch)
        return;
    for (const auto& prop : bunch->tag_list)
        ++(*counts_)[key_(*prop)];
    count_rows_compared(bunch->tag_list.size());
}

void tag_key_index::add(const std::string& key)
{
    // Keys added while inactive are ignored.
    if (counts_)
        ++(*counts_)[key];
}

void tag_key_index::row_changing(tag_prop_c& prop)
{
    if (!counts_)
        return;
    // Call this before a row's edit and row_changed after it. When a count reaches zero its key is
    // erased so holds turns false. With two rows giving "k", changing one leaves 1 and holds stays
    // true.
    const auto held = counts_->find(key_(prop));
    if (held != counts_->end() && --held->second == 0)
        counts_->erase(held);
}

void tag_key_index::row_changed(tag_prop_c& prop)
{
    if (counts_)
        add(key_(prop));
}

namespace {

std::string node_path_text(tree_entry_c& node)
{
    // The tag-list path is preferred, then the node's name, then empty text.
    const std::string* path = node.tag_list_path();
    if (path)
        return *path;
    const std::string* name = node.name();
    return name ? *name : std::string();
}

} // namespace

int new_tag_address(tree_entry_c& node)
{
    const int address = next_free_tag_addr();
    // A zero from next_free_tag_addr means no address is free.
    if (address == 0)
        log_error("%s: can't insert a tag, every tag address is taken", node_path_text(node).c_str());
    return address;
}

int next_free_column_number(tree_entry_c& node, int column, int first, int step, const char* what)
{
    std::set<int> taken;
    if (tag_prop_bunch_c* bunch = node.bunch())
        for (const auto& prop : bunch->tag_list) {
            int value = 0;
            // Rows with no number at that column are skipped and do not take a value.
            if (prop->number_value(column, value))
                taken.insert(value);
        }
    const int number = next_free_number(taken, first, step);
    if (number < 0)
        log_error("%s: can't insert a tag, every %s is taken", node_path_text(node).c_str(), what);
    return number;
}

std::shared_ptr<tag_prop_c> add_tag_for_selected_producer(tree_entry_c& node, int row)
{
    std::string name;
    const int address = shell().selected_producer_tag(name);
    // A negative address means no producer tag is selected in the grid.
    if (address < 0) {
        shell().message_box("Producer's tag (data source) must be selected");
        return nullptr;
    }
    return node.add_named_tag(address, row, name);
}

void refresh_consumer_row(tree_entry_c& node, tag_prop_c& prop, bool redraw)
{
    node.rewrite_consumer_grid_row(prop, redraw);
}

namespace {

TiXmlElement* append_tag_element(tree_entry_c& node, simp_xpath_c& document, const std::string& text)
{
    TiXmlNode* appended = document.append_xml(node.tag_list_path_text(), text);
    // A null result is treated as a missing tag list and logged under the node's path.
    if (!appended)
        log_error("%s: can't add a tag, the tag list is missing", node.tag_list_path_text().c_str());
    return appended ? appended->as_element() : nullptr;
}

} // namespace

std::shared_ptr<tag_prop_c> append_producer_tag(tree_entry_c& node, simp_xpath_c& document, const std::string& text,
                                                int row)
{
    TiXmlElement* element = append_tag_element(node, document, text);
    return element ? node.load_tag_at(element, row) : nullptr;
}

std::shared_ptr<tag_prop_c> append_consumer_tag(tree_entry_c& node, simp_xpath_c& document, const std::string& text,
                                                int row)
{
    TiXmlElement* element = append_tag_element(node, document, text);
    if (!element)
        return nullptr;
    std::shared_ptr<tag_prop_c> prop = node.load_consumer_tag(element);
    if (!prop) {
        // A refused tag has no row: its element must not stay to be saved unseen.
        node.remove_xml_node(element);
        return nullptr;
    }
    // The row is placed only when the node has a bunch; the loaded prop is returned either way.
    if (node.bunch())
        node.bunch()->insert_at(prop, row);
    return prop;
}

void load_entry_tags(tree_entry_c& node, simp_xpath_c& document, const std::string& entry_path)
{
    // The path follows the entry's element from now on (renames included);
    // until the entry has one, the path it was loaded under.
    node.set_tag_list_path(entry_path + ".data");
    if (node.element())
        node.set_tag_list_child("data");
    std::vector<TiXmlElement*> elements;
    // A path that child_elements cannot read loads nothing and leaves the path as set.
    if (!document.child_elements(node.tag_list_path_text(), elements))
        return;
    for (TiXmlElement* element : elements)
        node.load_tag(element);
}
