// Loading a generated 1 MB device description (many modules and parameter texts).
// Target: under 20 ms per load.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gsd/gsd_device.h"

namespace {

// Blocks are appended after the fixed header until the text reaches target_size. The size is
// checked only before each block, so the result overshoots by less than one block.
std::string generated_description(std::size_t target_size) {
  std::string text =
      "#Profibus_DP\nGSD_Revision = 5\nVendor_Name = \"Bench\"\nModel_Name = \"Generated\"\n"
      "Ident_Number = 0x1234\n9.6_supp = 1\n12M_supp = 1\nMaxTsdr_12M = 800\nModular_Station = 1\n"
      "Max_Module = 64\nSlave_Family = 3@TdF@Bench\nUser_Prm_Data = 0x00,0x0A,0x00\n";
  for (int block = 0; text.size() < target_size; ++block) {
    const std::string n = std::to_string(block);
    text += "PrmText = " + n + "\n";
    for (int value = 0; value < 8; ++value)
      text += "Text(" + std::to_string(value) + ") = \"Setting " + std::to_string(value) + " of block " + n + "\"\n";
    text += "EndPrmText\n";
    // block % 90 + 10 lies in 10..99, so two decimal digits always follow "0x". For example, block
    // 95 gives 15, written as 0x15.
    text += "Module = \"Module " + n + " 8 DI\" 0x10,0x20,0x" + std::to_string(block % 90 + 10) + " " + n + "\n";
    text += "Info_Text = \"Eight digital inputs, variant " + n + "\"\n";
    text += "Ext_Module_Prm_Data_Len = 4\nExt_User_Prm_Data_Const(0) = 0x01,0x02,0x03,0x04\n";
    text += "Ext_User_Prm_Data_Ref(1) = " + n + "\nChannel_Diag(16) = \"Short circuit\" ; channel\n";
    text += "Data_Area_Beg\nArea_Name = \"Inputs\"\nLength = 2\nConsistency = 1\nData_Type = 5\nData_Area_End\n";
    text += "EndModule\n";
  }
  return text;
}

void BM_GsdLoadOneMegabyte(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "brimlet_gsd_bench.gsd";
  const std::string text = generated_description(1024 * 1024);
  // The file is written once. Every iteration loads the same file from disk, so only load is
  // timed.
  std::ofstream(path, std::ios::binary) << text;
  // One device object is reused for all loads. The counters below show the last load's modules and
  // errors.
  gsd_device device;
  for (auto _ : state) {
    device.load(path.c_str());
    // DoNotOptimize on the modules' data keeps the load's result observable, so the call cannot be
    // dropped.
    benchmark::DoNotOptimize(device.modules.data());
  }
  state.counters["modules"] = static_cast<double>(device.modules.size());
  state.counters["errors"] = static_cast<double>(device.errors.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_GsdLoadOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
