/*
 * Tests the module base classes through the test_producer and test_consumer fixtures: loading a
 * config file, checking it against an XSD, filling log defaults, building property rows and saving
 * back. The ModuleBases fixture points shell_.config_dir at a new temp folder and copies one
 * schema into its program/xml_schemas subfolder. An entry such as "configs/m.xml" therefore opens
 * m.xml in that folder, and test_m.xsd can be found. Most tests write a file, load it, and then
 * read the module's state together with the shell_.errors and shell_.output lines the recording
 * shell collected. Save tests compare the bytes written.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "model/path_helpers.h"
#include "model/xml/file_checks.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "model_fixtures.h"
#include "support/source_tree.h"

namespace {

// gtest builds a new fixture for each test, so each test gets its own temp_folder, and files
// written by one test are never seen by another.
class ModuleBases : public model_test {
protected:
    // Runs the base SetUp first and then overrides the directories. The config dir becomes the
    // temp folder itself, and the program dir becomes its program subfolder, which holds only the
    // copied test_m.xsd.
    void SetUp() override
    {
        model_test::SetUp();
        shell_.config_dir = folder.path().string();
        // The schema folder of these tests stands in for the program's.
        std::filesystem::create_directories(folder.file("program/xml_schemas"));
        std::filesystem::copy_file(source_tree() + "/tests/model/schemas/test_m.xsd",
                                   folder.file("program/xml_schemas/test_m.xsd"));
        shell_.program_dir = folder.file("program");
    }

    // Writes the file only when text is non-empty, so an empty text leaves it missing for the
    // can't-open cases. The entry is "configs/" plus the file name. load_config_file gets back the
    // module's own key, so name and path, which makes the call match what a real load does. xsd
    // and repeated default to empty.
    template <typename Module>
    std::unique_ptr<Module> load(const std::string& file_name, const std::string& text, const std::string& type,
                                 const std::string& xsd = "", const std::string& repeated = "")
    {
        if (!text.empty())
            folder.write(file_name, text);
        auto module = std::make_unique<Module>("mod", type, "configs/" + file_name, xsd, repeated);
        module->load_config_file(module->key(), module->so_name(), module->config_file());
        return module;
    }

    temp_folder folder;
};

// Only the first semicolon splits the entry, so "a.so;b;c.xml" gives so name "a.so" and file
// "b;c.xml". A value with no semicolon is invalid and leaves both parts empty. ";" alone is valid
// with both parts empty, so validity rests on the separator and not on the parts. The key is kept
// as given in every case.
TEST(ModuleConfEntry, SplitsAtTheFirstSemicolon)
{
    struct entry_case {
        const char* value;
        bool valid;
        const char* so_name;
        const char* file;
    };
    const entry_case cases[] = {
        {"a.so;b;c.xml", true, "a.so", "b;c.xml"},
        {"iec_104_m.so;configs/iec_104_m.xml", true, "iec_104_m.so", "configs/iec_104_m.xml"},
        {"no_separator", false, "", ""},
        {";", true, "", ""},
    };
    for (const entry_case& c : cases) {
        module_conf_entry entry("k", c.value);
        EXPECT_EQ(entry.valid, c.valid) << c.value;
        EXPECT_EQ(entry.so_name, c.so_name);
        EXPECT_EQ(entry.config_file, c.file);
        EXPECT_EQ(entry.key, "k");
    }
}

// The host list passes the schema, so the output holds only the open line and the OK line. log
// attributes missing from the file get defaults (auto_flush 0, flush_interval 60, rotation_size
// 1000000). The given max_files 10 and level debug are kept.
TEST_F(ModuleBases, LoadValidatesListsAndFillsLogDefaults)
{
    auto module = load<test_producer>(
        "m.xml", "<test_m><log level=\"debug\" max_files=\"10\"/><hosts><host1 port=\"1\"/></hosts></test_m>",
        "test_m", "test_m.xsd", "test_m.hosts.host");
    ASSERT_TRUE(module->loaded());
    EXPECT_TRUE(module->messages().empty()) << module->messages().front();
    const std::vector<std::string> output = {"open file " + folder.file("m.xml"), "file " + folder.file("m.xml") + " is OK"};
    EXPECT_EQ(shell_.output, output);
    EXPECT_STREQ(module->log_attribute(module_c::log_max_files)->value_text(), "10");
    EXPECT_STREQ(module->log_attribute(module_c::log_auto_flush)->value_text(), "0");
    EXPECT_STREQ(module->log_attribute(module_c::log_flush_interval)->value_text(), "60");
    EXPECT_STREQ(module->log_attribute(module_c::log_level)->value_text(), "debug");
    EXPECT_STREQ(module->log_attribute(module_c::log_rotation_size)->value_text(), "1000000");

    // Without max_files in the file, the default is 30.
    auto without = load<test_producer>("n.xml", "<test_m><log/></test_m>", "test_m", "test_m.xsd");
    EXPECT_STREQ(without->log_attribute(module_c::log_max_files)->value_text(), "30");
    EXPECT_TRUE(without->messages().empty());

    // Without the hosts container the check cannot run: said so, not passed as valid.
    shell_.errors.clear();
    auto unchecked = load<test_producer>("u.xml", "<test_m><log/></test_m>", "test_m", "test_m.xsd", "test_m.hosts.host");
    EXPECT_TRUE(unchecked->loaded());
    // Exactly one error is expected, naming the file and the schema, with a trailing newline.
    ASSERT_EQ(shell_.errors.size(), 1u);
    EXPECT_EQ(shell_.errors[0], folder.file("u.xml") + " was not validated against test_m.xsd\n");
}

// The open checks the files up front: the module's first load lists that
// answer, later loads check the file again.
TEST_F(ModuleBases, FirstLoadTakesTheCheckStartedForItsFile)
{
    const std::string bad = "<test_m>\n<hosts>\n<host1 port=\"x\"/>\n</hosts>\n</test_m>\n";
    const std::string path = folder.write("p.xml", bad);
    const module_schema schema{"test_m.xsd", "test_m.hosts.host"};
    struct pending_case {
        const char* xsd; // of the started check
        bool taken;
    };
    // When the check was started with the same schema, the first load takes it, and take(0)
    // afterwards finds no messages left. When it was started with another schema, it is left
    // unused with its messages. Both cases still report the file's errors.
    for (const pending_case c : {pending_case{"test_m.xsd", true}, pending_case{"other.xsd", false}}) {
        SCOPED_TRACE(c.xsd);
        // Rewritten on each pass, because the end of the loop replaces it with a valid file.
        folder.write("p.xml", bad);
        shell_.errors.clear();
        auto checks = std::make_shared<file_checks>(
            std::vector<xml_preproc_c>{xml_preproc_c(c.xsd, path, "test_m.hosts.host")}, shell_.program_dir_path("xml_schemas"), 2);
        module_conf_entry entry("mod", "test_m.so;configs/p.xml");
        // The entry holds the checks only while the module is built. Clearing it afterwards makes
        // use_count 2 show that the module itself kept one reference.
        entry.check = {checks, 0};
        auto module = std::make_unique<test_producer>(entry, "test_m", schema);
        entry.check = {};
        EXPECT_EQ(checks.use_count(), 2);
        module->load_config_file(module->key(), module->so_name(), module->config_file());
        // Taken or not, the module holds on to the checks no longer.
        EXPECT_EQ(checks.use_count(), 1);
        // Both cases give two errors, the first being the location line.
        ASSERT_EQ(shell_.errors.size(), 2u);
        EXPECT_EQ(shell_.errors[0], "Error " + path + " line 3, col 15");
        EXPECT_EQ(checks->take(0).messages.empty(), c.taken);

        // Port 1 is valid, so the reload's own check must report nothing.
        folder.write("p.xml", "<test_m>\n<hosts>\n<host1 port=\"1\"/>\n</hosts>\n</test_m>\n");
        shell_.errors.clear();
        module->reload_config();
        EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    }
}

TEST_F(ModuleBases, ConsumerGetsItsQueueSize)
{
    // The consumer has no schema. It still gets a max_queue_size of 10000 and a parameters element
    // under test_s, neither of which the file contained.
    auto module = load<test_consumer>("s.xml", "<test_s><log/><data/></test_s>", "test_s");
    ASSERT_NE(module->max_queue_size(), nullptr);
    EXPECT_STREQ(module->max_queue_size()->value_text(), "10000");
    EXPECT_NE(module->document().find_element("test_s.parameters"), nullptr);
    // No schema: the file name and " no schema available", and the module loads.
    EXPECT_EQ(shell_.errors.front(), "s.xml no schema available\n");
    EXPECT_TRUE(module->loaded());
}

TEST_F(ModuleBases, MissingAndBrokenFilesAreReported)
{
    // A missing file leaves the module unloaded, with no log attribute bound, so log_level is
    // null.
    auto missing = load<test_producer>("none.xml", "", "test_m", "test_m.xsd");
    EXPECT_FALSE(missing->loaded());
    EXPECT_EQ(shell_.errors.back(), "can't open " + folder.file("none.xml"));
    EXPECT_EQ(missing->log_attribute(module_c::log_level), nullptr);

    // An entry that names a folder (or no file at all) cannot be opened; the
    // check before the load stays quiet about it.
    std::filesystem::create_directories(folder.file("sub"));
    for (const char* entry : {"configs/sub", "configs/"}) {
        SCOPED_TRACE(entry);
        shell_.errors.clear();
        test_producer module("mod", "test_m", entry, "test_m.xsd", "test_m.hosts.host");
        module.load_config_file(module.key(), module.so_name(), module.config_file());
        EXPECT_FALSE(module.loaded());
        EXPECT_TRUE(module.messages().empty());
        ASSERT_EQ(shell_.errors.size(), 1u);
        // The expected path joins the folder with whatever file_name_of gives for the entry, which
        // is "sub" for the first entry.
        EXPECT_EQ(shell_.errors[0], "can't open " + join_path(folder.path().string(), file_name_of(entry)));
    }

    shell_.errors.clear();
    // With no schema, the only error is the parse failure.
    auto broken = load<test_producer>("bad.xml", "<test_m><log></test_m>", "test_m");
    EXPECT_FALSE(broken->loaded());
    EXPECT_EQ(shell_.errors.back(), "can't parse xml " + folder.file("bad.xml"));

    // The check runs beside the parse; its findings still come first.
    shell_.errors.clear();
    auto checked = load<test_producer>("bad2.xml", "<test_m><log></test_m>", "test_m", "test_m.xsd");
    EXPECT_FALSE(checked->loaded());
    // With a schema, three errors come out: the checker's fatal-error location and text, then the
    // parse failure.
    ASSERT_EQ(shell_.errors.size(), 3u);
    EXPECT_EQ(shell_.errors[0], "FatalError " + folder.file("bad2.xml") + " line 1, col 16");
    EXPECT_EQ(shell_.errors[1], "expected end of tag 'log'");
    EXPECT_EQ(shell_.errors[2], "can't parse xml " + folder.file("bad2.xml"));
}

TEST_F(ModuleBases, ConfLineAndSaving)
{
    // The file ends in CRLF, and the expected saved bytes also use CRLF on every line with
    // four-space indents.
    auto module = load<test_producer>("m.xml", "<test_m><log/></test_m>\r\n", "test_m");
    module->set_key("iec1");
    module->set_so_name("iec_104_m.so");
    module->set_config_file("configs/iec_104_m.xml");
    // The key, so name and file come out as "key=so;file" plus a newline, the same form
    // module_conf_entry splits.
    EXPECT_EQ(module->make_conf_line(), "iec1=iec_104_m.so;configs/iec_104_m.xml\n");

    // Written back where it was loaded from, whatever the entry says now.
    EXPECT_TRUE(module->check_config_file_name());
    ASSERT_TRUE(module->save_config());
    // The defaults filled in at load are written out, in the order auto_flush, max_files,
    // flush_interval, level, rotation_size.
    EXPECT_EQ(read_file_bytes(folder.file("m.xml")),
              "<test_m>\r\n    <log auto_flush=\"0\" max_files=\"30\" flush_interval=\"60\" level=\"info\" "
              "rotation_size=\"1000000\" />\r\n</test_m>\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("iec_104_m.xml")));
}

TEST_F(ModuleBases, NewModuleNeedsAFileName)
{
    // A module built from text alone has the entry "configs/" with no file name and is not
    // file_fixed. The name check fails, and the message starts with the key. Once a name is set, a
    // successful save marks the file fixed and creates it.
    test_producer module("new_test_m", "test_m");
    module.load_from_text("<test_m><log level=\"info\"/></test_m>");
    EXPECT_TRUE(module.loaded());
    EXPECT_FALSE(module.file_fixed());
    EXPECT_EQ(module.config_file(), "configs/");
    EXPECT_FALSE(module.check_config_file_name());
    EXPECT_EQ(module.last_error(), "new_test_m : config file name is empty");

    module.set_config_file("configs/new.xml");
    EXPECT_TRUE(module.check_config_file_name());
    ASSERT_TRUE(module.save_config());
    EXPECT_TRUE(module.file_fixed());
    EXPECT_TRUE(std::filesystem::exists(folder.file("new.xml")));
}

TEST_F(ModuleBases, SaveFailureIsReported)
{
    test_producer module("m", "test_m");
    module.load_from_text("<test_m/>");
    // The config dir does not exist, so the save fails. The message gives the full target path and
    // the system's reason text.
    shell_.config_dir = folder.file("no/such/folder");
    module.set_config_file("configs/x.xml");
    EXPECT_FALSE(module.save_config());
    EXPECT_EQ(shell_.errors.back(),
              "can't save " + folder.file("no/such/folder") + "/x.xml: No such file or directory");
}

TEST_F(ModuleBases, TypingAnExistingFileNameReloadsANewModule)
{
    // A real module file with tag 150 to load once the File name row names it.
    folder.write("existing.xml", module_text("test_m", {{150, "t"}}));
    test_producer module("new_test_m", "test_m");
    module.load_from_text("<test_m/>");
    selected_entry = &module;
    module.fill_properties();
    // The File name row is the first row of the page's second group, and it is editable while the
    // module has no fixed file.
    prop_row* file_row = properties_page()[1]->rows[0].get();
    ASSERT_EQ(file_row->label, "File name");
    ASSERT_TRUE(file_row->editable);

    // Names that give no file to read leave the module as it is.
    std::filesystem::create_directories(folder.file("sub"));
    for (const char* entry : {"configs/missing.xml", "configs/", "configs/sub"}) {
        file_row->value = entry;
        on_prop_changed(*file_row);
        EXPECT_EQ(module.reloads, 0) << entry;
    }

    // Cleared so that only the calls made by the successful reload are compared.
    shell_.calls.clear();
    file_row->value = "configs/existing.xml";
    on_prop_changed(*file_row);
    EXPECT_EQ(module.reloads, 1);
    // The page is shown afresh: its old rows were bound into the replaced document.
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"cancel redraw", "clear properties", "flush redraw"}));
    EXPECT_EQ(properties_page().size(), 2u);
    EXPECT_NE(module.document().find_element("test_m.data.tag"), nullptr);
}

// has_port is answered from a set. With port1 and port3 taken the answer is port2. With port1 to
// port4 all taken, the expected name is port4.
TEST_F(ModuleBases, FirstFreePortName)
{
    struct ports_module : test_producer {
        using test_producer::test_producer;
        bool has_port(const std::string& name) override { return ports.count(name) != 0; }
        std::set<std::string> ports;
    };
    ports_module module("p", "test_m");
    module.ports = {"port1", "port3"};
    EXPECT_EQ(module.first_free_port_name(), "port2");
    module.ports = {"port1", "port2", "port3", "port4"};
    EXPECT_EQ(module.first_free_port_name(), "port4");
}

TEST_F(ModuleBases, LogAndParameterRows)
{
    // add_log_properties and add_standard_properties together give four groups: Log (five rows,
    // level first with six choices, rotation size last), Name & Type with the type read-only,
    // Config file, and Parameters showing the queue size of 10000.
    auto module = load<test_consumer>("s.xml", "<test_s><log/></test_s>", "test_s");
    module->add_log_properties();
    module->add_standard_properties();
    const auto& page = properties_page();
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[0]->name, "Log");
    ASSERT_EQ(page[0]->rows.size(), 5u);
    EXPECT_EQ(page[0]->rows[0]->label, "Log level");
    EXPECT_EQ(page[0]->rows[0]->choices.size(), 6u);
    EXPECT_EQ(page[0]->rows[4]->label, "rotation size");
    EXPECT_EQ(page[1]->name, "Name & Type");
    EXPECT_EQ(page[1]->rows[1]->value, "test_s");
    EXPECT_FALSE(page[1]->rows[1]->editable);
    EXPECT_EQ(page[2]->name, "Config file");
    EXPECT_FALSE(page[2]->rows[0]->editable); // a loaded module keeps its file
    EXPECT_EQ(page[3]->name, "Parameters");
    EXPECT_EQ(page[3]->rows[0]->value, "10000");
}

TEST_F(ModuleBases, FillPropertiesOfTheBasesSaysNotImplemented)
{
    struct bare : test_producer {
        using test_producer::test_producer;
        // Calls straight into the producer base, which only shows a not-implemented message box.
        void fill_properties() override { producer_c::fill_properties(); }
    };
    bare module("b", "test_m");
    module.fill_properties();
    EXPECT_EQ(shell_.message_boxes.back(), "Producer's update properties not implemented");
}

} // namespace


TEST_F(ModuleBases, AFailedReloadLeavesNoBindingIntoTheOldTree)
{
    // Empty and unparsable files replace the tree; the rows built afterwards
    // must not reach into the nodes that went with it.
    for (const char* broken : {"", "<test_s><log", "\x01\x02 not xml"}) {
        // Each pass loads a good file first, so log and queue bindings exist before the broken
        // reload.
        auto module = load<test_consumer>("s.xml", "<test_s><log/></test_s>", "test_s");
        ASSERT_NE(module->log_attribute(module_c::log_level), nullptr);
        ASSERT_NE(module->max_queue_size(), nullptr);

        folder.write("s.xml", broken);
        // After a reload of an empty, truncated or non-XML file, every log index and the queue
        // size must read back null.
        module->load_config_file(module->key(), module->so_name(), module->config_file());
        for (int index = 0; index < module_c::log_count; ++index)
            EXPECT_EQ(module->log_attribute(index), nullptr) << index;
        EXPECT_EQ(module->max_queue_size(), nullptr);

        // The pane is cleared before and after, so each pass builds its rows on an empty pane and
        // leaves nothing behind.
        clear_properties_pane();
        module->add_log_properties();
        module->add_standard_properties();
        EXPECT_EQ(properties_page()[0]->name, "Log");
        clear_properties_pane();
    }
}

// A file that does not parse is never written over with the part that did:
// the module stops counting as loaded and Save says why instead of succeeding.
TEST_F(ModuleBases, AFileThatDidNotLoadIsNeverSavedOver)
{
    // The first 80 characters of a two-tag module file, cut short so the document does not load.
    const std::string broken = module_text("test_m", {{150, "kept"}, {151, "also kept"}}).substr(0, 80);
    struct reload_case {
        const char* name;
        bool typed_name; // a new module whose "File name" names the file, else a reload of its own file
    };
    for (const reload_case& c : {reload_case{"typed", true}, reload_case{"reloaded", false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write("bad.xml", broken);
        std::unique_ptr<test_producer> module;
        // The typed case reaches the file through the File name row, which reloads once. The other
        // case loads a good file and then reloads after the file is broken.
        if (c.typed_name) {
            module = std::make_unique<test_producer>("new_test_m", "test_m");
            module->load_from_text("<test_m/>");
            selected_entry = module.get();
            module->fill_properties();
            prop_row* file_row = properties_page()[1]->rows[0].get();
            file_row->value = "configs/bad.xml";
            on_prop_changed(*file_row);
            ASSERT_EQ(module->reloads, 1);
        } else {
            module = load<test_producer>("bad.xml", module_text("test_m", {{150, "kept"}}), "test_m");
            ASSERT_TRUE(module->loaded());
            folder.write("bad.xml", broken);
            module->reload_config();
        }
        EXPECT_FALSE(module->loaded());
        shell_.errors.clear();
        EXPECT_FALSE(module->save_config());
        // The refused save leaves the broken bytes exactly as written.
        EXPECT_EQ(read_file_bytes(path), broken);
        ASSERT_EQ(shell_.errors.size(), 1u);
        EXPECT_EQ(shell_.errors[0], "can't save " + path + ": the file did not load");

        // Once the file reads again, so does saving.
        folder.write("bad.xml", module_text("test_m", {{150, "kept"}}));
        module->reload_config();
        EXPECT_TRUE(module->loaded());
        EXPECT_TRUE(module->save_config());
        // The module is destroyed at the end of each pass, so the selection and the pane are
        // cleared beforehand and nothing still refers to it.
        selected_entry = nullptr;
        clear_properties_pane();
    }
}
