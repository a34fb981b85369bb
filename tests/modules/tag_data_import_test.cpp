// "Import tags" on the example configuration of every module type: a
// module's file holds exactly the tags it shows.
#include "modules_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "model/xml/simp_xpath.h"
#include "modules/iec/iec_101_m.h"

namespace {

using module_list = std::vector<std::pair<std::shared_ptr<module_c>, std::string>>;
// A node of the example that owns tags: a module or one of its entries.
using node_choice = std::function<tree_entry_c&(module_c&)>;

tree_entry_c& module_itself(module_c& module)
{
    return module;
}

tree_entry_c& line_link1(module_c& module)
{
    return *dynamic_cast<iec_101_m&>(module).ports()[0]->links()[0];
}

// The part of the example configuration the cases need, so that each open
// stays quick: the producers of tags 101 to 108 and their consumers. The
// other modules leave gateway.conf, and their tags the consumers' files.
const char* const modules_left_out[] = {"drives", "formulas", "meters", "opc_client", "peers", "dispatch", "panel"};

std::string trimmed_example_file(const std::string& name, const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    std::string kept;
    while (std::getline(in, line)) {
        bool left_out = false;
        if (name == "gateway.conf") {
            for (const char* module : modules_left_out)
                left_out = left_out || line.starts_with(std::string(module) + "=");
        } else if (const std::size_t at = line.find(" addr=\""); at != std::string::npos) {
            const int address = std::atoi(line.c_str() + at + 7);
            left_out = line.find("<tag ") != std::string::npos && (address < 101 || address > 108);
        }
        if (!left_out)
            kept += line + "\n";
    }
    return kept;
}

class example_tags : public modules_test {
protected:
    void TearDown() override
    {
        close();
        modules_test::TearDown();
    }

    // The example configuration as the source tree holds it, trimmed.
    void open_example()
    {
        close();
        const std::string example = source_dir() + "/examples/full";
        for (const auto& entry : std::filesystem::directory_iterator(example)) {
            const std::string name = entry.path().filename().string();
            folder_.write(name, trimmed_example_file(name, read_file_bytes(entry.path().string())));
        }
        shell_.errors.clear();
        open();
        ASSERT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    }

    void open() { modules_ = open_conf_modules(folder_.file("gateway.conf")); }

    void close()
    {
        // Consumers first: they leave their producers' tags before those go.
        for (auto& [module, file] : modules_)
            if (module && !module->is_producer())
                module.reset();
        modules_.clear();
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
    }

    module_c& module(const std::string& name)
    {
        for (const auto& [module, file] : modules_)
            if (module && module->name() && *module->name() == name)
                return *module;
        ADD_FAILURE() << "no module " << name;
        throw std::runtime_error(name);
    }

    // The addresses the node's grid shows, in row order.
    std::vector<std::string> shown(tree_entry_c& node) { return column(*node.bunch(), 2); }

    // The addresses the node's tag list holds in the file a save writes.
    std::vector<std::string> saved_addresses(module_c& owner, tree_entry_c& node)
    {
        EXPECT_TRUE(owner.save_config());
        simp_xpath_c file;
        file.load_file(owner.document().file_name());
        std::vector<TiXmlElement*> tags;
        file.child_elements(node.tag_list_path_text(), tags);
        std::vector<std::string> addresses;
        for (TiXmlElement* tag : tags)
            addresses.push_back(tag->find_attribute("addr") ? tag->find_attribute("addr")->value_text() : "");
        return addresses;
    }

    bool error_says(const std::string& text) const
    {
        for (const std::string& line : shell_.errors)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    module_list modules_;
};

// ---- a tag the module refuses on import leaves nothing in its file

struct import_case {
    const char* label;
    const char* module;
    node_choice node;
    const char* file;
    std::vector<std::string> shown;
    const char* error;
};

const import_case import_cases[] = {
    {"iec_m: an address the link has", "line", line_link1,
     "<data><tag addr=\"103\" name=\"again\"/><tag addr=\"301\" name=\"fresh\"/></data>", {"103", "104", "301"},
     "addr 103 already exists in line"},
    {"iec_m: an address another module produces", "line", line_link1, "<data><tag addr=\"107\"/></data>",
     {"103", "104"}, "addr 107 already exists in plc"},
    {"iec_m: address 0", "line", line_link1, "<data><tag addr=\"0\"/></data>", {"103", "104"},
     "attribute \"addr\" is mandatory"},
    {"iec_s: address 0", "scada", module_itself, "<data><tag addr=\"0\"/><tag addr=\"104\"/></data>",
     {"101", "103", "104"}, "attribute \"addr\" is mandatory"},
    {"ua_s: an address that is no number", "opc_server", module_itself,
     "<data><tag addr=\"pump\" node_id=\"x\"/></data>", {"108"}, "attribute \"addr\" is mandatory"},
};

TEST_F(example_tags, RefusedImportedTagsLeaveNothingInTheFile)
{
    for (const import_case& c : import_cases) {
        SCOPED_TRACE(c.label);
        open_example();
        module_c& owner = module(c.module);
        tree_entry_c& node = c.node(owner);
        shell_.open_file_answers = {folder_.write("import.xml", c.file)};
        EXPECT_TRUE(node.import_tags());
        EXPECT_TRUE(error_says(c.error)) << (shell_.errors.empty() ? "no error" : shell_.errors.back());
        EXPECT_EQ(shown(node), c.shown);
        EXPECT_EQ(saved_addresses(owner, node), c.shown);
    }
}

} // namespace
