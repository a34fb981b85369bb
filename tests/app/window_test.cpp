// The main window on the example configuration: what it shows, selecting,
// editing and saving, re-opening, unsaved edits, recent files and New.
#include <algorithm>
#include <cerrno>

#include <wx/aui/framemanager.h>
#include <wx/aui/dockart.h>
#include <wx/config.h>
#include <wx/menu.h>

#include "app/connection_link.h"
#include "app/grid_view.h"
#include "connection/root_connection.h"
#include "model/module.h"
#include "model/xml/whole_file_faults.h"
#include "modules/roots/root_producer.h"
#include "grid/pixels.h"
#include "window_fixture.h"

namespace {

// A rectangle of a child window in the frame's client coordinates.
CRect rect_in_frame(wxWindow& frame, wxWindow& child, wxRect rect)
{
    // Converts the child's rectangle into the frame's client coordinates: both points go to screen
    // coordinates and the frame's client origin is subtracted. For example, if the child's point
    // (5, 8) lies at screen (305, 408) and the frame's client origin lies at screen (100, 200),
    // the origin becomes (205, 208). A 40×20 rect then becomes CRect(205, 208, 245, 228).
    wxPoint origin = child.ClientToScreen(rect.GetPosition()) - frame.ClientToScreen(wxPoint(0, 0));
    return CRect(origin.x, origin.y, origin.x + rect.width, origin.y + rect.height);
}

// Reports whether any line contains part as a substring, not whether a line equals it. An empty
// list gives false.
bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

TEST_F(window_test, the_example_opens_with_its_tree_and_the_files_read)
{
    ASSERT_TRUE(start_on_example());
    EXPECT_EQ(frame().GetTitle().utf8_string(), "Brimlet " + conf_path());
    EXPECT_EQ(tree(tree_side::producer).child_texts(0),
              (std::vector<std::string>{"CONNECTION", "GATEWAY", "PRODUCERS"}));
    EXPECT_EQ(tree(tree_side::producer).child_texts(root_producer()->item()),
              (std::vector<std::string>{"FAKE", "ver_m", "total_m", "substation"}));
    EXPECT_EQ(tree(tree_side::consumer).child_texts(root_consumer()->item()),
              (std::vector<std::string>{"EMPTY_CONSUMER", "scada"}));
    const std::vector<std::string> output = frame().auxiliary().output().lines();
    // On failure the line count is printed, which shows whether the Output list was empty or only
    // lacked this line.
    EXPECT_TRUE(contains(output, "open file " + folder_.file("substation.xml"))) << output.size();
    EXPECT_TRUE(contains(output, "open file " + folder_.file("scada.xml")));
    EXPECT_TRUE(frame().auxiliary().errors().lines().empty());

    // What the screen shows: every tree item's text and the Output lines are drawn.
    std::optional<pixel_image> shot = gui_session::screenshot(&frame());
    ASSERT_TRUE(shot);
    // All six texts are looked up in both trees, so a text that belongs to the other tree is
    // simply skipped below.
    for (tree_side side : {tree_side::producer, tree_side::consumer}) {
        wxTreeCtrl& t = tree(side);
        for (const char* text : {"CONNECTION", "GATEWAY", "PRODUCERS", "substation", "CONSUMERS", "scada"}) {
            wxTreeItemId id = find_item(t, text);
            if (!id.IsOk())
                continue;
            wxRect rect;
            ASSERT_TRUE(t.GetBoundingRect(id, rect, true)) << text;
            // The screenshot region of each item's text rectangle must hold something besides the
            // white given here, which the test takes as the text having been drawn.
            EXPECT_FALSE(ink_in(*shot, rect_in_frame(frame(), t, rect), RGB(255, 255, 255)).empty()) << text;
        }
    }
    COutputList& list = frame().auxiliary().output();
    const CRect list_rect = rect_in_frame(frame(), list, wxRect(list.GetClientSize()));
    // A bare "not empty" would pass on a stray pixel, so the Output list must show more than 100
    // units of ink.
    EXPECT_GT(ink_in(*shot, list_rect, RGB(255, 255, 255)).count, 100);
    // Below the last consumer the tree is empty.
    wxTreeCtrl& consumers = tree(tree_side::consumer);
    wxRect last;
    ASSERT_TRUE(consumers.GetBoundingRect(find_item(consumers, "scada"), last));
    // The band starts 10 pixels under the last consumer item and is 30 pixels high. It is 20
    // pixels narrower than the tree's client width. Any ink there would mean rows were drawn where
    // the tree should be empty.
    wxRect below(0, last.GetBottom() + 10, consumers.GetClientSize().x - 20, 30);
    EXPECT_TRUE(ink_in(*shot, rect_in_frame(frame(), consumers, below), RGB(255, 255, 255)).empty());
}

TEST_F(window_test, selecting_a_module_shows_its_rows)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("substation"));
    EXPECT_EQ(frame().properties().caption(), "Properties substation");
    // The caption is checked twice: once as the properties pane reports it, and once as the pane
    // manager stores it for the docked pane.
    EXPECT_EQ(frame().panes().GetPane(&frame().properties()).caption.utf8_string(), "Properties substation");
    wxPGProperty* name = property("Name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->GetValueAsString().utf8_string(), "substation");
    EXPECT_TRUE(property("File name"));

    // The consumer tree shows its own node; back in the producer tree, its last node returns.
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    EXPECT_EQ(frame().properties().caption(), "Properties scada");
    // Focusing the producer tree and pumping events is what makes the window switch the page back.
    // No selection call is made here.
    tree(tree_side::producer).SetFocus();
    gui_session::pump();
    EXPECT_EQ(frame().properties().caption(), "Properties substation");
    name = property("Name");  // the page was built anew: the earlier row is gone
    ASSERT_TRUE(name);

    std::optional<pixel_image> shot = gui_session::screenshot(&frame());
    ASSERT_TRUE(shot);
    wxPropertyGrid& grid = frame().properties().grid();
    // Passing the same property as first and last yields the rectangle of that single row.
    wxRect row = grid.GetPropertyRect(name, name);
    EXPECT_FALSE(ink_in(*shot, rect_in_frame(frame(), grid, row), RGB(255, 255, 255)).empty());
}

TEST_F(window_test, a_changed_property_is_saved_and_nothing_else_changes)
{
    ASSERT_TRUE(start_on_example());
    // All files of the folder are snapshotted before the edit, so the test can prove that only one
    // of them changed.
    const auto before = folder_bytes();
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(property("port"));
    // The unmodified flag is checked before the edit, so the later true can only come from the
    // port change.
    EXPECT_FALSE(document().modified());
    ASSERT_TRUE(edit_property("port", "2405"));
    EXPECT_TRUE(document().modified());

    menu(cmd_file_save);
    EXPECT_FALSE(document().modified());
    auto after = folder_bytes();
    std::string expected = before.at("substation.xml");
    const std::string old_text = "ip_address=\"192.168.10.21\" port=\"2404\"";
    // The old attribute text must be found before replace is used. Otherwise find would return
    // npos and replace would throw instead of failing the test.
    ASSERT_NE(expected.find(old_text), std::string::npos);
    expected.replace(expected.find(old_text), old_text.size(), "ip_address=\"192.168.10.21\" port=\"2405\"");
    EXPECT_EQ(after.at("substation.xml"), expected);
    // With the edited file removed from both maps, the remaining files must be byte-identical to
    // the snapshot.
    after.erase("substation.xml");
    auto unchanged = before;
    unchanged.erase("substation.xml");
    EXPECT_EQ(after, unchanged);
}

TEST_F(window_test, opening_the_open_file_reads_it_again)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(edit_property("port", "9999"));
    // The replies are queued before the menu command. The save question gets "no" and the file
    // dialog gets the current path, so nothing blocks.
    save_answers_ = {save_changes_answer::no};
    file_answers_ = {conf_path()};
    menu(cmd_file_open);
    // Exactly one question is expected: the save prompt raised by the unsaved port edit.
    EXPECT_EQ(questions_, std::vector<std::string>{"Save changes?"});
    ASSERT_EQ(file_dialogs_.size(), 1u);
    // The file dialog must propose the configuration that is already open.
    EXPECT_EQ(file_dialogs_[0].proposed, conf_path());
    EXPECT_FALSE(document().modified());
    // Because the answer was "no", the edited port never reached disk, and re-opening shows the
    // value from the example file.
    EXPECT_EQ(read_file_bytes(folder_.file("substation.xml")), example_file("substation.xml"));
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(property("port"));
    EXPECT_EQ(property("port")->GetValueAsString().utf8_string(), "2404");
}

// Every way of dropping the document asks first; Cancel keeps everything.
TEST_F(window_test, unsaved_edits_are_asked_about_and_cancel_keeps_them)
{
    struct action {
        const char* what;
        std::function<void()> run;
    };
    const action actions[] = {
        {"File > New", [this] { menu(cmd_file_new); }},
        {"File > Open", [this] { file_answers_ = {conf_path()}; menu(cmd_file_open); }},
        {"a recent file", [this] { menu(cmd_recent_file); }},
        {"Close config", [this] { menu(cmd_close_config); }},
        {"closing the window", [this] { EXPECT_FALSE(close_window()); }},
    };
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(edit_property("port", "1111"));
    // Each action starts from the same state. The question log and the file replies are cleared,
    // and the save prompt is answered with cancel. Only the Open action supplies a file path.
    for (const action& a : actions) {
        SCOPED_TRACE(a.what);
        questions_.clear();
        file_answers_.clear();
        save_answers_ = {save_changes_answer::cancel};
        a.run();
        EXPECT_EQ(questions_, std::vector<std::string>{"Save changes?"});
        // For the window-closing action, the frame must still exist, because cancel refused the
        // close.
        ASSERT_TRUE(main_frame());
        EXPECT_TRUE(document().modified());
        EXPECT_TRUE(document().is_open());
        EXPECT_EQ(document().path(), conf_path());
        ASSERT_TRUE(select_node("host1"));
        EXPECT_EQ(property("port")->GetValueAsString().utf8_string(), "1111");
    }
    // After all five cancelled actions, the module file on disk is still the example's.
    EXPECT_EQ(folder_bytes().at("substation.xml"), example_file("substation.xml"));

    // Yes saves first, then goes on.
    questions_.clear();
    save_answers_ = {save_changes_answer::yes};
    // The same port edit is still pending, so answering yes must write port 1111 before the window
    // closes.
    EXPECT_TRUE(close_window());
    EXPECT_EQ(questions_, std::vector<std::string>{"Save changes?"});
    EXPECT_NE(read_file_bytes(folder_.file("substation.xml")).find("port=\"1111\""), std::string::npos);
}

TEST_F(window_test, closing_without_edits_asks_nothing)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("substation"));
    // Selecting a node is not an edit, so closing must ask nothing and must leave the files
    // untouched.
    EXPECT_TRUE(close_window());
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(folder_bytes().at("substation.xml"), example_file("substation.xml"));
}

TEST_F(window_test, the_recent_file_list_keeps_four_and_survives_a_restart)
{
    std::vector<std::string> paths;
    // Each configuration gets its own folder because every one is named gateway.conf. Only the
    // directory makes the five paths differ.
    for (int i = 0; i < 5; ++i) {
        const std::string name = "config" + std::to_string(i);
        std::filesystem::create_directory(folder_.path() / name);
        paths.push_back(folder_.write(name + "/gateway.conf", default_gateway_conf_text));
    }
    ASSERT_TRUE(start({paths[0]}));
    // Opening paths 1 to 4 after starting on path 0 gives five opens in all, one more than the
    // list is expected to keep.
    for (int i = 1; i < 5; ++i) {
        file_answers_ = {paths[i]};
        menu(cmd_file_open);
        EXPECT_EQ(document().path(), paths[i]);
    }
    auto recent = [this] {
        std::vector<std::string> files;
        for (size_t i = 0; i < frame().recent_files().GetCount(); ++i)
            files.push_back(frame().recent_files().GetHistoryFile(i).utf8_string());
        return files;
    };
    // The newest file comes first and only four are kept. After opening 0, 1, 2, 3, 4 the list
    // reads 4, 3, 2, 1, and path 0 has dropped off.
    const std::vector<std::string> expected = {paths[4], paths[3], paths[2], paths[1]};
    EXPECT_EQ(recent(), expected);
    // An arbitrary look value is set so the restart can show it was stored and read back.
    frame().set_look(217);
    ASSERT_TRUE(close_window());
    // The profile file holds the values under their names.
    EXPECT_EQ(profile().Read("Recent File List/File1", wxString()).utf8_string(), paths[4]);
    EXPECT_EQ(profile().Read("Recent File List/File4", wxString()).utf8_string(), paths[1]);
    // Only four entries exist, so a fifth key must be absent.
    EXPECT_FALSE(profile().HasEntry("Recent File List/File5"));
    EXPECT_EQ(profile().ReadLong("ApplicationLook", 0), 217);
    // The profile is closed before the second start.
    close_profile();

    ASSERT_TRUE(start({}));
    EXPECT_EQ(recent(), expected);
    EXPECT_EQ(frame().look(), 217);
    EXPECT_FALSE(document().is_open());
    // A recent file opens (and goes to the top); the same path re-reads from disk.
    menu(cmd_recent_file + 2);
    EXPECT_EQ(document().path(), paths[2]);
    EXPECT_TRUE(document().is_open());
    EXPECT_EQ(recent().front(), paths[2]);
    EXPECT_EQ(recent().size(), 4u);
}

TEST_F(window_test, a_recent_file_that_is_gone_leaves_the_list)
{
    ASSERT_TRUE(start_on_example());
    std::filesystem::create_directory(folder_.path() / "other");
    const std::string other = folder_.write("other/gateway.conf", default_gateway_conf_text);
    file_answers_ = {other};
    menu(cmd_file_open);
    std::filesystem::remove(conf_path());
    // After opening other, the list is other followed by the example's path. Offset 1 therefore
    // picks the deleted configuration, which must fail with a message and leave only other in the
    // list.
    menu(cmd_recent_file + 1);
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot open file " + conf_path()});
    EXPECT_EQ(document().path(), other);
    EXPECT_EQ(frame().recent_files().GetCount(), 1u);
}


TEST_F(window_test, new_asks_as_the_configuration_folder_requires)
{
    // The window's own CONNECTION node has no ID typed yet: nothing is created.
    ASSERT_TRUE(start({}));
    // The Errors list is checked empty first, so the message after New is known to come from New.
    EXPECT_TRUE(frame().auxiliary().errors().lines().empty());
    menu(cmd_file_new);
    EXPECT_EQ(frame().auxiliary().errors().lines(), std::vector<std::string>{"CONNECTION.ID is empty, specify it!"});
    EXPECT_FALSE(document().is_open());

    // A connection is now supplied for the configuration folder, but its typed ID is still empty.
    // The same error repeats, and back() reads the newest line because the errors accumulate.
    test_connection connection(folder_.path().string());
    menu(cmd_file_new);
    EXPECT_EQ(frame().auxiliary().errors().lines().back(), "CONNECTION.ID is empty, specify it!");

    // With an ID typed, New creates the ID's folder and writes the default gateway.conf, asking
    // nothing.
    connection.typed_id = "0001";
    menu(cmd_file_new);
    const std::string path = folder_.file("0001/gateway.conf");
    EXPECT_TRUE(questions_.empty());
    EXPECT_TRUE(document().is_open());
    EXPECT_EQ(document().path(), path);
    EXPECT_EQ(frame().GetTitle().utf8_string(), "Brimlet " + path);
    EXPECT_EQ(read_file_bytes(path), default_gateway_conf_text);

    // The file exists now: No opens it as it is.
    folder_.write("0001/gateway.conf", "[corlex]\nlog_level = error\n");
    // The single yes/no reply is "no": keep the existing file and open it.
    yes_no_answers_ = {false};
    menu(cmd_file_new);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], "gateway.conf already exist in " + folder_.file("0001") +
                                 ", do you want to clear it(\"yes\")? If \"no\", then existing config will be opened");
    EXPECT_EQ(read_file_bytes(path), "[corlex]\nlog_level = error\n");
    EXPECT_TRUE(document().is_open());
}

TEST_F(window_test, the_connection_page_takes_the_controller_and_new_creates_its_folder_in_the_data_folder)
{
    // The third argument of 1 overwrites any existing XDG_DATA_HOME. New is then expected to
    // create its folder under data/brimlet/<ID>.
    setenv("XDG_DATA_HOME", folder_.file("data").c_str(), 1);
    ASSERT_TRUE(start({}));
    ASSERT_TRUE(select_node("CONNECTION"));
    // The label is written as "Controller's ID " with a trailing space, and properties are looked
    // up by this exact label, so the space matters.
    for (const char* label : {"Connection method", "Controller's ID ", "User", "Password", "Scanned Nodes",
                              "Get state (click to refresh)", "Starting (click button)", "Stopping (click button)"})
        EXPECT_NE(property(label), nullptr) << label;
    EXPECT_EQ(property("Connection method")->GetValueAsString().utf8_string(), "Manualy set ID");
    ASSERT_TRUE(edit_property("Controller's ID ", "0001"));
    ASSERT_TRUE(edit_property("User", "admin"));
    ASSERT_TRUE(edit_property("Password", "secret"));
    root_connection_c* node = connection_node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->typed_id, "0001");
    EXPECT_EQ(node->user_name, "admin");
    EXPECT_EQ(node->password, "secret");

    menu(cmd_file_new);
    // Typing ID, user and password changed the connection node only, so New raises no save
    // question.
    EXPECT_TRUE(questions_.empty()); // the device settings are no unsaved edit
    const std::string path = folder_.file("data/brimlet/0001/gateway.conf");
    EXPECT_TRUE(document().is_open());
    EXPECT_EQ(document().path(), path);
    EXPECT_EQ(read_file_bytes(path), default_gateway_conf_text);
    // The window is stopped before the environment variable is removed.
    stop();
    unsetenv("XDG_DATA_HOME");
}

TEST_F(window_test, the_command_line_decides_what_opens)
{
    // No argument: the window with the fixed nodes and no configuration, nothing asked or created.
    ASSERT_TRUE(start({}));
    EXPECT_FALSE(document().is_open());
    // With no configuration open, only the three fixed producers appear, and no substation node is
    // shown.
    EXPECT_EQ(tree(tree_side::producer).child_texts(root_producer()->item()),
              (std::vector<std::string>{"FAKE", "ver_m", "total_m"}));
    EXPECT_TRUE(questions_.empty());
    stop();

    // A file that cannot be opened ends the program at once.
    EXPECT_FALSE(start({folder_.file("none/gateway.conf")}));
    EXPECT_EQ(main_frame(), nullptr);

    // A bad gateway.conf opens the window with no configuration and the parser's report.
    folder_.write("bad.conf", "[corlex]\nlog_level = info\nlog_level = debug\n");
    ASSERT_TRUE(start({folder_.file("bad.conf")}));
    EXPECT_FALSE(document().is_open());
    ASSERT_EQ(frame().auxiliary().errors().lines().size(), 1u);
    // rfind with position 0 only matches at the start, so this checks that the single error line
    // begins with the parser's prefix.
    EXPECT_EQ(frame().auxiliary().errors().lines()[0].rfind("Exception in parse_config: ", 0), 0u);
    EXPECT_EQ(tree(tree_side::producer).child_texts(root_producer()->item()).size(), 3u);
}

TEST_F(window_test, a_module_file_that_fails_is_listed_and_the_rest_opens)
{
    folder_.write("gateway.conf", example_file("gateway.conf") + "");
    // Removing scada.xml makes the consumer module fail to load, while the substation module still
    // opens.
    std::filesystem::remove(folder_.file("scada.xml"));
    ASSERT_TRUE(start_on_example());
    EXPECT_TRUE(document().is_open());
    EXPECT_FALSE(frame().auxiliary().errors().lines().empty());
    EXPECT_TRUE(find_item(tree(tree_side::producer), "substation").IsOk());
    EXPECT_FALSE(find_item(tree(tree_side::consumer), "scada").IsOk());
}

} // namespace

namespace {

// A gateway.conf of random bytes: its parse message shows (invalid bytes replaced)
// and the Errors tab, the first tab, comes to the front.
TEST_F(window_test, a_failed_open_shows_its_message_on_the_errors_tab)
{
    ASSERT_TRUE(start_on_example());
    // Tab order matters here: Errors is page 0 and Output is page 1.
    wxAuiNotebook& tabs = frame().auxiliary().tabs();
    ASSERT_EQ(tabs.GetPageText(0), "Errors");
    EXPECT_EQ(tabs.GetPageText(1), "Output");
    EXPECT_EQ(tabs.GetSelection(), 1) << "the window opens on the files read";
    EXPECT_TRUE(frame().auxiliary().errors().lines().empty());

    std::string random_bytes = "[corlex.producer_level]\n";
    for (int i = 0; i < 64; ++i)
        random_bytes += char((i * 97 + 13) & 0xff);
    const std::string broken = folder_.write("broken.conf", random_bytes);
    file_answers_ = {broken};
    menu(cmd_file_open);
    const std::vector<std::string> errors = frame().auxiliary().errors().lines();
    ASSERT_FALSE(errors.empty());
    for (const std::string& line : errors) {
        EXPECT_FALSE(line.empty());
        // Round-tripping through wxString must leave each line unchanged, which means every error
        // line is valid UTF-8.
        EXPECT_TRUE(wxString::FromUTF8(line).utf8_string() == line) << "valid UTF-8 all through";
    }
    // The first error line must contain the replacement sequence, which shows that the invalid
    // bytes were replaced rather than dropped.
    EXPECT_NE(errors.front().find("\xEF\xBF\xBD"), std::string::npos) << errors.front();
    // After the failed open, the Errors tab is the one selected.
    EXPECT_EQ(tabs.GetSelection(), 0);

    // What the screen shows: the Errors list with its line drawn.
    std::optional<pixel_image> shot = frame_shot("errors_after_failed_open");
    ASSERT_TRUE(shot);
    COutputList& list = frame().auxiliary().errors();
    ASSERT_TRUE(list.IsShownOnScreen());
    EXPECT_GT(ink_in(*shot, rect_in_frame(frame(), list, wxRect(list.GetClientSize())), RGB(255, 255, 255)).count, 100);
}

// A save that fails says so on the Errors tab, which comes forward with its pane.
TEST_F(window_test, a_failed_save_brings_the_errors_tab_forward)
{
    ASSERT_TRUE(start_on_example());
    // The auxiliary pane is hidden first, so the failed save has to bring the pane back as well as
    // the tab.
    menu(cmd_pane_auxiliary);
    ASSERT_FALSE(frame().auxiliary().IsShownOnScreen());
    {
        // While this scope lives, writing gateway.conf fails with ENOSPC. The braces end the fault
        // before the checks run.
        whole_file_fault_scope full("gateway.conf", whole_file_step::write, ENOSPC);
        menu(cmd_file_save);
    }
    EXPECT_EQ(frame().auxiliary().errors().lines(),
              std::vector<std::string>{"can't save " + conf_path() +
                                       ": No space left on device; no file of the configuration was changed"});
    EXPECT_TRUE(frame().auxiliary().IsShownOnScreen());
    EXPECT_EQ(frame().auxiliary().tabs().GetSelection(), 0);
    EXPECT_TRUE(frame().auxiliary().errors().IsShownOnScreen());
}

// Filling the grid leaves the focus in the tree: the arrow keys walk on from node to node.
TEST_F(window_test, arrow_keys_walk_through_the_module_trees)
{
    ASSERT_TRUE(start_on_example());
    module_tree_ctrl& producers = tree(tree_side::producer);
    ASSERT_TRUE(select_node("PRODUCERS"));
    // Each Down press must move the selection one node further and leave the keyboard focus in the
    // tree, even after the grid is refilled.
    for (const char* expected : {"FAKE", "ver_m", "total_m", "substation", "host1"}) {
        ASSERT_TRUE(xkeys({"Down"}));
        ASSERT_TRUE(producers.GetSelection().IsOk());
        EXPECT_EQ(producers.GetItemText(producers.GetSelection()).utf8_string(), expected);
        EXPECT_EQ(wxWindow::FindFocus(), &producers);
    }
    // The last node reached is host1, and its four tag rows fill the producer grid.
    EXPECT_EQ(frame().view().grid(tree_side::producer).GetRowCount(), 4) << "host1's tags show";
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    ASSERT_TRUE(xkeys({"Up"}));
    EXPECT_EQ(tree(tree_side::consumer).GetItemText(tree(tree_side::consumer).GetSelection()).utf8_string(),
              "EMPTY_CONSUMER");
    ASSERT_TRUE(xkeys({"Down"}));
    EXPECT_EQ(tree(tree_side::consumer).GetItemText(tree(tree_side::consumer).GetSelection()).utf8_string(), "scada");
    // Selecting scada again fills the consumer grid with six rows.
    EXPECT_EQ(frame().view().grid(tree_side::consumer).GetRowCount(), 6);
}

// Every pane has its View item; a pane closed with the [x] of its caption comes back
// through it, also after a restart.
TEST_F(window_test, view_items_show_and_hide_every_pane_across_a_restart)
{
    ASSERT_TRUE(start_on_example());
    struct row {
        int command;
        wxWindow* pane;
    };
    const row rows[] = {{cmd_pane_modules, &frame().modules()},
                        {cmd_pane_auxiliary, &frame().auxiliary()},
                        {cmd_pane_properties, &frame().properties()}};
    for (const row& r : rows) {
        // Each View command toggles its pane. It is shown at start, hidden by the first command,
        // and shown again by the second.
        EXPECT_TRUE(r.pane->IsShownOnScreen()) << r.command;
        menu(r.command);
        EXPECT_FALSE(r.pane->IsShownOnScreen()) << r.command;
        // The frame's own record of the pane must agree with what is on screen.
        EXPECT_FALSE(frame().pane_shown(r.command));
        menu(r.command);
        EXPECT_TRUE(r.pane->IsShownOnScreen()) << r.command;
    }

    // The [x] at the right end of the Properties caption.
    const int caption = frame().panes().GetArtProvider()->GetMetric(wxAUI_DOCKART_CAPTION_SIZE);
    wxWindow& properties = frame().properties();
    // This is the top-right corner of the Properties client area, converted to frame client
    // coordinates.
    const wxPoint top_right = frame().ScreenToClient(properties.ClientToScreen(wxPoint(properties.GetSize().x, 0)));
    // The click lands half a caption height up and to the left of that corner, plus one pixel.
    // With a 20-pixel caption that is (-11, -11) from the corner.
    ASSERT_TRUE(click_at(frame(), top_right + wxPoint(-caption / 2 - 1, -caption / 2 - 1)));
    EXPECT_FALSE(properties.IsShownOnScreen());
    // Update-UI handlers are run now, so the menu's check mark reflects the pane just closed.
    frame().UpdateWindowUI(wxUPDATE_UI_RECURSE);
    wxMenuItem* item = frame().GetMenuBar()->FindItem(cmd_pane_properties);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->IsChecked());

    ASSERT_TRUE(close_window());
    ASSERT_TRUE(start_on_example());
    // The pane closed by its [x] stays closed across the restart.
    EXPECT_FALSE(frame().properties().IsShownOnScreen()) << "closed it stays";
    menu(cmd_pane_properties);
    EXPECT_TRUE(frame().properties().IsShownOnScreen());
    // The caption is plain "Properties" because no node is selected after the restart.
    EXPECT_EQ(frame().panes().GetPane(&frame().properties()).caption, "Properties");
}

TEST_F(window_test, the_properties_order_switches_and_returns)
{
    ASSERT_TRUE(start_on_example());
    EXPECT_EQ(frame().panes().GetPane(&frame().properties()).caption, "Properties") << "no node selected";
    ASSERT_TRUE(select_node("GATEWAY"));
    EXPECT_EQ(frame().properties().caption(), "Properties GATEWAY");
    auto labels = [this] {
        std::vector<std::string> out;
        wxPropertyGrid& grid = frame().properties().grid();
        // This iteration includes category rows, so grouped holds group labels as well as property
        // labels.
        for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
            out.push_back((*it)->GetLabel().utf8_string());
        return out;
    };
    const std::vector<std::string> grouped = labels();
    ASSERT_GT(grouped.size(), 3u);
    auto tool = [this] {
        // The sort tool is sent straight to the properties pane's event handler, and pumping lets
        // the page be rebuilt before it is read.
        wxCommandEvent event(wxEVT_TOOL, cmd_sort_alphabetic);
        frame().properties().GetEventHandler()->ProcessEvent(event);
        gui_session::pump();
    };
    // Alphabetical: the rows alone, sorted, without their groups.
    tool();
    std::vector<std::string> rows;
    wxPropertyGrid& grid = frame().properties().grid();
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        EXPECT_FALSE((*it)->IsCategory()) << (*it)->GetLabel();
        rows.push_back((*it)->GetLabel().utf8_string());
    }
    EXPECT_GT(rows.size(), 3u) << ::testing::PrintToString(rows);
    // The order is checked case-insensitively, with the same CmpNoCase comparison written out as a
    // predicate.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
        return wxString::FromUTF8(a).CmpNoCase(wxString::FromUTF8(b)) < 0;
    }));
    // Another node's rows come sorted too.
    ASSERT_TRUE(select_node("substation"));
    EXPECT_EQ(frame().panes().GetPane(&frame().properties()).caption, "Properties substation");
    std::vector<std::string> other;
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        EXPECT_FALSE((*it)->IsCategory());
        other.push_back((*it)->GetLabel().utf8_string());
    }
    // An empty or unchanged page would pass the order check.
    EXPECT_GT(other.size(), 3u) << ::testing::PrintToString(other);
    // The rows must differ from GATEWAY's, so that this proves a new page was built and sorted.
    EXPECT_NE(other, rows);
    EXPECT_TRUE(std::is_sorted(other.begin(), other.end(), [](const std::string& a, const std::string& b) {
        return wxString::FromUTF8(a).CmpNoCase(wxString::FromUTF8(b)) < 0;
    }));
    ASSERT_TRUE(select_node("GATEWAY"));
    // A second use of the tool switches back, and the labels must equal the original grouped list,
    // categories included.
    tool();
    EXPECT_EQ(labels(), grouped);
    // A module goes with its configuration: the caption names the node selected then.
    ASSERT_TRUE(select_node("substation"));
    // Closing the configuration while substation is selected takes that module away, so the
    // caption must no longer name it.
    menu(cmd_close_config);
    EXPECT_EQ(frame().panes().GetPane(&frame().properties()).caption.utf8_string(),
              selected_entry && selected_entry->name() ? "Properties " + *selected_entry->name() : "Properties");
    EXPECT_NE(frame().panes().GetPane(&frame().properties()).caption, "Properties substation");
    ASSERT_TRUE(frame().open_path(conf_path()));
    ASSERT_TRUE(select_node("GATEWAY"));
    // The GATEWAY settings are written to gateway.conf on save.
    ASSERT_TRUE(edit_property("check_interval", "75"));
    EXPECT_TRUE(document().modified());
    menu(cmd_file_save);
    // The setting must appear as a whole line of its own in gateway.conf.
    EXPECT_NE(read_file_bytes(conf_path()).find("\ncheck_interval = 75\n"), std::string::npos);
}

} // namespace

namespace {

TEST_F(window_test, a_refused_value_shows_the_stored_one_again)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(property("State tag address"));
    // The edit is refused, so the row must show the stored value again instead of the typed one.
    ASSERT_TRUE(edit_property("State tag address", "101")); // feeder1_breaker's address
    EXPECT_EQ(frame().auxiliary().errors().lines(), std::vector<std::string>{"Address 101 already in use"});
    EXPECT_EQ(property("State tag address")->GetValueAsString().utf8_string(), "0");
    menu(cmd_file_save);
    // Saving after the refused value must leave substation.xml exactly as in the example.
    EXPECT_EQ(read_file_bytes(folder_.file("substation.xml")), example_file("substation.xml"));
}

} // namespace
