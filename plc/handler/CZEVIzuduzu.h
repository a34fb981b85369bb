#pragma once
// The handler object through which the program talks to one controller: its own copy of the
// configuration, the channel chosen by the interface type, the state with its notification,
// the worker tasks (reconnect, keep-alive, asynchronous services), the online access that
// serialises every channel call, the network scan and an optional trace log.
//
// Lock order: m_hsemConnect → m_hsemReconnectThread → m_hsemOnlineAccess → m_hsemAsyncQueue
// (the queue lock is never held while a service runs). The scan takes none of them.
#include <atomic>
#include <cstdarg>

#include "plc/handler/PLCComBase.h"
#include "plc/handler/PlcConfig.h"
#include "plc/handler/PlcDirList.h"
#include "plc/handler/PlcNodeInfo.h"
#include "plc/runtime/rts_types.h"

using ZEVIzuduzuState = RTS_I32;
enum : ZEVIzuduzuState {
  STATE_TERMINATE = -1, STATE_PLC_NOT_CONNECTED = 0, STATE_PLC_CONNECTED = 1, STATE_NO_SYMBOLS = 2,
  STATE_CONFIG_LOADED = 3, STATE_RUNNING = 4, STATE_DISCONNECT = 5, STATE_CONFIG_INVALID = 6,
  STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED = 7,
};

using ZEVIzuduzuResult = RTS_I32;
enum : ZEVIzuduzuResult {
  RESULT_OK = 0, RESULT_FAILED = -1, RESULT_NOT_RUNNING = 1, RESULT_LOGIN_FAILED = 2, RESULT_INVALID_VARLIST = 3,
  RESULT_PLC_NOT_ACTIVE = 4, RESULT_NO_SYMBOLS = 5, RESULT_NO_CHANNEL = 6, RESULT_COMM_FATAL = 7,
  RESULT_NO_CONFIGURATION = 8, RESULT_INVALID_PARAMETER = 9, RESULT_CHANNEL_INIT_FAILED = 10,
  RESULT_NOT_SUPPORTED = 11, RESULT_TIMEOUT = 13, RESULT_RECONNECT_RUNNING = 15, RESULT_SYMBOLS_OFFLINE = 16,
  RESULT_NOT_READY = 17, RESULT_NOT_FOUND = 20, RESULT_RUNTIME_NOT_READY = 21, RESULT_SCAN_RUNNING = 22,
  RESULT_NOT_AVAILABLE = 23, RESULT_PLC_SERVICE_ERROR = 24, RESULT_RETAIN_BUFFER_SIZE = 26,
  RESULT_RETAIN_NO_PROGRAM = 27, RESULT_RETAIN_FILE = 28, RESULT_RETAIN_MISMATCH = 29,
  RESULT_RETAIN_APPLICATION = 30, RESULT_DUPLICATE_PLC_NAME = 31, RESULT_ECHO_FAILED = 32,
  RESULT_NODE_NAME_CHARS = 36, RESULT_NODE_NAME_REFUSED = 37,
};

// Notification types of CZEVIzuduzuCallback::Notify.
enum : RTS_UI32 {
  NOTIFY_STATE_CHANGED = 0, NOTIFY_VARLIST_UPDATED = 1, NOTIFY_VARLIST_CHANGED = 2, NOTIFY_ASYNC_REPLY = 3,
  NOTIFY_PLC_FOUND = 4,
};

class CZEVIzuduzu;

// Base of the state, scan and service callbacks. Notify runs on whichever task caused it.
class CZEVIzuduzuCallback {
 public:
  CZEVIzuduzuCallback();  // no event
  explicit CZEVIzuduzuCallback(RTS_HANDLE hEvent);  // owns the event
  CZEVIzuduzuCallback(RTS_HANDLE hEvent, bool bOwnEvent);
  virtual ~CZEVIzuduzuCallback();
  CZEVIzuduzuCallback(const CZEVIzuduzuCallback&) = delete;
  CZEVIzuduzuCallback& operator=(const CZEVIzuduzuCallback&) = delete;
  // Sets the event and answers 1, or 0 without one.
  virtual RTS_I32 Notify(CZEVIzuduzu* pZevIzuduzu, RTS_UI32 ulType, RTS_UINTPTR pData);

 protected:
  RTS_HANDLE m_hEvent = RTS_INVALID_HANDLE;
  bool m_bOwnEvent = false;
};

class CZEVIzuduzu {
 public:
  explicit CZEVIzuduzu(RTS_HANDLE hLogFile);
  CZEVIzuduzu(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogFile);
  // From a configuration file, which also becomes the runtime's settings file: the PLC entry
  // ulId, or the one listed under pszPlcName.
  CZEVIzuduzu(RTS_UI32 ulId, const char* pszIniFile, RTS_HANDLE hLogFile);
  CZEVIzuduzu(const char* pszPlcName, const char* pszIniFile, RTS_HANDLE hLogFile);
  virtual ~CZEVIzuduzu();
  CZEVIzuduzu(const CZEVIzuduzu&) = delete;
  CZEVIzuduzu& operator=(const CZEVIzuduzu&) = delete;

  // Trace log and version.
  virtual RTS_I32 SetLogging(RTS_I32 bLogToFile, RTS_UI32 ulLogFilter);
  virtual RTS_I32 GetLogging();
  virtual RTS_I32 SetLogFileOptions(RTS_UI32 ulFileSize, RTS_UI32 ulFiles);
  virtual RTS_I32 SetLogFile(const char* pszLogFile);
  virtual RTS_I32 SetLogHandle(RTS_HANDLE hLogFile);
  virtual RTS_HANDLE GetLogHandle();
  virtual RTS_I32 Trace(RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, ...)
      __attribute__((format(printf, 4, 5)));
  virtual RTS_I32 TraceArgs(RTS_I32 ignored, RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat,
                            va_list args) __attribute__((format(printf, 5, 0)));
  virtual RTS_I32 TraceUnfiltered(RTS_I32 ignored, RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, ...)
      __attribute__((format(printf, 5, 6)));
  virtual RTS_UI32 GetVersion(char* pszBuffer, RTS_I32 lLen);

  // Scan and configuration. pGatewayConnection must be null: only the router route scans.
  virtual ZEVIzuduzuResult ScanNetwork(PlcGatewayConfig* pGatewayConnection, CZEVIzuduzuCallback* pPlcFoundCallback);
  virtual ZEVIzuduzuResult SetConfig(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc);
  virtual ZEVIzuduzuResult GetConfig(PlcConfig** ppPlcConfig, PlcDeviceDesc** ppDeviceDesc);
  virtual ZEVIzuduzuResult SetTimeout(RTS_UI32 ulTimeout);
  virtual RTS_UI32 GetTimeout();
  virtual const char* GetPlcName();
  virtual RTS_UI32 GetPlcId();

  // Connection.
  virtual ZEVIzuduzuResult Connect(RTS_UI32 ulTimeout, CZEVIzuduzuCallback* pStateChangedCallback,
                                   RTS_I32 bLoadSymbols);
  // Loads and checks the controller's symbols on a connection made without them.
  virtual ZEVIzuduzuResult LoadSymbols();
  virtual ZEVIzuduzuResult Disconnect();
  virtual ZEVIzuduzuState GetState();
  virtual RTS_I32 GetLastConnectError();
  virtual ZEVIzuduzuResult SetStateChangedCallback(CZEVIzuduzuCallback* pCallback);
  virtual CZEVIzuduzuCallback* GetStateChangedCallback();
  virtual RTS_UI32 GetReconnectCycle();
  virtual ZEVIzuduzuResult ActivateKeepAlive();
  virtual ZEVIzuduzuResult DeactivateKeepAlive();

  // Online services: "Upload" brings a controller file to the PC, "Download" sends one down.
  virtual ZEVIzuduzuResult UploadFile(const char* pszPlcFile, const char* pszHostFile);
  virtual ZEVIzuduzuResult DownloadFile(const char* pszHostFile, const char* pszPlcFile);
  virtual ZEVIzuduzuResult RenameFile(const char* pszOldFile, const char* pszNewFile);
  virtual ZEVIzuduzuResult DeleteFile(const char* pszFile);
  // The caller owns *ppDirList (Clear, then delete).
  virtual ZEVIzuduzuResult ReadDirectory(PlcDirList** ppDirList, const char* pszDir);
  virtual ZEVIzuduzuResult CreateDirectory(const char* pszDir);
  virtual ZEVIzuduzuResult RenameDirectory(const char* pszOldDir, const char* pszNewDir);
  virtual ZEVIzuduzuResult DeleteDirectory(const char* pszDir);
  // The names stay the channel's, valid until the next list request (ppszApplications null:
  // the count alone). The information records are the channel's too.
  virtual ZEVIzuduzuResult GetApplicationList(char*** pppszApplications, RTS_UI32* pulNumOfApplications);
  virtual ZEVIzuduzuResult GetApplicationInfo(const char* pszApplication, PlcPrjInfo** ppPrjInfo,
                                              PlcAppInfo** ppAppInfo);
  virtual ZEVIzuduzuResult GetProjectInfo(PlcPrjInfo** ppPrjInfo);
  // States 0, 1, 2 (255: unknown or not the same for every application); 0 stops, 1 starts.
  virtual ZEVIzuduzuResult GetPlcStatus(RTS_I32* pStatus);
  virtual ZEVIzuduzuResult SetPlcStatus(RTS_I32 status);
  virtual ZEVIzuduzuResult ResetPlc(RTS_I32 type);
  // Without an application name (null or empty) these act on the whole controller.
  virtual ZEVIzuduzuResult GetApplicationStatus(RTS_I32* pStatus, const char* pszApplication);
  virtual ZEVIzuduzuResult SetApplicationStatus(RTS_I32 status, const char* pszApplication);
  virtual ZEVIzuduzuResult ResetApplication(RTS_I32 type, const char* pszApplication);
  virtual ZEVIzuduzuResult ReloadBootproject();
  virtual ZEVIzuduzuResult RegisterBootApplication(const char* pszApplication);
  virtual ZEVIzuduzuResult ReloadBootApplication(const char* pszApplication);
  virtual ZEVIzuduzuResult SaveRetains(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication);
  virtual ZEVIzuduzuResult RestoreRetains(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication);
  virtual ZEVIzuduzuResult SendPlcEcho(RTS_UI32* pulSendDataLen, RTS_UI32* pulReceiveDataLen);
  virtual ZEVIzuduzuResult GetDeviceInfo(PlcDeviceInfo** ppDeviceInfo);
  virtual ZEVIzuduzuResult RenameDevice(const RTS_WCHAR* pwszNodeName);
  virtual ZEVIzuduzuResult EnterOnlineAccess(RTS_UI32 ulTimeout);
  virtual ZEVIzuduzuResult LeaveOnlineAccess();
  virtual CPLCComBase* GetPlcCom();
  virtual ZEVIzuduzuResult SyncSendService(RTS_UI8* pbySend, RTS_UI32 ulSendSize, RTS_UI8** ppbyRecv,
                                           RTS_UI32* pulRecvSize);
  virtual ZEVIzuduzuResult AsyncSendService(RTS_I32* piInvokeId, RTS_UI8* pbySend, RTS_UI32 ulSendSize,
                                            CZEVIzuduzuCallback* pAsyncServiceCallback);
  virtual ZEVIzuduzuResult AsyncGetServiceReply(RTS_I32* piInvokeId, RTS_UI8** ppbyRecv, RTS_UI32* pulRecvSize,
                                                RTS_I32* plServiceResult);
  virtual RTS_UI32 GetSessionId();

  // Configuration file: 0, or -1 when it has no entry for this PLC. A buffer is read in memory.
  virtual ZEVIzuduzuResult ReadConfigFromIni(const char* pszIniFile);
  // Lets the user complete the configuration in the gateway library's own dialog (the older
  // gateway interface only).
  virtual ZEVIzuduzuResult SetConfigInteractive();
  virtual ZEVIzuduzuResult ReadConfigFromBuffer(const char* pBuffer, RTS_UI32 ulSize);
  virtual RTS_I32 GetPlcIdByName(const char* pszPlcName, const char* pszIniFile);
  // Item access: the controller's symbols through the channel.
  virtual ZEVIzuduzuResult EnterItemAccess();
  virtual ZEVIzuduzuResult LeaveItemAccess();
  virtual ZEVIzuduzuResult GetAllItems(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols);
  virtual ZEVIzuduzuResult GetItem(const char* pszSymbol, PlcSymbolDesc* pSymbol);
  virtual ZEVIzuduzuResult GetAddressOfMappedItem(const char* pszSymbol, char* pszMappedAddr, RTS_I32 lLen);
  virtual ZEVIzuduzuResult ExpandItem(const char* pszSymbol, PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols);
  virtual ZEVIzuduzuResult ReleaseExpandedItems(PlcSymbolDesc* pSymbolList);
  // Index of the item named pszSymbol (without regard to case) in items sorted by name; count when absent.
  static RTS_UI32 FindItem(const char* pszSymbol, const PlcSymbolDesc* items, RTS_UI32 count);
  // Cyclic variable lists: read again and again by a task of their own.
  virtual RTS_HANDLE CycDefineVarList(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI32 ulUpdateRate,
                                      CZEVIzuduzuCallback* pUpdateReadyCallback,
                                      CZEVIzuduzuCallback* pDataChangeCallback, RTS_HANDLE hUpdateEvent,
                                      RTS_UI32 ulFlags, RTS_I32* plResult);
  // Redefines the list in place; its task goes on.
  virtual RTS_HANDLE CycUpdateVarList(RTS_HANDLE hCycVarList, char** ppszSymbols, RTS_UI32 ulNumOfSymbols,
                                      RTS_UI32 ulUpdateRate, CZEVIzuduzuCallback* pUpdateReadyCallback,
                                      CZEVIzuduzuCallback* pDataChangeCallback, RTS_HANDLE hUpdateEvent,
                                      RTS_UI32 ulFlags, RTS_I32* plResult);
  virtual ZEVIzuduzuResult CycDeleteVarList(RTS_HANDLE hCycVarList, RTS_I32 bKeepalive);
  virtual ZEVIzuduzuResult CycActivateVarList(RTS_HANDLE hCycVarList);
  virtual ZEVIzuduzuResult CycDeactivateVarList(RTS_HANDLE hCycVarList);
  virtual RTS_I32 CycIsValidVarList(RTS_HANDLE hCycVarList);
  virtual RTS_I32 CycEnterVarAccess(RTS_HANDLE hCycVarList);
  virtual void CycLeaveVarAccess(RTS_HANDLE hCycVarList);
  virtual ZEVIzuduzuResult CycReadVars(RTS_HANDLE hCycVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues);
  virtual ZEVIzuduzuResult CycGetChangedList(RTS_HANDLE hCycVarList, RTS_UI8*** pppChangedValues,
                                             RTS_UI32** ppulChangedIndexes, RTS_UI32* pulNumOfChanged);
  // Percent of the update period that the last read took; -1 for an invalid list.
  virtual RTS_I32 CycGetOperatingRate(RTS_HANDLE hCycVarList);
  virtual ZEVIzuduzuResult CycSetUpdateRate(RTS_HANDLE hCycVarList, RTS_UI32 ulUpdateRate);
  virtual RTS_I32 CycGetUpdateRate(RTS_HANDLE hCycVarList);
  // The list's names; valid until the list changes (hold CycEnterVarAccess while reading).
  virtual ZEVIzuduzuResult CycGetSymbolList(RTS_HANDLE hCycVarList, char*** pppCycSymbolList);
  virtual RTS_UI32 CycGetNumOfVarLists();
  virtual RTS_HANDLE CycGetVarList(RTS_UI32 ulIndex);
  virtual RTS_I32 CycGetVarListIndex(RTS_HANDLE hCycVarList);
  virtual ZEVIzuduzuResult CycAddSymbolsToVarList(RTS_HANDLE hCycVarList, char** ppszSymbols,
                                                  RTS_UI32 ulNumOfSymbolsToAdd);
  // By strictly increasing indexes, or by names (exact).
  virtual ZEVIzuduzuResult CycRemoveSymbolsFromVarList(RTS_HANDLE hCycVarList, RTS_UI32* pulRemoveIndexList,
                                                       RTS_UI32 ulNumOfSymbolsToRemove);
  virtual ZEVIzuduzuResult CycRemoveSymbolsFromVarList(RTS_HANDLE hCycVarList, char** ppszSymbols,
                                                       RTS_UI32 ulNumOfSymbolsToRemove);
  // Synchronous variable lists: read and written on request.
  virtual RTS_HANDLE SyncDefineVarlist(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI32 ulFlags, RTS_I32* plResult);
  virtual ZEVIzuduzuResult SyncDeleteVarlist(RTS_HANDLE hSyncVarList);
  virtual ZEVIzuduzuResult SyncReadVarlistFromPlc(RTS_HANDLE hSyncVarList, RTS_UI8*** pppValues,
                                                  RTS_UI32* pulNumOfValues);
  virtual RTS_HANDLE SyncReadVarsFromPlc(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8*** pppValues,
                                         RTS_UI32* pulNumOfValues);
  virtual ZEVIzuduzuResult SyncWriteVarListToPlc(RTS_HANDLE hSyncVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppbyValues,
                                                 RTS_UI32* pulValueSizes);
  virtual ZEVIzuduzuResult SyncWriteVarsToPlc(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppbyValues,
                                              RTS_UI32* pulValueSizes);

  struct Impl;  // the handler's members and worker tasks

 protected:
  // The channel for the configured interface type (forScan: the scan's own object, built from
  // pPlcConfig without a description). Null when the type has no channel here.
  virtual CPLCComBase* NewPlcCom(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, bool bForScan);
  // Where the scan's channel delivers each answer; pUser is the handler.
  static void ScanAnswer(void* pUser, PlcNodeInfo* pNode);

  Impl* m_p;
};
