/*
 * Keeps the two configuration trees and the label map as heap statics that are never freed, sends
 * context-menu command ids to the selected node's operations, and gives the base node its tree
 * membership, refresh on selection and names. insert_into_tree records a node in its tree's item
 * map and, when given a key, in the label map. remove_tree_item, which the destructor always runs,
 * erases both entries, so neither table keeps a pointer to a dead node. selected_entry is the
 * state shared by the commands and the destructor.
 */
#include "model/tree_entry.h"

#include "model/log.h"
#include "model/prop_row.h"
#include "model/tag_prop.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"

tree_entry_c* selected_entry = nullptr;
bool suppress_node_refresh = false;

tree_entry_c* module_tree_view_c::node_of(tree_item item) const
{
    // An item with no node in this tree gives null rather than inserting an empty entry.
    auto it = items.find(item);
    return it == items.end() ? nullptr : it->second;
}

// The trees' tables are never destroyed: nodes that stand until the process
// ends (held by statics of their own, or by an exit() with a configuration
// open) leave their trees as they go, whatever order the statics go in.
module_tree_view_c& producer_tree()
{
    static auto* tree = new module_tree_view_c(tree_side::producer);
    return *tree;
}

module_tree_view_c& consumer_tree()
{
    static auto* tree = new module_tree_view_c(tree_side::consumer);
    return *tree;
}

std::map<const void*, std::pair<module_tree_view_c*, tree_item>>& tree_label_map()
{
    static auto* labels = new std::map<const void*, std::pair<module_tree_view_c*, tree_item>>;
    return *labels;
}

// ---- commands

namespace {

struct tree_command {
    int id;
    void (tree_entry_c::*operation)();
    const char* text;
};

// One row per BRIMLET_TREE_COMMANDS entry, the id-0 rows (on_connect, on_disconnect) included.
#define BRIMLET_COMMAND_ROW(name, id, text) {id, &tree_entry_c::name, text},
const tree_command tree_commands[] = {BRIMLET_TREE_COMMANDS(BRIMLET_COMMAND_ROW)};
#undef BRIMLET_COMMAND_ROW

struct tag_data_command_row {
    int id;
    bool (tree_entry_c::*operation)();
    const char* text;
};

const tag_data_command_row tag_data_commands[] = {
    {cmd_import_tags, &tree_entry_c::import_tags, "Import tags"},
    {cmd_import_attr, &tree_entry_c::import_attributes, "Import attr."},
    {cmd_assign_attr, &tree_entry_c::assign_attribute, "Assign attr."},
};

} // namespace

const char* tree_command_text(int id)
{
    // Id 0 means no command: without this check the id-0 rows would match and return their empty,
    // non-null text, so run_tree_command would treat 0 as known.
    if (id == 0)
        return nullptr;
    for (const tree_command& command : tree_commands)
        if (command.id == id)
            return command.text;
    for (const tag_data_command_row& command : tag_data_commands)
        if (command.id == id)
            return command.text;
    // Export tags has no table row because export_tags returns nothing, while tag_data_command_row
    // needs an operation that returns bool.
    return id == cmd_export_tags ? "Export tags" : nullptr;
}

bool run_tree_command(int id)
{
    // An unknown id gives false; a known id with no selected node gives true with nothing done.
    if (id == 0 || !tree_command_text(id))
        return false;
    tree_entry_c* node = selected_entry;
    if (!node)
        return true;
    if (id == cmd_export_tags) {
        node->export_tags();
        return true;
    }
    for (const tag_data_command_row& command : tag_data_commands) {
        if (command.id == id) {
            // A changed node is shown afresh; the node may have been replaced meanwhile.
            if ((node->*command.operation)() && selected_entry)
                selected_entry->on_select();
            return true;
        }
    }
    for (const tree_command& command : tree_commands) {
        if (command.id == id) {
            (node->*command.operation)();
            return true;
        }
    }
    return false;
}

// ---- the node

tree_entry_c::~tree_entry_c()
{
    // No pointer to a dead node may stay selected, and its page (rows bound
    // to what the node holds) goes with it, an open editor of it included.
    if (selected_entry == this) {
        selected_entry = nullptr;
        clear_properties_pane();
    }
    // Runs for every node, selected or not, so the tree table and label map never hold a pointer
    // to it.
    remove_tree_item();
}

void tree_entry_c::set_bunch(std::unique_ptr<tag_prop_bunch_c> bunch)
{
    bunch_ = std::move(bunch);
}

void tree_entry_c::clear_properties()
{
    clear_properties_pane();
    shell().invalidate_properties_pane();
}

tree_item tree_entry_c::insert_into_tree(module_tree_view_c& tree, tree_item parent, const void* label_key)
{
    // Without a tree pane the node gets item 0 and no tree_, so a later remove_tree_item returns
    // at once.
    if (!shell().tree_pane_exists())
        return 0;
    const std::string* text = name();
    item_ = shell().insert_tree_item(tree.side, parent, text ? *text : std::string());
    tree_ = &tree;
    tree.items[item_] = this;
    // A null key (a node with no element yet) leaves the label map untouched and label_key_ null.
    if (label_key) {
        tree_label_map()[label_key] = {&tree, item_};
        label_key_ = label_key;
    }
    return item_;
}

tree_item tree_entry_c::insert_into_producer_tree(tree_item parent)
{
    return insert_into_tree(producer_tree(), parent, element_);
}

tree_item tree_entry_c::insert_into_consumer_tree(tree_item parent)
{
    return insert_into_tree(consumer_tree(), parent, element_);
}

void tree_entry_c::remove_tree_item()
{
    if (!tree_)
        return;
    // The consumer tree reports with the producer tree's texts: the log
    // readers know only these two lines.
    shell().delete_tree_item(tree_->side, item_);
    // A missing entry is only logged; the item is still deleted in the pane and the node forgets
    // its tree.
    if (tree_->items.erase(item_) == 0)
        log_error("remove from producers, error 1");
    if (label_key_) {
        if (tree_label_map().erase(label_key_) == 0)
            log_error("remove from producers, error 2");
        label_key_ = nullptr;
    }
    // Cleared so that a second call, from the destructor say, finds no tree_ and does nothing.
    item_ = 0;
    tree_ = nullptr;
}

void tree_entry_c::select_tree_item()
{
    shell().select_tree_item(is_producer() ? tree_side::producer : tree_side::consumer, item_);
}

int tree_entry_c::on_select()
{
    // Gives 1 while refreshes are suppressed, against 0 after a full refresh.
    if (suppress_node_refresh)
        return suppress_node_refresh;
    // The order matters: the old description and page go first, then the caption, the property
    // rows and the grid are rebuilt for this node.
    shell().clear_grid_description(is_producer() ? tree_side::producer : tree_side::consumer);
    clear_properties();
    shell().set_properties_caption(name());
    fill_properties();
    show_tags();
    return 0;
}

void tree_entry_c::show_tags()
{
    tree_side side = is_producer() ? tree_side::producer : tree_side::consumer;
    shell().clear_grid(side);
    shell().show_node_in_grid(side, *this);
}

const std::string* tree_entry_c::name()
{
    // Points into the element's own string, so it lasts only as long as element_ does.
    return element_ ? &element_->value_string() : nullptr;
}

TiXmlElement* tree_entry_c::find_child_element(const std::string& name) const
{
    if (!element_)
        return nullptr;
    // Only direct children are searched; the first one whose value matches wins.
    for (TiXmlElement* child = element_->first_child_element(); child; child = child->next_sibling_element())
        if (child->value_string() == name)
            return child;
    return nullptr;
}

std::string tree_entry_c::dotted_name()
{
    const std::string* own = name();
    std::string text = own ? *own : std::string();
    // E.g. a node "port" under a module named "m1" gives "m1.port"; under a non-module parent it
    // stays "port".
    if (parent_ && parent_->is_module() && parent_->name())
        text = *parent_->name() + "." + text;
    return text;
}

std::string tree_entry_c::data_file_name()
{
    const std::string* own = name();
    // E.g. "m1" gives "m1_data.xml"; a node with no element gives "_data.xml".
    return (own ? *own : std::string()) + "_data.xml";
}

const std::string& tree_entry_c::tag_list_path_text() const
{
    // Rebuilt on every call when a child is set, e.g. element path "cfg.m1" and child "tags" give
    // "cfg.m1.tags"; with no element the last built or set path is returned.
    if (!tag_list_child_.empty() && element_)
        tag_list_path_ = element_path(*element_) + "." + tag_list_child_;
    return tag_list_path_;
}
