/*
 * Opens and drives a V3 network channel to one controller node. The constructor loads the block
 * drivers selected by the device's DriverMask, under a process-wide lock. Open finds the node and
 * opens the channel, resolving the node name again and retrying once if the open fails. It then
 * registers MessageReceived and ChannelError, which feed the member PlcReplyWait. SendService3
 * arms that wait, sends, and collects one reply, so it needs a successful Open first. The
 * name-service functions start asynchronous resolves whose callbacks write results back into the
 * object the caller waits on.
 */
#include "plc/handler/PLCComARTI3.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "plc/handler/PlcTcpAddress.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// Driver loading is serialised across every channel object of the process.
RTS_UI32 driver_lock = 0;

// One selectable block driver: the DriverMask bit that selects it and the component name it is
// loaded by.
struct DriverRow {
  RTS_UI32 bit;
  const char* name;
};
constexpr DriverRow drivers[] = {
    {0x20, "CmpBlkDrvUdp"}, {0x02, "CmpBlkDrvTcp"}, {0x04, "CmpBlkDrvCom"}, {0x10, "CmpBlkDrvShm"}};

// Address lengths are counted in 16-bit words. Both address_text and the answer callbacks refuse
// anything longer than this.
constexpr RTS_UI32 plccomarti3_max_address_words = 16;

// Gives an empty string for a count of zero or one above 16. The buffer allows five characters per
// word plus the terminator, 81 bytes for 16 words.
std::string address_text(const RTS_UI8* words, RTS_UI32 count) {
  char text[5 * plccomarti3_max_address_words + 1] = "";
  if (count > 0 && count <= plccomarti3_max_address_words) FormatAddressText(words, static_cast<RTS_I32>(count), text, sizeof text);
  return text;
}
}  // namespace

// Leaves m_InitStatus at READY, or at NO_DLL_FOUND when no requested driver is available. A
// failure reported by the base constructor is kept and no driver is touched.
CPLCComARTI3::CPLCComARTI3(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE hLogger) : CPLCComBase3(c, d, hLogger) {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI3: ->::CPLCComARTI3(PlcConfig=0x%p, PlcDeviceDesc=0x%p, hLogger=0x%x)",
      static_cast<void*>(c), static_cast<void*>(d), static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(hLogger)));
  // The object's own address goes into the application info passed at registration, so the static
  // callbacks can find this object.
  app_info[2] = reinterpret_cast<RTS_UINTPTR>(this);
  if (m_InitStatus != PLCCOMSTATUS_NOT_INITIALIZED) {
    Log(PLCLOG_TRACE, 0, "CPLCComARTI3: Previous initialization failed, Status= %d", m_InitStatus);
    Log(PLCLOG_TRACE, 0, "CPLCComARTI3: <-::CPLCComARTI3()");
    return;
  }
  while (SysCpuTestAndSetBit(&driver_lock, 4, 0, 1) != ERR_OK) SysTimeSleep(30);
  // The default of -1 becomes 0xFFFFFFFF and so selects all four drivers.
  driver_mask = static_cast<RTS_UI32>(GetDeviceParamInt("DriverMask", -1, d));
  RTS_UI32 requested = 0, toLoad = 0, failed = 0;
  // Drivers already present are counted as requested but not loaded. With mask 0x22 and TCP
  // already loaded, requested is 2 and toLoad is 1; a UDP load failure makes failed 1, which is
  // below requested, so the status is READY.
  for (const DriverRow& row : drivers) {
    if ((driver_mask & row.bit) == 0) continue;
    ++requested;
    RTS_RESULT r = ERR_OK;
    if (!rts_invalid(CMGetComponentByName(row.name, &r))) continue;
    ++toLoad;
    if (!PlcLoadComponent(row.name)) {
      Log(PLCLOG_ERROR, 0, "CPLCComARTI3: %s could not be loaded!", row.name);
      ++failed;
    } else if (row.bit == 0x10) {
      SysTimeSleep(100);
    }
  }
  // The pause is taken only if at least one load succeeded.
  if (failed < toLoad) SysTimeSleep(100);
  SysCpuTestAndSetBit(&driver_lock, 4, 0, 0);
  // A mask with none of the four bits gives requested = failed = 0, which also ends in
  // NO_DLL_FOUND.
  if (failed == requested) {
    m_InitStatus = PLCCOMSTATUS_NO_DLL_FOUND;
    Log(PLCLOG_ERROR, 0, "CPLCComARTI3: No driver was loaded!");
  } else {
    m_InitStatus = PLCCOMSTATUS_READY;
  }
  Log(PLCLOG_TRACE, 0, "CPLCComARTI3: <-::CPLCComARTI3()");
}

CPLCComARTI3::~CPLCComARTI3() {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI3: ->::~CPLCComARTI3");
  if (channel_open) Close();
}

// Returns -1 when no retry is worth making: the request was refused or connects were stopped.
// Returns -2 when the controller answered with an error, and 0 when the channel is open. Channel
// id, buffer size and byte order are stored only on success.
RTS_I32 CPLCComARTI3::OpenOnce(RTS_I32* result) {
  RTS_UI32 request = 0;
  RTS_RESULT r = NetClientOpenChannel(0, 0, m_ulAddressWords, m_pbyAddress, m_ulBufferSize, &request);
  if (r != ERR_OK && r != ERR_PENDING) {
    Log(PLCLOG_ERROR, 1, "CPLCComARTI3: <-Open() NetClientOpenChannel failed, Result = %ld", static_cast<long>(r));
    *result = r;
    return -1;  // the request itself was refused: no second try
  }
  RTS_UI16 handle = 0;
  RTS_UI32 size = m_ulBufferSize, flags = 0;
  while ((r = NetClientOpenChannelResult(request, &handle, &size, &flags)) == ERR_PENDING) {
    if (PlcComConnectsStopped()) {
      // Given up at the client too: a late answer then opens no channel that nobody owns.
      NetClientOpenChannelGiveUp(request);
      Log(PLCLOG_ERROR, 1, "CPLCComARTI3: <-Open() the open was stopped before the controller answered");
      *result = ERR_CHANNEL_OPEN_TIMEOUT;
      return -1;  // no second try
    }
    SysTimeSleep(50);
  }
  *result = r;
  if (r != ERR_OK) return -2;
  channel_id = handle;
  channel_open = true;
  m_ulBufferSize = size;
  // Any nonzero flag from the open result is taken to mean Motorola (big-endian) byte order.
  m_bMotorola = flags != 0 ? 1 : 0;
  return 0;
}

RTS_I32 CPLCComARTI3::Open() {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI3: ->Open()");
  m_ResolveState = 0;
  PrepareChannelBuffer();
  if (!FindNodeForOpen("CPLCComARTI3", 1)) return -1;
  Log(PLCLOG_INFO, 0, "CPLCComARTI3: Open() PlcAddress = %s", address_text(m_pbyAddress, m_ulAddressWords).c_str());
  RTS_I32 r = 0;
  RTS_I32 opened = OpenOnce(&r);
  // Only a -2 outcome leads to a fresh name resolve and a single second open.
  if (opened == -1) return -1;
  if (opened != 0) {
    if (ResolveNodeName(m_pwszNodeName) != 0) return -1;
    if (OpenOnce(&r) != 0) {
      Log(PLCLOG_ERROR, 1, "CPLCComARTI3: <-Open() NetClientOpenChannelResult failed, Result = %ld, Channel = %ld",
          static_cast<long>(r), static_cast<long>(channel_id));
      return -1;
    }
  }
  // Without this registration, replies have no route to reply_wait. If it fails, the channel just
  // opened is closed again, so Open never leaves a half-open channel.
  app_interface.owner = app_info;
  app_interface.messageReceived = MessageReceived;
  app_interface.channelError = ChannelError;
  r = NetClientRegisterAppInterface(channel_id, &app_interface);
  if (r != ERR_OK) {
    Log(PLCLOG_ERROR, 1, "CPLCComARTI3: <-Open() NetClientRegisterAppInterface failed, Result = %ld, Channel = %ld",
        static_cast<long>(r), static_cast<long>(channel_id));
    NetClientCloseChannel(channel_id);
    channel_id = 0;
    channel_open = false;
    return -1;
  }
  // The send buffer is made of 32-bit words rounded up, giving a 4-byte aligned area of at least
  // m_ulBufferSize bytes. A size of 1001 gives 251 words, or 1004 bytes.
  m_SendBuffer.assign((m_ulBufferSize + 3) / 4, 0);
  m_pbySendBuffer = reinterpret_cast<RTS_UI8*>(m_SendBuffer.data());
  Log(PLCLOG_INFO, 0, "CPLCComARTI3: <-Open() open channel successfull, CommBuffersize = %ld, bMotorola = %ld",
      static_cast<long>(m_ulBufferSize), static_cast<long>(m_bMotorola));
  return 0;
}

RTS_I32 CPLCComARTI3::Close() {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI3: ->Close()");
  RTS_RESULT r = ERR_OK;
  // The id is kept before it is cleared, for the error line. The wait and the send buffer are
  // dropped even when no channel was open, and that case returns 0.
  RTS_UI16 closed = channel_id;
  if (channel_open) {
    NetClientUnregisterAppInterface(channel_id, &app_interface);
    r = NetClientCloseChannel(channel_id);
    channel_id = 0;
    channel_open = false;
    DeleteSymbols();
  }
  reply_wait.Disarm();
  m_pbySendBuffer = nullptr;
  m_SendBuffer.clear();
  if (r != ERR_OK) {
    Log(PLCLOG_ERROR, 1, "CPLCComARTI3: <-Close() close Channel failed, Result = %ld, Channel = %ld",
        static_cast<long>(r), static_cast<long>(closed));
    return -1;
  }
  Log(PLCLOG_TRACE, 0, "CPLCComARTI3: <-Close() close channel successfull");
  return 0;
}

// With bCopy set, the reply is copied into pReply->pbyData, which must hold it all. If pbyData is
// null, only the size is reported. Without bCopy, pbyData points into reply_data and stays valid
// until the next send. An empty reply counts as failure.
RTS_I32 CPLCComARTI3::SendService3(RTS_UI8* pbySend, RTS_UI32 ulSendSize, PlcReply* pReply, RTS_I32 bCopy) {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI3: ->SendService3()");
  // The wait is armed before the send, so a reply that arrives before Wait starts is still kept.
  reply_wait.Arm(channel_id);
  RTS_RESULT r = channel_open ? NetClientSend(channel_id, pbySend, ulSendSize) : ERR_FAILED;
  if (r != ERR_OK) {
    reply_wait.Disarm();
    Log(PLCLOG_ERROR, 1, "CPLCComARTI3: <-SendService3() NetClientSend failed, Result = %ld, Channel = %ld",
        static_cast<long>(r), static_cast<long>(channel_id));
    if (pReply) *pReply = PlcReply{nullptr, 0};
    return -1;
  }
  RTS_I32 result = reply_wait.Wait(m_ulTimeout, m_ulNumTries, reply_data);
  // A copy goes only into a buffer that holds the whole reply.
  if (result == ERR_OK && bCopy && pReply && pReply->pbyData && reply_data.size() > pReply->ulSize) result = ERR_BUFFERSIZE;
  if (result == ERR_OK && !reply_data.empty() && pReply) {
    if (!bCopy) pReply->pbyData = reply_data.data();
    else if (pReply->pbyData) std::memcpy(pReply->pbyData, reply_data.data(), reply_data.size());
    pReply->ulSize = static_cast<RTS_UI32>(reply_data.size());
    Log(PLCLOG_TRACE, 0, "CPLCComARTI3: <-SendService3()");
    return 0;
  }
  if (pReply) *pReply = PlcReply{nullptr, 0};
  Log(PLCLOG_ERROR, 1, "CPLCComARTI3: <-SendService3() failed, Result = %ld", static_cast<long>(result));
  return -1;
}

// Runs on the network client's thread. value is cast back to the object and the message is passed
// to its armed wait.
void CPLCComARTI3::MessageReceived(RTS_UINTPTR value, RTS_UI16 handle, RTS_UI8* message, RTS_UI32 length) {
  reinterpret_cast<CPLCComARTI3*>(value)->reply_wait.Deliver(handle, message, length);
}

void CPLCComARTI3::ChannelError(RTS_UINTPTR value, RTS_UI16 handle, RTS_RESULT error) {
  reinterpret_cast<CPLCComARTI3*>(value)->reply_wait.Fail(handle, error);
}

// ---- reply wait -----------------------------------------------------------------------------

PlcReplyWait::PlcReplyWait() : event_(SysEventCreate(nullptr, nullptr)) {}
PlcReplyWait::~PlcReplyWait() {
  if (!rts_invalid(event_)) SysEventDelete(event_);
}

// ERR_TIMEOUT is the "no answer yet" state. Deliver and Fail act only while it holds, so only the
// first answer for the armed channel counts.
void PlcReplyWait::Arm(RTS_UI16 channel) {
  std::lock_guard lock(lock_);
  result_ = ERR_TIMEOUT;
  data_.clear();
  channel_ = channel;
  waiting_ = true;
}

void PlcReplyWait::Disarm() {
  std::lock_guard lock(lock_);
  waiting_ = false;
  data_.clear();
}

RTS_I32 PlcReplyWait::Wait(RTS_UI32 timeoutMs, RTS_UI32 tries, std::vector<RTS_UI8>& reply) {
  // The bound is twice timeout times tries, with zero tries counted as one. For example, 1000 ms
  // and 3 tries gives 6000 ms, capped at 0xFFFFFFF0.
  RTS_UI64 wait = 2ull * timeoutMs * (tries ? tries : 1);
  RTS_UI32 bound = wait > 0xFFFFFFF0ull ? 0xFFFFFFF0u : static_cast<RTS_UI32>(wait);
  // An event set by an earlier, abandoned reply must not end this wait: the result decides.
  RTS_UI32 start = SysTimeGetMs();
  for (;;) {
    {
      std::lock_guard lock(lock_);
      if (result_ != ERR_TIMEOUT) break;
    }
    // Unsigned subtraction keeps elapsed correct across a wrap of the millisecond counter.
    RTS_UI32 elapsed = SysTimeGetMs() - start;
    if (elapsed >= bound || PlcComConnectsStopped()) break;
    // In slices, so that a stopped connect is seen.
    SysEventWait(event_, std::min<RTS_UI32>(bound - elapsed, 100));
  }
  std::lock_guard lock(lock_);
  waiting_ = false;  // whatever arrives from now on finds no waiter and is dropped
  reply.swap(data_);
  data_.clear();
  // Returns ERR_TIMEOUT when nothing arrived within the bound or connects were stopped. The reply
  // bytes are swapped out, leaving the wait empty.
  return result_;
}

void PlcReplyWait::Deliver(RTS_UI16 channel, const RTS_UI8* data, RTS_UI32 length) {
  std::lock_guard lock(lock_);
  if (!waiting_ || channel != channel_ || result_ != ERR_TIMEOUT) return;
  data_.assign(data, data + length);
  result_ = ERR_OK;
  SysEventSet(event_);
}

void PlcReplyWait::Fail(RTS_UI16 channel, RTS_RESULT error) {
  std::lock_guard lock(lock_);
  if (!waiting_ || channel != channel_ || result_ != ERR_TIMEOUT) return;
  data_.clear();
  // A channel error that is itself ERR_TIMEOUT becomes ERR_FAILED. Otherwise the wait would still
  // read it as "no answer yet" and keep waiting.
  result_ = error == ERR_TIMEOUT ? ERR_FAILED : error;
  SysEventSet(event_);
}

// ---- name service ---------------------------------------------------------------------------

RTS_I32 CPLCComARTI3::ScanNetwork(void* pUser, PF_PLC_FOUND pfFound) {
  Log(PLCLOG_TRACE, 0, "CPLCComARTI3: ->ScanNetwork()");
  scan_found_callback = pfFound;
  scan_user_data = pUser;
  RTS_RESULT r = NSResolveAll3(0, this, ScanAnswer);
  Log(PLCLOG_INFO, 0, "CPLCComARTI3: <-ScanNetwork(): NSResolveAll3 returned %d", r);
  // A resolve result of 11 becomes -203. Every other result, failures included, gives 0; the
  // answers themselves arrive through ScanAnswer.
  return r == 11 ? -203 : 0;
}

// Called once per answering node. On a failed answer the callback still runs, with only bComplete
// and lResult set. The texts and names in info point into locals and into the record, so they are
// valid only during the callback.
void CPLCComARTI3::ScanAnswer(RTS_RESULT result, NodeAddress node, const NSNodeRecord* record, RTS_UI16 type,
                              RTS_UI8 blkDrvType, void* user, RTS_I32 last) {
  auto* self = static_cast<CPLCComARTI3*>(user);
  if (self == nullptr || self->scan_found_callback == nullptr) return;
  PlcNodeInfo info{};
  std::string addr, parent;
  if (result == ERR_OK && record) {
    const auto* rec = record;
    // Variable parts follow the fixed record in this order: parent address words, UTF-16 node,
    // device and vendor names each with a terminator, the narrow serial number with its
    // terminator, then the OEM bytes.
    const RTS_UI8* p = reinterpret_cast<const RTS_UI8*>(rec) + sizeof(NSNodeRecord);
    addr = address_text(reinterpret_cast<const RTS_UI8*>(node.words), node.length);
    parent = address_text(p, rec->parentLength);
    // Each address word is two bytes, so a parent of 2 words moves p by 4. A node name of 5
    // characters then takes 12 bytes.
    p += 2u * rec->parentLength;
    // The names lie in the record's own bytes, aligned for it, each terminated.
    info.wszNodeName = reinterpret_cast<RTS_WCHAR*>(const_cast<RTS_UI8*>(p));
    p += 2u * (rec->nodeNameLength + 1u);
    info.wszDeviceName = reinterpret_cast<RTS_WCHAR*>(const_cast<RTS_UI8*>(p));
    p += 2u * (rec->deviceNameLength + 1u);
    info.wszVendorName = reinterpret_cast<RTS_WCHAR*>(const_cast<RTS_UI8*>(p));
    p += 2u * (rec->vendorNameLength + 1u);
    info.pszSerialNumber = reinterpret_cast<char*>(const_cast<RTS_UI8*>(p));
    p += rec->serialLength + 1u;
    info.pbyOemData = const_cast<RTS_UI8*>(p);
    info.ulOemDataLength = rec->oemLength;
    info.pszAddr = addr.data();
    info.pszParentAddr = parent.data();
    info.ulTargetType = rec->targetType;
    info.ulTargetId = rec->targetId;
    info.ulTargetVersion = rec->targetVersion;
    info.usMaxChannels = rec->maxChannels;
    info.ulFlags = rec->flags;
    info.byIntelByteOrder = rec->byteOrder != 0 ? 1 : 0;
    info.usBlkDrvTypePlc = rec->blkDrvType;
    info.usBlkDrvTypeGw = blkDrvType;
    info.usNameServiceVersion = type;
  }
  info.bComplete = last ? 1 : 0;
  // A timeout maps to -522, success to 0 and any other result to -1.
  info.lResult = result == ERR_TIMEOUT ? -522 : result == ERR_OK ? 0 : -1;
  info.lProtocolVersion = -1;
  self->scan_found_callback(self->scan_user_data, &info);
}

// Stores the found address only when its length is valid. The resolved flag is set in every case,
// so the polling in ResolveIpAddress ends at once even on failure.
void CPLCComARTI3::IpAnswer(RTS_RESULT result, NodeAddress node, const NSNodeRecord*, RTS_UI16, RTS_UI8, void* user,
                            RTS_I32) {
  auto* self = static_cast<CPLCComARTI3*>(user);
  if (result == ERR_OK && node.length > 0 && node.length <= plccomarti3_max_address_words)
    self->StoreNodeAddress(reinterpret_cast<const RTS_UI8*>(node.words), node.length);
  __atomic_store_n(&self->m_bIpResolved, 1, __ATOMIC_RELEASE);
}

RTS_I32 CPLCComARTI3::ResolveIpAddress() {
  std::string text = m_pszIpAddress ? m_pszIpAddress : "";
  RTS_UI8 tcp[PLC_TCP_ADDRESS_SIZE];
  if (!PlcTcpBlockDriverAddress(*this, "CPLCComARTI3", m_pszIpAddress, m_usPort, tcp)) return -1;
  // The six bytes of the TCP block-driver address are padded with two zero bytes to fill the
  // address field.
  BlkDrvAddress address{PLC_TCP_ADDRESS_SIZE, {tcp[0], tcp[1], tcp[2], tcp[3], tcp[4], tcp[5], 0, 0}};
  __atomic_store_n(&m_bIpResolved, 0, __ATOMIC_RELEASE);
  if (NSResolveBlkDrvAddress3(1, 0, 0x30, &address, 0, this, IpAnswer) == ERR_OK) {
    // Polls every 100 ms for up to 20 seconds. If no answer comes in that time, or the resolve
    // call fails, it is reported as no route.
    RTS_UI32 start = SysTimeGetMs();
    while (!__atomic_load_n(&m_bIpResolved, __ATOMIC_ACQUIRE) && SysTimeGetMs() - start < 20000) SysTimeSleep(100);
    if (__atomic_load_n(&m_bIpResolved, __ATOMIC_ACQUIRE)) {
      // The flag alone does not mean success: it counts only if an address was stored.
      if (m_ulAddressWords > 0) return 0;
      Log(PLCLOG_ERROR, 1, "CPLCComARTI3: No node found with ip address %s, port %d", text.c_str(), m_usPort);
      return -1;
    }
  }
  Log(PLCLOG_ERROR, 1, "CPLCComARTI3: No route found to ip address %s", text.c_str());
  return -1;
}

void CPLCComARTI3::NameAnswer(RTS_RESULT result, NodeAddress node, const NSNodeRecord*, RTS_UI16, RTS_UI8, void* user,
                              RTS_I32 last) {
  auto* self = static_cast<CPLCComARTI3*>(user);
  // An error, a bad length or a call flagged last sets state 2, which ends the resolve; such a
  // call's node is not noted. All other answers go to NoteNameAnswer.
  if (result != ERR_OK || last || node.length == 0 || node.length > plccomarti3_max_address_words) {
    __atomic_store_n(&self->m_ResolveState, 2, __ATOMIC_RELEASE);
    return;
  }
  self->NoteNameAnswer(reinterpret_cast<const RTS_UI8*>(node.words), node.length);
}

// Returns 0 with a freshly resolved address, or PLCCOM_INVALID_PARAMETER for a null or empty name.
// Otherwise it returns -1 and puts back the address held before.
RTS_I32 CPLCComARTI3::ResolveNodeName(const RTS_WCHAR* pwszNodeName) {
  if (pwszNodeName == nullptr || *pwszNodeName == 0) return PLCCOM_INVALID_PARAMETER;
  // The current address is set aside and cleared, so the answers build a new one. State 1 marks
  // the resolve as running.
  RTS_UI8* kept = m_pbyAddress;
  RTS_UI32 keptWords = m_ulAddressWords;
  m_pbyAddress = nullptr;
  m_ulAddressWords = 0;
  __atomic_store_n(&m_ResolveState, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&m_ulNodesAnswered, 0, __ATOMIC_RELEASE);
  m_ulResolveStart = SysTimeGetMs();
  // Any partly stored new address is freed before the kept one is put back, so m_pbyAddress always
  // owns exactly one new[] buffer.
  auto restore = [&] {
    delete[] m_pbyAddress;
    m_pbyAddress = kept;
    m_ulAddressWords = keptWords;
  };
  if (NSResolveName3(pwszNodeName, 0, 0, this, NameAnswer) != ERR_OK) {
    restore();
    return -1;
  }
  if (WaitForNameAnswer(pwszNodeName)) {
    // Only on success is the old address freed, since the new one replaces it.
    delete[] kept;
    return 0;
  }
  restore();
  return -1;
}
