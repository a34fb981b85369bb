#pragma once
// The client side of the loopback recipe on the real clock, for the end-to-end test and the
// benchmark: the runtime with the UDP driver in a private folder, a name-service look-up of
// the simulated controller, a channel to it, and one request answered at a time.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plc/net/CmpChannelClient/CmpChannelClient.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"

class LoopbackEcho {
 public:
  using Bytes = std::vector<RTS_UI8>;
  // Each step runs only if the earlier ones succeeded, and started() reports whether all did. The
  // result of NetAddComponents is not part of that.
  explicit LoopbackEcho(const std::string& extraIni = "") {
    old_ = std::filesystem::current_path();
    char pattern[] = "/tmp/brimlet-channel-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::filesystem::current_path(dir_);
    std::ofstream(dir_ / "ZEVIzuduzu.ini")
        << "[CmpBlkDrvUdp]\nMaxInterfaces=1\nitf.0.ipaddress=127.0.0.1\n" << extraIni;
    NetAddComponents();
    ok_ = InitComponents() == ERR_OK;
    RTS_RESULT r = ERR_OK;
    RTS_HANDLE udp = CMLoadComponent("CmpBlkDrvUdp", &r);
    ok_ = ok_ && r == ERR_OK && CMInitComponent(udp) == ERR_OK;
    // The address of this goes into owner_, which app_ passes along with the callbacks, so the
    // object must stay in place while the channel is registered.
    owner_[2] = reinterpret_cast<RTS_UINTPTR>(this);
    app_ = {owner_, &LoopbackEcho::received, &LoopbackEcho::failed};
  }
  ~LoopbackEcho() {
    ExitComponents();
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool started() const { return ok_; }

  // Finds the controller by its node name; its node address comes back.
  bool resolve(const std::u16string& name, NodeAddress* node, int ms = 3000) {
    struct Found {
      std::atomic<int> done{0};
      NodeAddress node{};
      RTS_RESULT result = ERR_FAILED;
    } found;
    auto callback = [](RTS_RESULT result, NodeAddress n, const NSNodeRecord*, RTS_UI16, RTS_UI8, void* user,
                       RTS_I32) {
      auto* f = static_cast<Found*>(user);
      // Only the first answer counts; later callbacks for the same look-up are ignored.
      if (f->done) return;
      f->node = n;
      f->result = result;
      f->done = 1;
    };
    if (NSResolveName3(reinterpret_cast<const RTS_WCHAR*>(name.c_str()), RTS_UI32(ms), 1, &found, callback) != ERR_OK)
      return false;
    // Waits in 10 ms steps, up to ms/10 of them: 300 steps for the default 3000 ms.
    for (int i = 0; i < ms / 10 && !found.done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!found.done || found.result != ERR_OK) return false;
    *node = found.node;
    return true;
  }

  // Opens a channel and polls for its answer as the PLC handler does (every 50 ms).
  RTS_RESULT open(const NodeAddress& node, RTS_UI32 size, RTS_UI32* granted, int ms = 12000) {
    RTS_UI32 id = 0;
    RTS_RESULT r = NetClientOpenChannel(0, 0, node.length, reinterpret_cast<const RTS_UI8*>(node.words), size, &id);
    // Anything but ERR_PENDING is final, so an immediate success or an error is returned as is.
    if (r != ERR_PENDING) return r;
    RTS_UI32 flags = 0;
    // Polls every 50 ms, up to ms/50 times (240 by default). The callbacks are registered only on
    // success.
    for (int i = 0; i < ms / 50; ++i) {
      r = NetClientOpenChannelResult(id, &handle_, granted, &flags);
      if (r != ERR_PENDING) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (r == ERR_OK) NetClientRegisterAppInterface(handle_, &app_);
    return r;
  }
  RTS_UI16 handle() const { return handle_; }

  // Sends one request and waits (bounded) for its answer.
  RTS_RESULT call(const Bytes& request, Bytes* reply, int ms = 20000) {
    {
      std::lock_guard lock(mutex_);
      // Drops replies left from an earlier request, so only a reply arriving after this send is
      // returned.
      replies_.clear();
    }
    RTS_RESULT r = NetClientSend(handle_, request.data(), RTS_UI32(request.size()));
    if (r != ERR_OK) return r;
    std::unique_lock lock(mutex_);
    // Wakes on the first reply or on any recorded channel error. A reply wins over an error, and
    // only the first reply is handed back.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !replies_.empty() || error_ != 0; }))
      return ERR_TIMEOUT;
    if (replies_.empty()) return error_;
    *reply = replies_.front();
    return ERR_OK;
  }
  RTS_RESULT close() { return NetClientCloseChannel(handle_); }

 private:
  static void received(RTS_UINTPTR value, RTS_UI16, RTS_UI8* message, RTS_UI32 length) {
    auto* self = reinterpret_cast<LoopbackEcho*>(value);
    std::lock_guard lock(self->mutex_);
    self->replies_.emplace_back(message, message + length);
    self->cv_.notify_all();
  }
  static void failed(RTS_UINTPTR value, RTS_UI16, RTS_RESULT error) {
    auto* self = reinterpret_cast<LoopbackEcho*>(value);
    std::lock_guard lock(self->mutex_);
    self->error_ = error;
    self->cv_.notify_all();
  }

  std::filesystem::path old_, dir_;
  bool ok_ = false;
  RTS_UINTPTR owner_[3] = {};
  NetClientAppInterface app_{};
  RTS_UI16 handle_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Bytes> replies_;
  RTS_RESULT error_ = 0;
};
