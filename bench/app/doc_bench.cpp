// Opening the 12-module, 50,000-tag configuration through the document (read
// gateway.conf, create, validate and bind every module, attach them to the
// trees) and saving it (gateway.conf and every module file, checked as the
// next open checks them, and beside it unchecked). Targets: open under 1 s,
// save under 0.5 s. The anchor beside them: reading and writing
// the same bytes as plain files, the floor any open or save stands on.
// Then the bundled example with one value of 20 MB (an IEC 104 slave's
// trusted_ip), opened beside the reading of its bytes in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/doc.h"
#include "app/document_services.h"
#include "model/placeholder.h"
#include "model/tag.h"
#include "model/xml/regular_file.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "support/big_configuration.h"
#include "support/recording_shell.h"

namespace {

constexpr int modules_per_side = 6;
constexpr int tags_per_module = 50000 / (2 * modules_per_side);

// A document, the shell and the fixed nodes around it, over a folder of its own.
struct document_setup {
    document_setup()
    {
        shell.with_trees = true;
        const char* source = std::getenv("BRIMLET_SOURCE_DIR");
        shell.program_dir = source ? source : BRIMLET_SOURCE;
        if (!xml_platform_initialised())
            xml_platform_init();
        nodes = create_fixed_nodes([this] { shell.insert_tree_item(tree_side::producer, 0, "CONNECTION"); });
        document = std::make_unique<doc_c>();
    }
    ~document_setup()
    {
        document.reset();
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
        nodes.reset();
    }
    document_setup(const document_setup&) = delete;
    document_setup& operator=(const document_setup&) = delete;

    temp_folder folder;
    document_services<recording_shell> shell;
    std::unique_ptr<fixed_nodes> nodes;
    std::unique_ptr<doc_c> document;
    std::string path;
};

struct configuration : document_setup {
    configuration()
    {
        std::string producers, consumers;
        for (int m = 0; m < modules_per_side; ++m) {
            const int first = 101 + m * tags_per_module;
            const std::string id = std::to_string(m);
            folder.write("m" + id + ".xml", big_configuration::master_file(first, tags_per_module));
            folder.write("s" + id + ".xml", big_configuration::slave_file(first, tags_per_module));
            producers += "m" + id + "=iec_104_m.so;configs/m" + id + ".xml\n";
            consumers += "s" + id + "=iec_104_s.so;configs/s" + id + ".xml\n";
        }
        path = folder.write("gateway.conf", "[corlex]\n[corlex.producer_level]\n" + producers +
                                                "[corlex.consumer_level]\n" + consumers);
    }
    bool loaded_cleanly() const
    {
        return document->is_open() && document->producers().size() == modules_per_side &&
               document->consumers().size() == modules_per_side && shell.errors.empty() &&
               shell.tree_items.size() > 2 * modules_per_side;
    }
};

void report_target(benchmark::State& state, double target_ms)
{
    state.counters["target_ms"] = target_ms;
}

void open_configuration_through_document(benchmark::State& state)
{
    configuration config;
    for (auto _ : state) {
        config.document->open_document(config.path);
        state.PauseTiming();
        if (!config.loaded_cleanly())
            state.SkipWithError("the configuration did not load cleanly");
        config.document->close_configuration();
        config.shell.output.clear();
        state.ResumeTiming();
    }
    report_target(state, 1000);
}
BENCHMARK(open_configuration_through_document)->Unit(benchmark::kMillisecond);

// With the check of the module files written (as the next open checks them),
// and without it, side by side.
void save_configuration_through_document(benchmark::State& state, bool check_saved_files)
{
    configuration config;
    config.document->set_check_saved_files(check_saved_files);
    config.document->open_document(config.path);
    if (!config.loaded_cleanly())
        state.SkipWithError("the configuration did not load cleanly");
    for (auto _ : state)
        if (!config.document->save_document())
            state.SkipWithError("the save failed");
    if (!config.shell.errors.empty())
        state.SkipWithError("the save reported errors");
    report_target(state, 500);
}
BENCHMARK_CAPTURE(save_configuration_through_document, checked, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save_configuration_through_document, unchecked, false)->Unit(benchmark::kMillisecond);

// The anchor: the configuration's bytes read, then written back, as plain files.
void anchor_copy_configuration_bytes(benchmark::State& state)
{
    configuration config;
    std::vector<std::string> names = {"gateway.conf"};
    for (int m = 0; m < modules_per_side; ++m)
        names.insert(names.end(), {"m" + std::to_string(m) + ".xml", "s" + std::to_string(m) + ".xml"});
    for (auto _ : state) {
        for (const std::string& name : names) {
            std::ifstream in(config.folder.file(name), std::ios::binary);
            std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            std::ofstream(config.folder.file(name + ".copy"), std::ios::binary) << bytes;
            benchmark::DoNotOptimize(bytes.data());
        }
    }
}
BENCHMARK(anchor_copy_configuration_bytes)->Unit(benchmark::kMillisecond);

constexpr std::size_t long_value_bytes = 20u << 20;

// The example configuration, its scada.xml's trusted_ip filled to 20 MB.
struct long_value_configuration : document_setup {
    long_value_configuration()
    {
        for (const auto& entry : std::filesystem::directory_iterator(shell.program_dir + "/examples/full"))
            std::filesystem::copy_file(entry.path(), folder.path() / entry.path().filename());
        std::string value = "10.0.0.1,10.0.0.2;";
        while (value.size() < long_value_bytes)
            value += value;
        value.resize(long_value_bytes);
        std::string scada = read_file_bytes(folder.file("scada.xml"));
        const std::size_t at = scada.find("trusted_ip=\"\"");
        if (at != std::string::npos)
            scada.insert(at + 12, value);
        folder.write("scada.xml", scada);
        path = folder.file("gateway.conf");
    }
};

void open_configuration_with_a_long_value(benchmark::State& state)
{
    long_value_configuration config;
    std::size_t file_bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(config.folder.path()))
        file_bytes += entry.file_size();
    for (auto _ : state) {
        config.document->open_document(config.path);
        state.PauseTiming();
        if (!config.document->is_open() || !config.shell.errors.empty())
            state.SkipWithError("the configuration did not load cleanly");
        config.document->close_configuration();
        config.shell.output.clear();
        state.ResumeTiming();
    }
    // The anchor of the same run: every file of the configuration read as plain bytes.
    constexpr int anchor_reads = 3;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < anchor_reads; ++n)
        for (const auto& entry : std::filesystem::directory_iterator(config.folder.path())) {
            std::string bytes;
            if (!read_regular_file(entry.path().string(), bytes))
                state.SkipWithError("a file could not be read");
            benchmark::DoNotOptimize(bytes.data());
        }
    state.counters["anchor_read_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / anchor_reads;
    state.counters["value_mb"] = double(long_value_bytes) / double(1u << 20);
    state.counters["file_mb"] = double(file_bytes) / double(1u << 20);
}
BENCHMARK(open_configuration_with_a_long_value)->Unit(benchmark::kMillisecond);

} // namespace
