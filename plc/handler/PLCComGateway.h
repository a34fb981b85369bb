#pragma once
// The V2 gateway channel: a V2 controller reached through the gateway handler library
// "GHandle", loaded at run time. Every request completes asynchronously, on the completion
// event the library sets or, with libraries that only know the oldest open call, by a message
// to a hidden window served by the task "WindowThread".
#include <atomic>

#include "plc/handler/GHandleApi.h"
#include "plc/handler/PLCComBase.h"

struct SYS_TASK_PARAM;

class CPLCComGateway : public CPLCComBase {
 public:
  CPLCComGateway(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComGateway() override;

  RTS_I32 SetConfigInteractive(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc) override;
  RTS_I32 Open() override;
  RTS_I32 Close() override;
  RTS_I32 Login() override;
  RTS_I32 Logout() override;
  RTS_I32 SetProjectName(const char* pszProjectName) override;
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
  RTS_I32 WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                    RTS_UI32* pulValueSizes) override;
  // A reply goes to the caller's buffer only when it fits the size given in *pulReplyLen.
  RTS_I32 SendService(RTS_UI8* pbyRequest, RTS_UI32 ulRequestLen, RTS_UI8** ppbyReply,
                      RTS_UI32* pulReplyLen) override;
  virtual bool LoadGatewayInterface();
  virtual RTS_I32 WaitForNotification(RTS_I32* plResult, RTS_UI32 ulTimeout, RTS_UI32* pulValue);

  // The password as the library expects it: byte i rotated left by (i mod 7) + 1 bits.
  static void ScramblePassword(char* text);

  static constexpr RTS_UI32 wait_slice_ms = 100, window_stop_ms = 300, load_symbols_wait_ms = 1000,
                            changed_wait_ms = 60000;
  // Bounds on what the library's numbers may make the channel allocate.
  static constexpr RTS_UI32 max_symbols = 1u << 22, max_reply = 16u << 20;

 private:
  RTS_HANDLE Channel() const;
  void SetChannel(RTS_HANDLE h);
  bool Opened() const { return !rts_invalid(Channel()); }
  void SetGatewayParams(const PlcConfig* c);
  void ApplyDeviceTable(const PlcConfig* c, const PlcDeviceDesc* d);
  void Disconnect();
  void Arm();
  bool StartWindowThread();
  void StopWindowThread(const char* where);
  static void WindowThread(SYS_TASK_PARAM* p);
  static void WindowProc(void* user, RTS_UI32 msg, RTS_UINTPTR wParam, RTS_INTPTR lParam);
  RTS_I32 BuildDescriptors(const GHndSymbol* const* records, const GHndSymbol* array, RTS_UI32 count);
  void FreeDescriptors();
  RTS_I32 WriteAndWait(RTS_I32 written, RTS_I32 (*result)(const GHandleApi&, RTS_HANDLE, RTS_HANDLE),
                       RTS_HANDLE hList);

  RTS_HANDLE m_hModule = RTS_INVALID_HANDLE;
  GHandleApi m_api;
  RTS_HANDLE m_hGateway = RTS_INVALID_HANDLE;
  RTS_HANDLE m_hDevDesc = nullptr;
  GHndGatewayParams m_gp{};
  RTS_HANDLE m_hEvent = RTS_INVALID_HANDLE;
  // Written by the window task, read by the waiter after the event.
  std::atomic<RTS_I32> m_lResult{0};
  std::atomic<RTS_I32> m_bError{0};
  std::atomic<RTS_I32> m_bClosing{0};
  RTS_HANDLE m_hWindowTask = RTS_INVALID_HANDLE;
  RTS_HANDLE m_hWnd = RTS_INVALID_HANDLE;
  std::atomic<unsigned> m_windowThreadId{0};  // the system's id, for the log
  RTS_I32 m_bAllowAlternateSymbolfile = 0;
  GHndSymbol* m_pLibSymbols = nullptr;
  GHndSymbol** m_ppOfflineSymbols = nullptr;
  RTS_HANDLE m_hOfflineList = nullptr;
  RTS_UI32 m_ulDescriptors = 0;
  const void* m_pDescribed = nullptr;  // the library's list the descriptors point into
};
