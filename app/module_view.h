#pragma once
// The "Modules" pane: the producer tree above the consumer tree. It creates
// the fixed nodes, turns selections into the node's display, opens the node's
// context menu and sends each command to the selected node.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>

#include "model/shell_services.h"

class connection_link_i;

class module_tree_view_c;
class tree_entry_c;
struct fixed_nodes;

class module_tree_ctrl : public wxTreeCtrl {
public:
    module_tree_ctrl(wxWindow* parent, tree_side side);

    // The model's item map of this tree.
    module_tree_view_c& view() const;
    tree_side side() const { return side_; }

    tree_item insert(tree_item parent, const std::string& text);
    // Deleting an item also drops its subtree; an item already gone is ignored.
    void remove(tree_item item);
    void rename(tree_item item, const std::string& text);
    void select(tree_item item);
    bool exists(tree_item item) const { return live_.count(item) != 0; }
    static wxTreeItemId id_of(tree_item item) { return wxTreeItemId(reinterpret_cast<void*>(item)); }
    static tree_item item_of(const wxTreeItemId& id) { return reinterpret_cast<tree_item>(id.GetID()); }
    // The text of every item under parent (0: the top level), in order.
    std::vector<std::string> child_texts(tree_item parent) const;

    // The node last selected in this tree, null at first and after it went.
    tree_entry_c* last_selected() const { return last_selected_; }
    // The document let go of what the tree showed: no item stays selected and
    // no node is the last selected (the next click shows its node afresh).
    void forget_selection();
    // Opens the selected node's menu, as a right click at point (client coordinates) would.
    void show_context_menu(const wxPoint& point);

    // Tests look at the menu that would open instead of a modal pop-up.
    static std::function<void(int menu_id, const std::vector<int>& commands)>& popup_hook();
    // Runs after every routed command (the document may have changed).
    std::function<void(int command)> on_command_done;

private:
    void on_selection_changing(wxTreeEvent& event);
    void on_selection(wxTreeEvent& event);
    void on_focus(wxFocusEvent& event);
    void on_key(wxTreeEvent& event);
    void on_right_down(wxMouseEvent& event);
    void on_context_menu(wxContextMenuEvent& event);
    void on_menu(wxCommandEvent& event);

    tree_side side_;
    wxTreeItemId root_;
    std::set<tree_item> live_;
    tree_entry_c* last_selected_ = nullptr;
    // While items go: the selection that moves off them is no user's step.
    bool removing_ = false;
    // While the model selects an item itself.
    bool selecting_ = false;
};

class module_view_c : public wxPanel {
public:
    explicit module_view_c(wxWindow* parent);
    ~module_view_c() override;

    // The fixed nodes, once the shell is registered (they insert their own items).
    void create_fixed_nodes();
    // Destroys the fixed nodes while the trees still exist.
    void destroy_fixed_nodes();
    module_tree_ctrl& tree(tree_side side) { return *trees_[side == tree_side::producer ? 0 : 1]; }
    wxSplitterWindow& splitter() { return *splitter_; }
    void refresh_node_after_scan();

    // Builds a CONNECTION stand-in instead of the node on the PLC handler.
    static std::function<void()>& connection_factory();

private:
    wxSplitterWindow* splitter_;
    bool sash_placed_ = false;
    module_tree_ctrl* trees_[2];
    std::unique_ptr<fixed_nodes> nodes_;
    std::unique_ptr<connection_link_i> connection_;
};

module_view_c* module_pane();
