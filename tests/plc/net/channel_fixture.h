#pragma once
// Helpers for the channel tests: an application record that keeps what the channel client
// hands it, and the channel formats as the controller writes them (built with the
// simulator's own encoder and checksum, apart from the client stack).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "SimChannelServer.h"
#include "net_fixture.h"
#include "plc/net/CmpChannelClient/CmpChannelClient.h"

class AppRecord {
 public:
  AppRecord() {
    owner_[2] = reinterpret_cast<RTS_UINTPTR>(this);
    app_ = {owner_, &AppRecord::received, &AppRecord::error};
  }
  NetClientAppInterface* app() { return &app_; }
  std::vector<Bytes> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<RTS_RESULT> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // Waits in real time (bounded) for the n-th message.
  bool wait_messages(std::size_t n, int ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return messages_.size() >= n; });
  }

 private:
  static void received(RTS_UINTPTR value, RTS_UI16, RTS_UI8* message, RTS_UI32 length) {
    auto* self = reinterpret_cast<AppRecord*>(value);
    std::lock_guard lock(self->mutex_);
    self->messages_.emplace_back(message, message + length);
    self->cv_.notify_all();
  }
  static void error(RTS_UINTPTR value, RTS_UI16, RTS_RESULT error) {
    auto* self = reinterpret_cast<AppRecord*>(value);
    std::lock_guard lock(self->mutex_);
    self->errors_.push_back(error);
  }
  RTS_UINTPTR owner_[3] = {};
  NetClientAppInterface app_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Bytes> messages_;
  std::vector<RTS_RESULT> errors_;
};

// A thread that carries packets between a driver's medium and a simulated controller until
// it is stopped; stopped and joined at the latest when it goes out of scope, so a failed
// assertion never leaves it running.
class RelayThread {
 public:
  RelayThread() = default;
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;
  ~RelayThread() { stop(); }
  // Runs `round` again and again until stop().
  void start(std::function<void()> round) {
    thread_ = std::thread([this, round = std::move(round)] {
      while (!stopping_) round();
    });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The controller's packets.
inline Bytes open_response(std::uint32_t requestId, std::uint16_t result, std::uint16_t channel, std::uint32_t size,
                           std::uint16_t version = 0x0101, bool shortForm = false) {
  plcsim::Writer w;
  w.u8(0x83).u8(0).le16(version).le32(0).le32(requestId).le16(result).le16(channel).le32(size);
  if (!shortForm) w.u8(0).u8(2).le16(0);
  Bytes b = w.bytes();
  std::uint32_t crc = plcsim::crc32(b.data(), b.size());
  for (int i = 0; i < 4; ++i) b[4 + i] = std::uint8_t(crc >> (8 * i));
  return b;
}
inline Bytes close_notification(std::uint16_t channel, std::uint16_t reason) {
  plcsim::Writer w;
  w.u8(0x84).u8(0).le16(0x0101).le32(0).le16(channel).le16(reason);
  Bytes b = w.bytes();
  std::uint32_t crc = plcsim::crc32(b.data(), b.size());
  for (int i = 0; i < 4; ++i) b[4 + i] = std::uint8_t(crc >> (8 * i));
  return b;
}
inline Bytes data_block(std::uint16_t channel, std::uint32_t block, std::uint32_t ack, const Bytes& data,
                        const Bytes* whole = nullptr) {
  plcsim::Writer w;
  w.u8(1).u8(whole ? 0x01 : 0x00).le16(channel).le32(block).le32(ack);
  if (whole) w.le32(std::uint32_t(whole->size())).le32(plcsim::crc32(whole->data(), whole->size()));
  w.raw(data);
  return w.bytes();
}
inline Bytes ack_packet(std::uint16_t channel, std::uint32_t block) {
  plcsim::Writer w;
  w.u8(2).u8(0).le16(channel).le32(block);
  return w.bytes();
}
inline Bytes keepalive(std::uint16_t channel) {
  plcsim::Writer w;
  w.u8(3).u8(0).le16(channel);
  return w.bytes();
}
inline std::uint32_t le32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
         (std::uint32_t(b[at + 3]) << 24);
}
// A service of `size` bytes: a 20-byte header (group at bytes 4 and 5) and a byte pattern.
inline Bytes service(std::size_t size, std::uint16_t group = 0x0002) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t((i * 131u + 7u) ^ (i >> 9));
  if (size >= 20) {
    b[0] = 0x55;
    b[1] = 0xCD;
    b[2] = 20;
    b[3] = 0;
    b[4] = std::uint8_t(group);
    b[5] = std::uint8_t(group >> 8);
  }
  return b;
}

// Opens a channel to the node, sends a service of size bytes, expects it back echoed
// (group | 0x80) and closes the channel; call under ASSERT_NO_FATAL_FAILURE.
inline void expect_channel_echo(const RTS_UI8* words, RTS_UI32 length, std::size_t size) {
  RTS_UI32 id = 0;
  ASSERT_EQ(NetClientOpenChannel(0, 0, length, words, 0x40000, &id), ERR_PENDING);
  RTS_UI16 handle = 0;
  RTS_UI32 granted = 0, flags = 0;
  RTS_RESULT r = ERR_PENDING;
  for (int i = 0; i < 200 && r == ERR_PENDING; ++i) {
    r = NetClientOpenChannelResult(id, &handle, &granted, &flags);
    if (r == ERR_PENDING) usleep(20000);
  }
  ASSERT_EQ(r, ERR_OK);
  AppRecord app;
  ASSERT_EQ(NetClientRegisterAppInterface(handle, app.app()), ERR_OK);
  Bytes request = service(size, 0x0012);
  ASSERT_EQ(NetClientSend(handle, request.data(), RTS_UI32(request.size())), ERR_OK);
  ASSERT_TRUE(app.wait_messages(1, 10000));
  Bytes expected = request;
  expected[4] |= 0x80;
  EXPECT_TRUE(app.messages()[0] == expected);
  EXPECT_EQ(NetClientCloseChannel(handle), ERR_OK);
}
