// Parse and print of a large module file next to expat's raw parse of the
// same bytes, so the two throughputs can be compared in one run.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "model/xml/xml_node.h"

namespace {

constexpr int tag_count = 50000;

// A modbus master file of about 5 MB: one host with 50,000 tag elements.
const std::string& module_file()
{
    // The text is built once, on first use, and shared by all three benchmarks, so generation is
    // never timed.
    static const std::string text = [] {
        std::string out = "<modbus_tcp_m>\r\n    <log level=\"info\" auto_flush=\"1\" flush_interval=\"0\" "
                          "max_files=\"10\" rotation_size=\"1000000\" />\r\n    <hosts>\r\n"
                          "        <host1 ip_address=\"192.168.1.100\" port=\"502\" unit_id=\"1\">\r\n"
                          "            <data>\r\n";
        // Each formatted line, with at most 5-digit numbers, is well under 256 characters, so
        // snprintf never truncates.
        char line[256];
        for (int i = 0; i < tag_count; ++i) {
            // %05d pads the index, giving names such as station_00042_pressure.
            std::snprintf(line, sizeof line,
                          "                <tag addr=\"%d\" name=\"station_%05d_pressure\" type=\"uint16\" "
                          "register=\"%d\" func=\"3\" k=\"1.0\" />\r\n",
                          101 + i, i, 40001 + i);
            out += line;
        }
        out += "            </data>\r\n        </host1>\r\n    </hosts>\r\n</modbus_tcp_m>\r\n";
        return out;
    }();
    return text;
}

void parse_and_print(benchmark::State& state)
{
    const std::string& text = module_file();
    for (auto _ : state) {
        TiXmlDocument document;
        if (!document.parse_memory(text.c_str(), text.size()))
            state.SkipWithError(document.error_text().c_str());
        // file_text prints the whole tree back to text. DoNotOptimize keeps that printing from
        // being dropped.
        std::string out = document.file_text();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// Heap the parsed tree holds, against the file text it came from.
void tree_memory(benchmark::State& state)
{
    const std::string& text = module_file();
    // The figure counts malloc's in-use and mmapped bytes plus TiXmlBase's pool mappings, so
    // memory held outside malloc is included.
    auto in_use = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<double>(info.uordblks + info.hblkhd + TiXmlBase::pool_mapped_bytes());
    };
    for (auto _ : state) {
        const double before = in_use();
        double held = 0;
        {
            TiXmlDocument document;
            if (!document.parse_memory(text.c_str(), text.size()))
                state.SkipWithError(document.error_text().c_str());
            // This is read while the document is still alive. after_close_MB, read after the scope
            // ends, shows what the tree leaves behind.
            held = in_use() - before;
        }
        state.counters["tree_MB"] = held / 1e6;
        // For example, a 5 MB file whose tree holds 20 MB gives 4.
        state.counters["tree_per_file_byte"] = held / static_cast<double>(text.size());
        state.counters["after_close_MB"] = (in_use() - before) / 1e6;
    }
}

void expat_parse(benchmark::State& state)
{
    const std::string& text = module_file();
    for (auto _ : state) {
        // A fresh parser is made each iteration. The captureless lambda converts to expat's
        // handler pointer and counts start tags through the user-data int.
        XML_Parser parser = XML_ParserCreate(nullptr);
        int elements = 0;
        XML_SetUserData(parser, &elements);
        XML_SetStartElementHandler(parser, [](void* data, const XML_Char*, const XML_Char**) {
            ++*static_cast<int*>(data);
        });
        // XML_TRUE marks this single call as the final chunk, so the whole buffer is parsed at
        // once. The roughly 5 MB size fits in int.
        if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK)
            state.SkipWithError("expat could not parse the file");
        benchmark::DoNotOptimize(elements);
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

} // namespace

// Medians of several runs: the machine is shared, single runs scatter.
BENCHMARK(parse_and_print)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
// One iteration is enough, since the figures are memory sizes rather than times.
BENCHMARK(tree_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(expat_parse)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
