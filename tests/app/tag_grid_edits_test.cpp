// The tag grids after deletes and refused pastes, driven by the display's
// pointer and keys in the main window.
#include <wx/textctrl.h>

#include "app/grid_view.h"
#include "grid/ug_grid.h"
#include "platform/clipboard.h"
#include "window_fixture.h"

namespace {

class tag_grid_edits_test : public window_test {
protected:
    static std::vector<std::string> column(tag_grid_c& grid, int col)
    {
        std::vector<std::string> texts;
        for (long row = 0; row < grid.GetRowCount(); ++row)
            texts.push_back(grid.QuickGetText(col, row));
        return texts;
    }
    std::vector<std::string> errors() { return frame().auxiliary().errors().lines(); }
    // Ctrl+F with the text typed into the Find dialog.
    void find(const std::string& text)
    {
        test_prompts().texts = [text](const std::string&, std::vector<std::string>& values) {
            values.at(0) = text;
            return true;
        };
        ASSERT_TRUE(xkeys({"ctrl+f"}));
        test_prompts().texts = {};
    }
    std::string edit_text(tag_grid_c& grid)
    {
        auto* edit = grid.m_editInProgress ? dynamic_cast<wxTextCtrl*>(grid.m_editCtrl->native()) : nullptr;
        return edit ? edit->GetValue().utf8_string() : "<no edit>";
    }
};

// Find counts the rows that are left: after one row went, and after a block.
TEST_F(tag_grid_edits_test, find_after_a_delete_lands_on_the_row_of_the_text)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    consumers.sort_on(2);
    ASSERT_EQ(column(consumers, 2), (std::vector<std::string>{"101", "102", "103", "104", "105", "106"}));

    ASSERT_TRUE(click_cell(consumers, 1, 0));
    yes_no_answers_.push_back(true);
    ASSERT_TRUE(xkeys({"Delete"}));
    ASSERT_EQ(column(consumers, 2), (std::vector<std::string>{"102", "103", "104", "105", "106"}));
    find("104");
    EXPECT_EQ(consumers.GetCurrentRow(), 2);
    EXPECT_EQ(consumers.QuickGetText(2, consumers.GetCurrentRow()), "104");

    ASSERT_TRUE(click_cell(consumers, 1, 0));
    consumers.SelectRange(1, 0, 1, 1);
    yes_no_answers_.push_back(true);
    ASSERT_TRUE(xkeys({"Delete"}));
    ASSERT_EQ(column(consumers, 2), (std::vector<std::string>{"104", "105", "106"}));
    for (const auto& [text, row] : {std::pair<std::string, long>{"105", 1}, {"106", 2}, {"100", 0}}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(click_cell(consumers, 1, row == 0 ? 2 : 0));
        find(text);
        EXPECT_EQ(consumers.GetCurrentRow(), row);
    }
    EXPECT_EQ(questions_, std::vector<std::string>(2, "Delete selected tags?"));
}

// Space opens the current cell's edit with the keyboard's focus at once: the key's
// release and the keys after it, sent before the window is idle, reach an edit the
// display already shows (GTK says nothing), and the text takes them.
TEST_F(tag_grid_edits_test, space_opens_an_edit_that_takes_the_next_keys_at_once)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    ASSERT_TRUE(click_cell(consumers, 1, 1));
    const std::string before = consumers.QuickGetText(1, 1);
    ASSERT_FALSE(before.empty());
    toolkit_criticals criticals;
    ASSERT_TRUE(xkeys({"space", "End", "x"}));
    ASSERT_TRUE(consumers.m_editInProgress);
    EXPECT_EQ(wxWindow::FindFocus(), consumers.m_editCtrl->native());
    EXPECT_EQ(edit_text(consumers), before + "x");
    EXPECT_EQ(criticals.lines(), std::vector<std::string>{});
    ASSERT_TRUE(xkeys({"Escape"}));
    EXPECT_EQ(consumers.QuickGetText(1, 1), before);
}

// A cell's text refused as the other tree takes the focus: the line on Errors
// brings its tab forward and gives the tree the focus back, which commits nothing
// again; the edit stays open with the text, its node shown, said once.
TEST_F(tag_grid_edits_test, a_refusal_as_the_other_tree_takes_the_focus_is_said_once)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    ASSERT_TRUE(select_node("scada", tree_side::consumer));
    tag_grid_c& consumers = grid(tree_side::consumer);
    ASSERT_TRUE(click_cell(consumers, 3, 1));
    ASSERT_TRUE(xkeys({"space"}) && consumers.m_editInProgress);
    ASSERT_TRUE(xkeys({"ctrl+a", "BackSpace"}));
    ASSERT_EQ(edit_text(consumers), "");
    frame().auxiliary().errors().clear_lines();
    tree(tree_side::producer).SetFocus();
    gui_session::pump();
    EXPECT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
    EXPECT_TRUE(consumers.m_editInProgress);
    EXPECT_EQ(edit_text(consumers), "");
    ASSERT_TRUE(selected_entry && selected_entry->name());
    EXPECT_EQ(*selected_entry->name(), "scada");
}

// A block delete names each tag it had to keep.
TEST_F(tag_grid_edits_test, a_block_deletes_refusals_name_the_tags_that_stay)
{
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    tag_grid_c& producers = grid(tree_side::producer);
    producers.sort_on(2);
    ASSERT_TRUE(click_cell(producers, 1, 3));
    ASSERT_TRUE(xkeys({"Insert"}));
    ASSERT_EQ(producers.GetRowCount(), 5);
    frame().auxiliary().errors().clear_lines();

    producers.SelectRange(1, 2, 1, 4);
    yes_no_answers_.push_back(true);
    ASSERT_TRUE(xkeys({"Delete"}));
    EXPECT_EQ(column(producers, 1), (std::vector<std::string>{"feeder1_breaker", "feeder1_current",
                                                              "feeder1_voltage", "feeder1_breaker_cmd"}));
    const std::string used = ": scada  consumer use this tag, can't remove";
    EXPECT_EQ(errors(), (std::vector<std::string>{"tag feeder1_voltage" + used, "tag feeder1_breaker_cmd" + used}));
}

// A paste the cell refuses leaves the edit as it was and says why; a typed key
// the cell refuses stays silent, and a paste it takes says nothing.
TEST_F(tag_grid_edits_test, a_refused_paste_says_why_on_errors)
{
    struct paste_case {
        const char* route;
        int col;
        std::string text;
        std::string before; // the cell's text
        std::string error;  // empty: taken
    };
    const std::string line_break =
        "The pasted name holds a line break or a tab, which a cell cannot show; nothing was pasted";
    const std::string not_number = "The pasted input_addr is not a number; nothing was pasted";
    const paste_case cases[] = {
        {"ctrl+v", 1, "first\nsecond", "feeder1_breaker", line_break},
        {"middle", 1, "a\tb", "feeder1_breaker", line_break},
        {"ctrl+v", 3, "5x", "1001", not_number},
        {"ctrl+v", 3, "7", "1001", ""},
    };
    ASSERT_TRUE(start_on_example());
    ASSERT_TRUE(select_node("host1"));
    tag_grid_c& producers = grid(tree_side::producer);
    producers.sort_on(2);
    ASSERT_EQ(producers.QuickGetText(2, -1), "addr");
    for (const paste_case& c : cases) {
        SCOPED_TRACE(c.route + (" " + c.text));
        frame().auxiliary().errors().clear_lines();
        ASSERT_TRUE(click_cell(producers, c.col, 0));
        ASSERT_TRUE(xkeys({"space"}) && producers.m_editInProgress && xkeys({"End"}));
        ASSERT_EQ(edit_text(producers), c.before);
        if (c.route == std::string("ctrl+v")) {
            ASSERT_TRUE(clipboard_set_text(c.text));
            ASSERT_TRUE(xkeys({"ctrl+v"}));
        } else {
            ASSERT_TRUE(primary_selection_set_text(c.text));
            wxUIActionSimulator sim;
            ASSERT_TRUE(sim.MouseMove(producers.m_editCtrl->native()->ClientToScreen(wxPoint(1, 4))));
            gui_session::pump();
            ASSERT_TRUE(sim.MouseClick(wxMOUSE_BTN_MIDDLE));
            gui_session::pump();
        }
        if (c.error.empty()) {
            EXPECT_EQ(edit_text(producers), c.before + c.text);
            EXPECT_TRUE(errors().empty()) << errors().front();
        } else {
            EXPECT_EQ(edit_text(producers), c.before);
            EXPECT_EQ(errors(), std::vector<std::string>{c.error});
        }
        ASSERT_TRUE(xkeys({"Escape"}));
    }
    // Typed, the same refused key is silent.
    frame().auxiliary().errors().clear_lines();
    ASSERT_TRUE(click_cell(producers, 3, 0));
    ASSERT_TRUE(xkeys({"space"}) && producers.m_editInProgress && xkeys({"End"}));
    ASSERT_TRUE(xtype("x"));
    EXPECT_EQ(edit_text(producers), "1001");
    ASSERT_TRUE(xkeys({"Escape"}));
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_FALSE(document().modified());
}

} // namespace
