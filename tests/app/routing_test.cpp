// Command routing from the trees: every context-menu command of every node
// menu reaches its operation on the selected node, the nodes open their own
// menus, and deleting the selected node leaves nothing pointing at it.
#include <wx/app.h>

#include "app/tree_menus.h"
#include "model/tag_prop.h"
#include "model/module.h"
#include "modules/roots/root_producer.h"
#include "window_fixture.h"

namespace {

// A node that opens any menu and records which operation a command reached.
class spy_node : public tree_entry_c {
public:
    // Returns whatever the test last stored in menu, so one spy node can stand in for the owner of
    // every node menu in turn.
    int context_menu_id() override { return menu; }
    const std::string* name() override { return &name_; }
    void remove_xml_node(TiXmlNode*) override {}
    std::shared_ptr<tag_prop_c> add_new_tag(int) override { return nullptr; }
    bool is_producer() override { return true; }
// Expands to one override per tree command; each records its own name, so a test can see exactly
// which operation a command reached.
#define BRIMLET_SPY(operation, id, text) \
    void operation() override { calls.push_back(#operation); }
    BRIMLET_TREE_COMMANDS(BRIMLET_SPY)
#undef BRIMLET_SPY
    void export_tags() override { calls.push_back("export_tags"); }
    // The three tag-data operations that return bool go through record, which always reports
    // success.
    bool import_tags() override { return record("import_tags"); }
    bool import_attributes() override { return record("import_attributes"); }
    bool assign_attribute() override { return record("assign_attribute"); }
    // Counts selections, so a test can tell whether a command made the tree show the node again.
    int on_select() override
    {
        ++selections;
        return 0;
    }

    // Logs the operation and returns true, the success result of the bool-returning operations.
    bool record(const char* operation)
    {
        calls.push_back(operation);
        return true;
    }

    // 0 makes context_menu_id report no menu until the test sets one.
    int menu = 0;
    int selections = 0;
    std::vector<std::string> calls;

private:
    // The item text that find_item and right_click look up, so it must stay "spy".
    std::string name_ = "spy";
};

// Every command of the node menus and the operation it must reach.
const std::map<int, std::string> operations = {
    {32785, "on_add_iec_101_m"}, {32786, "on_add_iec_104_m"}, {32788, "on_add_modbus_rtu_m"},
    {32790, "on_add_modbus_tcp_m"}, {32792, "on_add_split_m"}, {32794, "on_add_ua_m"},
    {32932, "on_add_profibus_m"}, {32827, "on_add_calc_m"}, {32805, "on_add_iec_101_s"},
    {32806, "on_add_iec_104_s"}, {32807, "on_add_modbus_rtu_s"}, {32808, "on_add_modbus_tcp_s"},
    {32848, "on_add_ua_s"}, {32815, "on_scan"}, {32812, "on_download_configs"},
    {32813, "on_upload_configs"}, {32795, "on_add_port_iec_101_m"}, {32796, "on_delete_iec_101_m"},
    {32797, "on_add_link"}, {32799, "on_delete_port_iec_101_m"}, {32801, "on_delete_link"},
    {32802, "on_delete_port_iec_101_s"}, {32803, "on_add_port_iec_101_s"}, {32804, "on_delete_iec_101_s"},
    {32822, "on_add_host_iec_104"}, {32823, "on_delete_iec_104_m"}, {32824, "on_delete_host_iec_104"},
    {32825, "on_delete_iec_104_s"}, {32828, "on_delete_calc_m"}, {32829, "on_add_port_modbus_rtu_m"},
    {32831, "on_delete_modbus_rtu_m"}, {32832, "on_add_device_modbus_rtu"}, {32830, "on_delete_port_modbus_rtu_m"},
    {32833, "on_delete_device_modbus_rtu"}, {32834, "on_add_host_modbus_tcp"}, {32835, "on_delete_modbus_tcp_m"},
    {32836, "on_delete_host_modbus_tcp"}, {32837, "on_add_port_modbus_rtu_s"}, {32838, "on_delete_modbus_rtu_s"},
    {32839, "on_delete_port_modbus_rtu_s"}, {32840, "on_delete_modbus_tcp_s"}, {32841, "on_add_host_split"},
    {32842, "on_delete_split_m"}, {32843, "on_delete_host_split"}, {32844, "on_add_ua_server"},
    {32845, "on_delete_ua_m"}, {32846, "on_delete_ua_server"}, {32850, "on_delete_ua_s"},
    {32938, "on_add_port_profibus"}, {32935, "on_delete_profibus_m"}, {32934, "on_add_device_profibus"},
    {32936, "on_delete_port_profibus"}, {32937, "on_delete_device_profibus"}, {32899, "export_tags"},
    {32900, "import_tags"}, {32903, "import_attributes"}, {32911, "assign_attribute"},
};

// Fixture whose popup hook logs each menu the trees would open, and which sends menu commands
// straight to a tree's event handler.
class routing_test : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        // The lambda captures this; every popup's menu id is appended, and its command list
        // replaces the previous one.
        module_tree_ctrl::popup_hook() = [this](int menu, const std::vector<int>& commands) {
            menus_.push_back(menu);
            last_commands_ = commands;
        };
    }
    void TearDown() override
    {
        // Cleared before the base teardown so the hook never calls into a fixture that no longer
        // exists.
        module_tree_ctrl::popup_hook() = nullptr;
        window_test::TearDown();
    }

    // A command chosen from the tree's menu, as the menu sends it (handled at once).
    void choose(tree_side side, int command)
    {
        // menu_item_id maps the command to the wx item id the tree handles; ProcessEvent runs the
        // handler before returning.
        wxCommandEvent event(wxEVT_MENU, menu_item_id(command));
        event.SetEventObject(&tree(side));
        tree(side).GetEventHandler()->ProcessEvent(event);
    }
    bool right_click(const std::string& text, tree_side side = tree_side::producer)
    {
        // The true argument makes this a right click, which selects the item and asks its node for
        // a menu.
        return click_item(tree(side), find_item(tree(side), text), true);
    }

    std::vector<int> menus_;
    std::vector<int> last_commands_;
};

TEST_F(routing_test, every_menu_command_reaches_its_operation)
{
    ASSERT_TRUE(start_on_example());
    spy_node spy;
    // Index 0 places the spy first among the producer tree's nodes.
    spy.insert_into_producer_tree(0);
    ASSERT_TRUE(click_item(tree(tree_side::producer), find_item(tree(tree_side::producer), "spy")));
    // The click must make the spy the selected entry, since commands are routed to that entry.
    ASSERT_EQ(selected_entry, &spy);
    std::set<int> seen;
    // For each node menu, the spy takes on that menu, is right-clicked, and then each command the
    // hook reported is sent. Each command must reach exactly one operation, the one listed in
    // operations.
    for (int menu : tree_menu_ids()) {
        SCOPED_TRACE(menu);
        spy.menu = menu;
        menus_.clear();
        ASSERT_TRUE(right_click("spy"));
        // Exactly one popup per right click, and it is the spy's current menu.
        ASSERT_EQ(menus_, std::vector<int>{menu});
        ASSERT_FALSE(last_commands_.empty());
        for (int command : last_commands_) {
            SCOPED_TRACE(command);
            spy.calls.clear();
            choose(tree_side::producer, command);
            ASSERT_TRUE(operations.count(command));
            EXPECT_EQ(spy.calls, std::vector<std::string>{operations.at(command)});
            seen.insert(command);
        }
    }
    // Every command is on some menu.
    EXPECT_EQ(seen.size(), operations.size());

    // The three tag-data commands that changed the node show it again.
    const int before = spy.selections;
    // 32900 (import_tags) returns true through record, so the node is selected once more.
    choose(tree_side::producer, 32900);
    EXPECT_EQ(spy.selections, before + 1);
    // 32899 (export_tags) returns void, so the selection count must not change.
    choose(tree_side::producer, 32899);
    EXPECT_EQ(spy.selections, before + 1);
}

TEST_F(routing_test, menus_carry_the_commands_of_their_node)
{
    struct menu_case {
        int menu;
        std::vector<int> commands;
    };
    const menu_case cases[] = {
        {311, {32785, 32786, 32788, 32790, 32792, 32794, 32932, 32827}},
        {317, {32805, 32806, 32807, 32808, 32848}},
        {318, {32815, 32812, 32813}},
        {314, {32801, 32899, 32900, 32903, 32911}},
        {322, {32828, 32899}},
        {332, {32843, 32899, 32900}},
        {319, {32822, 32823}},
    };
    // tree_menu_commands must return each menu's commands in exactly this order.
    for (const menu_case& c : cases)
        EXPECT_EQ(tree_menu_commands(c.menu), c.commands) << c.menu;
    // Menu id 0, the id for "no menu", has no commands.
    EXPECT_TRUE(tree_menu_commands(0).empty());
}

TEST_F(routing_test, each_node_opens_its_own_menu)
{
    ASSERT_TRUE(start_on_example());
    struct node_case {
        const char* text;
        tree_side side;
        int menu; // 0: none
    };
    // Entries with menu 0 must be selected by the right click yet open no popup.
    const node_case cases[] = {
        {"GATEWAY", tree_side::producer, 0},       {"diagnostics", tree_side::producer, 0},
        {"PRODUCERS", tree_side::producer, 311},   {"FAKE", tree_side::producer, 0},
        {"ver_m", tree_side::producer, 0},         {"total_m", tree_side::producer, 0},
        {"substation", tree_side::producer, 319},  {"host1", tree_side::producer, 320},
        {"CONSUMERS", tree_side::consumer, 317},   {"EMPTY_CONSUMER", tree_side::consumer, 0},
        {"scada", tree_side::consumer, 321},
    };
    for (const node_case& c : cases) {
        SCOPED_TRACE(c.text);
        menus_.clear();
        ASSERT_TRUE(right_click(c.text, c.side));
        ASSERT_TRUE(selected_entry);
        EXPECT_EQ(*selected_entry->name(), c.text);
        EXPECT_EQ(menus_, c.menu ? std::vector<int>{c.menu} : std::vector<int>{});
    }
    // Empty space below the items: the node selected before keeps its menu.
    ASSERT_TRUE(right_click("host1"));
    menus_.clear();
    wxTreeCtrl& producers = tree(tree_side::producer);
    // x 20 and 5 pixels above the bottom edge of the client area are assumed to be empty space
    // below the last item.
    ASSERT_TRUE(click_at(producers, wxPoint(20, producers.GetClientSize().y - 5), true));
    EXPECT_EQ(menus_, std::vector<int>{320});
    EXPECT_EQ(*selected_entry->name(), "host1");
}

TEST_F(routing_test, deleting_the_selected_node_leaves_no_pointer_to_it)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(right_click("host1"));
    // 32824 is on_delete_host_iec_104 in operations.
    choose(tree_side::producer, 32824); // Delete host
    // Lets any queued events run before the tree and document are checked.
    gui_session::pump();
    EXPECT_FALSE(find_item(tree(tree_side::producer), "host1").IsOk());
    EXPECT_TRUE(document().modified());

    ASSERT_TRUE(right_click("substation"));
    // Taken before the delete so its address can be compared afterwards; the only producer is at
    // index 0.
    producer_c* substation = document().producers().at(0).get();
    ASSERT_EQ(selected_entry, substation);
    choose(tree_side::producer, 32823); // Delete iec_104_m
    gui_session::pump();
    EXPECT_TRUE(document().producers().empty());
    EXPECT_FALSE(find_item(tree(tree_side::producer), "substation").IsOk());
    // Neither the global selection nor the tree's last selection may still hold the deleted node's
    // address.
    EXPECT_NE(selected_entry, substation);
    EXPECT_NE(tree(tree_side::producer).last_selected(), substation);

    // Focus changes, a scan's end, menus and commands afterwards touch only living nodes.
    tree(tree_side::consumer).SetFocus();
    gui_session::pump();
    tree(tree_side::producer).SetFocus();
    gui_session::pump();
    post_scan_finished();
    gui_session::pump();
    wxTreeCtrl& producers = tree(tree_side::producer);
    ASSERT_TRUE(click_at(producers, wxPoint(20, producers.GetClientSize().y - 5), true));
    choose(tree_side::producer, 32823);
    choose(tree_side::producer, 32899);
    // The frame must still exist after these events.
    EXPECT_TRUE(main_frame());

    // The removal reaches the file on save; scada's tags now have no producer.
    menu(cmd_file_save);
    // The saved configuration file must no longer contain the deleted node's name.
    EXPECT_EQ(read_file_bytes(conf_path()).find("substation"), std::string::npos);
}

TEST_F(routing_test, with_no_node_selected_commands_do_nothing)
{
    // Starts with no configuration open.
    ASSERT_TRUE(start({}));
    // With nothing selected, every command must be ignored: no popup opens and nothing is written
    // to the error lines.
    selected_entry = nullptr;
    for (const auto& [command, operation] : operations)
        choose(tree_side::producer, command);
    EXPECT_TRUE(menus_.empty());
    EXPECT_TRUE(frame().auxiliary().errors().lines().empty());
}

} // namespace

namespace {

TEST_F(routing_test, added_modules_follow_the_nodes_under_their_root)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(right_click("PRODUCERS"));
    EXPECT_EQ(menus_, std::vector<int>{311});
    // 32786 is on_add_iec_104_m in operations.
    choose(tree_side::producer, 32786); // Add iec_104_m
    gui_session::pump();
    ASSERT_EQ(document().producers().size(), 2u);
    producer_c& added = *document().producers().back();
    // The root's children must gain the new module as their last item, five in all.
    const std::vector<std::string> under = tree(tree_side::producer).child_texts(root_producer()->item());
    ASSERT_EQ(under.size(), 5u);
    EXPECT_EQ(under.back(), added.key());
    // The added module becomes the selected node.
    EXPECT_EQ(selected_entry, &added);
    EXPECT_TRUE(document().modified());
}

// Main-menu items follow the open configuration.
TEST_F(routing_test, main_menu_items_need_an_open_configuration)
{
    // A handler that never calls Enable leaves GetSetEnabled false, and the item counts as
    // enabled.
    auto enabled = [this](int command) {
        wxUpdateUIEvent event(menu_item_id(command));
        event.SetEventObject(&frame());
        frame().GetEventHandler()->ProcessEvent(event);
        return !event.GetSetEnabled() || event.GetEnabled();
    };
    const int need_configuration[] = {cmd_file_save, cmd_close_config, cmd_upload_plc, cmd_download_files,
                                      cmd_upload_files, cmd_rebrowse_files};
    ASSERT_TRUE(start({}));
    for (int command : need_configuration)
        EXPECT_FALSE(enabled(command)) << command;
    // Also disabled without a configuration, though kept out of need_configuration because it is
    // not rechecked once a configuration is open.
    EXPECT_FALSE(enabled(cmd_download_plc));
    // cmd_files stays disabled even with the example configuration open.
    EXPECT_FALSE(enabled(cmd_files));
    EXPECT_TRUE(enabled(cmd_file_new));
    EXPECT_TRUE(enabled(cmd_scan_plcs));
    stop();

    ASSERT_TRUE(start_on_example());
    for (int command : need_configuration)
        EXPECT_TRUE(enabled(command)) << command;
    EXPECT_FALSE(enabled(cmd_files));
    // Closing the configuration must disable its own command and empty the producer tree.
    menu(cmd_close_config);
    EXPECT_FALSE(document().is_open());
    EXPECT_FALSE(enabled(cmd_close_config));
    EXPECT_FALSE(find_item(tree(tree_side::producer), "substation").IsOk());
}

} // namespace
