// plc_controller_sim [port] [node name]: a simulated controller on 127.0.0.1 until stdin closes;
// it serves channels with the echo service.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "SimChannelServer.h"
#include "SimController.h"

int main(int argc, char** argv) {
  plcsim::Controller::Options options;
  if (argc > 1) options.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  if (options.port < 1740 || options.port > 1743) {
    std::fprintf(stderr, "port must be 1740 to 1743\n");
    return 2;
  }
  options.address = {0x00, static_cast<std::uint8_t>(options.port - 1740)};
  if (argc > 2) {
    std::string name = argv[2];
    options.node.nodeName.assign(name.begin(), name.end());
  }
  plcsim::Controller controller(options);
  if (!controller.start()) {
    std::fprintf(stderr, "port %u is taken\n", options.port);
    return 1;
  }
  plcsim::ChannelServer channels(controller, plcsim::ChannelServer::Options{});
  std::printf("controller on 127.0.0.1:%u\n", options.port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  controller.stop();
  return 0;
}
