// The "Files" tab in the real main window, against the test run's sshd: both
// lists, "..", copies both ways, delete, the message boxes and error lines.
#include "app/files_pane.h"
#include "app/window_fixture.h"
#include "connection/root_connection.h"
#include "grid/pixels.h"
#include "sftp_test_support.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

class files_tab_test : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        if (IsSkipped())
            return;
        server_ = use_shared_sshd(config_);
        if (!server_)
            GTEST_SKIP() << "needs root and /usr/sbin/sshd";
        login_ = {test_sshd::address, server_->add_user("Tab-Pass-77"), "Tab-Pass-77"};
        for (const auto& entry : fs::directory_iterator(server_->home(login_.user)))
            fs::remove_all(entry.path()); // the skeleton's dot files
        for (const auto& [path, bytes] : std::map<std::string, std::string>{
                 {"top.txt", "top\n"},
                 {"configs/gateway.conf", "[corlex]\nlog_level = info\n"},
                 {"configs/start_stop/keep", "k"}}) {
            fs::create_directories(fs::path(device(path)).parent_path());
            std::ofstream(device(path), std::ios::binary) << bytes;
        }
        server_->give(login_.user);
    }
    void TearDown() override
    {
        stop(); // the window and its CONNECTION node go before the server
        ssh_settings() = {};
        window_test::TearDown();
    }

    std::string device(const std::string& path) const { return server_->home(login_.user) + "/" + path; }
    files_tree_pane_c& files() { return frame().auxiliary().files(); }

    // A tool of one side, as its button sends it.
    void tool(files_side_c& side, int command)
    {
        wxCommandEvent event(wxEVT_TOOL, menu_item_id(command));
        event.SetEventObject(&side.tools());
        side.tools().GetEventHandler()->ProcessEvent(event);
        gui_session::pump();
    }
    static std::vector<std::string> texts(wxListCtrl& list)
    {
        std::vector<std::string> out;
        for (long row = 0; row < list.GetItemCount(); ++row)
            out.push_back(list.GetItemText(row).utf8_string());
        return out;
    }
    static long row_of(wxListCtrl& list, const std::string& text)
    {
        return list.FindItem(-1, wxString::FromUTF8(text));
    }
    static void select(wxListCtrl& list, std::initializer_list<const char*> names)
    {
        for (long row = 0; row < list.GetItemCount(); ++row)
            list.SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (const char* name : names)
            list.SetItemState(row_of(list, name), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    // A real double click on an item of a list; the display's input may take a
    // while on a slow build, so events run until done() holds or a bound passes.
    static bool double_click(wxListCtrl& list, const std::string& text, const std::function<bool()>& done)
    {
        wxRect rect;
        const long row = row_of(list, text);
        if (row < 0 || !list.GetItemRect(row, rect))
            return false;
        wxUIActionSimulator sim;
        bool ok = sim.MouseMove(list.ClientToScreen(rect.GetPosition() + wxPoint(20, rect.height / 2)));
        gui_session::pump();
        ok = ok && sim.MouseDblClick();
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        do
            gui_session::pump();
        while (!done() && std::chrono::steady_clock::now() < bound);
        return ok;
    }
    bool open_remote(const std::string& text, const std::string& expected_folder)
    {
        remotes_pane_c& remote = files().remotes();
        return double_click(remote.list(), text, [&] { return remote.folder() == expected_folder; });
    }
    std::vector<std::string> errors() { return frame().auxiliary().errors().lines(); }
    void show_files_tab()
    {
        wxAuiNotebook& tabs = frame().auxiliary().tabs();
        for (std::size_t page = 0; page < tabs.GetPageCount(); ++page)
            if (tabs.GetPageText(page) == "Files")
                tabs.SetSelection(page);
        gui_session::pump();
    }

    test_sshd* server_ = nullptr;
    temp_folder config_;
    temp_folder local_;
    sftp_login login_;
};

TEST_F(files_tab_test, browse_copy_both_ways_and_delete)
{
    ASSERT_TRUE(start_on_example());
    show_files_tab();
    remotes_pane_c& remote = files().remotes();
    locals_pane_c& local = files().locals();
    // The open configuration's folder, never the program's.
    EXPECT_EQ(local.folder(), fs::path(conf_path()).parent_path().string());
    EXPECT_EQ(remote.list().GetItemCount(), 0); // nothing listed until asked

    // The frame hands the tab the CONNECTION node, whose page names no device yet;
    // without an interface the tab says so.
    root_connection_c* node = connection_node();
    ASSERT_NE(node, nullptr);
    tool(remote, cmd_files_refresh);
    EXPECT_EQ(messages_, (std::vector<std::string>{"sftp connect failed"}));
    files().SetTransferInterface(nullptr);
    tool(remote, cmd_files_refresh);
    EXPECT_EQ(messages_.back(), "sftp not set");
    files().SetTransferInterface(node);

    // The device as typed into the node's page, whatever its connection method.
    node->typed_id = login_.address;
    node->user_name = login_.user;
    node->password = login_.password;
    tool(remote, cmd_files_refresh);
    EXPECT_EQ(texts(remote.list()), (std::vector<std::string>{"..", "configs", "top.txt"}));
    EXPECT_EQ(remote.list().GetItemData(row_of(remote.list(), "configs")), remote_dir_mark);
    EXPECT_EQ(remote.folder_text(), "./");
    wxListItem size_cell;
    size_cell.SetId(row_of(remote.list(), "top.txt"));
    size_cell.SetColumn(1);
    size_cell.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(remote.list().GetItem(size_cell));
    EXPECT_EQ(size_cell.GetText(), "4");

    // A device that cannot be reached leaves the list as it was.
    node->typed_id = "0.0.0.0";
    tool(remote, cmd_files_refresh);
    EXPECT_EQ(messages_.back(), "sftp connect failed");
    EXPECT_EQ(texts(remote.list()), (std::vector<std::string>{"..", "configs", "top.txt"}));
    node->typed_id = login_.address;
    show_files_tab(); // the failure brought Errors forward

    // Into a folder by double click; a file does not open; ".." back and in again.
    ASSERT_TRUE(open_remote("configs", "./configs/"));
    EXPECT_EQ(remote.folder(), "./configs/");
    EXPECT_EQ(texts(remote.list()), (std::vector<std::string>{"..", "start_stop", "gateway.conf"}));
    ASSERT_TRUE(open_remote("gateway.conf", "never"));
    EXPECT_EQ(remote.folder(), "./configs/");
    ASSERT_TRUE(open_remote("..", "./"));
    EXPECT_EQ(remote.folder(), "./");
    tool(remote, cmd_files_up); // at "./" nothing happens
    EXPECT_EQ(remote.folder(), "./");
    remote.OpenRemoteItem("configs");
    EXPECT_EQ(remote.folder_text(), "./configs/");

    // Device -> PC: a file and a folder.
    local.choose_folder(local_.path().string());
    select(remote.list(), {"gateway.conf", "start_stop"});
    tool(remote, cmd_files_download);
    EXPECT_EQ(read_file_bytes(local_.file("gateway.conf")), "[corlex]\nlog_level = info\n");
    EXPECT_EQ(read_file_bytes(local_.file("start_stop/keep")), "k");
    EXPECT_EQ(texts(local.list()), (std::vector<std::string>{"start_stop", "gateway.conf"}));

    // PC -> device: a file and a folder with its contents.
    local_.write("new.xml", std::string("<a>\r\n\x1A\0</a>", 10));
    fs::create_directories(local_.file("newdir"));
    local_.write("newdir/inner", "inner");
    local.refresh();
    select(local.list(), {"new.xml", "newdir"});
    tool(local, cmd_files_upload);
    EXPECT_EQ(read_file_bytes(device("configs/new.xml")), std::string("<a>\r\n\x1A\0</a>", 10));
    EXPECT_EQ(read_file_bytes(device("configs/newdir/inner")), "inner");
    EXPECT_EQ(texts(remote.list()),
              (std::vector<std::string>{"..", "newdir", "start_stop", "gateway.conf", "new.xml"}));

    // What the screen shows: both lists drawn with their items.
    std::optional<pixel_image> shot = gui_session::screenshot(&frame());
    ASSERT_TRUE(shot);
    if (const char* folder = std::getenv("BRIMLET_SCREENSHOTS"))
        shot->save_png(std::string(folder) + "/files_tab.png");
    for (wxListCtrl* list : {&remote.list(), &local.list()}) {
        const wxPoint origin = list->ClientToScreen(wxPoint(0, 0)) - frame().ClientToScreen(wxPoint(0, 0));
        const wxSize size = list->GetClientSize();
        EXPECT_GT(ink_in(*shot, CRect(origin.x, origin.y, origin.x + size.x, origin.y + size.y), RGB(255, 255, 255)).count,
                  50);
    }

    // Delete on the device: asked first, naming them; a folder with files is refused, a file goes.
    select(remote.list(), {"start_stop", "new.xml"});
    yes_no_answers_ = {true};
    tool(remote, cmd_files_delete);
    ASSERT_FALSE(questions_.empty());
    EXPECT_EQ(questions_.back(), "Delete from " + remote.folder() + " on the PLC?\nstart_stop\nnew.xml");
    EXPECT_TRUE(contains(errors(), "ERROR directory ./configs/start_stop is not empty, can't delete"));
    EXPECT_TRUE(fs::exists(device("configs/start_stop/keep")));
    EXPECT_FALSE(fs::exists(device("configs/new.xml")));
    EXPECT_EQ(texts(remote.list()), (std::vector<std::string>{"..", "newdir", "start_stop", "gateway.conf"}));

    // Delete on the PC: the same rule.
    select(local.list(), {"newdir", "new.xml"});
    yes_no_answers_ = {true};
    tool(local, cmd_files_delete);
    ASSERT_FALSE(questions_.empty());
    EXPECT_EQ(questions_.back(), "Delete from " + local.folder() + "?\nnewdir\nnew.xml");
    EXPECT_TRUE(contains(errors(), "ERROR: directory " + local_.file("newdir") + " is not empty. can't remove"));
    EXPECT_TRUE(fs::exists(local_.file("newdir/inner")));
    EXPECT_FALSE(fs::exists(local_.file("new.xml")));

    // Up one folder on the PC, and back in by double click.
    show_files_tab(); // the refusal brought Errors forward
    ASSERT_TRUE(double_click(local.list(), "newdir", [&] { return local.folder() == local_.file("newdir"); }));
    EXPECT_EQ(local.folder(), local_.file("newdir"));
    EXPECT_EQ(local.folder_text(), local_.file("newdir"));
    tool(local, cmd_files_up);
    EXPECT_EQ(local.folder(), local_.path().string());
    for (const auto& lines : {errors(), frame().auxiliary().output().lines()})
        for (const std::string& line : lines)
            EXPECT_EQ(line.find(login_.password), std::string::npos) << line;
}

// A name with markup, blanks, quotes and non-ASCII text and bytes of every
// value go to the device and come back unchanged; a put that fails part-way
// leaves the device's file as it was, and so does a fetch the local file.
TEST_F(files_tab_test, hostile_names_and_binary_bytes_cross_unchanged)
{
    ASSERT_TRUE(start_on_example());
    root_connection_c* node = connection_node();
    ASSERT_NE(node, nullptr);
    node->typed_id = login_.address;
    node->user_name = login_.user;
    node->password = login_.password;
    remotes_pane_c& remote = files().remotes();
    locals_pane_c& local = files().locals();
    remote.OpenRemoteItem("configs");
    ASSERT_EQ(remote.folder(), "./configs/");
    local.choose_folder(local_.path().string());
    const std::vector<std::string> errors_before = errors();

    std::string bytes;
    for (int i = 0; i < (1 << 20); ++i)
        bytes += char((i * 7 + i / 256) & 0xFF);
    const std::string sent_name = "gro\xC3\x9F <&> 'x' \"y\" #1.bin";
    const std::string fetched_name = "\xE6\x97\xA5\xE6\x9C\xAC & <b> \"2\".bin";
    local_.write(sent_name, bytes);
    local.refresh();
    select(local.list(), {sent_name.c_str()});
    tool(local, cmd_files_upload);
    EXPECT_EQ(read_file_bytes(device("configs/" + sent_name)), bytes);

    std::ofstream(device("configs/" + fetched_name), std::ios::binary) << bytes.substr(1000);
    server_->give(login_.user);
    tool(remote, cmd_files_refresh);
    select(remote.list(), {fetched_name.c_str()});
    tool(remote, cmd_files_download);
    EXPECT_EQ(read_file_bytes(local_.file(fetched_name)), bytes.substr(1000));
    EXPECT_EQ(errors(), errors_before);

    // Past what the device's disk takes: the put fails and the old file stays.
    const std::vector<std::string> device_names = names_in(device("configs"));
    local_.write(sent_name, std::string(5 << 20, 'N'));
    local.refresh();
    select(local.list(), {sent_name.c_str()});
    tool(local, cmd_files_upload);
    EXPECT_EQ(read_file_bytes(device("configs/" + sent_name)), bytes);
    EXPECT_GT(errors().size(), errors_before.size());
    EXPECT_EQ(names_in(device("configs")), device_names);

    // A device file that cannot be read: the local copy stays.
    const std::size_t errors_before_fetch = errors().size();
    fs::permissions(device("configs/" + fetched_name), fs::perms::none);
    tool(remote, cmd_files_refresh);
    select(remote.list(), {fetched_name.c_str()});
    tool(remote, cmd_files_download);
    EXPECT_EQ(read_file_bytes(local_.file(fetched_name)), bytes.substr(1000));
    EXPECT_GT(errors().size(), errors_before_fetch);
    EXPECT_EQ(names_in(local_.path()), (std::vector<std::string>{sent_name, fetched_name}));
}
