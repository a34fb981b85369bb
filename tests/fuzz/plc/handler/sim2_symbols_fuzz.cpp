// Binary symbol files of any shape through the V2 simulation channel's loader: the reader, the
// sort and the variable memory. Nothing may be read outside the file, the memory a file asks
// for stays bounded, the descriptors come sorted, and every variable reads back what was
// written, bits included.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "plc/handler/PLCComSim.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    (void)!chdir(fuzz_scratch_folder("sim2-fuzz").c_str());
    return InitComponents() == 0;
  }();
  (void)started;
  if (FILE* f = std::fopen("sym.sdb", "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  PlcConfig config;
  config.pszProjectName = PlcStrDup("sym.sdb");
  CPLCComSim channel(&config, nullptr, RTS_INVALID_HANDLE);
  if (channel.LoadSymbols() != 0) {
    if (channel.GetSymbols(nullptr, nullptr) == 0) abort();
    return 0;
  }
  PlcSymbolDesc* symbols = nullptr;
  RTS_UI32 count = 0;
  if (channel.GetSymbols(&symbols, &count) != 0) abort();
  for (RTS_UI32 i = 1; i < count; ++i)
    if (CMUtlStrICmp(symbols[i - 1].pszName, symbols[i].pszName) > 0) abort();
  // One entry per distinct name (equal names share their first descriptor's memory), each
  // written with a value of its own and read back.
  std::vector<char*> names;
  std::vector<const PlcSymbolDesc*> descs;
  std::vector<std::vector<RTS_UI8>> values;
  for (RTS_UI32 i = 0; i < count && names.size() < 64; ++i) {
    if (i > 0 && CMUtlStrICmp(symbols[i - 1].pszName, symbols[i].pszName) == 0) continue;
    if (symbols[i].ulSize > 4096) continue;
    names.push_back(symbols[i].pszName);
    descs.push_back(&symbols[i]);
    RTS_UI8 fill = static_cast<RTS_UI8>(names.size() & 1 ? names.size() : 0);
    values.emplace_back(symbols[i].ulSize ? symbols[i].ulSize : 1, fill);
  }
  std::vector<RTS_UI8*> pointers;
  std::vector<RTS_UI32> sizes;
  for (auto& v : values) {
    pointers.push_back(v.data());
    sizes.push_back(static_cast<RTS_UI32>(v.size()));
  }
  RTS_UI32 n = static_cast<RTS_UI32>(names.size());
  if (n == 0) return 0;
  RTS_I32 result = -1;
  RTS_HANDLE list = channel.DefineVarList(names.data(), n, 0, 0, &result);
  if (list == nullptr || result != 0) abort();
  if (channel.WriteVarList(list, n, pointers.data(), sizes.data()) != 0) abort();
  RTS_UI8** read = nullptr;
  RTS_UI32 got = 0;
  if (channel.ReadVarList(list, &read, &got) != 0 || got != n) abort();
  for (RTS_UI32 i = 0; i < n; ++i) {
    const RTS_UI8* bytes = read[i] + PLC_VALUE_BYTES_OFFSET;
    if (descs[i]->ulSize ? std::memcmp(bytes, values[i].data(), values[i].size()) != 0
                         : bytes[0] != (values[i][0] ? 1 : 0))
      abort();
  }
  channel.DeleteVarList(list, 0);
  return 0;
}
