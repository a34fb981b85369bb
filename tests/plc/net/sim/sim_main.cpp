// plc_controller_sim [port] [node name] [folder]: a simulated controller on 127.0.0.1 until
// stdin closes. With a folder it answers login ("admin"/"secret"), the file and directory
// services over that folder, and the applications, symbols and variable lists of a small
// application; without one it serves channels with the echo service.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "SimApplication.h"
#include "SimChannelServer.h"
#include "SimController.h"
#include "Simulator.h"

int main(int argc, char** argv) {
  std::uint16_t port = 1741;
  if (argc > 1) port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  if (port < 1740 || port > 1743) {
    std::fprintf(stderr, "port must be 1740 to 1743\n");
    return 2;
  }
  std::u16string node = u"sim";
  if (argc > 2) {
    std::string name = argv[2];
    node.assign(name.begin(), name.end());
  }
  std::unique_ptr<plcsim::Simulator> simulator;
  std::unique_ptr<plcsim::Controller> controller;
  std::unique_ptr<plcsim::ChannelServer> channels;
  bool started = false;
  if (argc > 3) {
    plcsim::Simulator::Options options;
    options.port = port;
    options.nodeName = node;
    options.root = argv[3];
    simulator = std::make_unique<plcsim::Simulator>(options);
    simulator->services().script(plcsim::ScriptApplication);
    started = simulator->start();
  } else {
    plcsim::Controller::Options options;
    options.port = port;
    options.address = {0x00, static_cast<std::uint8_t>(port - 1740)};
    options.node.nodeName = node;
    controller = std::make_unique<plcsim::Controller>(options);
    started = controller->start();
    if (started) channels = std::make_unique<plcsim::ChannelServer>(*controller, plcsim::ChannelServer::Options{});
  }
  if (!started) {
    std::fprintf(stderr, "port %u is taken\n", port);
    return 1;
  }
  std::printf("controller on 127.0.0.1:%u\n", port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  channels.reset();
  if (controller) controller->stop();
  if (simulator) simulator->stop();
  return 0;
}
