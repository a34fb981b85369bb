// Registering producer tags and binding consumer tags, at 10,000 and 100,000
// tags: the time per tag should grow no faster than n log n.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "model/placeholder.h"
#include "model/test_families.h"

namespace {

// Each iteration frees a whole configuration; keep the memory in the process
// (as a running program does) instead of paying fresh page faults inside the
// timed region of the next iteration, which would hide the growth we measure.
const bool keep_heap = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    return true;
}();

// A module of the test families holding count tags from address 101 on.
template <typename Module>
std::unique_ptr<Module> module_with_tags(const std::string& type, int count)
{
    std::vector<std::pair<int, std::string>> tags;
    tags.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        tags.emplace_back(101 + i, "t" + std::to_string(i));
    auto module = std::make_unique<Module>(type, type);
    module->load_from_text(module_text(type, tags));
    return module;
}

void register_producer_tags(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        clear_tag_map();
        auto producer = module_with_tags<test_producer>("bench_m", count);
        state.ResumeTiming();
        producer->load_tags();
        state.PauseTiming();
        if (static_cast<int>(tag_map().size()) != count)
            state.SkipWithError("not every tag was registered");
        producer.reset();
        state.ResumeTiming();
    }
    state.counters["ns_per_tag"] = benchmark::Counter(static_cast<double>(count),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void bind_consumer_tags(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    fake_producer_c fake;
    for (auto _ : state) {
        state.PauseTiming();
        clear_tag_map();
        auto producer = module_with_tags<test_producer>("bench_m", count);
        producer->load_tags();
        auto consumer = module_with_tags<test_consumer>("bench_s", count);
        state.ResumeTiming();
        consumer->load_tags();
        state.PauseTiming();
        if (consumer->bunch()->tag_count() != count)
            state.SkipWithError("not every tag was bound");
        consumer.reset();
        producer.reset();
        state.ResumeTiming();
    }
    state.counters["ns_per_tag"] = benchmark::Counter(static_cast<double>(count),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

} // namespace

// Medians of several runs: the machine is shared.
BENCHMARK(register_producer_tags)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(bind_consumer_tags)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
