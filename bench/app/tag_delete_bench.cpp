// Deleting a block of tags from a module of 50,000 tags in its grid: the
// Delete command on 100, 1,000 and 10,000 selected rows (aim: 10,000 well under
// a second, and the time growing with the rows, not with rows times tags).
// The anchor runs the same rows one by one as single deletes: each removes
// one tag element (and rebuilds the document's index) and one grid row (and
// lays the grid out again).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <wx/frame.h>

#include "app/doc.h"
#include "app/document_services.h"
#include "app/tag_edit.h"
#include "app/tag_grid.h"
#include "model/placeholder.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "platform/gui_session.h"
#include "support/big_configuration.h"
#include "support/recording_shell.h"

namespace {

constexpr int tags = 50000;
// The block starts here, so rows stay above and below it.
constexpr long first_row = 1000;

struct big_module {
    big_module()
    {
        shell.with_trees = true;
        const char* source = std::getenv("BRIMLET_SOURCE_DIR");
        shell.program_dir = source ? source : BRIMLET_SOURCE;
        if (!xml_platform_initialised())
            xml_platform_init();
        folder.write("m.xml", big_configuration::master_file(101, tags));
        path = folder.write("gateway.conf", "[corlex]\n[corlex.producer_level]\nm=iec_104_m.so;configs/m.xml\n");
        nodes = create_fixed_nodes([this] { shell.insert_tree_item(tree_side::producer, 0, "CONNECTION"); });
        document = std::make_unique<doc_c>();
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
    // The module read afresh and shown in the grid; false when it did not load.
    bool reload()
    {
        grid->show_node(nullptr);
        node = nullptr;
        document->open_document(path);
        for (const auto& [item, entry] : producer_tree().items)
            if (entry && entry->bunch() && entry->bunch()->tag_count() == tags)
                node = entry;
        if (!node)
            return false;
        grid->show_node(node);
        return grid->GetRowCount() == tags;
    }
    temp_folder folder;
    std::string path;
    document_services<recording_shell> shell;
    std::unique_ptr<fixed_nodes> nodes;
    std::unique_ptr<doc_c> document;
    tree_entry_c* node = nullptr;
    wxFrame* frame = nullptr;
    std::unique_ptr<tag_grid_c> grid;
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
