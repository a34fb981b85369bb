// Errors lines through the real main window, as an import whose every tag
// writes one: 100,000 lines, each written through the shell the program
// registers (the line, then the "Errors" tab brought forward when it is not in
// front), the events it queued handled and the list repainted at the end.
// The anchor, in the same run: the same lines added straight to a lone Errors
// list in a plain frame, with the same settling. Aim: ours within twice the anchor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>

#include "app/auxiliary_wnd.h"
#include "app/brimlet_app.h"
#include "app/main_frame.h"
#include "app/module_view.h"
#include "app/profile.h"
#include "model/log.h"
#include "model/xml/temp_folder.h"
#include "platform/gui_session.h"

namespace {

constexpr long lines_per_run = 100000;
const char* const line_format = "ua_s.data tag with addr %d does not exists, fake tag has been created";

// What the window does once the burst is over: queued calls, idle work, a repaint.
void settle(wxWindow& list)
{
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
    list.Refresh();
    list.Update();
}

// The program's window on an empty document, its profile and folders in a scratch folder.
struct program_window {
    program_window()
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            setenv(name, folder.file(name).c_str(), 1);
        set_profile_folder(folder.file("profile"));
        running = start_up({});
        gui_session::pump();
        if (!running || !main_frame())
            return;
        main_frame()->SetSize(1200, 800);
        gui_session::pump();
    }
    ~program_window()
    {
        if (main_frame()) {
            main_frame()->Close(true);
            gui_session::wait_for_closed_windows();
        }
        if (running)
            shut_down();
        set_profile_folder("");
    }
    temp_folder folder;
    bool running = false;
};

// The list alone: the Auxiliary pane in a plain frame, no shell between.
struct lone_list {
    lone_list()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "anchor", wxDefaultPosition, wxSize(1200, 800));
        pane = new auxiliary_wnd_c(frame);
        frame->Show();
        gui_session::pump();
    }
    ~lone_list()
    {
        frame->Destroy();
        gui_session::wait_for_closed_windows();
    }
    wxFrame* frame = nullptr;
    auxiliary_wnd_c* pane = nullptr;
};

void set_counters(benchmark::State& state)
{
    state.counters["lines"] = double(lines_per_run);
    state.counters["per_line"] = benchmark::Counter(double(lines_per_run),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_FrameErrorLines(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    program_window program;
    if (!main_frame())
        return state.SkipWithError("the main window did not start");
    COutputList& errors = main_frame()->auxiliary().errors();
    int address = 0;
    for (auto _ : state) {
        state.PauseTiming();
        errors.clear_lines();
        // Another tab in front, as after an open: the first line brings Errors forward.
        main_frame()->auxiliary().tabs().SetSelection(1);
        // The keyboard in the Modules pane, where the user started the import.
        main_frame()->modules().tree(tree_side::producer).SetFocus();
        gui_session::pump();
        state.ResumeTiming();
        for (long n = 0; n < lines_per_run; ++n)
            log_error(line_format, ++address);
        settle(errors);
    }
    set_counters(state);
}
BENCHMARK(BM_FrameErrorLines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnchorListAlone(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    lone_list list;
    COutputList& errors = list.pane->errors();
    list.pane->tabs().SetSelection(0);
    int address = 0;
    for (auto _ : state) {
        state.PauseTiming();
        errors.clear_lines();
        gui_session::pump();
        state.ResumeTiming();
        for (long n = 0; n < lines_per_run; ++n)
            errors.add_line(format_log_line(line_format, ++address));
        settle(errors);
    }
    set_counters(state);
}
BENCHMARK(BM_AnchorListAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
