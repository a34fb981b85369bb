/*
 * Stands in for the gateway on loopback TCP. A background thread accepts one client at a time,
 * splits its byte stream into messages with a 16-byte header, records each in received_ and
 * answers it from script_. The mutex guards client_, script_ and received_, and handle runs while
 * it is held, so push, drop_client and set_script never interleave with a reply being sent. The
 * free functions build reply frames and node records that tests place into scan bodies.
 * Destruction sets stop_ and writes to the wake pipe so the thread leaves its poll before the
 * descriptors are closed.
 */
#include "GwDouble.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace gwdouble {
namespace {
// Little-endian reads. The top byte is widened to 32 bits before shifting, so the shift by 24 does
// not go through a signed int.
std::uint32_t get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
}  // namespace

// The header is 16 bytes (magic, id, kind, result and body length), followed by the body; an empty
// body gives a bare 16-byte frame.
Bytes reply(std::uint32_t id, std::uint16_t kind, std::uint16_t result, const Bytes& body) {
  return Enc().u32(0xB6776A6B).u32(id).u16(kind).u16(result).u32(std::uint32_t(body.size())).raw(body).b;
}

// Address and parent are each written as a word count (bytes/2) plus a fixed 30-byte field,
// truncated or zero-padded. The length prefix counts itself. With a default Node in layout 1, the
// head is 4+2+30+2+30, then 12 bytes of counts, then two 8-byte strings (3 chars plus terminator),
// 96 bytes in all, so the prefix is 100 and the record is 104 bytes.
Bytes record(int layout, const Node& n, int extra) {
  Enc e;
  Enc head;
  head.u32(n.a).u16(std::uint32_t(n.address.size() / 2));
  Bytes words(30, 0);
  std::copy_n(n.address.begin(), std::min<size_t>(30, n.address.size()), words.begin());
  head.raw(words).u16(std::uint32_t(n.parent.size() / 2));
  Bytes pw(30, 0);
  std::copy_n(n.parent.begin(), std::min<size_t>(30, n.parent.size()), pw.begin());
  head.raw(pw);
  if (layout == 1) {
    head.u32(n.c).u32(std::uint32_t(n.name.size())).u32(std::uint32_t(n.device.size()));
    head.wide(n.name).wide(n.device);
  } else {
    head.u32(n.b).u32(n.c).u32(n.d);
    head.u32(std::uint32_t(n.name.size())).u32(std::uint32_t(n.device.size())).u32(std::uint32_t(n.vendor.size()));
    if (layout == 3) {
      head.u32(std::uint32_t(n.serial.size())).u32(std::uint32_t(n.vendorData.size())).u32(n.e);
      head.u8(n.flags).u8(0).u16(n.f).u16(n.g).u16(n.h);
    }
    head.wide(n.name).wide(n.device).wide(n.vendor);
    if (layout == 3) {
      // The serial is written one byte per char and zero-terminated, unlike the UTF-16 names.
      for (char c : n.serial) head.u8(std::uint8_t(c));
      head.u8(0).raw(n.vendorData);
    }
  }
  // Extra bytes sit inside the length, so a reader that trusts the length must skip them.
  for (int i = 0; i < extra; ++i) head.u8(0);
  e.u32(std::uint32_t(head.b.size() + 4)).raw(head.b);
  return e.b;
}

// count is written as given, independent of each.size(), so a test can announce more or fewer
// records than follow.
Bytes records(const std::vector<Bytes>& each, std::uint32_t count) {
  Enc e;
  e.u32(count);
  for (const Bytes& r : each) e.raw(r);
  return e.b;
}

Script version(std::uint16_t major, std::uint16_t minor, int connectBodyLength, std::uint16_t result) {
  Script s;
  s.major = major;
  s.minor = minor;
  s.connectBodyLength = connectBodyLength;
  s.connectResult = result;
  return s;
}
Script quiet(std::uint16_t major) {
  Script s = version(major, 0);
  s.answer = false;
  return s;
}

GwDouble::GwDouble(std::uint16_t port, Script script) : script_(std::move(script)) {
  listen_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0) {
    close(listen_);
    listen_ = -1;
    return;
  }
  if (pipe(wake_) != 0) return;
  thread_ = std::thread([this] { run(); });
}

// The wake byte makes the poll in run return at once instead of after its 200 ms timeout. The join
// comes before closing, so the thread never polls a closed descriptor.
GwDouble::~GwDouble() {
  stop_ = true;
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listen_, client_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

std::vector<Message> GwDouble::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

// Checks every 5 ms, ms/5 times, then once more. With ms=5000 that is up to 1001 checks; an ms
// below 5 gives a single check.
bool GwDouble::wait_for(std::function<bool(const std::vector<Message>&)> done, int ms) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done(received())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done(received());
}

// Loops over partial sends. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and any error
// just ends the send.
void GwDouble::send_all(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += size_t(n);
  }
}

void GwDouble::push(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  if (client_ >= 0) send_all(client_, bytes);
}

// Uses shutdown rather than close: the run loop then reads 0, closes the descriptor and clears
// client_ itself.
void GwDouble::drop_client() {
  std::lock_guard lock(mutex_);
  if (client_ >= 0) shutdown(client_, SHUT_RDWR);
}

void GwDouble::set_script(const Script& s) {
  std::lock_guard lock(mutex_);
  script_ = s;
}

// Runs with mutex_ held. The connect requests (1,1) and (1,2) are answered even when answer is
// false; (1,16) never is, and unknown pairs get nothing.
void GwDouble::handle(int fd, const Message& m) {
  const Script& s = script_;
  if (m.service == 1 && m.command == 1) {
    Enc body;
    body.u16(s.major).u16(s.minor);
    // Resizing truncates or zero-pads the 4 version bytes, which is how a different
    // connectBodyLength yields a malformed reply.
    body.b.resize(size_t(s.connectBodyLength), 0);
    return send_all(fd, reply(m.id, 1, s.connectResult, body.b));
  }
  if (m.service == 1 && m.command == 2) return send_all(fd, reply(m.id, 1, 0, {}));
  if (!s.answer || (m.service == 1 && m.command == 16)) return;
  if (m.service == 0x101 && m.command != 6) {
    // Sends one kind-2 reply per scan part, pausing before every part but the first, then a final
    // kind-1 reply with scanResult and no body.
    for (const Bytes& part : s.scan) {
      if (&part != &s.scan.front()) std::this_thread::sleep_for(std::chrono::milliseconds(s.scanPauseMs));
      send_all(fd, reply(m.id, 2, 0, part));
    }
    return send_all(fd, reply(m.id, 1, s.scanResult, {}));
  }
  if (m.service == 0x101 && m.command == 6) return send_all(fd, reply(m.id, 1, 0, {}));
  if (m.service == 3 && m.command == 1) {
    Enc body;
    body.u32(s.channel).u32(s.bufferSize).u8(0).u8(0).u8(0).u8(0);
    body.b.resize(size_t(s.openBodyLength), 0);
    return send_all(fd, reply(m.id, 1, 0, body.b));
  }
  if (m.service == 3 && m.command == 2) return send_all(fd, reply(m.id, 1, s.closeResult, {}));
  if (m.service == 3 && m.command == 3) {
    Bytes data = s.sendReply;
    // The first 8 body bytes are the channel header and are never echoed. serve overrides both
    // sendReply and the echo, and a body under 8 bytes with no sendReply gets an empty reply.
    if (data.empty() && m.body.size() >= 8) data.assign(m.body.begin() + 8, m.body.end());
    if (s.serve && m.body.size() >= 8) data = s.serve(Bytes(m.body.begin() + 8, m.body.end()));
    return send_all(fd, reply(m.id, 1, 0, data));
  }
}

// The client descriptor is copied under the lock for the poll, and the 200 ms timeout lets stop_
// be rechecked.
void GwDouble::run() {
  Bytes in;
  while (!stop_) {
    int client;
    {
      std::lock_guard lock(mutex_);
      client = client_;
    }
    pollfd fds[3] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {client, POLLIN, 0}};
    if (poll(fds, client >= 0 ? 3 : 2, 200) <= 0) continue;
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      int fd = accept(listen_, nullptr, nullptr);
      if (fd >= 0) {
        std::lock_guard lock(mutex_);
        // A new connection replaces the old one and drops its unparsed bytes. The continue makes
        // the new descriptor get polled next round.
        if (client_ >= 0) close(client_);
        client_ = fd;
        in.clear();
        ++accepted_;
      }
      continue;
    }
    if (client >= 0 && fds[2].revents) {
      std::uint8_t buf[4096];
      ssize_t n = recv(client, buf, sizeof buf, 0);
      // Zero or an error from recv means the client has gone; it is closed and only the listener
      // and wake pipe are polled afterwards.
      if (n <= 0) {
        std::lock_guard lock(mutex_);
        close(client_);
        client_ = -1;
        continue;
      }
      in.insert(in.end(), buf, buf + n);
      // Extracts every complete frame: a 16-byte header with the body length at offset 12. With 20
      // bytes buffered and a length of 8, 24 are needed, so the loop waits for more.
      while (in.size() >= 16 && in.size() >= 16 + get32(in.data() + 12)) {
        Message m{get16(in.data() + 4), get16(in.data() + 6), get32(in.data() + 8), {}};
        std::uint32_t length = get32(in.data() + 12);
        m.body.assign(in.begin() + 16, in.begin() + 16 + length);
        in.erase(in.begin(), in.begin() + 16 + length);
        // Recorded before handle, so tests also see requests the script leaves unanswered.
        std::lock_guard lock(mutex_);
        received_.push_back(m);
        handle(client, m);
      }
    }
  }
}
}  // namespace gwdouble
