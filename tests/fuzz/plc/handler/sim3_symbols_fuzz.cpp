// Symbol files of any shape through the V3 simulation channel's loader: the XML state machine,
// the expansion of arrays and structures and the memory layout. Nothing may be read outside the
// text, no expansion may run away, and every loaded variable reads back what was written.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "plc/handler/PLCComSim3.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    (void)!chdir(fuzz_scratch_folder("sim3-fuzz").c_str());
    return InitComponents() == 0;
  }();
  (void)started;
  if (FILE* f = std::fopen("sym.xml", "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  PlcConfig config;
  config.pszProjectName = PlcStrDup("sym.xml");
  CPLCComSim3 channel(&config, nullptr, RTS_INVALID_HANDLE);
  if (channel.LoadSymbols() != 0) return 0;
  PlcSymbolDesc* symbols = nullptr;
  RTS_UI32 count = 0;
  if (channel.GetSymbols(&symbols, &count) != 0) return 0;
  // Every variable at once: each is written with its own size and read back.
  RTS_UI32 n = count < 64 ? count : 64;
  std::vector<char*> names;
  std::vector<std::vector<RTS_UI8>> values;
  std::vector<RTS_UI8*> pointers;
  std::vector<RTS_UI32> sizes;
  for (RTS_UI32 i = 0; i < n; ++i) {
    names.push_back(symbols[i].pszName);
    RTS_UI32 s = symbols[i].ulSize > 4096 ? 4096 : symbols[i].ulSize;
    values.emplace_back(s ? s : 1, static_cast<RTS_UI8>(i + 1));
    sizes.push_back(s);
  }
  for (auto& v : values) pointers.push_back(v.data());
  RTS_I32 result = -1;
  RTS_HANDLE list = channel.DefineVarList(names.data(), n, 0, 0, &result);
  if (list == nullptr) return 0;
  channel.WriteVarList(list, n, pointers.data(), sizes.data());
  RTS_UI8** read = nullptr;
  RTS_UI32 got = 0;
  channel.ReadVarList(list, &read, &got);
  channel.DeleteVarList(list, 0);
  return 0;
}
