#include "app/properties_wnd.h"

#include <algorithm>
#include <vector>

#include <wx/artprov.h>
#include <wx/odcombo.h>
#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/tag_edit.h"
#include "model/log.h"
#include "model/prop_row.h"
#include "model/shown_part.h"
#include "model/tag_prop.h"
#include "model/xml/simp_xpath.h"

namespace {

CPropertiesWnd* properties_wnd_g_pane = nullptr;

// What the pane does with a refused text: the red row and its editor keeping
// the text. Never a box of the grid's own: a modal box runs a nested event loop
// inside a commit that a tree click, Save or the close started, and the grid
// afterwards gives the focus back to a window that loop may have destroyed.
constexpr wxPGVFBFlags refused_behaviour = wxPG_VFB_MARK_CELL | wxPG_VFB_STAY_IN_PROPERTY;

class pane_grid : public wxPropertyGrid {
public:
    using wxPropertyGrid::wxPropertyGrid;
    // The failure the pane reported: the red row, and never a message.
    bool mark_refused(wxPGProperty* property)
    {
        GetValidationInfo().SetFailureBehavior(refused_behaviour);
        wxVariant value = property->GetValue();
        return OnValidationFailure(property, value);
    }

    // The grid hides the editors it is done with and deletes them once idle. A
    // scroll before that (a row selected out of sight, by a key or by showing a
    // kept value again) moves each child, and GTK refuses to place the hidden
    // ones: they wait for their deletion beside the grid instead. The editors in
    // use stay, shown yet or not.
    void ScrollWindow(int dx, int dy, const wxRect* rect) override
    {
        const wxWindow* in_use[] = {GetEditorControl(), GetEditorControlSecondary(), GetLabelEditor()};
        std::vector<wxWindow*> hidden;
        for (wxWindow* child : GetChildren())
            if (!child->IsShown() && std::find(std::begin(in_use), std::end(in_use), child) == std::end(in_use))
                hidden.push_back(child);
        for (wxWindow* child : hidden)
            child->Reparent(GetParent());
        wxPropertyGrid::ScrollWindow(dx, dy, rect);
    }

protected:
    bool DoOnValidationFailure(wxPGProperty* property, wxVariant& value) override
    {
        // Whatever refused (the pane's check, or the grid's own), no box and no beep.
        wxPGValidationInfo& info = GetValidationInfo();
        info.SetFailureBehavior(info.GetFailureBehavior() & refused_behaviour);
        return wxPropertyGrid::DoOnValidationFailure(property, value);
    }
};

prop_row* row_of(wxPGProperty* property)
{
    return property ? static_cast<prop_row*>(property->GetClientData()) : nullptr;
}

wxPGChoices choices_of(const prop_row& row)
{
    wxPGChoices choices;
    for (const std::string& choice : row.choices)
        choices.Add(wxString::FromUTF8(choice));
    return choices;
}

// One grid property per row kind; the row stays the property's client data.
wxPGProperty* make_property(prop_row& row, const wxString& name)
{
    const wxString label = wxString::FromUTF8(row.label);
    // A bounded part: the grid measures and draws the value on every paint.
    const wxString value = wxString::FromUTF8(shown_part(row.value));
    wxPGProperty* property = nullptr;
    switch (row.kind) {
    case prop_row_kind::integer:
        // Held as text: the pane checks the number itself (see integer_refusal), so the
        // grid never refuses a text on its own, nor drops one it cannot read.
        property = new wxStringProperty(label, name, value);
        break;
    case prop_row_kind::choice: {
        wxPGChoices choices = choices_of(row);
        property = row.allow_free_text ? static_cast<wxPGProperty*>(new wxEditEnumProperty(label, name, choices, value))
                                       : new wxEnumProperty(label, name, choices);
        // A value that is none of the choices shows blank, not as the first
        // choice: else picking that choice would be no change and never reach the row.
        if (!row.allow_free_text) {
            if (std::find(row.choices.begin(), row.choices.end(), row.value) != row.choices.end())
                property->SetValueFromString(value);
            else
                property->SetValueToUnspecified();
        }
        break;
    }
    case prop_row_kind::password:
        // The password attribute is set once the row is in the grid: set
        // earlier, the property rebuilds an editor of a grid it does not have.
        property = new wxStringProperty(label, name, value);
        break;
    case prop_row_kind::button:
        property = new wxStringProperty(label, name, value);
        property->ChangeFlag(wxPG_PROP_READONLY, true);
        break;
    case prop_row_kind::text:
        property = new wxStringProperty(label, name, value);
        break;
    }
    if (!row.editable)
        property->ChangeFlag(wxPG_PROP_READONLY, true);
    // A cut value is never edited here: its editor would hold only the part.
    const bool cut = shown_cut(row.value);
    if (cut)
        property->ChangeFlag(wxPG_PROP_READONLY, true);
    property->SetHelpString(
        wxString::FromUTF8(cut ? row.description + "\n" + too_long_to_edit(row.label, row.value.size()) : row.description));
    property->SetClientData(&row);
    return property;
}

std::string text_of(wxPGProperty* property)
{
    // The full value: a password row would otherwise give its mask.
    return property->GetValueAsString(wxPG_FULL_VALUE).utf8_string();
}

// Why the row refuses the text, or empty: the same checks whether Enter, the
// grid's focus loss or an action of the window commits it.
std::string refusal_of(const prop_row& row, const std::string& text)
{
    // A row shows one line, as a tag grid's cell does: one check for both, so a
    // pasted line break or tab never reaches the node or a file.
    if (shown_cut(row.value))
        return too_long_to_edit(row.label, row.value.size());
    std::string refusal = one_line_text_refusal("The typed " + row.label, text);
    if (refusal.empty() && row.kind == prop_row_kind::integer && !is_tag_integer_text(text))
        refusal = "The typed " + row.label + " \"" + text +
                  "\" is not a whole number from -2147483648 to 2147483647; nothing was changed";
    return refusal;
}

} // namespace

CPropertiesWnd* properties_pane()
{
    return properties_wnd_g_pane;
}

CPropertiesWnd::CPropertiesWnd(wxWindow* parent) : wxPanel(parent, 150)
{
    tools_ = new wxToolBar(this, 183, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxTB_FLAT);
    tools_->AddCheckTool(cmd_sort_alphabetic, "Alphabetical", wxArtProvider::GetBitmap(wxART_LIST_VIEW, wxART_TOOLBAR));
    tools_->AddTool(cmd_expand_all, "Expand all", wxArtProvider::GetBitmap(wxART_PLUS, wxART_TOOLBAR));
    tools_->Realize();
    grid_ = new pane_grid(this, 2, wxDefaultPosition, wxDefaultSize,
                          wxPG_SPLITTER_AUTO_CENTER | wxPG_BOLD_MODIFIED | wxPG_DESCRIPTION);
    grid_->SetValidationFailureBehavior(refused_behaviour);
    auto sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tools_, 0, wxEXPAND);
    sizer->Add(grid_, 1, wxEXPAND);
    SetSizer(sizer);
    grid_->Bind(wxEVT_PG_CHANGING, &CPropertiesWnd::on_changing, this);
    grid_->Bind(wxEVT_PG_CHANGED, &CPropertiesWnd::on_changed, this);
    grid_->Bind(wxEVT_LEFT_DOWN, &CPropertiesWnd::on_left_down, this);
    grid_->Bind(wxEVT_PG_SELECTED, [](wxPropertyGridEvent& event) {
        event.Skip();
        // The user meets a row too long to edit here: told why it takes no keys.
        if (const prop_row* row = row_of(event.GetProperty()); row && row->editable && shown_cut(row->value))
            log_error_text(too_long_to_edit(row->label, row->value.size()));
    });
    Bind(wxEVT_TOOL, &CPropertiesWnd::on_tool, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent&) { grid_->SetFocus(); });
    properties_wnd_g_pane = this;
}

CPropertiesWnd::~CPropertiesWnd()
{
    if (properties_wnd_g_pane == this)
        properties_wnd_g_pane = nullptr;
}

void CPropertiesWnd::clear()
{
    // An open editor goes with its page, refused or not, and takes its text
    // with it: committed now, it would reach a row whose node may be gone.
    drop_open_edit();
    grid_->EditorsValueWasNotModified();
    ++page_;
    said_.clear();
    clear_grid();
}

void CPropertiesWnd::clear_grid()
{
    // A choice's open list closes before its editor goes: a list that still has
    // the focus as its combo is deleted paints through the half-deleted combo.
    if (auto* combo = dynamic_cast<wxComboCtrl*>(grid_->GetEditorControl()); combo && combo->IsPopupShown())
        combo->HidePopup(true);
    grid_->Clear();
    groups_ = 0;
}

void CPropertiesWnd::add_group(prop_group& group)
{
    // Names are unique per page: the group's position and the row's.
    ++groups_;
    const int group_index = groups_;
    // Alphabetic: the rows alone, without their groups, in the order of their labels.
    wxPGProperty* parent = alphabetic_ ? grid_->GetRoot()
                                       : grid_->Append(new wxPropertyCategory(wxString::FromUTF8(group.name),
                                                                              wxString::Format("g%d", group_index)));
    int row_index = 0;
    for (const auto& row : group.rows) {
        wxPGProperty* property =
            grid_->AppendIn(parent, make_property(*row, wxString::Format("g%d.r%d", group_index, row_index++)));
        if (row->kind == prop_row_kind::password)
            property->SetAttribute(wxPG_STRING_PASSWORD, true);
    }
    if (alphabetic_)
        grid_->Sort();
    // Labels such as "Get state (click to refresh)" are read whole.
    grid_->SetSplitterLeft(true);
    // Sorting lays the rows out anew without drawing them: without this the page
    // stays empty on the screen until the pane changes size.
    grid_->RefreshGrid();
}

void CPropertiesWnd::show_page()
{
    // The same rows in another order, under the same names: still the same page.
    clear_grid();
    for (const auto& group : properties_page())
        add_group(*group);
}

wxPGProperty* CPropertiesWnd::property_of(const prop_row& row)
{
    for (wxPropertyGridIterator it = grid_->GetIterator(); !it.AtEnd(); ++it)
        if (row_of(*it) == &row)
            return *it;
    return nullptr;
}

void CPropertiesWnd::refresh_row(prop_row& row)
{
    if (wxPGProperty* property = property_of(row))
        property->SetValueFromString(wxString::FromUTF8(shown_part(row.value)));
    grid_->RefreshGrid();
}

void CPropertiesWnd::set_caption(const std::string* name)
{
    caption_ = name ? "Properties " + *name : "Properties";
}

void CPropertiesWnd::on_changing(wxPropertyGridEvent& event)
{
    wxPGProperty* property = event.GetProperty();
    const prop_row* row = row_of(property);
    const wxVariant value = event.GetValue();
    if (!row || value.GetType() != "string")
        return;
    const std::string text = value.GetString().utf8_string();
    const std::string refusal = refusal_of(*row, text);
    if (refusal.empty())
        return;
    say_refusal(property, text, refusal);
    event.Veto();
    // The row keeps its value; its editor keeps the text, red, until it is
    // corrected or Escape drops it: until then it counts as a change.
    event.SetValidationFailureBehavior(refused_behaviour);
}

void CPropertiesWnd::say_refusal(wxPGProperty* property, const std::string& text, const std::string& line)
{
    // Once per text: the grid's commit as the focus leaves it and the window's
    // commit after it meet the same text.
    const std::string said = std::to_string(page_) + "\n" + property->GetName().utf8_string() + "\n" + text;
    if (said == said_)
        return;
    said_ = said;
    log_error_text(line);
}

void CPropertiesWnd::show_kept_value(wxPGProperty* property)
{
    if (wxWindow* editor = grid_->GetEditorControl(); editor && property && grid_->GetSelection() == property) {
        // A list's editor is set by the shown text: the grid's own update selects by an
        // index that a text typed in beside the choices may have left past the list.
        if (auto* list = dynamic_cast<wxOwnerDrawnComboBox*>(editor)) {
            const wxString kept = property->GetValueAsString();
            if (const int at = list->FindString(kept); at != wxNOT_FOUND)
                list->SetSelection(at);
            else if (list->HasFlag(wxCB_READONLY))
                list->SetSelection(wxNOT_FOUND);
            else
                list->SetValue(kept);
        } else {
            property->GetEditorClass()->UpdateControl(property, editor);
        }
        grid_->EditorsValueWasNotModified();
        grid_->OnValidationFailureReset(property);
        said_.clear();
    }
}

bool CPropertiesWnd::commit_open_edit()
{
    // A change on its way to the node may select another node, which commits:
    // that text is the one already going in.
    wxPGProperty* property = grid_->GetSelection();
    if (changing_ || !property || !grid_->GetEditorControl() || !grid_->IsEditorsValueModified())
        return true;
    // Checked here first: the grid's own commit of a text it refuses gives the
    // focus back to the window it last saw holding it, which may be gone.
    if (const prop_row* row = row_of(property))
        if (wxTextCtrl* editor = grid_->GetEditorTextCtrl()) {
            const std::string text = editor->GetValue().utf8_string();
            if (const std::string refusal = refusal_of(*row, text); !refusal.empty()) {
                say_refusal(property, text, refusal);
                static_cast<pane_grid*>(grid_)->mark_refused(property);
                return false;
            }
        }
    // The grid's own commit, as its editor's Enter makes it: on_changing checks.
    grid_->CommitChangesFromEditor();
    return !grid_->IsEditorsValueModified();
}

bool CPropertiesWnd::holds_refused_text()
{
    wxPGProperty* property = grid_->GetSelection();
    const prop_row* row = row_of(property);
    wxTextCtrl* editor = row && grid_->IsEditorsValueModified() ? grid_->GetEditorTextCtrl() : nullptr;
    return editor && !refusal_of(*row, editor->GetValue().utf8_string()).empty();
}

void CPropertiesWnd::drop_open_edit()
{
    show_kept_value(grid_->GetSelection());
}

void CPropertiesWnd::on_changed(wxPropertyGridEvent& event)
{
    prop_row* row = row_of(event.GetProperty());
    if (!row)
        return;
    said_.clear();
    row->value = text_of(event.GetProperty());
    // A number as the node stores it ("007" is 7).
    if (row->kind == prop_row_kind::integer && is_tag_integer_text(row->value)) {
        row->value = std::to_string(std::stoll(row->value));
        event.GetProperty()->SetValueFromString(wxString::FromUTF8(row->value));
    } else if (shown_cut(row->value)) {
        // A long text pasted in goes in whole; the row shows its part from now on.
        event.GetProperty()->SetValueFromString(wxString::FromUTF8(shown_part(row->value)));
        event.GetProperty()->ChangeFlag(wxPG_PROP_READONLY, true);
    }
    // The dispatcher may rebuild the page (a module reloads its file): nothing
    // of the row is used after it.
    changing_ = true;
    on_prop_changed(*row);
    changing_ = false;
    if (on_edited)
        on_edited();
}

void CPropertiesWnd::on_left_down(wxMouseEvent& event)
{
    // The grid still selects the row; a button row then acts on this one click.
    event.Skip();
    wxPGProperty* property = grid_->HitTest(event.GetPosition()).GetProperty();
    const prop_row* row = row_of(property);
    if (!row || row->kind != prop_row_kind::button)
        return;
    // After the grid is done with the click: the action shows dialogs. A click
    // held while an action ran may find another page by then, its rows maybe at
    // the addresses of this page's: the row is found by the page and its name,
    // and its address is only compared, never followed, until it is found.
    CallAfter([this, row, page = page_, name = property->GetName()] {
        if (page != page_)
            return;
        wxPGProperty* shown = grid_->GetPropertyByName(name);
        if (!shown || row_of(shown) != row)
            return;
        // Unselected, the row takes the next click again, not its editor.
        grid_->ClearSelection();
        row_of(shown)->click_button();
    });
}

void CPropertiesWnd::on_tool(wxCommandEvent& event)
{
    if (event.GetId() == cmd_sort_alphabetic) {
        // The page is built again: a row's typed text goes in first. A refused
        // one keeps the page and the order, its editor open.
        if (!commit_open_edit()) {
            tools_->ToggleTool(cmd_sort_alphabetic, alphabetic_);
            return;
        }
        alphabetic_ = !alphabetic_;
        tools_->ToggleTool(cmd_sort_alphabetic, alphabetic_);
        // A grouped order is the order the node built its rows in: show them again.
        // The page is built again in the other order from the node's groups.
        show_page();
    } else if (event.GetId() == cmd_expand_all) {
        grid_->ExpandAll();
    }
}
