// Registering producer tags and binding consumer tags, at 10,000 and 100,000
// tags: the time per tag should grow no faster than n log n.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "model/placeholder.h"
#include "model/tag.h"
#include "model/tag_prop.h"

namespace {

// Each iteration frees a whole configuration; keep the memory in the process
// (as a running program does) instead of paying fresh page faults inside the
// timed region of the next iteration, which would hide the growth we measure.
const bool keep_heap = [] {
    // Both thresholds are 1 << 30, which is 1 GiB. Freed memory stays in the heap and allocations
    // below that size come from the heap rather than fresh mappings. This runs during static
    // initialisation, before any benchmark.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    return true;
}();

// Validation always passes. The producer flag fixed at construction is what is_producer_tag
// reports.
class bench_prop : public tag_prop_producer_c {
public:
    bench_prop(bool producer, tree_entry_c* module, tag_c* tag, TiXmlAttribute* addr, TiXmlAttribute* name,
               TiXmlElement* element)
        : tag_prop_producer_c(module, module, tag, addr, name, element), producer_(producer)
    {
    }
    bool validate(int, const std::string&, std::string&) override { return true; }
    bool is_producer_tag() override { return producer_; }

private:
    bool producer_;
};

class bench_bunch : public tag_prop_bunch_c {
public:
    explicit bench_bunch(bool producer) : producer_(producer) {}
    bool is_producer_bunch() const override { return producer_; }

private:
    bool producer_;
};

// The template is instantiated once over a producer base and once over consumer_c. Its constructor
// builds an in-memory document with count tag elements under type + ".data" and loads it.
template <typename Base>
class bench_module : public Base {
public:
    bench_module(const std::string& type, int count) : type_(type)
    {
        this->key_ = type;
        this->tag_list_path_ = type + ".data";
        // The bunch is set before load_from_text. Its side follows Base's is_producer.
        this->set_bunch(std::make_unique<bench_bunch>(this->is_producer()));
        std::string text = "<" + type + "><data>";
        for (int i = 0; i < count; ++i)
            text += "<tag addr=\"" + std::to_string(101 + i) + "\" name=\"t" + std::to_string(i) + "\"/>";
        this->load_from_text(text + "</data></" + type + ">");
    }
    // Teardown follows the side: a producer releases its tags and a consumer unsubscribes its own.
    ~bench_module() override
    {
        if (this->is_producer())
            this->release_producer_tags();
        else
            this->unsubscribe_tags();
    }
    int context_menu_id() override { return 0; }
    std::string type_name() override { return type_; }
    void reload_config() override {}
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int) override
    {
        return std::make_shared<bench_prop>(this->is_producer(), this, tag, addr, name, element);
    }
    // The elements are read from tag_list_path_. A producer loads each one with load_tag. A
    // consumer appends to its bunch only the props for which load_consumer_tag returns non-null.
    void load_tags()
    {
        std::vector<TiXmlElement*> elements;
        this->document().child_elements(this->tag_list_path_, elements);
        for (TiXmlElement* element : elements) {
            if (this->is_producer())
                this->load_tag(element);
            else if (auto prop = this->load_consumer_tag(element))
                this->bunch()->append(prop);
        }
    }

private:
    std::string type_;
};

struct bench_producer_base : producer_c {
    void release_tags() override { release_producer_tags(); }
};

using bench_producer = bench_module<bench_producer_base>;
using bench_consumer = bench_module<consumer_c>;

// Only load_tags is timed. Clearing the map, building the module, checking the count and
// destroying it are all paused.
void register_producer_tags(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        clear_tag_map();
        auto producer = std::make_unique<bench_producer>("bench_m", count);
        state.ResumeTiming();
        producer->load_tags();
        state.PauseTiming();
        // The map was cleared before this module was built, so its size must equal count exactly.
        if (static_cast<int>(tag_map().size()) != count)
            state.SkipWithError("not every tag was registered");
        producer.reset();
        state.ResumeTiming();
    }
    // The count is multiplied by iterations and divided by time, and kInvert turns that rate into
    // time per tag. For example, 100,000 tags in 50 ms reads as 500 ns.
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
        // The producer registers the same addresses untimed, so the timed consumer load has tags
        // to bind to.
        auto producer = std::make_unique<bench_producer>("bench_m", count);
        producer->load_tags();
        auto consumer = std::make_unique<bench_consumer>("bench_s", count);
        state.ResumeTiming();
        consumer->load_tags();
        state.PauseTiming();
        // The consumer must have bound one tag per element.
        if (consumer->bunch()->tag_count() != count)
            state.SkipWithError("not every tag was bound");
        // The consumer is released before the producer it is subscribed to.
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
// Of the seven repetitions, only mean, median and deviation are reported.
BENCHMARK(bind_consumer_tags)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
