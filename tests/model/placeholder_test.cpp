/*
 * Tests the two placeholder nodes that model_test provides. empty, named EMPTY_CONSUMER, lists
 * tags that no consumer subscribes to. fake, named FAKE, holds rows for tags that consumers use
 * but that no producer declares. Both show in the grid with an empty Properties pane and have no
 * context menu.
 */
#include <gtest/gtest.h>

#include "model_fixtures.h"

namespace {

class Placeholders : public model_test {};

TEST_F(Placeholders, EmptyConsumerListsTagsWithoutConsumers)
{
    register_tag(std::make_shared<tag_c>(5)); // as the version-status tags are: no producer row
    // Tag 101 has a consumer and tag 5 has no producer. The rows are 5, with an empty producer
    // column, and 102 from prod. Columns are producer, name and address.
    auto producer = make_module<test_producer>("prod", "test_m", {{101, "a"}, {102, "b"}});
    auto consumer = make_module<test_consumer>("cons", "test_s", {{101, "x"}});
    empty->on_select();
    tag_prop_bunch_c& rows = *empty->bunch();
    ASSERT_EQ(rows.tag_count(), 2);
    EXPECT_EQ(rows.at_row(0)->value_text(2), "5");
    EXPECT_EQ(rows.at_row(0)->value_text(0), "");
    EXPECT_EQ(rows.at_row(1)->value_text(0), "prod");
    EXPECT_EQ(rows.at_row(1)->value_text(1), "b");
    EXPECT_EQ(rows.at_row(1)->value_text(2), "102");
    EXPECT_FALSE(rows.is_producer_bunch());
    EXPECT_EQ(rows.column_count(), 3);
    // Shown like any node, with an empty Properties pane.
    EXPECT_EQ(shell_.consumer_grid, empty.get());
    EXPECT_TRUE(properties_page().empty());

    empty->on_select(); // rebuilt, not appended
    EXPECT_EQ(rows.tag_count(), 2);
}

TEST_F(Placeholders, FakeProducerAnswers)
{
    // The consumer subscribes to 500, which no producer declares, so a fake row is made for it.
    auto consumer = make_module<test_consumer>("cons", "test_s", {{500, "level"}});
    tag_prop_c& row = *fake->bunch()->at_row(0);
    EXPECT_TRUE(row.is_fake());
    EXPECT_TRUE(row.is_producer_tag());
    EXPECT_EQ(row.property_count(), 4);
    std::string message;
    // A fake row accepts any text, has four properties and binds no attribute.
    EXPECT_TRUE(row.validate(1, "anything", message));
    EXPECT_EQ(row.describe(), "\r\n    producer = FAKE  addr = 500 name = level");
    EXPECT_EQ(row.attribute(1), nullptr);
    EXPECT_EQ(fake->context_menu_id(), 0);
    EXPECT_EQ(empty->context_menu_id(), 0);
    EXPECT_EQ(fake->type_name(), "error");
    EXPECT_EQ(empty->type_name(), "empty_consumer");
    EXPECT_TRUE(fake->bunch()->is_producer_bunch());
    EXPECT_EQ(*fake->name(), "FAKE");
    EXPECT_EQ(*empty->name(), "EMPTY_CONSUMER");

    fake->on_select();
    EXPECT_TRUE(properties_page().empty());
    EXPECT_EQ(shell_.producer_grid_node, fake.get());

    // Clearing the fake producer empties its rows and leaves tag 500 with no producer.
    clear_fake_producer();
    EXPECT_EQ(fake->bunch()->tag_count(), 0);
    EXPECT_EQ(find_tag(500)->producer(), nullptr); // no row left pointing anywhere
}

TEST_F(Placeholders, InsertedUnderTheRootsWhenTheyExist)
{
    struct roots : recording_hooks {
        // Producer-side items go under root 11 and consumer-side items under root 12, so the
        // parents show where each placeholder was inserted.
        tree_item root_item(tree_side side) override { return side == tree_side::producer ? 11 : 12; }
    } with_roots;
    shell_.with_trees = true;
    fake_producer_c producer;
    empty_consumer_c consumer;
    EXPECT_EQ(shell_.tree_items[producer.item()].parent, 11u);
    EXPECT_EQ(shell_.tree_items[producer.item()].text, "FAKE");
    EXPECT_EQ(shell_.tree_items[consumer.item()].parent, 12u);
}

} // namespace
