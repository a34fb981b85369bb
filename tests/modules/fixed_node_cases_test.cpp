// The fixed nodes case by case: every Add command reached through its menu
// id, every GATEWAY row as the pane shows it, and the diagnostics edits that
// move, rename and drop tags.
#include "modules_fixture.h"

#include "model/placeholder.h"
#include "model/xml/xml_node.h"
#include "modules/iec/iec_104_m.h"

namespace {

// ---- the roots' Add commands through the command table

struct add_case {
    // True when the command belongs to the PRODUCERS root, false for CONSUMERS; the test also
    // sends the command to the opposite root to show that root creates nothing.
    bool producer;
    // The menu id is checked against its menu text and then dispatched. run_tree_command is
    // expected to return true on both roots, so only the document lists show which root acted.
    int id;
    const char* text;
    // When this is empty, the test expects exactly one message box reading "failed to create "
    // followed by type, and no module on either side.
    const char* created; // module name, or "" when the family is not built here
    // Also used by the instantiation's name generator, so each entry must be unique and use only
    // letters, digits and underscores, as googletest requires.
    const char* type;
};

// Eight producer commands and five consumer commands. ua_m and calc_m are created under their bare
// type name; every other entry gets a "new_" prefix.
const add_case add_cases[] = {
    {true, 32785, "Add iec_101_m", "new_iec_101_m", "iec_101_m"},
    {true, 32786, "Add iec_104_m", "new_iec_104_m", "iec_104_m"},
    {true, 32788, "Add modbus_rtu_m", "new_modbus_rtu_m", "modbus_rtu_m"},
    {true, 32790, "Add modbus_tcp_m", "new_modbus_tcp_m", "modbus_tcp_m"},
    {true, 32932, "Add profibus_m", "new_profibus_m", "profibus_m"},
    {true, 32792, "Add split_m", "new_split_m", "split_m"},
    {true, 32794, "Add ua_m", "ua_m", "ua_m"},
    {true, 32827, "Add calc_m", "calc_m", "calc_m"},
    {false, 32805, "Add iec_101_s", "new_iec_101_s", "iec_101_s"},
    {false, 32806, "Add iec_104_s", "new_iec_104_s", "iec_104_s"},
    {false, 32807, "Add modbus_rtu_s", "new_modbus_rtu_s", "modbus_rtu_s"},
    {false, 32808, "Add modbus_tcp_s", "new_modbus_tcp_s", "modbus_tcp_s"},
    {false, 32848, "Add ua_s", "new_ua_s", "ua_s"},
};

// The fixture supplies the fixed nodes and the recording shell, and the parameter supplies one
// command. The empty-document checks assume each instance starts with no modules.
class root_add : public modules_test, public testing::WithParamInterface<add_case> {};

TEST_P(root_add, MenuIdRunsTheRootsAddCommand)
{
    const add_case& c = GetParam();
    // A renumbered command table fails here, before any module is created.
    EXPECT_STREQ(tree_command_text(c.id), c.text);
    tree_entry_c* root = c.producer ? static_cast<tree_entry_c*>(nodes_->producers.get())
                                    : static_cast<tree_entry_c*>(nodes_->consumers.get());
    // The other root offers no such command.
    tree_entry_c* other = c.producer ? static_cast<tree_entry_c*>(nodes_->consumers.get())
                                     : static_cast<tree_entry_c*>(nodes_->producers.get());
    // selected_entry decides which node receives the command. Sent from the wrong root, the
    // command must leave both document lists empty and raise no message box.
    selected_entry = other;
    EXPECT_TRUE(run_tree_command(c.id));
    EXPECT_TRUE(document_.producers.empty() && document_.consumers.empty());
    EXPECT_TRUE(shell_.message_boxes.empty());

    // From the owning root, exactly one module should now appear in the matching document list.
    selected_entry = root;
    EXPECT_TRUE(run_tree_command(c.id));
    const std::size_t producers = document_.producers.size(), consumers = document_.consumers.size();
    // A family with an empty created name takes the failure path and returns early, before the
    // module checks.
    if (*c.created == '\0') {
        EXPECT_EQ(shell_.message_boxes, std::vector<std::string>{std::string("failed to create ") + c.type});
        EXPECT_EQ(producers + consumers, 0u);
        return;
    }
    EXPECT_TRUE(shell_.message_boxes.empty());
    ASSERT_EQ(c.producer ? producers : consumers, 1u);
    EXPECT_EQ(c.producer ? producers + consumers : consumers + producers, 1u);
    // Index 0 is the new module, because the document was empty before this command ran.
    module_c& module = c.producer ? static_cast<module_c&>(*document_.producers[0])
                                  : static_cast<module_c&>(*document_.consumers[0]);
    EXPECT_EQ(*module.name(), c.created);
    EXPECT_EQ(module.type_name(), c.type);
    const tree_side side = c.producer ? tree_side::producer : tree_side::consumer;
    // The new tree item is appended after the root's existing children, such as FAKE, ver_m and
    // total_m on the producer side.
    EXPECT_EQ(children(side, root->item()).back(), c.created);
    // The shell records every selection. The newest one must be the new module's item on the
    // matching side.
    EXPECT_EQ(shell_.selected_items.back(), std::make_pair(side, module.item()));
}

// Each instance is named after its type, for example
// commands/root_add.MenuIdRunsTheRootsAddCommand/iec_104_m.
INSTANTIATE_TEST_SUITE_P(commands, root_add, testing::ValuesIn(add_cases),
                         [](const testing::TestParamInfo<add_case>& info) { return std::string(info.param.type); });

TEST_F(modules_test, RootsHoldNoXmlAndNoTags)
{
    // Both roots are checked the same way.
    for (tree_entry_c* root : {static_cast<tree_entry_c*>(nodes_->producers.get()),
                               static_cast<tree_entry_c*>(nodes_->consumers.get())}) {
        // A root has no XML node of its own, so removing nullptr must be accepted and change
        // nothing.
        root->remove_xml_node(nullptr);
        // Roots refuse to make tags: add_new_tag(0) yields nullptr on either one.
        EXPECT_EQ(root->add_new_tag(0), nullptr);
    }
    // is_producer is the only flag that tells the two roots apart. Their names are fixed
    // upper-case labels.
    EXPECT_TRUE(nodes_->producers->is_producer());
    EXPECT_FALSE(nodes_->consumers->is_producer());
    EXPECT_EQ(*nodes_->producers->name(), "PRODUCERS");
    EXPECT_EQ(*nodes_->consumers->name(), "CONSUMERS");
}

// ---- GATEWAY's rows

struct gateway_row_case {
    // Index into the properties page: 0 is the "Log" group and 1 is the "Options" group.
    std::size_t group;
    const char* group_name;
    const char* label;
    const char* description;
    prop_row_kind kind;
    // Drop-list entries for choice rows; integer rows carry none.
    std::vector<std::string> choices;
    const char* shown; // the default as the row shows it
};

// Rows are matched by position within their group, so the table lists the five Log rows first and
// then the two Options rows, in pane order.
const gateway_row_case gateway_rows[] = {
    {0, "Log", "Log level", "Log level", prop_row_kind::choice,
     {"trace", "debug", "info", "warning", "error", "fatal"}, "info"},
    {0, "Log", "auto flush", "flush immediately log lines to file", prop_row_kind::choice, {"0", "1"}, "0"},
    {0, "Log", "flush interval", "flush interval (makes sense if auto_flush = 0)", prop_row_kind::integer, {}, "30"},
    {0, "Log", "max files", "max log file number", prop_row_kind::integer, {}, "10"},
    {0, "Log", "rotation size", "rotation file size", prop_row_kind::integer, {}, "1000000"},
    {1, "Options", "check_interval", "check modules every check_interval seconds", prop_row_kind::integer, {}, "60"},
    {1, "Options", "wait_module", "module configuration timeout (seconds)", prop_row_kind::integer, {}, "60"},
};

TEST_F(modules_test, GatewayPageShowsItsSevenRowsInOrder)
{
    selected_entry = nodes_->gateway.get();
    // on_select builds the page that properties_page() returns. Without it there would be no rows
    // to inspect.
    nodes_->gateway->on_select();
    const auto& page = properties_page();
    ASSERT_EQ(page.size(), 2u);
    // Together the two groups must hold exactly the seven table rows, so no extra row can escape
    // the loop.
    ASSERT_EQ(page[0]->rows.size() + page[1]->rows.size(), std::size(gateway_rows));
    // One running index per group. For example, the sixth entry, check_interval, reads
    // page[1]->rows[0] because the Options counter is still 0 when it arrives.
    std::size_t index[2] = {0, 0};
    for (const gateway_row_case& c : gateway_rows) {
        const prop_row& row = *page[c.group]->rows[index[c.group]++];
        EXPECT_EQ(page[c.group]->name, c.group_name) << c.label;
        EXPECT_EQ(row.label, c.label);
        EXPECT_EQ(row.description, c.description) << c.label;
        EXPECT_EQ(row.kind, c.kind) << c.label;
        EXPECT_EQ(row.choices, c.choices) << c.label;
        EXPECT_EQ(row.value, c.shown) << c.label;
        if (c.kind == prop_row_kind::choice) {
            // A choice row is a closed list: free text is off, so only the listed values can reach
            // the setting.
            EXPECT_FALSE(row.allow_free_text) << c.label;
        }
    }
}

// Whatever the rows deliver is stored as the typed value gateway.conf is written from.
struct gateway_edit_case {
    std::size_t group;
    // Position of the row within its group, counted from 0.
    std::size_t row;
    const char* typed;
    // The setting key can differ from the row label: the Options row labelled wait_module writes
    // to wait_producer.
    const char* key;
    int number; // ignored for the text setting
};

// Zero and negative numbers pass through unchanged. For example, "-3" typed into max files is
// stored as the integer -3 and keeps the text "-3".
const gateway_edit_case gateway_edits[] = {
    {0, 1, "1", "log_auto_flush", 1},          {0, 1, "0", "log_auto_flush", 0},
    {0, 2, "0", "log_flush_interval", 0},      {0, 3, "-3", "log_max_files", -3},
    {0, 4, "2000000", "log_rotation_size", 2000000}, {1, 0, "-1", "check_interval", -1},
    {1, 1, "120", "wait_producer", 120},
};

TEST_F(modules_test, GatewayEditsBecomeTypedIntegers)
{
    corlex_m& gateway = *nodes_->gateway;
    selected_entry = &gateway;
    for (const gateway_edit_case& c : gateway_edits) {
        // Each edit re-selects the node first, so the row reference points into the page as it
        // currently stands.
        gateway.on_select();
        prop_row& row = *properties_page()[c.group]->rows[c.row];
        row.value = c.typed;
        // on_prop_changed is the call that commits the row's text to the gateway setting.
        on_prop_changed(row);
        EXPECT_EQ(gateway.int_setting(c.key), c.number) << c.key;
        // The value is stored as an integer type, but its text form is exactly what was typed.
        EXPECT_EQ(gateway.setting(c.key)->value_type(), ini_integer) << c.key;
        EXPECT_STREQ(gateway.setting(c.key)->value_text(), c.typed) << c.key;
    }
}

// ---- diagnostics

// Consumers subscribed to one address each.
class diagnostics_test : public modules_test {
protected:
    // Loads a consumer called key whose data holds a single tag at the given address. The name
    // attribute is written only when name is non-empty.
    std::shared_ptr<consumer_c> subscribe(const std::string& key, const std::string& family, int address,
                                          const std::string& name = "")
    {
        // For address 190 and name "x" this builds <tag addr="190" name="x" out_addr="1"
        // type="M_SP_NA_1"/>.
        const std::string tag = "<tag addr=\"" + std::to_string(address) + "\"" +
                                (name.empty() ? "" : " name=\"" + name + "\"") +
                                " out_addr=\"1\" type=\"M_SP_NA_1\"/>";
        // The XML file name uses at most the first eight characters of key, so even a
        // 300-character key gives a short file name. The library is family + ".so".
        return load<consumer_c>(key, family + ".so", key.substr(0, 8) + ".xml",
                                "<" + family + "><data>" + tag + "</data></" + family + ">");
    }
};

// The first four columns of a tag row: owning module, tag name, address and consumer names.
std::vector<std::string> row_texts(tag_prop_c& prop)
{
    return {prop.value_text(0), prop.value_text(1), prop.value_text(2), prop.value_text(3)};
}

TEST_F(diagnostics_test, DiagnosticRowsWithAndWithoutAnOwner)
{
    // add_producer runs the PRODUCERS root's Add command and returns the module it made, here
    // named new_iec_104_m.
    auto* master = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    ASSERT_NE(master, nullptr);
    create_diagnostic_tag(master, 150, "link state");
    // With no owner, the row shows "unknown" as its module, and describe prints "Error" in place
    // of a module name.
    create_diagnostic_tag(nullptr, 151, "orphan");
    tag_prop_c& owned = *find_tag(150)->producer();
    tag_prop_c& orphan = *find_tag(151)->producer();
    EXPECT_EQ(row_texts(owned), (std::vector<std::string>{"new_iec_104_m", "link state", "150", ""}));
    EXPECT_EQ(row_texts(orphan), (std::vector<std::string>{"unknown", "orphan", "151", ""}));
    // describe starts with CR LF and four spaces. In the ownerless form, "Error" is followed by
    // another CR LF and a space before the tag name.
    EXPECT_EQ(owned.describe(), "\r\n    Diagnostics of new_iec_104_m link state");
    EXPECT_EQ(orphan.describe(), "\r\n    Diagnostics of Error\r\n orphan");
    // A diagnostic tag is a real producer, not one held by FAKE.
    EXPECT_FALSE(owned.is_fake());

    // The node's grid: all four columns of every row, in creation order.
    diag_m& diagnostics = nodes_->gateway->diagnostics();
    // Rows keep creation order, 150 before 151, whatever their owners.
    EXPECT_EQ(column(*diagnostics.bunch(), 0), (std::vector<std::string>{"new_iec_104_m", "unknown"}));
    EXPECT_EQ(column(*diagnostics.bunch(), 2), (std::vector<std::string>{"150", "151"}));
    EXPECT_EQ(diagnostics.bunch()->column_count(), 4);
    // The diagnostics node has no context menu and does not sort by address, unlike the version
    // node.
    EXPECT_EQ(diagnostics.context_menu_id(), 0);
    EXPECT_FALSE(diagnostics.can_sort_by(2));
}

TEST_F(diagnostics_test, DiagnosticAddressMovedOntoAPlaceholderTakesItsConsumers)
{
    auto* master = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    create_diagnostic_tag(master, 170, "state");
    // a subscribes to the diagnostic address 170. b subscribes to 180, which has no producer, so a
    // FAKE-owned tag holds 180.
    auto a = subscribe("a", "iec_104_s", 170);
    auto b = subscribe("b", "iec_104_s", 180);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(find_tag(180)->producer()->is_fake());
    // Cleared so that any line printed by the move would show up.
    shell_.output.clear();

    // Moving 170 onto the FAKE-held 180 merges the two: the diagnostic tag takes the address and
    // both consumers, and FAKE is left empty.
    change_diagnostic_tag_addr(find_tag(170), 180);
    EXPECT_FALSE(tag_exists(170));
    std::shared_ptr<tag_c> moved = find_tag(180);
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(moved->producer()->is_fake());
    // Consumer names are joined with ", " in subscription order.
    EXPECT_EQ(moved->consumer_names(), "a, b");
    EXPECT_EQ(nodes_->fake->bunch()->tag_count(), 0);
    // a's own XML addr attribute is rewritten to 180, and b's row now points at the moved tag
    // object.
    EXPECT_STREQ(a->bunch()->tag_list[0]->addr_attribute()->value_text(), "180");
    EXPECT_EQ(b->bunch()->tag_list[0]->tag(), moved.get());
    // A successful move prints nothing.
    EXPECT_TRUE(shell_.output.empty());
}

TEST_F(diagnostics_test, DiagnosticAddressNotMovedOntoATakenAddress)
{
    auto* master = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    create_diagnostic_tag(master, 170, "state");
    create_diagnostic_tag(master, 171, "bytes");
    shell_.output.clear();
    shell_.errors.clear();
    // 171 is another diagnostic tag and 7 is a version status tag. Moving onto either is refused,
    // and the tag stays at 170 with its name.
    for (int taken : {171, 7}) {
        change_diagnostic_tag_addr(find_tag(170), taken);
        EXPECT_EQ(find_tag(170)->producer()->value_text(1), "state") << taken;
    }
    EXPECT_EQ(find_tag(171)->producer()->value_text(1), "bytes");
    // Address 7 still belongs to the version node after the refused move.
    EXPECT_EQ(find_tag(7)->producer()->module(), version_node());
    // A refusal writes nothing to the output or to the error log.
    EXPECT_TRUE(shell_.output.empty());
    EXPECT_TRUE(shell_.errors.empty());
}

TEST_F(diagnostics_test, RenamingAStateTagTellsEachConsumer)
{
    auto* master = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    create_diagnostic_tag(master, 190, "old");
    // Two consumers of different families subscribe to 190 under their own names, x and y.
    auto a = subscribe("a", "iec_104_s", 190, "x");
    auto b = subscribe("b", "iec_101_s", 190, "y");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    shell_.output.clear();
    // Renaming rewrites each consumer's name attribute and prints one line per consumer, in
    // subscription order.
    set_state_tag_ip(190, "new 192.0.2.9");
    EXPECT_EQ(shell_.output,
              (std::vector<std::string>{"IP address of state tag changed new 192.0.2.9. Consumer a is subcribed to it",
                                        "IP address of state tag changed new 192.0.2.9. Consumer b is subcribed to it"}));
    // b's name attribute, which was "y", now holds the new text.
    EXPECT_STREQ(b->bunch()->tag_list[0]->name_attribute()->value_text(), "new 192.0.2.9");

    // An address without a tag: nothing.
    shell_.output.clear();
    // 191 has no tag, so nothing is renamed and nothing is printed.
    set_state_tag_ip(191, "none");
    EXPECT_TRUE(shell_.output.empty());
}

TEST_F(diagnostics_test, DeletingAModulesDiagnosticTagsLeavesOthersInPlace)
{
    auto* first = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    auto* second = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    ASSERT_NE(first, second);
    // The owners are interleaved, so the deletion must remove rows that are not next to each
    // other; 203 and 206 must keep their relative order.
    const std::pair<iec_104_m*, int> declared[] = {{first, 201}, {first, 202}, {second, 203}, {first, 204},
                                                    {first, 205}, {second, 206}};
    for (const auto& [module, address] : declared)
        create_diagnostic_tag(module, address, "d" + std::to_string(address));
    // Removes every diagnostic row owned by first, and the tags behind them.
    delete_module_diagnostic_tags(first);
    EXPECT_EQ(column(*nodes_->gateway->diagnostics().bunch(), 2), (std::vector<std::string>{"203", "206"}));
    for (int address : {201, 202, 204, 205})
        EXPECT_FALSE(tag_exists(address)) << address;
}

TEST_F(diagnostics_test, EachUnusedCheckReasonIsCutTo200Characters)
{
    auto* master = add_producer<iec_104_m>(&tree_entry_c::on_add_iec_104_m);
    create_diagnostic_tag(master, 210, "state");
    // A 300-character consumer name pushes the reason text past 200 characters.
    const std::string long_name(300, 'k');
    auto slave = subscribe(long_name, "iec_104_s", 210);
    ASSERT_NE(slave, nullptr);
    // Reasons are appended to whatever text is already there. The cut applies to each added
    // reason, not to the whole string.
    std::string reasons = "before:";
    EXPECT_FALSE(is_diagnostic_tag_unused(210, reasons));
    // "Can't delete tag 210, consumer " is 31 characters, so 169 of the 300 k's survive, and
    // everything after them is cut off.
    EXPECT_EQ(reasons, "before:" + ("Can't delete tag 210, consumer " + long_name).substr(0, 200));
    // An address without a diagnostic row may go.
    reasons.clear();
    // Address 7, a version status tag, and address 999, which has nothing, both count as unused
    // and append no text.
    EXPECT_TRUE(is_diagnostic_tag_unused(7, reasons));
    EXPECT_TRUE(is_diagnostic_tag_unused(999, reasons));
    EXPECT_TRUE(reasons.empty());
}

// A declaration refused because a module's tag holds the address leaves that
// tag alone whatever the declaring node later does with its address.
struct foreign_edit_case {
    // Names the case in failure messages.
    const char* label;
    // A plain function pointer, so each edit is a capture-less lambda that can reach only free
    // functions, not test locals.
    void (*edit)();
};

// Each edit aims either at address 150 or at the null owner that the refused declaration used.
// None of them may touch plant's tag.
const foreign_edit_case foreign_edits[] = {
    {"delete", [] { delete_diagnostic_tag(find_tag(150)); }},
    {"move", [] { change_diagnostic_tag_addr(find_tag(150), 160); }},
    {"rename", [] { set_state_tag_ip(150, "scada 192.0.2.1 state"); }},
    {"delete by owner", [] { delete_module_diagnostic_tags(nullptr); }},
};

TEST_F(diagnostics_test, DiagnosticEditsLeaveAnotherModulesTagAlone)
{
    // plant owns a tag at 150 named pump before any diagnostic declaration is made.
    auto master = load("plant", "iec_104_m.so", "plant.xml",
                       "<iec_104_m><hosts><host1><data><tag addr=\"150\" name=\"pump\" input_addr=\"1\" "
                       "input_comn_addr=\"1\"/></data></host1></hosts></iec_104_m>");
    auto slave = subscribe("scada", "iec_104_s", 150, "pump");
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    shell_.errors.clear();
    // An ownerless declaration at an address plant already holds logs an error that names plant,
    // and no diagnostic row is created.
    create_diagnostic_tag(nullptr, 150, "scada 192.0.2.1 state");
    EXPECT_EQ(shell_.errors,
              (std::vector<std::string>{"diagnostics: tag scada 192.0.2.1 state addr 150 already exists in plant"}));
    // Keeps the raw pointer so the loop can prove the same tag object survives every edit.
    tag_c* const tag = find_tag(150).get();
    for (const foreign_edit_case& c : foreign_edits) {
        shell_.output.clear();
        c.edit();
        EXPECT_EQ(find_tag(150).get(), tag) << c.label;
        EXPECT_FALSE(tag_exists(160)) << c.label;
        // After each edit, ownership, the consumer list and both of scada's attributes must be
        // exactly as they were loaded.
        EXPECT_EQ(tag->producer()->module(), master.get()) << c.label;
        EXPECT_EQ(tag->consumer_names(), "scada") << c.label;
        EXPECT_STREQ(slave->bunch()->tag_list[0]->name_attribute()->value_text(), "pump") << c.label;
        EXPECT_STREQ(slave->bunch()->tag_list[0]->addr_attribute()->value_text(), "150") << c.label;
        // No edit may print anything, because none of them finds a diagnostic row to act on.
        EXPECT_TRUE(shell_.output.empty()) << c.label;
    }
}

// ---- version status rows

TEST_F(modules_test, VersionStatusRowsDescribeThemselves)
{
    // Address 7 belongs to the version node from startup.
    tag_prop_c& started = *find_tag(7)->producer();
    EXPECT_EQ(started.property_count(), 4);
    EXPECT_EQ(row_texts(started), (std::vector<std::string>{"ver_m", "started_at", "7", ""}));
    // describe format: a leading space, then the module, the address and the name.
    EXPECT_EQ(started.describe(), " ver_m, addr = 7, name = started_at");
    EXPECT_EQ(version_node()->context_menu_id(), 0);
    // Unlike the diagnostics node and the all-tags view, the version node can sort by column 2,
    // and its first column is headed "Producer".
    EXPECT_TRUE(version_node()->can_sort_by(2));
    EXPECT_EQ(version_node()->bunch()->columns[0].name, "Producer");
}

} // namespace
