/*
 * Tests the row container behind a module's tag grid, filled with text_prop rows. Rows are kept in
 * order alongside a tag_list of the same length and walked with a first/current/next cursor. Text
 * and numeric sorts decide how find_row_by_key searches, and row_of looks a row up through an
 * index. tag_row_removals scopes, which may be nested, put removals off so that row numbers stay
 * fixed until the outermost scope ends. The fixture's tags vector keeps alive the tags that rows
 * point to.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model/tag.h"
#include "model/tag_prop.h"
#include "model_fixtures.h"

namespace {

// A row with a fixed text in column 1 and, when it has a tag, a number in column 2.
class text_prop : public tag_prop_c {
public:
    // Passes nullptr for the first two base arguments and the given tag, which may itself be null.
    text_prop(std::string text, tag_c* tag) : tag_prop_c(nullptr, nullptr, tag), text_(std::move(text)) {}
    std::string value_text(int column) override { return column == 1 ? text_ : std::string(); }
    // Accepts every edit, so no test here depends on validation.
    bool validate(int, const std::string&, std::string&) override { return true; }
    bool is_producer_tag() override { return false; }

private:
    std::string text_;
};

class TagRows : public testing::Test {
protected:
    // An address of 0 gives a row without a tag. Otherwise a new tag is created and owned by the
    // fixture, because the row only points to it.
    std::shared_ptr<tag_prop_c> add(const std::string& text, int address = 0)
    {
        tag_c* tag = nullptr;
        if (address) {
            tags.push_back(std::make_shared<tag_c>(address));
            tag = tags.back().get();
        }
        auto prop = std::make_shared<text_prop>(text, tag);
        bunch.append(prop);
        return prop;
    }
    // Lists column-1 texts in cursor order, each followed by a space. For example, three rows give
    // "a b c ", and no rows give "".
    std::string order()
    {
        std::string out;
        for (bunch.first(); bunch.current(); bunch.next())
            out += bunch.current()->value_text(1) + " ";
        return out;
    }

    test_bunch bunch{true};
    std::vector<std::shared_ptr<tag_c>> tags;
};

TEST_F(TagRows, InsertAndRemoveKeepRowsWithoutGaps)
{
    add("first");
    add("second");
    add("third");
    bunch.insert_at(std::make_shared<text_prop>("fourth", nullptr), 1);
    EXPECT_EQ(order(), "first fourth second third ");
    // Position 99 is past the end, so the row is appended instead of being refused.
    bunch.insert_at(std::make_shared<text_prop>("last", nullptr), 99);
    EXPECT_EQ(order(), "first fourth second third last ");

    // A position past the end removes nothing and keeps all five rows.
    bunch.remove_row(17, 0); // position past the end: nothing
    EXPECT_EQ(bunch.tag_count(), 5);
    bunch.remove(*bunch.at_row(1));
    EXPECT_EQ(order(), "first second third last ");
    // tag_list shrinks with the rows, so both stay the same length.
    EXPECT_EQ(bunch.tag_list.size(), 4u);
}

TEST_F(TagRows, TextSortKeepsEqualKeysStable)
{
    add("b");
    add("a");
    auto second_b = add("b");
    // Ascending keeps equal keys in insertion order. Descending gives the exact reverse, so the
    // later "b" comes first.
    bunch.sort_by_text(true, 1);
    EXPECT_EQ(order(), "a b b ");
    EXPECT_EQ(bunch.at_row(2), second_b);
    bunch.sort_by_text(false, 1);
    EXPECT_EQ(order(), "b b a ");
    EXPECT_EQ(bunch.at_row(0), second_b);
    EXPECT_EQ(bunch.find_row_by_key("b"), 0);
}

// Find lands on the smallest key not below the text, in either direction,
// and never on a row that has no key.
TEST_F(TagRows, FindByKeyInEverySortOrder)
{
    add("c", 300);
    add("a", 100);
    add("no number");
    add("b", 200);
    add("b2", 200);
    // Numeric sorts order by the tag's address (column 2) and put the row without a tag last,
    // where no find lands. Text sorts treat "no number" as an ordinary text key. For example,
    // numeric ascending "150" finds row 1 (b, 200), and descending "250" finds row 0 (c, 300).
    const struct {
        bool numeric;
        bool ascending;
        const char* order;
        std::vector<std::pair<std::string, int>> finds;
    } cases[] = {
        {true, true, "a b b2 c no number ", {{"0", 0}, {"100", 0}, {"150", 1}, {"200", 1}, {"300", 3}, {"301", -1}}},
        {true, false, "c b2 b a no number ", {{"300", 0}, {"250", 0}, {"200", 1}, {"150", 1}, {"50", 3}, {"301", -1}}},
        {false, true, "a b b2 c no number ", {{"", 0}, {"b", 1}, {"b1", 2}, {"no", 4}, {"z", -1}}},
        {false, false, "no number c b2 b a ", {{"", 4}, {"a", 4}, {"b", 3}, {"b1", 2}, {"z", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.numeric ? "numeric" : "text") + (c.ascending ? " ascending" : " descending"));
        if (c.numeric)
            bunch.sort_by_number(c.ascending, 2);
        else
            bunch.sort_by_text(c.ascending, 1);
        EXPECT_EQ(order(), c.order);
        for (const auto& [text, row] : c.finds)
            EXPECT_EQ(bunch.find_row_by_key(text), row) << '"' << text << '"';
    }
}

TEST_F(TagRows, RemovingAfterASortRemovesExactlyThatRow)
{
    add("c");
    auto b = add("b");
    add("a");
    bunch.sort_by_text(true, 1);
    // Removes by identity, not by position, so the sort cannot make it take a neighbour.
    bunch.remove(*b);
    EXPECT_EQ(order(), "a c ");
    EXPECT_EQ(bunch.rows.size(), 2u);
    EXPECT_EQ(bunch.tag_list.size(), 2u);
}

// Find counts only the rows still there: a removed row's key leaves the index,
// removed at once or as a block, in either sort direction.
TEST_F(TagRows, FindAfterRemovalsLandsOnTheRowOfTheKey)
{
    for (const bool ascending : {true, false})
        for (const bool block : {false, true}) {
            SCOPED_TRACE(std::string(ascending ? "ascending" : "descending") + (block ? " block" : " one by one"));
            bunch.clear();
            for (const char* text : {"e", "b", "d", "a", "f", "c"})
                add(text);
            bunch.sort_by_text(ascending, 1);
            // a and c go (b stays between them).
            const std::vector<std::shared_ptr<tag_prop_c>> gone{bunch.at_row(ascending ? 0 : 5),
                                                                bunch.at_row(ascending ? 2 : 3)};
            {
                // A null bunch makes the guard do nothing, so each removal happens at once.
                tag_row_removals once(block ? &bunch : nullptr);
                for (const auto& prop : gone)
                    bunch.remove(*prop);
            }
            ASSERT_EQ(order(), ascending ? "b d e f " : "f e d b ");
            for (const char* key : {"b", "c", "d", "f"}) {
                const int row = bunch.find_row_by_key(key);
                ASSERT_GE(row, 0) << key;
                // The key "c" was removed, so its find lands on the next key up, "d".
                const std::string want = key == std::string("c") ? "d" : key;
                EXPECT_EQ(bunch.at_row(row)->value_text(1), want) << key;
            }
            EXPECT_EQ(bunch.find_row_by_key("g"), -1);
        }
    bunch.clear();
}

// A row whose destructor looks back at the bunch it left.
class watching_prop : public text_prop {
public:
    // Records how many rows the bunch held at the moment this row was destroyed.
    watching_prop(std::string text, tag_prop_bunch_c& bunch, std::vector<std::size_t>& seen)
        : text_prop(std::move(text), nullptr), bunch_(bunch), seen_(seen)
    {
    }
    ~watching_prop() override { seen_.push_back(bunch_.rows.size()); }

private:
    tag_prop_bunch_c& bunch_;
    std::vector<std::size_t>& seen_;
};

TEST_F(TagRows, RemovalsPutOffKeepRowNumbersUntilTheEnd)
{
    std::vector<std::size_t> seen;
    for (const char* text : {"e", "d", "c", "b", "a"})
        bunch.append(std::make_shared<watching_prop>(text, bunch, seen));
    bunch.sort_by_text(true, 1);
    {
        tag_row_removals outer(&bunch);
        {
            tag_row_removals inner(&bunch);
            // Rows keep their numbers inside the scope, so row 1 is still "b" on the second call,
            // and the duplicate is counted once.
            bunch.remove_with_row(*bunch.at_row(1), 1);
            bunch.remove_with_row(*bunch.at_row(1), 1); // twice: once
            // Passing -1 makes the bunch look up the row itself. Here that is "d".
            bunch.remove_with_row(*bunch.at_row(3), -1); // no row given: found by itself
        }
        // Every row keeps its number until the outer scope ends.
        EXPECT_EQ(order(), "a b c d e ");
        // The removal of "e" joins the outer scope, so the count stays 5 and no row has been
        // destroyed yet.
        bunch.remove(*bunch.at_row(4));
        EXPECT_EQ(bunch.tag_count(), 5);
        EXPECT_TRUE(seen.empty());
    }
    EXPECT_EQ(order(), "a c ");
    EXPECT_EQ(bunch.tag_list.size(), 2u);
    // The removed rows were released after the bunch had let go of them.
    EXPECT_EQ(seen, (std::vector<std::size_t>{2, 2, 2}));
    // Afterwards a removal goes at once again.
    bunch.remove(*bunch.at_row(0));
    EXPECT_EQ(order(), "c ");
    // The rows' destructors write into seen, so they must run while that vector still exists.
    bunch.clear(); // the rows go while seen lives
}

// The row showing a tag, asked once (read from the rows) and again (from the
// index), is right after every kind of change of the rows; a row that went,
// or never came, has none.
TEST_F(TagRows, TheRowOfATagFollowsEveryChangeOfTheRows)
{
    const auto stranger = std::make_shared<text_prop>("stranger", nullptr);
    std::shared_ptr<tag_prop_c> gone;
    // Checks every row twice, first as read from the rows and then from the index. Rows not in the
    // bunch must answer -1.
    const auto expect_rows_known = [&] {
        for (int pass = 0; pass < 2; ++pass)
            for (int row = 0; row < bunch.tag_count(); ++row)
                EXPECT_EQ(bunch.row_of(*bunch.at_row(row)), row) << "pass " << pass;
        EXPECT_EQ(bunch.row_of(*stranger), -1);
        if (gone) {
            EXPECT_EQ(bunch.row_of(*gone), -1);
        }
    };
    add("d", 400);
    add("b", 200);
    add("e", 500);
    add("a", 100);
    expect_rows_known();
    const struct {
        const char* label;
        std::function<void()> change;
        const char* order;
    } changes[] = {
        {"appended", [&] { add("c", 300); }, "d b e a c "},
        {"inserted", [&] { bunch.insert_at(std::make_shared<text_prop>("f", nullptr), 1); }, "d f b e a c "},
        {"sorted by text", [&] { bunch.sort_by_text(false, 1); }, "f e d c b a "},
        {"sorted by number", [&] { bunch.sort_by_number(true, 2); }, "a b c d e f "},
        {"removed",
         [&] {
             // Keeps the removed row alive so that row_of can be asked about it afterwards.
             gone = bunch.at_row(0);
             bunch.remove(*gone);
         },
         "b c d e f "},
        {"removed as a block",
         [&] {
             // Both removals are put off until the end of this lambda. gone is "d" at row 2 and is
             // still found there when the block ends.
             tag_row_removals block(&bunch);
             gone = bunch.at_row(2);
             bunch.remove(*bunch.at_row(1));
             bunch.remove(*gone);
         },
         "b e f "},
        {"inserted past the end", [&] { bunch.insert_at(std::make_shared<text_prop>("g", nullptr), 99); }, "b e f g "},
        {"cleared", [&] { bunch.clear(); }, ""},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.label);
        c.change();
        EXPECT_EQ(order(), c.order);
        expect_rows_known();
    }
}

TEST_F(TagRows, NumericSortNeverDropsRows)
{
    add("x", 300);
    add("no number");
    add("y", 200);
    add("z", 250);
    bunch.sort_by_number(true, 2);
    // The row without a number stays last in both directions, and no row is dropped.
    EXPECT_EQ(order(), "y z x no number ");
    EXPECT_EQ(bunch.tag_count(), 4);
    bunch.sort_by_number(false, 2);
    EXPECT_EQ(order(), "x z y no number ");
    // 1000 is above every value, so the result is the number of numbered rows, 3.
    EXPECT_EQ(bunch.row_by_number(1000), 3); // above every value: the count of numbered rows
    EXPECT_EQ(bunch.find_row_by_key("250"), 1);
    int value = 0;
    // Column 1 holds plain text, so it gives no number.
    EXPECT_FALSE(bunch.at_row(0)->number_value(1, value));
}

TEST_F(TagRows, NodeSortAndFind)
{
    test_producer node("p", "test_m");
    EXPECT_EQ(node.find_tag_row("a"), -1);
    // The grid has columns 0 to 2 (column_count is 3). Column 3 and -1 are refused and leave no
    // sort column set (-1).
    EXPECT_FALSE(node.sort_tags(3, true));
    EXPECT_EQ(node.sort_column(), -1);
    EXPECT_FALSE(node.sort_tags(-1, true));
    EXPECT_TRUE(node.sort_tags(1, true));
    EXPECT_EQ(node.sort_column(), 1);
    EXPECT_EQ(node.bunch()->find_row_by_key("x"), -1); // no rows: no match
}

TEST_F(TagRows, FindByAddressAndTagAtRow)
{
    add("a", 101);
    auto b = add("b", 102);
    EXPECT_EQ(bunch.find_by_addr(102), b);
    EXPECT_EQ(bunch.find_by_addr(103), nullptr);
    EXPECT_EQ(bunch.tag_at_row(1), b->tag());
    // Row 5 is past the end, so no tag and no failure.
    EXPECT_EQ(bunch.tag_at_row(5), nullptr);
    EXPECT_EQ(bunch.column_count(), 3);
}

} // namespace
