#pragma once
// The direct channel: a PLC runtime on this PC, reached through the symbol interface its
// library exports. It serves the project check, the controller state, symbols and variable
// lists; there is no connection, no raw service, no file.
#include <cstddef>

#include "plc/handler/PLCComBase.h"
#include "plc/handler/PlcSymbolDesc.h"

// One symbol as the runtime library hands it out (native layout: pointers are pointer-sized).
struct DirectSymbolRecord {
  const char* pszName;
  const char* pszType;
  RTS_UI32 ulReserved1;
  RTS_UI16 usArea;
  RTS_UI16 usReserved2;
  RTS_UI32 ulOffset;
  RTS_UI32 ulSize;
  char szAccess[2];
  RTS_UI8 abyReserved3[2];
};

// One variable of a library value list: its size and the runtime's buffer for it.
struct DirectValueEntry {
  RTS_UI32 ulSize;
  RTS_UI8* pData;
  RTS_UI32 ulReserved;
};
// A library value list is a 32-bit word followed by the entries, aligned for them.
inline constexpr std::size_t direct_value_entries_offset =
    alignof(DirectValueEntry) > sizeof(RTS_UI32) ? alignof(DirectValueEntry) : sizeof(RTS_UI32);
inline DirectValueEntry* DirectValueEntries(void* pValueList) {
  return reinterpret_cast<DirectValueEntry*>(static_cast<RTS_UI8*>(pValueList) + direct_value_entries_offset);
}

// The calling forms of the library's entry points: plain functions, a handle where a list is meant.
using PF_SYM_GET_ALL_SYMBOLS = RTS_I32 (*)(DirectSymbolRecord** ppSymbols, RTS_UI32* pulNumOfSymbols);
using PF_SYM_DEFINE_VAR_LIST = RTS_HANDLE (*)(char** ppszSymbols, RTS_UI32 ulNumOfSymbols);
using PF_SYM_DELETE_VAR_LIST = void (*)(RTS_HANDLE hList);
using PF_SYM_GET_VALUE_LIST = void* (*)(RTS_HANDLE hList);
using PF_SYM_READ_VAR_LIST = RTS_I32 (*)(RTS_HANDLE hList);
using PF_SYM_WRITE_VAR_LIST = RTS_I32 (*)(RTS_HANDLE hList);
using PF_CTRL_CONTROLLER_STATUS = RTS_I32 (*)();
using PF_GET_IDENTITY = RTS_UI32 (*)();
using PF_SYM_ACCESS = void (*)();

inline constexpr const char direct_library_name[] = "PlcWinNT.dll";

struct DirectVarList;

class CPLCComDirect : public CPLCComBase {
 public:
  CPLCComDirect(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComDirect() override;

  RTS_I32 Open() override;
  RTS_I32 Close() override { return 0; }
  RTS_I32 Login() override { return 0; }
  RTS_I32 Logout() override { return 0; }
  RTS_I32 CheckProjectIds() override;
  RTS_I32 GetProjectName(char*, RTS_I32) override { return PLCCOM_FAILED; }
  RTS_I32 GetPlcStatus(RTS_I32* pPlcStatus) override;
  RTS_I32 LoadSymbols() override { return CheckProjectIds(); }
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
  RTS_I32 SendService(RTS_UI8*, RTS_UI32, RTS_UI8**, RTS_UI32*) override { return PLCCOM_FAILED; }
  RTS_I32 GetPrjInfo(PlcPrjInfo**) override { return PLCCOM_NOT_SUPPORTED; }

  // The most symbols one copy takes from the library, and the largest value one read takes.
  static constexpr RTS_UI32 max_symbols = 1u << 20;
  static constexpr RTS_UI32 max_value_size = 64u << 20;

  enum Entry : int {
    SYM_GET_ALL_SYMBOLS, SYM_DEFINE_VAR_LIST, SYM_DELETE_VAR_LIST, SYM_GET_VALUE_LIST, SYM_READ_VAR_LIST,
    SYM_WRITE_VAR_LIST, CTRL_CONTROLLER_STATUS, CTRL_GET_IDENTITY, SYM_GET_IDENTITY, SYM_ENTER_ACCESS,
    SYM_LEAVE_ACCESS, ENTRY_COUNT
  };
  static const char* const entry_names[ENTRY_COUNT];
  bool HasEntry(Entry e) const { return m_entries[e] != nullptr; }

 private:
  template <typename F>
  F Fn(Entry e) const {
    return reinterpret_cast<F>(m_entries[e]);
  }
  class Access;
  Access Bracket() const;
  void FreeSymbols();
  static void FreeList(DirectVarList* list);

  RTS_HANDLE m_hModule = RTS_INVALID_HANDLE;
  RTS_VOID_FCTPTR m_entries[ENTRY_COUNT] = {};
};
