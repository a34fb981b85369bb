// Deleting a block of tags from a module of 50,000 tags in its grid: the
// Delete command on 100, 1,000 and 10,000 selected rows (aim: 10,000 well under
// a second, and the time growing with the rows, not with rows times tags).
// The anchor runs the same rows one by one as single deletes: each removes
// one tag element (and rebuilds the document's index) and one grid row (and
// lays the grid out again).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/tag_edit.h"
#include "grid_document.h"
#include "platform/gui_session.h"
#include "support/big_configuration.h"

namespace {

constexpr int tags = 50000;
// The block starts here, so rows stay above and below it.
constexpr long first_row = 1000;

struct big_module : grid_document {
    big_module()
        : grid_document({{"m.xml", big_configuration::master_file(101, tags)}},
                        "[corlex]\n[corlex.producer_level]\nm=iec_104_m.so;configs/m.xml\n", tree_side::producer)
    {
    }
    // The module read afresh and shown in the grid; false when it did not load.
    bool reload()
    {
        grid->show_node(nullptr);
        node = nullptr;
        open();
        node = node_with_tags(tree_side::producer, tags);
        if (!node)
            return false;
        grid->show_node(node);
        return grid->GetRowCount() == tags;
    }
    tree_entry_c* node = nullptr;
};

big_module* shared()
{
    static std::unique_ptr<big_module> module = std::make_unique<big_module>();
    return module.get();
}

// Runs remove on a freshly loaded module each iteration; only remove is timed.
template <typename Remove>
void run_block_delete(benchmark::State& state, Remove remove)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    big_module& m = *shared();
    const long rows = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        const bool loaded = m.reload();
        state.ResumeTiming();
        if (!loaded)
            return state.SkipWithError("the module did not load");
        remove(m, rows);
        state.PauseTiming();
        const bool all_gone = m.grid->GetRowCount() == tags - rows && m.node->bunch()->tag_count() == tags - rows;
        state.ResumeTiming();
        if (!all_gone) {
            static std::string why;
            why = "not every row went: grid " + std::to_string(m.grid->GetRowCount()) + ", node " +
                  std::to_string(m.node->bunch()->tag_count()) + ", questions " + std::to_string(m.shell.questions.size());
            return state.SkipWithError(why.c_str());
        }
    }
    state.counters["rows"] = double(rows);
    state.counters["per_row"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

// The Delete command on a selected block, as the key runs it.
void BM_DeleteBlock(benchmark::State& state)
{
    run_block_delete(state, [](big_module& m, long rows) {
        // As a click on the block's first row and a Shift+click on its last select it.
        m.grid->GotoCell(1, first_row);
        m.grid->SelectRange(1, first_row, 1, first_row + rows - 1);
        m.shell.yes_no_answers = {true};
        m.grid->delete_selected_tags();
    });
}
BENCHMARK(BM_DeleteBlock)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: the same block as single deletes, one after the other.
void BM_AnchorDeleteRowByRow(benchmark::State& state)
{
    run_block_delete(state, [](big_module& m, long rows) {
        for (long n = 0; n < rows; ++n)
            if (delete_tag_row(*m.node, static_cast<int>(first_row)))
                m.grid->DeleteRow(first_row);
    });
}
BENCHMARK(BM_AnchorDeleteRowByRow)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
