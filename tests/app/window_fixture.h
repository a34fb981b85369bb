#pragma once
// Brimlet's main window on the test display, started the way the program
// starts, on a copy of the example configuration, with its profile in a
// folder of the test and the modal questions answered from a script.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <wx/progdlg.h>
#include <wx/uiaction.h>

#include "app/auxiliary_wnd.h"
#include "app/brimlet_app.h"
#include "app/doc.h"
#include "app/grid_view.h"
#include "app/main_frame.h"
#include "app/menu_ids.h"
#include "app/module_view.h"
#include "app/profile.h"
#include "app/prompts.h"
#include "app/properties_wnd.h"
#include "app/tag_grid.h"
#include "grid/ug_grid.h"
#include "model/tree_entry.h"
#include "app_fixture_files.h"
#include "model/xml/temp_folder.h"
#include "platform/gui_session.h"

// Where each of GTK's critical lines (its "assertion ... failed" checks) goes
// once watch_toolkit_criticals ran; the line is on stderr as well.
inline std::function<void(const std::string&)>& toolkit_critical_sink()
{
    static std::function<void(const std::string&)> sink;
    return sink;
}

// Hooks GTK's critical lines, once a process, through the loaded library, whose
// headers the tests do not read; false when it is not there.
inline bool watch_toolkit_criticals()
{
    using log_function = void (*)(const char*, int, const char*, void*);
    using set_handler = unsigned (*)(const char*, int, log_function, void*);
    static const bool watching = [] {
        auto set = reinterpret_cast<set_handler>(dlsym(RTLD_DEFAULT, "g_log_set_handler"));
        if (!set)
            return false;
        const log_function pass = [](const char* domain, int, const char* message, void*) {
            const std::string line = std::string(domain ? domain : "") + "-CRITICAL: " + (message ? message : "");
            std::fprintf(stderr, "%s\n", line.c_str());
            if (toolkit_critical_sink())
                toolkit_critical_sink()(line);
        };
        constexpr int critical = 1 << 3;
        for (const char* domain : {"Gtk", "Gdk", "GLib-GObject", "GLib", "Pango"})
            set(domain, critical, pass, nullptr);
        return true;
    }();
    return watching;
}

// GTK's critical lines while it lives.
class toolkit_criticals {
public:
    toolkit_criticals()
    {
        watch_toolkit_criticals();
        previous_ = std::exchange(toolkit_critical_sink(), [this](const std::string& line) { lines_.push_back(line); });
    }
    ~toolkit_criticals() { toolkit_critical_sink() = std::move(previous_); }
    toolkit_criticals(const toolkit_criticals&) = delete;
    toolkit_criticals& operator=(const toolkit_criticals&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> previous_;
};

// Cancel in the progress dialog, as its button does; false when none is up.
inline bool press_cancel_in_the_progress_dialog()
{
    bool pressed = false;
    for (wxWindow* top : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxGenericProgressDialog*>(top))
            if (wxWindow* cancel = dialog->FindWindow(wxID_CANCEL)) {
                wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
                press.SetEventObject(cancel);
                cancel->GetEventHandler()->ProcessEvent(press);
                pressed = true;
            }
    return pressed;
}

class window_test : public testing::Test {
protected:
    void SetUp() override
    {
        if (!gui_session::start())
            GTEST_SKIP() << "no display";
        set_profile_folder(folder_.file("profile"));
        for (const std::string& name : example_file_names())
            folder_.write(name, example_file(name));
        prompt_hooks& hooks = test_prompts();
        hooks.message = [this](const std::string& text) { messages_.push_back(text); };
        hooks.yes_no = [this](const std::string& question) {
            questions_.push_back(question);
            return next(yes_no_answers_, false);
        };
        hooks.save_changes = [this](const std::string& question) {
            questions_.push_back(question);
            return next(save_answers_, save_changes_answer::cancel);
        };
        hooks.replace = [this](const std::string& question, bool offer_rest) {
            replace_questions_.push_back({question, offer_rest});
            return next(replace_answers_, replace_choice{replace_answer::skip, false});
        };
        hooks.file = [this](bool save, const std::string& ext, std::string& path) {
            file_dialogs_.push_back({save, ext, path});
            std::optional<std::string> answer = next(file_answers_, std::optional<std::string>());
            if (answer)
                path = *answer;
            return answer.has_value();
        };
    }

    void TearDown() override
    {
        stop();
        test_prompts() = {};
        set_profile_folder("");
    }

    // Starts the program with these arguments; false when it ends at once.
    bool start(const std::vector<std::string>& args)
    {
        const bool running = start_up(args);
        gui_session::pump();
        if (running) {
            frame().SetSize(1200, 800);
            gui_session::pump();
        } else {
            gui_session::wait_for_closed_windows();
            shut_down();
        }
        return running;
    }
    bool start_on_example() { return start({conf_path()}); }
    // Closes the window as the user would (questions may veto it); true when it went.
    bool close_window(bool force = false)
    {
        if (!main_frame())
            return true;
        main_frame()->Close(force);
        gui_session::wait_for_closed_windows();
        if (main_frame())
            return false;
        shut_down();
        return true;
    }
    void stop() { close_window(true); }

    CMainFrame& frame() { return *main_frame(); }
    module_tree_ctrl& tree(tree_side side) { return frame().modules().tree(side); }
    std::string conf_path() const { return folder_.file("gateway.conf"); }
    doc_c& document() { return *current_document(); }

    // The item showing text (depth first), or an invalid one.
    static wxTreeItemId find_item(wxTreeCtrl& tree, const std::string& text)
    {
        std::vector<wxTreeItemId> pending{tree.GetRootItem()};
        while (!pending.empty()) {
            wxTreeItemId id = pending.back();
            pending.pop_back();
            if (id != tree.GetRootItem() && tree.GetItemText(id).utf8_string() == text)
                return id;
            wxTreeItemIdValue cookie;
            std::vector<wxTreeItemId> children;
            for (wxTreeItemId child = tree.GetFirstChild(id, cookie); child.IsOk(); child = tree.GetNextChild(id, cookie))
                children.push_back(child);
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
        return {};
    }

    // A click of the display's pointer on the item's text.
    static bool click_item(wxTreeCtrl& tree, const wxTreeItemId& id, bool right = false)
    {
        wxRect rect;
        if (id.IsOk())
            tree.EnsureVisible(id);
        gui_session::pump();
        if (!id.IsOk() || !tree.GetBoundingRect(id, rect, true))
            return false;
        return click_at(tree, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2), right);
    }
    static bool click_at(wxWindow& window, const wxPoint& client, bool right = false)
    {
        wxUIActionSimulator sim;
        bool ok = sim.MouseMove(window.ClientToScreen(client));
        gui_session::pump();
        ok = ok && sim.MouseClick(right ? wxMOUSE_BTN_RIGHT : wxMOUSE_BTN_LEFT);
        gui_session::pump();
        return ok;
    }
    tag_grid_c& grid(tree_side side) { return frame().view().grid(side); }
    // A click on the middle of a cell of the grid's cell area.
    bool click_cell(tag_grid_c& grid, int col, long row)
    {
        grid.SetTopRow(row);
        grid.SetLeftCol(col);
        gui_session::pump();
        CRect rect;
        if (grid.GetCellRect(col, row, &rect) != 0)
            return false;
        return click_at(*grid.m_CUGGrid->native(), wxPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
    }
    bool select_node(const std::string& text, tree_side side = tree_side::producer)
    {
        return click_item(tree(side), find_item(tree(side), text)) && selected_entry && selected_entry->name() &&
               *selected_entry->name() == text;
    }
    // The user's keyboard through the display server (xdotool: "key", "type" ...), to the
    // window that has the focus; the events queued are handled before it returns.
    static bool xdotool(std::vector<std::string> args)
    {
        gui_session::pump();
        const bool sent = xdotool_sent(std::move(args));
        gui_session::pump(40);
        return sent;
    }
    // The same, returning as soon as the display server has the input: the
    // caller waits for what the input is to do (see settled).
    static bool xdotool_sent(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Runs the window's events until the condition holds (bounded: about five
    // seconds); whether it held.
    static bool settled(const std::function<bool()>& condition)
    {
        for (int round = 0; round < 200; ++round) {
            if (condition())
                return true;
            gui_session::pump(1);
        }
        return condition();
    }
    static bool xkeys(const std::vector<std::string>& keys)
    {
        std::vector<std::string> args{"key", "--delay", "30"};
        args.insert(args.end(), keys.begin(), keys.end());
        return xdotool(args);
    }
    static bool xtype(const std::string& text) { return xdotool({"type", "--delay", "15", "--", text}); }

    // A screenshot of the frame, kept in $BRIMLET_SHOTS (when set) to be looked at.
    std::optional<pixel_image> frame_shot(const std::string& name)
    {
        std::optional<pixel_image> shot = gui_session::screenshot(&frame());
        const char* folder = std::getenv("BRIMLET_SHOTS");
        if (shot && folder && *folder)
            shot->save_png(std::string(folder) + "/" + name + ".png");
        return shot;
    }

    // A main-menu command as the menu sends it.
    void menu(int command)
    {
        wxCommandEvent event(wxEVT_MENU, menu_item_id(command));
        event.SetEventObject(&frame());
        frame().GetEventHandler()->ProcessEvent(event);
        gui_session::pump();
    }

    // The Properties grid's row with this label, or null.
    wxPGProperty* property(const std::string& label)
    {
        wxPropertyGrid& grid = frame().properties().grid();
        for (wxPropertyGridIterator it = grid.GetIterator(); !it.AtEnd(); ++it)
            if ((*it)->GetLabel().utf8_string() == label)
                return *it;
        return nullptr;
    }
    // Clicks the value of a Properties row: its editor opens with the focus.
    wxTextCtrl* open_row(const std::string& label)
    {
        wxPropertyGrid& rows = frame().properties().grid();
        wxPGProperty* row = property(label);
        if (!row)
            return nullptr;
        rows.EnsureVisible(row);
        gui_session::pump();
        const wxRect rect = rows.GetPropertyRect(row, row);
        if (!click_at(rows, rows.CalcScrolledPosition(rect.GetPosition()) +
                                wxPoint(rows.GetSplitterPosition() + 20, rect.height / 2)))
            return nullptr;
        wxTextCtrl* edit = nullptr;
        settled([&] {
            edit = dynamic_cast<wxTextCtrl*>(rows.GetEditorControl());
            return edit && wxWindow::FindFocus() == edit;
        });
        return edit;
    }
    // Changes a row as its editor does: through the grid, which reports the change.
    bool edit_property(const std::string& label, const std::string& value)
    {
        wxPGProperty* row = property(label);
        if (!row)
            return false;
        frame().properties().grid().SelectProperty(row, false);
        wxVariant typed;
        if (!row->StringToValue(typed, wxString::FromUTF8(value)))
            return false;
        bool ok = frame().properties().grid().ChangePropertyValue(row, typed);
        gui_session::pump();
        return ok;
    }

    // Every file of the folder with its bytes (the profile folder aside).
    std::map<std::string, std::string> folder_bytes(const std::string& folder = {}) const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? folder_.path().string() : folder))
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = read_file_bytes(entry.path().string());
        return files;
    }

    template <typename T>
    static T next(std::deque<T>& script, T otherwise)
    {
        if (script.empty())
            return otherwise;
        T value = script.front();
        script.pop_front();
        return value;
    }

    struct file_dialog {
        bool save;
        std::string ext;
        std::string proposed;
    };

    temp_folder folder_;
    std::vector<std::string> messages_;
    std::vector<std::string> questions_;
    std::vector<file_dialog> file_dialogs_;
    std::deque<bool> yes_no_answers_;
    std::deque<save_changes_answer> save_answers_;
    std::deque<std::optional<std::string>> file_answers_;
    // The replace questions of copies, with whether each offered an answer for the rest.
    std::vector<std::pair<std::string, bool>> replace_questions_;
    std::deque<replace_choice> replace_answers_;
};
