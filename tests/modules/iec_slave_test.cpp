// The IEC 60870-5 slaves: tags made for a selected producer tag and imported
// from other modules, their checks and sorting, the 104 slave's options and
// state tags, the 101 slave's ports.
#include "modules_fixture.h"

#include <cstring>

#include "model/xml/xml_node.h"
#include "modules/iec/iec_101_s.h"
#include "modules/iec/iec_104_m.h"
#include "modules/iec/iec_104_s.h"

namespace {

// A null element prints as the empty string, so a skipped import compares equal to an expected "".
std::string printed(TiXmlElement* element)
{
    std::string text;
    if (element)
        element->print(text, 0);
    return text;
}

TEST_F(modules_test, InsertServesTheSelectedProducerTag)
{
    // The master produces pump at tag 105, which the slave already serves twice, at out_addr 7 and
    // 3.
    auto master = load("plant", "iec_104_m.so", "plant.xml",
                       "<iec_104_m><hosts><host1><data><tag name=\"pump\" addr=\"105\" input_addr=\"1\" "
                       "input_comn_addr=\"1\"/></data></host1></hosts></iec_104_m>");
    auto slave = std::dynamic_pointer_cast<iec_104_s>(
        load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                         "<iec_104_s><data><tag addr=\"105\" out_addr=\"7\" type=\"M_SP_NA_1\"/>"
                         "<tag addr=\"105\" out_addr=\"3\" type=\"M_SP_NA_1\"/></data></iec_104_s>"));
    ASSERT_NE(slave, nullptr);

    shell_.selected_tag_address = 105;
    shell_.selected_tag_name = "pump";
    // The new row takes its name and tag address from the selected producer tag. Its out_addr is
    // 8, one past the highest existing 7 rather than past 3, the last one listed. Row 1 places it
    // between the two existing rows.
    std::shared_ptr<tag_prop_c> added = slave->add_new_tag(1);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(printed(added->element()), "<tag name=\"pump\" addr=\"105\" out_addr=\"8\" type=\"M_SP_NA_1\" "
                                         "lo_range=\"0\" hi_range=\"0\" scale=\"0\" />");
    EXPECT_EQ(slave->bunch()->at_row(1), added);
    EXPECT_EQ(added->value_text(0), "plant");
    // Tag 105 now counts three consumers: one for each of the slave's three rows serving it.
    EXPECT_EQ(find_tag(105)->consumers().size(), 3u);

    // Address -1 means no producer tag is selected; no row is added, and the shell shows one
    // message box.
    shell_.selected_tag_address = -1;
    EXPECT_EQ(slave->add_new_tag(0), nullptr);
    EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"Producer's tag (data source) must be selected"}));
}

TEST_F(modules_test, SlaveTagForAnAddressNoProducerKeepsGetsAPlaceholder)
{
    auto* slave = add_consumer<iec_101_s>(&tree_entry_c::on_add_iec_101_s);
    ASSERT_NE(slave, nullptr);
    // On a new slave with no tags, out_addr starts at 1; no producer keeps tag 500, so the tag is
    // registered on a placeholder.
    std::shared_ptr<tag_prop_c> added = slave->add_named_tag(500, -1, "spare");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->value_text(3), "1");
    EXPECT_TRUE(find_tag(500)->producer()->is_fake());
}

// A foreign tag element and the element a 104 slave writes when it imports it; an empty expected
// text means nothing is added.
struct slave_import_case {
    const char* label;
    const char* foreign;
    const char* expected; // the tag element as saved; "" when skipped
};

// Traced through the rows: input_addr becomes out_addr and COMMAND becomes type. A Modbus float
// and an unknown type both become M_ME_TF_1, and an OPC UA Boolean becomes M_SP_TB_1. An IEC type
// and a deadband are kept. A missing out_addr becomes -1, a missing name "name", and an empty name
// takes node_id.
const slave_import_case slave_imports[] = {
    {"master command tag", "<tag addr=\"107\" name=\"valve\" input_addr=\"33\" input_comn_addr=\"1\" COMMAND=\"C_SC_NA_1\"/>",
     "<tag name=\"valve\" addr=\"107\" out_addr=\"33\" type=\"C_SC_NA_1\" lo_range=\"\" hi_range=\"\" scale=\"\" "
     "deadband=\"\" />"},
    {"master monitor tag", "<tag addr=\"107\" name=\"v\" input_addr=\"2\" COMMAND=\"\"/>",
     "<tag name=\"v\" addr=\"107\" out_addr=\"2\" type=\"\" lo_range=\"\" hi_range=\"\" scale=\"\" deadband=\"\" />"},
    {"Modbus float", "<tag addr=\"108\" name=\"flow\" type=\"float\" lo_range=\"0\" hi_range=\"100\" scale=\"1\"/>",
     "<tag name=\"flow\" addr=\"108\" out_addr=\"-1\" type=\"M_ME_TF_1\" lo_range=\"0\" hi_range=\"100\" "
     "scale=\"1\" deadband=\"\" />"},
    {"IEC type kept", "<tag addr=\"108\" name=\"x\" out_addr=\"12\" type=\"M_DP_TB_1\" deadband=\"0.5\"/>",
     "<tag name=\"x\" addr=\"108\" out_addr=\"12\" type=\"M_DP_TB_1\" lo_range=\"\" hi_range=\"\" scale=\"\" "
     "deadband=\"0.5\" />"},
    {"unknown type", "<tag addr=\"108\" type=\"CX_XX_NA1\"/>",
     "<tag name=\"name\" addr=\"108\" out_addr=\"-1\" type=\"M_ME_TF_1\" lo_range=\"\" hi_range=\"\" scale=\"\" "
     "deadband=\"\" />"},
    {"OPC UA server tag", "<tag addr=\"109\" node_id=\"ns=2;s=t\" ua_type=\"Boolean\"/>",
     "<tag name=\"name\" addr=\"109\" out_addr=\"-1\" type=\"M_SP_TB_1\" lo_range=\"\" hi_range=\"\" scale=\"\" "
     "deadband=\"\" />"},
    {"empty name takes node_id", "<tag addr=\"109\" name=\"\" node_id=\"n1\"/>",
     "<tag name=\"n1\" addr=\"109\" out_addr=\"-1\" type=\"\" lo_range=\"\" hi_range=\"\" scale=\"\" "
     "deadband=\"\" />"},
    {"no address", "<tag name=\"x\" out_addr=\"1\" type=\"M_SP_NA_1\"/>", ""},
};

TEST_F(modules_test, ImportedSlaveTagsGatherTheirFields)
{
    for (const slave_import_case& c : slave_imports) {
        SCOPED_TRACE(c.label);
        auto* slave = add_consumer<iec_104_s>(&tree_entry_c::on_add_iec_104_s);
        ASSERT_NE(slave, nullptr);
        TiXmlDocument foreign;
        ASSERT_TRUE(foreign.parse_memory(c.foreign, std::strlen(c.foreign)));
        // Each case imports into a newly added slave, which is deleted after the checks, so its
        // data holds at most the one imported tag.
        slave->import_tag(*foreign.first_child_element());
        TiXmlElement* tag = slave->document().find_element("iec_104_s.data")->first_child_element();
        EXPECT_EQ(printed(tag), c.expected);
        // A non-empty expected text means exactly one row; a skipped import means none.
        EXPECT_EQ(slave->bunch()->tag_count(), *c.expected ? 1 : 0);
        slave->on_delete_iec_104_s();
    }
}

TEST_F(modules_test, SlaveTagEditsRefuseDuplicatedOutAddr)
{
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><data><tag addr=\"1\" out_addr=\"7\" type=\"M_SP_NA_1\"/>"
                                  "<tag addr=\"2\" out_addr=\"8\" type=\"M_SP_NA_1\"/></data></iec_104_s>");
    ASSERT_NE(slave, nullptr);
    tag_prop_c& row = *slave->bunch()->tag_list[0];
    std::string message;
    // Column 3 is out_addr; 8 belongs to the other tag, so it is refused with a message.
    EXPECT_FALSE(row.validate(3, "8", message));
    EXPECT_EQ(message, "duplicated out_addr");
    message.clear();
    // "08" is a different text from "8" and is accepted; "7" is the row's own value.
    EXPECT_TRUE(row.validate(3, "08", message));
    EXPECT_TRUE(row.validate(3, "7", message));
    EXPECT_TRUE(row.validate(4, "M_ME_NC_1", message));
    EXPECT_TRUE(row.validate(8, "1", message));
    // Column 9 refuses the edit without setting any message, as the emptied message shows.
    EXPECT_FALSE(row.validate(9, "x", message));
    EXPECT_EQ(message, "");
}

TEST_F(modules_test, SlaveTagWithoutMandatoryAttributesIsReported)
{
    // Tag 1 lacks out_addr and tag 2 lacks type; neither is loaded, and each is reported once.
    auto slave = load<consumer_c>("scada", "iec_101_s.so", "scada.xml",
                                  "<iec_101_s><data><tag addr=\"1\" type=\"M_SP_NA_1\"/><tag addr=\"2\" out_addr=\"3\"/>"
                                  "</data></iec_101_s>");
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->bunch()->tag_count(), 0);
    int reported = 0;
    for (const auto& line : shell_.errors)
        reported += line == "iec_101_s.data addr 1 attribute \"out_addr\" is mandatory" ||
                    line == "iec_101_s.data addr 2 attribute \"type\" is mandatory";
    EXPECT_EQ(reported, 2);
}

TEST_F(modules_test, SlaveTagsSortByOutAddrAsNumbersAndTypeAsText)
{
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><data><tag addr=\"1\" out_addr=\"10\" type=\"M_SP_NA_1\"/>"
                                  "<tag addr=\"2\" out_addr=\"9\" type=\"C_SC_NA_1\"/>"
                                  "<tag addr=\"3\" out_addr=\"100\" type=\"M_ME_NC_1\"/></data></iec_104_s>");
    ASSERT_NE(slave, nullptr);
    // Numeric order gives 9, 10, 100 where text order would give 10, 100, 9.
    ASSERT_TRUE(slave->sort_tags(3, true));
    EXPECT_EQ(column(*slave->bunch(), 3), (std::vector<std::string>{"9", "10", "100"}));
    // Type sorts as text, so C_SC_NA_1 comes before both M_ types.
    ASSERT_TRUE(slave->sort_tags(4, true));
    EXPECT_EQ(column(*slave->bunch(), 4), (std::vector<std::string>{"C_SC_NA_1", "M_ME_NC_1", "M_SP_NA_1"}));
    // Column 5 is not sortable, so sorting on it is refused.
    EXPECT_FALSE(slave->sort_tags(5, true));
}

TEST_F(modules_test, StateTagListRegistersOneDiagnosticTagPerClient)
{
    auto slave = std::dynamic_pointer_cast<iec_104_s>(
        load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                         "<iec_104_s><options state_tag=\"192.0.2.9=202, 192.0.2.1:2404 = 201\"/><data/></iec_104_s>"));
    ASSERT_NE(slave, nullptr);
    tag_prop_bunch_c& diagnostics = *nodes_->gateway->diagnostics().bunch();
    ASSERT_EQ(diagnostics.tag_count(), 2);
    // The entry listed second, tag 201, is row 0. Its label joins the module name, the client text
    // before "=" with the spaces trimmed, and "state_tag".
    EXPECT_EQ(diagnostics.tag_list[0]->value_text(1), "scada 192.0.2.1:2404 state_tag");
    EXPECT_EQ(diagnostics.tag_list[0]->value_text(2), "201");
    EXPECT_EQ(diagnostics.tag_list[1]->value_text(1), "scada 192.0.2.9 state_tag");
    EXPECT_EQ(diagnostics.tag_list[0]->value_text(0), "scada");
    // The missing options were created with the loading defaults.
    EXPECT_STREQ(slave->options()["K"]->value_text(), "10");
    EXPECT_STREQ(slave->options()["T1"]->value_text(), "30");
    EXPECT_STREQ(slave->options()["trusted_ip"]->value_text(), "192.168.1.1");
}

TEST_F(modules_test, SlaveReloadDropsTheRowsOfTheReplacedDocument)
{
    auto slave = std::dynamic_pointer_cast<iec_104_s>(
        load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                         "<iec_104_s><data><tag addr=\"300\" out_addr=\"1\" type=\"M_SP_NA_1\"/></data></iec_104_s>"));
    ASSERT_NE(slave, nullptr);
    folder_.write("scada.xml", "<iec_104_s><data><tag addr=\"301\" out_addr=\"1\" type=\"M_SP_NA_1\"/>"
                               "<tag addr=\"302\" out_addr=\"2\" type=\"M_SP_NA_1\"/></data></iec_104_s>");
    // The file on disk was replaced after the load, so reloading replaces the rows: tag 300 loses
    // its consumer and tags 301 and 302 gain scada.
    slave->reload_config();
    ASSERT_EQ(slave->bunch()->tag_count(), 2);
    EXPECT_EQ(slave->bunch()->tag_list[0]->value_text(2), "301");
    EXPECT_TRUE(find_tag(300)->consumers().empty());
    EXPECT_EQ(find_tag(301)->consumer_names(), "scada");
}

TEST_F(modules_test, EmptyStateTagListRegistersNothing)
{
    // An empty state_tag list registers no diagnostic tag.
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><options state_tag=\"\"/><data/></iec_104_s>");
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(nodes_->gateway->diagnostics().bunch()->tag_count(), 0);
}

TEST_F(modules_test, Iec104SlavePropertyPageEndsWithTheStateTagList)
{
    auto* slave = add_consumer<iec_104_s>(&tree_entry_c::on_add_iec_104_s);
    ASSERT_NE(slave, nullptr);
    slave->on_select();
    std::vector<std::string> groups;
    for (const auto& group : properties_page())
        groups.push_back(group->name);
    EXPECT_EQ(groups,
              (std::vector<std::string>{"Name & Type", "Config file", "Parameters", "Log", "Options", "Diagnostics"}));
    // The Options group holds 30 rows; row 14 is the timesync behavior choice, whose first choice
    // is empty.
    EXPECT_EQ(properties_page()[4]->rows.size(), 30u);
    const prop_row& timesync = *properties_page()[4]->rows[14];
    EXPECT_EQ(timesync.label, "Timesync behavior");
    EXPECT_EQ(timesync.choices, (std::vector<std::string>{"", "do", "pass", "dopass"}));
    // The Diagnostics group starts with the state tag address row.
    EXPECT_EQ(properties_page()[5]->rows[0]->label, "State tag address");
}

TEST_F(modules_test, Iec101SlavePortsAreAddedAndDeletedWithoutTouchingTags)
{
    auto slave = std::dynamic_pointer_cast<iec_101_s>(
        load<consumer_c>("line", "iec_101_s.so", "line.xml",
                         "<iec_101_s><ports><port1/><port3/></ports><data><tag addr=\"1\" out_addr=\"1\" "
                         "type=\"M_SP_NA_1\"/></data></iec_101_s>"));
    ASSERT_NE(slave, nullptr);
    // A loaded 101 slave port gets read_timeout 4500 by default, where a 101 master port gets
    // 6000.
    EXPECT_STREQ(slave->ports()[0]->info().settings["read_timeout"]->value_text(), "4500");
    slave->on_add_port_iec_101_s();
    ASSERT_EQ(slave->ports().size(), 3u);
    EXPECT_EQ(*slave->ports()[2]->name(), "port2");
    slave->on_add_port_iec_101_s();
    // Port1 and port3 are loaded, so the first addition fills the gap as port2 and the second
    // takes port4; both are appended at the end.
    EXPECT_EQ(names_of(slave->ports()), (std::vector<std::string>{"port1", "port3", "port2", "port4"}));
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();

    // Deleting port1 removes its element and leaves the slave's one tag untouched, since the
    // slave's tags sit in its data element, not in a port.
    slave->ports()[0]->on_delete_port_iec_101_s();
    EXPECT_EQ(slave->ports().size(), 3u);
    EXPECT_EQ(slave->bunch()->tag_count(), 1);
    EXPECT_EQ(slave->document().find_element("iec_101_s.ports.port1"), nullptr);
}

TEST_F(modules_test, Iec101SlavePortChoiceListsDifferFromThe104Slave)
{
    auto* slave = add_consumer<iec_101_s>(&tree_entry_c::on_add_iec_101_s);
    ASSERT_NE(slave, nullptr);
    slave->ports()[0]->on_select();
    const auto& rows = properties_page()[0]->rows;
    // Looks up a row of the port's first group by label and returns null when no row has it; only
    // "time sync" is checked for null before use.
    auto row = [&](const std::string& label) -> const prop_row* {
        for (const auto& r : rows)
            if (r->label == label)
                return r.get();
        return nullptr;
    };
    ASSERT_NE(row("time sync"), nullptr);
    EXPECT_EQ(row("time sync")->choices.front(), "pass");
    EXPECT_EQ(row("answer command mode")->choices.front(), "CONF");
    EXPECT_EQ(properties_page()[1]->name, "Diagnostics");
    // The 101 slave port's Diagnostics group holds 4 rows.
    EXPECT_EQ(properties_page()[1]->rows.size(), 4u);
}

} // namespace
