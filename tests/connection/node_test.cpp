// The CONNECTION node: its page, the controller ID and the credential checks.
#include <gtest/gtest.h>

#include "connection/connection_files.h"
#include "connection_fixture.h"
#include "model/prop_row.h"

using node_test = connection_fixture;

// The fixture's node is the one that connection_node() reports while it lives, and null once
// node.reset() destroys it. The device has counted exactly one route made by the time the test
// starts, and none alive after the node is gone.
TEST_F(node_test, IsTheOneTopLevelProducerNodeNamedConnection)
{
    EXPECT_EQ(connection_node(), node.get());
    EXPECT_EQ(*node->name(), "CONNECTION");
    EXPECT_EQ(node->context_menu_id(), 318);
    EXPECT_TRUE(node->is_producer());
    EXPECT_TRUE(node->refresh_after_scan());
    // add_new_tag must answer null, so this node takes no child tags.
    EXPECT_EQ(node->add_new_tag(0), nullptr);
    EXPECT_EQ(device->routes_made, 1);
    node.reset();
    EXPECT_EQ(connection_node(), nullptr);
    EXPECT_EQ(device->routes_alive, 0);
}

// fill_properties builds a single group named "Connection". The table fixes each row's label,
// description, kind and free-text editing in order, trailing blank included. The checks below and
// other tests reach rows by index (0, 3, 4, 5 to 7), so inserting or reordering a row breaks them.
TEST_F(node_test, PageHoldsItsEightRowsInOrder)
{
    node->gateway_state_text = "started";
    node->password = "pw";
    node->scanned_rows = {"a 0001 dev", "b 0002 dev"};
    node->fill_properties();
    ASSERT_EQ(properties_page().size(), 1u);
    const prop_group& group = *properties_page()[0];
    EXPECT_EQ(group.name, "Connection");
    struct expected_row {
        const char* label;
        const char* description;
        prop_row_kind kind;
        bool editable_text;
    };
    const expected_row rows[] = {
        {"Connection method", "Connection method (1 of the 2)", prop_row_kind::choice, false},
        {"Controller's ID ", "Hex IDof controller", prop_row_kind::text, true},
        {"User", "User name", prop_row_kind::text, true},
        {"Password", "Password! PRESS ENTER AT THE END! Click button to change", prop_row_kind::password, true},
        {"Scanned Nodes", "Scanned nodes", prop_row_kind::choice, false},
        {"Get state (click to refresh)", "Current gateway state", prop_row_kind::button, false},
        {"Starting (click button)", "Enter and click button to start", prop_row_kind::button, false},
        {"Stopping (click button)", "Enter and click button to stop", prop_row_kind::button, false},
    };
    ASSERT_EQ(group.rows.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(group.rows[i]->label, rows[i].label);
        EXPECT_EQ(group.rows[i]->description, rows[i].description);
        EXPECT_EQ(group.rows[i]->kind, rows[i].kind);
        EXPECT_EQ(group.rows[i]->allow_free_text, rows[i].editable_text);
    }
    EXPECT_EQ(group.rows[0]->choices, (std::vector<std::string>{"Manualy set ID", "Scanned Node"}));
    // For the two-character "pw" the row shows six asterisks, so the masked text is not one star
    // per character.
    EXPECT_EQ(group.rows[3]->shown_text(), "******");
    EXPECT_EQ(group.rows[4]->choices, node->scanned_rows);
    EXPECT_EQ(group.rows[5]->value, "started");
    // Rows 5, 6 and 7 are the state, start and stop buttons. They carry commands 0, 1 and 2 and
    // are bound to this node.
    for (int mode = 0; mode < 3; ++mode) {
        EXPECT_EQ(group.rows[5 + mode]->command, mode);
        EXPECT_EQ(group.rows[5 + mode]->device, node.get());
    }
    // The node keeps raw pointers to its three button rows, and clear_properties must null them,
    // because the rows belong to the page.
    EXPECT_EQ(node->state_row, group.rows[5].get());
    EXPECT_EQ(node->start_row, group.rows[6].get());
    EXPECT_EQ(node->stop_row, group.rows[7].get());

    node->clear_properties();
    EXPECT_EQ(node->state_row, nullptr);
    EXPECT_EQ(node->start_row, nullptr);
    EXPECT_EQ(node->stop_row, nullptr);
}

// Each case rebuilds the page so the method row starts fresh, sets its text and fires
// on_prop_changed. The two listed choices give methods 1 and 0, and "SFTP (ip addr)" gives 2, each
// with one Output line. An unrecognised text, run right after the SFTP case, must leave method 2
// and add no Output line.
TEST_F(node_test, MethodRowStoresTheMethodWithItsOutputLine)
{
    struct row_case {
        const char* text;
        int method;
        const char* line; // null: no line
    };
    const row_case cases[] = {
        {"Scanned Node", 1, "Connection method = Selected from list"},
        {"Manualy set ID", 0, "Connection method = ID"},
        {"SFTP (ip addr)", 2, "Connection method = SFTP"},
        {"anything", 2, nullptr},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.text);
        node->clear_properties();
        node->fill_properties();
        prop_row& row = *properties_page()[0]->rows[0];
        // Output is cleared just before the change, so only the line this change writes is
        // compared.
        shell.output.clear();
        row.value = c.text;
        on_prop_changed(row);
        EXPECT_EQ(node->connection_method, c.method);
        EXPECT_EQ(shell.output, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

// Method 0 checks the typed ID. "000" is refused and "0001" or hex "0A1B2" accepted, while
// slashes, backslashes, ".." and a newline are refused. Method 1 takes the ID from the selected
// scanned row: the text after the first blank up to the dot. A row of 9 characters, one without a
// blank, or one whose first blank comes inside the name is refused, as the case notes show. Method
// 2 accepts any typed text, even empty, and method 7 is refused.
TEST_F(node_test, ControllerIdResolvesByMethod)
{
    struct id_case {
        int method;
        const char* typed;
        const char* row;
        bool ok;
        const char* id;
    };
    const id_case cases[] = {
        {0, "000", "", false, ""},
        {0, "0001", "", true, "0001"},
        {0, "0A1B2", "", true, "0A1B2"},
        {0, "../x", "", false, ""},
        {0, "00/1", "", false, ""},
        {0, "00\\1", "", false, ""},
        {0, "..", "", false, ""},
        {0, "00\n1", "", false, ""},
        {1, "", "plc 0A1B.0002 dev", true, "0A1B"},
        {1, "", "plc 0A1B.000", true, "0A1B"},
        {1, "", "p 0A1B.00", false, ""},     // 9 characters
        {1, "", "plc0A1B.0002", false, ""},  // no blank
        {1, "", "plc 0A1 dev-long", false, ""},
        {1, "", "my plc 0A1B.0002 dev", false, ""}, // the name's blank: "plc" is taken
        {1, "", "plc ../..x dev", false, ""},
        {2, "", "", true, ""},
        {2, "10.0.0.7", "", true, "10.0.0.7"},
        {7, "0001", "", false, ""},
    };
    for (const id_case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + "|" + c.row);
        node->connection_method = c.method;
        node->typed_id = c.typed;
        node->selected_scanned_row = c.row;
        // controller_id is preset to "before", so a passing case, even the empty SFTP one, proves
        // resolve_controller_id overwrote it. Failing cases do not check it.
        node->controller_id = "before";
        EXPECT_EQ(node->resolve_controller_id(), c.ok);
        if (c.ok) {
            EXPECT_EQ(node->controller_id, c.id);
        }
    }
}

// check_credentials tests the ID, then the user, then the password, and writes only the first
// failure to Errors. The "001" case has an empty user and password too, yet yields just the ID
// line. It returns true exactly when no line was written.
TEST_F(node_test, CredentialChecksStopAtTheFirstMissingValue)
{
    struct credential_case {
        const char* id;
        const char* user;
        const char* password;
        const char* line;
    };
    const credential_case cases[] = {
        {"001", "", "", "Can't get controller's id"},
        {"0001", "", "pw", "Can't get user name"},
        {"0001", "admin", "", "Can't get password"},
        {"0001", "admin", "pw", nullptr},
    };
    for (const credential_case& c : cases) {
        SCOPED_TRACE(c.id + std::string(c.user) + c.password);
        shell.errors.clear();
        node->typed_id = c.id;
        node->user_name = c.user;
        node->password = c.password;
        EXPECT_EQ(node->check_credentials(), c.line == nullptr);
        EXPECT_EQ(shell.errors, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

// create_local_dir creates the folder at the fixture's local_dir() path and stores that path. With
// ".." as the ID it returns false.
TEST_F(node_test, LocalFolderLivesInTheUserDataFolder)
{
    node->controller_id = "0001";
    ASSERT_TRUE(node->create_local_dir());
    EXPECT_EQ(node->local_dir, local_dir().string());
    EXPECT_TRUE(std::filesystem::is_directory(local_dir()));
    node->controller_id = "..";
    EXPECT_FALSE(node->create_local_dir());
}

// credentials() fills ID, user and password. The device's "started" file is what the state button
// reads back into gateway_state_text and the state row. The start and stop buttons write marker
// files whose content is their own name.
TEST_F(node_test, ButtonRowsRunTheDeviceActions)
{
    credentials();
    device->files = {{"started", "started"}};
    node->fill_properties();
    properties_page()[0]->rows[5]->click_button();
    EXPECT_EQ(node->gateway_state_text, "started");
    EXPECT_EQ(node->state_row->value, "started");
    properties_page()[0]->rows[6]->click_button();
    EXPECT_EQ(device->files["start"], "start");
    properties_page()[0]->rows[7]->click_button();
    EXPECT_EQ(device->files["stop"], "stop");
    EXPECT_TRUE(shell.errors.empty());
}

// on_connect only shows a message box and makes no device call.
TEST_F(node_test, ConnectOnlyShowsAMessage)
{
    node->on_connect();
    EXPECT_EQ(shell.message_boxes, std::vector<std::string>{"connect"});
    EXPECT_TRUE(device->calls.empty());
}

// With the SFTP method, a state refresh writes one Errors line and makes no device call.
TEST_F(node_test, SftpMethodAnswersAnErrorsLineUntilItsRouteIsJoined)
{
    credentials("10.0.0.7");
    node->connection_method = by_sftp;
    node->refresh_gateway_state();
    ASSERT_EQ(shell.errors.size(), 1u);
    EXPECT_TRUE(device->calls.empty());
}

// Clearing the pane and adding another group leaves the node's cached row pointers aimed at rows
// the pane no longer holds. A refresh must still update gateway_state_text without touching those
// rows.
TEST_F(node_test, RowsOfAReplacedOrDeadPageAreNeverWritten)
{
    credentials();
    device->files = {{"stopped", "stopped"}};
    node->fill_properties();
    // Another node's page replaces this one without telling the node.
    clear_properties_pane();
    add_group_to_properties(std::make_unique<prop_group>("Other"));
    node->refresh_gateway_state(); // would write into a freed row
    EXPECT_EQ(node->gateway_state_text, "stopped");

    // Destroying the node while its page is shown must take both its rows and its bindings out of
    // the pane.
    clear_properties_pane();
    node->fill_properties();
    node.reset();
    EXPECT_TRUE(properties_page().empty());
    EXPECT_TRUE(prop_binding_map().empty());
}
