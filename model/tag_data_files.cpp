// Tag lists carried between nodes and files: export, import, attribute
// import and assignment.
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/log.h"
#include "model/module.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"

namespace {

// The names confirmed in the last "Import attr." (and "Assign attr.") dialogs.
std::string g_from_name;
std::string g_to_name;

// While "Import tags" runs: set when the node's import turned out to be the
// one that imports nothing, so it is said once for the file, not per tag.
bool* g_no_import = nullptr;

// What the node is called in a message: its module's name and its own.
std::string node_text(tree_entry_c& node)
{
    const std::string* own = node.name();
    std::string text = own ? *own : std::string();
    module_c* module = node.owning_module();
    const std::string* module_name = module ? module->name() : nullptr;
    if (module_name && module != &node)
        text = *module_name + " " + text;
    return text;
}

class no_import_noted {
public:
    explicit no_import_noted(bool& seen) : outer_(std::exchange(g_no_import, &seen)) {}
    ~no_import_noted() { g_no_import = outer_; }
    no_import_noted(const no_import_noted&) = delete;
    no_import_noted& operator=(const no_import_noted&) = delete;

private:
    bool* outer_;
};

// The node's duplicate checks use its index while the scope lasts.
class tag_import_scope {
public:
    explicit tag_import_scope(tree_entry_c& node) : node_(node) { node_.begin_tag_import(); }
    ~tag_import_scope() { node_.end_tag_import(); }
    tag_import_scope(const tag_import_scope&) = delete;
    tag_import_scope& operator=(const tag_import_scope&) = delete;

private:
    tree_entry_c& node_;
};

// Changes a row's cells (write), the node's index following.
template <typename Write>
void change_row(tree_entry_c& node, tag_prop_c& prop, Write write)
{
    node.tag_row_changing(prop);
    write();
    node.tag_row_changed(prop);
}

// Lets the user choose a tag data file and reads its tag elements; false on
// Cancel. A file that cannot be opened or parsed gives no tags, reported.
bool choose_tag_file(simp_xpath_c& file, std::vector<TiXmlElement*>& tags, std::string& path)
{
    if (!shell().choose_xml_file(path))
        return false;
    file.load_file(path);
    if (!file.file_opened())
        log_error("can't open %s", path.c_str());
    else if (!file.loaded())
        log_error("can't parse xml %s", path.c_str());
    else if (!file.child_elements("data", tags))
        // A module's own file, say, chosen by mistake: its tags are not a tag list.
        log_error("%s: the root element is %s, not data: nothing is imported", path.c_str(),
                  file.root_name().c_str());
    // A name or value XML 1.0 cannot carry refuses the whole file: nothing is imported.
    for (std::size_t i = 0; i < tags.size(); ++i) {
        for (TiXmlAttribute* attribute = tags[i]->first_attribute(); attribute;
             attribute = attribute->next_attribute()) {
            const std::string refusal =
                control_character_refusal(path + ": attribute " + attribute->name_string() + " of tag " +
                                              std::to_string(i + 1),
                                          attribute->value_text());
            if (!refusal.empty()) {
                log_error_text(refusal);
                tags.clear();
                return true;
            }
        }
    }
    return true;
}

// The address keys a row's tag: it is the one attribute that changes only
// as an edit of the address cell does.
bool keys_tag(const tag_prop_c& prop, const TiXmlAttribute* attribute)
{
    return attribute && attribute == prop.addr_attribute();
}

// Gives the row the address with the checks of an address cell's edit; the
// consumer grid's rows of the tag show where it went.
bool move_tag(tree_entry_c& node, const std::shared_ptr<tag_prop_c>& prop, const std::string& text)
{
    if (!node.set_tag_address(prop, text))
        return false;
    tree_entry_c* shown = shell().consumer_grid_node();
    if (tag_c* tag = prop->tag(); tag && shown && prop->is_producer_tag())
        for (const auto& consumer : tag->consumers())
            if (consumer->owner() == shown)
                shown->refresh_tag_row(*consumer, true, 0);
    return true;
}

// The tag address a file tag names, read as an address cell reads it; 0 for none.
int file_tag_address(const TiXmlElement& foreign)
{
    const TiXmlAttribute* addr = foreign.find_attribute("addr");
    return addr ? typed_tag_address(addr->value_text()) : 0;
}

// The node's row a file tag names by its address; null when none.
std::shared_ptr<tag_prop_c> row_of_file_tag(tree_entry_c& node, TiXmlElement& foreign)
{
    const int address = file_tag_address(foreign);
    if (address <= 0 || !node.bunch())
        return nullptr;
    std::shared_ptr<tag_prop_c> prop = node.bunch()->find_by_addr(address);
    return prop && prop->element() ? prop : nullptr;
}

// Why the row's attribute may not take the text (empty: it may), checked as an
// edit of the attribute's cell is: so the module's file holds what it gets.
// An attribute no column shows is held to the module's schema alone.
std::string attribute_refusal(tree_entry_c& node, tag_prop_c& prop, const TiXmlAttribute* target,
                              const std::string& text)
{
    int column = 0;
    while (column < prop.property_count() && prop.attribute(column) != target)
        ++column;
    if (column == prop.property_count()) {
        if (!target || !prop.element() || text == target->value_text())
            return {};
        if (std::string refusal = one_line_text_refusal("The value for " + target->name_string(), text);
            !refusal.empty())
            return refusal;
        return schema_value_refusal(prop.module() ? prop.module()->owning_module() : nullptr, *prop.element(),
                                    target->name_string(), text);
    }
    if (text == prop.value_text(column) || !node.bunch())
        return {};
    if (std::string refusal = one_line_text_refusal("The value for " + prop.property_name(column), text);
        !refusal.empty())
        return refusal;
    std::string message;
    return tag_cell_accepts(prop, *node.bunch(), column, text, message) ? std::string() : message;
}

void copy_file_attribute(tree_entry_c& node, const std::shared_ptr<tag_prop_c>& prop, TiXmlElement& foreign,
                         const std::string& from, const std::string& to)
{
    TiXmlAttribute* source = foreign.find_attribute(from);
    TiXmlAttribute* target = prop->find_attribute(to);
    if (!source || !target)
        return;
    if (keys_tag(*prop, target)) {
        move_tag(node, prop, source->value_text());
        return;
    }
    if (const std::string refusal = attribute_refusal(node, *prop, target, source->value_text()); !refusal.empty()) {
        log_error_text(node.tag_list_path_text() + ": tag " + prop->value_text(1) + " (addr " +
                       prop->value_text(2) + "): " + to + " = " + source->value_text() +
                       " is not imported: " + refusal);
        return;
    }
    change_row(node, *prop, [&] { static_cast<TiXmlBase*>(target)->set_value(source->value_text()); });
}

} // namespace

void tree_entry_c::export_tags()
{
    TiXmlElement* data = find_child_element("data");
    if (!data) {
        shell().message_box("no 'data' element exist");
        return;
    }
    std::string path = shell().current_document_path();
    std::size_t separator = path.find_last_of("\\/");
    path = separator != std::string::npos && separator > 0 ? path.substr(0, separator + 1) : std::string();
    path += data_file_name();
    if (!shell().ask_xml_file_path(path))
        return;
    if (!print_node_to_file(*data, path))
        log_error("can't write %s", path.c_str());
}

bool tree_entry_c::import_tags()
{
    simp_xpath_c file;
    std::vector<TiXmlElement*> tags;
    std::string path;
    if (!choose_tag_file(file, tags, path))
        return false;
    bool no_import = false;
    {
        // A refused tag's element leaves the document again: the index is put
        // together once at the end, not once for each of them.
        xml_index_batch index_once;
        tag_import_scope scope(*this);
        error_line_prefix named(path + ": ");
        no_import_noted noted(no_import);
        for (TiXmlElement* tag : tags) {
            import_tag(*tag);
            if (no_import)
                break;
        }
    }
    if (no_import)
        shell().message_box("Import tags into " + node_text(*this) + " from " + path + ": not implemented yet");
    return true;
}

void tree_entry_c::import_tag(TiXmlElement& /*foreign*/)
{
    if (g_no_import)
        *g_no_import = true;
    else
        shell().message_box("not implemented yet");
}

bool tree_entry_c::import_attributes()
{
    std::string from = g_from_name;
    std::string to = g_to_name;
    if (!shell().import_attribute_dialog(from, to))
        return false;
    g_from_name = from;
    g_to_name = to;
    simp_xpath_c file;
    std::vector<TiXmlElement*> tags;
    std::string path;
    if (!choose_tag_file(file, tags, path))
        return false;
    // Every file tag finds its row before any address moves: a row that took
    // a new address is never found again by a later file tag.
    // The rows by address, read once: not a scan of the rows per file tag.
    std::unordered_map<int, std::shared_ptr<tag_prop_c>> by_address;
    if (bunch_)
        for (const auto& prop : bunch_->tag_list)
            if (prop->tag())
                by_address.try_emplace(prop->tag()->address(), prop);
    std::vector<std::pair<TiXmlElement*, std::shared_ptr<tag_prop_c>>> rows;
    for (TiXmlElement* tag : tags) {
        const auto found = by_address.find(file_tag_address(*tag));
        if (found != by_address.end() && found->second->element())
            rows.emplace_back(tag, found->second);
    }
    tag_import_scope scope(*this);
    error_line_prefix named(path + ": ");
    for (const auto& [tag, prop] : rows)
        copy_file_attribute(*this, prop, *tag, from, to);
    return true;
}

void tree_entry_c::import_tag_attribute(TiXmlElement& foreign, const std::string& from, const std::string& to)
{
    if (std::shared_ptr<tag_prop_c> prop = row_of_file_tag(*this, foreign))
        copy_file_attribute(*this, prop, foreign, from, to);
}

bool tree_entry_c::assign_attribute()
{
    std::string name;
    std::string value;
    if (!shell().assign_value_dialog(name, value))
        return false;
    if (const std::string refusal = control_character_refusal("The value for " + name, value); !refusal.empty()) {
        log_error_text(refusal);
        return false;
    }
    g_to_name = name;
    if (!bunch_)
        return true;
    const std::vector<std::shared_ptr<tag_prop_c>>& rows = bunch_->rows;
    // Each producer tag has an address of its own: one address for several is refused whole.
    if (rows.size() > 1 && bunch_->is_producer_bunch() && keys_tag(*rows[0], rows[0]->find_attribute(name))) {
        log_error_text(tag_list_path_text() + ": " + name + " = " + value + " can't be assigned to " +
                       std::to_string(rows.size()) + " tags, each tag has an address of its own");
        return false;
    }
    // A value one row's file would not hold is refused whole: the rows before
    // it get their old values back (each row is checked after the rows
    // before it took the value, so a duplicate among them is found).
    std::vector<std::pair<TiXmlAttribute*, std::string>> written;
    tag_import_scope scope(*this);
    for (const auto& prop : rows) {
        TiXmlAttribute* attribute = prop->find_attribute(name);
        if (!attribute)
            return false;
        if (keys_tag(*prop, attribute)) {
            if (!move_tag(*this, prop, value))
                return false;
            continue;
        }
        if (const std::string refusal = attribute_refusal(*this, *prop, attribute, value); !refusal.empty()) {
            for (auto it = written.rbegin(); it != written.rend(); ++it)
                it->first->set_value_text(it->second.c_str());
            log_error_text(tag_list_path_text() + ": " + name + " = " + value + " can't be assigned to tag " +
                           prop->value_text(1) + ": " + refusal);
            return false;
        }
        written.emplace_back(attribute, attribute->value_text());
        change_row(*this, *prop, [&] { attribute->set_value_text(value.c_str()); });
    }
    return true;
}
