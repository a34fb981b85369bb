// The example configuration that holds every module type: each module
// loads through its factory without messages and saves back byte-identical.
#include "modules_fixture.h"

#include <filesystem>
#include <set>
#include <sstream>

#include "modules/calc/calc_m.h"

// ---- the example configuration of every module type

namespace {

struct conf_line {
    std::string key, value;
    bool producer;
};

std::vector<conf_line> conf_lines(const std::string& conf)
{
    std::vector<conf_line> lines;
    std::istringstream in(conf);
    std::string line;
    int side = 0; // 1 producers, 2 consumers
    while (std::getline(in, line)) {
        if (line == "[corlex.producer_level]")
            side = 1;
        else if (line == "[corlex.consumer_level]")
            side = 2;
        else if (side && line.find('=') != std::string::npos)
            lines.push_back({line.substr(0, line.find('=')), line.substr(line.find('=') + 1), side == 1});
    }
    return lines;
}

TEST_F(modules_test, EveryModuleTypeExampleLoadsAndSavesBackByteIdentical)
{
    const std::string example = source_dir() + "/examples/full";
    for (const auto& entry : std::filesystem::directory_iterator(example))
        std::filesystem::copy_file(entry.path(), folder_.path() / entry.path().filename());
    std::set<std::string> types;
    std::vector<std::pair<std::shared_ptr<module_c>, std::string>> modules;
    for (const conf_line& line : conf_lines(read_file_bytes(example + "/gateway.conf"))) {
        const module_conf_entry entry(line.key, line.value);
        std::shared_ptr<module_c> module;
        if (line.producer)
            module = create_producer_module(entry);
        else
            module = create_consumer_module(entry);
        ASSERT_NE(module, nullptr) << line.value;
        types.insert(module->type_name());
        modules.emplace_back(module, line.value.substr(line.value.find('/') + 1));
    }
    EXPECT_EQ(types.size(), 13u);
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    for (auto& [module, file] : modules) {
        const std::string original = read_file_bytes(example + "/" + file);
        if (module->type_name() == "calc_m") {
            // No XML and no schema: its definitions file is written as it was read.
            EXPECT_TRUE(module->save_config());
            EXPECT_EQ(read_file_bytes(module->config_file_path()), original);
            continue;
        }
        EXPECT_TRUE(module->messages().empty()) << file << ": " << module->messages().front();
        EXPECT_EQ(saved(*module, file), original) << file;
    }
    // Every consumer tag found its producer: no placeholder was needed.
    EXPECT_EQ(nodes_->fake->bunch()->tag_count(), 0);
    for (auto& [module, file] : modules) {
        if (module->is_producer())
            continue;
        EXPECT_GT(module->bunch()->tag_count(), 0) << file;
        for (const auto& prop : module->bunch()->tag_list)
            EXPECT_FALSE(prop->tag()->producer()->is_fake()) << file << " " << prop->value_text(2);
    }
    for (auto& [module, file] : modules)
        if (!module->is_producer())
            module.reset();
}

} // namespace
