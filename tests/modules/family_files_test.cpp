// Files of the PROFIBUS master, split producer and OPC UA client and server
// as the program writes them: new modules, sparse files with exactly their
// defaults filled in, and the files after Add commands and new tags.
#include "modules_fixture.h"

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "model/xml/xml_node.h"
#include "modules/calc/calc_m.h"
#include "modules/profibus/profibus_m.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"
#include "modules/ua/ua_s.h"

namespace {

struct family_case {
    const char* type;
    const char* new_name;
    bool producer;
    void (tree_entry_c::*add)();
    std::function<void(module_c&, recording_shell&)> edit;
};

// Tags of other modules' data files, as "Import tags" hands them over.
void import_into(module_c& module, const std::string& data)
{
    // ASSERT_TRUE in a void function returns from it on a parse failure, so nothing is imported
    // from text that did not parse.
    simp_xpath_c file;
    ASSERT_TRUE(file.parse_text(data));
    std::vector<TiXmlElement*> tags;
    // Only the child elements of "data" are collected, and each is imported in document order.
    file.child_elements("data", tags);
    for (TiXmlElement* tag : tags)
        module.import_tag(*tag);
}

const family_case family_cases[] = {
    {"profibus_m", "new_profibus_m", true, &tree_entry_c::on_add_profibus_m,
     [](module_c& m, recording_shell&) {
         auto& module = dynamic_cast<profibus_m&>(m);
         module.on_add_port_profibus();
         module.ports()[0]->on_add_device_profibus();
         dev_pb_m& device = *module.ports()[0]->devices()[0];
         // The first new tag gets an input offset of 4 and type float; the second keeps its
         // defaults.
         std::shared_ptr<tag_prop_c> first = device.add_new_tag(-1);
         first->attribute(pb_col_input_offset)->set_value_text("4");
         first->attribute(pb_col_input_type)->set_value_text("float");
         device.add_new_tag(-1);
         device.add_named_tag(990, -1, "not written");
         // A tag also goes to the first device of the second port.
         module.ports()[1]->devices()[0]->add_new_tag(-1);
     }},
    {"split_m", "new_split_m", true, &tree_entry_c::on_add_split_m,
     [](module_c& m, recording_shell&) {
         auto& module = dynamic_cast<split_m&>(m);
         module.on_add_host_split();
         module.on_add_host_split();
         module.hosts()[0]->add_new_tag(-1);
         // The value holds a quote, '<', '>', '&' and an apostrophe, so the golden file checks how
         // each is escaped.
         module.hosts()[0]->add_new_tag(0)->attribute(1)->set_value_text("quote\" <lt> & 'apos'");
         module.hosts()[2]->add_new_tag(-1);
     }},
    {"ua_m", "ua_m", true, &tree_entry_c::on_add_ua_m,
     [](module_c& m, recording_shell&) {
         auto& module = dynamic_cast<ua_m&>(m);
         module.on_add_ua_server();
         module.servers()[0]->add_new_tag(-1);
         module.servers()[1]->add_new_tag(-1)->attribute(1)->set_value_text("ns=2;s=\"<Line&1>\"");
     }},
    {"ua_s", "new_ua_s", false, &tree_entry_c::on_add_ua_s,
     [](module_c& m, recording_shell& shell) {
         // Tag 101 is registered and selected in the shell before add_new_tag, and the import then
         // brings in three tags, one of them without an address.
         register_tag(std::make_shared<tag_c>(101));
         shell.selected_tag_address = 101;
         shell.selected_tag_name = "ns=2;s=\"<Line&1>\"";
         m.add_new_tag(-1);
         import_into(m, "<data>"
                        "<tag name=\"pump\" addr=\"102\" type=\"int16\" write=\"0\" />"
                        "<tag node_id=\"ns=4;s=A.B\" addr=\"103\" ua_type=\"Double\" />"
                        "<tag name=\"no address\" type=\"bool\" />"
                        "</data>");
     }},
};

class family_files : public modules_test, public testing::WithParamInterface<family_case> {
protected:
    module_c* add(const family_case& c)
    {
        // The static_cast gives both branches of the conditional the same type.
        return c.producer ? static_cast<module_c*>(add_producer<module_c>(c.add))
                          : static_cast<module_c*>(add_consumer<module_c>(c.add));
    }
};

TEST_P(family_files, NewModuleSavedEqualsItsGoldenFile)
{
    const family_case& c = GetParam();
    module_c* module = add(c);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(*module->name(), c.new_name);
    EXPECT_EQ(module->type_name(), c.type);
    // The library name is expected to be the type name followed by ".so".
    EXPECT_EQ(module->so_name(), std::string(c.type) + ".so");
    EXPECT_EQ(saved(*module, "new.xml"), accepted_file(std::string(c.type) + ".new_module.xml"));
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
}

TEST_P(family_files, SparseFileGainsExactlyItsDefaults)
{
    const family_case& c = GetParam();
    const std::string text = accepted_file(std::string(c.type) + ".sparse.xml");
    std::shared_ptr<module_c> module;
    // A sparse file is loaded under the name plant; it must load without messages and save to
    // exactly its .sparse_loaded.xml file.
    if (c.producer)
        module = load<producer_c>("plant", std::string(c.type) + ".so", "plant.xml", text);
    else
        module = load<consumer_c>("plant", std::string(c.type) + ".so", "plant.xml", text);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->messages().empty()) << module->messages().front();
    EXPECT_EQ(saved(*module, "plant.xml"), accepted_file(std::string(c.type) + ".sparse_loaded.xml"));
}

TEST_P(family_files, AddCommandsAndNewTagsSaveTheirGoldenFile)
{
    const family_case& c = GetParam();
    module_c* module = add(c);
    ASSERT_NE(module, nullptr);
    c.edit(*module, shell_);
    // The saved file must match .edits.xml, and that golden file is then loaded again as another
    // module, which must give no messages.
    EXPECT_EQ(saved(*module, "edited.xml"), accepted_file(std::string(c.type) + ".edits.xml"));
    // What was written reads back to the same document.
    auto again = c.producer ? std::static_pointer_cast<module_c>(load<producer_c>(
                                  "again", std::string(c.type) + ".so", "again.xml", accepted_file(std::string(c.type) + ".edits.xml")))
                            : std::static_pointer_cast<module_c>(load<consumer_c>(
                                  "again", std::string(c.type) + ".so", "again.xml", accepted_file(std::string(c.type) + ".edits.xml")));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->messages().empty()) << again->messages().front();
}

INSTANTIATE_TEST_SUITE_P(types, family_files, testing::ValuesIn(family_cases),
                         [](const testing::TestParamInfo<family_case>& info) { return std::string(info.param.type); });

} // namespace

// ---- the example configuration of every module type

namespace {

struct conf_line {
    std::string key, value;
    bool producer;
};

// Collects the key=value lines under the two section headers, split at the first '='; lines before
// either header and lines without '=' are ignored. For example, "hmi=ua_s.so;configs/hmi.xml"
// under [corlex.consumer_level] gives key hmi, value "ua_s.so;configs/hmi.xml" and producer false.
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
    // Every example file is copied into the test folder before any module is created from the
    // configuration.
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
        // The file to compare is the part of the value after its first '/', so
        // "calc_m.so;configs/calc.txt" gives "calc.txt".
        modules.emplace_back(module, line.value.substr(line.value.find('/') + 1));
    }
    // 13 distinct type names must appear among the example's modules.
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
        // Every other module must load without messages and save back to its original bytes.
        EXPECT_EQ(saved(*module, file), original) << file;
    }
    // Every consumer tag found its producer: no placeholder was needed.
    EXPECT_EQ(nodes_->fake->bunch()->tag_count(), 0);
    for (auto& [module, file] : modules) {
        if (module->is_producer())
            continue;
        // Each consumer has at least one tag, and no tag's producer is a placeholder.
        EXPECT_GT(module->bunch()->tag_count(), 0) << file;
        for (const auto& prop : module->bunch()->tag_list)
            EXPECT_FALSE(prop->tag()->producer()->is_fake()) << file << " " << prop->value_text(2);
    }
    // Consumers are released first, while the producers are still held in modules.
    for (auto& [module, file] : modules)
        if (!module->is_producer())
            module.reset();
}

} // namespace
