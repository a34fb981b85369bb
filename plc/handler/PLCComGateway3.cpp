/*
 * Implements a PLC channel that reaches controllers through the runtime's gateway client. The
 * constructor imports the client's calls, loads the communication driver named in the gateway
 * record, and keeps the enumerated driver whose parameters match. Open then connects to the
 * gateway, finds the node, opens a channel and sizes the send and reply buffers from the size the
 * gateway grants, after which SendService3 carries requests over that channel. ScanNetwork,
 * ResolveIpAddress and ResolveNodeName run the client's asynchronous services, and their static
 * callbacks recover the channel from the user value passed with each request. Node addresses are
 * held as high-byte-first bytes and turned into host words for each gateway call; the resolution
 * callbacks share the address and its flags with the waiting caller under m_ResolveLock.
 */
#include "plc/handler/PLCComGateway3.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "plc/handler/PlcTcpAddress.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// Driver loading is serialised across every gateway channel of the process.
RTS_UI32 gw_driver_lock = 0;

// Upper bound, in 16-bit words, for a node address that is formatted or stored; address_text and
// valid_words drop any length that is zero, negative or above it.
constexpr RTS_UI32 plccomgateway3_max_address_words = 15;

// The communication drivers by the gateway record's device name.
struct GwDriverRow {
  const char* device;  // compared without regard to case
  // Runtime component that must load before the driver can be enumerated.
  const char* component;
  // Compared with each enumerated driver's name in MatchDriver.
  const char16_t* driver;
  const char* failure;
  // When true, the constructor adds IP-Address (id 0, text) and Port (id 1, 16-bit), and
  // MatchDriver then accepts only a driver that describes exactly these two, in this order.
  bool tcpParams;
};
// The first row doubles as the default when the record names no device.
constexpr GwDriverRow gw_drivers[] = {
    {"Tcp/Ip", "CmpGwClientCommDrvTcp", u"TCP/IP", "CPLCComGateway3: Tcp/Ip driver could not be loaded!", true},
    {"SharedMemory", "CmpGwClientCommDrvShm", u"SharedMemory",
     "CPLCComGateway3: SharedMemory driver could not be loaded!", false},
};

// Returns the row whose device equals the record's name, the Tcp/Ip row for a null name, and null
// for a name not in the table.
const GwDriverRow* driver_row(const PlcGatewayConfig& gwc) {
  if (gwc.pszDeviceName == nullptr) return &gw_drivers[0];
  for (const GwDriverRow& row : gw_drivers)
    if (PlcStrICmp(gwc.pszDeviceName, row.device) == 0) return &row;
  return nullptr;
}

std::vector<RTS_UI8> text_value(const char* text) {
  std::string s = text ? text : "";
  return std::vector<RTS_UI8>(s.c_str(), s.c_str() + s.size() + 1);
}
// Raw bytes of the value in host byte order.
std::vector<RTS_UI8> u16_value(RTS_UI16 v) {
  std::vector<RTS_UI8> bytes(sizeof v);
  std::memcpy(bytes.data(), &v, sizeof v);
  return bytes;
}

// The controller address: words high byte first in the channel, host words at the gateway.
std::vector<RTS_UI16> host_words(const RTS_UI8* bytes, RTS_UI32 count) {
  std::vector<RTS_UI16> words(count);
  // Bytes 0x01 0x02 become the word 0x0102.
  for (RTS_UI32 i = 0; i < count; ++i) words[i] = static_cast<RTS_UI16>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return words;
}
// The inverse of host_words: the word 0x0102 becomes the bytes 0x01 0x02.
std::vector<RTS_UI8> channel_bytes(const RTS_UI16* words, RTS_UI32 count) {
  std::vector<RTS_UI8> bytes(2 * count);
  for (RTS_UI32 i = 0; i < count; ++i) {
    bytes[2 * i] = static_cast<RTS_UI8>(words[i] >> 8);
    bytes[2 * i + 1] = static_cast<RTS_UI8>(words[i]);
  }
  return bytes;
}
std::string address_text(const RTS_UI16* words, RTS_I32 count) {
  // Starts empty, so an invalid or over-long address is logged as an empty string.
  char text[5 * 16 + 1] = "";
  if (words && count > 0 && count <= static_cast<RTS_I32>(plccomgateway3_max_address_words)) {
    std::vector<RTS_UI8> bytes = channel_bytes(words, static_cast<RTS_UI32>(count));
    FormatAddressText(bytes.data(), count, text, sizeof text);
  }
  return text;
}
bool valid_words(const RTS_UI16* node, RTS_I32 length) {
  return node && length > 0 && length <= static_cast<RTS_I32>(plccomgateway3_max_address_words);
}
}  // namespace

// Looks up every call by its exported name as an optional import. A missing call leaves its slot
// null and the result false, but the remaining lookups still run.
bool GwClientCalls::Import() {
  struct Row {
    const char* name;
    void* slot;
  };
  const Row rows[] = {
      {"GWClientGetInterfaceVersion", &GetInterfaceVersion},
      {"GWClientEnumCommDrivers2", &EnumCommDrivers2},
      {"GWClientBeginConnectToGateway2", &BeginConnectToGateway2},
      {"GWClientEndConnectToGateway", &EndConnectToGateway},
      {"GWClientDisconnectFromGateway", &DisconnectFromGateway},
      {"GWClientBeginOpenChannel2", &BeginOpenChannel2},
      {"GWClientBeginCloseChannel", &BeginCloseChannel},
      {"GWClientBeginSendRequest", &BeginSendRequest},
      {"GWClientBeginResolveBlockDriverAddress3", &BeginResolveBlockDriverAddress3},
      {"GWClientEndResolveBlockDriverAddress", &EndResolveBlockDriverAddress},
      {"GWClientBeginIncrementalResolveName3", &BeginIncrementalResolveName3},
      {"GWClientEndIncrementalResolveName", &EndIncrementalResolveName},
      {"GWClientBeginIncrementalResolveAllNodes3", &BeginIncrementalResolveAllNodes3},
      {"GWClientEndIncrementalResolveAllNodes", &EndIncrementalResolveAllNodes},
  };
  bool all = true;
  for (const Row& row : rows) {
    RTS_VOID_FCTPTR fn = nullptr;
    // An error result and a null pointer both count as missing.
    if (CMGetAPI2(row.name, &fn, CM_IMPORT_OPTIONAL, 0, 0) != ERR_OK || fn == nullptr) all = false;
    // Written through memcpy because each slot has its own function pointer type; a null is copied
    // too, so no slot keeps an older value.
    std::memcpy(row.slot, &fn, sizeof fn);
  }
  return all;
}

CPLCComGateway3::CPLCComGateway3(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE hLogger) : CPLCComBase3(c, d, hLogger) {
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: ->::CPLCComGateway3(PlcConfig=0x%p, PlcDeviceDesc=0x%p, hLogger=0x%x)",
      static_cast<void*>(c), static_cast<void*>(d), static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(hLogger)));
  // The base constructor may already have recorded a failure, and construction then stops with
  // that status kept.
  if (m_InitStatus != PLCCOMSTATUS_NOT_INITIALIZED) {
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: Previous initialization failed, Status= %d", m_InitStatus);
    Log(PLCLOG_TRACE, 0, "CPLCComGateway3: <-::CPLCComGateway3()");
    return;
  }
  comm_driver = comm_driver_settings{};
  RTS_UI16 major = 0, minor = 0;
  m_bGwImported = m_Gw.Import();
  if (!m_bGwImported) {
    // Without the gateway client in the runtime there is nothing this channel can use.
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: GwClient not available!");
    m_InitStatus = PLCCOMSTATUS_NO_DLL_FOUND;
    return;
  }
  m_Gw.GetInterfaceVersion(&major, &minor);
  // Client versions before 1.9 are refused: 1.8 and 0.x fail, while 1.9 and 2.0 pass.
  if (major < 1 || (major == 1 && minor < 9)) {
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: Unsupported (old) GwClient Version %u.%u detected!", major, minor);
    m_InitStatus = PLCCOMSTATUS_NOT_SUPPORTED;
    return;
  }
  Log(PLCLOG_INFO, 0, "CPLCComGateway3: GwClient Version %u.%u detected", major, minor);
  // Returns with the status still not-initialized.
  if (c == nullptr) {
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: No config: PlcConfig == NULL!");
    return;
  }
  while (SysCpuTestAndSetBit(&gw_driver_lock, 4, 0, 1) != ERR_OK) SysTimeSleep(100);
  bool error = true;
  // Null when there is no gateway record or its device is not in the table.
  const GwDriverRow* row = c->gwc ? driver_row(*c->gwc) : nullptr;
  if (row) {
    // Only a successful component load clears error, but the driver name and parameters are
    // recorded either way.
    if (PlcLoadComponent(row->component)) error = false;
    else Log(PLCLOG_ERROR, 0, "%s", row->failure);
    comm_driver.name = row->driver;
    if (row->tcpParams) {
      comm_driver.params.push_back({u"IP-Address", 0, GW_PARAM_TEXT, text_value(c->gwc->pszAddress)});
      // The port is cut to 16 bits, so 70000 becomes 4464.
      comm_driver.params.push_back({u"Port", 1, GW_PARAM_UI16, u16_value(static_cast<RTS_UI16>(c->gwc->ulPort))});
    }
  } else if (c->gwc == nullptr) {
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: No valid Gateway configuration!");
  } else {
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: No implementation for device %s!", c->gwc->pszDeviceName);
  }
  SysCpuTestAndSetBit(&gw_driver_lock, 4, 0, 0);
  if (error) {
    m_InitStatus = PLCCOMSTATUS_NO_DLL_FOUND;
  } else {
    // MatchDriver runs once per enumerated driver and counts each call. Zero calls fail here, but
    // a nonzero count without a match still ends READY, and Open then refuses.
    m_Gw.EnumCommDrivers2(MatchDriver, reinterpret_cast<RTS_UINTPTR>(this));
    if (m_ulDriversEnumerated == 0) {
      Log(PLCLOG_ERROR, 0, "CPLCComGateway3: GwClient: No CommDriver found!");
      m_InitStatus = PLCCOMSTATUS_NO_DLL_FOUND;
    } else {
      m_InitStatus = PLCCOMSTATUS_READY;
    }
  }
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: <-::CPLCComGateway3()");
}

CPLCComGateway3::~CPLCComGateway3() {
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: ->::~CPLCComGateway3");
  // The disconnect is called only when the calls were imported; the handle and driver settings are
  // cleared regardless.
  if (HasGateway() && m_bGwImported) m_Gw.DisconnectFromGateway(m_hGateway);
  m_hGateway = RTS_INVALID_HANDLE;
  ReleaseCommDriverSettings();
}

void CPLCComGateway3::ReleaseCommDriverSettings() { comm_driver = comm_driver_settings{}; }

// Keeps the first driver whose name equals comm_driver.name and whose parameter descriptions equal
// the prepared ones in count and, one by one, in name, id and type. Drivers enumerated after a
// match are counted but not examined.
void CPLCComGateway3::MatchDriver(RTS_UINTPTR user, RTS_UI32 index, const RTS_UI8* id, const RTS_WCHAR* name,
                                  const GWDriverParameters* parameters, RTS_I32 last, RTS_UI32 value) {
  auto* self = reinterpret_cast<CPLCComGateway3*>(user);
  comm_driver_settings& s = self->comm_driver;
  ++self->m_ulDriversEnumerated;
  s.bEnumerated = last ? 1 : 0;
  if (s.bMatched || name == nullptr || s.name != name) return;
  RTS_UI32 count = parameters ? parameters->count : 0;
  // A different count rejects the driver, so one describing a third parameter does not match; a
  // nonzero count without descriptions also rejects.
  if (count != s.params.size() || (count > 0 && parameters->descriptions == nullptr)) return;
  for (RTS_UI32 i = 0; i < count; ++i) {
    const GWParameterDescription& p = parameters->descriptions[i];
    // A description name is read up to its first zero within 20 characters.
    std::u16string described(p.name, std::find(p.name, p.name + 20, u'\0'));
    if (described != s.params[i].name || p.id != s.params[i].id || p.type != s.params[i].type) return;
  }
  s.ulDriverId = index;
  // The 16-byte type id is copied only when one is given.
  if (id) std::memcpy(s.byTypeId, id, sizeof s.byTypeId);
  s.ulInfo = value;
  s.lMatched = -1;
  s.bMatched = 1;
}

// ---- connection -----------------------------------------------------------------------------

RTS_RESULT CPLCComGateway3::ConnectGateway(GWClientAsyncInfo* record) {
  // Each connection parameter points into value bytes owned by comm_driver.params, so these must
  // stay unchanged until the call returns.
  std::vector<GWConnectionParameter> params;
  for (GwDriverParam& p : comm_driver.params) params.push_back({p.id, p.type, p.value.data()});
  // Inactivity is timeout times tries, computed in 64 bits and capped at 0xFFFFFFFF: 5000 and 3
  // give 15000, while 0x80000000 and 2 give 0xFFFFFFFF.
  RTS_UI64 inactivity = RTS_UI64{m_ulTimeout} * m_ulNumTries;
  return m_Gw.BeginConnectToGateway2(comm_driver.ulDriverId, static_cast<RTS_UI32>(params.size()), params.data(),
                                     inactivity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<RTS_UI32>(inactivity),
                                     &m_hGateway, record);
}

// Every step checks its own state first, so a second call finds nothing to close; the buffers are
// dropped even without a gateway.
void CPLCComGateway3::CleanUp() {
  if (HasGateway()) {
    // 0xFFFFFFFF marks "no channel open".
    if (m_ulGwChannel != 0xFFFFFFFFu) m_Gw.BeginCloseChannel(m_hGateway, m_ulGwChannel, nullptr);
    m_ulGwChannel = 0xFFFFFFFFu;
    m_Gw.DisconnectFromGateway(m_hGateway);
    m_hGateway = RTS_INVALID_HANDLE;
  }
  m_pbySendBuffer = nullptr;
  m_SendBuffer.clear();
  m_ReplyBuffer.clear();
}

RTS_RESULT CPLCComGateway3::OpenChannelOnce() {
  // The stored address bytes become host words for the gateway call.
  std::vector<RTS_UI16> words = host_words(m_pbyAddress, m_ulAddressWords);
  GWChannelOpenOptions options{m_ulBufferSize, {}};
  RTS_UI32 channel = 0xFFFFFFFFu, size = 0;
  RTS_I32 bigEndian = 0;
  RTS_RESULT r = m_Gw.BeginOpenChannel2(m_hGateway, 0, 0, m_ulAddressWords, words.data(), options, &channel, &size,
                                        &bigEndian, nullptr);
  // A success result without a channel number is still reported as ERR_FAILED.
  if (r != ERR_OK || channel == 0xFFFFFFFFu) return r != ERR_OK ? r : ERR_FAILED;
  // For the shrink below: asked 4096 and granted 1024 keeps 1024, while a grant of 0 or 8192 keeps
  // 4096.
  m_ulGwChannel = channel;
  // The gateway's size drives the buffers: more than was asked for is not taken.
  if (size != 0 && size < m_ulBufferSize) m_ulBufferSize = size;
  // Records whether the gateway reports big-endian byte order for this channel.
  m_bMotorola = bigEndian ? 1 : 0;
  return ERR_OK;
}

RTS_I32 CPLCComGateway3::Open() {
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: ->Open()");
  m_ResolveState = 0;
  // Needs both a matched driver and the imported calls.
  if (!comm_driver.bMatched || !m_bGwImported) {
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: <-Open() No matching CommDriver available");
    return -1;
  }
  RTS_RESULT r = ConnectGateway(nullptr);
  if (r != ERR_OK || !HasGateway()) {
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: <-Open() Failed to open Gateway (Result = %d)", r);
    m_hGateway = RTS_INVALID_HANDLE;  // a refused connect leaves no connection behind
    CleanUp();
    return -1;
  }
  // Runs after the connect, since this class resolves nodes over m_hGateway.
  if (!FindNodeForOpen("CPLCComGateway3", 0)) {
    CleanUp();
    return -1;
  }
  std::vector<RTS_UI16> words = host_words(m_pbyAddress, m_ulAddressWords);
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: Open() PlcAddress = %s",
      address_text(words.data(), static_cast<RTS_I32>(m_ulAddressWords)).c_str());
  PrepareChannelBuffer();
  r = OpenChannelOnce();
  if (r != ERR_OK) {
    // A failed open re-resolves the node name once and retries with the fresh address; a failed
    // resolve or a failed second open cleans up.
    if (ResolveNodeName(m_pwszNodeName) != 0) {
      CleanUp();
      return -1;
    }
    r = OpenChannelOnce();
    if (r != ERR_OK) {
      Log(PLCLOG_ERROR, 0, "CPLCComGateway3: <-Open() Failed to open Channel (Result = %d)", r);
      CleanUp();
      return -1;
    }
  }
  Log(PLCLOG_INFO, 0, "CPLCComGateway3: Open() open channel successfull, CommBuffersize = %ld, bMotorola = %ld",
      static_cast<long>(m_ulBufferSize), static_cast<long>(m_bMotorola));
  try {
    // The buffers are vectors of 32-bit words, so the byte size rounds up: 1000 bytes give 250
    // words and 1001 give 251.
    m_SendBuffer.assign((m_ulBufferSize + 3) / 4, 0);
    m_ReplyBuffer.assign((m_ulBufferSize + 3) / 4, 0);
  } catch (const std::bad_alloc&) {
    Log(PLCLOG_TRACE, 0, "CPLCComGateway3: <-Open() out of memory or misaligned, tried to get %ld Bytes",
        static_cast<long>((m_ulBufferSize + 3) / 4 * 4));
    CleanUp();
    return -1;
  }
  // Points into m_SendBuffer, so it is valid only until Close, CleanUp or the next Open replaces
  // that vector.
  m_pbySendBuffer = reinterpret_cast<RTS_UI8*>(m_SendBuffer.data());
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: <-Open() Gateway opened successfully");
  return 0;
}

// Unlike CleanUp, also deletes the symbols and returns the disconnect result; with no gateway open
// it returns 0.
RTS_I32 CPLCComGateway3::Close() {
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: ->Close()");
  RTS_RESULT r = ERR_OK;
  if (HasGateway()) {
    if (m_ulGwChannel != 0xFFFFFFFFu) m_Gw.BeginCloseChannel(m_hGateway, m_ulGwChannel, nullptr);
    m_ulGwChannel = 0xFFFFFFFFu;
    r = m_Gw.DisconnectFromGateway(m_hGateway);
    m_hGateway = RTS_INVALID_HANDLE;
    DeleteSymbols();
  }
  m_pbySendBuffer = nullptr;
  m_SendBuffer.clear();
  m_ReplyBuffer.clear();
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: <-Close(Result = %ld)", static_cast<long>(r));
  return r == ERR_OK ? 0 : -1;
}

RTS_I32 CPLCComGateway3::SendService3(RTS_UI8* pbySend, RTS_UI32 ulSendSize, PlcReply* pReply, RTS_I32 bCopy) {
  // Refused until Open has connected, opened a channel and allocated the reply buffer.
  if (!HasGateway() || m_ulGwChannel == 0xFFFFFFFFu || m_ReplyBuffer.empty()) {
    if (pReply) *pReply = PlcReply{nullptr, 0};
    return -1;
  }
  // A copy goes into the caller's buffer, and only when it holds the whole reply; otherwise the
  // reply stays in the channel's buffer until the next exchange.
  GWReplyBuffer slot{reinterpret_cast<RTS_UI8*>(m_ReplyBuffer.data()), m_ulBufferSize};
  // Any other case uses the channel's reply buffer; afterwards slot tells where the reply lies and
  // how long it is.
  if (bCopy && pReply && pReply->pbyData) slot = GWReplyBuffer{pReply->pbyData, pReply->ulSize};
  RTS_RESULT r = m_Gw.BeginSendRequest(m_hGateway, m_ulGwChannel, pbySend, ulSendSize, &slot, nullptr);
  if (r != ERR_OK) {
    Log(PLCLOG_ERROR, 1, "CPLCComGateway3: SendService3() failed, Result = %ld", static_cast<long>(r));
    if (pReply) *pReply = PlcReply{nullptr, 0};
    return -1;
  }
  if (pReply) *pReply = PlcReply{slot.buffer, slot.size};
  return 0;
}

// ---- scan -----------------------------------------------------------------------------------

RTS_RESULT CPLCComGateway3::StartScan(GWClientAsyncInfo* record) {
  *record = {reinterpret_cast<RTS_UINTPTR>(this), &ScanDone, RTS_INVALID_HANDLE, 0};
  // The client calls ScanNode for each answering node and completes through ScanDone, with this
  // channel as the user value of both.
  return m_Gw.BeginIncrementalResolveAllNodes3(m_hGateway, 0, reinterpret_cast<RTS_UINTPTR>(this), &ScanNode, record);
}

// Sends the handler a single closing entry with result -1.
void CPLCComGateway3::ScanFailed() {
  PlcNodeInfo info{};
  info.lResult = -1;
  info.bComplete = 1;
  // The handler may retire this channel inside the call: nothing of it is touched afterwards.
  if (scan_found_callback) scan_found_callback(scan_user_data, &info);
}

RTS_I32 CPLCComGateway3::ScanNetwork(void* pUser, PF_PLC_FOUND pfFound) {
  Log(PLCLOG_TRACE, 0, "CPLCComGateway3: ->ScanNetwork()");
  // The callback is stored before any check, so later completions of this scan reach it.
  scan_found_callback = pfFound;
  scan_user_data = pUser;
  if (!comm_driver.bMatched || !m_bGwImported) {
    Log(PLCLOG_ERROR, 0, "CPLCComGateway3: <-ScanNetwork() No matching CommDriver available");
    return -1;
  }
  // The record makes ConnectDone finish a connect that completes later.
  m_ConnectInfo = {reinterpret_cast<RTS_UINTPTR>(this), &ConnectDone, RTS_INVALID_HANDLE, 0};
  RTS_RESULT r = ConnectGateway(&m_ConnectInfo);
  // A connect that finished at once with a handle starts the scan here, and one still pending
  // leaves it to ConnectDone. Returns 0 only while an operation is pending.
  if (r == ERR_OK && HasGateway()) {
    r = StartScan(&m_ScanInfo);
    Log(PLCLOG_TRACE, 0, "CPLCComGateway3: <-ScanNetwork(): GWClientBeginIncrementalResolveAllNodes3 returned %d", r);
    return r == ERR_PENDING ? 0 : -1;
  }
  if (r == ERR_PENDING) return 0;
  Log(PLCLOG_ERROR, 0, "CPLCComGateway3: <-ScanNetwork() Connect to Gateway failed (Result = %d)", r);
  return -1;
}

// Finishes the asynchronous connect, keeps the handle and starts the scan; every failure reaches
// the handler as one ScanFailed entry.
void CPLCComGateway3::ConnectDone(GWClientAsyncInfo* info) {
  auto* self = reinterpret_cast<CPLCComGateway3*>(info->user);
  RTS_HANDLE handle = RTS_INVALID_HANDLE;
  RTS_RESULT r = self->m_Gw.EndConnectToGateway(info, &handle);
  if (r == ERR_OK && !rts_invalid(handle)) {
    self->m_hGateway = handle;
    r = self->StartScan(&self->m_ScanInfo);
    self->Log(PLCLOG_TRACE, 0,
              "CPLCComGateway3: ConnectGwAsyncResultCallback: GWClientBeginIncrementalResolveAllNodes3 returned %d", r);
    if (r == ERR_PENDING) return;
    self->Log(PLCLOG_ERROR, 0,
              "CPLCComGateway3: ConnectGwAsyncResultCallback: GWClientBeginIncrementalResolveAllNodes3 failed (Result = %d)",
              r);
  } else {
    self->m_hGateway = RTS_INVALID_HANDLE;  // the client has dropped the failed connection
    self->Log(PLCLOG_ERROR, 0, "CPLCComGateway3: ConnectGwAsyncResultCallback: Connect to Gateway failed (Result = %d)",
              r);
  }
  self->ScanFailed();
}

// Turns one answering node into a PlcNodeInfo. Its strings are local copies, so the pointers in
// info are valid only during the handler call.
void CPLCComGateway3::ScanNode(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength, const RTS_UI16* parent,
                               RTS_I32 parentLength, const GWNodeInfo* gw, const RTS_WCHAR* nodeName,
                               const RTS_WCHAR* deviceName, const RTS_WCHAR* vendorName, const char* serial,
                               const RTS_UI8* vendorData, RTS_UI32 vendorDataLength) {
  auto* self = reinterpret_cast<CPLCComGateway3*>(user);
  // No handler or no node values means nothing to report.
  if (self == nullptr || self->scan_found_callback == nullptr || gw == nullptr) return;
  std::string addr = address_text(node, nodeLength), parentAddr = address_text(parent, parentLength);
  // Null names are passed on as empty strings.
  std::u16string names[3] = {nodeName ? nodeName : u"", deviceName ? deviceName : u"", vendorName ? vendorName : u""};
  std::string serialText = serial ? serial : "";
  PlcNodeInfo info{};
  info.lResult = 0;
  info.bComplete = 0;
  info.pszAddr = addr.data();
  info.pszParentAddr = parentAddr.data();
  info.wszNodeName = names[0].data();
  info.wszDeviceName = names[1].data();
  info.wszVendorName = names[2].data();
  // The gateway's node values in the order of the name service's answer record: channels,
  // target type, id and version, flags; the byte order in the flag byte; the two block-driver
  // types and the name-service version in the 16-bit values.
  info.usMaxChannels = static_cast<RTS_UI16>(gw->a);
  info.ulTargetType = gw->b;
  info.ulTargetId = gw->c;
  info.ulTargetVersion = gw->d;
  info.ulFlags = gw->e;
  info.byIntelByteOrder = gw->flags;
  info.usBlkDrvTypePlc = gw->f;
  info.usBlkDrvTypeGw = gw->g;
  info.usNameServiceVersion = gw->h;
  info.lProtocolVersion = static_cast<RTS_I32>(gw->protocolVersion);
  info.pszSerialNumber = serialText.data();
  info.pbyOemData = const_cast<RTS_UI8*>(vendorData);
  // The length is reported as 0 whenever there is no data.
  info.ulOemDataLength = vendorData ? vendorDataLength : 0;
  self->scan_found_callback(self->scan_user_data, &info);
}

// Always sends one closing entry: -522 when the client reports success, -1 otherwise.
void CPLCComGateway3::ScanDone(GWClientAsyncInfo* info) {
  auto* self = reinterpret_cast<CPLCComGateway3*>(info->user);
  RTS_RESULT r = self->m_Gw.EndIncrementalResolveAllNodes(info);
  PlcNodeInfo end{};
  end.bComplete = 1;
  end.lResult = r == ERR_OK ? -522 : -1;
  if (self->scan_found_callback) self->scan_found_callback(self->scan_user_data, &end);
}

// ---- address and name resolution ------------------------------------------------------------

void CPLCComGateway3::AddressAnswer(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength, const RTS_UI16*,
                                    RTS_I32, const GWNodeInfo*, const RTS_WCHAR*, const RTS_WCHAR*, const RTS_WCHAR*,
                                    const char*, const RTS_UI8*, RTS_UI32) {
  // Stores each valid address that arrives while answers are accepted, so a later answer replaces
  // an earlier one.
  auto* self = reinterpret_cast<CPLCComGateway3*>(user);
  std::lock_guard lock(self->m_ResolveLock);
  if (!self->m_bAcceptAnswers) return;
  if (valid_words(node, nodeLength)) {
    std::vector<RTS_UI8> bytes = channel_bytes(node, static_cast<RTS_UI32>(nodeLength));
    self->StoreNodeAddress(bytes.data(), static_cast<RTS_UI32>(nodeLength));
  }
  // Set even when the address was invalid, which is why ResolveIpAddress also requires stored
  // address words.
  self->m_bIpResolved = 1;
}

// Turns the configured IP address and port into a block-driver address, asks the gateway for the
// node behind it, and collects the result through the End call. Success needs an answer and a
// stored address.
RTS_I32 CPLCComGateway3::ResolveIpAddress() {
  std::string text = m_pszIpAddress ? m_pszIpAddress : "";
  RTS_UI8 address[PLC_TCP_ADDRESS_SIZE];
  if (!PlcTcpBlockDriverAddress(*this, "CPLCComGateway3", m_pszIpAddress, m_usPort, address)) return -1;
  {
    std::lock_guard lock(m_ResolveLock);
    m_bIpResolved = 0;
    // The window opens before the request, so an early answer is not lost.
    m_bAcceptAnswers = true;
  }
  m_AddressInfo = {reinterpret_cast<RTS_UINTPTR>(this), nullptr, RTS_INVALID_HANDLE, 0};
  RTS_RESULT r = m_Gw.BeginResolveBlockDriverAddress3(1, 0, 0x30, address, m_hGateway, 0,
                                                      reinterpret_cast<RTS_UINTPTR>(this), &AddressAnswer, &m_AddressInfo);
  // Collected the same way whether the request finished at once or is pending.
  if (r == ERR_PENDING || r == ERR_OK) m_Gw.EndResolveBlockDriverAddress(&m_AddressInfo);
  bool found;
  {
    std::lock_guard lock(m_ResolveLock);
    // Closing the window makes any later answer return without touching the address.
    m_bAcceptAnswers = false;
    found = m_bIpResolved && m_ulAddressWords > 0;
  }
  if (found) return 0;
  Log(PLCLOG_ERROR, 1, "CPLCComGateway3: No node found with ip address %s, port %d", text.c_str(), m_usPort);
  return -1;
}

void CPLCComGateway3::NameAnswer(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength, const RTS_UI16*,
                                 RTS_I32, const GWNodeInfo*, const RTS_WCHAR*, const RTS_WCHAR*, const RTS_WCHAR*,
                                 const char*, const RTS_UI8*, RTS_UI32) {
  // Passes each valid answer to NoteNameAnswer while the window is open.
  auto* self = reinterpret_cast<CPLCComGateway3*>(user);
  std::lock_guard lock(self->m_ResolveLock);
  if (!self->m_bAcceptAnswers || !valid_words(node, nodeLength)) return;
  std::vector<RTS_UI8> bytes = channel_bytes(node, static_cast<RTS_UI32>(nodeLength));
  self->NoteNameAnswer(bytes.data(), static_cast<RTS_UI32>(nodeLength));
}

// Closes the window and sets m_ResolveState to 2 with release ordering, for a reader of that
// state.
void CPLCComGateway3::NameDone(GWClientAsyncInfo* info) {
  auto* self = reinterpret_cast<CPLCComGateway3*>(info->user);
  self->m_Gw.EndIncrementalResolveName(info);
  std::lock_guard lock(self->m_ResolveLock);
  self->m_bAcceptAnswers = false;
  __atomic_store_n(&self->m_ResolveState, 2, __ATOMIC_RELEASE);
}

// Detaches the current address, starts an incremental name resolution and waits for an answer. On
// success the new address is kept and the old one freed; on failure the new one is freed and the
// old one restored.
RTS_I32 CPLCComGateway3::ResolveNodeName(const RTS_WCHAR* pwszNodeName) {
  // A null or empty name is refused before any state changes.
  if (pwszNodeName == nullptr || *pwszNodeName == 0) return PLCCOM_INVALID_PARAMETER;
  RTS_UI8* kept;
  RTS_UI32 keptWords;
  {
    std::lock_guard lock(m_ResolveLock);
    kept = m_pbyAddress;
    keptWords = m_ulAddressWords;
    // Detached so that answers store into an empty slot instead of overwriting the kept address.
    m_pbyAddress = nullptr;
    m_ulAddressWords = 0;
    m_bAcceptAnswers = true;
    __atomic_store_n(&m_ResolveState, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&m_ulNodesAnswered, 0, __ATOMIC_RELEASE);
  }
  m_ulResolveStart = SysTimeGetMs();
  // After a success, later answers are still counted (a second node of that name), never stored.
  auto finish = [&](bool keepNew) {
    std::lock_guard lock(m_ResolveLock);
    if (keepNew) {
      // The window stays open on success, unlike the failure path.
      delete[] kept;
      return;
    }
    // Closed under the lock before the restore, so no answer writes over the restored address.
    m_bAcceptAnswers = false;
    delete[] m_pbyAddress;
    m_pbyAddress = kept;
    m_ulAddressWords = keptWords;
  };
  m_NameInfo = {reinterpret_cast<RTS_UINTPTR>(this), &NameDone, RTS_INVALID_HANDLE, 0};
  RTS_RESULT r = m_Gw.BeginIncrementalResolveName3(pwszNodeName, m_hGateway, 0, 0, reinterpret_cast<RTS_UINTPTR>(this),
                                                   &NameAnswer, &m_NameInfo);
  // An immediate failure restores the old address without waiting.
  if (r != ERR_OK && r != ERR_PENDING) {
    finish(false);
    return -1;
  }
  if (WaitForNameAnswer(pwszNodeName)) {
    finish(true);
    return 0;
  }
  finish(false);
  return -1;
}
