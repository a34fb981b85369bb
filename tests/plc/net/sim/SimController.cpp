#include "SimController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plcsim {

Controller::Controller(Options options) : options_(std::move(options)) {}
Controller::~Controller() { stop(); }

bool Controller::start() {
  // A second start while running changes nothing and reports success.
  if (sock_ >= 0) return true;
  sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(options_.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(sock_);
    sock_ = -1;
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (wake_ < 0) wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  // Cleared so that the controller can be started again after stop.
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void Controller::stop() {
  // The thread sees the flag after its current callback and at most one 20 ms poll; the socket is
  // closed only after the join, so run never polls a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
  std::lock_guard lock(mutex_);
  if (wake_ >= 0) close(wake_);
  wake_ = -1;
}

void Controller::set_handler(Handler h) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(h);
}

void Controller::set_idle(Idle idle) {
  std::lock_guard lock(mutex_);
  idle_ = std::move(idle);
}

void Controller::set_transport(Transport t) {
  std::lock_guard lock(mutex_);
  transport_ = std::move(t);
}

void Controller::inject(const Received& r) {
  std::lock_guard lock(mutex_);
  inbox_.push_back(r);
  // Makes the waiting poll return at once rather than after up to 20 ms.
  if (wake_ >= 0) eventfd_write(wake_, 1);
}

bool Controller::send_raw(const Bytes& bytes, std::uint16_t port) {
  Transport t;
  {
    std::lock_guard lock(mutex_);
    t = transport_;
  }
  // A transport replaces the socket entirely; without one, sending before start fails because
  // sock_ is -1.
  if (t) return t(bytes, port);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sendto(sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         ssize_t(bytes.size());
}

std::vector<Controller::Received> Controller::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

// Only the protocol, addresses and payload come from the arguments; the other header fields keep
// RouterPacket's defaults.
RouterPacket Controller::reply(const RouterPacket& request, std::uint8_t protocol, const Bytes& payload) const {
  RouterPacket p;
  p.protocol = protocol;
  p.receiver = request.sender;
  p.sender = options_.address;
  p.payload = payload;
  return p;
}

void Controller::run() {
  while (!stop_) {
    Idle idle;
    {
      std::lock_guard lock(mutex_);
      idle = idle_;
    }
    if (idle) idle();
    std::vector<Received> inbox;
    {
      std::lock_guard lock(mutex_);
      inbox.swap(inbox_);
    }
    for (const Received& r : inbox)
      if (auto wire = take(r)) send_raw(*wire, r.port);
    pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // A timeout or poll error skips straight to the next round, so idle runs at least every 20 ms.
    if (poll(fds, wake_ >= 0 ? 2 : 1, 20) <= 0) continue;
    if (wake_ >= 0 && (fds[1].revents & POLLIN)) {
      eventfd_t n = 0;
      // Draining the counter lets the next poll wait again.
      eventfd_read(wake_, &n);
    }
    if (!(fds[0].revents & POLLIN)) continue;
    // A datagram longer than the buffer is truncated by recvfrom and will then read as whatever
    // fits.
    std::uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(sock_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) continue;
    auto packet = decode(Bytes(buffer, buffer + n));
    if (!packet) continue;
    Received r{*packet, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    if (auto wire = take(r)) send_raw(*wire, r.port);
  }
}

std::optional<Bytes> Controller::take(const Received& r) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before any filtering, so received() lists packets that got no answer as well.
    received_.push_back(r);
  }
  const RouterPacket& p = r.packet;
  if (p.protocol == 1 || p.protocol == 2) return std::nullopt;  // address requests and notifications
  std::optional<Bytes> payload;
  std::uint8_t protocol = p.protocol;
  if (p.protocol == 3) {
    auto request = ns_request(p.payload);
    if (!request) return std::nullopt;
    // A by-name request must match the node name; any other request must be addressed here or
    // carry no receiver.
    bool mine = request->byName ? request->name == options_.node.nodeName
                                : (p.receiver.empty() || p.receiver == options_.address);
    if (!mine) return std::nullopt;
    payload = ns_answer(request->requestId, options_.node);
    protocol = 4;
  } else {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    if (h) payload = h(r);
  }
  if (!payload) return std::nullopt;
  return encode(reply(p, protocol, *payload));
}

}  // namespace plcsim
