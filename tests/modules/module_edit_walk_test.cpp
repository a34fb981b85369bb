// Random module files and random edits through the operations a user has
// (add, rename, delete, import, set a value), with an entry renamed, added or
// deleted between every two edits: after every edit each host is as usable as
// before (path index, tag list, Insert), the saved file is well-formed and
// reads back to the document in memory, and reopening the module finds every
// host again with its own tags. Fixed seeds, bounded walks.
#include "modules_fixture.h"

#include <random>

#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "modules/attribute_table.h"
#include "modules/iec/iec_104_m.h"

namespace {

const std::string hostile_texts[] = {
    "",          "a<b>c",     "&#x41;",    "A&#x41",  "&amp;",    "my host", "x\"y'z", "Gr\xC3\xBC\xC3\x9F" "e",
    "\t\r\n",    "1st",       "host1",     "h2",      "\xC3&amp;", "-5",      "42",     "99999999999",
    "xml_name",  "Host_3",    std::string(300, 'x'),
};

class edit_walk : public modules_test {
protected:
    const std::string& any_text() { return hostile_texts[pick(std::size(hostile_texts))]; }
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng_); }

    std::string random_file()
    {
        std::string text = "<iec_104_m><log level=\"info\"/><hosts>";
        const std::size_t hosts = 1 + pick(4);
        for (std::size_t h = 1; h <= hosts; ++h) {
            const std::string name = "host" + std::to_string(h);
            text += "<" + name + xml_attribute("ip_address", any_text()) + "><data>";
            for (std::size_t t = pick(5); t > 0; --t)
                text += "<tag" + xml_attribute("addr", std::to_string(101 + pick(300))) +
                        xml_attribute("name", any_text()) + xml_attribute("input_addr", std::to_string(pick(50))) +
                        " input_comn_addr=\"1\"/>";
            text += "</data></" + name + ">";
        }
        return text + "</hosts></iec_104_m>";
    }

    // One user edit on a random host of the master.
    void edit(iec_104_m& master)
    {
        host_104_m& host = *master.hosts()[pick(master.hosts().size())];
        switch (pick(7)) {
        case 0:
            host.add_new_tag(host.bunch()->tag_count() > 0 ? static_cast<int>(pick(2)) - 1 : -1);
            break;
        case 1:
            if (host.bunch()->tag_count() > 0)
                host.remove_tag_prop(*host.bunch()->tag_list[pick(host.bunch()->tag_list.size())]);
            break;
        case 2:
        case 3: {
            // A row of the host's page: its id (a rename) or any other value.
            selected_entry = &host;
            host.on_select();
            std::vector<prop_row*> rows;
            for (const auto& group : properties_page())
                for (const auto& row : group->rows)
                    rows.push_back(row.get());
            prop_row& row = *rows[pick(2) == 0 ? 0 : pick(rows.size())];
            row.value = any_text();
            on_prop_changed(row);
            clear_properties_pane();
            selected_entry = nullptr;
            break;
        }
        case 4: {
            TiXmlElement foreign("tag");
            foreign.set_attribute("addr", std::to_string(101 + pick(300)));
            foreign.set_attribute("name", any_text());
            foreign.set_attribute("input_addr", std::to_string(pick(50)));
            foreign.set_attribute("type", pick(2) ? "C_SC_NA_1" : any_text());
            host.import_tag(foreign);
            break;
        }
        case 5:
            master.on_add_host_iec_104();
            break;
        case 6:
            if (master.hosts().size() > 1)
                host.on_delete_host_iec_104();
            break;
        }
    }

    // Between two edits: an entry renamed through its id row, added or deleted.
    void restructure(iec_104_m& master)
    {
        static const char* const names[] = {"host1", "host2", "host3", "host4", "h2", "renamed", "Line_A", "x-1"};
        switch (pick(3)) {
        case 0: {
            host_104_m& host = *master.hosts()[pick(master.hosts().size())];
            selected_entry = &host;
            host.on_select();
            prop_row& id = *properties_page()[0]->rows[0];
            id.value = names[pick(std::size(names))];
            on_prop_changed(id);
            clear_properties_pane();
            selected_entry = nullptr;
            break;
        }
        case 1:
            master.on_add_host_iec_104();
            break;
        case 2:
            if (master.hosts().size() > 1)
                master.hosts()[pick(master.hosts().size())]->on_delete_host_iec_104();
            break;
        }
    }

    // Every host is as usable as before whatever was renamed, added or deleted:
    // the path index reaches it by its name, its rows are exactly the tag
    // elements of its own data element, and Insert lands there.
    static void expect_hosts_whole(iec_104_m& master, bool insert)
    {
        for (const auto& host : master.hosts()) {
            SCOPED_TRACE(*host->name());
            TiXmlElement* data = host->find_child_element("data");
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(master.document().find_element(element_path(*host->element())), host->element());
            EXPECT_EQ(host->tag_list_path_text(), element_path(*data));
            std::size_t elements = 0;
            for (TiXmlElement* tag = data->first_child_element(); tag; tag = tag->next_sibling_element())
                ++elements;
            // Elements refused at load stay in the file without a row; no row is elsewhere.
            EXPECT_GE(elements, static_cast<std::size_t>(host->bunch()->tag_count()));
            for (const auto& prop : host->bunch()->tag_list) {
                ASSERT_NE(prop->element(), nullptr);
                EXPECT_EQ(prop->element()->parent(), data);
                EXPECT_FALSE(prop->describe().empty());
            }
            if (insert && next_free_tag_addr() != 0) {
                const int rows = host->bunch()->tag_count();
                std::shared_ptr<tag_prop_c> added = host->add_new_tag(-1);
                ASSERT_NE(added, nullptr);
                EXPECT_EQ(added->element()->parent(), data);
                EXPECT_EQ(host->bunch()->tag_count(), rows + 1);
            }
        }
    }

    std::mt19937 rng_;
};

std::vector<std::string> host_names(simp_xpath_c& document)
{
    std::vector<TiXmlElement*> hosts;
    document.child_elements("iec_104_m.hosts", hosts);
    std::vector<std::string> names;
    for (TiXmlElement* host : hosts)
        names.push_back(host->value_string());
    return names;
}

TEST_F(edit_walk, EverySavedFileReadsBackToTheDocument)
{
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        rng_.seed(seed);
        auto master = std::dynamic_pointer_cast<iec_104_m>(load("m", "iec_104_m.so", "m.xml", random_file()));
        ASSERT_NE(master, nullptr);
        master->insert_into_producer_tree(0);
        const std::string path = folder_.file("m.xml");
        for (int step = 0; step < 30; ++step) {
            SCOPED_TRACE(step);
            edit(*master);
            restructure(*master);
            expect_hosts_whole(*master, step % 5 == 0);
            const std::string in_memory = master->document().document().file_text();
            ASSERT_TRUE(master->save_config());
            ASSERT_EQ(read_file_bytes(path), in_memory);
            TiXmlDocument again;
            ASSERT_TRUE(again.load_file(path)) << again.error_text();
            ASSERT_EQ(again.file_text(), in_memory);
        }
        // Opened again, the module has every host the document had, each with its own tags.
        const std::vector<std::string> hosts = host_names(master->document());
        std::vector<int> tag_counts;
        for (const auto& host : master->hosts())
            tag_counts.push_back(host->bunch()->tag_count());
        document_.producers.clear();
        master.reset();
        clear_tag_map();
        clear_diagnostic_tags();
        auto reopened = std::dynamic_pointer_cast<iec_104_m>(load("m", "iec_104_m.so", "m.xml", read_file_bytes(path)));
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(host_names(reopened->document()), hosts);
        EXPECT_EQ(reopened->hosts().size(), hosts.size());
        std::vector<int> reopened_counts;
        for (const auto& host : reopened->hosts())
            reopened_counts.push_back(host->bunch()->tag_count());
        EXPECT_EQ(reopened_counts, tag_counts);
        document_.producers.clear();
        reopened.reset();
        clear_tag_map();
        clear_diagnostic_tags();
    }
}

} // namespace
