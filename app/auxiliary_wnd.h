#pragma once
// The "Auxiliary" pane: the "Errors" and "Output" lists and the "Files" tab.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/aui/auibook.h>
#include <wx/listctrl.h>
#include <wx/panel.h>

class files_tree_pane_c;

// Command ids of the lists' context menu and copy.
enum output_list_command { cmd_clear_list = 57632, cmd_copy_list = 57634, cmd_save_list = 32932 };

// A list of log lines. The lines live here and the control only draws the rows
// it shows, so a line costs the same however many came before it: an import
// that reports each of 100,000 tags must not slow down line by line.
class COutputList : public wxListView {
public:
    // How many lines a list keeps by default: the newest ones, under a first line
    // that says how many earlier ones were dropped.
    static constexpr std::size_t default_kept_lines = 100000;

    // title: the tab's text, which also names the file Save proposes.
    COutputList(wxWindow* parent, wxWindowID id, const std::string& title);

    // Appends a line and scrolls it to the top of the visible lines; bytes that are
    // not UTF-8 show as U+FFFD rather than emptying the line. The control takes
    // the new lines in one step once the window is idle, or at once when a burst
    // of lines has kept it busy for a while.
    void add_line(const std::string& text);
    // The lines as the list shows them, the drop note first when lines were dropped.
    std::vector<std::string> lines() const;
    unsigned GetCount() const;
    // Lines added since the list was made, whatever was dropped or cleared since:
    // tells whether lines arrived while the list was full.
    std::size_t lines_added() const { return added_; }
    void clear_lines();
    // Keeps at most this many lines from now on (at least one).
    void keep_newest(std::size_t lines);
    // Lines not yet in the control go in now and the newest is scrolled into view.
    void show_new_lines();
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
    wxString OnGetItemText(long item, long column) const override;
    std::string row_text(std::size_t row) const;
    std::string drop_note() const;
    std::size_t row_count() const { return lines_.size() + (dropped_ > 0 ? 1 : 0); }
    int line_width(const std::string& line);
    void fit_column();
    void on_context_menu(wxContextMenuEvent& event);
    void on_command(wxCommandEvent& event);
    void on_key(wxKeyEvent& event);

    std::string title_;
    std::deque<std::string> lines_;
    std::size_t added_ = 0;
    std::size_t kept_ = default_kept_lines;
    // Lines dropped from the front since the last clear, and as the control last saw it.
    std::size_t dropped_ = 0;
    std::size_t shown_dropped_ = 0;
    // Newest lines the control does not show yet (and whose width is not measured).
    std::size_t unshown_ = 0;
    bool pending_ = false;
    int widest_ = 0; // pixels, of the lines measured since the last clear
    // Widths by the shape of a line (its digits made the widest digit).
    std::unordered_map<std::string, int> widths_;
    char widest_digit_ = 0;
    std::chrono::steady_clock::time_point last_shown_;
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
    // Brings the "Errors" tab to the front, and the pane back when it was hidden;
    // nothing when both are so already.
    void show_errors();
    bool errors_in_front();
    files_tree_pane_c& files() { return *files_; }

private:
    wxAuiNotebook* tabs_;
    COutputList* output_;
    CErrorList* errors_;
    files_tree_pane_c* files_;
};

// The pane, or null while it does not exist.
auxiliary_wnd_c* auxiliary_pane();
