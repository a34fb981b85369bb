// Errors lines through the real main window, as an import whose every tag
// writes one: 100,000 lines, each written through the shell the program
// registers (the line, then the "Errors" tab brought forward when it is not in
// front), the events it queued handled and the list repainted at the end.
// The anchor, in the same run: the same lines added straight to a lone Errors
// list in a plain frame, with the same settling. Aim: ours within twice the anchor.
//
// Then such imports themselves, through "Import tags" of the example's IEC
// slave in the real window: 20,000 and 100,000 tags whose address no producer
// keeps (each makes a placeholder and says so), and the same file again, every
// tag refused as taken. Aim: linear in the tags, seconds at 100,000; the
// anchor beside them reads the file's tags and formats their lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>

#include "bench/app/settle_window.h"
#include "app/auxiliary_wnd.h"
#include "app/brimlet_app.h"
#include "app/main_frame.h"
#include "app/module_view.h"
#include "app/profile.h"
#include "app/prompts.h"
#include "model/tree_entry.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "model/log.h"
#include "model/xml/temp_folder.h"
#include "platform/gui_session.h"
#include "support/source_tree.h"

namespace {

constexpr long lines_per_run = 100000;
const char* const line_format = "ua_s.data tag with addr %d does not exists, fake tag has been created";

// The program's window, its profile and folders in a scratch folder: on an
// empty document, or on a copy of the bundled example configuration.
struct program_window {
    explicit program_window(bool example = false)
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            std::filesystem::create_directories(folder.file(name));
            setenv(name, folder.file(name).c_str(), 1);
        }
        set_profile_folder(folder.file("profile"));
        std::vector<std::string> args;
        if (example) {
            for (const auto& entry : std::filesystem::directory_iterator(source_tree() + "/examples/full"))
                if (entry.is_regular_file())
                    folder.write(entry.path().filename().string(), read_file_bytes(entry.path().string()));
            args.push_back(folder.file("gateway.conf"));
        }
        running = start_up(args);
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

// ---- imports whose every tag writes a line

// A tag data file of the slave's tags at addresses nobody produces.
std::string fake_tags_file(long tags)
{
    std::string text = "<data>\n";
    for (long n = 0; n < tags; ++n)
        text += "<tag name=\"t" + std::to_string(n) + "\" addr=\"" + std::to_string(5000000 + n) + "\" out_addr=\"" +
                std::to_string(700000 + n) + "\" type=\"M_ME_TF_1\" />\n";
    return text + "</data>\n";
}

// The item of the tree showing text (depth first), or an invalid one.
wxTreeItemId find_item(wxTreeCtrl& tree, const std::string& text)
{
    std::vector<wxTreeItemId> pending{tree.GetRootItem()};
    while (!pending.empty()) {
        const wxTreeItemId id = pending.back();
        pending.pop_back();
        if (id != tree.GetRootItem() && tree.GetItemText(id).utf8_string() == text)
            return id;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree.GetFirstChild(id, cookie); child.IsOk(); child = tree.GetNextChild(id, cookie))
            pending.push_back(child);
    }
    return {};
}

// The configuration opened afresh (edits let go) with the slave "scada" selected.
bool reopen_on_scada(program_window& program)
{
    test_prompts().save_changes = [](const std::string&) { return save_changes_answer::no; };
    if (!main_frame()->open_path(program.folder.file("gateway.conf")))
        return false;
    module_tree_ctrl& consumers = main_frame()->modules().tree(tree_side::consumer);
    const wxTreeItemId scada = find_item(consumers, "scada");
    if (!scada.IsOk())
        return false;
    consumers.select(module_tree_ctrl::item_of(scada));
    gui_session::pump();
    return selected_entry && selected_entry->name() && *selected_entry->name() == "scada";
}

void import_tags_from(const std::string& path)
{
    test_prompts().file = [path](bool, const std::string&, std::string& chosen) {
        chosen = path;
        return true;
    };
    run_tree_command(cmd_import_tags);
}

// refused: the file is imported once untimed, and timed a second time when every tag is taken.
void import_benchmark(benchmark::State& state, bool refused)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    program_window program(true);
    if (!main_frame())
        return state.SkipWithError("the main window did not start");
    const std::string path = program.folder.write("tags.xml", fake_tags_file(state.range(0)));
    COutputList& errors = main_frame()->auxiliary().errors();
    std::size_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!reopen_on_scada(program)) {
            state.ResumeTiming();
            state.SkipWithError("the example's slave scada was not shown");
            break;
        }
        if (refused) {
            import_tags_from(path);
            settle(errors);
        }
        errors.clear_lines();
        main_frame()->auxiliary().tabs().SetSelection(1);
        gui_session::pump();
        const std::size_t before = errors.lines_added();
        state.ResumeTiming();
        import_tags_from(path);
        settle(errors);
        lines = errors.lines_added() - before;
    }
    test_prompts() = {};
    state.counters["tags"] = double(state.range(0));
    state.counters["lines"] = double(lines);
    state.counters["per_tag"] = benchmark::Counter(double(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_ImportTagsWithoutProducer(benchmark::State& state)
{
    import_benchmark(state, false);
}
BENCHMARK(BM_ImportTagsWithoutProducer)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportTagsAllRefused(benchmark::State& state)
{
    import_benchmark(state, true);
}
BENCHMARK(BM_ImportTagsAllRefused)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The anchor: the file read and a line formatted for each of its tags.
void BM_AnchorReadFileAndFormatLines(benchmark::State& state)
{
    temp_folder folder;
    const std::string path = folder.write("tags.xml", fake_tags_file(state.range(0)));
    for (auto _ : state) {
        simp_xpath_c file;
        file.load_file(path);
        std::vector<TiXmlElement*> tags;
        file.child_elements("data", tags);
        std::size_t length = 0;
        for (TiXmlElement* tag : tags) {
            int address = 0;
            tag->attribute_int("addr", &address);
            length += format_log_line("%s: iec_104_s.data tag with addr %d does not exists, fake tag has been created",
                                      path.c_str(), address)
                          .size();
        }
        benchmark::DoNotOptimize(length);
    }
    state.counters["tags"] = double(state.range(0));
}
BENCHMARK(BM_AnchorReadFileAndFormatLines)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
