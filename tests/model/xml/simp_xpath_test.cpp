/*
 * Tests simp_xpath_c, which finds elements and attributes in a parsed document by dotted paths of
 * element names, root first. Names match without regard to case, and where siblings share a name a
 * path reaches the last of them. get_or_create_attribute, append_xml and remove_node change the
 * document and keep the path index in step with it. An xml_index_batch puts off the re-indexing
 * after removals until the outermost batch ends. Further tests cover a failed parse, loading a
 * missing or broken file, and saving back the same bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/xml/simp_xpath.h"
#include "model/xml/temp_folder.h"

namespace {

// Has two hosts: the first with two tags of the same name, the second with an empty data element.
const char* const module_text =
    "<iec_104_m>"
    "<log level=\"info\"/>"
    "<hosts>"
    "<host1 ip_address=\"10.0.0.1\" port=\"2404\"><data><tag addr=\"101\"/><tag addr=\"102\"/></data></host1>"
    "<host2 port=\"2405\"><data/></host2>"
    "</hosts>"
    "</iec_104_m>";

std::string simp_xpath_test_printed(const TiXmlNode& node)
{
    std::string out;
    // Prints from indent level 0; nested lines come out indented by four spaces, as the expected
    // texts show.
    node.print(out, 0);
    return out;
}

class DottedPath : public testing::Test {
protected:
    // Each test starts from a fresh parse of module_text.
    void SetUp() override { ASSERT_TRUE(xpath.parse_text(module_text)); }
    simp_xpath_c xpath;
};

TEST_F(DottedPath, LookupIgnoresTheCaseOfLetters)
{
    TiXmlElement* host = xpath.find_element("iec_104_m.hosts.host1");
    ASSERT_NE(host, nullptr);
    // Element and attribute names match whatever the case of the path, while root_name gives the
    // name as written.
    EXPECT_EQ(xpath.find_element("IEC_104_M.Hosts.HOST1"), host);
    EXPECT_EQ(xpath.find_attribute("iec_104_m.hosts.HOST1.Port"), host->find_attribute("port"));
    EXPECT_EQ(xpath.root_name(), "iec_104_m");
    EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host3"), nullptr);
}

TEST_F(DottedPath, SharedNamesReachTheLastAndAreListedInOrder)
{
    TiXmlElement* tag = xpath.find_element("iec_104_m.hosts.host1.data.tag");
    ASSERT_NE(tag, nullptr);
    // Two tags share this path, and it reaches the second one, addr 102.
    EXPECT_STREQ(tag->find_attribute("addr")->value_text(), "102");
    std::vector<TiXmlElement*> tags;
    ASSERT_TRUE(xpath.child_elements("iec_104_m.hosts.host1.data", tags));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_STREQ(tags[0]->find_attribute("addr")->value_text(), "101");
    EXPECT_EQ(tags[1], tag);
    // An element with no child elements still succeeds, with an empty list.
    EXPECT_TRUE(xpath.child_elements("iec_104_m.hosts.host2.data", tags));
    EXPECT_TRUE(tags.empty());
    // A path that reaches nothing gives false.
    EXPECT_FALSE(xpath.child_elements("iec_104_m.nothing", tags));
}

TEST_F(DottedPath, GetOrCreateOnAnExistingElement)
{
    TiXmlAttribute* out = nullptr;
    bool created = false;
    // host2 has no T1, so an empty attribute is made, named in the last part's case as written,
    // and returned both as the result and through out.
    TiXmlAttribute* t1 = xpath.get_or_create_attribute("iec_104_m.hosts.host2.T1", &out, &created);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(out, t1);
    EXPECT_TRUE(created);
    EXPECT_EQ(t1->value_ref(), "");
    EXPECT_STREQ(t1->name(), "T1");
    t1->set_value_text("40");
    // Another case of the same path now finds the attribute made above and reports that nothing
    // was created.
    EXPECT_EQ(xpath.get_or_create_attribute("iec_104_m.hosts.HOST2.t1", &out, &created), t1);
    EXPECT_FALSE(created);
    // The new attribute is printed after port, and the empty data element prints as <data />.
    EXPECT_EQ(simp_xpath_test_printed(*xpath.find_element("iec_104_m.hosts.host2")),
              "<host2 port=\"2405\" T1=\"40\">\n    <data />\n</host2>");
}

TEST_F(DottedPath, GetOrCreateBelowMissingElements)
{
    bool created = false;
    // Parameters and Queue are missing and are made on the way, each in the case written; out may
    // be null.
    TiXmlAttribute* size =
        xpath.get_or_create_attribute("iec_104_m.Parameters.Queue.max_queue_size", nullptr, &created);
    ASSERT_NE(size, nullptr);
    EXPECT_TRUE(created);
    TiXmlElement* queue = xpath.find_element("iec_104_m.parameters.queue");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->value_string(), "Queue");
    EXPECT_EQ(queue->parent()->as_element()->value_string(), "Parameters");
    EXPECT_EQ(queue->parent()->parent(), xpath.find_element("iec_104_m"));
    // The new Parameters element is added as the root's last child.
    EXPECT_EQ(xpath.find_element("iec_104_m")->last_child(), queue->parent());
    EXPECT_EQ(xpath.find_attribute("iec_104_m.parameters.queue.max_queue_size"), size);
    // Pointers handed out before the rebuild stay valid.
    EXPECT_NE(xpath.find_element("iec_104_m.hosts.host1"), nullptr);
}

// Get-or-create never makes a file that does not read back: no second
// top-level element (a root of another name) and no part that is not a name.
TEST_F(DottedPath, GetOrCreateRefusesWhatWouldNotReadBack)
{
    // Two paths name another root; each of the rest has a part that starts with a digit or holds a
    // blank, < or &.
    const char* const refused[] = {
        "iec_101_m.log.level",       "other.parameters.max_queue_size", "iec_104_m.1st.level",
        "iec_104_m.my host.level",   "iec_104_m.a<b.level",             "iec_104_m.log.1x",
        "iec_104_m.log.a b",         "iec_104_m.x&y.z",
    };
    const std::string before = simp_xpath_test_printed(xpath.document());
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        bool created = true;
        EXPECT_EQ(xpath.get_or_create_attribute(path, nullptr, &created), nullptr);
        // Each refusal returns null and leaves the printed document as it was.
        EXPECT_EQ(simp_xpath_test_printed(xpath.document()), before);
    }
    // The root's own name in another case still reaches it.
    bool created = false;
    ASSERT_NE(xpath.get_or_create_attribute("IEC_104_M.parameters.max_queue_size", nullptr, &created), nullptr);
    EXPECT_TRUE(created);
    // The root is still the only top-level element.
    EXPECT_EQ(xpath.document().first_child_element()->next_sibling_element(), nullptr);
}

TEST(DottedPathFiles, WrongRootGrowsNoSecondRootOverSaves)
{
    temp_folder folder;
    // The file's root differs from the paths used below, and its lines end in CR LF.
    const std::string path = folder.write("m.xml", "<other_m>\r\n    <log level=\"info\" />\r\n</other_m>\r\n");
    const std::string bytes = read_file_bytes(path);
    for (int round = 0; round < 3; ++round) {
        simp_xpath_c xpath;
        ASSERT_TRUE(xpath.load_file(path));
        // Both calls name the root iec_104_m, so neither may add anything to a file rooted at
        // other_m.
        xpath.get_or_create_attribute("iec_104_m.log.level", nullptr, nullptr);
        xpath.get_or_create_attribute("iec_104_m.parameters.max_queue_size", nullptr, nullptr);
        // save writes back to the loaded file; over three rounds its bytes, CR LF ends included,
        // never change.
        ASSERT_TRUE(xpath.save());
        EXPECT_EQ(read_file_bytes(path), bytes);
    }
}

TEST_F(DottedPath, AppendXmlIndexesTheNewSubtree)
{
    // The text is parsed and added as a child of data, and the returned node is its new element.
    TiXmlNode* node = xpath.append_xml("iec_104_m.hosts.host2.data", "<tag addr=\"103\" name=\"x\"/>");
    ASSERT_NE(node, nullptr);
    // The new subtree is indexed at once, its attributes too.
    EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host2.data.tag"), node);
    EXPECT_EQ(xpath.find_attribute("iec_104_m.hosts.host2.data.tag.name")->value_ref(), "x");

    // A whole subtree with a nested child is reached through the new host3.
    TiXmlNode* host = xpath.append_xml("iec_104_m.hosts", "<host3 port=\"1\"><data/></host3>");
    ASSERT_NE(host, nullptr);
    EXPECT_NE(xpath.find_element("iec_104_m.hosts.host3.data"), nullptr);

    std::string before = simp_xpath_test_printed(xpath.document());
    // A missing parent gives null and no change.
    EXPECT_EQ(xpath.append_xml("iec_104_m.nothing", "<tag/>"), nullptr);
    EXPECT_EQ(simp_xpath_test_printed(xpath.document()), before);
}

TEST_F(DottedPath, RemoveNodeDropsItsSubtreeFromTheIndexes)
{
    TiXmlElement* host = xpath.find_element("iec_104_m.hosts.host1");
    // Removing host1 drops every path through it, down to its tags and its port.
    xpath.remove_node(host);
    EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host1"), nullptr);
    EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host1.data.tag"), nullptr);
    EXPECT_EQ(xpath.find_attribute("iec_104_m.hosts.host1.port"), nullptr);
    EXPECT_NE(xpath.find_element("iec_104_m.hosts.host2"), nullptr);

    // The root and nodes of other documents are left alone.
    simp_xpath_c other;
    ASSERT_TRUE(other.parse_text("<x><y/></x>"));
    // A node of another document is ignored and stays reachable there.
    xpath.remove_node(other.find_element("x.y"));
    EXPECT_NE(other.find_element("x.y"), nullptr);
    // Removing the root is ignored too.
    xpath.remove_node(xpath.find_element("iec_104_m"));
    EXPECT_NE(xpath.find_element("iec_104_m"), nullptr);
}

// Removals inside a batch: nothing reaches a removed node meanwhile, and
// once the batch ends the index is what a fresh parse of the result gives.
TEST_F(DottedPath, RemovalsInABatchIndexOnceAtItsEnd)
{
    ASSERT_TRUE(xpath.parse_text("<iec_104_m><hosts><host1 port=\"1\"><data><tag addr=\"101\"/><tag addr=\"102\"/>"
                                 "<tag addr=\"103\"><sub x=\"1\"/></tag></data></host1><host2 port=\"2\"/></hosts>"
                                 "</iec_104_m>"));
    simp_xpath_c other;
    ASSERT_TRUE(other.parse_text("<x><y/><y/></x>"));
    std::vector<TiXmlElement*> tags;
    ASSERT_TRUE(xpath.child_elements("iec_104_m.hosts.host1.data", tags));
    ASSERT_EQ(tags.size(), 3u);
    TiXmlElement* host1 = xpath.find_element("iec_104_m.hosts.host1");
    {
        // Batches nest: the outer one holds back the re-indexing after the inner one ends.
        xml_index_batch outer;
        {
            xml_index_batch inner;
            // Before this removal the tag path reaches this last tag.
            xpath.remove_node(tags[2]); // the last tag, which the paths reach
            xpath.remove_node(xpath.find_element("iec_104_m.hosts.host2"));
            // One batch covers removals in more than one document.
            other.remove_node(other.find_element("x.y"));
        }
        // Still inside the outer batch: the removed nodes' paths reach nothing.
        EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host1.data.tag"), nullptr);
        EXPECT_EQ(xpath.find_attribute("iec_104_m.hosts.host1.data.tag.addr"), nullptr);
        EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host1.data.tag.sub"), nullptr);
        EXPECT_EQ(xpath.find_attribute("iec_104_m.hosts.host1.data.tag.sub.x"), nullptr);
        EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host2"), nullptr);
        EXPECT_EQ(xpath.find_attribute("iec_104_m.hosts.host2.port"), nullptr);
        EXPECT_EQ(other.find_element("x.y"), nullptr);
        // Paths into what stays are untouched.
        EXPECT_EQ(xpath.find_attribute("iec_104_m.hosts.host1.port"), host1->find_attribute("port"));
        // A document that goes before the batch ends is forgotten by it.
        simp_xpath_c gone;
        ASSERT_TRUE(gone.parse_text("<x><y/></x>"));
        // Locals are destroyed in reverse order, so gone is destroyed before outer ends the batch.
        gone.remove_node(gone.find_element("x.y"));
    }
    // The last remaining tag is reached again, as after a fresh parse.
    simp_xpath_c fresh;
    // A fresh parse of the printed result is the yardstick for which paths reach something.
    ASSERT_TRUE(fresh.parse_text(simp_xpath_test_printed(xpath.document())));
    for (const char* path : {"iec_104_m.hosts.host1.data.tag", "iec_104_m.hosts.host2", "iec_104_m.hosts.host1.data.tag.sub"})
        EXPECT_EQ(xpath.find_element(path) != nullptr, fresh.find_element(path) != nullptr) << path;
    ASSERT_NE(xpath.find_element("iec_104_m.hosts.host1.data.tag"), nullptr);
    // After the batch the tag path reaches tags[1], the last tag left, with addr 102.
    EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host1.data.tag"), tags[1]);
    EXPECT_STREQ(xpath.find_attribute("iec_104_m.hosts.host1.data.tag.addr")->value_text(), "102");
    EXPECT_NE(other.find_element("x.y"), nullptr);
    // Without a batch a removal indexes at once.
    xpath.remove_node(tags[1]);
    EXPECT_STREQ(xpath.find_attribute("iec_104_m.hosts.host1.data.tag.addr")->value_text(), "101");
}

TEST_F(DottedPath, FailedParseLeavesNoDanglingIndex)
{
    ASSERT_NE(xpath.find_element("iec_104_m.hosts.host1"), nullptr);
    // The text lacks the closing tag of hosts, so the parse fails.
    EXPECT_FALSE(xpath.parse_text("<iec_104_m><hosts></iec_104_m>"));
    EXPECT_FALSE(xpath.loaded());
    EXPECT_EQ(xpath.find_element("iec_104_m.hosts.host1"), nullptr);
    EXPECT_EQ(xpath.find_element("iec_104_m"), nullptr);
    EXPECT_EQ(xpath.find_attribute("iec_104_m.log.level"), nullptr);
    // The list starts with one entry, so the check below shows that child_elements clears it even
    // when it fails.
    std::vector<TiXmlElement*> children{nullptr};
    EXPECT_FALSE(xpath.child_elements("iec_104_m", children));
    EXPECT_TRUE(children.empty());
    // With nothing loaded, no attribute is made.
    EXPECT_EQ(xpath.get_or_create_attribute("iec_104_m.log.level", nullptr, nullptr), nullptr);
}

TEST(DottedPathFiles, LoadTellsMissingFromUnparsable)
{
    temp_folder folder;
    // The constructor loads the named file at once.
    simp_xpath_c missing(folder.file("none.xml"));
    EXPECT_FALSE(missing.loaded());
    // file_opened tells a missing file apart from one that opens but does not parse.
    EXPECT_FALSE(missing.file_opened());
    EXPECT_EQ(missing.file_name(), folder.file("none.xml"));

    simp_xpath_c broken(folder.write("broken.xml", "<a><b></a>"));
    EXPECT_FALSE(broken.loaded());
    EXPECT_TRUE(broken.file_opened());

    // A document holding only a comment loads, with an empty root name.
    simp_xpath_c no_element(folder.write("comment.xml", "<!-- only -->"));
    EXPECT_TRUE(no_element.loaded());
    EXPECT_EQ(no_element.root_name(), "");

    simp_xpath_c good(folder.write("good.xml", "<a x=\"1\"/>\r\n"));
    ASSERT_TRUE(good.loaded());
    good.find_attribute("a.x")->set_value_text("2");
    ASSERT_TRUE(good.save());
    // Saving keeps the CR LF line end of the loaded file and prints the attribute with a space
    // before />.
    EXPECT_EQ(read_file_bytes(folder.file("good.xml")), "<a x=\"2\" />\r\n");
}

} // namespace
