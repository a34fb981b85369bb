#pragma once
// A gateway double on loopback TCP: answers the gateway client's handshake, scans, channel
// open, send and close from its own encoder, and records every message it receives.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gwdouble {
using Bytes = std::vector<std::uint8_t>;

// Little-endian writer, independent of the client's.
struct Enc {
  Bytes b;
  Enc& u8(std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    return *this;
  }
  Enc& u16(std::uint32_t v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
  Enc& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Enc& raw(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  Enc& wide(const std::u16string& s) {
    for (char16_t c : s) u16(c);
    return u16(0);
  }
};

struct Message {
  std::uint16_t service, command;
  std::uint32_t id;
  Bytes body;
};

// Reply message: magic, request id, kind, result, body length, body.
Bytes reply(std::uint32_t id, std::uint16_t kind, std::uint16_t result, const Bytes& body);

// A node record in layout 1, 2 or 3 with the given names; `extra` bytes are appended and
// counted in the record length.
struct Node {
  std::uint32_t a = 0x11, b = 0x22, c = 0x33, d = 0x44, e = 0x55;
  Bytes address{0x01, 0x00}, parent{};
  std::u16string name = u"plc", device = u"dev", vendor = u"ven";
  std::string serial = "SN1";
  Bytes vendorData{};
  std::uint8_t flags = 0x5A;
  std::uint16_t f = 6, g = 7, h = 8;
};
Bytes record(int layout, const Node& n, int extra = 0);
Bytes records(const std::vector<Bytes>& each, std::uint32_t count);

// What the double answers.
struct Script {
  std::uint16_t major = 2, minor = 0;
  int connectBodyLength = 4;  // another length makes a malformed connect reply
  std::uint16_t connectResult = 0;
  bool answer = true;          // false: the double answers nothing after the handshake
  std::vector<Bytes> scan;     // resolve replies' record bodies: intermediate replies, then a final empty one
  std::uint16_t scanResult = 0;
  int scanPauseMs = 0;         // between two resolve replies: an answer that comes late
  int openBodyLength = 12;
  std::uint32_t channel = 7, bufferSize = 0x4000;
  std::uint16_t closeResult = 0;
  Bytes sendReply{};          // empty: echo the data
  // When set, answers each request sent on a channel (the data after the channel header) in
  // place of the echo, as a controller behind the gateway would.
  std::function<Bytes(const Bytes&)> serve;
};
Script version(std::uint16_t major, std::uint16_t minor, int connectBodyLength = 4, std::uint16_t result = 0);
Script quiet(std::uint16_t major = 2);  // answers the handshake only

class GwDouble {
 public:
  explicit GwDouble(std::uint16_t port = 1217, Script script = Script());
  ~GwDouble();
  bool listening() const { return listen_ >= 0; }
  std::vector<Message> received();
  bool wait_for(std::function<bool(const std::vector<Message>&)> done, int ms = 5000);
  void push(const Bytes& bytes);  // raw bytes to the (last) client
  void drop_client();             // closes the client connection
  void set_script(const Script& s);
  int accepted() const { return accepted_; }

 private:
  void run();
  void handle(int fd, const Message& m);
  void send_all(int fd, const Bytes& b);
  std::mutex mutex_;
  Script script_;
  std::vector<Message> received_;
  int listen_ = -1;
  int client_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
}  // namespace gwdouble
