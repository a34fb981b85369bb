// The numbers Insert hands out, one rule for every family (next_free_tag_addr
// for tag addresses, next_free_number for a module's own numbers): one above
// the highest while that fits in an int, else the lowest free one, never a
// number that wrapped past the largest int.
#include "modules_fixture.h"
#include "support/tag_owner_families.h"

#include <climits>
#include <functional>
#include <ostream>

#include "model/xml/xml_node.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_104_m.h"
#include "modules/modbus/modbus_rtu_m.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/profibus/profibus_m.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"

namespace {

using insert_family = tag_owner_family;

// Each parameter is one tag-owner family. Every test loads the holder first and then adds that
// family's module, so the new module's Insert sees the holder's addresses as taken.
class insert_numbers : public modules_test, public testing::WithParamInterface<insert_family> {
protected:
    // Adds a module through the family's member-function pointer on the producers node, then takes
    // the last producer as the new one and returns the entry that the family's owner function
    // picks from it.
    tree_entry_c& family_owner()
    {
        const insert_family& c = GetParam();
        (nodes_->producers.get()->*c.add_module)();
        // This uses EXPECT rather than ASSERT because gtest allows ASSERT only in functions that
        // return void, and this one returns a reference.
        EXPECT_FALSE(document_.producers.empty());
        return c.owner(*document_.producers.back());
    }

    // A split module whose host holds tags at the addresses.
    void hold_addresses(const std::vector<long long>& addresses)
    {
        // Each address becomes one tag element, and every tag has the same name "t". Only the
        // addresses matter, because they are the numbers the Insert under test must step over.
        std::string tags;
        for (long long address : addresses)
            tags += "<tag name=\"t\" addr=\"" + std::to_string(address) + "\"/>";
        // Loading can fail. ASSERT_NE stops the test here so the tests never run against a tag
        // space that lacks the held addresses.
        ASSERT_NE(load("holder", "split_m.so", "holder.xml",
                       "<split_m><hosts><host1><data>" + tags + "</data></host1></hosts></split_m>"),
                  nullptr);
    }

    // Insert on the entry: the new row's tag address.
    static int inserted_address(tree_entry_c& owner)
    {
        // The row count is taken before the Insert, so the check below proves that exactly one row
        // was added.
        const int rows = owner.bunch()->tag_count();
        std::shared_ptr<tag_prop_c> added = owner.add_new_tag(-1);
        EXPECT_NE(added, nullptr);
        EXPECT_EQ(owner.bunch()->tag_count(), rows + 1);
        // Returning -1 when no tag came back keeps the callers' equality checks failing rather
        // than dereferencing null.
        if (!added || !added->tag())
            return -1;
        // Looking the address up must return the very same tag, which shows the new tag is
        // registered under the number it carries.
        EXPECT_EQ(find_tag_ptr(added->tag()->address()), added->tag());
        return added->tag()->address();
    }
};

// The highest held address is 5000, and 5001 fits in an int, so the first Insert gives 5001. The
// second sees 5001 as the highest and gives 5002.
TEST_P(insert_numbers, TakesOneAboveTheHighestWhileItFits)
{
    hold_addresses({101, 5000});
    tree_entry_c& owner = family_owner();
    EXPECT_EQ(inserted_address(owner), 5001);
    EXPECT_EQ(inserted_address(owner), 5002);
}

TEST_P(insert_numbers, TakesTheLowestFreeAddressWhenTheLargestIntIsTaken)
{
    // INT_MAX is held, so one above the highest would wrap, and Insert fills gaps instead. 103 is
    // the gap between 102 and 104. Once 103 is taken, 101 to 104 are all used, so the next is 105.
    hold_addresses({101, 102, 104, INT_MAX});
    tree_entry_c& owner = family_owner();
    EXPECT_EQ(inserted_address(owner), 103);
    EXPECT_EQ(inserted_address(owner), 105);
    // Every row's addr text must parse as positive. std::stoll reads INT_MAX as it is, while a
    // wrapped value would come out negative here.
    for (const auto& prop : owner.bunch()->tag_list) {
        ASSERT_NE(prop->addr_attribute(), nullptr);
        EXPECT_GT(std::stoll(prop->addr_attribute()->value_text()), 0);
    }
}

// Each family's label becomes the test-name suffix, so gtest requires the labels to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(families, insert_numbers, testing::ValuesIn(tag_owner_families()),
                         [](const testing::TestParamInfo<insert_family>& info) { return info.param.label; });

// ---- a module's own numbers: Modbus locations, IEC information object addresses

struct own_number_case {
    // This also serves as the test-name suffix when the suite is instantiated.
    const char* label;
    const char* so_name;
    // When true, the module is loaded with load<consumer_c> instead of the plain load.
    bool consumer;
    std::string text;               // the module file
    // Performs one Insert on the loaded module and returns the new tag's property, or null when
    // none was made.
    std::function<std::shared_ptr<tag_prop_c>(module_c&)> insert;
    const char* attribute;          // the number's attribute on the new tag
    std::vector<std::string> next;  // what two Inserts write
};

// gtest finds this overload by argument-dependent lookup, so failure messages print the case label
// rather than the raw bytes of the struct.
void PrintTo(const own_number_case& c, std::ostream* out)
{
    *out << c.label;
}

// The slave cases pass "float", and their expected numbers step by two (10, 12, 14). The int16
// master case steps by one (40, 41, 42).
std::string modbus_tag(int address, const std::string& location, const char* type = "int16")
{
    return "<tag name=\"m\" addr=\"" + std::to_string(address) + "\" type=\"" + type +
           "\" func=\"holding_registers\" modbus_location=\"" + location + "\" write=\"0\"/>";
}

// Only modbus_tcp_m and iec_104_m are recognised, and Insert goes on their first host. Any other
// module gives null, which the test's ASSERT_NE reports.
std::shared_ptr<tag_prop_c> insert_on_first_host(module_c& module)
{
    tree_entry_c* host = nullptr;
    if (auto* tcp = dynamic_cast<modbus_tcp_m*>(&module))
        host = tcp->hosts()[0].get();
    else if (auto* iec = dynamic_cast<iec_104_m*>(&module))
        host = iec->hosts()[0].get();
    return host ? host->add_new_tag(-1) : nullptr;
}

// A slave's Insert serves a producer tag (the holder's 101).
std::shared_ptr<tag_prop_c> insert_on_slave(module_c& module)
{
    // Address 101 exists because the test loads the holder before this module.
    return module.add_named_tag(101, -1, "served");
}

// Written as text so it can be placed straight into the attributes that fill the top of each
// numbering family.
const std::string int_max = std::to_string(INT_MAX);

// In the "fits" cases the next numbers are one above the highest. In the "at_int_max" cases they
// fill gaps: 1 and INT_MAX give 2 then 3. Floats at 2 and INT_MAX-1 give 4 then 6, since each
// float appears to span two numbers. A lone INT_MAX in the IEC cases leaves 1 then 2.
const own_number_case own_number_cases[] = {
    {"modbus_master_location_fits", "modbus_tcp_m.so", false,
     "<modbus_tcp_m><hosts><host1><data>" + modbus_tag(201, "40") + "</data></host1></hosts></modbus_tcp_m>",
     insert_on_first_host, "modbus_location", {"41", "42"}},
    {"modbus_master_location_at_int_max", "modbus_tcp_m.so", false,
     "<modbus_tcp_m><hosts><host1><data>" + modbus_tag(201, "1") + modbus_tag(202, int_max) +
         "</data></host1></hosts></modbus_tcp_m>",
     insert_on_first_host, "modbus_location", {"2", "3"}},
    {"modbus_slave_location_fits", "modbus_tcp_s.so", true,
     "<modbus_tcp_s><data>" + modbus_tag(101, "10", "float") + "</data></modbus_tcp_s>", insert_on_slave,
     "modbus_location", {"12", "14"}},
    {"modbus_slave_location_at_int_max", "modbus_tcp_s.so", true,
     "<modbus_tcp_s><data>" + modbus_tag(101, "2", "float") + modbus_tag(101, std::to_string(INT_MAX - 1), "float") +
         "</data></modbus_tcp_s>",
     insert_on_slave, "modbus_location", {"4", "6"}},
    {"iec_master_input_addr_at_int_max", "iec_104_m.so", false,
     "<iec_104_m><hosts><host1><data><tag name=\"a\" addr=\"201\" input_addr=\"" + int_max +
         "\" input_comn_addr=\"1\"/></data></host1></hosts></iec_104_m>",
     insert_on_first_host, "input_addr", {"1", "2"}},
    {"iec_slave_out_addr_at_int_max", "iec_104_s.so", true,
     "<iec_104_s><data><tag addr=\"101\" out_addr=\"" + int_max + "\" type=\"M_SP_NA_1\"/></data></iec_104_s>",
     insert_on_slave, "out_addr", {"1", "2"}},
};

class own_numbers : public modules_test, public testing::WithParamInterface<own_number_case> {};

TEST_P(own_numbers, FollowTheSameRule)
{
    const own_number_case& c = GetParam();
    // The holder's tag 101 must exist before the slave files load, because their tags and
    // insert_on_slave all refer to address 101.
    ASSERT_NE(load("holder", "split_m.so", "holder.xml",
                   "<split_m><hosts><host1><data><tag name=\"t\" addr=\"101\"/></data></host1></hosts></split_m>"),
              nullptr);
    std::shared_ptr<module_c> module;
    if (c.consumer)
        module = load<consumer_c>("own", c.so_name, "own.xml", c.text);
    else
        module = load("own", c.so_name, "own.xml", c.text);
    ASSERT_NE(module, nullptr);
    // The Inserts run in order, and each expected value assumes the number written by the previous
    // Insert is now taken.
    for (const std::string& expected : c.next) {
        std::shared_ptr<tag_prop_c> added = c.insert(*module);
        // The failure message shows the latest shell error, or nothing when the list is empty.
        ASSERT_NE(added, nullptr) << (shell_.errors.empty() ? std::string() : shell_.errors.back());
        // The number is read from the new tag's own attribute, the one named by the case.
        TiXmlAttribute* number = added->find_attribute(c.attribute);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(std::string(number->value_text()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(modules, own_numbers, testing::ValuesIn(own_number_cases),
                         [](const testing::TestParamInfo<own_number_case>& info) { return info.param.label; });

} // namespace
