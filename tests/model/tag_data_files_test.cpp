/*
 * Tests how a producer module writes its tags to an XML data file, reads tags and attribute values
 * back from such files, and sets one attribute on all of its rows. The model_test fixture's
 * scripted shell stands in for every dialog. Each call takes the next entry from a queue of
 * answers (save path, open path, attribute pair, assigned value), and the tests expect the Cancel
 * result once that queue is empty. The tests check what the shell recorded: proposed paths and
 * names, errors and message boxes. The node helper gives a producer whose tags are already loaded
 * and registered in the tag map.
 */
#include <gtest/gtest.h>

#include "model/xml/temp_folder.h"
#include "model_fixtures.h"

namespace {

// A producer family whose import makes each foreign tag its own.
class importing_producer : public test_producer {
public:
    using test_producer::test_producer;
    // Copies a foreign tag's addr and name into a new element under "test_m.data" of this module's
    // document, then loads that element as one of its own tags.
    void import_tag(TiXmlElement& foreign) override
    {
        int address = 0;
        foreign.attribute_int("addr", &address);
        const char* name = foreign.find_attribute("name") ? foreign.find_attribute("name")->value_text() : "";
        TiXmlNode* node = document().append_xml(
            "test_m.data", "<tag addr=\"" + std::to_string(address) + "\" name=\"" + name + "\" type=\"\"/>");
        // append_xml may give no node. Only an element that was really added is loaded, so a
        // failed append adds no row.
        if (node)
            load_tag(node->as_element());
    }
};

class TagDataFiles : public model_test {
protected:
    // Builds producer "prod" of family "test_m" from generated module text, points it at its root
    // element and loads the tags. The returned module owns the rows, and its tags stay in the tag
    // map while it lives.
    std::unique_ptr<importing_producer> node(const std::vector<std::pair<int, std::string>>& tags)
    {
        auto module = std::make_unique<importing_producer>("prod", "test_m");
        module->load_from_text(module_text("test_m", tags));
        module->set_element(module->document().find_element("test_m"));
        module->load_tags();
        return module;
    }
    // Holds every file the tests write or pick in dialogs. file() names a path inside it, and
    // write() both creates the file and returns its path.
    temp_folder folder;
};

TEST_F(TagDataFiles, ExportWritesTheDataElement)
{
    auto module = node({{101, "a"}, {102, "b"}});
    // With a configuration open, the proposed path is that configuration's folder plus the module
    // name and "_data.xml". For example, "prod" proposes ".../prod_data.xml".
    shell_.document_path = folder.file("gateway.conf");
    shell_.save_file_answers = {folder.file("out.xml")};
    module->export_tags();
    ASSERT_EQ(shell_.proposed_paths.size(), 1u);
    EXPECT_EQ(shell_.proposed_paths[0], folder.path().string() + "/prod_data.xml");
    // The written file uses CRLF line ends, a four-space indent and no final line end, and gives
    // each row's type as "uint16". The module text was given only addresses and names.
    EXPECT_EQ(read_file_bytes(folder.file("out.xml")),
              "<data>\r\n    <tag addr=\"101\" name=\"a\" type=\"uint16\" />\r\n"
              "    <tag addr=\"102\" name=\"b\" type=\"uint16\" />\r\n</data>");

    // No configuration open: the file name alone; Cancel writes nothing.
    shell_.document_path.clear();
    // The single save answer was used by the first export, so this dialog is cancelled and out.xml
    // is left as it was.
    module->export_tags();
    EXPECT_EQ(shell_.proposed_paths[1], "prod_data.xml");

    // An unwritable path is reported.
    shell_.save_file_answers = {folder.file("no/such/folder/out.xml")};
    module->export_tags();
    // A failed write is reported through the shell's errors as "can't write" plus the path, rather
    // than by a return value.
    EXPECT_EQ(shell_.errors.back(), "can't write " + folder.file("no/such/folder/out.xml"));
}

TEST_F(TagDataFiles, ExportWithoutDataElement)
{
    test_producer module("p", "test_m");
    module.load_from_text("<test_m/>");
    module.set_element(module.document().find_element("test_m"));
    module.export_tags();
    // Without a data element the module says so in a message box and never opens a save dialog, so
    // no path is proposed.
    EXPECT_EQ(shell_.message_boxes, std::vector<std::string>{"no 'data' element exist"});
    EXPECT_TRUE(shell_.proposed_paths.empty());
}

TEST_F(TagDataFiles, ImportAddsTheFileTags)
{
    auto module = node({{101, "a"}});
    // The comment node between the two tags is skipped. One loaded row plus the file's two tags
    // gives the count of 3.
    folder.write("tags.xml", "<data><tag addr=\"201\" name=\"x\"/><!-- c --><tag addr=\"202\" name=\"y\"/></data>");
    EXPECT_FALSE(module->import_tags()); // Cancel
    shell_.open_file_answers = {folder.file("tags.xml")};
    EXPECT_TRUE(module->import_tags());
    EXPECT_EQ(module->bunch()->tag_count(), 3);
    EXPECT_TRUE(tag_exists(202));

    folder.write("other.xml", "<tags><tag addr=\"301\"/></tags>");
    shell_.open_file_answers = {folder.file("other.xml")};
    // A file whose root is not "data" still counts as an import (true) but adds no rows.
    EXPECT_TRUE(module->import_tags()); // root is not data: nothing added
    EXPECT_EQ(module->bunch()->tag_count(), 3);

    // Two answers are queued and the next two imports take them in order. Neither a missing file
    // nor broken XML makes the import answer false; each only records an error.
    shell_.open_file_answers = {folder.file("missing.xml"), folder.write("bad.xml", "<data><tag></data>")};
    EXPECT_TRUE(module->import_tags());
    EXPECT_EQ(shell_.errors.back(), "can't open " + folder.file("missing.xml"));
    EXPECT_TRUE(module->import_tags());
    EXPECT_EQ(shell_.errors.back(), "can't parse xml " + folder.file("bad.xml"));
}

// Once for the file, however many tags it holds; a file without tags says nothing.
TEST_F(TagDataFiles, BaseImportSaysNotImplementedOncePerFile)
{
    // The base producer does not override import_tag, so the three-tag file yields exactly one
    // message box.
    test_producer module("p", "test_m");
    const std::string path =
        folder.write("tags.xml", "<data><tag addr=\"201\"/><tag addr=\"202\"/><tag addr=\"203\"/></data>");
    shell_.open_file_answers = {path};
    EXPECT_TRUE(module.import_tags());
    EXPECT_EQ(shell_.message_boxes,
              std::vector<std::string>{"Import tags into p from " + path + ": not implemented yet"});
    shell_.message_boxes.clear();
    shell_.open_file_answers = {folder.write("none.xml", "<data/>")};
    EXPECT_TRUE(module.import_tags());
    EXPECT_TRUE(shell_.message_boxes.empty());
}

TEST_F(TagDataFiles, ImportAttributeCopiesToTagsOfTheSameAddress)
{
    // Row 101 has a node_id to overwrite, row 102 has none, and row 103 has no match in the file.
    auto module = std::make_unique<test_producer>("ua", "test_m");
    module->load_from_text("<test_m><data><tag addr=\"101\" name=\"\" node_id=\"old\"/>"
                           "<tag addr=\"102\" name=\"\"/><tag addr=\"103\" node_id=\"keep\"/></data></test_m>");
    module->load_tags();
    folder.write("tags.xml", "<data><tag addr=\"101\" name=\"n101\"/><tag addr=\"102\" name=\"n102\"/>"
                             "<tag addr=\"999\" name=\"n999\"/><tag name=\"noaddr\"/></data>");
    // The answer pair names the attribute read from the file first and the row attribute written
    // second.
    shell_.import_attribute_answers = {std::make_pair(std::string("name"), std::string("node_id"))};
    shell_.open_file_answers = {folder.file("tags.xml")};
    // Rows are matched to file tags by addr. File tags with address 999 or with no addr match no
    // row and are dropped.
    EXPECT_TRUE(module->import_attributes());
    auto& rows = *module->bunch();
    EXPECT_STREQ(rows.at_row(0)->find_attribute("node_id")->value_text(), "n101");
    EXPECT_EQ(rows.at_row(1)->find_attribute("node_id"), nullptr); // never created
    EXPECT_STREQ(rows.at_row(2)->find_attribute("node_id")->value_text(), "keep");

    // The confirmed names are proposed next time; Cancel answers false.
    EXPECT_FALSE(module->import_attributes());
    EXPECT_EQ(shell_.proposed_names.back(), std::make_pair(std::string("name"), std::string("node_id")));
}

TEST_F(TagDataFiles, AssignStopsAtTheFirstTagWithoutTheAttribute)
{
    auto module = std::make_unique<test_producer>("p", "test_m");
    module->load_from_text("<test_m><data><tag addr=\"101\" type=\"a\"/><tag addr=\"102\" type=\"b\"/>"
                           "<tag addr=\"103\"/><tag addr=\"104\" type=\"d\"/></data></test_m>");
    module->load_tags();
    shell_.assign_value_answers = {std::make_pair(std::string("type"), std::string("float"))};
    // Rows are handled in order and the call stops at row 2, which has no type attribute. Rows 0
    // and 1 are already changed, row 3 is never reached, and the call answers false.
    EXPECT_FALSE(module->assign_attribute());
    auto& rows = *module->bunch();
    EXPECT_STREQ(rows.at_row(0)->find_attribute("type")->value_text(), "float");
    EXPECT_STREQ(rows.at_row(1)->find_attribute("type")->value_text(), "float");
    EXPECT_STREQ(rows.at_row(3)->find_attribute("type")->value_text(), "d");

    // The assigned name is the next "Import attr." To name.
    module->import_attributes();
    // After an assignment, the attribute it set is offered as the target name of the next
    // import_attributes.
    EXPECT_EQ(shell_.proposed_names.back().second, "type");
}

// The address keys the tag: assigned to a node's only tag it moves the tag
// as an edit of the address cell does, the consumer along; a clash is refused.
TEST_F(TagDataFiles, AssignedAddressMovesTheTagAndItsConsumer)
{
    auto producer = node({{101, "a"}});
    // Owns address 160, so that assigning 160 to the producer's tag clashes.
    auto other = make_module<test_producer>("other", "test_m", {{160, "b"}});
    // Subscribes to address 101, the producer's only tag, so the test can follow the consumer as
    // the address moves.
    auto consumer = make_module<test_consumer>("cons", "test_s", {{101, "a"}});
    struct assign_case {
        const char* value;
        bool moved;
        const char* error;
        int address; // afterwards
    };
    // The address column holds the value expected after each step. Refused values leave 150 from
    // the first case, and the cases must run in this order.
    const assign_case cases[] = {
        {"150", true, "", 150},
        {"160", false, "tag 160 already exists", 150},
        {"x", false, "tag x addr must be a number", 150},
    };
    for (const assign_case& c : cases) {
        SCOPED_TRACE(c.value);
        shell_.assign_value_answers = {std::make_pair(std::string("addr"), std::string(c.value))};
        EXPECT_EQ(producer->assign_attribute(), c.moved);
        // An empty error list maps to "", so the first case also proves that a successful move
        // records no error at all.
        EXPECT_EQ(shell_.errors.empty() ? "" : shell_.errors.back(), c.error);
        const std::string stored = std::to_string(c.address);
        tag_prop_c& row = *producer->bunch()->at_row(0);
        EXPECT_EQ(row.addr_attribute()->value_text(), stored);
        ASSERT_TRUE(tag_exists(c.address));
        // The map entry at the new address must be the same row's tag, moved rather than
        // re-created, and the consumer row must share it and show the same address text.
        EXPECT_EQ(find_tag(c.address)->producer(), &row);
        EXPECT_EQ(consumer->bunch()->at_row(0)->tag(), row.tag());
        EXPECT_EQ(consumer->bunch()->at_row(0)->addr_attribute()->value_text(), stored);
    }
    // After the move, nothing is left registered at the old address 101.
    EXPECT_FALSE(tag_exists(101));
}

} // namespace
