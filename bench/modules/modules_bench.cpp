// Opening a configuration of 12 IEC modules (read, validate, parse, bind
// through the factories, build the tree) and saving it again. Beside the open
// the same run prints its anchor: one plain validating pass of the XML library
// over the same files, with the grammars already parsed. "Import tags" into an
// IEC master's host and into an IEC slave, beside the save of the tags it
// brought, in the same run; a producer's move rewriting its many consumers' rows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>

#include "model/placeholder.h"
#include "model/tag.h"
#include "model/xml/file_checks.h"
#include "model/xml/renamed_module_text.h"
#include "model/xml/schema_grammars.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_node.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "modules/iec/iec_104_m.h"
#include "modules/roots/module_factory.h"
#include "support/big_configuration.h"
#include "support/recording_shell.h"

namespace {

constexpr int modules_per_side = 6;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes the allocator has handed out and not yet had back, mapped blocks included.
double heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd + TiXmlBase::pool_mapped_bytes());
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
double process_figure(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::atof(line.c_str() + key.size() + 1) * 1024.0;
    return 0;
}

struct configuration {
    // tags: the tag elements of all twelve files; the consumers read the
    // producers' addresses.
    explicit configuration(int tags) : tags_per_module(tags / (2 * modules_per_side))
    {
        shell.config_dir = folder.path().string();
        const char* source = std::getenv("BRIMLET_SOURCE_DIR");
        shell.program_dir = source ? source : BRIMLET_SOURCE;
        if (!xml_platform_initialised())
            xml_platform_init();
        for (int m = 0; m < modules_per_side; ++m) {
            const int first = 101 + m * tags_per_module;
            const std::string master = big_configuration::master_file(first, tags_per_module);
            const std::string slave = big_configuration::slave_file(first, tags_per_module);
            files.push_back({folder.write("m" + std::to_string(m) + ".xml", master), "iec_104_m.xsd"});
            files.push_back({folder.write("s" + std::to_string(m) + ".xml", slave), "iec_104_s.xsd"});
            file_bytes += static_cast<double>(master.size() + slave.size());
            renamed_texts[files[files.size() - 2].first] =
                renamed_module_text(master, parse_repeated_paths("iec_104_m.hosts.host")).text();
            renamed_texts[files.back().first] = slave;
        }
        nodes = create_fixed_nodes({});
    }
    ~configuration() { close(); }

    // As the document opens: the files' checks started up front on threads
    // (none: each module checks its own file as it loads).
    void open(unsigned threads = file_checks::default_threads())
    {
        std::vector<module_conf_entry> producer_entries;
        std::vector<module_conf_entry> consumer_entries;
        for (int m = 0; m < modules_per_side; ++m) {
            const std::string n = std::to_string(m);
            producer_entries.emplace_back("m" + n, "iec_104_m.so;configs/m" + n + ".xml");
            consumer_entries.emplace_back("s" + n, "iec_104_s.so;configs/s" + n + ".xml");
        }
        if (threads > 0)
            start_module_checks(producer_entries, consumer_entries, threads);
        for (module_conf_entry& entry : producer_entries)
            producers.push_back(create_producer_module(entry));
        for (module_conf_entry& entry : consumer_entries)
            consumers.push_back(create_consumer_module(entry));
    }
    bool loaded_cleanly() const
    {
        return tag_map().size() == static_cast<std::size_t>(36 + modules_per_side * tags_per_module) &&
               shell.errors.empty();
    }
    void close()
    {
        consumers.clear();
        producers.clear();
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
    }

    // The anchor: each file once through a validating parser of the library,
    // as stored (renamed: with the names the schema knows, so that every tag
    // is really checked, as the open does).
    void plain_validating_pass(bool renamed) const
    {
        for (const auto& [path, schema] : files) {
            auto grammar = borrow_schema_grammar(shell.program_dir + "/xml_schemas/" + schema);
            xercesc::SAXParser parser(nullptr, xercesc::XMLPlatformUtils::fgMemoryManager, grammar->pool.get());
            parser.setValidationScheme(xercesc::SAXParser::Val_Always);
            parser.setDoNamespaces(true);
            parser.setDoSchema(true);
            parser.useCachedGrammarInParse(true);
            parser.setLoadSchema(false);
            if (!renamed) {
                parser.parse(path.c_str());
                continue;
            }
            const std::string& text = renamed_texts.at(path);
            xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "module",
                                              false);
            parser.parse(source);
        }
    }

    int tags_per_module;
    temp_folder folder;
    recording_shell shell;
    std::vector<std::pair<std::string, std::string>> files;
    std::map<std::string, std::string> renamed_texts;
    double file_bytes = 0;
    std::unique_ptr<fixed_nodes> nodes;
    std::vector<std::shared_ptr<producer_c>> producers;
    std::vector<std::shared_ptr<consumer_c>> consumers;
};

// Pages the process has touched for the first time (or again, after the
// allocator gave them back).
long minor_faults()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The best of a few opens, in seconds; faults: the page faults of that open.
double best_open(int tags, int runs, double* faults = nullptr)
{
    configuration config(tags);
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const long faults_before = minor_faults();
        const auto start = std::chrono::steady_clock::now();
        config.open();
        const double took = seconds_since(start);
        if (took < best && faults)
            *faults = static_cast<double>(minor_faults() - faults_before);
        best = std::min(best, took);
        config.close();
    }
    return best;
}

// The heap the twelve parsed trees hold together; negative when a file did not parse.
double tree_bytes(const configuration& config)
{
    const double before = heap_in_use();
    std::vector<std::unique_ptr<TiXmlDocument>> documents;
    for (const auto& file : config.files) {
        documents.push_back(std::make_unique<TiXmlDocument>());
        if (!documents.back()->load_file(file.first))
            return -1;
    }
    return heap_in_use() - before;
}

// Every aim of the open side by side in one row: 12 modules with 50,000 tags
// against one plain validating pass over the same files (as stored, and with
// the names the schema knows), 100,000 tags, the parsed trees against the
// file text, the heap while open and after close, and the growth from 10,000
// to 100,000 tags (10 when linear). Times are the best of a few runs; first
// in the run, so that the peak is this open's own.
void open_aims(benchmark::State& state)
{
    for (auto _ : state) {
        configuration config(50000);
        malloc_trim(0);
        const double before = heap_in_use();
        double open = 1e9;
        double plain = 1e9;
        double plain_renamed = 1e9;
        double open_heap = 0;
        double closed_heap = 0;
        for (int run = 0; run < 5; ++run) {
            auto start = std::chrono::steady_clock::now();
            config.open();
            open = std::min(open, seconds_since(start));
            open_heap = heap_in_use() - before;
            if (!config.loaded_cleanly())
                state.SkipWithError("the configuration did not load cleanly");
            config.close();
            closed_heap = heap_in_use() - before;
            start = std::chrono::steady_clock::now();
            config.plain_validating_pass(false);
            plain = std::min(plain, seconds_since(start));
            start = std::chrono::steady_clock::now();
            config.plain_validating_pass(true);
            plain_renamed = std::min(plain_renamed, seconds_since(start));
        }
        const double trees = tree_bytes(config);
        const double peak = process_figure("VmHWM");
        malloc_trim(0);
        const double closed_rss = process_figure("VmRSS");
        const double open_10k = best_open(10000, 5);
        const double open_100k = best_open(100000, 3);
        state.counters["open_50k_ms"] = open * 1e3;
        state.counters["plain_ms"] = plain * 1e3;
        state.counters["plain_renamed_ms"] = plain_renamed * 1e3;
        state.counters["open_per_plain"] = open / plain;
        state.counters["open_100k_ms"] = open_100k * 1e3;
        state.counters["trees_per_file_byte"] = trees / config.file_bytes;
        state.counters["open_heap_MB"] = open_heap / 1e6;
        state.counters["closed_heap_MB"] = closed_heap / 1e6;
        state.counters["peak_rss_MB"] = peak / 1e6;
        state.counters["closed_rss_MB"] = closed_rss / 1e6;
        state.counters["ratio_100k_to_10k"] = open_100k / open_10k;
    }
}
BENCHMARK(open_aims)->Unit(benchmark::kMillisecond)->Iterations(1);

// The open, timed (range 1: the threads checking the files, 0 for a
// sequential open); the anchor and the ratio as counters of the same run.
void open_configuration(benchmark::State& state)
{
    configuration config(static_cast<int>(state.range(0)));
    const auto threads = static_cast<unsigned>(state.range(1));
    double plain = 0;
    double plain_renamed = 0;
    for (auto _ : state) {
        config.open(threads);
        state.PauseTiming();
        if (!config.loaded_cleanly())
            state.SkipWithError("the configuration did not load cleanly");
        config.close();
        auto start = std::chrono::steady_clock::now();
        config.plain_validating_pass(false);
        plain += seconds_since(start);
        start = std::chrono::steady_clock::now();
        config.plain_validating_pass(true);
        plain_renamed += seconds_since(start);
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["plain_validation_ms"] = plain * 1e3 / runs;
    state.counters["plain_validation_renamed_ms"] = plain_renamed * 1e3 / runs;
    state.counters["file_MB"] = config.file_bytes / 1e6;
}
BENCHMARK(open_configuration)
    ->ArgNames({"tags", "threads"})
    ->Args({10000, file_checks::default_threads()})
    ->Args({50000, file_checks::default_threads()})
    ->Args({50000, 0})
    ->Args({100000, file_checks::default_threads()})
    ->Unit(benchmark::kMillisecond);

// The open's two passes over the text on their own: our validation and our parse.
void validate_files(benchmark::State& state)
{
    configuration config(50000);
    const std::string schemas = config.shell.program_dir + "/xml_schemas";
    std::vector<std::string> messages;
    for (auto _ : state)
        for (const auto& [path, schema] : config.files) {
            xml_preproc_c validator(schema, path, schema == "iec_104_m.xsd" ? "iec_104_m.hosts.host" : "");
            if (!validator.validate(messages, schemas) || !messages.empty())
                state.SkipWithError("a file did not validate");
        }
}
BENCHMARK(validate_files)->Unit(benchmark::kMillisecond);

// With the heap the twelve trees hold together against their file text.
void parse_files(benchmark::State& state)
{
    configuration config(50000);
    double held = 0;
    for (auto _ : state) {
        held = tree_bytes(config);
        if (held < 0)
            state.SkipWithError("a file did not parse");
    }
    state.counters["trees_MB"] = held / 1e6;
    state.counters["trees_per_file_byte"] = held / config.file_bytes;
}
BENCHMARK(parse_files)->Unit(benchmark::kMillisecond);

// Growth with the data: the open of 100,000 tags over the open of 10,000
// (10 when the open is linear). The page faults of the timed opens beside it:
// a large configuration's memory goes back to the system at close and is
// touched anew by the next open, a small one's is reused.
void open_scaling(benchmark::State& state)
{
    for (auto _ : state) {
        double small_faults = 0;
        double large_faults = 0;
        const double small = best_open(10000, 5, &small_faults);
        const double large = best_open(100000, 3, &large_faults);
        state.counters["page_faults_10k"] = small_faults;
        state.counters["page_faults_100k"] = large_faults;
        state.counters["open_10k_ms"] = small * 1e3;
        state.counters["open_100k_ms"] = large * 1e3;
        state.counters["ratio_100k_to_10k"] = large / small;
    }
}
BENCHMARK(open_scaling)->Unit(benchmark::kMillisecond)->Iterations(1);

// Memory of the open configuration against its file text, the process peak,
// and what stays after the configuration is closed.
void open_memory(benchmark::State& state)
{
    configuration config(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        malloc_trim(0);
        const double before = heap_in_use();
        config.open();
        const double open = heap_in_use() - before;
        const double peak = process_figure("VmHWM");
        config.close();
        const double after = heap_in_use() - before;
        malloc_trim(0);
        state.counters["file_MB"] = config.file_bytes / 1e6;
        state.counters["open_heap_MB"] = open / 1e6;
        state.counters["open_per_file_byte"] = open / config.file_bytes;
        state.counters["closed_heap_MB"] = after / 1e6;
        state.counters["peak_rss_MB"] = peak / 1e6;
        state.counters["closed_rss_MB"] = process_figure("VmRSS") / 1e6;
    }
}
BENCHMARK(open_memory)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

// An IEC 104 master with one host and a slave serving its one tag, and a
// file of tags to import into one of them: distinct producer tags into the
// host, or consumers of that one tag into the slave, each with a number of
// its own (input_addr, out_addr), so every tag passes the duplicate checks.
struct import_setup {
    import_setup(int tags, bool slave) : slave(slave)
    {
        shell.config_dir = folder.path().string();
        const char* source = std::getenv("BRIMLET_SOURCE_DIR");
        shell.program_dir = source ? source : BRIMLET_SOURCE;
        if (!xml_platform_initialised())
            xml_platform_init();
        std::string file = "<data>\n";
        for (int i = 0; i < tags; ++i) {
            const std::string n = std::to_string(i);
            file += slave ? "<tag name=\"c" + n + "\" addr=\"101\" out_addr=\"" + std::to_string(i + 2) +
                                "\" type=\"M_ME_TF_1\" lo_range=\"0\" hi_range=\"0\" scale=\"0\" />\n"
                          : "<tag name=\"p" + n + "\" addr=\"" + std::to_string(1001 + i) + "\" input_addr=\"" +
                                std::to_string(i + 2) + "\" input_comn_addr=\"1\" COMMAND=\"\" optional_ack=\"0\" />\n";
        }
        import_path = folder.write("import.xml", file + "</data>\n");
        nodes = create_fixed_nodes({});
    }
    ~import_setup() { close(); }

    // The files as they were before any import: each run's save wrote them.
    void open()
    {
        folder.write("m.xml", big_configuration::master_file(101, 1));
        folder.write("s.xml", big_configuration::slave_file(101, 1));
        module_conf_entry master("m", "iec_104_m.so;configs/m.xml");
        module_conf_entry served("s", "iec_104_s.so;configs/s.xml");
        producer = create_producer_module(master);
        consumer = create_consumer_module(served);
    }
    void close()
    {
        consumer.reset();
        producer.reset();
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
    }
    tree_entry_c& target()
    {
        return slave ? static_cast<tree_entry_c&>(*consumer) : *dynamic_cast<iec_104_m&>(*producer).hosts().at(0);
    }
    module_c& owner() { return slave ? static_cast<module_c&>(*consumer) : *producer; }

    // One import into a configuration just opened, the save of what it
    // brought and the close, in seconds; false when anything was said.
    bool run(double& import_seconds, double& save_seconds, double& close_seconds)
    {
        open();
        shell.errors.clear();
        shell.open_file_answers = {import_path};
        auto start = std::chrono::steady_clock::now();
        target().import_tags();
        import_seconds = seconds_since(start);
        start = std::chrono::steady_clock::now();
        const bool saved = owner().save_config();
        save_seconds = seconds_since(start);
        start = std::chrono::steady_clock::now();
        close();
        close_seconds = seconds_since(start);
        said = saved ? (shell.errors.empty() ? "" : shell.errors.front()) : "the save failed";
        return said.empty();
    }

    bool slave;
    temp_folder folder;
    recording_shell shell;
    std::string import_path;
    std::string said; // the first line the last run said
    std::unique_ptr<fixed_nodes> nodes;
    std::shared_ptr<producer_c> producer;
    std::shared_ptr<consumer_c> consumer;
};

// The best of a few imports and, beside it, the best save of the module file
// holding the same tags (the anchor of the same run) and the best close; what
// a run said, empty when nothing.
std::string best_import(int tags, bool slave, int runs, double& import_seconds, double& save_seconds,
                        double& close_seconds)
{
    import_setup setup(tags, slave);
    import_seconds = save_seconds = close_seconds = 1e9;
    for (int run = 0; run < runs; ++run) {
        double imported = 0;
        double saved = 0;
        double closed = 0;
        if (!setup.run(imported, saved, closed))
            return setup.said;
        import_seconds = std::min(import_seconds, imported);
        save_seconds = std::min(save_seconds, saved);
        close_seconds = std::min(close_seconds, closed);
    }
    return {};
}

// range 0: the tags; range 1: 0 into the master's host, 1 into the slave.
// The import's time against the save of the same tags, the import's growth
// from 5,000 tags to this many (4 for 20,000 when linear), and the close of
// the module that holds them.
void import_tags(benchmark::State& state)
{
    const int tags = static_cast<int>(state.range(0));
    const bool slave = state.range(1) != 0;
    for (auto _ : state) {
        double imported = 0;
        double saved = 0;
        double closed = 0;
        double small_imported = 0;
        double small_saved = 0;
        double small_closed = 0;
        std::string said = best_import(tags, slave, 5, imported, saved, closed);
        if (said.empty())
            said = best_import(5000, slave, 5, small_imported, small_saved, small_closed);
        if (!said.empty()) {
            state.SkipWithError(said.c_str());
            break;
        }
        state.SetIterationTime(imported);
        state.counters["import_ms"] = imported * 1e3;
        state.counters["save_anchor_ms"] = saved * 1e3;
        state.counters["import_per_save"] = imported / saved;
        state.counters["ratio_to_5k"] = imported / small_imported;
        state.counters["save_ratio_to_5k"] = saved / small_saved;
        state.counters["close_ms"] = closed * 1e3;
    }
}
BENCHMARK(import_tags)
    ->ArgNames({"tags", "slave"})
    ->Args({5000, 0})
    ->Args({20000, 0})
    ->Args({100000, 0})
    ->Args({5000, 1})
    ->Args({20000, 1})
    ->Args({100000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The consumer grid shows the slave sorted by name, holding this many
// consumers of tag 101; "Import attr." then moves 101's producer to a new
// address, which rewrites each of their rows. The best move of a few, in
// seconds; what a run said, empty when nothing.
std::string best_producer_move(int consumers, double& move_seconds)
{
    import_setup setup(consumers, true);
    // The cells' recording is not what is measured.
    setup.shell.record_grid_cells = false;
    const std::string moves = setup.folder.write("moves.xml", "<data><tag addr=\"101\" newaddr=\"5000\"/></data>\n");
    move_seconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        setup.open();
        setup.shell.errors.clear();
        setup.shell.open_file_answers = {setup.import_path};
        setup.target().import_tags();
        setup.consumer->sort_tags(1, false);
        setup.shell.show_node_in_grid(tree_side::consumer, *setup.consumer);
        setup.shell.import_attribute_answers = {std::make_pair(std::string("newaddr"), std::string("addr"))};
        setup.shell.open_file_answers = {moves};
        tree_entry_c& host = *dynamic_cast<iec_104_m&>(*setup.producer).hosts().at(0);
        const auto start = std::chrono::steady_clock::now();
        host.import_attributes();
        move_seconds = std::min(move_seconds, seconds_since(start));
        setup.shell.consumer_grid = nullptr;
        if (!setup.shell.errors.empty())
            return setup.shell.errors.front();
        setup.close();
    }
    return {};
}

// range 0: the consumers. The move's time and its growth from 5,000
// consumers to this many (20 for 100,000 when linear).
void producer_move(benchmark::State& state)
{
    const int consumers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double moved = 0;
        double small_moved = 0;
        std::string said = best_producer_move(consumers, moved);
        if (said.empty())
            said = best_producer_move(5000, small_moved);
        if (!said.empty()) {
            state.SkipWithError(said.c_str());
            break;
        }
        state.SetIterationTime(moved);
        state.counters["move_ms"] = moved * 1e3;
        state.counters["ratio_to_5k"] = moved / small_moved;
    }
}
BENCHMARK(producer_move)
    ->ArgNames({"consumers"})
    ->Arg(20000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void save_configuration(benchmark::State& state)
{
    configuration config(50000);
    config.open();
    for (auto _ : state) {
        for (const auto& module : config.producers)
            module->save_config();
        for (const auto& module : config.consumers)
            module->save_config();
    }
}
BENCHMARK(save_configuration)->Unit(benchmark::kMillisecond);

} // namespace
