// The main window as a user meets it across saves and restarts: files changed
// by other programs, the recent files, the frame's place and size, the status
// bar's lock keys, the title and the About box.
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <wx/config.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/grid_view.h"
#include "grid/ug_heading.h"
#include "platform/clipboard.h"
#include "support/window_manager.h"
#include "window_fixture.h"

namespace {

// Waits (bounded) until the condition holds, letting the window's events and timers run.
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 100; ++i) {
        if (condition())
            return true;
        gui_session::pump(2);
        wxMilliSleep(20);
    }
    return condition();
}

// The whole screen, kept in $BRIMLET_SHOTS (when set) to be looked at.
bool screen_shot(const std::string& name)
{
    const char* folder = std::getenv("BRIMLET_SHOTS");
    const std::string path = folder && *folder ? std::string(folder) + "/" + name + ".png"
                                               : std::filesystem::temp_directory_path().string() + "/brimlet-" +
                                                     std::to_string(getpid()) + "-" + name + ".png";
    const bool ok = std::system(("import -window root '" + path + "' 2>/dev/null").c_str()) == 0 &&
                    pixel_image::load_png(path).has_value();
    if (!folder || !*folder)
        std::remove(path.c_str());
    return ok;
}

// A left-button drag of the pointer from one point of a window to another.
bool drag_pointer(wxWindow& window, wxPoint from, wxPoint to)
{
    wxUIActionSimulator sim;
    bool ok = sim.MouseMove(window.ClientToScreen(from));
    gui_session::pump();
    ok = ok && sim.MouseDown();
    for (int step = 1; step <= 4; ++step) {
        gui_session::pump();
        ok = ok && sim.MouseMove(window.ClientToScreen(from + (to - from) * step / 4));
    }
    gui_session::pump();
    ok = ok && sim.MouseUp();
    gui_session::pump();
    return ok;
}

class frame_window_test : public window_test {
protected:
    void TearDown() override
    {
        window_test::TearDown();
        if (window_manager_ > 0) {
            kill(window_manager_, SIGTERM);
            waitpid(window_manager_, nullptr, 0);
        }
    }

    // The program's own start, without the fixture's fixed frame size.
    bool start_as_left(const std::vector<std::string>& args)
    {
        const bool running = start_up(args);
        gui_session::pump();
        return running;
    }

    // A window manager on the test display, for what only one can do (maximise).
    bool start_window_manager()
    {
        window_manager_ = ::start_window_manager();
        return window_manager_ > 0;
    }

    static bool pane_shown_on_screen(wxWindow& pane) { return pane.IsShownOnScreen(); }

    // The width the producer row's description pane has on the screen.
    int description_width() { return frame().view().description(tree_side::producer).GetSize().x; }

    pid_t window_manager_ = 0;
};

// Another program changed a module file. The save asks with the real message
// box, which names the file; No keeps the file and reads the configuration again.
TEST_F(frame_window_test, a_save_over_a_file_changed_on_disk_asks_naming_it)
{
    ASSERT_TRUE(start_on_example());
    const std::string outside = example_file("scada.xml") + "<!-- edited elsewhere -->\n";
    folder_.write("scada.xml", outside);
    const std::string conf_before = read_file_bytes(conf_path());

    // The real question on the screen: looked at, then answered No.
    test_prompts().yes_no = nullptr;
    bool shown = false, shot = false;
    pid_t answer = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        shown = std::system("xdotool search --onlyvisible --name '^brimlet$' >/dev/null 2>&1") == 0;
        shot = screen_shot("changed_on_disk_question");
        answer = spawn_child({"xdotool", "search", "--onlyvisible", "--name", "^brimlet$", "windowfocus", "--sync", "key",
                        "alt+n"});
    });
    timer.StartOnce(800);
    menu(cmd_file_save);
    if (answer > 0)
        waitpid(answer, nullptr, 0);
    EXPECT_TRUE(shown) << "a question was on the screen";
    EXPECT_TRUE(shot);

    EXPECT_EQ(read_file_bytes(folder_.file("scada.xml")), outside) << "the file on disk is kept";
    EXPECT_EQ(read_file_bytes(conf_path()), conf_before);
    EXPECT_TRUE(document().is_open()) << "read again from the files on disk";
    EXPECT_FALSE(document().modified());
}

// Started from the folder above with a relative path, the title and the recent
// list name the file absolutely, and the list opens it from any other folder.
TEST_F(frame_window_test, recent_files_and_the_title_name_absolute_paths)
{
    const std::filesystem::path before = std::filesystem::current_path();
    const std::filesystem::path folder = folder_.path();
    std::filesystem::current_path(folder.parent_path());
    const bool started = start({(folder.filename() / "gateway.conf").string()});
    std::filesystem::current_path("/");
    ASSERT_TRUE(started);
    EXPECT_EQ(frame().GetTitle().utf8_string(), "Brimlet " + conf_path());
    EXPECT_EQ(profile().Read("Recent File List/File1", wxString()).utf8_string(), conf_path());
    EXPECT_EQ(frame().recent_files().GetHistoryFile(0).utf8_string(), conf_path());
    wxMenuItem* entry = frame().GetMenuBar()->FindItem(frame().recent_files().GetBaseId());
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->GetItemLabelText().utf8_string().find(conf_path()), std::string::npos) << entry->GetItemLabelText();

    frame().open_recent(0);
    std::filesystem::current_path(before);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_TRUE(document().is_open());
    EXPECT_EQ(frame().recent_files().GetCount(), 1u);
}

// The frame comes back where and as large as it was left; the view's bars keep
// their shares, so a smaller window still shows the description pane.
TEST_F(frame_window_test, the_frame_and_the_views_bars_come_back_as_they_were_left)
{
    ASSERT_TRUE(start_on_example());
    const wxRect left(40, 30, 1180, 940);
    frame().SetSize(left);
    gui_session::pump();
    ASSERT_TRUE(select_node("host1"));
    grid_grid_view_c& view = frame().view();
    wxSplitterWindow& top = view.columns(tree_side::producer);
    const int width = top.GetClientSize().x;
    const int sash = top.GetSashSize() / 2;
    // The grid takes most of the wide window, the description a strip at its right.
    ASSERT_TRUE(drag_pointer(top, wxPoint(view.column_width() + sash, 60), wxPoint(width - 150, 60)));
    const double share = double(view.column_width()) / width;
    ASSERT_GT(share, 0.7);
    ASSERT_TRUE(close_window());

    ASSERT_TRUE(start_as_left({conf_path()}));
    EXPECT_EQ(frame().GetRect(), left);
    EXPECT_NEAR(double(frame().view().column_width()) / frame().view().columns(tree_side::producer).GetClientSize().x,
                share, 0.01);

    // Smaller: the description pane is still wide enough to read.
    frame().SetSize(wxRect(40, 30, 900, 640));
    gui_session::pump();
    EXPECT_GE(description_width(), 100) << "not a sliver";
    std::optional<pixel_image> shot = frame_shot("restart_smaller");
    ASSERT_TRUE(shot);
    ASSERT_TRUE(close_window());

    // A size no one works in is not taken: the frame keeps what its panes need
    // at their least, and comes back so; nor is kept where it pushed the bars.
    ASSERT_TRUE(start_as_left({conf_path()}));
    EXPECT_EQ(frame().GetSize(), wxSize(900, 640));
    frame().SetSize(wxRect(0, 0, 150, 100));
    gui_session::pump();
    const wxSize least = frame().GetSize();
    EXPECT_GE(least.x, 400);
    EXPECT_GE(least.y, 300);
    ASSERT_TRUE(close_window());
    ASSERT_TRUE(start_as_left({conf_path()}));
    EXPECT_EQ(frame().GetSize(), least);
    frame().SetSize(left);
    gui_session::pump();
    EXPECT_NEAR(double(frame().view().column_width()) / frame().view().columns(tree_side::producer).GetClientSize().x,
                share, 0.01);
}

// Hiding the side panes widens the view: the grid keeps its share of it, and
// comes back with that share, not as a strip.
TEST_F(frame_window_test, with_the_side_panes_hidden_the_grid_keeps_its_share)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    menu(cmd_pane_modules);
    menu(cmd_pane_properties);
    const double share = double(frame().view().column_width()) / frame().view().columns(tree_side::producer).GetClientSize().x;
    ASSERT_TRUE(close_window());

    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(start_as_left({conf_path()}));
        EXPECT_FALSE(pane_shown_on_screen(frame().modules()));
        wxSplitterWindow& top = frame().view().columns(tree_side::producer);
        EXPECT_GT(top.GetClientSize().x, 1000);
        EXPECT_NEAR(double(frame().view().column_width()) / top.GetClientSize().x, share, 0.01);
        EXPECT_GT(frame().view().column_width(), 300);
        ASSERT_TRUE(close_window());
    }
}

// Worked maximised, the program comes back maximised, and un-maximising through
// the window manager gives the size and place it had before.
TEST_F(frame_window_test, a_restart_after_working_maximised_comes_back_maximised)
{
    if (system("command -v openbox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no window manager to maximise with";
    ASSERT_TRUE(start_window_manager());
    ASSERT_TRUE(start_as_left({conf_path()}));
    const wxRect normal(60, 50, 900, 640);
    frame().SetSize(normal);
    ASSERT_TRUE(eventually([&] { return frame().GetRect() == normal; }));
    frame().Maximize(true);
    ASSERT_TRUE(eventually([this] { return frame().IsMaximized(); }));
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(close_window());

    ASSERT_TRUE(start_as_left({conf_path()}));
    EXPECT_TRUE(eventually([this] { return frame().IsMaximized(); }));
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_TRUE(eventually([&] { return frame().GetSize().x >= area.width - 20; }));
    ASSERT_TRUE(select_node("host1"));
    gui_session::pump();
    EXPECT_GE(description_width(), 100);
    std::optional<pixel_image> shot = frame_shot("restart_maximised");
    ASSERT_TRUE(shot);

    // The manager's own un-maximise: a double click on the title bar.
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.MouseMove(area.x + area.width / 2, std::max(area.y, frame().GetPosition().y) + 8));
    gui_session::pump();
    ASSERT_TRUE(sim.MouseDblClick());
    EXPECT_TRUE(eventually([this] { return !frame().IsMaximized(); }));
    EXPECT_TRUE(eventually([&] { return frame().GetSize() == normal.GetSize(); })) << frame().GetSize().x << "x"
                                                                                  << frame().GetSize().y;
    EXPECT_EQ(frame().GetPosition(), normal.GetPosition());
    EXPECT_TRUE(screen_shot("unmaximised_after_restart"));
    ASSERT_TRUE(close_window());

    // Not maximised, the manager shows the window where it was left.
    ASSERT_TRUE(start_as_left({conf_path()}));
    EXPECT_TRUE(eventually([&] { return frame().GetRect() == normal; }))
        << frame().GetPosition().x << "," << frame().GetPosition().y;
    EXPECT_FALSE(frame().IsMaximized());
}

// In alphabetical order every node's rows are laid out and drawn, not only
// the page that was shown when the order was switched.
TEST_F(frame_window_test, alphabetical_rows_are_laid_out_for_every_node_selected_after)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("GATEWAY"));
    wxCommandEvent event(wxEVT_TOOL, cmd_sort_alphabetic);
    frame().properties().GetEventHandler()->ProcessEvent(event);
    gui_session::pump();
    wxPropertyGrid& grid = frame().properties().grid();
    for (const char* node : {"CONNECTION", "substation", "host1", "GATEWAY"}) {
        SCOPED_TRACE(node);
        ASSERT_TRUE(select_node(node));
        gui_session::pump();
        std::vector<wxPGProperty*> rows;
        for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it)
            rows.push_back(*it);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_GE(grid.GetVirtualSize().y, int(rows.size()) * grid.GetRowHeight()) << "the rows' height is laid out";
        std::optional<pixel_image> shot = gui_session::screenshot(&grid);
        ASSERT_TRUE(shot);
        if (const char* folder = std::getenv("BRIMLET_SHOTS"); folder && *folder)
            shot->save_png(std::string(folder) + "/alphabetical_" + node + ".png");
        int top = 0;
        grid.CalcUnscrolledPosition(0, 0, nullptr, &top);
        int drawn = 0;
        for (wxPGProperty* row : rows) {
            const wxRect rect = grid.GetPropertyRect(row, row);
            const int y = rect.y - top + rect.height / 2;
            if (rect.IsEmpty() || y < 0 || y >= shot->height)
                continue;
            // The label's text: dark pixels across the row's middle line.
            bool text = false;
            for (int x = 0; x < std::min(shot->width, grid.GetSplitterPosition()) && !text; ++x) {
                const COLORREF pixel = shot->at(x, y);
                text = GetRValue(pixel) + GetGValue(pixel) + GetBValue(pixel) < 3 * 128;
            }
            drawn += text;
        }
        EXPECT_GE(drawn, 2) << "row labels drawn on the screen";
    }
    EXPECT_TRUE(frame_shot("alphabetical_on_another_node"));
}

// CAP and NUM follow the lock keys; no pane claims a Scroll Lock state it cannot read.
TEST_F(frame_window_test, the_status_bar_shows_the_lock_keys_as_they_stand)
{
    ASSERT_TRUE(start_on_example());
    wxStatusBar& bar = *frame().GetStatusBar();
    EXPECT_EQ(bar.GetFieldsCount(), 3);
    struct lock_case {
        const char* key;
        int pane;
        const char* text;
    };
    const lock_case cases[] = {{"Caps_Lock", 1, "CAP"}, {"Num_Lock", 2, "NUM"}};
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.key);
        const bool on = bar.GetStatusText(c.pane) == c.text;
        if (!on) {
            EXPECT_EQ(bar.GetStatusText(c.pane), "");
        }
        ASSERT_TRUE(xkeys({c.key}));
        EXPECT_TRUE(eventually([&] { return (bar.GetStatusText(c.pane) == c.text) != on; }))
            << "shows " << bar.GetStatusText(c.pane);
        ASSERT_TRUE(xkeys({c.key}));
        EXPECT_TRUE(eventually([&] { return (bar.GetStatusText(c.pane) == c.text) == on; }));
    }
}

// Lines that end in a line feed make one line of the list, not a line and an empty one.
TEST_F(frame_window_test, a_wrong_root_element_is_one_line_on_errors)
{
    folder_.write("substation.xml", "<iec_104_s><hosts/></iec_104_s>\n");
    ASSERT_TRUE(start_on_example());
    const std::vector<std::string> errors = frame().auxiliary().errors().lines();
    EXPECT_TRUE(std::find(errors.begin(), errors.end(), "Error: root element has wrong name") != errors.end())
        << errors.size();
    for (const std::string& line : errors)
        EXPECT_TRUE(!line.empty() && line.back() != '\n') << "[" << line << "]";
}

// A gateway.conf from an editor that writes a byte-order mark opens; one that
// fails to parse leaves a title that names nothing.
TEST_F(frame_window_test, the_title_names_only_an_open_configuration)
{
    ASSERT_TRUE(start_on_example());
    const std::string marked = folder_.write("marked.conf", "\xEF\xBB\xBF" + example_file("gateway.conf"));
    file_answers_ = {marked};
    menu(cmd_file_open);
    EXPECT_TRUE(document().is_open());
    EXPECT_TRUE(frame().auxiliary().errors().lines().empty()) << frame().auxiliary().errors().lines().front();
    EXPECT_EQ(frame().GetTitle().utf8_string(), "Brimlet " + marked);

    const std::string broken = folder_.write("broken.conf", "[corlex]\nlog_levle = info\n");
    file_answers_ = {broken};
    menu(cmd_file_open);
    EXPECT_FALSE(document().is_open());
    EXPECT_EQ(frame().GetTitle().utf8_string().find("broken.conf"), std::string::npos) << frame().GetTitle();
    EXPECT_EQ(frame().GetTitle().utf8_string().find("marked.conf"), std::string::npos) << frame().GetTitle();
}

// Help > About shows the box with an icon that is there to draw.
TEST_F(frame_window_test, the_about_box_shows_its_icon)
{
    ASSERT_TRUE(start_on_example());
    bool found = false, icon = false;
    std::optional<pixel_image> shot;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || dialog->GetTitle() != "About brimlet" || !dialog->IsModal())
                continue;
            found = true;
            for (wxWindow* child : dialog->GetChildren())
                if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child))
                    icon = bitmap->GetBitmap().IsOk() && bitmap->GetBitmap().GetWidth() >= 16;
            shot = gui_session::screenshot(dialog);
            const char* folder = std::getenv("BRIMLET_SHOTS");
            if (shot && folder && *folder)
                shot->save_png(std::string(folder) + "/about_box.png");
            dialog->EndModal(wxID_OK);
        }
    });
    timer.StartOnce(500);
    menu(cmd_app_about);
    EXPECT_TRUE(found);
    EXPECT_TRUE(icon);
    EXPECT_TRUE(shot);
}

// A toolkit assertion is a fault the program writes on Errors, as its own
// handler of them does: no box comes up whose answer could end the process, and
// the window goes on.
TEST_F(frame_window_test, a_toolkit_assertion_is_an_errors_line_and_no_box)
{
    ASSERT_TRUE(start_on_example());
    frame().auxiliary().errors().clear_lines();
    const wxAssertHandler_t before = wxSetAssertHandler(report_toolkit_assertion);
    // The trees hide their root, which therefore cannot be collapsed.
    module_tree_ctrl& consumers = tree(tree_side::consumer);
    consumers.Collapse(consumers.GetRootItem());
    gui_session::pump();
    wxSetAssertHandler(before);
    const std::vector<std::string> lines = frame().auxiliary().errors().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Toolkit assertion failed in ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("can't collapse hidden root"), std::string::npos) << lines[0];
    EXPECT_EQ(wxTopLevelWindows.GetCount(), 1u) << "a box came up";
    EXPECT_TRUE(select_node("scada", tree_side::consumer));
}

// A typed edit is never dropped: text typed into a tag cell or a Properties row
// and not confirmed with Enter, then an action that leaves the editor or reads
// the document. The value reaches the saved file, or "Save changes?" is asked
// and its answer honoured; a text the check refuses stays in its edit with its
// Errors line, as after Enter, and is no saved change. The window goes without
// a crash, also when it goes unasked while an editor holds typed text.
TEST_F(frame_window_test, a_typed_edit_is_saved_or_asked_about_whatever_comes_next)
{
    enum class editor { tag_name, port_row, empty_address };
    enum class action { tree_click, page_change, save, close_button, exit, new_file, open_file };
    const char* const editor_names[] = {"tag name", "port row", "empty address"};
    const char* const action_names[] = {"tree click", "Properties order", "Ctrl+S", "close button",
                                        "Exit", "Ctrl+N", "Ctrl+O"};
    const char* const answer_names[] = {"Yes", "No", "Cancel"};
    using answer = save_changes_answer;
    struct edit_case {
        editor in;
        action then;
        bool asked;
        answer given; // to "Save changes?"
        bool saved;
    };
    // In an order that reads the files again only where a row left edits behind.
    const edit_case cases[] = {
        {editor::tag_name, action::tree_click, false, answer::cancel, true},
        {editor::port_row, action::tree_click, false, answer::cancel, true},
        {editor::port_row, action::page_change, false, answer::cancel, true},
        {editor::tag_name, action::save, false, answer::cancel, true},
        {editor::port_row, action::save, false, answer::cancel, true},
        {editor::tag_name, action::open_file, true, answer::yes, true}, // then no file chosen
        {editor::port_row, action::open_file, true, answer::no, false},  // the same file chosen
        {editor::tag_name, action::new_file, true, answer::no, false},
        {editor::port_row, action::new_file, true, answer::yes, true},
        {editor::tag_name, action::exit, true, answer::cancel, false},
        {editor::port_row, action::close_button, true, answer::cancel, false},
        {editor::empty_address, action::save, false, answer::cancel, false},
        {editor::empty_address, action::close_button, true, answer::yes, false}, // the window stays
        // These close the window: the next row starts it again.
        {editor::tag_name, action::close_button, true, answer::yes, true},
        {editor::port_row, action::exit, true, answer::no, false},
    };
    const std::filesystem::path folder = folder_.path() / "full";
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(source_dir() + "/examples/full"))
        std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    const std::string conf = (folder / "gateway.conf").string();
    const std::string hmi = (folder / "hmi.xml").string();

    // Each step waits for what it is to do, not for the window to fall quiet.
    const auto click = [](wxWindow& window, const wxPoint& client) {
        wxUIActionSimulator sim;
        return sim.MouseMove(window.ClientToScreen(client)) && sim.MouseClick();
    };
    const auto selected = [](const std::string& name) {
        return selected_entry && selected_entry->name() && *selected_entry->name() == name;
    };
    const auto show = [&](const std::string& name) {
        module_tree_ctrl& consumers = tree(tree_side::consumer);
        const wxTreeItemId id = find_item(consumers, name);
        if (selected(name) || !id.IsOk())
            return id.IsOk();
        consumers.EnsureVisible(id);
        wxRect rect;
        return settled([&] {
                   return consumers.GetBoundingRect(id, rect, true) && rect.y >= 0 &&
                          rect.GetBottom() < consumers.GetClientSize().y;
               }) &&
               click(consumers, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)) &&
               settled([&] { return selected(name); });
    };
    // Types a text of its own into the editor, without Enter; the attribute the file would then hold.
    int typed = 0;
    const auto type_into = [&](editor in) -> std::string {
        const std::string number = std::to_string(++typed);
        wxTextCtrl* edit = nullptr;
        const auto typed_as = [&](std::vector<std::string> keys, const std::string& text, const std::string& attr) {
            return xdotool_sent(std::move(keys)) && settled([&] { return edit->GetValue().utf8_string() == text; })
                       ? attr + "=\"" + text + "\""
                       : "<not typed>";
        };
        if (in == editor::port_row) {
            wxPropertyGrid& rows = frame().properties().grid();
            wxPGProperty* port = property("port");
            const wxRect rect = port ? rows.GetPropertyRect(port, port) : wxRect();
            const wxPoint value = wxPoint(rows.GetSplitterPosition() + 20, rect.height / 2);
            if (!port || !click(rows, rows.CalcScrolledPosition(rect.GetPosition()) + value) || !settled([&] {
                    edit = dynamic_cast<wxTextCtrl*>(rows.GetEditorControl());
                    return edit && wxWindow::FindFocus() == edit;
                }))
                return "<no row editor>";
            return typed_as({"key", "ctrl+a", "type", "70" + number}, "70" + number, "port");
        }
        // The name gets a suffix; the address is emptied, which its check refuses.
        const bool name = in == editor::tag_name;
        const int col = name ? 1 : 2;
        tag_grid_c& consumers = grid(tree_side::consumer);
        consumers.SetTopRow(0);
        consumers.SetLeftCol(col);
        CRect cell;
        const auto middle = [&] { return wxPoint((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2); };
        if (consumers.QuickGetText(col, -1) != (name ? "name" : "addr") || consumers.GetCellRect(col, 0, &cell) != 0 ||
            !click(*consumers.m_CUGGrid->native(), middle()) ||
            !settled([&] { return consumers.GetCurrentCol() == col && consumers.GetCurrentRow() == 0; }) ||
            !xdotool_sent({"key", "space"}) || !settled([&] {
                edit = consumers.m_editInProgress ? dynamic_cast<wxTextCtrl*>(consumers.m_editCtrl->native()) : nullptr;
                return edit && wxWindow::FindFocus() == edit;
            }))
            return "<no cell edit>";
        if (name) {
            const std::string text = edit->GetValue().utf8_string() + "_" + number;
            return typed_as({"key", "End", "type", "_" + number}, text, "name");
        }
        return typed_as({"key", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}, "", "addr");
    };

    for (const edit_case& c : cases) {
        SCOPED_TRACE(std::string(editor_names[int(c.in)]) + ", " + action_names[int(c.then)] +
                     (c.asked ? std::string(", ") + answer_names[int(c.given)] : std::string()));
        if (!main_frame()) {
            ASSERT_TRUE(start({conf}));
        } else if (!document().is_open() || document().modified() || grid(tree_side::consumer).m_editInProgress ||
                   frame().properties().grid().IsEditorsValueModified()) {
            document().set_modified(false);
            ASSERT_TRUE(frame().open_path(conf));
        }
        ASSERT_FALSE(document().modified());
        const std::string before = read_file_bytes(hmi);
        ASSERT_TRUE(show("hmi"));
        const std::string value = type_into(c.in);
        ASSERT_NE(value.front(), '<') << value;
        ASSERT_EQ(before.find(value), std::string::npos) << value;
        questions_.clear();
        save_answers_ = {c.given};
        frame().auxiliary().errors().clear_lines();
        const bool refused = c.in == editor::empty_address;
        const auto error_said = [&] { return !frame().auxiliary().errors().lines().empty(); };
        const auto ctrl = [&](const char* key, const std::function<bool()>& done) {
            return xdotool_sent({"key", std::string("ctrl+") + key}) && settled(done);
        };
        const auto asked = [&] { return !questions_.empty(); };
        switch (c.then) {
        case action::tree_click:
            EXPECT_TRUE(show("scada"));
            EXPECT_TRUE(ctrl("s", [&] { return !document().modified(); }));
            break;
        case action::page_change: {
            // The rows shown again in another order, then saved from the menu.
            wxCommandEvent tool(wxEVT_TOOL, cmd_sort_alphabetic);
            frame().properties().GetEventHandler()->ProcessEvent(tool);
            menu(cmd_file_save);
            break;
        }
        case action::save:
            EXPECT_TRUE(ctrl("s", [&] {
                return refused ? error_said()
                               : !document().modified() && !grid(tree_side::consumer).m_editInProgress &&
                                     !frame().properties().grid().IsEditorsValueModified();
            }));
            break;
        // The window manager's close button asks the frame to close, as Close() does.
        case action::close_button: frame().Close(); break;
        case action::exit: menu(cmd_app_exit); break;
        case action::new_file: EXPECT_TRUE(ctrl("n", asked)); break;
        case action::open_file:
            file_answers_ = {c.given == answer::no ? std::optional<std::string>(conf) : std::nullopt};
            EXPECT_TRUE(ctrl("o", asked));
            break;
        }
        const bool closed = (c.then == action::close_button || c.then == action::exit) && c.given != answer::cancel &&
                            !(refused && c.given == answer::yes);
        if (closed)
            gui_session::wait_for_closed_windows();
        EXPECT_EQ(questions_, c.asked ? std::vector<std::string>{"Save changes?"} : std::vector<std::string>{});
        const std::string after = read_file_bytes(hmi);
        if (c.saved) {
            EXPECT_NE(after.find(value), std::string::npos) << value;
        } else {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(main_frame() == nullptr, closed);
        if (refused && main_frame()) {
            EXPECT_EQ(frame().auxiliary().errors().lines(), std::vector<std::string>{"tag  addr must be a number"});
            EXPECT_TRUE(grid(tree_side::consumer).m_editInProgress) << "the refused text stays in its edit";
        }
        if (main_frame() && c.asked && c.given == answer::cancel) {
            EXPECT_TRUE(document().modified()) << "the typed value is held as a change";
        }
        if (!main_frame())
            shut_down();
    }

    // Ended unasked (the session ends) while an editor holds typed text: the edit
    // ends with the window and touches nothing on the way out.
    for (editor in : {editor::tag_name, editor::port_row}) {
        SCOPED_TRACE(std::string(editor_names[int(in)]) + ", the session's end");
        ASSERT_TRUE(start({conf}));
        const std::string before = read_file_bytes(hmi);
        ASSERT_TRUE(show("hmi"));
        ASSERT_NE(type_into(in).front(), '<');
        EXPECT_TRUE(close_window(true));
        EXPECT_EQ(read_file_bytes(hmi), before);
    }
}

} // namespace

namespace {

// A text the window refuses, under a window manager as on a user's desktop,
// the grid's own "Property Error" box (should one come up) answered while it is
// shown: a refused Properties value confirmed with Enter, then an action that
// commits, never ends the program and never reaches the file, and the close asks.
// A refused text not confirmed counts as a change too. A refused cell text stays
// with its tag when the rows are sorted, and every refusal says why on Errors.
TEST_F(frame_window_test, a_refused_text_never_ends_the_program_moves_to_another_tag_or_goes_unasked)
{
    ASSERT_TRUE(start_window_manager());
    const std::filesystem::path folder = folder_.path() / "full";
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(source_dir() + "/examples/full"))
        std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    const std::string conf = (folder / "gateway.conf").string();
    const std::string drives = (folder / "drives.xml").string();
    const std::string drives_before = read_file_bytes(drives);

    // The toolkit's box, whenever it is up, is answered as a user would (OK).
    int boxes = 0;
    std::vector<pid_t> answers;
    wxTimer box_watch;
    box_watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (std::system("xdotool search --onlyvisible --name '^Property Error$' >/dev/null 2>&1") != 0)
            return;
        ++boxes;
        answers.push_back(spawn_child({"xdotool", "search", "--onlyvisible", "--name", "^Property Error$",
                                       "windowactivate", "--sync", "key", "Return"}));
    });
    box_watch.Start(300);

    const auto errors = [&] { return frame().auxiliary().errors().lines(); };
    const auto said = [&](const std::string& part) {
        for (const std::string& line : errors())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    };
    const auto selected = [](const std::string& name) {
        return selected_entry && selected_entry->name() && *selected_entry->name() == name;
    };
    // The window may be started again: its grid is looked up each time.
    const auto in_editor = [&](const std::string& text) {
        auto* edit = main_frame() ? dynamic_cast<wxTextCtrl*>(frame().properties().grid().GetEditorControl()) : nullptr;
        return edit && edit->GetValue().utf8_string() == text;
    };
    // A loaded display may deliver the click after the first pump: clicked again until taken.
    const auto on_dev1 = [&] {
        return settled([&] { return selected("dev1") || (select_node("dev1") && selected("dev1")); }) &&
               settled([&] { return property("Device address") != nullptr; });
    };
    const auto start_on_dev1 = [&] {
        if (!main_frame())
            return start({conf}) && on_dev1();
        frame().properties().drop_open_edit();
        grid(tree_side::producer).drop_open_edit();
        document().set_modified(false);
        return frame().open_path(conf) && on_dev1();
    };

    // Enter on an emptied "Device address", then each action that commits.
    enum class action { tree_click, save, close_button, sort_order };
    const char* const action_names[] = {"tree click", "Ctrl+S", "close button", "sort-order button"};
    for (const action then : {action::tree_click, action::save, action::close_button, action::sort_order}) {
        SCOPED_TRACE(action_names[int(then)]);
        ASSERT_TRUE(start_on_dev1());
        frame().auxiliary().errors().clear_lines();
        wxTextCtrl* edit = open_row("Device address");
        ASSERT_TRUE(edit);
        ASSERT_TRUE(xkeys({"ctrl+a", "BackSpace"}));
        ASSERT_TRUE(settled([&] { return edit->GetValue().empty(); }));
        ASSERT_TRUE(xkeys({"Return"}));
        settled([&] { return !errors().empty(); });
        questions_.clear();
        save_answers_ = {save_changes_answer::cancel};
        switch (then) {
        case action::tree_click: {
            module_tree_ctrl& producers = tree(tree_side::producer);
            EXPECT_TRUE(click_item(producers, find_item(producers, "formulas")));
            gui_session::pump(40);
            EXPECT_TRUE(selected("dev1")) << "the step waits for the refused text";
            break;
        }
        case action::save: EXPECT_TRUE(xkeys({"ctrl+s"})); break;
        case action::close_button: frame().Close(); break;
        case action::sort_order: {
            wxCommandEvent tool(wxEVT_TOOL, cmd_sort_alphabetic);
            frame().properties().GetEventHandler()->ProcessEvent(tool);
            break;
        }
        }
        gui_session::pump(40);
        ASSERT_TRUE(main_frame()) << "the window is gone";
        EXPECT_EQ(boxes, 0) << "the grid's own box came up";
        EXPECT_EQ(questions_, then == action::close_button ? std::vector<std::string>{"Save changes?"}
                                                             : std::vector<std::string>{});
        EXPECT_EQ(errors(), std::vector<std::string>{"The typed Device address \"\" is not a whole number from "
                                                     "-2147483648 to 2147483647; nothing was changed"});
        EXPECT_EQ(read_file_bytes(drives), drives_before);
        ASSERT_TRUE(property("Device address"));
        EXPECT_EQ(property("Device address")->GetValueAsString().utf8_string(), "8");
        EXPECT_TRUE(in_editor("")) << "the text stays in its editor";
    }

    // Pasted and not confirmed: a number row given letters, a text row two lines.
    // The close asks; Yes saves the rest and keeps the window on the editor,
    // Cancel keeps it, No closes it with nothing of the text in the file.
    struct paste_case {
        const char* label;
        const char* text;
        save_changes_answer answer;
    };
    const paste_case pastes[] = {
        {"Device address", "abc", save_changes_answer::yes},
        {"Device id", "dev\nx", save_changes_answer::cancel},
        {"Device id", "dev\nx", save_changes_answer::no},
    };
    for (const paste_case& c : pastes) {
        SCOPED_TRACE(std::string(c.label) + " pasted, answered " + std::to_string(int(c.answer)));
        ASSERT_TRUE(start_on_dev1());
        // Another edit, saved by Yes.
        ASSERT_TRUE(edit_property("watch_dog", "300"));
        const bool other_edit = document().modified();
        EXPECT_TRUE(other_edit);
        wxTextCtrl* edit = open_row(c.label);
        ASSERT_TRUE(edit);
        ASSERT_TRUE(clipboard_set_text(c.text));
        ASSERT_TRUE(xkeys({"ctrl+a", "ctrl+v"}));
        ASSERT_TRUE(settled([&] { return edit->GetValue().utf8_string() != "8" && edit->GetValue() != "dev1"; }));
        questions_.clear();
        save_answers_ = {c.answer};
        frame().Close();
        if (c.answer == save_changes_answer::no)
            gui_session::wait_for_closed_windows();
        EXPECT_EQ(questions_, std::vector<std::string>{"Save changes?"});
        EXPECT_EQ(boxes, 0);
        const std::string saved = read_file_bytes(drives);
        EXPECT_EQ(saved.find("address=\"abc\""), std::string::npos);
        EXPECT_EQ(saved.find("dev\nx"), std::string::npos);
        if (c.answer == save_changes_answer::no) {
            EXPECT_FALSE(main_frame());
            if (!main_frame())
                shut_down();
            continue;
        }
        ASSERT_TRUE(main_frame()) << "the window stays with the refused text";
        EXPECT_TRUE(in_editor(c.text));
        if (c.answer == save_changes_answer::yes && other_edit) {
            EXPECT_FALSE(document().modified());
            EXPECT_NE(saved, drives_before) << "the rest is saved";
        }
    }

    // The grid: tag 109's input_offset given a lone "-", refused; the rows sorted
    // descending by addr; the text then corrected lands on tag 109.
    ASSERT_TRUE(start_on_dev1());
    const std::string before = read_file_bytes(drives);
    tag_grid_c& tags = grid(tree_side::producer);
    const auto row_of = [&](const std::string& addr) {
        for (long row = 0; row < tags.GetRowCount(); ++row)
            if (tags.QuickGetText(2, row) == addr)
                return row;
        return -1L;
    };
    int offset_col = -1;
    for (int col = 0; col < tags.GetColCount(); ++col)
        if (tags.QuickGetText(col, -1) == "input_offset")
            offset_col = col;
    ASSERT_GE(offset_col, 0);
    // Opens the cell's edit with the addr and name headings still in view.
    const auto open_cell = [&](int col, long row) -> wxTextCtrl* {
        wxTextCtrl* edit = nullptr;
        // Narrow columns: the pane may be narrow beside the others.
        for (int shown = 0; shown <= std::max(col, 2); ++shown)
            tags.SetColWidth(shown, 60);
        tags.SetTopRow(row);
        tags.SetLeftCol(0);
        gui_session::pump();
        CRect rect;
        wxWindow& cells = *tags.m_CUGGrid->native();
        if (tags.GetCellRect(col, row, &rect) != 0 ||
            !click_at(cells, wxPoint(std::min<int>((rect.left + rect.right) / 2, cells.GetClientSize().x - 10),
                                     (rect.top + rect.bottom) / 2)) ||
            !settled([&] { return tags.GetCurrentCol() == col && tags.GetCurrentRow() == row; }) ||
            !xdotool({"key", "space"}))
            return nullptr;
        settled([&] {
            edit = tags.m_editInProgress ? dynamic_cast<wxTextCtrl*>(tags.m_editCtrl->native()) : nullptr;
            return edit && wxWindow::FindFocus() == edit;
        });
        return edit;
    };
    // The heading above the column's cells, wherever the grid is scrolled to.
    const auto click_heading = [&](int col) {
        CRect rect;
        if (tags.GetCellRect(col, tags.GetTopRow(), &rect) != 0)
            return false;
        wxWindow& heading = *tags.m_CUGTopHdg->native();
        const wxPoint middle = tags.m_CUGGrid->native()->ClientToScreen(wxPoint((rect.left + rect.right) / 2, 0));
        return click_at(heading, wxPoint(heading.ScreenToClient(middle).x, heading.GetClientSize().y / 2));
    };
    // Heading clicks until the rows stand descending on the column; apart, so
    // that a loaded display never takes two for a double click.
    const auto sort_descending_on = [&](int col) {
        for (int click = 0; click < 4; ++click) {
            if (tags.sort_column() == col && !tags.sort_ascending())
                return true;
            const bool before = tags.sort_column() == col && tags.sort_ascending();
            if (!click_heading(col))
                return false;
            settled([&] { return (tags.sort_column() == col && tags.sort_ascending()) != before; });
            wxMilliSleep(600);
        }
        return tags.sort_column() == col && !tags.sort_ascending();
    };
    frame().auxiliary().errors().clear_lines();
    wxTextCtrl* cell = open_cell(offset_col, row_of("109"));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(xkeys({"End", "BackSpace", "BackSpace", "BackSpace", "minus", "Return"}));
    ASSERT_TRUE(settled([&] { return !errors().empty(); }));
    EXPECT_TRUE(said("tag drive_status input_offset \"-\"")) << ::testing::PrintToString(errors());
    ASSERT_TRUE(tags.m_editInProgress);
    ASSERT_TRUE(sort_descending_on(2));
    ASSERT_TRUE(tags.m_editInProgress);
    EXPECT_EQ(tags.QuickGetText(2, tags.m_editRow), "109") << "the edit went with its tag";
    ASSERT_TRUE(xkeys({"End", "BackSpace", "7", "7", "Return"}));
    ASSERT_TRUE(settled([&] { return tags.QuickGetText(offset_col, row_of("109")) == "77"; }));
    ASSERT_TRUE(xkeys({"ctrl+s"}));
    ASSERT_TRUE(settled([&] { return !document().modified(); }));
    const std::string after = read_file_bytes(drives);
    EXPECT_NE(after.find("<tag addr=\"109\" input_offset=\"77\""), std::string::npos) << after;
    EXPECT_NE(after.find("<tag addr=\"110\" input_offset=\"2\""), std::string::npos) << after;
    EXPECT_NE(before, after);

    // A formula's name without "$" says why; refused, it too stays with its row's tag.
    ASSERT_TRUE(select_node("formulas"));
    frame().auxiliary().errors().clear_lines();
    cell = open_cell(1, 0);
    ASSERT_TRUE(cell);
    const std::string first = tags.QuickGetText(1, 0);
    ASSERT_TRUE(xkeys({"ctrl+a"}));
    ASSERT_TRUE(xtype("abc"));
    ASSERT_TRUE(xkeys({"Return"}));
    ASSERT_TRUE(settled([&] { return !errors().empty(); }));
    EXPECT_TRUE(said("calc_m: name \"abc\" refused")) << ::testing::PrintToString(errors());
    ASSERT_TRUE(sort_descending_on(1));
    ASSERT_TRUE(tags.m_editInProgress);
    EXPECT_NE(tags.m_editRow, 0) << "the rows did not move";
    EXPECT_EQ(tags.QuickGetText(1, tags.m_editRow), first);
    ASSERT_TRUE(xkeys({"Escape"}));

    box_watch.Stop();
    for (pid_t answer : answers)
        if (answer > 0)
            waitpid(answer, nullptr, 0);
}

} // namespace
