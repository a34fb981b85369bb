// Lines appended to the real "Errors" list, as an import of many tags whose
// addresses nobody produces writes one line per tag: the time per line on a
// list already holding 1,000, 4,000, 16,000 and 100,000 lines (aim: flat).
// Each batch ends with the events it queued handled and the list repainted.
// The anchor beside it formats the same lines into a plain queue and draws one
// page of them straight onto a bitmap.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>

#include "bench/app/settle_window.h"
#include "app/auxiliary_wnd.h"
#include "app/wx_shell.h"
#include "model/log.h"
#include "platform/dc.h"
#include "platform/gui_session.h"

namespace {

constexpr int batch = 500;
const char* const line_format = "ua_s.data tag with addr %d does not exists, fake tag has been created";

struct errors_pane {
    errors_pane()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1200, 800));
        pane = new auxiliary_wnd_c(frame);
        frame->Show();
        previous = set_shell_services(&shell);
        gui_session::pump();
        // The first lines ever shown load fonts and glyphs: not part of any figure.
        for (int n = 0; n < batch; ++n)
            log_error(line_format, n);
        gui_session::pump();
    }
    ~errors_pane()
    {
        set_shell_services(previous);
        frame->Destroy();
        gui_session::pump();
    }
    COutputList& errors() { return pane->errors(); }
    wxFrame* frame = nullptr;
    auxiliary_wnd_c* pane = nullptr;
    wx_shell_c shell;
    shell_services_i* previous = nullptr;
};

errors_pane* shared()
{
    static std::unique_ptr<errors_pane> pane = std::make_unique<errors_pane>();
    return pane.get();
}

void BM_ErrorLines(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    errors_pane& p = *shared();
    p.errors().clear_lines();
    int address = 0;
    for (long n = 0; n < state.range(0); ++n)
        log_error(line_format, ++address);
    settle(p.errors());
    for (auto _ : state) {
        for (int n = 0; n < batch; ++n)
            log_error(line_format, ++address);
        settle(p.errors());
    }
    state.counters["lines"] = double(state.range(0));
    state.counters["per_line"] =
        benchmark::Counter(double(batch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ErrorLines)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: the same lines formatted into a queue, one page drawn from its end.
void BM_AnchorFormatAndDrawPage(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    std::deque<std::string> lines;
    int address = 0;
    for (long n = 0; n < state.range(0); ++n)
        lines.push_back(format_log_line(line_format, ++address));
    constexpr int page = 30;
    CBitmapDC dc(1200, page * 24);
    for (auto _ : state) {
        for (int n = 0; n < batch; ++n)
            lines.push_back(format_log_line(line_format, ++address));
        dc.FillSolidRect(CRect(0, 0, 1200, page * 24), RGB(255, 255, 255));
        for (int row = 0; row < page; ++row) {
            CRect rect(0, row * 24, 1200, (row + 1) * 24);
            dc.DrawText(lines[lines.size() - page + row], &rect, 0);
        }
    }
    state.counters["lines"] = double(state.range(0));
    state.counters["per_line"] =
        benchmark::Counter(double(batch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnchorFormatAndDrawPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
