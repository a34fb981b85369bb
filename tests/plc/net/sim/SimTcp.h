#pragma once
// The simulated controller's TCP transport: it listens on a loopback port, takes the
// driver's tagged blocks from every connection, and writes each reply back as a block on
// the connection it came from.
#include <atomic>
#include <cstdint>
#include <thread>

#include "SimController.h"

namespace plcsim {

inline constexpr std::uint32_t TCP_TAG = 0xE8170100u;

// One block: tag and total length (little-endian), then the packet.
Bytes tcp_block(const Bytes& packet);

class TcpLink {
 public:
  TcpLink(Controller& controller, std::uint16_t port) : controller_(controller), port_(port) {}
  ~TcpLink() { stop(); }
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;
  bool start();  // false when the port is taken
  void stop();
  int accepted() const { return accepted_; }

 private:
  void run();
  Controller& controller_;
  std::uint16_t port_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
};

}  // namespace plcsim
