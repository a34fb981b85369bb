/*
 * Builds the controller, its channel server and the optional TCP link from one set of options.
 * Every channel request is handed to the Services object. start and stop bring the controller and
 * the link up and down in matching order.
 */
#include "Simulator.h"

namespace plcsim {
namespace {
Controller::Options controller_options(const Simulator::Options& o) {
  Controller::Options c;
  c.port = o.port;
  // E.g. UDP port 1741 gives the node address 00 01.
  c.address = {0x00, std::uint8_t(o.port - 1740)};
  if (o.tcpPort) {
    // Over TCP its node address is its TCP address: port (high byte first), then 127.0.0.1.
    c.address = {std::uint8_t(o.tcpPort >> 8), std::uint8_t(o.tcpPort), 0x7F, 0x00, 0x00, 0x01};
    c.node.blkDrvType = 1;
  }
  c.node.nodeName = o.nodeName;
  return c;
}
}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)), services_(options_.root) {
  services_.set_credentials(options_.user, options_.password);
  controller_ = std::make_unique<Controller>(controller_options(options_));
  ChannelServer::Options c;
  c.maxMessage = options_.maxMessage;
  c.service = [this](const Bytes& request, std::uint32_t granted) { return services_.answer(request, granted); };
  channels_ = std::make_unique<ChannelServer>(*controller_, c);
  if (options_.tcpPort) tcp_ = std::make_unique<TcpLink>(*controller_, options_.tcpPort);
}

Simulator::~Simulator() { stop(); }

bool Simulator::start() {
  if (!controller_->start()) return false;
  if (tcp_) {
    // forward is set before the link starts, so no packet is ever answered on the link's own
    // thread.
    tcp_->forward();
    if (!tcp_->start()) {
      controller_->stop();
      return false;
    }
  }
  return true;
}

void Simulator::stop() {
  // The link stops first, unsetting its transport before the controller stops.
  if (tcp_) tcp_->stop();
  controller_->stop();
}

}  // namespace plcsim
