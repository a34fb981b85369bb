/*
 * Plays the controller for the ARTI driver tests. listen_tcp accepts loopback connections one
 * after another on a background thread, and open_pty serves the master side of a pseudo-terminal.
 * serve repeats the framing's handler until it fails. Each handler reads a whole request, records
 * every block length under mutex_, applies the switches in faults, gets the reply from answer and
 * sends it back in replyBlock_-sized pieces. All multi-byte fields follow motorola_. The stop pipe
 * wakes any poll so that the destructor can join the thread.
 */
#include "controller_double.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace arti_double {

ControllerDouble::ControllerDouble(Framing framing, bool motorola, std::size_t replyBlock)
    : framing_(framing), motorola_(motorola), replyBlock_(replyBlock) {
  // If the pipe cannot be made, both ends stay -1. poll ignores a negative descriptor, so the
  // waits still work but cannot be interrupted.
  if (pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

ControllerDouble::~ControllerDouble() {
  // One byte makes the pipe readable, which ends every poll in read_full and the accept loop. The
  // write's result is deliberately ignored.
  if (stopPipe_[1] >= 0 && write(stopPipe_[1], "x", 1) < 0) {
  }
  // The thread is joined before any descriptor is closed, so it never touches a closed descriptor.
  if (thread_.joinable()) thread_.join();
  for (int fd : {listenFd_, ptyMaster_, ptySlave_, stopPipe_[0], stopPipe_[1]})
    if (fd >= 0) close(fd);
}

std::uint16_t ControllerDouble::listen_tcp() {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding port 0 lets the system choose a free port, and getsockname reads that choice back. On
  // any failure the result is 0 and no thread starts.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 4) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  thread_ = std::thread([this] {
    for (;;) {
      pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(p, 2, -1) <= 0 || p[1].revents) return;
      int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Connections are served one at a time; the next accept happens only after this one ends.
      serve(fd);
      close(fd);
    }
  });
  return ntohs(a.sin_port);
}

std::string ControllerDouble::open_pty() {
  char name[256] = {};
  if (openpty(&ptyMaster_, &ptySlave_, name, nullptr, nullptr) != 0) return {};
  termios t{};
  tcgetattr(ptyMaster_, &t);
  cfmakeraw(&t);
  tcsetattr(ptyMaster_, TCSANOW, &t);
  // The pty thread serves the master once. It ends when a handler fails, for example on the stop
  // pipe or a closed line.
  thread_ = std::thread([this] { serve(ptyMaster_); });
  return name;
}

std::vector<std::size_t> ControllerDouble::request_blocks() {
  std::lock_guard lock(mutex_);
  return blocks_;
}
std::vector<Bytes> ControllerDouble::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ControllerDouble::put16(Bytes& b, std::size_t at, std::uint32_t v) const {
  // For example, 0x1234 is stored as 34 12 in Intel order and as 12 34 in Motorola order.
  b[at + (motorola_ ? 1 : 0)] = std::uint8_t(v);
  b[at + (motorola_ ? 0 : 1)] = std::uint8_t(v >> 8);
}
void ControllerDouble::put32(Bytes& b, std::size_t at, std::uint32_t v) const {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(motorola_ ? 3 - i : i)] = std::uint8_t(v >> (8 * i));
}
std::uint32_t ControllerDouble::get16(const std::uint8_t* p) const {
  return motorola_ ? std::uint32_t(p[0] << 8 | p[1]) : std::uint32_t(p[1] << 8 | p[0]);
}
std::uint32_t ControllerDouble::get32(const std::uint8_t* p) const {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(p[motorola_ ? 3 - i : i]) << (8 * i);
  return v;
}

// ms of -1 waits without limit. The read fails on a timeout, on the stop pipe, on end of file or
// on a read error, and it loops because a read may return only part of n.
bool ControllerDouble::read_full(int fd, std::uint8_t* p, std::size_t n, int ms) {
  std::size_t have = 0;
  while (have < n) {
    pollfd w[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(w, 2, ms) <= 0 || w[1].revents) return false;
    ssize_t r = read(fd, p + have, n - have);
    if (r <= 0) return false;
    have += std::size_t(r);
  }
  return true;
}

bool ControllerDouble::write_all(int fd, const Bytes& b) {
  std::size_t done = 0;
  while (done < b.size()) {
    ssize_t r = write(fd, b.data() + done, b.size() - done);
    if (r <= 0) return false;
    done += std::size_t(r);
  }
  return true;
}

// With routing on, the frame must be preceded by a 19-byte header that starts with 'O'. Each
// header is kept in routing.seen for the tests.
bool ControllerDouble::read_frame_head(int fd, std::uint8_t* p, std::size_t n, int ms) {
  if (routing.on) {
    Bytes h(19);
    if (!read_full(fd, h.data(), 19, ms) || h[0] != 'O') return false;
    std::lock_guard lock(routing.mutex);
    routing.seen.push_back(h);
  }
  return read_full(fd, p, n, ms);
}

// Outgoing frames get a 19-byte header of 'O', 0x80 and zeros, which matches the answer the serial
// test in the ABB driver tests writes by hand.
bool ControllerDouble::write_frame(int fd, const Bytes& b) {
  if (!routing.on) return write_all(fd, b);
  Bytes out(19, 0);
  out[0] = 'O';
  out[1] = 0x80;
  out.insert(out.end(), b.begin(), b.end());
  return write_all(fd, out);
}

Bytes ControllerDouble::answer(const Bytes& request) {
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before any delay, so a test can see it even while the answer is
    // still held back.
    requests_.push_back(request);
  }
  if (int d = faults.delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
  return service(request);
}

void ControllerDouble::serve(int fd) {
  for (;;) {
    bool ok = false;
    switch (framing_) {
      case Framing::L2: ok = serve_l2(fd); break;
      case Framing::L2Route: ok = serve_l2_route(fd); break;
      case Framing::L4: ok = serve_l4(fd); break;
    }
    if (!ok) return;
  }
}

// A level-2 frame head is 8 bytes: the magic 0xAAAA, the data length, the block number, a checksum
// at byte 6 and a last-block flag at byte 7. Every block is acknowledged with 0x5555, a code (10
// accepted, 20 refused) and the block number.
bool ControllerDouble::serve_l2(int fd) {
  Bytes request;
  int refusals = 0;
  std::uint32_t expected = 1;
  for (;;) {
    std::uint8_t h[8];
    if (!read_frame_head(fd, h, 8, -1)) return false;
    if (get16(h) != 0xAAAA) return false;
    std::uint32_t length = get16(h + 2), block = get16(h + 4);
    Bytes data(length);
    if (length && !read_full(fd, data.data(), length)) return false;
    // Lengths 227 to 245 under routing are followed by 20 padding bytes, which must be consumed so
    // the next read starts at a frame head.
    if (routing.on && length >= 227 && length <= 245) {
      std::uint8_t pad[20];
      if (!read_full(fd, pad, 20)) return false;
      ++routing.padded;
    }
    {
      std::lock_guard lock(mutex_);
      blocks_.push_back(length);
    }
    std::uint32_t sum = 0;
    for (int i = 0; i < 8; ++i)
      if (i != 6) sum += h[i];
    for (auto c : data) sum += c;
    Bytes ack(6);
    put16(ack, 0, 0x5555);
    put16(ack, 4, block);
    // A block is accepted only if its checksum holds, its number is the next expected one, and it
    // has been refused refusalsPerBlock times already. With refusalsPerBlock 1, the first try gets
    // code 20 and the second gets 10.
    bool accept = std::uint8_t(sum) == h[6] && block == expected && refusals >= faults.refusalsPerBlock.load();
    put16(ack, 2, accept ? 10 : 20);
    if (!write_frame(fd, ack)) return false;
    if (!accept) {
      ++refusals;
      continue;
    }
    refusals = 0;
    ++expected;
    request.insert(request.end(), data.begin(), data.end());
    if (h[7]) break;
  }
  std::uint8_t end[6];
  // After the last block, the sender's 0x5555/10/0 closing acknowledgement is counted in endAcks_.
  if (!read_frame_head(fd, end, 6)) return false;
  if (get16(end) == 0x5555 && get16(end + 2) == 10 && get16(end + 4) == 0) ++endAcks_;
  // Silent returns true, so serve reads the next request without ever replying.
  if (faults.silent) return true;
  if (faults.hangUp) return false;
  Bytes reply = answer(request);
  std::size_t offset = 0;
  std::uint32_t block = 1;
  // exchange clears the switch, so the corruption happens only for the first reply after it was
  // set.
  int corrupt = faults.corruptReplyBlock.exchange(0);
  do {
    // The do-while sends one zero-length last block even for an empty reply.
    std::size_t n = std::min(replyBlock_, reply.size() - offset);
    bool last = offset + n >= reply.size();
    Bytes f(8 + n);
    put16(f, 0, 0xAAAA);
    put16(f, 2, std::uint32_t(n));
    put16(f, 4, block);
    f[7] = last ? 1 : 0;
    std::copy_n(reply.begin() + std::ptrdiff_t(offset), n, f.begin() + 8);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
      if (i != 6) sum += f[i];
    f[6] = std::uint8_t(sum);
    if (int d = faults.blockDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
    if (int(block) == corrupt) {
      // The checksum is flipped once, and corrupt is cleared so that the resent block goes out
      // correct.
      f[6] ^= 0xFF;
      corrupt = 0;
    }
    if (!write_frame(fd, f)) return false;
    std::uint8_t a[6];
    if (!read_frame_head(fd, a, 6)) return false;
    if (get16(a) != 0x5555 || get16(a + 4) != block) return false;
    // In a do-while, continue jumps to the condition. offset is unchanged, so the same block is
    // built and sent again.
    if (get16(a + 2) != 10) continue;  // the same block again
    offset += n;
    ++block;
  } while (offset < reply.size());
  Bytes fin(6);
  put16(fin, 0, 0x5555);
  put16(fin, 2, 10);
  put16(fin, 4, 0);
  ++repliesSent_;
  return write_frame(fd, fin);
}

bool ControllerDouble::serve_l2_route(int fd) {
  Bytes request;
  // The 24-byte header holds the magic, the block number, a 32-bit length, target and source at 12
  // and 16, and flags at 20. Replies swap the two addresses.
  auto header = [&](std::uint32_t magic, std::uint32_t block, std::uint32_t length, std::uint32_t flags) {
    Bytes h(24);
    put16(h, 0, magic);
    put16(h, 2, block);
    put32(h, 4, length);
    put32(h, 12, source_.load());  // answers go back to the sender
    put32(h, 16, target_.load());
    put32(h, 20, flags);
    return h;
  };
  std::uint32_t lastBlock = 0;
  for (;;) {
    std::uint8_t h[24];
    if (!read_full(fd, h, 24, -1)) return false;
    if (get16(h) != 0xCCCC) return false;
    std::uint32_t block = get16(h + 2), length = get32(h + 4), flags = get32(h + 20);
    target_ = get32(h + 12);
    source_ = get32(h + 16);
    Bytes data(length);
    if (length && !read_full(fd, data.data(), length)) return false;
    {
      std::lock_guard lock(mutex_);
      blocks_.push_back(length);
    }
    // A repeated block number is still counted in blocks_ but its data is not appended again.
    if (block == lastBlock) continue;  // a resent last block
    lastBlock = block;
    request.insert(request.end(), data.begin(), data.end());
    if (flags & 1) break;
    // Only blocks that are not last get an acceptance (flag 4). The last block is answered by the
    // refusals below or by the reply itself.
    if (!write_all(fd, header(0x6666, block, 0, 4))) return false;
  }
  // Each refusal (flag 8) makes the driver resend the last block, whose length is recorded. With
  // one refusal and 250 bytes in blocks of 100, the lengths are 100, 100, 50, 50.
  while (faults.refuseLastRequestBlock.load() > 0) {
    --faults.refuseLastRequestBlock;
    if (!write_all(fd, header(0x6666, lastBlock, 0, 8))) return false;
    std::uint8_t h[24];
    if (!read_full(fd, h, 24)) return false;
    Bytes again(get32(h + 4));
    if (!again.empty() && !read_full(fd, again.data(), again.size())) return false;
    std::lock_guard lock(mutex_);
    blocks_.push_back(again.size());
  }
  if (faults.silent) return true;
  if (faults.hangUp) return false;
  Bytes reply = answer(request);
  std::size_t offset = 0;
  std::uint32_t block = 1;
  do {
    std::size_t n = std::min(replyBlock_, reply.size() - offset);
    bool last = offset + n >= reply.size();
    Bytes f = header(0xCCCC, block, std::uint32_t(n), 2 | (last ? 1 : 0));
    f.insert(f.end(), reply.begin() + std::ptrdiff_t(offset), reply.begin() + std::ptrdiff_t(offset + n));
    if (!write_all(fd, f)) return false;
    std::uint8_t a[24];
    if (!read_full(fd, a, 24)) return false;
    if (get16(a) != 0x6666 || get16(a + 2) != block) return false;
    // An acknowledgement without flag 4 makes the loop send the same block again.
    if (!(get32(a + 20) & 4)) continue;
    offset += n;
    ++block;
  } while (offset < reply.size());
  ++repliesSent_;
  return write_all(fd, header(0x6666, 0, 0, 4));
}

// Level 4 is a single frame each way: a 6-byte head of 0xBBBB and a 32-bit length, then all the
// data.
bool ControllerDouble::serve_l4(int fd) {
  std::uint8_t h[6];
  if (!read_full(fd, h, 6, -1)) return false;
  if (get16(h) != 0xBBBB) return false;
  Bytes request(get32(h + 2));
  if (!request.empty() && !read_full(fd, request.data(), request.size())) return false;
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(request.size());
  }
  if (faults.silent) return true;
  if (faults.hangUp) return false;
  Bytes out(6);
  put16(out, 0, 0xBBBB);
  if (faults.hugeLength) {
    // The length is announced with no data following, leaving the driver to refuse it.
    put32(out, 2, 0xFFFFFFF0u);
    return write_all(fd, out);
  }
  Bytes reply = answer(request);
  put32(out, 2, std::uint32_t(reply.size()));
  out.insert(out.end(), reply.begin(), reply.end());
  ++repliesSent_;
  return write_all(fd, out);
}
}  // namespace arti_double
