// Loading and expanding a large symbol table in the V3 channel's symbol layer, against the
// in-process controller double: one ARRAY of a two-member structure, so that the array, its
// elements and their members make 100,000 or 1,000,000 entries. The load builds the sorted
// table; the expansion lists every item below the array. Both grow with the entries, not with
// their square; the large table's names and descriptors no longer fit the caches, so its time
// per entry is somewhat higher.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "plc/handler/symbol_script.h"

namespace {
using namespace symbolscript;

class Table {
 public:
  // entries = the array + its elements + two members each.
  Table(std::int64_t entries, bool expandOnLoad) {
    config.pszName = PlcStrDup("bench");
    config.it = IT_ARTI3;
    const auto last = static_cast<std::int32_t>((entries - 1) / 3 - 1);
    auto& s = controller.symbols;
    s.roots = {{"App", 1}};
    s.nodes["App"] = {{"GVL"}, {}};
    s.nodes["App.GVL"] = {{}, {var("arr", 26, static_cast<std::uint32_t>(4 * (last + 1)), 1, 30)}};
    s.types[{1, 7}] = scalar(INT, 2);
    s.types[{1, 30}] = array(31, 1, {0, last}, static_cast<std::uint32_t>(4 * (last + 1)));
    s.types[{1, 31}] = structure({var("x", INT, 2, 1, 7), var("y", INT, 2, 1, 7)}, 4);
    channel = std::make_unique<SymbolChannel>(&config, nullptr, RTS_INVALID_HANDLE, &controller);
    channel->Open();
    channel->options(!expandOnLoad, !expandOnLoad);
  }
  ~Table() {
    channel.reset();
    ClearPlcConfig(&config);
  }
  PlcConfig config;
  plcdouble::ControllerDouble controller;
  std::unique_ptr<SymbolChannel> channel;
};

void BM_LoadSymbols(benchmark::State& state) {
  Table t(state.range(0), true);
  RTS_UI32 count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t.channel->DeleteSymbols();
    state.ResumeTiming();
    if (t.channel->LoadSymbols() != 0) {
      state.SkipWithError("load failed");
      break;
    }
    t.channel->GetSymbols(nullptr, &count);
  }
  state.counters["entries"] = count;
}

void BM_ExpandItem(benchmark::State& state) {
  Table t(state.range(0), false);
  if (t.channel->LoadSymbols() != 0) {
    state.SkipWithError("load failed");
    return;
  }
  RTS_UI32 count = 0;
  t.channel->GetSymbols(nullptr, &count);  // names are looked up in the descriptors it builds
  for (auto _ : state) {
    PlcSymbolDesc* items = nullptr;
    if (RTS_I32 r = t.channel->ExpandItem("App.GVL.arr", &items, &count); r != 0) {
      state.SkipWithError(("expansion failed: " + std::to_string(r)).c_str());
      break;
    }
    state.PauseTiming();
    t.channel->ReleaseExpandedItems(items);
    state.ResumeTiming();
  }
  state.counters["entries"] = count;
}
}  // namespace

BENCHMARK(BM_LoadSymbols)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandItem)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
