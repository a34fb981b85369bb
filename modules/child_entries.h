#pragma once
// A module's child entries (hosts, ports, links) kept as shared owners in
// document order: naming, attaching, dropping. One set of rules for every family.
#include <memory>
#include <string>
#include <vector>

#include "model/log.h"
#include "model/tree_entry.h"
#include "model/xml/simp_xpath.h"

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
