#pragma once
// A module's child entries (hosts, ports, links, devices) kept as shared
// owners in document order: naming, loading, attaching, dropping, and the one
// class shape every kind of entry takes. One set of rules for every family.
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/log.h"
#include "model/module.h"
#include "model/prop_row.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "modules/attribute_table.h"
#include "modules/common_port.h"

class TiXmlElement;

template <typename Entry>
bool has_child_named(const std::vector<std::shared_ptr<Entry>>& entries, const std::string& name)
{
    for (const auto& entry : entries)
        if (entry->name() && *entry->name() == name)
            return true;
    return false;
}

// The first of prefix1 to prefix<last> that no entry bears; empty when all are
// taken (a second element of a taken name could never be reached by its path).
template <typename Entry>
std::string first_free_child_name(const std::vector<std::shared_ptr<Entry>>& entries, const std::string& prefix,
                                  int last)
{
    for (int i = 1; i <= last; ++i)
        if (!has_child_named(entries, prefix + std::to_string(i)))
            return prefix + std::to_string(i);
    return {};
}

// Inserts the entries under the parent's tree item (nothing while the parent has none).
template <typename Entry>
void insert_child_entries(const std::vector<std::shared_ptr<Entry>>& entries, tree_item parent)
{
    if (parent == 0)
        return;
    for (const auto& entry : entries) {
        if (entry->is_producer())
            entry->insert_into_producer_tree(parent);
        else
            entry->insert_into_consumer_tree(parent);
    }
}

// An added entry joins the list and the tree and is selected.
template <typename Entry>
void attach_child_entry(std::vector<std::shared_ptr<Entry>>& entries, std::shared_ptr<Entry> entry, tree_item parent)
{
    entries.push_back(entry);
    insert_child_entries(std::vector<std::shared_ptr<Entry>>{entry}, parent);
    entry->select_tree_item();
}

// Add command of a child entry: the element text of the chosen name goes under
// path, and the entry built on the new element joins the list and the tree.
// Nothing happens when the append fails; when every name is taken nothing is
// added and the Errors list says why.
template <typename Entry, typename Text, typename Make>
void add_child_entry(std::vector<std::shared_ptr<Entry>>& entries, const std::string& name, const std::string& owner,
                     const char* kind, const char* range, simp_xpath_c& document, const std::string& path,
                     Text text_of, Make make, tree_item parent)
{
    if (name.empty()) {
        log_error("%s: can't add %s, %s already exist", owner.c_str(), kind, range);
        return;
    }
    TiXmlNode* node = document.append_xml(path, text_of(name));
    if (node && node->as_element())
        attach_child_entry(entries, make(node->as_element()), parent);
}

// Drops the entry (releasing its tags and tree items) and answers its element,
// which the caller removes afterwards, so rows never outlive their elements.
template <typename Entry>
TiXmlElement* drop_child_entry(std::vector<std::shared_ptr<Entry>>& entries, Entry& entry)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->get() != &entry)
            continue;
        TiXmlElement* element = entry.element();
        std::shared_ptr<Entry> keep = *it;
        entries.erase(it);
        keep.reset();
        return element;
    }
    return nullptr;
}

// ---- the shape of one child entry (host, port, link, device ...)

// What differs between kinds of child entry is data: the menu, the attributes
// bound on the element when the entry is built (in file order) and the rows
// of its property page. A port's page starts with the "Serial port" group.
struct child_entry_kind {
    int menu;
    std::span<const attribute_spec> attributes;
    std::span<const row_spec> rows;
};

// A child entry of a module: Base is the node family (a tag owner or a serial
// port), Entry the concrete class kept in its owner's list. The owner keeps
// the list; the entry knows it so that its Delete command can leave it.
template <typename Base, typename Entry>
class child_entry : public Base {
public:
    using list = std::vector<std::shared_ptr<Entry>>;
    static constexpr bool is_port = std::is_base_of_v<common_port_c, Base>;

    child_entry(const child_entry_kind& kind, module_c* module, tree_entry_c* parent, list& siblings,
                TiXmlElement* element)
        : kind_(kind), module_(module), siblings_(siblings)
    {
        this->set_parent(parent);
        this->set_element(element);
        element_name_ = element ? element->value_string() : std::string();
        bind_element_attributes(*this, kind.attributes, settings());
    }

    int context_menu_id() override { return kind_.menu; }
    bool is_producer() override { return module_->is_producer(); }
    module_c* owning_module() override { return module_; }
    void remove_xml_node(TiXmlNode* node) override { module_->remove_node_from_document(node); }

    void fill_properties() override
    {
        property_page_builder page(*this, settings(), &element_name_);
        if constexpr (is_port)
            page.continue_group(add_serial_port_properties(*this, this->info_, element_name_));
        page.add_rows(kind_.rows);
        page.finish();
    }

    void on_text_property_changed(const std::string* text) override
    {
        if (text == &element_name_)
            rename_node_element(*this, element_name_);
    }

    // The module's name and the names from the module down to this entry.
    std::string data_file_name() override
    {
        std::string names;
        for (tree_entry_c* node = this; node && node != module_; node = node->parent()) {
            const std::string* own = node->name();
            names = "_" + (own ? *own : std::string()) + names;
        }
        return module_->key() + names + "_data.xml";
    }

    // The attributes the entry bound (a port's include its serial settings).
    const attribute_set& attributes() const
    {
        if constexpr (is_port)
            return this->info_.settings;
        else
            return attributes_;
    }

protected:
    // The Delete command: the entry leaves its owner's list (its tags and tree
    // items go with it), then its element leaves the module document.
    void remove_from_owner()
    {
        module_c* module = module_;
        if (TiXmlElement* element = drop_child_entry(siblings_, static_cast<Entry&>(*this)))
            module->remove_node_from_document(element);
    }

    attribute_set& settings() { return const_cast<attribute_set&>(std::as_const(*this).attributes()); }

    const child_entry_kind& kind_;
    module_c* module_;
    list& siblings_;
    // The element name as the "... id" row edits it.
    std::string element_name_;
    attribute_set attributes_;
};

// Builds an entry for every child element under path, in document order;
// line, when given, goes to the Output list before each. An element whose
// entry cannot be built is passed over.
template <typename Entry, typename Make>
void load_child_entries(std::vector<std::shared_ptr<Entry>>& entries, simp_xpath_c& document,
                        const std::string& path, const char* line, Make make)
{
    std::vector<TiXmlElement*> elements;
    if (!document.child_elements(path, elements))
        return;
    for (TiXmlElement* element : elements) {
        if (line)
            log_output("%s", line);
        if (std::shared_ptr<Entry> entry = make(element))
            entries.push_back(std::move(entry));
    }
}
