// 10 MB from the PC to the simulated controller (DownloadFile) and back (UploadFile) through
// the handler, its router channel and the UDP driver on loopback. The channel echo and the
// bare UDP pair of the same run are the anchors: a transfer should reach at least 80 % of the
// echo's MB/s. The channel buffer is the echo's (2 MB), so pieces are as large as its message.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Simulator.h"
#include "plc/handler/CZEVIzuduzu.h"

namespace {
namespace fs = std::filesystem;
constexpr std::size_t MB = 1 << 20;

// A connected handler and a simulator in a private folder, for one benchmark.
class Route {
 public:
  Route() {
    old_ = fs::current_path();
    char pattern[] = "/tmp/brimlet-transfer-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::current_path(dir_);
    std::ofstream(dir_ / "ZEVIzuduzu.ini") << "[CmpBlkDrvUdp]\nMaxInterfaces=1\nitf.0.ipaddress=127.0.0.1\n";
    fs::create_directories(dir_ / "root" / "fenlow" / "configs");
    plcsim::Simulator::Options o;
    o.root = dir_ / "root";
    o.maxMessage = 2 * MB;
    sim_ = std::make_unique<plcsim::Simulator>(o);
    if (!sim_->start()) return;
    PlcConfig config;
    config.pszName = PlcStrDup("bench");
    config.it = IT_ARTI3;
    config.ulReconnectTime = 0xFFFFFFFF;
    config.ulBufferSize = 2 * MB;
    PlcDeviceDesc desc{};
    for (auto [n, v] : {std::pair{"Address", "0001"}, {"User", "admin"}, {"Password", "secret"},
                        {"DriverMask", "16#20"}}) {
      PlcParamValue p{};
      p.ulType = PLC_PARAM_STRING;
      p.v.pszValue = const_cast<char*>(v);
      AddDeviceParam(&desc, n, &p);
    }
    handler_ = std::make_unique<CZEVIzuduzu>(&config, &desc, RTS_INVALID_HANDLE);
    ClearDeviceDesc(&desc);
    ok_ = handler_->Connect(0xFFFFFFFF, nullptr, 0) == 0;
    std::vector<char> data(10 * MB);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 11));
    std::ofstream(dir_ / "ten.bin", std::ios::binary).write(data.data(), static_cast<long>(data.size()));
  }
  ~Route() {
    handler_.reset();
    sim_.reset();
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  CZEVIzuduzu& handler() { return *handler_; }
  std::string local(const char* name) const { return (dir_ / name).string(); }

 private:
  fs::path old_, dir_;
  std::unique_ptr<plcsim::Simulator> sim_;
  std::unique_ptr<CZEVIzuduzu> handler_;
  bool ok_ = false;
};

void BM_Download10MB(benchmark::State& state) {
  Route route;
  if (!route.ok()) {
    state.SkipWithError("no connection to the simulated controller");
    return;
  }
  for (auto _ : state)
    if (route.handler().DownloadFile(route.local("ten.bin").c_str(), "./fenlow/configs/ten.bin") != 0) {
      state.SkipWithError("download failed");
      break;
    }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 10 * MB);
}
BENCHMARK(BM_Download10MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Upload10MB(benchmark::State& state) {
  Route route;
  if (!route.ok() ||
      route.handler().DownloadFile(route.local("ten.bin").c_str(), "./fenlow/configs/ten.bin") != 0) {
    state.SkipWithError("no connection to the simulated controller");
    return;
  }
  for (auto _ : state)
    if (route.handler().UploadFile("./fenlow/configs/ten.bin", route.local("back.bin").c_str()) != 0) {
      state.SkipWithError("upload failed");
      break;
    }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 10 * MB);
}
BENCHMARK(BM_Upload10MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}  // namespace
