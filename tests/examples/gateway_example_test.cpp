/*
 * Checks each example configuration folder against the form the program writes and reads. It
 * checks gateway.conf for its fixed header and its sorted, unique module names, and each module
 * file for schema validity and text layout. It also checks that every consumer address is bound to
 * a producer address and that the folder holds nothing beyond the named files. The suite runs once
 * per entry of example_cases: SetUp points current_example at the running case, and example_dir,
 * module_line::path and module_lines all resolve paths through that pointer. module_lines parses
 * gateway.conf afresh on every call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "xml_schemas/schema_check.h"

namespace {

using schema_check::read_file;

// The example folders: the small gateway, and one configuration holding every module type.
struct example_case {
    // Folder name under source_dir()/examples; it also becomes the suffix of each test's name.
    const char* folder;
    // Each listed type must appear among the module lines at least once; further types in the
    // folder are allowed.
    std::vector<std::string> types; // module types it must hold
};

const example_case example_cases[] = {
    {"gateway", {"iec_104_m", "iec_104_s", "modbus_tcp_m", "modbus_tcp_s"}},
    {"full",
     {"iec_101_m", "iec_104_m", "modbus_rtu_m", "modbus_tcp_m", "profibus_m", "split_m", "ua_m", "calc_m",
      "iec_101_s", "iec_104_s", "modbus_rtu_s", "modbus_tcp_s", "ua_s"}},
};

// SetUp overwrites this before every test, so helpers see the running case's folder.
const example_case* current_example = &example_cases[0];

std::string example_dir() { return schema_check::source_dir() + "/examples/" + current_example->folder; }

// The calculator keeps its tags in a plain text file of definitions, not in XML.
bool is_calculator(const std::string& type) { return type == "calc_m"; }

// Splits on end. getline yields no trailing empty piece, so "a\nb\n" gives {"a","b"}, while
// "a\n\nb" keeps the empty middle line. With '\n' as end, a CR before it stays at the end of its
// line, which the module text check relies on.
std::vector<std::string> lines_of(const std::string& text, char end)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line, end))
        lines.push_back(line);
    return lines;
}

// One "name=file.so;entry" line of a level section; producer is true when it sits under the
// producer header.
struct module_line {
    std::string name, so_name, entry;
    bool producer;
    // Drops the three characters of the ".so" that the line regex demands, so "iec_104_m.so" gives
    // "iec_104_m".
    std::string type() const { return so_name.substr(0, so_name.size() - 3); }
    // The folder part of the entry is the module's place on the device.
    std::string path() const { return example_dir() + "/" + entry.substr(entry.find_last_of("/\\") + 1); }
};

// Lines before the producer header are ignored. After it, every line must be a module line or a
// failure is added, so blank or comment lines inside a level fail the test. Once the consumer
// header is seen, producer stays false to the end of the file.
std::vector<module_line> module_lines()
{
    std::vector<module_line> modules;
    bool producer = false, consumer = false;
    // regex_match needs the whole line to fit: a name without '=' or blanks, a file ending ".so",
    // then an entry without blanks, so a trailing space makes the line fail.
    const std::regex line_form(R"(([^=\s]+)=([^;\s]+\.so);(\S+))");
    for (const auto& line : lines_of(read_file(example_dir() + "/gateway.conf"), '\n')) {
        std::smatch m;
        if (line == "[corlex.producer_level]")
            producer = true;
        else if (line == "[corlex.consumer_level]")
            producer = false, consumer = true;
        else if ((producer || consumer) && std::regex_match(line, m, line_form))
            modules.push_back({m[1], m[2], m[3], producer});
        else if (producer || consumer)
            ADD_FAILURE() << "not a module line: " << line;
    }
    return modules;
}

// One validator, built on first use and shared by every test and case.
const schema_check::validator& xml()
{
    static const schema_check::validator validator;
    return validator;
}

class example : public testing::TestWithParam<example_case> {
protected:
    void SetUp() override { current_example = &GetParam(); }
};

// The addresses a calculator file defines, one "$address=" a line.
std::vector<int> calculator_addresses(const std::string& path)
{
    std::vector<int> addresses;
    // The match covers the whole line, so each definition must end with ';'; "$105=a+b;" yields
    // 105.
    const std::regex definition(R"(\$(\d+)=.*;)");
    for (const auto& line : lines_of(read_file(path), '\n')) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, definition)) << line;
        // A line that does not match has already added a failure; its empty match is skipped
        // rather than converted.
        if (!m.empty())
            addresses.push_back(std::stoi(m[1]));
    }
    return addresses;
}

// The file is what the program writes: the core settings in their fixed order, then the
// module sections, names in ascending byte order as the program reads and writes them back.
TEST_P(example, ConfHasTheFormTheProgramWrites)
{
    const std::string text = read_file(example_dir() + "/gateway.conf");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    const auto lines = lines_of(text, '\n');
    const std::regex header[] = {
        std::regex(R"(\[corlex\])"),          std::regex(R"(log_level = \w+)"),
        std::regex(R"(log_max_files = -?\d+)"), std::regex(R"(log_auto_flush = -?\d+)"),
        std::regex(R"(log = fenlow_%3N\.log)"), std::regex(R"(log_flush_interval = -?\d+)"),
        std::regex(R"(log_rotation_size = -?\d+)"), std::regex(R"(check_interval = -?\d+)"),
        std::regex(R"(wait_producer = -?\d+)"), std::regex(R"(\[corlex\.producer_level\])"),
    };
    // At least one line must follow the ten header lines.
    ASSERT_GT(lines.size(), std::size(header));
    for (std::size_t i = 0; i < std::size(header); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], header[i])) << "line " << i + 1 << ": " << lines[i];
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[corlex.consumer_level]"), 1);
    // No blank line anywhere, since lines_of only drops the empty piece after the final newline.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 0);

    const auto modules = module_lines();
    // Within each level, names compare as std::string, i.e. in byte order, must be ascending and
    // must not repeat.
    for (const bool producer : {true, false}) {
        std::vector<std::string> names;
        for (const auto& m : modules)
            if (m.producer == producer)
                names.push_back(m.name);
        EXPECT_FALSE(names.empty()) << (producer ? "producers" : "consumers");
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    }
}

TEST_P(example, HoldsItsModuleTypes)
{
    std::set<std::string> types;
    for (const auto& m : module_lines()) {
        // A producer's type must end in 'm' and a consumer's in 's'.
        EXPECT_EQ(m.type().back(), m.producer ? 'm' : 's') << m.name;
        types.insert(m.type());
    }
    for (const auto& type : GetParam().types)
        EXPECT_TRUE(types.count(type)) << type;
}

TEST_P(example, EveryModuleFileValidatesWithoutMessages)
{
    for (const auto& m : module_lines()) {
        if (is_calculator(m.type()))
            continue;
        const auto r = xml().check_file(schema_check::schema_path_of(m.type()), m.path(),
                                        schema_check::repeated_paths_of(m.type()));
        EXPECT_TRUE(r.checked) << m.path();
        // Every message is a failure, so the file must validate with no messages at all.
        for (const auto& message : r.messages)
            ADD_FAILURE() << message;
    }
}

// Module files keep the program's text form: CR LF line ends, four blanks per level, the
// module type as root element.
TEST_P(example, ModuleFilesKeepTheirTextForm)
{
    for (const auto& m : module_lines()) {
        SCOPED_TRACE(m.path());
        if (is_calculator(m.type())) {
            // Calculator files need at least one definition and LF line ends only.
            EXPECT_FALSE(calculator_addresses(m.path()).empty());
            EXPECT_EQ(read_file(m.path()).find('\r'), std::string::npos);
            continue;
        }
        const std::string text = read_file(m.path());
        // Guards the two-character substr below.
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_EQ(text.find('\t'), std::string::npos);
        const auto lines = lines_of(text, '\n');
        ASSERT_FALSE(lines.empty());
        // The OPC UA client keeps its settings on the root element.
        EXPECT_TRUE(lines.front() == "<" + m.type() + ">\r" || lines.front().rfind("<" + m.type() + " ", 0) == 0)
            << lines.front();
        // Because the file ends in "\r\n", the last piece lines_of returns is the closing tag with
        // its CR.
        EXPECT_EQ(lines.back(), "</" + m.type() + ">\r");
        for (const auto& line : lines) {
            ASSERT_FALSE(line.empty());
            EXPECT_EQ(line.back(), '\r') << line;
            // Each line is non-empty and ends in '\r', so a non-blank character is always found;
            // the indent must be a multiple of four.
            const auto indent = line.find_first_not_of(' ');
            EXPECT_EQ(indent % 4, 0u) << line;
            // Exactly one CR per line, and only at its end.
            EXPECT_EQ(line.find('\r'), line.size() - 1) << line;
        }
    }
}

// Producer addresses are unique and above the core's status variables; every consumer tag
// serves an address some producer keeps, so loading needs no placeholder tags.
TEST_P(example, ConsumerTagsAreBoundToProducerTags)
{
    std::set<int> produced;
    std::vector<std::pair<std::string, int>> consumed;
    for (const auto& m : module_lines()) {
        if (is_calculator(m.type())) {
            for (int addr : calculator_addresses(m.path())) {
                EXPECT_GE(addr, 101) << m.path();
                EXPECT_TRUE(produced.insert(addr).second) << "address " << addr << " produced twice";
            }
            continue;
        }
        const auto tags = xml().tags_of(m.path());
        EXPECT_FALSE(tags.empty()) << m.path();
        // Reset per consumer module: an out_addr may repeat across consumers but not within one.
        std::set<std::string> out_addrs;
        for (const auto& tag : tags) {
            // A tag without addr stops the whole test, since the stoi below would have nothing to
            // read.
            ASSERT_TRUE(tag.count("addr")) << m.path();
            const int addr = std::stoi(tag.at("addr"));
            if (m.producer) {
                EXPECT_GE(addr, 101) << m.path();
                EXPECT_TRUE(produced.insert(addr).second) << "address " << addr << " produced twice";
            } else {
                consumed.emplace_back(m.name, addr);
                if (tag.count("out_addr")) {
                    EXPECT_TRUE(out_addrs.insert(tag.at("out_addr")).second) << "out_addr " << tag.at("out_addr");
                }
            }
        }
    }
    EXPECT_FALSE(consumed.empty());
    // Checked only after all modules are read, so the order of producers and consumers in
    // gateway.conf does not matter.
    for (const auto& [module, addr] : consumed)
        EXPECT_TRUE(produced.count(addr)) << module << " serves address " << addr << " that no producer keeps";
}

TEST_P(example, FolderHoldsOnlyTheNamedFiles)
{
    // gateway.conf plus the file-name part of every module path; any other entry, including a
    // subfolder, fails.
    std::set<std::string> named{"gateway.conf"};
    for (const auto& m : module_lines())
        named.insert(std::filesystem::path(m.path()).filename().string());
    for (const auto& entry : std::filesystem::directory_iterator(example_dir()))
        EXPECT_TRUE(named.count(entry.path().filename().string())) << entry.path();
}

// Test names end in the folder, as in examples/example.HoldsItsModuleTypes/full.
INSTANTIATE_TEST_SUITE_P(examples, example, testing::ValuesIn(example_cases),
                         [](const testing::TestParamInfo<example_case>& info) { return std::string(info.param.folder); });

} // namespace
