#include "app/main_frame.h"

#include <utility>

#include "app/menu_ids.h"

#include <wx/artprov.h>
#include <wx/toolbar.h>
#include <wx/aui/dockart.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/utils.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "app/auxiliary_wnd.h"
#include "app/files_pane.h"
#include "app/brimlet_app.h"
#include "app/connection_link.h"
#include "app/doc.h"
#include "app/module_view.h"
#include "app/open_edits.h"
#include "app/profile.h"
#include "app/prompts.h"
#include "app/grid_view.h"
#include "app/properties_wnd.h"
#include "connection/root_connection.h"
#include "model/shell_services.h"
#include "model/placeholder.h"
#include "model/prop_row.h"
#include "model/tree_entry.h"
#include "model/type_names.h"
#include "model/xml/xml_preproc.h"
#include "modules/version/ver_m.h"

namespace {

CMainFrame* g_frame = nullptr;

// The looks keep their command ids and profile value; here a look is the
// colour of the pane captions.
struct look_row {
    int id;
    const char* text;
    bool office_2007;
    wxColour caption;
};

const look_row looks[] = {
    {205, "Windows &2000", false, wxColour(10, 36, 106)},   {206, "Office &XP", false, wxColour(49, 106, 197)},
    {207, "&Windows XP", false, wxColour(0, 84, 227)},      {208, "Office 200&3", false, wxColour(89, 135, 214)},
    {209, "Visual Studio 200&5", false, wxColour(59, 96, 160)}, {210, "Visual Studio 200&8", false, wxColour(46, 72, 115)},
    {215, "&Blue Style", true, wxColour(101, 147, 207)},    {216, "B&lack Style", true, wxColour(83, 83, 83)},
    {217, "&Silver Style", true, wxColour(165, 172, 181)},  {218, "&Aqua Style", true, wxColour(145, 185, 199)},
    {219, nullptr, true, wxColour(60, 120, 200)},
};

const look_row* find_look(int id)
{
    for (const look_row& row : looks)
        if (row.id == id)
            return &row;
    return nullptr;
}

// The docking panes as the View menu lists them.
struct pane_row {
    int command;
    const char* name;
    const char* text;
};

const pane_row pane_rows[] = {
    {cmd_pane_modules, "Modules", "&Modules"},
    {cmd_pane_auxiliary, "Auxiliary", "&Auxiliary"},
    {cmd_pane_properties, "Properties", "&Properties"},
};

const pane_row* find_pane(int command)
{
    for (const pane_row& row : pane_rows)
        if (row.command == command)
            return &row;
    return nullptr;
}

// Commands that change nothing in the document.
bool leaves_document_unchanged(int command)
{
    return command == 32815 || command == 32812 || command == 32813 || command == cmd_export_tags;
}

} // namespace

CMainFrame* main_frame()
{
    return g_frame;
}

CMainFrame::CMainFrame(doc_c& document)
    : wxFrame(nullptr, wxID_ANY, "Brimlet", wxDefaultPosition, wxSize(1200, 800)), document_(document)
{
    g_frame = this;
    suppress_node_refresh = false;
    look_ = int(profile().ReadLong("ApplicationLook", 210));
    if (!find_look(look_))
        look_ = 210;

    panes_.SetManagedWindow(this);
    build_menu();
    wxToolBar* tools = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
    tools->SetName("Standard");
    tools->AddTool(menu_item_id(cmd_file_new), "New", wxArtProvider::GetBitmap(wxART_NEW, wxART_TOOLBAR));
    tools->AddTool(menu_item_id(cmd_file_open), "Open", wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_TOOLBAR));
    tools->AddTool(menu_item_id(cmd_file_save), "Save", wxArtProvider::GetBitmap(wxART_FILE_SAVE, wxART_TOOLBAR));
    tools->AddSeparator();
    tools->AddTool(menu_item_id(cmd_app_about), "About", wxArtProvider::GetBitmap(wxART_HELP, wxART_TOOLBAR));
    tools->Realize();
    // The toolkit first lays a new window out a few pixels wide, while a window
    // manager tells its frame's size; a tool bar given less than its borders is
    // reported on stderr. The bar comes in once the window is on the screen.
    // The menu bar likewise.
    tools->Hide();
    GetMenuBar()->Hide();
    bind_while_whole(wxEVT_SHOW, [this, tools](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown() || bars_shown_)
            return;
        bars_shown_ = true;
        GetMenuBar()->Show();
        tools->Show();
        SendSizeEvent();
    });
    // The toolkit reads Caps Lock and Num Lock but not Scroll Lock's state, so
    // there is no SCRL pane: it could only show a state that may be wrong.
    CreateStatusBar(3);
    const int widths[] = {-1, 50, 50};
    GetStatusBar()->SetStatusWidths(3, widths);
    // The lock keys change in any window, so they are looked at, not told.
    key_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { update_key_indicators(); });
    key_timer_.Start(250);
    update_key_indicators();

    view_ = new grid_grid_view_c(this);
    modules_ = new module_view_c(this);
    auxiliary_ = new auxiliary_wnd_c(this);
    properties_ = new CPropertiesWnd(this);
    panes_.AddPane(view_, wxAuiPaneInfo().Name("view").CenterPane().MinSize(view_->GetMinSize()));
    panes_.AddPane(modules_, wxAuiPaneInfo().Name("Modules").Caption("Modules").Left().BestSize(250, 200).MinSize(100, 100));
    panes_.AddPane(auxiliary_, wxAuiPaneInfo().Name("Auxiliary").Caption("Auxiliary").Bottom().BestSize(100, 200).MinSize(100, 100));
    panes_.AddPane(properties_, wxAuiPaneInfo().Name("Properties").Caption("Properties").Right().BestSize(300, 200).MinSize(100, 100));
    const wxString workspace = profile().Read("Workspace/Panes", wxString());
    if (!workspace.empty())
        panes_.LoadPerspective(workspace, false);
    // A layout saved before the view had a least size carries none.
    panes_.GetPane(view_).MinSize(view_->GetMinSize());
    // The saved layout carries the captions of its day; the pane names no node yet.
    panes_.GetPane(properties_).Caption(wxString::FromUTF8(properties_->caption()));
    set_look(look_);

    // The CONNECTION page holds the device settings, not the configuration's.
    properties_->on_edited = [this] {
        if (!connection_link() || selected_entry != connection_link()->node())
            document_.set_modified(true);
    };
    for (tree_side side : {tree_side::producer, tree_side::consumer})
        view_->grid(side).on_edited = [this] { document_.set_modified(true); };
    for (tree_side side : {tree_side::producer, tree_side::consumer})
        modules_->tree(side).on_command_done = [this](int command) {
            if (!leaves_document_unchanged(command) && document_.is_open())
                document_.set_modified(true);
        };
    modules_->create_fixed_nodes();
    document_.ask_about_changed_files = ask_yes_no_cancel_box;
    document_.before_release = [this](const module_c* going) { release_views(going); };
    load_recent_files();

    if (!xml_platform_initialised())
        xml_platform_init();
    init_type_name_tables();
    // The Files tab reaches the device through the CONNECTION node, made with the fixed nodes above.
    auxiliary_->files().SetTransferInterface(connection_node());

    bind_while_whole(wxEVT_MENU, [this](wxCommandEvent& event) { on_command(event); });
    bind_while_whole(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { on_update(event); });
    bind_while_whole(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) { on_close(event); });
    // Drawn after every layout of the panes, also after a dock's bar was dragged.
    panes_.Bind(wxEVT_AUI_RENDER, [this, whole = whole_](wxAuiManagerEvent& event) {
        event.Skip();
        if (*whole)
            fit_least_size();
    });
    bind_while_whole(wxEVT_SIZE, [this](wxSizeEvent& event) {
        note_normal_rect();
        event.Skip();
    });
    bind_while_whole(wxEVT_MOVE, [this](wxMoveEvent& event) {
        note_normal_rect();
        event.Skip();
    });
    // The manager may tell of a state change after the size change, with no
    // event after it: while a rectangle is wanted the frame looks again.
    settle_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { check_rect(false); });
    restore_geometry();
    update_title();
}

CMainFrame::~CMainFrame()
{
    // From here on the frame counts as going for its windows (an editor that
    // loses the focus now takes nothing), and its own handlers do nothing.
    SendDestroyEvent();
    *whole_ = false;
    document_.before_release = nullptr;
    key_timer_.Stop();
    settle_timer_.Stop();
    // The node goes with the Modules pane; the tab must not keep it.
    auxiliary_->files().SetTransferInterface(nullptr);
    panes_.UnInit();
    if (g_frame == this)
        g_frame = nullptr;
}

void CMainFrame::build_menu()
{
    auto file = new wxMenu;
    file->Append(menu_item_id(cmd_file_new), "&New\tCtrl+N");
    file->Append(menu_item_id(cmd_file_open), "&Open...\tCtrl+O");
    file->Append(menu_item_id(cmd_file_save), "&Save\tCtrl+S");
    file->Append(menu_item_id(cmd_close_config), "Close config");
    file->AppendSeparator();
    file->Append(menu_item_id(cmd_download_plc), "Download from PLC");
    file->Append(menu_item_id(cmd_upload_plc), "Upload to PLC");
    file->Append(menu_item_id(cmd_scan_plcs), "Scan PLCs");
    file->AppendSeparator();
    file->Append(menu_item_id(cmd_files), "Files..");
    file->Append(menu_item_id(cmd_download_files), "Download file(s) from PLC");
    file->Append(menu_item_id(cmd_upload_files), "Upload file(s) to PLC");
    file->Append(menu_item_id(cmd_rebrowse_files), "Rebrowse PLC files");
    file->AppendSeparator();
    auto recent = new wxMenu;
    file->AppendSubMenu(recent, "Recent File");
    recent_.UseMenu(recent);
    // Every entry with its whole path, so that no two folders' gateway.conf look alike.
    recent_.SetMenuPathStyle(wxFH_PATH_SHOW_ALWAYS);
    file->AppendSeparator();
    file->Append(menu_item_id(cmd_app_exit), "E&xit");

    auto view = new wxMenu;
    auto docking = new wxMenu;
    for (const pane_row& row : pane_rows)
        docking->AppendCheckItem(row.command, row.text);
    view->AppendSubMenu(docking, "&Toolbars and Docking Windows");
    view->AppendCheckItem(menu_item_id(cmd_status_bar), "&Status Bar");
    auto look = new wxMenu;
    auto office_2007 = new wxMenu;
    for (const look_row& row : looks)
        if (row.text)
            (row.office_2007 ? office_2007 : look)->AppendRadioItem(row.id, row.text);
    look->AppendSubMenu(office_2007, "Office 200&7");
    view->AppendSubMenu(look, "&Application Look");

    auto help = new wxMenu;
    help->Append(menu_item_id(cmd_app_about), "&About brimlet...");

    auto bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(view, "&View");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

void CMainFrame::load_recent_files()
{
    wxConfigBase& config = profile();
    // Oldest first, so File1 ends up on top.
    for (int i = 4; i >= 1; --i) {
        wxString path;
        if (config.Read(wxString::Format("Recent File List/File%d", i), &path) && !path.empty())
            recent_.AddFileToHistory(path);
    }
}

void CMainFrame::save_recent_files()
{
    wxConfigBase& config = profile();
    config.DeleteGroup("Recent File List");
    for (size_t i = 0; i < recent_.GetCount(); ++i)
        config.Write(wxString::Format("Recent File List/File%d", int(i + 1)), recent_.GetHistoryFile(i));
    config.Flush();
}

std::size_t CMainFrame::error_lines() const
{
    return auxiliary_->errors().lines_added();
}

void CMainFrame::show_new_errors(std::size_t lines_before)
{
    // Only lines that arrived since; the count grows also while the list is full.
    if (error_lines() <= lines_before)
        return;
    wxAuiPaneInfo& pane = panes_.GetPane(auxiliary_);
    if (pane.IsOk() && !pane.IsShown()) {
        pane.Show();
        panes_.Update();
    }
    auxiliary_->show_errors();
}

bool CMainFrame::open_path(const std::string& path)
{
    const std::size_t errors_before = error_lines();
    const bool opened = document_.open_document(path);
    show_new_errors(errors_before);
    // Lines the module checks' threads queued are counted once they arrived.
    CallAfter([this, errors_before] { show_new_errors(errors_before); });
    if (!opened)
        return false;
    // A gateway.conf that failed to parse opened nothing (the document names no file).
    if (!document_.path().empty()) {
        recent_.AddFileToHistory(wxString::FromUTF8(absolute_path(path)));
        save_recent_files();
    }
    caption_follows_selection();
    update_title();
    return true;
}

bool CMainFrame::query_save_changes(bool* saved)
{
    // Typed text still open in an editor is a change too: it goes in before the
    // question, and a text its check refused still counts as one.
    const bool committed = commit_open_edits();
    if (!document_.modified() && committed)
        return true;
    switch (ask_save_changes()) {
    // The refused text is in no file: the window stays with it in its editor.
    case save_changes_answer::yes:
        if (!save_files())
            return false;
        if (saved)
            *saved = true;
        return committed;
    case save_changes_answer::no: return true;
    case save_changes_answer::cancel: break;
    }
    return false;
}

void CMainFrame::file_new()
{
    if (!query_save_changes())
        return;
    std::string path;
    document_.new_document(application_initialised(), path);
    update_title();
    if (!path.empty())
        open_path(path);
}

void CMainFrame::file_open()
{
    if (!query_save_changes())
        return;
    std::string path = document_.path();
    if (choose_file(false, ".conf", path))
        open_path(path);
}

bool CMainFrame::file_save()
{
    // Ctrl+S leaves the focus in an open editor: its text is saved too.
    commit_open_edits();
    return save_files();
}

bool CMainFrame::save_files()
{
    if (!document_.is_open())
        return false;
    if (document_.path().empty()) {
        std::string path = document_.working_dir() + "/gateway.conf";
        if (!choose_file(true, ".conf", path))
            return false;
        document_.set_path(path);
    }
    const std::size_t errors_before = error_lines();
    const bool saved = document_.save_document();
    show_new_errors(errors_before);
    // A save may have read the configuration again from files changed on disk.
    caption_follows_selection();
    update_title();
    return saved;
}

void CMainFrame::open_recent(int index)
{
    if (index < 0 || size_t(index) >= recent_.GetCount() || !query_save_changes())
        return;
    const std::string path = recent_.GetHistoryFile(index).utf8_string();
    // A file that cannot be opened leaves the list, as the framework does.
    if (!open_path(path)) {
        recent_.RemoveFileFromHistory(index);
        save_recent_files();
    }
}

void CMainFrame::close_config()
{
    if (!query_save_changes())
        return;
    close_configuration();
    document_.set_modified(false);
    caption_follows_selection();
    update_title();
}

void CMainFrame::release_views(const module_c* going)
{
    drop_open_edits();
    // A node shows what goes when it is part of the module, or is one of the
    // fixed nodes whose lists are made of every module's tags.
    const auto shows_what_goes = [going](tree_entry_c* node) {
        return node && (!going || node->owning_module() == going || node == empty_consumer() ||
                        node == fake_producer());
    };
    for (tree_side side : {tree_side::producer, tree_side::consumer})
        if (shows_what_goes(view_->grid(side).node()))
            view_->grid(side).forget_node();
    // The CONNECTION page holds the device's settings, which stay (a download
    // opens the configuration it fetched from that page).
    const bool device_page = connection_link() && selected_entry && selected_entry == connection_link()->node();
    if (going ? !shows_what_goes(selected_entry) : device_page)
        return;
    clear_properties_pane();
    selected_entry = nullptr;
    if (!going)
        for (tree_side side : {tree_side::producer, tree_side::consumer})
            modules_->tree(side).forget_selection();
    properties_->set_caption(nullptr);
    update_properties_caption();
}

void CMainFrame::update_title()
{
    SetTitle(wxString::FromUTF8(make_main_window_title()));
}

void CMainFrame::caption_follows_selection()
{
    if (!selected_entry) {
        properties_->set_caption(nullptr);
        update_properties_caption();
    }
}

void CMainFrame::update_properties_caption()
{
    wxAuiPaneInfo& pane = panes_.GetPane(properties_);
    if (pane.IsOk()) {
        pane.Caption(wxString::FromUTF8(properties_->caption()));
        panes_.Update();
    }
}

void CMainFrame::show_status_text(const std::string& text)
{
    SetStatusText(wxString::FromUTF8(text), 0);
}

void CMainFrame::update_key_indicators()
{
    wxStatusBar* bar = GetStatusBar();
    if (!bar)
        return;
    const struct {
        wxKeyCode key;
        const char* text;
    } indicators[] = {{WXK_CAPITAL, "CAP"}, {WXK_NUMLOCK, "NUM"}};
    for (int i = 0; i < 2; ++i) {
        const wxString text = wxGetKeyState(indicators[i].key) ? indicators[i].text : "";
        if (bar->GetStatusText(i + 1) != text)
            bar->SetStatusText(text, i + 1);
    }
}

namespace {
// The frame's rectangle in the profile; sizes below these are never kept.
const char* const frame_key = "Workspace/MainFrame/";
constexpr int least_frame_width = 400;
constexpr int least_frame_height = 300;
} // namespace

void CMainFrame::fit_least_size()
{
    // The docks keep their sizes when the frame shrinks, and the toolkit gives
    // its widgets what the layout says even below their least size (writing a
    // critical line for each scroll bar so squeezed): the window manager is
    // told that the frame is never smaller than all panes at their least.
    wxSizer* layout = GetSizer();
    if (!layout || !IsShown())
        return;
    const wxSize least = ClientToWindowSize(layout->CalcMin());
    if (least != GetMinSize())
        SetMinSize(least);
}

void CMainFrame::note_normal_rect()
{
    // The state changes after the size does: look once the events have settled.
    CallAfter([this, whole = whole_] {
        if (*whole)
            check_rect(true);
    });
}

void CMainFrame::check_rect(bool resized)
{
    using clock = std::chrono::steady_clock;
    constexpr auto settle_time = std::chrono::seconds(3);
    const auto keep_looking = [this] {
        if (!settle_timer_.IsRunning())
            settle_timer_.Start(100);
    };
    if (clock::now() >= wanted_until_)
        settle_timer_.Stop();
    if (IsMaximized()) {
        // A window manager that saw the window only maximised gives back its
        // least size, or its own place, on un-maximising: the rectangle it had
        // is asked for again then.
        was_maximised_ = true;
        if (resized) {
            wanted_until_ = clock::now() + settle_time;
            keep_looking();
        }
        return;
    }
    if (IsIconized() || IsFullScreen() || !IsShownOnScreen())
        return;
    if (std::exchange(was_maximised_, false) && !normal_rect_.IsEmpty()) {
        wanted_ = normal_rect_;
        wanted_until_ = clock::now() + settle_time;
    }
    if (!wanted_.IsEmpty()) {
        // The first look on the screen starts the time.
        if (wanted_until_ == clock::time_point{})
            wanted_until_ = clock::now() + settle_time;
        if (clock::now() < wanted_until_) {
            keep_looking();
            if (GetRect() != wanted_) {
                settling_ = true;
                SetSize(wanted_);
                settling_ = false;
                return;
            }
        } else {
            wanted_ = wxRect();
        }
    }
    // A look of the timer's only asks for the wanted rectangle; the normal one
    // follows the frame's own events.
    if (resized || !wanted_.IsEmpty())
        normal_rect_ = GetRect();
}

void CMainFrame::DoSetSize(int x, int y, int width, int height, int flags)
{
    if (!settling_)
        wanted_ = wxRect();
    wxFrame::DoSetSize(x, y, width, height, flags);
}

void CMainFrame::restore_geometry()
{
    wxConfigBase& config = profile();
    const wxString key = frame_key;
    long x = 0, y = 0, width = 0, height = 0;
    if (!config.Read(key + "X", &x) || !config.Read(key + "Y", &y) || !config.Read(key + "Width", &width) ||
        !config.Read(key + "Height", &height) || width < least_frame_width || height < least_frame_height)
        return;
    // The screen may have become smaller since: the frame stays on it.
    int display = wxDisplay::GetFromPoint(wxPoint(int(x), int(y)));
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
    wxRect rect(int(x), int(y), std::min(int(width), area.width), std::min(int(height), area.height));
    if (!area.Contains(rect.GetTopLeft()))
        rect.SetPosition(area.GetTopLeft());
    rect.x = std::min(rect.x, area.GetRight() + 1 - rect.width);
    rect.y = std::min(rect.y, area.GetBottom() + 1 - rect.height);
    SetSize(rect);
    normal_rect_ = rect;
    if (config.ReadBool(key + "Maximized", false)) {
        Maximize(true);
        was_maximised_ = true;
    } else {
        // A window manager places a new window as it likes: the rectangle is
        // asked for again once the manager has the window.
        wanted_ = rect;
    }
}

void CMainFrame::save_geometry()
{
    const wxRect rect = normal_rect_.IsEmpty() ? GetRect() : normal_rect_;
    if (rect.width < least_frame_width || rect.height < least_frame_height)
        return;
    wxConfigBase& config = profile();
    const wxString key = frame_key;
    config.Write(key + "X", long(rect.x));
    config.Write(key + "Y", long(rect.y));
    config.Write(key + "Width", long(rect.width));
    config.Write(key + "Height", long(rect.height));
    config.Write(key + "Maximized", IsMaximized());
}

void CMainFrame::set_look(int look)
{
    const look_row* row = find_look(look);
    if (!row)
        return;
    wxBusyCursor wait;
    look_ = look;
    wxAuiDockArt* art = panes_.GetArtProvider();
    art->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_COLOUR, row->caption);
    art->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_COLOUR, row->caption.ChangeLightness(150));
    art->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_TEXT_COLOUR, *wxWHITE);
    panes_.Update();
    Refresh();
    profile().Write("ApplicationLook", long(look));
    profile().Flush();
}

void CMainFrame::show_pane(int command, bool show)
{
    const pane_row* row = find_pane(command);
    if (!row)
        return;
    wxAuiPaneInfo& pane = panes_.GetPane(row->name);
    if (!pane.IsOk() || pane.IsShown() == show)
        return;
    pane.Show(show);
    panes_.Update();
}

bool CMainFrame::pane_shown(int command)
{
    const pane_row* row = find_pane(command);
    return row && panes_.GetPane(row->name).IsShown();
}

void CMainFrame::on_command(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (find_pane(id)) {
        show_pane(id, !pane_shown(id));
        return;
    }
    if (id >= cmd_look_first && id <= cmd_look_last) {
        set_look(id);
        return;
    }
    if (id >= menu_item_id(cmd_recent_file) && id < menu_item_id(cmd_recent_file) + 4) {
        open_recent(id - menu_item_id(cmd_recent_file));
        return;
    }
    switch (id) {
    case menu_item_id(cmd_file_new): file_new(); break;
    case menu_item_id(cmd_file_open): file_open(); break;
    case menu_item_id(cmd_file_save): file_save(); break;
    case menu_item_id(cmd_close_config): close_config(); break;
    case menu_item_id(cmd_download_plc): run_connection_download(); break;
    case menu_item_id(cmd_upload_plc): run_connection_upload(); break;
    case menu_item_id(cmd_scan_plcs): run_connection_scan(); break;
    // The Files tab's transfers, as its tool bar buttons do them.
    case menu_item_id(cmd_download_files): auxiliary().files().remotes().download(); break;
    case menu_item_id(cmd_upload_files): auxiliary().files().locals().upload(); break;
    case menu_item_id(cmd_rebrowse_files): auxiliary().files().remotes().BrowseRemote(); break;
    case menu_item_id(cmd_app_exit): Close(); break;
    case menu_item_id(cmd_status_bar):
        GetStatusBar()->Show(!GetStatusBar()->IsShown());
        SendSizeEvent();
        break;
    case menu_item_id(cmd_app_about): {
        CAboutDlg about(this);
        about.ShowModal();
        break;
    }
    default: event.Skip(); break;
    }
}

void CMainFrame::on_update(wxUpdateUIEvent& event)
{
    const int id = event.GetId();
    if (find_pane(id)) {
        event.Check(pane_shown(id));
        return;
    }
    if (id >= cmd_look_first && id <= cmd_look_last) {
        event.Check(id == look_);
        return;
    }
    switch (id) {
    case menu_item_id(cmd_file_save):
    case menu_item_id(cmd_close_config):
    case menu_item_id(cmd_upload_plc):
    case menu_item_id(cmd_download_files):
    case menu_item_id(cmd_upload_files):
    case menu_item_id(cmd_rebrowse_files): event.Enable(is_configuration_open()); break;
    case menu_item_id(cmd_download_plc):
        event.Enable(connection_link() && selected_entry && selected_entry == connection_link()->node());
        break;
    case menu_item_id(cmd_files): event.Enable(false); break;
    case menu_item_id(cmd_status_bar): event.Check(GetStatusBar() && GetStatusBar()->IsShown()); break;
    default: event.Skip(); break;
    }
}

namespace {

// The CONNECTION node goes only after a running scan ended; the wait shows
// in the progress dialog, whose Cancel keeps the window open. False then.
bool wait_for_scan_end()
{
    root_connection_c* node = connection_node();
    if (!node || !node->scan_in_progress)
        return true;
    progress_scope progress("Exit");
    while (node->scan_in_progress) {
        if (!progress.step("Waiting for the network scan to end"))
            return false;
        wxMilliSleep(20);
        // The scan's end arrives as a posted call.
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
    }
    return true;
}

} // namespace

void CMainFrame::on_close(wxCloseEvent& event)
{
    // Decided already (a second close typed ahead, or the window manager's after ours):
    // the frame goes at the next idle.
    if (is_closing(this))
        return;
    if (event.CanVeto() && !query_save_changes()) {
        event.Veto();
        return;
    }
    if (!wait_for_scan_end() && event.CanVeto()) {
        event.Veto();
        return;
    }
    // Decided: from here on no key typed ahead, accelerator or click reaches the frame
    // or anything in it, and a dialog opened from it ends.
    begin_close(this);
    // The question is answered (or cannot be asked): an edit still open would end
    // as its editor loses the focus on the way out, into nodes already gone.
    drop_open_edits();
    document_.before_release = nullptr;
    suppress_node_refresh = true;
    xml_platform_terminate();
    close_configuration();
    release_document_modules();
    clear_ver_m_tags();
    profile().Write("Workspace/Panes", panes_.SavePerspective());
    save_geometry();
    save_recent_files();
    // The fixed nodes take their items out of the trees while those exist; the
    // Files tab lets go of the CONNECTION node first.
    auxiliary_->files().SetTransferInterface(nullptr);
    modules_->destroy_fixed_nodes();
    selected_entry = nullptr;
    g_frame = nullptr;
    Destroy();
}

void show_status_message(const std::string& text)
{
    auto show = [text] {
        if (CMainFrame* frame = main_frame())
            frame->show_status_text(text);
        if (auxiliary_wnd_c* pane = auxiliary_pane())
            pane->output().add_line(text);
    };
    if (wxIsMainThread())
        show();
    else if (wxTheApp)
        wxTheApp->CallAfter(show);
}

void post_scan_finished_call(std::function<void()> deliver)
{
    if (wxTheApp)
        wxTheApp->CallAfter([deliver = std::move(deliver)] {
            if (deliver)
                deliver();
            if (module_view_c* pane = module_pane())
                pane->refresh_node_after_scan();
        });
}
