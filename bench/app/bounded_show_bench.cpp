// What the window shows of a large file stays bounded: a consumer module of
// 100,000 consumers of one tag fills its grid (every row names ten consumers
// and counts the rest), and a page whose "Trusted IPs" holds 20 MB is built and
// painted in the Properties pane. Each figure has the file's open time of the
// same run beside it as its anchor, and the bytes of text the grid or the row holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <wx/frame.h>

#include "app/doc.h"
#include "app/document_services.h"
#include "app/properties_wnd.h"
#include "app/tag_grid.h"
#include "model/placeholder.h"
#include "model/prop_row.h"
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

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct many_consumers {
    many_consumers()
    {
        shell.with_trees = true;
        const char* source = std::getenv("BRIMLET_SOURCE_DIR");
        shell.program_dir = source ? source : BRIMLET_SOURCE;
        if (!xml_platform_initialised())
            xml_platform_init();
        folder.write("m.xml", big_configuration::master_file(101, 1));
        folder.write("s.xml", consumer_file());
        const std::string path = folder.write("gateway.conf", "[corlex]\n[corlex.producer_level]\n"
                                                              "m=iec_104_m.so;configs/m.xml\n"
                                                              "[corlex.consumer_level]\n"
                                                              "s=iec_104_s.so;configs/s.xml\n");
        nodes = create_fixed_nodes([this] { shell.insert_tree_item(tree_side::producer, 0, "CONNECTION"); });
        document = std::make_unique<doc_c>();
        const auto start = std::chrono::steady_clock::now();
        document->open_document(path);
        open_ms = ms_since(start);
        for (const auto& [item, entry] : consumer_tree().items)
            if (entry && entry->bunch() && entry->bunch()->tag_count() == consumers)
                node = entry;
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1280, 1024));
        grid = std::make_unique<tag_grid_c>(tree_side::consumer);
        grid->create_in(frame, 1);
        grid->MoveWindow(0, 0, 900, 1024);
        grid->OnSize(0, 900, 1024);
        pane = new CPropertiesWnd(frame);
        pane->SetSize(900, 0, 380, 1024);
        frame->Show();
    }
    ~many_consumers()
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
    CPropertiesWnd* pane = nullptr;
    double open_ms = 0;
    double first_fill_ms = 0;
};

many_consumers* shared()
{
    static std::unique_ptr<many_consumers> m = [] {
        auto made = std::make_unique<many_consumers>();
        // The first fill makes the grid's cells; the figure then shows a fill over them.
        if (made->node) {
            const auto start = std::chrono::steady_clock::now();
            made->grid->show_node(made->node);
            made->first_fill_ms = ms_since(start);
        }
        return made;
    }();
    return m.get();
}

void BM_ShowManyConsumersOfOneTag(benchmark::State& state)
{
    if (!gui_session::start())
        return state.SkipWithError("needs a display (run under xvfb-run)");
    many_consumers& m = *shared();
    if (!m.node)
        return state.SkipWithError("the module did not load");
    for (auto _ : state)
        m.grid->show_node(m.node);
    std::size_t texts = 0;
    for (long row = 0; row < m.grid->GetRowCount(); ++row)
        for (int col = 0; col < m.grid->GetColCount(); ++col)
            texts += m.grid->QuickGetText(col, row).size();
    state.counters["rows"] = double(m.grid->GetRowCount());
    state.counters["text_bytes_per_row"] = double(texts) / double(std::max<long>(m.grid->GetRowCount(), 1));
    state.counters["first_fill_ms"] = m.first_fill_ms;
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
