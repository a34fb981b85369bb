#include "app/module_view.h"

#include <utility>

#include <wx/menu.h>
#include <wx/sizer.h>

#include "app/connection_link.h"
#include "app/menu_ids.h"
#include "app/open_edits.h"
#include "app/tag_grid.h"
#include "app/tree_menus.h"
#include "model/tree_entry.h"
#include "modules/fixed_nodes.h"

namespace {
module_view_c* module_view_g_pane = nullptr;
}

module_view_c* module_pane()
{
    return module_view_g_pane;
}

// ---- one tree

module_tree_ctrl::module_tree_ctrl(wxWindow* parent, tree_side side)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(200, side == tree_side::producer ? 200 : 100),
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_FULL_ROW_HIGHLIGHT |
                     wxTR_SINGLE),
      side_(side)
{
    root_ = AddRoot("");
    Bind(wxEVT_TREE_SEL_CHANGING, &module_tree_ctrl::on_selection_changing, this);
    Bind(wxEVT_TREE_SEL_CHANGED, &module_tree_ctrl::on_selection, this);
    Bind(wxEVT_SET_FOCUS, &module_tree_ctrl::on_focus, this);
    Bind(wxEVT_TREE_KEY_DOWN, &module_tree_ctrl::on_key, this);
    Bind(wxEVT_RIGHT_DOWN, &module_tree_ctrl::on_right_down, this);
    // A quick second right click arrives as a double click: it opens the menu too.
    Bind(wxEVT_RIGHT_DCLICK, &module_tree_ctrl::on_right_down, this);
    Bind(wxEVT_CONTEXT_MENU, &module_tree_ctrl::on_context_menu, this);
    Bind(wxEVT_MENU, &module_tree_ctrl::on_menu, this);
}

module_tree_view_c& module_tree_ctrl::view() const
{
    return side_ == tree_side::producer ? producer_tree() : consumer_tree();
}

std::function<void(int, const std::vector<int>&)>& module_tree_ctrl::popup_hook()
{
    static std::function<void(int, const std::vector<int>&)> hook;
    return hook;
}

tree_item module_tree_ctrl::insert(tree_item parent, const std::string& text)
{
    wxTreeItemId under = parent == 0 || !exists(parent) ? root_ : id_of(parent);
    wxTreeItemId id = AppendItem(under, wxString::FromUTF8(text));
    tree_item item = item_of(id);
    live_.insert(item);
    if (under != root_)
        Expand(under);
    return item;
}

void module_tree_ctrl::remove(tree_item item)
{
    if (!exists(item))
        return;
    // The subtree goes with the item: forget its items, and a last-selected
    // node among them, before the toolkit frees them.
    std::vector<wxTreeItemId> pending{id_of(item)};
    while (!pending.empty()) {
        wxTreeItemId id = pending.back();
        pending.pop_back();
        live_.erase(item_of(id));
        tree_entry_c* node = view().node_of(item_of(id));
        if (last_selected_ && node == last_selected_)
            last_selected_ = nullptr;
        // A grid showing the node lets go of it, and of an edit of its rows.
        for (tag_grid_c* grid : {producer_grid(), consumer_grid()})
            if (node && grid && grid->node() == node)
                grid->forget_node();
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = GetFirstChild(id, cookie); child.IsOk(); child = GetNextChild(id, cookie))
            pending.push_back(child);
    }
    const bool removing = std::exchange(removing_, true);
    Delete(id_of(item));
    removing_ = removing;
}

void module_tree_ctrl::rename(tree_item item, const std::string& text)
{
    if (exists(item))
        SetItemText(id_of(item), wxString::FromUTF8(text));
}

void module_tree_ctrl::select(tree_item item)
{
    if (!exists(item))
        return;
    const bool selecting = std::exchange(selecting_, true);
    SelectItem(id_of(item));
    selecting_ = selecting;
}

std::vector<std::string> module_tree_ctrl::child_texts(tree_item parent) const
{
    std::vector<std::string> texts;
    wxTreeItemId under = parent == 0 ? root_ : id_of(parent);
    if (parent != 0 && !exists(parent))
        return texts;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(under, cookie); child.IsOk(); child = GetNextChild(under, cookie))
        texts.push_back(GetItemText(child).utf8_string());
    return texts;
}

void module_tree_ctrl::on_selection_changing(wxTreeEvent& event)
{
    // A text an editor refused stays there, its reason on "Errors": the user's
    // step to another node waits until it is corrected or dropped (Escape), as
    // the other node's page and grid would replace the editor. Nothing is
    // committed here: a commit may rebuild the tree under the event.
    if (!removing_ && !selecting_ && open_edit_refused())
        event.Veto();
}

void module_tree_ctrl::on_selection(wxTreeEvent& event)
{
    // The node shown so far may hold typed text; committing it may rebuild the
    // tree, so the item is looked up afterwards.
    if (!removing_)
        commit_open_edits();
    tree_entry_c* node =
        event.GetItem().IsOk() && exists(item_of(event.GetItem())) ? view().node_of(item_of(event.GetItem())) : nullptr;
    if (!node)
        return;
    wxWindow* focus = FindFocus();
    node->on_select();
    selected_entry = node;
    last_selected_ = node;
    // Filling the grid puts its sheets back, which takes the focus: the user walking
    // the tree with the arrow keys keeps it here.
    if (focus == this && FindFocus() != this)
        SetFocus();
}

void module_tree_ctrl::on_focus(wxFocusEvent& event)
{
    // Coming back to a tree shows the node last selected in it; what the other
    // node's editors hold goes in first (that may remove the node last selected).
    // A refused text keeps its node shown.
    if (last_selected_ && last_selected_ != selected_entry && commit_open_edits() && last_selected_ &&
        last_selected_ != selected_entry) {
        selected_entry = last_selected_;
        last_selected_->on_select();
    }
    event.Skip();
}

void module_tree_ctrl::forget_selection()
{
    last_selected_ = nullptr;
    if (!GetSelection().IsOk())
        return;
    const bool selecting = std::exchange(selecting_, true);
    Unselect();
    selecting_ = selecting;
}

void module_tree_ctrl::on_key(wxTreeEvent& event)
{
    // With no item current the toolkit takes its hidden root for the current
    // item, and a key that collapses (or steps out of) the current item would
    // collapse that root: such a key does nothing then.
    const wxTreeItemId current = GetFocusedItem();
    if (!current.IsOk() || current == root_) {
        switch (event.GetKeyCode()) {
        case '-':
        case '+':
        case '*':
        case WXK_SUBTRACT:
        case WXK_NUMPAD_SUBTRACT:
        case WXK_ADD:
        case WXK_NUMPAD_ADD:
        case WXK_MULTIPLY:
        case WXK_NUMPAD_MULTIPLY:
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT:
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT:
        case WXK_BACK:
            return;
        default: break;
        }
    }
    event.Skip();
}

void module_tree_ctrl::on_right_down(wxMouseEvent& event)
{
    SetFocus();
    int flags = 0;
    wxTreeItemId id = HitTest(event.GetPosition(), flags);
    if (id.IsOk() && (flags & (wxTREE_HITTEST_ONITEM | wxTREE_HITTEST_ONITEMRIGHT)))
        SelectItem(id);
    show_context_menu(event.GetPosition());
}

void module_tree_ctrl::on_context_menu(wxContextMenuEvent& event)
{
    // A right click was handled on the button press; this is the keyboard's menu key.
    wxPoint point = event.GetPosition();
    if (point != wxDefaultPosition) {
        point = ScreenToClient(point);
    } else {
        wxRect rect;
        if (GetSelection().IsOk() && GetBoundingRect(GetSelection(), rect, true))
            point = rect.GetBottomLeft();
        else
            point = wxPoint(0, 0);
    }
    SetFocus();
    show_context_menu(point);
}

void module_tree_ctrl::show_context_menu(const wxPoint& point)
{
    if (!selected_entry)
        return;
    const int menu_id = selected_entry->context_menu_id();
    if (menu_id == 0)
        return;
    const std::vector<int> commands = tree_menu_commands(menu_id);
    if (popup_hook()) {
        popup_hook()(menu_id, commands);
        return;
    }
    wxMenu menu;
    for (int command : commands)
        menu.Append(menu_item_id(command), wxString::FromUTF8(tree_command_text(command)));
    PopupMenu(&menu, point);
}

void module_tree_ctrl::on_menu(wxCommandEvent& event)
{
    // Handled here and not passed on: the main menu reuses some of these ids.
    const int command = tree_command_of_item(event.GetId());
    // A refused text stays in its editor: the command waits until it is corrected or dropped.
    if (!commit_open_edits())
        return;
    if (!run_tree_command(command))
        return;
    if (on_command_done)
        on_command_done(command);
}

// ---- the pane

module_view_c::module_view_c(wxWindow* parent) : wxPanel(parent, 134)
{
    splitter_ = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH);
    splitter_->SetMinimumPaneSize(25);
    trees_[0] = new module_tree_ctrl(splitter_, tree_side::producer);
    trees_[1] = new module_tree_ctrl(splitter_, tree_side::consumer);
    splitter_->SplitHorizontally(trees_[0], trees_[1]);
    // The bar starts at half height once the pane has its size; after that the
    // upper tree keeps the height the user gave it.
    splitter_->SetSashGravity(0.0);
    splitter_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        const int height = event.GetSize().y;
        if (!sash_placed_ && height > 2 * 25) {
            splitter_->SetSashPosition(height / 2);
            sash_placed_ = true;
        }
        event.Skip();
    });
    auto sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(splitter_, 1, wxEXPAND);
    SetSizer(sizer);
    module_view_g_pane = this;
}

module_view_c::~module_view_c()
{
    destroy_fixed_nodes();
    if (module_view_g_pane == this)
        module_view_g_pane = nullptr;
}

std::function<void()>& module_view_c::connection_factory()
{
    static std::function<void()> factory;
    return factory;
}

void module_view_c::create_fixed_nodes()
{
    nodes_ = ::create_fixed_nodes([this] {
        if (connection_factory())
            connection_factory()();
        else
            connection_ = create_connection_node();
    });
}

void module_view_c::destroy_fixed_nodes()
{
    nodes_.reset();
    connection_.reset();
}

void module_view_c::refresh_node_after_scan()
{
    // The node the Properties pane shows, which the other tree may have chosen:
    // the producer tree's last selection would put its rows under this caption.
    tree_entry_c* node = selected_entry;
    if (node && node->refresh_after_scan()) {
        node->clear_properties();
        shell().set_properties_caption(node->name());
        node->fill_properties();
    }
}
