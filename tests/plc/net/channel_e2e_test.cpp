// Channels end to end on loopback: the runtime with the UDP driver finds the simulated
// controller by name, opens a channel (granted smaller than asked), sends binary-tag
// services and gets the echo back byte for byte, also when the controller loses and
// reorders blocks, and closes the channel.
#include <gtest/gtest.h>

#include "SimChannelServer.h"
#include "channel_fixture.h"
#include "loopback_echo.h"

namespace {
struct Route {
  const char* name;
  plcsim::ChannelServer::Options options;
  std::size_t size;
};

class EndToEnd : public ::testing::TestWithParam<Route> {};

TEST_P(EndToEnd, EchoArrivesIntact) {
  const Route& route = GetParam();
  plcsim::Controller controller{plcsim::Controller::Options{}};
  ASSERT_TRUE(controller.start());
  plcsim::ChannelServer server(controller, route.options);
  {
    LoopbackEcho client;
    ASSERT_TRUE(client.started());
    NodeAddress node{};
    ASSERT_TRUE(client.resolve(u"sim", &node));
    ASSERT_EQ(node.length, 1u);
    RTS_UI32 granted = 0;
    ASSERT_EQ(client.open(node, 0x40000, &granted), ERR_OK);
    EXPECT_EQ(granted, route.options.maxMessage);  // the controller's smaller buffer
    for (int round = 0; round < 2; ++round) {
      Bytes request = service(route.size + std::size_t(round) * 7, 0x0012);
      Bytes reply;
      ASSERT_EQ(client.call(request, &reply), ERR_OK) << round;
      Bytes expected = request;
      expected[4] |= 0x80;
      ASSERT_EQ(reply.size(), expected.size());
      EXPECT_TRUE(reply == expected) << round;
    }
    EXPECT_EQ(client.close(), ERR_OK);
    EXPECT_EQ(client.close(), ERR_FAILED);
  }
  EXPECT_TRUE(eventually([&] { return server.closed >= 1; }, 2000));
  EXPECT_EQ(server.lastCloseReason, 0);
  EXPECT_EQ(server.echoed, 2);
  EXPECT_EQ(server.badChecksums, 0);
  if (route.options.dropEvery) {
    EXPECT_GT(server.dropped, 0);
    EXPECT_GT(server.reordered, 0);
  }
  controller.stop();
}

plcsim::ChannelServer::Options lossy() {
  plcsim::ChannelServer::Options o;
  o.dropEvery = 10;
  o.reorderEvery = 7;
  return o;
}

INSTANTIATE_TEST_SUITE_P(Loopback, EndToEnd,
                         ::testing::Values(Route{"clean", {}, 100 * 1024}, Route{"lossy", lossy(), 20 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
