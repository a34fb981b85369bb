/*
 * Keeps a document tree together with two maps, from lowercased dotted paths to elements and to
 * attributes, consistent through loading, creating and removing nodes. Loading, parsing and
 * creating elements rebuild both maps, while creating an attribute or appending a fragment adds
 * its own entries. remove_node rebuilds the maps at once, unless an xml_index_batch is open on
 * this thread. In that case it drops the entries of the subtree and queues the document in a
 * thread-local list, which the destructor of the outermost batch rebuilds. The file also checks
 * element names and text for what an XML file or a one-line field can hold.
 */
#include "model/xml/simp_xpath.h"

#include <algorithm>
#include <vector>

#include "model/xml/xml_parsing.h"

namespace {
// The open batches of this thread and the documents whose index they put off.
thread_local int t_batches = 0;
// Each document here has index_stale_ set; a document leaves the list in its destructor, so the
// batch never reaches a freed one.
thread_local std::vector<simp_xpath_c*> t_stale_documents;
} // namespace

xml_index_batch::xml_index_batch()
{
    ++t_batches;
}

// Nested batches decrement the count, and only the end of the outermost one rebuilds; the list is
// swapped out first and each document is cleared before its rebuild.
xml_index_batch::~xml_index_batch()
{
    if (--t_batches > 0)
        return;
    std::vector<simp_xpath_c*> stale;
    stale.swap(t_stale_documents);
    for (simp_xpath_c* document : stale)
        if (document->index_stale_) {
            document->index_stale_ = false;
            document->rebuild_index();
        }
}

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool is_element_name(const std::string& name)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    // Example: "XmlPort" and "xml1" are refused by the prefix test, while "xm" passes.
    if (name.empty() || !letter(name[0]) || lower_ascii(name.substr(0, 3)) == "xml")
        return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-')
            return false;
    return true;
}

// Renaming an element to its own name passes, because the element is skipped among its siblings.
// Names differing only in A-Z case count as taken because they would share a path.
std::string element_rename_refusal(const TiXmlElement& element, const std::string& name)
{
    if (!is_element_name(name))
        return "a name starts with a letter or \"_\" and holds only letters, digits, \"_\" and \"-\"";
    const TiXmlNode* parent = element.parent();
    const std::string key = lower_ascii(name);
    for (const TiXmlElement* sibling = parent ? parent->first_child_element() : nullptr; sibling;
         sibling = sibling->next_sibling_element())
        if (sibling != &element && lower_ascii(sibling->value_string()) == key)
            return "the name is taken";
    return {};
}

simp_xpath_c::simp_xpath_c(const std::string& path)
{
    load_file(path);
}

simp_xpath_c::~simp_xpath_c()
{
    if (index_stale_)
        std::erase(t_stale_documents, this);
}

// The file name is kept even when loading fails, so save writes to that path.
bool simp_xpath_c::load_file(const std::string& path)
{
    file_name_ = path;
    if (document_.load_file(path)) {
        rebuild_index();
        return true;
    }
    // A file that could not be opened leaves the old tree, and so its indexes, in place.
    after_failed_load(document_.opened());
    return false;
}

bool simp_xpath_c::parse_text(const char* text, std::size_t length)
{
    if (document_.parse_memory(text, length)) {
        rebuild_index();
        return true;
    }
    after_failed_load(true);
    return false;
}

void simp_xpath_c::after_failed_load(bool tree_replaced)
{
    // With loaded_ false, get_or_create_attribute and child_elements return nothing until a later
    // load succeeds.
    loaded_ = false;
    // Once parsing began the old tree is gone; its pointers must not survive in the indexes.
    if (tree_replaced) {
        elements_.clear();
        attributes_.clear();
    }
}

bool simp_xpath_c::save()
{
    return document_.save_file(file_name_);
}

TiXmlElement* simp_xpath_c::find_element(const std::string& path) const
{
    auto it = elements_.find(lower_ascii(path));
    return it == elements_.end() ? nullptr : it->second;
}

TiXmlAttribute* simp_xpath_c::find_attribute(const std::string& path) const
{
    auto it = attributes_.find(lower_ascii(path));
    return it == attributes_.end() ? nullptr : it->second;
}

std::string control_character_refusal(const std::string& what, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            continue;
        static const char hex[] = "0123456789ABCDEF";
        // The position is 1-based. Example: "a\x01" is refused as holding 0x01 at position 2.
        return what + " holds the control character 0x" + hex[c >> 4] + hex[c & 15] + " at position " +
               std::to_string(i + 1) + ", which an XML file cannot hold; nothing was changed";
    }
    return {};
}

std::string one_line_text_refusal(const std::string& what, const std::string& text)
{
    if (std::string refusal = control_character_refusal(what, text); !refusal.empty())
        return refusal;
    // Tab, CR and LF pass the control check above, so they are refused here separately.
    if (text.find_first_of("\t\r\n") != std::string::npos)
        return what + " holds a line break or a tab, which a cell cannot show; nothing was changed";
    return {};
}

std::string element_path(const TiXmlElement& element)
{
    std::string path = element.value_string();
    // The walk stops at the first parent that is not an element, the document; names keep their
    // case, and index look-ups lower it.
    for (const TiXmlNode* node = element.parent(); node && node->as_element(); node = node->parent())
        path = node->value_string() + "." + path;
    return path;
}

// Only the document's first element is indexed. loaded_ becomes true even when there is no root.
void simp_xpath_c::rebuild_index()
{
    elements_.clear();
    attributes_.clear();
    root_name_.clear();
    if (TiXmlElement* root = document_.first_child_element()) {
        root_name_ = root->value_string();
        index_element(std::string(), root);
    }
    loaded_ = true;
}

// Example: root "M" with child "Hosts" holding attribute "Port" gives "m", "m.hosts" and
// "m.hosts.port". A later sibling with the same lowercased name overwrites the earlier one's
// entries.
void simp_xpath_c::index_element(const std::string& prefix, TiXmlElement* element)
{
    std::string path = prefix;
    if (!path.empty())
        path += '.';
    path += lower_ascii(element->value_string());
    elements_[path] = element;
    for (TiXmlElement* child = element->first_child_element(); child; child = child->next_sibling_element())
        index_element(path, child);
    path += '.';
    const std::size_t base = path.size();
    for (TiXmlAttribute* attribute = element->first_attribute(); attribute; attribute = attribute->next_attribute()) {
        path.resize(base);
        path += lower_ascii(attribute->name_string());
        attributes_[path] = attribute;
    }
}

TiXmlAttribute* simp_xpath_c::get_or_create_attribute(const std::string& path, TiXmlAttribute** out, bool* created)
{
    if (created)
        *created = false;
    TiXmlAttribute* attribute = nullptr;
    if (loaded_) {
        attribute = find_attribute(path);
        if (!attribute) {
            attribute = create_attribute(path);
            if (created)
                *created = true;
        }
    }
    if (out)
        *out = attribute;
    return attribute;
}

// The path is split at its last dot. A path without a dot uses the whole path both as the element
// path and as the attribute name. The key is lowercased while the name keeps its case, and
// create_element has already rebuilt the index for any elements it made.
TiXmlAttribute* simp_xpath_c::create_attribute(const std::string& path)
{
    const std::string key = lower_ascii(path);
    const std::size_t dot = path.rfind('.');
    const std::string element_path = dot == std::string::npos ? path : path.substr(0, dot);
    const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
    if (!tixml::is_name(name))
        return nullptr;
    TiXmlElement* element = find_element(element_path);
    if (!element)
        element = create_element(element_path);
    if (!element)
        return nullptr;
    TiXmlAttribute* attribute = element->set_attribute(name, "");
    if (attribute)
        attributes_[key] = attribute;
    return attribute;
}

// Example: root "m" and path "m.hosts.host1" find "m", then append "hosts" under it.
// "m.hosts.host1" is not indexed yet, so "host1" is appended under the current node. Empty parts
// are skipped, so "m..hosts" is treated like "m.hosts", and the index is rebuilt even when an
// append fails.
TiXmlElement* simp_xpath_c::create_element(const std::string& path)
{
    if (TiXmlElement* element = find_element(path))
        return element;
    // Only elements that read back are made, and never a second top-level
    // one: a path that does not start at the root (a file whose root has
    // another name) gets nothing rather than a file that no longer parses.
    if (!is_creatable_path(path))
        return nullptr;
    TiXmlNode* current = nullptr;
    std::string so_far;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        if (dot == std::string::npos)
            dot = path.size();
        std::string part = path.substr(start, dot - start);
        start = dot + 1;
        if (part.empty())
            continue;
        if (!so_far.empty())
            so_far += '.';
        so_far += part;
        if (TiXmlElement* found = find_element(so_far)) {
            current = found;
            continue;
        }
        // With no root yet, is_creatable_path accepts any first part, so that part becomes the
        // document's root element.
        TiXmlNode* parent = current ? current : static_cast<TiXmlNode*>(&document_);
        current = parent->append_copy(TiXmlElement(part));
        if (!current)
            break;
    }
    rebuild_index();
    return current ? current->as_element() : nullptr;
}

bool simp_xpath_c::is_creatable_path(const std::string& path) const
{
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        if (dot == std::string::npos)
            dot = path.size();
        const std::string part = path.substr(start, dot - start);
        start = dot + 1;
        if (part.empty())
            continue;
        if (!tixml::is_name(part))
            return false;
        if (first) {
            const TiXmlElement* root = document_.first_child_element();
            if (root && lower_ascii(root->value_string()) != lower_ascii(part))
                return false;
            first = false;
        }
    }
    // A path of only dots or an empty path has no part, so it is refused.
    return !first;
}

// Lists every child in document order, including those that share a name, which a path cannot
// reach apart.
bool simp_xpath_c::child_elements(const std::string& path, std::vector<TiXmlElement*>& children) const
{
    children.clear();
    if (!loaded_)
        return false;
    TiXmlElement* element = find_element(path);
    if (!element)
        return false;
    for (TiXmlElement* child = element->first_child_element(); child; child = child->next_sibling_element())
        children.push_back(child);
    return true;
}

// Only the new subtree is indexed, under the lowercased parent path; a new element whose name
// matches an existing sibling takes over that path, and a non-element node gets no entry.
TiXmlNode* simp_xpath_c::append_xml(const std::string& path, const std::string& text)
{
    TiXmlElement* element = find_element(path);
    if (!element)
        return nullptr;
    TiXmlNode* node = parse_fragment(*element, text.c_str());
    if (!node)
        return nullptr;
    if (TiXmlElement* new_element = node->as_element())
        index_element(lower_ascii(path), new_element);
    return node;
}

void simp_xpath_c::remove_node(TiXmlNode* node)
{
    // Null, a node of another document, the root element and a parentless node are left untouched.
    if (!node || node->owner_document() != &document_ || node == document_.first_child_element())
        return;
    TiXmlNode* parent = node->parent();
    if (!parent)
        return;
    if (t_batches == 0) {
        if (parent->remove_child(node))
            rebuild_index();
        return;
    }
    // Entries are dropped before remove_child destroys the node, since the walk reads the
    // subtree's names and pointers.
    forget_indexed(node);
    parent->remove_child(node);
    // A document is queued once, however many nodes it loses during the batch.
    if (!index_stale_) {
        index_stale_ = true;
        t_stale_documents.push_back(this);
    }
}

// Walks the subtree with an explicit stack and erases an entry only when it points at this exact
// node, so a sibling of the same name that holds the path keeps its entry.
void simp_xpath_c::forget_indexed(TiXmlNode* node)
{
    TiXmlElement* top = node->as_element();
    if (!top)
        return;
    std::vector<std::pair<TiXmlElement*, std::string>> pending{{top, lower_ascii(element_path(*top))}};
    while (!pending.empty()) {
        auto [element, path] = std::move(pending.back());
        pending.pop_back();
        if (auto it = elements_.find(path); it != elements_.end() && it->second == element)
            elements_.erase(it);
        for (TiXmlAttribute* attribute = element->first_attribute(); attribute; attribute = attribute->next_attribute())
            if (auto it = attributes_.find(path + "." + lower_ascii(attribute->name_string()));
                it != attributes_.end() && it->second == attribute)
                attributes_.erase(it);
        for (TiXmlElement* child = element->first_child_element(); child; child = child->next_sibling_element())
            pending.emplace_back(child, path + "." + lower_ascii(child->value_string()));
    }
}
