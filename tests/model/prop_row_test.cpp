/*
 * Tests the rows a module adds to its Properties pane and what on_prop_changed does when a row's
 * value is edited. The PropertyRows fixture appends a host1 element (state_tag 0, port 2404, empty
 * list) to a test_producer's document and makes it the module's element, so rows can bind to its
 * attributes. Each test adds rows to a standalone group, edits a value, then reads the bound
 * attribute or member and shell_.errors. It also reads the create, move, rename and delete calls
 * that hooks_ recorded. Rows added with the diagnostic flag check addresses against registered
 * tags and subscribed consumers before changing anything.
 */
#include <gtest/gtest.h>

#include <climits>

#include "model/device_services.h"
#include "model/prop_row.h"
#include "model/xml/ini_attribute.h"
#include "model/xml/xml_node.h"
#include "model_fixtures.h"

namespace {

class PropertyRows : public model_test {
protected:
    void SetUp() override
    {
        model_test::SetUp();
        module = make_module<test_producer>("prod", "test_m", {});
        host = module->document().append_xml("test_m", "<host1 state_tag=\"0\" port=\"2404\" list=\"\"/>")->as_element();
        module->set_element(host);
        group = std::make_unique<prop_group>("Host");
    }

    prop_row& last_row() { return *group->rows.back(); }
    // Works like a user edit: store the text in the row, then dispatch it the way the pane does.
    prop_row& edit(prop_row& row, const std::string& value)
    {
        row.value = value;
        on_prop_changed(row);
        return row;
    }

    std::unique_ptr<test_producer> module;
    TiXmlElement* host = nullptr;
    std::unique_ptr<prop_group> group;
};

TEST_F(PropertyRows, EveryBindingKindWritesItsValue)
{
    module->add_int_attribute_row(*group, "port", "TCP port", host->find_attribute("port"), false);
    edit(last_row(), "2405");
    EXPECT_STREQ(host->find_attribute("port")->value_text(), "2405");

    // A text row bound to the same port attribute accepts non-numeric text.
    prop_row* text = module->add_text_attribute_row(*group, "port text", "", host->find_attribute("port"), true, false);
    edit(*text, "x1");
    EXPECT_STREQ(host->find_attribute("port")->value_text(), "x1");

    module->add_choice_attribute_row(*group, "Log level", "Log level", module->log_attribute(module_c::log_level),
                                     {"info", "debug"});
    EXPECT_FALSE(last_row().allow_free_text);
    edit(last_row(), "info");
    EXPECT_STREQ(module->document().find_attribute("test_m.log.level")->value_text(), "info");

    std::string member = "a";
    // Member rows write straight into the bound string.
    edit(*module->add_text_member_row(*group, "m", "", member, true), "b");
    EXPECT_EQ(member, "b");
    edit(*module->add_list_row(*group, "l", "", member, {"b", "c"}), "c");
    EXPECT_EQ(member, "c");
    prop_row* password = module->add_password_row(*group, "pw", "", member);
    // The mask is six stars for a one-character value, so its length does not follow the value. An
    // empty value shows nothing.
    EXPECT_EQ(password->shown_text(), "******");
    edit(*password, "");
    EXPECT_EQ(password->shown_text(), "");
    EXPECT_EQ(member, "");

    int method = -1;
    prop_row* connection = module->add_connection_method_row(*group, method);
    EXPECT_EQ(connection->value, "Manualy set ID");
    // "Scanned Node" maps to 1, "Manualy set ID" to 0, and "SFTP (ip addr)" to 2. A text not in
    // the list also maps to 2.
    const std::pair<const char*, int> methods[] = {{"Scanned Node", 1}, {"Manualy set ID", 0}, {"SFTP (ip addr)", 2},
                                                   {"other", 2}};
    for (const auto& [text_value, expected] : methods) {
        edit(*connection, text_value);
        EXPECT_EQ(method, expected) << text_value;
    }
    const std::vector<std::string> lines = {"Connection method = Selected from list", "Connection method = ID",
                                            "Connection method = SFTP"};
    // The four edits leave three output lines.
    EXPECT_EQ(shell_.output, lines);

    // Typed settings are edited through the same rows.
    ini_attribute_c setting;
    setting.set_int_value(60);
    module->add_int_attribute_row(*group, "check interval", "", &setting, false);
    edit(last_row(), "90");
    EXPECT_EQ(setting.int_value(), 90);

    // A row not made through the module has no binding entry, so editing it changes nothing.
    prop_row unbound(prop_row_kind::text, "x", "", "y");
    on_prop_changed(unbound); // not in the map: ignored
}

TEST_F(PropertyRows, LabelEditsRenameTheTreeItem)
{
    shell_.with_trees = true;
    auto node = std::make_unique<test_producer>("child", "test_m");
    node->set_element(host);
    tree_item item = node->insert_into_producer_tree(0);
    TiXmlAttribute* port = host->find_attribute("port");
    // The label map links the port attribute to the tree item, so a text edit of that attribute
    // renames the item. The entry is erased afterwards because it points into this test's
    // document.
    tree_label_map()[port] = {&producer_tree(), item};
    edit(*module->add_text_attribute_row(*group, "port", "", port, true, false), "renamed");
    EXPECT_EQ(shell_.tree_items[item].text, "renamed");
    tree_label_map().erase(port);
}

TEST_F(PropertyRows, DiagnosticAddressCheck)
{
    TiXmlAttribute* state = host->find_attribute("state_tag");
    module->add_int_attribute_row(*group, "state tag", "", state, true);
    prop_row& row = last_row();

    // Values from 1 to 100 are refused. The row goes back to the stored 0 and is refreshed once.
    edit(row, "50"); // 1..100: refused, naming the rule
    EXPECT_EQ(row.value, "0");
    EXPECT_EQ(shell_.errors, std::vector<std::string>{"state tag: 50 is no diagnostic tag address (0 for none, or "
                                                      "above 100); nothing was changed"});
    ASSERT_EQ(shell_.refreshed_rows.size(), 1u);

    register_tag(std::make_shared<tag_c>(120));
    // 120 is already a registered tag, so it is refused as well.
    edit(row, "120");
    EXPECT_EQ(row.value, "0");
    EXPECT_EQ(shell_.errors.back(), "Address 120 already in use");

    // A free address above 100 creates the tag through the hook, passing the module and the
    // attribute name.
    edit(row, "150");
    EXPECT_STREQ(state->value_text(), "150");
    ASSERT_EQ(hooks_.created.size(), 1u);
    EXPECT_EQ(hooks_.created[0].address, 150);
    EXPECT_EQ(hooks_.created[0].module, module.get());
    EXPECT_EQ(hooks_.created[0].text, "state_tag");

    // The diagnostics producer is a hook here: stand in for its tag with a consumer.
    auto consumer = make_module<test_consumer>("c1", "test_s", {{150, "state"}});
    // A consumer is subscribed to 150. The move warns, names the consumer, and asks the hook to
    // move 150 to 200.
    edit(row, "200");
    EXPECT_STREQ(state->value_text(), "200");
    ASSERT_EQ(shell_.message_boxes.size(), 1u);
    EXPECT_EQ(shell_.message_boxes[0], "Consumer[s] c1 subscribed to tag 150 will be switched to new address 200!");
    ASSERT_EQ(hooks_.moved.size(), 1u);
    EXPECT_EQ(hooks_.moved[0], std::make_pair(150, 200));

    change_tag_addr(150, 200);
    // Once the consumer follows to 200, clearing the address is refused while it stays subscribed,
    // and the row shows 200 again.
    edit(row, "0");
    EXPECT_EQ(row.value, "200");
    EXPECT_EQ(shell_.errors.back(), "Can't change property. c1 subscribed to diagn. tag with addr 200");

    consumer->unsubscribe_tags();
    // With no subscriber left, 0 deletes tag 200 through the hook.
    edit(row, "0");
    EXPECT_STREQ(state->value_text(), "0");
    ASSERT_EQ(hooks_.deleted.size(), 1u);
    EXPECT_EQ(hooks_.deleted[0], 200);

    // Without an address, typing no address (or no number) makes no tag at 0.
    for (const char* text : {"0", "", "abc"}) {
        edit(row, text);
        EXPECT_STREQ(state->value_text(), "0") << text;
    }
    EXPECT_EQ(hooks_.created.size(), 1u);
}

TEST_F(PropertyRows, DiagnosticAddressWhoseDeclarationWasRefused)
{
    // The stored address holds another module's tag: editing it must neither
    // move nor delete that tag, and a new address is declared afresh.
    TiXmlAttribute* state = host->find_attribute("state_tag");
    auto consumer = make_module<test_consumer>("c1", "test_s", {{150, "pump"}});
    // Marks 150 as belonging to another module, so the row must leave it alone.
    hooks_.foreign_addresses = {150};
    module->add_int_attribute_row(*group, "state tag", "", state, true);
    prop_row& row = last_row();
    shell_.errors.clear(); // the consumer's tag went to a placeholder

    struct edit_case {
        const char* text;
        std::vector<int> created;
    };
    // "0" creates nothing. "200" creates only 200. Neither case moves, deletes or warns.
    for (const edit_case& c : {edit_case{"0", {}}, edit_case{"200", {200}}}) {
        state->set_int_value(150);
        hooks_.created.clear();
        edit(row, c.text);
        EXPECT_STREQ(state->value_text(), c.text);
        std::vector<int> created;
        for (const auto& call : hooks_.created)
            created.push_back(call.address);
        EXPECT_EQ(created, c.created) << c.text;
        EXPECT_TRUE(hooks_.moved.empty()) << c.text;
        EXPECT_TRUE(hooks_.deleted.empty()) << c.text;
        EXPECT_TRUE(shell_.message_boxes.empty()) << c.text;
        EXPECT_TRUE(shell_.errors.empty()) << c.text;
    }
}

TEST_F(PropertyRows, StateTagCheck)
{
    TiXmlAttribute* list = host->find_attribute("list");
    // The list holds "ip=address" items separated by ";". Each item declares a diagnostic tag.
    prop_row* row = module->add_text_attribute_row(*group, "state_tag", "", list, true, true);

    register_tag(std::make_shared<tag_c>(301));
    // One taken address (301) refuses the whole edit. The row is emptied and no tag is created.
    edit(*row, "10.0.0.1=300;10.0.0.2=301");
    EXPECT_EQ(row->value, "");
    EXPECT_EQ(shell_.errors.back(), "Can't add tag. Address 301 already in use");
    EXPECT_TRUE(hooks_.created.empty());

    edit(*row, "garbage");
    EXPECT_EQ(shell_.errors.back(), "bad state_tag item garbage");

    // An address is a tag address, as the addr cell takes it: no "no tag", no number cut to fit.
    for (const char* text : {"10.0.0.1=0", "10.0.0.1=300;10.0.0.2= 99999999999999999999", "10.0.0.1=2147483648"}) {
        SCOPED_TRACE(text);
        shell_.errors.clear();
        edit(*row, text);
        EXPECT_EQ(row->value, "");
        EXPECT_STREQ(list->value_text(), "");
        // The digits are the text after the last "=" or space, so the message shows the number
        // without the spaces in front of it.
        const std::string digits = std::string(text).substr(std::string(text).find_last_of("= ") + 1);
        EXPECT_EQ(shell_.errors, std::vector<std::string>{"state_tag: " + digits +
                                                          " is no tag address (1 to 2147483647); nothing was changed"});
        EXPECT_TRUE(hooks_.created.empty());
    }

    // Both free addresses are created, and each is named from the module key, the ip and "state".
    edit(*row, "10.0.0.1=300;10.0.0.2=302");
    EXPECT_STREQ(list->value_text(), "10.0.0.1=300;10.0.0.2=302");
    ASSERT_EQ(hooks_.created.size(), 2u);
    EXPECT_EQ(hooks_.created[0].text, "prod 10.0.0.1 state");

    // The same address with a new ip renames tag 300 instead of creating a tag.
    edit(*row, "10.0.0.9=300");
    EXPECT_EQ(hooks_.renamed.back(), std::make_pair(300, std::string("prod 10.0.0.9 state")));

    // The hook reports 300 as busy, so clearing the list is refused and the old item stays.
    hooks_.busy_address = 300;
    edit(*row, "");
    EXPECT_EQ(shell_.errors.back(), "tag 300 is in use");
    EXPECT_STREQ(list->value_text(), "10.0.0.9=300");
}

TEST_F(PropertyRows, AttributeBinding)
{
    TiXmlAttribute* out = nullptr;
    // A missing attribute is created with the default text. A null output pointer makes the call
    // return false.
    EXPECT_TRUE(module->bind_attribute(&out, "timeout", "40", false));
    EXPECT_STREQ(out->value_text(), "40");
    EXPECT_FALSE(module->bind_attribute(nullptr, "timeout", "40", false));

    host->set_attribute(std::string("state_tag"), std::string("150"));
    // With the diagnostic flag, the stored 150 creates a tag named from the key and the attribute
    // name.
    EXPECT_TRUE(module->bind_attribute(&out, "state_tag", "0", true));
    ASSERT_EQ(hooks_.created.size(), 1u);
    EXPECT_EQ(hooks_.created[0].text, "prod state_tag"); // a module names itself by its key

    host->set_attribute(std::string("bytes_sent"), std::string("50"));
    // A diagnostic address of 50 is reported as wrong, yet binding still succeeds. A missing
    // attribute is created empty, and a null element returns false.
    EXPECT_TRUE(module->bind_element_attribute(host, &out, "bytes_sent", true));
    EXPECT_EQ(shell_.errors.back(), "diagn tag bytes_sent has wrong address 50");
    EXPECT_TRUE(module->bind_element_attribute(host, &out, "fresh", true));
    EXPECT_EQ(out->value_ref(), "");
    EXPECT_FALSE(module->bind_element_attribute(nullptr, &out, "x", false));
}

// Integer rows never truncate: a text that is not a whole number in range is
// refused with a message and changes nothing.
TEST_F(PropertyRows, IntegerRowsTakeOnlyWholeNumbersInRange)
{
    struct int_case {
        const char* text;
        bool accepted;
        int value; // when accepted
    };
    // Surrounding spaces, a leading "+" and leading zeros are accepted, and so are both int
    // limits. Hex, exponents, trailing text, inner spaces, a lone sign and anything outside int
    // are refused.
    const int_case cases[] = {
        {"4294967297", false, 0}, {"1e5", false, 0},          {"abc", false, 0},         {"", false, 0},
        {"  ", false, 0},         {"12abc", false, 0},        {"2147483648", false, 0},  {"-2147483649", false, 0},
        {"+-1", false, 0},        {"0x10", false, 0},         {"1 2", false, 0},         {"+", false, 0},
        {"7", true, 7},           {" 42 ", true, 42},         {"+8", true, 8},           {"-3", true, -3},
        {"2147483647", true, INT_MAX}, {"-2147483648", true, INT_MIN}, {"007", true, 7},
    };
    TiXmlAttribute* port = host->find_attribute("port");
    module->add_int_attribute_row(*group, "port", "TCP port", port, false);
    prop_row& row = *group->rows.back();
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.text);
        // Reset on each case, so a refused edit must leave exactly 2404 and show it again in the
        // row.
        port->set_int_value(2404);
        shell_.errors.clear();
        row.value = c.text;
        on_prop_changed(row);
        if (c.accepted) {
            EXPECT_EQ(port->int_value(), c.value);
            EXPECT_TRUE(shell_.errors.empty());
        } else {
            EXPECT_STREQ(port->value_text(), "2404");
            EXPECT_EQ(row.value, "2404");
            ASSERT_EQ(shell_.errors.size(), 1u);
            EXPECT_EQ(shell_.errors[0],
                      "port: \"" + std::string(c.text) + "\" is not a whole number from -2147483648 to 2147483647");
        }
    }
}

TEST_F(PropertyRows, NotANumberOnADiagnosticRowKeepsTheDiagnosticTag)
{
    host->set_attribute(std::string("state_tag"), std::string("150"));
    module->add_int_attribute_row(*group, "state", "state tag", host->find_attribute("state_tag"), true);
    prop_row& row = *group->rows.back();
    // Text that is not a number, and a number outside int, on a diagnostic row leave 150 in place
    // and call no hook.
    for (const char* text : {"abc", "", "4294967446"}) {
        row.value = text;
        on_prop_changed(row);
        EXPECT_STREQ(host->find_attribute("state_tag")->value_text(), "150") << text;
    }
    EXPECT_TRUE(hooks_.deleted.empty());
    EXPECT_TRUE(hooks_.created.empty());
    EXPECT_TRUE(hooks_.moved.empty());
}

// Records each device command as its index in call order: refresh 0, start 1, stop 2, password 3.
struct recording_device : device_services_i {
    void refresh_gateway_state() override { calls.push_back(0); }
    void start_gateway() override { calls.push_back(1); }
    void stop_gateway() override { calls.push_back(2); }
    void change_device_password() override { calls.push_back(3); }
    std::vector<int> calls;
};

TEST_F(PropertyRows, ButtonRowsRunTheirDeviceCommand)
{
    recording_device device;
    std::string state = "running";
    // Commands 0 to 3 must reach refresh, start, stop and change password, in that order.
    for (int command = 0; command < 4; ++command)
        module->add_button_row(*group, "b", "", state, command, &device)->click_button();
    module->add_button_row(*group, "none", "", state, 1)->click_button(); // no device: nothing
    EXPECT_EQ(device.calls, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PropertyRows, ClearingThePaneDropsRowsAndBindings)
{
    module->add_int_attribute_row(*group, "port", "", host->find_attribute("port"), false);
    // Moving the group into the pane registers it with the shell. Clearing through the module must
    // empty both the page and the binding map.
    add_group_to_properties(std::move(group));
    EXPECT_EQ(properties_page().size(), 1u);
    EXPECT_EQ(shell_.groups.size(), 1u);
    module->clear_properties();
    EXPECT_TRUE(properties_page().empty());
    EXPECT_TRUE(prop_binding_map().empty());
}

} // namespace
