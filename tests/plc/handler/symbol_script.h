#pragma once
// A V3 channel with its symbol layer switched on, and the scripted application of the
// controller double that the symbol and item tests browse.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ControllerDouble.h"
#include "test_channel.h"

namespace symbolscript {
using plcdouble::SymbolType;
using plcdouble::SymbolVar;

// The symbol layer itself, not the stand-ins the other channel tests use.
class SymbolChannel : public TestChannel {
 public:
  using TestChannel::TestChannel;
  RTS_I32 LoadSymbols() override { return CPLCComBase3::LoadSymbols(); }
  RTS_I32 DeleteSymbols() override { return CPLCComBase3::DeleteSymbols(); }
  RTS_I32 GetSymbols(PlcSymbolDesc** p, RTS_UI32* n) override { return CPLCComBase3::GetSymbols(p, n); }
  void options(bool simple, bool complex, bool dontLoad = false, bool clientAddresses = false) {
    m_bDontExpandSimpleTypeArrays = simple;
    m_bDontExpandComplexTypeArrays = complex;
    m_bDontLoadSymbolsFromPlc = dontLoad;
    m_bClientAddressResolution = clientAddresses;
  }
  void deviceNameInProject(const char* name) { m_pszDeviceNameInProject = CopyText(name); }
  void recallAddresses(bool on) { m_bRecallAddressInformation = on; }
};

constexpr std::uint32_t REAL = 14, INT = 7, BOOL = 0, DINT = 8;

inline SymbolType scalar(std::uint32_t cls, std::uint32_t size) { return SymbolType{cls, size, size, 0, 0, {}, {}, -1}; }
inline SymbolType array(std::uint32_t element, std::uint16_t dims, std::vector<std::int32_t> b, std::uint32_t size = 0) {
  SymbolType t{26, size, size, element, dims, {}, {}, -1};
  for (std::size_t i = 0; i < b.size() && i < 6; ++i) t.bounds[i] = b[i];
  return t;
}
inline SymbolType structure(std::vector<SymbolVar> elements, std::uint32_t size = 8) {
  return SymbolType{28, size, size, 0, 0, {}, std::move(elements), -1};
}
inline SymbolVar var(std::string name, std::uint32_t cls, std::uint32_t size, std::uint32_t iface, std::uint32_t node,
              std::uint32_t access = 3) {
  SymbolVar v;
  v.name = std::move(name);
  v.typeClass = cls;
  v.size = size;
  v.iface = iface;
  v.node = node;
  v.access = access;
  return v;
}

// An application "App" (interface 1) with scalars, an array, a two-dimensional array of
// structures, a structure with an array and a nested structure; a library "Lib" (interface 2)
// whose node 20 is another structure than App's node 20.
inline void script(plcdouble::SymbolModel& s) {
  s.roots = {{"App", 1}, {"Lib", 2}};
  s.nodes["App"] = {{"GVL"}, {}};
  s.nodes["App.GVL"] = {{},
                        {var("counter", DINT, 4, 1, 8, 1), var("flag", BOOL, 1, 1, 0, 2),
                         var("temps", 26, 12, 1, 10), var("grid", 26, 24, 1, 11), var("motor", 28, 16, 1, 21)}};
  s.nodes["Lib"] = {{}, {var("q", 28, 1, 2, 20)}};
  s.types[{1, 7}] = scalar(INT, 2);
  s.types[{1, 14}] = scalar(REAL, 4);
  s.types[{1, 10}] = array(14, 1, {1, 3}, 12);
  s.types[{1, 11}] = array(20, 2, {2, 4, 0, 1}, 24);
  s.types[{1, 12}] = array(7, 1, {0, 1}, 4);
  s.types[{1, 20}] = structure({var("x", INT, 2, 1, 7), var("y", INT, 2, 1, 7)}, 4);
  s.types[{1, 21}] = structure({var("speed", REAL, 4, 1, 14), var("pos", 26, 4, 1, 12), var("home", 28, 4, 1, 20)}, 16);
  s.types[{2, 20}] = structure({var("a", BOOL, 1, 2, 0)}, 1);
}

}  // namespace symbolscript
