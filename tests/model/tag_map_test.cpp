/*
 * Tests the global map of tags keyed by address, through the model_test fixture's shell, hooks and
 * fake placeholder producer. Producers register tags with a unique non-zero address. A consumer
 * that comes before its producer gets a placeholder tag owned by the fake producer; the real
 * producer later takes that over and moves the consumers onto its own tag. Further tests cover
 * releasing, destroying and unsubscribing modules, how consumer names are listed, clearing the
 * map, and next_free_number, the rule for Insert's numbers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "model/tree_entry.h"
#include "model_fixtures.h"

namespace {

class TagMap : public model_test {};

// The highest address reads 0 on an empty map and is never below 100 otherwise; the next new
// address is one above it. For example, {1, 5, 7} reads 100 and gives 101, {7, 250} gives 251, and
// an empty map gives 1.
TEST_F(TagMap, NewAddressRule)
{
    struct address_case {
        std::vector<int> registered;
        int highest;
    };
    const address_case cases[] = {
        {{}, 0}, {{1, 5, 7}, 100}, {{7, 250}, 250}, {{100}, 100}, {{101}, 101},
    };
    for (const address_case& c : cases) {
        clear_tag_map();
        for (int address : c.registered)
            register_tag(std::make_shared<tag_c>(address));
        EXPECT_EQ(tag_map_highest_addr(), c.highest);
        EXPECT_EQ(tag_map_highest_addr() + 1, c.registered.empty() ? 1 : std::max(c.highest, 100) + 1);
    }
    // Each of the five clears runs the re-registration hook, and the fixture counts those calls.
    EXPECT_GE(hooks_.reregistered, 5); // every clearing registers the version-status tags again
}

TEST_F(TagMap, MapOperations)
{
    auto a = std::make_shared<tag_c>(200);
    auto b = std::make_shared<tag_c>(200);
    register_tag(a);
    // Registering a second tag at an address already taken leaves the first tag in place.
    register_tag(b); // never replaces
    EXPECT_EQ(find_tag(200), a);
    // Moving an address that is not registered changes nothing, not even whether 300 exists.
    change_tag_addr(999, 300); // not registered: nothing
    EXPECT_TRUE(tag_exists(200));
    EXPECT_FALSE(tag_exists(300));
    // The move rekeys the map entry and also rewrites the tag's own address.
    change_tag_addr(200, 300);
    EXPECT_EQ(find_tag(300), a);
    EXPECT_EQ(a->address(), 300);
    EXPECT_FALSE(tag_exists(200));

    // unregister_tag erases whatever is registered at the tag's address.
    b->set_address(300);
    // b was never registered, yet erasing by its address 300 removes a. Only the address decides
    // what goes.
    unregister_tag(*b);
    EXPECT_FALSE(tag_exists(300));
}

TEST_F(TagMap, ProducerElementsNeedAFreeNonZeroAddress)
{
    // The element with address 0 is refused with the "mandatory" error, so only two of the three
    // rows load.
    auto first = make_module<test_producer>("prod1", "test_m", {{101, "a"}, {0, "zero"}, {102, "b"}});
    EXPECT_EQ(first->bunch()->tag_count(), 2);
    ASSERT_EQ(shell_.errors.size(), 1u);
    EXPECT_EQ(shell_.errors[0], "test_m.data attribute \"addr\" is mandatory");

    // The duplicate 102 is refused, and the error names the module that owns it; that module keeps
    // the tag.
    auto second = make_module<test_producer>("prod2", "test_m", {{102, "dup"}, {103, "c"}});
    EXPECT_EQ(second->bunch()->tag_count(), 1);
    ASSERT_EQ(shell_.errors.size(), 2u);
    EXPECT_EQ(shell_.errors[1], "test_m.data addr 102 already exists in prod1");
    EXPECT_EQ(find_tag(102)->producer()->module(), first.get());

    TiXmlElement no_addr("tag");
    // A bare element with no addr attribute at all gives no row and the same "mandatory" error.
    EXPECT_EQ(first->load_producer_tag(&no_addr), nullptr);
    EXPECT_EQ(shell_.errors.back(), "test_m.data attribute \"addr\" is mandatory");
}

TEST_F(TagMap, RefusedElementLeavesTheMapUnchanged)
{
    auto module = std::make_unique<test_producer>("p", "test_m");
    // With refuse_tags set, the test expects no tag registered and no row added.
    module->refuse_tags = true;
    module->load_from_text(module_text("test_m", {{150, "x"}}));
    module->load_tags();
    EXPECT_FALSE(tag_exists(150));
    EXPECT_EQ(module->bunch()->tag_count(), 0);
}

TEST_F(TagMap, ConsumerBeforeProducerGetsAPlaceholderThatTheProducerTakesOver)
{
    auto consumer = make_module<test_consumer>("cons", "test_s", {{500, "pressure"}});
    ASSERT_EQ(consumer->bunch()->tag_count(), 1);
    EXPECT_EQ(shell_.errors.back(), "test_s.data tag with addr 500 does not exists, fake tag has been created");
    std::shared_ptr<tag_c> placeholder = find_tag(500);
    ASSERT_TRUE(placeholder);
    ASSERT_TRUE(placeholder->producer()->is_fake());
    ASSERT_EQ(fake->bunch()->tag_count(), 1);
    tag_prop_c* fake_row = fake->bunch()->at_row(0).get();
    // The placeholder row shows "FAKE", the consumer's name for the tag, its address and the
    // consumer module.
    EXPECT_EQ(fake_row->value_text(0), "FAKE");
    EXPECT_EQ(fake_row->value_text(1), "pressure");
    EXPECT_EQ(fake_row->value_text(2), "500");
    EXPECT_EQ(fake_row->value_text(3), "cons");
    bool is_fake = false;
    // An address held only by a placeholder counts as free, and is_fake reports it, so a producer
    // may still claim it.
    EXPECT_TRUE(is_tag_addr_free(500, nullptr, &is_fake));
    EXPECT_TRUE(is_fake);

    auto producer = make_module<test_producer>("prod", "test_m", {{500, "p500"}});
    std::shared_ptr<tag_c> real = find_tag(500);
    ASSERT_TRUE(real);
    // The producer brings a new tag object instead of adopting the placeholder. The consumer row
    // is moved onto it, and the placeholder's row and consumers are removed.
    EXPECT_NE(real, placeholder);
    EXPECT_EQ(real->producer()->module(), producer.get());
    ASSERT_EQ(real->consumers().size(), 1u);
    EXPECT_EQ(consumer->bunch()->at_row(0)->tag(), real.get());
    EXPECT_EQ(fake->bunch()->tag_count(), 0);
    EXPECT_TRUE(placeholder->consumers().empty());
    EXPECT_EQ(real->describe(), "Producer: \r\n    module=prod addr=\"500\" name=\"p500\"\r\n\r\nConsumers: "
                                "\r\n    module=cons addr=\"500\" name=\"pressure\"");
}

TEST_F(TagMap, ConsumerWithoutPlaceholderProducerIsRefused)
{
    // With no fake producer, a consumer whose address is not registered gets no row, only an
    // error.
    fake.reset();
    auto consumer = make_module<test_consumer>("cons", "test_s", {{600, "x"}});
    EXPECT_EQ(consumer->bunch()->tag_count(), 0);
    EXPECT_EQ(shell_.errors.back(), "test_s.data tag with addr 600 does not exists, creating fake tag FALIED");
}

// Every row of a tag's consumers shows their names: a bounded list and how many
// more, so that the texts of all rows grow with their number, not its square.
TEST_F(TagMap, ManyConsumersOfOneTagAreNamedInABoundedList)
{
    auto producer = make_module<test_producer>("prod", "test_m", {{201, "p"}});
    struct count_case {
        std::size_t consumers;
        std::string names;
    };
    std::string ten = "cons";
    // Builds "cons" repeated ten times, joined by ", ": the longest list shown in full.
    for (int i = 1; i < 10; ++i)
        ten += ", cons";
    const count_case cases[] = {
        {1, "cons"},
        {10, ten},
        {11, ten + " \xE2\x80\xA6 and 1 more"},
        {8000, ten + " \xE2\x80\xA6 and 7990 more"},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.consumers);
        // The previous case's consumer module is destroyed when the loop body ends, so the tag
        // holds exactly this case's consumers.
        auto consumer = make_module<test_consumer>(
            "cons", "test_s", std::vector<std::pair<int, std::string>>(c.consumers, {201, "x"}));
        const std::shared_ptr<tag_c> tag = find_tag(201);
        ASSERT_TRUE(tag);
        ASSERT_EQ(tag->consumers().size(), c.consumers);
        EXPECT_EQ(tag->consumer_names(), c.names);
        // The description lists as many consumers, then the count of the rest.
        const std::string description = tag->describe();
        // Even with 8000 consumers the description stays under 2000 bytes, because it is cut after
        // ten as well.
        EXPECT_LT(description.size(), 2000u);
        if (c.consumers > 10) {
            EXPECT_NE(description.find("\xE2\x80\xA6 and " + std::to_string(c.consumers - 10) + " more"),
                      std::string::npos);
        }
    }
}

TEST_F(TagMap, ReleasingAProducer)
{
    auto producer = make_module<test_producer>("prod", "test_m", {{201, "used"}, {202, "unused"}});
    auto consumer1 = make_module<test_consumer>("c1", "test_s", {{201, "x"}});
    auto consumer2 = make_module<test_consumer>("c2", "test_s", {{201, "y"}});
    ASSERT_EQ(find_tag(201)->consumers().size(), 2u);
    EXPECT_EQ(find_tag(201)->consumer_names(), "c1, c2");

    // Releasing keeps a consumed tag alive under a fake producer row, and takes an unconsumed tag
    // out of the map.
    producer->release_tags();
    EXPECT_EQ(producer->bunch()->tag_count(), 0);
    std::shared_ptr<tag_c> kept = find_tag(201);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->producer());
    EXPECT_TRUE(kept->producer()->is_fake());
    EXPECT_EQ(kept->producer()->value_text(1), "201"); // the released row's column-2 text
    EXPECT_EQ(kept->consumers().size(), 2u);
    EXPECT_FALSE(tag_exists(202));

    // A producer destroyed with unconsumed tags takes them out of the map.
    auto other = make_module<test_producer>("other", "test_m", {{301, "z"}});
    other.reset();
    EXPECT_FALSE(tag_exists(301));
}

TEST_F(TagMap, UnsubscribingConsumersKeepsPlaceholderTags)
{
    auto consumer = make_module<test_consumer>("c", "test_s", {{700, "x"}});
    // Unsubscribing removes the consumer's rows but leaves its placeholder tag registered with no
    // consumers.
    consumer->unsubscribe_tags();
    EXPECT_EQ(consumer->bunch()->tag_count(), 0);
    ASSERT_TRUE(tag_exists(700));
    EXPECT_TRUE(find_tag(700)->consumers().empty());
}

TEST_F(TagMap, MovingConsumersToAProducerTag)
{
    auto consumer = make_module<test_consumer>("c", "test_s", {{800, "x"}});
    auto producer = make_module<test_producer>("p", "test_m", {{801, "y"}});
    tag_prop_c* row = producer->bunch()->at_row(0).get();
    // The shell's consumer grid points at this consumer while its rows are moved.
    shell_.consumer_grid = consumer.get();
    // The placeholder's consumers move onto tag 801. The placeholder then leaves both the map and
    // the fake producer's rows.
    move_consumers_to_producer_tag(find_tag(800), *row);
    EXPECT_FALSE(tag_exists(800));
    EXPECT_EQ(fake->bunch()->tag_count(), 0);
    EXPECT_EQ(find_tag(801)->consumers().size(), 1u);
    // The consumer row holds the tag object, not the address, so it follows the tag when its
    // address changes.
    change_tag_addr(801, 800);
    EXPECT_EQ(consumer->bunch()->at_row(0)->tag(), find_tag(800).get());
}

TEST_F(TagMap, DestroyedConsumerLeavesItsTags)
{
    // The consumer base itself unsubscribes, whatever its family does.
    struct bare_consumer : consumer_c {
        // Sets the fields a consumer needs directly and overrides only the required virtuals, so
        // any unsubscribing on destruction must come from consumer_c.
        bare_consumer()
        {
            key_ = "bare";
            tag_list_path_ = "test_s.data";
            set_bunch(std::make_unique<test_bunch>(false));
        }
        int context_menu_id() override { return 0; }
        void reload_config() override {}
        std::string type_name() override { return "test_s"; }
        std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                    TiXmlAttribute* addr, int) override
        {
            return std::make_shared<tag_prop_test>(false, this, this, tag, addr, name, element);
        }
    };
    auto producer = make_module<test_producer>("p", "test_m", {{101, "a"}});
    auto consumer = std::make_unique<bare_consumer>();
    consumer->load_from_text(module_text("test_s", {{101, "x"}}));
    consumer->load_consumer_tags();
    ASSERT_EQ(find_tag(101)->consumers().size(), 1u);
    consumer.reset();
    EXPECT_TRUE(find_tag(101)->consumers().empty());
}

TEST_F(TagMap, ClearingTheMapLeavesNoRowPointingAtADeadTag)
{
    auto consumer = make_module<test_consumer>("c", "test_s", {{900, "x"}});
    // The fake producer is cleared first, then the map. The rows still alive must lose their tag
    // pointer (null) rather than keep a dangling one.
    clear_fake_producer();
    clear_tag_map();
    EXPECT_EQ(consumer->bunch()->at_row(0)->tag(), nullptr);
    EXPECT_TRUE(tag_map().empty());
}

// The one rule of the numbers Insert hands out (a module's own numbers).
TEST(NextFreeNumber, OneRuleForEveryNumber)
{
    // Insert hands out the number one step above the highest taken one, never below first. If that
    // would pass the largest int, it hands out a low number whose run of step numbers is free; -1
    // means nothing fits. For example, {10} with first 2, step 2 gives 12, and {1, 2, 4, largest}
    // gives 3.
    constexpr int largest = std::numeric_limits<int>::max();
    struct number_case {
        const char* label;
        std::set<int> taken;
        int first;
        int step;
        int expected;
    };
    const number_case cases[] = {
        {"none taken", {}, 1, 1, 1},
        {"none taken, from 0", {}, 0, 2, 0},
        {"one above the highest", {1, 7, 3}, 1, 1, 8},
        {"never below first", {-5}, 1, 1, 1},
        {"step above the highest", {10}, 2, 2, 12},
        {"the largest int is taken: the lowest free", {1, 2, 4, largest}, 1, 1, 3},
        {"the largest int is taken, nothing below: first", {largest}, 1, 1, 1},
        {"highest + step would pass: a free run of two", {2, largest - 1}, 2, 2, 4},
        {"runs of two overlap the taken ones", {2, 5, largest - 1}, 2, 2, 7},
        {"the largest int fits exactly", {largest - 1}, 1, 1, largest},
        {"all taken up to the top", {1, 2, largest}, 1, 1, 3},
    };
    for (const number_case& c : cases)
        EXPECT_EQ(next_free_number(c.taken, c.first, c.step), c.expected) << c.label;
    // Nothing free at all.
    EXPECT_EQ(next_free_number({largest}, largest, 1), -1);
    // The run of two from largest - 1 would end past the largest int, and largest - 1 is taken, so
    // nothing is free.
    EXPECT_EQ(next_free_number({largest - 1}, largest - 1, 2), -1);
}

} // namespace
