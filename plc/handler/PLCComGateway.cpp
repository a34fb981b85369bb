/*
 * Drives a PLC through a gateway library loaded at run time, whose entry points are fetched into
 * m_api; each call checks that its entry is there. Open connects to the gateway and opens a symbol
 * channel, trying several library forms in turn. Most requests are asynchronous: Arm drops a stale
 * signal, the request is issued, and WaitForNotification waits on m_hEvent and then reads the
 * completion. The oldest open form has no notify data; a window task is started and WindowProc
 * turns its messages into that event. Symbol descriptors point into the library's online or
 * offline symbol list and are rebuilt when that list changes.
 */
#include "plc/handler/PLCComGateway.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "plc/handler/PlcMessageWindow.h"
#include "plc/handler/PlcSymbolDesc.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysModule/SysModule.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// Log level for the window task's start, stop and kill messages.
constexpr RTS_UI32 log_task = 512;
// Result codes this file returns beside the shared PLCCOM codes.
constexpr RTS_I32 result_failed_completion = -301, result_no_symbols = -503, result_write_refused = -519,
                  result_kind6_value3 = -516;
// Each further wait needs a new completion; a library that keeps announcing "wait again" is
// not followed for ever.
constexpr RTS_UI32 max_rewaits = 1000;

// The whole text must be a number that starts with a digit. strtoul uses base 0, so "0x10" gives
// 16 and "010" gives 8. "12a", "-1" and values above 32 bits are refused.
bool is_number(const char* text, RTS_UI32& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != 0 || v > 0xFFFFFFFFul) return false;
  value = static_cast<RTS_UI32>(v);
  return true;
}

// Null gives an empty text. Wide characters above 0x7F become '?', so L"Ä1" gives "?1". 64-bit
// values print ullValue, and every other type prints ulValue.
std::string param_text(const PlcParamValue* v) {
  if (v == nullptr) return {};
  switch (v->ulType) {
    case PLC_PARAM_STRING:
      return v->v.pszValue ? v->v.pszValue : "";
    case PLC_PARAM_WSTRING: {
      std::string s;
      for (const RTS_WCHAR* w = v->v.pwszValue; w && *w; ++w) s += *w < 0x80 ? static_cast<char>(*w) : '?';
      return s;
    }
    case PLC_PARAM_INT64:
      return std::to_string(v->v.ullValue);
    default:
      return std::to_string(v->v.ulValue);
  }
}

// A text inside a saved parameter image, never read past its end.
std::string image_text(const std::vector<RTS_UI8>& image, std::size_t& at) {
  // at moves past the terminator. A text with no terminator runs to the end of the image and
  // leaves at one past its size, so any further text is empty.
  if (at >= image.size()) return {};
  const char* start = reinterpret_cast<const char*>(image.data() + at);
  std::size_t n = strnlen(start, image.size() - at);
  at += n + 1;
  return std::string(start, n);
}

RTS_UI32 image_word(const std::vector<RTS_UI8>& image, std::size_t at) {
  RTS_UI32 v = 0;
  // Native byte order; a word that does not fit inside the image reads as 0.
  if (at + 4 <= image.size()) std::memcpy(&v, image.data() + at, 4);
  return v;
}
}  // namespace

// Rotates each byte left by (i % 7) + 1 bits: index 0 by 1, so 0x41 becomes 0x82; index 6 by 7;
// index 7 by 1 again. The text is changed in place and its terminator is untouched.
void CPLCComGateway::ScramblePassword(char* text) {
  if (text == nullptr) return;
  for (std::size_t i = 0; text[i]; ++i) {
    auto b = static_cast<RTS_UI8>(text[i]);
    unsigned shift = static_cast<unsigned>(i % 7) + 1;
    text[i] = static_cast<char>(static_cast<RTS_UI8>((b << shift) | (b >> (8 - shift))));
  }
}

// Acquire and release pairs let another thread that reads the handle see it whole and see what was
// stored before it.
RTS_HANDLE CPLCComGateway::Channel() const { return __atomic_load_n(&m_hChannel, __ATOMIC_ACQUIRE); }
void CPLCComGateway::SetChannel(RTS_HANDLE h) { __atomic_store_n(&m_hChannel, h, __ATOMIC_RELEASE); }

bool CPLCComGateway::LoadGatewayInterface() {
  // The table is cleared and any earlier module unloaded first, so no entry points into a module
  // that is gone.
  m_api = GHandleApi{};
  if (!rts_invalid(m_hModule)) SysModuleUnload(m_hModule);
  RTS_RESULT r = ERR_OK;
  m_hModule = SysModuleLoad("GHandle", &r);
  if (rts_invalid(m_hModule) && m_pszDllDirectory && *m_pszDllDirectory) {
    // The folder's own path may be longer than a bare module name: load the file directly.
    std::string file = std::string(m_pszDllDirectory) + "GHandle.so";
    // The fallback joins the folder and file name as given and loads that path.
    m_hModule = SysModuleLoad2(nullptr, file.c_str(), &r);
  }
  if (rts_invalid(m_hModule)) return false;
  auto fetch = [this](const char* name, auto& entry) {
    RTS_VOID_FCTPTR f = nullptr;
    if (SysModuleGetFunctionPointer(m_hModule, name, &f) != ERR_OK) f = nullptr;
    // Each untyped address is cast to the exact type of its m_api member; an entry the library
    // lacks stays null.
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(f);
  };
#define GHND_FETCH(name, result, params) fetch(#name, m_api.name);
  // Expands to one fetch per entry listed in GHND_ENTRY_POINTS, looked up by its own name as text.
  GHND_ENTRY_POINTS(GHND_FETCH)
#undef GHND_FETCH
  return true;
}

CPLCComGateway::CPLCComGateway(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE hLogger) : CPLCComBase(c, d, hLogger) {
  // Each later step is skipped when its entry is missing, so a failed load still builds an object
  // whose calls fail.
  m_InitStatus = LoadGatewayInterface() ? PLCCOMSTATUS_READY : PLCCOMSTATUS_NO_DLL_FOUND;
  if (m_api.GHndDevDescCreate) m_hDevDesc = m_api.GHndDevDescCreate(nullptr, nullptr, nullptr);
  if (m_api.GHndClientInitGP) m_api.GHndClientInitGP(&m_gp);
  if (m_api.GHndDevDescClear) m_api.GHndDevDescClear(m_hDevDesc);
  m_hEvent = SysEventCreate(nullptr, nullptr);
  Log(PLCLOG_TRACE, 0, "CPLCComGateway: ->::CPLCComGateway(pConfig=0x%p, pDevice=0x%p, hLogger=0x%x)",
      static_cast<void*>(c), static_cast<void*>(d), static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(hLogger)));
  // Gateway parameters and the device table need both the config and the device.
  if (m_api.GHndClientSetGP && c && d) SetGatewayParams(c);
  m_bAllowAlternateSymbolfile = GetDeviceParamInt("AllowAlternateSymbolfile", 0, d);
  if (c && d) ApplyDeviceTable(c, d);
  Log(PLCLOG_TRACE, 0, "CPLCComGateway: <-::CPLCComGateway()");
}

CPLCComGateway::~CPLCComGateway() {
  Log(PLCLOG_TRACE, 0, "CPLCComGateway: ->::~CPLCComGateway");
  // The channel is closed before the window task stops, and m_api is cleared before the module is
  // unloaded, so nothing calls into it afterwards.
  Close();
  // A library without a close call leaves the window task running: it must not outlive us.
  StopWindowThread("Close()");
  // Only the offline list is left by this point; Close has already deleted the online symbols.
  if (m_hOfflineList) DeleteSymbols();
  FreeDescriptors();
  if (m_api.GHndClientClearGP) m_api.GHndClientClearGP(&m_gp);
  if (m_api.GHndDevDescDestroy && m_hDevDesc) m_api.GHndDevDescDestroy(m_hDevDesc);
  SysEventDelete(m_hEvent);
  m_api = GHandleApi{};
  if (!rts_invalid(m_hModule)) SysModuleUnload(m_hModule);
  Log(PLCLOG_TRACE, 0, "CPLCComGateway: <-::~CPLCComGateway");
}

void CPLCComGateway::SetGatewayParams(const PlcConfig* c) {
  const PlcGatewayConfig* g = c->gwc;
  // The password is rotated in a copy, so the config's own text is never changed.
  std::vector<char> scrambled;
  if (g && g->pszPassword) {
    scrambled.assign(g->pszPassword, g->pszPassword + std::strlen(g->pszPassword) + 1);
    ScramblePassword(scrambled.data());
  }
  const char* password = scrambled.empty() ? nullptr : scrambled.data();
  // No gateway config means a local connection without a password. A device name matching neither
  // case leaves m_gp unchanged.
  if (g == nullptr) {
    m_api.GHndClientSetGP(&m_gp, GHND_GP_LOCAL, 0, nullptr, nullptr);
  } else if (g->pszDeviceName == nullptr || PlcStrICmp(g->pszDeviceName, "Tcp/Ip") == 0) {
    // Port at offset 0, port + 1 at offset 2, and the address from offset 4, cut to
    // GHND_TCPIP_ADDRESS_SIZE - 1 characters so the zero fill terminates it. Port 1200 gives 1200
    // and 1201; port 65535 gives 65535 and 0.
    RTS_UI8 block[GHND_TCPIP_BLOCK_SIZE] = {};
    auto port = static_cast<RTS_UI16>(g->ulPort);
    auto next = static_cast<RTS_UI16>(port + 1);
    std::memcpy(block, &port, 2);
    std::memcpy(block + 2, &next, 2);
    if (g->pszAddress)
      std::memcpy(block + 4, g->pszAddress, strnlen(g->pszAddress, GHND_TCPIP_ADDRESS_SIZE - 1));
    m_api.GHndClientSetGP(&m_gp, GHND_GP_TCPIP, sizeof block, block, password);
  } else if (std::strcmp(g->pszDeviceName, "Local") == 0) {
    m_api.GHndClientSetGP(&m_gp, GHND_GP_LOCAL, 0, nullptr, password);
  }
}

void CPLCComGateway::ApplyDeviceTable(const PlcConfig* c, const PlcDeviceDesc* d) {
  const GHandleApi& a = m_api;
  if (m_gp.ulFirst == 0 || !a.GHndDevTabCreate || !a.GHndDevTabGetDeviceByName) return;
  RTS_HANDLE table = a.GHndDevTabCreate();
  // Every way out after the table is made releases it.
  auto drop_table = [&] {
    if (a.GHndDevTabDestroy && table) a.GHndDevTabDestroy(table);
  };
  // The handle-based gateway calls are preferred over the global ones; a failed connect ends here.
  if (a.GHndClientGConnectGatewayEx && a.GHndClientGDisconnectGateway && a.GHndClientGGetDeviceTable) {
    RTS_HANDLE gateway = a.GHndClientGConnectGatewayEx(&m_gp);
    if (rts_invalid(gateway)) return drop_table();
    a.GHndClientGGetDeviceTable(gateway, table);
    a.GHndClientGDisconnectGateway(gateway);
  } else if (a.GHndClientConnectGatewayEx && a.GHndClientDisconnectGateway && a.GHndClientGetDeviceTable) {
    if (a.GHndClientConnectGatewayEx(&m_gp) == 0) return drop_table();
    a.GHndClientGetDeviceTable(table);
    a.GHndClientDisconnectGateway();
  }
  const char* name = d->pszName;
  // This device name is looked up in the table as "Tcp/Ip".
  if (name && std::strcmp(name, "Tcp/Ip (Level 4)") == 0) name = "Tcp/Ip";
  RTS_HANDLE found = name ? a.GHndDevTabGetDeviceByName(table, name) : nullptr;
  if (found == nullptr) return drop_table();
  if (a.GHndDevDescSetProjectName && a.GHndDevDescSetInstanceName) {
    a.GHndDevDescSetInstanceName(found, d->pszInstance);
    a.GHndDevDescSetProjectName(found, c->pszProjectName);
  }
  if (a.GHndDevDescGetParameterByName && a.GHndDevDescGetParameterById && a.GHndParamDescGetParameter &&
      a.GHndParamSetValue) {
    for (RTS_UI32 i = 0; i < d->ulNumParams && d->pParams; ++i) {
      const PlcDeviceParam& p = d->pParams[i];
      RTS_UI32 id = 0;
      // A numeric parameter name is looked up by id and any other name by name. Each value is set
      // as text, and each parameter and description is released.
      RTS_HANDLE desc = is_number(p.pszName, id) ? a.GHndDevDescGetParameterById(found, id)
                        : p.pszName                 ? a.GHndDevDescGetParameterByName(found, p.pszName)
                                                    : nullptr;
      if (desc == nullptr) continue;
      RTS_HANDLE param = a.GHndParamDescGetParameter(desc);
      if (param) {
        a.GHndParamSetValue(param, param_text(p.pValue).c_str());
        if (a.GHndParamDestroy) a.GHndParamDestroy(param);
      }
      if (a.GHndParamDescDestroy) a.GHndParamDescDestroy(desc);
    }
  }
  if (a.GHndDevDescDuplicate) {
    // The found description replaces m_hDevDesc only as a duplicate, because found itself is
    // released below.
    if (a.GHndDevDescDestroy && m_hDevDesc) a.GHndDevDescDestroy(m_hDevDesc);
    m_hDevDesc = a.GHndDevDescDuplicate(found);
  }
  // Found description and table are the library's copies: released whichever way we took.
  if (a.GHndDevDescDestroy) a.GHndDevDescDestroy(found);
  drop_table();
}

// ---- open, close and the window task -------------------------------------------------------

void CPLCComGateway::Disconnect() {
  // The handle form is used when there is a gateway handle and the global form only when there is
  // none. The handle is always marked invalid afterwards.
  if (!rts_invalid(m_hGateway) && m_api.GHndClientGDisconnectGateway) {
    m_api.GHndClientGDisconnectGateway(m_hGateway);
  } else if (rts_invalid(m_hGateway) && m_api.GHndClientDisconnectGateway) {
    m_api.GHndClientDisconnectGateway();
  }
  m_hGateway = RTS_INVALID_HANDLE;
}

RTS_I32 CPLCComGateway::Open() {
  Log(PLCLOG_TRACE, 0, "CPLCComGateway: ->Open()");
  const GHandleApi& a = m_api;
  // Clears a closing flag left by Close and drops any old signal before the channel exists.
  m_bClosing = 0;
  Arm();
  SetChannel(RTS_INVALID_HANDLE);
  m_hGateway = RTS_INVALID_HANDLE;
  // The flag picks mode 3 over mode 1 for both Ex3 opens.
  RTS_I32 mode = m_bAllowAlternateSymbolfile ? 3 : 1;
  RTS_HANDLE channel = RTS_INVALID_HANDLE;
  if (a.GHndClientGConnectGatewayEx && a.GHndClientGDisconnectGateway && a.GHndSymGOpenChannelEx3) {
    m_hGateway = a.GHndClientGConnectGatewayEx(&m_gp);
    if (rts_invalid(m_hGateway)) return PLCCOM_FAILED;
    channel = a.GHndSymGOpenChannelEx3(m_hGateway, m_hDevDesc, 0, m_hEvent, m_ulBufferSize, mode);
  } else {
    // In the global form, a connect answer of 0 or below is failure.
    if (!a.GHndClientConnectGatewayEx || a.GHndClientConnectGatewayEx(&m_gp) <= 0) return PLCCOM_FAILED;
    if (a.GHndSymOpenChannelEx3) {
      channel = a.GHndSymOpenChannelEx3(m_hDevDesc, 0, m_hEvent, m_ulBufferSize, mode);
    } else if (a.GHndSymOpenChannelEx2) {
      channel = a.GHndSymOpenChannelEx2(m_hDevDesc, 0, m_hEvent, m_ulBufferSize);
    } else if (a.GHndSymOpenChannel) {
      // The window form reports failure through m_bError, so it is reset before the channel opens.
      m_bError = 0;
      if (StartWindowThread()) channel = a.GHndSymOpenChannel(m_hDevDesc, 0, m_hWnd, GHND_WM_COMPLETION);
    }
  }
  if (!rts_invalid(channel)) {
    SetChannel(channel);
    if (a.GHndSymSetMotorola) a.GHndSymSetMotorola(channel, m_bMotorola);
    else if (m_bMotorola) return PLCCOM_FAILED;
    if (a.GHndClientSetDWord) {
      a.GHndClientSetDWord(channel, GHND_OPTION_TIMEOUT, m_ulTimeout);
      a.GHndClientSetDWord(channel, GHND_OPTION_TRIES, m_ulNumTries);
      a.GHndClientSetDWord(channel, GHND_OPTION_12, 1);
    }
    return PLCCOM_OK;
  }
  // Reached when no form opened a channel: the gateway connection and any window task are ended.
  Disconnect();
  StopWindowThread("Open()");
  return PLCCOM_FAILED;
}

RTS_I32 CPLCComGateway::Close() {
  Log(PLCLOG_TRACE, 0, "CPLCComGateway: ->Close()");
  // Makes any running wait give up at its next check.
  m_bClosing = 1;
  // Wakes a waiter at once rather than at its next slice; Open drops the signal if unused.
  SysEventSet(m_hEvent);
  RTS_HANDLE channel = Channel();
  // Without a channel nothing is closed, but the closing flag and the event are still set.
  if (rts_invalid(channel) || !m_api.GHndSymCloseChannel) {
    Log(PLCLOG_TRACE, 0, "CPLCComGateway: <-Close(lResult=%ld)", -1L);
    return PLCCOM_FAILED;
  }
  // Symbols are deleted while the channel is still set, because DeleteSymbols takes its online
  // path only with a valid channel; the channel is cleared last.
  m_api.GHndSymCloseChannel(channel);
  Disconnect();
  DeleteSymbols();
  StopWindowThread("Close()");
  SetChannel(RTS_INVALID_HANDLE);
  Log(PLCLOG_TRACE, 0, "CPLCComGateway: <-Close(lResult=%ld)", 0L);
  return PLCCOM_OK;
}

bool CPLCComGateway::StartWindowThread() {
  // Any earlier task and window are removed first, so only one exists at a time.
  StopWindowThread("Open()");
  // The window exists before the task runs, so its handle can go to the library at once.
  m_hWnd = PlcWindowCreate(&WindowProc, this);
  RTS_RESULT r = ERR_OK;
  // Created at priority 128 and started only after the handle is checked.
  m_hWindowTask = SysTaskCreate("WindowThread", &WindowThread, this, 128, 0, 0, nullptr, &r);
  if (rts_invalid(m_hWindowTask) || r != ERR_OK) {
    m_hWindowTask = RTS_INVALID_HANDLE;
    PlcWindowDestroy(m_hWnd);
    m_hWnd = RTS_INVALID_HANDLE;
    return false;
  }
  SysTaskResume(m_hWindowTask);
  return true;
}

void CPLCComGateway::StopWindowThread(const char* where) {
  if (rts_invalid(m_hWindowTask)) return;
  RTS_HANDLE task = m_hWindowTask;
  // The handle is cleared before stopping, so a second call returns at once.
  m_hWindowTask = RTS_INVALID_HANDLE;
  SysTaskSetExit(task);
  // The exit flag and a close message both ask the loop to end; the join waits window_stop_ms
  // before the error is logged.
  PlcWindowPost(m_hWnd, PLC_WM_CLOSE, 0, 0);
  if (SysTaskJoin(task, window_stop_ms) != ERR_OK) {
    Log(PLCLOG_ERROR, 1, "CPLCComGateway::%s: Exit WindowThread failed, please check the timeout settings", where);
    Log(log_task, 1, "CPLCComGateway::%s: WindowThread (Id = 0x%X) killed", where, m_windowThreadId.load());
    // It still serves this channel: it is awaited to its end, never left running on a dead one.
    SysTaskJoin(task, RTS_TIMEOUT_INFINITE);
  }
  SysTaskExit(task, 0);
  PlcWindowDestroy(m_hWnd);
  m_hWnd = RTS_INVALID_HANDLE;
}

void CPLCComGateway::WindowThread(SYS_TASK_PARAM* p) {
  auto* self = static_cast<CPLCComGateway*>(p->pParam);
  // The thread id is kept only for the stop messages.
  auto id = static_cast<unsigned>(gettid());
  self->m_windowThreadId = id;
  self->Log(log_task, 0, "CPLCComGateway: WindowThread (Id = 0x%X) started", id);
  // Returns when the window's message loop ends.
  PlcWindowRun(self->m_hWnd, p);
  self->Log(log_task, 0, "CPLCComGateway: WindowThread (Id = 0x%X) terminates", id);
  SysTaskEnd(p->hTask, 0);
}

// Each window delivers to its own channel, so two channels in this mode never take each
// other's completions.
void CPLCComGateway::WindowProc(void* user, RTS_UI32 msg, RTS_UINTPTR wParam, RTS_INTPTR lParam) {
  // Only completion messages with a done or failed code count. m_bError is set on failure and
  // cleared only by Open.
  auto* self = static_cast<CPLCComGateway*>(user);
  if (msg != GHND_WM_COMPLETION || (wParam != GHND_WM_FAILED && wParam != GHND_WM_DONE)) return;
  self->m_lResult = static_cast<RTS_I32>(lParam);
  if (wParam == GHND_WM_FAILED) self->m_bError = 1;
  SysEventSet(self->m_hEvent);
}

// ---- completion ----------------------------------------------------------------------------

RTS_I32 CPLCComGateway::WaitForNotification(RTS_I32* plResult, RTS_UI32 ulTimeout, RTS_UI32* pulValue) {
  RTS_I32 local = 0;
  // A null plResult is sent to a local, so every branch can write through it.
  if (plResult == nullptr) plResult = &local;
  *plResult = 0;
  // Multiplied in 64 bits and capped at 0xFFFFFFF0: 3 tries of 5000 ms give 15000 ms. A non-zero
  // ulTimeout replaces this value.
  RTS_UI64 configured = static_cast<RTS_UI64>(m_ulNumTries) * m_ulTimeout;
  RTS_UI32 timeout = ulTimeout ? ulTimeout : static_cast<RTS_UI32>(std::min<RTS_UI64>(configured, 0xFFFFFFF0u));
  // At most max_rewaits + 1 waits, and each round restarts its own clock.
  for (RTS_UI32 round = 0; round <= max_rewaits; ++round) {
    RTS_UI32 start = SysTimeGetMs();
    bool signalled = false;
    // The event is looked at before the time is: a completion already there counts even when
    // the clock moved past the time-out meanwhile (a stalled process, the runtime's own tasks).
    for (;;) {
      if (m_bClosing) break;
      // Unsigned subtraction still gives the right elapsed time when the millisecond counter
      // wraps.
      RTS_UI32 elapsed = SysTimeGetMs() - start;
      RTS_UI32 left = elapsed >= timeout ? 0 : timeout - elapsed;
      // Waits in slices so the closing flag is checked between them. Once no time is left, a zero
      // wait still checks the event once more.
      if (SysEventWait(m_hEvent, std::min(wait_slice_ms, left)) == ERR_OK) {
        signalled = true;
        break;
      }
      if (left == 0) break;
    }
    if (!signalled || m_bClosing) {
      *plResult = PLCCOM_FAILED;
      return PLCCOM_FAILED;
    }
    RTS_HANDLE channel = Channel();
    if (rts_invalid(channel)) return PLCCOM_FAILED;
    // The window form has no notify data, so the result comes from WindowProc.
    if (!m_api.GHndSymGetNotifyParam) {
      if (m_bError) {
        *plResult = PLCCOM_FAILED;
        return result_failed_completion;
      }
      if (pulValue) *pulValue = static_cast<RTS_UI32>(m_lResult.load());
      return PLCCOM_OK;
    }
    const RTS_UI8* notify = m_api.GHndSymGetNotifyParam(channel);
    if (notify == nullptr) return PLCCOM_FAILED;
    RTS_UI16 kind = 0;
    RTS_UI32 value = 0;
    // The kind and value are read as native 16-bit and 32-bit words at fixed offsets.
    std::memcpy(&kind, notify + GHND_NOTIFY_KIND_OFFSET, 2);
    std::memcpy(&value, notify + GHND_NOTIFY_VALUE_OFFSET, 4);
    // Kinds 0 and 2 end successfully and 1 fails. Kind 5 waits again with the same time-out. Kind
    // 6 with value 1 marks a project change and waits changed_wait_ms; other values of kind 6 that
    // are not returned mark PLCCOM_NOT_SUPPORTED and wait m_ulTimeout. A mark stays in plResult
    // when a later completion succeeds.
    switch (kind) {
      case 0:
      case 2:
        if (pulValue) *pulValue = value;
        return PLCCOM_OK;
      case 1:
        *plResult = result_failed_completion;
        return result_failed_completion;
      case 5:
        continue;
      case 6:
        if (value == 1) {
          *plResult = PLCCOM_PROJECT_CHANGED;
          timeout = changed_wait_ms;
          continue;
        }
        if (value == 2 || value == 4) return PLCCOM_PROJECT_CHANGED;
        if (value == 3) return result_kind6_value3;
        *plResult = PLCCOM_NOT_SUPPORTED;
        timeout = m_ulTimeout;
        continue;
      default:
        return PLCCOM_FAILED;
    }
  }
  return PLCCOM_FAILED;
}

// A completion that arrived after its wait gave up is dropped before the next request, never
// taken as that request's.
void CPLCComGateway::Arm() { SysEventWait(m_hEvent, 0); }

// ---- requests ------------------------------------------------------------------------------

namespace {
// A request the library accepted (above 0) is waited for; anything else fails at once.
template <typename Wait>
RTS_I32 issue(RTS_I32 accepted, Wait wait) {
  // The wait runs only when the library accepted the request.
  return accepted > 0 ? wait() : PLCCOM_FAILED;
}
}  // namespace

RTS_I32 CPLCComGateway::Login() {
  const GHandleApi& a = m_api;
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !a.GHndSymLogin || (!a.GHndSymLoginResult && !a.GHndSymLoginResultEx)) return PLCCOM_FAILED;
  RTS_I32 lResult = 0;
  Arm();
  RTS_I32 r = issue(a.GHndSymLogin(ch), [&] { return WaitForNotification(&lResult, 0, nullptr); });
  if (r != 0) return r;
  RTS_UI32 size = 0;
  // Login adopts the target's buffer size when it is smaller or none is set: 0 and 2048 give 2048,
  // 4096 and 2048 give 2048, 4096 and 8192 keep 4096.
  if (a.GHndSymLoginResultEx && a.GHndSymLoginResultEx(ch, &size) > 0) {
    if (size != 0 && (m_ulBufferSize == 0 || size < m_ulBufferSize)) {
      m_ulBufferSize = size;
      if (a.GHndSymSetTargetBufferSize) a.GHndSymSetTargetBufferSize(ch, size);
      Log(PLCLOG_INFO, 0, "CPLCComGateway: Target buffer size adapted to plc = %ld", static_cast<long>(size));
    }
    return lResult;
  }
  // Used when there is no Ex result entry or it fails.
  return a.GHndSymLoginResult && a.GHndSymLoginResult(ch) > 0 ? PLCCOM_OK : PLCCOM_FAILED;
}

RTS_I32 CPLCComGateway::Logout() {
  const GHandleApi& a = m_api;
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !a.GHndSymLogout || !a.GHndSymLogoutResult) return PLCCOM_FAILED;
  Arm();
  RTS_I32 r = issue(a.GHndSymLogout(ch), [&] { return WaitForNotification(nullptr, 0, nullptr); });
  if (r != 0) return r;
  return a.GHndSymLogoutResult(ch) > 0 ? PLCCOM_OK : PLCCOM_FAILED;
}

RTS_I32 CPLCComGateway::SetProjectName(const char* pszProjectName) {
  const GHandleApi& a = m_api;
  // Uses the first of three setters the library has; the channel is passed even when invalid, and
  // the answer is ignored.
  auto set = a.GHndSymSetSDBName         ? a.GHndSymSetSDBName
             : a.GHndClientLinkToProjectEx ? a.GHndClientLinkToProjectEx
                                           : a.GHndClientLinkToProject;
  if (!set) return PLCCOM_FAILED;
  set(Channel(), pszProjectName);
  return PLCCOM_OK;
}

RTS_I32 CPLCComGateway::CheckProjectIds() {
  const GHandleApi& a = m_api;
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch)) return result_failed_completion;
  if (!a.GHndSymGetProjectId || !a.GHndSymPLCProjectId || !a.GHndSymPLCProjectIdResult) return PLCCOM_FAILED;
  // The identity of the symbols the library holds, compared below with the one read from the PLC.
  m_ulProjectId = a.GHndSymGetProjectId(ch);
  RTS_I32 lResult = 0;
  Arm();
  RTS_I32 r = issue(a.GHndSymPLCProjectId(ch), [&] { return WaitForNotification(&lResult, 0, nullptr); });
  if (r != 0) return r;
  RTS_UI32 plcId = a.GHndSymPLCProjectIdResult(ch);
  // A PLC identity of 0 is failure; a mismatch is reported as a project change.
  if (plcId == 0) return PLCCOM_FAILED;
  return plcId == m_ulProjectId ? lResult : PLCCOM_PROJECT_CHANGED;
}

RTS_I32 CPLCComGateway::CheckConnection() {
  RTS_I32 state = 0;
  // Any status answer proves the connection; the state itself is discarded.
  return GetPlcStatus(&state);
}

RTS_I32 CPLCComGateway::GetProjectName(char* pszBuffer, RTS_I32 lLength) {
  const GHandleApi& a = m_api;
  if (pszBuffer == nullptr || lLength <= 0) return PLCCOM_INVALID_PARAMETER;
  RTS_HANDLE ch = Channel();
  if (!a.GHndClientGetProjectName || a.GHndClientGetProjectName(ch, pszBuffer, lLength) == 0) return PLCCOM_FAILED;
  // Forces termination when the library filled the whole buffer.
  pszBuffer[lLength - 1] = 0;
  PlcPrjInfo* info = nullptr;
  if (GetPrjInfo(&info) != 0 || info == nullptr) return PLCCOM_FAILED;
  const char* name = info->pszPrjName;
  // When the PLC's project name is already in the library's name, the buffer stays as it is.
  // Otherwise the channel is linked to that project and the name is written into the buffer.
  if (name == nullptr || *name == 0 || std::strstr(pszBuffer, name)) return PLCCOM_OK;
  auto link = a.GHndClientLinkToProjectEx ? a.GHndClientLinkToProjectEx : a.GHndClientLinkToProject;
  if (!link) return PLCCOM_FAILED;
  link(ch, name);
  // Cut to fit: a buffer of 8 takes 7 characters of "ProjectAlpha" and a terminator.
  std::size_t n = std::min<std::size_t>(std::strlen(name), static_cast<std::size_t>(lLength - 1));
  std::memcpy(pszBuffer, name, n);
  pszBuffer[n] = 0;
  return PLCCOM_OK;
}

RTS_I32 CPLCComGateway::GetPlcStatus(RTS_I32* pPlcStatus) {
  const GHandleApi& a = m_api;
  RTS_HANDLE ch = Channel();
  // Without a channel or the state entries, the base class answers.
  if (rts_invalid(ch) || !a.GHndSymPLCState || !a.GHndSymPLCStateResult) return CPLCComBase::GetPlcStatus(pPlcStatus);
  RTS_I32 lResult = 0;
  Arm();
  RTS_I32 r = issue(a.GHndSymPLCState(ch), [&] { return WaitForNotification(&lResult, 0, nullptr); });
  if (r != 0) return r;
  RTS_UI8 state = 0;
  if (a.GHndSymPLCStateResult(ch, &state) <= 0) return PLCCOM_FAILED;
  if (pPlcStatus) *pPlcStatus = state;
  return lResult;
}

// ---- symbols -------------------------------------------------------------------------------

void CPLCComGateway::FreeDescriptors() {
  // Only the descriptor array is freed; the texts belong to the library's list.
  delete[] m_pSymbols;
  m_pSymbols = nullptr;
  m_ulDescriptors = 0;
  m_pDescribed = nullptr;
}

// Takes either a pointer array (offline list) or a plain array (online list); a null pointer
// leaves its descriptor zeroed. m_pDescribed records the source so GetSymbols can spot a moved
// list.
RTS_I32 CPLCComGateway::BuildDescriptors(const GHndSymbol* const* records, const GHndSymbol* array,
                                         RTS_UI32 count) {
  FreeDescriptors();
  if (count > max_symbols) return result_no_symbols;
  auto* descs = new (std::nothrow) PlcSymbolDesc[count]();
  if (descs == nullptr) return PLCCOM_NO_MEMORY;
  for (RTS_UI32 i = 0; i < count; ++i) {
    const GHndSymbol* s = records ? records[i] : &array[i];
    if (s == nullptr) continue;
    PlcSymbolDesc& d = descs[i];
    // The library keeps the texts for as long as its list lives.
    d.pszName = const_cast<char*>(s->pszName);
    d.pszType = s->pszType;
    d.ulTypeCode = TypeCodeFromName(s->pszType, s->ulSize);
    d.usArea = s->usArea;
    d.ulOffset = s->ulOffset;
    d.ulSize = s->ulSize;
    d.szAccess[0] = s->szAccess[0];
    d.szAccess[1] = 0;
  }
  m_pSymbols = descs;
  m_ulDescriptors = count;
  m_pDescribed = records ? static_cast<const void*>(records) : array;
  return PLCCOM_OK;
}

RTS_I32 CPLCComGateway::LoadSymbols() {
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !m_api.GHndSymLoadSymbolsEx) return PLCCOM_FAILED;
  // Descriptors point into the list the library is about to replace.
  FreeDescriptors();
  Arm();
  if (m_api.GHndSymLoadSymbolsEx(ch, 0, &m_pLibSymbols, &m_ulNumOfSymbols, m_bMotorola) == 0) return PLCCOM_FAILED;
  RTS_I32 lResult = 0;
  // Only a project change seen during the wait changes the answer; every other outcome, a time-out
  // included, returns PLCCOM_OK.
  WaitForNotification(&lResult, load_symbols_wait_ms, nullptr);
  return lResult == PLCCOM_PROJECT_CHANGED ? PLCCOM_PROJECT_CHANGED : PLCCOM_OK;
}

RTS_I32 CPLCComGateway::LoadSymbolsOffline() {
  const GHandleApi& a = m_api;
  if (!a.GHndSymLoadSymbolsOfflineEx || !a.GHndSymDeleteOfflineSymbolList) return PLCCOM_FAILED;
  // Any earlier offline list and the descriptors into it go first.
  if (m_hOfflineList) {
    FreeDescriptors();
    a.GHndSymDeleteOfflineSymbolList(m_hOfflineList);
    m_hOfflineList = nullptr;
    m_ppOfflineSymbols = nullptr;
  }
  const char* project = m_pszProjectName ? m_pszProjectName : "";
  RTS_HANDLE list = nullptr;
  if (*project)
    list = a.GHndSymLoadSymbolsOfflineEx(&m_gp, m_hDevDesc, 0, &m_ppOfflineSymbols, &m_ulNumOfSymbols, m_bMotorola,
                                         project);
  // An empty project name, no list or zero symbols all fail, and the delete call also gets a null
  // list.
  if (list == nullptr || m_ulNumOfSymbols == 0) {
    a.GHndSymDeleteOfflineSymbolList(list);
    m_hOfflineList = nullptr;
    m_ppOfflineSymbols = nullptr;
    m_ulNumOfSymbols = 0;
    Log(PLCLOG_TRACE, 1, "CPLCComGateway: %s: Loading symbols offline failed", project);
    return PLCCOM_FAILED;
  }
  m_hOfflineList = list;
  Log(PLCLOG_TRACE, 0, "CPLCComGateway: %s: Loading symbols offline successful (%ld symbols loaded)", project,
      static_cast<long>(m_ulNumOfSymbols));
  return PLCCOM_OK;
}

RTS_I32 CPLCComGateway::DeleteSymbols() {
  const GHandleApi& a = m_api;
  // With no symbols counted, nothing is deleted.
  if (m_ulNumOfSymbols == 0) return PLCCOM_FAILED;
  RTS_HANDLE ch = Channel();
  // Online symbols go through the channel, and the offline list is used only when no channel is
  // usable.
  if (!rts_invalid(ch) && a.GHndSymDeleteSymbols) {
    FreeDescriptors();
    m_pLibSymbols = nullptr;
    m_ulNumOfSymbols = 0;
    return a.GHndSymDeleteSymbols(ch) ? PLCCOM_OK : PLCCOM_FAILED;
  }
  if (m_hOfflineList && a.GHndSymDeleteOfflineSymbolList) {
    FreeDescriptors();
    m_ppOfflineSymbols = nullptr;
    m_ulNumOfSymbols = 0;
    RTS_I32 r = a.GHndSymDeleteOfflineSymbolList(m_hOfflineList);
    m_hOfflineList = nullptr;
    return r ? PLCCOM_OK : PLCCOM_FAILED;
  }
  return PLCCOM_FAILED;
}

RTS_I32 CPLCComGateway::GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) {
  if (pulNumOfSymbols == nullptr) return PLCCOM_FAILED;
  RTS_HANDLE ch = Channel();
  if (!rts_invalid(ch) && m_api.GHndSymGetAllSymbols) {
    // Symbols are loaded on first use; the count is then taken afresh from the library.
    if (m_pLibSymbols == nullptr || m_ulNumOfSymbols == 0) LoadSymbols();
    GHndSymbol* array = nullptr;
    if (m_api.GHndSymGetAllSymbols(ch, &array, &m_ulNumOfSymbols) == 0) return result_no_symbols;
    // Descriptors are rebuilt whenever the library's list moved or changed its count: stale
    // ones would point into freed records or be read past their end.
    if (m_ulNumOfSymbols != 0 &&
        (m_pSymbols == nullptr || m_ulDescriptors != m_ulNumOfSymbols || m_pDescribed != array)) {
      if (array == nullptr) return result_no_symbols;
      RTS_I32 r = BuildDescriptors(nullptr, array, m_ulNumOfSymbols);
      if (r != 0) return r;
    }
  } else {
    // The offline path rebuilds its descriptors on every call.
    if (m_ppOfflineSymbols == nullptr || m_ulNumOfSymbols == 0) return result_no_symbols;
    RTS_I32 r = BuildDescriptors(m_ppOfflineSymbols, nullptr, m_ulNumOfSymbols);
    if (r != 0) return r;
  }
  *pulNumOfSymbols = m_ulNumOfSymbols;
  if (ppSymbolList) *ppSymbolList = m_pSymbols;
  return PLCCOM_OK;
}

// ---- variable lists ------------------------------------------------------------------------

RTS_HANDLE CPLCComGateway::DefineVarList(char** pszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32, RTS_UI32 ulFlags,
                                         RTS_I32* plResult) {
  RTS_I32 local = 0;
  if (plResult == nullptr) plResult = &local;
  // Flag bits 1 to 3 are refused, and bit 0 picks mode 3 over mode 1. The data-change argument is
  // ignored.
  if (ulFlags & 0xEu) {
    *plResult = PLCCOM_NOT_SUPPORTED;
    return nullptr;
  }
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !m_api.GHndSymDefineVarListEx || !m_api.GHndClientGetLastError) {
    *plResult = PLCCOM_FAILED;
    return nullptr;
  }
  RTS_HANDLE list = m_api.GHndSymDefineVarListEx(ch, pszSymbols, ulNumOfSymbols, (ulFlags & 1u) ? 3 : 1, 0);
  if (list) {
    *plResult = PLCCOM_OK;
    return list;
  }
  *plResult = m_api.GHndClientGetLastError(ch) == GHND_ERROR_SYMBOLS_CHANGED ? PLCCOM_PROJECT_CHANGED : PLCCOM_FAILED;
  return nullptr;
}

RTS_I32 CPLCComGateway::DeleteVarList(RTS_HANDLE hVarList, RTS_I32) {
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !m_api.GHndSymDeleteVarList) return PLCCOM_FAILED;
  return m_api.GHndSymDeleteVarList(ch, hVarList) ? PLCCOM_OK : PLCCOM_FAILED;
}

RTS_I32 CPLCComGateway::SendVarList(RTS_HANDLE hVarList, RTS_HANDLE hEvent, RTS_HANDLE hSem, RTS_I32* pbDone,
                                    RTS_I32, RTS_UI32*) {
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !m_api.GHndSymSendVarListEx) return PLCCOM_FAILED;
  // Cleared and never set here; completion is reported by the return value and hEvent.
  if (pbDone) *pbDone = 0;
  bool locked = !rts_null_or_invalid(hSem);
  Arm();
  // The semaphore covers only the send, not the wait for its completion.
  if (locked) SysSemEnter(hSem);
  RTS_I32 sent = m_api.GHndSymSendVarListEx(ch, hVarList, 0);
  if (locked) SysSemLeave(hSem);
  if (sent == 0) return PLCCOM_FAILED;
  RTS_I32 lResult = 0;
  RTS_I32 r = WaitForNotification(&lResult, 0, nullptr);
  if (r != 0) return r;
  if (!rts_null_or_invalid(hEvent)) SysEventSet(hEvent);
  return lResult;
}

RTS_I32 CPLCComGateway::ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  RTS_I32 r = SendVarList(hVarList, RTS_INVALID_HANDLE, RTS_INVALID_HANDLE, nullptr, 0, nullptr);
  return r != 0 ? r : GetVarListValues(hVarList, pppValues, pulNumOfValues);
}

RTS_I32 CPLCComGateway::GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !m_api.GHndSymGetValues) return PLCCOM_FAILED;
  // The values are the library's own buffers, handed straight through.
  return m_api.GHndSymGetValues(ch, hVarList, pppValues, pulNumOfValues) ? PLCCOM_OK : PLCCOM_FAILED;
}

RTS_I32 CPLCComGateway::WriteAndWait(RTS_I32 written, RTS_I32 (*result)(const GHandleApi&, RTS_HANDLE, RTS_HANDLE),
                                     RTS_HANDLE hList) {
  RTS_HANDLE ch = Channel();
  // A write the library refused because symbols changed gets its own code; any other refusal is
  // PLCCOM_FAILED.
  if (written == 0) {
    bool refused = m_api.GHndClientGetLastError && m_api.GHndClientGetLastError(ch) == GHND_ERROR_SYMBOLS_CHANGED;
    return refused ? result_write_refused : PLCCOM_FAILED;
  }
  RTS_I32 lResult = 0;
  RTS_I32 r = WaitForNotification(&lResult, 0, nullptr);
  if (r != 0) return r;
  // The completion's result counts only when the library also confirms the write.
  return result(m_api, ch, hList) ? lResult : PLCCOM_FAILED;
}

// The count and the size array are ignored; the library knows each variable's size from the list.
RTS_I32 CPLCComGateway::WriteVarList(RTS_HANDLE hVarList, RTS_UI32, RTS_UI8** ppValues, RTS_UI32*) {
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !m_api.GHndSymWriteVarListEx || !m_api.GHndSymWriteResultEx) return PLCCOM_FAILED;
  Arm();
  return WriteAndWait(
      m_api.GHndSymWriteVarListEx(ch, hVarList, ppValues, 0),
      [](const GHandleApi& a, RTS_HANDLE c, RTS_HANDLE l) { return a.GHndSymWriteResultEx(c, l); }, hVarList);
}

RTS_I32 CPLCComGateway::WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues, RTS_UI32*) {
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !m_api.GHndSymWriteVarsEx || !m_api.GHndSymWriteResult) return PLCCOM_FAILED;
  Arm();
  return WriteAndWait(
      m_api.GHndSymWriteVarsEx(ch, ppszSymbols, ulNumOfSymbols, ppValues, 0),
      [](const GHandleApi& a, RTS_HANDLE c, RTS_HANDLE) { return a.GHndSymWriteResult(c); }, nullptr);
}

// ---- raw services --------------------------------------------------------------------------

RTS_I32 CPLCComGateway::SendService(RTS_UI8* pbyRequest, RTS_UI32 ulRequestLen, RTS_UI8** ppbyReply,
                                    RTS_UI32* pulReplyLen) {
  RTS_HANDLE ch = Channel();
  if (rts_invalid(ch) || !m_api.GHndClientWrite || !m_api.GHndClientRead) return PLCCOM_FAILED;
  // A non-null *ppbyReply is a caller buffer of *pulReplyLen bytes. A null one gets a new[] buffer
  // the caller owns. A null ppbyReply reads the reply and drops it.
  const bool callerBuffer = ppbyReply && *ppbyReply;
  if (callerBuffer && pulReplyLen == nullptr) return PLCCOM_INVALID_PARAMETER;
  Arm();
  // The reply length comes back as the completion's value.
  if (m_api.GHndClientWrite(ch, pbyRequest, ulRequestLen) == 0) return PLCCOM_FAILED;
  RTS_I32 lResult = 0;
  RTS_UI32 length = 0;
  RTS_I32 r = WaitForNotification(&lResult, 0, &length);
  if (r != 0) return r;
  if (length == 0) {
    if (pulReplyLen) *pulReplyLen = 0;
    return PLCCOM_OK;
  }
  if (length > max_reply) return PLCCOM_BUFFER_SIZE;
  std::vector<RTS_UI8> temporary;
  RTS_UI8* target = nullptr;
  // Example: a 100-byte buffer and a 300-byte reply read all 300 bytes into a temporary and return
  // PLCCOM_BUFFER_SIZE, with *pulReplyLen unchanged.
  if (callerBuffer && length > *pulReplyLen) {
    // Taken off the library, never written past the caller's buffer.
    temporary.resize(length);
    m_api.GHndClientRead(ch, temporary.data(), length);
    return PLCCOM_BUFFER_SIZE;
  }
  if (callerBuffer) {
    target = *ppbyReply;
  } else if (ppbyReply) {
    target = new (std::nothrow) RTS_UI8[length];
    if (target == nullptr) return PLCCOM_NO_MEMORY;
    *ppbyReply = target;
  } else {
    temporary.resize(length);
    target = temporary.data();
  }
  // A short read is a failed exchange: the caller must not read a length it never got.
  if (m_api.GHndClientRead(ch, target, length) != length) return PLCCOM_FAILED;
  if (pulReplyLen) *pulReplyLen = length;
  return lResult;
}

// ---- parameter dialog ----------------------------------------------------------------------

RTS_I32 CPLCComGateway::SetConfigInteractive(PlcConfig* pPlcConfig, PlcDeviceDesc*) {
  const GHandleApi& a = m_api;
  RTS_HANDLE desc = a.GHndDevDescCreate ? a.GHndDevDescCreate(nullptr, nullptr, nullptr) : nullptr;
  RTS_HANDLE table = a.GHndDevTabCreate ? a.GHndDevTabCreate() : nullptr;
  // The dialog works on copies of the gateway parameters, description and table; the device
  // argument is ignored.
  GHndDialogBlock block{};
  if (a.GHndClientInitGP) a.GHndClientInitGP(&block.gp);
  if (a.GHndClientCopyGP) a.GHndClientCopyGP(&block.gp, &m_gp);
  if (a.GHndDevDescDuplicate) block.hDevDesc = a.GHndDevDescDuplicate(desc);
  if (a.GHndDevTabDuplicate) block.hDevTab = a.GHndDevTabDuplicate(table);
  // Only an answer of 1 copies the dialog's choices back.
  if (a.GHndClientParameterDialog && a.GHndClientParameterDialog(nullptr, &block) == 1) {
    if (a.GHndClientCopyGP) a.GHndClientCopyGP(&m_gp, &block.gp);
    if (a.GHndDevDescAssign) a.GHndDevDescAssign(desc, block.hDevDesc);
    if (a.GHndDevTabAssign) a.GHndDevTabAssign(table, block.hDevTab);
  }
  // The dialog's copies go whatever the answer, or a cancelled dialog leaks them.
  if (a.GHndClientClearGP) a.GHndClientClearGP(&block.gp);
  if (a.GHndDevDescDestroy && block.hDevDesc) a.GHndDevDescDestroy(block.hDevDesc);
  if (a.GHndDevTabDestroy && block.hDevTab) a.GHndDevTabDestroy(block.hDevTab);
  // The device description is replaced whatever the dialog answered.
  if (a.GHndDevDescDuplicate) {
    if (a.GHndDevDescDestroy && m_hDevDesc) a.GHndDevDescDestroy(m_hDevDesc);
    m_hDevDesc = a.GHndDevDescDuplicate(desc);
  }
  if (a.GHndDevDescDestroy && desc) a.GHndDevDescDestroy(desc);
  if (a.GHndDevTabDestroy && table) a.GHndDevTabDestroy(table);
  if (pPlcConfig && a.GHndClientSaveGP && a.GHndClientGetSizeOfGP) {
    // The saved image is capped at 64 KiB, and every read from it is bounds-checked.
    RTS_UI32 size = std::min<RTS_UI32>(a.GHndClientGetSizeOfGP(&m_gp), 1u << 16);
    std::vector<RTS_UI8> image(size, 0);
    if (size) a.GHndClientSaveGP(&m_gp, image.data());
    auto* g = new PlcGatewayConfig;
    // The word at 4 picks the device name. A non-zero word at 8 puts the port at 12 and the
    // address text from 16, with the password after it. Otherwise the password text starts at 12.
    RTS_UI32 kind = image_word(image, 4);
    g->pszDeviceName = PlcStrDup(kind == GHND_GP_LOCAL ? "Local" : kind == GHND_GP_TCPIP ? "Tcp/Ip" : nullptr);
    std::size_t at = 12;
    if (image_word(image, 8)) {
      g->ulPort = image_word(image, 12);
      at = 16;
      g->pszAddress = PlcStrDup(image_text(image, at).c_str());
    }
    g->pszPassword = PlcStrDup(image_text(image, at).c_str());
    // The new gateway config replaces the old one, which is deleted.
    delete pPlcConfig->gwc;
    pPlcConfig->gwc = g;
  }
  return PLCCOM_OK;
}
