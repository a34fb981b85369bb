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
#include "support/recording_shell.h"

namespace {

constexpr int modules_per_side = 6;
constexpr int tags_per_module = 50000 / (2 * modules_per_side);

std::string master_file(int first_address)
{
    std::string text = "<iec_104_m>\r\n    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                       "rotation_size=\"1000000\" />\r\n    <hosts>\r\n        <host1 ip_address=\"192.168.1.100\">\r\n"
                       "            <data>\r\n";
    for (int i = 0; i < tags_per_module; ++i)
        text += "                <tag name=\"point_" + std::to_string(i) + "\" addr=\"" +
                std::to_string(first_address + i) + "\" input_addr=\"" + std::to_string(i + 1) +
                "\" input_comn_addr=\"1\" COMMAND=\"\" optional_ack=\"0\" />\r\n";
    return text + "            </data>\r\n        </host1>\r\n    </hosts>\r\n</iec_104_m>\r\n";
}

std::string slave_file(int first_address)
{
    std::string text = "<iec_104_s>\r\n    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                       "rotation_size=\"1000000\" />\r\n    <options port=\"2404\" />\r\n    <data>\r\n";
    for (int i = 0; i < tags_per_module; ++i)
        text += "        <tag name=\"point_" + std::to_string(i) + "\" addr=\"" + std::to_string(first_address + i) +
                "\" out_addr=\"" + std::to_string(i + 1) +
                "\" type=\"M_ME_TF_1\" lo_range=\"0\" hi_range=\"0\" scale=\"0\" />\r\n";
    return text + "    </data>\r\n</iec_104_s>\r\n";
}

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
            folder.write("m" + std::to_string(m) + ".xml", master_file(first));
            folder.write("s" + std::to_string(m) + ".xml", slave_file(first));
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
