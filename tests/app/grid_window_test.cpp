// The tag grids in the main window, driven by the display's pointer and keys.
#include <wx/splitter.h>
#include <wx/textctrl.h>

#include "app/grid_view.h"
#include "app/text_dialogs.h"
#include "app/wx_shell.h"
#include "platform/clipboard.h"
#include "grid/pixels.h"
#include "grid/ug_grid.h"
#include "grid/ug_scroll_bar.h"
#include "model/tag.h"
#include "window_fixture.h"

namespace {

class grid_window_test : public window_test {
protected:
    static void keys(const std::vector<int>& codes)
    {
        wxUIActionSimulator sim;
        for (int code : codes) {
            sim.Char(code);
            gui_session::pump();
        }
    }
    static void type(const std::string& text)
    {
        wxUIActionSimulator sim;
        sim.Text(text.c_str());
        gui_session::pump();
    }
    // Replaces the current cell's text by typed keys: Space opens the edit.
    void retype(tag_grid_c& grid, int col, long row, const std::string& text)
    {
        ASSERT_TRUE(click_cell(grid, col, row));
        ASSERT_EQ(grid.GetCurrentCol(), col);
        ASSERT_EQ(grid.GetCurrentRow(), row);
        keys({WXK_SPACE, WXK_END});
        keys(std::vector<int>(40, WXK_BACK));
        type(text);
        // Return carries the edit on to the next cell; Escape leaves that one as it was.
        keys({WXK_RETURN, WXK_ESCAPE});
    }
    // The example's host1 in the producer grid, its rows in address order.
    tag_grid_c& host1_by_address()
    {
        tag_grid_c& producers = grid(tree_side::producer);
        EXPECT_TRUE(select_node("host1"));
        producers.sort_on(2);
        if (!producers.sort_ascending())
            producers.sort_on(2);
        return producers;
    }
    // Space opens the current cell's edit; End puts the caret after its text.
    static bool edit_at_end(tag_grid_c& grid)
    {
        return xkeys({"space"}) && grid.m_editInProgress && xkeys({"End"});
    }
    // Opens the list of a choice cell with a click on its button.
    bool open_list(tag_grid_c& grid, int col, long row)
    {
        grid.SetColWidth(col, 160);
        if (!click_cell(grid, col, row))
            return false;
        CRect rect;
        if (grid.GetCellRect(col, row, &rect) != 0)
            return false;
        return click_at(*grid.m_CUGGrid->native(), wxPoint(rect.right - 5, (rect.top + rect.bottom) / 2)) &&
               grid.m_dropListType.m_listBox.IsWindowVisible();
    }
    static int column_named(tag_grid_c& grid, const std::string& heading)
    {
        for (int col = 0; col < grid.GetColCount(); ++col)
            if (grid.QuickGetText(col, -1) == heading)
                return col;
        return -1;
    }
    bool errors_in_front()
    {
        wxAuiNotebook& tabs = frame().auxiliary().tabs();
        return tabs.GetSelection() == tabs.GetPageIndex(&frame().auxiliary().errors()) &&
               frame().auxiliary().IsShownOnScreen();
    }
    void output_in_front()
    {
        wxAuiNotebook& tabs = frame().auxiliary().tabs();
        tabs.SetSelection(size_t(tabs.GetPageIndex(&frame().auxiliary().output())));
        gui_session::pump();
    }
    std::string last_error() const
    {
        const std::vector<std::string> lines = main_frame()->auxiliary().errors().lines();
        return lines.empty() ? std::string() : lines.back();
    }
    std::string edit_text(tag_grid_c& grid)
    {
        auto* edit = grid.m_editInProgress ? dynamic_cast<wxTextCtrl*>(grid.m_editCtrl->native()) : nullptr;
        return edit ? edit->GetValue().utf8_string() : "<no edit>";
    }
    std::vector<std::string> column(tag_grid_c& grid, int col)
    {
        std::vector<std::string> texts;
        for (long row = 0; row < grid.GetRowCount(); ++row)
            texts.push_back(grid.QuickGetText(col, row));
        return texts;
    }
};

TEST_F(grid_window_test, a_module_shows_its_tags_with_its_columns)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    tag_grid_c& producers = grid(tree_side::producer);
    ASSERT_EQ(producers.GetRowCount(), 4);
    ASSERT_GE(producers.GetColCount(), 6);
    EXPECT_EQ(producers.QuickGetText(2, -1), "addr");
    EXPECT_EQ(producers.QuickGetText(1, 0), "feeder1_breaker");
    EXPECT_EQ(producers.QuickGetText(0, 0), "substation");
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    EXPECT_EQ(consumers.GetRowCount(), 6);
    EXPECT_EQ(consumers.QuickGetText(3, -1), "out_addr");
    // A node without tag rows leaves the grid empty.
    ASSERT_TRUE(select_node("PRODUCERS"));
    EXPECT_EQ(producers.GetRowCount(), 0);
    EXPECT_EQ(producers.GetColCount(), 0);
}

TEST_F(grid_window_test, headings_sort_the_first_three_columns_both_ways)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    tag_grid_c& producers = grid(tree_side::producer);
    producers.sort_on(1);
    EXPECT_EQ(column(producers, 1), (std::vector<std::string>{"feeder1_breaker", "feeder1_breaker_cmd",
                                                              "feeder1_current", "feeder1_voltage"}));
    producers.sort_on(1);
    EXPECT_FALSE(producers.sort_ascending());
    EXPECT_EQ(producers.QuickGetText(1, 0), "feeder1_voltage");
    producers.sort_on(5);
    EXPECT_EQ(producers.sort_column(), 1) << "the choice column does not sort";
    producers.sort_on(2);
    EXPECT_TRUE(producers.sort_ascending());
    EXPECT_EQ(column(producers, 2), (std::vector<std::string>{"101", "102", "103", "104"}));

    // Find moves to the first key not below the text; beyond every key nothing moves.
    producers.GotoCell(1, 0);
    producers.find_text("103");
    EXPECT_EQ(producers.GetCurrentRow(), 2);
    EXPECT_EQ(producers.GetCurrentCol(), 1);
    producers.find_text("999");
    EXPECT_EQ(producers.GetCurrentRow(), 2);
    // The description shows the tag of the selected row.
    EXPECT_NE(frame().view().description(tree_side::producer).GetValue().utf8_string().find("103"),
              std::string::npos);
}

TEST_F(grid_window_test, typed_address_and_name_are_saved_and_the_consumer_follows)
{
    ASSERT_TRUE(start_on_example());
    const auto before = folder_bytes();
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    ASSERT_TRUE(select_node("host1"));
    tag_grid_c& producers = grid(tree_side::producer);
    producers.sort_on(2);

    retype(producers, 2, 0, "500");
    EXPECT_EQ(producers.QuickGetText(2, 0), "500");
    EXPECT_TRUE(document().modified());
    retype(producers, 1, 0, "breaker_one");
    EXPECT_EQ(producers.QuickGetText(1, 0), "breaker_one");
    // A refused address keeps the cell and says why.
    retype(producers, 2, 1, "abc");
    EXPECT_EQ(producers.QuickGetText(2, 1), "102");

    menu(cmd_file_save);
    const auto after = folder_bytes();
    std::string producer_file = before.at("substation.xml");
    const std::string old_tag = "<tag name=\"feeder1_breaker\" addr=\"101\"";
    ASSERT_NE(producer_file.find(old_tag), std::string::npos);
    producer_file.replace(producer_file.find(old_tag), old_tag.size(), "<tag name=\"breaker_one\" addr=\"500\"");
    EXPECT_EQ(after.at("substation.xml"), producer_file);
    std::string consumer_file = before.at("scada.xml");
    const std::string old_consumer = "<tag name=\"feeder1_breaker\" addr=\"101\"";
    ASSERT_NE(consumer_file.find(old_consumer), std::string::npos);
    consumer_file.replace(consumer_file.find(old_consumer), old_consumer.size(),
                          "<tag name=\"feeder1_breaker\" addr=\"500\"");
    EXPECT_EQ(after.at("scada.xml"), consumer_file);
    EXPECT_EQ(after.at("gateway.conf"), before.at("gateway.conf"));
}

// A character is text wherever it is typed: in the cell area no punctuation key acts
// as a command ("-" as Insert, "." as Delete, "'" as Right arrow), and in an edit
// every printable character arrives in the cell, in the file and back.
TEST_F(grid_window_test, every_printable_character_is_text_and_reaches_the_file)
{
    ASSERT_TRUE(start_on_example());
    tag_grid_c& producers = host1_by_address();
    ASSERT_TRUE(click_cell(producers, 1, 0));
    ASSERT_TRUE(xkeys({"minus", "period", "apostrophe", "parenleft", "percent", "ampersand", "numbersign",
                       "dollar", "exclam", "quotedbl", "comma", "slash", "bracketleft", "grave"}));
    EXPECT_EQ(producers.GetRowCount(), 4);
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(producers.GetCurrentCol(), 1);
    EXPECT_EQ(producers.GetCurrentRow(), 0);
    EXPECT_FALSE(document().modified());

    std::string printable;
    for (char c = ' '; c <= '~'; ++c)
        printable += c;
    ASSERT_TRUE(edit_at_end(producers));
    ASSERT_TRUE(xkeys(std::vector<std::string>(20, "BackSpace")));
    ASSERT_TRUE(xtype(printable));
    ASSERT_TRUE(xkeys({"Return", "Escape"}));
    EXPECT_EQ(producers.QuickGetText(1, 0), printable);
    EXPECT_EQ(producers.GetRowCount(), 4);
    menu(cmd_file_save);
    EXPECT_EQ(read_file_bytes(folder_.file("substation.xml")).find("feeder1_breaker\" addr=\"101\""), std::string::npos);

    // Read back from the files: the name is there, character for character.
    ASSERT_TRUE(frame().open_path(conf_path()));
    host1_by_address();
    EXPECT_EQ(producers.QuickGetText(2, 0), "101");
    EXPECT_EQ(producers.QuickGetText(1, 0), printable);
}

// Column kinds live on the column defaults: an integer cell refuses other keys, a
// choice cell's list shows the column's choices and the pick reaches the file.
TEST_F(grid_window_test, integer_cells_take_digits_and_choice_lists_offer_their_choices)
{
    ASSERT_TRUE(start_on_example());
    tag_grid_c& producers = host1_by_address();
    ASSERT_TRUE(click_cell(producers, 3, 0));
    ASSERT_TRUE(edit_at_end(producers));
    ASSERT_TRUE(xtype("ab2x.5.y"));
    auto* edit = dynamic_cast<wxTextCtrl*>(producers.m_editCtrl->native());
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->GetValue().utf8_string(), "10012.5");
    ASSERT_TRUE(xkeys({"BackSpace", "BackSpace", "Return", "Escape"}));
    EXPECT_EQ(producers.QuickGetText(3, 0), "10012");

    // The COMMAND column's button opens the list with the column's choices.
    constexpr int command_col = 5;
    producers.SetColWidth(command_col, 160);
    ASSERT_TRUE(click_cell(producers, command_col, 0));
    CRect rect;
    ASSERT_EQ(producers.GetCellRect(command_col, 0, &rect), 0);
    ASSERT_TRUE(click_at(*producers.m_CUGGrid->native(), wxPoint(rect.right - 5, (rect.top + rect.bottom) / 2)));
    CUGLstBox& list = producers.m_dropListType.m_listBox;
    ASSERT_TRUE(list.IsWindowVisible());
    ASSERT_EQ(list.GetCount(), 14);
    EXPECT_EQ(list.GetText(0), "C_SC_NA_1");
    EXPECT_EQ(list.GetText(13), "C_BO_TA_1");
    std::optional<pixel_image> shot = frame_shot("drop_list_open");
    ASSERT_TRUE(shot);
    CRect box;
    list.GetWindowRect(&box);
    const wxPoint origin = frame().ClientToScreen(wxPoint(0, 0));
    box.OffsetRect(-origin.x, -origin.y);
    EXPECT_GT(ink_in(*shot, box, RGB(255, 255, 255)).count, 200) << "the choices are drawn";

    ASSERT_TRUE(xkeys({"Down", "Down", "Return"}));
    EXPECT_FALSE(list.GetSafeHwnd() && list.IsWindowVisible());
    const std::string picked = producers.QuickGetText(command_col, 0);
    EXPECT_NE(picked, "");
    EXPECT_TRUE(document().modified());
    menu(cmd_file_save);
    const std::string saved = read_file_bytes(folder_.file("substation.xml"));
    EXPECT_NE(saved.find("addr=\"101\" input_addr=\"10012\" input_comn_addr=\"1\" COMMAND=\"" + picked + "\""),
              std::string::npos)
        << saved.substr(saved.find("addr=\"101\""), 120);
}

// The all-tags view reads its rows from the tag map: a row's description is its tag's.
TEST_F(grid_window_test, the_all_tags_view_describes_the_selected_tag)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("total_m"));
    tag_grid_c& producers = grid(tree_side::producer);
    ASSERT_GE(producers.GetRowCount(), 6);
    ASSERT_TRUE(click_cell(producers, 1, 2));
    const std::string text = frame().view().description(tree_side::producer).GetValue().utf8_string();
    EXPECT_NE(text.find("Producer"), std::string::npos) << text;
    EXPECT_NE(text.find(producers.QuickGetText(1, 2)), std::string::npos) << text;
    EXPECT_NE(text.find(producers.QuickGetText(2, 2)), std::string::npos) << text;
}

// A left-button drag of the pointer from one point of a window to another.
bool drag(wxWindow& window, wxPoint from, wxPoint to)
{
    wxUIActionSimulator sim;
    bool ok = sim.MouseMove(window.ClientToScreen(from));
    gui_session::pump();
    ok = ok && sim.MouseDown();
    gui_session::pump();
    for (int step = 1; step <= 4; ++step) {
        ok = ok && sim.MouseMove(window.ClientToScreen(from + (to - from) * step / 4));
        gui_session::pump();
    }
    ok = ok && sim.MouseUp();
    gui_session::pump();
    return ok;
}

// Both divisions of the view are bars the user drags; one column bar serves both
// rows, and where they were left they are found after a restart.
TEST_F(grid_window_test, the_views_bars_move_and_keep_their_places)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    grid_grid_view_c& view = frame().view();
    const wxSize size = view.GetClientSize();
    EXPECT_NEAR(view.row_height(), size.y / 2, 4) << "half and half at first";
    EXPECT_NEAR(view.column_width(), size.x / 2, 4);

    const int row = view.row_height(), column = view.column_width();
    const int sash = view.rows().GetSashSize() / 2;
    ASSERT_TRUE(drag(view.rows(), wxPoint(60, row + sash), wxPoint(60, row + sash - 90)));
    wxSplitterWindow& top = view.columns(tree_side::producer);
    ASSERT_TRUE(drag(top, wxPoint(column + sash, 60), wxPoint(column + sash + 120, 60)));
    EXPECT_NEAR(view.row_height(), row - 90, 2);
    EXPECT_NEAR(view.column_width(), column + 120, 2);
    EXPECT_EQ(view.columns(tree_side::consumer).GetSashPosition(), view.column_width()) << "the lower row follows";
    EXPECT_EQ(grid(tree_side::producer).native()->GetSize().x, view.column_width());
    EXPECT_EQ(grid(tree_side::producer).native()->GetSize().y, view.row_height());

    // On the screen: the grid's cells reach to the moved bar.
    std::optional<pixel_image> shot = frame_shot("grid_bars_moved");
    ASSERT_TRUE(shot);
    wxWindow& description = view.description(tree_side::producer);
    const wxPoint text_at = frame().ScreenToClient(description.GetScreenPosition());
    EXPECT_NEAR(text_at.x, frame().ScreenToClient(top.GetScreenPosition()).x + view.column_width() + 2 * sash, 3);

    const int moved_row = view.row_height(), moved_column = view.column_width();
    ASSERT_TRUE(close_window());
    ASSERT_TRUE(start_on_example());
    EXPECT_EQ(frame().view().row_height(), moved_row);
    EXPECT_EQ(frame().view().column_width(), moved_column);
    EXPECT_EQ(frame().view().columns(tree_side::consumer).GetSashPosition(), moved_column);
}

TEST_F(grid_window_test, ctrl_f_finds_and_opens_with_the_last_text)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    tag_grid_c& producers = grid(tree_side::producer);
    producers.sort_on(2);
    std::vector<std::vector<std::string>> shown;
    std::vector<std::optional<std::string>> answers{"103", std::nullopt};
    test_prompts().texts = [&](const std::string& caption, std::vector<std::string>& values) {
        EXPECT_EQ(caption, "Find");
        shown.push_back(values);
        std::optional<std::string> answer = answers[shown.size() - 1];
        if (answer)
            values[0] = *answer;
        return answer.has_value();
    };
    ASSERT_TRUE(click_cell(producers, 1, 0));
    wxUIActionSimulator sim;
    sim.Char('F', wxMOD_CONTROL);
    gui_session::pump();
    EXPECT_EQ(producers.GetCurrentRow(), 2);
    // Cancel the second time: the row stays; the dialog had opened with "103".
    producers.GotoCell(1, 0);
    sim.Char('F', wxMOD_CONTROL);
    gui_session::pump();
    EXPECT_EQ(producers.GetCurrentRow(), 0);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::vector<std::string>{""});
    EXPECT_EQ(shown[1], std::vector<std::string>{"103"});
}

TEST_F(grid_window_test, insert_adds_after_the_current_row_and_delete_keeps_used_tags)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    ASSERT_TRUE(select_node("host1"));
    tag_grid_c& producers = grid(tree_side::producer);
    producers.sort_on(2);
    // Insert on the last row appends a new tag and selects it.
    ASSERT_TRUE(click_cell(producers, 1, 3));
    keys({WXK_INSERT});
    ASSERT_EQ(producers.GetRowCount(), 5);
    EXPECT_EQ(producers.GetCurrentRow(), 4);
    const std::string added = producers.QuickGetText(2, 4);
    EXPECT_TRUE(tag_exists(std::stoi(added)));
    EXPECT_TRUE(document().modified());

    // A block of the used row 3 (addr 104) and the new unused row 4: the used one
    // is reported and stays, the other goes.
    producers.SelectRange(1, 3, 1, 4);
    yes_no_answers_.push_back(true);
    producers.delete_selected_tags();
    EXPECT_EQ(producers.GetRowCount(), 4);
    EXPECT_EQ(column(producers, 2), (std::vector<std::string>{"101", "102", "103", "104"}));
    EXPECT_FALSE(tag_exists(std::stoi(added)));
    gui_session::pump();
    const std::vector<std::string> errors = frame().auxiliary().errors().lines();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "tag feeder1_breaker_cmd: scada  consumer use this tag, can't remove");
    // No: nothing goes.
    producers.SelectRange(1, 0, 1, 0);
    yes_no_answers_.push_back(false);
    producers.delete_selected_tags();
    EXPECT_EQ(producers.GetRowCount(), 4);

    // Consumer side: the producer grid's selected rows become consumer tags after the current row.
    tag_grid_c& consumers = grid(tree_side::consumer);
    const long consumer_rows = consumers.GetRowCount();
    producers.GotoCell(1, 1);
    producers.SelectRange(1, 1, 1, 2);
    consumers.GotoCell(1, 0);
    consumers.add_tags();
    ASSERT_EQ(consumers.GetRowCount(), consumer_rows + 2);
    EXPECT_EQ(consumers.QuickGetText(2, 1), "102");
    EXPECT_EQ(consumers.QuickGetText(2, 2), "103");
    EXPECT_EQ(consumers.GetCurrentRow(), 2);
    EXPECT_EQ(consumers.GetCurrentCol(), 1);
}

// The real dialog on the display: typed texts come back with OK, Escape keeps the caller's.
TEST_F(grid_window_test, text_dialogs_answer_ok_and_cancel_in_a_real_window)
{
    ASSERT_TRUE(start_on_example());
    wx_shell_c shell;
    std::string from = "old_from", to = "old_to";
    wxTheApp->CallAfter([] {
        wxUIActionSimulator sim;
        sim.Text("\b\b\b\b\b\b\b\bname");
        gui_session::pump();
        sim.Char(WXK_TAB);
        sim.Text("x");
        sim.Char(WXK_RETURN);
    });
    ASSERT_TRUE(shell.import_attribute_dialog(from, to));
    EXPECT_EQ(from, "name");
    EXPECT_EQ(to, "x") << "Tab selects the whole field, so typing replaces it";

    wxTheApp->CallAfter([] {
        wxUIActionSimulator sim;
        sim.Text("typed");
        sim.Char(WXK_ESCAPE);
    });
    std::string name = "kept", value = "kept too";
    EXPECT_FALSE(shell.assign_value_dialog(name, value));
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(value, "kept too");
}

// A field's text holding a line break, a tab or another control character,
// typed or pasted, is refused as every one-line text of the window is: the
// dialog answers as a Cancel would, the caller's texts stay, Errors says why.
TEST_F(grid_window_test, text_dialogs_refuse_line_breaks_tabs_and_control_characters)
{
    ASSERT_TRUE(start_on_example());
    wx_shell_c shell;
    struct refusal_case {
        const char* what;
        std::string first, second, line;
    };
    const refusal_case cases[] = {
        {"line feed", "name", "1\n2", "The typed Assign Value holds a line break or a tab"},
        {"tab", "na\tme", "1", "The typed Attr holds a line break or a tab"},
        {"carriage return", "name", "1\r", "The typed Assign Value holds a line break or a tab"},
        {"control character", std::string("na") + char(1) + "me", "1",
         "The typed Attr holds the control character 0x01 at position 3"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        frame().auxiliary().errors().clear_lines();
        test_prompts().texts = [&c](const std::string&, std::vector<std::string>& values) {
            values = {c.first, c.second};
            return true;
        };
        std::string name = "kept", value = "kept too";
        EXPECT_FALSE(shell.assign_value_dialog(name, value));
        test_prompts().texts = {};
        EXPECT_EQ(name, "kept");
        EXPECT_EQ(value, "kept too");
        const std::vector<std::string> lines = frame().auxiliary().errors().lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
    // Through the real dialog: a pasted line break is refused the same way.
    frame().auxiliary().errors().clear_lines();
    ASSERT_TRUE(clipboard_set_text("10.0.0.1\n5"));
    wxTheApp->CallAfter([] {
        ASSERT_TRUE(gui_session::press_key('V', true));
        gui_session::pump();
        wxUIActionSimulator().Char(WXK_RETURN);
    });
    std::string from = "old_from", to = "old_to";
    EXPECT_FALSE(shell.import_attribute_dialog(from, to));
    EXPECT_EQ(from, "old_from");
    EXPECT_EQ(frame().auxiliary().errors().lines().size(), 1u);
}

// How pasted text reaches an edit.
enum class paste_route { ctrl_v, shift_insert, menu, middle_click };

void paste(tag_grid_c& grid, paste_route how, const std::string& text)
{
    wxUIActionSimulator sim;
    switch (how) {
    case paste_route::ctrl_v:
        ASSERT_TRUE(clipboard_set_text(text));
        ASSERT_TRUE(gui_session::press_key('V', true));
        break;
    case paste_route::shift_insert:
        ASSERT_TRUE(clipboard_set_text(text));
        ASSERT_TRUE(gui_session::press_key(VK_INSERT, false, true));
        break;
    case paste_route::menu:
        // The edit's own popup menu, its Paste chosen by its key.
        ASSERT_TRUE(clipboard_set_text(text));
        ASSERT_TRUE(sim.Char(WXK_F10, wxMOD_SHIFT));
        gui_session::pump();
        ASSERT_TRUE(sim.Char('p'));
        gui_session::pump();
        break;
    case paste_route::middle_click:
        // At the left end of the edit: the text goes in front.
        ASSERT_TRUE(primary_selection_set_text(text));
        ASSERT_TRUE(sim.MouseMove(grid.m_editCtrl->native()->ClientToScreen(wxPoint(1, 4))));
        gui_session::pump();
        ASSERT_TRUE(sim.MouseClick(wxMOUSE_BTN_MIDDLE));
        gui_session::pump();
        break;
    }
}

// Pasted text passes the integer rule as typed text does, by every route; a paste
// the rule refuses leaves the edit as it was, and what is taken reaches the file.
TEST_F(grid_window_test, every_paste_route_goes_through_the_integer_rule)
{
    struct paste_case {
        const char* name;
        paste_route how;
        std::string taken; // the edit's text after "5x" was refused and "7" pasted
    };
    const paste_case cases[] = {
        {"Ctrl+V", paste_route::ctrl_v, "10017"},
        {"Shift+Insert", paste_route::shift_insert, "10017"},
        {"menu", paste_route::menu, "10017"},
        {"middle click", paste_route::middle_click, "71001"},
    };
    ASSERT_TRUE(start_on_example());
    tag_grid_c& producers = host1_by_address();
    constexpr int input_addr = 3;
    ASSERT_EQ(producers.QuickGetText(input_addr, 0), "1001");
    for (const paste_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(click_cell(producers, input_addr, 0));
        ASSERT_TRUE(edit_at_end(producers));
        paste(producers, c.how, "5x");
        EXPECT_EQ(edit_text(producers), "1001");
        paste(producers, c.how, "7");
        EXPECT_EQ(edit_text(producers), c.taken);
        ASSERT_TRUE(xkeys({"Escape"}));
        EXPECT_FALSE(producers.m_editInProgress);
        EXPECT_FALSE(document().modified());
    }
    // A name cell takes whatever is pasted.
    ASSERT_TRUE(click_cell(producers, 1, 0));
    ASSERT_TRUE(edit_at_end(producers));
    paste(producers, paste_route::ctrl_v, "_x");
    EXPECT_EQ(edit_text(producers), "feeder1_breaker_x");
    ASSERT_TRUE(xkeys({"Escape"}));
    EXPECT_FALSE(document().modified());

    // Taken by the rule yet no number: refused at the end, with the reason in front.
    output_in_front();
    ASSERT_TRUE(click_cell(producers, input_addr, 0));
    ASSERT_TRUE(edit_at_end(producers));
    ASSERT_TRUE(xkeys({"period", "5", "Return"}));
    EXPECT_EQ(last_error(), "tag 1001.5 input_addr must be a number");
    EXPECT_TRUE(errors_in_front());
    ASSERT_TRUE(xkeys({"Escape"}));
    EXPECT_EQ(producers.QuickGetText(input_addr, 0), "1001");
    EXPECT_FALSE(document().modified());
    // An address with letters after its digits is no address.
    ASSERT_TRUE(click_cell(producers, 2, 0));
    ASSERT_TRUE(edit_at_end(producers));
    paste(producers, paste_route::shift_insert, "12ab");
    EXPECT_EQ(edit_text(producers), "101");
    ASSERT_TRUE(xkeys({"Escape"}));
    EXPECT_EQ(producers.QuickGetText(2, 0), "101");

    ASSERT_TRUE(click_cell(producers, input_addr, 0));
    ASSERT_TRUE(edit_at_end(producers));
    paste(producers, paste_route::ctrl_v, "7");
    ASSERT_TRUE(xkeys({"Return", "Escape"}));
    EXPECT_EQ(producers.QuickGetText(input_addr, 0), "10017");
    // The cell shows the address as the file keeps it.
    retype(producers, 2, 0, "0500");
    gui_session::pump();
    EXPECT_EQ(producers.QuickGetText(2, 0), "500");
    menu(cmd_file_save);
    EXPECT_NE(read_file_bytes(folder_.file("substation.xml")).find("addr=\"500\" input_addr=\"10017\""),
              std::string::npos);
}

// A list opens with no choice current: Enter or Escape before any move keeps the
// value; a choice taken shows in the cell, the file and the description.
TEST_F(grid_window_test, a_drop_list_changes_the_value_only_when_a_choice_is_taken)
{
    ASSERT_TRUE(start_on_example());
    const auto before = folder_bytes();
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    const int type = column_named(consumers, "type");
    ASSERT_GE(type, 0);
    const std::string old = consumers.QuickGetText(type, 0);
    ASSERT_FALSE(old.empty());
    CUGLstBox& list = consumers.m_dropListType.m_listBox;
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(open_list(consumers, type, 0));
        EXPECT_EQ(list.GetCurSel(), -1);
        ASSERT_TRUE(xkeys({key}));
        EXPECT_FALSE(list.GetSafeHwnd() && list.IsWindowVisible());
        EXPECT_EQ(consumers.QuickGetText(type, 0), old);
    }
    EXPECT_FALSE(document().modified());
    menu(cmd_file_save);
    EXPECT_EQ(folder_bytes(), before);

    ASSERT_TRUE(open_list(consumers, type, 0));
    ASSERT_TRUE(xkeys({"Down", "Down", "Return"}));
    const std::string picked = consumers.QuickGetText(type, 0);
    EXPECT_NE(picked, old);
    EXPECT_TRUE(document().modified());
    const std::string description = frame().view().description(tree_side::consumer).GetValue().utf8_string();
    EXPECT_NE(description.find("type=\"" + picked + "\""), std::string::npos) << description;
    EXPECT_EQ(description.find("type=\"" + old + "\""), std::string::npos) << description;
}

// An attribute the tag's element lacks cannot be filled in from the grid: the edit
// is refused with the reason, and the cell keeps showing the file.
TEST_F(grid_window_test, a_value_for_an_attribute_the_tag_lacks_is_refused)
{
    ASSERT_TRUE(start_on_example());
    const auto before = folder_bytes();
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    const int deadband = column_named(consumers, "deadband");
    ASSERT_GE(deadband, 0);
    output_in_front();
    ASSERT_TRUE(click_cell(consumers, deadband, 1));
    // One key at a time: the edit takes the focus between them.
    ASSERT_TRUE(xkeys({"space"}) && consumers.m_editInProgress);
    ASSERT_TRUE(xkeys({"7"}));
    ASSERT_TRUE(xkeys({"Return"}));
    EXPECT_EQ(last_error(), "tag " + consumers.QuickGetText(1, 1) + " has no deadband attribute: the value is not stored");
    EXPECT_TRUE(errors_in_front());
    ASSERT_TRUE(xkeys({"Escape"}));
    EXPECT_EQ(consumers.QuickGetText(deadband, 1), "");
    EXPECT_FALSE(document().modified());
    menu(cmd_file_save);
    EXPECT_EQ(folder_bytes(), before);
}

// Every new error line brings the Errors tab forward, and its pane back when hidden.
TEST_F(grid_window_test, an_error_from_an_edit_comes_to_the_front)
{
    ASSERT_TRUE(start_on_example());
    tag_grid_c& producers = host1_by_address();
    output_in_front();
    retype(producers, 2, 0, "102");
    EXPECT_EQ(last_error(), "tag 102 already exists");
    EXPECT_TRUE(errors_in_front());

    output_in_front();
    wxAuiManager* panes = wxAuiManager::GetManager(&frame().auxiliary());
    ASSERT_TRUE(panes);
    panes->GetPane(&frame().auxiliary()).Hide();
    panes->Update();
    gui_session::pump();
    ASSERT_FALSE(frame().auxiliary().IsShownOnScreen());
    retype(producers, 2, 0, "abc"); // the letters are refused as typed
    EXPECT_EQ(last_error(), "tag  addr must be a number");
    EXPECT_TRUE(errors_in_front());
}

// A scroll bar shows only while the cells need it: none on an empty grid, and one that
// a larger window no longer needs goes.
TEST_F(grid_window_test, scroll_bars_show_only_while_needed)
{
    ASSERT_TRUE(start_on_example());
    tag_grid_c& producers = grid(tree_side::producer);
    auto shown = [&](CWnd& bar) { return bar.native()->IsShownOnScreen(); };
    for (const char* node : {"GATEWAY", "PRODUCERS"}) {
        SCOPED_TRACE(node);
        ASSERT_TRUE(select_node(node));
        EXPECT_FALSE(shown(*producers.m_CUGVScroll));
        EXPECT_FALSE(shown(*producers.m_CUGHScroll));
    }
    ASSERT_TRUE(select_node("host1"));
    // The grid's height as the bar between the grid rows leaves it.
    wxSplitterWindow& rows = frame().view().rows();
    rows.SetSashPosition(60);
    gui_session::pump();
    EXPECT_TRUE(shown(*producers.m_CUGVScroll)) << "four rows need more height";
    EXPECT_TRUE(shown(*producers.m_CUGHScroll)) << "six columns need more width";
    rows.SetSashPosition(rows.GetClientSize().y - 60);
    gui_session::pump();
    EXPECT_FALSE(shown(*producers.m_CUGVScroll));
    EXPECT_TRUE(shown(*producers.m_CUGHScroll));
    std::optional<pixel_image> shot = frame_shot("grid_bars_needed");
    ASSERT_TRUE(shot);
}

// The full example as a user opens it: plc > host1's type "int16" keeps its value when
// its list is opened and closed with Enter.
TEST_F(grid_window_test, the_int16_list_opens_on_no_choice)
{
    for (const auto& entry : std::filesystem::directory_iterator(source_dir() + "/examples/full"))
        folder_.write(entry.path().filename().string(), read_file_bytes(entry.path().string()));
    ASSERT_TRUE(start_on_example());
    module_tree_ctrl& producers_tree = tree(tree_side::producer);
    const wxTreeItemId plc = find_item(producers_tree, "plc");
    ASSERT_TRUE(plc.IsOk());
    producers_tree.Expand(plc);
    wxTreeItemId host;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = producers_tree.GetFirstChild(plc, cookie); child.IsOk() && !host.IsOk();
         child = producers_tree.GetNextChild(plc, cookie))
        if (producers_tree.GetItemText(child) == "host1")
            host = child;
    ASSERT_TRUE(click_item(producers_tree, host));
    tag_grid_c& producers = grid(tree_side::producer);
    const int type = column_named(producers, "type");
    ASSERT_GE(type, 0);
    ASSERT_EQ(producers.QuickGetText(type, 0), "int16");
    ASSERT_TRUE(open_list(producers, type, 0));
    CUGLstBox& list = producers.m_dropListType.m_listBox;
    EXPECT_EQ(list.GetCurSel(), -1);
    ASSERT_TRUE(frame_shot("drop_list_int16"));
    ASSERT_TRUE(xkeys({"Return"}));
    EXPECT_EQ(producers.QuickGetText(type, 0), "int16");
    EXPECT_FALSE(document().modified());
}

TEST(text_dialog_layouts, captions_and_labels_are_the_programs_own)
{
    EXPECT_STREQ(layout_of(text_dialog::find).caption, "Find");
    EXPECT_STREQ(layout_of(text_dialog::assign_value).labels[1], "Assign Value:");
    EXPECT_STREQ(layout_of(text_dialog::import_attribute).caption, "Attribute import");
    EXPECT_TRUE(layout_of(text_dialog::change_password).password);
    EXPECT_STREQ(layout_of(text_dialog::change_password).labels[1], "New (> 6 symb):");
}

} // namespace

namespace {

// A pasted text with a line break or a tab goes into no cell, by any route:
// the edit keeps what it had and nothing is stored.
TEST_F(grid_window_test, a_pasted_line_break_or_tab_goes_into_no_cell)
{
    ASSERT_TRUE(start_on_example());
    tag_grid_c& producers = host1_by_address();
    for (const paste_route how : {paste_route::ctrl_v, paste_route::middle_click})
        for (const char* text : {"first\nsecond", "a\tb", "a\r\nb"}) {
            SCOPED_TRACE(text);
            ASSERT_TRUE(click_cell(producers, 1, 0));
            ASSERT_TRUE(edit_at_end(producers));
            paste(producers, how, text);
            EXPECT_EQ(edit_text(producers), "feeder1_breaker");
            ASSERT_TRUE(xkeys({"Return", "Escape"}));
            EXPECT_EQ(producers.QuickGetText(1, 0), "feeder1_breaker");
        }
    menu(cmd_file_save);
    EXPECT_EQ(read_file_bytes(folder_.file("substation.xml")), example_file("substation.xml"));
}

// Ctrl+S leaves the focus in the open edit: its text is stored and saved too,
// as with the menu's Save.
TEST_F(grid_window_test, ctrl_s_saves_the_text_of_an_open_cell_edit)
{
    ASSERT_TRUE(start_on_example());
    tag_grid_c& producers = host1_by_address();
    ASSERT_TRUE(click_cell(producers, 1, 0));
    ASSERT_TRUE(edit_at_end(producers));
    ASSERT_TRUE(xtype("_x"));
    ASSERT_EQ(edit_text(producers), "feeder1_breaker_x");
    ASSERT_TRUE(xkeys({"ctrl+s"}));
    EXPECT_FALSE(producers.m_editInProgress);
    EXPECT_EQ(producers.QuickGetText(1, 0), "feeder1_breaker_x");
    EXPECT_NE(read_file_bytes(folder_.file("substation.xml")).find("name=\"feeder1_breaker_x\""), std::string::npos);
    EXPECT_FALSE(document().modified());
}

// A file another program changed: Cancel writes nothing and keeps the edits;
// No on the way out saves the edits in the other files and the window closes.
TEST_F(grid_window_test, no_to_files_changed_on_disk_keeps_the_edits_in_the_other_files)
{
    ASSERT_TRUE(start_on_example());
    std::deque<save_changes_answer> answers;
    test_prompts().yes_no_cancel = [&](const std::string& question) {
        questions_.push_back(question);
        return next(answers, save_changes_answer::cancel);
    };
    tag_grid_c& producers = host1_by_address();
    retype(producers, 1, 0, "renamed_here");
    ASSERT_EQ(producers.QuickGetText(1, 0), "renamed_here");
    const std::string outside = example_file("scada.xml") + "<!-- edited elsewhere -->\n";
    folder_.write("scada.xml", outside);
    const auto before = folder_bytes();

    answers = {save_changes_answer::cancel};
    ASSERT_TRUE(click_cell(producers, 2, 0));
    ASSERT_TRUE(xkeys({"ctrl+s"}));
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_NE(questions_[0].find(folder_.file("scada.xml")), std::string::npos);
    EXPECT_EQ(folder_bytes(), before);
    EXPECT_TRUE(document().modified());
    EXPECT_EQ(producers.QuickGetText(1, 0), "renamed_here");

    // Closing: "Save changes?" Yes, then No to the changed file.
    save_answers_ = {save_changes_answer::yes};
    answers = {save_changes_answer::no};
    EXPECT_TRUE(close_window());
    ASSERT_EQ(questions_.size(), 3u);
    EXPECT_EQ(questions_[1], "Save changes?");
    EXPECT_NE(read_file_bytes(folder_.file("substation.xml")).find("name=\"renamed_here\""), std::string::npos);
    EXPECT_EQ(read_file_bytes(folder_.file("scada.xml")), outside);
}

// A gateway.conf that fails to parse opened nothing: it is no recent file.
TEST_F(grid_window_test, a_gateway_conf_that_fails_to_parse_is_no_recent_file)
{
    std::filesystem::create_directories(folder_.file("bad"));
    const std::string bad = folder_.write("bad/gateway.conf", "[corlex]\nmisspelt = 1\n");
    ASSERT_TRUE(start_on_example());
    ASSERT_EQ(frame().recent_files().GetCount(), 1u);
    file_answers_ = {bad};
    menu(cmd_file_open);
    EXPECT_FALSE(is_configuration_open());
    ASSERT_EQ(frame().recent_files().GetCount(), 1u);
    EXPECT_EQ(frame().recent_files().GetHistoryFile(0).utf8_string(), conf_path());
}

} // namespace

namespace {

// A read-only row of the Properties pane takes no typing: its editor shows
// the value and keeps it, and nothing reaches the node.
TEST_F(grid_window_test, a_read_only_property_row_takes_no_typing)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("substation"));
    for (const char* label : {"Type", "File name"}) {
        SCOPED_TRACE(label);
        wxPGProperty* row = property(label);
        ASSERT_NE(row, nullptr);
        const wxString before = row->GetValueAsString();
        wxPropertyGrid& grid = frame().properties().grid();
        // A click on the row's value, as the user selects it, then typed keys.
        grid.EnsureVisible(row);
        gui_session::pump();
        const wxRect rect = grid.GetPropertyRect(row, row);
        ASSERT_TRUE(click_at(grid, wxPoint(grid.GetSplitterPosition() + 20, rect.y + rect.height / 2)));
        ASSERT_EQ(grid.GetSelection(), row);
        ASSERT_TRUE(xtype("abc"));
        auto* clicked = dynamic_cast<wxTextCtrl*>(grid.GetEditorControl());
        EXPECT_EQ(clicked ? clicked->GetValue() : before, before);
        // Reached with the keyboard from the row above, the grid itself focused.
        wxPropertyGridIterator above = grid.GetIterator(wxPG_ITERATE_VISIBLE, row);
        above.Prev();
        ASSERT_FALSE(above.AtEnd());
        grid.SelectProperty(*above, false);
        grid.SetFocus();
        gui_session::pump();
        ASSERT_TRUE(xkeys({"Down"}));
        ASSERT_EQ(grid.GetSelection(), property(label));
        ASSERT_TRUE(xtype("abc"));
        auto* text = dynamic_cast<wxTextCtrl*>(grid.GetEditorControl());
        const std::string shown = text ? text->GetValue().utf8_string() : "";
        EXPECT_EQ(shown.find("abc"), std::string::npos) << shown;
        ASSERT_TRUE(xkeys({"Return"}));
        EXPECT_EQ(property(label)->GetValueAsString(), before);
    }
    EXPECT_FALSE(document().modified());
}

} // namespace

namespace {

// An edit in one grid changes what the other shows of the same tags: its
// description, its producer and consumers columns follow without a new click.
TEST_F(grid_window_test, the_other_grid_follows_related_edits)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    consumers.sort_on(2);
    if (!consumers.sort_ascending())
        consumers.sort_on(2);
    tag_grid_c& producers = host1_by_address();
    const int consumers_col = column_named(producers, "Consumers");
    ASSERT_GE(consumers_col, 0);
    ASSERT_EQ(consumers.QuickGetText(2, 0), "101");
    ASSERT_TRUE(click_cell(consumers, 1, 0));
    auto description = [this](tree_side side) { return frame().view().description(side).GetValue().utf8_string(); };
    ASSERT_NE(description(tree_side::consumer).find("feeder1_breaker"), std::string::npos);

    // The producer tag renamed: the consumer's description names it so.
    retype(producers, 1, 0, "renamed_here");
    ASSERT_EQ(producers.QuickGetText(1, 0), "renamed_here");
    EXPECT_NE(description(tree_side::consumer).find("renamed_here"), std::string::npos) << description(tree_side::consumer);

    // The consumer moved from 101 to 102: the producer grid's rows of both and
    // the description of its current row (101) follow.
    ASSERT_TRUE(click_cell(producers, 1, 0));
    const std::string consumers_of_101 = producers.QuickGetText(consumers_col, 0);
    const std::string consumers_of_102 = producers.QuickGetText(consumers_col, 1);
    ASSERT_NE(consumers_of_101.find("scada"), std::string::npos);
    const std::string described = description(tree_side::producer);
    retype(consumers, 2, 0, "102");
    ASSERT_EQ(consumers.QuickGetText(2, 0), "102");
    EXPECT_EQ(producers.QuickGetText(consumers_col, 0).find("scada"), std::string::npos) << producers.QuickGetText(consumers_col, 0);
    EXPECT_NE(producers.QuickGetText(consumers_col, 1), consumers_of_102);
    EXPECT_NE(description(tree_side::producer), described);
    EXPECT_EQ(description(tree_side::producer), find_tag(101)->describe());
}

// The producer module of the rows the consumer grid shows goes: each of those
// rows names the placeholder at once, without a sort, every cell as the node
// holds it, and so does the description of the current row.
TEST_F(grid_window_test, consumer_rows_follow_a_deleted_producer_at_once)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    ASSERT_EQ(column(consumers, 0), std::vector<std::string>(6, "substation"));
    ASSERT_TRUE(click_cell(consumers, 1, 2));
    const auto described = [&] { return frame().view().description(tree_side::consumer).GetValue().utf8_string(); };
    ASSERT_NE(described().find("substation"), std::string::npos) << described();

    ASSERT_TRUE(select_node("substation"));
    yes_no_answers_ = {true, true};
    ASSERT_TRUE(run_tree_command(32823)); // Delete iec_104_m
    gui_session::pump();
    ASSERT_EQ(find_item(tree(tree_side::producer), "substation"), wxTreeItemId());
    ASSERT_EQ(consumers.GetRowCount(), 6);
    tag_prop_bunch_c& shown = *consumers.node()->bunch();
    for (long row = 0; row < consumers.GetRowCount(); ++row) {
        EXPECT_NE(consumers.QuickGetText(0, row), "substation") << "row " << row;
        for (int col = 0; col < shown.column_count(); ++col)
            EXPECT_EQ(consumers.QuickGetText(col, row), shown.cell_text(*shown.at_row(int(row)), col))
                << "row " << row << " column " << col;
    }
    EXPECT_EQ(consumers.GetCurrentRow(), 2);
    EXPECT_EQ(described(), shown.tag_at_row(2)->describe());
    EXPECT_EQ(described().find("substation"), std::string::npos) << described();
}

// Consumers whose addresses no producer keeps show on the placeholder's rows.
// A producer moved to one of those addresses takes its consumers: in the
// sorted consumer grid the row showing each of them names that producer, and
// no other row changes. Deleting the other consumer takes its row from the
// producer grid at once.
TEST_F(grid_window_test, the_placeholders_rows_follow_a_producer_move_and_a_consumer_delete)
{
    std::string scada = example_file("scada.xml");
    scada.insert(scada.find("</data>"), "<tag name=\"lost\" addr=\"901\" out_addr=\"91\" type=\"M_ME_TF_1\" "
                                        "lo_range=\"0\" hi_range=\"0\" scale=\"0\" />"
                                        "<tag name=\"lost_too\" addr=\"902\" out_addr=\"92\" type=\"M_ME_TF_1\" "
                                        "lo_range=\"0\" hi_range=\"0\" scale=\"0\" />");
    folder_.write("scada.xml", scada);
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    // By producer, last first: no row stands at its tag's place in the file.
    consumers.sort_on(0);
    if (consumers.sort_ascending())
        consumers.sort_on(0);
    ASSERT_EQ(column(consumers, 1),
              (std::vector<std::string>{"transformer_temp", "transformer_tap", "feeder1_breaker_cmd", "feeder1_voltage",
                                        "feeder1_current", "feeder1_breaker", "lost_too", "lost"}));
    const std::string placeholder = consumers.QuickGetText(0, 7);
    ASSERT_NE(placeholder, "substation");
    std::vector<std::string> producer_names(6, "substation");
    producer_names.insert(producer_names.end(), 2, placeholder);
    ASSERT_EQ(column(consumers, 0), producer_names);

    tag_grid_c& producers = host1_by_address();
    retype(producers, 2, 0, "901");
    ASSERT_EQ(producers.QuickGetText(2, 0), "901");
    producer_names[7] = "substation";
    EXPECT_EQ(column(consumers, 0), producer_names);
    EXPECT_EQ(column(consumers, 2),
              (std::vector<std::string>{"106", "105", "104", "103", "102", "901", "902", "901"}));

    ASSERT_TRUE(select_node("FAKE"));
    ASSERT_EQ(producers.GetRowCount(), 1);
    consumers.GotoCell(1, 6);
    consumers.SelectRange(1, 6, 1, 6);
    yes_no_answers_.push_back(true);
    consumers.delete_selected_tags();
    EXPECT_EQ(producers.GetRowCount(), 0);
    EXPECT_FALSE(tag_exists(902));
}

} // namespace
