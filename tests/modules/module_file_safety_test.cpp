// Module files are never written unreadable and never overwritten with less:
// a root of another type, renames, DOCTYPE subsets, reloads and the largest
// tag address, each through the module types that meet them.
#include "modules_fixture.h"

#include <climits>

#include "model/xml/xml_node.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_104_m.h"
#include "modules/iec/iec_104_s.h"

namespace {

// The top-level elements of a saved file, by name.
std::vector<std::string> roots_of(const std::string& path)
{
    // The document and the name list are both built here; only the list leaves the function.
    TiXmlDocument document;
    std::vector<std::string> names;
    // A file that does not parse yields the single name "(unreadable)", so it fails any comparison
    // with a list of real root names instead of passing as an empty list.
    if (!document.load_file(path))
        return {"(unreadable)"};
    // Only top-level siblings are walked, so a file that gained a second root on save shows up as
    // two names against the one expected.
    for (TiXmlElement* root = document.first_child_element(); root; root = root->next_sibling_element())
        names.push_back(root->value_string());
    return names;
}

// An iec_104_m file with two hosts, each holding one tag, at addresses 150 and 151; the rename and
// DOCTYPE tests load it.
const char* const host_file =
    "<iec_104_m><hosts>"
    "<host1><data><tag addr=\"150\" name=\"a\" input_addr=\"1\" input_comn_addr=\"1\"/></data></host1>"
    "<host2><data><tag addr=\"151\" name=\"b\" input_addr=\"2\" input_comn_addr=\"1\"/></data></host2>"
    "</hosts></iec_104_m>";

// Each case pairs a shared object with a file whose root names another type, and checks that
// saving never adds a second root or changes the file.
TEST_F(modules_test, FileWithTheRootOfAnotherTypeKeepsOneRootOverSaves)
{
    // The shared object to build, the file text, and the single root the saved file must still
    // have.
    struct wrong_root_case {
        const char* so_name;
        const char* text;
        const char* root;
    };
    // The first two cases swap the iec_104 master and slave roots; the third has an unrelated root
    // that holds a log element.
    const wrong_root_case cases[] = {
        {"iec_104_m.so", "<iec_104_s><options port=\"2404\"/><data/></iec_104_s>", "iec_104_s"},
        {"iec_104_s.so", "<iec_104_m><hosts/></iec_104_m>", "iec_104_m"},
        {"iec_101_s.so", "<other><log level=\"info\"/></other>", "other"},
    };
    for (const wrong_root_case& c : cases) {
        SCOPED_TRACE(c.so_name);
        folder_.write("w.xml", c.text);
        std::string previous;
        // Round 0 checks the first save; rounds 1 and 2 also need the bytes to equal the previous
        // round, so repeated saves neither stack roots nor grow the file.
        for (int round = 0; round < 3; ++round) {
            module_conf_entry entry("w", std::string(c.so_name) + ";configs/w.xml");
            // The "_m." substring picks the producer factory; "iec_104_s.so" and "iec_101_s.so" go
            // to the consumer factory.
            std::shared_ptr<module_c> module = std::string(c.so_name).find("_m.") != std::string::npos
                                                   ? std::shared_ptr<module_c>(create_producer_module(entry))
                                                   : std::shared_ptr<module_c>(create_consumer_module(entry));
            if (!module)
                break; // refused outright: nothing is written
            // No log level is read, even in the third case where the foreign root holds log
            // level="info": content under another type's root is not taken as this module's.
            EXPECT_EQ(module->log_attribute(module_c::log_level), nullptr);
            module->save_config();
            const std::string path = folder_.file("w.xml");
            // After saving, the file's only top-level element is still the case's foreign root,
            // not one of the module's own type.
            EXPECT_EQ(roots_of(path), std::vector<std::string>{c.root});
            if (round > 0) {
                EXPECT_EQ(read_file_bytes(path), previous);
            }
            previous = read_file_bytes(path);
        }
        // Tags and diagnostic tags the module registered are cleared so the next case starts from
        // empty maps.
        clear_tag_map();
        clear_diagnostic_tags();
    }
}

TEST_F(modules_test, RenamesThatWouldNotReadBackAreRefused)
{
    auto master = std::dynamic_pointer_cast<iec_104_m>(load("m", "iec_104_m.so", "m.xml", host_file));
    ASSERT_NE(master, nullptr);
    // The hosts are put in the producer tree so they get tree items; the check on
    // shell_.tree_items below depends on it.
    master->insert_into_producer_tree(0);
    // Index 1 is host2; host1 stays as the name a duplicate rename collides with.
    host_104_m& host = *master->hosts()[1];
    // Refused names cover a space, the empty string, markup characters, a leading digit or hyphen,
    // the other host's name, that name in another case, a dot, a leading "xml" and non-ASCII
    // bytes.
    const char* const refused[] = {"my host", "", "a<b", "1st", "host1", "HOST1", "x.y", "xml_host", "h\xC3\xA9",
                                   "a&b", "-x"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        // The host is selected again on each pass because clear_properties_pane at the end of the
        // pass drops the page; row 0 of page 0 must be the id row.
        selected_entry = &host;
        host.on_select();
        prop_row& id = *properties_page()[0]->rows[0];
        ASSERT_EQ(id.label, "host id");
        // Errors are cleared so each refused name must raise exactly one error of its own.
        shell_.errors.clear();
        id.value = name;
        on_prop_changed(id);
        // A refused rename is rolled back everywhere: the XML element, the host's name, the
        // property row and the tree item text all still read host2.
        EXPECT_EQ(host.element()->value_string(), "host2");
        EXPECT_EQ(*host.name(), "host2");
        EXPECT_EQ(id.value, "host2");
        EXPECT_EQ(shell_.tree_items[host.item()].text, "host2");
        ASSERT_EQ(shell_.errors.size(), 1u);
        // rfind with position 0 returns 0 only when the message starts with this prefix, which
        // quotes the refused name.
        EXPECT_EQ(shell_.errors[0].rfind("Can't rename host2 to \"" + std::string(name) + "\": ", 0), 0u)
            << shell_.errors[0];
        clear_properties_pane();
    }
    // A sound name is taken; the saved file opens with both hosts and their tags.
    selected_entry = &host;
    host.on_select();
    prop_row& id = *properties_page()[0]->rows[0];
    // Upper case, a digit, an underscore and a hyphen inside the name are all accepted.
    id.value = "Substation_2-b";
    on_prop_changed(id);
    EXPECT_EQ(host.element()->value_string(), "Substation_2-b");
    clear_properties_pane();
    // The selection is cleared before saving and before the module is released.
    selected_entry = nullptr;
    ASSERT_TRUE(master->save_config());
    // The module is dropped from the document and the tag map first, so tags 150 and 151 can only
    // exist again if the reopened file defines them.
    document_.producers.clear();
    master.reset();
    clear_tag_map();
    auto reopened = std::dynamic_pointer_cast<iec_104_m>(load("m", "iec_104_m.so", "m.xml", read_file_bytes(folder_.file("m.xml"))));
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->hosts().size(), 2u);
    EXPECT_EQ(*reopened->hosts()[1]->name(), "Substation_2-b");
    EXPECT_TRUE(tag_exists(150));
    EXPECT_TRUE(tag_exists(151));
}

// A port rename is refused for the other port's name or a space, and accepted for a new plain
// name.
TEST_F(modules_test, PortRenameGoesThroughTheSameCheck)
{
    auto master = std::dynamic_pointer_cast<iec_101_m>(load(
        "m", "iec_101_m.so", "m.xml", "<iec_101_m><ports><port1><links/></port1><port2><links/></port2></ports></iec_101_m>"));
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->ports().size(), 2u);
    auto& port = *master->ports()[0];
    selected_entry = &port;
    port.on_select();
    prop_row& id = *properties_page()[0]->rows[0];
    ASSERT_EQ(id.label, "port id");
    // "port2" belongs to the other port; the rename is refused and the row falls back to "port1".
    id.value = "port2";
    on_prop_changed(id);
    EXPECT_EQ(port.element()->value_string(), "port1");
    EXPECT_EQ(id.value, "port1");
    id.value = "port 3";
    on_prop_changed(id);
    EXPECT_EQ(port.element()->value_string(), "port1");
    id.value = "port3";
    on_prop_changed(id);
    EXPECT_EQ(port.element()->value_string(), "port3");
    selected_entry = nullptr;
}

// A DOCTYPE whose internal subset holds a '>' inside a quoted default must be read to its real end
// or not at all.
TEST_F(modules_test, DoctypeWithAnInternalSubsetIsReadWholeOrRefused)
{
    // The ATTLIST default '>' puts a '>' before the subset closes, so stopping at the first '>'
    // would cut the DOCTYPE short.
    const std::string doctype = "<!DOCTYPE iec_104_m [\n<!ELEMENT iec_104_m ANY>\n<!ATTLIST host1 x CDATA '>'>\n]>\n";
    auto master = std::dynamic_pointer_cast<iec_104_m>(load("m", "iec_104_m.so", "m.xml", doctype + host_file));
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->hosts().size(), 2u);
    // host1 still has its single tag, so nothing after the DOCTYPE was lost.
    EXPECT_EQ(master->hosts()[0]->bunch()->tag_count(), 1);
    ASSERT_TRUE(master->save_config());
    const std::string saved = read_file_bytes(folder_.file("m.xml"));
    // The saved file starts with the whole subset as read, with each line ending written as CRLF.
    EXPECT_EQ(saved.rfind("<!DOCTYPE iec_104_m [\r\n<!ELEMENT iec_104_m ANY>\r\n<!ATTLIST host1 x CDATA '>'>\r\n]>\r\n", 0),
              0u);
    // host2's tag "b" is still written after the DOCTYPE.
    EXPECT_NE(saved.find("name=\"b\""), std::string::npos);
    document_.producers.clear();
    master.reset();
    clear_tag_map();

    // A subset that never ends is no file to load, and so none to save over.
    const std::string unclosed = "<!DOCTYPE iec_104_m [\n<!ELEMENT iec_104_m ANY>\n" + std::string(host_file);
    // An unclosed subset makes load return null.
    EXPECT_EQ(load("u", "iec_104_m.so", "u.xml", unclosed), nullptr);
    // The file's bytes are unchanged, so nothing was saved over it.
    EXPECT_EQ(read_file_bytes(folder_.file("u.xml")), unclosed);
}

TEST_F(modules_test, ReloadDropsThePreviousFilesStateTags)
{
    auto slave = std::dynamic_pointer_cast<iec_104_s>(load<consumer_c>(
        "scada", "iec_104_s.so", "scada.xml", "<iec_104_s><options state_tag=\"192.0.2.9=202\"/><data/></iec_104_s>"));
    ASSERT_NE(slave, nullptr);
    // Another slave reads the state tag; it keeps its subscription across the reload.
    auto reader = load<consumer_c>("reader", "iec_104_s.so", "reader.xml",
                                   "<iec_104_s><data><tag addr=\"202\" out_addr=\"1\" type=\"M_SP_NA_1\"/></data>"
                                   "</iec_104_s>");
    ASSERT_NE(reader, nullptr);
    // The gateway's diagnostics bunch holds the state tags; after loading it has one row, scada's
    // tag 202.
    tag_prop_bunch_c& diagnostics = *nodes_->gateway->diagnostics().bunch();
    ASSERT_EQ(diagnostics.tag_count(), 1);

    struct reload_case {
        const char* state_tag;
        std::vector<std::string> addresses;
    };
    // The cases replace the state tag, add a second one, remove all of them, and restore the first
    // file's.
    const reload_case cases[] = {
        {"192.0.2.1=201", {"201"}},
        {"192.0.2.1=201, 192.0.2.9=202", {"201", "202"}},
        {"", {}},
        {"192.0.2.9=202", {"202"}},
    };
    for (const reload_case& c : cases) {
        SCOPED_TRACE(c.state_tag);
        folder_.write("scada.xml",
                      std::string("<iec_104_s><options state_tag=\"") + c.state_tag + "\"/><data/></iec_104_s>");
        // reload_config rereads scada.xml, which was just rewritten with this case's option.
        slave->reload_config();
        // Column 2 holds the addresses: after each reload only this file's state tags remain, and
        // the empty option leaves no rows.
        EXPECT_EQ(column(diagnostics, 2), c.addresses);
        // Tag 202 survives even the cases that drop it from scada, because reader still consumes
        // it and stays its consumer.
        ASSERT_TRUE(tag_exists(202));
        EXPECT_EQ(find_tag(202)->consumer_names(), "reader");
    }
    // After the last case, column 1 of the first row names the module, the address and
    // "state_tag".
    EXPECT_EQ(diagnostics.tag_list[0]->value_text(1), "scada 192.0.2.9 state_tag");
}

TEST_F(modules_test, NewTagAfterTheLargestAddressGetsAFreeOne)
{
    // One tag sits at 2147483647, the largest int, and one at 101.
    auto master = std::dynamic_pointer_cast<iec_104_m>(load(
        "m", "iec_104_m.so", "m.xml",
        "<iec_104_m><hosts><host1><data><tag addr=\"2147483647\" input_addr=\"1\" input_comn_addr=\"1\"/>"
        "<tag addr=\"101\" input_addr=\"2\" input_comn_addr=\"1\"/></data></host1></hosts></iec_104_m>"));
    ASSERT_NE(master, nullptr);
    host_104_m& host = *master->hosts()[0];
    std::shared_ptr<tag_prop_c> added = host.add_new_tag(-1);
    ASSERT_NE(added, nullptr);
    // The expected address is 102, one past 101, not one past 2147483647, which would overflow
    // int.
    EXPECT_EQ(added->value_text(2), "102");
    EXPECT_EQ(host.bunch()->tag_count(), 3);
    std::vector<TiXmlElement*> elements;
    // The XML document also holds three tag elements under host1's data, so the new tag reaches
    // the document and not only the bunch.
    master->document().child_elements("iec_104_m.hosts.host1.data", elements);
    EXPECT_EQ(elements.size(), 3u);
}

} // namespace
