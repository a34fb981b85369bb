// The split producer and the OPC UA client and server: hosts and servers
// added and deleted, their defaults, their tag rows, and the server's tags
// made from the producer grid or imported from other modules' tag files.
#include "modules_fixture.h"

#include "model/xml/xml_node.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"
#include "modules/ua/ua_s.h"

namespace {

// Collects the group names of the properties page in display order, so a test can check which
// groups the last on_select filled in.
std::vector<std::string> group_names()
{
    std::vector<std::string> names;
    for (const auto& group : properties_page())
        names.push_back(group->name);
    return names;
}

// ---- split producer

TEST_F(modules_test, SplitNewModuleHasOneHostOnTheDefaultPort)
{
    // A new split module made through the tree's add handler comes with one host, "host1", with
    // port 1777, intervals 30 and 60, checksum 1 and no tags. Making it writes exactly one output
    // line.
    auto* module = add_producer<split_m>(&tree_entry_c::on_add_split_m);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(names_of(module->hosts()), (std::vector<std::string>{"host1"}));
    const attribute_set& host = module->hosts()[0]->attributes();
    EXPECT_EQ(host["port"]->value_text(), std::string("1777"));
    EXPECT_EQ(host["connection_interval"]->value_text(), std::string("30"));
    EXPECT_EQ(host["timeout_interval"]->value_text(), std::string("60"));
    EXPECT_EQ(host["checksum"]->value_text(), std::string("1"));
    EXPECT_EQ(module->hosts()[0]->bunch()->tag_count(), 0);
    EXPECT_EQ(shell_.output, (std::vector<std::string>{"split_m process host"}));

    // With -1, add_new_tag makes a fresh row on the host. Its name column holds the "***"
    // placeholder, its address is 101 or higher, column 0 names the module and column 3 starts
    // empty.
    std::shared_ptr<tag_prop_c> tag = module->hosts()[0]->add_new_tag(-1);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->value_text(1), "***");
    EXPECT_GE(tag->tag()->address(), 101);
    EXPECT_EQ(tag->value_text(0), "new_split_m");
    EXPECT_EQ(tag->value_text(3), "");
    std::string message;
    // Column 2 takes any text here: validate answers true even for "not a number".
    EXPECT_TRUE(tag->validate(2, "not a number", message));
    // The data file name joins the module name and the host name: "new_split_m" + "_" + "host1" +
    // "_data.xml".
    EXPECT_EQ(module->hosts()[0]->data_file_name(), "new_split_m_host1_data.xml");

    // selected_entry must point at the host before on_select, so the properties page is built for
    // that host. The host shows one group, "Host", with six rows in this order.
    selected_entry = module->hosts()[0].get();
    module->hosts()[0]->on_select();
    ASSERT_EQ(group_names(), (std::vector<std::string>{"Host"}));
    std::vector<std::string> labels;
    for (const auto& row : properties_page()[0]->rows)
        labels.push_back(row->label);
    EXPECT_EQ(labels, (std::vector<std::string>{"host id", "ip_address", "port", "checksum", "Connection interval",
                                                "Timeout interval"}));
}

TEST_F(modules_test, SplitHostsGetTheirOwnDefaultAddresses)
{
    // The loaded file has host2 with no ip_address, so the next host the add makes is host1,
    // listed after host2. A second module made from the template supplies the third host.
    auto module = std::dynamic_pointer_cast<split_m>(
        load("peers", "split_m.so", "peers.xml", "<split_m><hosts><host2><data/></host2></hosts></split_m>"));
    ASSERT_NE(module, nullptr);
    module->on_add_host_split();
    auto* added = add_producer<split_m>(&tree_entry_c::on_add_split_m);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(names_of(module->hosts()), (std::vector<std::string>{"host2", "host1"}));
    // Each of the three hosts gets a default ip_address, and no two of them are the same.
    const std::string bound = module->hosts()[0]->attributes()["ip_address"]->value_text();
    const std::string by_add = module->hosts()[1]->attributes()["ip_address"]->value_text();
    const std::string in_template = added->hosts()[0]->attributes()["ip_address"]->value_text();
    EXPECT_NE(bound, by_add);
    EXPECT_NE(bound, in_template);
    EXPECT_NE(by_add, in_template);
    // Attributes the file left out get their defaults, both on the loaded host and on the added
    // one.
    EXPECT_EQ(module->hosts()[0]->attributes()["port"]->value_text(), std::string("1777"));
    EXPECT_EQ(module->hosts()[1]->attributes()["checksum"]->value_text(), std::string("1"));

}

TEST_F(modules_test, SplitDeletingAHostLeavesItsConsumersOnPlaceholders)
{
    // host1 produces tags 101 and 102 and host2 produces tag 103. The ua_s module consumes only
    // tag 101.
    auto module = std::dynamic_pointer_cast<split_m>(load(
        "peers", "split_m.so", "peers.xml",
        "<split_m><hosts><host1><data><tag name=\"a\" addr=\"101\"/><tag name=\"b\" addr=\"102\"/></data></host1>"
        "<host2><data><tag name=\"c\" addr=\"103\"/></data></host2></hosts></split_m>"));
    auto slave = load<consumer_c>("hmi", "ua_s.so", "hmi.xml",
                                  "<ua_s><data><tag node_id=\"a\" addr=\"101\" path=\"a\" ua_type=\"Float\" />"
                                  "</data></ua_s>");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(slave, nullptr);
    // Deleting host1 removes its element from the file. Tag 101 still has a consumer, so it stays,
    // now produced by a fake placeholder. Tag 102 had no consumer and is gone, and host2's tag 103
    // is untouched.
    module->hosts()[0]->on_delete_host_split();
    EXPECT_EQ(names_of(module->hosts()), (std::vector<std::string>{"host2"}));
    EXPECT_EQ(module->document().find_element("split_m.hosts.host1"), nullptr);
    ASSERT_TRUE(tag_exists(101));
    EXPECT_TRUE(find_tag(101)->producer()->is_fake());
    EXPECT_FALSE(tag_exists(102));
    EXPECT_TRUE(tag_exists(103));
}

// ---- OPC UA client

TEST_F(modules_test, UaClientNewModuleIsNamedAfterItsTypeWithoutLog)
{
    // A new client has no log element, so log_attribute answers null. It has one server and 15
    // settings, with trace_level "INFO".
    auto* module = add_producer<ua_m>(&tree_entry_c::on_add_ua_m);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->document().find_element("ua_m.log"), nullptr);
    EXPECT_EQ(module->log_attribute(module_c::log_level), nullptr);
    ASSERT_EQ(names_of(module->servers()), (std::vector<std::string>{"uacpp"}));
    EXPECT_EQ(module->settings()["trace_level"]->value_text(), std::string("INFO"));
    EXPECT_EQ(module->settings().size(), 15u);
    ua_server_m& server = *module->servers()[0];
    // The server names its tags by node_id, while the client module itself names them by name.
    EXPECT_EQ(server.tag_name_key(), "node_id");
    EXPECT_EQ(module->tag_name_key(), "name");

    // A new server row puts the placeholder inside a node id ("ns=2;s=***") and defaults column 3
    // to "1". The row calls column 1 "name", but the grid calls that column "node_id", and column
    // 3 is limited to "0" and "1".
    std::shared_ptr<tag_prop_c> tag = server.add_new_tag(-1);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->value_text(1), "ns=2;s=***");
    EXPECT_EQ(tag->value_text(3), "1");
    EXPECT_EQ(tag->value_text(4), "");
    EXPECT_EQ(tag->property_name(1), "name");
    EXPECT_EQ(server.bunch()->columns[1].name, "node_id");
    EXPECT_EQ(server.bunch()->columns[3].choices, (std::vector<std::string>{"0", "1"}));

    // On the client, the last group is "UA Specifics", with one row for each of the 15 settings.
    // No "Log" group appears because the module has no log element.
    selected_entry = module;
    module->on_select();
    const auto groups = group_names();
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.back(), "UA Specifics");
    EXPECT_EQ(properties_page().back()->rows.size(), 15u);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "Log"), 0);

    // On the server, there is one group, "Server", with 14 rows.
    selected_entry = &server;
    server.on_select();
    ASSERT_EQ(group_names(), (std::vector<std::string>{"Server"}));
    EXPECT_EQ(properties_page()[0]->rows.size(), 14u);
}

TEST_F(modules_test, UaClientAddServerNamesServer1To4)
{
    // Four adds after the default server produce server1 to server4 in order. Each added server
    // gets a ServerCertificate default and no errors are reported.
    auto* module = add_producer<ua_m>(&tree_entry_c::on_add_ua_m);
    ASSERT_NE(module, nullptr);
    for (int i = 0; i < 4; ++i)
        module->on_add_ua_server();
    EXPECT_EQ(names_of(module->servers()),
              (std::vector<std::string>{"uacpp", "server1", "server2", "server3", "server4"}));
    EXPECT_EQ(module->servers()[4]->attributes()["ServerCertificate"]->value_text(),
              std::string("/mnt/user/rurazov/fenlow/configs/pki/trusted/certs/uaservercpp.der"));
    EXPECT_TRUE(shell_.errors.empty());
}

TEST_F(modules_test, UaClientServerDefaultsAndTagWithoutWrite)
{
    // The file sets only SecurityPolicy on the server and trace_active on the client. Missing
    // attributes then read as an empty certificate, SecurityMode "None" and an empty trace_level,
    // unlike the "INFO" a new module gets.
    auto module = std::dynamic_pointer_cast<ua_m>(
        load("client", "ua_m.so", "client.xml",
             "<ua_m trace_active=\"0\"><servers><plc SecurityPolicy=\"Basic256\"><data>"
             "<tag node_id=\"ns=2;s=x\" addr=\"101\" /></data></plc></servers></ua_m>"));
    ASSERT_NE(module, nullptr);
    const attribute_set& server = module->servers()[0]->attributes();
    EXPECT_EQ(server["ServerCertificate"]->value_text(), std::string(""));
    EXPECT_EQ(server["SecurityMode"]->value_text(), std::string("None"));
    EXPECT_EQ(server["SecurityPolicy"]->value_text(), std::string("Basic256"));
    EXPECT_EQ(module->settings()["trace_level"]->value_text(), std::string(""));
    EXPECT_EQ(module->settings()["trace_active"]->value_text(), std::string("0"));
    // The tag has no write attribute, so column 3 shows "". Even so, attribute(3) is not null: the
    // row is bound to an attribute that the file lacks.
    tag_prop_c& row = *module->servers()[0]->bunch()->tag_list[0];
    EXPECT_EQ(row.value_text(3), "");
    ASSERT_NE(row.attribute(3), nullptr);
    EXPECT_EQ(row.value_text(1), "ns=2;s=x");
}

TEST_F(modules_test, UaClientFileThatDoesNotLoadIsDropped)
{
    // An unclosed root makes the load fail. No module is returned and an error is reported.
    EXPECT_EQ(load("client", "ua_m.so", "client.xml", "<ua_m><servers>"), nullptr);
    EXPECT_FALSE(shell_.errors.empty());
}

// ---- OPC UA server

TEST_F(modules_test, UaServerTagFromTheProducerGrid)
{
    // With no producer tag selected in the grid, adding a server row fails. The user gets one
    // message box and no row is made.
    auto* server = add_consumer<ua_s>(&tree_entry_c::on_add_ua_s);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->add_new_tag(-1), nullptr);
    EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"Producer's tag (data source) must be selected"}));
    EXPECT_EQ(server->bunch()->tag_count(), 0);

    auto* client = add_producer<ua_m>(&tree_entry_c::on_add_ua_m);
    std::shared_ptr<tag_prop_c> produced = client->servers()[0]->add_new_tag(-1);
    // These shell fields stand for the grid selection. The new row copies the producer's name into
    // both node_id and path, takes type Float and write 1, and names the producing module type in
    // column 0 and the consuming module in column 6.
    shell_.selected_tag_address = produced->tag()->address();
    shell_.selected_tag_name = produced->value_text(1);
    std::shared_ptr<tag_prop_c> row = server->add_new_tag(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->value_text(0), "ua_m");
    EXPECT_EQ(row->value_text(1), "ns=2;s=***");
    EXPECT_EQ(row->value_text(3), "ns=2;s=***");
    EXPECT_EQ(row->value_text(4), "Float");
    EXPECT_EQ(row->value_text(5), "1");
    EXPECT_EQ(row->value_text(6), "new_ua_s");
    EXPECT_FALSE(row->is_producer_tag());
    // describe writes path, ua_type and write in that order, each as an attribute.
    EXPECT_NE(row->describe().find(" path=\"ns=2;s=***\" ua_type=\"Float\" write=\"1\""), std::string::npos)
        << row->describe();
}

TEST_F(modules_test, UaServerTagsWithoutTypeOrPathAreRefused)
{
    // The three tags lack ua_type, path and node_id in turn. The first two are refused with errors
    // that name the address and the missing attribute. The third, which has no node_id, is kept
    // with empty columns 1 and 5.
    auto server = load<consumer_c>(
        "srv", "ua_s.so", "srv.xml",
        "<ua_s><data><tag node_id=\"a\" addr=\"101\" path=\"a\" />"
        "<tag node_id=\"b\" addr=\"102\" ua_type=\"Float\" />"
        "<tag addr=\"103\" path=\"c\" ua_type=\"Byte\" /></data></ua_s>");
    ASSERT_NE(server, nullptr);
    EXPECT_NE(std::find(shell_.errors.begin(), shell_.errors.end(),
                        "ua_s.data addr 101 attribute \"ua_type\" is mandatory"),
              shell_.errors.end());
    EXPECT_NE(std::find(shell_.errors.begin(), shell_.errors.end(),
                        "ua_s.data addr 102 attribute \"path\" is mandatory"),
              shell_.errors.end());
    ASSERT_EQ(server->bunch()->tag_count(), 1);
    EXPECT_EQ(server->bunch()->tag_list[0]->value_text(1), "");
    EXPECT_EQ(server->bunch()->tag_list[0]->value_text(5), "");
    // The refused elements stay in the file as the user wrote them.
    const std::string saved_text = saved(*server, "srv.xml");
    EXPECT_NE(saved_text.find("<tag node_id=\"a\" addr=\"101\" path=\"a\" />"), std::string::npos) << saved_text;
}

TEST_F(modules_test, UaServerSortsAndShowsItsGroups)
{
    auto* server = add_consumer<ua_s>(&tree_entry_c::on_add_ua_s);
    ASSERT_NE(server, nullptr);
    // Columns 0, 2, 3 and 4 can be sorted; negative columns and columns 5 and 6 cannot. sort_tags
    // answers false on a column it refuses and, after a successful call, records the column in
    // sort_column.
    for (int column : {0, 2, 3, 4})
        EXPECT_TRUE(server->can_sort_by(column)) << column;
    for (int column : {-3, -1, 5, 6})
        EXPECT_FALSE(server->can_sort_by(column)) << column;
    EXPECT_FALSE(server->sort_tags(-1, true));
    EXPECT_TRUE(server->sort_tags(4, true));
    EXPECT_EQ(server->sort_column(), 4);
    EXPECT_FALSE(server->sort_tags(5, true));

    // The server's last group is "Options", headed by "Server config file", and there is no
    // "Parameters" group. no_sampling defaults to "1".
    selected_entry = server;
    server->on_select();
    const auto groups = group_names();
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.back(), "Options");
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "Parameters"), 0);
    EXPECT_EQ(properties_page().back()->rows[0]->label, "Server config file");
    EXPECT_EQ(server->options()["no_sampling"]->value_text(), std::string("1"));
}

struct split_ua_test_import_case {
    const char* label;
    const char* element; // a tag element of another module's data file
    // Expected node_id, path, ua_type and write; node_id null: nothing imported.
    const char* node_id;
    const char* path;
    // Source types are mapped to OPC UA names ("int16" to "Int16", "M_SP_NA_1" to "Boolean"). An
    // unknown type gives "Float", and type is used ahead of ua_type.
    const char* type;
    const char* write;
};

// Two cases import nothing: a write that is not a number, and a tag with no addr.
const split_ua_test_import_case split_ua_test_import_cases[] = {
    {"string identifier", R"(<tag node_id="ns=2;s=Line1.Flow" addr="101" />)", "ns=2;s=Line1.Flow", "Line1.Flow", "Float", "1"},
    {"numeric identifier", R"(<tag node_id="ns=3;i=1001" addr="101" />)", "ns=3;i=1001", "ns=3;i=1001", "Float", "1"},
    {"identifier alone", R"(<tag node_id="s=Plain" addr="101" />)", "s=Plain", "Plain", "Float", "1"},
    {"second s= stays in the path", R"(<tag node_id="ns=1;s=a;s=b" addr="101" />)", "ns=1;s=a;s=b", "a;s=b", "Float", "1"},
    {"OPC UA client tag", R"(<tag node_id="ns=2;s=x" addr="101" write="0" />)", "ns=2;s=x", "x", "Float", "0"},
    {"Modbus tag", R"(<tag name="pump" addr="101" type="int16" write="0" />)", "pump", "pump", "Int16", "0"},
    {"IEC tag", R"(<tag name="breaker" addr="101" type="M_SP_NA_1" />)", "breaker", "breaker", "Boolean", "1"},
    {"empty node_id takes the name", R"(<tag node_id="" name="valve" addr="101" />)", "valve", "valve", "Float", "1"},
    {"type already an OPC UA name", R"(<tag name="v" addr="101" type="Double" />)", "v", "v", "Double", "1"},
    {"unknown type", R"(<tag name="v" addr="101" type="quaternion" />)", "v", "v", "Float", "1"},
    {"ua_type of another server", R"(<tag node_id="n" addr="101" path="p" ua_type="UInt64" />)", "n", "n", "UInt64", "1"},
    {"type before ua_type", R"(<tag name="v" addr="101" type="float" ua_type="UInt64" />)", "v", "v", "Float", "1"},
    {"write not a number is refused", R"(<tag name="v" addr="101" write="yes" />)", nullptr, nullptr, nullptr, nullptr},
    {"empty write is the default", R"(<tag name="v" addr="101" write="" />)", "v", "v", "Float", "1"},
    {"no name at all", R"(<tag addr="101" />)", "", "", "Float", "1"},
    {"markup in the name", R"(<tag name="a&lt;b&amp;&quot;c&quot;" addr="101" />)", "a<b&\"c\"", "a<b&\"c\"", "Float", "1"},
    {"no address", R"(<tag name="v" type="bool" />)", nullptr, nullptr, nullptr, nullptr},
};

// Combines the module fixture with the case table, so each case runs on a fresh document.
class ua_import : public modules_test, public testing::WithParamInterface<split_ua_test_import_case> {};

TEST_P(ua_import, MapsNodeIdPathNameAndType)
{
    const split_ua_test_import_case& c = GetParam();
    auto* server = add_consumer<ua_s>(&tree_entry_c::on_add_ua_s);
    ASSERT_NE(server, nullptr);
    simp_xpath_c file;
    // The element is wrapped in <data> and its first child is handed to import_tag, as if it came
    // from another module's data file.
    ASSERT_TRUE(file.parse_text(std::string("<data>") + c.element + "</data>"));
    std::vector<TiXmlElement*> tags;
    ASSERT_TRUE(file.child_elements("data", tags));
    server->import_tag(*tags.at(0));
    if (!c.node_id) {
        EXPECT_EQ(server->bunch()->tag_count(), 0);
        return;
    }
    ASSERT_EQ(server->bunch()->tag_count(), 1);
    tag_prop_c& row = *server->bunch()->tag_list[0];
    EXPECT_EQ(row.value_text(1), c.node_id);
    // Every case carries addr 101, so column 2 is always "101".
    EXPECT_EQ(row.value_text(2), "101");
    EXPECT_EQ(row.value_text(3), c.path);
    EXPECT_EQ(row.value_text(4), c.type);
    EXPECT_EQ(row.value_text(5), c.write);
    // Saved and read again, the row says the same.
    const std::string text = saved(*server, "imported.xml");
    // The shown columns are copied before the first server leaves the document, so the saved text
    // can then be loaded as a new server and compared column by column. The reload must also add
    // no messages.
    std::vector<std::string> shown;
    for (int column = 1; column <= 5; ++column)
        shown.push_back(row.value_text(column));
    document_.consumers.clear();
    auto again = load<consumer_c>("again", "ua_s.so", "again.xml", text);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->messages().empty()) << again->messages().front();
    ASSERT_EQ(again->bunch()->tag_count(), 1);
    for (int column = 1; column <= 5; ++column)
        EXPECT_EQ(again->bunch()->tag_list[0]->value_text(column), shown[column - 1]) << column;
}

// Builds the test name from the label, with each character that is not a letter or digit turned
// into '_': "second s= stays in the path" becomes "second_s__stays_in_the_path". The cast to
// unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(ua_s, ua_import, testing::ValuesIn(split_ua_test_import_cases),
                         [](const testing::TestParamInfo<split_ua_test_import_case>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(modules_test, UaServerReloadRebindsItsRowsToTheFileReadAgain)
{
    auto server = std::dynamic_pointer_cast<ua_s>(
        load<consumer_c>("srv", "ua_s.so", "srv.xml",
                         "<ua_s><data><tag node_id=\"a\" addr=\"101\" path=\"a\" ua_type=\"Float\" /></data></ua_s>"));
    ASSERT_NE(server, nullptr);
    // The file on disk is replaced with a different tag and an options element. reload_config must
    // then rebind the rows to the new text, so tag 101 loses this server as its consumer.
    folder_.write("srv.xml", "<ua_s><options no_sampling=\"1\" /><data>"
                             "<tag node_id=\"b\" addr=\"102\" path=\"b\" ua_type=\"Byte\" /></data></ua_s>");
    server->reload_config();
    ASSERT_EQ(server->bunch()->tag_count(), 1);
    EXPECT_EQ(server->bunch()->tag_list[0]->value_text(1), "b");
    EXPECT_EQ(server->options()["no_sampling"]->value_text(), std::string("1"));
    // The new file has no parameters element, yet one is there after the reload.
    EXPECT_NE(server->document().find_element("ua_s.parameters"), nullptr);
    EXPECT_TRUE(find_tag(101)->consumers().empty());
}

} // namespace

namespace {

// Two hosts of one name: the file is kept as written, and what cannot be
// reached is said, not dropped in silence.
TEST_F(modules_test, SplitHostsOfOneNameKeepTheFileAsWritten)
{
    // CRLF line ends, indentation, a log element and two hosts both named host1. The save must
    // give back this text byte for byte.
    const std::string text = "<split_m>\r\n"
                             "    <hosts>\r\n"
                             "        <host1 ip_address=\"10.0.0.1\" port=\"1777\" connection_interval=\"30\" "
                             "timeout_interval=\"60\" checksum=\"1\">\r\n"
                             "            <data>\r\n"
                             "                <tag name=\"a\" addr=\"101\" />\r\n"
                             "            </data>\r\n"
                             "        </host1>\r\n"
                             "        <host1 ip_address=\"10.0.0.2\" port=\"1777\" connection_interval=\"30\" "
                             "timeout_interval=\"60\" checksum=\"1\">\r\n"
                             "            <data>\r\n"
                             "                <tag name=\"b\" addr=\"102\" />\r\n"
                             "            </data>\r\n"
                             "        </host1>\r\n"
                             "    </hosts>\r\n"
                             "    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                             "rotation_size=\"1000000\" />\r\n"
                             "</split_m>\r\n";
    auto module = std::dynamic_pointer_cast<split_m>(load("peers", "split_m.so", "peers.xml", text));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(saved(*module, "peers.xml"), text);
    // Both hosts are loaded, the second keeps its own ip_address, and the clash on the name is
    // reported as an error.
    ASSERT_EQ(module->hosts().size(), 2u);
    EXPECT_EQ(module->hosts()[1]->attributes()["ip_address"]->value_text(), std::string("10.0.0.2"));
    EXPECT_FALSE(shell_.errors.empty());
}

} // namespace

namespace {

TEST_F(modules_test, UaServerReloadOfAFileThatDoesNotLoadCreatesNothing)
{
    auto server = std::dynamic_pointer_cast<ua_s>(
        load<consumer_c>("srv", "ua_s.so", "srv.xml",
                         "<ua_s><data><tag node_id=\"a\" addr=\"101\" path=\"a\" ua_type=\"Float\" /></data></ua_s>"));
    ASSERT_NE(server, nullptr);
    // An unclosed root on disk makes the reload fail. Afterwards the server has no tags, no
    // options, no ua_s element, and tag 101 no longer has it as a consumer.
    folder_.write("srv.xml", "<ua_s><data>");
    server->reload_config();
    EXPECT_EQ(server->bunch()->tag_count(), 0);
    EXPECT_EQ(server->options()["no_sampling"], nullptr);
    EXPECT_EQ(server->document().find_element("ua_s"), nullptr);
    EXPECT_TRUE(find_tag(101)->consumers().empty());
}

} // namespace
