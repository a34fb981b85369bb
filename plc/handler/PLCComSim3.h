#pragma once
// The V3 simulation channel: symbols from a "Symbolconfiguration" XML file, variables in one
// block of memory of the channel (reads return what writes stored), trivial connect, login and
// status, and files copied locally.
#include <string>
#include <vector>

#include "plc/handler/PLCComSimBase.h"
#include "plc/handler/PlcSymbolDesc.h"

struct SimVarList3;

class CPLCComSim3 : public CPLCComSimBase {
 public:
  CPLCComSim3(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComSim3() override;

  RTS_I32 CheckProjectIds() override { return 0; }
  RTS_I32 GetProjectName(char* pszBuffer, RTS_I32 lLength) override;
  RTS_I32 LoadSymbols() override;
  RTS_I32 DeleteSymbols() override;
  RTS_I32 GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) override;
  RTS_I32 GetSymbolAddress(RTS_UI32 ulIndex, char* pszBuffer, RTS_I32 lLength) override;
  RTS_I32 AddVarsToVarList(RTS_HANDLE hVarList, char** pszSymbols, RTS_UI32 ulNumOfSymbols,
                           RTS_UI8*** pppValues) override;
  RTS_I32 RemoveVarsFromVarList(RTS_HANDLE hVarList, RTS_UI32* pulIndexList, RTS_UI32 ulNumOfSymbols,
                                RTS_UI8*** pppValues) override;

  // The variable-list operations of the channel interface.
  RTS_HANDLE DefineVarList(char** pszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32 bDataChange, RTS_UI32 ulFlags,
                           RTS_I32* plResult) override;
  RTS_I32 DeleteVarList(RTS_HANDLE hVarList, RTS_I32 bDeleteLocalListOnly) override;
  RTS_I32 SendVarList(RTS_HANDLE hVarList, RTS_HANDLE hEvent, RTS_HANDLE hSem, RTS_I32* pbDone,
                      RTS_I32 bGetChangedValues, RTS_UI32* pulVarFlags) override;
  RTS_I32 ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) override;
  RTS_I32 GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) override;
  RTS_I32 WriteVarList(RTS_HANDLE hVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                       RTS_UI32* pulValueSizes) override;
  RTS_I32 WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues, RTS_UI32* pulValueSizes) override;

  // Bounds on what one symbol file may make the channel build.
  static constexpr RTS_UI32 max_symbols = 1u << 20;
  static constexpr RTS_UI32 max_nesting = 64;
  static constexpr RTS_UI64 max_memory = 256ull << 20;
  static constexpr RTS_UI64 max_file = 64ull << 20;

 private:
  struct Symbol {
    std::string name, type, address;
    RTS_UI32 code = 0, size = 0, offset = 0;
    char access = 'n';
  };
  RTS_I32 BuildSymbols(const char* path, const std::string& xml);
  PlcSymbolDesc* Find(const char* name);
  SimVarList3* Current(RTS_HANDLE hVarList) const;
  bool AddNames(SimVarList3& list, char** names, RTS_UI32 count);
  // Copies the caller's value of one variable into the memory; false when the given size differs.
  bool Store(const PlcSymbolDesc& symbol, const RTS_UI8* value, const RTS_UI32* size);

  RTS_UI32 m_generation = 0;
  RTS_I32 m_dontExpandSimple = 0, m_dontExpandComplex = 0;
  std::vector<Symbol> m_symbols;
  std::vector<PlcSymbolDesc> m_descs;
  std::vector<RTS_UI8> m_memory;
};
