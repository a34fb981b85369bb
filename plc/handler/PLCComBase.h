/*
 * Declares what every channel is built on: the result and status codes, the trace classes, the
 * scan callback type and the class CPLCComBase. Its virtual operations are the whole channel
 * interface. Open, Close, Login, Logout, CheckProjectIds, GetProjectName, LoadSymbols,
 * DeleteSymbols, GetSymbols and SendService are pure, so each channel supplies them; the others
 * have answers in the base. The protected members hold the copied configuration, the logger and
 * its filter, the byte-order flags that the swap helpers compare, and the type table.
 */
#pragma once
// The abstract base of every channel the handler drives: the operations in their fixed order
// with the base's answers, the members copied from the configuration, the trace log, byte
// order towards the controller, the type-name table and the records handed out.
#include <cstdarg>

#include "plc/handler/PlcConfig.h"
#include "plc/handler/PlcDirList.h"
#include "plc/handler/PlcTypeTable.h"
#include "plc/runtime/rts_types.h"

// Channel results.
enum : RTS_I32 {
  // 0 is success and negative values are failures. The base's operations either return these codes
  // or put them into *plResult.
  PLCCOM_OK = 0, PLCCOM_FAILED = -1, PLCCOM_NOT_SUPPORTED = -2, PLCCOM_FILE_OPEN = -401, PLCCOM_BUFFER_SIZE = -402,
  PLCCOM_PROJECT_CHANGED = -513, PLCCOM_NO_PROGRAM = -515, PLCCOM_INVALID_PARAMETER = -517,
  PLCCOM_NO_MEMORY = -518, PLCCOM_APPLICATION_LIST = -521, PLCCOM_RETAIN_MISMATCH = -524,
  PLCCOM_APPLICATION_CODE_25 = -525, PLCCOM_DUPLICATE_PLC_NAME = -526, PLCCOM_ECHO_LENGTH = -527,
  PLCCOM_RENAME_FAILED = -530, PLCCOM_NODE_NAME_CHARS = -531, PLCCOM_NODE_NAME_REFUSED = -532,
};

// GetInitStatus returns one of these. A channel starts as PLCCOMSTATUS_NOT_INITIALIZED.
enum PLCCOMSTATUS : RTS_I32 {
  PLCCOMSTATUS_READY = 0, PLCCOMSTATUS_NOT_INITIALIZED = 1, PLCCOMSTATUS_NO_DLL_FOUND = 2,
  PLCCOMSTATUS_NOT_SUPPORTED = 3,
};

// Trace classes of the channels.
inline constexpr RTS_UI32 PLCLOG_INFO = 1, PLCLOG_ERROR = 4, PLCLOG_DETAILS = 16, PLCLOG_TRACE = 64;
// The component id that PlcTraceV passes to LogAdd with every entry.
inline constexpr RTS_UI32 PLCLOG_CMPID = 0x2A;
// The most a trace entry's format may take, zero included. PlcTraceV cuts the caller's format to
// fit and expands into a text four times this size.
inline constexpr RTS_UI32 PLCLOG_FORMAT_SIZE = 256;

struct PlcSymbolDesc;   // the symbol services bring it
struct PlcDeviceInfo;   // the V3 session fills it
struct PlcNodeInfo;     // a scan answer
using PF_PLC_FOUND = void (*)(void* user, PlcNodeInfo* node);

// Adds one trace entry "[name]: " + the caller's text (the text alone without a name); the
// caller's format is cut to what a 256-byte entry format leaves. The name is never a format.
void PlcTraceV(RTS_HANDLE hLogger, RTS_UI32 ulClass, RTS_I32 ulError, const char* pszPlcName, const char* pszFormat,
               va_list args) __attribute__((format(printf, 5, 0)));

// Not copyable: the object owns the texts and records its destructor frees, and a copy would free
// them a second time.
class CPLCComBase {
 public:
  // Either pointer may be null; the members then keep the defaults declared below.
  CPLCComBase(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  virtual ~CPLCComBase();
  CPLCComBase(const CPLCComBase&) = delete;
  CPLCComBase& operator=(const CPLCComBase&) = delete;

  virtual RTS_I32 GetInitStatus();
  virtual RTS_I32 ScanNetwork(void* pUser, PF_PLC_FOUND pfFound);
  virtual RTS_I32 SetConfigInteractive(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc);
  virtual RTS_I32 SetLogHandle(RTS_HANDLE hLogger);
  virtual RTS_I32 SetLogging(RTS_I32 bLogToFile, RTS_UI32 ulLogFilter);
  // Checked by the compiler as a printf call. The format is argument 4 because the hidden this
  // counts as argument 1.
  virtual RTS_I32 Log(RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, ...)
      __attribute__((format(printf, 4, 5)));
  // Pure: every channel supplies its own way to connect, log in and out, and disconnect.
  virtual RTS_I32 Open() = 0;
  virtual RTS_I32 Close() = 0;
  virtual RTS_I32 Login() = 0;
  virtual RTS_I32 Logout() = 0;
  virtual RTS_I32 CheckConnectResult();
  virtual RTS_I32 SetProjectName(const char* pszProjectName);
  virtual RTS_I32 CheckProjectIds() = 0;
  virtual RTS_I32 CheckConnection();
  virtual RTS_UI32 GetProjectId();
  virtual RTS_I32 GetProjectName(char* pszBuffer, RTS_I32 lLength) = 0;
  virtual RTS_I32 GetPlcStatus(RTS_I32* pPlcStatus);
  virtual RTS_I32 SetPlcStatus(RTS_I32 PlcStatus);
  virtual RTS_I32 ResetPlc(RTS_I32 ResetCommand);
  virtual RTS_I32 GetApplicationList(char*** pppszApplications, RTS_UI32* pulNumOfApplications);
  virtual RTS_I32 GetApplicationStatus(RTS_I32* pAppStatus, const char* pszApplication);
  virtual RTS_I32 SetApplicationStatus(RTS_I32 AppStatus, const char* pszApplication);
  virtual RTS_I32 ResetApplication(RTS_I32 ResetCommand, const char* pszApplication);
  virtual RTS_I32 LoadSymbols() = 0;
  virtual RTS_I32 LoadSymbolsOffline();
  virtual RTS_I32 DeleteSymbols() = 0;
  virtual RTS_I32 GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) = 0;
  virtual RTS_I32 GetSymbolAddress(RTS_UI32 ulIndex, char* pszBuffer, RTS_I32 lLength);
  virtual RTS_I32 GetSymbol(const char* pszName, PlcSymbolDesc* pSymbolDesc);
  virtual RTS_I32 ExpandItem(const char* pszName, PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols);
  virtual RTS_I32 ReleaseExpandedItems(PlcSymbolDesc* pSymbolList);
  // The variable-list operations that no channel of the base offers; the others join with the
  // list services.
  virtual RTS_HANDLE DefineVarList(char** pszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32 bDataChange, RTS_UI32 ulFlags,
                                   RTS_I32* plResult);
  virtual RTS_I32 DeleteVarList(RTS_HANDLE hVarList, RTS_I32 bDeleteLocalListOnly);
  virtual RTS_I32 SendVarList(RTS_HANDLE hVarList, RTS_HANDLE hEvent, RTS_HANDLE hSem, RTS_I32* pbDone,
                              RTS_I32 bGetChangedValues, RTS_UI32* pulVarFlags);
  virtual RTS_I32 ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues);
  virtual RTS_I32 GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues);
  virtual RTS_I32 WriteVarList(RTS_HANDLE hVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                               RTS_UI32* pulValueSizes);
  virtual RTS_I32 WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues, RTS_UI32* pulValueSizes);
  virtual RTS_I32 AddVarsToVarList(RTS_HANDLE hVarList, char** pszSymbols, RTS_UI32 ulNumOfSymbols,
                                   RTS_UI8*** pppValues);
  virtual RTS_I32 RemoveVarsFromVarList(RTS_HANDLE hVarList, RTS_UI32* pulIndexList, RTS_UI32 ulNumOfSymbols,
                                        RTS_UI8*** pppValues);
  virtual RTS_I32 GetValueSizes(RTS_HANDLE hVarList, RTS_UI32* pulSizes, RTS_UI32 count, RTS_UI32 start);
  virtual RTS_I32 GetChangedValues(RTS_HANDLE hVarList, RTS_UI32* pulVarFlags, RTS_UI8*** pppValues,
                                   RTS_UI32* pulNumOfValues, RTS_UI32** ppulChangedIndexes,
                                   RTS_UI32* pulNumOfChanged);
  // The channel's own transport for one raw service: the request and its length go in, the reply
  // pointer and its length come out.
  virtual RTS_I32 SendService(RTS_UI8* pbyRequest, RTS_UI32 ulRequestLen, RTS_UI8** ppbyReply,
                              RTS_UI32* pulReplyLen) = 0;
  virtual RTS_I32 SetMotorola(RTS_I32 bMotorola);
  virtual RTS_I32 SetTimeout(RTS_UI32 ulTimeout);
  virtual RTS_UI32 GetTimeout();
  virtual RTS_UI32 GetNumTries();
  virtual RTS_HANDLE GetChannelHandle();
  virtual RTS_I32 UploadFile(const char* pszPlc, const char* pszHost, RTS_I32* plResult);
  virtual RTS_I32 DownloadFile(const char* pszHost, const char* pszPlc, RTS_I32* plResult);
  virtual RTS_I32 FileRename(const char* pszOldFile, const char* pszNewFile, RTS_I32* plResult);
  virtual RTS_I32 FileDelete(const char* pszFile, RTS_I32* plResult);
  // Like the base's other directory and boot services, this answers through plResult, and the call
  // returns 0.
  virtual RTS_I32 CreateDirectory(const char* pszDir, RTS_I32* plResult);
  virtual RTS_I32 RenameDirectory(const char* pszOldDir, const char* pszNewDir, RTS_I32* plResult);
  virtual RTS_I32 DeleteDirectory(const char* pszDir, RTS_I32* plResult);
  virtual RTS_I32 ReadDirectory(PlcDirList** ppDirList, const char* pszBaseDir, RTS_I32* plResult);
  virtual RTS_I32 ReloadBootproject(RTS_I32* plResult);
  virtual RTS_I32 BootAppRegister(const char* pszApplication, RTS_I32* plResult);
  virtual RTS_I32 BootAppReload(const char* pszApplication, RTS_I32* plResult);
  virtual RTS_I32 RetainSave(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                             RTS_I32* plResult);
  virtual RTS_I32 RetainRestore(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                                RTS_I32* plResult);
  virtual RTS_I32 SendPlcEcho(RTS_UI32* pulSendDataLen, RTS_UI32* pulReceiveDataLen, RTS_I32* plResult);
  virtual RTS_I32 Reserved(void* p1, void* p2, void* p3, RTS_I32* plResult);
  virtual RTS_I32 GetPrjInfo(PlcPrjInfo** ppPrjInfo);
  virtual RTS_I32 GetAppInfo(const char* pszApplication, PlcPrjInfo** ppPrjInfo, PlcAppInfo** ppAppInfo);
  virtual RTS_UI32 GetSessionId();
  virtual RTS_I32 GetDeviceInfo(PlcDeviceInfo** ppDeviceInfo);
  virtual RTS_I32 RenamePlc(const RTS_WCHAR* pwszNodeName);

  // Byte order towards the controller.
  RTS_I32 SwapBytes(void* p, RTS_UI32 n) const;
  // SwapBytes and SwapArray return -1 when nothing was swapped. Swap16 and Swap32 return the value
  // unchanged in that case.
  RTS_I32 SwapArray(void* p, RTS_UI32 size, RTS_UI32 count) const;
  RTS_UI16 Swap16(RTS_UI16 v) const;
  RTS_UI32 Swap32(RTS_UI32 v) const;
  // Cursor helpers: each copies n bytes, moves the cursor by n and returns n, with no bounds
  // check.
  static RTS_UI32 PutBytes(RTS_UI8** cursor, const void* source, RTS_UI32 n);
  static RTS_UI32 GetBytes(void* target, const RTS_UI8** cursor, RTS_UI32 n);
  static RTS_I32 IsPlainText(const char* text, RTS_UI32 n);
  // Recurses once for an ARRAY name, with the element type's name and the same ulSize.
  RTS_UI32 TypeCodeFromName(const char* pszType, RTS_UI32 ulSize) const;
  // Read-only access to the table that the constructor fills.
  const CPlcHashTable& TypeTable() const { return m_TypeTable; }

 protected:
  // Takes a va_list, so Log and derived channels can forward their own arguments. Its format is
  // argument 4.
  RTS_I32 LogV(RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, va_list args)
      __attribute__((format(printf, 4, 0)));
  static char* CopyText(const char* text);  // with its zero, also when empty

  // -1 until a configuration gives its id.
  RTS_I32 m_lId = -1;
  char* m_pszProjectName = nullptr;
  char* m_pszSymbolFilePath = nullptr;
  char* m_pszDllDirectory = nullptr;
  // Stays invalid in the base; GetChannelHandle returns it as it is.
  RTS_HANDLE m_hChannel = RTS_INVALID_HANDLE;
  // Used when no configuration is given: 10000 and 3 tries. SetTimeout changes the first later.
  RTS_UI32 m_ulTimeout = 10000;
  RTS_UI32 m_ulNumTries = 3;
  // 0 until the configuration sets it. CPLCComBase3 uses it as the size of its service writer and
  // as the reply capacity.
  RTS_UI32 m_ulBufferSize = 0;
  // The controller's byte order and this side's. Every swap helper compares the two and swaps only
  // when they differ.
  RTS_I32 m_bMotorola = 0;
  RTS_I32 m_bLocalMotorola = 0;
  RTS_I32 m_bPreCheckIdentity = 1;
  // GetInitStatus reports this value.
  RTS_I32 m_InitStatus = PLCCOMSTATUS_NOT_INITIALIZED;
  // With 0, no entry passes LogV's class check, so a channel built without configuration logs
  // nothing.
  RTS_UI32 m_ulLogFilter = 0;
  RTS_HANDLE m_hLogger;
  RTS_I32 m_bLogToFile = 0;
  // Filled by PlcFillTypeTable in the constructor and cleared in the destructor. TypeCodeFromName
  // looks names up here.
  CPlcHashTable m_TypeTable;
  // GetProjectId returns this.
  RTS_UI32 m_ulProjectId = 0;
  RTS_UI32 m_ulNumOfSymbols = 0;
  // The records that the symbol and info services hand out. The destructor releases m_pPrjInfo and
  // m_pAppInfo.
  PlcSymbolDesc* m_pSymbols = nullptr;
  PlcPrjInfo* m_pPrjInfo = nullptr;
  PlcAppInfo* m_pAppInfo = nullptr;
  // Copied from the configuration's name. PlcTraceV puts it at the head of each trace entry.
  char* m_pszPlcName = nullptr;
};
