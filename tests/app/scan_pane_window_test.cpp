// A real network scan against the controller simulator on loopback (ports
// 1740-1743: run in a network namespace of its own) while the Properties pane
// shows a node of the other tree: caption and rows stay that node's.
#include <chrono>
#include <fstream>
#include <thread>

#include "../connection/runtime_folder.h"
#include "Simulator.h"
#include "connection/root_connection.h"
#include "window_fixture.h"

namespace {

class scan_pane_test : public window_test {
protected:
    scan_pane_test() : runtime(folder_.file("run"))
    {
        // The simulator answers at once: the scan need not wait its usual 10 s for more.
        std::ofstream(folder_.file("run/ZEVIzuduzu.ini"), std::ios::app)
            << "[CmpNameServiceClient]\nScanTimeSeconds=1\n";
        std::filesystem::create_directories(folder_.file("plc"));
        plcsim::Simulator::Options o;
        o.root = folder_.file("plc");
        o.port = 1741;
        o.user = "admin";
        o.password = "secret";
        o.nodeName = u"sim";
        sim = std::make_unique<plcsim::Simulator>(o);
    }
    ~scan_pane_test() override { sim.reset(); }

    // The labels of the pane's rows, in order, and the value of each.
    std::vector<std::pair<std::string, std::string>> page()
    {
        std::vector<std::pair<std::string, std::string>> rows;
        wxPropertyGrid& grid = frame().properties().grid();
        for (wxPropertyGridIterator it = grid.GetIterator(); !it.AtEnd(); ++it)
            rows.emplace_back((*it)->GetLabel().utf8_string(), (*it)->GetValueAsString().utf8_string());
        return rows;
    }

    runtime_folder runtime;
    std::unique_ptr<plcsim::Simulator> sim;
};

TEST_F(scan_pane_test, a_scan_leaves_the_page_of_a_consumer_shown_after_the_connection)
{
    ASSERT_TRUE(sim->start());
    ASSERT_TRUE(start_on_example());
    root_connection_c* node = connection_node();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(select_node("CONNECTION"));
    ASSERT_TRUE(edit_property("User", "admin"));
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    const auto scada_page = page();
    ASSERT_EQ(frame().properties().caption(), "Properties scada");
    ASSERT_EQ(property("User"), nullptr);
    ASSERT_NE(property("port"), nullptr);
    ASSERT_FALSE(document().modified());

    menu(cmd_scan_plcs);
    for (int i = 0; i < 300 && node->scan_in_progress; ++i) {
        gui_session::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(node->scan_in_progress);
    gui_session::pump();
    ASSERT_EQ(node->scanned_rows, std::vector<std::string>{"sim 0001 Simulated controller"});

    EXPECT_EQ(frame().properties().caption(), "Properties scada");
    EXPECT_EQ(page(), scada_page);
    EXPECT_EQ(property("Get state (click to refresh)"), nullptr);

    // A row edited there is the consumer's: the connection keeps its user.
    ASSERT_TRUE(edit_property("port", "2405"));
    EXPECT_EQ(node->user_name, "admin");
    EXPECT_TRUE(document().modified());
    menu(cmd_file_save);
    EXPECT_NE(read_file_bytes(folder_.file("scada.xml")).find("<options port=\"2405\""), std::string::npos);

    // Back at the connection, its page shows the scan.
    ASSERT_TRUE(select_node("CONNECTION"));
    EXPECT_EQ(frame().properties().caption(), "Properties CONNECTION");
    wxPGProperty* list = property("Scanned Nodes");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChoices().GetCount(), 1u);
    EXPECT_EQ(list->GetChoices().GetLabel(0).utf8_string(), "sim 0001 Simulated controller");
}

} // namespace
