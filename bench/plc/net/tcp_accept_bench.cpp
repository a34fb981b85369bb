// How long the TCP block driver takes to accept a burst of 200 callers that connect at once
// and stay silent, from the first connect until the driver has told the last accept. The
// driver listens on the protocol's fixed port, so the benchmark runs in a network namespace
// of its own. Anchor: the same 200 connects accepted by a bare blocking accept loop.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "support/own_network.h"

namespace {
constexpr RTS_UI16 FIXED_PORT = 11745;
constexpr int CALLERS = 200;

std::atomic<int> accepts{0};

// Every log entry passes the log's event: the driver's accept line is counted there.
void count_accepts(EventParam* p) {
  struct Payload {
    RTS_HANDLE logger;
    RTS_UI32 cmpId, cls;
    RTS_RESULT err;
    RTS_UI32 info;
    const char* format;
  };
  const auto* entry = static_cast<const Payload*>(p->pParameter);
  if (entry && entry->format && std::strncmp(entry->format, "Accept connection", 17) == 0) ++accepts;
}

// The runtime with the TCP block driver on its default port, in a folder of its own.
struct Runtime {
  Runtime() {
    char pattern[] = "/tmp/brimlet-tcp-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
    folder = pattern;
    std::ofstream("ZEVIzuduzu.ini") << "[CmpBlkDrvTcp]\nLocalAccessOnly=1\n";
    NetAddComponents();
    CMSetComponentHost(&LoadComponentModule, &UnloadComponentModule);
    CMInit3("ZEVIzuduzu.ini", ZEVIzuduzuStaticComponents(), 2);
    CMInitEnd();
    LogSetFilter(nullptr, 0xFF);  // the accepts are told at debug level
    RTS_RESULT r = ERR_OK;
    RTS_HANDLE log = EventOpen(0x10001, CMPID_CmpLog, &r);
    if (r == ERR_OK) EventRegisterCallbackFunction(log, &count_accepts, 0);
    RTS_HANDLE driver = CMLoadComponent("CmpBlkDrvTcp", &r);
    ok = r == ERR_OK && CMInitComponent(driver) == ERR_OK;
  }
  ~Runtime() {
    CMExit();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  bool ok = false;
};

int start_connect() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(FIXED_PORT);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

template <typename F>
bool wait_until(F done, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Each burst meets a freshly started driver, so no burst waits behind the last one's callers.
void BM_TcpDriverAccepts200(benchmark::State& state) {
  int fewest = CALLERS;
  for (auto _ : state) {
    Runtime rt;
    if (!rt.ok) {
      state.SkipWithError("the TCP block driver did not start");
      return;
    }
    int before = accepts;
    std::vector<int> fds;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < CALLERS; ++i) fds.push_back(start_connect());
    // A driver that never gets there is timed at the bound, with the callers it took counted.
    wait_until([&] { return accepts - before >= CALLERS; }, 60000);
    auto took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    fewest = std::min(fewest, accepts - before);
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  state.counters["accepted"] = fewest;
}
BENCHMARK(BM_TcpDriverAccepts200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Anchor: a bare listener with the same backlog room, accepted in a loop on its own thread.
void BM_BareAcceptLoop200(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(FIXED_PORT + 1);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 256) != 0) {
    state.SkipWithError("no listener");
    close(listener);
    return;
  }
  for (auto _ : state) {
    std::vector<int> fds, taken;
    auto start = std::chrono::steady_clock::now();
    std::thread acceptor([&] {
      while (int(taken.size()) < CALLERS) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        taken.push_back(fd);
      }
    });
    for (int i = 0; i < CALLERS; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        continue;
      }
      fds.push_back(fd);
    }
    acceptor.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (int fd : fds) close(fd);
    for (int fd : taken) close(fd);
  }
  close(listener);
}
BENCHMARK(BM_BareAcceptLoop200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!brimlet::test::enter_own_network(why)) {
    std::fprintf(stderr, "no network namespace of its own: %s\n", why.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
