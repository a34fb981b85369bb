/*
 * Implements CPLCComARTI, a PLC channel built on ARTI functions that are looked up by name in the
 * running program. The constructor turns the device description into m_Driver, the driver record
 * that Open hands to the open call, and reads the symbol file and mode flags. It then binds the
 * functions, and m_InitStatus is READY only when binding succeeded and no parameter was refused
 * for its length. The channel number is kept in m_hChannel as a handle, with -1 meaning not open,
 * and every later call turns it back with channel_of. Open has to come first, since Login, the
 * state and symbol calls, the variable lists and SendService all use the channel it stores. The
 * texts that the driver and symbol records point into are held in member vectors rather than in
 * locals.
 */
#include "plc/handler/PLCComARTI.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "plc/runtime/CM/CMUtils.h"

namespace {
// request_flags is always set, and motorola_flag is added for Motorola byte order, giving 0x10001.
// The result goes as flags to the login, logout, state and send calls.
constexpr RTS_UI32 request_flags = 1, motorola_flag = 0x10000;
constexpr RTS_UI32 list_flags_refused = 0xE;  // bits 1 to 3: not offered by this channel

// Baud-rate index of the serial driver; any other rate takes the highest.
RTS_UI32 baud_index(RTS_I32 rate) {
  // 4800 gives 0 and 57600 gives 4, while 115200, or 0 from a missing Baudrate, gives 5.
  static const RTS_I32 rates[] = {4800, 9600, 19200, 38400, 57600};
  for (RTS_UI32 i = 0; i < sizeof rates / sizeof rates[0]; ++i)
    if (rates[i] == rate) return i;
  return 5;
}

// False when the address does not fit the driver's field: it is refused, not cut.
bool read_tcp(const PlcDeviceDesc* d, ARTITcpParams& tcp, std::string& address) {
  // The check leaves room for the terminator, so an address of sizeof szAddress − 1 characters is
  // the longest that is copied.
  if (GetDeviceParamText("Address", "", &address, d) && address.size() >= sizeof tcp.szAddress) return false;
  std::memcpy(tcp.szAddress, address.c_str(), address.size() + 1);
  // Port defaults to 0 and Ping to 1 when they are absent. Both are narrowed to 16 bits, so a port
  // of 70000 becomes 4464.
  tcp.usPort = static_cast<RTS_UI16>(GetDeviceParamInt("Port", 0, d));
  tcp.usPing = static_cast<RTS_UI16>(GetDeviceParamInt("Ping", 1, d));
  return true;
}
}  // namespace

CPLCComARTI::CPLCComARTI(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE hLogger) : CPLCComBase(c, d, hLogger) {
  // -1 marks that no channel is open; Close and LoadSymbols test for it.
  m_hChannel = reinterpret_cast<RTS_HANDLE>(static_cast<RTS_INTPTR>(-1));
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: ->::CPLCComARTI(pConfig=0x%p, pDevice=0x%p, hLogger=0x%x)",
      static_cast<void*>(c), static_cast<void*>(d),
      static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(hLogger)));
  if (c) {
    // Only one exact hardware-type text sets m_usHwType to 1; any other text keeps its initial
    // value.
    if (c->pszHwType && std::strcmp(c->pszHwType, "ElauMaX4") == 0) m_usHwType = 1;
    // Narrowed to 16 bits and passed to the open call together with the hardware type.
    m_usHwVersion = static_cast<RTS_UI16>(c->ulHwVersion);
  }
  bool whole = true;
  if (d) {
    // whole collects refusals from here on, and a false from any of them turns a READY status into
    // NOT_INITIALIZED further down.
    whole = FillDriverDescription(d);
    // The symbol file whole up to the platform's path limit; a longer one is refused, so that
    // no other file is loaded in its place.
    std::string file;
    if (GetDeviceParamText("SymbolFile", "", &file, d)) {
      // PATH_MAX counts the terminator, so at most PATH_MAX − 1 characters are kept, as the error
      // message states.
      if (file.size() < PATH_MAX) {
        m_pszSymbolFile = CopyText(file.c_str());
      } else {
        Log(PLCLOG_ERROR, 0, "CPLCComARTI: SymbolFile of %zu characters is longer than %d, the channel is not opened: %s",
            file.size(), PATH_MAX - 1, file.c_str());
        whole = false;
      }
    }
    // Any non-zero value switches on the special mode, which Open sets before opening the channel.
    m_bDirectAddressesOnly = GetDeviceParamInt("DirectAddressesOnly", 0, d) != 0;
  }
  // Computed once from m_bMotorola; later changes to m_bMotorola do not reach m_ulFlags.
  m_ulFlags = m_bMotorola ? request_flags | motorola_flag : request_flags;
  // Binding runs even after a refusal, so missing functions are still logged, and NO_DLL_FOUND
  // then wins over NOT_INITIALIZED.
  m_InitStatus = BindFunctions() ? PLCCOMSTATUS_READY : PLCCOMSTATUS_NO_DLL_FOUND;
  // A parameter refused for its length leaves a channel that cannot open.
  if (!whole && m_InitStatus == PLCCOMSTATUS_READY) m_InitStatus = PLCCOMSTATUS_NOT_INITIALIZED;
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: <-::CPLCComARTI()");
}

CPLCComARTI::~CPLCComARTI() {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: ->::~CPLCComARTI()");
  // Only a READY object has bound functions, so Close and the offline delete are skipped for any
  // other status.
  if (m_InitStatus == PLCCOMSTATUS_READY) {
    Close();
    // Offline symbols belong to no channel: nothing else would ever free them.
    if (m_hOfflineSymbols) m_pfSymARTIDeleteSymbolsOffline(m_hOfflineSymbols);
  }
  // Freed whatever the status, since the constructor fills these before binding is tried.
  FreeDriverDescription();
  PlcStrFree(m_pszSymbolFile);
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: <-::~CPLCComARTI()");
}

// Picks the driver by the exact name of the description and fills the matching part of m_Driver.
// It returns false only when a text would not fit its fixed field. A null name counts as empty and
// so lands in the named-driver branch.
bool CPLCComARTI::FillDriverDescription(const PlcDeviceDesc* d) {
  const char* name = d->pszName ? d->pszName : "";
  auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
  // Logs the text and its limit, then returns false, so each branch can return the lambda's result
  // directly.
  auto too_long = [this](const char* what, const std::string& text, RTS_SIZE field) {
    Log(PLCLOG_ERROR, 0, "CPLCComARTI: %s of %zu characters is longer than %zu, the channel is not opened: %s", what,
        text.size(), static_cast<std::size_t>(field - 1), text.c_str());
    return false;
  };
  // Plain "Tcp/Ip" is handled as Level 4.
  if (is("Tcp/Ip (Level 4)") || is("Tcp/Ip")) {
    m_Driver.lType = ARTI_DRV_TCP_L4;
    std::string address;
    if (!read_tcp(d, m_Driver.tcp, address)) return too_long("Address", address, sizeof m_Driver.tcp.szAddress);
  } else if (is("Tcp/Ip (Level 2 Route)")) {
    m_Driver.lType = ARTI_DRV_TCP_L2_ROUTE;
    // The source is fixed at 0, and the target comes from TargetId, which is 0 when absent.
    m_Driver.route.ulSource = 0;
    m_Driver.route.ulTarget = static_cast<RTS_UI32>(GetDeviceParamInt("TargetId", 0, d));
    std::string address;
    if (!read_tcp(d, m_Driver.route.tcp, address))
      return too_long("Address", address, sizeof m_Driver.route.tcp.szAddress);
  } else if (is("Tcp/Ip (Level 2)")) {
    m_Driver.lType = ARTI_DRV_TCP_L2;
    std::string address;
    if (!read_tcp(d, m_Driver.tcp, address)) return too_long("Address", address, sizeof m_Driver.tcp.szAddress);
  } else if (is("Serial (RS232)")) {
    m_Driver.lType = ARTI_DRV_RS232;
    ARTIRs232Params& s = m_Driver.rs232;
    std::string text;
    // "COMn": the number after the first three characters, counted from 0.
    if (GetDeviceParamText("Port", "", &text, d) && text.size() > 3)
      s.ulPort = static_cast<RTS_UI32>(PlcParseNumber(text.c_str() + 3) - 1);
    s.ulBaudIndex = baud_index(GetDeviceParamInt("Baudrate", 0, d));
    // An unknown parity text, or none, leaves ulParity unchanged.
    if (GetDeviceParamText("Parity", "", &text, d)) {
      if (text == "No") s.ulParity = 0;
      else if (text == "Odd") s.ulParity = 1;
      else if (text == "Even") s.ulParity = 2;
    }
    // 1 stop bit is stored as 0 and 2 as 1.
    s.ulStopBits = static_cast<RTS_UI32>(GetDeviceParamInt("Stop bits", 1, d) - 1);
  } else {
    // Any other driver is chosen by its name and reads its own parameters, all as texts.
    m_Driver.lType = ARTI_DRV_NAMED;
    ARTINamedParams& n = m_Driver.named;
    // As with the TCP address, the name must leave room for its terminator.
    if (std::strlen(name) >= sizeof n.szDriverName) return too_long("Driver name", name, sizeof n.szDriverName);
    CMUtlSafeStrCpy(n.szDriverName, sizeof n.szDriverName, name);
    // Both vectors are sized once before the loop, so the pointers to m_NamedValues elements
    // stored in m_NamedParams are not moved by later growth.
    m_NamedParams.resize(d->ulNumParams);
    m_NamedValues.resize(d->ulNumParams);
    for (RTS_UI32 i = 0; i < d->ulNumParams; ++i) {
      const PlcDeviceParam& p = d->pParams[i];
      std::string value;
      GetDeviceParamText(p.pszName, "", &value, d);
      // Each parameter adds two texts, its name and then its value read as text whatever its
      // stored type, and the ARTI records point into their buffers.
      m_NamedTexts.emplace_back(p.pszName ? p.pszName : "");
      char* copiedName = m_NamedTexts.back().data();
      m_NamedTexts.emplace_back(std::move(value));
      m_NamedValues[i].ulType = ARTI_PARAM_TEXT;
      m_NamedValues[i].v.pszValue = m_NamedTexts.back().data();
      // Each parameter keeps its own index from the description.
      m_NamedParams[i] = ARTIDeviceParam{p.ulIndex, copiedName, &m_NamedValues[i]};
    }
    n.ulCount = d->ulNumParams;
    // With no parameters, the count is 0 and the list pointer is null.
    n.pParams = m_NamedParams.empty() ? nullptr : m_NamedParams.data();
  }
  return true;
}

// Resets m_Driver to a value-initialised record along with the vectors, so the named-driver
// pointers into the cleared storage do not remain in it.
void CPLCComARTI::FreeDriverDescription() {
  m_NamedParams.clear();
  m_NamedValues.clear();
  m_NamedTexts.clear();
  m_Driver = ARTIDriverDesc{};
}

RTS_I32 CPLCComARTI::BindFunctions() {
  // The program exports the functions by name; whoever links us in must do the same.
  void* self = dlopen(nullptr, RTLD_NOW);
  if (self == nullptr) return 0;
  bool all = true;
#define PLCCOMARTI_BIND(name)                                                           \
  m_pf##name = reinterpret_cast<decltype(m_pf##name)>(dlsym(self, #name));              \
  if (m_pf##name == nullptr) {                                                          \
    Log(PLCLOG_ERROR, 0, "CPLCComARTI: BindFunctions: %s not found", #name);            \
    all = false;                                                                        \
  }
  // Every missing name is logged instead of stopping at the first one. Closing the self handle
  // afterwards leaves the found pointers usable, because the main program stays loaded.
  PLCCOMARTI_FUNCTIONS(PLCCOMARTI_BIND)
#undef PLCCOMARTI_BIND
  dlclose(self);
  return all ? 1 : 0;
}

RTS_UI32 CPLCComARTI::GetRequestFlags() { return m_ulFlags; }

namespace {
// The channel is an integer carried in a handle-sized field, and -1 survives the round trip
// through handle_of and channel_of.
RTS_I32 channel_of(RTS_HANDLE h) { return static_cast<RTS_I32>(reinterpret_cast<RTS_INTPTR>(h)); }
RTS_HANDLE handle_of(RTS_I32 channel) { return reinterpret_cast<RTS_HANDLE>(static_cast<RTS_INTPTR>(channel)); }
}  // namespace

RTS_I32 CPLCComARTI::Open() {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: ->Open");
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: ARTI Version >= 2.5 detected");
  // A non-READY object returns without calling any bound function, since some may be null.
  if (m_InitStatus != PLCCOMSTATUS_READY) return PLCCOM_FAILED;
  // The special mode and the symbol file path are set before the open call.
  if (m_bDirectAddressesOnly) m_pfSymARTISetSpecialMode(1);
  m_pfSymARTISetSymbolFilePath(m_pszSymbolFilePath);
  RTS_I32 channel;
  if (m_bLogToFile) {
    // Both branches use the logged open; without file logging it gets an invalid logger and a
    // filter of 0. Only the 0x40 bit of the log filter is passed on.
    channel = m_pfSymARTIOpenChannelLogged(&m_Driver, -1, static_cast<RTS_I32>(m_ulBufferSize), m_usHwType,
                                           m_usHwVersion, m_hLogger, static_cast<RTS_UI8>(m_ulLogFilter & 0x40));
    Log(PLCLOG_TRACE, 0, "CPLCComARTI: m_pfSymARTIOpenChannelLogged m_ulChannel=%ld", static_cast<long>(channel));
  } else {
    channel = m_pfSymARTIOpenChannelLogged(&m_Driver, -1, static_cast<RTS_I32>(m_ulBufferSize), m_usHwType,
                                           m_usHwVersion, RTS_INVALID_HANDLE, 0);
  }
  // Stored even on failure, so a failed open leaves m_hChannel at -1 and Close then does nothing.
  m_hChannel = handle_of(channel);
  if (channel == -1) {
    Log(PLCLOG_TRACE, 0, "CPLCComARTI: <-Open(lResult=%ld): No connection", -1L);
    return PLCCOM_FAILED;
  }
  // The identity check and the communication timeout are set on the channel only after a
  // successful open.
  m_pfSymARTISetIdentityCheck(channel, static_cast<RTS_UI8>(m_bPreCheckIdentity != 0));
  m_pfARTISetCommTimeout(channel, m_ulTimeout);
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: <-Open(lResult=%ld)", 0L);
  return 0;
}

RTS_I32 CPLCComARTI::Close() {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: ->Close()");
  RTS_I32 channel = channel_of(m_hChannel);
  // Cleared even when nothing is open, so the next GetSymbols loads again.
  m_bSymbolsLoaded = 0;
  // A channel that is not open, or an object that was never READY, returns 0 without calling
  // anything.
  if (channel == -1 || m_InitStatus != PLCCOMSTATUS_READY) {
    Log(PLCLOG_TRACE, 0, "CPLCComARTI: <-Close(lResult=%ld)", -1L);
    return 0;
  }
  // Returns 1 when the close call succeeds and 0 otherwise, and the channel is marked closed
  // either way.
  RTS_I32 r = m_pfSymARTICloseChannel(channel) ? 1 : 0;
  m_hChannel = handle_of(-1);
  Log(PLCLOG_TRACE, 0, "CPLCComARTI: <-Close(lResult=%ld)", static_cast<long>(r));
  return r;
}

RTS_I32 CPLCComARTI::Login() {
  RTS_I32 channel = channel_of(m_hChannel);
  // Errors come from the channel's last-error call, not from the boolean results.
  if (!m_pfSymARTILogin(channel, m_ulFlags, m_ulTimeout)) return m_pfSymARTIGetLastError(channel);
  RTS_UI32 size = m_ulBufferSize;
  if (!m_pfSymARTILoginResultEx(channel, &size)) return m_pfSymARTIGetLastError(channel);
  // The buffer size shrinks to the PLC's size but never grows. With 4096 set and 1024 reported it
  // becomes 1024, with 8192 reported it stays 4096, and an unset 0 takes the PLC's size.
  if (size != 0 && (m_ulBufferSize == 0 || m_ulBufferSize > size)) {
    m_ulBufferSize = size;
    m_pfSymARTISetCommBufferSize(channel, static_cast<RTS_I32>(size));
    Log(PLCLOG_TRACE, 0, "CPLCComARTI: Target buffer size adapted to plc = %ld", static_cast<long>(size));
  }
  return 0;
}

RTS_I32 CPLCComARTI::Logout() {
  RTS_I32 channel = channel_of(m_hChannel);
  // Both the logout request and its result must succeed for a return of 0.
  if (m_pfSymARTILogout(channel, m_ulFlags, m_ulTimeout) && m_pfSymARTILogoutResult(channel)) return 0;
  return m_pfSymARTIGetLastError(channel);
}

RTS_I32 CPLCComARTI::CheckProjectIds() {
  RTS_I32 channel = channel_of(m_hChannel);
  // The symbol database's project id is stored first, whatever the state turns out to be.
  m_ulProjectId = m_pfSymARTIGetSDBProjectID(channel);
  // State 1 is the only success. State 0 maps to -301, the same value LoadSymbols returns for a
  // closed channel.
  switch (m_pfSymARTIGetState(channel, m_ulTimeout)) {
    case 0: return -301;
    case 1: return 0;
    case 2: return PLCCOM_PROJECT_CHANGED;
    case 3: return PLCCOM_NO_PROGRAM;
    default: return PLCCOM_FAILED;
  }
}

RTS_I32 CPLCComARTI::CheckConnection() {
  RTS_I32 state = 0;
  // The PLC state is read and discarded, and only the result code is returned.
  return GetPlcStatus(&state);
}

// Not offered by this channel; the buffer and length are ignored.
RTS_I32 CPLCComARTI::GetProjectName(char*, RTS_I32) { return PLCCOM_FAILED; }

RTS_I32 CPLCComARTI::GetPlcStatus(RTS_I32* pPlcStatus) {
  RTS_I32 channel = channel_of(m_hChannel);
  RTS_UI8 state = 0;
  // The request and its result are separate calls, and a failed request skips the second call.
  if (!m_pfSymARTIGetPLCState(channel, m_ulFlags, m_ulTimeout) || !m_pfSymARTIGetPLCStateResult(channel, &state))
    return m_pfSymARTIGetLastError(channel);
  if (pPlcStatus) *pPlcStatus = state;
  return 0;
}

RTS_I32 CPLCComARTI::LoadSymbols() {
  // Loads once; Close and DeleteSymbols clear m_bSymbolsLoaded, and that allows a reload.
  if (m_bSymbolsLoaded) return 0;
  RTS_I32 channel = channel_of(m_hChannel);
  if (channel == -1) return -301;
  // Byte order, symbol file, project and PLC name all go to this one call, and no list is
  // requested here.
  if (m_pfSymARTILoadSymbolsEx(channel, static_cast<RTS_UI8>(m_bMotorola != 0), m_ulTimeout, 0, nullptr, nullptr,
                               m_pszSymbolFile, m_pszProjectName, m_pszPlcName)) {
    m_bSymbolsLoaded = 1;
    return 0;
  }
  if (m_pszSymbolFile && *m_pszSymbolFile)
    Log(PLCLOG_TRACE, 1, "PLCCOMARTI: Loading symbols with m_pfSymARTILoadSymbolsEx() failed [%s]", m_pszSymbolFile);
  else
    Log(PLCLOG_TRACE, 1, "PLCCOMARTI: Loading symbols with default names failed");
  Log(PLCLOG_TRACE, 1, "PLCCOMARTI: Loading symbols failed");
  return PLCCOM_FAILED;
}

RTS_I32 CPLCComARTI::LoadSymbolsOffline() {
  // Needs no open channel. The list handle lands in m_hOfflineSymbols, which switches GetSymbols
  // and DeleteSymbols to the offline calls.
  RTS_UI32 count = 0;
  // The empty-text fallback is used only for the log messages; the call itself gets
  // m_pszProjectName as it is.
  const char* project = m_pszProjectName ? m_pszProjectName : "";
  if (m_pfSymARTILoadSymbolsOfflineEx(m_ulTimeout, 0, nullptr, &count, m_pszProjectName, &m_hOfflineSymbols,
                                      m_pszPlcName)) {
    m_bSymbolsLoaded = 1;
    Log(PLCLOG_TRACE, 0, "PLCCOMARTI: %s: Loading symbols offline successful (%ld symbols loaded)", project,
        static_cast<long>(count));
    return 0;
  }
  Log(PLCLOG_ERROR, 1, "PLCCOMARTI: Loading symbols with m_pfSymARTILoadSymbolsOfflineEx() failed [%s]", project);
  return PLCCOM_FAILED;
}

RTS_I32 CPLCComARTI::DeleteSymbols() {
  RTS_I32 result = PLCCOM_FAILED;
  // With a count of 0, nothing is freed and the result stays PLCCOM_FAILED, but the loaded flag is
  // still cleared.
  if (m_ulNumOfSymbols != 0) {
    // An offline list is freed by its handle and forgotten only on success; otherwise the
    // channel's own symbols are deleted.
    if (m_hOfflineSymbols) {
      if (m_pfSymARTIDeleteSymbolsOffline(m_hOfflineSymbols)) {
        result = 0;
        m_hOfflineSymbols = nullptr;
      }
    } else if (m_pfSymARTIDeleteSymbols(channel_of(m_hChannel))) {
      result = 0;
    }
    // The copied descriptions are dropped whether or not the delete call succeeded.
    m_Descs.clear();
    m_DescTexts.clear();
    m_pSymbols = nullptr;
    m_ulNumOfSymbols = 0;
  }
  m_bSymbolsLoaded = 0;
  return result;
}

RTS_I32 CPLCComARTI::GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) {
  if (pulNumOfSymbols == nullptr) return PLCCOM_FAILED;
  // A failed load is not reported here; it shows up as a count of 0.
  if (!m_bSymbolsLoaded) LoadSymbols();
  SymARTISymbolDesc* symbols = nullptr;
  RTS_UI32 count = 0;
  bool got = m_hOfflineSymbols ? m_pfSymARTIGetSymbolsOffline(m_hOfflineSymbols, &symbols, &count)
                               : m_pfSymARTIGetSymbols(channel_of(m_hChannel), &symbols, &count);
  if (!got || symbols == nullptr) count = 0;
  // Descriptions are built only once, and later calls reuse m_Descs until DeleteSymbols clears it.
  if (count != 0 && m_Descs.empty()) {
    m_Descs.reserve(count);
    for (RTS_UI32 i = 0; i < count; ++i) {
      const SymARTISymbolDesc& s = symbols[i];
      PlcSymbolDesc d{};
      // Names and types are copied into m_DescTexts, so the returned records do not point into the
      // driver's list.
      m_DescTexts.emplace_back(s.pszName ? s.pszName : "");
      d.pszName = m_DescTexts.back().data();
      m_DescTexts.emplace_back(s.pszType ? s.pszType : "");
      d.pszType = m_DescTexts.back().c_str();
      // The type code is derived from the type text together with the size.
      d.ulTypeCode = TypeCodeFromName(d.pszType, s.ulSize);
      d.usArea = s.usArea;
      d.ulOffset = s.ulOffset;
      d.ulSize = s.ulSize;
      // Only the first access character is kept, and it is terminated at index 1.
      d.szAccess[0] = s.szAccess[0];
      d.szAccess[1] = 0;
      m_Descs.push_back(d);
    }
    m_pSymbols = m_Descs.data();
  }
  // The array handed out is the one the count describes, also when it was built earlier.
  if (!m_Descs.empty()) count = static_cast<RTS_UI32>(m_Descs.size());
  m_ulNumOfSymbols = count;
  if (ppSymbolList) *ppSymbolList = m_Descs.empty() ? nullptr : m_Descs.data();
  *pulNumOfSymbols = count;
  return 0;
}

RTS_HANDLE CPLCComARTI::DefineVarList(char** pszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32, RTS_UI32 ulFlags,
                                      RTS_I32* plResult) {
  // Any of bits 1 to 3 gives PLCCOM_NOT_SUPPORTED and a null list; for example, flags 0x2 are
  // refused, while 0x1 passes.
  if (ulFlags & list_flags_refused) {
    if (plResult) *plResult = PLCCOM_NOT_SUPPORTED;
    return nullptr;
  }
  // Only the symbols, their count and the timeout reach the define call; the mode argument and
  // ulFlags go no further.
  RTS_HANDLE list = m_pfSymARTIDefineVarList(channel_of(m_hChannel), m_ulTimeout, pszSymbols, ulNumOfSymbols);
  if (plResult) *plResult = list ? 0 : PLCCOM_FAILED;
  return list;
}

RTS_I32 CPLCComARTI::DeleteVarList(RTS_HANDLE hVarList, RTS_I32) {
  if (hVarList == nullptr) return PLCCOM_FAILED;
  return m_pfSymARTIDeleteVarList(channel_of(m_hChannel), hVarList) ? 0 : PLCCOM_FAILED;
}

RTS_I32 CPLCComARTI::SendVarList(RTS_HANDLE hVarList, RTS_HANDLE, RTS_HANDLE, RTS_I32* pbDone, RTS_I32, RTS_UI32*) {
  if (hVarList == nullptr) return PLCCOM_FAILED;
  RTS_I32 channel = channel_of(m_hChannel);
  // Sends the list and sets *pbDone as soon as the send succeeds, before the block update below.
  if (!m_pfSymARTISendVarList(channel, 1, m_ulTimeout, hVarList)) return m_pfSymARTIGetLastError(channel);
  if (pbDone) *pbDone = 1;
  if (!m_pfSymARTIUpdateVarListBlocks(channel, m_ulTimeout, hVarList)) return m_pfSymARTIGetLastError(channel);
  return 0;
}

RTS_I32 CPLCComARTI::ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  RTS_I32 channel = channel_of(m_hChannel);
  // Passes the timeout to the update call. GetVarListValues below calls the value getter with no
  // timeout.
  if (m_pfSymARTIUpdateVarList(channel, m_ulTimeout, hVarList, pppValues, pulNumOfValues)) return 0;
  return m_pfSymARTIGetLastError(channel);
}

RTS_I32 CPLCComARTI::GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  RTS_I32 channel = channel_of(m_hChannel);
  if (m_pfSymARTIGetValues(channel, hVarList, pppValues, pulNumOfValues)) return 0;
  return m_pfSymARTIGetLastError(channel);
}

RTS_I32 CPLCComARTI::WriteVarList(RTS_HANDLE hVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                                  RTS_UI32* pulValueSizes) {
  // Only a positive result counts as success. The value sizes are not passed to the write call;
  // they appear only in the failure log.
  if (m_pfSymARTIWriteVarListMP(channel_of(m_hChannel), 1, m_ulTimeout, hVarList,
                                reinterpret_cast<void* const*>(ppValues), 0) > 0)
    return 0;
  return WriteFailed("WriteVarList", "hVarList", hVarList, ulNumOfSymbols, ppValues, pulValueSizes,
                     "SymARTIWriteVars()");
}

RTS_I32 CPLCComARTI::WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                               RTS_UI32* pulValueSizes) {
  if (m_pfSymARTIWriteVarsMP(channel_of(m_hChannel), 1, m_ulTimeout, ppszSymbols, ulNumOfSymbols,
                             reinterpret_cast<void* const*>(ppValues), 0) > 0)
    return 0;
  return WriteFailed("WriteVars", "ppszSymbols", ppszSymbols, ulNumOfSymbols, ppValues, pulValueSizes,
                     "SymARTIWriteVarsMP()");
}

RTS_I32 CPLCComARTI::WriteFailed(const char* op, const char* target, const void* what, RTS_UI32 count,
                                 RTS_UI8** ppValues, RTS_UI32* pulValueSizes, const char* call) {
  // The last error is read before anything is logged and is the value returned.
  RTS_I32 r = m_pfSymARTIGetLastError(channel_of(m_hChannel));
  auto address = [](const void* p) { return static_cast<unsigned long>(reinterpret_cast<RTS_UINTPTR>(p)); };
  Log(PLCLOG_ERROR, 0, "CPLCComARTI::%s(%s=0x%lx, ulNumOfSymbols=%ld, ppValues=0x%lx, pulValueSizes=0x%lx)", op, target,
      address(what), static_cast<long>(count), address(ppValues), address(pulValueSizes));
  Log(PLCLOG_ERROR, 0, "CPLCComARTI::WriteVars: %s failed, lError =%ld", call, static_cast<long>(r));
  return r;
}

RTS_I32 CPLCComARTI::SendService(RTS_UI8* pbyRequest, RTS_UI32 ulRequestLen, RTS_UI8** ppbyReply,
                                 RTS_UI32* pulReplyLen) {
  if (m_InitStatus != PLCCOMSTATUS_READY) return PLCCOM_FAILED;
  // A caller's buffer is filled only as far as its size, which it must give.
  if (ppbyReply && *ppbyReply && pulReplyLen == nullptr) return PLCCOM_INVALID_PARAMETER;
  RTS_I32 channel = channel_of(m_hChannel);
  RTS_I32 r = m_pfARTISendData(channel, pbyRequest, static_cast<RTS_I32>(ulRequestLen), m_ulFlags, m_ulTimeout);
  // A negative send result is returned unchanged as the error.
  if (r < 0) return r;
  RTS_I32 n = m_pfARTIGetReplySize(channel);
  // A reply size of 0 returns 0 with *pulReplyLen untouched, and a negative size is returned as
  // the error.
  if (n <= 0) return n;
  std::vector<RTS_UI8> temporary;
  RTS_UI8* target;
  RTS_I32 room = n;
  bool allocated = false;
  // There are three cases. A caller's buffer is filled up to min(*pulReplyLen, n), for example 64
  // bytes of a 100-byte reply. A null *ppbyReply gets a new[] array of n bytes for the caller to
  // delete[]. A null ppbyReply reads into a temporary that is then discarded.
  if (ppbyReply && *ppbyReply) {
    target = *ppbyReply;
    room = static_cast<RTS_I32>(std::min<RTS_UI32>(*pulReplyLen, static_cast<RTS_UI32>(n)));
  } else if (ppbyReply) {
    target = *ppbyReply = new RTS_UI8[static_cast<RTS_SIZE>(n)];
    allocated = true;
  } else {
    temporary.resize(static_cast<RTS_SIZE>(n));
    target = temporary.data();
  }
  r = m_pfARTIGetMessage(channel, target, room, 1);
  if (r < 0) {
    // Only an array this method allocated is freed and reset; a caller's buffer is left as it is.
    if (allocated) {
      delete[] *ppbyReply;
      *ppbyReply = nullptr;
    }
    return r;
  }
  // Receives the count returned by the get-message call, which can be less than the reply size.
  if (pulReplyLen) *pulReplyLen = static_cast<RTS_UI32>(r);
  return 0;
}
