// What the window shows of a large file stays bounded: a consumer module of
// 100,000 consumers of one tag fills its grid (every row names ten consumers
// and counts the rest; aim: as fast as the plain grid of as many tags, its
// anchor of the same run, first fill and fill again), and a page whose
// "Trusted IPs" holds 20 MB is built and painted in the Properties pane. Each
// figure has the file's open time of the same run beside it, and the bytes of
// text the grid or the row holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/properties_wnd.h"
#include "grid/ug_mem.h"
#include "grid_document.h"
#include "model/prop_row.h"
#include "platform/gui_session.h"
#include "support/big_configuration.h"

namespace {

constexpr int consumers = 100000;
constexpr std::size_t trusted_bytes = 20u << 20;

// A slave whose every tag consumes address 101, its trusted_ip of 20 MB.
std::string consumer_file()
{
    std::string trusted = "10.0.0.1,10.0.0.2;";
    while (trusted.size() < trusted_bytes)
        trusted += trusted;
    trusted.resize(trusted_bytes);
    std::string text = "<iec_104_s>\r\n    <options port=\"2404\" trusted_ip=\"" + trusted + "\" />\r\n    <data>\r\n";
    for (int i = 0; i < consumers; ++i)
        text += "        <tag name=\"c" + std::to_string(i) + "\" addr=\"101\" out_addr=\"" + std::to_string(i + 1) +
                "\" type=\"M_ME_TF_1\" lo_range=\"0\" hi_range=\"0\" scale=\"0\" />\r\n";
    return text + "    </data>\r\n</iec_104_s>\r\n";
}

struct many_consumers : grid_document {
    many_consumers()
        : grid_document({{"m.xml", big_configuration::master_file(101, consumers)}, {"s.xml", consumer_file()}},
                        "[corlex]\n[corlex.producer_level]\nm=iec_104_m.so;configs/m.xml\n"
                        "[corlex.consumer_level]\ns=iec_104_s.so;configs/s.xml\n",
                        tree_side::consumer, 900)
    {
        open_ms = open();
        node = node_with_tags(tree_side::consumer, consumers);
        producer_node = node_with_tags(tree_side::producer, consumers);
        producer_grid = std::make_unique<tag_grid_c>(tree_side::producer);
        producer_grid->create_in(frame, 2);
        producer_grid->MoveWindow(0, 0, 900, 1024);
        producer_grid->OnSize(0, 900, 1024);
        pane = new CPropertiesWnd(frame);
        pane->SetSize(900, 0, 380, 1024);
        frame->Show();
        // The first fill makes the grid's cells; the figure then shows a fill over them.
        // The anchor first: the producer's 100,000 tags, one consumer of the first each.
        if (producer_node)
            anchor_first_fill_ms = fill_ms(*producer_grid, producer_node);
        if (node)
            first_fill_ms = fill_ms(*grid, node);
    }
    ~many_consumers() { producer_grid.reset(); }
    many_consumers(const many_consumers&) = delete;
    many_consumers& operator=(const many_consumers&) = delete;
    static double fill_ms(tag_grid_c& grid, tree_entry_c* node)
    {
        const auto start = std::chrono::steady_clock::now();
        grid.show_node(node);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    tree_entry_c* node = nullptr;
    tree_entry_c* producer_node = nullptr;
    std::unique_ptr<tag_grid_c> producer_grid;
    double anchor_first_fill_ms = 0;
    CPropertiesWnd* pane = nullptr;
    double open_ms = 0;
    double first_fill_ms = 0;
};

many_consumers* shared()
{
    static std::unique_ptr<many_consumers> m = std::make_unique<many_consumers>();
    return m.get();
}

void BM_ShowManyConsumersOfOneTag(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    many_consumers& m = *shared();
    if (!m.node || !m.producer_node)
        return state.SkipWithError("the modules did not load");
    for (auto _ : state)
        m.grid->show_node(m.node);
    // The anchor of the same run: the plain grid of as many tags, filled again.
    constexpr int anchor_fills = 3;
    double anchor_ms = 0;
    for (int n = 0; n < anchor_fills; ++n)
        anchor_ms += many_consumers::fill_ms(*m.producer_grid, m.producer_node);
    std::size_t texts = 0;
    for (long row = 0; row < m.grid->GetRowCount(); ++row)
        for (int col = 0; col < m.grid->GetColCount(); ++col)
            texts += m.grid->QuickGetText(col, row).size();
    state.counters["rows"] = double(m.grid->GetRowCount());
    state.counters["text_bytes_per_row"] = double(texts) / double(std::max<long>(m.grid->GetRowCount(), 1));
    state.counters["first_fill_ms"] = m.first_fill_ms;
    state.counters["anchor_fill_ms"] = anchor_ms / anchor_fills;
    state.counters["anchor_first_fill_ms"] = m.anchor_first_fill_ms;
    if (auto* cells = dynamic_cast<CUGMem*>(m.grid->m_GI->m_defDataSource))
        state.counters["whole_cells"] = double(cells->WholeCells());
    state.counters["anchor_open_ms"] = m.open_ms;
}
BENCHMARK(BM_ShowManyConsumersOfOneTag)->Unit(benchmark::kMillisecond);

void BM_ShowPageOfALongValue(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    many_consumers& m = *shared();
    if (!m.node)
        return state.SkipWithError("the module did not load");
    std::size_t shown = 0;
    for (auto _ : state) {
        // The page as a click on the node builds it, then painted once.
        clear_properties_pane();
        m.pane->clear();
        m.node->fill_properties();
        for (const auto& group : properties_page())
            m.pane->add_group(*group);
        m.pane->grid().Refresh();
        m.pane->grid().Update();
    }
    for (wxPropertyGridIterator it = m.pane->grid().GetIterator(); !it.AtEnd(); ++it)
        shown = std::max(shown, (*it)->GetValueAsString().utf8_string().size());
    state.counters["longest_row_bytes"] = double(shown);
    state.counters["value_bytes"] = double(trusted_bytes);
    state.counters["anchor_open_ms"] = m.open_ms;
}
BENCHMARK(BM_ShowPageOfALongValue)->Unit(benchmark::kMillisecond);

} // namespace
