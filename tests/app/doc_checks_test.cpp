// The open checks the module files of gateway.conf on threads of its own:
// whatever order the checks finish in, the Errors and Output lists, the
// message boxes and the modules come out exactly as a sequential open gives
// them. A save checks the module files it wrote the same way and lists what
// the next open will list; a file nested too deep is refused at once.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "doc_fixture.h"
#include "model/module.h"

namespace {

namespace fs = std::filesystem;

std::string sample(const std::string& name)
{
    return read_file_bytes(source_dir() + "/tests/xml_schemas/accepted/" + name);
}

// text with the first from replaced by to.
std::string with(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// What an open showed.
struct open_outcome {
    std::vector<std::string> errors;
    std::vector<std::string> output;
    std::vector<std::string> message_boxes;
    std::vector<std::string> modules;
    bool open = false;
};

bool operator==(const open_outcome& a, const open_outcome& b)
{
    return a.errors == b.errors && a.output == b.output && a.message_boxes == b.message_boxes &&
           a.modules == b.modules && a.open == b.open;
}

std::ostream& operator<<(std::ostream& out, const open_outcome& o)
{
    out << (o.open ? "open" : "not open") << "\nErrors:\n";
    for (const std::string& line : o.errors)
        out << "  " << line << "\n";
    out << "Output:\n";
    for (const std::string& line : o.output)
        out << "  " << line << "\n";
    out << "Modules:";
    for (const std::string& key : o.modules)
        out << " " << key;
    return out;
}

// The configuration at conf, opened in a fresh document (its own shell and
// fixed nodes) with the given check threads (0: sequential), its schemas
// taken from program_dir/xml_schemas.
struct opened_document {
    opened_document(const std::string& conf, const std::string& program_dir, unsigned threads)
        : nodes(make_document_state(shell)), doc(std::make_unique<doc_c>())
    {
        shell.program_dir = program_dir;
        doc->set_check_threads(threads);
        doc->open_document(conf);
    }
    ~opened_document() { clear_document_state(doc, nodes); }
    opened_document(const opened_document&) = delete;
    opened_document& operator=(const opened_document&) = delete;

    document_services<recording_shell> shell;
    std::unique_ptr<fixed_nodes> nodes;
    std::unique_ptr<doc_c> doc;
};

// What that open showed.
open_outcome open_with(const std::string& conf, const std::string& program_dir, unsigned threads)
{
    open_outcome outcome;
    opened_document opened(conf, program_dir, threads);
    outcome.open = opened.doc->is_open();
    for (const auto& module : opened.doc->producers())
        outcome.modules.push_back("producer " + module->key());
    for (const auto& module : opened.doc->consumers())
        outcome.modules.push_back("consumer " + module->key());
    opened.doc.reset();
    outcome.errors = opened.shell.errors;
    outcome.output = opened.shell.output;
    outcome.message_boxes = opened.shell.message_boxes;
    return outcome;
}

void expect_same_open(const std::string& conf, const std::string& program_dir, bool expect_errors)
{
    const open_outcome sequential = open_with(conf, program_dir, 0);
    EXPECT_EQ(sequential.errors.empty(), !expect_errors) << sequential;
    for (unsigned threads : {1u, 2u, 4u, 16u}) {
        const open_outcome parallel = open_with(conf, program_dir, threads);
        EXPECT_EQ(parallel, sequential) << threads << " threads\n--- parallel\n"
                                        << parallel << "\n--- sequential\n"
                                        << sequential;
    }
}

TEST(doc_checks, the_full_example_opens_alike_with_and_without_threads)
{
    temp_folder folder;
    for (const auto& entry : fs::directory_iterator(source_dir() + "/examples/full"))
        fs::copy_file(entry.path(), folder.path() / entry.path().filename());
    expect_same_open(folder.file("gateway.conf"), source_dir(), false);
}

// A configuration: its module files and gateway.conf's module sections;
// schemas lists the schema files left out of the program folder, broken those
// replaced by text that is no schema.
struct checks_case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* producers;
    const char* consumers;
    std::set<std::string> missing_schemas;
    std::set<std::string> broken_schemas;
};

const std::string m104 = sample("iec_104_m.new_module.xml");
const std::string s104 = sample("iec_104_s.new_module.xml");
const std::string m101 = sample("iec_101_m.tags.xml");
const std::string tcp_s = sample("modbus_tcp_s.new_module.xml");

const checks_case checks_cases[] = {
    {"invalid files",
     {{"bad_attr.xml", with(m104, "<iec_104_m>", "<iec_104_m bogus=\"1\">")},
      {"renamed_child.xml", with(m104, "port=\"2404\"", "port=\"many\"")},
      {"link.xml", with(m101, "link_address=\"2\"", "link_address=\"x\" extra=\"&lt;\"")},
      {"not_closed.xml", "<?xml version=\"1.0\"?>\n<iec_104_m>\n  <log level=\"info\"\n"},
      {"wrong_root.xml", "<iec_101_m><ports/></iec_101_m>"},
      {"good.xml", m104},
      {"slave.xml", with(s104, "<data", "<unknown/><data")},
      {"tcp.xml", with(tcp_s, "<modbus_tcp_s>", "<modbus_tcp_s>\n<!-- \xc3\xa4 -->")}},
     "bad_attr=iec_104_m.so;configs/bad_attr.xml\nrenamed=iec_104_m.so;configs/renamed_child.xml\n"
     "good=iec_104_m.so;configs/good.xml\nlink=iec_101_m.so;configs/link.xml\n"
     "not_closed=iec_104_m.so;configs/not_closed.xml\nwrong_root=iec_104_m.so;configs/wrong_root.xml\n",
     "slave=iec_104_s.so;configs/slave.xml\ntcp=modbus_tcp_s.so;configs/tcp.xml\n",
     {},
     {}},
    {"missing and unreadable files",
     {{"good.xml", m104}, {"empty.xml", ""}, {"slave.xml", s104}},
     "missing=iec_104_m.so;configs/none.xml\ngood=iec_104_m.so;configs/good.xml\nempty=iec_104_m.so;configs/empty.xml\n"
     "folder=iec_104_m.so;configs/\nunknown=nothing.so;configs/good.xml\nnosemicolon=iec_104_m.so\n",
     "slave=iec_104_s.so;configs/slave.xml\nabsent=iec_104_s.so;configs/absent.xml\n",
     {},
     {}},
    {"missing and broken schemas",
     {{"m.xml", m104}, {"m2.xml", with(m104, "port=\"2404\"", "port=\"x\"")}, {"s.xml", s104}, {"l.xml", m101},
      {"t.xml", tcp_s}},
     "m=iec_104_m.so;configs/m.xml\nm2=iec_104_m.so;configs/m2.xml\nl=iec_101_m.so;configs/l.xml\n",
     "s=iec_104_s.so;configs/s.xml\nt=modbus_tcp_s.so;configs/t.xml\n",
     {"iec_104_m.xsd", "iec_104_s.xsd"},
     {"iec_101_m.xsd"}},
    {"shared names and files",
     {{"m.xml", m104}, {"bad.xml", with(m104, "W=\"8\"", "W=\"w\"")}, {"s.xml", s104}},
     "a=iec_104_m.so;configs/m.xml\nb=iec_104_m.so;configs/bad.xml\nc=iec_104_m.so;configs/bad.xml\n"
     "d=iec_104_m.so;configs/m.xml\n",
     "a=iec_104_s.so;configs/s.xml\nb=iec_104_s.so;configs/s.xml\nc=iec_104_s.so;configs/bad.xml\n",
     {},
     {}},
    // Refused as a whole before any file is checked.
    {"duplicate keys",
     {{"m.xml", m104}, {"bad.xml", with(m104, "W=\"8\"", "W=\"w\"")}},
     "a=iec_104_m.so;configs/m.xml\na=iec_104_m.so;configs/bad.xml\n",
     "",
     {},
     {}},
};

// A case's configuration in a folder of its own, and the program folder its
// schemas come from (one of its own when schemas are to be missing or broken).
struct case_folders {
    explicit case_folders(const checks_case& c)
    {
        for (const auto& [name, text] : c.files)
            folder.write(name, text);
        conf = folder.write("gateway.conf", std::string("[corlex]\nlog_level = info\n") +
                                                "[corlex.producer_level]\n" + c.producers +
                                                "[corlex.consumer_level]\n" + c.consumers);
        if (c.missing_schemas.empty() && c.broken_schemas.empty())
            return;
        program_dir = program.path().string();
        fs::create_directory(program.path() / "xml_schemas");
        for (const auto& entry : fs::directory_iterator(source_dir() + "/xml_schemas")) {
            const std::string name = entry.path().filename().string();
            if (c.broken_schemas.count(name))
                program.write("xml_schemas/" + name, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                                     "<xs:element name=\"a\" type=\"nothing\"/></xs:schema>");
            else if (!c.missing_schemas.count(name))
                fs::copy_file(entry.path(), program.path() / "xml_schemas" / name);
        }
    }

    temp_folder folder;
    temp_folder program;
    std::string conf;
    std::string program_dir = source_dir();
};

class doc_checks_table : public testing::TestWithParam<checks_case> {};

TEST_P(doc_checks_table, opens_alike_with_and_without_threads)
{
    const case_folders folders(GetParam());
    expect_same_open(folders.conf, folders.program_dir, true);
}

ino_t inode_of(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

const std::string saved_heading_end = " is saved; its check, as the next open makes it, reports:";

// The check lines a save listed, by file: each group follows the line that
// names its file as saved.
std::map<std::string, std::vector<std::string>> save_reports(const std::vector<std::string>& errors)
{
    std::map<std::string, std::vector<std::string>> reports;
    std::vector<std::string>* group = nullptr;
    for (const std::string& line : errors) {
        if (line.size() > saved_heading_end.size() && line.ends_with(saved_heading_end))
            group = &reports[line.substr(0, line.size() - saved_heading_end.size())];
        else if (group)
            group->push_back(line);
    }
    return reports;
}

// Saving the opened configuration lists, file by file, exactly the check lines
// that the next open lists for the files it wrote, with the check threads or
// without; the save still writes (a file that opened with errors is saved).
TEST_P(doc_checks_table, a_save_lists_what_the_next_open_lists)
{
    for (unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const case_folders folders(GetParam());
        std::map<std::string, std::vector<std::string>> saved, opened;
        std::set<std::string> written;
        {
            opened_document first(folders.conf, folders.program_dir, threads);
            if (!first.doc->is_open())
                continue;
            // A file the save wrote is a new file (renamed over the old one).
            std::map<std::string, ino_t> before;
            for (const module_file_use& use : first.doc->module_files())
                before[use.path] = inode_of(use.path);
            first.shell.errors.clear();
            first.doc->save_document();
            saved = save_reports(first.shell.errors);
            for (const auto& [path, inode] : before)
                if (inode_of(path) != inode)
                    written.insert(path);
        }
        opened_document next(folders.conf, folders.program_dir, threads);
        auto note = [&](const module_c& module) {
            if (!module.messages().empty() && written.count(module.config_file_path()))
                opened[module.config_file_path()] = module.messages();
        };
        for (const auto& module : next.doc->producers())
            note(*module);
        for (const auto& module : next.doc->consumers())
            note(*module);
        EXPECT_EQ(saved, opened);
    }
}

INSTANTIATE_TEST_SUITE_P(configurations, doc_checks_table, testing::ValuesIn(checks_cases),
                         [](const testing::TestParamInfo<checks_case>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// A value the schema refuses that reached the document past the entries: the
// save writes it and says, at the file's line, what the next open will say.
// A clean save says nothing.
TEST_F(doc_test, a_save_writes_a_refused_value_and_lists_it_at_its_line)
{
    ASSERT_TRUE(doc_->open_document(conf_path()));
    ASSERT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    ASSERT_TRUE(doc_->save_document());
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();

    ASSERT_FALSE(doc_->producers().empty());
    module_c& substation = *doc_->producers().front();
    substation.log_attribute(module_c::log_level)->set_value_text("bogus");
    doc_->set_modified(true);
    ASSERT_TRUE(doc_->save_document());
    EXPECT_FALSE(doc_->modified());
    const std::string path = folder_.file("substation.xml");
    EXPECT_NE(read_file_bytes(path).find("level=\"bogus\""), std::string::npos);
    ASSERT_EQ(shell_.errors.size(), 3u);
    EXPECT_EQ(shell_.errors[0], path + saved_heading_end);
    EXPECT_EQ(shell_.errors[1].rfind("Error " + path + " line 2, col ", 0), 0u) << shell_.errors[1];
    EXPECT_NE(shell_.errors[2].find("'bogus'"), std::string::npos) << shell_.errors[2];
}

// A module file nested past the limit: the open refuses it at once with a line
// naming the file and the limit, and keeps its module line.
TEST_F(doc_test, a_module_file_nested_too_deep_is_refused_at_the_open)
{
    std::string deep = "<iec_104_m>";
    for (int level = 2; level <= 100000; ++level)
        deep += "<hosts>";
    for (int level = 2; level <= 100000; ++level)
        deep += "</hosts>";
    const std::string path = folder_.write("substation.xml", deep + "</iec_104_m>\n");
    for (unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(threads);
        shell_.errors.clear();
        doc_->set_check_threads(threads);
        ASSERT_TRUE(doc_->open_document(conf_path()));
        EXPECT_TRUE(doc_->producers().empty());
        ASSERT_EQ(doc_->kept_producer_lines().size(), 1u);
        const std::string refusal = "Error " + path + " line 1, col " + std::to_string(12 + 7 * 63) +
                                    ": elements nested deeper than 64; no module file nests so deep, the file is "
                                    "refused\n";
        EXPECT_NE(std::find(shell_.errors.begin(), shell_.errors.end(), refusal), shell_.errors.end())
            << testing::PrintToString(shell_.errors);
    }
}

} // namespace
