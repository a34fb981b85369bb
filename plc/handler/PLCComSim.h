#pragma once
// The V2 simulation channel: symbols from a binary symbol file, every variable in zeroed
// memory of its own (reads return what writes stored), trivial connect, login and status,
// and files copied locally.
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "plc/handler/PLCComSimBase.h"
#include "plc/handler/PlcSymbolDesc.h"

struct SimVarList;

// The symbols one file gave: the descriptors point into `texts`, which keeps its elements in
// place as it grows and when the table is moved.
struct SimSymbolTable {
  RTS_UI32 projectId = 0;
  std::vector<PlcSymbolDesc> descs;
  std::deque<std::string> texts;
};

class CPLCComSim : public CPLCComSimBase {
 public:
  CPLCComSim(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComSim() override;

  RTS_I32 CheckProjectIds() override { return m_loaded ? 0 : PLCCOM_NO_PROGRAM; }
  RTS_I32 GetProjectName(char* pszBuffer, RTS_I32 lLength) override;
  RTS_I32 LoadSymbols() override;
  RTS_I32 DeleteSymbols() override;
  RTS_I32 GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) override;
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

  // 1 when the image is a symbol file; the descriptors come in file order, and the highest
  // memory area of any variable is given back.
  virtual RTS_I32 ParseBinarySymFile(const RTS_UI8* pData, RTS_SIZE ulSize, SimSymbolTable* pSymbols,
                                     RTS_UI16* pusMaxArea);
  // Case-insensitive by name; equal names keep their order. 0 for a null array or a negative count.
  virtual RTS_I32 SortSymbolList(PlcSymbolDesc* pSymbols, RTS_I32 lCount);

  // Bounds on what one symbol file may make the channel read and allocate.
  static constexpr RTS_UI64 max_file = 64ull << 20;
  static constexpr RTS_UI64 max_memory = 256ull << 20;

 private:
  struct FreeMemory {
    void operator()(RTS_UI8* p) const { std::free(p); }
  };
  using Memory = std::unique_ptr<RTS_UI8, FreeMemory>;

  RTS_I32 BuildSymbols(const std::string& path, const std::vector<RTS_UI8>& image);
  SimVarList* Current(RTS_HANDLE hVarList) const;
  RTS_I32 Find(const char* name) const;

  bool m_loaded = false;
  RTS_UI32 m_generation = 0;  // counts symbol tables: a list of an older one is refused
  RTS_UI32 m_ulAreas = 0;
  SimSymbolTable m_table;
  std::vector<Memory> m_memory;  // one buffer per descriptor
};
