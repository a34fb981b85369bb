// Costs of the router's per-packet paths: building and sending a unicast, delivering a
// received packet to its protocol handler. Anchor: copying one full 512-byte packet, the
// least any of them can cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"

namespace {
RTS_RESULT sink(RTS_UINTPTR, BlkDrvAddress, RTS_UI8* data, RTS_I32) {
  benchmark::DoNotOptimize(data[0]);
  return ERR_OK;
}
RTS_RESULT handler(RTS_HANDLE, RTS_UI8, RTS_UI32, RTS_I32, RTS_UI32, RTS_UI8*, RTS_UI32, RTS_I32, RTS_UI32, RTS_UI8*,
                   RTS_UI8* payload, RTS_I32, RTS_UI8, RTS_I32) {
  benchmark::DoNotOptimize(payload[0]);
  return ERR_OK;
}

// One runtime with a router on one interface (own address 1234), in a folder of its own.
struct Runtime {
  Runtime() {
    char pattern[] = "/tmp/brimlet-net-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
    folder = pattern;
    std::ofstream("ZEVIzuduzu.ini") << "[CmpRouter]\n";
    NetAddComponents();
    CMInit3("ZEVIzuduzu.ini", ZEVIzuduzuStaticComponents(), 2);
    RouterRegisterProtocolHandler(10, &handler);
    CMInitEnd();
    NetworkInterfaceInfo info{};
    info.send = &sink;
    info.maxBlockSize = 512;
    info.addressBits = 16;
    info.address = {2, {0x12, 0x34}};
    std::strcpy(info.name, "bench");
    info.driverType = BDT_UDP;
    RouterRegisterNetworkInterface2(&info, &handle);
  }
  ~Runtime() {
    CMExit();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  RTS_UI32 handle = 0;
};
Runtime& runtime() {
  static Runtime r;
  return r;
}

void BM_Anchor_Copy512(benchmark::State& state) {
  RTS_UI8 from[512] = {1}, to[512];
  for (auto _ : state) {
    std::memcpy(to, from, sizeof to);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Anchor_Copy512);

void BM_RouterSend2_Unicast(benchmark::State& state) {
  runtime();
  const RTS_UI8 to[] = {0x00, 0x09};
  RTS_UI8 payload[64] = {};
  for (auto _ : state) RouterSend2(nullptr, 0, 0, 1, to, 10, 0, 1, payload, sizeof payload, 0);
}
BENCHMARK(BM_RouterSend2_Unicast);

void BM_RouterHandleData_Local(benchmark::State& state) {
  Runtime& rt = runtime();
  const RTS_UI8 wire[] = {0xC5, 0x73, 0x40, 0x0A, 0x00, 0x11, 0x12, 0x34, 0x00, 0x01, 0x00, 0x00, 0xAA, 0xBB};
  RTS_UI8 packet[512];
  BlkDrvAddress from{2, {0x00, 0x01}};
  for (auto _ : state) {
    std::memcpy(packet, wire, sizeof wire);
    RouterHandleData(rt.handle, from, packet, sizeof wire);
  }
}
BENCHMARK(BM_RouterHandleData_Local);
}  // namespace
