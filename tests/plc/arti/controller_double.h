#pragma once
// A V2 controller on the other end of an ARTI line: it speaks one of the three framings over
// TCP (loopback, an ephemeral port) or over a pseudo-terminal, answers each request through a
// service function, and has switches for the faults the drivers must survive. Its frames are
// built here from the layouts, not with the drivers' code.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace arti_double {
using Bytes = std::vector<std::uint8_t>;

enum class Framing { L2, L2Route, L4 };

struct Faults {
  std::atomic<int> refusalsPerBlock{0};    // each request block is answered with code 20 this often first
  std::atomic<int> corruptReplyBlock{0};   // this reply block goes once with a wrong checksum
  std::atomic<int> refuseLastRequestBlock{0};  // routing: refuse the last request block this often
  std::atomic<int> delayMs{0};             // wait before answering
  std::atomic<int> blockDelayMs{0};        // level 2: wait before each reply block
  std::atomic<bool> silent{false};         // never answer
  std::atomic<bool> hangUp{false};         // close the line instead of answering
  std::atomic<bool> hugeLength{false};     // level 4: announce a length near 4 GiB, send nothing
};

// The routing couplers' header: 19 bytes in front of every level-2 frame both ways.
struct Routing {
  std::atomic<bool> on{false};
  std::mutex mutex;
  std::vector<Bytes> seen;  // the headers that came in
  int padded = 0;           // frames followed by the 20 padding bytes
};

class ControllerDouble {
 public:
  ControllerDouble(Framing framing, bool motorola, std::size_t replyBlock = 128);
  ~ControllerDouble();
  // Listens on 127.0.0.1 and answers every connection in turn; returns the port.
  std::uint16_t listen_tcp();
  // Opens a pseudo-terminal pair and serves its master side; returns the terminal's name.
  std::string open_pty();

  std::function<Bytes(const Bytes&)> service = [](const Bytes& b) { return b; };
  Faults faults;
  Routing routing;

  // What the double saw, for the tests.
  std::vector<std::size_t> request_blocks();  // data length of every request block attempt
  std::vector<Bytes> requests();
  int replies_sent() const { return repliesSent_.load(); }
  std::uint32_t last_target() const { return target_.load(); }
  std::uint32_t last_source() const { return source_.load(); }
  int end_acks() const { return endAcks_.load(); }

 private:
  void serve(int fd);
  bool read_full(int fd, std::uint8_t* p, std::size_t n, int ms = 5000);
  bool write_all(int fd, const Bytes& b);
  bool read_frame_head(int fd, std::uint8_t* p, std::size_t n, int ms = 5000);
  bool write_frame(int fd, const Bytes& b);
  bool serve_l2(int fd);
  bool serve_l2_route(int fd);
  bool serve_l4(int fd);
  void put16(Bytes& b, std::size_t at, std::uint32_t v) const;
  void put32(Bytes& b, std::size_t at, std::uint32_t v) const;
  std::uint32_t get16(const std::uint8_t* p) const;
  std::uint32_t get32(const std::uint8_t* p) const;
  Bytes answer(const Bytes& request);

  Framing framing_;
  bool motorola_;
  std::size_t replyBlock_;
  int listenFd_ = -1, ptyMaster_ = -1, ptySlave_ = -1, stopPipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::size_t> blocks_;
  std::vector<Bytes> requests_;
  std::atomic<int> repliesSent_{0}, endAcks_{0};
  std::atomic<std::uint32_t> target_{0}, source_{0};
};
}  // namespace arti_double
