#pragma once
// The simulated controller's TCP transport: it listens on a loopback port, takes the
// driver's tagged blocks from every connection, and writes each reply back as a block on
// the connection it came from. Like a controller's TCP driver it points every received
// packet at the connection: its own address as receiver, the peer's as sender.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "SimController.h"

namespace plcsim {

inline constexpr std::uint32_t TCP_TAG = 0xE8170100u;

// One block: tag and total length (little-endian), then the packet.
Bytes tcp_block(const Bytes& packet);
// A TCP block-driver address: the port, then the IPv4 octets, high bytes first.
Bytes tcp_address(std::uint32_t ip, std::uint16_t port);

class TcpLink {
 public:
  // `ownIp`: the IPv4 part of its own address, which need not be the one peers connect to.
  TcpLink(Controller& controller, std::uint16_t port, std::uint32_t ownIp = 0x7F000001u)
      : controller_(controller), port_(port), own_(tcp_address(ownIp, port)) {}
  ~TcpLink() { stop(); }
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;
  bool start();  // false when the port is taken
  void stop();
  int accepted() const { return accepted_; }
  // Packets go to the controller's own thread, which answers through this link (for
  // services that work on that thread, such as the channel server).
  void forward();

 private:
  struct Peer {
    int fd;
    std::uint32_t ip;
    std::uint16_t port;
    Bytes in;
  };
  void run();
  bool take_blocks(Peer& p);
  bool send_to(std::uint16_t port, const Bytes& wire);
  Controller& controller_;
  bool forward_ = false;
  std::mutex peersMutex_;  // the controller's thread writes through the peers too
  std::vector<Peer> peers_;
  std::uint16_t port_;
  Bytes own_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
};

}  // namespace plcsim
