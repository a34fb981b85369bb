// "Import tags", "Import attr." and "Assign attr." on the example configuration
// of every module type: a module's file holds exactly the tags it shows, each
// row's stored address is the one shown, and the saved configuration opens
// again with every consumer on its producer.
#include "modules_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "model/log.h"
#include "model/placeholder.h"
#include "model/xml/simp_xpath.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_104_m.h"
#include "modules/module_release.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/tag_table.h"

namespace {

using module_list = std::vector<std::pair<std::shared_ptr<module_c>, std::string>>;
// A node of the example that owns tags: a module or one of its entries.
using node_choice = std::function<tree_entry_c&(module_c&)>;

// Picks the module's own node, for modules whose tags sit on the module itself. The other pickers
// reach a child node.
tree_entry_c& module_itself(module_c& module)
{
    return module;
}

// dynamic_cast on a reference throws std::bad_cast when the module is not a modbus_tcp_m, so each
// case must pair this picker with a module of that type. hosts()[0] is the first host.
tree_entry_c& plc_host1(module_c& module)
{
    return *dynamic_cast<modbus_tcp_m&>(module).hosts()[0];
}

tree_entry_c& substation_host1(module_c& module)
{
    return *dynamic_cast<iec_104_m&>(module).hosts()[0];
}

// Picks the first link of the first port of an iec_101_m module.
tree_entry_c& line_link1(module_c& module)
{
    return *dynamic_cast<iec_101_m&>(module).ports()[0]->links()[0];
}

// The part of the example configuration the cases need, so that each open
// stays quick: the producers of tags 101 to 108 and their consumers. The
// other modules leave gateway.conf, and their tags the consumers' files.
const char* const modules_left_out[] = {"drives", "formulas", "meters", "opc_client", "peers", "dispatch", "panel"};

// Filters the example text line by line, so it relies on each module entry of gateway.conf and
// each tag element of a module file standing on a line of its own.
std::string trimmed_example_file(const std::string& name, const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    std::string kept;
    while (std::getline(in, line)) {
        bool left_out = false;
        // In gateway.conf a module is a "name=" line, and any line starting with one of the names
        // above is dropped.
        if (name == "gateway.conf") {
            for (const char* module : modules_left_out)
                left_out = left_out || line.starts_with(std::string(module) + "=");
        } else if (const std::size_t at = line.find(" addr=\""); at != std::string::npos) {
            // 7 is the length of ` addr="`, so atoi starts at the first digit and stops at the
            // closing quote. addr="107" gives 107 and is kept; addr="5" gives 5 and is dropped.
            const int address = std::atoi(line.c_str() + at + 7);
            // Only tag elements are dropped; any other line with an addr attribute stays. A tag
            // whose addr is no number reads as 0 and so is dropped.
            left_out = line.find("<tag ") != std::string::npos && (address < 101 || address > 108);
        }
        // Each kept line is written back with "\n", whether or not the source line ended in one.
        if (!left_out)
            kept += line + "\n";
    }
    return kept;
}

class example_tags : public modules_test {
protected:
    // Closes before the base TearDown, so every module and tag is released while the fixture's
    // folder and shell still stand.
    void TearDown() override
    {
        close();
        modules_test::TearDown();
    }

    // The example configuration as the source tree holds it, trimmed.
    void open_example()
    {
        // The case loops call this again and again, so the previous case's modules and tags go
        // first and each case starts from the example as stored.
        close();
        const std::string example = source_dir() + "/examples/full";
        for (const auto& entry : std::filesystem::directory_iterator(example)) {
            const std::string name = entry.path().filename().string();
            // Each file of examples/full goes into the fixture's folder trimmed. The modules open
            // from that folder, never from the source tree.
            folder_.write(name, trimmed_example_file(name, read_file_bytes(entry.path().string())));
        }
        // Cleared so the check below sees only lines from this open. The message after an
        // assertion is evaluated only when it fails, so front() is read only when there is a line.
        shell_.errors.clear();
        open();
        // An ASSERT inside a helper returns from the helper only. The test is marked failed, but
        // the calling loop goes on.
        ASSERT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    }

    // modules_ is replaced with the modules gateway.conf names, each with its file.
    void open() { modules_ = open_conf_modules(folder_.file("gateway.conf")); }

    // Releases everything this fixture opened, in the order the tags need.
    void close()
    {
        // Consumers first: they leave their producers' tags before those go.
        for (auto& [module, file] : modules_)
            if (module && !module->is_producer())
                module.reset();
        // Clearing the list releases the producers, the only modules still held.
        modules_.clear();
        // Then the placeholders, the address map and the diagnostic tags go, so the next open
        // starts with no tag at all.
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
    }

    // Finds a module by name among the open modules. A miss records a failure and throws, since a
    // reference has nothing to return; gtest reports the exception as a failure of the test.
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
        // The save writes the file first, so what is read back is what the module writes, not what
        // its grid shows.
        EXPECT_TRUE(owner.save_config());
        simp_xpath_c file;
        file.load_file(owner.document().file_name());
        std::vector<TiXmlElement*> tags;
        // Every tag element under the node's tag list path is collected, in file order.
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

    // Every tag's producer and consumer rows store the address the map (and
    // so every grid) shows for it.
    static void expect_stored_addresses_shown()
    {
        // tag_map() is keyed by address. Each producer row with an addr attribute, unless it is a
        // placeholder, and each consumer row with one must store that key as text. A move that
        // changes the map but not a row's attribute, or the reverse, fails here.
        for (const auto& [address, tag] : tag_map()) {
            if (tag_prop_c* producer = tag->producer(); producer && !producer->is_fake() && producer->addr_attribute()) {
                EXPECT_EQ(producer->addr_attribute()->value_text(), std::to_string(address)) << producer->describe();
            }
            for (const auto& consumer : tag->consumers()) {
                if (consumer->addr_attribute()) {
                    EXPECT_EQ(consumer->addr_attribute()->value_text(), std::to_string(address))
                        << consumer->describe();
                }
            }
        }
    }

    // Every consumer row is on a real producer's tag: nothing cut, no placeholder.
    void expect_every_consumer_linked()
    {
        // The placeholder node holds no tag, so no consumer was left on a placeholder.
        EXPECT_EQ(nodes_->fake->bunch()->tag_count(), 0);
        for (const auto& [module, file] : modules_) {
            if (module->is_producer())
                continue;
            // Checks each consumer module's rows. The file name says which module failed.
            for (const auto& prop : module->bunch()->tag_list) {
                ASSERT_NE(prop->tag(), nullptr) << file;
                ASSERT_NE(prop->tag()->producer(), nullptr) << file;
                EXPECT_FALSE(prop->tag()->producer()->is_fake()) << file << " " << prop->value_text(2);
            }
        }
    }

    // Every module saved, then the configuration opened again, each file
    // checked against its schema: nothing is said.
    void save_and_open_again()
    {
        // Every module is saved before any is closed, so the reopen reads a whole saved
        // configuration.
        for (const auto& [module, file] : modules_)
            EXPECT_TRUE(module->save_config()) << file;
        close();
        // Cleared so that any line comes from the reopen, schema complaints included.
        shell_.errors.clear();
        open();
        EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    }

    // Each open module with its file. close() resets the consumers' entries to null before the
    // list is cleared.
    module_list modules_;
};

// ---- a tag the module refuses on import leaves nothing in its file

struct import_case {
    // label names the case in the trace. module is the name module() looks for, and node picks the
    // node inside it. file is the import file's text. shown holds the addresses expected both in
    // the grid and in the saved file. error is a text some error line must hold.
    const char* label;
    const char* module;
    node_choice node;
    const char* file;
    std::vector<std::string> shown;
    const char* error;
};

// In the example the line link shows 103 and 104, scada shows 101 and 103, and opc_server shows
// 108. The first case imports 103 again, which is refused, and 301, which is new, so the link
// shows 103, 104, 301. 107 is refused because plc produces it. 0 and "pump" are no tag address.
// Scada's 104 still comes in after its refused 0.
const import_case import_cases[] = {
    {"iec_m: an address the link has", "line", line_link1,
     "<data><tag addr=\"103\" name=\"again\"/><tag addr=\"301\" name=\"fresh\"/></data>", {"103", "104", "301"},
     "addr 103 already exists in line"},
    {"iec_m: an address another module produces", "line", line_link1, "<data><tag addr=\"107\"/></data>",
     {"103", "104"}, "addr 107 already exists in plc"},
    {"iec_m: address 0", "line", line_link1, "<data><tag addr=\"0\"/></data>", {"103", "104"},
     "tag name (addr 0) is not imported: addr 0 is no tag address"},
    {"iec_s: address 0", "scada", module_itself, "<data><tag addr=\"0\"/><tag addr=\"104\"/></data>",
     {"101", "103", "104"}, "tag name (addr 0) is not imported: addr 0 is no tag address"},
    {"ua_s: an address that is no number", "opc_server", module_itself,
     "<data><tag addr=\"pump\" node_id=\"x\"/></data>", {"108"}, "tag x (addr pump) is not imported: addr pump is no tag address"},
};

// Each case reopens the example, imports one file into one node, and checks the grid and the saved
// file alike.
TEST_F(example_tags, RefusedImportedTagsLeaveNothingInTheFile)
{
    for (const import_case& c : import_cases) {
        SCOPED_TRACE(c.label);
        // Reopened for each case, so a case never sees what the one before it imported.
        open_example();
        module_c& owner = module(c.module);
        tree_entry_c& node = c.node(owner);
        // This is the file dialog's answer: import_tags opens the file written here.
        shell_.open_file_answers = {folder_.write("import.xml", c.file)};
        // The import returns true even when some tags are refused. Refusals go only to the error
        // lines.
        EXPECT_TRUE(node.import_tags());
        EXPECT_TRUE(error_says(c.error)) << (shell_.errors.empty() ? "no error" : shell_.errors.back());
        EXPECT_EQ(shown(node), c.shown);
        // Saved and read back from disk: a refused tag leaves no element in the file either.
        EXPECT_EQ(saved_addresses(owner, node), c.shown);
    }
}

// ---- an address changed by "Assign attr." or "Import attr."

struct address_case {
    // label, module and node are as in import_case, and shown holds the node's addresses
    // afterwards.
    const char* label;
    const char* module;
    node_choice node;
    // "Assign attr." with addr and this value, or (when empty) "Import attr."
    // from newaddr to addr with the file.
    const char* assigned;
    const char* file;
    std::vector<std::string> shown;
    const char* error; // "" when none
    // The consumers' addresses afterwards.
    std::vector<std::string> hmi, opc_server, scada;
    // Set when the case needs a placeholder tag at that address before the change.
    int placeholder = 0; // an address a placeholder holds first, 0 for none
};

// The consumers' addresses in the example before any change: hmi consumes 107, opc_server 108, and
// scada 101 and 103.
const std::vector<std::string> hmi_before = {"107"};
const std::vector<std::string> opc_server_before = {"108"};
const std::vector<std::string> scada_before = {"101", "103"};

// With 107→108 then 108→107, the first move is refused because 108 still exists and the second
// because 107 still does, so nothing swaps. With 107→209 then 209→210, the second file tag is not
// taken for the tag just moved to 209, so 107 ends at 209 and 108 stays. " 208 " is read as 208.
// Assigning 104 to scada puts both its rows on producer tag 104. 555 and 777 have no producer, and
// a placeholder holding 777 does not count as one.
const address_case address_cases[] = {
    {"one address for two producer tags is refused whole", "plc", plc_host1, "999", "", {"107", "108"},
     "modbus_tcp_m.hosts.host1.data: addr = 999 can't be assigned to 2 tags, each tag has an address of its own",
     hmi_before, opc_server_before, scada_before},
    {"imported addresses move the tags, their consumers follow", "plc", plc_host1, "",
     "<data><tag addr=\"107\" newaddr=\"207\"/><tag addr=\"108\" newaddr=\"208\"/></data>", {"207", "208"}, "",
     {"207"}, {"208"}, scada_before},
    {"an imported address another producer has is refused, the rest moves", "plc", plc_host1, "",
     "<data><tag addr=\"107\" newaddr=\"103\"/><tag addr=\"108\" newaddr=\" 208 \"/></data>", {"107", "208"},
     "tag 103 already exists", hmi_before, {"208"}, scada_before},
    {"two tags never swap addresses", "plc", plc_host1, "",
     "<data><tag addr=\"107\" newaddr=\"108\"/><tag addr=\"108\" newaddr=\"107\"/></data>", {"107", "108"},
     "tag 108 already exists", hmi_before, opc_server_before, scada_before},
    {"a moved tag is not found again by a later file tag", "plc", plc_host1, "",
     "<data><tag addr=\"107\" newaddr=\"209\"/><tag addr=\"209\" newaddr=\"210\"/></data>", {"209", "108"}, "",
     {"209"}, opc_server_before, scada_before},
    {"consumer tags all move to the producer tag assigned", "scada", module_itself, "104", "",
     {"104", "104"}, "", hmi_before, opc_server_before, {"104", "104"}},
    {"a consumer address no producer keeps is refused", "scada", module_itself, "555", "", scada_before,
     "no producer keeps tag addr = 555 ", hmi_before, opc_server_before, scada_before},
    {"a consumer address only a placeholder holds is refused", "scada", module_itself, "777", "", scada_before,
     "no producer keeps tag addr = 777 ", hmi_before, opc_server_before, scada_before, 777},
};

// Each case changes one node's addresses, then checks that node, all three consumer modules, the
// stored attributes, and the same again after a save and reopen.
TEST_F(example_tags, AssignedAndImportedAddressesMoveTagsAsAnAddressEditDoes)
{
    for (const address_case& c : address_cases) {
        SCOPED_TRACE(c.label);
        open_example();
        tree_entry_c& node = c.node(module(c.module));
        // A placeholder named "gone" is created at that address before the change.
        if (c.placeholder) {
            ASSERT_NE(create_fake_tag(c.placeholder, "gone"), nullptr);
        }
        // A non-empty assigned value means "Assign attr.", and the shell's scripted answer gives
        // the attribute and the value.
        if (*c.assigned) {
            shell_.assign_value_answers = {std::make_pair(std::string("addr"), std::string(c.assigned))};
            node.assign_attribute();
        } else {
            // Otherwise it is "Import attr." from the file's newaddr into addr, and the file
            // dialog answers with the file written here.
            shell_.import_attribute_answers = {std::make_pair(std::string("newaddr"), std::string("addr"))};
            shell_.open_file_answers = {folder_.write("addresses.xml", c.file)};
            EXPECT_TRUE(node.import_attributes());
        }
        // With an expected error only its text is checked. With none, no line may have been
        // written.
        if (*c.error) {
            EXPECT_TRUE(error_says(c.error)) << (shell_.errors.empty() ? "no error" : shell_.errors.back());
        } else {
            EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
        }
        // The node's rows and every consumer module's rows are checked, so a moved producer tag is
        // seen to take its consumers along.
        EXPECT_EQ(shown(node), c.shown);
        EXPECT_EQ(shown(module("hmi")), c.hmi);
        EXPECT_EQ(shown(module("opc_server")), c.opc_server);
        EXPECT_EQ(shown(module("scada")), c.scada);
        expect_stored_addresses_shown();

        // Saved and opened again: the same tags, every consumer on its producer.
        save_and_open_again();
        EXPECT_EQ(shown(c.node(module(c.module))), c.shown);
        EXPECT_EQ(shown(module("hmi")), c.hmi);
        expect_every_consumer_linked();
    }
}

// ---- an import takes a tag only as the module's file holds it

// The rows the node shows, "name@addr" in row order.
std::vector<std::string> named_rows(tree_entry_c& node)
{
    std::vector<std::string> rows;
    tag_prop_bunch_c& bunch = *node.bunch();
    // The bunch is walked with its cursor: first() starts it, and current() returns null past the
    // last row, which ends the loop. Column 1 is the name and column 2 the address.
    for (bunch.first(); tag_prop_c* prop = bunch.current(); bunch.next())
        rows.push_back(bunch.cell_text(*prop, 1) + "@" + bunch.cell_text(*prop, 2));
    return rows;
}

// Every cell of every row the node shows.
std::vector<std::vector<std::string>> every_cell(tree_entry_c& node)
{
    // Reads every column the bunch has, so a change in any cell shows after a reopen.
    std::vector<std::vector<std::string>> rows;
    tag_prop_bunch_c& bunch = *node.bunch();
    for (bunch.first(); tag_prop_c* prop = bunch.current(); bunch.next()) {
        rows.emplace_back();
        for (int column = 0; column < bunch.column_count(); ++column)
            rows.back().push_back(bunch.cell_text(*prop, column));
    }
    return rows;
}

struct checked_import_case {
    const char* label;
    const char* module;
    node_choice node;
    const char* file;
    std::vector<std::string> rows;   // named_rows afterwards
    // Matched in order, one line to one refused tag, each only by the text it must hold.
    std::vector<std::string> errors; // one line for each refused tag, in file order: a text it holds
    // When not -1, the column's cells are compared with column_shown.
    int column = -1;                  // a column whose cells are checked afterwards, -1 for none
    std::vector<std::string> column_shown = {};
};

// In the iec_s case, neg is refused for its address, so its out_addr 14 is not taken and level,
// with 14, is imported; again then repeats 14 and is refused. taken repeats feeder_breaker's
// out_addr 1. In the iec_s odd numbers case, column 3 shows 1 and 2 for the example rows, then 12
// and -5: a negative out_addr within 32 bits is kept. In the ua_s odd numbers case, an empty write
// shows 1, as a missing write does, while write 0 shows 0.
const checked_import_case checked_import_cases[] = {
    {"iec_s", "scada", module_itself,
     "<data>"
     "<tag name=\"neg\" addr=\"-5\" out_addr=\"14\" type=\"M_SP_NA_1\"/>"
     "<tag name=\"taken\" addr=\"104\" out_addr=\"1\" type=\"M_SP_NA_1\"/>"
     "<tag name=\"wide\" addr=\"104\" out_addr=\"4294967296\"/>"
     "<tag name=\"two&#10;lines\" addr=\"104\" out_addr=\"20\"/>"
     "<tag name=\"level\" addr=\"104\" out_addr=\"14\" type=\"float\"/>"
     "<tag name=\"again\" addr=\"107\" out_addr=\"14\"/>"
     "<tag name=\"cmd\" addr=\"107\" COMMAND=\"C\xC3\xA9" "123456\"/>"
     "<tag name=\"bare\" addr=\"108\"/>"
     "</data>",
     {"feeder_breaker@101", "recloser@103", "level@104", "cmd@107", "bare@108"},
     {"iec_104_s.data: tag neg (addr -5) is not imported: addr -5 is no tag address (1 to 2147483647)",
      "tag taken (addr 104) is not imported: duplicated out_addr",
      "tag wide (addr 104) is not imported: out_addr 4294967296 is beyond a 32-bit number",
      "is not imported: name holds a line break", "tag again (addr 107) is not imported: duplicated out_addr"}},
    {"iec_m", "substation", substation_host1,
     "<data>"
     "<tag name=\"neg\" addr=\"-3\" input_addr=\"9\"/>"
     "<tag name=\"pair\" addr=\"301\" input_addr=\"2\"/>"
     "<tag name=\"far\" addr=\"99999999999\" input_addr=\"10\"/>"
     "<tag name=\"ack\" addr=\"302\" input_addr=\"11\" optional_ack=\"-9999999999\"/>"
     "<tag name=\"breaker2\" addr=\"303\" input_addr=\"9\" input_comn_addr=\"2\" COMMAND=\"C_SC_NA_1\"/>"
     "<tag name=\"free1\" addr=\"304\"/>"
     "<tag name=\"free2\" addr=\"305\"/>"
     "</data>",
     {"feeder_breaker@101", "feeder_current@102", "breaker2@303", "free1@304", "free2@305"},
     {"iec_104_m.hosts.host1.data: tag neg (addr -3) is not imported: addr -3 is no tag address",
      "tag pair (addr 301) is not imported: duplicated common_address:address",
      "tag far (addr 99999999999) is not imported: addr 99999999999 is no tag address",
      "tag ack (addr 302) is not imported: optional_ack -9999999999 is beyond a 32-bit number"}},
    {"ua_s", "opc_server", module_itself,
     "<data>"
     "<tag node_id=\"quat\" addr=\"107\" ua_type=\"Quaternion\"/>"
     "<tag node_id=\"w7\" addr=\"107\" write=\"7\"/>"
     "<tag node_id=\"neg\" addr=\"-1\"/>"
     "<tag node_id=\"ns=2;s=Speed\" addr=\"107\" ua_type=\"Double\" write=\"0\"/>"
     "<tag name=\"current\" addr=\"102\" type=\"int16\"/>"
     "</data>",
     {"pump_running@108", "ns=2;s=Speed@107", "current@102"},
     {"ua_s.data: tag quat (addr 107) is not imported: ua_type Quaternion is not one of the module's values",
      "tag w7 (addr 107) is not imported: write 7 is not one of the module's values",
      "tag neg (addr -1) is not imported: addr -1 is no tag address"}},
    // Every number is read whole, as its cell reads it: never its leading
    // digits, never a word as 0.
    {"iec_s: odd numbers", "scada", module_itself,
     "<data>"
     "<tag name=\"digits_letters\" addr=\"104\" out_addr=\"12abc\"/>"
     "<tag name=\"input\" addr=\"104\" input_addr=\"5abc\"/>"
     "<tag name=\"word\" addr=\"104\" out_addr=\"abc\"/>"
     "<tag name=\"empty\" addr=\"104\" out_addr=\"\"/>"
     "<tag name=\"hex\" addr=\"104\" out_addr=\"0x20\"/>"
     "<tag name=\"exp\" addr=\"104\" out_addr=\"1e3\"/>"
     "<tag name=\"blank\" addr=\"104\" out_addr=\" 7\"/>"
     "<tag name=\"plus\" addr=\"104\" out_addr=\"+8\"/>"
     "<tag name=\"decimal\" addr=\"104\" out_addr=\"9.0\"/>"
     "<tag name=\"wide\" addr=\"104\" out_addr=\"-2147483649\"/>"
     "<tag name=\"twelve\" addr=\"102\" out_addr=\"12\"/>"
     "<tag name=\"negative\" addr=\"107\" out_addr=\"-5\"/>"
     "</data>",
     {"feeder_breaker@101", "recloser@103", "twelve@102", "negative@107"},
     {"tag digits_letters (addr 104) is not imported: out_addr 12abc is not a whole number",
      "tag input (addr 104) is not imported: input_addr 5abc is not a whole number",
      "tag word (addr 104) is not imported: out_addr abc is not a whole number",
      "tag empty (addr 104) is not imported: out_addr is empty, not a whole number",
      "tag hex (addr 104) is not imported: out_addr 0x20 is not a whole number",
      "tag exp (addr 104) is not imported: out_addr 1e3 is not a whole number",
      "tag blank (addr 104) is not imported: out_addr  7 is not a whole number",
      "tag plus (addr 104) is not imported: out_addr +8 is not a whole number",
      "tag decimal (addr 104) is not imported: out_addr 9.0 is not a whole number",
      "tag wide (addr 104) is not imported: out_addr -2147483649 is beyond a 32-bit number"},
     3, {"1", "2", "12", "-5"}},
    {"iec_m: odd numbers", "substation", substation_host1,
     "<data>"
     "<tag name=\"digits_letters\" addr=\"301\" input_addr=\"12abc\"/>"
     "<tag name=\"output\" addr=\"302\" out_addr=\"5abc\"/>"
     "<tag name=\"common_word\" addr=\"303\" input_addr=\"9\" input_comn_addr=\"abc\"/>"
     "<tag name=\"common_empty\" addr=\"304\" input_addr=\"9\" input_comn_addr=\"\"/>"
     "<tag name=\"hex\" addr=\"305\" input_addr=\"0x20\"/>"
     "<tag name=\"exp\" addr=\"306\" input_addr=\"1e3\"/>"
     "<tag name=\"ack_word\" addr=\"307\" input_addr=\"20\" optional_ack=\"x\"/>"
     "<tag name=\"ack_empty\" addr=\"308\" input_addr=\"21\" optional_ack=\"\"/>"
     "<tag name=\"ack_letters\" addr=\"309\" input_addr=\"22\" optional_ack=\"1x\"/>"
     "<tag name=\"wide\" addr=\"310\" input_addr=\"2147483648\"/>"
     "<tag name=\"twelve\" addr=\"311\" input_addr=\"12\" input_comn_addr=\"3\" optional_ack=\"1\"/>"
     "<tag name=\"address_letters\" addr=\"312abc\" input_addr=\"13\"/>"
     "</data>",
     {"feeder_breaker@101", "feeder_current@102", "twelve@311"},
     {"tag digits_letters (addr 301) is not imported: input_addr 12abc is not a whole number",
      "tag output (addr 302) is not imported: out_addr 5abc is not a whole number",
      "tag common_word (addr 303) is not imported: input_comn_addr abc is not a whole number",
      "tag common_empty (addr 304) is not imported: input_comn_addr is empty, not a whole number",
      "tag hex (addr 305) is not imported: input_addr 0x20 is not a whole number",
      "tag exp (addr 306) is not imported: input_addr 1e3 is not a whole number",
      "tag ack_word (addr 307) is not imported: optional_ack x is not a whole number",
      "tag ack_empty (addr 308) is not imported: optional_ack is empty, not a whole number",
      "tag ack_letters (addr 309) is not imported: optional_ack 1x is not a whole number",
      "tag wide (addr 310) is not imported: input_addr 2147483648 is beyond a 32-bit number",
      "tag address_letters (addr 312abc) is not imported: addr 312abc is no tag address"},
     4, {"1", "1", "3"}},
    {"ua_s: odd numbers", "opc_server", module_itself,
     "<data>"
     "<tag node_id=\"yes\" addr=\"107\" write=\"yes\"/>"
     "<tag node_id=\"one_x\" addr=\"107\" write=\"1x\"/>"
     "<tag node_id=\"blank\" addr=\"107\" write=\" 1\"/>"
     "<tag node_id=\"two\" addr=\"107\" write=\"2\"/>"
     "<tag node_id=\"digits_letters\" addr=\"107abc\"/>"
     "<tag node_id=\"empty\" addr=\"102\" write=\"\"/>"
     "<tag node_id=\"zero\" addr=\"104\" write=\"0\"/>"
     "<tag node_id=\"none\" addr=\"104\"/>"
     "</data>",
     {"pump_running@108", "empty@102", "zero@104", "none@104"},
     {"tag yes (addr 107) is not imported: write yes is not one of the module's values",
      "tag one_x (addr 107) is not imported: write 1x is not one of the module's values",
      "tag blank (addr 107) is not imported: write  1 is not one of the module's values",
      "tag two (addr 107) is not imported: write 2 is not one of the module's values",
      "tag digits_letters (addr 107abc) is not imported: addr 107abc is no tag address"},
     5, {"1", "1", "0", "1"}},
};

// Each case imports one file into a fresh example, checks every line and row, then saves and
// reopens.
TEST_F(example_tags, ImportedTagsTheModuleFileWouldNotHoldAreRefusedAndTheRestOpenAgain)
{
    for (const checked_import_case& c : checked_import_cases) {
        SCOPED_TRACE(c.label);
        open_example();
        const std::string path = folder_.write("import.xml", c.file);
        shell_.open_file_answers = {path};
        EXPECT_TRUE(c.node(module(c.module)).import_tags());
        // The count must match exactly: a refusal with no line, or a line for a tag that was
        // imported, changes it.
        EXPECT_EQ(shell_.errors.size(), c.errors.size()) << (shell_.errors.empty() ? "" : shell_.errors.back());
        for (std::size_t i = 0; i < c.errors.size() && i < shell_.errors.size(); ++i) {
            EXPECT_NE(shell_.errors[i].find(c.errors[i]), std::string::npos) << shell_.errors[i];
            // Every line begins with the imported file's path and ": ".
            EXPECT_TRUE(shell_.errors[i].starts_with(path + ": ")) << shell_.errors[i];
        }
        EXPECT_EQ(named_rows(c.node(module(c.module))), c.rows);
        if (c.column >= 0) {
            EXPECT_EQ(column(*c.node(module(c.module)).bunch(), c.column), c.column_shown);
        }
        // Every cell is taken before the save and compared whole after the reopen, so nothing the
        // grid showed is lost or changed by the round trip.
        const auto shown_before = every_cell(c.node(module(c.module)));

        // Saved and opened again, the schemas checking every file: the same rows.
        save_and_open_again();
        EXPECT_EQ(every_cell(c.node(module(c.module))), shown_before);
    }
}

// ---- an import reads the rows once, not once for each tag it brings

struct indexed_import_case {
    const char* label;
    const char* module;
    node_choice node;
    // Builds the file's i-th tag element, so 2000 tags can be numbered apart.
    std::function<std::string(int)> tag; // the file's i-th tag
    const char* duplicate;               // the error of a last tag that repeats the first one's number
};

// For scada, each tag consumes producer tag 101 with out_addr 10+i. For the substation host, each
// is a new producer tag at 1001+i with input_addr 10+i on common address 1.
const indexed_import_case indexed_import_cases[] = {
    {"iec_s: consumers of one producer tag", "scada", module_itself,
     [](int i) {
         return "<tag name=\"t" + std::to_string(i) + "\" addr=\"101\" out_addr=\"" + std::to_string(10 + i) +
                "\" type=\"M_SP_NA_1\"/>";
     },
     "duplicated out_addr"},
    {"iec_m: producer tags", "substation", substation_host1,
     [](int i) {
         return "<tag name=\"t" + std::to_string(i) + "\" addr=\"" + std::to_string(1001 + i) + "\" input_addr=\"" +
                std::to_string(10 + i) + "\" input_comn_addr=\"1\"/>";
     },
     "duplicated common_address:address"},
};

// 2000 tags plus one repeat of the first tag's number, with a bound on how many row comparisons
// the import may make.
TEST_F(example_tags, AnImportChecksDuplicatesAgainstAnIndexNotAgainstEveryRow)
{
    constexpr int tags = 2000;
    for (const indexed_import_case& c : indexed_import_cases) {
        SCOPED_TRACE(c.label);
        open_example();
        tree_entry_c& node = c.node(module(c.module));
        std::string file = "<data>";
        for (int i = 0; i < tags; ++i)
            file += c.tag(i);
        // Numbered as the first: its address is new, its number is not.
        std::string again = c.tag(0);
        // A "9" is put before the first addr value, so "101" becomes "9101" for scada and "1001"
        // becomes "91001" for the host. The first `addr="` in each tag is the addr attribute
        // itself, ahead of out_addr or input_addr.
        again.replace(again.find("addr=\"") + 6, 0, "9");
        file += again + "</data>";
        shell_.open_file_answers = {folder_.write("many.xml", file)};
        // These are the example's own rows on this node.
        const int rows_before = node.bunch()->tag_count();
        // tag_rows_compared() counts row comparisons the model makes. The difference is the
        // import's own count.
        const long long compared_before = tag_rows_compared();
        EXPECT_TRUE(node.import_tags());
        ASSERT_EQ(shell_.errors.size(), 1u) << shell_.errors.front();
        EXPECT_NE(shell_.errors[0].find(c.duplicate), std::string::npos) << shell_.errors[0];
        // The 2000 numbered tags come in, and only the extra one is refused.
        EXPECT_EQ(node.bunch()->tag_count(), rows_before + tags);
        // The rows there before are read once; a scan per tag would read about tags * tags / 2.
        EXPECT_LE(tag_rows_compared() - compared_before, rows_before);
    }
}

// Import attr. and Assign attr. over every row check each row against the
// index too, which follows each value they write.
TEST_F(example_tags, AttributeImportsAndAssignsCheckDuplicatesAgainstAnIndexNotAgainstEveryRow)
{
    // Fills a host with 2000 rows, then rewrites them through an attribute import and two assigns,
    // each with a bound on row comparisons.
    constexpr int tags = 2000;
    open_example();
    tree_entry_c& host = substation_host1(module("substation"));
    std::string file = "<data>";
    for (int i = 0; i < tags; ++i)
        file += "<tag name=\"t" + std::to_string(i) + "\" addr=\"" + std::to_string(1001 + i) + "\" input_addr=\"" +
                std::to_string(10 + i) + "\"/>";
    shell_.open_file_answers = {folder_.write("many.xml", file + "</data>")};
    // 2000 producer rows come after the example's two, so row 2 holds the first imported tag and
    // row tags+1 the last.
    EXPECT_TRUE(host.import_tags());
    const int rows = host.bunch()->tag_count();
    ASSERT_EQ(rows, tags + 2);

    // Every imported row a new input_addr; the last one repeats the first's new number.
    file = "<data>";
    // Tag i moves to input_addr 5000+i, except the last, which gets 5000 again. No row had 5000
    // before this file, so the last is refused only if the index took in the first row's new
    // value.
    for (int i = 0; i < tags; ++i)
        file += "<tag addr=\"" + std::to_string(1001 + i) + "\" new=\"" + std::to_string(i + 1 < tags ? 5000 + i : 5000) +
                "\"/>";
    shell_.import_attribute_answers = {std::make_pair(std::string("new"), std::string("input_addr"))};
    shell_.open_file_answers = {folder_.write("attributes.xml", file + "</data>")};
    long long compared_before = tag_rows_compared();
    EXPECT_TRUE(host.import_attributes());
    // The bound is one read per row: an index, not a scan of every row for each value written.
    EXPECT_LE(tag_rows_compared() - compared_before, rows);
    ASSERT_EQ(shell_.errors.size(), 1u);
    EXPECT_NE(shell_.errors[0].find("duplicated common_address:address"), std::string::npos) << shell_.errors[0];
    std::vector<std::string> input = column(*host.bunch(), 3);
    // input[2], the first imported row, is now 5000. input[tags] is tag 1998, now 5000+1998.
    // input[tags+1] is tag 1999, which was refused and keeps 10+1999.
    EXPECT_EQ(input[2], "5000");
    EXPECT_EQ(input[tags], std::to_string(5000 + tags - 2));
    EXPECT_EQ(input[tags + 1], std::to_string(10 + tags - 1));

    // One common address for every row: each pair stays its own.
    shell_.errors.clear();
    // Common address 7 for all rows. The input_addr values all differ, so every 7:input_addr pair
    // is unique and nothing is refused.
    shell_.assign_value_answers = {std::make_pair(std::string("input_comn_addr"), std::string("7"))};
    compared_before = tag_rows_compared();
    EXPECT_TRUE(host.assign_attribute());
    EXPECT_LE(tag_rows_compared() - compared_before, rows);
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    EXPECT_EQ(column(*host.bunch(), 4), std::vector<std::string>(static_cast<std::size_t>(rows), "7"));
    // Two rows that now share one pair are refused, the index following each row written.
    shell_.assign_value_answers = {std::make_pair(std::string("input_addr"), std::string("1"))};
    // Then input_addr 1 for all rows: feeder_breaker, row 0, takes 7:1, and feeder_current, row 1,
    // would take the same pair, so the assign returns false and names feeder_current.
    EXPECT_FALSE(host.assign_attribute());
    ASSERT_EQ(shell_.errors.size(), 1u);
    EXPECT_NE(shell_.errors[0].find("can't be assigned to tag feeder_current: duplicated common_address:address"),
              std::string::npos)
        << shell_.errors[0];
    // feeder_current keeps its input_addr 2.
    EXPECT_EQ(column(*host.bunch(), 3)[1], "2");

    // The rows left after these writes must save and open again without a line.
    save_and_open_again();
}

// The consumer grid shows scada sorted, so no row stands at its place in the
// tag list; "Import attr." moves the producer of many consumers there, or the
// producer module goes and a placeholder takes its tags: each of their rows is
// rewritten whole on the row showing it, no other row is, and the rows are
// read in one pass, not searched once for each consumer.
TEST_F(example_tags, ConsumerRowsOfAMovedOrDeletedProducerAreRewrittenWhereTheyAreShown)
{
    constexpr int consumers = 2000;
    const struct {
        const char* label;
        std::function<void()> change;
        // Picks the tags whose rows must be rewritten. rows is how many rows show such tags: the
        // 2000 imported consumers plus the example's feeder_breaker on 101.
        std::function<bool(const tag_c&)> rewritten; // the rows of these tags, and no other
        int rows;
    } cases[] = {
        {"Import attr. moves the producer tag",
         [this] {
             shell_.import_attribute_answers = {std::make_pair(std::string("newaddr"), std::string("addr"))};
             shell_.open_file_answers = {
                 folder_.write("addresses.xml", "<data><tag addr=\"101\" newaddr=\"150\"/></data>")};
             // Producer tag 101 moves to 150, and every consumer of 101 follows it.
             EXPECT_TRUE(substation_host1(module("substation")).import_attributes());
         },
         [](const tag_c& tag) { return tag.address() == 150; }, consumers + 1},
        {"the producer module goes",
         [this] { release_removed_producer(dynamic_cast<producer_c&>(module("substation"))); },
         [](const tag_c& tag) { return tag.producer() && tag.producer()->is_fake(); }, consumers + 1},
    };
    // Each case opens the example, fills scada with consumers of 101, sorts and shows it, then
    // makes its change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        open_example();
        module_c& scada = module("scada");
        std::string file = "<data>";
        for (int i = 0; i < consumers; ++i)
            file += "<tag name=\"c" + std::to_string(i) + "\" addr=\"101\" out_addr=\"" + std::to_string(10 + i) +
                    "\" type=\"M_SP_NA_1\"/>";
        shell_.open_file_answers = {folder_.write("consumers.xml", file + "</data>")};
        // 2000 consumers of producer tag 101, with out_addr 10 to 2009.
        ASSERT_TRUE(scada.import_tags());
        ASSERT_TRUE(shell_.errors.empty()) << shell_.errors.front();
        // Sorted on column 1, so the grid's row order differs from the tag list's and a write at a
        // list position would land on another row.
        ASSERT_TRUE(scada.sort_tags(1, false));
        shell_.show_node_in_grid(tree_side::consumer, scada);
        // Cleared after the grid shows scada, so only cells the change writes are recorded.
        shell_.grid_cells.clear();

        // tag_rows_searched() counts row reads by searches. The bound below allows two passes over
        // the rows.
        const long long searched = tag_rows_searched();
        c.change();
        EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
        const tag_prop_bunch_c& shown_rows = *scada.bunch();
        const int rows = shown_rows.tag_count();
        // 2002 rows: the 2000 imported, feeder_breaker and recloser.
        ASSERT_EQ(rows, consumers + 2);
        // A search of the rows per consumer would read about consumers * rows / 2.
        EXPECT_LE(tag_rows_searched() - searched, 2LL * rows);

        std::map<int, std::set<int>> rewritten;
        for (const auto& cell : shell_.grid_cells) {
            ASSERT_EQ(cell.side, tree_side::consumer);
            // Each cell written must be on the consumer side and on the row that shows its prop.
            ASSERT_EQ(shown_rows.at_row(cell.row).get(), cell.prop) << "row " << cell.row << " column " << cell.column;
            rewritten[cell.row].insert(cell.column);
        }
        std::set<int> every_column;
        for (int column = 0; column < shown_rows.column_count(); ++column)
            every_column.insert(column);
        // Expected: every column of each row whose tag passes rewritten, and no other row.
        std::map<int, std::set<int>> changed;
        for (int row = 0; row < rows; ++row)
            if (const tag_c* tag = shown_rows.tag_at_row(row); tag && c.rewritten(*tag))
                changed[row] = every_column;
        // Exactly rows rows qualify, so recloser's row is not among them.
        EXPECT_EQ(changed.size(), static_cast<std::size_t>(c.rows));
        EXPECT_EQ(rewritten, changed);
        // Closed so the next case's open starts from nothing.
        close();
    }
}

// ---- "Import attr." and "Assign attr." write only what the file holds

struct attribute_value_case {
    const char* label;
    const char* module;
    node_choice node;
    // "Assign attr." of this attribute and value, or (file not empty) "Import attr." from "new" to it.
    const char* attribute;
    const char* value;
    const char* file;
    // The attribute's column in the node's grid. shown holds that column after the change and
    // again after a reopen.
    int column; // the column the attribute shows in
    std::vector<std::string> shown;
    const char* error; // "" when none
};

// In the modbus type case, 107's Quaternion is refused and 108's float is written, giving int16,
// float. An assigned write 7, func registers, location 1:2:3 or a value with a line break is
// refused for every row, so the rows keep their values. In scada, out_addr 5 for both rows is
// refused whole, since the second row would repeat the first's. addr "103abc" names no row and is
// skipped without a line, while " 101 " names feeder_breaker, which takes out_addr 8.
const attribute_value_case attribute_value_cases[] = {
    {"modbus: an imported type none of the module's", "plc", plc_host1, "type", "",
     "<data><tag addr=\"107\" new=\"Quaternion\"/><tag addr=\"108\" new=\"float\"/></data>", 3,
     {"int16", "float"},
     "modbus_tcp_m.hosts.host1.data: tag pump_speed (addr 107): type = Quaternion is not imported: type "
     "Quaternion is not one of the module's values"},
    {"modbus: an assigned write flag", "plc", plc_host1, "write", "7", "", 6, {"0", "0"},
     "modbus_tcp_m.hosts.host1.data: write = 7 can't be assigned to tag pump_speed: write 7 is not one of the "
     "module's values"},
    {"modbus: an assigned func", "plc", plc_host1, "func", "registers", "", 4,
     {"holding_registers", "holding_registers"}, "func registers is not one of the module's values"},
    {"modbus: an assigned location", "plc", plc_host1, "modbus_location", "1:2:3", "", 5, {"1", "2"},
     "modbus_location 1:2:3 must be digits with at most one ':'"},
    {"modbus: an assigned line break", "plc", plc_host1, "func", "coils\n", "", 4,
     {"holding_registers", "holding_registers"}, "holds a line break"},
    {"modbus: a type of the module is assigned", "plc", plc_host1, "type", "double", "", 3, {"double", "double"},
     ""},
    {"ua_s: an assigned type", "opc_server", module_itself, "ua_type", "Quaternion", "", 4, {"Float"},
     "ua_type Quaternion is not one of the module's values"},
    {"ua_s: an imported write flag", "opc_server", module_itself, "write", "",
     "<data><tag addr=\"108\" new=\"7\"/></data>", 5, {"1"}, "write 7 is not one of the module's values"},
    {"iec_s: one out_addr for two tags is refused whole", "scada", module_itself, "out_addr", "5", "", 3,
     {"1", "2"}, "iec_104_s.data: out_addr = 5 can't be assigned to tag recloser: duplicated out_addr"},
    {"iec_s: an out_addr that is no number", "scada", module_itself, "out_addr", "", 
     "<data><tag addr=\"103\" new=\"x7\"/></data>", 3, {"1", "2"}, "tag x7 out_addr must be a number"},
    {"iec_s: an imported address with letters names no row", "scada", module_itself, "out_addr", "",
     "<data><tag addr=\"103abc\" new=\"9\"/><tag addr=\" 101 \" new=\"8\"/></data>", 3, {"8", "2"}, ""},
    {"iec_s: an assigned type", "scada", module_itself, "type", "Quaternion", "", 4, {"M_SP_NA_1", "M_SP_NA_1"},
     "type Quaternion is not one of the module's values"},
    {"iec_s: a command type is assigned", "scada", module_itself, "type", "C_SC_NA_1", "", 4,
     {"C_SC_NA_1", "C_SC_NA_1"}, ""},
    {"iec_m: an imported pair another tag has", "substation", substation_host1, "input_addr", "",
     "<data><tag addr=\"101\" new=\"2\"/><tag addr=\"102\" new=\"7\"/></data>", 3, {"1", "7"},
     "duplicated common_address:address"},
    {"iec_m: a number beyond 32 bits", "line", line_link1, "optional_ack", "4294967296", "", 9, {"0", "0"},
     "tag 4294967296 optional_ack must be a number"},
};

// Each case writes one attribute by import or assign, checks the column, and checks it again after
// a save and reopen.
TEST_F(example_tags, AttributeImportsAndAssignsWriteOnlyWhatTheModuleFileHolds)
{
    for (const attribute_value_case& c : attribute_value_cases) {
        SCOPED_TRACE(c.label);
        open_example();
        tree_entry_c& node = c.node(module(c.module));
        if (*c.file) {
            shell_.import_attribute_answers = {std::make_pair(std::string("new"), std::string(c.attribute))};
            shell_.open_file_answers = {folder_.write("attributes.xml", c.file)};
            EXPECT_TRUE(node.import_attributes());
        } else {
            shell_.assign_value_answers = {std::make_pair(std::string(c.attribute), std::string(c.value))};
            // An assign returns true only when nothing was refused.
            EXPECT_EQ(node.assign_attribute(), !*c.error);
        }
        if (*c.error) {
            // Exactly one line: a refusal is said once, even when it covers every row.
            EXPECT_EQ(shell_.errors.size(), 1u);
            EXPECT_TRUE(error_says(c.error)) << (shell_.errors.empty() ? "no error" : shell_.errors.back());
        } else {
            EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
        }
        EXPECT_EQ(column(*node.bunch(), c.column), c.shown);

        save_and_open_again();
        EXPECT_EQ(column(*c.node(module(c.module)).bunch(), c.column), c.shown);
    }
}

// ---- imports whose every tag writes a line, and imports the node does not have

// Tags whose address no producer keeps each get a placeholder, and each line
// says so as it always did, after the name of the file they came from.
TEST_F(example_tags, EveryLineOfAnImportNamesTheFile)
{
    // Imports tags that have no producer, then an attribute file, and checks how each line is
    // prefixed.
    open_example();
    module_c& scada = module("scada");
    // No producer in the example keeps 5001 or 5002.
    const std::string path = folder_.write("lost.xml", "<data>"
                                                       "<tag name=\"a\" addr=\"5001\" out_addr=\"501\"/>"
                                                       "<tag name=\"b\" addr=\"5002\" out_addr=\"502\"/>"
                                                       "</data>");
    shell_.open_file_answers = {path};
    EXPECT_TRUE(scada.import_tags());
    // Each placeholder gets its own line, led by the import file's path.
    EXPECT_EQ(shell_.errors,
              (std::vector<std::string>{
                  path + ": iec_104_s.data tag with addr 5001 does not exists, fake tag has been created",
                  path + ": iec_104_s.data tag with addr 5002 does not exists, fake tag has been created"}));
    EXPECT_EQ(named_rows(scada),
              (std::vector<std::string>{"feeder_breaker@101", "recloser@103", "a@5001", "b@5002"}));

    // Import attr. names its file too; lines after the import are the model's own again.
    shell_.errors.clear();
    // b's out_addr 501 would repeat a's, so it is refused with a line led by this file's path.
    shell_.import_attribute_answers = {std::make_pair(std::string("new"), std::string("out_addr"))};
    const std::string again = folder_.write("again.xml", "<data><tag addr=\"5002\" new=\"501\"/></data>");
    shell_.open_file_answers = {again};
    EXPECT_TRUE(scada.import_attributes());
    ASSERT_EQ(shell_.errors.size(), 1u);
    EXPECT_TRUE(
        shell_.errors[0].starts_with(again + ": iec_104_s.data: tag b (addr 5002): out_addr = 501 is not imported"))
        << shell_.errors[0];
    // A line written after the import carries no path: the prefix lasts only while the import
    // runs.
    log_error("after");
    EXPECT_EQ(shell_.errors.back(), "after");
}

// A node without an import of its own says so once for the file, naming the
// node and the file, and leaves its tags as they were.
TEST_F(example_tags, ANodeWithoutAnImportSaysSoOncePerFile)
{
    // named is how the message box names the node.
    const struct {
        const char* module;
        node_choice node;
        const char* named;
    } cases[] = {
        {"plc", plc_host1, "plc host1"},
        {"hmi", module_itself, "hmi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        open_example();
        tree_entry_c& node = c.node(module(c.module));
        const std::vector<std::string> before = named_rows(node);
        // Three tags, but the message box appears once for the file.
        const std::string path = folder_.write("three.xml", "<data><tag name=\"x\" addr=\"5001\"/>"
                                                            "<tag name=\"y\" addr=\"5002\"/>"
                                                            "<tag name=\"z\" addr=\"5003\"/></data>");
        shell_.message_boxes.clear();
        shell_.open_file_answers = {path};
        EXPECT_TRUE(node.import_tags());
        // The message goes to a box, not to the error lines, and the import still returns true.
        EXPECT_EQ(shell_.message_boxes,
                  std::vector<std::string>{"Import tags into " + std::string(c.named) + " from " + path +
                                           ": not implemented yet"});
        EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
        EXPECT_EQ(named_rows(node), before);
    }
}

// ---- a file whose root is not data

TEST_F(example_tags, AFileWithoutADataRootImportsNothingAndSaysSo)
{
    open_example();
    module_c& scada = module("scada");
    // scada.xml is the module's own file, whose root is iec_104_s.
    const std::string whole_module = folder_.file("scada.xml");
    const std::string said = whole_module + ": the root element is iec_104_s, not data: nothing is imported";
    shell_.open_file_answers = {whole_module};
    // Import tags refuses the whole file with one line, whatever tags it holds.
    EXPECT_TRUE(scada.import_tags());
    EXPECT_EQ(shell_.errors, std::vector<std::string>{said});
    shell_.errors.clear();
    // Import attr. from the same file is refused with the same line.
    shell_.import_attribute_answers = {std::make_pair(std::string("out_addr"), std::string("out_addr"))};
    shell_.open_file_answers = {whole_module};
    EXPECT_TRUE(scada.import_attributes());
    EXPECT_EQ(shell_.errors, std::vector<std::string>{said});
    // Only the example rows remain after both refusals.
    EXPECT_EQ(named_rows(scada), (std::vector<std::string>{"feeder_breaker@101", "recloser@103"}));

    // A tag list with no tag says nothing.
    shell_.errors.clear();
    // A data root with no tag element imports nothing and writes no line.
    shell_.open_file_answers = {folder_.write("empty.xml", "<data/>")};
    EXPECT_TRUE(scada.import_tags());
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
}

} // namespace
