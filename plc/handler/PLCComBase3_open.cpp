// What a V3 channel does before it opens, the same way whatever service answers: its drivers
// loaded, the buffer sized, the controller found by IP address or node name.
#include <cstring>
#include <string>

#include "plc/handler/PLCComBase3.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// Buffer sizes for PrepareChannelBuffer: a size of 0 asks for the default, and any smaller nonzero
// size is raised to the minimum.
constexpr RTS_UI32 default_buffer = 512000, min_buffer = 10000;
constexpr RTS_UI16 default_tcp_port = 11740;
constexpr RTS_UI32 default_resolve_timeout = 12000;

// Names go to the trace as ASCII; other characters show as '?'.
std::string ascii(const RTS_WCHAR* w) {
  std::string s;
  // Reading stops at the first zero character, and a null pointer gives an empty string.
  for (; w && *w; ++w) s += static_cast<char>(*w < 0x80 ? *w : '?');
  return s;
}
}  // namespace

// Returns true when the component is already present, or when it loads and initialises now. A
// component that loads but fails to initialise is exited and unloaded before false is returned, so
// a failed attempt leaves nothing loaded.
bool PlcLoadComponent(const char* name) {
  RTS_RESULT r = ERR_OK;
  if (!rts_invalid(CMGetComponentByName(name, &r))) return true;
  RTS_HANDLE cmp = CMLoadComponent(name, &r);
  if (!rts_invalid(cmp) && CMInitComponent(cmp) == ERR_OK) return true;
  if (!rts_invalid(cmp)) {
    CMExitComponent(cmp);
    CMUnloadComponent(cmp);
  }
  return false;
}

void CPLCComBase3::PrepareChannelBuffer() {
  // Example: 0 becomes 512000, 5000 becomes 10000, and 20000 stays as it is.
  if (m_ulBufferSize == 0) m_ulBufferSize = default_buffer;
  else if (m_ulBufferSize < min_buffer) m_ulBufferSize = min_buffer;
  m_bMotorola = 0;
}

// An IP address, when one is set, is resolved first, with the port defaulting to 11740. A nonzero
// address word count ends the search; otherwise the node name is resolved. With neither an address
// nor a name, an error is logged and false is returned. className and errorMark only feed that log
// line.
bool CPLCComBase3::FindNodeForOpen(const char* className, RTS_I32 errorMark) {
  if (m_pszIpAddress && *m_pszIpAddress) {
    if (m_usPort == 0) m_usPort = default_tcp_port;
    ResolveIpAddress();
  }
  if (m_ulAddressWords != 0) return true;
  if (m_pwszNodeName == nullptr) {
    Log(PLCLOG_ERROR, errorMark, "%s: <-Open() No valid PlcAddress", className);
    return false;
  }
  return ResolveNodeName(m_pwszNodeName) == 0;
}

// words counts 16-bit units, so 3 words copy 6 bytes. The earlier buffer is freed before it is
// replaced.
void CPLCComBase3::StoreNodeAddress(const RTS_UI8* bytes, RTS_UI32 words) {
  delete[] m_pbyAddress;
  m_pbyAddress = new RTS_UI8[2 * words];
  std::memcpy(m_pbyAddress, bytes, 2 * words);
  m_ulAddressWords = words;
}

// The first answer is stored and sets the count to 1. A later answer raises the count only when
// its length or bytes differ from the stored address, so the same node answering twice counts
// once, and a count above 1 means different addresses answered.
void CPLCComBase3::NoteNameAnswer(const RTS_UI8* bytes, RTS_UI32 words) {
  if (__atomic_load_n(&m_ulNodesAnswered, __ATOMIC_ACQUIRE) == 0) {
    StoreNodeAddress(bytes, words);
    __atomic_store_n(&m_ulNodesAnswered, 1, __ATOMIC_RELEASE);
  } else if (words != m_ulAddressWords || std::memcmp(m_pbyAddress, bytes, 2 * words) != 0) {
    __atomic_fetch_add(&m_ulNodesAnswered, 1, __ATOMIC_ACQ_REL);
  }
}

// Polls every 100 ms while the resolve state is 1, nothing has answered, and the time since
// m_ulResolveStart is below the timeout (m_ulResolveTimeout, or 12000 ms when that is 0). The
// result depends only on whether any answer has arrived by the time the loop ends, so
// m_ulResolveStart must be set before the call.
bool CPLCComBase3::WaitForNameAnswer(const RTS_WCHAR* name) {
  const RTS_UI32 timeout = m_ulResolveTimeout ? m_ulResolveTimeout : default_resolve_timeout;
  while (__atomic_load_n(&m_ResolveState, __ATOMIC_ACQUIRE) == 1 &&
         __atomic_load_n(&m_ulNodesAnswered, __ATOMIC_ACQUIRE) == 0 && SysTimeGetMs() - m_ulResolveStart < timeout)
    SysTimeSleep(100);
  if (__atomic_load_n(&m_ulNodesAnswered, __ATOMIC_ACQUIRE) > 0) return true;
  Log(PLCLOG_ERROR, 1, "CPLCComBase3: <-Open() Could not resolve nodename <%s>", ascii(name).c_str());
  return false;
}
