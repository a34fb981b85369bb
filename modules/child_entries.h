#pragma once
// A module's child entries (hosts, ports, links) kept as shared owners in
// document order: naming, attaching, dropping. One set of rules for every family.
#include <memory>
#include <string>
#include <vector>

#include "model/tree_entry.h"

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
