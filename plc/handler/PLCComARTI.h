#pragma once
// The V2 channel over the older controller access: the handler's device description becomes an
// ARTI driver description, one symbolic channel is opened, and every channel operation maps onto
// the symbolic call of the same role; raw services go through three ARTI functions. The functions
// are bound by name from the running program, which exports them.
#include <deque>
#include <string>
#include <vector>

#include "plc/arti/ARTIInterface.h"
#include "plc/arti/ARTIParams.h"
#include "plc/arti/SymARTI.h"
#include "plc/handler/PLCComBase.h"
#include "plc/handler/PlcSymbolDesc.h"

// The functions the channel calls, bound by BindFunctions.
#define PLCCOMARTI_FUNCTIONS(X)                                                                                   \
  X(SymARTIOpenChannelLogged) X(SymARTICloseChannel) X(SymARTILogin) X(SymARTILoginResultEx) X(SymARTILogout)   \
  X(SymARTILogoutResult) X(SymARTIGetPLCState) X(SymARTIGetPLCStateResult) X(SymARTISetCommBufferSize)         \
  X(SymARTISetIdentityCheck) X(SymARTISetSymbolFilePath) X(SymARTISetSpecialMode) X(SymARTIGetLastError)       \
  X(SymARTILoadSymbolsEx) X(SymARTILoadSymbolsOfflineEx) X(SymARTIGetSymbols) X(SymARTIGetSymbolsOffline)      \
  X(SymARTIDeleteSymbols) X(SymARTIDeleteSymbolsOffline) X(SymARTIGetSDBProjectID) X(SymARTIGetState)          \
  X(SymARTIDefineVarList) X(SymARTIDeleteVarList) X(SymARTISendVarList) X(SymARTIUpdateVarListBlocks)          \
  X(SymARTIUpdateVarList) X(SymARTIGetValues) X(SymARTIWriteVarListMP) X(SymARTIWriteVarsMP)                   \
  X(ARTISetCommTimeout) X(ARTISendData) X(ARTIGetReplySize) X(ARTIGetMessage)

class CPLCComARTI : public CPLCComBase {
 public:
  CPLCComARTI(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComARTI() override;

  RTS_I32 Open() override;
  RTS_I32 Close() override;
  RTS_I32 Login() override;
  RTS_I32 Logout() override;
  RTS_I32 CheckProjectIds() override;
  RTS_I32 CheckConnection() override;
  RTS_I32 GetProjectName(char* pszBuffer, RTS_I32 lLength) override;
  RTS_I32 GetPlcStatus(RTS_I32* pPlcStatus) override;
  RTS_I32 LoadSymbols() override;
  RTS_I32 LoadSymbolsOffline() override;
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
  // Sends request bytes as one service and hands back its reply: into *ppbyReply when it holds
  // a buffer of *pulReplyLen bytes (never past them), else into a new[] buffer the caller frees.
  RTS_I32 SendService(RTS_UI8* pbyRequest, RTS_UI32 ulRequestLen, RTS_UI8** ppbyReply,
                      RTS_UI32* pulReplyLen) override;
  virtual RTS_I32 BindFunctions();
  virtual RTS_UI32 GetRequestFlags();

  // What the device description became, for the callers that check it.
  const ARTIDriverDesc& DriverDescription() const { return m_Driver; }

 protected:
  // False when a parameter is too long for its field (refused, with a line naming it).
  bool FillDriverDescription(const PlcDeviceDesc* d);
  void FreeDriverDescription();
  // The error lines of a failed write; the channel's last error.
  RTS_I32 WriteFailed(const char* op, const char* target, const void* what, RTS_UI32 count, RTS_UI8** ppValues,
                      RTS_UI32* pulValueSizes, const char* call);

  ARTIDriverDesc m_Driver{};
  RTS_UI32 m_ulFlags = 1;
  char* m_pszSymbolFile = nullptr;
  RTS_UI16 m_usHwType = 0;
  RTS_UI16 m_usHwVersion = 0;
  RTS_I32 m_bDirectAddressesOnly = 0;
  RTS_I32 m_bSymbolsLoaded = 0;
  SYMARTI_HANDLE m_hOfflineSymbols = nullptr;

 private:
  // The converted descriptors own their texts: the symbolic layer drops its own with the channel.
  std::vector<PlcSymbolDesc> m_Descs;
  std::deque<std::string> m_DescTexts;
  std::vector<ARTIDeviceParam> m_NamedParams;
  std::vector<ARTIParamValue> m_NamedValues;
  std::deque<std::string> m_NamedTexts;

#define PLCCOMARTI_POINTER(name) decltype(&::name) m_pf##name = nullptr;
  PLCCOMARTI_FUNCTIONS(PLCCOMARTI_POINTER)
#undef PLCCOMARTI_POINTER
};
