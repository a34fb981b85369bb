#pragma once
// The fixed nodes, a recording shell with trees, an open configuration in a
// fresh folder and the document's module lists (kept by the shell): what
// every module test stands on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model/module.h"
#include "model/prop_row.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "modules/module_release.h"
#include "modules/roots/module_factory.h"
#include "support/recording_shell.h"
#include "support/source_tree.h"

inline std::string source_dir()
{
    return source_tree();
}

inline std::string accepted_file(const std::string& name)
{
    return read_file_bytes(source_dir() + "/tests/xml_schemas/accepted/" + name);
}

// The element names of a module's child entries, in list order.
inline std::vector<std::string> names_of(const auto& entries)
{
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(*entry->name());
    return names;
}

// prefix1 .. prefix<count>, each with the attribute set to its number and an empty data element.
inline std::string numbered_elements(const std::string& prefix, int count, const std::string& attribute)
{
    std::string text;
    for (int i = 1; i <= count; ++i) {
        const std::string name = prefix + std::to_string(i);
        text += "<" + name + " " + attribute + "=\"" + std::to_string(i) + "\"><data/></" + name + ">";
    }
    return text;
}

// The module lines of a gateway.conf: key, value and side.
struct conf_line {
    std::string key, value;
    bool producer;
};

inline std::vector<conf_line> conf_lines(const std::string& conf)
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

// The modules a gateway.conf names, made by their factories in the file's
// order (null where a factory refused), each with its file's name.
inline std::vector<std::pair<std::shared_ptr<module_c>, std::string>> open_conf_modules(const std::string& conf)
{
    std::vector<std::pair<std::shared_ptr<module_c>, std::string>> modules;
    for (const conf_line& line : conf_lines(read_file_bytes(conf))) {
        const module_conf_entry entry(line.key, line.value);
        std::shared_ptr<module_c> module;
        if (line.producer)
            module = create_producer_module(entry);
        else
            module = create_consumer_module(entry);
        modules.emplace_back(module, line.value.substr(line.value.find('/') + 1));
    }
    return modules;
}

class modules_test : public testing::Test {
protected:
    void SetUp() override
    {
        shell_.with_trees = true;
        shell_.config_dir = folder_.path().string();
        shell_.program_dir = source_dir();
        document_.release_producer = release_removed_producer;
        document_.release_consumer = release_removed_consumer;
        if (!xml_platform_initialised())
            xml_platform_init();
        clear_tag_map();
        nodes_ = create_fixed_nodes(
            [this] { connection_item_ = shell_.insert_tree_item(tree_side::producer, 0, "CONNECTION"); });
    }

    void TearDown() override
    {
        clear_properties_pane();
        document_.consumers.clear();
        document_.producers.clear();
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
        nodes_.reset();
        selected_entry = nullptr;
    }

    // A module file of the folder loaded through the factory of its side.
    template <typename Side = producer_c>
    std::shared_ptr<Side> load(const std::string& key, const std::string& so_name, const std::string& file,
                               const std::string& text)
    {
        folder_.write(file, text);
        module_conf_entry entry(key, so_name + ";configs/" + file);
        if constexpr (std::is_same_v<Side, producer_c>) {
            std::shared_ptr<producer_c> module = create_producer_module(entry);
            if (module)
                document_.producers.push_back(module);
            return module;
        } else {
            std::shared_ptr<consumer_c> module = create_consumer_module(entry);
            if (module)
                document_.consumers.push_back(module);
            return module;
        }
    }

    // The bytes a module writes when saved as file.
    std::string saved(module_c& module, const std::string& file)
    {
        if (!module.file_fixed())
            module.set_config_file("configs/" + file);
        EXPECT_TRUE(module.save_config());
        return read_file_bytes(module.document().file_name());
    }

    // A new module through the root's Add command.
    template <typename Module>
    Module* add_producer(void (tree_entry_c::*command)())
    {
        (nodes_->producers.get()->*command)();
        return document_.producers.empty() ? nullptr : dynamic_cast<Module*>(document_.producers.back().get());
    }
    template <typename Module>
    Module* add_consumer(void (tree_entry_c::*command)())
    {
        (nodes_->consumers.get()->*command)();
        return document_.consumers.empty() ? nullptr : dynamic_cast<Module*>(document_.consumers.back().get());
    }

    // A new module of the side's Add command, selected, and the first row of
    // the last group of its Properties page (a slave's state-tag list).
    template <typename Module>
    std::pair<Module*, prop_row*> add_consumer_with_last_group(void (tree_entry_c::*command)())
    {
        Module* module = add_consumer<Module>(command);
        if (!module)
            return {nullptr, nullptr};
        selected_entry = module;
        module->on_select();
        return {module, &*properties_page().back()->rows[0]};
    }

    // After an entry with tags went: the consumed tag stays as a placeholder
    // that the consumer's row names, the entry's other tags are gone and the
    // tags of other entries stay.
    static void expect_placeholder_left(int consumed, module_c& consumer, const std::vector<int>& gone,
                                        const std::vector<int>& stays)
    {
        ASSERT_TRUE(tag_exists(consumed));
        EXPECT_TRUE(find_tag(consumed)->producer()->is_fake());
        EXPECT_EQ(consumer.bunch()->tag_list[0]->value_text(0), "FAKE");
        for (int address : gone)
            EXPECT_FALSE(tag_exists(address)) << address;
        for (int address : stays)
            EXPECT_TRUE(tag_exists(address)) << address;
    }

    // The rows of a bunch in display order, one column's texts.
    static std::vector<std::string> column(tag_prop_bunch_c& bunch, int column)
    {
        std::vector<std::string> texts;
        for (bunch.first(); tag_prop_c* prop = bunch.current(); bunch.next())
            texts.push_back(bunch.cell_text(*prop, column));
        return texts;
    }

    // The texts of the tree items under parent, in insertion order.
    std::vector<std::string> children(tree_side side, tree_item parent) const { return shell_.children(side, parent); }

    temp_folder folder_;
    recording_shell shell_;
    recording_shell::module_lists& document_ = shell_.document;
    std::unique_ptr<fixed_nodes> nodes_;
    tree_item connection_item_ = 0;
};
