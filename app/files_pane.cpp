/*
 * Builds the Files tab: a local side that reads PC folders with std::filesystem and a remote side
 * that lists one device folder through the transfer interface, connecting and disconnecting around
 * each device action. Each side's tool bar feeds that side's on_command, and files_tree_pane_c
 * implements files_itf_i so that the local upload tool reaches the remote side's UploadEntries and
 * a download can read and refresh the local folder. Copies in both directions go through
 * plan_copy, which checks what stands at each target, asks about replacing files and returns the
 * entries to copy; copy_status turns that plan and the copy's outcome into the status line.
 */
#include "app/files_pane.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/brimlet_app.h"
#include "app/doc.h"
#include "app/menu_ids.h"
#include "app/prompts.h"
#include "connection/sftp_files.h"
#include "connection/sftp_session.h"
#include "model/log.h"
#include "model/shell_services.h"

namespace fs = std::filesystem;

namespace {

// The values are image indices in the order the constructor adds the art: two file icons, then the
// folder icon, so image_link shows the same picture as a file.
enum list_image { image_file = 0, image_link = 1, image_folder = 2 };

wxBitmap art(const wxArtID& id)
{
    return wxArtProvider::GetBitmap(id, wxART_TOOLBAR, wxSize(16, 16));
}

// The last-modified time in local time as "YYYY-MM-DD HH:MM"; stat follows links, so a link that
// leads nowhere, or any other stat failure, gives an empty text.
std::string modified_text(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    char text[32];
    std::tm local{};
    localtime_r(&info.st_mtime, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Appends at the end; data is read back by the sides: an index into shown_ on the local side, a
// mark (0, remote_dir_mark or remote_special_mark) on the remote side.
void add_row(wxListCtrl& list, const std::string& name, int image, long data, const std::string& size,
             const std::string& modified)
{
    const long row = list.InsertItem(list.GetItemCount(), wxString::FromUTF8(name), image);
    list.SetItem(row, 1, wxString::FromUTF8(size));
    list.SetItem(row, 2, wxString::FromUTF8(modified));
    list.SetItemData(row, data);
}

// What stands where a copy would put an item.
enum class target_kind { none, file, folder };

// symlink_status makes a link that leads nowhere still count as something in the way; status then
// fails for it, so it counts as a file.
target_kind local_kind(const std::string& path)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return target_kind::none;
    // A link to a folder stands for the folder.
    return fs::is_directory(fs::status(path, error)) ? target_kind::folder : target_kind::file;
}

// The copy of a selection as the user wants it, in selection order: an item
// that would put a file in a folder's place or a folder in a file's is refused
// with its line; a file onto a file goes only when the user says replace
// (asked once per file, or once for the rest); a Cancel drops that file and
// every later item. Folders onto folders go on to the copy, which refuses them.
struct copy_plan {
    std::vector<remote_file_entry> entries;
    bool refused = false;
    bool cancelled = false;
};

// A first pass finds each target's kind and counts the file-onto-file conflicts, so each question
// knows whether more are to come: with three existing files, the questions get 2>0, 1>0 and 0>0,
// so only the last one offers no "for the rest".
copy_plan plan_copy(const std::vector<remote_file_entry>& selection,
                    const std::function<std::string(const std::string& name)>& target_of,
                    const std::function<target_kind(const std::string& target)>& kind_of, bool on_device)
{
    std::vector<target_kind> kinds;
    std::size_t conflicts = 0;
    for (const remote_file_entry& entry : selection) {
        kinds.push_back(kind_of(target_of(file_name_part(entry.name))));
        conflicts += !entry.is_dir && kinds.back() == target_kind::file;
    }
    copy_plan plan;
    std::optional<replace_answer> for_the_rest;
    for (std::size_t i = 0; i < selection.size(); ++i) {
        remote_file_entry entry = selection[i];
        const std::string target = target_of(file_name_part(entry.name));
        // A folder onto a file, or a file onto a folder, is logged and left out while the rest go
        // on; a folder onto a folder passes here.
        if (entry.is_dir ? kinds[i] == target_kind::file : kinds[i] == target_kind::folder) {
            log_error_text(entry.is_dir ? file_in_the_way_line(target, on_device)
                                        : folder_in_the_way_line(target, on_device));
            plan.refused = true;
            continue;
        }
        if (!entry.is_dir && kinds[i] == target_kind::file) {
            // The cancel default never stands when no answer for the rest exists, because the
            // question replaces it at once.
            replace_answer answer = for_the_rest.value_or(replace_answer::cancel);
            if (!for_the_rest) {
                const replace_choice choice = ask_replace_box(
                    shown_name(target) + " already exists" + (on_device ? " on the PLC" : "") +
                        ".\nDo you want to replace it?",
                    --conflicts > 0);
                answer = choice.answer;
                if (choice.for_the_rest)
                    for_the_rest = answer;
            }
            if (answer == replace_answer::cancel) {
                plan.cancelled = true;
                break;
            }
            if (answer == replace_answer::skip)
                continue;
            // Only files that the user chose to replace carry the flag; files with nothing in the
            // way go as they are.
            entry.replace = true;
        }
        plan.entries.push_back(std::move(entry));
    }
    return plan;
}

// The status line of a copy: finished only when every item went as the user chose.
std::string copy_status(const copy_plan& plan, bool copied)
{
    // A cancel outranks everything, then a refusal; a plan left empty by skips counts as copied by
    // both callers, so it reads "Copy finished".
    return plan.cancelled ? "Copy cancelled" : copied && !plan.refused ? "Copy finished" : "Copy failed";
}

} // namespace

// The transfer tool differs by side: upload with a forward arrow on the local side, download with
// a back arrow on the remote side.
files_side_c::files_side_c(wxWindow* parent, files_itf_i& files, int transfer_command)
    : wxPanel(parent), files_(files)
{
    tools_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxTB_FLAT);
    tools_->SetToolBitmapSize(wxSize(17, 15));
    tools_->AddTool(menu_item_id(cmd_files_up), "", art(wxART_GO_UP), "Up one folder");
    tools_->AddTool(menu_item_id(transfer_command), "",
                    art(transfer_command == cmd_files_upload ? wxART_GO_FORWARD : wxART_GO_BACK),
                    transfer_command == cmd_files_upload ? "Upload file(s) to PLC" : "Download file(s) from PLC");
    tools_->AddTool(menu_item_id(cmd_files_refresh), "", art(wxART_REDO), "Refresh");
    tools_->AddTool(menu_item_id(cmd_files_delete), "", art(wxART_DELETE), "Delete");
    tools_->AddSeparator();
    // Ellipsized at the start, so a long path keeps its last folders visible.
    folder_text_ = new wxStaticText(tools_, wxID_ANY, "", wxDefaultPosition, wxSize(220, -1), wxST_ELLIPSIZE_START);
    tools_->AddControl(folder_text_);
    tools_->Realize();
    // Each side's tools talk to that side only.
    tools_->Bind(wxEVT_TOOL, [this](wxCommandEvent& event) { on_command(event.GetId() | 0x8000); });

    list_ = new wxListCtrl(this, menu_item_id(32929), wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    list_->AppendColumn("Name", wxLIST_FORMAT_LEFT, 200);
    list_->AppendColumn("Size", wxLIST_FORMAT_LEFT, 200);
    list_->AppendColumn("Modified", wxLIST_FORMAT_LEFT, 200);
    auto* images = new wxImageList(16, 16, true);
    // Three images, added in the order list_image numbers them.
    for (const char* id : {wxART_NORMAL_FILE, wxART_NORMAL_FILE, wxART_FOLDER})
        images->Add(art(id));
    list_->AssignImageList(images, wxIMAGE_LIST_SMALL);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tools_, 0, wxEXPAND);
    sizer->Add(list_, 1, wxEXPAND);
    SetSizer(sizer);
}

void files_side_c::set_folder_text(const std::string& text)
{
    folder_text_->SetLabel(wxString::FromUTF8(text));
}

// GetNextItem from -1 walks the selected rows in list order; each pair holds the row's name text
// and its item data.
std::vector<std::pair<std::string, long>> files_side_c::selected_items() const
{
    std::vector<std::pair<std::string, long>> items;
    for (long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        items.emplace_back(list_->GetItemText(row).utf8_string(), long(list_->GetItemData(row)));
    return items;
}

// Opens on start_folder with chosen_ still false, so follow_configuration keeps moving the side
// until the user picks a folder.
locals_pane_c::locals_pane_c(wxWindow* parent, files_itf_i& files) : files_side_c(parent, files, cmd_files_upload)
{
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &locals_pane_c::on_activated, this);
    show_folder(start_folder());
}

void locals_pane_c::follow_configuration()
{
    // Once the user has chosen a folder, opening another configuration no longer moves this side.
    if (!chosen_)
        show_folder(start_folder());
}

std::string locals_pane_c::start_folder()
{
    // The program folder is not the user's: a download must not land there.
    const std::string config = is_configuration_open() ? current_config_dir() : std::string();
    // An empty folder text from the configuration also falls back to home.
    return config.empty() ? wxGetHomeDir().utf8_string() : config;
}

void locals_pane_c::choose_folder(const std::string& folder)
{
    // chosen_ is never reset, so from here on only the user moves this side.
    chosen_ = true;
    show_folder(folder);
}

// Lists the folder again from disk and rebuilds shown_ and the rows together; every row's item
// data is its index in shown_, so the two must stay in step.
void locals_pane_c::show_folder(const std::string& folder)
{
    std::string shown = folder;
    // Trailing slashes go, but a lone "/" stays, so the root is still a path.
    while (shown.size() > 1 && shown.back() == '/')
        shown.pop_back();
    folder_ = shown;
    std::vector<remote_file_entry> dirs, files;
    std::error_code error;
    // The walk stops at the first error, so an unreadable folder shows empty and a failure midway
    // shows what was read so far.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // A failing is_directory counts the entry as a file.
        remote_file_entry entry{it->path().string(), {}, {}, it->is_directory(ignored)};
        (entry.is_dir ? dirs : files).push_back(std::move(entry));
    }
    // Folders come first, then files, each group sorted by remote_file_entry's ordering.
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    list_->DeleteAllItems();
    shown_ = dirs;
    shown_.insert(shown_.end(), files.begin(), files.end());
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const remote_file_entry& entry = shown_[i];
        // Only a file has a size: a named pipe, a socket or a link that leads
        // nowhere shows none.
        std::error_code unsized;
        const bool sized = fs::is_regular_file(fs::status(entry.name, unsized));
        // status follows links, so a link to a file shows its target's size; a failing size query
        // shows no size.
        const std::uintmax_t bytes = sized ? fs::file_size(entry.name, unsized) : 0;
        const std::string size = sized && !unsized ? std::to_string(bytes) : std::string();
        add_row(*list_, fs::path(entry.name).filename().string(), entry.is_dir ? image_folder : image_file, long(i),
                size, modified_text(entry.name));
    }
    set_folder_text(folder_);
}

std::vector<remote_file_entry> locals_pane_c::selected_entries() const
{
    std::vector<remote_file_entry> entries;
    // Row data maps back into shown_; an index outside it is skipped.
    for (const auto& [text, index] : selected_items())
        if (index >= 0 && std::size_t(index) < shown_.size())
            entries.push_back(shown_[std::size_t(index)]);
    return entries;
}

void locals_pane_c::on_activated(wxListEvent& event)
{
    // Only a folder row opens, through choose_folder, so entering a folder fixes the side there;
    // activating a file does nothing.
    const long index = long(event.GetData());
    if (index >= 0 && std::size_t(index) < shown_.size() && shown_[std::size_t(index)].is_dir) {
        choose_folder(shown_[std::size_t(index)].name);
    }
}

void locals_pane_c::on_command(int command)
{
    switch (command) {
    case cmd_files_upload: upload(); break;
    case cmd_files_refresh: refresh(); break;
    case cmd_files_up: up_one_folder(); break;
    case cmd_files_delete: delete_selected(); break;
    default: break;
    }
}

// The selection goes to the remote side through files_; nothing selected sends nothing.
void locals_pane_c::upload()
{
    const std::vector<remote_file_entry> entries = selected_entries();
    if (!entries.empty())
        files_.UploadToRemote(entries);
}

void locals_pane_c::up_one_folder()
{
    // The parent of "/" is "/" itself and that of a bare name is empty, so both checks stop the
    // climb there.
    const fs::path parent = fs::path(folder_).parent_path();
    if (!parent.empty() && parent.string() != folder_) {
        choose_folder(parent.string());
    }
}

// One question lists every name; after a Yes, each item goes on its own and remove errors other
// than a non-empty folder are not reported. The list is read again at the end either way.
void locals_pane_c::delete_selected()
{
    const std::vector<remote_file_entry> entries = selected_entries();
    if (entries.empty())
        return;
    std::string question = "Delete from " + folder_ + "?";
    for (const remote_file_entry& entry : entries)
        question += "\n" + fs::path(entry.name).filename().string();
    if (!shell().ask_yes_no(question))
        return;
    for (const remote_file_entry& entry : entries) {
        std::error_code error;
        // A link to a folder goes as a file: its target stays.
        if (fs::is_directory(fs::symlink_status(entry.name, error))) {
            // A folder is removed only when empty; one with contents gets an error line and stays.
            if (fs::is_empty(entry.name, error))
                fs::remove(entry.name, error);
            else
                log_error("ERROR: directory %s is not empty. can't remove", entry.name.c_str());
        } else {
            fs::remove(entry.name, error);
        }
    }
    refresh();
}

remotes_pane_c::remotes_pane_c(wxWindow* parent, files_itf_i& files) : files_side_c(parent, files, cmd_files_download)
{
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &remotes_pane_c::on_activated, this);
    // These empty handlers take right clicks and key releases without calling Skip, so those
    // events go no further.
    list_->Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
    list_->Bind(wxEVT_KEY_UP, [](wxKeyEvent&) {});
}

void remotes_pane_c::on_command(int command)
{
    switch (command) {
    case cmd_files_download: download(); break;
    case cmd_files_refresh: BrowseRemote(); break;
    // Up goes through the same path as opening a ".." item.
    case cmd_files_up: OpenRemoteItem(".."); break;
    case cmd_files_delete: delete_selected(); break;
    default: break;
    }
}

void remotes_pane_c::BrowseRemote()
{
    // Every listing opens its own connection and closes it again, whether or not the listing
    // worked.
    if (!transfer_) {
        shell().message_box("sftp not set");
        return;
    }
    std::vector<std::string> dirs;
    std::vector<remote_file_entry> files;
    bool connected = false;
    {
        // An unreachable device takes the connect's time-out: the window stays live meanwhile.
        progress_scope progress("Read folder from PLC");
        connected = transfer_->connect();
        // A failed listing after a good connect shows an empty list rather than an error box.
        if (connected && !transfer_->list_dir(folder_, dirs, files, false)) {
            dirs.clear();
            files.clear();
        }
        if (connected)
            transfer_->disconnect();
    }
    if (!connected) {
        shell().message_box("sftp connect failed");
        return;
    }
    list_->DeleteAllItems();
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    // Only "." is dropped; any other folder row, such as "..", can be opened through
    // OpenRemoteItem.
    for (const std::string& dir : dirs)
        if (dir != ".")
            add_row(*list_, dir, image_folder, remote_dir_mark, "", "");
    for (const remote_file_entry& file : files)
        add_row(*list_, file.name, image_file, file.special ? remote_special_mark : 0, file.size, file.modified);
    set_folder_text(folder_);
}

void remotes_pane_c::OpenRemoteItem(const std::string& name)
{
    // At "./" up does nothing and no listing is read.
    if (name == "..") {
        if (folder_ == "./")
            return;
        // Cut after the second-to-last "/": ./configs/start_stop/ -> ./configs/
        const std::size_t last = folder_.find_last_of('/', folder_.size() >= 2 ? folder_.size() - 2 : 0);
        // Going up from "./configs/" searches from index 8, finds the "/" at index 1 and leaves
        // "./"; with no "/" found the folder becomes "./".
        folder_ = last == std::string::npos ? "./" : folder_.substr(0, last + 1);
    } else {
        // A name is appended with a "/" before and after as needed, so folder_ always ends in "/"
        // for the next step.
        if (folder_.empty() || folder_.back() != '/')
            folder_ += "/";
        folder_ += name + "/";
    }
    BrowseRemote();
}

void remotes_pane_c::on_activated(wxListEvent&)
{
    // The first selected row decides, not the event's row; only a folder row opens.
    const std::vector<std::pair<std::string, long>> items = selected_items();
    if (!items.empty() && items.front().second == remote_dir_mark)
        OpenRemoteItem(items.front().first);
}

std::vector<remote_file_entry> remotes_pane_c::selected_entries() const
{
    std::vector<remote_file_entry> entries;
    for (const auto& [text, data] : selected_items())
        entries.push_back({folder_ + text, {}, {}, data == remote_dir_mark, false, data == remote_special_mark});
    return entries;
}

void remotes_pane_c::UploadEntries(const std::vector<remote_file_entry>& entries)
{
    bool cancelled = false;
    if (transfer_) {
        // While the progress scope lives, progress.step returning false is read as the user having
        // stopped the work.
        progress_scope progress("Upload file(s) to PLC");
        // The status bar ends with the outcome, not with the last file tried.
        std::string status = "Copy failed";
        // One connection: what the device's folder holds decides what is
        // refused and what asked, and the copy follows at once.
        if (transfer_->connect()) {
            std::vector<std::string> dirs;
            std::vector<remote_file_entry> files;
            if (transfer_->list_dir(folder_, dirs, files, false) && progress.step({})) {
                // Targets are classed by their bare name against this listing, folders first.
                const auto kind = [&](const std::string& target) {
                    const std::string name = file_name_part(target);
                    if (std::find(dirs.begin(), dirs.end(), name) != dirs.end())
                        return target_kind::folder;
                    return std::any_of(files.begin(), files.end(),
                                       [&](const remote_file_entry& file) { return file.name == name; })
                               ? target_kind::file
                               : target_kind::none;
                };
                const copy_plan plan =
                    plan_copy(entries, [this](const std::string& name) { return folder_ + name; }, kind, true);
                // An empty plan is not sent to the device and counts as copied.
                const bool copied = plan.entries.empty() || transfer_->copy_to_device(plan.entries, folder_, false);
                if (!copied && !progress.step({}))
                    log_error("Copy cancelled");
                status = copy_status(plan, copied);
            }
            transfer_->disconnect();
        }
        shell().show_status_message(status);
        // Read after the status is shown, so a stop during the copy still skips the listing below.
        cancelled = !progress.step({});
    }
    // A device the user gave up on may have stopped answering: it is not asked again.
    if (!cancelled)
        BrowseRemote();
}

void remotes_pane_c::download()
{
    const std::vector<remote_file_entry> entries = selected_entries();
    if (entries.empty() || !transfer_)
        return;
    std::string local;
    // The download lands in the folder the local side shows at that moment.
    files_.GetLocalFolder(local);
    // What the listing marks as a named pipe, a socket or a device is refused
    // at once: opening it on the device would wait until the time-out.
    std::vector<remote_file_entry> files;
    bool refused = false;
    for (const remote_file_entry& entry : entries) {
        if (entry.special)
            log_error_text(not_regular_line(entry.name, true));
        else
            files.push_back(entry);
        // Refusals of special files are merged into the plan below, so the status cannot read
        // "Copy finished" after one of them.
        refused = refused || entry.special;
    }
    {
        progress_scope progress("Download file(s) from PLC");
        // Targets are local paths, classed by local_kind on disk.
        copy_plan plan = plan_copy(
            files, [&local](const std::string& name) { return local + "/" + name; }, local_kind, false);
        plan.refused = plan.refused || refused;
        const bool copied = plan.entries.empty() || transfer_->copy_to_local(plan.entries, local, true);
        shell().show_status_message(copy_status(plan, copied));
    }
    // The local list is read again even when the copy was cancelled or failed.
    files_.RefreshLocalList();
}

void remotes_pane_c::delete_selected()
{
    const std::vector<remote_file_entry> entries = selected_entries();
    if (entries.empty() || !transfer_)
        return;
    // Device files are gone for good: the user sees which before they go.
    std::string question = "Delete from " + shown_name(folder_) + " on the PLC?";
    // The question lists the row texts as shown; the paths removed are the folder plus those
    // texts.
    for (const auto& item : selected_items())
        question += "\n" + shown_name(item.first);
    if (!shell().ask_yes_no(question))
        return;
    bool cancelled = false;
    {
        progress_scope progress("Delete file(s) on PLC");
        transfer_->remove(entries);
        // As with upload, a stop during the removal skips the listing that would follow.
        cancelled = !progress.step({});
    }
    if (!cancelled)
        BrowseRemote();
}

files_tree_pane_c::files_tree_pane_c(wxWindow* parent, wxWindowID id) : wxPanel(parent, id)
{
    // Both sides get this pane as their files_itf_i, which is how each side reaches the other; the
    // split starts at 400 pixels, and neither side gets narrower than 100.
    splitter_ = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE);
    locals_ = new locals_pane_c(splitter_, *this);
    remotes_ = new remotes_pane_c(splitter_, *this);
    splitter_->SplitVertically(locals_, remotes_, 400);
    splitter_->SetMinimumPaneSize(100);
    // Until the user picks a folder, the local side follows the open configuration.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
            locals_->follow_configuration();
        // Skip lets the show event reach the window's other handlers.
        event.Skip();
    });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(splitter_, 1, wxEXPAND);
    SetSizer(sizer);
}
