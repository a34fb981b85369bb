// Costs of the runtime's hot paths: a log entry into the ring, a pool block taken and
// returned, a name resolution, a settings read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"

namespace {
// One runtime for all benchmarks, started in a folder of its own.
struct Runtime {
  Runtime() {
    char pattern[] = "/tmp/brimlet-rts-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
    folder = pattern;
    std::ofstream("ZEVIzuduzu.ini") << "[Bench]\r\nValue=0x1F\r\n";
    CMInit2("ZEVIzuduzu.ini", static_components, 1);
  }
  ~Runtime() {
    CMExit();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
};
void ensure_runtime() { static Runtime runtime; }

void BM_LogAdd(benchmark::State& state) {
  ensure_runtime();
  for (auto _ : state) LogAdd(nullptr, 0x7001, LOG_INFO, 0, 0, "entry %d", 42);
}
BENCHMARK(BM_LogAdd);

void BM_PoolBlock(benchmark::State& state) {
  ensure_runtime();
  RTS_HANDLE pool = MemPoolCreateDynamic("Bench", 16, 64, nullptr);
  for (auto _ : state) {
    void* b = MemPoolGetBlock(pool, nullptr);
    MemPoolPutBlock(b);
  }
  MemPoolDelete(pool, "Bench");
}
BENCHMARK(BM_PoolBlock);

void BM_Resolve(benchmark::State& state) {
  ensure_runtime();
  RTS_VOID_FCTPTR fn = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(CMGetAPI("SysFileOpen", &fn, 0));
}
BENCHMARK(BM_Resolve);

void BM_SettingsRead(benchmark::State& state) {
  ensure_runtime();
  RTS_I32 value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SettgGetIntValue("Bench", "Value", &value, 0, 0));
}
BENCHMARK(BM_SettingsRead);

// A read from a file whose first line holds N "[" (the case) or N letters (the anchor, same
// size): the two figures stay close when the section search is linear in the text.
void settings_read_after_long_line(benchmark::State& state, char filler) {
  ensure_runtime();
  std::ofstream("long.ini", std::ios::binary)
      << std::string(std::size_t(state.range(0)), filler) << "\r\n[Long]\r\nValue=1\r\n";
  SettgSetDatabaseName("long.ini");
  RTS_I32 value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SettgGetIntValue("Long", "Value", &value, 0, 0));
  SettgSetDatabaseName("ZEVIzuduzu.ini");
}
void BM_SettingsReadAfterBracketLine(benchmark::State& state) { settings_read_after_long_line(state, '['); }
void BM_SettingsReadAfterLetterLine_Anchor(benchmark::State& state) { settings_read_after_long_line(state, 'x'); }
BENCHMARK(BM_SettingsReadAfterBracketLine)->Arg(80000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsReadAfterLetterLine_Anchor)->Arg(80000)->Unit(benchmark::kMicrosecond);
}  // namespace
