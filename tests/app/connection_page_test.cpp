// The CONNECTION page's method row after a scan of the controller simulator on
// loopback (ports 1740-1743: run in a network namespace of its own).
#include <chrono>
#include <fstream>
#include <thread>

#include "../connection/runtime_folder.h"
#include "Simulator.h"
#include "connection/root_connection.h"
#include "window_fixture.h"

namespace {

class connection_page_test : public window_test {
protected:
    connection_page_test() : runtime(folder_.file("run"))
    {
        setenv("XDG_DATA_HOME", folder_.file("data").c_str(), 1);
        setenv("XDG_STATE_HOME", folder_.file("state").c_str(), 1);
        const std::filesystem::path device_dir = folder_.file("plc/fenlow/configs");
        std::filesystem::create_directories(device_dir);
        std::ofstream(device_dir / "started", std::ios::binary) << "started";
        plcsim::Simulator::Options o;
        o.root = folder_.file("plc");
        o.port = 1741;
        o.user = "admin";
        o.password = "secret";
        o.nodeName = u"sim";
        sim = std::make_unique<plcsim::Simulator>(o);
    }
    ~connection_page_test() override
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

    runtime_folder runtime;
    std::unique_ptr<plcsim::Simulator> sim;
};

// The method row shows the method in effect whenever the page is built: after
// the scan rebuilds it and after coming back to the node; the state is read
// through the scanned node, and picking the other method changes it.
TEST_F(connection_page_test, the_method_row_shows_the_method_in_effect)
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

} // namespace
