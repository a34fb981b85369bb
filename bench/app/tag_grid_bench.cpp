// The tag grid on a module of 100,000 tags: selecting it fills the grid (aim:
// under 300 ms), one repaint of the visible area (aim: under 16 ms) and one
// committed edit of a tag name through the in-place edit (aim: under 16 ms). The anchor beside the fill
// reads the same cell texts from the node without a grid.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <wx/frame.h>

#include "app/doc.h"
#include "app/document_services.h"
#include "app/tag_grid.h"
#include "model/placeholder.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "platform/dc.h"
#include "platform/gui_session.h"
#include "support/big_configuration.h"
#include "support/recording_shell.h"

namespace {

constexpr int tags = 100000;

struct big_module {
    big_module()
    {
        shell.with_trees = true;
        const char* source = std::getenv("BRIMLET_SOURCE_DIR");
        shell.program_dir = source ? source : BRIMLET_SOURCE;
        if (!xml_platform_initialised())
            xml_platform_init();
        folder.write("m.xml", big_configuration::master_file(101, tags));
        const std::string path = folder.write("gateway.conf", "[corlex]\n[corlex.producer_level]\n"
                                                              "m=iec_104_m.so;configs/m.xml\n");
        nodes = create_fixed_nodes([this] { shell.insert_tree_item(tree_side::producer, 0, "CONNECTION"); });
        document = std::make_unique<doc_c>();
        document->open_document(path);
        for (const auto& [item, entry] : producer_tree().items)
            if (entry && entry->bunch() && entry->bunch()->tag_count() == tags)
                node = entry;
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1280, 1024));
        grid = std::make_unique<tag_grid_c>(tree_side::producer);
        grid->create_in(frame, 1);
        grid->MoveWindow(0, 0, 1280, 1024);
        grid->OnSize(0, 1280, 1024);
    }
    ~big_module()
    {
        grid.reset();
        frame->Destroy();
        document.reset();
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
        nodes.reset();
    }
    temp_folder folder;
    document_services<recording_shell> shell;
    std::unique_ptr<fixed_nodes> nodes;
    std::unique_ptr<doc_c> document;
    tree_entry_c* node = nullptr;
    wxFrame* frame = nullptr;
    std::unique_ptr<tag_grid_c> grid;
};

big_module* shared()
{
    static std::unique_ptr<big_module> module = [] {
        auto m = std::make_unique<big_module>();
        if (m->node)
            m->grid->show_node(m->node);
        return m;
    }();
    return module.get();
}

void BM_SelectModuleFillsGrid(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    big_module& m = *shared();
    if (!m.node)
        return state.SkipWithError("the module did not load");
    for (auto _ : state)
        m.grid->show_node(m.node);
    state.counters["rows"] = double(m.grid->GetRowCount());
}
BENCHMARK(BM_SelectModuleFillsGrid)->Unit(benchmark::kMillisecond);

void BM_AnchorReadCellTexts(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    big_module& m = *shared();
    if (!m.node)
        return state.SkipWithError("the module did not load");
    tag_prop_bunch_c& bunch = *m.node->bunch();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const auto& prop : bunch.rows)
            for (int column = 0; column < bunch.column_count(); ++column)
                length += bunch.cell_text(*prop, column).size();
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_AnchorReadCellTexts)->Unit(benchmark::kMillisecond);

void BM_RepaintVisibleArea(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    big_module& m = *shared();
    m.grid->SetTopRow(tags / 2);
    CBitmapDC dc(1280, 1024);
    for (auto _ : state)
        m.grid->DrawOffscreen(&dc);
}
BENCHMARK(BM_RepaintVisibleArea)->Unit(benchmark::kMillisecond);

void BM_CommitNameEdit(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    big_module& m = *shared();
    const long row = tags / 2;
    m.grid->SetTopRow(row - 10);
    int n = 0;
    // The grid's own round: the in-place edit opens on the cell, the typed name
    // ends it, the model checks and takes it, the cell is stored and repainted.
    for (auto _ : state) {
        const std::string name = "renamed_" + std::to_string(n++);
        m.grid->StartEditAt(1, row);
        m.grid->FinishEdit(name, FALSE, FALSE, 1, row);
    }
    if (m.grid->QuickGetText(1, row) != "renamed_" + std::to_string(n - 1))
        state.SkipWithError("the edit was refused");
}
BENCHMARK(BM_CommitNameEdit)->Unit(benchmark::kMillisecond);

} // namespace
