#pragma once
// A simulated controller on loopback UDP: it plays the controller side of the loopback
// recipe (a placeholder interface on 127.0.0.1, the port picking its one-byte address),
// answers name-service requests with its node record, and answers every other packet
// through a handler with receiver and sender swapped. Runs on its own thread; usable
// in-process from tests and from the small program beside it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimEncoder.h"

namespace plcsim {

class Controller {
 public:
  struct Options {
    std::uint16_t port = 1741;       // 1741 is reached by "0001", 1740 by "0000"
    Bytes address = {0x00, 0x01};    // one word that routes back to this controller
    NodeInfo node;
  };
  // A received packet and where it came from.
  struct Received {
    RouterPacket packet;
    std::uint32_t ip;
    std::uint16_t port;
  };
  // Answers a packet that is no name-service request: the payload to send back, or nothing.
  using Handler = std::function<std::optional<Bytes>(const Received&)>;
  // Runs on the controller's thread after every wait (a packet or 20 ms of quiet).
  using Idle = std::function<void()>;
  // Carries the controller's packets instead of its UDP socket (another transport).
  using Transport = std::function<bool(const Bytes& wire, std::uint16_t port)>;

  explicit Controller(Options options);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  bool start();  // binds 127.0.0.1:port and starts the thread; false when the port is taken
  void stop();
  void set_handler(Handler h);
  void set_idle(Idle idle);
  void set_transport(Transport t);
  // Hands a packet that came over another transport to the controller's thread.
  void inject(const Received& r);
  // Sends raw bytes from this controller's socket to 127.0.0.1:port.
  bool send_raw(const Bytes& bytes, std::uint16_t port);
  // Every packet received so far (router packets only), oldest first.
  std::vector<Received> received();
  const Options& options() const { return options_; }
  // Records a packet that arrived over any transport; the wire form of the reply, if any.
  std::optional<Bytes> take(const Received& r);

  // The reply to `request` with receiver and sender swapped, carrying `payload`.
  RouterPacket reply(const RouterPacket& request, std::uint8_t protocol, const Bytes& payload) const;

 private:
  void run();

  Options options_;
  int sock_ = -1;
  int wake_ = -1;  // an injected packet ends the thread's wait at once
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Received> received_;
  Handler handler_;
  Idle idle_;
  Transport transport_;
  std::vector<Received> inbox_;
};

}  // namespace plcsim
