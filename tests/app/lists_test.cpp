// The "Output" and "Errors" lists: lines from the model and from other
// threads, clear, copy and save.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/statusbr.h>

#include "model/log.h"
#include "model/module.h"
#include "model/xml/whole_file_faults.h"
#include "window_fixture.h"

namespace {

class lists_test : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        if (!IsSkipped()) {
            ASSERT_TRUE(start({}));
        }
    }
    COutputList& output() { return frame().auxiliary().output(); }
    CErrorList& errors() { return frame().auxiliary().errors(); }
    void list_command(COutputList& list, int command)
    {
        wxCommandEvent event(wxEVT_MENU, menu_item_id(command));
        event.SetEventObject(&list);
        list.GetEventHandler()->ProcessEvent(event);
    }
    static std::string clipboard_text()
    {
        wxClipboardLocker lock;
        wxTextDataObject data;
        if (!lock || !wxTheClipboard->GetData(data))
            return "<none>";
        return data.GetText().utf8_string();
    }
};

TEST_F(lists_test, model_lines_reach_their_list_unchanged)
{
    log_output("open file %s", "a<b>&\"c\".xml");
    log_error("Address %d already in use", 7);
    log_error_text("100% literal %s");
    EXPECT_EQ(output().lines(), std::vector<std::string>{"open file a<b>&\"c\".xml"});
    EXPECT_EQ(errors().lines(), (std::vector<std::string>{"Address 7 already in use", "100% literal %s"}));
    // A long list scrolls to its newest line (as far up as the list can scroll).
    for (int i = 0; i < 200; ++i)
        log_output("line %d", i);
    gui_session::pump();
    // The errors above brought their own tab forward: the user turns to Output.
    wxAuiNotebook& tabs = frame().auxiliary().tabs();
    EXPECT_EQ(tabs.GetSelection(), tabs.GetPageIndex(&errors()));
    tabs.SetSelection(size_t(tabs.GetPageIndex(&output())));
    gui_session::pump();
    EXPECT_GT(output().GetTopItem(), 100);
    EXPECT_GE(output().GetTopItem() + output().GetCountPerPage(), int(output().GetCount()));
}

TEST_F(lists_test, lines_and_status_texts_from_other_threads_arrive_queued)
{
    std::thread worker([] {
        log_output("from a worker");
        log_error("worker error %d", 3);
        show_status_message("Upload file: 50% done");
    });
    worker.join();
    EXPECT_TRUE(output().lines().empty());
    gui_session::pump();
    EXPECT_EQ(output().lines(), (std::vector<std::string>{"from a worker", "Upload file: 50% done"}));
    EXPECT_EQ(errors().lines(), std::vector<std::string>{"worker error 3"});
    EXPECT_EQ(frame().GetStatusBar()->GetStatusText(0).utf8_string(), "Upload file: 50% done");
}

TEST_F(lists_test, clear_empties_only_its_own_list)
{
    log_output("kept");
    log_error("cleared");
    list_command(errors(), cmd_clear_list);
    EXPECT_TRUE(errors().lines().empty());
    EXPECT_EQ(output().lines(), std::vector<std::string>{"kept"});
}

TEST_F(lists_test, copy_puts_the_selected_or_all_lines_on_the_clipboard)
{
    for (const char* line : {"first", "second ü", "third"})
        log_output("%s", line);
    list_command(output(), cmd_copy_list);
    EXPECT_EQ(clipboard_text(), "first\nsecond ü\nthird\n");
    output().Select(1);
    list_command(output(), cmd_copy_list);
    EXPECT_EQ(clipboard_text(), "second ü\n");
}

TEST_F(lists_test, save_writes_every_line_and_reports_what_fails)
{
    log_error("one <&>");
    log_error("два");
    file_answers_ = {folder_.file("errors.txt")};
    list_command(errors(), cmd_save_list);
    ASSERT_EQ(file_dialogs_.size(), 1u);
    EXPECT_TRUE(file_dialogs_[0].save);
    EXPECT_EQ(file_dialogs_[0].ext, ".txt");
    EXPECT_EQ(read_file_bytes(folder_.file("errors.txt")), "one <&>\r\nдва\r\n");

    // An empty list makes an empty file; Cancel writes nothing.
    file_answers_ = {folder_.file("output.txt")};
    list_command(output(), cmd_save_list);
    EXPECT_TRUE(std::filesystem::exists(folder_.file("output.txt")));
    EXPECT_EQ(read_file_bytes(folder_.file("output.txt")), "");
    file_answers_ = {std::nullopt};
    list_command(output(), cmd_save_list);
    EXPECT_TRUE(messages_.empty());

    // A file that cannot be written is shown, and the list stays.
    file_answers_ = {folder_.file("no-such-folder/errors.txt")};
    list_command(errors(), cmd_save_list);
    EXPECT_EQ(messages_, std::vector<std::string>{"Can't open file for writing"});
    EXPECT_EQ(errors().lines().size(), 2u);

    // A disk that fills while the list is written over an older file leaves that file whole.
    messages_.clear();
    {
        whole_file_fault_scope full("errors.txt", whole_file_step::write, ENOSPC);
        file_answers_ = {folder_.file("errors.txt")};
        yes_no_answers_ = {true};
        log_error("three");
        list_command(errors(), cmd_save_list);
    }
    EXPECT_EQ(messages_, std::vector<std::string>{"Can't open file for writing"});
    EXPECT_EQ(read_file_bytes(folder_.file("errors.txt")), "one <&>\r\nдва\r\n");
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".saving"), std::string::npos) << "no scratch file stays";
}

// The first Save proposes the home folder, never the configuration's (the next
// upload would send the list along); later ones the folder the user chose last.
TEST_F(lists_test, save_proposes_home_then_the_folder_last_used)
{
    const std::string home = folder_.file("home");
    const std::string elsewhere = folder_.file("lists");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(elsewhere);
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);
    stop();
    ASSERT_TRUE(start_on_example());
    file_answers_ = {elsewhere + "/run.txt"};
    list_command(output(), cmd_save_list);
    file_answers_ = {std::nullopt};
    list_command(output(), cmd_save_list);
    if (old_home)
        setenv("HOME", saved_home.c_str(), 1);
    else
        unsetenv("HOME");

    ASSERT_EQ(file_dialogs_.size(), 2u);
    EXPECT_EQ(file_dialogs_[0].proposed, home + "/Output.txt");
    EXPECT_EQ(file_dialogs_[1].proposed, elsewhere + "/Output.txt");
    EXPECT_TRUE(std::filesystem::exists(elsewhere + "/run.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder_.file("Output.txt")));
}

// Save never proposes a file of the open configuration and replaces an existing
// file only after the overwrite question.
TEST_F(lists_test, save_proposes_its_own_file_and_asks_before_replacing_one)
{
    stop();
    ASSERT_TRUE(start_on_example());
    log_error("line");
    // Once a list went to the configuration's folder, the next proposal is there.
    file_answers_ = {folder_.file("first.txt"), std::nullopt};
    list_command(errors(), cmd_save_list);
    list_command(errors(), cmd_save_list);
    ASSERT_EQ(file_dialogs_.size(), 2u);
    EXPECT_EQ(file_dialogs_[1].proposed, folder_.file("Errors.txt"));
    // A module file of that name makes the proposal step aside.
    producer_c& module = *current_document()->producers().front();
    const std::string module_file = module.config_file();
    module.set_config_file("Output.txt");
    file_answers_ = {std::nullopt};
    list_command(output(), cmd_save_list);
    EXPECT_EQ(file_dialogs_.back().proposed, folder_.file("Output (2).txt"));
    module.set_config_file(module_file);
    const auto before = folder_bytes();

    // Choosing gateway.conf: No goes back to the dialog, Cancel there leaves it whole.
    file_answers_ = {conf_path(), std::nullopt};
    yes_no_answers_ = {false};
    list_command(errors(), cmd_save_list);
    EXPECT_EQ(questions_, std::vector<std::string>{"gateway.conf already exists.\nDo you want to replace it?"});
    EXPECT_EQ(file_dialogs_.back().proposed, conf_path()) << "the dialog opens again on the file chosen";
    EXPECT_EQ(folder_bytes(), before) << "nothing written";
    // Yes replaces it.
    const std::string other = folder_.file("errors.txt");
    folder_.write("errors.txt", "old");
    file_answers_ = {other};
    yes_no_answers_ = {true};
    list_command(errors(), cmd_save_list);
    EXPECT_EQ(questions_.size(), 2u);
    EXPECT_EQ(read_file_bytes(other), "line\r\n");
}

// A line that is not UTF-8 (a parse message quoting the bytes of a broken file)
// shows with its invalid bytes replaced, not as an empty line.
TEST_F(lists_test, a_line_with_invalid_bytes_shows_them_replaced)
{
    log_error_text("bad \xff\xfe bytes \xc3");
    log_output("ok ü");
    EXPECT_EQ(errors().lines(), std::vector<std::string>{"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD"});
    EXPECT_EQ(output().lines(), std::vector<std::string>{"ok ü"});
}

// A full list keeps its newest lines under a first line that says how many
// went before them; selection, copy, save and clear go on with what it shows.
TEST_F(lists_test, a_full_list_keeps_its_newest_lines_under_a_drop_note)
{
    errors().keep_newest(3);
    for (int i = 1; i <= 4; ++i)
        log_error("line %d", i);
    const std::vector<std::string> shown{"(1 earlier line dropped; the list keeps the newest 3)", "line 2", "line 3",
                                         "line 4"};
    EXPECT_EQ(errors().lines(), shown);
    gui_session::pump();
    ASSERT_EQ(errors().GetItemCount(), 4);
    for (long row = 0; row < 4; ++row)
        EXPECT_EQ(errors().GetItemText(row).utf8_string(), shown[size_t(row)]);
    EXPECT_GE(errors().GetTopItem() + errors().GetCountPerPage(), 4) << "the newest line in view";

    // A selected line stays selected while older lines leave; once it left, copy takes all.
    errors().Select(3);
    log_error("line 5");
    list_command(errors(), cmd_copy_list);
    EXPECT_EQ(clipboard_text(), "line 4\n");
    log_error("line 6");
    log_error("line 7");
    list_command(errors(), cmd_copy_list);
    EXPECT_EQ(clipboard_text(), "(4 earlier lines dropped; the list keeps the newest 3)\nline 5\nline 6\nline 7\n");

    file_answers_ = {folder_.file("errors.txt")};
    list_command(errors(), cmd_save_list);
    EXPECT_EQ(read_file_bytes(folder_.file("errors.txt")),
              "(4 earlier lines dropped; the list keeps the newest 3)\r\nline 5\r\nline 6\r\nline 7\r\n");

    // Clear forgets the dropped lines and the selection too.
    errors().Select(1);
    list_command(errors(), cmd_clear_list);
    log_error("after");
    EXPECT_EQ(errors().lines(), std::vector<std::string>{"after"});
    list_command(errors(), cmd_copy_list);
    EXPECT_EQ(clipboard_text(), "after\n");
    EXPECT_EQ(errors().GetItemCount(), 1);
}

// A burst of lines on the window thread (an import that reports every tag) does
// not leave the list unpainted until it ends: the list shows how far it got.
TEST_F(lists_test, a_long_burst_of_lines_is_painted_while_it_lasts)
{
    int paints = 0;
    for (wxWindow* child : errors().GetChildren())
        child->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
            ++paints;
            event.Skip();
        });
    frame().auxiliary().show_errors();
    gui_session::pump();
    paints = 0;
    // No event is handled meanwhile; the bound only ends a burst that is never painted.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int lines = 0;
    while (paints == 0 && std::chrono::steady_clock::now() < give_up)
        log_error("ua_s.data tag with addr %d does not exists, fake tag has been created", ++lines);
    EXPECT_GT(paints, 0) << lines << " lines";
    EXPECT_GE(errors().GetTopItem() + errors().GetCountPerPage(), int(errors().GetCount())) << "the newest line in view";
}

// A burst of Errors lines brings their tab forward once: the keyboard stays
// where the user was, never sent to the tabs and back for each line. A tab the
// user picks meanwhile gives way to Errors at the next line.
TEST_F(lists_test, a_burst_of_errors_brings_the_tab_forward_once)
{
    wxAuiNotebook& tabs = frame().auxiliary().tabs();
    tabs.SetSelection(size_t(tabs.GetPageIndex(&output())));
    module_tree_ctrl& producers = tree(tree_side::producer);
    producers.SetFocus();
    gui_session::pump();
    ASSERT_EQ(wxWindow::FindFocus(), &producers);
    int focus_lost = 0;
    producers.Bind(wxEVT_KILL_FOCUS, [&focus_lost](wxFocusEvent& event) {
        ++focus_lost;
        event.Skip();
    });
    for (int line = 0; line < 200; ++line) {
        log_error("ua_s.data tag with addr %d does not exists, fake tag has been created", line);
        gui_session::pump(1);
    }
    EXPECT_EQ(tabs.GetSelection(), tabs.GetPageIndex(&errors()));
    EXPECT_LE(focus_lost, 1);
    EXPECT_EQ(wxWindow::FindFocus(), &producers);

    tabs.SetSelection(size_t(tabs.GetPageIndex(&output())));
    log_error("one more");
    EXPECT_EQ(tabs.GetSelection(), tabs.GetPageIndex(&errors()));
}

} // namespace
