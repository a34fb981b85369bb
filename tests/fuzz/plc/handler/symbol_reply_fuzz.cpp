// Controller replies of any shape through the symbol layer: root nodes, browsing with
// continuations, type descriptions, names resolved inside arrays and structures, expanded
// items and mapped addresses. Nothing may be read outside the reply that arrived, and no
// bound, count or continuation of the controller's may drive a loop or allocation without end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_channel.h"

namespace {
class SymbolFuzzChannel : public FuzzChannel {
 public:
  SymbolFuzzChannel(PlcConfig* c, PlcDeviceDesc* d, const uint8_t* data, size_t size, uint8_t options)
      : FuzzChannel(c, d, data, size) {
    m_bDontExpandSimpleTypeArrays = options & 2;
    m_bDontExpandComplexTypeArrays = options & 4;
    m_bClientAddressResolution = options & 8;
  }
  RTS_I32 LoadSymbols() override { return CPLCComBase3::LoadSymbols(); }
  RTS_I32 DeleteSymbols() override { return CPLCComBase3::DeleteSymbols(); }
  RTS_I32 GetSymbols(PlcSymbolDesc** p, RTS_UI32* n) override { return CPLCComBase3::GetSymbols(p, n); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlcConfig config;
  config.bMotorola = size > 0 && data[0] == 0xFF;
  PlcDeviceDesc desc{};
  SymbolFuzzChannel channel(&config, &desc, data, size, size > 1 ? data[1] : 0);
  channel.LoadSymbols();
  PlcSymbolDesc* list = nullptr;
  RTS_UI32 count = 0;
  volatile size_t sink = 0;
  if (channel.GetSymbols(&list, &count) == 0 && list != nullptr) {
    for (RTS_UI32 i = 0; i < count; ++i) {
      sink = sink + std::strlen(list[i].pszName) + std::strlen(list[i].pszType);
      char address[32];
      if (i < 4) channel.GetSymbolAddress(i, address, sizeof address);
    }
    if (count > 0) {
      PlcSymbolDesc* items = nullptr;
      RTS_UI32 n = 0;
      if (channel.ExpandItem(list[0].pszName, &items, &n) == 0) {
        for (RTS_UI32 i = 0; i < n; ++i) sink = sink + std::strlen(items[i].pszName);
        channel.ReleaseExpandedItems(items);
      }
    }
  }
  for (const char* name : {"App.a[3]", "App.a[1,2].x", "App.s.m[0][1]", "App.s.m", "App"}) {
    PlcSymbolDesc one{};
    if (channel.GetSymbol(name, &one) == 0 && one.pszType) sink = sink + std::strlen(one.pszType);
  }
  PlcTypeDesc3* type = nullptr;
  channel.GetTypeDesc(1, 2, &type);
  const char* text = nullptr;
  RTS_UI32 code = 0;
  channel.GetTypeText(1, 3, 26, 4, &text, &code);
  if (text) sink = sink + std::strlen(text);
  channel.DeleteSymbols();
  (void)sink;
  return 0;
}
