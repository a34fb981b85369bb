#pragma once
// The controller's side of the channels, for the simulated controller: it answers open
// requests (granting at most its own message size), takes a request in numbered blocks,
// acknowledges them, and answers through a layer-7 service, or else with the echo service: the
// same message with bit 7 of the service group set, sent back in blocks with its own window and retransmission. It can
// lose and reorder its blocks on purpose. Everything runs on the controller's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "SimController.h"

namespace plcsim {

std::uint32_t crc32(const std::uint8_t* data, std::size_t length);

// What a layer-7 service gives back for one whole request message.
struct ServiceAnswer {
  std::optional<Bytes> reply;  // nothing: the controller stays silent
  std::uint32_t delayMs = 0;   // the reply leaves this late
};

class ChannelServer {
 public:
  // Answers a request (the channel's granted message size given); without one the server echoes.
  using Service = std::function<ServiceAnswer(const Bytes& request, std::uint32_t granted)>;
  struct Options {
    std::uint32_t maxMessage = 0x20000;  // granted at most, whatever the client asks
    std::uint16_t window = 8;
    std::uint32_t rtoMs = 100;
    std::uint32_t keepaliveMs = 1000;
    int dropEvery = 0;     // n: every n-th data block in either direction is lost
    int reorderEvery = 0;  // n: every n-th block sent is held back behind the next one
    bool answerOpen = true;
    Service service;
  };
  ChannelServer(Controller& controller, Options options);
  ~ChannelServer();  // stops the controller


  std::atomic<int> opened{0}, closed{0}, lastCloseReason{-1}, dropped{0}, reordered{0}, echoed{0},
      badChecksums{0};

 private:
  using Clock = std::chrono::steady_clock;
  struct Sent {
    std::uint32_t start, size;
    Clock::time_point at;
  };
  struct Channel {
    std::uint16_t id = 0;
    std::uint32_t requestId = 0, size = 0;
    RouterPacket peer;       // a packet from the client: where replies go
    std::uint16_t port = 0;
    std::uint16_t maxBlock = 0;
    // Receiving.
    std::uint32_t lastInOrder = 0, expected = 0, crc = 0;
    bool started = false;
    std::map<std::uint32_t, Bytes> early;
    Bytes message;
    // Sending.
    Bytes reply;
    bool replying = false;
    std::uint32_t done = 0, nextBlock = 1, oldest = 1;
    std::map<std::uint32_t, Sent> unacked;
    Clock::time_point lastSent;
    std::optional<Bytes> held;
    std::deque<std::pair<Clock::time_point, Bytes>> waiting;  // late replies, in order
  };

  std::optional<Bytes> handle(const Controller::Received& r);
  void idle();
  void open(const Controller::Received& r);
  void data(Channel& c, const Bytes& p);
  void acknowledged(Channel& c, std::uint32_t n);
  void pump(Channel& c);
  void send_block(Channel& c, std::uint32_t block, bool fresh);
  void send(Channel& c, const Bytes& payload, bool dataBlock = false);
  void finish(Channel& c);
  void start_reply(Channel& c);

  Controller& controller_;
  Options options_;
  std::map<std::uint16_t, Channel> channels_;
  std::uint16_t nextId_ = 0x21;
  int received_ = 0, sentBlocks_ = 0;
};

}  // namespace plcsim
