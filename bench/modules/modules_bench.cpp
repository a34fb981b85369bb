// Opening a configuration of 12 IEC modules holding 50,000 tags (read,
// validate, bind through the factories) and saving it again.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/placeholder.h"
#include "model/tag.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "modules/roots/module_factory.h"
#include "support/big_configuration.h"
#include "support/recording_shell.h"

namespace {

constexpr int modules_per_side = 6;
constexpr int tags_per_module = 50000 / (2 * modules_per_side);

struct configuration {
    configuration()
    {
        shell.config_dir = folder.path().string();
        const char* source = std::getenv("BRIMLET_SOURCE_DIR");
        shell.program_dir = source ? source : BRIMLET_SOURCE;
        if (!xml_platform_initialised())
            xml_platform_init();
        for (int m = 0; m < modules_per_side; ++m) {
            const int first = 101 + m * tags_per_module;
            folder.write("m" + std::to_string(m) + ".xml", big_configuration::master_file(first, tags_per_module));
            folder.write("s" + std::to_string(m) + ".xml", big_configuration::slave_file(first, tags_per_module));
        }
        nodes = create_fixed_nodes({});
    }
    ~configuration() { close(); }

    void open()
    {
        for (int m = 0; m < modules_per_side; ++m)
            producers.push_back(create_producer_module(
                module_conf_entry("m" + std::to_string(m), "iec_104_m.so;configs/m" + std::to_string(m) + ".xml")));
        for (int m = 0; m < modules_per_side; ++m)
            consumers.push_back(create_consumer_module(
                module_conf_entry("s" + std::to_string(m), "iec_104_s.so;configs/s" + std::to_string(m) + ".xml")));
    }
    void close()
    {
        consumers.clear();
        producers.clear();
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
    }

    temp_folder folder;
    recording_shell shell;
    std::unique_ptr<fixed_nodes> nodes;
    std::vector<std::shared_ptr<producer_c>> producers;
    std::vector<std::shared_ptr<consumer_c>> consumers;
};

void open_configuration(benchmark::State& state)
{
    configuration config;
    for (auto _ : state) {
        config.open();
        state.PauseTiming();
        if (tag_map().size() != 36 + 2 * modules_per_side * tags_per_module / 2 || !config.shell.errors.empty())
            state.SkipWithError("the configuration did not load cleanly");
        config.close();
        state.ResumeTiming();
    }
}
BENCHMARK(open_configuration)->Unit(benchmark::kMillisecond);

void save_configuration(benchmark::State& state)
{
    configuration config;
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
