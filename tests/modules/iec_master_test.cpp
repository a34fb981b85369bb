// The IEC 60870-5 masters: hosts, ports and links added, numbered and
// deleted; master tags created, imported, checked and sorted.
#include "modules_fixture.h"

#include <cstring>

#include "model/placeholder.h"
#include "model/xml/xml_node.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_101_s.h"
#include "modules/iec/iec_104_m.h"
#include "modules/iec/iec_104_s.h"

namespace {

// Builds an iec_104_m configuration whose hosts element holds one host with an empty data element
// per given name, in the given order; {"host1", "host3"} gives
// "<iec_104_m><hosts><host1><data/></host1><host3><data/></host3></hosts></iec_104_m>".
std::string hosts_file(const std::vector<std::string>& hosts)
{
    std::string text = "<iec_104_m><hosts>";
    for (const auto& host : hosts)
        text += "<" + host + "><data/></" + host + ">";
    return text + "</hosts></iec_104_m>";
}

// With host1 and host3 loaded, the first addition fills the gap as host2 but is appended after
// host3 rather than sorted in; the second finds 1 to 3 taken and picks host4.
TEST_F(modules_test, AddHostTakesTheFirstFreeName)
{
    // The cast gives null if the factory behind iec_104_m.so built another type, and the ASSERT
    // below stops the test before any member call on it.
    auto module = std::dynamic_pointer_cast<iec_104_m>(
        load("m", "iec_104_m.so", "m.xml", hosts_file({"host1", "host3"})));
    ASSERT_NE(module, nullptr);
    module->on_add_host_iec_104();
    EXPECT_EQ(names_of(module->hosts()), (std::vector<std::string>{"host1", "host3", "host2"}));
    module->on_add_host_iec_104();
    EXPECT_EQ(names_of(module->hosts()).back(), "host4");
    // The added host carries the text of a new host: T1 "2", not the loading default.
    EXPECT_STREQ(module->hosts().back()->attributes()["T1"]->value_text(), "2");
    EXPECT_STREQ(module->hosts().back()->attributes()["state_tag"]->value_text(), "0");
    // No shell error means neither the load nor the two additions reported anything.
    EXPECT_TRUE(shell_.errors.empty());
}

// A master added through the tree starts with host1, so one addition leaves two hosts under the
// module's tree item.
TEST_F(modules_test, AddedHostJoinsTheTreeAndIsSelected)
{
    auto* module = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    ASSERT_NE(module, nullptr);
    module->on_add_host_iec_104();
    EXPECT_EQ(children(tree_side::producer, module->item()), (std::vector<std::string>{"host1", "host2"}));
    // The second member of the shell's last selection is a tree item: adding a host moves the
    // selection to the new host's item.
    EXPECT_EQ(shell_.selected_items.back().second, module->hosts().back()->item());
}

TEST_F(modules_test, Iec101PortsAndLinksTakeTheNextFreeNumbers)
{
    auto* module = add_producer<iec_101_m>(&tree_entry_c::on_add_iec_101_m);
    ASSERT_NE(module, nullptr);
    // A port made with the module starts with link1, so the three additions below produce link2,
    // link3 and link4.
    port_101_m& port1 = *module->ports()[0];
    // Links with link addresses 1, 2 and 4: the next gets 3; names stay in sequence.
    port1.on_add_link();
    port1.on_add_link();
    // Giving link3 the link address 4 leaves 1, 2 and 4 taken, so link4 below gets address 3 while
    // its name still follows the name sequence.
    port1.links().back()->attributes()["link_address"]->set_value_text("4");
    port1.on_add_link();
    EXPECT_EQ(names_of(port1.links()), (std::vector<std::string>{"link1", "link2", "link3", "link4"}));
    EXPECT_STREQ(port1.links().back()->attributes()["link_address"]->value_text(), "3");
    // A link added by hand carries interleave 100.
    EXPECT_STREQ(port1.links().back()->attributes()["interleave"]->value_text(), "100");

    // The module starts with port1 and no number is skipped, so three additions give port2, port3
    // and port4 in that order.
    for (int i = 0; i < 3; ++i)
        module->on_add_port_iec_101_m();
    EXPECT_EQ(names_of(module->ports()), (std::vector<std::string>{"port1", "port2", "port3", "port4"}));
    // A new port brings link1 and the loading defaults of its diagnostics.
    EXPECT_EQ(names_of(module->ports()[3]->links()), (std::vector<std::string>{"link1"}));
    // A port added by hand gets interleave_ms 200 in its settings, which is not the interleave of
    // 100 given to a hand-added link.
    EXPECT_STREQ(module->ports()[3]->info().settings["interleave_ms"]->value_text(), "200");
    EXPECT_TRUE(shell_.errors.empty());
}

TEST_F(modules_test, DeletingAHostLeavesItsConsumersOnPlaceholders)
{
    auto master = std::dynamic_pointer_cast<iec_104_m>(
        load("plant", "iec_104_m.so", "plant.xml", accepted_file("iec_104_m.tags.xml")));
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><data><tag addr=\"101\" out_addr=\"1\" type=\"M_SP_NA_1\"/>"
                                  "<tag addr=\"104\" out_addr=\"2\" type=\"C_SC_NA_1\"/></data></iec_104_s>");
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    // Tag 101 has a real producer before the deletion, so the is_fake checks below show a change
    // made by the deletion.
    ASSERT_EQ(find_tag(101)->producer()->module(), master.get());
    master->hosts()[0]->on_delete_host_iec_104();
    EXPECT_EQ(names_of(master->hosts()), (std::vector<std::string>{"host2"}));
    // The host is removed from the master's XML document as well as from its hosts list.
    EXPECT_EQ(master->document().find_element("iec_104_m.hosts.host1"), nullptr);
    // Tags 101 (a monitor type) and 104 (a command type) are both consumed by scada. They survive
    // the host's deletion on a placeholder producer, and scada stays their only consumer.
    for (int address : {101, 104}) {
        std::shared_ptr<tag_c> tag = find_tag(address);
        ASSERT_NE(tag, nullptr) << address;
        EXPECT_TRUE(tag->producer()->is_fake()) << address;
        EXPECT_EQ(tag->consumer_names(), "scada");
    }
    // Unconsumed tags of the host left the map; the other host's stayed.
    expect_placeholder_left(101, *slave, {102, 103}, {105});
}

// Link2 holds tag 103, which scada consumes, and link1 holds tag 101, which nothing consumes. 103
// therefore moves to a placeholder when its link goes. 101 outlives the link deletion but leaves
// the map with its port.
TEST_F(modules_test, DeletingALinkAndAPortReleaseTheirTags)
{
    auto master = std::dynamic_pointer_cast<iec_101_m>(
        load("line", "iec_101_m.so", "line.xml", accepted_file("iec_101_m.tags.xml")));
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><data><tag addr=\"103\" out_addr=\"1\" type=\"M_SP_NA_1\"/></data>"
                                  "</iec_104_s>");
    ASSERT_NE(master, nullptr);
    port_101_m& port = *master->ports()[0];
    // links()[1] is link2; link1 stays as the port's only link.
    port.links()[1]->on_delete_link();
    EXPECT_EQ(names_of(port.links()), (std::vector<std::string>{"link1"}));
    EXPECT_TRUE(find_tag(103)->producer()->is_fake());
    // Tag 101 belongs to link1, so deleting link2 leaves it registered.
    EXPECT_TRUE(tag_exists(101));
    port.on_delete_port_iec_101_m();
    EXPECT_TRUE(master->ports().empty());
    // With no consumer, 101 is removed outright when its port is deleted, not kept on a
    // placeholder.
    EXPECT_FALSE(tag_exists(101));
    EXPECT_EQ(master->document().find_element("iec_101_m.ports.port1"), nullptr);
}

TEST_F(modules_test, DeletingTheModuleLeavesTheDocument)
{
    auto* module = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    ASSERT_NE(module, nullptr);
    // The address is read back from the returned row, so the test does not depend on which address
    // the module picks for a new tag.
    const int address = module->hosts()[0]->add_new_tag(-1)->tag()->address();
    ASSERT_TRUE(tag_exists(address));
    // Deleting the module empties document_.producers, and its unconsumed tag leaves the map.
    module->on_delete_iec_104_m();
    EXPECT_TRUE(document_.producers.empty());
    EXPECT_FALSE(tag_exists(address));
}

// Port1 sets read_timeout 5000 and port2 has none, so port2 shows the default 6000. Port1 has no
// parity, which stays as empty text. Of its two counter addresses, 50 is refused with one message
// while 120 is registered.
TEST_F(modules_test, Iec101PortSettingsAndCountersFromAFile)
{
    auto module = std::dynamic_pointer_cast<iec_101_m>(load(
        "plant", "iec_101_m.so", "plant.xml",
        "<iec_101_m><ports><port1 read_timeout=\"5000\" bytes_sent_tag_addr=\"50\" bytes_recv_tag_addr=\"120\">"
        "<links><link1/><link2/></links></port1><port2/></ports></iec_101_m>"));
    ASSERT_NE(module, nullptr);
    port_101_m& port1 = *module->ports()[0];
    EXPECT_STREQ(port1.info().settings["read_timeout"]->value_text(), "5000");
    EXPECT_STREQ(module->ports()[1]->info().settings["read_timeout"]->value_text(), "6000");
    EXPECT_STREQ(port1.info().settings["parity"]->value_text(), "");
    // Exact matches are counted, so a repeated report fails the test as surely as a missing one.
    int reported = 0;
    for (const auto& line : shell_.errors)
        reported += line == "diagn tag bytes_sent_tag_addr has wrong address 50";
    EXPECT_EQ(reported, 1);
    ASSERT_TRUE(tag_exists(120));
    // Column 0 of the counter tag's producer is the module name, "plant", even though the tag
    // comes from a port.
    EXPECT_EQ(find_tag(120)->producer()->value_text(0), "plant");
    // The link's data file name joins the module, port and link names: plant, port1 and link2 give
    // "plant_port1_link2_data.xml".
    EXPECT_EQ(port1.links()[1]->data_file_name(), "plant_port1_link2_data.xml");

    // Choosing "even" in the empty parity row writes it.
    port1.on_select();
    // In the serial group, row 0 is port id, 1 dev, 2 baud rate, 3 flow control and 4 parity,
    // matching the label list checked in PortPropertyPageStartsWithTheSerialGroup.
    prop_row& parity = *properties_page()[0]->rows[4];
    ASSERT_EQ(parity.label, "parity");
    EXPECT_EQ(parity.value, "");
    parity.value = "even";
    // The change handler writes the row's value into the port's settings, creating the parity
    // value that was empty before.
    on_prop_changed(parity);
    EXPECT_STREQ(port1.info().settings["parity"]->value_text(), "even");
}

TEST_F(modules_test, AddLinkOnARenamedPortAddsUnderTheNewName)
{
    auto* module = add_producer<iec_101_m>(&tree_entry_c::on_add_iec_101_m);
    ASSERT_NE(module, nullptr);
    port_101_m& port = *module->ports()[0];
    selected_entry = &port;
    port.on_select();
    // The port id row is the first row of the serial group; editing it renames the port.
    prop_row& id = *properties_page()[0]->rows[0];
    ASSERT_EQ(id.label, "port id");
    id.value = "line_a";
    on_prop_changed(id);
    EXPECT_EQ(*port.name(), "line_a");
    // The tree item's text follows the new name as well.
    EXPECT_EQ(shell_.tree_items[port.item()].text, "line_a");
    // The rename reached the path index: the link goes under the new name at once.
    port.on_add_link();
    ASSERT_EQ(port.links().size(), 2u);
    // The port started with link1, so the addition is link2, found under the renamed path; the old
    // path under port1 no longer resolves.
    EXPECT_NE(module->document().find_element("iec_101_m.ports.line_a.links.link2"), nullptr);
    EXPECT_EQ(module->document().find_element("iec_101_m.ports.port1"), nullptr);
}

TEST_F(modules_test, ReloadReadsTheNewlyNamedFile)
{
    auto* module = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    ASSERT_NE(module, nullptr);
    // other.xml is written into the test folder before the file name row points at it, so the
    // change makes the module read that file.
    folder_.write("other.xml", accepted_file("iec_104_m.tags.xml"));
    selected_entry = module;
    module->on_select();
    // The file name is the first row of the module page's second group.
    prop_row& file = *properties_page()[1]->rows[0];
    ASSERT_EQ(file.label, "File name");
    file.value = "configs/other.xml";
    on_prop_changed(file);
    ASSERT_EQ(module->hosts().size(), 2u);
    // The accepted file gives host1 four tags, replacing the single empty host the module was
    // created with.
    EXPECT_EQ(module->hosts()[0]->bunch()->tag_count(), 4);
    EXPECT_TRUE(tag_exists(104));
    EXPECT_EQ(children(tree_side::producer, module->item()), (std::vector<std::string>{"host1", "host2"}));
}

// ---- tags

TEST_F(modules_test, NewMasterTagsTakeTheNextAddresses)
{
    // Host1 holds tags 150 and 151 with input_addr 5 and 9. A new tag gets tag address 152, one
    // past 151, and input_addr 10, one past host1's highest. Host2 has no tags, so its new tag
    // starts input_addr at 1, but its tag address 153 continues from 152.
    auto master = std::dynamic_pointer_cast<iec_104_m>(load(
        "m", "iec_104_m.so", "m.xml",
        "<iec_104_m><hosts><host1><data><tag addr=\"150\" input_addr=\"5\" input_comn_addr=\"1\"/>"
        "<tag addr=\"151\" input_addr=\"9\" input_comn_addr=\"1\"/></data></host1><host2><data/></host2></hosts>"
        "</iec_104_m>"));
    ASSERT_NE(master, nullptr);
    host_104_m& host1 = *master->hosts()[0];
    // Row 0 inserts the new tag as the first row of host1's grid, which at_row(0) confirms below.
    std::shared_ptr<tag_prop_c> added = host1.add_new_tag(0);
    ASSERT_NE(added, nullptr);
    // Grid columns: 1 is the name, 2 the tag address, 3 input_addr.
    EXPECT_EQ(added->value_text(2), "152");
    EXPECT_EQ(added->value_text(3), "10");
    EXPECT_EQ(added->value_text(1), "new_tag");
    EXPECT_EQ(host1.bunch()->at_row(0), added);
    // Another host counts its own information object addresses.
    std::shared_ptr<tag_prop_c> other = master->hosts()[1]->add_new_tag(-1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->value_text(3), "1");
    EXPECT_EQ(other->value_text(2), "153");
}

// The first tag lacks input_addr and the second lacks input_comn_addr. Neither is loaded, and each
// is reported once with its addr; the expected lines are compared exactly, word order included.
TEST_F(modules_test, MasterTagWithoutMandatoryAddressesIsNotLoaded)
{
    auto master = std::dynamic_pointer_cast<iec_104_m>(
        load("m", "iec_104_m.so", "m.xml",
             "<iec_104_m><hosts><host1><data><tag addr=\"150\" input_comn_addr=\"1\"/>"
             "<tag addr=\"151\" input_addr=\"9\"/></data></host1></hosts></iec_104_m>"));
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->hosts()[0]->bunch()->tag_count(), 0);
    std::vector<std::string> mine;
    // Only the mandatory-attribute lines are kept, so other reports from the load do not disturb
    // the comparison.
    for (const auto& line : shell_.errors)
        if (line.find("is mandatory") != std::string::npos)
            mine.push_back(line);
    EXPECT_EQ(mine, (std::vector<std::string>{
                        "iec_104_m.hosts.host1.data addr=150 attribute \"input_addr\" is mandatory",
                        "iec_104_m.hosts.host1.data attribute addr=151 \"input_comn_addr\" is mandatory"}));
}

// One proposed edit of a cell in the row of tag 150: the column (3 input_addr, 4 input_comn_addr),
// the new text and whether validate accepts it.
struct pair_edit {
    const char* label;
    int column;
    const char* text;
    bool accepted;
};

// The rows below pair (input_addr, input_comn_addr) as 150 (7,1), 151 (8,1), 152 (9,2) and 153
// (7,2), and every edit targets tag 150. "8" makes (8,1), the pair of 151, and is refused. "9"
// makes (9,1), free because 9 is taken only under 2. "08" is accepted as a different text from
// "8". Common address "2" makes (7,2), the pair of 153, while "3" makes the free pair (7,3).
// Re-entering 7 keeps the row's own pair and is not counted as a duplicate.
const pair_edit pair_edits[] = {
    {"same address as before", 3, "7", true},
    {"address taken under the same common address", 3, "8", false},
    {"address taken under another common address", 3, "9", true},
    {"leading zero is another text", 3, "08", true},
    {"common address that makes a taken pair", 4, "2", false},
    {"free common address", 4, "3", true},
};

TEST_F(modules_test, MasterTagEditsRefuseDuplicatedAddressPairs)
{
    auto master = std::dynamic_pointer_cast<iec_104_m>(
        load("m", "iec_104_m.so", "m.xml",
             "<iec_104_m><hosts><host1><data>"
             "<tag addr=\"150\" input_addr=\"7\" input_comn_addr=\"1\"/>"
             "<tag addr=\"151\" input_addr=\"8\" input_comn_addr=\"1\"/>"
             "<tag addr=\"152\" input_addr=\"9\" input_comn_addr=\"2\"/>"
             "<tag addr=\"153\" input_addr=\"7\" input_comn_addr=\"2\"/>"
             "</data></host1></hosts></iec_104_m>"));
    ASSERT_NE(master, nullptr);
    tag_prop_c& row = *master->hosts()[0]->bunch()->tag_list[0];
    for (const pair_edit& edit : pair_edits) {
        // A fresh message string for each edit keeps an earlier refusal's text out of the next
        // check; validate leaves it empty when it accepts.
        std::string message;
        EXPECT_EQ(row.validate(edit.column, edit.text, message), edit.accepted) << edit.label;
        EXPECT_EQ(message, edit.accepted ? "" : "duplicated common_address:address") << edit.label;
    }
}

// A tag element from another module type, and the element an iec_104_m host writes when it imports
// it; an empty expected text means the import is skipped.
struct master_import_case {
    const char* label;
    const char* foreign;
    const char* expected; // the tag element as saved
};

// Traced through the rows: out_addr becomes input_addr. A command type such as C_SC_NA_1 fills
// COMMAND, while a monitor type such as M_ME_NC_1 leaves it empty. A missing input_comn_addr
// becomes 1, a missing input_addr -1 and a missing name "name", and an empty name takes node_id.
// Attributes are written in a fixed order with name first. A name holding a double quote is
// printed inside single quotes, with its escapes kept. A tag without addr is not imported.
const master_import_case master_imports[] = {
    {"master tag", "<tag addr=\"201\" name=\"level\" input_addr=\"5\" input_comn_addr=\"3\" COMMAND=\"\" "
                   "optional_ack=\"1\" lo_range=\"0\" hi_range=\"10\" scale=\"2\"/>",
     "<tag name=\"level\" addr=\"201\" input_addr=\"5\" input_comn_addr=\"3\" COMMAND=\"\" optional_ack=\"1\" "
     "lo_range=\"0\" hi_range=\"10\" scale=\"2\" />"},
    {"slave command tag", "<tag addr=\"202\" name=\"cmd\" out_addr=\"12\" type=\"C_SC_NA_1\"/>",
     "<tag name=\"cmd\" addr=\"202\" input_addr=\"12\" input_comn_addr=\"1\" COMMAND=\"C_SC_NA_1\" "
     "optional_ack=\"0\" lo_range=\"\" hi_range=\"\" scale=\"\" />"},
    {"slave monitor tag", "<tag addr=\"203\" name=\"v\" out_addr=\"13\" type=\"M_ME_NC_1\"/>",
     "<tag name=\"v\" addr=\"203\" input_addr=\"13\" input_comn_addr=\"1\" COMMAND=\"\" optional_ack=\"0\" "
     "lo_range=\"\" hi_range=\"\" scale=\"\" />"},
    {"OPC UA tag", "<tag addr=\"204\" node_id=\"ns=2;s=x\"/>",
     "<tag name=\"name\" addr=\"204\" input_addr=\"-1\" input_comn_addr=\"1\" COMMAND=\"\" optional_ack=\"0\" "
     "lo_range=\"\" hi_range=\"\" scale=\"\" />"},
    {"empty name takes node_id", "<tag addr=\"205\" name=\"\" node_id=\"ns=2;s=y\"/>",
     "<tag name=\"ns=2;s=y\" addr=\"205\" input_addr=\"-1\" input_comn_addr=\"1\" COMMAND=\"\" optional_ack=\"0\" "
     "lo_range=\"\" hi_range=\"\" scale=\"\" />"},
    {"markup in a name stays text", "<tag addr=\"206\" name=\"a&quot;b&lt;c\"/>",
     "<tag name='a&quot;b&lt;c' addr=\"206\" input_addr=\"-1\" input_comn_addr=\"1\" COMMAND=\"\" "
     "optional_ack=\"0\" lo_range=\"\" hi_range=\"\" scale=\"\" />"},
    {"no address: skipped", "<tag name=\"x\" input_addr=\"1\"/>", ""},
};

// Each case runs on a newly added module, which is deleted at the end, so host1's data holds at
// most the one imported tag.
TEST_F(modules_test, ImportedMasterTagsGatherTheirFields)
{
    for (const master_import_case& c : master_imports) {
        SCOPED_TRACE(c.label);
        auto* module = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
        ASSERT_NE(module, nullptr);
        TiXmlDocument foreign;
        ASSERT_TRUE(foreign.parse_memory(c.foreign, std::strlen(c.foreign)));
        // The element is imported into host1, the host a master added through the tree starts
        // with.
        module->hosts()[0]->import_tag(*foreign.first_child_element());
        TiXmlElement* data = module->document().find_element("iec_104_m.hosts.host1.data");
        ASSERT_NE(data, nullptr);
        TiXmlElement* tag = data->first_child_element();
        if (*c.expected == '\0') {
            EXPECT_EQ(tag, nullptr);
        } else {
            ASSERT_NE(tag, nullptr);
            std::string text;
            // Printing at indent 0 gives the element on one line, ending in " />", in the form the
            // expected texts use.
            tag->print(text, 0);
            EXPECT_EQ(text, c.expected);
            EXPECT_EQ(module->hosts()[0]->bunch()->tag_count(), 1);
        }
        // The module is deleted before the next case adds its own, so modules do not pile up in
        // the document across cases.
        module->on_delete_iec_104_m();
    }
}

TEST_F(modules_test, MasterTagsSortByAddressColumnsAsNumbers)
{
    auto master = std::dynamic_pointer_cast<iec_104_m>(
        load("m", "iec_104_m.so", "m.xml",
             "<iec_104_m><hosts><host1><data>"
             "<tag addr=\"150\" input_addr=\"10\" input_comn_addr=\"2\"/>"
             "<tag addr=\"151\" input_addr=\"9\" input_comn_addr=\"1\"/>"
             "<tag addr=\"152\" input_addr=\"100\" input_comn_addr=\"3\"/>"
             "</data></host1></hosts></iec_104_m>"));
    ASSERT_NE(master, nullptr);
    host_104_m& host = *master->hosts()[0];
    // Ascending by input_addr as numbers gives 9, 10, 100; compared as text the order would be 10,
    // 100, 9.
    ASSERT_TRUE(host.sort_tags(3, true));
    EXPECT_EQ(column(*host.bunch(), 3), (std::vector<std::string>{"9", "10", "100"}));
    // Find works in the order on screen, whatever column it is sorted by.
    EXPECT_EQ(host.find_tag_row("10"), 1);
    EXPECT_EQ(host.find_tag_row("11"), 2);
    ASSERT_TRUE(host.sort_tags(4, false));
    EXPECT_EQ(column(*host.bunch(), 4), (std::vector<std::string>{"3", "2", "1"}));
    // In the descending order 3, 2, 1 of input_comn_addr, "2" is at row 1 and "4" gives -1.
    EXPECT_EQ(host.find_tag_row("2"), 1);
    EXPECT_EQ(host.find_tag_row("4"), -1);
    // Column 5 is COMMAND and is not sortable; the refused sort leaves the sort column at 4.
    EXPECT_FALSE(host.sort_tags(5, true));
    EXPECT_FALSE(host.can_sort_by(5));
    EXPECT_EQ(host.sort_column(), 4);
}

// Every column a module lets the grid sort on really reorders its rows, and
// the rest are refused by both: the grid's arrow follows only a real sort.
TEST_F(modules_test, IecModulesSortExactlyTheColumnsTheyAllow)
{
    // Each row carries both the master's and the slave's address attributes, so one text fills all
    // three grids.
    const std::string rows = "<tag addr=\"150\" input_addr=\"10\" input_comn_addr=\"2\" out_addr=\"10\" "
                             "type=\"M_SP_NA_1\"/><tag addr=\"151\" input_addr=\"9\" input_comn_addr=\"1\" "
                             "out_addr=\"9\" type=\"C_SC_NA_1\"/>";
    auto master = std::dynamic_pointer_cast<iec_104_m>(
        load("m", "iec_104_m.so", "m.xml", "<iec_104_m><hosts><host1><data>" + rows + "</data></host1></hosts></iec_104_m>"));
    auto slave_104 = load<consumer_c>("s104", "iec_104_s.so", "s104.xml", "<iec_104_s><data>" + rows + "</data></iec_104_s>");
    auto slave_101 = load<consumer_c>("s101", "iec_101_s.so", "s101.xml", "<iec_101_s><data>" + rows + "</data></iec_101_s>");
    ASSERT_TRUE(master && slave_104 && slave_101);
    ASSERT_FALSE(master->hosts().empty());
    // Each grid owner is held as a tree_entry_c, so the same calls run on a master host and on
    // both slaves.
    const struct {
        const char* type;
        tree_entry_c* node;
    } modules[] = {{"iec_104_m host", master->hosts()[0].get()},
                   {"iec_104_s", slave_104.get()},
                   {"iec_101_s", slave_101.get()}};
    // Columns 0 to 4 sort; -1, 5 and 6 are refused.
    const struct {
        int column;
        bool sorts;
    } columns[] = {{-1, false}, {0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {6, false}};
    for (const auto& module : modules)
        for (const auto& c : columns) {
            SCOPED_TRACE(std::string(module.type) + " column " + std::to_string(c.column));
            EXPECT_EQ(module.node->can_sort_by(c.column), c.sorts);
            // The sort column is read first, so a refused sort can be shown to leave it unchanged.
            const int before = module.node->sort_column();
            EXPECT_EQ(module.node->sort_tags(c.column, true), c.sorts);
            EXPECT_EQ(module.node->sort_column(), c.sorts ? c.column : before);
        }
}

TEST_F(modules_test, MasterTagRowShowsItsColumns)
{
    auto master = std::dynamic_pointer_cast<iec_104_m>(
        load("plant", "iec_104_m.so", "plant.xml", accepted_file("iec_104_m.tags.xml")));
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><data><tag addr=\"104\" out_addr=\"1\" type=\"C_SC_NA_1\"/></data>"
                                  "</iec_104_s>");
    ASSERT_NE(master, nullptr);
    // Row 3 of host1 in the accepted file is tag 104, "breaker", which scada consumes.
    tag_prop_c& row = *master->hosts()[0]->bunch()->tag_list[3];
    std::vector<std::string> cells;
    // Every cell is read, from column 0, the producer module "plant", to the last column, the
    // consumer names.
    for (int c = 0; c < row.property_count(); ++c)
        cells.push_back(row.value_text(c));
    EXPECT_EQ(cells, (std::vector<std::string>{"plant", "breaker", "104", "12", "3", "C_SC_NA_1", "0", "100", "0.5",
                                               "1", "scada"}));
    EXPECT_EQ(row.property_name(5), "COMMAND");
    // The consumer column has no attribute behind it, so its property name is empty.
    EXPECT_EQ(row.property_name(10), "");
    // The COMMAND column offers 14 choices in the grid.
    EXPECT_EQ(master->hosts()[0]->bunch()->columns[5].choices.size(), 14u);
    tag_prop_c& bare = *master->hosts()[0]->bunch()->tag_list[0];
    EXPECT_EQ(bare.attribute(6), nullptr); // a new tag has no lo_range to edit
    // The host's data file name joins the module name and host name: plant and host1 give
    // "plant_host1_data.xml".
    EXPECT_EQ(master->hosts()[0]->data_file_name(), "plant_host1_data.xml");
}

// ---- property pages

std::vector<std::string> labels()
{
    // Flattens the current property page into one list, with each group name in brackets followed
    // by its row labels, such as "[Host]", "host id", and so on.
    std::vector<std::string> out;
    for (const auto& group : properties_page()) {
        out.push_back("[" + group->name + "]");
        for (const auto& row : group->rows)
            out.push_back(row->label);
    }
    return out;
}

TEST_F(modules_test, HostPropertyPageListsItsRowsAndRenamesTheHost)
{
    auto* module = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    ASSERT_NE(module, nullptr);
    host_104_m& host = *module->hosts()[0];
    selected_entry = &host;
    host.on_select();
    const auto shown = labels();
    // 29 entries are "[Host]", its 26 rows, "[Diagnostics]" and its single row, "State tag
    // address".
    ASSERT_EQ(shown.size(), 29u);
    EXPECT_EQ(shown.front(), "[Host]");
    EXPECT_EQ(shown[1], "host id");
    EXPECT_EQ(shown[27], "[Diagnostics]");
    EXPECT_EQ(shown.back(), "State tag address");

    prop_row& id = *properties_page()[0]->rows[0];
    id.value = "substation";
    on_prop_changed(id);
    // The rename changes the host element's own tag name, the tree text and the data file name:
    // module new_iec_104_m and host substation give "new_iec_104_m_substation_data.xml".
    EXPECT_EQ(host.element()->value_string(), "substation");
    EXPECT_EQ(shell_.tree_items[host.item()].text, "substation");
    EXPECT_EQ(host.data_file_name(), "new_iec_104_m_substation_data.xml");

    // Both time_sync_interval rows edit the same attribute.
    prop_row& second = *properties_page()[0]->rows[24];
    ASSERT_EQ(second.label, "time sync interval");
    second.value = "15";
    on_prop_changed(second);
    EXPECT_STREQ(host.attributes()["time_sync_interval"]->value_text(), "15");
}

TEST_F(modules_test, PortPropertyPageStartsWithTheSerialGroup)
{
    auto* module = add_producer<iec_101_m>(&tree_entry_c::on_add_iec_101_m);
    ASSERT_NE(module, nullptr);
    port_101_m& port = *module->ports()[0];
    port.on_select();
    // The serial group has 11 rows after its header and the diagnostics group has 3.
    EXPECT_EQ(labels(), (std::vector<std::string>{"[Serial port]", "port id", "dev", "baud rate", "flow control",
                                                  "parity", "stop bits", "read timeout", "interleave (ms)",
                                                  "address length", "address check", "e5", "[Diagnostics]",
                                                  "Bytes sent tag addr", "Bytes recv tag addr",
                                                  "Diagn. deadband"}));
    // The dev row, rows[1], offers the two serial device choices.
    EXPECT_EQ(properties_page()[0]->rows[1]->choices, (std::vector<std::string>{"/dev/ser1", "/dev/ser2"}));
}

} // namespace

namespace {

// Deleting a whole module through the shell: its tags with consumers pass to
// placeholders, its diagnostic tags go, and the document's list lets go of it.
struct removal_case {
    // Also serves as the test instance name given by the generator at the end of the file.
    const char* name;
    // True when the module under test produces tag 101 and is loaded as plant next to a scada
    // slave; false when it serves 101 as scada next to a plant master.
    bool producer;
    const char* so_name;
    const char* text; // serves or produces tag 101, owns diagnostic tag `diagnostic`
    // The address the case's text gives to the module's diagnostic tag, checked to exist before
    // the deletion and to be gone after it.
    int diagnostic;
    // Calls the delete handler of the case's own module type on the module.
    void (*remove)(module_c&);
    // When false, the shell's config_dir is cleared before the deletion to show that deleting does
    // nothing without an open configuration.
    bool open = true;
};

// The master loaded as plant when the module under test is a slave, so tag 101 has a real
// producer.
const char* const producer_of_101 =
    "<iec_104_m><hosts><host1><data><tag addr=\"101\" input_addr=\"1\" input_comn_addr=\"1\"/></data></host1>"
    "</hosts></iec_104_m>";
// The slave loaded as scada when the module under test is a master, so tag 101 has a consumer to
// keep.
const char* const consumer_of_101 =
    "<iec_104_s><data><tag addr=\"101\" out_addr=\"1\" type=\"M_SP_NA_1\"/></data></iec_104_s>";

// Host1's state_tag registers diagnostic tag 150 beside data tag 101.
const char* const master_with_state_tag =
    "<iec_104_m><hosts><host1 state_tag=\"150\"><data><tag addr=\"101\" input_addr=\"1\" input_comn_addr=\"1\"/>"
    "</data></host1></hosts></iec_104_m>";

// The diagnostic tag comes from a different place per type: the master host's state_tag, the 101
// master port's bytes_sent_tag_addr, an entry of the 104 slave's state_tag list and the 101 slave
// port's state_tag. The last case repeats the iec_104_m one with no configuration open.
const removal_case removal_cases[] = {
    {"iec_104_m", true, "iec_104_m.so",
     master_with_state_tag,
     150, [](module_c& m) { dynamic_cast<iec_104_m&>(m).on_delete_iec_104_m(); }},
    {"iec_101_m", true, "iec_101_m.so",
     "<iec_101_m><ports><port1 bytes_sent_tag_addr=\"151\"><links><link1><data><tag addr=\"101\" input_addr=\"1\" "
     "input_comn_addr=\"1\"/></data></link1></links></port1></ports></iec_101_m>",
     151, [](module_c& m) { dynamic_cast<iec_101_m&>(m).on_delete_iec_101_m(); }},
    {"iec_104_s", false, "iec_104_s.so",
     "<iec_104_s><options state_tag=\"192.0.2.1=152\"/><data><tag addr=\"101\" out_addr=\"1\" type=\"M_SP_NA_1\"/>"
     "</data></iec_104_s>",
     152, [](module_c& m) { dynamic_cast<iec_104_s&>(m).on_delete_iec_104_s(); }},
    {"iec_101_s", false, "iec_101_s.so",
     "<iec_101_s><ports><port1 state_tag=\"153\"/></ports><data><tag addr=\"101\" out_addr=\"1\" "
     "type=\"M_SP_NA_1\"/></data></iec_101_s>",
     153, [](module_c& m) { dynamic_cast<iec_101_s&>(m).on_delete_iec_101_s(); }},
    {"no_configuration_open", true, "iec_104_m.so",
     master_with_state_tag,
     150, [](module_c& m) { dynamic_cast<iec_104_m&>(m).on_delete_iec_104_m(); }, false},
};

// The fixture is parameterised with removal_case so one test body runs for every row of
// removal_cases.
class module_removal : public modules_test, public testing::WithParamInterface<removal_case> {};

TEST_P(module_removal, DeleteReleasesTagsAndDiagnosticTagsThenDropsTheModule)
{
    const removal_case& c = GetParam();
    // A weak_ptr lets the test watch the module without keeping it alive; its expiry shows the
    // document released the module.
    std::weak_ptr<module_c> removed;
    if (c.producer) {
        removed = load("plant", c.so_name, "plant.xml", c.text);
        ASSERT_NE(load<consumer_c>("scada", "iec_104_s.so", "scada.xml", consumer_of_101), nullptr);
    } else {
        ASSERT_NE(load("plant", "iec_104_m.so", "plant.xml", producer_of_101), nullptr);
        removed = load<consumer_c>("scada", c.so_name, "scada.xml", c.text);
    }
    ASSERT_FALSE(removed.expired());
    ASSERT_TRUE(tag_exists(c.diagnostic));
    ASSERT_EQ(find_tag(101)->consumer_names(), "scada");

    if (!c.open)
        shell_.config_dir.clear();
    c.remove(*removed.lock());

    // With no configuration open, the deletion leaves the module, its diagnostic tag and tag 101's
    // producer as they were.
    if (!c.open) {
        EXPECT_FALSE(removed.expired());
        EXPECT_TRUE(tag_exists(c.diagnostic));
        EXPECT_FALSE(find_tag(101)->producer()->is_fake());
        return;
    }
    EXPECT_TRUE(removed.expired());
    // Only the partner module loaded with it remains.
    EXPECT_EQ(document_.producers.size() + document_.consumers.size(), 1u);
    EXPECT_FALSE(tag_exists(c.diagnostic));
    ASSERT_TRUE(tag_exists(101));
    // A deleted producer leaves 101 on a placeholder still consumed by scada; a deleted consumer
    // leaves 101 with the plant master and no consumers.
    if (c.producer) {
        EXPECT_TRUE(find_tag(101)->producer()->is_fake());
        EXPECT_EQ(find_tag(101)->consumer_names(), "scada");
    } else {
        EXPECT_FALSE(find_tag(101)->producer()->is_fake());
        EXPECT_EQ(find_tag(101)->consumer_names(), "");
    }
}

// Instances are named after each case's name field, e.g.
// types/module_removal.DeleteReleasesTagsAndDiagnosticTagsThenDropsTheModule/iec_104_m.
INSTANTIATE_TEST_SUITE_P(types, module_removal, testing::ValuesIn(removal_cases),
                         [](const testing::TestParamInfo<removal_case>& info) { return std::string(info.param.name); });

} // namespace
