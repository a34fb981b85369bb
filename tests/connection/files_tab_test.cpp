// The "Files" tab in the real main window, against the test run's sshd: both
// lists, "..", copies both ways, delete, the message boxes and error lines.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/checkbox.h>
#include <wx/richmsgdlg.h>
#include <wx/timer.h>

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

    // The window on the example, its CONNECTION node pointed at the test's device.
    bool start_with_the_device()
    {
        root_connection_c* node = start_on_example() ? connection_node() : nullptr;
        if (!node)
            return false;
        node->typed_id = login_.address;
        node->user_name = login_.user;
        node->password = login_.password;
        return true;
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
    static void select_all(wxListCtrl& list)
    {
        for (long row = 0; row < list.GetItemCount(); ++row)
            list.SetItemState(row, list.GetItemText(row) == ".." ? 0 : wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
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
    ASSERT_TRUE(start_with_the_device());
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
    replace_answers_ = {{replace_answer::replace, false}};
    tool(local, cmd_files_upload);
    EXPECT_EQ(read_file_bytes(device("configs/" + sent_name)), bytes);
    EXPECT_GT(errors().size(), errors_before.size());
    EXPECT_EQ(names_in(device("configs")), device_names);

    // A device file that cannot be read: the local copy stays.
    const std::size_t errors_before_fetch = errors().size();
    fs::permissions(device("configs/" + fetched_name), fs::perms::none);
    tool(remote, cmd_files_refresh);
    select(remote.list(), {fetched_name.c_str()});
    replace_answers_ = {{replace_answer::replace, false}};
    tool(remote, cmd_files_download);
    EXPECT_EQ(read_file_bytes(local_.file(fetched_name)), bytes.substr(1000));
    EXPECT_GT(errors().size(), errors_before_fetch);
    EXPECT_EQ(names_in(local_.path()), (std::vector<std::string>{sent_name, fetched_name}));
}

// A copy puts no file in a folder's place and no folder in a file's, either
// way, and the rest of the selection goes on; a file replaces one of its name
// only when the user says so, once or for the rest of the selection, and
// Cancel stops the rest (the files before it went). Each copy's device folder
// lies in the one before, so that one listing reaches it.
TEST_F(files_tab_test, a_copy_replaces_only_what_the_user_allows)
{
    ASSERT_TRUE(start_with_the_device());
    show_files_tab();
    remotes_pane_c& remote = files().remotes();
    locals_pane_c& local = files().locals();
    const replace_choice replace{replace_answer::replace, false}, skip{replace_answer::skip, false},
        cancel{replace_answer::cancel, false}, skip_rest{replace_answer::skip, true};

    struct copy_case {
        const char* folder;
        bool upload;
        tree_bytes pc, device;
        std::deque<replace_choice> answers;
        std::vector<std::pair<const char*, bool>> asked; // the files asked about, whether for the rest too
        std::vector<std::pair<const char*, bool>> refused; // the targets refused, whether a folder stands there
        tree_bytes copied; // what the target side holds afterwards, over what it held
        const char* status;
    };
    const copy_case cases[] = {
        {"up", true,
         {{"d2", "<dir>"}, {"d2/x", "pc x"}, {"dup", "pc dup"}, {"keep.txt", "pc keep"}, {"new.txt", "pc new"},
          {"swap.txt", "pc swap"}, {"x1", "pc x1"}, {"x2", "pc x2"}},
         {{"d2", "device d2"}, {"dup", "<dir>"}, {"dup/a", "A"}, {"dup/b", "B"}, {"keep.txt", "device keep!"},
          {"swap.txt", "device swap"}, {"x1", "device x1"}, {"x2", "device x2"}},
         {skip, replace, skip_rest},
         {{"keep.txt", true}, {"swap.txt", true}, {"x1", true}},
         {{"d2", false}, {"dup", true}},
         {{"new.txt", "pc new"}, {"swap.txt", "pc swap"}},
         "Copy failed"},
        {"down", false,
         {{"d2", "pc d2"}, {"dup", "<dir>"}, {"dup/a", "A"}, {"dup/b", "B"}, {"keep.txt", "pc keep!"},
          {"swap.txt", "pc swap"}, {"x1", "pc x1"}, {"x2", "pc x2"}},
         {{"d2", "<dir>"}, {"d2/x", "device x"}, {"dup", "device dup"}, {"keep.txt", "device keep"},
          {"new.txt", "device new"}, {"swap.txt", "device swap"}, {"x1", "device x1"}, {"x2", "device x2"},
          {"y", "device y"}},
         {skip, replace, cancel},
         {{"keep.txt", true}, {"swap.txt", true}, {"x1", true}},
         {{"d2", false}, {"dup", true}},
         {{"new.txt", "device new"}, {"swap.txt", "device swap"}},
         "Copy cancelled"},
    };
    std::string device_path;
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.folder);
        device_path += std::string(device_path.empty() ? "" : "/") + c.folder;
        const fs::path pc_folder = local_.file(c.folder), device_folder = device(device_path);
        lay_out(pc_folder, c.pc);
        lay_out(device_folder, c.device);
        server_->give(login_.user);
        local.choose_folder(pc_folder.string());
        remote.OpenRemoteItem(c.folder);
        ASSERT_EQ(remote.folder(), "./" + device_path + "/");
        files_side_c& from = c.upload ? static_cast<files_side_c&>(local) : remote;
        select_all(from.list());
        replace_questions_.clear();
        replace_answers_ = c.answers;
        const std::size_t errors_before = errors().size();
        tool(from, c.upload ? cmd_files_upload : cmd_files_download);

        std::vector<std::pair<std::string, bool>> asked;
        for (const auto& [name, for_the_rest] : c.asked)
            asked.emplace_back(c.upload ? remote.folder() + name + " already exists on the PLC.\nDo you want to replace it?"
                                        : (pc_folder / name).string() + " already exists.\nDo you want to replace it?",
                               for_the_rest);
        EXPECT_EQ(replace_questions_, asked);
        std::vector<std::string> refused;
        for (const auto& [name, folder_there] : c.refused)
            refused.push_back("ERROR: " + (c.upload ? remote.folder() + name + " on the PLC" : (pc_folder / name).string()) +
                              (folder_there ? " is a folder; the file" : " is a file; the folder") +
                              " is not copied over it");
        const std::vector<std::string> errors_now = errors();
        EXPECT_EQ(std::vector<std::string>(errors_now.begin() + long(std::min(errors_before, errors_now.size())),
                                           errors_now.end()),
                  refused);

        // The source side as it was; the target side with only what the user let through.
        tree_bytes expected = c.upload ? c.device : c.pc;
        for (const auto& [path, bytes] : c.copied)
            expected[path] = bytes;
        EXPECT_EQ(tree_of(c.upload ? pc_folder : device_folder), c.upload ? c.pc : c.device);
        EXPECT_EQ(tree_of(c.upload ? device_folder : pc_folder), expected);
        EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), c.status);
        show_files_tab(); // a refusal brought Errors forward
    }

    // The open configuration's own files from the device, through the real
    // question: its check box answers for both. The next save asks about them.
    device_path += "/conf";
    std::map<std::string, std::string> device_files;
    for (const char* name : {"gateway.conf", "scada.xml"}) {
        std::string bytes = read_file_bytes(folder_.file(name));
        bytes[bytes.find('=') + 2] ^= 1; // as long as the file it replaces
        device_files[name] = bytes;
    }
    lay_out(device(device_path), device_files);
    server_->give(login_.user);
    // On a file system with coarse times a download may keep the time, as it keeps the size.
    std::map<std::string, fs::file_time_type> times;
    for (const auto& [name, bytes] : device_files)
        times[name] = fs::last_write_time(folder_.file(name));
    local.choose_folder(folder_.path().string());
    remote.OpenRemoteItem("conf");
    select_all(remote.list());
    test_prompts().replace = {};
    std::vector<std::string> boxes;
    wxTimer answer;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* box = dynamic_cast<wxRichMessageDialog*>(top); box && box->IsModal()) {
                std::string texts = box->GetMessage().utf8_string();
                for (int id : {wxID_YES, wxID_NO, wxID_CANCEL})
                    if (wxWindow* button = box->FindWindow(id))
                        texts += "|" + wxControl::RemoveMnemonics(button->GetLabel()).utf8_string();
                wxCheckBox* rest = nullptr;
                for (wxWindowList::compatibility_iterator child = box->GetChildren().GetFirst(); child && !rest;
                     child = child->GetNext())
                    rest = dynamic_cast<wxCheckBox*>(child->GetData());
                if (rest) {
                    texts += "|" + wxControl::RemoveMnemonics(rest->GetLabel()).utf8_string();
                    rest->SetValue(true);
                }
                boxes.push_back(texts);
                if (boxes.size() > 3) // a press that did not end it
                    box->EndModal(wxID_CANCEL);
                wxCommandEvent press(wxEVT_BUTTON, wxID_YES);
                press.SetEventObject(box->FindWindow(wxID_YES));
                box->GetEventHandler()->ProcessEvent(press);
            }
    });
    answer.Start(50);
    tool(remote, cmd_files_download);
    answer.Stop();
    EXPECT_EQ(boxes, std::vector<std::string>{conf_path() + " already exists.\nDo you want to replace it?|Replace|Skip|"
                                              "Cancel|Do the same for the rest of the selection"});
    EXPECT_EQ(folder_bytes()["gateway.conf"], device_files["gateway.conf"]);
    EXPECT_EQ(folder_bytes()["scada.xml"], device_files["scada.xml"]);
    for (const auto& [name, time] : times)
        fs::last_write_time(folder_.file(name), time);

    std::vector<std::string> save_questions;
    test_prompts().yes_no_cancel = [&](const std::string& question) {
        save_questions.push_back(question);
        return save_changes_answer::cancel;
    };
    menu(cmd_file_save);
    ASSERT_EQ(save_questions.size(), 1u);
    for (const char* name : {"gateway.conf", "scada.xml"})
        EXPECT_NE(save_questions[0].find(folder_.file(name) + "\n"), std::string::npos) << save_questions[0];
    EXPECT_EQ(folder_bytes()["gateway.conf"], device_files["gateway.conf"]);
    EXPECT_EQ(folder_bytes()["scada.xml"], device_files["scada.xml"]);
}

// A folder onto a folder of its name copies nothing, either way: the status
// bar says the copy failed. A file the user lets a download replace is
// written as a save writes it: through a link to its target (the link stays),
// keeping the target's mode, owner and group. An upload the user lets replace
// a device file writes it the same way on the device, or refuses it there.
TEST_F(files_tab_test, a_folder_onto_a_folder_fails_and_a_replaced_file_keeps_its_link_and_mode)
{
    ASSERT_TRUE(start_with_the_device());
    show_files_tab();
    remotes_pane_c& remote = files().remotes();
    locals_pane_c& local = files().locals();
    remote.OpenRemoteItem("configs");
    ASSERT_EQ(remote.folder(), "./configs/");
    fs::create_directories(local_.file("start_stop"));
    local.choose_folder(local_.path().string());

    const struct {
        bool upload;
        const char* line;
    } folders[] = {{false, "ERROR cant copy to %LOCAL%/start_stop directory already exist"},
                   {true, "ERROR: directory ./configs/start_stop already exist"}};
    for (const auto& c : folders) {
        SCOPED_TRACE(c.upload);
        files_side_c& from = c.upload ? static_cast<files_side_c&>(local) : remote;
        select(from.list(), {"start_stop"});
        tool(from, c.upload ? cmd_files_upload : cmd_files_download);
        std::string line = c.line;
        if (const std::size_t at = line.find("%LOCAL%"); at != std::string::npos)
            line.replace(at, 7, local_.path().string());
        EXPECT_TRUE(contains(errors(), line)) << ::testing::PrintToString(errors());
        EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), "Copy failed");
        EXPECT_TRUE(fs::is_empty(local_.file("start_stop")));
        EXPECT_EQ(names_in(device("configs/start_stop")), std::vector<std::string>{"keep"});
        show_files_tab(); // the failure brought Errors forward
    }

    // gateway.conf is a link into another folder, to a file of another user
    // and group with mode 0640; keep is such a file itself.
    fs::create_directories(local_.file("real"));
    const std::string target = local_.write("real/gateway.conf", "old");
    fs::create_symlink("real/gateway.conf", local_.file("gateway.conf"));
    const std::string plain = local_.write("keep", "old");
    for (const std::string& file : {target, plain}) {
        ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    }
    local.refresh();
    remote.OpenRemoteItem("start_stop");
    select(remote.list(), {"keep"});
    replace_answers_ = {{replace_answer::replace, false}};
    tool(remote, cmd_files_download);
    remote.OpenRemoteItem("..");
    select(remote.list(), {"gateway.conf"});
    replace_answers_ = {{replace_answer::replace, false}};
    tool(remote, cmd_files_download);
    EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), "Copy finished");
    EXPECT_TRUE(fs::is_symlink(local_.file("gateway.conf")));
    EXPECT_EQ(fs::read_symlink(local_.file("gateway.conf")), "real/gateway.conf");
    EXPECT_EQ(read_file_bytes(target), "[corlex]\nlog_level = info\n");
    EXPECT_EQ(read_file_bytes(plain), "k");
    for (const std::string& file : {target, plain}) {
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u) << file;
        EXPECT_EQ(status.st_uid, 4321u) << file;
        EXPECT_EQ(status.st_gid, 4322u) << file;
    }
    EXPECT_EQ(names_in(local_.file("real")), std::vector<std::string>{"gateway.conf"});
    EXPECT_EQ(names_in(local_.path()), (std::vector<std::string>{"gateway.conf", "keep", "real", "start_stop"}));

    // The upload mirrors it on the device: its link is written through to its
    // target in another folder, which keeps its mode 0640; a file of mode 0444
    // that the device will not let its user write stays as it was, with a line.
    remote.OpenRemoteItem("start_stop");
    const std::string device_folder = device("configs/start_stop");
    lay_out(device_folder, {{"real/link.txt", "device link"}, {"ro.txt", "device ro"}});
    fs::create_symlink("real/link.txt", device_folder + "/link.txt");
    server_->give(login_.user);
    ASSERT_EQ(::chmod((device_folder + "/real/link.txt").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((device_folder + "/ro.txt").c_str(), 0444), 0);
    fs::create_directories(local_.file("up"));
    for (const char* name : {"link.txt", "ro.txt"})
        local_.write(std::string("up/") + name, std::string("pc ") + name);
    local.choose_folder(local_.file("up"));
    select_all(local.list());
    replace_answers_ = {{replace_answer::replace, true}};
    tool(local, cmd_files_upload);
    EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), "Copy failed");
    EXPECT_TRUE(contains(errors(), "ERROR: " + local_.file("up/ro.txt") +
                                       " was not sent; ./configs/start_stop/ro.txt on the PLC is unchanged: the device "
                                       "file could not be written: permission denied"))
        << ::testing::PrintToString(errors());
    EXPECT_TRUE(fs::is_symlink(device_folder + "/link.txt"));
    EXPECT_EQ(read_file_bytes(device_folder + "/real/link.txt"), "pc link.txt");
    EXPECT_EQ(read_file_bytes(device_folder + "/ro.txt"), "device ro");
    for (const auto& [file, mode] : {std::pair<std::string, mode_t>{device_folder + "/real/link.txt", 0640},
                                     {device_folder + "/ro.txt", 0444}}) {
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << file;
    }
    EXPECT_EQ(names_in(device_folder), (std::vector<std::string>{"keep", "link.txt", "real", "ro.txt"}));
    EXPECT_EQ(names_in(device_folder + "/real"), std::vector<std::string>{"link.txt"});
}

// What is no regular file never holds the tab: a device's named pipe is
// refused at once from what the listing says, alone, inside a copied folder
// or behind a link; the local list shows no size for a named pipe, a socket or
// a link that leads nowhere; a local named pipe is refused saying why.
TEST_F(files_tab_test, what_is_no_regular_file_is_refused_at_once_saying_why)
{
    for (const char* pipe : {"configs/pipe", "configs/box/pipe"}) {
        fs::create_directories(fs::path(device(pipe)).parent_path());
        ASSERT_EQ(::mkfifo(device(pipe).c_str(), 0644), 0);
    }
    std::ofstream(device("configs/box/ok.txt")) << "ok";
    fs::create_symlink("pipe", device("configs/pipelink"));
    server_->give(login_.user);
    // Were a pipe opened, only the session's time-out would end the wait.
    ssh_settings().session_timeout_ms = 60000;
    ASSERT_TRUE(start_with_the_device());
    show_files_tab();
    remotes_pane_c& remote = files().remotes();
    locals_pane_c& local = files().locals();

    local_.write("file.txt", "12345");
    ASSERT_EQ(::mkfifo(local_.file("lpipe").c_str(), 0644), 0);
    fs::create_symlink("nowhere", local_.file("ldangling"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string sock_path = local_.file("lsock");
    ASSERT_LT(sock_path.size(), sizeof where.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), where.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ::close(sock);
    local.choose_folder(local_.path().string());
    const auto size_of = [&](const std::string& name) {
        wxListItem cell;
        cell.SetId(row_of(local.list(), name));
        cell.SetColumn(1);
        cell.SetMask(wxLIST_MASK_TEXT);
        return local.list().GetItem(cell) ? cell.GetText().utf8_string() : std::string("no row");
    };
    for (const auto& [name, size] : std::map<std::string, std::string>{
             {"file.txt", "5"}, {"lpipe", ""}, {"lsock", ""}, {"ldangling", ""}})
        EXPECT_EQ(size_of(name), size) << name;

    remote.OpenRemoteItem("configs");
    ASSERT_EQ(remote.folder(), "./configs/");
    EXPECT_EQ(remote.list().GetItemData(row_of(remote.list(), "pipe")), remote_special_mark);
    const struct {
        const char* selected;
        std::string line;
    } refusals[] = {
        {"pipe", "ERROR: ./configs/pipe on the PLC is not a regular file; it is not copied"},
        {"pipelink", "ERROR: ./configs/pipelink on the PLC is not a regular file; it is not copied"},
        {"box", "ERROR: ./configs/box/pipe on the PLC is not a regular file; it is not copied"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.selected);
        show_files_tab();
        select(remote.list(), {r.selected});
        const auto began = std::chrono::steady_clock::now();
        tool(remote, cmd_files_download);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)); // far below the time-out
        EXPECT_TRUE(contains(errors(), r.line)) << ::testing::PrintToString(errors());
        EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), "Copy failed");
    }
    EXPECT_EQ(names_in(local_.file("box")), std::vector<std::string>{"ok.txt"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(local_.file("pipe"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(local_.file("pipelink"))));

    show_files_tab();
    local.refresh();
    select(local.list(), {"lpipe"});
    tool(local, cmd_files_upload);
    EXPECT_TRUE(contains(errors(), "ERROR can not open " + local_.file("lpipe") + ": it is not a regular file"))
        << ::testing::PrintToString(errors());
    EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), "Copy failed");
    EXPECT_FALSE(fs::exists(device("configs/lpipe")));
}
