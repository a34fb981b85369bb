// The nodes every run has: their order, the roots' Add commands, GATEWAY's
// settings, the diagnostics producer, the version status tags and the
// all-tags view.
#include "modules_fixture.h"

#include "model/placeholder.h"
#include "model/xml/xml_node.h"
#include "modules/iec/iec_101_s.h"
#include "modules/iec/iec_104_m.h"
#include "modules/iec/iec_104_s.h"

namespace {

TEST_F(modules_test, FixedNodesAreCreatedInOrder)
{
    // The producer side's top level is CONNECTION, GATEWAY, PRODUCERS, in that order; the consumer
    // side has only CONSUMERS.
    EXPECT_EQ(children(tree_side::producer, 0), (std::vector<std::string>{"CONNECTION", "GATEWAY", "PRODUCERS"}));
    EXPECT_EQ(children(tree_side::consumer, 0), (std::vector<std::string>{"CONSUMERS"}));
    EXPECT_EQ(children(tree_side::producer, nodes_->gateway->item()), (std::vector<std::string>{"diagnostics"}));
    // FAKE, ver_m and total_m come first under PRODUCERS, so modules added later are appended
    // after them.
    EXPECT_EQ(children(tree_side::producer, nodes_->producers->item()),
              (std::vector<std::string>{"FAKE", "ver_m", "total_m"}));
    EXPECT_EQ(children(tree_side::consumer, nodes_->consumers->item()),
              (std::vector<std::string>{"EMPTY_CONSUMER"}));
    // root_producer and root_consumer return the same objects the fixture holds.
    EXPECT_EQ(root_producer(), nodes_->producers.get());
    EXPECT_EQ(root_consumer(), nodes_->consumers.get());
    // Each root has its own context menu id, whereas GATEWAY, diagnostics and the version node
    // return 0.
    EXPECT_EQ(nodes_->producers->context_menu_id(), 311);
    EXPECT_EQ(nodes_->consumers->context_menu_id(), 317);
    EXPECT_EQ(nodes_->producers->add_new_tag(0), nullptr);
}

TEST_F(modules_test, AddCommandsNeedAnOpenConfiguration)
{
    // With no configuration directory, each Add attempt raises one message box and adds nothing to
    // either side.
    shell_.config_dir.clear();
    nodes_->producers->on_add_iec_104_m();
    nodes_->consumers->on_add_iec_101_s();
    EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>(2, "config file yet not opened/created")));
    EXPECT_TRUE(document_.producers.empty());
    EXPECT_TRUE(document_.consumers.empty());
}

TEST_F(modules_test, AddCommandPutsTheModuleUnderItsRootAndSelectsIt)
{
    // Two adds of the same family both get the name new_iec_104_m; no suffix is added to make them
    // differ.
    nodes_->producers->on_add_iec_104_m();
    nodes_->producers->on_add_iec_104_m();
    ASSERT_EQ(document_.producers.size(), 2u);
    EXPECT_EQ(*document_.producers[0]->name(), "new_iec_104_m");
    EXPECT_EQ(*document_.producers[1]->name(), "new_iec_104_m");
    EXPECT_EQ(children(tree_side::producer, nodes_->producers->item()),
              (std::vector<std::string>{"FAKE", "ver_m", "total_m", "new_iec_104_m", "new_iec_104_m"}));
    // The most recent selection is the second module's item.
    EXPECT_EQ(shell_.selected_items.back(), std::make_pair(tree_side::producer, document_.producers[1]->item()));

    // The consumer root appends its module after EMPTY_CONSUMER in the same way.
    nodes_->consumers->on_add_iec_104_s();
    ASSERT_EQ(document_.consumers.size(), 1u);
    EXPECT_EQ(children(tree_side::consumer, nodes_->consumers->item()).back(), "new_iec_104_s");
}

// Only the calculator's factory refuses: one calculator module per configuration.
TEST_F(modules_test, SecondCalculatorModuleFailsToBeCreated)
{
    nodes_->producers->on_add_calc_m();
    ASSERT_EQ(document_.producers.size(), 1u);
    EXPECT_TRUE(shell_.message_boxes.empty());
    // A snapshot of the tree, so the refused add can be shown to leave it unchanged.
    const auto items = children(tree_side::producer, nodes_->producers->item());
    nodes_->producers->on_add_calc_m();
    // The refusal writes one error-log line and also raises one message box.
    EXPECT_EQ(shell_.errors, (std::vector<std::string>{"calc_m already exist in configuration, not more than one"}));
    EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"failed to create calc_m"}));
    EXPECT_EQ(document_.producers.size(), 1u);
    EXPECT_EQ(children(tree_side::producer, nodes_->producers->item()), items);
    // Once it is deleted, Add works again.
    document_.producers.front()->on_delete_calc_m();
    // Deleting the only calc_m through its own command empties the list, and Add succeeds again.
    EXPECT_TRUE(document_.producers.empty());
    nodes_->producers->on_add_calc_m();
    EXPECT_EQ(document_.producers.size(), 1u);
}

// ---- version status and all tags

TEST_F(modules_test, VersionStatusTagsHoldTheirAddressesAcrossClearing)
{
    // The status addresses are 1 to 23 and 31 to 43, 36 in all. Addresses 24 to 30 are left free.
    std::vector<int> expected;
    for (int a = 1; a <= 23; ++a)
        expected.push_back(a);
    for (int a = 31; a <= 43; ++a)
        expected.push_back(a);
    // Collects the addresses in the map's iteration order, which the comparison requires to be
    // ascending, and checks that every entry belongs to the version node.
    auto addresses = [] {
        std::vector<int> out;
        for (const auto& [address, tag] : tag_map()) {
            out.push_back(address);
            EXPECT_EQ(tag->producer()->module(), version_node()) << address;
        }
        return out;
    };
    EXPECT_EQ(addresses(), expected);
    // The names are checked verbatim at the end of each block: 23 closes the first block and 43
    // the second.
    EXPECT_EQ(find_tag(23)->producer()->value_text(1), "cacl_m_check_sum_ok");
    EXPECT_EQ(find_tag(43)->producer()->value_text(1), "calc_m_vers");

    // A consumer of address 10 binds to the status variable, not to a placeholder.
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><data><tag addr=\"10\" out_addr=\"1\" type=\"M_SP_NA_1\"/></data>"
                                  "</iec_104_s>");
    ASSERT_NE(slave, nullptr);
    // The consumer binds to the status tag, and scada is listed in that tag's fourth column.
    EXPECT_EQ(find_tag(10)->producer()->value_text(1), "overall_check_sum_ok");
    EXPECT_EQ(find_tag(10)->producer()->value_text(3), "scada");
    // A producer tag at a status address is refused; 24 to 30 are free.
    auto master = load("plant", "iec_104_m.so", "plant.xml",
                       "<iec_104_m><hosts><host1><data><tag addr=\"7\" input_addr=\"1\" input_comn_addr=\"1\"/>"
                       "<tag addr=\"24\" input_addr=\"2\" input_comn_addr=\"1\"/></data></host1></hosts></iec_104_m>");
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(find_tag(24)->producer()->module(), master.get());
    EXPECT_EQ(find_tag(7)->producer()->module(), version_node());

    document_.consumers.clear();
    document_.producers.clear();
    // clear_tag_map leaves the status entries in place, but scada's subscription to 10 is gone.
    clear_tag_map();
    EXPECT_EQ(addresses(), expected);
    for (const auto& [address, tag] : tag_map())
        EXPECT_TRUE(tag->consumers().empty()) << address;

    // clear_ver_m_tags empties the version node's grid, while its tags() list keeps all 36.
    clear_ver_m_tags();
    EXPECT_EQ(version_node()->bunch()->tag_count(), 0);
    EXPECT_EQ(version_node()->tags().size(), 36u);
}

TEST_F(modules_test, AllTagsViewListsTheMapInAddressOrder)
{
    tag_prop_bunch_c& view = *nodes_->total->bunch();
    // Before any module loads, the view holds only the 36 status tags, all owned by ver_m.
    EXPECT_EQ(view.tag_count(), 36);
    EXPECT_EQ(column(view, 0), std::vector<std::string>(36, "ver_m"));

    // plant declares 200 before 101. scada subscribes to 150, which has no producer and so is held
    // by FAKE, and to 200.
    auto master = load("plant", "iec_104_m.so", "plant.xml",
                       "<iec_104_m><hosts><host1><data>"
                       "<tag addr=\"200\" name=\"b\" input_addr=\"1\" input_comn_addr=\"1\"/>"
                       "<tag addr=\"101\" name=\"a\" input_addr=\"2\" input_comn_addr=\"1\"/>"
                       "</data></host1></hosts></iec_104_m>");
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><data><tag addr=\"150\" name=\"lost\" out_addr=\"1\" type=\"M_SP_NA_1\"/>"
                                  "<tag addr=\"200\" out_addr=\"2\" type=\"M_SP_NA_1\"/></data></iec_104_s>");
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    // 36 + 3 = 39 rows, sorted by address whatever order they were declared in.
    const std::vector<std::string> addresses = column(view, 2);
    ASSERT_EQ(addresses.size(), 39u);
    EXPECT_EQ(std::vector<std::string>(addresses.end() - 3, addresses.end()),
              (std::vector<std::string>{"101", "150", "200"}));
    const std::vector<std::string> producers = column(view, 0);
    // 150's producer column shows FAKE, since no module provides it.
    EXPECT_EQ(std::vector<std::string>(producers.end() - 3, producers.end()),
              (std::vector<std::string>{"plant", "FAKE", "plant"}));
    EXPECT_EQ(column(view, 3).back(), "scada");
    // Rows count from 0: the status tags fill 0 to 35, 101 is row 36, 150 row 37 and 200 row 38.
    // Row 39 is past the end and gives nullptr.
    EXPECT_EQ(view.row_by_number(150), 37);
    EXPECT_EQ(view.tag_at_row(38)->address(), 200);
    EXPECT_EQ(view.tag_at_row(39), nullptr);
    EXPECT_FALSE(nodes_->total->can_sort_by(2));
    // Like the roots, the view makes no tags.
    EXPECT_EQ(nodes_->total->add_new_tag(0), nullptr);
    EXPECT_EQ(nodes_->total->find_tag_row("150"), 37);
}

// ---- GATEWAY

TEST_F(modules_test, GatewayStartsWithItsDefaults)
{
    corlex_m& gateway = *nodes_->gateway;
    EXPECT_EQ(gateway.text_setting("log_level"), "info");
    std::vector<int> numbers;
    // Apart from log_level, every key reads as an integer. The values come out in setting_keys
    // order and match the pane's defaults.
    for (const std::string& key : corlex_m::setting_keys())
        if (key != "log_level")
            numbers.push_back(gateway.int_setting(key));
    EXPECT_EQ(numbers, (std::vector<int>{0, 30, 10, 1000000, 60, 60}));
    EXPECT_EQ(gateway.context_menu_id(), 0);
    EXPECT_FALSE(gateway.can_sort_by(0));
    // gateway_node() returns the fixture's gateway.
    EXPECT_EQ(gateway_node(), &gateway);
}

TEST_F(modules_test, GatewayRowsWriteTypedSettings)
{
    corlex_m& gateway = *nodes_->gateway;
    selected_entry = &gateway;
    gateway.on_select();
    ASSERT_EQ(properties_page().size(), 2u);
    EXPECT_EQ(properties_page()[0]->name, "Log");
    EXPECT_EQ(properties_page()[1]->name, "Options");
    EXPECT_EQ(properties_page()[1]->rows[1]->label, "wait_module");
    // Re-reads the page on every call, so references stay valid after on_select rebuilds it.
    auto row = [](std::size_t group, std::size_t index) -> prop_row& {
        return *properties_page()[group]->rows[index];
    };
    // Four edits: a text choice, a 0/1 choice, a negative integer, and zero for wait_module, which
    // is stored as wait_producer.
    row(0, 0).value = "warning";
    on_prop_changed(row(0, 0));
    row(0, 1).value = "1";
    on_prop_changed(row(0, 1));
    row(0, 2).value = "-5";
    on_prop_changed(row(0, 2));
    row(1, 1).value = "0";
    on_prop_changed(row(1, 1));

    EXPECT_EQ(gateway.text_setting("log_level"), "warning");
    // log_level stays text, unlike the 0/1 choice.
    EXPECT_EQ(gateway.setting("log_level")->value_type(), ini_text);
    // The drop list's "1" is the integer gateway.conf is written from.
    EXPECT_EQ(gateway.int_setting("log_auto_flush"), 1);
    EXPECT_EQ(gateway.setting("log_auto_flush")->value_type(), ini_integer);
    EXPECT_EQ(gateway.int_setting("log_flush_interval"), -5);
    EXPECT_EQ(gateway.int_setting("wait_producer"), 0);

    // Values set directly appear in the rows after re-selecting, integers as decimal text, and the
    // earlier auto flush edit is still there.
    gateway.set_int_setting("check_interval", 5);
    gateway.set_text_setting("log_level", "debug");
    gateway.on_select();
    EXPECT_EQ(row(1, 0).value, "5");
    EXPECT_EQ(row(0, 0).value, "debug");
    EXPECT_EQ(row(0, 1).value, "1");
}

// ---- diagnostics

TEST_F(modules_test, DiagnosticTagTakesOverConsumersOfAPlaceholder)
{
    // The subscription comes before any producer exists, so 150 is held by FAKE.
    auto slave = load<consumer_c>("scada", "iec_104_s.so", "scada.xml",
                                  "<iec_104_s><data><tag addr=\"150\" out_addr=\"1\" type=\"M_SP_NA_1\"/></data>"
                                  "</iec_104_s>");
    ASSERT_NE(slave, nullptr);
    ASSERT_TRUE(find_tag(150)->producer()->is_fake());
    ASSERT_EQ(nodes_->fake->bunch()->tag_count(), 1);
    auto* master = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    ASSERT_NE(master, nullptr);

    // The diagnostic tag takes over the FAKE-held address and its consumer, and FAKE is left
    // empty.
    create_diagnostic_tag(master, 150, "new_iec_104_m.host1 state_tag");
    std::shared_ptr<tag_c> tag = find_tag(150);
    ASSERT_NE(tag, nullptr);
    EXPECT_FALSE(tag->producer()->is_fake());
    EXPECT_EQ(tag->consumer_names(), "scada");
    EXPECT_EQ(slave->bunch()->tag_list[0]->tag(), tag.get());
    EXPECT_EQ(nodes_->fake->bunch()->tag_count(), 0);
    EXPECT_EQ(shell_.output.back(), "Created diagnostic tag \"new_iec_104_m.host1 state_tag\". Addr = 150");

    const std::vector<std::string> row = {tag->producer()->value_text(0), tag->producer()->value_text(1),
                                          tag->producer()->value_text(2), tag->producer()->value_text(3)};
    EXPECT_EQ(row, (std::vector<std::string>{"new_iec_104_m", "new_iec_104_m.host1 state_tag", "150", "scada"}));

    shell_.errors.clear();
    // A second declaration at the same address is refused, and the error names the current owner.
    create_diagnostic_tag(nullptr, 150, "again");
    EXPECT_EQ(shell_.errors, (std::vector<std::string>{"diagnostics: tag again addr 150 already exists in new_iec_104_m"}));
}

TEST_F(modules_test, DeletingADiagnosticTagReportsEverySubscription)
{
    auto* master = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    create_diagnostic_tag(master, 160, "state");
    // Two consumers of different families subscribe to 160.
    auto a = load<consumer_c>("a", "iec_104_s.so", "a.xml",
                              "<iec_104_s><data><tag addr=\"160\" out_addr=\"1\" type=\"M_SP_NA_1\"/></data></iec_104_s>");
    auto b = load<consumer_c>("b", "iec_101_s.so", "b.xml",
                              "<iec_101_s><data><tag addr=\"160\" out_addr=\"1\" type=\"M_SP_NA_1\"/></data></iec_101_s>");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    std::string reasons;
    EXPECT_FALSE(is_diagnostic_tag_unused(160, reasons));
    // Each consumer appends one reason, with no separator between them.
    EXPECT_EQ(reasons, "Can't delete tag 160, consumer a subcribedCan't delete tag 160, consumer b subcribed");

    shell_.output.clear();
    delete_diagnostic_tag(find_tag(160));
    // One line per subscription, in subscription order, then one line for the tag itself. Each
    // consumer's data element loses its tag.
    EXPECT_EQ(shell_.output, (std::vector<std::string>{"Deleted diagnostic supbscription to tag 160 in a",
                                                       "Deleted diagnostic supbscription to tag 160 in b",
                                                       "Deleted diagnostic tag with addr = 160"}));
    EXPECT_FALSE(tag_exists(160));
    EXPECT_EQ(a->bunch()->tag_count(), 0);
    EXPECT_EQ(a->document().find_element("iec_104_s.data")->first_child_element(), nullptr);
    EXPECT_EQ(b->document().find_element("iec_101_s.data")->first_child_element(), nullptr);
    reasons.clear();
    // Once deleted, address 160 counts as unused.
    EXPECT_TRUE(is_diagnostic_tag_unused(160, reasons));
}

TEST_F(modules_test, DiagnosticAddressEditsMoveRenameAndDropTags)
{
    auto* master = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    create_diagnostic_tag(master, 170, "state");
    auto slave = load<consumer_c>("s", "iec_104_s.so", "s.xml",
                                  "<iec_104_s><data><tag addr=\"170\" name=\"x\" out_addr=\"1\" type=\"M_SP_NA_1\"/>"
                                  "</data></iec_104_s>");
    ASSERT_NE(slave, nullptr);
    // The move rewrites both the consumer's address column and its addr attribute.
    change_diagnostic_tag_addr(find_tag(170), 171);
    EXPECT_FALSE(tag_exists(170));
    ASSERT_TRUE(tag_exists(171));
    EXPECT_EQ(slave->bunch()->tag_list[0]->value_text(2), "171");
    EXPECT_STREQ(slave->bunch()->tag_list[0]->addr_attribute()->value_text(), "171");

    // Renaming rewrites the consumer's name attribute as well as the tag name.
    set_state_tag_ip(171, "s 192.0.2.5 state");
    EXPECT_EQ(find_tag(171)->producer()->value_text(1), "s 192.0.2.5 state");
    EXPECT_STREQ(slave->bunch()->tag_list[0]->name_attribute()->value_text(), "s 192.0.2.5 state");

    // Deleting the module's diagnostic tags leaves the consumer on nothing it could miss.
    create_diagnostic_tag(master, 172, "bytes");
    // Removes both of master's tags, the renamed 171 and the new 172, which empties the grid.
    delete_module_diagnostic_tags(master);
    EXPECT_EQ(nodes_->gateway->diagnostics().bunch()->tag_count(), 0);
    EXPECT_FALSE(tag_exists(172));
}

TEST_F(modules_test, HostStateTagRegistersItsDiagnosticTagOnLoad)
{
    // host1's state_tag 150 is registered as "plant.host1 state_tag". host2's 50 is refused with
    // an error line, yet the module still loads.
    auto master = load("plant", "iec_104_m.so", "plant.xml",
                       "<iec_104_m><hosts><host1 state_tag=\"150\"><data/></host1><host2 state_tag=\"50\"><data/>"
                       "</host2></hosts></iec_104_m>");
    ASSERT_NE(master, nullptr);
    ASSERT_TRUE(tag_exists(150));
    EXPECT_EQ(find_tag(150)->producer()->value_text(0), "plant");
    EXPECT_EQ(find_tag(150)->producer()->value_text(1), "plant.host1 state_tag");
    bool reported = false;
    for (const auto& line : shell_.errors)
        reported = reported || line == "diagn tag state_tag has wrong address 50";
    EXPECT_TRUE(reported);
    // Removing the module takes its diagnostic tags along.
    shell_.remove_producer_from_document(*master);
    EXPECT_FALSE(tag_exists(150));
}

TEST_F(modules_test, StateTagListEditCreatesAndRefusesTags)
{
    // Returns the new consumer together with the last row of its last group, which here is the
    // state-tag list.
    auto [slave, row] = add_consumer_with_last_group<iec_104_s>(&tree_entry_c::on_add_iec_104_s);
    ASSERT_NE(slave, nullptr);
    prop_row& list = *row;
    ASSERT_EQ(list.label, "State tag address");
    // Space-separated IP=address pairs. Each pair creates a diagnostic tag at its address, and the
    // whole text is stored as the state_tag option.
    list.value = "192.0.2.1=201 192.0.2.2=202";
    on_prop_changed(list);
    EXPECT_TRUE(tag_exists(201));
    EXPECT_TRUE(tag_exists(202));
    EXPECT_STREQ(slave->options()["state_tag"]->value_text(), "192.0.2.1=201 192.0.2.2=202");

    // A repeated IP refuses the whole edit: the stored option keeps its previous text, and the
    // error names the IP.
    list.value = "192.0.2.1=201 192.0.2.1=203";
    on_prop_changed(list);
    EXPECT_STREQ(slave->options()["state_tag"]->value_text(), "192.0.2.1=201 192.0.2.2=202");
    EXPECT_EQ(shell_.errors.back(), "IP is not unique 192.0.2.1");
}

} // namespace

namespace {

// A process that ends by exit() while the fixed nodes still stand: the nodes
// were made before any tree or label had been looked up, so the trees' own
// tables are made after them and would go first at the exit.
TEST(fixed_nodes_at_exit, an_exit_with_the_fixed_nodes_standing_ends_cleanly)
{
    // With the threadsafe style, googletest starts a fresh copy of the test binary to run the
    // statement, instead of forking the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The shell and nodes are function-local statics, so exit() destroys them in reverse order of
    // construction. The test passes only if the child still exits with code 0.
    EXPECT_EXIT(
        {
            static recording_shell shell;
            static std::unique_ptr<fixed_nodes> nodes;
            shell.with_trees = true;
            set_shell_services(&shell);
            if (!xml_platform_initialised())
                xml_platform_init();
            nodes = create_fixed_nodes(nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
