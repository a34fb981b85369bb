// Modbus tag rows, master and slave: the location a new tag gets, the
// attributes a loaded tag must have, the location check and the sort rules.
#include "modules_fixture.h"

#include "model/xml/xml_node.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/modbus/modbus_tcp_s.h"
#include "modules/modbus/tag_prop_modbus.h"

namespace {

// Builds one tag element with func coils, type bool and write 0. Any text in "more" is placed just
// before "/>", so it must start with a space.
std::string tag_text(int address, const std::string& location, const std::string& more = "")
{
    return "<tag addr=\"" + std::to_string(address) + "\" modbus_location=\"" + location +
           "\" func=\"coils\" type=\"bool\" write=\"0\"" + more + "/>";
}

// Gives the tags consecutive addresses starting from first_address, one per location, in order.
std::string tags_of(const std::vector<std::string>& locations, int first_address)
{
    std::string tags;
    for (const auto& location : locations)
        tags += tag_text(first_address++, location);
    return tags;
}

// The master's tags go into the data element of host1.
std::string master_file(const std::string& tags)
{
    return "<modbus_tcp_m><hosts><host1><data>" + tags + "</data></host1></hosts></modbus_tcp_m>";
}

// The slave's tags go directly into its data element.
std::string slave_file(const std::string& tags)
{
    return "<modbus_tcp_s><data>" + tags + "</data></modbus_tcp_s>";
}

// ---- locations of new tags

struct location_case {
    const char* label;
    // The modbus_location texts, one per tag.
    std::vector<std::string> locations; // of the tags already there
    // The location expected for a master's new tag.
    const char* master_next;
    // The location expected for a slave's new tag.
    const char* slave_next;
};

// The master takes the highest leading number plus 1, and the slave takes it plus 2. Only the
// number before a colon counts, so {"5","9:2"} gives 9, then 10 and 11. Text with no leading
// number counts as 0. The exception is a slave with no tags at all, whose new tag starts at 0.
const location_case location_cases[] = {
    {"no tags", {}, "1", "0"},
    {"one at 0", {"0"}, "1", "2"},
    {"five and nine with a count", {"5", "9:2"}, "10", "11"},
    {"zero and four", {"0", "4"}, "5", "6"},
    {"leading number of a pair", {"40001:3"}, "40002", "40003"},
    {"texts without a number count as 0", {"", ":7", "x"}, "1", "2"},
    {"leading zeros", {"0012"}, "13", "14"},
};

class new_tag_location : public modules_test, public testing::WithParamInterface<location_case> {};

TEST_P(new_tag_location, MasterCountsOnFromItsHighest)
{
    const location_case& c = GetParam();
    auto master = std::dynamic_pointer_cast<modbus_tcp_m>(
        load("plant", "modbus_tcp_m.so", "plant.xml", master_file(tags_of(c.locations, 301))));
    ASSERT_NE(master, nullptr);
    std::shared_ptr<tag_prop_c> added = master->hosts()[0]->add_new_tag(-1);
    ASSERT_NE(added, nullptr);
    // Column 5 is the location. The other columns of a new master tag take the defaults
    // new_tag_modbus, int16, holding_registers and write 0.
    EXPECT_EQ(added->value_text(5), c.master_next);
    EXPECT_EQ(added->value_text(1), "new_tag_modbus");
    EXPECT_EQ(added->value_text(3), "int16");
    EXPECT_EQ(added->value_text(4), "holding_registers");
    EXPECT_EQ(added->value_text(6), "0");
}

TEST_P(new_tag_location, SlaveLeavesTwoRegistersAfterItsHighest)
{
    const location_case& c = GetParam();
    auto slave = load<consumer_c>("scada", "modbus_tcp_s.so", "scada.xml", slave_file(tags_of(c.locations, 301)));
    ASSERT_NE(slave, nullptr);
    // The arguments are the producer tag address 9, row -1 and the name "t".
    std::shared_ptr<tag_prop_c> added = slave->add_named_tag(9, -1, "t");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->value_text(5), c.slave_next);
}

INSTANTIATE_TEST_SUITE_P(modbus, new_tag_location, testing::ValuesIn(location_cases),
                         [](const testing::TestParamInfo<location_case>& info) {
                             std::string name;
                             // gtest names allow only letters, digits and '_', so every other
                             // character in the label becomes '_'. The cast to unsigned char keeps
                             // isalnum defined for bytes above 127.
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(modules_test, ModbusNewMasterTagAddressFollowsTheTagMap)
{
    auto* master = add_producer<modbus_tcp_m>(&tree_entry_c::on_add_modbus_tcp_m);
    ASSERT_NE(master, nullptr);
    // Only the gateway's own status tags are in the map.
    std::shared_ptr<tag_prop_c> first = master->hosts()[0]->add_new_tag(-1);
    ASSERT_NE(first, nullptr);
    // The highest address is read after the insert, so the new tag has become the top address in
    // the tag map, at 101 or above.
    EXPECT_EQ(first->value_text(2), std::to_string(tag_map_highest_addr()));
    EXPECT_GE(first->tag()->address(), 101);
    std::shared_ptr<tag_prop_c> second = master->hosts()[0]->add_new_tag(0);
    // The next insert takes the following address. Passing row 0 places it at the top.
    EXPECT_EQ(second->tag()->address(), first->tag()->address() + 1);
    EXPECT_EQ(master->hosts()[0]->bunch()->at_row(0), second);
}

TEST_F(modules_test, ModbusNewTagNameIsWrittenWhole)
{
    auto* master = add_producer<modbus_tcp_m>(&tree_entry_c::on_add_modbus_tcp_m);
    ASSERT_NE(master, nullptr);
    // The name mixes XML-special characters with 300 extra characters, to check escaping and that
    // nothing is cut short.
    const std::string name = "a\"b<c>&d " + std::string(300, 'x');
    std::shared_ptr<tag_prop_c> added = master->hosts()[0]->add_named_tag(500, -1, name);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->value_text(1), name);
    // The first tag element in the reloaded document must still carry the exact name text.
    const std::string file = saved(*master, "plant.xml");
    auto again = std::dynamic_pointer_cast<modbus_tcp_m>(load("again", "modbus_tcp_m.so", "again.xml", file));
    clear_tag_map();
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->document().find_element("modbus_tcp_m.hosts.host1.data")->first_child_element()
                     ->find_attribute("name")->value_text(),
                 name.c_str());
}

// ---- attributes a loaded tag must have

struct mandatory_case {
    const char* label;
    // The element for address 101, with some of its attributes left out.
    const char* tag;      // the tag element of address 101
    // The messages differ in word order: "addr=101 attribute" for type, but "attribute addr=101"
    // for func and location.
    const char* message;  // after the tag-list path; "" when the tag loads
};

// When every attribute is missing, only type is reported, so type is checked first. A missing
// write is no reason to refuse the tag.
const mandatory_case mandatory_cases[] = {
    {"type missing", "<tag addr=\"101\" func=\"coils\" modbus_location=\"1\"/>",
     " addr=101 attribute \"type\" is mandatory"},
    {"func missing", "<tag addr=\"101\" type=\"bool\" modbus_location=\"1\"/>",
     " attribute addr=101 \"func\" is mandatory"},
    {"location missing", "<tag addr=\"101\" type=\"bool\" func=\"coils\"/>",
     " attribute addr=101 \"modbus_location\" is mandatory"},
    {"all missing: type is named", "<tag addr=\"101\"/>", " addr=101 attribute \"type\" is mandatory"},
    {"write missing loads", "<tag addr=\"101\" type=\"bool\" func=\"coils\" modbus_location=\"1\"/>", ""},
};

struct side_case {
    // The dotted path of the element that holds the tag list.
    const char* path;
    std::string (*file)(const std::string&);
    // True for the master. Its rows belong to host1 rather than to the module itself.
    bool producer;
};

const side_case sides[] = {
    {"modbus_tcp_m.hosts.host1.data", master_file, true},
    {"modbus_tcp_s.data", slave_file, false},
};

// Combine runs every mandatory case on both the master and the slave.
class mandatory_attribute : public modules_test,
                            public testing::WithParamInterface<std::tuple<mandatory_case, side_case>> {};

TEST_P(mandatory_attribute, RefusesTheTagWithItsMessage)
{
    const auto& [c, side] = GetParam();
    std::shared_ptr<module_c> module;
    if (side.producer)
        module = load("plant", "modbus_tcp_m.so", "plant.xml", side.file(c.tag));
    else
        module = load<consumer_c>("plant", "modbus_tcp_s.so", "plant.xml", side.file(c.tag));
    ASSERT_NE(module, nullptr);
    // This is the entry whose bunch gets the rows: host1 for the master, the module itself for the
    // slave.
    tree_entry_c* owner = side.producer ? static_cast<tree_entry_c*>(
                                              dynamic_cast<modbus_tcp_m&>(*module).hosts()[0].get())
                                        : module.get();
    TiXmlElement* element = module->document().find_element(side.path)->first_child_element();
    ASSERT_NE(element, nullptr) << "the refused element stays in the document";
    // A refused tag gets no row and no write attribute, but its element stays in the document.
    if (*c.message) {
        const std::string expected = std::string(side.path) + c.message;
        EXPECT_NE(std::find(shell_.errors.begin(), shell_.errors.end(), expected), shell_.errors.end())
            << expected;
        EXPECT_EQ(owner->bunch()->tag_count(), 0);
        EXPECT_EQ(element->find_attribute("write"), nullptr);
        return;
    }
    // An accepted tag without write gets an empty write attribute and an empty column 6. Its name
    // is also filled in as empty, and the save writes both attributes.
    ASSERT_EQ(owner->bunch()->tag_count(), 1);
    ASSERT_NE(element->find_attribute("write"), nullptr);
    EXPECT_STREQ(element->find_attribute("write")->value_text(), "");
    EXPECT_EQ(owner->bunch()->tag_list[0]->value_text(6), "");
    EXPECT_NE(saved(*module, "plant.xml").find("modbus_location=\"1\" name=\"\" write=\"\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(modbus, mandatory_attribute,
                         testing::Combine(testing::ValuesIn(mandatory_cases), testing::ValuesIn(sides)));

// ---- the modbus_location edit

struct location_text_case {
    const char* text;
    // Whether validate should accept the text.
    bool accepted;
};

// Accepted texts are ASCII digits with at most one colon, where either side, or both, may be
// empty. A second colon, a letter, a sign, a space, a dot or a full-width digit is refused.
const location_text_case location_texts[] = {
    {"12", true},     {"00012", true}, {"", true},       {":", true},      {"12:", true},   {":5", true},
    {"40001:3", true}, {"1:2:3", false}, {"12a", false}, {"-1", false},    {" 1", false},   {"1.5", false},
    {"::", false},    {"１", false},
};

class location_edit : public modules_test, public testing::WithParamInterface<location_text_case> {};

TEST_P(location_edit, AcceptsDigitsWithOneColon)
{
    const location_text_case& c = GetParam();
    // Each text is checked on a master row and on a slave row.
    for (bool producer : {true, false}) {
        std::shared_ptr<module_c> module;
        if (producer)
            module = load("m", "modbus_tcp_m.so", "m.xml", master_file(tag_text(101, "1")));
        else
            module = load<consumer_c>("s", "modbus_tcp_s.so", "s.xml", slave_file(tag_text(101, "1")));
        ASSERT_NE(module, nullptr);
        tree_entry_c* owner = producer ? static_cast<tree_entry_c*>(
                                             dynamic_cast<modbus_tcp_m&>(*module).hosts()[0].get())
                                       : module.get();
        tag_prop_c& row = *owner->bunch()->tag_list[0];
        std::string message;
        EXPECT_EQ(row.validate(modbus_col_location, c.text, message), c.accepted) << c.text;
        // A refusal says why: an empty Errors line would leave the user guessing.
        EXPECT_EQ(message.empty(), c.accepted) << message;
        // Other columns are not checked here.
        EXPECT_TRUE(row.validate(1, "1:2:3", message));
        // Both modules use address 101, so each pass clears the modules and the tag map before the
        // next load.
        document_.producers.clear();
        document_.consumers.clear();
        clear_tag_map();
    }
}

INSTANTIATE_TEST_SUITE_P(modbus, location_edit, testing::ValuesIn(location_texts));

// ---- sorting

struct sort_case {
    int column;
    // Whether can_sort_by and sort_tags accept this column.
    bool sortable;
    // Empty when the column cannot be sorted.
    std::vector<std::string> ascending; // column texts after an ascending sort
};

// Type (3), write (6), the consumers column (7), 8 and -1 cannot be sorted. Location sorts by its
// leading number, so "9:1" comes before "10" and "100", which a text sort would not give. Both
// modules are named "plant", so column 0 reads the same on every row.
const sort_case sort_cases[] = {
    {0, true, {"plant", "plant", "plant"}},
    {1, true, {"a", "b", "c"}},
    {2, true, {"101", "102", "103"}},
    {3, false, {}},
    {4, true, {"coils", "holding_registers", "input_registers"}},
    {5, true, {"9:1", "10", "100"}},
    {6, false, {}},
    {7, false, {}},
    {8, false, {}},
    {-1, false, {}},
};

// The three tags are out of order for every sortable column.
const char* const sort_tags =
    "<tag addr=\"102\" name=\"c\" modbus_location=\"10\" func=\"input_registers\" type=\"int16\" write=\"1\"/>"
    "<tag addr=\"101\" name=\"b\" modbus_location=\"9:1\" func=\"coils\" type=\"bool\" write=\"0\"/>"
    "<tag addr=\"103\" name=\"a\" modbus_location=\"100\" func=\"holding_registers\" type=\"float\" write=\"\"/>";

class modbus_sort : public modules_test, public testing::WithParamInterface<sort_case> {};

TEST_P(modbus_sort, FollowsTheColumnRules)
{
    const sort_case& c = GetParam();
    auto master = std::dynamic_pointer_cast<modbus_tcp_m>(load("plant", "modbus_tcp_m.so", "plant.xml",
                                                               master_file(sort_tags)));
    ASSERT_NE(master, nullptr);
    auto slave = load<consumer_c>("plant", "modbus_tcp_s.so", "s.xml", slave_file(sort_tags));
    ASSERT_NE(slave, nullptr);
    // The master's host1 and the slave must follow the same rules.
    for (tree_entry_c* node : {static_cast<tree_entry_c*>(master->hosts()[0].get()), static_cast<tree_entry_c*>(slave.get())}) {
        EXPECT_EQ(node->can_sort_by(c.column), c.sortable) << c.column;
        // The name column is taken before sorting, so a refused sort can be shown to leave the
        // order alone.
        const std::vector<std::string> before = column(*node->bunch(), 1);
        EXPECT_EQ(node->sort_tags(c.column, true), c.sortable) << c.column;
        if (!c.sortable) {
            EXPECT_EQ(column(*node->bunch(), 1), before);
            // A refused sort leaves no sort column set, and sort_column() reports -1.
            EXPECT_EQ(node->sort_column(), -1);
            continue;
        }
        EXPECT_EQ(node->sort_column(), c.column);
        EXPECT_EQ(column(*node->bunch(), c.column), c.ascending) << c.column;
        // A descending sort on the same column gives the reverse of the ascending order.
        ASSERT_TRUE(node->sort_tags(c.column, false));
        EXPECT_EQ(column(*node->bunch(), c.column),
                  std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()));
    }
}

INSTANTIATE_TEST_SUITE_P(modbus, modbus_sort, testing::ValuesIn(sort_cases),
                         [](const testing::TestParamInfo<sort_case>& info) {
                             // The column number is shifted by one so that -1 gives "column0".
                             return "column" + std::to_string(info.param.column + 1);
                         });

// ---- columns and rows

TEST_F(modules_test, ModbusColumnsAndRowTexts)
{
    auto master = std::dynamic_pointer_cast<modbus_tcp_m>(
        load("plant", "modbus_tcp_m.so", "plant.xml", master_file(tag_text(101, "40001:2", " name=\"flow\""))));
    ASSERT_NE(master, nullptr);
    tag_prop_bunch_c& bunch = *master->hosts()[0]->bunch();
    // Both sides have eight columns. The last one, Consumers, has no property name and no
    // attribute, and neither does column 0, which shows the module name.
    ASSERT_EQ(bunch.column_count(), 8);
    std::vector<std::string> titles;
    for (const auto& col : bunch.columns)
        titles.push_back(col.name);
    EXPECT_EQ(titles, (std::vector<std::string>{"Producer", "name", "addr", "type", "func", "modbus_location", "write",
                                                "Consumers"}));
    // The type column offers 12 choices. The func column offers the four Modbus tables.
    EXPECT_EQ(bunch.columns[3].choices.size(), 12u);
    EXPECT_EQ(bunch.columns[4].choices,
              (std::vector<std::string>{"coils", "discrete_inputs", "holding_registers", "input_registers"}));
    EXPECT_TRUE(bunch.is_producer_bunch());

    tag_prop_c& row = *bunch.tag_list[0];
    EXPECT_TRUE(row.is_producer_tag());
    EXPECT_EQ(row.property_count(), 8);
    EXPECT_EQ(row.property_name(5), "modbus_location");
    EXPECT_EQ(row.property_name(7), "");
    EXPECT_EQ(row.value_text(0), "plant");
    EXPECT_EQ(row.value_text(2), "101");
    EXPECT_EQ(row.attribute(0), nullptr);
    EXPECT_EQ(row.attribute(7), nullptr);
    int number = 0;
    // number_value on the location column takes the number before the colon, so "40001:2" gives
    // 40001. It returns false for the func text.
    ASSERT_TRUE(row.number_value(5, number));
    EXPECT_EQ(number, 40001);
    EXPECT_FALSE(row.number_value(4, number));
    // describe lists the attributes in the same order as the element.
    const std::string description = row.describe();
    EXPECT_NE(description.find(" type=\"bool\" func=\"coils\" modbus_location=\"40001:2\" write=\"0\""),
              std::string::npos)
        << description;

    // The slave serves the master's tag 101. Its column 0 names the producer "plant", and the
    // master row's column 7 then names the consumer "scada".
    auto slave = load<consumer_c>("scada", "modbus_tcp_s.so", "s.xml", slave_file(tag_text(101, "3")));
    ASSERT_NE(slave, nullptr);
    EXPECT_FALSE(slave->bunch()->is_producer_bunch());
    tag_prop_c& served = *slave->bunch()->tag_list[0];
    EXPECT_FALSE(served.is_producer_tag());
    EXPECT_EQ(served.value_text(0), "plant");
    EXPECT_EQ(row.value_text(7), "scada");
}

TEST_F(modules_test, ModbusMasterRowFreesItsAddressOnlyWithoutConsumers)
{
    auto master = std::dynamic_pointer_cast<modbus_tcp_m>(
        load("plant", "modbus_tcp_m.so", "plant.xml", master_file(tag_text(101, "1") + tag_text(102, "2"))));
    auto slave = load<consumer_c>("scada", "modbus_tcp_s.so", "s.xml", slave_file(tag_text(101, "0")));
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    // Clearing the master's rows frees 102 from the tag map. 101 stays because the slave still
    // serves it.
    master->hosts()[0]->bunch()->clear();
    EXPECT_TRUE(tag_exists(101));
    EXPECT_FALSE(tag_exists(102));
}

} // namespace
