// The Modbus slaves: options and state tags of the TCP slave, ports of the
// RTU slave, the parameters element, and tags added for producer tags.
#include "modules_fixture.h"

#include "model/xml/xml_node.h"
#include "modules/gateway/corlex_m.h"
#include "modules/modbus/modbus_rtu_s.h"
#include "modules/modbus/modbus_tcp_s.h"

namespace {

TEST_F(modules_test, ModbusTcpSlaveRegistersOneStateTagPerClient)
{
    // The module is loaded under the name "scada", and the cast gives access to options(); a null
    // result fails the test. The state_tag text is a comma-separated list of "client=address"
    // pairs, where the client may carry a ":port" and "=" may have spaces around it.
    auto slave = std::dynamic_pointer_cast<modbus_tcp_s>(load<consumer_c>(
        "scada", "modbus_tcp_s.so", "scada.xml",
        "<modbus_tcp_s><options state_tag=\"192.0.2.9=202, 192.0.2.1:502 = 201\"/><data/></modbus_tcp_s>"));
    ASSERT_NE(slave, nullptr);
    // The state tags are counted on the gateway's diagnostics bunch, not on the slave's own bunch.
    tag_prop_bunch_c& diagnostics = *nodes_->gateway->diagnostics().bunch();
    // Each pair in state_tag registers one tag, so two pairs give two tags. Column 1 is "<module
    // name> <client> state_tag" and column 2 is the address. The 201 entry comes first here even
    // though it is written second.
    ASSERT_EQ(diagnostics.tag_count(), 2);
    EXPECT_EQ(diagnostics.tag_list[0]->value_text(1), "scada 192.0.2.1:502 state_tag");
    EXPECT_EQ(diagnostics.tag_list[0]->value_text(2), "201");
    EXPECT_EQ(diagnostics.tag_list[1]->value_text(1), "scada 192.0.2.9 state_tag");
    EXPECT_EQ(diagnostics.tag_list[1]->value_text(2), "202");
    // The options the file lacked were created with their defaults.
    EXPECT_STREQ(slave->options()["port"]->value_text(), "502");
    EXPECT_STREQ(slave->options()["trusted_ip"]->value_text(), "127.0.0.1");
    EXPECT_STREQ(slave->options()["sm_ui16"]->value_text(), "10");
    EXPECT_STREQ(slave->options()["sm_ui64"]->value_text(), "10325476");
    // The four defaults checked above are only part of the option set: 12 options exist once the
    // missing ones are filled in.
    EXPECT_EQ(slave->options().size(), 12u);
}

TEST_F(modules_test, ModbusTcpSlaveWithoutStateTagsRegistersNothing)
{
    // There are two cases: a state_tag attribute with empty text, and no options element at all.
    for (const char* options : {"<options state_tag=\"\"/>", ""}) {
        auto slave = load<consumer_c>("scada", "modbus_tcp_s.so", "scada.xml",
                                      std::string("<modbus_tcp_s>") + options + "<data/></modbus_tcp_s>");
        ASSERT_NE(slave, nullptr) << options;
        EXPECT_EQ(nodes_->gateway->diagnostics().bunch()->tag_count(), 0) << options;
        // Even with no options element in the file, the dotted path modbus_tcp_s.options.state_tag
        // is found afterwards and holds empty text.
        EXPECT_STREQ(slave->document().find_attribute("modbus_tcp_s.options.state_tag")->value_text(), "");
    }
}

// The Modbus slaves get a parameters element only when a new module's file
// name is set (reload), never from the template or from loading.
struct parameters_case {
    // Both the element name of the module and the stem of its .so file.
    const char* type;
    // The tree command that adds a module of this type.
    void (tree_entry_c::*add)();
};

const parameters_case parameters_cases[] = {
    {"modbus_tcp_s", &tree_entry_c::on_add_modbus_tcp_s},
    {"modbus_rtu_s", &tree_entry_c::on_add_modbus_rtu_s},
};

class slave_parameters : public modules_test, public testing::WithParamInterface<parameters_case> {};

TEST_P(slave_parameters, AppearOnlyAfterReload)
{
    const parameters_case& c = GetParam();
    const std::string type = c.type;
    // A slave added through the tree command has neither a parameters element nor a
    // max_queue_size.
    auto* slave = add_consumer<mb_s>(c.add);
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->document().find_element(type + ".parameters"), nullptr);
    EXPECT_EQ(slave->max_queue_size(), nullptr);

    // Loading the new-module template into a fresh module adds no parameters element either.
    auto loaded = load<consumer_c>("plant", type + ".so", "plant.xml", accepted_file(type + ".new_module.xml"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->document().find_element(type + ".parameters"), nullptr);

    // The parameters element appears only here, after the file name is set and the config is
    // reloaded. Its max_queue_size is "10000".
    folder_.write("other.xml", accepted_file(type + ".new_module.xml"));
    slave->set_config_file("configs/other.xml");
    slave->reload_config();
    TiXmlAttribute* queue = slave->document().find_attribute(type + ".parameters.max_queue_size");
    ASSERT_NE(queue, nullptr);
    EXPECT_STREQ(queue->value_text(), "10000");

    // No "Parameters" group either way.
    selected_entry = slave;
    // on_select fills the properties page. No group on it may be named "Parameters", even after
    // the reload has added the element.
    slave->on_select();
    for (const auto& group : properties_page())
        EXPECT_NE(group->name, "Parameters");
}

// The name generator uses the type, so each instance is named after modbus_tcp_s or modbus_rtu_s.
INSTANTIATE_TEST_SUITE_P(modbus, slave_parameters, testing::ValuesIn(parameters_cases),
                         [](const testing::TestParamInfo<parameters_case>& info) { return std::string(info.param.type); });

TEST_F(modules_test, ModbusTcpSlavePageHasOptionsThenDiagnosticsThenLog)
{
    auto* slave = add_consumer<modbus_tcp_s>(&tree_entry_c::on_add_modbus_tcp_s);
    ASSERT_NE(slave, nullptr);
    selected_entry = slave;
    slave->on_select();
    std::vector<std::string> groups;
    for (const auto& group : properties_page())
        groups.push_back(group->name);
    ASSERT_GE(groups.size(), 3u);
    // Only the last three groups are taken, because the page may show other groups before them.
    const std::vector<std::string> last(groups.end() - 3, groups.end());
    EXPECT_EQ(last[0], "Options");
    EXPECT_EQ(last[1], "Diagnostics");
    // The Options group, which is three from the end, shows 11 rows.
    EXPECT_EQ(properties_page()[groups.size() - 3]->rows.size(), 11u);
}

// ---- RTU slave ports

TEST_F(modules_test, ModbusRtuSlaveAddPortTakesItsTextAndTheDefaults)
{
    // A new RTU slave starts with port1, so one add gives port2.
    auto* slave = add_consumer<modbus_rtu_s>(&tree_entry_c::on_add_modbus_rtu_s);
    ASSERT_NE(slave, nullptr);
    slave->on_add_port_modbus_rtu_s();
    ASSERT_EQ(names_of(slave->ports()), (std::vector<std::string>{"port1", "port2"}));
    // Port attributes hold the serial and TCP defaults, with sm_float left empty. Parity is not an
    // attribute: it is kept in info().settings.
    const attribute_set& port2 = slave->ports()[1]->attributes();
    EXPECT_STREQ(port2["read_timeout"]->value_text(), "5000");
    EXPECT_STREQ(port2["address"]->value_text(), "1");
    EXPECT_STREQ(port2["interleave_ms"]->value_text(), "0");
    EXPECT_STREQ(port2["tcp_port"]->value_text(), "501");
    EXPECT_STREQ(port2["type"]->value_text(), "serial");
    EXPECT_STREQ(port2["sm_float"]->value_text(), "");
    EXPECT_STREQ(slave->ports()[1]->info().settings["parity"]->value_text(), "even");
    // The consumer tree shows one child per port, in the same order as ports().
    EXPECT_EQ(children(tree_side::consumer, slave->item()), (std::vector<std::string>{"port1", "port2"}));

    slave->on_add_port_modbus_rtu_s();
    slave->on_add_port_modbus_rtu_s();
    EXPECT_EQ(names_of(slave->ports()), (std::vector<std::string>{"port1", "port2", "port3", "port4"}));
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();

    // Deleting port1 removes it from both the list and the document. The remaining ports keep
    // their names and are not renumbered.
    slave->ports()[0]->on_delete_port_modbus_rtu_s();
    EXPECT_EQ(names_of(slave->ports()), (std::vector<std::string>{"port2", "port3", "port4"}));
    EXPECT_EQ(slave->document().find_element("modbus_rtu_s.ports.port1"), nullptr);
}

TEST_F(modules_test, ModbusRtuSlavePortDiagnosticAddresses)
{
    // port1 sets a valid state_tag of 150 and a bytes_sent_tag_addr of 50, which is refused.
    auto slave = std::dynamic_pointer_cast<modbus_rtu_s>(
        load<consumer_c>("rtu", "modbus_rtu_s.so", "rtu.xml",
                         "<modbus_rtu_s><ports><port1 state_tag=\"150\" bytes_sent_tag_addr=\"50\"/></ports>"
                         "<data/></modbus_rtu_s>"));
    ASSERT_NE(slave, nullptr);
    ASSERT_TRUE(tag_exists(150));
    // Tag 150 is registered with the module name "rtu" as its producer text. Tag 50 is not
    // registered, and the refusal is reported exactly once.
    EXPECT_EQ(find_tag(150)->producer()->value_text(0), "rtu");
    EXPECT_FALSE(tag_exists(50));
    int reported = 0;
    for (const auto& line : shell_.errors)
        reported += line == "diagn tag bytes_sent_tag_addr has wrong address 50";
    EXPECT_EQ(reported, 1);
    // The "type" row offers tcp first.
    selected_entry = slave->ports()[0].get();
    slave->ports()[0]->on_select();
    std::vector<std::string> groups;
    for (const auto& group : properties_page())
        groups.push_back(group->name);
    EXPECT_EQ(groups, (std::vector<std::string>{"Serial port", "Over tcp params", "Diagnostics"}));
    // Row 9 of the first group ("Serial port") is the type row, and its choices list tcp before
    // serial.
    prop_row& type = *properties_page()[0]->rows[9];
    ASSERT_EQ(type.label, "type");
    EXPECT_EQ(type.choices, (std::vector<std::string>{"tcp", "serial"}));
}

// ---- slave tags added for the producer grid's tag

TEST_F(modules_test, ModbusSlaveInsertServesTheSelectedProducerTag)
{
    auto* slave = add_consumer<modbus_tcp_s>(&tree_entry_c::on_add_modbus_tcp_s);
    ASSERT_NE(slave, nullptr);
    // With no producer tag selected, Insert adds nothing. It shows exactly one message box and
    // leaves the bunch empty.
    EXPECT_EQ(slave->add_new_tag(-1), nullptr);
    EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"Producer's tag (data source) must be selected"}));
    EXPECT_EQ(slave->bunch()->tag_count(), 0);

    shell_.selected_tag_address = 7;
    // The selected tag's name contains quotes and angle brackets, and it is kept whole in column
    // 1.
    shell_.selected_tag_name = "flow \"A\" <1>";
    std::shared_ptr<tag_prop_c> first = slave->add_new_tag(-1);
    ASSERT_NE(first, nullptr);
    // The columns are: 1 name, 2 address of the producer tag, 3 type (defaults to float), 4 func,
    // 5 location, 6 write.
    EXPECT_EQ(first->value_text(1), "flow \"A\" <1>");
    EXPECT_EQ(first->value_text(2), "7");
    EXPECT_EQ(first->value_text(3), "float");
    EXPECT_EQ(first->value_text(4), "holding_registers");
    EXPECT_EQ(first->value_text(5), "0");
    EXPECT_EQ(first->value_text(6), "1");
    // The first tag's location is raised to 4. The next inserted tag then gets 4 + 2 = 6, two
    // registers past the highest location.
    first->attribute(5)->set_value_text("4");
    std::shared_ptr<tag_prop_c> second = slave->add_new_tag(0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->value_text(5), "6");
    // Passing row 0 puts the second tag at the top of the bunch.
    EXPECT_EQ(slave->bunch()->at_row(0), second);
}

TEST_F(modules_test, ModbusSlaveWithoutDataElementInsertsNothing)
{
    // With no data element there is nowhere to add a tag. Insert returns null even with a tag
    // selected, and shows no message box.
    auto slave = load<consumer_c>("scada", "modbus_tcp_s.so", "scada.xml", "<modbus_tcp_s/>");
    ASSERT_NE(slave, nullptr);
    shell_.selected_tag_address = 7;
    EXPECT_EQ(slave->add_new_tag(-1), nullptr);
    EXPECT_TRUE(shell_.message_boxes.empty());
}

} // namespace
