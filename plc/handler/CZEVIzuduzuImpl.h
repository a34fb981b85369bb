#pragma once
// The handler's members and internal operations, apart from its public header so that the
// callers of the handler do not rebuild with every internal change. Tests reach them too.
#include <atomic>
#include <unordered_map>
#include <vector>

#include "plc/handler/CZEVIzuduzu.h"
#include "plc/runtime/SysTask/SysTask.h"

struct IniSource;
struct CycVarList;
class SyncVarList;

inline constexpr RTS_UI32 async_slots = 32;

struct AsyncSlot {
  RTS_I32 invokeId = 0;
  RTS_I32 state = 0;  // 0 free, 1 queued, 2 being sent, 3 answered
  CZEVIzuduzuCallback* callback = nullptr;
  RTS_I32 serviceResult = -1;
  RTS_UI32 requestSize = 0, replySize = 0;
  RTS_UI8* request = nullptr;
  RTS_UI8* reply = nullptr;
};

struct CZEVIzuduzu::Impl {
  CZEVIzuduzu* self;
  RTS_UI32 instance = 0;
  PlcConfig* config = nullptr;
  PlcDeviceDesc* desc = nullptr;
  std::atomic<CZEVIzuduzuCallback*> scanCallback{nullptr};
  std::atomic<CPLCComBase*> scanPlcCom{nullptr};
  std::atomic<CPLCComBase*> scanRetired{nullptr};  // a finished scan's channel, deleted later
  CPLCComBase* plccom = nullptr;
  std::atomic<ZEVIzuduzuState> state{STATE_PLC_NOT_CONNECTED};
  RTS_HANDLE reconnectTask = RTS_INVALID_HANDLE, keepAliveTask = RTS_INVALID_HANDLE,
             asyncTask = RTS_INVALID_HANDLE;
  RTS_HANDLE semCycListAccess = RTS_INVALID_HANDLE, semOnlineAccess = RTS_INVALID_HANDLE,
             semConnect = RTS_INVALID_HANDLE, semReconnectThread = RTS_INVALID_HANDLE,
             semRefCount = RTS_INVALID_HANDLE, semAsyncQueue = RTS_INVALID_HANDLE;
  std::atomic<CZEVIzuduzuCallback*> stateCallback{nullptr};
  RTS_HANDLE logFile = RTS_INVALID_HANDLE;
  RTS_UI32 logFileSize = 1000000, logFiles = 5;
  RTS_I32 ownLogger = 0;
  std::atomic<RTS_I32> loadSymbols{0};  // the keep-alive task reads it
  RTS_I32 tryOfflineSymbols = 0;
  RTS_I32 writeThroughReadCache = 0, checkDataChangeOnPlc = 0, useLocalTimeInLogfile = 0;
  std::atomic<RTS_UI32> reconnectCycle{0};
  RTS_I32 connected = 0;
  std::atomic<RTS_I32> loggedIn{0}, keepAlive{0};
  std::atomic<RTS_I32> lastConnectError{0};
  std::atomic<RTS_I32> configLogged{0};
  std::atomic<RTS_I32> itemAccessCount{0};
  std::vector<struct CycVarList*> cycLists;  // guarded by semCycListAccess
  // Update tasks asked to stop and not yet reaped, with the time of the request and the
  // deadline in ms; guarded by semCycListAccess.
  struct ExitingTask {
    RTS_HANDLE task;
    RTS_UI32 requested, deadline;
  };
  std::vector<ExitingTask> exitingTasks;
  // The lists' handles as the callers hold them: numbers never given twice, looked up here
  // and never dereferenced, so that the handle of a list that is gone names no list at all.
  // Guarded by semRefCount, the innermost lock: nothing else is entered while it is held.
  // A cyclic list stays here until its last reference goes, which drops under that lock.
  std::unordered_map<RTS_UINTPTR, CycVarList*> cycHandles;
  std::unordered_map<RTS_UINTPTR, SyncVarList*> syncHandles;
  static RTS_UINTPTR NewListHandle();
  // Deletes the channel's lists of the synchronous lists before the channel goes; their
  // records stay for the callers to delete.
  void ReleaseSyncChannelLists();
  // Deletes every cyclic list and waits for its task; called without the online access.
  void CycDeleteAllVarLists();
  // Whether the calling thread is inside CycEnterVarAccess of one of the lists.
  bool HoldsVarAccess();
  // Leaves every list access the calling thread still holds (the handler is going).
  void DropVarAccess();
  // Asks the list's task to stop and records it; under the list table.
  void ExitUpdateThread(struct CycVarList* list);
  // Reaps the recorded tasks: all of them (wait), or those past their deadline. 1 when one
  // had to be killed; Linux cannot kill a task, so such a task is still awaited to its end.
  RTS_I32 ExitAllUpdateThreads(bool wait);
  // Item access: the online access in the states that hold symbols; 0, 1 or -1, traced for op.
  RTS_I32 EnterItemAccessChecked(const char* op);
  AsyncSlot queue[async_slots];
  RTS_UI32 writeIndex = 0, readIndex = 0, sendIndex = 0, occupied = 0, toSend = 0;

  explicit Impl(CZEVIzuduzu* owner) : self(owner) {}
  RTS_I32 Trace(RTS_UI32 cls, RTS_I32 err, const char* format, ...) __attribute__((format(printf, 4, 5)));
  RTS_I32 TraceV(RTS_UI32 cls, RTS_I32 err, const char* format, va_list args) __attribute__((format(printf, 4, 0)));
  void InitMembers(RTS_HANDLE hLogFile);
  void ApplyConfig();
  RTS_I32 ReadConfig(const IniSource& source);
  void LogConfiguration();
  void SetState(ZEVIzuduzuState s);
  void ResetState();
  RTS_UI32 TaskWait(RTS_UI32 floor) const;
  RTS_I32 OpenChannelAndLogin();
  RTS_I32 Reconnect();
  RTS_I32 CloseChannelAndLogout();
  RTS_I32 LoadSymbolsFromPlc();
  RTS_I32 LoadSymbolsOffline();
  RTS_I32 DeleteSymbols();
  RTS_I32 CheckConnectResult(int cycle, RTS_I32 otherError, const char* runningLine);
  RTS_I32 CreateReconnectThread();
  RTS_I32 TerminateReconnectThread();
  bool ReconnectTaskExists();  // under the task's lock
  RTS_I32 StopWorker(RTS_HANDLE& task, RTS_UI32 floor, const char* op, const char* name, const char* advice);
  RTS_I32 CreateKeepAliveThread();
  RTS_I32 DeleteKeepAliveThread();
  RTS_I32 CreateAsyncMgrThread();
  RTS_I32 DeleteAsyncMgrThread();
  RTS_I32 EvaluateComResult(RTS_I32 r);
  RTS_I32 StartReconnect(RTS_I32 r);
  RTS_I32 EnterOnlineAccessWithStateCheck(RTS_UI32 timeout);
  // The workers call these, never the handler's virtual operations: a task may still run
  // while the handler's destructor has begun.
  RTS_I32 EnterOnlineAccess(RTS_UI32 timeout);
  RTS_I32 LeaveOnlineAccess();
  RTS_I32 SyncSendService(RTS_UI8* pbySend, RTS_UI32 ulSendSize, RTS_UI8** ppbyRecv, RTS_UI32* pulRecvSize);
  bool Running() const { return state.load() == STATE_RUNNING; }
  RTS_I32 ConnectedCheck();
  void ClearQueue();
  static void WaitForNextCycle(SYS_TASK_PARAM* task, const RTS_UI32* period, RTS_UI32 start, RTS_UI32 slice);
  static void ReconnectThread(SYS_TASK_PARAM* p);
  static void KeepAliveThread(SYS_TASK_PARAM* p);
  static void AsyncMgrThread(SYS_TASK_PARAM* p);
  RTS_HANDLE StartTask(const char* suffix, PFSYS_TASK_ENTRY entry);
};

