// The example configuration that holds every module type: each module
// loads through its factory without messages and saves back byte-identical.
#include "modules_fixture.h"

#include <filesystem>
#include <set>

#include "modules/calc/calc_m.h"

// ---- the example configuration of every module type

namespace {

TEST_F(modules_test, EveryModuleTypeExampleLoadsAndSavesBackByteIdentical)
{
    const std::string example = source_dir() + "/examples/full";
    for (const auto& entry : std::filesystem::directory_iterator(example))
        std::filesystem::copy_file(entry.path(), folder_.path() / entry.path().filename());
    std::set<std::string> types;
    auto modules = open_conf_modules(example + "/gateway.conf");
    for (const auto& [module, file] : modules) {
        ASSERT_NE(module, nullptr) << file;
        types.insert(module->type_name());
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
