#pragma once

#include <chrono>
// The main window: menu, status bar, the docking panes "Modules",
// "Auxiliary" and "Properties" around the view, and the document commands.
#include <functional>
#include <cstddef>
#include <memory>
#include <string>

#include <wx/aui/framemanager.h>
#include <wx/docview.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "platform/window_life.h"

class CPropertiesWnd;
class auxiliary_wnd_c;
class doc_c;
class module_c;
class module_view_c;
class grid_grid_view_c;

// Main-menu command ids.
enum main_command {
    cmd_file_new = 57600,
    cmd_file_open = 57601,
    cmd_file_save = 57603,
    cmd_recent_file = 57616, // the first of four
    cmd_app_exit = 57665,
    cmd_app_about = 57664,
    cmd_close_config = 32821,
    cmd_download_plc = 32812,
    cmd_upload_plc = 32813,
    cmd_scan_plcs = 32815,
    cmd_files = 32920,
    cmd_download_files = 32926,
    cmd_upload_files = 32927,
    cmd_rebrowse_files = 32928,
    cmd_status_bar = 59393,
    // View items of the docking panes: each pane's own id.
    cmd_pane_modules = 134,
    cmd_pane_auxiliary = 149,
    cmd_pane_properties = 150,
    cmd_look_first = 205,
    cmd_look_last = 219,
};

class CMainFrame : public wxFrame {
public:
    explicit CMainFrame(doc_c& document);
    ~CMainFrame() override;

    // The framework's open of a path: the file is always read again. False
    // when it could not be read (the open configuration then stays).
    bool open_path(const std::string& path);
    // File > New, Open, Save, a recent file and Close config, each with the
    // "Save changes?" question first where edits would be lost.
    void file_new();
    void file_open();
    bool file_save();
    void open_recent(int index);
    void close_config();
    // "Save changes?" while edits are unsaved, text typed into an open editor
    // among them; false for Cancel (or a failed save).
    bool query_save_changes(bool* saved = nullptr);

    void update_title();
    void update_properties_caption();
    // With no node selected the Properties caption names none.
    void caption_follows_selection();
    void show_status_text(const std::string& text);
    // CAP and NUM as the keyboard's lock keys stand now.
    void update_key_indicators();
    void set_look(int look);
    // A View item's pane: shown or hidden, as the [x] of its caption hides it.
    void show_pane(int command, bool show);
    bool pane_shown(int command);
    int look() const { return look_; }

    module_view_c& modules() { return *modules_; }
    CPropertiesWnd& properties() { return *properties_; }
    auxiliary_wnd_c& auxiliary() { return *auxiliary_; }
    grid_grid_view_c& view() { return *view_; }
    wxAuiManager& panes() { return panes_; }
    wxFileHistory& recent_files() { return recent_; }

private:
    // Before the document lets go of the whole configuration (null) or of one
    // module: every editor goes, refused or not, and so do the Properties page
    // and the grid rows bound to what goes, the fixed nodes' lists included.
    void release_views(const module_c* going);
    // Binds a handler of the frame that runs only while the frame is whole:
    // its windows still send events while they go after its destructor began.
    // The window layer knows it for the frame's handler: a question or a file
    // dialog it opens answers Cancel when the frame went meanwhile.
    template <typename Event, typename Handler>
    void bind_while_whole(const wxEventTypeTag<Event>& type, Handler handler)
    {
        Bind(type, [this, whole = whole_, handler](Event& event) {
            if (!*whole) {
                event.Skip();
                return;
            }
            window_handler_scope scope(this);
            handler(event);
        });
    }
    void build_menu();
    // Save without committing the editors first (they were).
    bool save_files();
    // An open or a save that put lines on "Errors" brings that tab (and its pane) forward.
    std::size_t error_lines() const;
    void show_new_errors(std::size_t lines_before);
    void load_recent_files();
    void save_recent_files();
    void on_command(wxCommandEvent& event);
    void on_update(wxUpdateUIEvent& event);
    void on_close(wxCloseEvent& event);
    // The frame's place and size come from the profile's "Workspace" section
    // and go back there on close.
    void restore_geometry();
    void save_geometry();
    void note_normal_rect();
    void check_rect(bool resized);
    // A size the program asks for is kept: no wanted rectangle overrides it.
    void DoSetSize(int x, int y, int width, int height, int flags) override;
    // The frame's least size follows the panes' layout.
    void fit_least_size();

    doc_c& document_;
    // False from the moment the frame's destructor begins.
    std::shared_ptr<bool> whole_ = std::make_shared<bool>(true);
    wxAuiManager panes_;
    wxFileHistory recent_{4, cmd_recent_file & 0x7fff};
    module_view_c* modules_;
    auxiliary_wnd_c* auxiliary_;
    CPropertiesWnd* properties_;
    grid_grid_view_c* view_;
    int look_ = 210;
    // The frame's rectangle while neither maximised nor iconised.
    wxRect normal_rect_;
    // The rectangle asked for after the start or an un-maximise, and until when:
    // the window manager and the toolkit settle on a size in several steps, and
    // on a busy machine a late step can undo the one asked for.
    wxRect wanted_;
    std::chrono::steady_clock::time_point wanted_until_{};
    bool was_maximised_ = false;
    bool settling_ = false;
    wxTimer settle_timer_;
    // The menu and tool bars join the window once it is on the screen.
    bool bars_shown_ = false;
    wxTimer key_timer_;
};

// The one main window, or null.
CMainFrame* main_frame();
// Any thread: the text goes to the status bar and, as a line, to "Output".
void show_status_message(const std::string& text);
// Any thread: the end of a network scan runs deliver on the window thread,
// then rebuilds the CONNECTION page.
void post_scan_finished_call(std::function<void()> deliver);
inline void post_scan_finished()
{
    post_scan_finished_call({});
}
