// The "Files" tab in the real window: where the local side opens, a local
// delete that asks first, and device copies and refusals against a real sshd.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <wx/aui/auibook.h>
#include <wx/timer.h>

#include "app/files_pane.h"
#include "connection/root_connection.h"
#include "connection/sftp_test_support.h"
#include "connection/ssh_link.h"
#include "window_fixture.h"

namespace {
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

class files_pane_test : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        for (auto& [name, value] : saved_env_)
            if (const char* set = std::getenv(name))
                value = set;
        std::filesystem::create_directories(folder_.file("home"));
        setenv("HOME", folder_.file("home").c_str(), 1);
    }
    void TearDown() override
    {
        window_test::TearDown();
        ssh_settings() = {};
        for (const auto& [name, value] : saved_env_)
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
    }

    // The CONNECTION node logged in to a fresh user of the test's sshd.
    root_connection_c& log_in(test_sshd& server)
    {
        root_connection_c* node = connection_node();
        node->typed_id = test_sshd::address;
        node->password = "Dev1ce-Pass";
        node->user_name = server.add_user(node->password);
        return *node;
    }

    locals_pane_c& locals() { return frame().auxiliary().files().locals(); }
    // Brings the Files tab forward, as its tab does.
    void show_files_tab()
    {
        wxWindow* files = &frame().auxiliary().files();
        auto* tabs = static_cast<wxAuiNotebook*>(files->GetParent());
        tabs->SetSelection(size_t(tabs->GetPageIndex(files)));
        gui_session::pump();
    }
    void select_local(const std::string& name)
    {
        wxListCtrl& list = locals().list();
        for (long row = 0; row < list.GetItemCount(); ++row)
            list.SetItemState(row, list.GetItemText(row).utf8_string() == name ? wxLIST_STATE_SELECTED : 0,
                              wxLIST_STATE_SELECTED);
    }

    // The sshd's known-hosts folder, and the variables the test changes.
    temp_folder ssh_config_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_{{"HOME", {}}, {"XDG_CONFIG_HOME", {}}};
};

TEST_F(files_pane_test, the_local_side_opens_in_the_configuration_folder_or_the_home_folder)
{
    struct row {
        bool open_configuration;
        const char* folder; // below the test's folder
    };
    for (const row& r : {row{true, ""}, row{false, "home"}}) {
        SCOPED_TRACE(r.folder);
        ASSERT_TRUE(r.open_configuration ? start_on_example() : start({}));
        show_files_tab();
        const std::string expected = std::string(r.folder).empty() ? folder_.path().string() : folder_.file(r.folder);
        EXPECT_TRUE(std::filesystem::equivalent(locals().folder(), expected)) << locals().folder();
        stop();
    }
}

TEST_F(files_pane_test, the_local_delete_asks_first_naming_the_files)
{
    ASSERT_TRUE(start_on_example());
    show_files_tab();
    std::ofstream(folder_.file("my_notes.txt")) << "notes";
    locals().refresh();
    select_local("my_notes.txt");

    yes_no_answers_ = {false};
    locals().delete_selected();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_NE(questions_[0].find("my_notes.txt"), std::string::npos) << questions_[0];
    EXPECT_TRUE(std::filesystem::exists(folder_.file("my_notes.txt")));

    yes_no_answers_ = {true};
    select_local("my_notes.txt");
    locals().delete_selected();
    EXPECT_EQ(questions_.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("my_notes.txt")));
    stop();
}

// A device whose host key changed is refused with the whole story in a box:
// the offered key's fingerprint and the file to edit, each on a line of its own.
TEST_F(files_pane_test, a_changed_host_key_is_refused_in_a_message_box)
{
    test_sshd* server = use_shared_sshd(ssh_config_);
    if (!server)
        GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    ASSERT_TRUE(start({}));
    log_in(*server);
    std::string other_key = read_file_bytes(server->file("other_key.pub"));
    other_key = other_key.substr(0, other_key.find(' ', other_key.find(' ') + 1));
    std::filesystem::create_directories(std::filesystem::path(known_hosts_path()).parent_path());
    std::ofstream(known_hosts_path()) << "[" << test_sshd::address << "]:" << server->port() << " " << other_key
                                      << "\n";

    frame().auxiliary().files().remotes().BrowseRemote();
    ASSERT_FALSE(messages_.empty());
    const std::string& box = messages_[0];
    EXPECT_EQ(box.rfind("The host key of 127.0.0.31 has changed.\n", 0), 0u) << box;
    EXPECT_NE(box.find("\nOffered key:\n    SHA256:"), std::string::npos) << box;
    EXPECT_NE(box.find(known_hosts_path()), std::string::npos) << box;
    for (std::size_t from = 0, end; from < box.size(); from = end + 1) {
        end = std::min(box.find('\n', from), box.size());
        EXPECT_LE(end - from, 100u) << "a line too long to read: " << box.substr(from, end - from);
    }

    // The real box on the display, looked at through a screenshot; Return closes it.
    test_prompts().message = {};
    bool shot = false;
    wxTimer closer;
    // The toolkit's own box is no window of ours: it sits centred on the frame,
    // and without a window manager the keys go to what lies under the pointer.
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const char* folder = std::getenv("BRIMLET_SHOTS");
        if (!shot && folder && *folder)
            if (auto image = gui_session::screenshot(static_cast<wxWindow*>(&frame())))
                image->save_png(std::string(folder) + "/host_key_refusal.png");
        shot = true;
        wxUIActionSimulator sim;
        sim.MouseMove(frame().GetScreenRect().GetPosition() + frame().GetSize() / 2);
        sim.Char(WXK_RETURN);
    });
    closer.Start(400);
    frame().auxiliary().files().remotes().BrowseRemote();
    closer.Stop();
    EXPECT_TRUE(shot);
    stop();
}

// A copy from the device shows each file in the progress dialog; Cancel stops
// before the next file, and says so.
TEST_F(files_pane_test, cancel_stops_a_device_copy_before_the_next_file)
{
    test_sshd* server = use_shared_sshd(ssh_config_);
    if (!server)
        GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    ASSERT_TRUE(start_on_example());
    show_files_tab();
    const std::string user = log_in(*server).user_name;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(server->home(user) + "/" + name) << name;
    server->give(user);
    remotes_pane_c& remote = frame().auxiliary().files().remotes();
    remote.BrowseRemote();
    wxListCtrl& list = remote.list();
    for (long row = 0; row < list.GetItemCount(); ++row)
        list.SetItemState(row, list.GetItemText(row).EndsWith(".txt") ? wxLIST_STATE_SELECTED : 0,
                          wxLIST_STATE_SELECTED);

    std::vector<std::string> steps;
    test_prompts().progress = [&](const std::string& text) {
        steps.push_back(text);
        return steps.size() < 2;
    };
    remote.download();
    EXPECT_EQ(steps, (std::vector<std::string>{"./a.txt", "./b.txt"}));
    EXPECT_TRUE(std::filesystem::exists(folder_.file("a.txt")));
    EXPECT_FALSE(std::filesystem::exists(folder_.file("b.txt")));
    EXPECT_FALSE(std::filesystem::exists(folder_.file("c.txt")));
    EXPECT_EQ(frame().auxiliary().errors().lines(), std::vector<std::string>{"Copy cancelled"});
    EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), "Copy failed");

    test_prompts().progress = {};
    std::filesystem::remove(folder_.file("a.txt"));
    remote.download();
    EXPECT_TRUE(std::filesystem::exists(folder_.file("c.txt")));
    EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), "Copy finished");
    stop();
}

// The device side's Delete asks first, naming the files, as the local one does:
// No keeps them on the device, Yes removes them.
TEST_F(files_pane_test, the_device_delete_asks_first_naming_the_files)
{
    test_sshd* server = use_shared_sshd(ssh_config_);
    if (!server)
        GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    ASSERT_TRUE(start_on_example());
    show_files_tab();
    const std::string user = log_in(*server).user_name;
    for (const char* name : {"old.txt", "keep.txt"})
        std::ofstream(server->home(user) + "/" + name) << name;
    server->give(user);
    remotes_pane_c& remote = frame().auxiliary().files().remotes();
    remote.BrowseRemote();
    const auto select = [&remote] {
        wxListCtrl& list = remote.list();
        for (long row = 0; row < list.GetItemCount(); ++row)
            list.SetItemState(row, list.GetItemText(row) == "old.txt" ? wxLIST_STATE_SELECTED : 0,
                              wxLIST_STATE_SELECTED);
    };
    select();
    yes_no_answers_ = {false};
    remote.delete_selected();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_NE(questions_[0].find("old.txt"), std::string::npos) << questions_[0];
    EXPECT_EQ(questions_[0].find("keep.txt"), std::string::npos) << questions_[0];
    EXPECT_TRUE(std::filesystem::exists(server->home(user) + "/old.txt"));

    yes_no_answers_ = {true};
    select();
    remote.delete_selected();
    EXPECT_EQ(questions_.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(server->home(user) + "/old.txt"));
    EXPECT_TRUE(std::filesystem::exists(server->home(user) + "/keep.txt"));
    stop();
}

// File > "Rebrowse PLC files", "Download file(s) from PLC" and "Upload file(s)
// to PLC" act on the Files tab as its tool bar buttons do.
TEST_F(files_pane_test, the_file_menu_entries_act_on_the_files_tab)
{
    test_sshd* server = use_shared_sshd(ssh_config_);
    if (!server)
        GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    ASSERT_TRUE(start_on_example());
    show_files_tab();
    const std::string user = log_in(*server).user_name;
    std::ofstream(server->home(user) + "/from_device.txt") << "device bytes";
    server->give(user);
    remotes_pane_c& remote = frame().auxiliary().files().remotes();

    menu(cmd_rebrowse_files);
    wxListCtrl& list = remote.list();
    long row = list.FindItem(-1, "from_device.txt");
    ASSERT_GE(row, 0) << "the device folder was not listed";

    list.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    menu(cmd_download_files);
    EXPECT_EQ(read_text(folder_.file("from_device.txt")), "device bytes");

    std::ofstream(folder_.file("from_pc.txt")) << "pc bytes";
    locals().refresh();
    select_local("from_pc.txt");
    menu(cmd_upload_files);
    EXPECT_EQ(read_text(server->home(user) + "/from_pc.txt"), "pc bytes");
    EXPECT_GE(remote.list().FindItem(-1, "from_pc.txt"), 0);
    stop();
}
