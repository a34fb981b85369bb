#pragma once
// A null-modem cable for the serial tests: two pseudo-terminals whose master sides a relay
// thread joins, so that what one slave device writes the other reads. The line can be cut
// (bytes dropped) and every byte that crossed it is kept for the test to read.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "SimEncoder.h"

namespace plcsim {

class PtyCable {
 public:
  PtyCable() = default;
  ~PtyCable() { stop(); }
  PtyCable(const PtyCable&) = delete;
  PtyCable& operator=(const PtyCable&) = delete;
  bool start();
  void stop();
  const std::string& end_a() const { return pathA_; }
  const std::string& end_b() const { return pathB_; }
  void cut(bool on) { cut_ = on; }
  // Bytes that travelled from end A to end B, and from B to A.
  Bytes a_to_b();
  Bytes b_to_a();

 private:
  void run();
  int masterA_ = -1, masterB_ = -1;
  std::string pathA_, pathB_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, cut_{false};
  std::mutex mutex_;
  Bytes ab_, ba_;
};

}  // namespace plcsim
