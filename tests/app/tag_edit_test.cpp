// The end-of-edit rules of the tag grids, on the example configuration:
// a producer host (substation.host1, tags 101-104) and the consumer scada.
#include "app/tag_edit.h"

#include "doc_fixture.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/xml_node.h"

namespace {

class tag_edit_test : public doc_test {
protected:
    void SetUp() override
    {
        doc_test::SetUp();
        ASSERT_TRUE(doc_->open_document(conf_path()));
        host_ = node_named(producer_tree(), "host1");
        scada_ = node_named(consumer_tree(), "scada");
        ASSERT_TRUE(host_ && host_->bunch());
        ASSERT_TRUE(scada_ && scada_->bunch());
        host_->sort_tags(2, true);
        scada_->sort_tags(2, true);
    }

    static tree_entry_c* node_named(module_tree_view_c& tree, const std::string& name)
    {
        for (const auto& [item, node] : tree.items)
            if (node && node->name() && *node->name() == name && node->bunch())
                return node;
        return nullptr;
    }
    static std::string cell(tree_entry_c& node, int column, int row)
    {
        return node.bunch()->cell_text(*node.bunch()->at_row(row), column);
    }
    static std::string stored(tree_entry_c& node, int row, const char* attribute)
    {
        TiXmlAttribute* found = node.bunch()->at_row(row)->find_attribute(attribute);
        return found ? found->value_text() : "<none>";
    }
    // The row whose tag has the address, or -1.
    static int row_with_addr(tree_entry_c& node, int address)
    {
        const auto& rows = node.bunch()->rows;
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (rows[row]->tag() && rows[row]->tag()->address() == address)
                return static_cast<int>(row);
        return -1;
    }
    std::string last_error() const { return shell_.errors.empty() ? "" : shell_.errors.back(); }

    tree_entry_c* host_ = nullptr;
    tree_entry_c* scada_ = nullptr;
};

TEST_F(tag_edit_test, producer_addresses_are_checked_and_stored_as_numbers)
{
    struct edit_case {
        std::string typed;
        bool taken;
        const char* error;
        const char* stored;
    };
    const edit_case cases[] = {
        {"", false, "tag  addr must be a number", "101"},
        {"abc", false, "tag abc addr must be a number", "101"},
        {"0", false, "tag 0 addr must be a number", "101"},
        {"-7", false, "tag -7 addr must be a number", "101"},
        {"99999999999999999999", false, "tag 99999999999999999999 addr must be a number", "101"},
        {std::string(100000, '9'), false, nullptr, "101"},
        {"102", false, "tag 102 already exists", "101"},
        {"101", true, nullptr, "101"},
        {"x\t13\n14", false, "tag x\t13\n14 addr must be a number", "101"},
        {"  0500xyz\t13\n14", true, nullptr, "500"},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 30));
        shell_.errors.clear();
        EXPECT_EQ(end_tag_edit(*host_, 2, 0, c.typed), c.taken);
        if (c.error)
            EXPECT_EQ(last_error(), c.error);
        else if (!c.taken)
            EXPECT_FALSE(shell_.errors.empty());
        else
            EXPECT_TRUE(shell_.errors.empty());
        EXPECT_EQ(stored(*host_, 0, "addr"), c.stored);
    }
    // The tag moved in the map, and the consumer bound to it follows.
    EXPECT_FALSE(tag_exists(101));
    ASSERT_TRUE(tag_exists(500));
    EXPECT_EQ(find_tag(500)->consumers().size(), 1u);
    int row = row_with_addr(*scada_, 500);
    ASSERT_GE(row, 0);
    EXPECT_EQ(cell(*scada_, 0, row), "substation");
    EXPECT_EQ(cell(*scada_, 2, row), "500");
    EXPECT_EQ(stored(*scada_, row, "addr"), "500");
}

TEST_F(tag_edit_test, consumer_relinks_only_to_a_kept_address)
{
    EXPECT_FALSE(end_tag_edit(*scada_, 2, 0, "777"));
    EXPECT_EQ(last_error(), "no producer keeps tag addr = 777 ");
    EXPECT_EQ(stored(*scada_, 0, "addr"), "101");
    EXPECT_EQ(find_tag(101)->consumers().size(), 1u);

    ASSERT_TRUE(end_tag_edit(*scada_, 2, 0, "104"));
    EXPECT_EQ(stored(*scada_, 0, "addr"), "104");
    EXPECT_TRUE(find_tag(101)->consumers().empty());
    EXPECT_EQ(find_tag(104)->consumers().size(), 2u);
}

TEST_F(tag_edit_test, other_columns_take_the_module_check_verbatim)
{
    // out_addr 2 belongs to another row of scada.
    EXPECT_FALSE(end_tag_edit(*scada_, 3, 0, "2"));
    EXPECT_EQ(last_error(), "duplicated out_addr");
    EXPECT_EQ(stored(*scada_, 0, "out_addr"), "1");
    const std::string hostile = "<&\"'> \xc3\xa4 %s%n";
    ASSERT_TRUE(end_tag_edit(*host_, 1, 0, hostile));
    EXPECT_EQ(stored(*host_, 0, "name"), hostile);
    EXPECT_FALSE(end_tag_edit(*host_, 1, -1, "x"));
    EXPECT_FALSE(end_tag_edit(*host_, 1, 9999, "x"));
    EXPECT_TRUE(pick_tag_choice(*host_, 5, 0, "C_SC_NA_1"));
    EXPECT_EQ(stored(*host_, 0, "COMMAND"), "C_SC_NA_1");
    EXPECT_FALSE(pick_tag_choice(*host_, 0, 0, "x"));
}

TEST_F(tag_edit_test, integer_cells_take_digits_sign_and_one_point)
{
    for (unsigned key : {48u, 57u, 45u, 8u, 127u, 46u})
        EXPECT_TRUE(tag_integer_key_accepted("12", key)) << key;
    for (unsigned key : {97u, 32u, 43u, 101u})
        EXPECT_FALSE(tag_integer_key_accepted("12", key)) << key;
    EXPECT_FALSE(tag_integer_key_accepted("1.2", '.'));
}

TEST_F(tag_edit_test, used_producer_tags_stay_and_free_ones_go)
{
    const int rows = host_->bunch()->tag_count();
    EXPECT_FALSE(delete_tag_row(*host_, 0));
    EXPECT_EQ(last_error(), "scada  consumer use this tag, can't remove");
    EXPECT_EQ(host_->bunch()->tag_count(), rows);
    // Its consumer goes first; then the producer tag can go and its address is free again.
    const int consumer_row = row_with_addr(*scada_, 101);
    ASSERT_TRUE(delete_tag_row(*scada_, consumer_row));
    ASSERT_TRUE(delete_tag_row(*host_, 0));
    EXPECT_EQ(host_->bunch()->tag_count(), rows - 1);
    EXPECT_FALSE(tag_exists(101));
    EXPECT_TRUE(end_tag_edit(*host_, 2, 0, "101"));
}

} // namespace
