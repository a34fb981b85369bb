// The end-of-edit rules of the tag grids, on the example configuration:
// a producer host (substation.host1, tags 101-104) and the consumer scada.
#include "app/tag_edit.h"

#include <functional>

#include "doc_fixture.h"
#include "support/tag_owner_families.h"
#include "model/module.h"
#include "model/placeholder.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "modules/calc/calc_m.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_104_m.h"
#include "modules/modbus/modbus_rtu_m.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/profibus/profibus_m.h"
#include "modules/roots/root_producer.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"

namespace {

class tag_edit_test : public doc_test {
protected:
    void SetUp() override
    {
        doc_test::SetUp();
        ASSERT_TRUE(doc_->open_document(conf_path()));
        host_ = node_named(producer_tree(), "host1");
        scada_ = node_named(consumer_tree(), "scada");
        ASSERT_TRUE(host_ && host_->bunch());
        ASSERT_TRUE(scada_ && scada_->bunch());
        host_->sort_tags(2, true);
        scada_->sort_tags(2, true);
    }

    static tree_entry_c* node_named(module_tree_view_c& tree, const std::string& name)
    {
        for (const auto& [item, node] : tree.items)
            if (node && node->name() && *node->name() == name && node->bunch())
                return node;
        return nullptr;
    }
    static std::string cell(tree_entry_c& node, int column, int row)
    {
        return node.bunch()->cell_text(*node.bunch()->at_row(row), column);
    }
    static std::string stored(tree_entry_c& node, int row, const char* attribute)
    {
        TiXmlAttribute* found = node.bunch()->at_row(row)->find_attribute(attribute);
        return found ? found->value_text() : "<none>";
    }
    // The row whose tag has the address, or -1.
    static int row_with_addr(tree_entry_c& node, int address)
    {
        const auto& rows = node.bunch()->rows;
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (rows[row]->tag() && rows[row]->tag()->address() == address)
                return static_cast<int>(row);
        return -1;
    }
    std::string last_error() const { return shell_.errors.empty() ? "" : shell_.errors.back(); }

    tree_entry_c* host_ = nullptr;
    tree_entry_c* scada_ = nullptr;
};

TEST_F(tag_edit_test, producer_addresses_are_checked_and_stored_as_numbers)
{
    struct edit_case {
        std::string typed;
        bool taken;
        const char* error;
        const char* stored;
    };
    const edit_case cases[] = {
        {"", false, "tag  addr must be a number", "101"},
        {"abc", false, "tag abc addr must be a number", "101"},
        {"0", false, "tag 0 addr must be a number", "101"},
        {"-7", false, "tag -7 addr must be a number", "101"},
        {"99999999999999999999", false, "tag 99999999999999999999 addr must be a number", "101"},
        {std::string(100000, '9'), false, nullptr, "101"},
        {"102", false, "tag 102 already exists", "101"},
        {"101", true, nullptr, "101"},
        {"x\t13\n14", false, "tag x\t13\n14 addr must be a number", "101"},
        {"  0500xyz", false, "tag   0500xyz addr must be a number", "101"},
        {"12ab", false, "tag 12ab addr must be a number", "101"},
        {"  0500 ", true, nullptr, "500"},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 30));
        shell_.errors.clear();
        EXPECT_EQ(end_tag_edit(*host_, 2, 0, c.typed), c.taken);
        if (c.error)
            EXPECT_EQ(last_error(), c.error);
        else if (!c.taken)
            EXPECT_FALSE(shell_.errors.empty());
        else
            EXPECT_TRUE(shell_.errors.empty());
        EXPECT_EQ(stored(*host_, 0, "addr"), c.stored);
    }
    // The tag moved in the map, and the consumer bound to it follows.
    EXPECT_FALSE(tag_exists(101));
    ASSERT_TRUE(tag_exists(500));
    EXPECT_EQ(find_tag(500)->consumers().size(), 1u);
    int row = row_with_addr(*scada_, 500);
    ASSERT_GE(row, 0);
    EXPECT_EQ(cell(*scada_, 0, row), "substation");
    EXPECT_EQ(cell(*scada_, 2, row), "500");
    EXPECT_EQ(stored(*scada_, row, "addr"), "500");
}

TEST_F(tag_edit_test, consumer_relinks_only_to_a_kept_address)
{
    EXPECT_FALSE(end_tag_edit(*scada_, 2, 0, "777"));
    EXPECT_EQ(last_error(), "no producer keeps tag addr = 777 ");
    EXPECT_EQ(stored(*scada_, 0, "addr"), "101");
    // A placeholder only stands in for a missing producer: refused the same way.
    ASSERT_NE(create_fake_tag(778, "gone"), nullptr);
    EXPECT_FALSE(end_tag_edit(*scada_, 2, 0, "778"));
    EXPECT_EQ(last_error(), "no producer keeps tag addr = 778 ");
    EXPECT_EQ(stored(*scada_, 0, "addr"), "101");
    EXPECT_EQ(find_tag(101)->consumers().size(), 1u);

    ASSERT_TRUE(end_tag_edit(*scada_, 2, 0, "104"));
    EXPECT_EQ(stored(*scada_, 0, "addr"), "104");
    EXPECT_TRUE(find_tag(101)->consumers().empty());
    EXPECT_EQ(find_tag(104)->consumers().size(), 2u);
}

TEST_F(tag_edit_test, other_columns_take_the_module_check_verbatim)
{
    // out_addr 2 belongs to another row of scada.
    EXPECT_FALSE(end_tag_edit(*scada_, 3, 0, "2"));
    EXPECT_EQ(last_error(), "duplicated out_addr");
    EXPECT_EQ(stored(*scada_, 0, "out_addr"), "1");
    const std::string hostile = "<&\"'> \xc3\xa4 %s%n";
    ASSERT_TRUE(end_tag_edit(*host_, 1, 0, hostile));
    EXPECT_EQ(stored(*host_, 0, "name"), hostile);
    EXPECT_FALSE(end_tag_edit(*host_, 1, -1, "x"));
    EXPECT_FALSE(end_tag_edit(*host_, 1, 9999, "x"));
    EXPECT_TRUE(pick_tag_choice(*host_, 5, 0, "C_SC_NA_1"));
    EXPECT_EQ(stored(*host_, 0, "COMMAND"), "C_SC_NA_1");
    EXPECT_FALSE(pick_tag_choice(*host_, 0, 0, "x"));
}

// What an integer column stores is a whole int: anything else is refused with the
// reason, and an attribute the element lacks is never pretended to be set.
TEST_F(tag_edit_test, integer_columns_and_missing_attributes_are_refused_at_the_end)
{
    struct edit_case {
        std::string typed;
        const char* error; // null: taken
    };
    const edit_case cases[] = {
        {"25x", "tag 25x input_addr must be a number"},
        {"1.5", "tag 1.5 input_addr must be a number"},
        {"-", "tag - input_addr must be a number"},
        {"", "tag  input_addr must be a number"},
        {" 7", "tag  7 input_addr must be a number"},
        {"2147483648", "tag 2147483648 input_addr must be a number"},
        {"-2147483648", nullptr},
        {"2147483647", nullptr},
    };
    constexpr int input_addr = 3;
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.typed);
        shell_.errors.clear();
        const std::string old = stored(*host_, 0, "input_addr");
        EXPECT_EQ(end_tag_edit(*host_, input_addr, 0, c.typed), c.error == nullptr);
        EXPECT_EQ(last_error(), c.error ? c.error : "");
        EXPECT_EQ(stored(*host_, 0, "input_addr"), c.error ? old : c.typed);
    }
    // A cell passed through unchanged never holds the edit up, whatever it shows.
    shell_.errors.clear();
    host_->bunch()->at_row(0)->find_attribute("input_addr")->set_value_string("x1");
    EXPECT_TRUE(end_tag_edit(*host_, input_addr, 0, "x1"));
    EXPECT_EQ(last_error(), "");
    // scada's tags have no deadband.
    constexpr int deadband = 8;
    ASSERT_EQ(stored(*scada_, 1, "deadband"), "<none>");
    EXPECT_FALSE(end_tag_edit(*scada_, deadband, 1, "7"));
    EXPECT_EQ(last_error(), "tag " + cell(*scada_, 1, 1) + " has no deadband attribute: the value is not stored");
    EXPECT_EQ(cell(*scada_, deadband, 1), "");
    EXPECT_EQ(stored(*scada_, 1, "deadband"), "<none>");
}

TEST_F(tag_edit_test, integer_cells_take_digits_sign_and_one_point)
{
    // Control characters are the edit's shortcuts (22 is Ctrl+V), not text.
    for (unsigned key : {48u, 57u, 45u, 8u, 127u, 46u, 22u, 3u})
        EXPECT_TRUE(tag_integer_key_accepted("12", key)) << key;
    for (unsigned key : {97u, 32u, 43u, 101u})
        EXPECT_FALSE(tag_integer_key_accepted("12", key)) << key;
    EXPECT_FALSE(tag_integer_key_accepted("1.2", '.'));
}

TEST_F(tag_edit_test, used_producer_tags_stay_and_free_ones_go)
{
    const int rows = host_->bunch()->tag_count();
    EXPECT_FALSE(delete_tag_row(*host_, 0));
    EXPECT_EQ(last_error(), "tag feeder1_breaker: scada  consumer use this tag, can't remove");
    EXPECT_EQ(host_->bunch()->tag_count(), rows);
    // Its consumer goes first; then the producer tag can go and its address is free again.
    const int consumer_row = row_with_addr(*scada_, 101);
    ASSERT_TRUE(delete_tag_row(*scada_, consumer_row));
    ASSERT_TRUE(delete_tag_row(*host_, 0));
    EXPECT_EQ(host_->bunch()->tag_count(), rows - 1);
    EXPECT_FALSE(tag_exists(101));
    EXPECT_TRUE(end_tag_edit(*host_, 2, 0, "101"));
}

// A used producer tag that stays names ten of its consumers and counts the rest.
TEST_F(tag_edit_test, a_producer_tag_of_many_consumers_names_ten_of_them_when_it_stays)
{
    for (int more = 0; more < 11; ++more)
        ASSERT_TRUE(scada_->add_named_tag(101, scada_->bunch()->tag_count(), "more" + std::to_string(more)));
    ASSERT_EQ(find_tag(101)->consumers().size(), 12u);
    EXPECT_FALSE(delete_tag_row(*host_, 0));
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += "scada ";
    EXPECT_EQ(last_error(), "tag feeder1_breaker: " + ten + "\xE2\x80\xA6 and 2 more  consumer use this tag, can't remove");
}

// The addresses of a node's rows in their order.
std::vector<int> addresses(tree_entry_c& node)
{
    std::vector<int> out;
    for (const auto& row : node.bunch()->rows)
        out.push_back(row->tag() ? row->tag()->address() : -1);
    return out;
}

// A block goes as that many deletes of its first row would: used producer tags
// stay (one Errors line each), the rest leave rows, tag map and file; the
// module's index reaches what stays.
TEST_F(tag_edit_test, a_block_delete_removes_what_single_deletes_would)
{
    std::vector<int> added;
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<tag_prop_c> prop = host_->add_new_tag(-1);
        ASSERT_TRUE(prop && prop->tag());
        added.push_back(prop->tag()->address());
    }
    ASSERT_EQ(addresses(*host_), (std::vector<int>{101, 102, 103, 104, added[0], added[1], added[2]}));
    shell_.errors.clear();
    // Rows 2 and 3 are used by scada; rows past the end are no rows.
    EXPECT_EQ(delete_tag_rows(*host_, 2, 20), (std::vector<long>{4, 5, 6}));
    // Each line names the tag that stays.
    EXPECT_EQ(shell_.errors, (std::vector<std::string>{"tag feeder1_voltage: scada  consumer use this tag, can't remove",
                                                       "tag feeder1_breaker_cmd: scada  consumer use this tag, can't remove"}));
    EXPECT_EQ(addresses(*host_), (std::vector<int>{101, 102, 103, 104}));
    for (int address : added)
        EXPECT_FALSE(tag_exists(address));
    simp_xpath_c& document = host_->owning_module()->document();
    TiXmlElement* last = document.find_element("iec_104_m.hosts.host1.data.tag");
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->find_attribute("addr")->value_text(), "104");

    // The consumer side: its tags go, and the producer tags they used are free.
    EXPECT_EQ(delete_tag_rows(*scada_, 0, 2), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(addresses(*scada_), (std::vector<int>{104, 105, 106}));
    EXPECT_EQ(delete_tag_rows(*host_, 0, 3), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(addresses(*host_), (std::vector<int>{104}));

    // What the files hold after a save loads back to the same rows.
    ASSERT_TRUE(doc_->save_document());
    ASSERT_TRUE(doc_->open_document(conf_path()));
    host_ = node_named(producer_tree(), "host1");
    scada_ = node_named(consumer_tree(), "scada");
    host_->sort_tags(2, true);
    scada_->sort_tags(2, true);
    EXPECT_EQ(addresses(*host_), (std::vector<int>{104}));
    EXPECT_EQ(addresses(*scada_), (std::vector<int>{104, 105, 106}));
}

// Consumer tags whose address no producer keeps: a block of them takes the
// placeholder's rows and registrations with it.
TEST_F(tag_edit_test, a_block_of_placeholder_consumers_takes_the_placeholder_rows)
{
    std::string scada = read_file_bytes(folder_.file("scada.xml"));
    const std::string extra = "<tag name=\"lost1\" addr=\"901\" out_addr=\"91\" type=\"M_ME_TF_1\" lo_range=\"0\" "
                              "hi_range=\"0\" scale=\"0\" />"
                              "<tag name=\"lost2\" addr=\"902\" out_addr=\"92\" type=\"M_ME_TF_1\" lo_range=\"0\" "
                              "hi_range=\"0\" scale=\"0\" />";
    scada.insert(scada.find("</data>"), extra);
    folder_.write("scada.xml", scada);
    ASSERT_TRUE(doc_->open_document(conf_path()));
    scada_ = node_named(consumer_tree(), "scada");
    ASSERT_NE(scada_, nullptr);
    scada_->sort_tags(2, true);
    ASSERT_EQ(addresses(*scada_).back(), 902);
    ASSERT_EQ(fake_producer()->bunch()->tag_count(), 2);
    const long rows = scada_->bunch()->tag_count();
    EXPECT_EQ(delete_tag_rows(*scada_, rows - 3, rows - 1), (std::vector<long>{rows - 3, rows - 2, rows - 1}));
    EXPECT_EQ(fake_producer()->bunch()->tag_count(), 0);
    EXPECT_FALSE(tag_exists(901));
    EXPECT_FALSE(tag_exists(902));
    EXPECT_EQ(addresses(*scada_), (std::vector<int>{101, 102, 103, 104, 105}));
}

// ---- control characters: XML 1.0 cannot carry bytes below 0x20 other than
// tab, LF and CR, not even as character references.

// Every family's node whose tags the grid edits, and the calculator, whose module owns its tags.
using text_family = tag_owner_family;
const std::vector<text_family> text_families = [] {
    std::vector<text_family> families = tag_owner_families();
    families.push_back({"calc_m", &tree_entry_c::on_add_calc_m, [](module_c& m) -> tree_entry_c& { return m; }});
    return families;
}();

// What a refused edit must leave as it was: the module's document and every cell of the node.
std::string node_state(tree_entry_c& node)
{
    std::string state;
    if (module_c* module = node.owning_module())
        state = module->document().document().file_text();
    for (const auto& prop : node.bunch()->tag_list)
        for (int column = 0; column < prop->property_count(); ++column)
            state += "|" + prop->value_text(column);
    return state;
}

TEST_F(tag_edit_test, control_characters_typed_into_any_text_cell_are_refused_in_every_family)
{
    const std::string refused[] = {std::string("a\x01" "b"), std::string(1, '\0'), "x\x1f", "\x0b", "tail\x1b"};
    for (const text_family& family : text_families) {
        SCOPED_TRACE(family.label);
        (nodes_->producers.get()->*family.add_module)();
        module_c& module = *doc_->producers().back();
        tree_entry_c& node = family.owner(module);
        ASSERT_NE(node.bunch(), nullptr);
        ASSERT_NE(node.add_new_tag(-1), nullptr);
        const int row = node.bunch()->tag_count() - 1;
        tag_prop_c& prop = *node.bunch()->at_row(row);
        for (int column = 1; column < prop.property_count(); ++column) {
            // The columns a user types into: every cell that is not read-only.
            if (column >= node.bunch()->column_count() ||
                node.bunch()->columns[static_cast<std::size_t>(column)].kind == column_read_only)
                continue;
            for (const std::string& text : refused) {
                SCOPED_TRACE(column);
                shell_.errors.clear();
                const std::string before = node_state(node);
                EXPECT_FALSE(end_tag_edit(node, column, row, text));
                EXPECT_EQ(node_state(node), before);
                ASSERT_EQ(shell_.errors.size(), 1u);
                EXPECT_NE(shell_.errors[0].find("control character 0x"), std::string::npos) << shell_.errors[0];
                EXPECT_NE(shell_.errors[0].find("nothing was changed"), std::string::npos) << shell_.errors[0];
            }
        }
    }
}

// A tag data file whose attribute values carry a character reference to a control character.
std::string tag_file_with(int address, const std::string& attribute, const std::string& value)
{
    return "<data>\n<tag addr=\"" + std::to_string(address) + "\" " + attribute + "=\"" + value + "\" />\n</data>\n";
}

TEST_F(tag_edit_test, imported_and_assigned_control_characters_are_refused_in_every_family)
{
    for (const text_family& family : text_families) {
        if (std::string(family.label) == "calc_m")
            continue; // the calculator imports nothing
        SCOPED_TRACE(family.label);
        (nodes_->producers.get()->*family.add_module)();
        module_c& module = *doc_->producers().back();
        tree_entry_c& node = family.owner(module);
        ASSERT_NE(node.add_new_tag(-1), nullptr);
        tag_prop_c& prop = *node.bunch()->tag_list.back();
        ASSERT_NE(prop.tag(), nullptr);
        // An attribute the row's element has, other than addr.
        std::string target;
        for (TiXmlAttribute* a = prop.element()->first_attribute(); a && target.empty(); a = a->next_attribute())
            if (a->name_string() != "addr")
                target = a->name_string();
        ASSERT_FALSE(target.empty());
        const std::string path =
            folder_.write("import.xml", tag_file_with(prop.tag()->address(), "source", "bad&#x1;value"));

        // Import attr.: nothing changes, the Errors list says why.
        std::string before = node_state(node);
        shell_.errors.clear();
        shell_.open_file_answers = {path};
        shell_.import_attribute_answers = {std::make_pair(std::string("source"), target)};
        node.import_attributes();
        EXPECT_EQ(node_state(node), before);
        ASSERT_EQ(shell_.errors.size(), 1u);
        EXPECT_NE(shell_.errors[0].find("control character 0x01"), std::string::npos) << shell_.errors[0];

        // Import tags: the same file refused whole.
        shell_.errors.clear();
        shell_.open_file_answers = {folder_.write("tags.xml", tag_file_with(prop.tag()->address() + 1000, "name",
                                                                             "n&#x2;"))};
        node.import_tags();
        EXPECT_EQ(node_state(node), before);
        ASSERT_FALSE(shell_.errors.empty());
        EXPECT_NE(shell_.errors[0].find("control character 0x02"), std::string::npos) << shell_.errors[0];

        // Assign attr.: a typed value is refused the same way.
        shell_.errors.clear();
        shell_.assign_value_answers = {std::make_pair(target, std::string("v\x03"))};
        EXPECT_FALSE(node.assign_attribute());
        EXPECT_EQ(node_state(node), before);
        ASSERT_EQ(shell_.errors.size(), 1u);
        EXPECT_NE(shell_.errors[0].find("control character 0x03"), std::string::npos) << shell_.errors[0];
    }
}

// A cell shows one line: a line break or a tab would be stored unseen.
TEST_F(tag_edit_test, line_breaks_and_tabs_are_refused_in_every_text_cell)
{
    const std::string before = node_state(*host_);
    for (const char* text : {"a\tb", "a\nb", "a\r\nb", "a\r", "\n"}) {
        for (int column : {1, 4}) {
            SCOPED_TRACE(std::to_string(column) + " " + text);
            shell_.errors.clear();
            EXPECT_FALSE(end_tag_edit(*host_, column, 0, text));
            ASSERT_EQ(shell_.errors.size(), 1u);
            EXPECT_NE(shell_.errors[0].find("holds a line break or a tab, which a cell cannot show; nothing was changed"),
                      std::string::npos)
                << shell_.errors[0];
        }
    }
    EXPECT_EQ(node_state(*host_), before);
    // Neither typed nor pasted into any cell; other keys are taken.
    for (unsigned key : {9u, 10u, 13u}) {
        EXPECT_FALSE(tag_key_accepted(key)) << key;
        EXPECT_FALSE(tag_integer_key_accepted("12", key)) << key;
    }
    for (unsigned key : {22u, 32u, 97u})
        EXPECT_TRUE(tag_key_accepted(key)) << key;
    EXPECT_EQ(control_character_refusal("x", "\t\r\n plain \xc3\xa4"), "");
    EXPECT_EQ(control_character_refusal("The typed name", std::string("ab\x07")),
              "The typed name holds the control character 0x07 at position 3, which an XML file cannot hold; "
              "nothing was changed");
}

} // namespace
