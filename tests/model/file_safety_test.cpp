// Tag edits that used to write what the file cannot hold: a tag address that
// overflowed, a refused new tag left in the document, and a producer without
// a name that let its address be taken.
#include <gtest/gtest.h>

#include <climits>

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
    }

    std::unique_ptr<test_producer> module;
};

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
