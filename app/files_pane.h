#pragma once
// The "Files" tab: the PC's folders on the left, one device folder on the
// right, each side with up, transfer, refresh and delete. Every device action
// opens and closes its own SFTP connection inside the transfer interface.
#include <string>
#include <vector>

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include "connection/sftp_working_horse.h"

// Tool-bar commands of both sides.
enum files_command {
    cmd_files_download = 32926,
    cmd_files_upload = 32927,
    cmd_files_refresh = 32928,
    cmd_files_up = 32930,
    cmd_files_delete = 32931,
};
// Item data of a remote folder, and of a named pipe, socket or device.
constexpr long remote_dir_mark = 2;
constexpr long remote_special_mark = 3;

// How the two sides reach each other.
class files_itf_i {
public:
    virtual void Unused(int) {}
    virtual void GetLocalFolder(std::string& folder) = 0;
    virtual void UploadToRemote(const std::vector<remote_file_entry>& entries) = 0;
    virtual void RefreshLocalList() = 0;

protected:
    ~files_itf_i() = default;
};

// A side: its tool bar with the folder text, and its list.
class files_side_c : public wxPanel {
public:
    files_side_c(wxWindow* parent, files_itf_i& files, int transfer_command);
    wxListCtrl& list() { return *list_; }
    wxToolBar& tools() { return *tools_; }
    std::string folder_text() const { return folder_text_->GetLabel().utf8_string(); }
    // The texts of the selected items, in list order, with their item data.
    std::vector<std::pair<std::string, long>> selected_items() const;

protected:
    void set_folder_text(const std::string& text);
    virtual void on_command(int command) = 0;
    files_itf_i& files_;
    wxToolBar* tools_;
    wxStaticText* folder_text_;
    wxListCtrl* list_;
};

class locals_pane_c : public files_side_c {
public:
    locals_pane_c(wxWindow* parent, files_itf_i& files);
    const std::string& folder() const { return folder_; }
    void show_folder(const std::string& folder);
    // A folder the user moved to: from then on the side stays there.
    void choose_folder(const std::string& folder);
    void refresh() { show_folder(folder_); }
    // The open configuration's folder (else home) until the user moved elsewhere.
    void follow_configuration();

    void upload();
    void up_one_folder();
    void delete_selected();

private:
    void on_command(int command) override;
    void on_activated(wxListEvent& event);
    // Full paths of the selected items, with whether each is a folder.
    std::vector<remote_file_entry> selected_entries() const;
    // The open configuration's folder, else the user's home.
    static std::string start_folder();

    std::string folder_;
    bool chosen_ = false; // the user moved to another folder
    std::vector<remote_file_entry> shown_; // by item index
};

class remotes_pane_c : public files_side_c {
public:
    remotes_pane_c(wxWindow* parent, files_itf_i& files);
    void SetTransferInterface(sftp_working_horse_i* transfer) { transfer_ = transfer; }
    const std::string& folder() const { return folder_; }

    void BrowseRemote();
    void OpenRemoteItem(const std::string& name);
    void UploadEntries(const std::vector<remote_file_entry>& entries);
    void download();
    void delete_selected();

private:
    void on_command(int command) override;
    void on_activated(wxListEvent& event);
    std::vector<remote_file_entry> selected_entries() const;

    std::string folder_ = "./";
    sftp_working_horse_i* transfer_ = nullptr;
};

class files_tree_pane_c : public wxPanel, public files_itf_i {
public:
    files_tree_pane_c(wxWindow* parent, wxWindowID id);
    void SetTransferInterface(sftp_working_horse_i* transfer) { remotes_->SetTransferInterface(transfer); }
    locals_pane_c& locals() { return *locals_; }
    remotes_pane_c& remotes() { return *remotes_; }

    void GetLocalFolder(std::string& folder) override { folder = locals_->folder(); }
    void UploadToRemote(const std::vector<remote_file_entry>& entries) override { remotes_->UploadEntries(entries); }
    void RefreshLocalList() override { locals_->refresh(); }

private:
    wxSplitterWindow* splitter_;
    locals_pane_c* locals_;
    remotes_pane_c* remotes_;
};
