// A host, port, device, link or server renamed through its id row stays
// exactly as usable as before, in every family: Insert puts the tag under the
// renamed entry (also after Add took the freed name, and after a removal
// rebuilt the path index), Add device / Add link on a renamed port adds under
// it, deleting the entry that took the freed name leaves the renamed entry's
// rows whole, and saved and reopened, every tag sits under its own entry.
#include "modules_fixture.h"

#include <functional>
#include <ostream>

#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_104_m.h"
#include "modules/modbus/modbus_rtu_m.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/profibus/profibus_m.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"

namespace {

// The entries of one level: how many there are and the one at an index.
struct level {
    std::function<std::size_t(module_c&)> count;
    std::function<tree_entry_c&(module_c&, std::size_t)> at;
    void (tree_entry_c::*add)();    // the Add command, sent to the level's owner
    void (tree_entry_c::*remove)(); // the Delete command, sent to the entry
};

struct renamed_case {
    const char* label;
    const char* so_name;
    void (tree_entry_c::*add_module)(); // the producer root's Add command
    level entries;                      // the level of the renamed entry (its owner: the module)
    // The entry whose tags Insert adds to: the renamed entry itself, or the
    // first device or link under a renamed port.
    std::function<tree_entry_c&(tree_entry_c& renamed)> tag_owner;
    // A port's children: Add device / Add link on it, and their count (null for tag owners).
    void (tree_entry_c::*add_child)() = nullptr;
    std::function<std::size_t(tree_entry_c& renamed)> child_count = nullptr;
};

template <typename Module, typename Entries>
level level_of(Entries (Module::*list)() const, void (tree_entry_c::*add)(), void (tree_entry_c::*remove)())
{
    return {[list](module_c& module) { return (dynamic_cast<Module&>(module).*list)().size(); },
            [list](module_c& module, std::size_t i) -> tree_entry_c& {
                return *(dynamic_cast<Module&>(module).*list)()[i];
            },
            add, remove};
}

template <typename Port>
tree_entry_c& first_device(tree_entry_c& port)
{
    return *dynamic_cast<Port&>(port).devices()[0];
}

template <typename Port>
std::size_t device_count(tree_entry_c& port)
{
    return dynamic_cast<Port&>(port).devices().size();
}

tree_entry_c& itself(tree_entry_c& entry)
{
    return entry;
}

const renamed_case renamed_cases[] = {
    {"modbus_tcp_host", "modbus_tcp_m.so", &tree_entry_c::on_add_modbus_tcp_m,
     level_of(&modbus_tcp_m::hosts, &tree_entry_c::on_add_host_modbus_tcp, &tree_entry_c::on_delete_host_modbus_tcp),
     itself},
    {"modbus_rtu_port", "modbus_rtu_m.so", &tree_entry_c::on_add_modbus_rtu_m,
     level_of(&modbus_rtu_m::ports, &tree_entry_c::on_add_port_modbus_rtu_m,
              &tree_entry_c::on_delete_port_modbus_rtu_m),
     first_device<port_mb_rtu_m>, &tree_entry_c::on_add_device_modbus_rtu, device_count<port_mb_rtu_m>},
    {"profibus_port", "profibus_m.so", &tree_entry_c::on_add_profibus_m,
     level_of(&profibus_m::ports, &tree_entry_c::on_add_port_profibus, &tree_entry_c::on_delete_port_profibus),
     first_device<port_pb_m>, &tree_entry_c::on_add_device_profibus, device_count<port_pb_m>},
    {"split_host", "split_m.so", &tree_entry_c::on_add_split_m,
     level_of(&split_m::hosts, &tree_entry_c::on_add_host_split, &tree_entry_c::on_delete_host_split), itself},
    {"ua_server", "ua_m.so", &tree_entry_c::on_add_ua_m,
     level_of(&ua_m::servers, &tree_entry_c::on_add_ua_server, &tree_entry_c::on_delete_ua_server), itself},
    {"iec_104_host", "iec_104_m.so", &tree_entry_c::on_add_iec_104_m,
     level_of(&iec_104_m::hosts, &tree_entry_c::on_add_host_iec_104, &tree_entry_c::on_delete_host_iec_104),
     itself},
    {"iec_101_port", "iec_101_m.so", &tree_entry_c::on_add_iec_101_m,
     level_of(&iec_101_m::ports, &tree_entry_c::on_add_port_iec_101_m, &tree_entry_c::on_delete_port_iec_101_m),
     [](tree_entry_c& port) -> tree_entry_c& { return *dynamic_cast<port_101_m&>(port).links()[0]; },
     &tree_entry_c::on_add_link, [](tree_entry_c& port) { return dynamic_cast<port_101_m&>(port).links().size(); }},
};

// The device and link levels: the renamed entry is the first device (link) of
// the first port, its level's owner that port.
struct renamed_child_case {
    const char* label;
    const char* so_name;
    void (tree_entry_c::*add_module)();
    std::function<tree_entry_c&(module_c&)> port;
    std::function<std::size_t(tree_entry_c& port)> count;
    std::function<tree_entry_c&(tree_entry_c& port, std::size_t)> at;
    void (tree_entry_c::*add)();
    void (tree_entry_c::*remove)();
};

const renamed_child_case renamed_child_cases[] = {
    {"modbus_rtu_device", "modbus_rtu_m.so", &tree_entry_c::on_add_modbus_rtu_m,
     [](module_c& module) -> tree_entry_c& { return *dynamic_cast<modbus_rtu_m&>(module).ports()[0]; },
     device_count<port_mb_rtu_m>,
     [](tree_entry_c& port, std::size_t i) -> tree_entry_c& {
         return *dynamic_cast<port_mb_rtu_m&>(port).devices()[i];
     },
     &tree_entry_c::on_add_device_modbus_rtu, &tree_entry_c::on_delete_device_modbus_rtu},
    {"profibus_device", "profibus_m.so", &tree_entry_c::on_add_profibus_m,
     [](module_c& module) -> tree_entry_c& { return *dynamic_cast<profibus_m&>(module).ports()[0]; },
     device_count<port_pb_m>,
     [](tree_entry_c& port, std::size_t i) -> tree_entry_c& { return *dynamic_cast<port_pb_m&>(port).devices()[i]; },
     &tree_entry_c::on_add_device_profibus, &tree_entry_c::on_delete_device_profibus},
    {"iec_101_link", "iec_101_m.so", &tree_entry_c::on_add_iec_101_m,
     [](module_c& module) -> tree_entry_c& { return *dynamic_cast<iec_101_m&>(module).ports()[0]; },
     [](tree_entry_c& port) { return dynamic_cast<port_101_m&>(port).links().size(); },
     [](tree_entry_c& port, std::size_t i) -> tree_entry_c& { return *dynamic_cast<port_101_m&>(port).links()[i]; },
     &tree_entry_c::on_add_link, &tree_entry_c::on_delete_link},
};

void PrintTo(const renamed_case& c, std::ostream* out)
{
    *out << c.label;
}

void PrintTo(const renamed_child_case& c, std::ostream* out)
{
    *out << c.label;
}

class renamed_entry_base : public modules_test {
protected:
    module_c* add_module(void (tree_entry_c::*command)())
    {
        (nodes_->producers.get()->*command)();
        return document_.producers.empty() ? nullptr : document_.producers.back().get();
    }

    // The rename a user makes: the entry's id row (the row showing its name) edited.
    void rename(tree_entry_c& entry, const std::string& name)
    {
        const std::string old = *entry.name();
        selected_entry = &entry;
        entry.on_select();
        prop_row* id = nullptr;
        for (const auto& group : properties_page())
            for (const auto& row : group->rows)
                if (!id && row->value == old)
                    id = row.get();
        ASSERT_NE(id, nullptr);
        id->value = name;
        on_prop_changed(*id);
        clear_properties_pane();
        selected_entry = nullptr;
        ASSERT_EQ(*entry.name(), name);
    }

    // Insert on the entry: one more row, whose element sits in the entry's own tag list.
    void expect_insert_lands(tree_entry_c& owner)
    {
        const int before = owner.bunch()->tag_count();
        std::shared_ptr<tag_prop_c> added = owner.add_new_tag(-1);
        ASSERT_NE(added, nullptr) << (shell_.errors.empty() ? std::string() : shell_.errors.back());
        EXPECT_EQ(owner.bunch()->tag_count(), before + 1);
        ASSERT_NE(added->element(), nullptr);
        EXPECT_EQ(added->element()->parent(), owner.find_child_element("data"));
        expect_rows_whole(owner);
    }

    // Every row of the entry describes itself (ASan: no row points into freed nodes)
    // and its element is in the entry's tag list.
    static void expect_rows_whole(tree_entry_c& owner)
    {
        TiXmlElement* data = owner.find_child_element("data");
        ASSERT_NE(data, nullptr);
        for (const auto& prop : owner.bunch()->tag_list) {
            EXPECT_FALSE(prop->describe().empty());
            for (int column = 0; column < prop->property_count(); ++column)
                (void)prop->value_text(column);
            ASSERT_NE(prop->element(), nullptr);
            EXPECT_EQ(prop->element()->parent(), data);
        }
    }

    // Saved and opened again: the entry's tag list in the file holds its rows.
    void expect_reopened_under(module_c& module, tree_entry_c& owner, const std::string& so_name)
    {
        const std::string path = element_path(*owner.find_child_element("data"));
        const int rows = owner.bunch()->tag_count();
        const std::string bytes = saved(module, "renamed.xml");
        std::vector<TiXmlElement*> tags;
        auto reopened = load("reopened", so_name, "reopened.xml", bytes);
        ASSERT_NE(reopened, nullptr);
        ASSERT_TRUE(reopened->document().child_elements(path, tags)) << path;
        EXPECT_EQ(static_cast<int>(tags.size()), rows) << path;
    }
};

class renamed_entry : public renamed_entry_base, public testing::WithParamInterface<renamed_case> {};

TEST_P(renamed_entry, StaysAsUsableAsBefore)
{
    const renamed_case& c = GetParam();
    module_c* module = add_module(c.add_module);
    ASSERT_NE(module, nullptr);
    const level& entries = c.entries;
    // The entry renamed is one Add made, so that the next Add takes its freed name.
    (module->*entries.add)();
    ASSERT_GE(entries.count(*module), 1u);
    tree_entry_c& renamed = entries.at(*module, entries.count(*module) - 1);
    const std::string freed = *renamed.name();
    rename(renamed, "renamed_entry");
    EXPECT_EQ(module->document().find_element(element_path(*renamed.element())), renamed.element());

    tree_entry_c& owner = c.tag_owner(renamed);
    expect_insert_lands(owner);
    if (c.add_child) {
        // Add device / Add link on the renamed port adds under it.
        const std::size_t before = c.child_count(renamed);
        (renamed.*c.add_child)();
        EXPECT_EQ(c.child_count(renamed), before + 1);
    }

    // Add on the same level takes the freed name; Insert still goes to the renamed entry.
    const std::size_t count = entries.count(*module);
    (module->*entries.add)();
    ASSERT_EQ(entries.count(*module), count + 1);
    tree_entry_c& taken = entries.at(*module, count);
    EXPECT_EQ(*taken.name(), freed);
    expect_insert_lands(owner);

    // The entry that took the freed name goes: the renamed entry's rows stay whole,
    // and after the removal rebuilt the index Insert still lands.
    (taken.*entries.remove)();
    ASSERT_EQ(entries.count(*module), count);
    expect_rows_whole(owner);
    expect_insert_lands(owner);
    if (c.add_child) {
        const std::size_t before = c.child_count(renamed);
        (renamed.*c.add_child)();
        EXPECT_EQ(c.child_count(renamed), before + 1);
    }
    expect_reopened_under(*module, owner, c.so_name);
}

INSTANTIATE_TEST_SUITE_P(families, renamed_entry, testing::ValuesIn(renamed_cases),
                         [](const testing::TestParamInfo<renamed_case>& info) { return info.param.label; });

class renamed_child_entry : public renamed_entry_base, public testing::WithParamInterface<renamed_child_case> {};

TEST_P(renamed_child_entry, StaysAsUsableAsBefore)
{
    const renamed_child_case& c = GetParam();
    module_c* module = add_module(c.add_module);
    ASSERT_NE(module, nullptr);
    tree_entry_c& port = c.port(*module);
    (port.*c.add)();
    ASSERT_GE(c.count(port), 1u);
    tree_entry_c& renamed = c.at(port, c.count(port) - 1);
    const std::string freed = *renamed.name();
    rename(renamed, "renamed_entry");
    expect_insert_lands(renamed);

    const std::size_t count = c.count(port);
    (port.*c.add)();
    ASSERT_EQ(c.count(port), count + 1);
    tree_entry_c& taken = c.at(port, count);
    EXPECT_EQ(*taken.name(), freed);
    expect_insert_lands(renamed);

    (taken.*c.remove)();
    ASSERT_EQ(c.count(port), count);
    expect_rows_whole(renamed);
    expect_insert_lands(renamed);
    expect_reopened_under(*module, renamed, c.so_name);
}

INSTANTIATE_TEST_SUITE_P(families, renamed_child_entry, testing::ValuesIn(renamed_child_cases),
                         [](const testing::TestParamInfo<renamed_child_case>& info) { return info.param.label; });

} // namespace
