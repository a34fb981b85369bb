// Edits that used to write what the file cannot hold: integer rows that
// truncated their text, a tag address that overflowed, a refused new tag left
// in the document, and a producer without a name that let its address be taken.
#include <gtest/gtest.h>

#include <climits>

#include "model/prop_row.h"
#include "model/tree_entry.h"
#include "model/xml/xml_node.h"
#include "model_fixtures.h"

namespace {

class FileSafety : public model_test {
protected:
    void SetUp() override
    {
        model_test::SetUp();
        module = make_module<test_producer>("prod", "test_m", {});
        host = module->document().append_xml("test_m", "<host1 port=\"2404\" state=\"150\"/>")->as_element();
        module->set_element(host);
        group = std::make_unique<prop_group>("Host");
    }

    std::unique_ptr<test_producer> module;
    TiXmlElement* host = nullptr;
    std::unique_ptr<prop_group> group;
};

TEST_F(FileSafety, IntegerRowsTakeOnlyWholeNumbersInRange)
{
    struct int_case {
        const char* text;
        bool accepted;
        int value; // when accepted
    };
    const int_case cases[] = {
        {"4294967297", false, 0}, {"1e5", false, 0},          {"abc", false, 0},         {"", false, 0},
        {"  ", false, 0},         {"12abc", false, 0},        {"2147483648", false, 0},  {"-2147483649", false, 0},
        {"+-1", false, 0},        {"0x10", false, 0},         {"1 2", false, 0},         {"+", false, 0},
        {"7", true, 7},           {" 42 ", true, 42},         {"+8", true, 8},           {"-3", true, -3},
        {"2147483647", true, INT_MAX}, {"-2147483648", true, INT_MIN}, {"007", true, 7},
    };
    TiXmlAttribute* port = host->find_attribute("port");
    module->add_int_attribute_row(*group, "port", "TCP port", port, false);
    prop_row& row = *group->rows.back();
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.text);
        port->set_int_value(2404);
        shell_.errors.clear();
        row.value = c.text;
        on_prop_changed(row);
        if (c.accepted) {
            EXPECT_EQ(port->int_value(), c.value);
            EXPECT_TRUE(shell_.errors.empty());
        } else {
            EXPECT_STREQ(port->value_text(), "2404");
            EXPECT_EQ(row.value, "2404");
            ASSERT_EQ(shell_.errors.size(), 1u);
            EXPECT_EQ(shell_.errors[0],
                      "port: \"" + std::string(c.text) + "\" is not a whole number from -2147483648 to 2147483647");
        }
    }
}

TEST_F(FileSafety, NotANumberOnADiagnosticRowKeepsTheDiagnosticTag)
{
    module->add_int_attribute_row(*group, "state", "state tag", host->find_attribute("state"), true);
    prop_row& row = *group->rows.back();
    for (const char* text : {"abc", "", "4294967446"}) {
        row.value = text;
        on_prop_changed(row);
        EXPECT_STREQ(host->find_attribute("state")->value_text(), "150") << text;
    }
    EXPECT_TRUE(hooks_.deleted.empty());
    EXPECT_TRUE(hooks_.created.empty());
    EXPECT_TRUE(hooks_.moved.empty());
}

TEST_F(FileSafety, NewTagAddressNeverOverflows)
{
    struct address_case {
        std::vector<int> registered;
        int next;
    };
    const address_case cases[] = {
        {{}, 1},
        {{150}, 151},
        {{INT_MAX}, 101},
        {{101, 102, INT_MAX}, 103},
        {{5, INT_MAX - 1, INT_MAX}, 101},
    };
    for (const address_case& c : cases) {
        clear_tag_map();
        for (int address : c.registered)
            register_tag(std::make_shared<tag_c>(address));
        EXPECT_EQ(next_free_tag_addr(), c.next);
    }
}

TEST_F(FileSafety, RefusedNewTagLeavesNoElement)
{
    auto other = make_module<test_producer>("other", "test_m", {{150, "taken"}});
    auto count_tags = [this] {
        std::vector<TiXmlElement*> tags;
        module->document().child_elements("test_m.data", tags);
        return tags.size();
    };
    for (const char* text : {"<tag addr=\"150\" name=\"dup\"/>", "<tag addr=\"0\" name=\"zero\"/>", "<tag name=\"x\"/>"}) {
        SCOPED_TRACE(text);
        TiXmlNode* node = module->document().append_xml("test_m.data", text);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(count_tags(), 1u);
        EXPECT_EQ(module->load_tag_at(node->as_element(), -1), nullptr);
        EXPECT_EQ(count_tags(), 0u);
    }
    EXPECT_EQ(find_tag(150)->producer()->module(), other.get());
}

TEST_F(FileSafety, ProducerWithoutANameKeepsItsAddresses)
{
    auto nameless = make_module<test_producer>("", "test_m", {{101, "a"}});
    auto second = make_module<test_producer>("second", "test_m", {{101, "dup"}, {102, "b"}});
    EXPECT_EQ(second->bunch()->tag_count(), 1);
    EXPECT_EQ(find_tag(101)->producer()->module(), nameless.get());
    EXPECT_EQ(shell_.errors.back(), "test_m.data addr 101 already exists in ");
    // A tag without producer still lets the address be taken, as before.
    register_tag(std::make_shared<tag_c>(300));
    auto third = make_module<test_producer>("third", "test_m", {{300, "c"}});
    EXPECT_EQ(third->bunch()->tag_count(), 1);
}

} // namespace
