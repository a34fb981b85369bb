// The Modbus masters: hosts, ports and devices added, named, numbered and
// deleted, what their tags' consumers keep when they go, and the menus of
// every Modbus node; and Add on a full list, for every family.
#include "modules_fixture.h"

#include "model/xml/xml_node.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_101_s.h"
#include "modules/iec/iec_104_m.h"
#include "modules/modbus/modbus_rtu_m.h"
#include "modules/modbus/modbus_rtu_s.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/modbus/modbus_tcp_s.h"
#include "modules/profibus/profibus_m.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"

namespace {

// An attribute of the element at the dotted path before its last name (bound
// attributes are on the element, not yet in the path index).
std::string attribute_of(simp_xpath_c& document, const std::string& path)
{
    // The path is split at its last dot. "modbus_tcp_m.hosts.host2.port" becomes the element path
    // "modbus_tcp_m.hosts.host2" and the attribute "port". A missing element or attribute gives
    // "(none)", so an attribute that is present but empty still reads as "".
    TiXmlElement* element = document.find_element(path.substr(0, path.rfind('.')));
    TiXmlAttribute* attribute = element ? element->find_attribute(path.substr(path.rfind('.') + 1)) : nullptr;
    return attribute ? attribute->value_text() : "(none)";
}

// ---- TCP master hosts

TEST_F(modules_test, ModbusAddHostTakesTheFirstFreeNameAndUnit)
{
    // The names host1, host3 and host4 are taken, with unit ids 1, 2 and empty. So the first free
    // name is host2, and the first free unit id is 3.
    auto module = std::dynamic_pointer_cast<modbus_tcp_m>(
        load("plant", "modbus_tcp_m.so", "plant.xml",
             "<modbus_tcp_m><hosts><host1 unit_id=\"1\"><data/></host1><host3 unit_id=\"2\"><data/></host3>"
             "<host4 unit_id=\"\"><data/></host4></hosts></modbus_tcp_m>"));
    ASSERT_NE(module, nullptr);
    module->on_add_host_modbus_tcp();
    // The new host is appended at the end of the list, not placed in name order.
    EXPECT_EQ(names_of(module->hosts()), (std::vector<std::string>{"host1", "host3", "host4", "host2"}));
    simp_xpath_c& doc = module->document();
    // The empty unit id counts as 0 and blocks no number.
    EXPECT_EQ(attribute_of(doc, "modbus_tcp_m.hosts.host2.unit_id"), "3");
    // Port 502 and idle_pause 300 are values the added host is expected to carry.
    EXPECT_EQ(attribute_of(doc, "modbus_tcp_m.hosts.host2.port"), "502");
    EXPECT_EQ(attribute_of(doc, "modbus_tcp_m.hosts.host2.idle_pause"), "300");
    // What the added text lacks is bound empty, unlike the template's host1.
    for (const char* name : {"connection_interval", "max_pdu_discretes", "state_tag", "serialize_mode", "sm_double"})
        EXPECT_EQ(attribute_of(doc, std::string("modbus_tcp_m.hosts.host2.") + name), "") << name;
    // The new host needs its data element, or it could not take tags.
    EXPECT_NE(doc.find_element("modbus_tcp_m.hosts.host2.data"), nullptr);
    // The shell's last selection must be the new host's tree item, so the added host ends up
    // selected.
    EXPECT_EQ(shell_.selected_items.back().second, module->hosts().back()->item());
    // gtest builds the streamed message only when the check fails, so front() is read only when
    // errors is non-empty.
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
}

TEST_F(modules_test, ModbusAddHostWithoutAHostsElementDoesNothing)
{
    auto module = std::dynamic_pointer_cast<modbus_tcp_m>(
        load("plant", "modbus_tcp_m.so", "plant.xml", "<modbus_tcp_m><log level=\"info\"/></modbus_tcp_m>"));
    ASSERT_NE(module, nullptr);
    // The error count is compared against the count before the add, so only errors raised by the
    // add itself matter.
    const std::size_t errors = shell_.errors.size();
    module->on_add_host_modbus_tcp();
    EXPECT_TRUE(module->hosts().empty());
    EXPECT_EQ(shell_.errors.size(), errors);
    EXPECT_TRUE(shell_.message_boxes.empty());
}

// ---- RTU master ports and devices

TEST_F(modules_test, ModbusRtuAddPortKeepsItsTextAndBuildsDev1)
{
    // port1 and port3 are loaded, which leaves port2 as the first free name.
    auto module = std::dynamic_pointer_cast<modbus_rtu_m>(
        load("line", "modbus_rtu_m.so", "line.xml",
             "<modbus_rtu_m><ports><port1><devices/></port1><port3><devices/></port3></ports></modbus_rtu_m>"));
    ASSERT_NE(module, nullptr);
    // The module is put into the producer tree first, so its items exist and children() below can
    // list the new port's devices.
    module->insert_into_producer_tree(nodes_->producers->item());
    module->on_add_port_modbus_rtu_m();
    // This is an ASSERT because the lines below index ports()[2].
    ASSERT_EQ(names_of(module->ports()), (std::vector<std::string>{"port1", "port3", "port2"}));
    simp_xpath_c& doc = module->document();
    // A loaded port without interleave_ms gets 300; the added one keeps its 100.
    EXPECT_EQ(attribute_of(doc, "modbus_rtu_m.ports.port1.interleave_ms"), "300");
    EXPECT_EQ(attribute_of(doc, "modbus_rtu_m.ports.port2.interleave_ms"), "100");
    EXPECT_EQ(attribute_of(doc, "modbus_rtu_m.ports.port2.read_timeout"), "5000");
    EXPECT_EQ(attribute_of(doc, "modbus_rtu_m.ports.port2.address_length"), "1");
    // An empty string here means the attribute is present but empty, which is distinct from
    // "(none)".
    EXPECT_EQ(attribute_of(doc, "modbus_rtu_m.ports.port2.ip_address"), "");
    EXPECT_EQ(attribute_of(doc, "modbus_rtu_m.ports.port2.tcp_port"), "501");
    // Index 2 is port2, because the add appends after port1 and port3.
    port_mb_rtu_m& port2 = *module->ports()[2];
    ASSERT_EQ(names_of(port2.devices()), (std::vector<std::string>{"dev1"}));
    EXPECT_STREQ(port2.devices()[0]->attributes()["cycle_ms"]->value_text(), "100");
    EXPECT_EQ(children(tree_side::producer, port2.item()), (std::vector<std::string>{"dev1"}));
    EXPECT_EQ(shell_.selected_items.back().second, port2.item());

    // With port1 to port3 now taken, the second add takes one above the highest, port4.
    module->on_add_port_modbus_rtu_m();
    EXPECT_EQ(names_of(module->ports()), (std::vector<std::string>{"port1", "port3", "port2", "port4"}));
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
}

TEST_F(modules_test, ModbusRtuAddDeviceTakesTheFirstFreeNameAndAddress)
{
    // dev1 and dev3 hold addresses 1 and 2, so the add fills the name gap dev2 and takes address
    // 3.
    auto module = std::dynamic_pointer_cast<modbus_rtu_m>(
        load("line", "modbus_rtu_m.so", "line.xml",
             "<modbus_rtu_m><ports><port1><devices><dev1 address=\"1\"><data/></dev1>"
             "<dev3 address=\"2\"><data/></dev3></devices></port1></ports></modbus_rtu_m>"));
    ASSERT_NE(module, nullptr);
    port_mb_rtu_m& port = *module->ports()[0];
    port.on_add_device_modbus_rtu();
    ASSERT_EQ(names_of(port.devices()), (std::vector<std::string>{"dev1", "dev3", "dev2"}));
    dev_mb_rtu_m& added = *port.devices()[2];
    EXPECT_STREQ(added.attributes()["address"]->value_text(), "3");
    EXPECT_STREQ(added.attributes()["func8"]->value_text(), "0");
    EXPECT_STREQ(added.attributes()["utc_when_time_unknown"]->value_text(), "1");
    EXPECT_STREQ(added.attributes()["sm_i32"]->value_text(), "1032");
    // The data file name joins the module name "line", the port name and the device name.
    EXPECT_EQ(added.data_file_name(), "line_port1_dev2_data.xml");
    // Its data element takes tags at once.
    std::shared_ptr<tag_prop_c> tag = added.add_new_tag(-1);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->value_text(5), "1");
}

TEST_F(modules_test, ModbusRtuPortPageShowsItsThreeGroups)
{
    // A module added this way comes with at least one port and one device, which the tests below
    // index without checking.
    auto* module = add_producer<modbus_rtu_m>(&tree_entry_c::on_add_modbus_rtu_m);
    ASSERT_NE(module, nullptr);
    port_mb_rtu_m& port = *module->ports()[0];
    // The page is read for the selected entry, so the port is selected before on_select builds it.
    selected_entry = &port;
    port.on_select();
    std::vector<std::string> groups;
    for (const auto& group : properties_page())
        groups.push_back(group->name);
    EXPECT_EQ(groups, (std::vector<std::string>{"Serial port", "RTU over TCP", "Diagnostics"}));
    // The six serial rows, then the port's own four.
    ASSERT_EQ(properties_page()[0]->rows.size(), 10u);
    // Row 6 is the first of the port's own rows. It shows 1000 for the port that came with the
    // module, unlike the 300 and 100 seen on the loaded and added ports above.
    EXPECT_EQ(properties_page()[0]->rows[6]->label, "interleave pause (ms)");
    EXPECT_EQ(properties_page()[0]->rows[6]->value, "1000");
    EXPECT_EQ(properties_page()[1]->rows[0]->label, "IP address");
}

TEST_F(modules_test, ModbusDeviceRenamedThroughDeviceIdChangesItsDataFileName)
{
    auto* module = add_producer<modbus_rtu_m>(&tree_entry_c::on_add_modbus_rtu_m);
    ASSERT_NE(module, nullptr);
    dev_mb_rtu_m& device = *module->ports()[0]->devices()[0];
    EXPECT_EQ(device.data_file_name(), "new_modbus_rtu_m_port1_dev1_data.xml");
    selected_entry = &device;
    device.on_select();
    prop_row& id = *properties_page()[0]->rows[0];
    ASSERT_EQ(id.label, "Device id");
    id.value = "meter";
    // Applying the edited "Device id" row renames the device, and its data file name follows the
    // new name.
    on_prop_changed(id);
    EXPECT_EQ(*device.name(), "meter");
    EXPECT_EQ(device.data_file_name(), "new_modbus_rtu_m_port1_meter_data.xml");
}

// ---- deleting entries whose tags have consumers

struct delete_case {
    const char* label;
    const char* so_name;
    const char* file;
    // Deletes the first host, device or port of the loaded master.
    std::function<void(module_c&)> remove;
    std::vector<int> gone;  // unconsumed tags of the removed entry
    std::vector<int> stays; // tags of other entries
};

// host1 holds tags 101 and 102, and host2 holds 103. Deleting host1 takes 102 away, but 101 is
// consumed by the slave.
const char* const tcp_master_file =
    "<modbus_tcp_m><hosts>"
    "<host1><data><tag addr=\"101\" modbus_location=\"1\" func=\"coils\" type=\"bool\" write=\"0\"/>"
    "<tag addr=\"102\" modbus_location=\"2\" func=\"coils\" type=\"bool\" write=\"0\"/></data></host1>"
    "<host2><data><tag addr=\"103\" modbus_location=\"1\" func=\"coils\" type=\"bool\" write=\"0\"/></data></host2>"
    "</hosts></modbus_tcp_m>";

// The same layout under devices. Deleting dev1 leaves 103 on dev2, while deleting port1 removes
// both devices, so 102 and 103 go and nothing stays.
const char* const rtu_master_file =
    "<modbus_rtu_m><ports><port1><devices>"
    "<dev1><data><tag addr=\"101\" modbus_location=\"1\" func=\"coils\" type=\"bool\" write=\"0\"/>"
    "<tag addr=\"102\" modbus_location=\"2\" func=\"coils\" type=\"bool\" write=\"0\"/></data></dev1>"
    "<dev2><data><tag addr=\"103\" modbus_location=\"1\" func=\"coils\" type=\"bool\" write=\"0\"/></data></dev2>"
    "</devices></port1></ports></modbus_rtu_m>";

const delete_case delete_cases[] = {
    {"host", "modbus_tcp_m.so", tcp_master_file,
     [](module_c& m) { dynamic_cast<modbus_tcp_m&>(m).hosts()[0]->on_delete_host_modbus_tcp(); }, {102}, {103}},
    {"device", "modbus_rtu_m.so", rtu_master_file,
     [](module_c& m) { dynamic_cast<modbus_rtu_m&>(m).ports()[0]->devices()[0]->on_delete_device_modbus_rtu(); },
     {102}, {103}},
    {"port", "modbus_rtu_m.so", rtu_master_file,
     [](module_c& m) { dynamic_cast<modbus_rtu_m&>(m).ports()[0]->on_delete_port_modbus_rtu_m(); }, {102, 103}, {}},
};

class entry_delete : public modules_test, public testing::WithParamInterface<delete_case> {};

TEST_P(entry_delete, LeavesItsConsumersOnPlaceholderTags)
{
    const delete_case& c = GetParam();
    auto master = load("plant", c.so_name, "plant.xml", c.file);
    // The slave's tag at address 101 consumes the master's tag 101.
    auto slave = load<consumer_c>(
        "scada", "modbus_tcp_s.so", "scada.xml",
        "<modbus_tcp_s><data><tag addr=\"101\" modbus_location=\"0\" func=\"coils\" type=\"bool\" write=\"0\"/>"
        "</data></modbus_tcp_s>");
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    // This confirms the master produces 101 before anything is deleted.
    ASSERT_EQ(find_tag(101)->producer()->module(), master.get());
    EXPECT_EQ(slave->bunch()->tag_list[0]->value_text(0), "plant");
    // The file text is captured so the delete can be shown to change the master's document.
    const std::string before = master->document().document().file_text();
    c.remove(*master);
    EXPECT_NE(master->document().document().file_text(), before);
    expect_placeholder_left(101, *slave, c.gone, c.stays);
    // An ASSERT inside the helper only returns from the helper, so this check stops the test
    // before find_tag(101) below is used.
    ASSERT_FALSE(HasFatalFailure());
    // Tag 101 still exists and still lists the slave module as its consumer.
    EXPECT_EQ(find_tag(101)->consumer_names(), "scada");
}

INSTANTIATE_TEST_SUITE_P(modbus, entry_delete, testing::ValuesIn(delete_cases),
                         [](const testing::TestParamInfo<delete_case>& info) { return std::string(info.param.label); });

TEST_F(modules_test, ModbusMasterReloadReadsTheNewlyNamedFile)
{
    auto* module = add_producer<modbus_rtu_m>(&tree_entry_c::on_add_modbus_rtu_m);
    ASSERT_NE(module, nullptr);
    folder_.write("other.xml", rtu_master_file);
    selected_entry = module;
    module->on_select();
    prop_row& file = *properties_page()[1]->rows[0];
    ASSERT_EQ(file.label, "File name");
    file.value = "configs/other.xml";
    on_prop_changed(file);
    // Changing the file name makes the module reread its content from the new file: one port with
    // dev1 and dev2, and tag 103 registered.
    ASSERT_EQ(module->ports().size(), 1u);
    EXPECT_EQ(names_of(module->ports()[0]->devices()), (std::vector<std::string>{"dev1", "dev2"}));
    EXPECT_TRUE(tag_exists(103));
    // The producer tree under the port is rebuilt to match the reread devices.
    EXPECT_EQ(children(tree_side::producer, module->ports()[0]->item()), (std::vector<std::string>{"dev1", "dev2"}));
}

TEST_F(modules_test, ModbusDeletingAMasterModuleReleasesItsTags)
{
    auto* module = add_producer<modbus_tcp_m>(&tree_entry_c::on_add_modbus_tcp_m);
    ASSERT_NE(module, nullptr);
    // The new tag's address is used below to show the tag is released once the module is deleted.
    const int address = module->hosts()[0]->add_new_tag(-1)->tag()->address();
    ASSERT_TRUE(tag_exists(address));
    module->on_delete_modbus_tcp_m();
    EXPECT_TRUE(document_.producers.empty());
    // After the delete, the tag's address no longer resolves.
    EXPECT_FALSE(tag_exists(address));
}

} // namespace

namespace {

// Every Modbus node answers its own context menu; the module Delete commands
// take the module out of the open document.
TEST_F(modules_test, ModbusNodesAnswerTheirMenusAndModulesLeaveTheDocument)
{
    auto* tcp_m = add_producer<modbus_tcp_m>(&tree_entry_c::on_add_modbus_tcp_m);
    auto* rtu_m = add_producer<modbus_rtu_m>(&tree_entry_c::on_add_modbus_rtu_m);
    auto* tcp_s = add_consumer<modbus_tcp_s>(&tree_entry_c::on_add_modbus_tcp_s);
    auto* rtu_s = add_consumer<modbus_rtu_s>(&tree_entry_c::on_add_modbus_rtu_s);
    ASSERT_TRUE(tcp_m && rtu_m && tcp_s && rtu_s);
    // Pairs each node with the menu id it must report. All eight ids differ, so module and child,
    // master and slave, TCP and RTU each get their own menu.
    const std::pair<tree_entry_c*, int> menus[] = {
        {tcp_m, 326}, {tcp_m->hosts()[0].get(), 327}, {rtu_m, 323}, {rtu_m->ports()[0].get(), 324},
        {rtu_m->ports()[0]->devices()[0].get(), 325}, {tcp_s, 330}, {rtu_s, 328}, {rtu_s->ports()[0].get(), 329},
    };
    for (const auto& [node, menu] : menus)
        EXPECT_EQ(node->context_menu_id(), menu) << menu;
    EXPECT_EQ(tcp_m->hosts()[0]->data_file_name(), "new_modbus_tcp_m_host1_data.xml");
    EXPECT_EQ(tcp_s->data_file_name(), "new_modbus_tcp_s_data.xml");
    // A slave's port is not a producer, and it returns null from add_new_tag.
    EXPECT_FALSE(rtu_s->ports()[0]->is_producer());
    EXPECT_TRUE(rtu_m->ports()[0]->is_producer());
    EXPECT_EQ(rtu_s->ports()[0]->add_new_tag(-1), nullptr);

    // Each command is run with its target selected first, and each must report that it was
    // handled.
    selected_entry = rtu_m->ports()[0]->devices()[0].get();
    EXPECT_TRUE(run_tree_command(32833)); // Delete device
    EXPECT_TRUE(rtu_m->ports()[0]->devices().empty());
    selected_entry = tcp_m;
    EXPECT_TRUE(run_tree_command(32835));
    selected_entry = rtu_m;
    EXPECT_TRUE(run_tree_command(32831));
    // Producers are empty only after both master modules have been deleted.
    EXPECT_TRUE(document_.producers.empty());
    selected_entry = tcp_s;
    EXPECT_TRUE(run_tree_command(32840));
    selected_entry = rtu_s;
    EXPECT_TRUE(run_tree_command(32838));
    EXPECT_TRUE(document_.consumers.empty());
    // Cleared because the last entry it pointed to has just been deleted.
    selected_entry = nullptr;
}

} // namespace

// ---- Add on a full list, for every family with a numbered child

namespace {

struct full_list_case {
    const char* label;
    const char* so_name;
    std::string file;
    // Picks the entry that owns the full list, which is either a nested port or the module itself.
    std::function<tree_entry_c&(module_c&)> owner;
    // The Add command under test, called through a member pointer on the owner.
    void (tree_entry_c::*add)();
    std::function<std::size_t(tree_entry_c&)> count;
    // The exact single error the shell must record. For nested owners it starts with the element
    // path, and for module owners it starts with the module name "plant".
    const char* error;
};

// Judging by the error texts, links and devices run out after 99 names, and the other lists after
// 4.
const full_list_case full_list_cases[] = {
    {"iec_101_m_links", "iec_101_m.so",
     "<iec_101_m><ports><port1><links>" + numbered_elements("link", 99, "link_address") +
         "</links></port1></ports></iec_101_m>",
     [](module_c& m) -> tree_entry_c& { return *dynamic_cast<iec_101_m&>(m).ports()[0]; }, &tree_entry_c::on_add_link,
     [](tree_entry_c& port) { return dynamic_cast<port_101_m&>(port).links().size(); },
     "iec_101_m.ports.port1: can't add link, link1 to link99 already exist"},
    {"modbus_rtu_m_devices", "modbus_rtu_m.so",
     "<modbus_rtu_m><ports><port1><devices>" + numbered_elements("dev", 99, "address") +
         "</devices></port1></ports></modbus_rtu_m>",
     [](module_c& m) -> tree_entry_c& { return *dynamic_cast<modbus_rtu_m&>(m).ports()[0]; },
     &tree_entry_c::on_add_device_modbus_rtu,
     [](tree_entry_c& port) { return dynamic_cast<port_mb_rtu_m&>(port).devices().size(); },
     "modbus_rtu_m.ports.port1: can't add device, dev1 to dev99 already exist"},
    {"modbus_tcp_m_hosts", "modbus_tcp_m.so",
     "<modbus_tcp_m><hosts>" + numbered_elements("host", 4, "unit_id") + "</hosts></modbus_tcp_m>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_host_modbus_tcp,
     [](tree_entry_c& m) { return dynamic_cast<modbus_tcp_m&>(m).hosts().size(); },
     "plant: can't add host, host1 to host4 already exist"},
    {"modbus_rtu_m_ports", "modbus_rtu_m.so",
     "<modbus_rtu_m><ports>" + numbered_elements("port", 4, "read_timeout") + "</ports></modbus_rtu_m>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_port_modbus_rtu_m,
     [](tree_entry_c& m) { return dynamic_cast<modbus_rtu_m&>(m).ports().size(); },
     "plant: can't add port, port1 to port4 already exist"},
    {"modbus_rtu_s_ports", "modbus_rtu_s.so",
     "<modbus_rtu_s><ports>" + numbered_elements("port", 4, "address") + "</ports><data/></modbus_rtu_s>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_port_modbus_rtu_s,
     [](tree_entry_c& m) { return dynamic_cast<modbus_rtu_s&>(m).ports().size(); },
     "plant: can't add port, port1 to port4 already exist"},
    {"iec_104_m_hosts", "iec_104_m.so",
     "<iec_104_m><hosts>" + numbered_elements("host", 4, "T1") + "</hosts></iec_104_m>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_host_iec_104,
     [](tree_entry_c& m) { return dynamic_cast<iec_104_m&>(m).hosts().size(); },
     "plant: can't add host, host1 to host4 already exist"},
    {"iec_101_m_ports", "iec_101_m.so",
     "<iec_101_m><ports>" + numbered_elements("port", 4, "read_timeout") + "</ports></iec_101_m>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_port_iec_101_m,
     [](tree_entry_c& m) { return dynamic_cast<iec_101_m&>(m).ports().size(); },
     "plant: can't add port, port1 to port4 already exist"},
    {"iec_101_s_ports", "iec_101_s.so",
     "<iec_101_s><ports>" + numbered_elements("port", 4, "read_timeout") + "</ports><data/></iec_101_s>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_port_iec_101_s,
     [](tree_entry_c& m) { return dynamic_cast<iec_101_s&>(m).ports().size(); },
     "plant: can't add port, port1 to port4 already exist"},
    {"profibus_m_ports", "profibus_m.so",
     "<profibus_m><ports>" + numbered_elements("port", 4, "tsl") + "</ports></profibus_m>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_port_profibus,
     [](tree_entry_c& m) { return dynamic_cast<profibus_m&>(m).ports().size(); },
     "plant: can't add port, port1 to port4 already exist"},
    {"split_m_hosts", "split_m.so",
     "<split_m><hosts>" + numbered_elements("host", 4, "port") + "</hosts></split_m>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_host_split,
     [](tree_entry_c& m) { return dynamic_cast<split_m&>(m).hosts().size(); },
     "plant: can't add host, host1 to host4 already exist"},
    // The names are what runs out: a fifth server of another name does not count.
    {"ua_m_servers", "ua_m.so",
     "<ua_m><servers><uacpp><data/></uacpp>" + numbered_elements("server", 4, "SecurityPolicy") +
         "</servers></ua_m>",
     [](module_c& m) -> tree_entry_c& { return m; }, &tree_entry_c::on_add_ua_server,
     [](tree_entry_c& m) { return dynamic_cast<ua_m&>(m).servers().size(); },
     "plant: can't add server, server1 to server4 already exist"},
};

class full_child_list : public modules_test, public testing::WithParamInterface<full_list_case> {};

TEST_P(full_child_list, AddCreatesNothingAndSaysWhy)
{
    const full_list_case& c = GetParam();
    std::shared_ptr<module_c> module;
    // The load is picked by library name: names containing "_s." load as consumers, and all others
    // load as producers.
    if (std::string(c.so_name).find("_s.") != std::string::npos)
        module = load<consumer_c>("plant", c.so_name, "plant.xml", c.file);
    else
        module = load("plant", c.so_name, "plant.xml", c.file);
    ASSERT_NE(module, nullptr);
    tree_entry_c& owner = c.owner(*module);
    const std::size_t before = c.count(owner);
    // Captured so the test can prove the refused add left the document's text unchanged.
    const std::string text = module->document().document().file_text();
    // Errors are cleared so that exactly one error, the refusal, is expected afterwards.
    shell_.errors.clear();
    (owner.*c.add)();
    EXPECT_EQ(c.count(owner), before);
    EXPECT_EQ(module->document().document().file_text(), text);
    EXPECT_EQ(shell_.errors, (std::vector<std::string>{c.error}));
}

// Each case's label becomes its test-name suffix.
INSTANTIATE_TEST_SUITE_P(families, full_child_list, testing::ValuesIn(full_list_cases),
                         [](const testing::TestParamInfo<full_list_case>& info) { return std::string(info.param.label); });

} // namespace
