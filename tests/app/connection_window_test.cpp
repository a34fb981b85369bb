// The CONNECTION page in the real window against the controller simulator on
// loopback (ports 1740-1743: run in a network namespace of its own).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <wx/progdlg.h>
#include <wx/timer.h>

#include "../connection/journey_configuration.h"
#include "../connection/runtime_folder.h"
#include "Simulator.h"
#include "app/brimlet_app.h"
#include "app/wx_shell.h"
#include "connection/root_connection.h"
#include "model/shell_services.h"
#include "window_fixture.h"

namespace {

// The example configuration: gateway.conf and its two module files.
std::map<std::string, std::string> example_configuration()
{
    std::map<std::string, std::string> files;
    for (const std::string& name : example_file_names())
        files[name] = example_file(name);
    return files;
}

void put(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

class connection_window_test : public window_test {
protected:
    connection_window_test() : runtime(folder_.file("run")), device_dir(folder_.file("plc/fenlow/configs"))
    {
        setenv("XDG_DATA_HOME", folder_.file("data").c_str(), 1);
        setenv("XDG_STATE_HOME", folder_.file("state").c_str(), 1);
        std::filesystem::create_directories(device_dir / "sub");
        for (const auto& [name, bytes] : example_configuration())
            put(device_dir / name, bytes);
        put(device_dir / "started", "started");
        put(device_dir / "notes.txt", "not configuration");
        plcsim::Simulator::Options o;
        o.root = folder_.file("plc");
        o.port = 1741;
        o.user = "admin";
        o.password = "secret";
        o.nodeName = u"sim";
        sim = std::make_unique<plcsim::Simulator>(o);
    }
    ~connection_window_test() override
    {
        sim.reset();
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_STATE_HOME");
    }

    std::string row_text(const std::string& label)
    {
        wxPGProperty* row = property(label);
        return row ? row->GetValueAsString().utf8_string() : "<no row " + label + ">";
    }

    // One click (or a double click) of the display's pointer on a row's label.
    bool click_row(const std::string& label, bool twice = false)
    {
        wxPGProperty* row = property(label);
        if (!row)
            return false;
        wxPropertyGrid& grid = frame().properties().grid();
        grid.EnsureVisible(row);
        gui_session::pump();
        const wxRect rect = grid.GetPropertyRect(row, row);
        const wxPoint at = grid.CalcScrolledPosition(rect.GetPosition()) + wxPoint(grid.GetMarginWidth() + 8, rect.height / 2);
        if (!twice)
            return click_at(grid, at);
        wxUIActionSimulator sim;
        bool ok = sim.MouseMove(grid.ClientToScreen(at));
        gui_session::pump();
        ok = ok && sim.MouseDblClick();
        gui_session::pump();
        return ok;
    }
    // Where a click on a row's label lands, in screen coordinates.
    std::optional<wxPoint> row_on_screen(const std::string& label)
    {
        wxPGProperty* row = property(label);
        if (!row)
            return std::nullopt;
        wxPropertyGrid& grid = frame().properties().grid();
        grid.EnsureVisible(row);
        gui_session::pump();
        const wxRect rect = grid.GetPropertyRect(row, row);
        return grid.ClientToScreen(grid.CalcScrolledPosition(rect.GetPosition()) +
                                   wxPoint(grid.GetMarginWidth() + 8, rect.height / 2));
    }
    // The titles of the progress dialogs up now, joined by '+'.
    static std::string progress_titles()
    {
        std::string titles;
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxGenericProgressDialog*>(top))
                titles += (titles.empty() ? "" : "+") + dialog->GetTitle().utf8_string();
        return titles;
    }
    std::string status_text() { return frame().GetStatusBar()->GetStatusText(0).utf8_string(); }
    std::vector<std::string> errors() { return frame().auxiliary().errors().lines(); }

    void log_in()
    {
        ASSERT_TRUE(select_node("CONNECTION"));
        ASSERT_TRUE(edit_property("Controller's ID ", "0001"));
        ASSERT_TRUE(edit_property("User", "admin"));
        ASSERT_TRUE(edit_property("Password", "secret"));
    }

    runtime_folder runtime;
    std::filesystem::path device_dir;
    std::unique_ptr<plcsim::Simulator> sim;
};

TEST_F(connection_window_test, download_from_plc_opens_the_device_configuration_and_scan_lists_the_controller)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({}));
    log_in();

    menu(cmd_download_plc);
    EXPECT_TRUE(frame().auxiliary().errors().lines().empty()) << frame().auxiliary().errors().lines()[0];
    EXPECT_EQ(folder_bytes(folder_.file("data/brimlet/0001")), example_configuration());
    ASSERT_TRUE(current_document() && document().is_open());
    EXPECT_EQ(document().path(), folder_.file("data/brimlet/0001/gateway.conf"));
    root_connection_c* node = connection_node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->gateway_state_text, "started");
    // The download opened the configuration; the page is shown again for the state.
    ASSERT_TRUE(select_node("CONNECTION"));
    EXPECT_EQ(row_text("Get state (click to refresh)"), "started");
    EXPECT_TRUE(frame_shot("connection_page_after_download"));

    menu(cmd_scan_plcs);
    for (int i = 0; i < 300 && node->scan_in_progress; ++i) {
        gui_session::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(node->scan_in_progress);
    gui_session::pump();
    EXPECT_EQ(node->scanned_rows, std::vector<std::string>{"sim 0001 Simulated controller"});
    ASSERT_TRUE(select_node("CONNECTION"));
    wxPGProperty* list = property("Scanned Nodes");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> shown;
    for (unsigned i = 0; i < list->GetChoices().GetCount(); ++i)
        shown.push_back(list->GetChoices().GetLabel(i).utf8_string());
    EXPECT_EQ(shown, node->scanned_rows);
    frame().properties().grid().SelectProperty(list, true);
    gui_session::pump();
    EXPECT_TRUE(frame_shot("connection_scan_list"));

    // Choosing the scanned node connects by its address: the typed ID no longer counts.
    ASSERT_TRUE(edit_property("Connection method", "Scanned Node"));
    ASSERT_TRUE(edit_property("Scanned Nodes", "sim 0001 Simulated controller"));
    EXPECT_EQ(node->selected_scanned_row, "sim 0001 Simulated controller");
    EXPECT_EQ(row_text("Scanned Nodes"), "sim 0001 Simulated controller");
    EXPECT_TRUE(frame_shot("connection_scanned_node_chosen"));
    ASSERT_TRUE(edit_property("Controller's ID ", "00"));
    node->gateway_state_text.clear();
    ASSERT_TRUE(click_row("Get state (click to refresh)"));
    EXPECT_EQ(node->controller_id, "0001");
    EXPECT_EQ(row_text("Get state (click to refresh)"), "started");
    EXPECT_TRUE(frame().auxiliary().errors().lines().empty()) << frame().auxiliary().errors().lines()[0];
    stop();
}

TEST_F(connection_window_test, upload_sends_the_saved_files_and_the_buttons_start_stop_and_read_the_state)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({}));
    log_in();
    menu(cmd_download_plc);
    ASSERT_TRUE(current_document() && document().is_open());

    std::filesystem::remove_all(device_dir);
    std::filesystem::create_directories(device_dir);
    menu(cmd_upload_plc);
    EXPECT_TRUE(frame().auxiliary().errors().lines().empty()) << frame().auxiliary().errors().lines()[0];
    EXPECT_EQ(folder_bytes(device_dir.string()), folder_bytes(folder_.file("data/brimlet/0001")));
    EXPECT_EQ(folder_bytes(device_dir.string()).size(), 3u);
    EXPECT_EQ(status_text(), "Upload completed");

    ASSERT_TRUE(select_node("CONNECTION"));
    struct step {
        const char* button;
        const char* marker;
        const char* state;
    };
    for (const step& s : {step{"Starting (click button)", "start", "starting"},
                          step{"Stopping (click button)", "stop", "stopping"}}) {
        SCOPED_TRACE(s.marker);
        // One click writes the marker, says so, and shows the state it leads to.
        ASSERT_TRUE(click_row(s.button));
        EXPECT_EQ(folder_bytes(device_dir.string())[s.marker], s.marker);
        EXPECT_EQ(status_text(), "Marker \"" + std::string(s.marker) + "\" written");
        EXPECT_EQ(row_text("Get state (click to refresh)"), s.state);
        if (s.marker == std::string("start")) {
            EXPECT_TRUE(frame_shot("connection_state_row_after_start"));
        }
        std::filesystem::remove(device_dir / s.marker);
    }
    EXPECT_TRUE(errors().empty()) << errors()[0];

    // A double click, as these rows once wanted, still starts once.
    const auto written = [&] {
        const std::vector<std::string> lines = frame().auxiliary().output().lines();
        return std::count(lines.begin(), lines.end(), "Marker \"start\" written");
    };
    const auto before = written();
    ASSERT_TRUE(click_row("Starting (click button)", true));
    EXPECT_EQ(written(), before + 1);
    std::filesystem::remove(device_dir / "start");

    // The labels of the button rows are read whole beside their values.
    wxPropertyGrid& grid = frame().properties().grid();
    for (const char* label : {"Get state (click to refresh)", "Starting (click button)", "Stopping (click button)"})
        EXPECT_LE(grid.GetMarginWidth() + grid.GetTextExtent(label).x, grid.GetSplitterPosition()) << label;

    // A marker the device refused is reported as such.
    ASSERT_TRUE(edit_property("Password", "wrong"));
    ASSERT_TRUE(click_row("Starting (click button)"));
    EXPECT_EQ(status_text(), "Marker \"start\" not written");
    EXPECT_FALSE(std::filesystem::exists(device_dir / "start"));
    stop();
}

// A configuration whose names carry markup, blanks, quotes and non-ASCII text,
// with an empty and a large module file and many modules, comes down through
// the window, goes back up as the window saved it, and comes down again into
// the same bytes and the same document.
TEST_F(connection_window_test, a_hostile_configuration_goes_down_and_up_unchanged)
{
    std::filesystem::remove_all(device_dir);
    std::filesystem::create_directories(device_dir);
    const journey::file_map device_files = journey::configuration_files(journey::hostile_configuration(22000).files);
    for (const auto& [name, bytes] : device_files)
        put(device_dir / name, bytes);
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({}));
    log_in();
    const std::string local = folder_.file("data/brimlet/0001");

    menu(cmd_download_plc);
    journey::expect_same_files(folder_bytes(local), device_files);
    ASSERT_TRUE(current_document() && document().is_open());
    EXPECT_EQ(document().producers().size(), 11u);
    EXPECT_EQ(document().consumers().size(), 3u);
    EXPECT_EQ(document().kept_producer_lines().size(), 1u); // the empty module file
    const std::string opened = journey::document_text(document());
    const std::vector<std::string> reports = frame().auxiliary().errors().lines();

    std::filesystem::remove_all(device_dir);
    std::filesystem::create_directories(device_dir);
    menu(cmd_upload_plc);
    EXPECT_EQ(frame().auxiliary().errors().lines(), reports);
    const journey::file_map saved = folder_bytes(local);
    journey::expect_same_files(folder_bytes(device_dir.string()), saved);

    std::filesystem::remove_all(local);
    menu(cmd_download_plc);
    journey::expect_same_files(folder_bytes(local), saved);
    ASSERT_TRUE(current_document() && document().is_open());
    EXPECT_EQ(journey::document_text(document()), opened);
    stop();
}

// Edits of a configuration in any folder are not lost to a download: Cancel
// ends it before anything is fetched, No lets them go.
TEST_F(connection_window_test, download_asks_to_save_the_edits_of_the_open_configuration)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({conf_path()}));
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(edit_property("port", "2405"));
    ASSERT_TRUE(document().modified());
    log_in();
    const std::string local = folder_.file("data/brimlet/0001");

    save_answers_ = {save_changes_answer::cancel};
    menu(cmd_download_plc);
    EXPECT_EQ(questions_, std::vector<std::string>{"Save changes?"});
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_EQ(document().path(), conf_path());
    EXPECT_TRUE(document().modified());

    save_answers_ = {save_changes_answer::no};
    menu(cmd_download_plc);
    EXPECT_EQ(questions_.size(), 2u);
    EXPECT_EQ(folder_bytes(local), example_configuration());
    EXPECT_EQ(document().path(), local + "/gateway.conf");
    EXPECT_EQ(status_text(), "Download finished");
    EXPECT_TRUE(errors().empty()) << errors()[0];

    // Yes saves the edit into the very folder the download replaces: the
    // files it replaced stay as one backup beside it, named in Output.
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(edit_property("port", "2406"));
    ASSERT_TRUE(select_node("CONNECTION"));
    save_answers_ = {save_changes_answer::yes};
    menu(cmd_download_plc);
    EXPECT_EQ(questions_.size(), 3u);
    EXPECT_EQ(folder_bytes(local), example_configuration());
    EXPECT_EQ(status_text(), "Download finished");
    const std::string mark = "The download replaced local files that differ from the device's: ";
    const std::string kept_in = "; the local files it replaced are kept in ";
    std::string backup;
    for (const std::string& line : frame().auxiliary().output().lines())
        if (line.rfind(mark, 0) == 0 && line.find(kept_in) != std::string::npos)
            backup = line.substr(line.find(kept_in) + kept_in.size());
    ASSERT_FALSE(backup.empty());
    bool edit_kept = false;
    for (const auto& [name, bytes] : folder_bytes(backup))
        edit_kept = edit_kept || bytes.find("2406") != std::string::npos;
    EXPECT_TRUE(edit_kept);
    stop();
}

// Cancel in the progress dialog ends a transfer at the next file, as a failure
// would: the local folder as it was, the outcome on the status bar, an Errors line.
TEST_F(connection_window_test, cancel_in_the_progress_dialog_ends_a_transfer_at_a_file_boundary)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({}));
    log_in();
    const std::string local = folder_.file("data/brimlet/0001");
    std::vector<std::string> steps;
    test_prompts().progress = [&](const std::string& text) {
        steps.push_back(text);
        return text != "Load file: substation.xml";
    };
    menu(cmd_download_plc);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), "Connect to 0001");
    EXPECT_EQ(steps.back(), "Load file: substation.xml");
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_FALSE(current_document() && document().is_open());
    EXPECT_EQ(status_text(), "Download cancelled");
    EXPECT_EQ(errors().at(0), "Download cancelled");

    // A large upload: the dialog names the file on its way; Cancel stops before the next.
    test_prompts().progress = {};
    menu(cmd_download_plc);
    ASSERT_TRUE(current_document() && document().is_open());
    for (int i = 0; i < 40; ++i)
        put(std::filesystem::path(local) / ("bulk_" + std::to_string(100 + i) + ".xml"), std::string(200000, 'x'));
    std::filesystem::remove_all(device_dir);
    std::filesystem::create_directories(device_dir);
    frame().auxiliary().errors().clear_lines();
    std::vector<std::string> offered; // the files the upload came to, the cancelled one last
    test_prompts().progress = [&](const std::string& text) {
        const std::string prefix = "Upload file: ";
        if (text.rfind(prefix, 0) != 0)
            return true;
        offered.push_back(text.substr(prefix.size()));
        if (offered.size() == 20)
            frame_shot("progress_dialog_during_upload");
        return offered.size() < 25;
    };
    menu(cmd_upload_plc);
    ASSERT_EQ(offered.size(), 25u);
    const std::map<std::string, std::string> sent = folder_bytes(device_dir.string());
    EXPECT_FALSE(sent.count(offered.back())) << offered.back();
    for (const auto& [name, bytes] : folder_bytes(local))
        if (std::find(offered.begin(), offered.end(), name) == offered.end()) {
            EXPECT_FALSE(sent.count(name)) << name << " was sent after the cancel";
        }
    EXPECT_EQ(status_text(), "Upload cancelled");
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors().at(0), "Upload cancelled");
    stop();
}

// While one file waits for a slow controller the window thread keeps serving
// events: the window repaints, and Cancel pressed meanwhile ends the download
// at the next file boundary with nothing written.
TEST_F(connection_window_test, the_window_stays_live_while_a_file_waits_for_the_controller)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({}));
    log_in();
    const std::string local = folder_.file("data/brimlet/0001");
    std::vector<std::string> order; // progress steps and the timer's tick, as they came
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        order.push_back("tick");
        frame_shot("progress_dialog_while_a_file_waits");
        press_cancel_in_the_progress_dialog();
    });
    test_prompts().progress = [&](const std::string& text) {
        order.push_back(text);
        plcsim::Faults faults;
        if (text == "Load file: gateway.conf") {
            // Every file-service reply of this file leaves a second late.
            faults.group = 8;
            faults.lateMs = 1000;
            tick.StartOnce(300);
        }
        sim->set_faults(faults);
        return true;
    };
    menu(cmd_download_plc);
    test_prompts().progress = {};
    order.push_back("end");
    const auto slow = std::find(order.begin(), order.end(), "Load file: gateway.conf");
    ASSERT_NE(slow, order.end());
    ASSERT_NE(slow + 1, order.end());
    EXPECT_EQ(slow[1], "tick") << "the timer waited for the file to arrive";
    EXPECT_EQ(errors().at(0), "Download cancelled");
    EXPECT_EQ(status_text(), "Download cancelled");
    EXPECT_FALSE(std::filesystem::exists(local));
    stop();
}

// A connect that fails makes no folder for the controller.
TEST_F(connection_window_test, a_failed_connect_leaves_no_local_folder)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({}));
    log_in();
    ASSERT_TRUE(edit_property("Password", "wrong"));
    menu(cmd_download_plc);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("data/brimlet/0001")));
    EXPECT_FALSE(errors().empty());
    EXPECT_EQ(status_text(), "Download failed");
    stop();
}

// File > Exit while a scan runs waits for the scan in the progress dialog;
// its Cancel keeps the window open.
TEST_F(connection_window_test, exit_during_a_scan_waits_in_the_progress_dialog)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({}));
    menu(cmd_scan_plcs);
    root_connection_c* node = connection_node();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->scan_in_progress);
    std::vector<std::string> steps;
    test_prompts().progress = [&](const std::string& text) {
        steps.push_back(text);
        return false;
    };
    EXPECT_FALSE(close_window());
    EXPECT_EQ(steps, std::vector<std::string>{"Waiting for the network scan to end"});
    ASSERT_NE(main_frame(), nullptr);

    test_prompts().progress = [&](const std::string& text) {
        steps.push_back(text);
        return true;
    };
    EXPECT_TRUE(close_window());
    EXPECT_GT(steps.size(), 2u);
}

// Two clicks the display queued while the window thread was busy: the second
// action (Start) waits until the first (Get state) has ended, instead of
// starting inside its dialog while its connect waits for the controller.
TEST_F(connection_window_test, a_second_click_queued_while_busy_waits_for_the_first_action)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start({}));
    log_in();
    const std::optional<wxPoint> state = row_on_screen("Get state (click to refresh)");
    const std::optional<wxPoint> starting = row_on_screen("Starting (click button)");
    ASSERT_TRUE(state && starting);
    std::vector<std::pair<std::string, std::string>> steps; // dialog title, step
    test_prompts().progress = [&](const std::string& text) {
        steps.emplace_back(progress_titles(), text);
        // Every reply of the connect comes late: its wait spins the nested loop.
        plcsim::Faults faults;
        if (text.rfind("Connect to ", 0) == 0)
            faults.lateMs = 300;
        sim->set_faults(faults);
        return true;
    };
    // xdotool ends once both clicks are at the display; this thread handles
    // neither until it has.
    const auto text = [](int n) { return std::to_string(n); };
    ASSERT_TRUE(xdotool({"mousemove", text(state->x), text(state->y), "click", "1", "mousemove",
                         text(starting->x), text(starting->y), "click", "1"}));
    for (int i = 0; i < 400 && status_text() != "Marker \"start\" written"; ++i) {
        gui_session::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    test_prompts().progress = {};
    EXPECT_EQ(status_text(), "Marker \"start\" written");
    EXPECT_TRUE(errors().empty()) << errors()[0];
    EXPECT_EQ(folder_bytes(device_dir.string())["start"], "start");
    EXPECT_EQ(row_text("Get state (click to refresh)"), "starting");
    // Each action's steps under its own dialog, the first action's all before the second's.
    std::vector<std::string> titles;
    for (const auto& [title, step] : steps)
        if (titles.empty() || titles.back() != title)
            titles.push_back(title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Get state", "Start gateway"}));
    stop();
}

// What a blocking call throws on its worker comes back to the caller on the
// window thread, and the next call runs on a worker again.
TEST_F(connection_window_test, an_exception_on_the_blocking_worker_comes_back_to_the_caller)
{
    ASSERT_TRUE(start({}));
    const std::thread::id window_thread = std::this_thread::get_id();
    progress_scope progress("Get state");
    EXPECT_THROW(shell().run_blocking([] { throw std::runtime_error("device gone"); }), std::runtime_error);
    std::thread::id ran_on;
    shell().run_blocking([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_NE(ran_on, window_thread);

    // A worker that cannot be started: the call runs in place, the next one on a worker again.
    blocking_worker_start normal = blocking_worker_starter();
    blocking_worker_starter() = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    shell().run_blocking([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, window_thread);
    EXPECT_THROW(shell().run_blocking([] { throw std::runtime_error("device gone"); }), std::runtime_error);
    blocking_worker_starter() = normal;
    shell().run_blocking([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_NE(ran_on, window_thread);

    // Left uncaught by the action, it is the action's failure, not the program's end.
    try {
        shell().run_blocking([] { throw std::runtime_error("device gone"); });
    } catch (...) {
        EXPECT_TRUE(report_failed_action());
    }
    EXPECT_EQ(errors(), std::vector<std::string>{"The action failed: device gone"});
}

// The method row shows the method in effect whenever the page is built: after
// the scan rebuilds it and after coming back to the node; the state is read
// through the scanned node, and picking the other method changes it.
TEST_F(connection_window_test, the_method_row_shows_the_method_in_effect)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start_on_example());
    root_connection_c* node = connection_node();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(select_node("CONNECTION"));
    EXPECT_EQ(row_text("Connection method"), "Manualy set ID");
    ASSERT_TRUE(edit_property("User", "admin"));
    ASSERT_TRUE(edit_property("Password", "secret"));
    ASSERT_TRUE(edit_property("Connection method", "Scanned Node"));
    ASSERT_EQ(node->connection_method, by_scanned_node);

    menu(cmd_scan_plcs);
    for (int i = 0; i < 300 && node->scan_in_progress; ++i) {
        gui_session::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(node->scan_in_progress);
    gui_session::pump();
    ASSERT_EQ(node->scanned_rows, std::vector<std::string>{"sim 0001 Simulated controller"});
    EXPECT_EQ(row_text("Connection method"), "Scanned Node") << "the page the scan built again";
    ASSERT_TRUE(edit_property("Scanned Nodes", "sim 0001 Simulated controller"));

    ASSERT_TRUE(select_node("GATEWAY"));
    ASSERT_TRUE(select_node("CONNECTION"));
    EXPECT_EQ(row_text("Connection method"), "Scanned Node") << "coming back to the node";
    EXPECT_EQ(node->connection_method, by_scanned_node);

    menu(cmd_scan_plcs);
    for (int i = 0; i < 300 && node->scan_in_progress; ++i) {
        gui_session::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    gui_session::pump();
    EXPECT_EQ(row_text("Connection method"), "Scanned Node");
    EXPECT_EQ(row_text("Scanned Nodes"), "sim 0001 Simulated controller");
    EXPECT_TRUE(frame_shot("connection_page_after_scan"));

    // The shown method is the one used: no "Can't get controller's id".
    node->refresh_gateway_state();
    gui_session::pump();
    const std::vector<std::string> errors = frame().auxiliary().errors().lines();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(node->gateway_state_text, "started");

    // The other method, picked from the row, takes effect.
    ASSERT_TRUE(edit_property("Connection method", "Manualy set ID"));
    EXPECT_EQ(node->connection_method, by_typed_id);
    ASSERT_TRUE(select_node("GATEWAY"));
    ASSERT_TRUE(select_node("CONNECTION"));
    EXPECT_EQ(row_text("Connection method"), "Manualy set ID");
}
