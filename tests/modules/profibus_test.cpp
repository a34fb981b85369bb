// The PROFIBUS DP master: where a new tag lands in the slave's images, the
// device's tag columns and checks, and its ports and devices added, named,
// numbered and deleted.
#include "modules_fixture.h"

#include "model/xml/xml_node.h"
#include "modules/profibus/profibus_m.h"

namespace {

// A module of one port and one device holding the tags.
std::string device_file(const std::string& tags, const std::string& devices_extra = "")
{
    // Wraps the tags in the data element of dev1 under port1; devices_extra is placed after dev1,
    // inside the same devices element, so callers can add more devices to that one port.
    return "<profibus_m><ports><port1><devices><dev1><data>" + tags + "</data></dev1>" + devices_extra +
           "</devices></port1></ports></profibus_m>";
}

std::string tag(int address, const std::string& offset, const std::string& type)
{
    // Input and output offsets and types are always written equal, so a case that reads either
    // image sees the same rows.
    return "<tag addr=\"" + std::to_string(address) + "\" input_offset=\"" + offset + "\" input_type=\"" + type +
           "\" output_offset=\"" + offset + "\" output_type=\"" + type + "\" />";
}

struct offset_case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> rows; // offset and type; offset null: no offset attributes
    // A long long holds the last case's result: 2147483647 plus the width of an int32 goes past
    // the int range.
    long long next;
};

// Each expectation is the largest offset plus the width of the type of the row holding it, e.g.
// int16 at 4 gives 6 and int32 at 4 gives 8. "Largest by number" shows the offset decides, not the
// width: int16 at 10 gives 12, even though int32 at 9 would give 13. "12abc" counts as 12 and
// "abc" as 0. A row at -5 or with no offsets leaves the result at 0, as with no tags.
const offset_case offset_cases[] = {
    {"no tags", {}, 0},
    {"bool", {{"4", "bool"}}, 5},
    {"int8", {{"4", "int8"}}, 5},
    {"uint8", {{"4", "uint8"}}, 5},
    {"int16", {{"4", "int16"}}, 6},
    {"uint16", {{"4", "uint16"}}, 6},
    {"int32", {{"4", "int32"}}, 8},
    {"uint32", {{"4", "uint32"}}, 8},
    {"float", {{"4", "float"}}, 8},
    {"date", {{"4", "date"}}, 11},
    {"time_of_date", {{"4", "time_of_date"}}, 8},
    {"string", {{"4", "string"}}, 4},
    {"octet_string", {{"4", "octet_string"}}, 4},
    {"empty type", {{"4", ""}}, 4},
    {"unknown type", {{"4", "double"}}, 4},
    {"first of the largest wins", {{"4", "float"}, {"2", "int32"}, {"4", "bool"}}, 8},
    {"first of the largest wins, other order", {{"4", "bool"}, {"4", "float"}}, 5},
    {"largest by number, not by text", {{"10", "int16"}, {"9", "int32"}}, 12},
    {"leading digits count", {{"12abc", "int8"}}, 13},
    {"letters count 0", {{"abc", "int16"}}, 2},
    {"negative offset never wins", {{"-5", "int32"}}, 0},
    {"row without offsets passed over", {{nullptr, "int32"}}, 0},
    {"largest int does not wrap", {{"2147483647", "int32"}}, 2147483651LL},
};

class next_offset : public modules_test, public testing::WithParamInterface<offset_case> {};

TEST_P(next_offset, NewTagLandsAfterTheLargestOffset)
{
    const offset_case& c = GetParam();
    std::string tags;
    int address = 101;
    // Addresses start at 101 and rise by one per row; a row with a null offset is written without
    // offset attributes, to show such rows are skipped.
    for (const auto& [offset, type] : c.rows) {
        if (offset)
            tags += tag(address++, offset, type);
        else
            tags += "<tag addr=\"" + std::to_string(address++) + "\" input_type=\"" + type + "\" output_type=\"" +
                    type + "\" />";
    }
    // Loaded through the producer factory under the key "bus", so the module file is bus.xml in
    // the fixture's folder.
    auto module = std::dynamic_pointer_cast<profibus_m>(load("bus", "profibus_m.so", "bus.xml", device_file(tags)));
    ASSERT_NE(module, nullptr);
    dev_pb_m& device = *module->ports()[0]->devices()[0];
    // Whatever the existing rows hold, the new row gets bool in both images and an empty bit
    // index; only its offsets follow from those rows.
    std::shared_ptr<tag_prop_c> added = device.add_new_tag(-1);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->value_text(pb_col_input_offset), std::to_string(c.next));
    EXPECT_EQ(added->value_text(pb_col_output_offset), std::to_string(c.next));
    EXPECT_EQ(added->value_text(pb_col_input_bit_index), "");
    EXPECT_EQ(added->value_text(pb_col_output_bit_index), "");
    EXPECT_EQ(added->value_text(pb_col_input_type), "bool");
    EXPECT_EQ(added->value_text(pb_col_output_type), "bool");
}

// gtest accepts only letters, digits and underscores in test names, so each other character of the
// label becomes '_'. The cast to unsigned char keeps std::isalnum defined for chars with the high
// bit set.
INSTANTIATE_TEST_SUITE_P(profibus, next_offset, testing::ValuesIn(offset_cases),
                         [](const testing::TestParamInfo<offset_case>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Each image is computed from its own offsets and types: input 2 + int32 (4) = 6, output 7 +
// uint16 (2) = 9. The new tag takes the next address after 101.
TEST_F(modules_test, ProfibusInputAndOutputOffsetsAreCountedApart)
{
    auto module = std::dynamic_pointer_cast<profibus_m>(load(
        "bus", "profibus_m.so", "bus.xml",
        device_file("<tag addr=\"101\" input_offset=\"2\" input_type=\"int32\" output_offset=\"7\" "
                    "output_type=\"uint16\" />")));
    ASSERT_NE(module, nullptr);
    std::shared_ptr<tag_prop_c> added = module->ports()[0]->devices()[0]->add_new_tag(-1);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->value_text(pb_col_input_offset), "6");
    EXPECT_EQ(added->value_text(pb_col_output_offset), "9");
    EXPECT_EQ(added->tag()->address(), 102);
}

// ---- the device's tag columns and checks

struct check_case {
    int column;
    const char* text;
    bool accepted;
};

// In these cases only the input-offset column rejects anything. It accepts empty text, a sign or a
// leading space, and trailing letters after digits. It rejects text with no readable leading
// number ("abc", "+", "x12"). The other columns, the name column among them, take any text shown
// here.
const check_case check_cases[] = {
    {pb_col_input_offset, "", true},       {pb_col_input_offset, "12", true},
    {pb_col_input_offset, "-3", true},     {pb_col_input_offset, " 7", true},
    {pb_col_input_offset, "12abc", true},  {pb_col_input_offset, "abc", false},
    {pb_col_input_offset, "+", false},     {pb_col_input_offset, "x12", false},
    {pb_col_input_bit_index, "9", true},   {pb_col_output_offset, "abc", true},
    {pb_col_output_bit_index, "x", true},  {pb_col_input_type, "anything", true},
    {1, "<name & more>", true},            {2, "abc", true},
};

class device_check : public modules_test, public testing::WithParamInterface<check_case> {};

TEST_P(device_check, FollowsTheColumnsRule)
{
    const check_case& c = GetParam();
    // A module made by the root's Add already has port1 with dev1, so the first device is there to
    // take a row.
    auto* module = add_producer<profibus_m>(&tree_entry_c::on_add_profibus_m);
    ASSERT_NE(module, nullptr);
    std::shared_ptr<tag_prop_c> row = module->ports()[0]->devices()[0]->add_new_tag(-1);
    ASSERT_NE(row, nullptr);
    std::string message;
    // The column and text are streamed into the failure message, because the default parameter
    // printer shows only raw bytes.
    EXPECT_EQ(row->validate(c.column, c.text, message), c.accepted) << c.column << " '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(profibus, device_check, testing::ValuesIn(check_cases));

TEST_F(modules_test, ProfibusDeviceGridHasTenColumns)
{
    auto* module = add_producer<profibus_m>(&tree_entry_c::on_add_profibus_m);
    ASSERT_NE(module, nullptr);
    dev_pb_m& device = *module->ports()[0]->devices()[0];
    tag_prop_bunch_c& bunch = *device.bunch();
    EXPECT_TRUE(bunch.is_producer_bunch());
    ASSERT_EQ(bunch.column_count(), 10);
    // The Producer and Consumers columns are read-only. Offsets are free text checked by validate,
    // and bit indices and types are choice columns.
    const std::vector<std::pair<std::string, tag_column_kind>> expected = {
        {"Producer", column_read_only},     {"name", column_text},          {"addr", column_integer},
        {"input_offset", column_text},      {"input_bit_index", column_choice}, {"input_type", column_choice},
        {"output_offset", column_text},     {"output_bit_index", column_choice}, {"output_type", column_choice},
        {"Consumers", column_read_only}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bunch.columns[i].name, expected[i].first) << i;
        EXPECT_EQ(bunch.columns[i].kind, expected[i].second) << i;
    }
    // Both bit-index columns offer an empty choice and the bits 0 to 7; the type list adds an
    // empty choice before the named types.
    EXPECT_EQ(bunch.columns[4].choices, (std::vector<std::string>{"", "0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(bunch.columns[8].choices,
              (std::vector<std::string>{"", "bool", "int8", "int16", "int32", "uint8", "uint16", "uint32", "float",
                                        "string", "octet_string"}));
    std::shared_ptr<tag_prop_c> row = device.add_new_tag(-1);
    // Column 0 shows the producing module's name, which is new_profibus_m for a module made by
    // Add. Column 9 is empty because nothing consumes the new row.
    EXPECT_EQ(row->value_text(0), "new_profibus_m");
    EXPECT_EQ(row->value_text(9), "");
    EXPECT_EQ(row->property_name(3), "input_offset");
    // Property names are looked up by index; 10 is one past the ten columns and yields an empty
    // name.
    EXPECT_EQ(row->property_name(10), "");
    EXPECT_TRUE(row->is_producer_tag());
    EXPECT_NE(row->describe().find(" input_offset=\"0\" input_bit_index=\"\" input_type=\"bool\" output_offset=\"0\""),
              std::string::npos)
        << row->describe();
    // The data file name joins the module, port and device names.
    EXPECT_EQ(device.data_file_name(), "new_profibus_m_port1_dev1_data.xml");
}

TEST_F(modules_test, ProfibusDeviceSortsOffsetsAsText)
{
    auto module = std::dynamic_pointer_cast<profibus_m>(
        load("bus", "profibus_m.so", "bus.xml", device_file(tag(101, "9", "bool") + tag(102, "10", "bool"))));
    ASSERT_NE(module, nullptr);
    dev_pb_m& device = *module->ports()[0]->devices()[0];
    // Sortable columns are 0 to 3 and the output offset; bit-index and type columns, Consumers and
    // -1 are refused.
    for (int column : {0, 1, 2, 3, 6})
        EXPECT_TRUE(device.can_sort_by(column)) << column;
    for (int column : {-1, 4, 5, 7, 8, 9})
        EXPECT_FALSE(device.can_sort_by(column)) << column;
    // False gives descending addresses below, so true ascends here, and "10" before "9" is text
    // order, not numeric order.
    ASSERT_TRUE(device.sort_tags(pb_col_input_offset, true));
    EXPECT_EQ(column(*device.bunch(), pb_col_input_offset), (std::vector<std::string>{"10", "9"}));
    EXPECT_EQ(device.sort_column(), pb_col_input_offset);
    ASSERT_TRUE(device.sort_tags(2, false));
    EXPECT_EQ(column(*device.bunch(), 2), (std::vector<std::string>{"102", "101"}));
    // A refused sort returns false and leaves the sort column at the last accepted one, addr.
    EXPECT_FALSE(device.sort_tags(pb_col_input_type, true));
    EXPECT_EQ(device.sort_column(), 2);
}

// ---- ports and devices

TEST_F(modules_test, ProfibusNewModuleHasItsPortDeviceAndMasterAddress)
{
    auto* module = add_producer<profibus_m>(&tree_entry_c::on_add_profibus_m);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(names_of(module->ports()), (std::vector<std::string>{"port1"}));
    port_pb_m& port = *module->ports()[0];
    // The settings are read through the port's info map and the device's attributes by key, as a
    // new module writes them.
    EXPECT_EQ(port.info().settings["source_address"]->value_text(), std::string("1"));
    EXPECT_EQ(port.info().settings["tsl"]->value_text(), std::string("600"));
    ASSERT_EQ(names_of(port.devices()), (std::vector<std::string>{"dev1"}));
    EXPECT_EQ(port.devices()[0]->attributes()["address"]->value_text(), std::string("8"));
    EXPECT_EQ(port.devices()[0]->attributes()["config"]->value_text(), std::string("0x"));
    EXPECT_EQ(port.devices()[0]->bunch()->tag_count(), 0);
    EXPECT_EQ(children(tree_side::producer, module->item()), (std::vector<std::string>{"port1"}));
    EXPECT_EQ(children(tree_side::producer, port.item()), (std::vector<std::string>{"dev1"}));
    // Creating the module writes exactly one line to the shell's output.
    EXPECT_EQ(shell_.output, (std::vector<std::string>{"profibus_m process port"}));
}

TEST_F(modules_test, ProfibusAddPortTakesTheFreeNames)
{
    auto* module = add_producer<profibus_m>(&tree_entry_c::on_add_profibus_m);
    ASSERT_NE(module, nullptr);
    // Three more Adds after port1 take port2 to port4 in order.
    for (int i = 0; i < 3; ++i)
        module->on_add_port_profibus();
    ASSERT_EQ(names_of(module->ports()), (std::vector<std::string>{"port1", "port2", "port3", "port4"}));
    // Added ports keep params as written; their dev1 binds its settings on itself.
    simp_xpath_c& doc = module->document();
    EXPECT_NE(doc.find_element("profibus_m.ports.port2.devices.dev1.params"), nullptr);
    EXPECT_EQ(module->ports()[1]->devices()[0]->attributes()["watch_dog"]->value_text(), std::string("200"));
    EXPECT_EQ(module->ports()[1]->info().serial.baud_rate->value_text(), std::string("115200"));
}

TEST_F(modules_test, ProfibusAddDeviceTakesTheFirstFreeNameAndAddress)
{
    // 99 devices hold the addresses 1 .. 99 under names that are not devN.
    std::string devices;
    // Names d1 to d99 leave dev1 free, while addresses 1 to 99 are taken, so the next free address
    // is 100.
    for (int i = 1; i <= 99; ++i)
        devices += "<d" + std::to_string(i) + " address=\"" + std::to_string(i) + "\"><data/></d" +
                   std::to_string(i) + ">";
    auto module = std::dynamic_pointer_cast<profibus_m>(load(
        "bus", "profibus_m.so", "bus.xml", "<profibus_m><ports><port1><devices>" + devices +
                                               "</devices></port1></ports></profibus_m>"));
    ASSERT_NE(module, nullptr);
    port_pb_m& port = *module->ports()[0];
    port.on_add_device_profibus();
    ASSERT_EQ(port.devices().size(), 100u);
    dev_pb_m& added = *port.devices().back();
    EXPECT_EQ(*added.name(), "dev1");
    EXPECT_EQ(added.attributes()["address"]->value_text(), std::string("100"));
    EXPECT_EQ(added.attributes()["ident_number"]->value_text(), std::string("0x1"));
    // Besides its attributes, the new device's element gets state_tag and name child texts; it
    // then becomes the shell's last selection.
    TiXmlElement* element = added.element();
    EXPECT_EQ(text_of(*element, "state_tag"), "200");
    EXPECT_EQ(text_of(*element, "name"), "dev1");
    EXPECT_EQ(shell_.selected_items.back().second, added.item());
}

TEST_F(modules_test, ProfibusAddDeviceWithoutDevicesElementDoesNothing)
{
    auto module = std::dynamic_pointer_cast<profibus_m>(
        load("bus", "profibus_m.so", "bus.xml", "<profibus_m><ports><port1 /></ports></profibus_m>"));
    ASSERT_NE(module, nullptr);
    // The file text and the error count are captured first, to show the command neither writes
    // anything nor reports an error.
    const std::string before = module->document().document().file_text();
    const std::size_t errors = shell_.errors.size();
    module->ports()[0]->on_add_device_profibus();
    EXPECT_TRUE(module->ports()[0]->devices().empty());
    EXPECT_EQ(module->document().document().file_text(), before);
    EXPECT_EQ(shell_.errors.size(), errors);
}

TEST_F(modules_test, ProfibusDeviceRenamedThroughDeviceIdChangesItsDataFileName)
{
    auto* module = add_producer<profibus_m>(&tree_entry_c::on_add_profibus_m);
    ASSERT_NE(module, nullptr);
    dev_pb_m& device = *module->ports()[0]->devices()[0];
    selected_entry = &device;
    device.on_select();
    // On a device's page the first row of the first group is its id, labelled "Device id"; editing
    // it goes through on_prop_changed, as a user's edit does.
    prop_row& id = *properties_page()[0]->rows[0];
    ASSERT_EQ(id.label, "Device id");
    id.value = "meter";
    on_prop_changed(id);
    EXPECT_EQ(device.data_file_name(), "new_profibus_m_port1_meter_data.xml");
    // The port page: the serial group as it comes, then the PROFIBUS settings.
    port_pb_m& port = *module->ports()[0];
    selected_entry = &port;
    port.on_select();
    ASSERT_EQ(properties_page().size(), 2u);
    EXPECT_EQ(properties_page()[0]->name, "Serial port");
    EXPECT_EQ(properties_page()[1]->name, "Specific to PB");
    EXPECT_EQ(properties_page()[1]->rows[0]->label, "Master address");
}

struct pb_delete_case {
    const char* label;
    std::function<void(profibus_m&)> remove;
    std::vector<int> gone;
    std::vector<int> stays;
};

// Every case removes tag 102 of dev1. Deleting only the device keeps dev2's tag 103; deleting the
// port or releasing the module's tags removes both. Tag 101 is the one the slave consumes.
const pb_delete_case pb_delete_cases[] = {
    {"device", [](profibus_m& m) { m.ports()[0]->devices()[0]->on_delete_device_profibus(); }, {102}, {103}},
    {"port", [](profibus_m& m) { m.ports()[0]->on_delete_port_profibus(); }, {102, 103}, {}},
    {"module", [](profibus_m& m) { m.release_tags(); }, {102, 103}, {}},
};

class pb_delete : public modules_test, public testing::WithParamInterface<pb_delete_case> {};

TEST_P(pb_delete, LeavesConsumersOnPlaceholderTags)
{
    const pb_delete_case& c = GetParam();
    auto master = std::dynamic_pointer_cast<profibus_m>(
        load("bus", "profibus_m.so", "bus.xml",
             device_file(tag(101, "0", "bool") + tag(102, "1", "bool"),
                         "<dev2><data>" + tag(103, "0", "bool") + "</data></dev2>")));
    // The ua_s slave consumes address 101, so its row names the producer by the key "bus" until
    // that tag's owner goes.
    auto slave = load<consumer_c>("hmi", "ua_s.so", "hmi.xml",
                                  "<ua_s><data><tag node_id=\"x\" addr=\"101\" path=\"x\" ua_type=\"Boolean\" />"
                                  "</data></ua_s>");
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->bunch()->tag_list[0]->value_text(0), "bus");
    // After the removal, tag 101 must stay as a placeholder from a fake producer, and the slave's
    // row must show FAKE.
    c.remove(*master);
    expect_placeholder_left(101, *slave, c.gone, c.stays);
}

INSTANTIATE_TEST_SUITE_P(profibus, pb_delete, testing::ValuesIn(pb_delete_cases),
                         [](const testing::TestParamInfo<pb_delete_case>& info) { return std::string(info.param.label); });

TEST_F(modules_test, ProfibusReloadReplacesPortsAndDevices)
{
    auto* module = add_producer<profibus_m>(&tree_entry_c::on_add_profibus_m);
    ASSERT_NE(module, nullptr);
    // Holds the address of a tag added by Insert, to check that the reload drops tags the new file
    // lacks.
    const int address = module->ports()[0]->devices()[0]->add_new_tag(-1)->tag()->address();
    folder_.write("other.xml", device_file(tag(150, "0", "bool"), "<dev2><data/></dev2>"));
    module->set_config_file("configs/other.xml");
    // The reload reads other.xml in place of the old module's content: its tag 150 exists, and its
    // port holds dev1 and dev2.
    module->reload_config();
    EXPECT_FALSE(tag_exists(address));
    EXPECT_TRUE(tag_exists(150));
    ASSERT_EQ(module->ports().size(), 1u);
    EXPECT_EQ(names_of(module->ports()[0]->devices()), (std::vector<std::string>{"dev1", "dev2"}));
}

} // namespace
