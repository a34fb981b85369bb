// The tag grid on a module of 100,000 tags: selecting it fills the grid (aim:
// under 300 ms), one repaint of the visible area (aim: under 16 ms) and one
// committed edit of a tag name through the in-place edit (aim: under 16 ms). The anchor beside the fill
// reads the same cell texts from the node without a grid.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "grid_document.h"
#include "platform/dc.h"
#include "platform/gui_session.h"
#include "support/big_configuration.h"

namespace {

constexpr int tags = 100000;

struct big_module : grid_document {
    big_module()
        : grid_document({{"m.xml", big_configuration::master_file(101, tags)}},
                        "[corlex]\n[corlex.producer_level]\nm=iec_104_m.so;configs/m.xml\n", tree_side::producer)
    {
        open();
        node = node_with_tags(tree_side::producer, tags);
    }
    tree_entry_c* node = nullptr;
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
