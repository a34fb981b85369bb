#pragma once
// The runtime started in a private folder for the ARTI tests (tasks, semaphores, sockets and
// serial ports are the runtime's), with an optional settings text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "runtime_fixture.h"

class ArtiRuntime {
 public:
  explicit ArtiRuntime(const std::string& ini = "") {
    folder_.write("ZEVIzuduzu.ini", ini);
    started_ = CMInit2("ZEVIzuduzu.ini", ZEVIzuduzuStaticComponents(), 1) == ERR_OK;
  }
  ~ArtiRuntime() {
    if (started_) CMExit();
  }
  bool started() const { return started_; }
  const RuntimeFolder& folder() const { return folder_; }

 private:
  RuntimeFolder folder_;
  bool started_ = false;
};

// Waits (for real, bounded) until the condition holds; the bound only stops a broken test.
template <typename F>
bool eventually(F condition, int ms = 10000) {
  for (int i = 0; i < ms; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}
