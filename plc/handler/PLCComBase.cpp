/*
 * Holds the shared part of every channel. The constructor copies the configuration's values and
 * texts into members and fills the type-name table, and the destructor frees them. Most virtual
 * operations answer PLCCOM_NOT_SUPPORTED or a fixed value, and a derived channel overrides the
 * ones it offers. Log formats through LogV, which passes an entry on to PlcTraceV only when a
 * logger is set, file logging is on and the entry's class is in the filter. The byte-order helpers
 * swap only when m_bMotorola differs from m_bLocalMotorola. TypeCodeFromName maps type names to
 * codes through the table, with fixed fallbacks.
 */
#include "plc/handler/PLCComBase.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"

// Null gives null. The copy is allocated with new[] and holds the terminating zero, so the caller
// owns strlen + 1 bytes.
char* CPLCComBase::CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

// Without a configuration the members keep their header defaults, and without a device description
// no symbol folder is set. The type table is filled before either is read, so TypeCodeFromName
// works even for a channel built from nothing.
CPLCComBase::CPLCComBase(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE hLogger) : m_hLogger(hLogger) {
  PlcFillTypeTable(m_TypeTable);
  if (c) {
    m_lId = static_cast<RTS_I32>(c->ulId);
    m_pszProjectName = CopyText(c->pszProjectName);
    m_pszDllDirectory = CopyText(c->pszDllDirectory);
    m_ulTimeout = c->ulTimeout;
    m_ulNumTries = c->ulNumTries;
    m_ulBufferSize = c->ulBufferSize;
    m_bMotorola = c->bMotorola;
    m_bPreCheckIdentity = c->bPreCheckIdentity;
    m_ulLogFilter = c->ulLogFilter;
    m_bLogToFile = c->bLogToFile;
    m_pszPlcName = CopyText(c->pszName);
  }
  if (d) {
    // The symbol folder whole or not at all: a cut one would name another folder.
    char path[PATH_MAX + 1];
    // GetDeviceParamString gets the whole buffer, PATH_MAX + 1 bytes. A text of PATH_MAX
    // characters fills it and may have been cut there, so only shorter texts count as whole and
    // are kept.
    if (GetDeviceParamString("SymbolFilePath", "", path, sizeof path, d)) {
      if (std::strlen(path) < PATH_MAX)
        m_pszSymbolFilePath = CopyText(path);
      else
        Log(PLCLOG_ERROR, 0, "CPLCComBase: SymbolFilePath longer than %d characters is not used: %.200s...",
            PATH_MAX - 1, path);
    }
  }
}

// Frees what the constructor and later services stored. The type table is emptied first.
CPLCComBase::~CPLCComBase() {
  m_TypeTable.Clear();
  PlcStrFree(m_pszProjectName);
  PlcStrFree(m_pszPlcName);
  PlcStrFree(m_pszDllDirectory);
  PlcStrFree(m_pszSymbolFilePath);
  FreePrjInfo(m_pPrjInfo);
  FreeAppInfo(m_pAppInfo);
}

RTS_I32 CPLCComBase::GetInitStatus() { return m_InitStatus; }
// A channel without a scan reports PLCCOM_NOT_SUPPORTED and never calls pfFound.
RTS_I32 CPLCComBase::ScanNetwork(void*, PF_PLC_FOUND) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::SetConfigInteractive(PlcConfig*, PlcDeviceDesc*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::SetLogHandle(RTS_HANDLE hLogger) {
  m_hLogger = hLogger;
  return 0;
}
// Both settings gate LogV. With bLogToFile 0, or a filter that shares no bit with an entry's
// class, every entry is dropped.
RTS_I32 CPLCComBase::SetLogging(RTS_I32 bLogToFile, RTS_UI32 ulLogFilter) {
  m_bLogToFile = bLogToFile;
  m_ulLogFilter = ulLogFilter;
  return 0;
}

// Always returns 0, whether or not the entry was written.
RTS_I32 CPLCComBase::Log(RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  LogV(ulClass, ulError, pszFormat, args);
  va_end(args);
  return 0;
}

// An entry passes only with a valid logger, file logging on, its class bit in m_ulLogFilter and a
// non-null format. Example: filter PLCLOG_ERROR | PLCLOG_INFO, which is 5, drops PLCLOG_TRACE
// entries, since 64 & 5 is 0.
RTS_I32 CPLCComBase::LogV(RTS_UI32 ulClass, RTS_I32 ulError, const char* pszFormat, va_list args) {
  if (rts_invalid(m_hLogger) || !m_bLogToFile || (ulClass & m_ulLogFilter) == 0 || pszFormat == nullptr) return 0;
  PlcTraceV(m_hLogger, ulClass, ulError, m_pszPlcName, pszFormat, args);
  return 0;
}

// The name is first copied into 128 bytes, so the room left for the caller's format is computed
// from the copied length, not from the name that was passed.
void PlcTraceV(RTS_HANDLE hLogger, RTS_UI32 ulClass, RTS_I32 ulError, const char* pszPlcName, const char* pszFormat,
               va_list args) {
  char name[128] = "";
  if (pszPlcName) CMUtlSafeStrCpy(name, sizeof name, pszPlcName);
  // The entry's format is "[name]: " and the caller's format within 256 bytes. The caller's
  // format is cut to the room left; a conversion cut in half would read an argument that is
  // not there, so a trailing '%' sequence is dropped with it.
  std::size_t used = pszPlcName ? std::strlen(name) + 4 : 0;
  // Example: the name "PLC1" makes used 8, the name plus "[", "]", ":" and the space. That leaves
  // 255 - 8 = 247 characters of the caller's format.
  std::size_t room = PLCLOG_FORMAT_SIZE - 1 - used;
  std::size_t n = std::strlen(pszFormat);
  // The cut falls before the last '%' that ends an odd run in the kept part. Example: n is cut to
  // 247 and a lone '%' sits at index 240, so n becomes 240 and that conversion is dropped even if
  // it was whole. An even run such as "%%" is a literal '%' and stays. For "%%%d" the last '%' is
  // dropped and "%%" is kept.
  if (n > room) {
    n = room;
    std::size_t percent = n;
    while (percent > 0 && pszFormat[percent - 1] != '%') --percent;
    if (percent > 0) {
      std::size_t runs = 0;
      for (std::size_t k = percent; k > 0 && pszFormat[k - 1] == '%'; --k) ++runs;
      if (runs % 2 == 1) n = percent - 1;
    }
  }
  char format[PLCLOG_FORMAT_SIZE];
  std::memcpy(format, pszFormat, n);
  format[n] = 0;
  // The expanded text may take four times the format's size. vsnprintf cuts anything longer and
  // still ends it with a zero.
  char text[4 * PLCLOG_FORMAT_SIZE];
  va_list copy;
  // The caller's list is copied, so the caller can still use and end its own va_list after this
  // returns.
  va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format, copy);
#pragma GCC diagnostic pop
  va_end(copy);
  // The PLC name travels as an argument: a name holding '%' never becomes part of a format.
  if (pszPlcName) LogAdd(hLogger, PLCLOG_CMPID, ulClass, ulError, 0, "[%s]: %s", name, text);
  else LogAdd(hLogger, PLCLOG_CMPID, ulClass, ulError, 0, "%s", text);
}

// The base has nothing to check after connecting, no project name to store and no connection to
// test, so all three report success.
RTS_I32 CPLCComBase::CheckConnectResult() { return 0; }
RTS_I32 CPLCComBase::SetProjectName(const char*) { return 0; }
RTS_I32 CPLCComBase::CheckConnection() { return 0; }
RTS_UI32 CPLCComBase::GetProjectId() { return m_ulProjectId; }
// These operations return their refusal directly. The directory and boot services below report
// theirs through plResult instead.
RTS_I32 CPLCComBase::GetApplicationList(char***, RTS_UI32*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::GetApplicationStatus(RTS_I32*, const char*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::SetApplicationStatus(RTS_I32, const char*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::ResetApplication(RTS_I32, const char*) { return PLCCOM_NOT_SUPPORTED; }
// Offline symbol loading reports a failure rather than "not supported".
RTS_I32 CPLCComBase::LoadSymbolsOffline() { return PLCCOM_FAILED; }
RTS_I32 CPLCComBase::GetSymbol(const char*, PlcSymbolDesc*) { return PLCCOM_NOT_SUPPORTED; }
// Returns a null list and, when asked, puts PLCCOM_NOT_SUPPORTED in *plResult.
RTS_HANDLE CPLCComBase::DefineVarList(char**, RTS_UI32, RTS_I32, RTS_UI32, RTS_I32* plResult) {
  if (plResult) *plResult = PLCCOM_NOT_SUPPORTED;
  return nullptr;
}
RTS_I32 CPLCComBase::DeleteVarList(RTS_HANDLE, RTS_I32) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::SendVarList(RTS_HANDLE, RTS_HANDLE, RTS_HANDLE, RTS_I32*, RTS_I32, RTS_UI32*) {
  return PLCCOM_NOT_SUPPORTED;
}
RTS_I32 CPLCComBase::ReadVarList(RTS_HANDLE, RTS_UI8***, RTS_UI32*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::GetVarListValues(RTS_HANDLE, RTS_UI8***, RTS_UI32*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::WriteVarList(RTS_HANDLE, RTS_UI32, RTS_UI8**, RTS_UI32*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::WriteVars(char**, RTS_UI32, RTS_UI8**, RTS_UI32*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::AddVarsToVarList(RTS_HANDLE, char**, RTS_UI32, RTS_UI8***) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::RemoveVarsFromVarList(RTS_HANDLE, RTS_UI32*, RTS_UI32, RTS_UI8***) {
  return PLCCOM_NOT_SUPPORTED;
}
RTS_I32 CPLCComBase::GetValueSizes(RTS_HANDLE, RTS_UI32*, RTS_UI32, RTS_UI32) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::GetChangedValues(RTS_HANDLE, RTS_UI32*, RTS_UI8***, RTS_UI32*, RTS_UI32**, RTS_UI32*) {
  return PLCCOM_NOT_SUPPORTED;
}
RTS_I32 CPLCComBase::ExpandItem(const char*, PlcSymbolDesc**, RTS_UI32*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::ReleaseExpandedItems(PlcSymbolDesc*) { return PLCCOM_NOT_SUPPORTED; }
// Only the controller's side changes here. From then on, swaps happen whenever this value differs
// from m_bLocalMotorola.
RTS_I32 CPLCComBase::SetMotorola(RTS_I32 bMotorola) {
  m_bMotorola = bMotorola;
  return 0;
}
RTS_I32 CPLCComBase::SetTimeout(RTS_UI32 ulTimeout) {
  m_ulTimeout = ulTimeout;
  return 0;
}
RTS_UI32 CPLCComBase::GetTimeout() { return m_ulTimeout; }
RTS_UI32 CPLCComBase::GetNumTries() { return m_ulNumTries; }
RTS_HANDLE CPLCComBase::GetChannelHandle() { return m_hChannel; }

namespace {
// The call itself returns 0, meaning it ran. The refusal goes into *plResult when the caller gave
// one.
RTS_I32 not_supported(RTS_I32* plResult) {
  if (plResult) *plResult = PLCCOM_NOT_SUPPORTED;
  return 0;
}
}  // namespace

RTS_I32 CPLCComBase::CreateDirectory(const char*, RTS_I32* r) { return not_supported(r); }
RTS_I32 CPLCComBase::RenameDirectory(const char*, const char*, RTS_I32* r) { return not_supported(r); }
RTS_I32 CPLCComBase::DeleteDirectory(const char*, RTS_I32* r) { return not_supported(r); }
RTS_I32 CPLCComBase::BootAppRegister(const char*, RTS_I32* r) { return not_supported(r); }
RTS_I32 CPLCComBase::BootAppReload(const char*, RTS_I32* r) { return not_supported(r); }
RTS_I32 CPLCComBase::SendPlcEcho(RTS_UI32*, RTS_UI32*, RTS_I32*) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::Reserved(void*, void*, void*, RTS_I32* r) { return not_supported(r); }
RTS_I32 CPLCComBase::GetAppInfo(const char*, PlcPrjInfo**, PlcAppInfo**) { return PLCCOM_NOT_SUPPORTED; }
RTS_UI32 CPLCComBase::GetSessionId() { return 0; }
RTS_I32 CPLCComBase::GetDeviceInfo(PlcDeviceInfo**) { return PLCCOM_NOT_SUPPORTED; }
RTS_I32 CPLCComBase::RenamePlc(const RTS_WCHAR*) { return PLCCOM_NOT_SUPPORTED; }

// Reverses n bytes in place. It returns -1 and leaves the bytes alone when no swap is needed or p
// is null, and 0 after a swap. Example: n 4 turns 11 22 33 44 into 44 33 22 11; an odd n leaves
// the middle byte where it is.
RTS_I32 CPLCComBase::SwapBytes(void* p, RTS_UI32 n) const {
  if (m_bMotorola == m_bLocalMotorola || p == nullptr) return -1;
  auto* b = static_cast<RTS_UI8*>(p);
  for (RTS_UI32 i = 0; i < n / 2; ++i) {
    RTS_UI8 t = b[i];
    b[i] = b[n - 1 - i];
    b[n - 1 - i] = t;
  }
  return 0;
}

// Swaps count elements of size bytes each. The result is that of the last element, so count 0
// gives -1.
RTS_I32 CPLCComBase::SwapArray(void* p, RTS_UI32 size, RTS_UI32 count) const {
  RTS_I32 r = -1;
  for (RTS_UI32 i = 0; i < count; ++i) r = SwapBytes(static_cast<RTS_UI8*>(p) + i * size, size);
  return r;
}

RTS_UI16 CPLCComBase::Swap16(RTS_UI16 v) const {
  return m_bMotorola == m_bLocalMotorola ? v : static_cast<RTS_UI16>((v >> 8) | (v << 8));
}

// Example when the orders differ: 0x11223344 becomes 0x44332211.
RTS_UI32 CPLCComBase::Swap32(RTS_UI32 v) const {
  if (m_bMotorola == m_bLocalMotorola) return v;
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Copies n bytes and moves the cursor past them, returning n. There is no bounds check, so the
// caller must know the room is there; GetBytes below works the same way.
RTS_UI32 CPLCComBase::PutBytes(RTS_UI8** cursor, const void* source, RTS_UI32 n) {
  std::memcpy(*cursor, source, n);
  *cursor += n;
  return n;
}

RTS_UI32 CPLCComBase::GetBytes(void* target, const RTS_UI8** cursor, RTS_UI32 n) {
  std::memcpy(target, *cursor, n);
  *cursor += n;
  return n;
}

// Checks up to n characters or the first zero. Only letters, digits, space, dot and underscore
// pass. Null gives 0, and a text that ends at once gives 1.
RTS_I32 CPLCComBase::IsPlainText(const char* text, RTS_UI32 n) {
  if (text == nullptr) return 0;
  for (RTS_UI32 i = 0; i < n && text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != ' ' && c != '.' && c != '_') return 0;
  }
  return 1;
}

// Names found in the table win. Next come the pointer, reference, ENUM and DATA codes, chosen by
// ulSize. An ARRAY name joins PLC_TYPE_ARRAY with its element's code. Anything else, or null,
// gives PLC_TYPE_UNKNOWN.
RTS_UI32 CPLCComBase::TypeCodeFromName(const char* pszType, RTS_UI32 ulSize) const {
  if (pszType == nullptr) return PLC_TYPE_UNKNOWN;
  if (auto* v = dynamic_cast<const HashVarType*>(m_TypeTable.Find(pszType))) return v->m_ulType;
  if (CMUtlStrICmp(pszType, "POINTER") == 0 || CMUtlStrICmp(pszType, "REF") == 0)
    return ulSize == 2 ? 0x40006 : 0x40009;
  if (CMUtlStrICmp(pszType, "ENUM") == 0) return ulSize == 4 ? 0x80009 : ulSize == 1 ? 0x80003 : 0x80006;
  if (CMUtlStrICmp(pszType, "DATA") == 0) return 0x10003;
  if (CMUtlStrNICmp(pszType, "ARRAY", 5) != 0) return PLC_TYPE_UNKNOWN;
  // Example: in "ARRAY [0..9] OF INT" the last ']' starts "] OF INT". Skipping five characters
  // leaves "INT", whose code is or-ed with PLC_TYPE_ARRAY. An ARRAY name without ']' gets the
  // fixed code instead.
  const char* bracket = std::strrchr(pszType, ']');
  if (bracket == nullptr) return 0x30003;
  const char* element = std::strlen(bracket) > 5 ? bracket + 5 : "";
  return PLC_TYPE_ARRAY | TypeCodeFromName(element, ulSize);
}
