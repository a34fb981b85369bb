// The main window closing while input is still on its way: keys typed ahead of the
// close, and a close that comes while a key's own dialog is up. Each dialog is answered
// by a hook that lets the idle time of the dialog's loop run, as a real dialog's loop
// does: that idle time deletes a frame whose close was decided. Under the sanitizers a
// handler that returned into what went is a report that ends the run.
#include <functional>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/text_dialogs.h"
#include "platform/help.h"
#include "platform/message_box.h"
#include "window_fixture.h"

namespace {

// Input as the toolkit hands it to a window: a key down or a menu command.
void key_down(wxWindow& window, int code, bool ctrl)
{
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = code;
    key.SetControlDown(ctrl);
    key.SetEventObject(&window);
    key.SetId(window.GetId());
    window.GetEventHandler()->ProcessEvent(key);
}

void right_click(wxWindow& window)
{
    wxMouseEvent click(wxEVT_RIGHT_DOWN);
    click.SetPosition(wxPoint(40, 30));
    click.SetEventObject(&window);
    window.GetEventHandler()->ProcessEvent(click);
}

void accelerator(wxWindow& frame, int command)
{
    wxCommandEvent item(wxEVT_MENU, menu_item_id(command));
    item.SetEventObject(&frame);
    frame.GetEventHandler()->ProcessEvent(item);
}

class close_window_test : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        if (IsSkipped())
            return;
        // Every dialog, question and help request: noted, its loop's idle time, then OK / Yes.
        prompt_hooks& hooks = test_prompts();
        hooks.texts = [this](const std::string& caption, std::vector<std::string>& values) {
            dialog(caption);
            values.assign(values.size(), "feeder");
            return true;
        };
        hooks.file = [this](bool, const std::string&, std::string& path) {
            dialog("file");
            path = conf_path();
            return true;
        };
        hooks.yes_no = [this](const std::string& question) {
            dialog(question);
            return true;
        };
        hooks.message = [this](const std::string& text) { dialog(text); };
        set_message_box_hook([this](const std::string& text, const std::string&, unsigned) {
            dialog(text);
            return IDYES;
        });
        previous_help_ = set_help_handler([this](UINT, unsigned long) { dialog("help"); });
    }

    void TearDown() override
    {
        set_help_handler(previous_help_);
        set_message_box_hook({});
        window_test::TearDown();
    }

    void dialog(const std::string& what)
    {
        dialogs_.push_back(what);
        if (close_in_dialog_ && main_frame())
            main_frame()->Close(true);
        if (wxTheApp)
            wxTheApp->ProcessIdle();
    }

    // The window on the example, the producer grid showing a module's tags with the focus.
    tag_grid_c& grid_with_focus()
    {
        EXPECT_TRUE(start_on_example());
        EXPECT_TRUE(select_node("host1"));
        tag_grid_c& g = grid(tree_side::producer);
        EXPECT_TRUE(click_cell(g, 1, 0));
        return g;
    }

    // The window went, and with it every window of the program.
    void expect_the_program_ended()
    {
        gui_session::wait_for_closed_windows();
        EXPECT_EQ(main_frame(), nullptr);
        EXPECT_TRUE(wxTopLevelWindows.IsEmpty());
        shut_down();
    }

    std::vector<std::string> dialogs_;
    bool close_in_dialog_ = false;
    help_handler previous_help_;
};

TEST_F(close_window_test, keys_typed_ahead_of_a_decided_close_reach_nothing)
{
    tag_grid_c& g = grid_with_focus();
    wxWindow* cells = g.m_CUGGrid->native();
    ASSERT_NE(cells, nullptr);
    wxWindow& frame = *main_frame();
    main_frame()->Close();
    // The close is decided; the frame still stands until the next idle time.
    ASSERT_FALSE(wxTopLevelWindows.IsEmpty());
    key_down(*cells, 'F', true);
    accelerator(frame, cmd_file_open);
    key_down(*cells, WXK_DELETE, false);
    key_down(*cells, WXK_F1, false);
    right_click(*cells);
    accelerator(frame, cmd_file_new);
    EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
    expect_the_program_ended();
}

// A modeless box of the frame (as Find and Replace is) takes no key once the close is
// decided, and goes with the frame.
TEST_F(close_window_test, a_modeless_box_of_a_closing_window_takes_no_key_and_goes_with_it)
{
    grid_with_focus();
    auto* box = new wxDialog(main_frame(), wxID_ANY, "Find and Replace");
    box->Show();
    int keys = 0;
    box->Bind(wxEVT_KEY_DOWN, [&keys](wxKeyEvent&) { ++keys; });
    key_down(*box, 'N', false);
    ASSERT_EQ(keys, 1);
    main_frame()->Close();
    key_down(*box, 'N', false);
    key_down(*box, WXK_RETURN, false);
    EXPECT_EQ(keys, 1);
    expect_the_program_ended();
}

// A key whose handler runs a dialog, and the window closes while it is up.
struct dialog_input {
    const char* name;
    std::function<void(wxWindow& cells, wxWindow& frame)> send;
};

TEST_F(close_window_test, a_handler_returns_from_its_dialog_into_nothing_of_a_window_that_went)
{
    const dialog_input inputs[] = {
        {"Ctrl+F in a grid (Find)", [](wxWindow& cells, wxWindow&) { key_down(cells, 'F', true); }},
        {"Delete in a grid (a question)", [](wxWindow& cells, wxWindow&) { key_down(cells, WXK_DELETE, false); }},
        {"Ctrl+O (a file dialog)", [](wxWindow&, wxWindow& frame) { accelerator(frame, cmd_file_open); }},
    };
    for (const dialog_input& input : inputs) {
        SCOPED_TRACE(input.name);
        dialogs_.clear();
        close_in_dialog_ = true;
        tag_grid_c& g = grid_with_focus();
        input.send(*g.m_CUGGrid->native(), *main_frame());
        EXPECT_EQ(dialogs_.size(), 1u);
        close_in_dialog_ = false;
        expect_the_program_ended();
    }
}

// The real Find dialog is up, in its own loop, when the window is closed (as the
// session's end closes it): the dialog closes with the window and the program ends.
TEST_F(close_window_test, a_dialog_open_when_the_window_closes_closes_with_it)
{
    test_prompts().texts = {};
    tag_grid_c& g = grid_with_focus();
    bool find_was_up = false;
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(top); dialog && dialog->IsModal())
                find_was_up = dialog->GetTitle() == "Find";
        if (main_frame())
            main_frame()->Close(true);
    });
    // A dialog still up long after is ended here, so that the failure is told, not waited out.
    bool outlived = false;
    wxTimer rescuer;
    rescuer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(top); dialog && dialog->IsModal()) {
                outlived = true;
                dialog->EndModal(wxID_CANCEL);
            }
    });
    closer.StartOnce(300);
    rescuer.StartOnce(5000);
    key_down(*g.m_CUGGrid->native(), 'F', true);
    rescuer.Stop();
    EXPECT_TRUE(find_was_up);
    EXPECT_FALSE(outlived);
    expect_the_program_ended();
}

} // namespace
