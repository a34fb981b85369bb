/*
 * Carries controller packets over TCP. run polls the listener and every peer every 20 ms and
 * appends received bytes to the peer's buffer. take_blocks cuts complete blocks out of that
 * buffer, rewrites their addresses and either answers at once through the controller or, after
 * forward, injects them for the controller's thread, which replies through send_to. peersMutex_
 * guards peers_ between the relay thread and that sender. A peer whose stream fails is closed and
 * dropped in the same pass.
 */
#include "SimTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace plcsim {

Bytes tcp_block(const Bytes& packet) {
  Writer w;
  // The length includes the 8 header bytes: a 10-byte packet gives a total of 18.
  w.le32(TCP_TAG).le32(std::uint32_t(packet.size() + 8)).raw(packet);
  return w.bytes();
}

Bytes tcp_address(std::uint32_t ip, std::uint16_t port) {
  return {std::uint8_t(port >> 8), std::uint8_t(port), std::uint8_t(ip >> 24), std::uint8_t(ip >> 16),
          std::uint8_t(ip >> 8), std::uint8_t(ip)};
}

bool TcpLink::start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void TcpLink::stop() {
  // The transport is unset first, so the controller's thread stops calling send_to before the link
  // shuts down.
  if (forward_) controller_.set_transport(nullptr);
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

void TcpLink::forward() {
  forward_ = true;
  controller_.set_transport([this](const Bytes& wire, std::uint16_t port) { return send_to(port, wire); });
}

bool TcpLink::send_to(std::uint16_t port, const Bytes& wire) {
  Bytes block = tcp_block(wire);
  std::lock_guard lock(peersMutex_);
  for (const Peer& p : peers_)
    if (p.port == port && p.fd >= 0) return send(p.fd, block.data(), block.size(), MSG_NOSIGNAL) == ssize_t(block.size());
  return false;
}

namespace {
std::uint32_t simtcp_le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

}  // namespace

// Takes the complete blocks out of `p.in`; false when the stream cannot be read on.
bool TcpLink::take_blocks(Peer& p) {
  while (p.in.size() >= 8) {
    std::uint32_t total = simtcp_le32(p.in, 4);
    // A wrong tag or a total outside 9 to 520 means the framing is lost, and the caller closes the
    // peer.
    if (simtcp_le32(p.in, 0) != TCP_TAG || total <= 8 || total > 520) return false;
    if (p.in.size() < total) return true;
    auto packet = decode(Bytes(p.in.begin() + 8, p.in.begin() + total));
    p.in.erase(p.in.begin(), p.in.begin() + total);
    // A block that does not decode is dropped, but the stream goes on.
    if (!packet) continue;
    // The peer addressed us as it sees us, and names itself as it sees itself.
    if (packet->receiver.size() >= own_.size() && packet->sender.size() >= own_.size()) {
      std::copy(own_.begin(), own_.end(), packet->receiver.begin());
      Bytes peer = tcp_address(p.ip, p.port);
      std::copy(peer.begin(), peer.end(), packet->sender.begin());
    }
    if (forward_) {
      controller_.inject({*packet, p.ip, p.port});
    } else if (auto wire = controller_.take({*packet, p.ip, p.port})) {
      Bytes block = tcp_block(*wire);
      if (send(p.fd, block.data(), block.size(), MSG_NOSIGNAL) != ssize_t(block.size())) return false;
    }
  }
  return true;
}

void TcpLink::run() {
  while (!stop_) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    {
      std::lock_guard lock(peersMutex_);
      for (const Peer& p : peers_) fds.push_back({p.fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    std::lock_guard lock(peersMutex_);
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // Hang-ups and errors still reach recv, whose 0 or error closes the peer.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // fds[i] matches peers_[i - 1] because only this thread adds or removes peers, and it does
      // so after this loop.
      Peer& p = peers_[i - 1];
      std::uint8_t buffer[1024];
      ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
      if (n > 0) p.in.insert(p.in.end(), buffer, buffer + n);
      if (n <= 0 || !take_blocks(p)) {
        close(p.fd);
        p.fd = -1;
      }
    }
    // Closed peers are removed after the loop, so the indexes stay valid during it.
    std::erase_if(peers_, [](const Peer& p) { return p.fd < 0; });
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      int fd = accept(listener_, reinterpret_cast<sockaddr*>(&from), &length);
      if (fd >= 0) {
        // A new peer is first polled on the next pass.
        peers_.push_back({fd, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), {}});
        ++accepted_;
      }
    }
  }
  std::lock_guard lock(peersMutex_);
  for (const Peer& p : peers_) close(p.fd);
  peers_.clear();
}

}  // namespace plcsim
