// The document: gateway.conf read into modules and the tree, written back on
// save, refused saves, bad files and the new-configuration action.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app/connection_link.h"
#include "app/tag_edit.h"
#include "connection/step_child.h"
#include "doc_fixture.h"
#include "model/module.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "modules/gateway/corlex_m.h"
#include "modules/roots/root_producer.h"
#include "support/pipe_watchdog.h"

namespace {

// Drives the document object against a scratch folder that the doc_test fixture fills with an
// example configuration. Each test opens a gateway.conf text, checks the producer and consumer
// lists, the two trees and the Errors and message-box lines the fake shell records, then saves or
// closes and compares the folder's bytes. Module lines that load nothing are held as kept lines
// and written back unchanged. Saves that gateway.conf could not hold are refused before any file
// changes, and files changed by another program raise one question whose answer decides what is
// written. The last group opens folders left by a download that ended early.
const std::string module_104_m = read_file_bytes(source_dir() + "/tests/xml_schemas/accepted/iec_104_m.new_module.xml");
// Both module texts are read once when the test binary starts; tests write them under other names
// to get modules that load.
const std::string module_104_s = read_file_bytes(source_dir() + "/tests/xml_schemas/accepted/iec_104_s.new_module.xml");

TEST_F(doc_test, the_example_opens_into_the_lists_and_the_tree)
{
    // Everything below needs the example to open, so this is an ASSERT, not an EXPECT.
    ASSERT_TRUE(doc_->open_document(conf_path()));
    EXPECT_TRUE(doc_->is_open());
    EXPECT_FALSE(doc_->modified());
    // The working folder is the folder that holds gateway.conf, compared as a string.
    EXPECT_EQ(doc_->working_dir(), folder_.path().string());
    EXPECT_EQ(make_main_window_title(), "Brimlet " + conf_path());
    // Modules come in name order.
    EXPECT_EQ(producer_names(), std::vector<std::string>{"substation"});
    ASSERT_EQ(doc_->consumers().size(), 1u);
    EXPECT_EQ(doc_->consumers()[0]->key(), "scada");
    // The streamed message is built only when the check fails, that is when errors is not empty,
    // so errors[0] is then in range.
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors[0];
    // Loaded modules follow the built-in nodes under their roots.
    std::vector<std::string> under_producers = children(tree_side::producer, root_producer()->item());
    ASSERT_FALSE(under_producers.empty());
    EXPECT_EQ(under_producers.back(), "substation");
    EXPECT_EQ(children(tree_side::consumer, root_consumer()->item()).back(), "scada");
}

TEST_F(doc_test, saving_an_unchanged_configuration_rewrites_the_same_bytes)
{
    // Taken before opening, so opening plus saving together must leave every file in the folder
    // byte-identical, gateway.conf and the module files alike.
    const auto before = folder_bytes();
    ASSERT_TRUE(doc_->open_document(conf_path()));
    EXPECT_TRUE(doc_->save_document());
    EXPECT_EQ(folder_bytes(), before);
}

TEST_F(doc_test, the_default_text_gives_the_default_settings_and_two_reports)
{
    // Set to 5 first, so that reading 60 afterwards proves the default text assigns it rather than
    // leaving the old value in place.
    gateway_node()->set_int_setting("check_interval", 5);
    ASSERT_TRUE(open_text(default_gateway_conf_text));
    EXPECT_TRUE(doc_->is_open());
    corlex_m& gateway = *gateway_node();
    EXPECT_EQ(gateway.text_setting("log_level"), "info");
    // The remaining defaults, checked by key; the streamed key names the one that differs.
    const std::pair<const char*, int> numbers[] = {{"log_max_files", 10},      {"log_auto_flush", 0},
                                                   {"log_flush_interval", 30}, {"log_rotation_size", 1000000},
                                                   {"check_interval", 60},     {"wait_producer", 60}};
    for (const auto& [key, value] : numbers)
        EXPECT_EQ(gateway.int_setting(key), value) << key;
    EXPECT_TRUE(doc_->producers().empty());
    // With no module lines on either side, these two lines are the whole Errors list, producer
    // first.
    EXPECT_EQ(shell_.errors, (std::vector<std::string>{"No producer drivers", "No consumer drivers"}));
}

TEST_F(doc_test, modules_load_and_save_in_name_order_and_skip_version_lines)
{
    // Two copies of one module's bytes, so that only the names a and b differ.
    folder_.write("a.xml", module_104_m);
    folder_.write("b.xml", module_104_m);
    // The text lists b before a, puts a ver line between them and sets log to other.log, so the
    // save below shows sorting, the dropped ver line and the log value at once.
    ASSERT_TRUE(open_text("[corlex]\nlog = other.log\nlog_level = debug\n[corlex.producer_level]\n"
                          "b=iec_104_m.so;configs/b.xml\nver=ver_m.so;ver.xml\na=iec_104_m.so;configs/a.xml\n"
                          "[corlex.consumer_level]\nscada=iec_104_s.so;configs/scada.xml\n"));
    EXPECT_EQ(producer_names(), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(doc_->save_document());
    // The written text has every setting in a fixed order with the missing ones filled with
    // defaults. It keeps log_level = debug but writes log as fenlow_%3N.log instead of other.log,
    // lists a before b, and leaves out the ver line instead of keeping it.
    EXPECT_EQ(read_file_bytes(conf_path()),
              "[corlex]\nlog_level = debug\nlog_max_files = 10\nlog_auto_flush = 0\nlog = fenlow_%3N.log\n"
              "log_flush_interval = 30\nlog_rotation_size = 1000000\ncheck_interval = 60\nwait_producer = 60\n"
              "[corlex.producer_level]\na=iec_104_m.so;configs/a.xml\nb=iec_104_m.so;configs/b.xml\n"
              "[corlex.consumer_level]\nscada=iec_104_s.so;configs/scada.xml\n");
}

TEST_F(doc_test, a_module_that_cannot_load_is_missing_and_the_rest_opens)
{
    // Cut-off XML, so this module's file exists but cannot be parsed.
    folder_.write("broken.xml", "<iec_104_m><log level=");
    // A file that no module line refers to.
    folder_.write("other.xml", "<iec_104_s />");
    // A directory under an XML name, for a module line whose file is a folder.
    std::filesystem::create_directory(folder_.path() / "folder.xml");
    // Each producer line fails in its own way (broken content, missing file, no semicolon, unknown
    // type, a folder), and only substation loads.
    ASSERT_TRUE(open_text("[corlex.producer_level]\nbroken=iec_104_m.so;broken.xml\nmissing=iec_104_m.so;none.xml\n"
                          "nosemicolon=iec_104_m.so\nunknown=nothing.so;substation.xml\nfolder=iec_104_m.so;folder.xml\n"
                          "substation=iec_104_m.so;configs/substation.xml\n"
                          "[corlex.consumer_level]\nscada=iec_104_s.so;scada.xml\n"));
    EXPECT_TRUE(doc_->is_open());
    EXPECT_EQ(producer_names(), std::vector<std::string>{"substation"});
    EXPECT_EQ(doc_->consumers().size(), 1u);
    // Every line without a module is kept, and the Errors list names each.
    EXPECT_EQ(doc_->kept_producer_lines(),
              (std::vector<gateway_module_line>{{"broken", "iec_104_m.so;broken.xml"},
                                                {"folder", "iec_104_m.so;folder.xml"},
                                                {"missing", "iec_104_m.so;none.xml"},
                                                {"nosemicolon", "iec_104_m.so"},
                                                {"unknown", "nothing.so;substation.xml"}}));
    // rfind(key, 0) == 0 is a prefix test, so each key must start at least one Errors line.
    for (const char* key : {"broken", "folder", "missing", "nosemicolon", "unknown"})
        EXPECT_TRUE(std::any_of(shell_.errors.begin(), shell_.errors.end(),
                                [key](const std::string& line) { return line.rfind(key, 0) == 0; }))
            << key;
}

// ---- module lines without a module: kept through every save

// The text the program writes, with these module lines.
std::string conf_text(const std::string& producers, const std::string& consumers)
{
    // The settings block exactly as a save writes it, with default values, so a text built here
    // can be compared byte for byte with what a save writes. Callers pass producer and consumer
    // lines that each end in a line feed and are already in name order.
    return "[corlex]\nlog_level = info\nlog_max_files = 10\nlog_auto_flush = 0\nlog = fenlow_%3N.log\n"
           "log_flush_interval = 30\nlog_rotation_size = 1000000\ncheck_interval = 60\nwait_producer = 60\n"
           "[corlex.producer_level]\n" +
           producers + "[corlex.consumer_level]\n" + consumers;
}

// A module file, the formulas file or gateway.conf that is a named pipe or a
// device is refused at once, with the very lines a folder in its place gives:
// nothing waits for a writer that never comes.
TEST_F(doc_test, a_pipe_or_a_device_in_a_files_place_is_refused_as_a_folder_is)
{
    // Three producer lines: calc points at formulas.txt, substation loads, z_mod points at
    // z_mod.xml.
    const std::string text = conf_text("calc=calc_m.so;configs/formulas.txt\n"
                                       "substation=iec_104_m.so;configs/substation.xml\n"
                                       "z_mod=iec_104_m.so;configs/z_mod.xml\n",
                                       "scada=iec_104_s.so;configs/scada.xml\n");
    const std::string conf = folder_.write("gateway.conf", text);
    // other.conf is opened as a gateway.conf in its own right, second in each round.
    const std::string other_conf = folder_.file("other.conf");
    // Each of these three paths becomes a folder in the first round, then a pipe, then a link to a
    // device.
    const std::vector<std::string> places{folder_.file("formulas.txt"), folder_.file("z_mod.xml"), other_conf};
    struct outcome {
        std::vector<std::string> errors, boxes;
        bool opened = false, other_opened = false;
    };
    // Errors are read after the first open only and message boxes after both. Closing at the end
    // makes every round start with nothing open.
    const auto open_both = [&] {
        outcome seen;
        shell_.errors.clear();
        shell_.message_boxes.clear();
        seen.opened = doc_->open_document(conf);
        seen.errors = shell_.errors;
        seen.other_opened = doc_->open_document(other_conf);
        seen.boxes = shell_.message_boxes;
        doc_->close_configuration();
        return seen;
    };
    for (const std::string& place : places)
        std::filesystem::create_directory(place);
    // The folder round gives the reference outcome that the pipe and device rounds must match
    // field by field.
    const outcome folder = open_both();
    ASSERT_TRUE(folder.opened);
    // Each of the two modules whose files became folders must start its own Errors line;
    // substation still loads, so the open succeeds.
    for (const char* key : {"calc: configs/formulas.txt did not load", "z_mod: configs/z_mod.xml did not load"})
        EXPECT_TRUE(std::any_of(folder.errors.begin(), folder.errors.end(),
                                [key](const std::string& line) { return line.rfind(key, 0) == 0; }))
            << key;
    EXPECT_FALSE(folder.other_opened);
    // other.conf as a folder cannot be opened at all, and that shows only as a message box.
    EXPECT_EQ(folder.boxes, std::vector<std::string>{"Cannot open file " + other_conf});

    // A failed ASSERT inside a void lambda returns only from the lambda; the failure is recorded
    // and the loop goes on.
    const struct {
        const char* label;
        std::function<void(const std::string&)> make;
    } kinds[] = {
        {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"link to a device", [](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); }},
    };
    // Each kind of special file is tried in turn on all three paths at once.
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.label);
        for (const std::string& place : places) {
            // remove deletes the empty folder or the earlier round's pipe or link, and for a link
            // removes the link itself, not /dev/null.
            std::filesystem::remove(place);
            kind.make(place);
        }
        // The watchdog watches the three special paths while both opens run; a true result from
        // stop() fails the check with the message below.
        pipe_watchdog watchdog(places);
        const outcome seen = open_both();
        EXPECT_FALSE(watchdog.stop()) << "an open waited for a writer";
        // Every field must equal the folder round's, down to each Errors line and each box.
        EXPECT_EQ(seen.opened, folder.opened);
        EXPECT_EQ(seen.errors, folder.errors);
        EXPECT_EQ(seen.other_opened, folder.other_opened);
        EXPECT_EQ(seen.boxes, folder.boxes);
    }
}

// One way a module line can fail to give a module, with what the test writes for it and the Errors
// line it expects.
struct kept_line_case {
    const char* label;
    bool producer;      // the side of the line
    const char* line;   // the module line, without its line feed
    // The file is written only when this is not null; bytes is used only then.
    const char* file;   // the module's file name; null for none
    const char* bytes;  // its content
    const char* error;  // the start of the Errors line that names it
};

// The labels become test names, so they may hold only letters, digits and underscores.
const kept_line_case kept_line_cases[] = {
    {"broken_iec_104_m_file", true, "b_broken=iec_104_m.so;configs/b_broken.xml", "b_broken.xml", "<iec_104_m><hosts>",
     "b_broken: configs/b_broken.xml did not load"},
    {"broken_modbus_tcp_m_file", true, "b_tcp=modbus_tcp_m.so;configs/b_tcp.xml", "b_tcp.xml", "<modbus_tcp_m",
     "b_tcp: configs/b_tcp.xml did not load"},
    {"broken_profibus_m_file", true, "b_pb=profibus_m.so;configs/b_pb.xml", "b_pb.xml", "not xml at all",
     "b_pb: configs/b_pb.xml did not load"},
    {"broken_ua_m_file", true, "b_ua=ua_m.so;configs/b_ua.xml", "b_ua.xml", "<ua_m><servers></ua_m>",
     "b_ua: configs/b_ua.xml did not load"},
    {"missing_file", true, "b_missing=split_m.so;configs/nowhere.xml", nullptr, nullptr,
     "b_missing: configs/nowhere.xml did not load"},
    {"missing_calc_m_file", true, "b_calc=calc_m.so;configs/formulas_gone.txt", nullptr, nullptr,
     "b_calc: configs/formulas_gone.txt did not load"},
    {"unknown_producer_type", true, "u_gw=gateway_x.so;configs/u_gw.xml", "u_gw.xml", "<gateway_x a=\"1\"/>\n",
     "u_gw: unknown module type gateway_x.so"},
    {"no_semicolon", true, "z_plain=iec_104_m.so", nullptr, nullptr, "z_plain=iec_104_m.so: not a module line"},
    {"broken_iec_104_s_file", false, "b_slave=iec_104_s.so;configs/b_slave.xml", "b_slave.xml", "<iec_104_s><data>",
     "b_slave: configs/b_slave.xml did not load"},
    {"broken_modbus_rtu_s_file", false, "b_rtu_s=modbus_rtu_s.so;configs/b_rtu_s.xml", "b_rtu_s.xml",
     "<modbus_rtu_s><ports>",
     "b_rtu_s: configs/b_rtu_s.xml did not load"},
    {"unknown_consumer_type", false, "u_hmi=hmi_s.so;configs/u_hmi.xml", "u_hmi.xml", "<hmi_s/>",
     "u_hmi: unknown module type hmi_s.so"},
    {"blanks_and_a_comment_kept_as_they_stand", true, "plc = modbus_tcp_m.so ; configs/plc.xml  # comment", nullptr,
     nullptr, "plc"},
    {"producer_type_on_the_consumer_side", false, "u_wrong=iec_104_m.so;configs/substation.xml", nullptr, nullptr,
     "u_wrong: unknown module type iec_104_m.so"},
};

// Prints the label in failure output instead of the struct's raw bytes.
void PrintTo(const kept_line_case& c, std::ostream* out)
{
    *out << c.label;
}

class kept_line : public doc_test, public testing::WithParamInterface<kept_line_case> {};

TEST_P(kept_line, open_then_save_leaves_gateway_conf_and_the_file_byte_identical)
{
    const kept_line_case& c = GetParam();
    // Cases with no file name test a line whose file is absent.
    if (c.file)
        folder_.write(c.file, c.bytes);
    const std::string good_producer = "substation=iec_104_m.so;configs/substation.xml\n";
    const std::string good_consumer = "scada=iec_104_s.so;configs/scada.xml\n";
    const std::string line = std::string(c.line) + "\n";
    // The lines in byte order of their names, as the program writes them.
    auto ordered = [&line](const std::string& good) {
        return line < good ? line + good : good + line;
    };
    const std::string text = c.producer ? conf_text(ordered(good_producer), good_consumer)
                                        : conf_text(good_producer, ordered(good_consumer));
    // Compared after the save, once gateway.conf is left out; that file is checked against text on
    // its own.
    const auto before = folder_bytes();
    ASSERT_TRUE(open_text(text));
    EXPECT_EQ(producer_names(), std::vector<std::string>{"substation"});
    ASSERT_EQ(doc_->consumers().size(), 1u);
    // Exactly one kept line, on the case's side; the good line of that side still loads.
    EXPECT_EQ((c.producer ? doc_->kept_producer_lines() : doc_->kept_consumer_lines()).size(), 1u);
    // On failure, the last Errors line is shown to help see the wording that was written.
    EXPECT_TRUE(std::any_of(shell_.errors.begin(), shell_.errors.end(),
                            [&c](const std::string& error) { return error.rfind(c.error, 0) == 0; }))
        << (shell_.errors.empty() ? std::string() : shell_.errors.back());
    ASSERT_TRUE(doc_->save_document());
    EXPECT_EQ(read_file_bytes(conf_path()), text);
    auto after = folder_bytes();
    // gateway.conf is removed from both maps so that the check covers every other file, the case's
    // module file among them.
    after.erase("gateway.conf");
    auto expected = before;
    expected.erase("gateway.conf");
    EXPECT_EQ(after, expected);
}

TEST_F(doc_test, a_broken_module_and_an_unknown_type_survive_edits_saves_and_name_checks)
{
    // Cut-off XML that the module cannot load; the saves below must not touch it.
    const std::string broken = "<iec_104_m>\n  <hosts><host1 ip_address=\"1.2.3.4\">\n";
    folder_.write("broken.xml", broken);
    // A module type the program does not know, so its line is kept.
    folder_.write("future.xml", "<future_m version=\"9\"/>\n");
    const std::string text = conf_text("broken=iec_104_m.so;configs/broken.xml\n"
                                       "future=future_m.so;configs/future.xml\n"
                                       "substation=iec_104_m.so;configs/substation.xml\n",
                                       "scada=iec_104_s.so;configs/scada.xml\n");
    ASSERT_TRUE(open_text(text));
    // Saving straight after opening must give back the input text, kept lines included.
    ASSERT_TRUE(doc_->save_document());
    EXPECT_EQ(read_file_bytes(conf_path()), text);
    EXPECT_EQ(read_file_bytes(folder_.file("broken.xml")), broken);

    // A module added meanwhile takes its place among the kept lines by name.
    nodes_->producers->on_add_split_m();
    ASSERT_EQ(doc_->producers().size(), 2u);
    doc_->producers().back()->set_key("c_split");
    doc_->producers().back()->set_config_file("configs/c_split.xml");
    ASSERT_TRUE(doc_->save_document());
    // Expected text: the kept lines and substation as before, with the new c_split line last in
    // the producer section.
    EXPECT_EQ(read_file_bytes(conf_path()), conf_text("broken=iec_104_m.so;configs/broken.xml\n"
                                                      "future=future_m.so;configs/future.xml\n"
                                                      "substation=iec_104_m.so;configs/substation.xml\n"
                                                      "c_split=split_m.so;configs/c_split.xml\n",
                                                      "scada=iec_104_s.so;configs/scada.xml\n"));
    // The broken module file still has its original bytes after a second save.
    EXPECT_EQ(read_file_bytes(folder_.file("broken.xml")), broken);

    // A kept line's name stays taken: a module renamed to it is refused and nothing is written.
    const auto stored = folder_bytes();
    // future is only a kept line's name, yet the uniqueness check counts it.
    doc_->producers().back()->set_key("future");
    EXPECT_FALSE(doc_->save_document());
    ASSERT_FALSE(shell_.message_boxes.empty());
    EXPECT_EQ(shell_.message_boxes.back(), "Producers names are not unique");
    EXPECT_EQ(folder_bytes(), stored);

    // Closed, the lines are gone with the configuration.
    doc_->close_configuration();
    EXPECT_TRUE(doc_->kept_producer_lines().empty());
}

// The lambda names each instance by its label.
INSTANTIATE_TEST_SUITE_P(lines, kept_line, testing::ValuesIn(kept_line_cases),
                         [](const testing::TestParamInfo<kept_line_case>& info) { return info.param.label; });

TEST_F(doc_test, a_bad_gateway_conf_leaves_no_configuration_open)
{
    struct bad_case {
        const char* what;
        std::string text;
    };
    // Each text fails the parse in a different way. The explicit length on the binary case keeps
    // the leading NUL, which the char* constructor would stop at. The last case is
    // gateway_conf_max_size plus 10 line feeds, over the size limit though every line is blank.
    const bad_case cases[] = {
        {"a misspelt key", "[corlex]\nlog_levle = info\n"},
        {"an unknown section", "[corlex]\n[extra]\nkey = 1\n"},
        {"a duplicate key", "[corlex]\nwait_producer = 1\nwait_producer = 2\n"},
        {"a bad integer", "[corlex]\nlog_max_files = 1x\n"},
        {"binary bytes", std::string("\0\x01\x02\xff\n\x89PNG\r\n", 10)},
        {"a huge file", std::string(gateway_conf_max_size + 10, '\n')},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round first opens the good example, so there is a configuration open for the bad
        // text to replace.
        ASSERT_TRUE(doc_->open_document(conf_path()));
        ASSERT_TRUE(doc_->is_open());
        // A marker value: still reading 7 after the failed open shows that no setting was
        // assigned.
        gateway_node()->set_int_setting("wait_producer", 7);
        // Cleared so that the single Errors line counted below is the bad open's.
        shell_.errors.clear();

        // open_text is expected to succeed here; the failure shows only in is_open and in the one
        // Errors line.
        EXPECT_TRUE(open_text(c.text));
        EXPECT_FALSE(doc_->is_open());
        EXPECT_FALSE(is_configuration_open());
        EXPECT_EQ(make_main_window_title().find("gateway.conf"), std::string::npos) << "the title names nothing open";
        EXPECT_TRUE(doc_->producers().empty());
        EXPECT_TRUE(doc_->consumers().empty());
        ASSERT_EQ(shell_.errors.size(), 1u);
        EXPECT_EQ(shell_.errors[0].rfind("Exception in parse_config: ", 0), 0u) << shell_.errors[0];
        // The parser fails before any setting is assigned.
        EXPECT_EQ(gateway_node()->int_setting("wait_producer"), 7);
        std::vector<std::string> under_producers = children(tree_side::producer, root_producer()->item());
        EXPECT_EQ(std::count(under_producers.begin(), under_producers.end(), "substation"), 0);
        EXPECT_TRUE(children(tree_side::consumer, root_consumer()->item()).size() == 1); // EMPTY_CONSUMER
        // open_text left the bad text in gateway.conf, so the example is written back for the next
        // round's open_document.
        folder_.write("gateway.conf", example_file("gateway.conf"));
    }
}

TEST_F(doc_test, an_empty_file_opens_no_configuration_and_says_nothing)
{
    ASSERT_TRUE(doc_->open_document(conf_path()));
    // An empty file is not an error: nothing is opened, the path stays and no line is written.
    EXPECT_TRUE(open_text(""));
    EXPECT_FALSE(doc_->is_open());
    EXPECT_EQ(doc_->path(), conf_path());
    EXPECT_TRUE(shell_.errors.empty());
}

TEST_F(doc_test, a_file_that_cannot_be_read_keeps_the_open_configuration)
{
    ASSERT_TRUE(doc_->open_document(conf_path()));
    // A missing file and then a folder; each is refused with one message box and the example stays
    // open.
    EXPECT_FALSE(doc_->open_document(folder_.file("none.conf")));
    EXPECT_FALSE(doc_->open_document(folder_.path().string()));
    EXPECT_TRUE(doc_->is_open());
    EXPECT_EQ(doc_->path(), conf_path());
    EXPECT_EQ(shell_.message_boxes.size(), 2u);
}

TEST_F(doc_test, refused_saves_leave_every_stored_file_as_it_was)
{
    // A way to spoil a loaded configuration so that the save must refuse it; spoil takes a
    // function pointer, so every lambda below is captureless.
    struct refusal {
        const char* what;
        void (*spoil)(doc_c&);
        const char* message; // null: ends with " : config file name is empty"
    };
    const refusal cases[] = {
        {"two producers named alike",
         [](doc_c& doc) { doc.producers()[1]->set_key(doc.producers()[0]->key()); }, "Producers names are not unique"},
        {"two consumers named alike",
         [](doc_c& doc) { doc.consumers()[1]->set_key(doc.consumers()[0]->key()); }, "Consumers names are not unique"},
        {"a name the reader would cut", [](doc_c& doc) { doc.producers()[0]->set_key("a#b"); },
         "a#b : name or config file name can't be written to gateway.conf"},
        {"a file name with a line break", [](doc_c& doc) { doc.consumers()[0]->set_config_file("s\n.xml"); },
         "s : name or config file name can't be written to gateway.conf"},
        {"a new module without a file name",
         [](doc_c&) { root_producer()->on_add_iec_104_m(); }, nullptr},
    };
    // Four loadable modules, two on each side, so that the spoils can index [1].
    folder_.write("p.xml", module_104_m);
    folder_.write("q.xml", module_104_m);
    folder_.write("s.xml", module_104_s);
    folder_.write("t.xml", module_104_s);
    const std::string text = "[corlex.producer_level]\np=iec_104_m.so;p.xml\nq=iec_104_m.so;q.xml\n"
                             "[corlex.consumer_level]\ns=iec_104_s.so;s.xml\nt=iec_104_s.so;t.xml\n";
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Reopened each round, so that no earlier spoil carries over.
        ASSERT_TRUE(open_text(text));
        const auto before = folder_bytes();
        // A valid edit, so the save has real changes to write that must still not reach the disk.
        gateway_node()->set_text_setting("log_level", "error");
        c.spoil(*doc_);
        // Cleared after the spoil, so only the save's own boxes are counted.
        shell_.message_boxes.clear();
        EXPECT_FALSE(doc_->save_document());
        ASSERT_EQ(shell_.message_boxes.size(), 1u);
        if (c.message)
            EXPECT_EQ(shell_.message_boxes[0], c.message);
        else
            EXPECT_TRUE(shell_.message_boxes[0].ends_with(" : config file name is empty")) << shell_.message_boxes[0];
        EXPECT_EQ(folder_bytes(), before);
    }
}

TEST_F(doc_test, a_producer_and_a_consumer_may_share_a_name)
{
    folder_.write("x.xml", module_104_m);
    folder_.write("y.xml", module_104_s);
    // Names must be unique within a side only, so the same key on both sides saves without a box.
    ASSERT_TRUE(open_text("[corlex.producer_level]\nsame=iec_104_m.so;x.xml\n[corlex.consumer_level]\nsame=iec_104_s.so;y.xml\n"));
    EXPECT_TRUE(doc_->save_document());
    EXPECT_TRUE(shell_.message_boxes.empty());
}

TEST_F(doc_test, a_save_that_cannot_write_is_reported_and_keeps_the_edits_unsaved)
{
    ASSERT_TRUE(doc_->open_document(conf_path()));
    // Marks unsaved edits and points the path into a folder that does not exist, so the write must
    // fail.
    doc_->set_modified(true);
    doc_->set_path(folder_.file("no-such-folder/gateway.conf"));
    EXPECT_FALSE(doc_->save_document());
    // The failed save leaves the edits marked as unsaved.
    EXPECT_TRUE(doc_->modified());
    ASSERT_FALSE(shell_.errors.empty());
    EXPECT_NE(shell_.errors.back().find("can't save"), std::string::npos);
}

TEST_F(doc_test, adding_and_removing_modules_marks_the_document_modified)
{
    ASSERT_TRUE(doc_->open_document(conf_path()));
    const std::size_t producers = doc_->producers().size();
    root_producer()->on_add_iec_104_m();
    EXPECT_EQ(doc_->producers().size(), producers + 1);
    EXPECT_TRUE(doc_->modified());
    // Without a file name this save would be refused, as the refusal cases show.
    doc_->producers().back()->set_config_file("configs/added.xml");
    ASSERT_TRUE(doc_->save_document());
    EXPECT_FALSE(doc_->modified());
    // Only the tail of the line is checked, because the new module's key is generated.
    EXPECT_NE(read_file_bytes(conf_path()).find("=iec_104_m.so;configs/added.xml\n"), std::string::npos);

    // Removing the producer whose tags scada consumes hands them to the placeholder.
    auto found = std::find_if(doc_->producers().begin(), doc_->producers().end(),
                              [](const auto& producer) { return producer->key() == "substation"; });
    ASSERT_NE(found, doc_->producers().end());
    producer_c& substation = **found;
    // Selecting the producer first shows that deleting it resets selected_entry, so nothing points
    // at the deleted object.
    selected_entry = &substation;
    substation.on_delete_iec_104_m();
    EXPECT_EQ(selected_entry, nullptr);
    EXPECT_EQ(doc_->producers().size(), producers);
    EXPECT_TRUE(doc_->modified());
    ASSERT_TRUE(doc_->save_document());
    // After the deletion, the name substation is nowhere in the saved gateway.conf.
    EXPECT_EQ(read_file_bytes(conf_path()).find("substation"), std::string::npos);
}

TEST_F(doc_test, closing_empties_the_lists_and_keeps_the_path)
{
    ASSERT_TRUE(doc_->open_document(conf_path()));
    // The free close_configuration; the path and the config folder stay known afterwards.
    close_configuration();
    EXPECT_FALSE(is_configuration_open());
    EXPECT_TRUE(doc_->producers().empty());
    EXPECT_EQ(current_document_path(), conf_path());
    EXPECT_EQ(current_config_dir(), folder_.path().string());
    root_producer()->on_add_iec_104_m();
    // With nothing open, adding a module is refused with this one box.
    EXPECT_EQ(shell_.message_boxes, std::vector<std::string>{"config file yet not opened/created"});
}


TEST_F(doc_test, new_configuration_needs_a_connection_node_and_an_id)
{
    // A non-empty start value shows that each failed call clears path.
    std::string path = "x";
    doc_->new_configuration(path);
    EXPECT_TRUE(path.empty());
    test_connection connection(folder_.path().string());
    doc_->new_configuration(path);
    EXPECT_TRUE(path.empty());
    // The first call fails for want of a connection node, the second for want of an id, in that
    // order.
    EXPECT_EQ(shell_.errors,
              (std::vector<std::string>{"CONNECTION object is not initialized", "CONNECTION.ID is empty, specify it!"}));
}

TEST_F(doc_test, new_configuration_writes_or_keeps_the_local_gateway_conf)
{
    test_connection connection(folder_.path().string());
    // The id names the folder under the connection's folder that receives gateway.conf.
    connection.typed_id = "0001";
    std::string path;
    doc_->new_configuration(path);
    const std::string expected = folder_.file("0001/gateway.conf");
    EXPECT_EQ(path, expected);
    EXPECT_EQ(read_file_bytes(expected), default_gateway_conf_text);
    // Nothing existed yet, so no question was asked.
    EXPECT_TRUE(shell_.questions.empty());

    const std::string question = "gateway.conf already exist in " + folder_.file("0001") +
                                 ", do you want to clear it(\"yes\")? If \"no\", then existing config will be opened";
    folder_.write("0001/gateway.conf", "edited");
    // Answer No: the edited file stays, and path still names it so it can be opened.
    shell_.yes_no_answers = {false};
    doc_->new_configuration(path);
    EXPECT_EQ(shell_.questions, std::vector<std::string>{question});
    EXPECT_EQ(read_file_bytes(expected), "edited");
    EXPECT_EQ(path, expected);

    // Answer Yes: the file is written back to the default text.
    shell_.yes_no_answers = {true};
    doc_->new_configuration(path);
    EXPECT_EQ(read_file_bytes(expected), default_gateway_conf_text);
    ASSERT_TRUE(doc_->open_document(path));
    EXPECT_TRUE(doc_->is_open());
    // The connection's local folder is set to the id's folder.
    EXPECT_EQ(connection.local, folder_.file("0001"));
}

// ---- files changed on disk behind the program's back

// Where the working folder goes while a test needs another one.
class working_folder {
public:
    // Changes the working folder for its lifetime and restores the one it saw in its destructor,
    // even when an ASSERT leaves the test early.
    explicit working_folder(const std::filesystem::path& folder) : before_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~working_folder() { std::filesystem::current_path(before_); }

private:
    std::filesystem::path before_;
};

TEST_F(doc_test, a_relative_path_is_kept_absolute_and_means_the_same_file_from_any_folder)
{
    const std::filesystem::path folder = folder_.path();
    {
        working_folder inside(folder.parent_path());
        // A path relative to the parent folder, with a "." component, opened while the working
        // folder is the parent.
        ASSERT_TRUE(doc_->open_document((folder.filename() / "." / "gateway.conf").string()));
    }
    // The stored path is absolute and has no "." left, so it equals conf_path even after the
    // working folder is restored.
    EXPECT_EQ(doc_->path(), conf_path());
    EXPECT_EQ(make_main_window_title(), "Brimlet " + conf_path());
    // Kept until the test ends; reopening from the root works only because the stored path is
    // absolute.
    working_folder elsewhere("/");
    ASSERT_TRUE(doc_->open_document(doc_->path()));
    EXPECT_TRUE(doc_->is_open());
    EXPECT_TRUE(shell_.message_boxes.empty());
}

// One file another program changes, and the answer given to the single question.
struct outside_edit_case {
    const char* what;
    const char* file;           // the file another program changes
    save_changes_answer answer; // to the question
};

// The host whose tags substation.xml holds.
tree_entry_c* host1()
{
    // Returns the first tree node named host1 that has a tag table, or null. name() may be null,
    // so it is checked before being compared.
    for (const auto& [item, node] : producer_tree().items)
        if (node && node->name() && *node->name() == "host1" && node->bunch())
            return node;
    return nullptr;
}

// Edits of ours in gateway.conf and in substation.xml; another program's edit
// in one file. Yes overwrites it, No keeps it and drops only our edits in it,
// Cancel writes nothing and keeps every edit.
TEST_F(doc_test, a_save_over_files_changed_on_disk_asks_first)
{
    using answer = save_changes_answer;
    // Two files times three answers.
    const outside_edit_case cases[] = {
        {"gateway.conf, overwritten", "gateway.conf", answer::yes},
        {"gateway.conf, kept", "gateway.conf", answer::no},
        {"gateway.conf, cancelled", "gateway.conf", answer::cancel},
        {"a consumer's file, overwritten", "scada.xml", answer::yes},
        {"a consumer's file, kept", "scada.xml", answer::no},
        {"a consumer's file, cancelled", "scada.xml", answer::cancel},
    };
    for (const outside_edit_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every example file is written again each round, so each case starts from the same bytes
        // on disk.
        for (const std::string& name : example_file_names())
            folder_.write(name, example_file(name));
        const auto ours = folder_bytes();
        ASSERT_TRUE(doc_->open_document(conf_path()));
        std::vector<std::string> questions;
        // Records each question and answers with the case's answer, so the test can count
        // questions and read their text.
        doc_->ask_about_changed_files = [&](const std::string& question) {
            questions.push_back(question);
            return c.answer;
        };
        // Another program's edit: a changed setting, or a comment added to the module file.
        std::string outside = ours.at(c.file);
        if (std::string(c.file) == "gateway.conf")
            outside.replace(outside.find("wait_producer = 60"), 18, "wait_producer = 600");
        else
            outside += "<!-- edited elsewhere -->\n";
        folder_.write(c.file, outside);
        // Ours: a setting in gateway.conf, a tag's name in substation.xml.
        gateway_node()->set_int_setting("log_max_files", 5);
        ASSERT_NE(host1(), nullptr);
        // Sorting first fixes which tag is edited; it is read back as value_text(1) of row 0,
        // after the same sort.
        host1()->sort_tags(2, true);
        ASSERT_TRUE(end_tag_edit(*host1(), 1, 0, "renamed_here"));
        doc_->set_modified(true);

        // Any answer but Cancel lets the save go on and report success.
        EXPECT_EQ(doc_->save_document(), c.answer != answer::cancel);
        ASSERT_EQ(questions.size(), 1u);
        // The question names the changed file by its full path, followed by a line feed.
        EXPECT_NE(questions[0].find(folder_.file(c.file) + "\n"), std::string::npos) << questions[0];
        EXPECT_EQ(questions[0].find(c.file == std::string("gateway.conf") ? "scada.xml" : "gateway.conf"),
                  std::string::npos)
            << "only the changed file is named";
        EXPECT_NE(questions[0].find("If \"no\", these files are kept as they are on disk and the edits made in them "
                                    "in brimlet are dropped; the other files are saved"),
                  std::string::npos)
            << questions[0];
        // gateway.conf keeps the other program's text when the save is cancelled or when No was
        // the answer about gateway.conf itself. For "a consumer's file, kept" this is false, so
        // log_max_files = 5 must be written.
        const bool gateway_kept = c.answer == answer::cancel || (c.answer == answer::no && c.file == std::string("gateway.conf"));
        const std::string substation = read_file_bytes(folder_.file("substation.xml"));
        const std::string conf = read_file_bytes(conf_path());
        if (c.answer == answer::cancel) {
            // Nothing written, every edit still there to be saved.
            auto expected = ours;
            expected[c.file] = outside;
            EXPECT_EQ(folder_bytes(), expected);
            EXPECT_TRUE(doc_->modified());
            EXPECT_EQ(gateway_node()->int_setting("log_max_files"), 5);
            EXPECT_EQ(host1()->bunch()->at_row(0)->value_text(1), "renamed_here");
            continue;
        }
        // The edit in a file nobody else changed is never lost.
        EXPECT_NE(substation.find("name=\"renamed_here\""), std::string::npos);
        EXPECT_EQ(conf.find("log_max_files = 5\n") != std::string::npos, !gateway_kept);
        if (c.answer == answer::yes) {
            // Yes writes our version over the other program's, so the file no longer equals
            // outside.
            EXPECT_NE(read_file_bytes(folder_.file(c.file)), outside);
            EXPECT_FALSE(doc_->modified());
        } else {
            // The changed file stays as the other program left it, and the
            // configuration shows it with our other edits.
            EXPECT_EQ(read_file_bytes(folder_.file(c.file)), outside);
            EXPECT_TRUE(doc_->is_open());
            EXPECT_FALSE(doc_->modified());
            // After No, the configuration is read again from disk. With gateway.conf kept,
            // log_max_files is back to 10 and wait_producer is 600; with it saved, they are 5 and
            // 60.
            EXPECT_EQ(gateway_node()->int_setting("log_max_files"), gateway_kept ? 10 : 5);
            EXPECT_EQ(gateway_node()->int_setting("wait_producer"), gateway_kept ? 600 : 60);
            ASSERT_NE(host1(), nullptr);
            // Sorted again, since the tree read back from disk need not keep the earlier sort.
            host1()->sort_tags(2, true);
            EXPECT_EQ(host1()->bunch()->at_row(0)->value_text(1), "renamed_here");
        }
        // What is on disk is what the program read: the next save asks nothing.
        EXPECT_TRUE(doc_->save_document());
        // The question count stays at one.
        EXPECT_EQ(questions.size(), 1u);
    }
}

// A file that changed on disk and could not be read again: a No leaves the
// configuration closed, and the edits in the other files are on disk.
TEST_F(doc_test, no_over_a_gateway_conf_that_no_longer_parses_keeps_the_other_edits)
{
    ASSERT_TRUE(doc_->open_document(conf_path()));
    doc_->ask_about_changed_files = [](const std::string&) { return save_changes_answer::no; };
    // The other program's text has a key the parser refuses, so reading it again must fail.
    folder_.write("gateway.conf", "[corlex]\nmisspelt = 1\n");
    ASSERT_TRUE(end_tag_edit(*host1(), 1, 0, "renamed_here"));
    // With No as the answer, the save reports failure and leaves no configuration open, yet the
    // substation.xml edit is written.
    EXPECT_FALSE(doc_->save_document());
    EXPECT_FALSE(doc_->is_open());
    EXPECT_NE(read_file_bytes(folder_.file("substation.xml")).find("name=\"renamed_here\""), std::string::npos);
    EXPECT_EQ(read_file_bytes(conf_path()), "[corlex]\nmisspelt = 1\n");
}

// Without anyone to ask, nothing is overwritten and nothing is dropped.
TEST_F(doc_test, with_no_one_to_ask_a_save_over_changed_files_writes_nothing)
{
    ASSERT_TRUE(doc_->open_document(conf_path()));
    // Only scada.xml is changed behind the program's back, and no answer function is set in this
    // test.
    folder_.write("scada.xml", example_file("scada.xml") + "<!-- elsewhere -->\n");
    gateway_node()->set_int_setting("log_max_files", 5);
    const auto before = folder_bytes();
    // The save is refused, nothing on disk changes and our setting stays in memory to be saved
    // later.
    EXPECT_FALSE(doc_->save_document());
    EXPECT_EQ(folder_bytes(), before);
    EXPECT_EQ(gateway_node()->int_setting("log_max_files"), 5);
}

TEST_F(doc_test, the_default_file_that_cannot_be_created_is_reported)
{
    const std::string path = folder_.file("missing/gateway.conf");
    // The parent folder does not exist, so creating the file fails with exactly one Errors line
    // that quotes the path.
    EXPECT_FALSE(write_default_gateway_conf(path));
    EXPECT_EQ(shell_.errors, std::vector<std::string>{"Create \"" + path + "\" file failed"});
}

// A configuration folder inside the test's own, so that what a download puts
// beside it stays inside too, and the device's files a download brings.
class doc_download_test : public doc_test {
protected:
    // After the base set-up, a config folder inside the test folder gets a copy of every example
    // file.
    void SetUp() override
    {
        doc_test::SetUp();
        std::filesystem::create_directory(config_);
        for (const std::string& name : example_file_names())
            std::ofstream(config_ / name, std::ios::binary) << example_file(name);
    }
    std::string config_conf() const { return (config_ / "gateway.conf").string(); }
    std::map<std::string, std::string> config_bytes() const
    {
        std::map<std::string, std::string> files;
        // Reads every entry directly inside the config folder, keyed by file name.
        for (const auto& entry : std::filesystem::directory_iterator(config_))
            files[entry.path().filename().string()] = read_file_bytes(entry.path().string());
        return files;
    }
    // Every name beside the configuration folder that starts with its name.
    std::vector<std::string> beside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            if (entry.path().filename().string().rfind("config.", 0) == 0)
                names.push_back(entry.path().filename().string());
        // Sorted, so lists taken before and after an open can be compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A download of three device files into the folder, in this process.
    void download() const
    {
        // Runs the staging steps inside the test process: if begin() fails nothing is written,
        // otherwise three files are staged with CRLF endings and then moved in.
        download_staging staging(config_.string());
        if (!staging.begin())
            return;
        std::ofstream(staging.folder() + "/gateway.conf", std::ios::binary) << "[corlex]\nfrom = device\n";
        std::ofstream(staging.folder() + "/scada.xml", std::ios::binary) << "<device/>\r\n";
        std::ofstream(staging.folder() + "/added.xml", std::ios::binary) << "<added/>\r\n";
        staging.move_in();
    }
    // True when any Errors line contains the text anywhere, not only as a prefix.
    bool has_line(const std::string& text) const
    {
        return std::any_of(shell_.errors.begin(), shell_.errors.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // The base fixture is built before this member, so folder_ is ready when this path is formed.
    const std::filesystem::path config_ = folder_.path() / "config";
};

// A download that ended while its files moved in is undone before the folder is
// read: the configuration opened is the user's, and Errors says what went back.
TEST_F(doc_download_test, opening_a_folder_whose_download_ended_midway_reads_the_users_files)
{
    // The user's files before the download, which the open must bring back.
    const auto users = config_bytes();
    // The record is written and the first files moved: end there.
    ASSERT_TRUE(ended_at(9, [&] { download(); }));
    // The cut must have left the folder changed, or the test would prove nothing.
    ASSERT_NE(config_bytes(), users) << "the move ended before anything moved";
    // The cut also left entries beside the config folder for the open to clear.
    ASSERT_FALSE(beside().empty());

    ASSERT_TRUE(doc_->open_document(config_conf()));
    EXPECT_TRUE(doc_->is_open());
    EXPECT_EQ(config_bytes(), users);
    EXPECT_TRUE(has_line("ended while its files moved in; it was undone")) << ::testing::PrintToString(shell_.errors);
    // Once the download is undone, nothing starting with "config." is left beside the folder.
    EXPECT_EQ(beside(), std::vector<std::string>{});
}

// A download that ended before its move left its staging folder with the
// device's files: opening removes it, says so, and reads the user's files.
TEST_F(doc_download_test, opening_after_a_download_ended_before_its_move_removes_its_staging)
{
    const auto users = config_bytes();
    // Record written and staging folder filled; the move's first step never came.
    ASSERT_TRUE(ended_at(4, [&] { download(); }));
    // The two leftovers beside the folder, per the message: the staging folder and the record.
    ASSERT_EQ(beside().size(), 2u) << "no staging folder and record were left";

    ASSERT_TRUE(doc_->open_document(config_conf()));
    // The config folder was never changed, so it equals the user's files.
    EXPECT_EQ(config_bytes(), users);
    EXPECT_TRUE(has_line("ended before its files moved in; the local folder was not changed; its staging folder"))
        << ::testing::PrintToString(shell_.errors);
    EXPECT_EQ(beside(), std::vector<std::string>{});
}

// The user's own files and folders under the names a download's staging used
// or uses (and look-alikes of its tokened names) are no download's: opening
// leaves them byte for byte and no line names them.
TEST_F(doc_download_test, opening_leaves_the_users_files_under_scratch_names_alone)
{
    // Every name below starts with the config folder's path, so beside() lists them, and none of
    // them was made by a download.
    const std::string base = config_.string();
    std::filesystem::create_directory(base + ".previous");
    std::ofstream(base + ".previous/gateway.conf", std::ios::binary) << "older";
    std::filesystem::create_directory(base + ".previous-1");
    std::filesystem::create_directory(base + ".download");
    std::ofstream(base + ".moving", std::ios::binary) << "R gateway.conf\n";
    std::ofstream(base + ".moving.partial", std::ios::binary) << "";
    std::filesystem::create_directory(base + ".0123456789abcdef.previous");
    std::ofstream(base + ".0123456789abcdef.previous/scada.xml", std::ios::binary) << "mine";
    std::ofstream(base + ".0123456789abcdef.moving", std::ios::binary) << "brimlet download 2\n";
    // Snapshots taken after the user's look-alike entries are made, so the open must leave them
    // exactly as they are.
    const auto users = config_bytes();
    const std::vector<std::string> names = beside();

    ASSERT_TRUE(doc_->open_document(config_conf()));
    EXPECT_EQ(config_bytes(), users);
    EXPECT_EQ(beside(), names);
    EXPECT_EQ(read_file_bytes(base + ".previous/gateway.conf"), "older");
    EXPECT_EQ(read_file_bytes(base + ".0123456789abcdef.previous/scada.xml"), "mine");
    EXPECT_EQ(read_file_bytes(base + ".moving"), "R gateway.conf\n");
    // No Errors line names any entry beside the folder.
    EXPECT_FALSE(has_line("config.")) << ::testing::PrintToString(shell_.errors);
}

} // namespace
