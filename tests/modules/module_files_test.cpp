// Module files as the program writes them: new modules, sparse files with
// their defaults filled in, the example configuration read and written back,
// and the factories that pick a module class by its shared object.
#include "modules_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_101_s.h"
#include "modules/iec/iec_104_m.h"
#include "modules/iec/iec_104_s.h"
#include "modules/modbus/modbus_rtu_m.h"
#include "modules/modbus/modbus_rtu_s.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/modbus/modbus_tcp_s.h"
#include "modules/profibus/profibus_m.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"
#include "modules/ua/ua_s.h"

namespace {

// One module type: its name, whether it is a producer, the tree command that adds it, and an
// optional expected name.
struct type_case {
    const char* type;
    bool producer;
    // A member pointer to the Add command on tree_entry_c, passed to add_producer or add_consumer.
    void (tree_entry_c::*add)();
    const char* name = nullptr; // of a new module; null: "new_" and the type
};

// There are twelve types; only ua_m sets a name, so its new module is expected as "ua_m" rather
// than "new_ua_m".
const type_case types[] = {
    {"iec_104_m", true, &tree_entry_c::on_add_iec_104_m},
    {"iec_101_m", true, &tree_entry_c::on_add_iec_101_m},
    {"iec_104_s", false, &tree_entry_c::on_add_iec_104_s},
    {"iec_101_s", false, &tree_entry_c::on_add_iec_101_s},
    {"modbus_tcp_m", true, &tree_entry_c::on_add_modbus_tcp_m},
    {"modbus_rtu_m", true, &tree_entry_c::on_add_modbus_rtu_m},
    {"modbus_tcp_s", false, &tree_entry_c::on_add_modbus_tcp_s},
    {"modbus_rtu_s", false, &tree_entry_c::on_add_modbus_rtu_s},
    {"profibus_m", true, &tree_entry_c::on_add_profibus_m},
    {"split_m", true, &tree_entry_c::on_add_split_m},
    {"ua_m", true, &tree_entry_c::on_add_ua_m, "ua_m"},
    {"ua_s", false, &tree_entry_c::on_add_ua_s},
};

class module_files : public modules_test, public testing::WithParamInterface<type_case> {};

TEST_P(module_files, NewModuleSavedEqualsItsGoldenFile)
{
    const type_case& c = GetParam();
    // Producers and consumers go through different fixture helpers; both results are used as
    // module_c.
    module_c* module = c.producer ? static_cast<module_c*>(add_producer<module_c>(c.add))
                                  : static_cast<module_c*>(add_consumer<module_c>(c.add));
    ASSERT_NE(module, nullptr);
    // For example, iec_104_m is expected as "new_iec_104_m".
    EXPECT_EQ(*module->name(), c.name ? std::string(c.name) : std::string("new_") + c.type);
    EXPECT_EQ(module->type_name(), c.type);
    EXPECT_EQ(module->so_name(), std::string(c.type) + ".so");
    // The saved file must equal the golden "<type>.new_module.xml" byte for byte.
    EXPECT_EQ(saved(*module, "new.xml"), accepted_file(std::string(c.type) + ".new_module.xml"));
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
}

TEST_P(module_files, SparseFileGainsExactlyItsDefaults)
{
    const type_case& c = GetParam();
    // The golden sparse file is the module's file; its save must equal "<type>.sparse_loaded.xml",
    // the same content with the defaults filled in.
    const std::string text = accepted_file(std::string(c.type) + ".sparse.xml");
    std::shared_ptr<module_c> module;
    if (c.producer)
        module = load<producer_c>("plant", std::string(c.type) + ".so", "plant.xml", text);
    else
        module = load<consumer_c>("plant", std::string(c.type) + ".so", "plant.xml", text);
    ASSERT_NE(module, nullptr);
    // The sparse file is valid as it stands: the check lists nothing.
    EXPECT_TRUE(module->messages().empty()) << module->messages().front();
    EXPECT_EQ(saved(*module, "plant.xml"), accepted_file(std::string(c.type) + ".sparse_loaded.xml"));
}

// Each test is named by its type string, e.g. the suffix "/iec_104_m".
INSTANTIATE_TEST_SUITE_P(types, module_files, testing::ValuesIn(types),
                         [](const testing::TestParamInfo<type_case>& info) { return std::string(info.param.type); });

// ---- factories

struct factory_case {
    const char* line_value;
    // Selects which factory is called.
    bool producer;
    const char* built; // type name, or "" for none
};

// The first eight lines name real types. All the others must be refused: the wrong side in either
// direction, a partial name, upper case, a missing or extra suffix, no ';' and an unknown object.
const factory_case factory_cases[] = {
    {"iec_104_m.so;configs/f.xml", true, "iec_104_m"},
    {"iec_101_m.so;configs/f.xml", true, "iec_101_m"},
    {"iec_104_s.so;configs/f.xml", false, "iec_104_s"},
    {"iec_101_s.so;configs/f.xml", false, "iec_101_s"},
    {"modbus_tcp_m.so;configs/f.xml", true, "modbus_tcp_m"},
    {"modbus_rtu_m.so;configs/f.xml", true, "modbus_rtu_m"},
    {"modbus_tcp_s.so;configs/f.xml", false, "modbus_tcp_s"},
    {"modbus_rtu_s.so;configs/f.xml", false, "modbus_rtu_s"},
    {"modbus_tcp_s.so;configs/f.xml", true, ""},
    {"modbus_tcp.so;configs/f.xml", true, ""},
    {"IEC_104_M.so;configs/f.xml", true, ""},
    {"iec_104_m.SO;configs/f.xml", true, ""},
    {"iec_104_m;configs/f.xml", true, ""},
    {"iec_104_m.so.1;configs/f.xml", true, ""},
    {"iec_104_s.so;configs/f.xml", true, ""},  // a consumer's object on the producer side
    {"iec_104_m.so;configs/f.xml", false, ""}, // and the other way round
    {"iec_104_m.so", true, ""},                // no ";": not a valid entry
    {"unknown_m.so;configs/f.xml", true, ""},
};

class factory_choice : public modules_test, public testing::WithParamInterface<factory_case> {};

TEST_P(factory_choice, ChoosesTheClassByTheWholeSharedObjectName)
{
    const factory_case& c = GetParam();
    // Whatever the line names, the file holds a loadable module of every type.
    for (const char* type : {"iec_104_m", "iec_101_m", "iec_104_s", "iec_101_s", "modbus_tcp_m", "modbus_rtu_m",
                             "modbus_tcp_s", "modbus_rtu_s"})
        if (std::string(c.line_value).rfind(type, 0) == 0 || std::string(c.built) == type)
            folder_.write("f.xml", accepted_file(std::string(type) + ".new_module.xml"));
    // f.xml is written from a golden when the line starts with a known type's name or a type is
    // expected, so for those lines a refusal comes from the name, not from the file.
    module_conf_entry entry("plant", c.line_value);
    std::shared_ptr<module_c> module;
    if (c.producer)
        module = create_producer_module(entry);
    else
        module = create_consumer_module(entry);
    // An empty built name means the factory must return null.
    if (*c.built == '\0') {
        EXPECT_EQ(module, nullptr);
        return;
    }
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->type_name(), c.built);
    EXPECT_EQ(module->key(), "plant");
    // The conf line is rebuilt as key, '=', value and a newline, e.g.
    // "plant=iec_104_m.so;configs/f.xml\n".
    EXPECT_EQ(module->make_conf_line(), std::string("plant=") + c.line_value + "\n");
}

// These cases get gtest's default index names.
INSTANTIATE_TEST_SUITE_P(lines, factory_choice, testing::ValuesIn(factory_cases));

TEST_F(modules_test, ModuleWhoseFileDidNotLoadIsDropped)
{
    // An unclosed root makes load return null.
    EXPECT_EQ(load("gone", "iec_104_m.so", "other.xml", "<iec_104_m>"), nullptr);
    module_conf_entry missing("gone", "iec_104_s.so;configs/missing.xml");
    // A file that does not exist also gives null, and the last error names the file.
    EXPECT_EQ(create_consumer_module(missing), nullptr);
    ASSERT_FALSE(shell_.errors.empty());
    EXPECT_NE(shell_.errors.back().find("missing.xml"), std::string::npos) << shell_.errors.back();
}

TEST_F(modules_test, TwoLinesOfOneSharedObjectMakeTwoModules)
{
    // Two modules from one shared object and one golden must be separate objects of the same type.
    auto a = load("a", "iec_104_m.so", "a.xml", accepted_file("iec_104_m.new_module.xml"));
    auto b = load("b", "iec_104_m.so", "b.xml", accepted_file("iec_104_m.new_module.xml"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->type_name(), b->type_name());
}

// ---- the example configuration

std::vector<std::pair<std::string, std::string>> module_lines(const std::string& conf, const char* section)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(conf);
    std::string line;
    // Any line starting with '[' switches sections; inside is true only while the header equals
    // section exactly.
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inside = line == section;
            continue;
        }
        // Only lines holding '=' count, split at the first '=', so a value may hold more '=';
        // "m=iec_104_m.so;configs/m.xml" gives the key "m" and the value after the '='.
        if (inside && line.find('=') != std::string::npos)
            lines.emplace_back(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
    }
    return lines;
}

TEST_F(modules_test, ExampleConfigurationLoadsAndSavesBackByteIdentical)
{
    const std::string example = source_dir() + "/examples/gateway";
    // The example files are copied into the test folder so saves don't touch the source tree;
    // copy_file throws if a file of that name is already there.
    for (const auto& entry : std::filesystem::directory_iterator(example))
        std::filesystem::copy_file(entry.path(), folder_.path() / entry.path().filename());
    const std::string conf = read_file_bytes(example + "/gateway.conf");

    std::vector<std::pair<std::shared_ptr<module_c>, std::string>> modules;
    // Producers are created before consumers; the later check that no placeholder was needed
    // depends on consumers finding their producers' tags.
    for (const auto& [key, value] : module_lines(conf, "[corlex.producer_level]"))
        modules.emplace_back(create_producer_module(module_conf_entry(key, value)), value);
    for (const auto& [key, value] : module_lines(conf, "[corlex.consumer_level]"))
        modules.emplace_back(create_consumer_module(module_conf_entry(key, value)), value);
    // The two sections must hold four module lines in all.
    ASSERT_EQ(modules.size(), 4u);
    for (auto& [module, value] : modules) {
        ASSERT_NE(module, nullptr) << value;
        EXPECT_TRUE(module->messages().empty()) << value << ": " << module->messages().front();
        // The file name is everything after the first '/', so "configs/x.xml" gives "x.xml".
        const std::string file = value.substr(value.find('/') + 1);
        const std::string original = read_file_bytes(example + "/" + file);
        // Each module's save must reproduce its example file byte for byte.
        EXPECT_EQ(saved(*module, file), original) << file;
    }
    // Every consumer tag found its producer: no placeholder was needed.
    EXPECT_EQ(nodes_->fake->bunch()->tag_count(), 0);
    for (const auto& [module, value] : modules) {
        if (module->is_producer())
            continue;
        for (const auto& prop : module->bunch()->tag_list)
            EXPECT_FALSE(prop->tag()->producer()->is_fake()) << prop->value_text(1);
    }
    // Consumers are released here while the producers are still held by the vector.
    for (auto& [module, value] : modules)
        if (!module->is_producer())
            module.reset();
}

} // namespace

// ---- files after the Add commands and tag edits (the schemas accept these too)


namespace {

// Tags of other modules' data files, as "Import tags" hands them over.
void import_into(module_c& module, const std::string& data)
{
    simp_xpath_c file;
    // ASSERT_TRUE in a void function only returns from import_into, and the test goes on.
    ASSERT_TRUE(file.parse_text(data));
    std::vector<TiXmlElement*> tags;
    // The "data" path yields the tag elements under the data root, each handed to import_tag in
    // document order.
    file.child_elements("data", tags);
    for (TiXmlElement* tag : tags)
        module.import_tag(*tag);
}

struct edit_case {
    const char* type;
    bool producer;
    void (tree_entry_c::*add)();
    // Runs the edits on the new module; it also gets the recording shell, whose selected tag some
    // consumer edits set.
    std::function<void(module_c&, recording_shell&)> edit;
};

const edit_case edit_cases[] = {
    {"modbus_tcp_m", true, &tree_entry_c::on_add_modbus_tcp_m,
     [](module_c& m, recording_shell&) {
         // A reference dynamic_cast throws std::bad_cast if the Add command built another class.
         auto& module = dynamic_cast<modbus_tcp_m&>(m);
         module.on_add_host_modbus_tcp();
         module.on_add_host_modbus_tcp();
         module.hosts()[0]->add_new_tag(-1);
         // Address 990 with a name holding a quote, angle brackets and an ampersand, so the golden
         // shows how they are escaped.
         module.hosts()[0]->add_named_tag(990, -1, "quote\" <lt> & amp");
         // Column 5 of host2's new tag gets "12:"; the golden records how that text is saved.
         module.hosts()[1]->add_new_tag(-1)->attribute(5)->set_value_text("12:");
     }},
    {"modbus_rtu_m", true, &tree_entry_c::on_add_modbus_rtu_m,
     [](module_c& m, recording_shell&) {
         auto& module = dynamic_cast<modbus_rtu_m&>(m);
         module.on_add_port_modbus_rtu_m();
         module.ports()[0]->on_add_device_modbus_rtu();
         module.ports()[0]->devices()[1]->add_new_tag(-1);
         // Column 5 of the new tag is set to the empty string.
         module.ports()[1]->devices()[0]->add_new_tag(-1)->attribute(5)->set_value_text("");
     }},
    {"modbus_tcp_s", false, &tree_entry_c::on_add_modbus_tcp_s,
     [](module_c& m, recording_shell& shell) {
         // The consumer's new tags take their address and name from the shell's selected tag, here
         // 7 and "served".
         shell.selected_tag_address = 7;
         shell.selected_tag_name = "served";
         m.add_new_tag(-1);
         m.add_new_tag(-1)->attribute(5)->set_value_text(":5");
     }},
    {"modbus_rtu_s", false, &tree_entry_c::on_add_modbus_rtu_s,
     [](module_c& m, recording_shell& shell) {
         dynamic_cast<modbus_rtu_s&>(m).on_add_port_modbus_rtu_s();
         shell.selected_tag_address = 8;
         // The selected name is empty for this slave.
         shell.selected_tag_name = "";
         m.add_new_tag(-1);
         m.add_new_tag(0);
     }},
    {"profibus_m", true, &tree_entry_c::on_add_profibus_m,
     [](module_c& m, recording_shell&) {
         auto& module = dynamic_cast<profibus_m&>(m);
         module.on_add_port_profibus();
         module.ports()[0]->on_add_device_profibus();
         dev_pb_m& device = *module.ports()[0]->devices()[0];
         std::shared_ptr<tag_prop_c> first = device.add_new_tag(-1);
         // The first tag gets input offset 4 and type float; the second keeps the defaults.
         first->attribute(pb_col_input_offset)->set_value_text("4");
         first->attribute(pb_col_input_type)->set_value_text("float");
         device.add_new_tag(-1);
         device.add_named_tag(990, -1, "not written");
         module.ports()[1]->devices()[0]->add_new_tag(-1);
     }},
    {"split_m", true, &tree_entry_c::on_add_split_m,
     [](module_c& m, recording_shell&) {
         auto& module = dynamic_cast<split_m&>(m);
         module.on_add_host_split();
         module.on_add_host_split();
         module.hosts()[0]->add_new_tag(-1);
         // The name mixes a double quote, angle brackets, an ampersand and single quotes.
         module.hosts()[0]->add_new_tag(0)->attribute(1)->set_value_text("quote\" <lt> & 'apos'");
         // hosts()[2] after two additions relies on the new split module starting with one host.
         module.hosts()[2]->add_new_tag(-1);
     }},
    {"ua_m", true, &tree_entry_c::on_add_ua_m,
     [](module_c& m, recording_shell&) {
         auto& module = dynamic_cast<ua_m&>(m);
         module.on_add_ua_server();
         module.servers()[0]->add_new_tag(-1);
         // The second server's tag gets a node id holding quotes, angle brackets and an ampersand.
         module.servers()[1]->add_new_tag(-1)->attribute(1)->set_value_text("ns=2;s=\"<Line&1>\"");
     }},
    {"ua_s", false, &tree_entry_c::on_add_ua_s,
     [](module_c& m, recording_shell& shell) {
         // Tag 101 is registered first so the selected address names an existing tag.
         register_tag(std::make_shared<tag_c>(101));
         shell.selected_tag_address = 101;
         shell.selected_tag_name = "ns=2;s=\"<Line&1>\"";
         m.add_new_tag(-1);
         // Three imports: one by name and address, one by node id with a ua type, and one with no
         // address.
         import_into(m, "<data>"
                        "<tag name=\"pump\" addr=\"102\" type=\"int16\" write=\"0\" />"
                        "<tag node_id=\"ns=4;s=A.B\" addr=\"103\" ua_type=\"Double\" />"
                        "<tag name=\"no address\" type=\"bool\" />"
                        "</data>");
     }},
};

class module_edits : public modules_test, public testing::WithParamInterface<edit_case> {};

TEST_P(module_edits, SavedEqualTheirGoldenFiles)
{
    const edit_case& c = GetParam();
    module_c* module = c.producer ? static_cast<module_c*>(add_producer<module_c>(c.add))
                                  : static_cast<module_c*>(add_consumer<module_c>(c.add));
    ASSERT_NE(module, nullptr);
    c.edit(*module, shell_);
    const std::string golden = accepted_file(std::string(c.type) + ".edits.xml");
    // The save after the edits must equal "<type>.edits.xml"; that golden is then loaded as a
    // fresh module.
    EXPECT_EQ(saved(*module, "edited.xml"), golden);
    // What was written reads back without a message from its schema.
    std::shared_ptr<module_c> again;
    if (c.producer)
        again = load<producer_c>("again", std::string(c.type) + ".so", "again.xml", golden);
    else
        again = load<consumer_c>("again", std::string(c.type) + ".so", "again.xml", golden);
    ASSERT_NE(again, nullptr);
    // The reloaded golden must produce no messages.
    EXPECT_TRUE(again->messages().empty()) << again->messages().front();
}

INSTANTIATE_TEST_SUITE_P(types, module_edits, testing::ValuesIn(edit_cases),
                         [](const testing::TestParamInfo<edit_case>& info) { return std::string(info.param.type); });

} // namespace

// ---- bad Modbus files: reported, loaded as far as they go, never rewritten

namespace {

// A bad Modbus file, the message parts it must raise, and a fragment its save must still hold.
struct bad_file_case {
    const char* label;
    const char* so_name;
    const char* text;
    std::vector<std::string> errors; // parts of lines the Errors list must hold
    const char* kept;                // what the saved file still says (a missing name is created empty)
};

// The cases cover a malformed location, a missing func, a duplicate address, a non-numeric device
// address and a slave tag with no location; each missing attribute expects two messages.
const bad_file_case bad_file_cases[] = {
    {"malformed location", "modbus_tcp_m.so",
     "<modbus_tcp_m><hosts><host1><data>"
     "<tag addr=\"101\" modbus_location=\"1:2:3\" func=\"coils\" type=\"bool\" write=\"0\" />"
     "</data></host1></hosts></modbus_tcp_m>",
     {"'1:2:3'"}, "modbus_location=\"1:2:3\""},
    {"missing mandatory attribute", "modbus_rtu_m.so",
     "<modbus_rtu_m><ports><port1><devices><dev1><data>"
     "<tag addr=\"101\" modbus_location=\"1\" type=\"bool\" />"
     "</data></dev1></devices></port1></ports></modbus_rtu_m>",
     {"missing required attribute 'func'",
      "modbus_rtu_m.ports.port1.devices.dev1.data attribute addr=101 \"func\" is mandatory"},
     "<tag addr=\"101\" modbus_location=\"1\" type=\"bool\" name=\"\" />"},
    {"duplicate address", "modbus_tcp_m.so",
     "<modbus_tcp_m><hosts><host1><data>"
     "<tag name=\"a\" addr=\"101\" modbus_location=\"1\" func=\"coils\" type=\"bool\" write=\"0\" />"
     "<tag name=\"b\" addr=\"101\" modbus_location=\"2\" func=\"coils\" type=\"bool\" write=\"0\" />"
     "</data></host1></hosts></modbus_tcp_m>",
     {"addr 101 already exists"}, "name=\"b\" addr=\"101\" modbus_location=\"2\""},
    {"non-numeric device address", "modbus_rtu_m.so",
     "<modbus_rtu_m><ports><port1><devices><dev1 address=\"x1\"><data/></dev1></devices></port1></ports>"
     "</modbus_rtu_m>",
     {"'x1'"}, "<dev1 address=\"x1\""},
    {"missing location on a slave", "modbus_rtu_s.so",
     "<modbus_rtu_s><ports /><data><tag addr=\"101\" func=\"coils\" type=\"bool\" /></data></modbus_rtu_s>",
     {"missing required attribute 'modbus_location'",
      "modbus_rtu_s.data attribute addr=101 \"modbus_location\" is mandatory"},
     "<tag addr=\"101\" func=\"coils\" type=\"bool\" name=\"\" />"},
};

class bad_modbus_file : public modules_test, public testing::WithParamInterface<bad_file_case> {};

TEST_P(bad_modbus_file, LoadsWithItsMessagesAndSavesWhatItRead)
{
    const bad_file_case& c = GetParam();
    std::shared_ptr<module_c> module;
    // A "_s." shared object is loaded as a consumer, any other through the default load.
    if (std::string(c.so_name).find("_s.") != std::string::npos)
        module = load<consumer_c>("plant", c.so_name, "plant.xml", c.text);
    else
        module = load("plant", c.so_name, "plant.xml", c.text);
    ASSERT_NE(module, nullptr);
    // Each expected part must be a substring of at least one line in the shell's errors.
    for (const std::string& part : c.errors) {
        bool found = false;
        for (const auto& line : shell_.errors)
            found = found || line.find(part) != std::string::npos;
        EXPECT_TRUE(found) << part;
    }
    // The save still contains the bad content as read; where a name was missing, name="" follows
    // the tag's other attributes.
    EXPECT_NE(saved(*module, "plant.xml").find(c.kept), std::string::npos) << c.kept;
}

INSTANTIATE_TEST_SUITE_P(modbus, bad_modbus_file, testing::ValuesIn(bad_file_cases),
                         [](const testing::TestParamInfo<bad_file_case>& info) {
                             std::string name;
                             // Non-alphanumeric characters become '_', since gtest names allow
                             // only letters, digits and underscores, e.g. "malformed location"
                             // becomes "malformed_location".
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
