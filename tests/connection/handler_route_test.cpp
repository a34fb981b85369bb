// The node on the real PLC handler against the controller simulator on
// loopback (ports 1740-1743: run in a network namespace of its own).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "SimController.h"
#include "connection/plc_handler_route.h"
#include "connection_fixture.h"
#include "runtime_folder.h"

namespace {

plcsim::Controller::Options simulated(std::uint16_t port, const char16_t* name)
{
    plcsim::Controller::Options o;
    o.port = port;
    o.address = {0x00, std::uint8_t(port - 1740)};
    o.node.nodeName = name;
    return o;
}

} // namespace

class handler_route_test : public connection_fixture {
protected:
    handler_route_test() : folder(root / "run")
    {
        node.reset();
        node = std::make_unique<root_connection_c>(plc_handler_routes());
    }
    ~handler_route_test() override { node.reset(); }

    // The window thread's turn, until the scan's end was delivered (bounded).
    bool wait_for_scan_end(int seconds)
    {
        for (int i = 0; i < seconds * 100; ++i) {
            if (shell.run_posted() > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    runtime_folder folder;
};

TEST_F(handler_route_test, ScanListsTheSimulatedNodesAndARowConnectsByItsAddress)
{
    plcsim::Controller alpha{simulated(1740, u"alpha")}, beta{simulated(1741, u"beta")};
    ASSERT_TRUE(alpha.start());
    ASSERT_TRUE(beta.start());
    node->on_scan();
    ASSERT_TRUE(node->scan_in_progress);
    ASSERT_TRUE(wait_for_scan_end(30));
    EXPECT_FALSE(node->scan_in_progress);
    std::vector<std::string> rows = node->scanned_rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"alpha 0000 Simulated controller", "beta 0001 Simulated controller"}));
    EXPECT_EQ(shell.status.back(), "Scan completed");
    const std::string dump = read_file(root / "state" / "brimlet" / "deb.txt");
    EXPECT_NE(dump.find("    NodeName: beta\n"), std::string::npos);
    EXPECT_NE(dump.find(" succeeded!\n"), std::string::npos);

    node->connection_method = by_scanned_node;
    node->selected_scanned_row = rows[1];
    ASSERT_TRUE(node->resolve_controller_id());
    EXPECT_EQ(node->controller_id, "0001");
    alpha.stop();
    beta.stop();
}

TEST_F(handler_route_test, FailedConnectWritesAnErrorsLineAndLeavesAFreshHandler)
{
    // Nothing answers on "0001".
    credentials();
    node->refresh_gateway_state();
    ASSERT_EQ(shell.errors.size(), 1u);
    EXPECT_EQ(shell.errors[0].rfind("PLCHander: ", 0), 0u) << shell.errors[0];
    ASSERT_NE(node->plc_handler, nullptr);
    EXPECT_EQ(node->plc_handler->GetState(), 0);
    // The new handler takes the next action as the first one did.
    shell.errors.clear();
    node->refresh_gateway_state();
    EXPECT_EQ(shell.errors.size(), 1u);
}

TEST_F(handler_route_test, ClosingDuringAScanNeitherHangsNorDeliversToTheDeadNode)
{
    plcsim::Controller beta{simulated(1741, u"beta")};
    ASSERT_TRUE(beta.start());
    node->on_scan();
    ASSERT_TRUE(node->scan_in_progress);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    node.reset();
    for (int i = 0; i < 3; ++i)
        shell.run_posted();
    EXPECT_EQ(std::count(shell.status.begin(), shell.status.end(), "Scan completed"), 0);
    beta.stop();
}

// Another program (a second Brimlet) holds the PC's end of the controller
// network: the line says so instead of blaming the controller.
TEST_F(handler_route_test, ALocalPortHeldByAnotherProgramIsNamed)
{
    plcsim::Controller beta{simulated(1741, u"beta")};
    ASSERT_TRUE(beta.start());
    // The port the PC's end takes first, as a Brimlet started earlier holds it.
    std::vector<int> held;
    for (std::uint16_t port : {1742}) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << port;
        held.push_back(fd);
    }
    credentials();
    node->refresh_gateway_state();
    ASSERT_EQ(shell.errors.size(), 1u);
    EXPECT_EQ(shell.errors[0],
              "PLCHander: the local port 1742 of the controller network is in use by another program");
    for (int fd : held)
        close(fd);
    beta.stop();
}
