#include "app/wx_shell.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/progdlg.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "app/auxiliary_wnd.h"
#include "app/brimlet_app.h"
#include "app/main_frame.h"
#include "app/module_view.h"
#include "app/prompts.h"
#include "app/properties_wnd.h"
#include "app/tag_grid.h"
#include "app/text_dialogs.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"

namespace {

// A line for a list: straight in on the window thread, queued from any other.
void append_line(bool error, const std::string& line)
{
    auto append = [error, line] {
        auxiliary_wnd_c* pane = auxiliary_pane();
        if (!pane)
            return;
        (error ? static_cast<COutputList&>(pane->errors()) : pane->output()).add_line(line);
        // An error is seen where it happens, not only as a cell that went back.
        if (error)
            pane->show_errors();
    };
    if (wxIsMainThread())
        append();
    else if (wxTheApp)
        wxTheApp->CallAfter(append);
}

} // namespace

void wx_shell_c::add_output_line(const std::string& line)
{
    append_line(false, line);
}

void wx_shell_c::add_error_line(const std::string& line)
{
    append_line(true, line);
}

std::string wx_shell_c::program_dir_path(const std::string& name)
{
    return ::program_dir_path(name);
}

void wx_shell_c::show_status_message(const std::string& text)
{
    ::show_status_message(text);
}

namespace {

// The device action in progress: nested actions share the outermost dialog.
struct progress_state {
    int depth = 0;
    bool holding = false; // the outermost action holds the queued calls
    bool cancelled = false;
    bool waiting = false; // a blocking call runs on a worker meanwhile
    std::unique_ptr<wxProgressDialog> dialog;
};
progress_state g_progress;

// Queued calls (a second click's action among them) are held while a device
// action runs or a question waits for its answer: the nested loops of the
// dialog, of a blocking call and of a message box would otherwise start them
// inside the first action. They run once it has ended, in the order they came.
int g_holds = 0;

void hold_queued_calls()
{
    if (g_holds++ == 0 && wxTheApp)
        wxTheApp->SuspendProcessingOfPendingEvents();
}

void release_queued_calls()
{
    if (g_holds == 0 || --g_holds > 0 || !wxTheApp)
        return;
    wxTheApp->ResumeProcessingOfPendingEvents();
    wxWakeUpIdle();
}

class queued_calls_held {
public:
    queued_calls_held() { hold_queued_calls(); }
    ~queued_calls_held() { release_queued_calls(); }
    queued_calls_held(const queued_calls_held&) = delete;
    queued_calls_held& operator=(const queued_calls_held&) = delete;
};

// Ends of network scans not yet delivered; any thread adds, the window thread takes.
std::mutex g_scan_ends_mutex;
std::vector<std::function<void()>> g_scan_ends;

// True when one was delivered.
bool deliver_scan_ends()
{
    std::vector<std::function<void()>> ends;
    {
        std::lock_guard<std::mutex> lock(g_scan_ends_mutex);
        ends.swap(g_scan_ends);
    }
    for (const std::function<void()>& deliver : ends)
        if (deliver)
            deliver();
    return !ends.empty();
}

// How begin_progress builds its dialog.
progress_dialog_build g_build_dialog = [](const std::string& title) {
    // Modal to the application: no input reaches another window meanwhile.
    return std::make_unique<wxProgressDialog>(wxString::FromUTF8(title), wxString(' ', 72), 100, main_frame(),
                                              wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
};

// How run_blocking starts its worker.
blocking_worker_start g_start_worker = [](std::function<void()> body) { return std::thread(std::move(body)); };

} // namespace

void wx_shell_c::post_scan_finished(std::function<void()> deliver)
{
    {
        std::lock_guard<std::mutex> lock(g_scan_ends_mutex);
        g_scan_ends.push_back(std::move(deliver));
    }
    post_scan_finished_call([] { deliver_scan_ends(); });
}

bool wx_shell_c::ask_yes_no(const std::string& question)
{
    queued_calls_held held;
    return ask_yes_no_box(question);
}

void wx_shell_c::message_box(const std::string& text)
{
    queued_calls_held held;
    show_message_box(text);
}

void wx_shell_c::begin_progress(const std::string& title)
{
    if (g_progress.depth++ > 0 || !wxIsMainThread())
        return;
    // Until the dialog is up, a throw ends the action before it began: the
    // caller's scope never comes to end it, so nothing of it may stay held.
    struct begun {
        bool done = false;
        ~begun()
        {
            if (done)
                return;
            g_progress.dialog.reset();
            g_progress.depth = 0;
            if (std::exchange(g_progress.holding, false))
                release_queued_calls();
        }
    } begin;
    hold_queued_calls();
    g_progress.holding = true;
    g_progress.cancelled = false;
    g_progress.dialog = g_build_dialog(title);
    if (g_progress.dialog)
        g_progress.dialog->Pulse(wxString::FromUTF8(title));
    begin.done = true;
}

bool wx_shell_c::progress_step(const std::string& text)
{
    if (g_progress.depth == 0 || !wxIsMainThread())
        return true;
    // A scan's end is no device action: an action that waits for it sees it.
    if (deliver_scan_ends())
        if (module_view_c* pane = module_pane())
            pane->refresh_node_after_scan();
    if (!g_progress.cancelled && !text.empty() && test_prompts().progress && !test_prompts().progress(text))
        g_progress.cancelled = true;
    // Pulse repaints the dialog and the windows behind it and sees Cancel.
    if (g_progress.dialog && !g_progress.dialog->Pulse(wxString::FromUTF8(text)))
        g_progress.cancelled = true;
    return !g_progress.cancelled;
}

void wx_shell_c::end_progress()
{
    if (g_progress.depth == 0 || --g_progress.depth > 0)
        return;
    g_progress.dialog.reset();
    g_progress.cancelled = false;
    if (std::exchange(g_progress.holding, false))
        release_queued_calls();
}

progress_dialog_build& progress_dialog_builder()
{
    return g_build_dialog;
}

blocking_worker_start& blocking_worker_starter()
{
    return g_start_worker;
}

// The call runs on a thread of its own while this thread runs a nested event
// loop: the window repaints, the bar moves and Cancel is seen. The loop ends
// once the worker has returned; a timer looks, since queued calls are held.
// Only under the dialog: it keeps every other window from taking input. What
// the call throws is thrown here, as if it had run in place; without a thread
// to be had it does run in place.
void wx_shell_c::run_blocking(const std::function<void()>& call)
{
    if (!wxIsMainThread() || !wxTheApp || !g_progress.dialog || g_progress.waiting) {
        call();
        return;
    }
    struct waiting_state {
        waiting_state() { g_progress.waiting = true; }
        ~waiting_state() { g_progress.waiting = false; }
        waiting_state(const waiting_state&) = delete;
        waiting_state& operator=(const waiting_state&) = delete;
    } waiting;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    const auto body = [&call, &done, &failure] {
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    std::thread worker;
    try {
        worker = g_start_worker(body);
    } catch (const std::system_error&) {
        // No thread to be had: the call waits here, as it would without a dialog.
    }
    if (!worker.joinable() && !done)
        body();
    if (worker.joinable()) {
        wxGUIEventLoop loop;
        wxTimer look;
        look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (done && loop.IsRunning())
                loop.ScheduleExit();
        });
        wxTimer pulse;
        pulse.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
            if (g_progress.dialog && !g_progress.dialog->Pulse())
                g_progress.cancelled = true;
        });
        look.Start(5);
        pulse.Start(150);
        if (!done)
            loop.Run();
        look.Stop();
        pulse.Stop();
        worker.join();
    }
    if (failure)
        std::rethrow_exception(failure);
}

bool wx_shell_c::open_configuration(const std::string& path)
{
    CMainFrame* frame = main_frame();
    return frame && frame->open_path(path);
}

bool wx_shell_c::save_current_document()
{
    CMainFrame* frame = main_frame();
    return frame && frame->file_save();
}

bool wx_shell_c::query_save_changes(bool* saved)
{
    queued_calls_held held;
    CMainFrame* frame = main_frame();
    if (saved)
        *saved = false;
    return !frame || frame->query_save_changes(saved);
}

bool wx_shell_c::tree_pane_exists()
{
    return module_pane() != nullptr;
}

tree_item wx_shell_c::insert_tree_item(tree_side side, tree_item parent, const std::string& text)
{
    return module_pane() ? module_pane()->tree(side).insert(parent, text) : 0;
}

void wx_shell_c::delete_tree_item(tree_side side, tree_item item)
{
    if (module_pane())
        module_pane()->tree(side).remove(item);
}

void wx_shell_c::set_tree_item_text(tree_side side, tree_item item, const std::string& text)
{
    if (module_pane())
        module_pane()->tree(side).rename(item, text);
}

void wx_shell_c::select_tree_item(tree_side side, tree_item item)
{
    if (module_pane())
        module_pane()->tree(side).select(item);
}

void wx_shell_c::clear_properties_pane()
{
    if (properties_pane())
        properties_pane()->clear();
}

void wx_shell_c::add_property_group(prop_group& group)
{
    if (properties_pane())
        properties_pane()->add_group(group);
}

void wx_shell_c::invalidate_properties_pane()
{
    if (properties_pane())
        properties_pane()->grid().Refresh();
}

void wx_shell_c::set_properties_caption(const std::string* name)
{
    if (properties_pane())
        properties_pane()->set_caption(name);
    if (CMainFrame* frame = main_frame())
        frame->update_properties_caption();
}

void wx_shell_c::refresh_property_row(prop_row& row)
{
    if (properties_pane())
        properties_pane()->refresh_row(row);
}

namespace {
// The grid whose cells were rewritten without a redraw, or null.
tag_grid_c* g_deferred_grid = nullptr;

void flush_deferred_grid()
{
    tag_grid_c* grid = std::exchange(g_deferred_grid, nullptr);
    // Compared before use: the grid may have gone with its window meanwhile.
    if (!grid || (grid != grid_of(tree_side::producer) && grid != grid_of(tree_side::consumer)))
        return;
    // The current row's description follows what its cells now say.
    grid->show_description(grid->GetCurrentRow());
    grid->RedrawAll();
}
} // namespace

void wx_shell_c::clear_grid(tree_side side)
{
    if (tag_grid_c* grid = grid_of(side))
        grid->clear();
}

void wx_shell_c::show_node_in_grid(tree_side side, tree_entry_c& node)
{
    if (tag_grid_c* grid = grid_of(side))
        grid->show_node(&node);
}

void wx_shell_c::clear_grid_description(tree_side side)
{
    if (tag_grid_c* grid = grid_of(side))
        grid->clear_description();
}

tree_entry_c* wx_shell_c::consumer_grid_node()
{
    return consumer_grid() ? consumer_grid()->node() : nullptr;
}

int wx_shell_c::selected_producer_tag(std::string& name)
{
    tag_grid_c* grid = producer_grid();
    tree_entry_c* node = grid ? grid->node() : nullptr;
    tag_prop_bunch_c* bunch = node ? node->bunch() : nullptr;
    tag_prop_c* prop = bunch ? bunch->at_row(static_cast<int>(grid->GetCurrentRow())).get() : nullptr;
    if (!prop || !prop->tag())
        return -1;
    name = bunch->cell_text(*prop, 1);
    return prop->tag()->address();
}

void wx_shell_c::update_producer_grid_row(tag_prop_c& prop, int row)
{
    if (tag_grid_c* grid = producer_grid())
        grid->update_row(prop, row);
}

void wx_shell_c::update_grid_cell(tree_side side, tag_prop_c& prop, int row, bool redraw_now, int column)
{
    tag_grid_c* grid = grid_of(side);
    if (!grid)
        return;
    grid->update_cell(prop, row, column);
    if (redraw_now) {
        grid->RedrawAll();
        return;
    }
    // Rows rewritten in a burst (a producer's many consumers) are drawn once
    // the window thread is free, unless the caller flushes or cancels first.
    if (!g_deferred_grid && wxTheApp)
        wxTheApp->CallAfter([] { flush_deferred_grid(); });
    g_deferred_grid = grid;
}

void wx_shell_c::cancel_deferred_grid_redraw()
{
    g_deferred_grid = nullptr;
}

void wx_shell_c::flush_deferred_grid_redraw()
{
    flush_deferred_grid();
}

bool wx_shell_c::choose_xml_file(std::string& path)
{
    std::string chosen;
    if (!choose_file(false, ".xml", chosen))
        return false;
    path = chosen;
    return true;
}

bool wx_shell_c::ask_xml_file_path(std::string& path)
{
    return choose_file(true, ".xml", path);
}

namespace {

// Two texts through a dialog; the caller's keep their values unless OK.
bool two_texts(text_dialog kind, std::string& first, std::string& second)
{
    std::vector<std::string> values{first, second};
    if (!run_text_dialog(kind, values))
        return false;
    first = values[0];
    second = values[1];
    return true;
}

// The same with both fields opening empty; the caller's texts change only on OK.
bool two_new_texts(text_dialog kind, std::string& first, std::string& second)
{
    std::string typed_first, typed_second;
    if (!two_texts(kind, typed_first, typed_second))
        return false;
    first = typed_first;
    second = typed_second;
    return true;
}

} // namespace

bool wx_shell_c::import_attribute_dialog(std::string& from, std::string& to)
{
    return two_texts(text_dialog::import_attribute, from, to);
}

bool wx_shell_c::assign_value_dialog(std::string& name, std::string& value)
{
    return two_new_texts(text_dialog::assign_value, name, value);
}

bool wx_shell_c::change_password_dialog(std::string& previous, std::string& next)
{
    // The dialog opens a device action: nothing queued starts meanwhile.
    queued_calls_held held;
    return two_new_texts(text_dialog::change_password, previous, next);
}
