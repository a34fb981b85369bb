#pragma once
// The "Auxiliary" pane: the "Errors" and "Output" lists and the "Files" tab.
#include <string>
#include <vector>

#include <wx/aui/auibook.h>
#include <wx/listbox.h>
#include <wx/panel.h>

class files_tree_pane_c;

// Command ids of the lists' context menu and copy.
enum output_list_command { cmd_clear_list = 57632, cmd_copy_list = 57634, cmd_save_list = 32932 };

class COutputList : public wxListBox {
public:
    // title: the tab's text, which also names the file Save proposes.
    COutputList(wxWindow* parent, wxWindowID id, const std::string& title);

    // Appends a line and scrolls it to the top of the visible lines; bytes that are
    // not UTF-8 show as U+FFFD rather than emptying the line.
    void add_line(const std::string& text);
    std::vector<std::string> lines() const;
    void clear_lines() { Clear(); }
    // The selected lines (all lines when none is selected) to the clipboard, one per line.
    bool copy_lines();
    // Asks for a ".txt" file and writes every line; failures are shown, never silent.
    // An existing file is replaced only when the user says so.
    void save_lines();
    // The name Save proposes: the list's title in the configuration's folder, never
    // a file of the open configuration.
    std::string proposed_file() const;
    // Writes every line followed by CR LF; false when the file cannot be written.
    bool write_lines(const std::string& path) const;

private:
    void on_context_menu(wxContextMenuEvent& event);
    void on_command(wxCommandEvent& event);
    void on_key(wxKeyEvent& event);

    std::string title_;
};

class CErrorList : public COutputList {
public:
    using COutputList::COutputList;
};

class auxiliary_wnd_c : public wxPanel {
public:
    explicit auxiliary_wnd_c(wxWindow* parent);
    ~auxiliary_wnd_c() override;

    COutputList& output() { return *output_; }
    CErrorList& errors() { return *errors_; }
    wxAuiNotebook& tabs() { return *tabs_; }
    // Brings the "Errors" tab to the front, and the pane back when it was hidden.
    void show_errors();
    files_tree_pane_c& files() { return *files_; }

private:
    wxAuiNotebook* tabs_;
    COutputList* output_;
    CErrorList* errors_;
    files_tree_pane_c* files_;
};

// The pane, or null while it does not exist.
auxiliary_wnd_c* auxiliary_pane();
