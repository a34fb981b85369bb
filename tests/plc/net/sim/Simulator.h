#pragma once
// The simulated controller as one object for tests of any folder: on 127.0.0.1 (UDP port
// 1740-1743, reached by the controller ID "000n"; optionally a TCP port too) it answers
// name-service requests, serves channels, and answers layer-7 requests: session and login,
// and the file and directory services over a folder of the PC. Fault switches may be set at
// any time, from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "SimChannelServer.h"
#include "SimController.h"
#include "SimServices.h"
#include "SimTcp.h"

namespace plcsim {

class Simulator {
 public:
  struct Options {
    std::uint16_t port = 1741;            // UDP; the controller ID is "0001" for 1741
    std::uint16_t tcpPort = 0;            // non-zero: reached through the TCP block driver instead,
                                          // its node address being its TCP address
    std::filesystem::path root;           // what the controller's file names reach
    std::uint32_t maxMessage = 0x20000;   // the largest channel buffer it grants (small: many pieces)
    std::u16string nodeName = u"sim";
    std::string user = "admin", password = "secret";
  };
  explicit Simulator(Options options);
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool start();  // false when a port is taken
  void stop();
  void set_faults(const Faults& f) { services_.set_faults(f); }
  Services& services() { return services_; }
  ChannelServer& channels() { return *channels_; }
  const Options& options() const { return options_; }

 private:
  Options options_;
  Services services_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<TcpLink> tcp_;
  std::unique_ptr<ChannelServer> channels_;
};

}  // namespace plcsim
