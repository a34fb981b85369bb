#pragma once
// The "Properties" pane: the selected node's rows in a property grid. Every
// value the user changes goes to the model's binding dispatcher.
#include <functional>
#include <string>

#include <wx/panel.h>
#include <wx/propgrid/propgrid.h>
#include <wx/toolbar.h>

class prop_group;
class prop_row;

// The pane's tool-bar commands.
enum properties_command { cmd_sort_alphabetic = 151, cmd_expand_all = 154 };

class CPropertiesWnd : public wxPanel {
public:
    explicit CPropertiesWnd(wxWindow* parent);
    ~CPropertiesWnd() override;

    void clear();
    void add_group(prop_group& group);
    void refresh_row(prop_row& row);
    void set_caption(const std::string* name);
    const std::string& caption() const { return caption_; }
    wxPropertyGrid& grid() { return *grid_; }
    // The grid property that shows a row, or null.
    wxPGProperty* property_of(const prop_row& row);
    // Called after a row's value reached the node (the document is then modified).
    std::function<void()> on_edited;
    // Text typed into the open row editor goes through the check and the change
    // Enter runs. False while a refused text stays in the editor (the row red, its
    // reason on "Errors"): it still counts as a change.
    bool commit_open_edit();
    // Whether the open row editor holds a text the row refuses.
    bool holds_refused_text();
    // The open row editor shows the row's value again; its typed text goes nowhere.
    void drop_open_edit();

private:
    void on_changing(wxPropertyGridEvent& event);
    void on_changed(wxPropertyGridEvent& event);
    void on_left_down(wxMouseEvent& event);
    void on_tool(wxCommandEvent& event);
    void clear_grid();
    void show_page();
    // The row's editor, when open, shows its value and holds nothing to commit.
    void show_kept_value(wxPGProperty* property);
    // Puts the refusal on "Errors", once for the same text in the same row.
    void say_refusal(wxPGProperty* property, const std::string& text, const std::string& line);

    wxToolBar* tools_;
    wxPropertyGrid* grid_;
    std::string caption_ = "Properties";
    bool alphabetic_ = false;
    bool changing_ = false; // while a changed row's value goes to its node
    int groups_ = 0; // added since the last clear
    // Counts the pages of rows the node built: a click held while an action ran
    // finds its row only on the page it was made on, never by an address that a
    // later page's row reused.
    unsigned long page_ = 0;
    // The page, row and text of the refusal last said.
    std::string said_;
};

CPropertiesWnd* properties_pane();
