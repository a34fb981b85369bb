/*
 * Implements a controller connection handler that puts one channel object, chosen by the
 * configured interface, behind a state machine, worker tasks and locks. Connect either runs one
 * reconnect cycle on the caller's task or starts a reconnect task and waits for it. Each cycle
 * opens the channel, logs in where configured, loads symbols, checks project ids and, on success,
 * enters STATE_RUNNING and starts a keep-alive task. Channel results pass through
 * EvaluateComResult, which moves the state back, and StartReconnect, which starts a new cycle. The
 * online access serializes channel calls from callers and tasks; asynchronous services use a ring
 * of slots served by one task, and a network scan uses its own temporary channel. Disconnect and
 * the destructor stop the workers before the channel is closed and deleted.
 */
#include "plc/handler/CZEVIzuduzu.h"

#include "plc/handler/CZEVIzuduzuImpl.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plc/handler/PLCComARTI.h"
#include "plc/handler/PLCComARTI3.h"
#include "plc/handler/PLCComDirect.h"
#include "plc/handler/PLCComGateway.h"
#include "plc/handler/PLCComGateway3.h"
#include "plc/handler/PLCComSim.h"
#include "plc/handler/PLCComSim3.h"
#include "plc/handler/SyncVarList.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// GetVersion copies this text, cut to the caller's buffer, and returns the number below whatever
// the buffer's size.
constexpr char version_text[] = "3.5.12.20";
constexpr RTS_UI32 version_number = 0x03050C14;
// Trace classes: a Trace line is written only when its class shares a bit with the configured
// filter. For example, filter 0x5 passes TR_CONFIG and TR_ERROR but drops TR_CALL.
constexpr RTS_UI32 TR_CONFIG = 1, TR_ERROR = 4, TR_CALL = 16, TR_ACCESS = 256, TR_TASK = 512;
// Milliseconds between two keep-alive checks of a running connection.
constexpr RTS_UI32 keep_alive_period = 7000;
// Numbers the handlers in construction order, starting at 0, across the process.
std::atomic<RTS_UI32> instance_counter{0};
// Shared by all handlers: each queued asynchronous request takes the next id, starting at 1.
std::atomic<RTS_I32> invoke_counter{1};

const char* state_name(ZEVIzuduzuState s) {
  static const char* const names[] = {"STATE_TERMINATE", "STATE_PLC_NOT_CONNECTED", "STATE_PLC_CONNECTED",
                                      "STATE_NO_SYMBOLS", "STATE_CONFIG_LOADED", "STATE_RUNNING",
                                      "STATE_DISCONNECT"};
  // Maps -1..5 onto the seven names by an offset of one, so s = 2 gives names[3]. Any other state
  // gives nullptr, which SetState traces as UNKNOWN.
  return s >= -1 && s <= 5 ? names[s + 1] : nullptr;
}
const char* interface_name(RTS_I32 it) {
  static const char* const names[] = {"IT_SIMULATION", "IT_ARTI",        "IT_GATEWAY", "IT_DIRECT",
                                      "IT_GATEWAY3",   "IT_SIMULATION3", "IT_ARTI3"};
  // Interfaces 1..7 map to names[it - 1], so 2 gives "IT_ARTI". Any other value gives nullptr:
  // Connect then skips its interface line, and LogConfiguration writes IT_INVALID.
  return it >= 1 && it <= 7 ? names[it - 1] : nullptr;
}
// Channel results that leave the connection as it is.
bool harmless(RTS_I32 r) { return r == 0 || r == -2 || r == -528 || r == -530 || r == -531 || r == -532; }
// A task still running after its bounded wait keeps using the handler: it is awaited to its end.
RTS_I32 stop_task(RTS_HANDLE& task, RTS_UI32 timeoutMs) {
  // An empty handle means no task, and that counts as a clean stop.
  if (rts_invalid(task)) return 0;
  RTS_HANDLE t = task;
  // The caller's handle is cleared before the wait, so code that looks at it meanwhile already
  // sees no task.
  task = RTS_INVALID_HANDLE;
  SysTaskSetExit(t);
  RTS_I32 result = SysTaskJoin(t, timeoutMs) == ERR_OK ? 0 : -1;
  // A task that overran the bounded wait is joined without limit, so the task has ended by the
  // time the handle is released; the -1 only reports the overrun.
  if (result != 0) SysTaskJoin(t, RTS_TIMEOUT_INFINITE);
  SysTaskExit(t, 0);
  return result;
}
}  // namespace

// ---- callback -----------------------------------------------------------------------------

CZEVIzuduzuCallback::CZEVIzuduzuCallback() = default;
// Owns, and deletes on destruction, any valid event it is handed.
CZEVIzuduzuCallback::CZEVIzuduzuCallback(RTS_HANDLE hEvent) : m_hEvent(hEvent), m_bOwnEvent(!rts_invalid(hEvent)) {}
// Owns the event only when asked to and when the handle is valid, so an invalid handle is never
// deleted.
CZEVIzuduzuCallback::CZEVIzuduzuCallback(RTS_HANDLE hEvent, bool bOwnEvent)
    : m_hEvent(hEvent), m_bOwnEvent(bOwnEvent && !rts_invalid(hEvent)) {}
CZEVIzuduzuCallback::~CZEVIzuduzuCallback() {
  if (m_bOwnEvent) SysEventDelete(m_hEvent);
}
// Sets the event for every notification kind and ignores the arguments; it returns 1 when an event
// was set and 0 without one.
RTS_I32 CZEVIzuduzuCallback::Notify(CZEVIzuduzu*, RTS_UI32, RTS_UINTPTR) {
  if (rts_null_or_invalid(m_hEvent)) return 0;
  SysEventSet(m_hEvent);
  return 1;
}

// ---- construction, trace, configuration -----------------------------------------------------

void CZEVIzuduzu::Impl::InitMembers(RTS_HANDLE hLogFile) {
  config = new PlcConfig;
  desc = new PlcDeviceDesc{};
  // A null log handle is stored as the invalid handle, so TraceV and TraceArgs stay silent until a
  // logger is set.
  logFile = hLogFile == nullptr ? RTS_INVALID_HANDLE : hLogFile;
  // Guards every channel call; the keep-alive, asynchronous and reconnect paths all take it around
  // their channel use.
  semOnlineAccess = SysSemCreate(nullptr);
  // The list table's lock lives as long as the handler: callers on other tasks read the
  // table while Connect and Disconnect run.
  semCycListAccess = SysSemCreate(nullptr);
  // Serializes Connect and Disconnect on the same handler.
  semConnect = SysSemCreate(nullptr);
  // Guards the reconnect task's handle.
  semReconnectThread = SysSemCreate(nullptr);
  semRefCount = SysSemCreate(nullptr);
  // Numbers are taken atomically, so handlers built on different tasks get distinct numbers.
  instance = instance_counter.fetch_add(1);
}

// The handler's channels need the network stack: its components join the runtime's start.
static void start_runtime() {
  // Paired with ExitComponents at the end of the destructor, so each constructed handler starts
  // the components once and stops them once.
  NetAddComponents();
  InitComponents();
}

// Builds a handler without a configuration; Connect returns RESULT_NO_CONFIGURATION until
// SetConfig supplies a valid interface.
CZEVIzuduzu::CZEVIzuduzu(RTS_HANDLE hLogFile) : m_p(new Impl(this)) {
  start_runtime();
  m_p->InitMembers(hLogFile);
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->::CZEVIzuduzu(hLogFile=0x%lx)", reinterpret_cast<unsigned long>(hLogFile));
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-::CZEVIzuduzu()");
}

// Like the first constructor, but copies the caller's configuration and description through
// SetConfig, which also applies the defaults and logging.
CZEVIzuduzu::CZEVIzuduzu(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogFile)
    : m_p(new Impl(this)) {
  start_runtime();
  m_p->InitMembers(hLogFile);
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->::CZEVIzuduzu(pPlcConfig=0x%p, pDeviceDesc=0x%p, hLogFile=0x%lx)",
        static_cast<void*>(pPlcConfig), static_cast<void*>(pDeviceDesc), reinterpret_cast<unsigned long>(hLogFile));
  SetConfig(pPlcConfig, pDeviceDesc);
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-::CZEVIzuduzu()");
}

CZEVIzuduzu::~CZEVIzuduzu() {
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->::~CZEVIzuduzu()");
  Trace(TR_CONFIG, 0, "CZEVIzuduzu: begin shutdown...");
  // STATE_TERMINATE is set first: SetState never leaves it, so the reconnect, keep-alive and
  // asynchronous loops see the end and no later SetState can replace it.
  m_p->SetState(STATE_TERMINATE);
  m_p->DropVarAccess();  // a list access the destroying thread still holds would refuse Disconnect
  Disconnect();
  // A running scan still holds a temporary channel and this handler as its answer target, so the
  // destructor polls every 100 ms until ScanAnswer has cleared both.
  if (m_p->scanCallback.load() || m_p->scanPlcCom.load()) {
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: wait for finishing last scan...");
    // The scan ends with its final answer; the name service bounds how long that takes.
    while (m_p->scanCallback.load() || m_p->scanPlcCom.load()) SysTimeSleep(100);
  }
  // The channel retired by the last completed scan is deleted here, once its answer call has
  // returned.
  delete m_p->scanRetired.exchange(nullptr);
  // Synchronous lists the callers never deleted: their channel lists went with the channel.
  for (auto& [handle, list] : m_p->syncHandles) delete list;
  m_p->syncHandles.clear();
  // The semaphores are deleted only after Disconnect has stopped every task that takes them.
  for (RTS_HANDLE* s : {&m_p->semOnlineAccess, &m_p->semCycListAccess, &m_p->semConnect, &m_p->semReconnectThread,
                        &m_p->semRefCount}) {
    SysSemDelete(*s);
    *s = RTS_INVALID_HANDLE;
  }
  ClearPlcConfig(m_p->config);
  delete m_p->config;
  ClearDeviceDesc(m_p->desc);
  delete m_p->desc;
  // A logger this handler created in SetLogFile is deleted; a handle supplied by the caller is
  // left alone.
  if (m_p->ownLogger) LogDelete(m_p->logFile);
  delete m_p;
  // Pairs with start_runtime in the constructor, after everything that might still trace or use a
  // channel is gone.
  ExitComponents();
}

RTS_I32 CZEVIzuduzu::Impl::TraceV(RTS_UI32 cls, RTS_I32 err, const char* format, va_list args) {
  // Writes nothing without a logger, a configuration, logging switched on, or a class the filter
  // passes.
  if (rts_invalid(logFile) || config == nullptr || !config->bLogToFile || (cls & config->ulLogFilter) == 0) return 0;
  PlcTraceV(logFile, cls, err, config->pszName, format, args);
  return 0;
}
RTS_I32 CZEVIzuduzu::Impl::Trace(RTS_UI32 cls, RTS_I32 err, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceV(cls, err, format, args);
  va_end(args);
  return 0;
}
// The public trace follows the same filter as the internal one.
RTS_I32 CZEVIzuduzu::Trace(RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  m_p->TraceV(ulClass, ulError, pszFormat, args);
  va_end(args);
  return 0;
}
// Bypasses the configuration's filter and on-off switch: only a missing logger stops it
// (RESULT_NOT_AVAILABLE). The first argument is ignored.
RTS_I32 CZEVIzuduzu::TraceArgs(RTS_I32, RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, va_list args) {
  if (rts_invalid(m_p->logFile)) return RESULT_NOT_AVAILABLE;
  return LogAddArg(m_p->logFile, PLCLOG_CMPID, ulClass, ulError, 0, pszFormat, args) == ERR_OK ? 0 : -1;
}
RTS_I32 CZEVIzuduzu::TraceUnfiltered(RTS_I32 ignored, RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  RTS_I32 r = TraceArgs(ignored, ulClass, ulError, pszFormat, args);
  va_end(args);
  return r;
}

RTS_UI32 CZEVIzuduzu::GetVersion(char* pszBuffer, RTS_I32 lLen) {
  if (pszBuffer && lLen > 0) {
    // At most ten bytes are copied and the terminator goes at index min(lLen - 1, 9). With lLen =
    // 4, the first three characters and a terminator come back; a null buffer or lLen <= 0 gets
    // nothing, only the number.
    std::size_t n = static_cast<std::size_t>(lLen < 10 ? lLen : 10);
    std::memcpy(pszBuffer, version_text, n < sizeof version_text ? n : sizeof version_text);
    pszBuffer[lLen - 1 < 9 ? lLen - 1 : 9] = 0;
  }
  return version_number;
}

RTS_I32 CZEVIzuduzu::SetLogging(RTS_I32 bLogToFile, RTS_UI32 ulLogFilter) {
  // Stored even without a channel, so the settings reach a channel that is created later through
  // the configuration it is built from.
  m_p->config->bLogToFile = static_cast<RTS_UI8>(bLogToFile != 0);
  m_p->config->ulLogFilter = ulLogFilter;
  if (m_p->plccom) {
    // A channel that starts logging without a logger gets a default log file first, then learns
    // the new settings.
    if (bLogToFile && rts_invalid(m_p->logFile)) SetLogFile("ZEVIzuduzu.log");
    m_p->plccom->SetLogging(bLogToFile, ulLogFilter);
  }
  // Returns the argument as given, not the stored 0 or 1.
  return bLogToFile;
}
RTS_I32 CZEVIzuduzu::GetLogging() { return m_p->config ? m_p->config->bLogToFile : 0; }
RTS_I32 CZEVIzuduzu::SetLogFileOptions(RTS_UI32 ulFileSize, RTS_UI32 ulFiles) {
  // Used only when SetLogFile has to create a new logger.
  m_p->logFileSize = ulFileSize;
  m_p->logFiles = ulFiles;
  return 0;
}
RTS_I32 CZEVIzuduzu::SetLogFile(const char* pszLogFile) {
  // Opens or creates a logger only while logging is switched on.
  if (pszLogFile == nullptr || *pszLogFile == 0) return RESULT_INVALID_PARAMETER;
  if (!m_p->config->bLogToFile) return RESULT_NOT_AVAILABLE;
  std::string path(pszLogFile);
  // The name is split at the last '/', or at the last '\\' when there is no '/'.
  // "C:\\logs\\plc.log" gives folder "C:\\logs" and name "plc.log"; a bare name gives an empty
  // folder.
  std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) cut = path.find_last_of('\\');
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
  RTS_RESULT r = ERR_OK;
  // A logger already registered under the name is reused and stays owned by whoever created it.
  RTS_HANDLE h = LogOpen(name.c_str(), &r);
  if (rts_invalid(h)) {
    // Names longer than 31 characters are refused before anything is created, so the strncpy below
    // never cuts one.
    if (name.size() > 31) return RESULT_FAILED;
    LogOptions o{};
    std::strncpy(o.szName, name.c_str(), sizeof o.szName - 1);
    o.bEnable = 1;
    o.uiType = m_p->useLocalTimeInLogfile ? 0x640C : 0x6404;
    o.uiFilter = 0xFFFFFFFF;
    o.iMaxEntries = 100;
    o.iMaxFileSize = static_cast<RTS_I32>(m_p->logFileSize);
    o.iMaxFiles = static_cast<RTS_I32>(m_p->logFiles);
    // The folder string outlives the LogCreate call that reads it; an empty folder passes null.
    o.pszPath = folder.empty() ? nullptr : folder.data();
    h = LogCreate(&o, &r);
    if (rts_invalid(h)) return RESULT_FAILED;
    // Without the file back-end the entries would stay in the logger's ring and no file is written.
    LogRegisterBackend(h, CMPID_SysFile);
    // Marks the logger for deletion in the destructor.
    m_p->ownLogger = 1;
  }
  m_p->logFile = h;
  // An open channel writes to the new logger too.
  if (m_p->plccom) m_p->plccom->SetLogHandle(h);
  return 0;
}
RTS_I32 CZEVIzuduzu::SetLogHandle(RTS_HANDLE hLogFile) {
  // Null and invalid handles are refused; the handle is not marked as owned, so the destructor
  // leaves it alone.
  if (rts_null_or_invalid(hLogFile)) return RESULT_INVALID_PARAMETER;
  m_p->logFile = hLogFile;
  return 0;
}
RTS_HANDLE CZEVIzuduzu::GetLogHandle() { return m_p->logFile; }

void CZEVIzuduzu::Impl::ApplyConfig() {
  PlcConfig& c = *config;
  // A project name in the device description is moved into the configuration only when the
  // configuration has none; the description's pointer is cleared so the string has one owner.
  if (desc->pszProject && c.pszProjectName == nullptr) {
    c.pszProjectName = desc->pszProject;
    desc->pszProject = nullptr;
  }
  if (desc->pszProject) PlcStrFree(c.pszProjectName);
  // A gateway channel without an instance name gets "DefaultInstance".
  if (c.it == IT_GATEWAY && desc->pszInstance == nullptr) desc->pszInstance = PlcStrDup("DefaultInstance");
  // These two interfaces always log in, whatever the configuration says.
  if (c.it == IT_GATEWAY3 || c.it == IT_ARTI3) c.bLogin = 1;
  // Simulation channels without a reconnect time retry every 10000 ms.
  if ((c.it == IT_SIMULATION || c.it == IT_SIMULATION3) && c.ulReconnectTime == 0) c.ulReconnectTime = 10000;
  // Floors: time-outs under 1000 ms become 1000, and at least one try is made, which also keeps
  // TaskWait's product above zero.
  if (c.ulTimeout < 1000) c.ulTimeout = 1000;
  if (c.ulNumTries < 1) c.ulNumTries = 1;
  // The three switches come from the device's parameters, defaulting to 0 when absent.
  writeThroughReadCache = GetDeviceParamInt("WriteThroughReadCache", 0, desc);
  checkDataChangeOnPlc = GetDeviceParamInt("CheckDataChangeOnPlc", 0, desc);
  useLocalTimeInLogfile = GetDeviceParamInt("UseLocalTimeInLogfile", 0, desc);
  // The next Connect writes the configuration to the trace again.
  configLogged = 0;
}

ZEVIzuduzuResult CZEVIzuduzu::SetConfig(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc) {
  // Accepts a configuration, a description or both; with neither, RESULT_INVALID_PARAMETER. A
  // configuration without an interface is refused before anything changes.
  if (pPlcConfig) {
    if (pPlcConfig->it == IT_INVALID) return RESULT_NO_CONFIGURATION;
    // GetConfig can hand out the handler's own records; a caller that passes one back must not
    // have it cleared before it is copied onto itself.
    if (pPlcConfig != m_p->config) {
      ClearPlcConfig(m_p->config);
      CopyPlcConfig(m_p->config, pPlcConfig);
    }
    // Re-applies the logging settings just copied, which may open the default log file for a
    // channel that already exists.
    SetLogging(m_p->config->bLogToFile, m_p->config->ulLogFilter);
    if (pDeviceDesc == nullptr) {
      m_p->ApplyConfig();
      return RESULT_OK;
    }
  } else if (pDeviceDesc == nullptr) {
    return RESULT_INVALID_PARAMETER;
  }
  if (pDeviceDesc != m_p->desc) {
    ClearDeviceDesc(m_p->desc);
    CopyDeviceDesc(m_p->desc, pDeviceDesc);
  }
  m_p->ApplyConfig();
  return RESULT_OK;
}

ZEVIzuduzuResult CZEVIzuduzu::SetConfigInteractive() {
  Impl& h = *m_p;
  // Only the gateway interface has an interactive configuration; the others get
  // RESULT_NOT_SUPPORTED.
  if (h.config->it == IT_INVALID) return RESULT_NO_CONFIGURATION;
  if (h.config->it != IT_GATEWAY) return RESULT_NOT_SUPPORTED;
  Trace(TR_CONFIG, 0, "CZEVIzuduzu: SetConfigInteractive: Interface IT_GATEWAY used");
  // A channel of an earlier connect goes with its tasks; only replacing the pointer would leave
  // both running unreachable.
  if (h.plccom) Disconnect();
  // The channel built here stays as the handler's channel, and Connect reuses it rather than
  // making another.
  h.plccom = NewPlcCom(h.config, h.desc, false);
  if (h.plccom == nullptr || h.plccom->SetConfigInteractive(h.config, h.desc) != 0) return RESULT_FAILED;
  // The interactive dialog may have changed the configuration and description, so the defaults and
  // device switches are applied again.
  h.ApplyConfig();
  return RESULT_OK;
}

ZEVIzuduzuResult CZEVIzuduzu::GetConfig(PlcConfig** ppPlcConfig, PlcDeviceDesc** ppDeviceDesc) {
  // A caller's record is overwritten with a copy; a null record receives the handler's own record,
  // which the caller may then change in place.
  if (ppPlcConfig) {
    if (*ppPlcConfig) {
      ClearPlcConfig(*ppPlcConfig);
      CopyPlcConfig(*ppPlcConfig, m_p->config);
    } else {
      *ppPlcConfig = m_p->config;
      // Handing out the live record means it may change, so the next Connect logs the
      // configuration again.
      m_p->configLogged = 0;
    }
  }
  if (ppDeviceDesc) {
    if (*ppDeviceDesc) {
      ClearDeviceDesc(*ppDeviceDesc);
      CopyDeviceDesc(*ppDeviceDesc, m_p->desc);
    } else {
      *ppDeviceDesc = m_p->desc;
      m_p->configLogged = 0;
    }
  }
  return RESULT_OK;
}

void CZEVIzuduzu::Impl::LogConfiguration() {
  const PlcConfig& c = *config;
  auto l = [this](const char* format, auto... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    Trace(TR_CONFIG, 0, format, args...);
#pragma GCC diagnostic pop
  };
  l("---------- Configuration ----------");
  l("ZEVIzuduzu Version: %s", version_text);
  if (c.pszName) l("m_pPlcConfig->ulId = %ld, m_pPlcConfig->pszName = %s", static_cast<long>(c.ulId), c.pszName);
  else l("m_pPlcConfig->ulID = %ld, m_pPlcConfig->pszName =", static_cast<long>(c.ulId));
  if (const char* it = interface_name(c.it)) l("m_pPlcConfig->it = %s, m_pPlcConfig->bActive = %d", it, c.bActive);
  else l("m_pPlcConfig->it = IT_INVALID,m_pPlcConfig-> bActive = %d", c.bActive);
  l("m_pPlcConfig->bLogToFile = %d, m_pPlcConfig->ulLogFilter = 0x%X", c.bLogToFile, c.ulLogFilter);
  l("m_pPlcConfig->bMotorola = %d, m_pPlcConfig->bLogin = %d", c.bMotorola, c.bLogin);
  l("m_pPlcConfig->ulBufferSize = %ld, m_pPlcConfig->bPreCheckIdentity = %d", static_cast<long>(c.ulBufferSize),
    c.bPreCheckIdentity);
  if (c.pszHwType) l("m_pPlcConfig->pszHwType = %s, m_pPlcConfig->ulHwVersion = %d", c.pszHwType, c.ulHwVersion);
  else l("m_pPlcConfig->ulHwVersion = %d", c.ulHwVersion);
  l("m_pPlcConfig->ulTimeout = %ld, m_pPlcConfig->ulNumTries = %ld", static_cast<long>(c.ulTimeout),
    static_cast<long>(c.ulNumTries));
  l("m_pPlcConfig->ulWaitTime = %ld, m_pPlcConfig->ulReconnectTime = %ld", static_cast<long>(c.ulWaitTime),
    static_cast<long>(static_cast<RTS_I32>(c.ulReconnectTime)));
  if (c.pszProjectName) l("m_pPlcConfig->pszProjectName = %s", c.pszProjectName);
  if (c.pszDllDirectory) l("m_pPlcConfig->pszDllDirectory = %s", c.pszDllDirectory);
  if (c.gwc) {
    if (c.gwc->pszDeviceName) l("m_pPlcConfig->gwc->pszDeviceName = %s", c.gwc->pszDeviceName);
    if (c.gwc->pszAddress)
      l("m_pPlcConfig->gwc->pszAddress = %s, m_pPlcConfig->gwc->ulPort = %ld", c.gwc->pszAddress,
        static_cast<long>(c.gwc->ulPort));
    // The password itself is never written; only a mask shows that one is set.
    if (c.gwc->pszPassword) l("m_pPlcConfig->gwc->pszPassword = XXX :-)");
  }
  if (desc->pszName) l("m_pDeviceDesc->pszName = %s", desc->pszName);
  if (desc->pszInstance) l("m_pDeviceDesc->pszInstance = %s", desc->pszInstance);
  if (desc->pszProject) l("m_pDeviceDesc->pszProject = %s", desc->pszProject);
  l("m_pDeviceDesc->ulNumParams = %d", static_cast<int>(desc->ulNumParams));
  // Every device parameter is listed with its value read as text; a parameter without a name is
  // listed as an empty name.
  for (RTS_UI32 i = 0; i < desc->ulNumParams; ++i) {
    const char* name = desc->pParams[i].pszName ? desc->pParams[i].pszName : "";
    std::string value;
    // A password is never written, whatever its parameter's case.
    if (PlcStrICmp(name, "Password") == 0) value = "XXX";
    else GetDeviceParamText(name, "", &value, desc);
    l("parameter%ld = %s, value%ld = %s", static_cast<long>(i), name, static_cast<long>(i), value.c_str());
  }
  l("-----------------------------------");
}

ZEVIzuduzuResult CZEVIzuduzu::SetTimeout(RTS_UI32 ulTimeout) {
  // Without a channel there is nothing to set, and RESULT_FAILED comes back.
  if (m_p->plccom == nullptr) return RESULT_FAILED;
  // The keep-alive and the other tasks read the channel's time-out under online access.
  if (m_p->EnterOnlineAccess(RTS_TIMEOUT_INFINITE) != RESULT_OK) return RESULT_FAILED;
  const bool set = m_p->plccom->SetTimeout(ulTimeout) == 0;
  m_p->LeaveOnlineAccess();
  return set ? RESULT_OK : RESULT_FAILED;
}
RTS_UI32 CZEVIzuduzu::GetTimeout() { return m_p->plccom ? m_p->plccom->GetTimeout() : 0; }
const char* CZEVIzuduzu::GetPlcName() { return m_p->config->pszName; }
RTS_UI32 CZEVIzuduzu::GetPlcId() { return m_p->config->ulId; }
ZEVIzuduzuState CZEVIzuduzu::GetState() { return m_p->state.load(); }
RTS_I32 CZEVIzuduzu::GetLastConnectError() { return m_p->lastConnectError.load(); }
// The callback is stored without ownership; it is notified only while a channel exists.
ZEVIzuduzuResult CZEVIzuduzu::SetStateChangedCallback(CZEVIzuduzuCallback* p) {
  m_p->stateCallback = p;
  return RESULT_OK;
}
CZEVIzuduzuCallback* CZEVIzuduzu::GetStateChangedCallback() { return m_p->stateCallback.load(); }
RTS_UI32 CZEVIzuduzu::GetReconnectCycle() { return m_p->reconnectCycle.load(); }
// Only the flag is switched: the keep-alive task keeps its 7000 ms rhythm but skips the check
// while the flag is 0.
ZEVIzuduzuResult CZEVIzuduzu::ActivateKeepAlive() {
  m_p->keepAlive = 1;
  return RESULT_OK;
}
ZEVIzuduzuResult CZEVIzuduzu::DeactivateKeepAlive() {
  m_p->keepAlive = 0;
  return RESULT_OK;
}
CPLCComBase* CZEVIzuduzu::GetPlcCom() { return m_p->plccom; }
RTS_UI32 CZEVIzuduzu::GetSessionId() { return m_p->plccom ? m_p->plccom->GetSessionId() : 0; }

// ---- state ----------------------------------------------------------------------------------

void CZEVIzuduzu::Impl::SetState(ZEVIzuduzuState s) {
  // A state that has no name is traced as UNKNOWN and still applied.
  if (const char* name = state_name(s)) Trace(TR_CALL, 0, "CZEVIzuduzu: SetState=%s", name);
  else Trace(TR_ERROR, 0, "CZEVIzuduzu: SetState=UNKNOWN");
  ZEVIzuduzuState now = state.load();
  for (;;) {
    if (now == s) return;
    // Transition rule: STATE_TERMINATE always wins and nothing leaves it, and STATE_DISCONNECT can
    // be left only for STATE_TERMINATE. A refused change returns without notifying anyone.
    // ResetState is the way out of STATE_DISCONNECT.
    bool taken = s == STATE_TERMINATE || (now != STATE_TERMINATE && (s == STATE_DISCONNECT || now != STATE_DISCONNECT));
    if (!taken) return;
    // A failed exchange reloads the current state into now, and the rule is checked again against
    // it.
    if (state.compare_exchange_weak(now, s)) break;
  }
  CZEVIzuduzuCallback* cb = stateCallback.load();
  // The notification carries the new state as its argument, and only when there is both a callback
  // and a channel.
  if (cb && plccom) cb->Notify(self, NOTIFY_STATE_CHANGED, static_cast<RTS_UINTPTR>(static_cast<RTS_UI32>(s)));
}

void CZEVIzuduzu::Impl::ResetState() {
  ZEVIzuduzuState now = state.load();
  // Moves any state except STATE_TERMINATE, including STATE_DISCONNECT, to
  // STATE_PLC_NOT_CONNECTED; a concurrent change just repeats the exchange.
  while (now != STATE_TERMINATE && !state.compare_exchange_weak(now, STATE_PLC_NOT_CONNECTED)) {
  }
  if (now == STATE_TERMINATE) return;
  CZEVIzuduzuCallback* cb = stateCallback.load();
  // Notifies with 0, the value state_name maps to STATE_PLC_NOT_CONNECTED.
  if (cb && plccom) cb->Notify(self, NOTIFY_STATE_CHANGED, 0);
}

// ---- tasks ----------------------------------------------------------------------------------

// A task that never ends in its bounded wait is a fault of its own: the wait is the larger of
// the floor and the channel's whole service time.
RTS_UI32 CZEVIzuduzu::Impl::TaskWait(RTS_UI32 floor) const {
  // Computed in 64 bits, so large tries and time-outs cannot wrap. For example, 3 tries of 5000 ms
  // give 15000 against a floor of 5000, and 1 try of 1000 ms against a floor of 8000 gives 8000.
  RTS_UI64 service = plccom ? static_cast<RTS_UI64>(plccom->GetNumTries()) * plccom->GetTimeout() : 0;
  // Capped at 0xFFFFFFF0 so the result stays below RTS_TIMEOUT_INFINITE-like all-ones values.
  return service > floor ? static_cast<RTS_UI32>(service > 0xFFFFFFF0u ? 0xFFFFFFF0u : service) : floor;
}

RTS_HANDLE CZEVIzuduzu::Impl::StartTask(const char* suffix, PFSYS_TASK_ENTRY entry) {
  // Tasks are named after the controller plus a suffix, e.g. "Plc1_KeepAliveThread"; without a
  // name only the suffix is used.
  std::string name = std::string(config->pszName ? config->pszName : "") + suffix;
  RTS_RESULT r = ERR_OK;
  // Each task gets this Impl as its parameter and is created at priority 128, then resumed; on
  // failure the caller receives the invalid handle.
  RTS_HANDLE t = SysTaskCreate(name.c_str(), entry, this, 128, 0, 0, nullptr, &r);
  if (rts_invalid(t) || r != ERR_OK) return RTS_INVALID_HANDLE;
  SysTaskResume(t);
  return t;
}

void CZEVIzuduzu::Impl::WaitForNextCycle(SYS_TASK_PARAM* task, const RTS_UI32* period, RTS_UI32 start,
                                         RTS_UI32 slice) {
  // Unsigned subtraction keeps elapsed right when the millisecond counter wraps between start and
  // now.
  RTS_UI32 elapsed = SysTimeGetMs() - start;
  if (elapsed >= *period) {
    // A cycle that already used its whole period only yields briefly, at most 10 ms, so the next
    // cycle starts at once.
    SysTimeSleep(*period < 10 ? *period : 10);
    return;
  }
  // Sleeps in slices no longer than slice, so an exit request is seen within one slice. For a
  // period of 7000 ms and slices of 200 ms, that is about 35 short sleeps rather than one long
  // one.
  while (!SysTaskExitRequested(task)) {
    RTS_UI32 left = *period - elapsed;
    SysTimeSleep(left < slice ? left : slice);
    elapsed = SysTimeGetMs() - start;
    if (elapsed >= *period) break;
  }
}

void CZEVIzuduzu::Impl::ReconnectThread(SYS_TASK_PARAM* p) {
  Impl* h = static_cast<Impl*>(p->pParam);
  h->Trace(TR_TASK, 0, "CZEVIzuduzu: ReconnectThread (Id = 0x%lX) started", reinterpret_cast<unsigned long>(p->hTask));
  // The loop ends on an exit request or once the state is running, terminating or disconnecting;
  // the other states mean another cycle is needed.
  auto over = [h, p] {
    ZEVIzuduzuState s = h->state.load();
    return SysTaskExitRequested(p) || s == STATE_RUNNING || s == STATE_TERMINATE || s == STATE_DISCONNECT;
  };
  for (;;) {
    RTS_UI32 start = SysTimeGetMs();
    RTS_UI32 cycle = h->reconnectCycle.load();
    h->Trace(TR_CONFIG, 0, "CZEVIzuduzu: Reconnect[%d]: Reconnect cycle begin...", static_cast<int>(cycle));
    ZEVIzuduzuState s = h->state.load();
    // A channel left from a failed or symbol-less cycle is closed first; closing sets
    // STATE_PLC_NOT_CONNECTED, so Reconnect starts again from opening the channel.
    if (s == STATE_PLC_NOT_CONNECTED || s == STATE_NO_SYMBOLS) {
      h->Trace(TR_CALL, 0, "CZEVIzuduzu: ReconnectThread: starts with %s: close channel ...",
               s == STATE_PLC_NOT_CONNECTED ? "STATE_PLC_NOT_CONNECTED" : "STATE_NO_SYMBOLS");
      h->CloseChannelAndLogout();
    }
    h->Reconnect();
    h->Trace(TR_CONFIG, 0, "CZEVIzuduzu: Reconnect[%d]: Reconnect cycle end", static_cast<int>(cycle));
    // The count tells Connect's wait whether the first cycle is still running (count 1).
    h->reconnectCycle.fetch_add(1);
    if (over()) break;
    // The period is read through a pointer to the configuration, so a changed reconnect time takes
    // effect in the current wait.
    WaitForNextCycle(p, &h->config->ulReconnectTime, start, 100);
    if (over()) break;
  }
  switch (h->state.load()) {
    case STATE_RUNNING: h->Trace(TR_CONFIG, 0, "CZEVIzuduzu: ReconnectThread ends with STATE_RUNNING"); break;
    case STATE_TERMINATE: h->Trace(TR_CONFIG, 0, "CZEVIzuduzu: ReconnectThread() ends with STATE_TERMINATE"); break;
    case STATE_DISCONNECT: h->Trace(TR_CONFIG, 0, "CZEVIzuduzu: ReconnectThread() ends with STATE_DISCONNECT"); break;
    default: h->Trace(TR_CONFIG, 0, "CZEVIzuduzu: ReconnectThread() ends with STATE_PLC_NOT_CONNECTED"); break;
  }
  // A count of 0 with a still-valid handle is how CreateReconnectThread recognizes a task that has
  // ended and whose handle must be released.
  h->reconnectCycle = 0;
  h->Trace(TR_TASK, 0, "CZEVIzuduzu: ReconnectThread (Id = 0x%lX) terminates", reinterpret_cast<unsigned long>(p->hTask));
}

RTS_I32 CZEVIzuduzu::Impl::CreateReconnectThread() {
  SysSemEnter(semReconnectThread);
  // A task that has already finished its loop, with count 0, is joined and released so a new one
  // can be started.
  if (!rts_invalid(reconnectTask) && reconnectCycle.load() == 0) TerminateReconnectThread();
  RTS_I32 result = 0;
  ZEVIzuduzuState s = state.load();
  // No new task while one exists or while the handler terminates or disconnects.
  if (rts_invalid(reconnectTask) && s != STATE_TERMINATE && s != STATE_DISCONNECT) {
    // Set before the start so Connect's wait already sees a first cycle in progress.
    reconnectCycle = 1;
    reconnectTask = StartTask("_ReconnectThread", ReconnectThread);
    if (rts_invalid(reconnectTask)) {
      reconnectCycle = 0;
      result = -1;
    }
  }
  SysSemLeave(semReconnectThread);
  return result;
}

// Stops a worker with the bounded wait; one that overran it gets the trace's "killed"
// line, though it was awaited to its end (a thread cannot be killed here).
RTS_I32 CZEVIzuduzu::Impl::StopWorker(RTS_HANDLE& task, RTS_UI32 floor, const char* op, const char* name,
                                      const char* advice) {
  if (rts_invalid(task)) return 0;
  RTS_HANDLE t = task;
  if (stop_task(task, TaskWait(floor)) == 0) return 0;
  Trace(TR_ERROR, 0, "CZEVIzuduzu::%s(): Exit %s failed, please check the %s", op, name, advice);
  Trace(TR_TASK, 0, "CZEVIzuduzu::%s(): %s (Id = 0x%lX) killed", op, name, reinterpret_cast<unsigned long>(t));
  return -1;
}

RTS_I32 CZEVIzuduzu::Impl::TerminateReconnectThread() {
  // The handle changes under its lock; the wait for the task does not hold it, since the task
  // may ask for a reconnect (and the lock) on its way out.
  SysSemEnter(semReconnectThread);
  RTS_HANDLE task = reconnectTask;
  reconnectTask = RTS_INVALID_HANDLE;
  SysSemLeave(semReconnectThread);
  return StopWorker(task, 5000, "TerminateReconnectThread", "ReconnectThread", "timeouts");
}

bool CZEVIzuduzu::Impl::ReconnectTaskExists() {
  SysSemEnter(semReconnectThread);
  // Read under the task lock, because Connect asks from the caller's task while the handle changes
  // on others.
  bool exists = !rts_invalid(reconnectTask);
  SysSemLeave(semReconnectThread);
  return exists;
}

RTS_I32 CZEVIzuduzu::Impl::ConnectedCheck() {
  // With symbols loaded, the project ids are compared; otherwise only the connection is checked.
  return loadSymbols ? plccom->CheckProjectIds() : plccom->CheckConnection();
}

void CZEVIzuduzu::Impl::KeepAliveThread(SYS_TASK_PARAM* p) {
  Impl* h = static_cast<Impl*>(p->pParam);
  h->Trace(TR_TASK, 0, "CZEVIzuduzu: KeepAliveThread (Id = 0x%lX) started", reinterpret_cast<unsigned long>(p->hTask));
  static const RTS_UI32 period = keep_alive_period;
  // The task ends on its own once the state leaves running, which EvaluateComResult causes after a
  // failed check.
  while (!SysTaskExitRequested(p) && h->Running()) {
    if (h->keepAlive.load()) {
      // The check waits for the online access like any other channel call, so it never overlaps a
      // caller's service.
      h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
      RTS_I32 r = h->plccom ? h->EvaluateComResult(h->ConnectedCheck()) : 0;
      h->LeaveOnlineAccess();
      // Any result EvaluateComResult does not count as harmless starts a reconnect, which runs on
      // the reconnect task and later stops this task.
      if (r != 0) h->StartReconnect(r);
    }
    WaitForNextCycle(p, &period, SysTimeGetMs(), 200);
  }
  h->Trace(TR_TASK, 0, "CZEVIzuduzu: KeepAliveThread (Id = 0x%lX) terminates", reinterpret_cast<unsigned long>(p->hTask));
}

RTS_I32 CZEVIzuduzu::Impl::CreateKeepAliveThread() {
  if (!rts_invalid(keepAliveTask)) return 0;
  // Creating the task switches checking back on, even after DeactivateKeepAlive.
  keepAlive = 1;
  keepAliveTask = StartTask("_KeepAliveThread", KeepAliveThread);
  return rts_invalid(keepAliveTask) ? -1 : 0;
}

RTS_I32 CZEVIzuduzu::Impl::DeleteKeepAliveThread() {
  if (rts_invalid(keepAliveTask)) return 0;
  // The flag is cleared first, so a task that wakes before its stop skips the check.
  keepAlive = 0;
  return StopWorker(keepAliveTask, 8000, "DeleteKeepAliveThread", "KeepAliveThread", "timeout settings");
}

// ---- connect --------------------------------------------------------------------------------

RTS_I32 CZEVIzuduzu::Impl::OpenChannelAndLogin() {
  // Already running means the channel is open and logged in.
  if (Running()) return 0;
  EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  RTS_I32 result = 0;
  // A channel that will not open gives RESULT_NOT_RUNNING.
  if (plccom->Open() != 0) {
    result = RESULT_NOT_RUNNING;
  } else if (config->bLogin) {
    RTS_I32 r = plccom->Login();
    if (r != 0) {
      // A failed login closes the channel again; -301 becomes RESULT_COMM_FATAL and every other
      // failure RESULT_LOGIN_FAILED.
      plccom->Close();
      result = r == -301 ? RESULT_COMM_FATAL : RESULT_LOGIN_FAILED;
    } else {
      // Marks the session for Logout in CloseChannelAndLogout.
      loggedIn = 1;
    }
  }
  if (result == 0) {
    // A configured project name is given to the channel; otherwise the controller's name is read
    // and kept in the configuration.
    if (config->pszProjectName && *config->pszProjectName) {
      plccom->SetProjectName(config->pszProjectName);
    } else {
      // The name names the symbol file: whole up to the platform's path limit or not at all.
      // A name that fills the buffer may have been cut by the channel and is refused too.
      std::vector<char> name(PATH_MAX + 1, '\0');
      RTS_I32 got = plccom->GetProjectName(name.data(), static_cast<RTS_I32>(name.size()));
      // The last byte is forced to 0, so strlen stays inside the buffer whatever the channel
      // wrote.
      name.back() = 0;
      std::size_t length = std::strlen(name.data());
      if (got == PLCCOM_BUFFER_SIZE || (got == 0 && length >= PATH_MAX)) {
        Trace(TR_ERROR, 0, "CZEVIzuduzu: the controller's project name is longer than %d characters, not used",
              PATH_MAX - 1);
      } else if (got == 0 && length > 0) {
        PlcStrFree(config->pszProjectName);
        config->pszProjectName = PlcStrDup(name.data());
      }
    }
  }
  // Recorded for GetLastConnectError and for Connect's result when the connect ends without
  // running.
  lastConnectError = result;
  LeaveOnlineAccess();
  return result;
}

// The last step of a connect cycle: the channel says whether the connection it made holds.
RTS_I32 CZEVIzuduzu::Impl::CheckConnectResult(int cycle, RTS_I32 otherError, const char* runningLine) {
  // On success the handler enters running and starts the keep-alive task; on failure the channel
  // is closed.
  RTS_I32 r = plccom->CheckConnectResult();
  if (r == 0) {
    Trace(TR_CONFIG, 0, runningLine, cycle);
    lastConnectError = 0;
    SetState(STATE_RUNNING);
    CreateKeepAliveThread();
    return 0;
  }
  if (r == PLCCOM_DUPLICATE_PLC_NAME) {
    Trace(TR_ERROR, 0, "CZEVIzuduzu: Reconnect[%d]: FAILED! CheckConnectResult returned PLCCOM_DUPLICATE_PLC_NAME", cycle);
    // A duplicate controller name replaces the caller's error with its own result.
    otherError = RESULT_DUPLICATE_PLC_NAME;
  } else {
    Trace(TR_ERROR, 0, "CZEVIzuduzu: Reconnect[%d]: FAILED! CheckConnectResult returned %d", cycle, r);
  }
  CloseChannelAndLogout();
  // Set after the close, which goes through SetState and other code paths.
  lastConnectError = otherError;
  return -1;
}

RTS_I32 CZEVIzuduzu::Impl::Reconnect() {
  int cycle = static_cast<int>(reconnectCycle.load());
  // Symbols loaded offline stand in for a connection; the channel is closed so this cycle tries a
  // real open.
  if (state.load() == STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED) CloseChannelAndLogout();
  if (state.load() == STATE_PLC_NOT_CONNECTED) {
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: Reconnect[%d]: STATE_PLC_NOT_CONNECTED: tries to open channel...", cycle);
    if (OpenChannelAndLogin() != 0) {
      // Offline symbols are tried once per asynchronous Connect: the flag is cleared on success,
      // and the synchronous path never sets it.
      if (tryOfflineSymbols && LoadSymbolsOffline() == 0) {
        tryOfflineSymbols = 0;
        Trace(TR_ERROR, 0, "CZEVIzuduzu: Reconnect[%d]: FAILED! Symbols were loaded offline", cycle);
        SetState(STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED);
        return 0;
      }
      Trace(TR_ERROR, 0, "CZEVIzuduzu: Reconnect[%d]: FAILED!", cycle);
      // The error from the failed open survives the close that follows.
      RTS_I32 keep = lastConnectError.load();
      CloseChannelAndLogout();
      lastConnectError = keep;
      return -1;
    }
    SetState(STATE_PLC_CONNECTED);
    // Without symbol loading, an open channel goes straight to the final connect check with -1 as
    // its error.
    if (!loadSymbols) return CheckConnectResult(cycle, -1, "CZEVIzuduzu: Reconnect[%d]: STATE_RUNNING: No load of symbols");
  }
  ZEVIzuduzuState s = state.load();
  // Only a connected channel or a channel without symbols goes on to load symbols; any other state
  // ends this cycle.
  if (s != STATE_PLC_CONNECTED && s != STATE_NO_SYMBOLS) return 0;
  Trace(TR_CONFIG, 0, "CZEVIzuduzu: Reconnect[%d]: STATE_PLC_CONNECTED: tries to load symbols...", cycle);
  if (!loadSymbols) {
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: Reconnect[%d]: STATE_RUNNING: No load of symbols", cycle);
    lastConnectError = 0;
    SetState(STATE_RUNNING);
    CreateKeepAliveThread();
    return 0;
  }
  // Variable lists refer to the current symbols, so they go before the symbols are loaded again.
  CycDeleteAllVarLists();
  RTS_I32 r = LoadSymbolsFromPlc();
  if (r == RESULT_COMM_FATAL) {
    Trace(TR_ERROR, 0,
          "CZEVIzuduzu: Reconnect[%d]: STATE_PLC_NOT_CONNECTED: LoadSymbols() FAILED with COMM_FATAL, delete symbols, "
          "close the channel",
          cycle);
    // A fatal channel error closes the channel, and the next cycle opens it again.
    CloseChannelAndLogout();
    lastConnectError = RESULT_NOT_RUNNING;
    return -1;
  }
  if (r != 0) {
    Trace(TR_ERROR, 0, "CZEVIzuduzu: Reconnect[%d]: STATE_NO_SYMBOLS: LoadSymbols() FAILED, delete symbols", cycle);
    lastConnectError = RESULT_NO_SYMBOLS;
    // Other failures keep the channel open with STATE_NO_SYMBOLS; the next reconnect cycle closes
    // it and starts over.
    SetState(STATE_NO_SYMBOLS);
    DeleteSymbols();
    return -1;
  }
  SetState(STATE_CONFIG_LOADED);
  Trace(TR_CONFIG, 0, "CZEVIzuduzu: Reconnect[%d]: STATE_SYMBOLS_LOADED: try to check ProjectID...", cycle);
  // The project id check is a channel call, so it takes the online access like the others.
  EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  r = plccom->CheckProjectIds();
  LeaveOnlineAccess();
  // -301 is treated like the fatal load error: the channel is closed.
  if (r == -301) {
    Trace(TR_ERROR, 0,
          "CZEVIzuduzu: Reconnect[%d]: STATE_PLC_NOT_CONNECTED: CheckProjectIds() FAILED with COMM_FATAL, delete "
          "symbols, closes the channel",
          cycle);
    CloseChannelAndLogout();
    lastConnectError = RESULT_NOT_RUNNING;
    return -1;
  }
  if (r != 0) {
    Trace(TR_ERROR, 0,
          "CZEVIzuduzu: Reconnect[%d]: STATE_NO_SYMBOLS: CheckProjectIds() FAILED (no symbols or not uptodate), delete "
          "symbols",
          cycle);
    lastConnectError = RESULT_NO_SYMBOLS;
    SetState(STATE_NO_SYMBOLS);
    DeleteSymbols();
    return -1;
  }
  // On failure the channel is closed and RESULT_NOT_RUNNING is recorded unless the channel reports
  // a duplicate name.
  return CheckConnectResult(cycle, RESULT_NOT_RUNNING, "CZEVIzuduzu: Reconnect[%d]: STATE_RUNNING");
}

RTS_I32 CZEVIzuduzu::Impl::LoadSymbolsFromPlc() {
  EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  // Old symbols are dropped before the load, so a failed load leaves none.
  plccom->DeleteSymbols();
  RTS_I32 r = plccom->LoadSymbols();
  RTS_I32 result = 0;
  if (r == 0) {
    RTS_UI32 count = 0;
    // Asked without a buffer; the count it fills is only traced.
    plccom->GetSymbols(nullptr, &count);
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: %ld symbols available", static_cast<long>(count));
  } else {
    // -301 and -102 are reported as fatal, which makes callers close the channel; any other
    // failure is RESULT_NO_SYMBOLS.
    result = r == -301 || r == -102 ? RESULT_COMM_FATAL : RESULT_NO_SYMBOLS;
  }
  LeaveOnlineAccess();
  return result;
}

RTS_I32 CZEVIzuduzu::Impl::LoadSymbolsOffline() {
  EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  // Any channel failure becomes RESULT_NO_SYMBOLS.
  RTS_I32 r = plccom->LoadSymbolsOffline();
  LeaveOnlineAccess();
  return r == 0 ? 0 : RESULT_NO_SYMBOLS;
}

RTS_I32 CZEVIzuduzu::Impl::DeleteSymbols() {
  EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  RTS_I32 r = plccom->DeleteSymbols();
  LeaveOnlineAccess();
  return r == 0 ? 0 : RESULT_NO_SYMBOLS;
}

ZEVIzuduzuResult CZEVIzuduzu::LoadSymbols() {
  Impl& h = *m_p;
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->LoadSymbols");
  // Needs a running connection; a handler that already loaded symbols returns RESULT_OK without
  // loading again.
  if (!h.Running()) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-LoadSymbols(Result=%ld)", static_cast<long>(RESULT_NOT_RUNNING));
    return RESULT_NOT_RUNNING;
  }
  if (h.loadSymbols) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-LoadSymbols - Symbols already loaded (Result=%ld)", 0L);
    return RESULT_OK;
  }
  h.CycDeleteAllVarLists();
  RTS_I32 r = h.LoadSymbolsFromPlc();
  if (r == RESULT_COMM_FATAL) {
    // A fatal error closes the channel; the state drops to STATE_PLC_NOT_CONNECTED without
    // starting a reconnect here.
    h.CloseChannelAndLogout();
    return RESULT_COMM_FATAL;
  }
  if (r != 0) {
    h.DeleteSymbols();
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-LoadSymbols FAILED, delete symbols");
    return RESULT_NO_SYMBOLS;
  }
  // The load released the online access, so the state may have left running; the check below runs
  // only if it is still running.
  r = h.EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != 0) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-LoadSymbols, EnterOnlineAccessWithStateCheck() failed(Result=%ld)",
          static_cast<long>(r));
    return r;
  }
  r = h.plccom->CheckProjectIds();
  h.LeaveOnlineAccess();
  if (r == 0) {
    // Marked only after the project ids match; from then on ConnectedCheck and the reconnect
    // cycles include symbols.
    h.loadSymbols = 1;
    return RESULT_OK;
  }
  if (r == -301) {
    h.CloseChannelAndLogout();
    return RESULT_COMM_FATAL;
  }
  h.DeleteSymbols();
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-LoadSymbols: CheckProjectIds() FAILED (no symbols or not uptodate), delete symbols");
  return RESULT_NO_SYMBOLS;
}

RTS_I32 CZEVIzuduzu::Impl::CloseChannelAndLogout() {
  // Workers go first and outside the online access: the keep-alive and asynchronous tasks take
  // that lock themselves, so joining them while holding it would leave both waiting.
  CycDeleteAllVarLists();
  DeleteAsyncMgrThread();
  DeleteKeepAliveThread();
  EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  // Logout happens only for a session this handler logged in and that EvaluateComResult has not
  // already marked as lost.
  if (loggedIn.load() && plccom) plccom->Logout();
  loggedIn = 0;
  // Inside Disconnect this change is refused, so STATE_DISCONNECT remains.
  SetState(STATE_PLC_NOT_CONNECTED);
  RTS_I32 result = 0;
  if (plccom) {
    plccom->DeleteSymbols();
    // Symbols are dropped before the close; a failed close returns -1, but the state has already
    // changed.
    if (plccom->Close() != 0) result = -1;
  }
  LeaveOnlineAccess();
  return result;
}

RTS_I32 CZEVIzuduzu::Impl::EvaluateComResult(RTS_I32 r) {
  // Harmless results pass back unchanged and leave the state alone.
  if (harmless(r)) return r;
  if (r == -516) {
    // The session stays marked, so a later close still logs out.
    SetState(STATE_PLC_NOT_CONNECTED);
    Trace(TR_ERROR, 0,
          "CZEVIzuduzu: Remote Gateway was asked to shutdown (by Windows shutdown), log out and close channel");
  } else if (r == PLCCOM_NO_PROGRAM || r == PLCCOM_PROJECT_CHANGED) {
    // The channel stays open and logged in; only the symbols are out of date.
    SetState(STATE_NO_SYMBOLS);
    Trace(TR_ERROR, 0, "CZEVIzuduzu: no project or symbols changed");
  } else {
    // Any other error counts as a lost session: no Logout is sent on the next close.
    loggedIn = 0;
    SetState(STATE_PLC_NOT_CONNECTED);
    Trace(TR_ERROR, 0, "CZEVIzuduzu: Communication error occurred");
  }
  return r;
}

RTS_I32 CZEVIzuduzu::Impl::StartReconnect(RTS_I32 r) {
  if (harmless(r)) return r;
  // A reconnect time of 0xFFFFFFFF switches automatic reconnects off; the state change from
  // EvaluateComResult still stands.
  if (config->ulReconnectTime == 0xFFFFFFFFu) {
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: Start ReconnectThread denied by configuration");
  } else {
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: Start reconnect");
    CreateReconnectThread();
  }
  return r;
}

CPLCComBase* CZEVIzuduzu::NewPlcCom(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, bool) {
  // The interface picks the channel class; any other interface, including IT_INVALID, gives
  // nullptr. Each channel gets the handler's current logger, and the last argument is ignored.
  if (pPlcConfig->it == IT_SIMULATION3) return new CPLCComSim3(pPlcConfig, pDeviceDesc, m_p->logFile);
  if (pPlcConfig->it == IT_DIRECT) return new CPLCComDirect(pPlcConfig, pDeviceDesc, m_p->logFile);
  if (pPlcConfig->it == IT_SIMULATION) return new CPLCComSim(pPlcConfig, pDeviceDesc, m_p->logFile);
  if (pPlcConfig->it == IT_GATEWAY3) return new CPLCComGateway3(pPlcConfig, pDeviceDesc, m_p->logFile);
  if (pPlcConfig->it == IT_ARTI) return new CPLCComARTI(pPlcConfig, pDeviceDesc, m_p->logFile);
  if (pPlcConfig->it == IT_GATEWAY) return new CPLCComGateway(pPlcConfig, pDeviceDesc, m_p->logFile);
  if (pPlcConfig->it != IT_ARTI3) return nullptr;
  return new CPLCComARTI3(pPlcConfig, pDeviceDesc, m_p->logFile);
}

ZEVIzuduzuResult CZEVIzuduzu::Connect(RTS_UI32 ulTimeout, CZEVIzuduzuCallback* pStateChangedCallback,
                                      RTS_I32 bLoadSymbols) {
  Impl& h = *m_p;
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->Connect(ulTimeout=%ld, pStateChangedCallback=%p)",
        static_cast<long>(static_cast<RTS_I32>(ulTimeout)), static_cast<void*>(pStateChangedCallback));
  // Nothing is started until the runtime reports a clean startup state.
  if (ZEVIzuduzuGetStartupState() != 0) {
    Trace(TR_ERROR, 0, "CZEVIzuduzu: <-Connect(lResult=%ld)", static_cast<long>(RESULT_RUNTIME_NOT_READY));
    return RESULT_RUNTIME_NOT_READY;
  }
  // The exchange lets exactly one of several concurrent callers write the configuration.
  if (h.configLogged.exchange(1) == 0) h.LogConfiguration();  // once, also for callers at once
  if (h.config->it == IT_INVALID || h.state.load() == STATE_CONFIG_INVALID) {
    Trace(TR_CALL, 1, "CZEVIzuduzu: <-Connect(lResult=%ld)", static_cast<long>(RESULT_NO_CONFIGURATION));
    return RESULT_NO_CONFIGURATION;
  }
  if (!h.config->bActive) {
    Trace(TR_CALL, 1, "CZEVIzuduzu: <-Connect(lResult=%ld)", static_cast<long>(RESULT_PLC_NOT_ACTIVE));
    return RESULT_PLC_NOT_ACTIVE;
  }
  // An already running handler reports success without touching its channel or state.
  if (h.Running()) return RESULT_OK;
  // A connect is synchronous for a time-out of 0xFFFFFFFF or when automatic reconnects are
  // switched off; the asynchronous form is refused while a reconnect task runs.
  bool synchronous = ulTimeout == 0xFFFFFFFFu || h.config->ulReconnectTime == 0xFFFFFFFFu;
  if (!synchronous && h.ReconnectTaskExists()) return RESULT_RECONNECT_RUNNING;
  // Connect takes its own lock and the online access before any list (see Disconnect).
  if (h.HoldsVarAccess()) {
    Trace(TR_CALL, 1, "CZEVIzuduzu: <-Connect(lResult=%ld), called inside CycEnterVarAccess",
          static_cast<long>(RESULT_FAILED));
    return RESULT_FAILED;
  }
  SysSemEnter(h.semConnect);
  // Chosen per Connect, so the same handler can connect with or without symbols.
  h.loadSymbols = bLoadSymbols;
  // A connection that reached running earlier is torn down before this one starts.
  if (h.plccom && h.connected) Disconnect();
  if (h.plccom == nullptr) {
    if (const char* it = interface_name(h.config->it)) Trace(TR_CONFIG, 0, "CZEVIzuduzu: Interface: %s used", it);
    h.plccom = NewPlcCom(h.config, h.desc, false);
  }
  if (h.plccom == nullptr) {
    SysSemLeave(h.semConnect);
    return RESULT_NO_CHANNEL;
  }
  // A channel that failed its own setup is kept but reported as RESULT_CHANNEL_INIT_FAILED; a
  // later Connect reuses it.
  RTS_I32 status = h.plccom->GetInitStatus();
  if (status != 0) {
    if (status == PLCCOMSTATUS_NOT_SUPPORTED)
      Trace(TR_ERROR, 0, "CZEVIzuduzu::Connect(): Init of PLCCOM object failed with status PLCCOMSTATUS_NOT_SUPPORTED");
    else if (status == PLCCOMSTATUS_NO_DLL_FOUND)
      Trace(TR_ERROR, 0, "CZEVIzuduzu::Connect(): Init of PLCCOM object failed with status PLCCOMSTATUS_NO_DLL_FOUND");
    else
      Trace(TR_ERROR, 0, "CZEVIzuduzu::Connect(): Init of PLCCOM object failed with status %d", status);
    SysSemLeave(h.semConnect);
    return RESULT_CHANNEL_INIT_FAILED;
  }
  if (pStateChangedCallback) h.stateCallback = pStateChangedCallback;
  // Leaves any STATE_DISCONNECT that an earlier Disconnect left behind, which SetState alone
  // cannot do.
  h.ResetState();
  if (synchronous) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: Connect: try a synchronous connect...");
    h.tryOfflineSymbols = 0;
    h.Reconnect();
  } else {
    // 0 and 0xFFFFFFFE take the configured wait time; any other value is the wait in milliseconds.
    RTS_UI32 wait = ulTimeout != 0 && ulTimeout != 0xFFFFFFFEu ? ulTimeout : h.config->ulWaitTime;
    bool waitFirst = ulTimeout != 0xFFFFFFFEu;
    h.tryOfflineSymbols = h.loadSymbols;
    Trace(TR_CALL, 0, "CZEVIzuduzu: StartWaitConnect: ulWaitTime = %ld ms, bWaitForFirstConnect = %d",
          static_cast<long>(wait), waitFirst ? 1 : 0);
    RTS_UI32 start = SysTimeGetMs();
    h.CreateReconnectThread();
    while (!h.Running()) {
      ZEVIzuduzuState s = h.state.load();
      if (s == STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED) break;
      // Time alone ends the wait only when the wait is finite and no first cycle is still in
      // progress. With 3000 ms and a first cycle of 5000 ms, the caller waits about 5000 ms unless
      // 0xFFFFFFFE was given.
      if (SysTimeGetMs() - start >= wait && wait != 0xFFFFFFFFu && !(waitFirst && h.reconnectCycle.load() == 1)) break;
      // These states end the wait early, because another cycle would not reach running on its own.
      if (s == STATE_NO_SYMBOLS || s == STATE_TERMINATE || s == STATE_DISCONNECT) break;
      SysTimeSleep(100);
    }
    Trace(TR_CALL, 0, "CZEVIzuduzu: EndWaitConnect: ulDuration = %ld ms", static_cast<long>(SysTimeGetMs() - start));
  }
  ZEVIzuduzuState s = h.state.load();
  // Running gives RESULT_OK and offline symbols give RESULT_SYMBOLS_OFFLINE; anything else reports
  // the last recorded connect error.
  RTS_I32 result = s == STATE_RUNNING ? RESULT_OK : s == STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED ? RESULT_SYMBOLS_OFFLINE
                                                                                             : GetLastConnectError();
  // Marks the connection for the teardown at the start of the next Connect.
  if (s == STATE_RUNNING) h.connected = 1;
  SysSemLeave(h.semConnect);
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-Connect(lResult=%ld)", static_cast<long>(result));
  return result;
}

ZEVIzuduzuResult CZEVIzuduzu::Disconnect() {
  Impl& h = *m_p;
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->Disconnect()");
  // Lock order: Connect/Disconnect, the online access, the list table, one list. The lists go
  // under the online access, which a list's task holds while it waits for the list: a caller
  // inside a list's access would wait for that task, and it for the caller.
  if (h.HoldsVarAccess()) {
    Trace(TR_CALL, 1, "CZEVIzuduzu: <-Disconnect(lResult=%ld), called inside CycEnterVarAccess",
          static_cast<long>(RESULT_FAILED));
    return RESULT_FAILED;
  }
  // Set before the lock, so a Connect waiting for its reconnect task, or the task itself, sees it
  // and stops, and the lock becomes free.
  h.SetState(STATE_DISCONNECT);
  SysSemEnter(h.semConnect);
  // Set again under the lock, because a Connect that held it may have reset the state in between.
  h.SetState(STATE_DISCONNECT);
  // Without a channel there is nothing to disconnect and -1 is returned.
  RTS_I32 result = -1;
  if (h.plccom) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: Disconnect");
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: State=STATE_DISCONNECT");
    h.connected = 0;
    // A reconnect task that overran its wait is reported as RESULT_COMM_FATAL, and the channel is
    // then deleted without the close and logout.
    result = h.TerminateReconnectThread() == 0 ? 0 : RESULT_COMM_FATAL;
    // Every worker is stopped before the channel goes, whatever the reconnect task did.
    if (result == 0) h.CloseChannelAndLogout();
    else {
      h.CycDeleteAllVarLists();  // their tasks use the channel
      h.DeleteAsyncMgrThread();
      h.DeleteKeepAliveThread();
    }
    // Synchronous lists lose their channel lists here, before the channel goes.
    h.ReleaseSyncChannelLists();
    delete h.plccom;
    h.plccom = nullptr;
    // A later Connect needs its callback passed again; the one given before does not remain.
    h.stateCallback = nullptr;
  }
  SysSemLeave(h.semConnect);
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-Disconnect(lResult=%ld)", static_cast<long>(result));
  return result;
}

// ---- online access --------------------------------------------------------------------------

RTS_I32 CZEVIzuduzu::Impl::EnterOnlineAccess(RTS_UI32 ulTimeout) {
  // Before the lock exists, or after the destructor deleted it, the call fails without waiting.
  if (rts_invalid(semOnlineAccess)) {
    Trace(TR_ERROR, 0, "m_hsemOnlineAccess == RTS_INVALID_HANDLE, m_hsemOnlineAccess not entered");
    return RESULT_FAILED;
  }
  Trace(TR_ACCESS, 0, "CZEVIzuduzu: ->EnterOnlineAccess()");
  RTS_I32 result = RESULT_OK;
  if (ulTimeout == RTS_TIMEOUT_INFINITE) {
    SysSemEnter(semOnlineAccess);
    Trace(TR_ACCESS, 0, "m_psemOnlineAccess->Enter()");
  } else {
    RTS_UI32 start = SysTimeGetMs();
    for (;;) {
      // A timed enter polls every 200 ms. With 500 ms the tries come at about 0, 200, 400 and 600
      // ms, the last one timing out; a time-out of 0 makes a single try.
      RTS_RESULT r = SysSemTry(semOnlineAccess);
      if (r == ERR_OK) {
        Trace(TR_ACCESS, 0, "m_psemOnlineAccess->Try()");
        break;
      }
      // A platform without try-enter falls back to a blocking enter, ignoring the time-out.
      if (r == ERR_NOTIMPLEMENTED) {
        SysSemEnter(semOnlineAccess);
        break;
      }
      if (SysTimeGetMs() - start >= ulTimeout) {
        Trace(TR_ACCESS, 0, "m_psemOnlineAccess->Try() Timeout!!");
        result = RESULT_TIMEOUT;
        break;
      }
      SysTimeSleep(200);
    }
  }
  Trace(TR_ACCESS, 0, "CZEVIzuduzu: <-EnterOnlineAccess()");
  return result;
}

RTS_I32 CZEVIzuduzu::Impl::LeaveOnlineAccess() {
  // A missing lock is traced but reported as success.
  if (rts_invalid(semOnlineAccess)) {
    Trace(TR_ERROR, 0, "m_hsemOnlineAccess == RTS_INVALID_HANDLE, m_hsemOnlineAccess not left");
    return RESULT_OK;
  }
  Trace(TR_ACCESS, 0, "CZEVIzuduzu: ->LeaveOnlineAccess()");
  SysSemLeave(semOnlineAccess);
  Trace(TR_ACCESS, 0, "m_psemOnlineAccess->Leave()");
  Trace(TR_ACCESS, 0, "CZEVIzuduzu: <-LeaveOnlineAccess()");
  return RESULT_OK;
}

ZEVIzuduzuResult CZEVIzuduzu::EnterOnlineAccess(RTS_UI32 ulTimeout) { return m_p->EnterOnlineAccess(ulTimeout); }
ZEVIzuduzuResult CZEVIzuduzu::LeaveOnlineAccess() { return m_p->LeaveOnlineAccess(); }

RTS_I32 CZEVIzuduzu::Impl::EnterOnlineAccessWithStateCheck(RTS_UI32 timeout) {
  Trace(TR_ACCESS, 0, "CZEVIzuduzu: ->EnterOnlineAccessWithStateCheck()");
  // The state is checked before the wait and again after it, because it may change while the
  // caller waits for the lock.
  if (!Running()) {
    Trace(TR_ACCESS, 0, "CZEVIzuduzu: <-EnterOnlineAccessWithStateCheck() not in state STATE_RUNNING (PreCheck)");
    return RESULT_NOT_RUNNING;
  }
  RTS_I32 r = EnterOnlineAccess(timeout);
  if (r == RESULT_TIMEOUT) {
    Trace(TR_ACCESS, 0, "CZEVIzuduzu: <-EnterOnlineAccessWithStateCheck() enter timed out");
    return r;
  }
  if (r != 0) {
    Trace(TR_ACCESS, 0, "CZEVIzuduzu: <-EnterOnlineAccessWithStateCheck() returns with result RESULT_FAILED");
    return RESULT_FAILED;
  }
  // Even with the lock held, a handler no longer running or without a channel lets go and reports
  // RESULT_NOT_RUNNING.
  if (!Running() || plccom == nullptr) {
    LeaveOnlineAccess();
    Trace(TR_ACCESS, 0,
          "CZEVIzuduzu: <-EnterOnlineAccessWithStateCheck() not in state STATE_RUNNING (ValidationCheck)");
    return RESULT_NOT_RUNNING;
  }
  Trace(TR_ACCESS, 0, "CZEVIzuduzu: <-EnterOnlineAccessWithStateCheck()");
  return RESULT_OK;
}

RTS_I32 CZEVIzuduzu::Impl::SyncSendService(RTS_UI8* pbySend, RTS_UI32 ulSendSize, RTS_UI8** ppbyRecv,
                                           RTS_UI32* pulRecvSize) {
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->SyncSendService(pbySend=0x%p, ulSendSize=%ld, ppbyRecv=0x%p, pulRecvSize=0x%p)",
        static_cast<void*>(pbySend), static_cast<long>(ulSendSize), static_cast<void*>(ppbyRecv),
        static_cast<void*>(pulRecvSize));
  // An empty or absent request is refused before any lock is taken.
  if (pbySend == nullptr || ulSendSize == 0) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-SyncSendService(Result=%ld)", static_cast<long>(RESULT_INVALID_PARAMETER));
    return RESULT_INVALID_PARAMETER;
  }
  RTS_I32 r = EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  if (r != 0) {
    Trace(TR_CALL, 1, "CZEVIzuduzu: <-SyncSendService(Result=%ld), EnterOnlineAccessWithStateCheck() failed",
          static_cast<long>(r));
    return r;
  }
  RTS_UI32 start = SysTimeGetMs();
  // The channel result moves the state through EvaluateComResult while the lock is still held.
  RTS_I32 channel = EvaluateComResult(plccom->SendService(pbySend, ulSendSize, ppbyRecv, pulRecvSize));
  LeaveOnlineAccess();
  Trace(TR_CALL, 0, "SyncSendService(ulSendSize=%ld): duration %ld", static_cast<long>(ulSendSize),
        static_cast<long>(SysTimeGetMs() - start));
  // Any nonzero channel result fails the call, but a harmless one such as -2 starts no reconnect.
  r = channel == 0 ? RESULT_OK : RESULT_FAILED;
  // The reconnect is started after the lock is released, so the new task can take the online
  // access at once.
  if (channel != 0) StartReconnect(channel);
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-SyncSendService(Result=%ld)", static_cast<long>(r));
  return r;
}

ZEVIzuduzuResult CZEVIzuduzu::SyncSendService(RTS_UI8* pbySend, RTS_UI32 ulSendSize, RTS_UI8** ppbyRecv,
                                              RTS_UI32* pulRecvSize) {
  return m_p->SyncSendService(pbySend, ulSendSize, ppbyRecv, pulRecvSize);
}

void CZEVIzuduzu::Impl::AsyncMgrThread(SYS_TASK_PARAM* p) {
  Impl* h = static_cast<Impl*>(p->pParam);
  h->Trace(TR_TASK, 0, "CZEVIzuduzu: AsyncMgrThread (Id = 0x%lX) started", reinterpret_cast<unsigned long>(p->hTask));
  while (!SysTaskExitRequested(p) && h->Running()) {
    SysSemEnter(h->semAsyncQueue);
    // Slots are served in ring order: sendIndex points at the oldest request not yet sent. Slot
    // states run 0 free, 1 queued, 2 sending, 3 reply ready.
    AsyncSlot& slot = h->queue[h->sendIndex];
    if (h->toSend == 0 || slot.state != 1) {
      SysSemLeave(h->semAsyncQueue);
      // With nothing queued, the task polls every 5 ms.
      SysTimeSleep(5);
      continue;
    }
    // The request is taken out under the queue lock, and the send itself runs without it, so
    // callers can queue and collect while a service is in flight.
    slot.state = 2;
    RTS_UI8* request = slot.request;
    RTS_UI32 size = slot.requestSize;
    SysSemLeave(h->semAsyncQueue);
    RTS_UI8* reply = nullptr;
    RTS_UI32 replySize = 0;
    // Goes through the synchronous path, so it waits for the online access and can start a
    // reconnect like any caller's service.
    RTS_I32 r = h->SyncSendService(request, size, &reply, &replySize);
    SysSemEnter(h->semAsyncQueue);
    slot.state = 3;
    delete[] slot.request;
    slot.request = nullptr;
    // The reply buffer now belongs to the slot until AsyncGetServiceReply copies and frees it.
    slot.reply = reply;
    slot.replySize = replySize;
    slot.serviceResult = r;
    CZEVIzuduzuCallback* cb = slot.callback;
    RTS_I32 id = slot.invokeId;
    h->sendIndex = (h->sendIndex + 1) % async_slots;
    --h->toSend;
    SysSemLeave(h->semAsyncQueue);
    // The callback runs outside the queue lock with the request's invoke id, so it may call
    // AsyncGetServiceReply itself.
    if (cb) cb->Notify(h->self, NOTIFY_ASYNC_REPLY, static_cast<RTS_UINTPTR>(static_cast<RTS_UI32>(id)));
  }
  h->Trace(TR_TASK, 0, "CZEVIzuduzu: AsyncMgrThread (Id = 0x%lX) terminates", reinterpret_cast<unsigned long>(p->hTask));
}

RTS_I32 CZEVIzuduzu::Impl::CreateAsyncMgrThread() {
  if (!rts_invalid(asyncTask)) return 0;
  // The queue lock is created with the first task and deleted with it in DeleteAsyncMgrThread.
  if (rts_invalid(semAsyncQueue)) semAsyncQueue = SysSemCreate(nullptr);
  asyncTask = StartTask("_AsyncMgrThread", AsyncMgrThread);
  return rts_invalid(asyncTask) ? -1 : 0;
}

void CZEVIzuduzu::Impl::ClearQueue() {
  // Frees every request and reply still held and returns all slots to free, so replies not yet
  // collected are lost.
  for (AsyncSlot& s : queue) {
    delete[] s.request;
    delete[] s.reply;
    s = AsyncSlot{};
  }
  writeIndex = readIndex = sendIndex = occupied = toSend = 0;
}

RTS_I32 CZEVIzuduzu::Impl::DeleteAsyncMgrThread() {
  if (rts_invalid(asyncTask)) return 0;
  RTS_I32 result = StopWorker(asyncTask, 5000, "DeleteAsyncMgrThread", "AsyncMgrThread", "timeout settings");
  // The task has ended either way (stop_task waits it out): nothing uses the queue any more.
  ClearQueue();
  // With the lock gone, AsyncGetServiceReply returns RESULT_NOT_FOUND until a new task and lock
  // are created.
  SysSemDelete(semAsyncQueue);
  semAsyncQueue = RTS_INVALID_HANDLE;
  return result;
}

ZEVIzuduzuResult CZEVIzuduzu::AsyncSendService(RTS_I32* piInvokeId, RTS_UI8* pbySend, RTS_UI32 ulSendSize,
                                               CZEVIzuduzuCallback* pAsyncServiceCallback) {
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->AsyncSendService(piInvokeId=0x%p, pbySend=0x%p, ulSendSize=%ld, pAsyncServiceCallback=0x%p)",
        static_cast<void*>(piInvokeId), static_cast<void*>(pbySend), static_cast<long>(ulSendSize),
        static_cast<void*>(pAsyncServiceCallback));
  if (piInvokeId == nullptr || pbySend == nullptr || ulSendSize == 0) return RESULT_INVALID_PARAMETER;
  Impl& h = *m_p;
  // The first asynchronous request starts the task; a task that cannot start fails the call.
  if (rts_invalid(h.asyncTask) && h.CreateAsyncMgrThread() != 0) return RESULT_FAILED;
  RTS_I32 r = RESULT_NOT_FOUND;
  SysSemEnter(h.semAsyncQueue);
  AsyncSlot& slot = h.queue[h.writeIndex];
  // A full ring, or a write slot not yet collected, refuses the request with RESULT_NOT_FOUND.
  // occupied counts slots from readIndex to writeIndex, toSend only those not yet sent.
  if (h.occupied < async_slots && slot.state == 0) {
    // The caller's bytes are copied, so the caller's buffer may be reused at once.
    slot.request = new RTS_UI8[ulSendSize];
    std::memcpy(slot.request, pbySend, ulSendSize);
    slot.requestSize = ulSendSize;
    slot.reply = nullptr;
    slot.replySize = 0;
    slot.callback = pAsyncServiceCallback;
    slot.serviceResult = -1;
    // Every handler shares the counter, so ids differ across handlers too.
    slot.invokeId = invoke_counter.fetch_add(1);
    *piInvokeId = slot.invokeId;
    slot.state = 1;
    h.writeIndex = (h.writeIndex + 1) % async_slots;
    ++h.occupied;
    ++h.toSend;
    r = RESULT_OK;
  }
  SysSemLeave(h.semAsyncQueue);
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-AsyncSendService(Result=%ld)", static_cast<long>(r));
  return r;
}

ZEVIzuduzuResult CZEVIzuduzu::AsyncGetServiceReply(RTS_I32* piInvokeId, RTS_UI8** ppbyRecv, RTS_UI32* pulRecvSize,
                                                   RTS_I32* plServiceResult) {
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->AsyncGetServiceReply(piInvokeId=0x%p, ppbyRecv=0x%p, pulRecvSize=0x%p, plServiceResult=0x%p)",
        static_cast<void*>(piInvokeId), static_cast<void*>(ppbyRecv), static_cast<void*>(pulRecvSize),
        static_cast<void*>(plServiceResult));
  if (piInvokeId == nullptr || ppbyRecv == nullptr || pulRecvSize == nullptr) return RESULT_INVALID_PARAMETER;
  Impl& h = *m_p;
  if (rts_invalid(h.semAsyncQueue)) return RESULT_NOT_FOUND;
  SysSemEnter(h.semAsyncQueue);
  RTS_I32 r = RESULT_OK;
  // Replies are collected in the order they were queued; only the oldest slot is looked at.
  AsyncSlot& slot = h.queue[h.readIndex];
  if (h.occupied == 0) {
    r = RESULT_NOT_FOUND;
  } else if (slot.state != 3) {
    // The oldest request is not finished yet, even if later ones are.
    r = RESULT_NOT_READY;
  } else {
    *piInvokeId = slot.invokeId;
    if (slot.reply) {
      // Bytes are copied only into a non-null buffer at least as large as the reply. The reply is
      // freed in either case, so a caller with a too-small buffer learns the size but loses the
      // data.
      if (*pulRecvSize >= slot.replySize && *ppbyRecv) std::memcpy(*ppbyRecv, slot.reply, slot.replySize);
      delete[] slot.reply;
    }
    *pulRecvSize = slot.replySize;
    if (plServiceResult) *plServiceResult = slot.serviceResult;
    // The slot goes back to free for AsyncSendService.
    slot = AsyncSlot{};
    h.readIndex = (h.readIndex + 1) % async_slots;
    --h.occupied;
  }
  SysSemLeave(h.semAsyncQueue);
  return r;
}

// ---- scan -----------------------------------------------------------------------------------

ZEVIzuduzuResult CZEVIzuduzu::ScanNetwork(PlcGatewayConfig* pGatewayConnection,
                                          CZEVIzuduzuCallback* pPlcFoundCallback) {
  Impl& h = *m_p;
  Trace(TR_CALL, 0, "CZEVIzuduzu: ->ScanNetwork(pGatewayConnection=%p, pPlcFoundCallback=%p)",
        static_cast<void*>(pGatewayConnection), static_cast<void*>(pPlcFoundCallback));
  if (ZEVIzuduzuGetStartupState() != 0) {
    Trace(TR_ERROR, 0, "CZEVIzuduzu: <-ScanNetwork(lResult=%ld)", static_cast<long>(RESULT_RUNTIME_NOT_READY));
    return RESULT_RUNTIME_NOT_READY;
  }
  if (pPlcFoundCallback == nullptr) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-ScanNetwork(lResult=%ld)", static_cast<long>(RESULT_INVALID_PARAMETER));
    return RESULT_INVALID_PARAMETER;
  }
  CZEVIzuduzuCallback* none = nullptr;
  // The exchange admits one scan per handler; a second caller, or one arriving while a scan
  // channel still exists, gets RESULT_SCAN_RUNNING.
  if (h.scanPlcCom.load() || !h.scanCallback.compare_exchange_strong(none, pPlcFoundCallback)) {
    Trace(TR_CALL, 0, "CZEVIzuduzu: <-ScanNetwork(lResult=%ld)", static_cast<long>(RESULT_SCAN_RUNNING));
    return RESULT_SCAN_RUNNING;
  }
  // A temporary configuration carries only the logging settings and the interface, so the scan
  // channel does not touch the handler's own configuration.
  PlcConfig temp;
  temp.bLogToFile = h.config->bLogToFile;
  temp.ulLogFilter = h.config->ulLogFilter;
  CPLCComBase* com = nullptr;
  // Without a gateway connection the scan uses IT_ARTI3; with one, IT_GATEWAY3 through the
  // caller's gateway record.
  if (pGatewayConnection == nullptr) {
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: Interface: IT_ARTI3 used for NetworkScan");
    temp.it = IT_ARTI3;
    com = NewPlcCom(&temp, nullptr, true);
  } else {
    Trace(TR_CONFIG, 0, "CZEVIzuduzu: Interface: IT_GATEWAY3 used for NetworkScan");
    temp.it = IT_GATEWAY3;
    temp.gwc = pGatewayConnection;
    com = NewPlcCom(&temp, nullptr, true);
    temp.gwc = nullptr;  // the caller's record: not freed with the temporary configuration
  }
  RTS_I32 result;
  if (com == nullptr) {
    result = PLCCOM_NO_MEMORY;
    // Each failure before the scan starts clears the callback, so a new scan can begin.
    h.scanCallback = nullptr;
  } else if (com->GetInitStatus() != 0) {
    result = com->GetInitStatus() == PLCCOMSTATUS_NOT_SUPPORTED ? PLCCOM_NOT_SUPPORTED : -1;
    h.scanCallback = nullptr;
    delete com;
  } else {
    // Stored before the scan starts, because answers may arrive before ScanNetwork returns.
    h.scanPlcCom = com;
    result = com->ScanNetwork(this, ScanAnswer);
    if (result != 0) {
      // Refused at once: no answer will come to end it.
      h.scanPlcCom = nullptr;
      h.scanCallback = nullptr;
      delete com;
    }
  }
  Trace(TR_CALL, 0, "CZEVIzuduzu: <-ScanNetwork(lResult=%ld)", static_cast<long>(result));
  // The channel's -203 means a scan is already running there; other failures become RESULT_FAILED.
  return result == -203 ? RESULT_SCAN_RUNNING : result == PLCCOM_NOT_SUPPORTED ? RESULT_NOT_SUPPORTED
                                                     : result == 0 ? RESULT_OK : RESULT_FAILED;
}

void CZEVIzuduzu::ScanAnswer(void* pUser, PlcNodeInfo* pNode) {
  auto* self = static_cast<CZEVIzuduzu*>(pUser);
  Impl& h = *self->m_p;
  // Answers without a node are ignored.
  if (pNode == nullptr) return;
  // The channel's result is reduced to three values: -522 becomes 13, 0 stays 0, anything else
  // becomes -1.
  pNode->lResult = pNode->lResult == -522 ? 13 : pNode->lResult == 0 ? 0 : -1;
  if (CZEVIzuduzuCallback* cb = h.scanCallback.load())
    cb->Notify(self, NOTIFY_PLC_FOUND, reinterpret_cast<RTS_UINTPTR>(pNode));
  // Only the answer that completes the scan ends it and frees the handler for the next scan.
  if (pNode->bComplete) {
    // The scan channel is still inside this call: it is retired here and deleted by the next
    // scan or the destructor, when the name service has long returned from it.
    CPLCComBase* com = h.scanPlcCom.load();
    // Deletes the channel retired by the previous scan and retires this one in its place.
    delete h.scanRetired.exchange(com);
    h.scanPlcCom = nullptr;
    h.scanCallback = nullptr;
  }
}
