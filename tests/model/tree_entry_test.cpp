/*
 * Tests tree_entry_c through test_node, a node whose overrides leave traces: fill_properties
 * appends to the recording shell's call list, and on_add_link and import_tags count their calls.
 * The TreeEntry fixture switches tree panes on before model_test sets up, so insertions create
 * real items. The tests cover item and label registration through insertion and destruction, and
 * error logging when that bookkeeping has gone. They also check the order of shell calls on
 * selection, the routing of tree commands to the selected node, and renaming a module's item by
 * editing its name row.
 */
#include <gtest/gtest.h>

#include "model/prop_row.h"
#include "model/tree_entry.h"
#include "model/xml/xml_node.h"
#include "model_fixtures.h"

namespace {

class test_node : public tree_entry_c {
public:
    // Nodes are producers unless a test asks otherwise, which decides the tree that bookkeeping
    // checks use.
    explicit test_node(bool producer = true) : producer_(producer) {}
    int context_menu_id() override { return 312; }
    void remove_xml_node(TiXmlNode*) override {}
    std::shared_ptr<tag_prop_c> add_new_tag(int) override { return nullptr; }
    bool is_producer() override { return producer_; }
    void fill_properties() override { shell_calls().push_back("fill properties"); }
    void on_add_link() override { ++links_added; }
    bool import_tags() override
    {
        ++imports;
        return import_answer;
    }
    static std::vector<std::string>& shell_calls()
    {
        // Assumes that the installed shell services are the fixture's recording_shell; the cast is
        // unchecked.
        return static_cast<recording_shell*>(shell_services())->calls;
    }

    int links_added = 0;
    int imports = 0;
    bool import_answer = true;

private:
    bool producer_;
};

class TreeEntry : public model_test {
protected:
    // with_trees must already be set when model_test::SetUp runs.
    void SetUp() override
    {
        shell_.with_trees = true;
        model_test::SetUp();
    }
};

TEST_F(TreeEntry, InsertionRegistersTheItemAndTheLabel)
{
    TiXmlElement element("host1");
    auto node = std::make_unique<test_node>();
    node->set_element(&element);
    // The parent 7 is kept on the shell item, and the element becomes a key in the label map.
    tree_item item = node->insert_into_producer_tree(7);
    ASSERT_NE(item, 0u);
    EXPECT_EQ(shell_.tree_items[item].text, "host1");
    EXPECT_EQ(shell_.tree_items[item].parent, 7u);
    EXPECT_EQ(producer_tree().node_of(item), node.get());
    ASSERT_EQ(tree_label_map().count(&element), 1u);

    // Destruction alone has to undo all three registrations (shell item, tree node and label)
    // without logging anything.
    node.reset();
    EXPECT_EQ(shell_.tree_items.count(item), 0u);
    EXPECT_EQ(producer_tree().node_of(item), nullptr);
    EXPECT_EQ(tree_label_map().count(&element), 0u);
    EXPECT_TRUE(shell_.errors.empty());
}

TEST_F(TreeEntry, NodeWithoutElementHasNoLabel)
{
    // A consumer node with no element still gets an item, but the label map must not grow.
    auto node = std::make_unique<test_node>(false);
    std::size_t labels = tree_label_map().size();
    tree_item item = node->insert_into_consumer_tree(0);
    EXPECT_NE(item, 0u);
    EXPECT_EQ(tree_label_map().size(), labels);
    EXPECT_EQ(consumer_tree().node_of(item), node.get());
    node.reset();
    EXPECT_TRUE(shell_.errors.empty());
}

TEST_F(TreeEntry, WithoutTreePaneNothingIsInserted)
{
    // Trees are turned off after SetUp, so insertion answers 0 and the node has no tree.
    shell_.with_trees = false;
    test_node node;
    EXPECT_EQ(node.insert_into_producer_tree(0), 0u);
    EXPECT_EQ(node.tree(), nullptr);
    node.remove_tree_item(); // nothing to remove
    EXPECT_TRUE(shell_.deleted_items.empty());
}

TEST_F(TreeEntry, BookkeepingFaultsAreLoggedAndRemovalGoesOn)
{
    // Both trees report with the same two texts.
    for (bool producer : {true, false}) {
        SCOPED_TRACE(producer ? "producer tree" : "consumer tree");
        shell_.errors.clear();
        TiXmlElement element("e");
        test_node node(producer);
        node.set_element(&element);
        module_tree_view_c& tree = producer ? producer_tree() : consumer_tree();
        tree_item item = producer ? node.insert_into_producer_tree(0) : node.insert_into_consumer_tree(0);
        // Removes the node's entries behind its back, so remove_tree_item finds neither the item
        // nor the label and must log both faults yet still reset item() to 0.
        tree.items.erase(item);
        tree_label_map().erase(&element);
        node.remove_tree_item();
        ASSERT_EQ(shell_.errors.size(), 2u);
        EXPECT_EQ(shell_.errors[0], "remove from producers, error 1");
        EXPECT_EQ(shell_.errors[1], "remove from producers, error 2");
        EXPECT_EQ(node.item(), 0u);
    }
}

TEST_F(TreeEntry, SelectionFlowOrder)
{
    TiXmlElement element("port1");
    test_node node;
    node.set_element(&element);
    shell_.calls.clear();
    node.on_select();
    // The descriptions and grids are cleared before the caption is set, and the properties are
    // filled before the producer grid is shown.
    const std::vector<std::string> expected = {"clear producer description", "clear properties", "caption",
                                               "fill properties", "clear producer grid", "show producer grid"};
    EXPECT_EQ(shell_.calls, expected);
    EXPECT_EQ(shell_.caption, "Properties port1");
    EXPECT_EQ(shell_.producer_grid_node, &node);

    shell_.calls.clear();
    // With suppress_node_refresh set, on_select must make no shell call at all.
    suppress_node_refresh = true;
    node.on_select();
    EXPECT_TRUE(shell_.calls.empty());
}

TEST_F(TreeEntry, DestroyingTheSelectedNodeClearsTheSelection)
{
    auto node = std::make_unique<test_node>();
    // Destroying the selected node has to reset selected_entry; a command sent afterwards still
    // counts as handled.
    selected_entry = node.get();
    node.reset();
    EXPECT_EQ(selected_entry, nullptr);
    EXPECT_TRUE(run_tree_command(32797)); // nothing selected: nothing happens
}

TEST_F(TreeEntry, CommandsGoToTheSelectedNode)
{
    test_node node;
    selected_entry = &node;
    // run_tree_command answers true for a command it knows, even when the node does nothing with
    // it, and false for an unknown number.
    EXPECT_TRUE(run_tree_command(32797));
    EXPECT_EQ(node.links_added, 1);
    EXPECT_TRUE(run_tree_command(32823)); // not overridden: nothing
    EXPECT_FALSE(run_tree_command(12345));
    EXPECT_STREQ(tree_command_text(32932), "Add profibus_m");
    EXPECT_STREQ(tree_command_text(cmd_assign_attr), "Assign attr.");

    shell_.calls.clear();
    // A successful import refills the properties exactly once; a failed one triggers no shell
    // call.
    EXPECT_TRUE(run_tree_command(cmd_import_tags));
    EXPECT_EQ(node.imports, 1);
    EXPECT_EQ(std::count(shell_.calls.begin(), shell_.calls.end(), "fill properties"), 1);
    node.import_answer = false;
    shell_.calls.clear();
    run_tree_command(cmd_import_tags);
    EXPECT_TRUE(shell_.calls.empty());
}

TEST_F(TreeEntry, SmallQueries)
{
    TiXmlElement element("host1");
    element.append_child(new TiXmlElement("info"));
    test_node node;
    node.set_element(&element);
    // find_child_element finds the direct child "info" only. can_sort_by rejects -1 and 3 but
    // accepts 2, and data_file_name appends "_data.xml" to the element name.
    EXPECT_EQ(node.find_child_element("data"), nullptr);
    EXPECT_NE(node.find_child_element("info"), nullptr);
    EXPECT_FALSE(node.can_sort_by(-1));
    EXPECT_FALSE(node.can_sort_by(3));
    EXPECT_TRUE(node.can_sort_by(2));
    EXPECT_EQ(node.data_file_name(), "host1_data.xml");
    EXPECT_EQ(node.sort_column(), -1);
}

TEST_F(TreeEntry, EditingAModuleNameRenamesItsItem)
{
    // Creates a producer module with no tags; on_select fills the properties page whose first row
    // is the name.
    auto module = make_module<test_producer>("prod", "test_m", {});
    tree_item item = module->insert_into_producer_tree(0);
    selected_entry = module.get();
    module->on_select();
    ASSERT_FALSE(properties_page().empty());
    prop_row* name_row = properties_page()[0]->rows[0].get();
    EXPECT_EQ(name_row->label, "Name");
    name_row->value = "pump_station";
    // on_prop_changed with the edited row changes the module's key and the text of its tree item
    // together.
    on_prop_changed(*name_row);
    EXPECT_EQ(module->key(), "pump_station");
    EXPECT_EQ(shell_.tree_items[item].text, "pump_station");
}

} // namespace
