// The Properties pane in the real window: texts it refuses, clicks held while
// an action runs, an action whose dialog cannot be built, pages and rows that
// go with what they show, and values too long or lists too many to show whole.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <wx/debug.h>

#include <wx/textctrl.h>

#include "app/auxiliary_wnd.h"
#include "app/open_edits.h"
#include "app/tree_menus.h"
#include "app/wx_shell.h"
#include "grid/ug_mem.h"
#include "model/device_services.h"
#include "model/prop_row.h"
#include "model/shell_services.h"
#include "model/shown_part.h"
#include "model/tag.h"
#include "model/xml/whole_file.h"
#include "modules/gateway/corlex_m.h"
#include "modules/roots/root_producer.h"
#include "platform/clipboard.h"
#include "platform/win_types.h"
#include "window_fixture.h"

namespace {

// Counts the toolkit's assertions while it lives, instead of their box.
class assertion_counter {
public:
    assertion_counter() : previous_(wxSetAssertHandler(&count)) { messages().clear(); }
    ~assertion_counter() { wxSetAssertHandler(previous_); }
    assertion_counter(const assertion_counter&) = delete;
    assertion_counter& operator=(const assertion_counter&) = delete;
    static std::vector<std::string>& messages()
    {
        static std::vector<std::string> said;
        return said;
    }

private:
    static void count(const wxString& file, int line, const wxString&, const wxString& condition, const wxString& message)
    {
        messages().push_back(file.utf8_string() + ":" + std::to_string(line) + ": " + condition.utf8_string() + " " +
                             message.utf8_string());
    }
    wxAssertHandler_t previous_;
};

class properties_window_test : public window_test {
protected:
    // A copy of the bundled full example; its gateway.conf.
    std::string copy_full_example()
    {
        const std::filesystem::path folder = folder_.path() / "full";
        std::filesystem::create_directories(folder);
        for (const auto& entry : std::filesystem::directory_iterator(source_dir() + "/examples/full"))
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
        return (folder / "gateway.conf").string();
    }
    // The item under the item showing parent (depth first) that shows text.
    static wxTreeItemId find_child(wxTreeCtrl& tree, const std::string& parent, const std::string& text)
    {
        std::vector<wxTreeItemId> pending{find_item(tree, parent)};
        while (!pending.empty() && pending.back().IsOk()) {
            const wxTreeItemId id = pending.back();
            pending.pop_back();
            if (tree.GetItemText(id).utf8_string() == text)
                return id;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = tree.GetFirstChild(id, cookie); child.IsOk(); child = tree.GetNextChild(id, cookie))
                pending.push_back(child);
        }
        return {};
    }
    static bool selected(const std::string& name)
    {
        return selected_entry && selected_entry->name() && *selected_entry->name() == name;
    }
    // Types text over the whole of the row's value in its editor, then Enter.
    bool type_into_row(const std::string& label, const std::string& text)
    {
        wxTextCtrl* edit = open_row(label);
        return edit && xkeys({"ctrl+a"}) && xtype(text) &&
               settled([&] { return edit->GetValue().utf8_string() == text; }) && xkeys({"Return"});
    }
    std::vector<std::string> errors() { return frame().auxiliary().errors().lines(); }
    wxPropertyGrid& grid() { return frame().properties().grid(); }
    using window_test::grid;

    // Pastes text over the whole of the row's editor and commits it with Enter.
    void paste_into(const std::string& label, const std::string& text)
    {
        wxPGProperty* row = property(label);
        ASSERT_TRUE(row);
        grid().SelectProperty(row, true);
        auto* editor = dynamic_cast<wxTextCtrl*>(grid().GetEditorControl());
        ASSERT_TRUE(editor);
        editor->SetFocus();
        editor->SelectAll();
        ASSERT_TRUE(clipboard_set_text(text));
        ASSERT_TRUE(gui_session::press_key('V', true));
        ASSERT_TRUE(gui_session::press_key(VK_RETURN));
    }
    // What the row's open editor shows, or the row's value without one.
    std::string shown(const std::string& label)
    {
        wxPGProperty* row = property(label);
        if (!row)
            return "<no row " + label + ">";
        if (auto* editor = dynamic_cast<wxTextCtrl*>(grid().GetEditorControl()); editor && grid().GetSelection() == row)
            return editor->GetValue().utf8_string();
        return row->GetValueAsString().utf8_string();
    }
};

// Tab, LF and CR are refused in a text row as in a tag grid's cell, pasted or
// committed by the grid's own path: the row keeps its value, unmarked (a pasted
// text stays in the editor until it is corrected or dropped), the Errors list says why, the tree keeps its row heights and the files their bytes.
TEST_F(properties_window_test, a_text_row_refuses_line_breaks_and_tabs_and_keeps_its_value)
{
    enum class route { paste, commit };
    struct text_case {
        const char* node;
        const char* label;
        const char* old_value;
        std::string text;
        route how;
    };
    const text_case cases[] = {
        {"host1", "ip_address", "192.168.10.21", "10.0.0.1\n5", route::paste},
        {"host1", "ip_address", "192.168.10.21", "10.0.0.1\t5", route::paste},
        {"host1", "ip_address", "192.168.10.21", "10.0.0.1\r5", route::paste},
        {"host1", "ip_address", "192.168.10.21", "10.0.0.1\r\n", route::commit},
        {"host1", "ip_address", "192.168.10.21", "\t", route::commit},
        {"substation", "Name", "substation", "sub\tstation\nx", route::paste},
        {"substation", "Name", "substation", "sub\rstation", route::commit},
        {"substation", "Name", "substation", "sub\n", route::commit},
        {"CONNECTION", "User", "", "ad\nmin", route::paste},
        {"CONNECTION", "Password", "", "se\tcret", route::commit},
    };
    ASSERT_TRUE(start_on_example());
    const auto before = folder_bytes();
    module_tree_ctrl& modules = tree(tree_side::producer);
    const wxTreeItemId substation = find_item(modules, "substation");
    wxRect row_before;
    ASSERT_TRUE(modules.GetBoundingRect(substation, row_before, true));
    for (const text_case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + (c.how == route::paste ? "pasted" : "committed") + " \"" + c.text +
                     "\"");
        if (!selected_entry || !selected_entry->name() || *selected_entry->name() != c.node) {
            ASSERT_TRUE(select_node(c.node));
        }
        frame().auxiliary().errors().clear_lines();
        if (c.how == route::paste)
            paste_into(c.label, c.text);
        else
            EXPECT_FALSE(edit_property(c.label, c.text));
        EXPECT_EQ(errors(), std::vector<std::string>{std::string("The typed ") + c.label +
                                                     " holds a line break or a tab, which a cell cannot show; "
                                                     "nothing was changed"});
        wxPGProperty* row = property(c.label);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->GetValueAsString().utf8_string(), c.old_value);
        // A refused text stays in its editor until it is corrected or dropped.
        if (c.how == route::paste) {
            EXPECT_NE(shown(c.label), c.old_value);
            EXPECT_TRUE(frame().properties().holds_refused_text());
        } else {
            EXPECT_EQ(shown(c.label), c.old_value);
        }
        EXPECT_FALSE(row->HasFlag(wxPG_PROP_MODIFIED)) << "marked as changed";
        EXPECT_FALSE(document().modified());
        EXPECT_EQ(modules.GetItemText(substation).utf8_string(), "substation");
        wxRect row_now;
        ASSERT_TRUE(modules.GetBoundingRect(substation, row_now, true));
        EXPECT_EQ(row_now.height, row_before.height);
        // Leaving the row commits nothing more.
        grid().ClearSelection();
        gui_session::pump();
        EXPECT_EQ(errors().size(), 1u);
    }
    menu(cmd_file_save);
    EXPECT_EQ(folder_bytes(), before);

    // The same paste of one line is taken and saved.
    ASSERT_TRUE(select_node("host1"));
    paste_into("ip_address", "10.0.0.15");
    EXPECT_EQ(property("ip_address")->GetValueAsString().utf8_string(), "10.0.0.15");
    EXPECT_TRUE(document().modified());
    menu(cmd_file_save);
    const std::string saved = read_file_bytes(folder_.file("substation.xml"));
    EXPECT_NE(saved.find("ip_address=\"10.0.0.15\""), std::string::npos);
    EXPECT_EQ(saved.find("&#x"), std::string::npos);

    // A new consumer's file name row refuses the file another module uses.
    root_consumer()->on_add_iec_104_s();
    gui_session::pump();
    ASSERT_TRUE(selected_entry && selected_entry->name());
    const std::string added = *selected_entry->name();
    const std::string shown_before = shown("File name");
    const auto files = folder_bytes();
    frame().auxiliary().errors().clear_lines();
    paste_into("File name", "configs/scada.xml");
    EXPECT_EQ(errors(), std::vector<std::string>{"Can't use " + folder_.file("scada.xml") + " as the file of " + added +
                                                 ": scada uses it"});
    EXPECT_EQ(shown("File name"), shown_before);
    EXPECT_EQ(property("File name")->GetValueAsString().utf8_string(), shown_before);
    EXPECT_EQ(folder_bytes(), files);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool keeps_freed_memory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool keeps_freed_memory = true;
#else
constexpr bool keeps_freed_memory = false;
#endif
#else
constexpr bool keeps_freed_memory = false;
#endif

// The process's resident memory in bytes.
std::size_t resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The text of an attribute in a file's bytes as the file holds it, between its
// quotes (a value holding a double quote is written between single quotes).
std::string raw_attribute(const std::string& bytes, const std::string& name)
{
    const std::size_t start = bytes.find(" " + name + "=");
    const std::size_t from = start + name.size() + 3;
    if (start == std::string::npos || from > bytes.size())
        return "<no " + name + ">";
    return bytes.substr(from, bytes.find(bytes[from - 1], from) - from);
}

// A 20 MB "Trusted IPs" value and a tag cell of 2 MB show a bounded part,
// marked as cut, in the real window: a click takes no key and says why, the
// texts and the memory stay in proportion to what is shown, and a save keeps
// every byte. 8,000 consumers of one tag make every row of theirs name ten and
// count the rest, so the grid's texts grow with the rows, not their square.
TEST_F(properties_window_test, long_values_and_many_consumers_show_a_bounded_part_and_save_whole)
{
    constexpr int consumers = 8000;
    // As the file holds it: escapes and a character of three bytes.
    std::string trusted = "10.0.0.1,10.0.0.2;&amp;&quot;&lt;\xE2\x82\xAC;";
    while (trusted.size() < (20u << 20))
        trusted += trusted;
    const std::string deadband(2u << 20, '5');
    std::string scada = example_file("scada.xml");
    const std::size_t empty_trusted = scada.find("trusted_ip=\"\"");
    ASSERT_NE(empty_trusted, std::string::npos);
    scada.replace(empty_trusted, 13, "trusted_ip=\"" + trusted + "\"");
    const std::size_t first_tag = scada.find("out_addr=\"1\"");
    ASSERT_NE(first_tag, std::string::npos);
    scada.insert(first_tag, "deadband=\"" + deadband + "\" ");
    std::string more;
    for (int i = 0; i < consumers; ++i)
        more += "        <tag name=\"c" + std::to_string(i) + "\" addr=\"101\" out_addr=\"" + std::to_string(1000 + i) +
                "\" type=\"M_DP_TB_1\" lo_range=\"0\" hi_range=\"0\" scale=\"0\" />\n";
    scada.insert(scada.find("    </data>"), more);
    folder_.write("scada.xml", scada);
    ASSERT_TRUE(start_on_example());
    const std::size_t resident_before = resident_bytes();

    // The row: a bounded part with its mark, read-only, its reason said on a click.
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    wxPGProperty* row = property("Trusted IPs");
    ASSERT_TRUE(row);
    const std::string shown = row->GetValueAsString().utf8_string();
    EXPECT_LE(shown.size(), shown_part_limit + 40);
    EXPECT_EQ(shown.substr(0, 18), "10.0.0.1,10.0.0.2;");
    EXPECT_NE(shown.find(" bytes)"), std::string::npos) << "no mark of the cut";
    EXPECT_TRUE(row->HasFlag(wxPG_PROP_READONLY));
    frame().auxiliary().errors().clear_lines();
    grid().EnsureVisible(row);
    gui_session::pump();
    const wxRect rect = grid().GetPropertyRect(row, row);
    ASSERT_TRUE(click_at(grid(), grid().CalcScrolledPosition(rect.GetPosition()) +
                                     wxPoint(grid().GetSplitterPosition() + 20, rect.height / 2)));
    ASSERT_TRUE(settled([&] { return grid().GetSelection() == row; }));
    if (auto* editor = dynamic_cast<wxTextCtrl*>(grid().GetEditorControl())) {
        EXPECT_LE(editor->GetValue().utf8_string().size(), shown_part_limit + 40);
    }
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("The Trusted IPs value is "), std::string::npos) << errors()[0];
    EXPECT_NE(errors()[0].find("too long to edit here"), std::string::npos) << errors()[0];
    xtype("9");
    EXPECT_FALSE(edit_property("Trusted IPs", "10.0.0.9"));
    EXPECT_FALSE(document().modified());

    // The consumers' grid: every row of tag 101 names ten consumers and counts the
    // rest; the 2 MB cell shows its part and is not edited here.
    tag_grid_c& consumers_grid = window_test::grid(tree_side::consumer);
    ASSERT_EQ(consumers_grid.GetRowCount(), consumers + 6);
    // The grid keeps texts only: a column empty in every row (deadband) costs
    // no cell object per row.
    auto* cells = dynamic_cast<CUGMem*>(consumers_grid.m_GI->m_defDataSource);
    ASSERT_TRUE(cells);
    EXPECT_LT(cells->WholeCells(), 100) << "a cell object per row";
    const int columns = consumers_grid.GetColCount();
    std::size_t texts = 0, longest = 0, counted = 0;
    int deadband_row = -1;
    for (long r = 0; r < consumers_grid.GetRowCount(); ++r)
        for (int col = 0; col < columns; ++col) {
            const std::string text = consumers_grid.QuickGetText(col, r);
            texts += text.size();
            longest = std::max(longest, text.size());
            if (text.find("\xE2\x80\xA6 and 7991 more") != std::string::npos)
                ++counted;
            if (text.rfind(deadband.substr(0, 100), 0) == 0)
                deadband_row = static_cast<int>(r);
        }
    EXPECT_EQ(counted, consumers + 1u) << "a row of tag 101 does not count its other consumers";
    EXPECT_LE(longest, shown_part_limit + 40);
    EXPECT_LT(texts, (consumers + 6) * 300u + 2 * shown_part_limit) << "the texts grow faster than the rows";
    ASSERT_GE(deadband_row, 0);
    int deadband_col = -1;
    for (int col = 0; col < columns; ++col)
        if (consumers_grid.QuickGetText(col, -1) == "deadband")
            deadband_col = col;
    ASSERT_GE(deadband_col, 0);
    frame().auxiliary().errors().clear_lines();
    consumers_grid.GotoCell(deadband_col, deadband_row);
    consumers_grid.StartEdit();
    gui_session::pump();
    EXPECT_FALSE(consumers_grid.m_editInProgress);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("The deadband value is 2097152 bytes long, too long to edit here"), std::string::npos)
        << errors()[0];

    // A change elsewhere on the page goes in; a long text given to a row goes in
    // whole, and the row shows its part from then on.
    ASSERT_TRUE(edit_property("K", "9"));
    EXPECT_TRUE(document().modified());
    std::string ports;
    for (int port = 2404; ports.size() <= shown_part_limit; ++port)
        ports += std::to_string(port) + ",";
    ASSERT_TRUE(edit_property("Port list", ports));
    EXPECT_LE(property("Port list")->GetValueAsString().utf8_string().size(), shown_part_limit + 40);
    EXPECT_TRUE(property("Port list")->HasFlag(wxPG_PROP_READONLY));

    // The producer's row of tag 101 too.
    ASSERT_TRUE(select_node("host1"));
    tag_grid_c& producers_grid = window_test::grid(tree_side::producer);
    bool producer_counted = false;
    for (long r = 0; r < producers_grid.GetRowCount(); ++r)
        for (int col = 0; col < producers_grid.GetColCount(); ++col) {
            const std::string text = producers_grid.QuickGetText(col, r);
            EXPECT_LE(text.size(), shown_part_limit + 40);
            producer_counted = producer_counted || text.find("\xE2\x80\xA6 and 7991 more") != std::string::npos;
        }
    EXPECT_TRUE(producer_counted);
    // Showing costs a small multiple of the value, never the hundreds of MB that
    // measuring it whole took (the address sanitizer keeps freed memory: not asked there).
    const std::size_t resident_after = resident_bytes();
    if (!keeps_freed_memory) {
        EXPECT_LT(resident_after, resident_before + 5 * trusted.size())
            << "grew by " << (resident_after - resident_before) / 1000000 << " MB";
    }

    // The change elsewhere on the page is saved; the long values reach the file byte for byte.
    menu(cmd_file_save);
    EXPECT_FALSE(document().modified());
    std::ostringstream saved_bytes;
    saved_bytes << std::ifstream(folder_.file("scada.xml"), std::ios::binary).rdbuf();
    const std::string saved = saved_bytes.str();
    EXPECT_TRUE(raw_attribute(saved, "trusted_ip") == trusted) << "the saved trusted_ip differs";
    EXPECT_TRUE(raw_attribute(saved, "deadband") == deadband) << "the saved deadband differs";
    EXPECT_NE(saved.find(" K=\"9\""), std::string::npos);
    EXPECT_EQ(raw_attribute(saved, "ports"), ports);

    // A block delete of the tag's consumer rows takes them off its list in one
    // pass, not in a search of the list for each row.
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    long first = -1;
    for (long r = 0; r < consumers_grid.GetRowCount() && first < 0; ++r)
        if (consumers_grid.QuickGetText(1, r) == "c0")
            first = r;
    ASSERT_GE(first, 0);
    ASSERT_EQ(consumers_grid.QuickGetText(1, first + consumers - 1), "c" + std::to_string(consumers - 1));
    consumers_grid.GotoCell(1, first);
    consumers_grid.SelectRange(1, first, 1, first + consumers - 1);
    yes_no_answers_.push_back(true);
    const long long visited = consumer_entries_visited();
    consumers_grid.delete_selected_tags();
    EXPECT_EQ(consumers_grid.GetRowCount(), 6);
    EXPECT_LE(consumer_entries_visited() - visited, 2 * (consumers + 6)) << "a search of the list per row";
    ASSERT_NE(find_tag_ptr(101), nullptr);
    EXPECT_EQ(find_tag_ptr(101)->consumers().size(), 1u);
}

// Which device command ran.
class recording_device : public device_services_i {
public:
    void refresh_gateway_state() override { calls.push_back(0); }
    void start_gateway() override { calls.push_back(1); }
    void stop_gateway() override { calls.push_back(2); }
    void change_device_password() override { calls.push_back(3); }
    std::vector<int> calls;
};

// A page of button rows, each bound to device.
void show_buttons(recording_device& device, int rows)
{
    clear_properties_pane();
    auto group = std::make_unique<prop_group>("Buttons");
    for (int i = 0; i < rows; ++i) {
        prop_row& row = group->add(std::make_unique<prop_row>(prop_row_kind::button, "b" + std::to_string(i), "", ""));
        row.device = &device;
        row.command = i % 4;
    }
    add_group_to_properties(std::move(group));
    gui_session::pump();
}

// A left click on a row as the grid gets it from the display.
void click_row(wxPropertyGrid& grid, wxPGProperty& row)
{
    const wxRect rect = grid.GetPropertyRect(&row, &row);
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetPosition(grid.CalcScrolledPosition(rect.GetPosition()) +
                      wxPoint(grid.GetMarginWidth() + 8, rect.height / 2));
    click.SetEventObject(&grid);
    grid.GetEventHandler()->ProcessEvent(click);
}

// A click held while an action runs acts once the action has ended: on the row
// it was made on while that row is shown, on nothing once the page was built
// anew, even when a new row took the clicked row's address.
TEST_F(properties_window_test, a_click_held_during_an_action_runs_only_its_own_row)
{
    ASSERT_TRUE(start({}));
    recording_device device;
    show_buttons(device, 2);
    {
        progress_scope action("Get state");
        click_row(grid(), *property("b1"));
        gui_session::pump();
        EXPECT_TRUE(device.calls.empty()) << "ran inside the action";
    }
    gui_session::pump();
    EXPECT_EQ(device.calls, std::vector<int>{1});

    // The page is built anew meanwhile; its many rows are allocated right after
    // the old one went, so one of them likely sits where the clicked row stood.
    device.calls.clear();
    recording_device later;
    bool reused = false;
    {
        progress_scope action("Download configuration from PLC");
        show_buttons(device, 1);
        const prop_row* clicked = properties_page().front()->rows.front().get();
        click_row(grid(), *property("b0"));
        show_buttons(later, 64);
        for (const auto& row : properties_page().front()->rows)
            reused = reused || row.get() == clicked;
    }
    gui_session::pump();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(later.calls.empty()) << (reused ? "a new row at the clicked row's address ran" : "a new row ran");

    // Sorting shows the same rows again: the held click still finds its row.
    {
        progress_scope action("Get state");
        click_row(grid(), *property("b2"));
        wxCommandEvent sort(wxEVT_TOOL, cmd_sort_alphabetic);
        frame().properties().GetEventHandler()->ProcessEvent(sort);
    }
    gui_session::pump();
    EXPECT_EQ(later.calls, std::vector<int>{2});
}

// An action whose dialog cannot be built fails without holding the queued
// calls for good; the next action holds them and lets them go again.
TEST_F(properties_window_test, an_action_whose_dialog_cannot_be_built_holds_nothing_back)
{
    ASSERT_TRUE(start({}));
    const progress_dialog_build normal = progress_dialog_builder();
    progress_dialog_builder() = [](const std::string&) -> std::unique_ptr<wxProgressDialog> {
        throw std::runtime_error("no dialog");
    };
    EXPECT_THROW({ progress_scope action("Get state"); }, std::runtime_error);
    progress_dialog_builder() = normal;
    bool ran = false;
    wxTheApp->CallAfter([&] { ran = true; });
    gui_session::pump();
    EXPECT_TRUE(ran) << "queued calls are still held";

    // An action that throws once its dialog is up lets them go too.
    ran = false;
    try {
        progress_scope action("Get state");
        wxTheApp->CallAfter([&] { ran = true; });
        gui_session::pump();
        EXPECT_FALSE(ran) << "ran inside the action";
        throw std::runtime_error("device gone");
    } catch (const std::runtime_error&) {
    }
    gui_session::pump();
    EXPECT_TRUE(ran);
}

// Whatever closes or replaces the configuration leaves nothing of it shown or
// editable: a refused "Device address" confirmed with Enter, then File > New,
// Close config, a recent file or the save whose "files changed on disk" is
// answered No, each "Save changes?" answered No. The page and the grids of the
// old configuration are gone, the next edit reaches the configuration open
// (or there is none), and nothing asks about a configuration no longer open.
// EMPTY_CONSUMER's list goes with the modules it names; a tree key with no
// current item asserts nothing.
TEST_F(properties_window_test, nothing_of_a_replaced_configuration_stays_shown_or_editable)
{
    assertion_counter assertions;
    const std::string conf = copy_full_example();
    const std::string hmi = (std::filesystem::path(conf).parent_path() / "hmi.xml").string();
    ASSERT_TRUE(start({conf}));
    std::vector<std::string> changed_questions;
    test_prompts().yes_no_cancel = [&](const std::string& question) {
        changed_questions.push_back(question);
        return save_changes_answer::no;
    };

    // The consumers' tree has no current item yet: keys that would collapse it do nothing.
    module_tree_ctrl& consumers = tree(tree_side::consumer);
    consumers.SetFocus();
    ASSERT_TRUE(settled([&] { return wxWindow::FindFocus() == &consumers; }));
    ASSERT_TRUE(xkeys({"minus", "KP_Subtract", "Left"}));
    EXPECT_EQ(assertions.messages(), std::vector<std::string>{});

    // EMPTY_CONSUMER lists the producers' tags; Close config takes the list.
    std::vector<std::string> modules;
    for (const auto& module : document().producers())
        modules.push_back(module->key());
    ASSERT_TRUE(select_node("EMPTY_CONSUMER", tree_side::consumer));
    tag_grid_c& listed = grid(tree_side::consumer);
    ASSERT_GT(listed.GetRowCount(), 0);
    const auto names_a_module = [&] {
        for (long row = 0; row < listed.GetRowCount(); ++row)
            if (std::find(modules.begin(), modules.end(), listed.QuickGetText(0, row)) != modules.end())
                return true;
        return false;
    };
    ASSERT_TRUE(names_a_module());
    // A module's diagnostic tag is listed under GATEWAY too.
    create_diagnostic_tag(document().producers().front().get(), 60001, "bytes sent");
    ASSERT_TRUE(select_node("diagnostics"));
    const auto declared = [&] {
        tag_grid_c& rows = grid(tree_side::producer);
        long named = 0;
        for (long row = 0; row < rows.GetRowCount(); ++row)
            named += std::find(modules.begin(), modules.end(), rows.QuickGetText(0, row)) != modules.end();
        return named;
    };
    ASSERT_GT(declared(), 0);
    // Sorted while the modules are there, then closed.
    listed.sort_on(0);
    menu(cmd_close_config);
    EXPECT_FALSE(names_a_module()) << listed.GetRowCount() << " rows after the close";
    listed.sort_on(0);
    listed.sort_on(0);
    EXPECT_FALSE(names_a_module());
    // Selected again, it lists what the map holds now.
    ASSERT_TRUE(select_node("EMPTY_CONSUMER", tree_side::consumer));
    EXPECT_FALSE(names_a_module());
    listed.sort_on(0);
    // The diagnostics list stays with the GATEWAY node: the rows the closed modules declared go.
    ASSERT_TRUE(select_node("diagnostics"));
    EXPECT_EQ(declared(), 0);
    grid(tree_side::producer).sort_on(0);
    grid(tree_side::producer).sort_on(1);

    enum class replace { new_file, close_config, recent_file, reload };
    const char* const names[] = {"File > New", "Close config", "a recent file", "changed on disk, No"};
    for (const replace how : {replace::new_file, replace::close_config, replace::recent_file, replace::reload}) {
        SCOPED_TRACE(names[int(how)]);
        if (!document().is_open()) {
            ASSERT_TRUE(frame().open_path(conf));
        }
        const std::string drives = read_file_bytes((std::filesystem::path(conf).parent_path() / "drives.xml").string());
        ASSERT_TRUE(settled([&] { return selected("dev1") || (select_node("dev1") && selected("dev1")); }));
        frame().auxiliary().errors().clear_lines();
        ASSERT_TRUE(type_into_row("Device address", "abc"));
        ASSERT_TRUE(settled([&] { return !errors().empty(); }));
        ASSERT_TRUE(frame().properties().holds_refused_text());
        questions_.clear();
        changed_questions.clear();
        save_answers_ = {save_changes_answer::no};
        switch (how) {
        case replace::new_file: menu(cmd_file_new); break;
        case replace::close_config: menu(cmd_close_config); break;
        case replace::recent_file: menu(cmd_recent_file); break;
        case replace::reload: {
            // Another program wrote the file anew (the same bytes, another file).
            const std::string bytes = read_file_bytes(hmi);
            std::filesystem::remove(hmi);
            ASSERT_TRUE(write_whole_file(hmi, bytes));
            menu(cmd_file_save);
            EXPECT_EQ(changed_questions.size(), 1u);
            break;
        }
        }
        gui_session::pump(20);
        ASSERT_TRUE(main_frame());
        EXPECT_EQ(questions_, how == replace::reload ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"Save changes?"});
        // Nothing of the old page or grids is shown, or held in an editor.
        EXPECT_FALSE(property("Device address"));
        EXPECT_FALSE(frame().properties().holds_refused_text());
        EXPECT_EQ(grid().GetRoot()->GetChildCount(), 0u);
        EXPECT_FALSE(selected_entry);
        for (tree_side side : {tree_side::producer, tree_side::consumer}) {
            EXPECT_FALSE(grid(side).node());
            EXPECT_EQ(grid(side).GetRowCount(), 0);
            EXPECT_FALSE(grid(side).m_editInProgress);
        }
        // A row still shown would be edited here: with the configuration it was made of gone.
        if (property("Device address")) {
            ASSERT_TRUE(type_into_row("Device address", "12"));
            gui_session::pump(20);
            ASSERT_TRUE(main_frame());
        }
        // Nothing is asked about a configuration that is not open, or unchanged.
        questions_.clear();
        save_answers_ = {save_changes_answer::cancel};
        EXPECT_TRUE(frame().query_save_changes());
        EXPECT_EQ(questions_, std::vector<std::string>{});
        EXPECT_EQ(read_file_bytes((std::filesystem::path(conf).parent_path() / "drives.xml").string()), drives);

        // What is shown now is the open configuration's: an edit reaches it.
        if (document().is_open()) {
            ASSERT_TRUE(settled([&] { return selected("dev1") || (select_node("dev1") && selected("dev1")); }));
            ASSERT_TRUE(property("Device address"));
            EXPECT_EQ(property("Device address")->GetValueAsString().utf8_string(), "8");
            ASSERT_TRUE(type_into_row("Device address", "12"));
            ASSERT_TRUE(settled([&] { return document().modified(); }));
            EXPECT_EQ(property("Device address")->GetValueAsString().utf8_string(), "12");
            document().set_modified(false);
            menu(cmd_close_config);
        } else {
            EXPECT_EQ(find_item(tree(tree_side::producer), "dev1"), wxTreeItemId());
        }
    }

    // Deletes: a module takes its rows from EMPTY_CONSUMER's list; a device
    // shown in Properties takes its page along.
    ASSERT_TRUE(frame().open_path(conf));
    ASSERT_TRUE(select_node("EMPTY_CONSUMER", tree_side::consumer));
    std::string module;
    for (long row = 0; row < listed.GetRowCount() && module.empty(); ++row)
        if (std::find(modules.begin(), modules.end(), listed.QuickGetText(0, row)) != modules.end() &&
            listed.QuickGetText(0, row) != "drives")
            module = listed.QuickGetText(0, row);
    ASSERT_FALSE(module.empty());
    const auto names_it = [&] {
        for (long row = 0; row < listed.GetRowCount(); ++row)
            if (listed.QuickGetText(0, row) == module)
                return true;
        return false;
    };
    ASSERT_TRUE(select_node(module));
    int delete_module = 0;
    for (int command : tree_menu_commands(selected_entry->context_menu_id()))
        if (const std::string text = tree_command_text(command) ? tree_command_text(command) : "";
            text.rfind("Delete ", 0) == 0 && text.find('_') != std::string::npos)
            delete_module = command;
    ASSERT_NE(delete_module, 0);
    yes_no_answers_ = {true, true};
    ASSERT_TRUE(run_tree_command(delete_module));
    gui_session::pump(20);
    ASSERT_EQ(find_item(tree(tree_side::producer), module), wxTreeItemId());
    EXPECT_FALSE(names_it());
    listed.sort_on(0);
    listed.sort_on(0);
    EXPECT_FALSE(names_it());

    ASSERT_TRUE(select_node("dev1"));
    ASSERT_TRUE(property("Device address"));
    ASSERT_TRUE(run_tree_command(32937)); // Delete device
    gui_session::pump(20);
    EXPECT_FALSE(property("Device address"));
    EXPECT_EQ(assertions.messages(), std::vector<std::string>{});
}

// Every refusal says why, once, and the editor stays the user's: a diagnostic
// address from 1 to 100, a state tag list with address 0 or one beyond 32 bits,
// a Properties text refused with Enter (Escape then drops it), a tag cell's
// refused text committed again; the window then closes while a tag cell holds
// a refused text, without an assertion (or, under the sanitizers, a report).
TEST_F(properties_window_test, every_refusal_says_why_once_and_leaves_the_editor_to_the_user)
{
    assertion_counter assertions;
    const std::string conf = copy_full_example();
    const std::filesystem::path folder = std::filesystem::path(conf).parent_path();
    ASSERT_TRUE(start({conf}));
    const auto before = folder_bytes(folder.string());
    const auto focus_in_properties = [&] {
        for (wxWindow* at = wxWindow::FindFocus(); at; at = at->GetParent())
            if (at == &frame().properties())
                return true;
        return false;
    };

    // line > port1: an address the program keeps for its own tags.
    module_tree_ctrl& producers = tree(tree_side::producer);
    ASSERT_TRUE(click_item(producers, find_child(producers, "line", "port1")));
    ASSERT_TRUE(settled([&] { return property("Bytes sent tag addr") != nullptr; }));
    frame().auxiliary().errors().clear_lines();
    ASSERT_TRUE(type_into_row("Bytes sent tag addr", "50"));
    ASSERT_TRUE(settled([&] { return !errors().empty(); }));
    gui_session::pump(20);
    EXPECT_EQ(errors(), std::vector<std::string>{"Bytes sent tag addr: 50 is no diagnostic tag address (0 for none, "
                                                 "or above 100); nothing was changed"});
    EXPECT_EQ(property("Bytes sent tag addr")->GetValueAsString().utf8_string(), "0");
    EXPECT_TRUE(focus_in_properties()) << "the focus left the Properties pane";

    // hmi's state tag list: address 0 and one beyond 32 bits, refused with the rule.
    ASSERT_TRUE(select_node("hmi", tree_side::consumer));
    for (const std::string address : {"99999999999999999999", "0"}) {
        SCOPED_TRACE(address);
        frame().auxiliary().errors().clear_lines();
        ASSERT_TRUE(type_into_row("State tag address", "10.0.0.1=" + address));
        ASSERT_TRUE(settled([&] { return !errors().empty(); }));
        gui_session::pump(20);
        EXPECT_EQ(errors(), std::vector<std::string>{"State tag address: " + address +
                                                     " is no tag address (1 to 2147483647); nothing was changed"});
        EXPECT_EQ(property("State tag address")->GetValueAsString().utf8_string(), "");
        EXPECT_FALSE(find_tag(2147483647));
        EXPECT_FALSE(find_tag(0));
        EXPECT_TRUE(focus_in_properties()) << "the focus left the Properties pane";
    }

    // A refused text confirmed with Enter: the focus stays in its editor, Escape drops it.
    ASSERT_TRUE(select_node("dev1"));
    frame().auxiliary().errors().clear_lines();
    ASSERT_TRUE(type_into_row("Device address", "abc"));
    ASSERT_TRUE(settled([&] { return !errors().empty(); }));
    gui_session::pump(20);
    auto* editor = dynamic_cast<wxTextCtrl*>(grid().GetEditorControl());
    ASSERT_TRUE(editor);
    EXPECT_EQ(wxWindow::FindFocus(), editor);
    EXPECT_EQ(errors().size(), 1u);
    ASSERT_TRUE(xkeys({"Escape"}));
    EXPECT_FALSE(frame().properties().holds_refused_text());
    EXPECT_EQ(shown("Device address"), "8");
    EXPECT_TRUE(select_node("formulas")) << "a tree click after Escape";
    EXPECT_EQ(errors().size(), 1u);

    // A tag cell's refused text, committed again and again: one line.
    ASSERT_TRUE(select_node("dev1"));
    tag_grid_c& tags = grid(tree_side::producer);
    frame().auxiliary().errors().clear_lines();
    ASSERT_TRUE(click_cell(tags, 2, 0));
    ASSERT_TRUE(settled([&] { return tags.GetCurrentCol() == 2 && tags.GetCurrentRow() == 0; }));
    ASSERT_TRUE(xkeys({"space"}));
    ASSERT_TRUE(settled([&] { return bool(tags.m_editInProgress); }));
    ASSERT_TRUE(xkeys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "Return"}));
    ASSERT_TRUE(settled([&] { return !errors().empty(); }));
    ASSERT_TRUE(tags.m_editInProgress);
    EXPECT_FALSE(commit_open_edits());
    EXPECT_FALSE(commit_open_edits());
    producers.SetFocus();
    gui_session::pump(20);
    EXPECT_FALSE(commit_open_edits());
    EXPECT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
    EXPECT_TRUE(tags.m_editInProgress);

    // The window goes while the cell holds the refused text.
    questions_.clear();
    save_answers_ = {save_changes_answer::no};
    frame().Close();
    gui_session::wait_for_closed_windows();
    EXPECT_EQ(questions_, std::vector<std::string>{"Save changes?"});
    EXPECT_FALSE(main_frame());
    if (!main_frame())
        shut_down();
    EXPECT_EQ(folder_bytes(folder.string()), before);
    EXPECT_EQ(assertions.messages(), std::vector<std::string>{});
}

// A row reached out of sight scrolls the grid while the editor it left still waits
// for its deletion: row after row by the Down key, and as the window closes on a
// refused text, whose kept value is shown again first. GTK has nothing to say.
TEST_F(properties_window_test, rows_reached_out_of_sight_scroll_the_grid_quietly)
{
    ASSERT_TRUE(start({copy_full_example()}));
    // scada has more rows than the pane shows.
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    wxPropertyGrid& rows = grid();
    {
        toolkit_criticals criticals;
        ASSERT_TRUE(open_row("Name"));
        ASSERT_TRUE(xkeys(std::vector<std::string>(30, "Down")));
        int x = 0, y = 0;
        rows.GetViewStart(&x, &y);
        EXPECT_GT(y, 0) << "the grid did not scroll";
        ASSERT_TRUE(rows.GetSelection());
        EXPECT_NE(rows.GetSelection()->GetLabel(), "Name");
        EXPECT_EQ(criticals.lines(), std::vector<std::string>{});
    }

    toolkit_criticals criticals;
    frame().auxiliary().errors().clear_lines();
    ASSERT_TRUE(type_into_row("max queue size", "abc"));
    ASSERT_TRUE(settled([&] { return !errors().empty(); }));
    ASSERT_TRUE(frame().properties().holds_refused_text());
    rows.Scroll(0, rows.GetVirtualSize().y);
    gui_session::pump();
    save_answers_ = {save_changes_answer::no};
    EXPECT_TRUE(close_window());
    EXPECT_EQ(criticals.lines(), std::vector<std::string>{});
}

} // namespace
