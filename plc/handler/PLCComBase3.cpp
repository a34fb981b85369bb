/*
 * Implements the V3 online services on top of the derived channel's SendService3. Each service
 * builds its request in m_pbySendBuffer with BTagWriter, through BeginService and the PutTag
 * helpers. Exchange sends it, checks the reply's header and sizes and gives the content to a
 * BTagReader, and plcreply::Walk picks out the tags of interest. Login runs an identification and
 * then a login with the scrambled password, and stores the session id that later services carry;
 * Logout and ClearDeviceInfo end it. File transfers and listings take several exchanges, bounded
 * by piece and round limits, and can be stopped between pieces through PlcComStopTransfers.
 */
#include "plc/handler/PLCComBase3.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plc/handler/PlcReplyWalk.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysTime/SysTime.h"

// Only method 1 is known. The block is the password plus its zero, at least 32 bytes, rounded up
// to a multiple of 4: "abc" takes 32 bytes, a 40-character password 44. When capacity is too
// small, *length still reports the size needed and out is left untouched.
RTS_RESULT PlcScramblePassword(const char* password, RTS_UI32 method, RTS_UI32 challenge, RTS_UI8* out,
                               RTS_UI32 capacity, RTS_UI32* length) {
  if (method != 1) return ERR_NOT_SUPPORTED;
  if (password == nullptr || out == nullptr || length == nullptr) return ERR_PARAMETER;
  std::size_t plain = std::strlen(password);
  std::size_t needed = plain + 1 < 32 ? 32 : plain + 1;
  needed = (needed + 3) & ~std::size_t{3};
  if (needed > 0xFFFFFFFFu || capacity < needed) {
    *length = static_cast<RTS_UI32>(needed);
    return ERR_BUFFERSIZE;
  }
  std::memset(out, 0, capacity);
  // Only the challenge's low byte takes part, added at every fourth position. Each output byte is
  // that addend plus PLC_LOGIN_KEY's byte i % 32, cut to eight bits, then xor the password byte,
  // or xor 0 past the password's end.
  const RTS_UI8 b[4] = {static_cast<RTS_UI8>(challenge & 0xFF), 0, 0, 0};
  for (std::size_t i = 0; i < needed; ++i) {
    RTS_UI8 p = i < plain ? static_cast<RTS_UI8>(password[i]) : 0;
    out[i] = static_cast<RTS_UI8>(((b[i % 4] + static_cast<RTS_UI8>(PLC_LOGIN_KEY[i % 32])) & 0xFF) ^ p);
  }
  *length = static_cast<RTS_UI32>(needed);
  return ERR_OK;
}

namespace {
// The most two-byte words a device address may have. Login's text buffer allows five characters
// per word plus the zero.
constexpr RTS_UI32 max_address_words = 16;

// Builds n / 2 two-byte units, low byte first, whatever the byte-order flags say; an odd last byte
// is dropped. Example: bytes 0x34 0x12 give the unit 0x1234. The result is allocated with new[]
// and released by free_wide.
RTS_WCHAR* wide_copy(const RTS_UI8* bytes, RTS_UI32 n) {
  RTS_UI32 chars = n / 2;
  auto* text = new RTS_WCHAR[chars + 1];
  for (RTS_UI32 i = 0; i < chars; ++i) text[i] = static_cast<RTS_WCHAR>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  text[chars] = 0;
  return text;
}

// Null gives an empty string. The conversion goes through a buffer of PLC_TEXT_SIZE + 1 bytes.
std::string narrow(const RTS_WCHAR* text) {
  if (text == nullptr) return "";
  char buffer[PLC_TEXT_SIZE + 1];
  buffer[0] = 0;
  CMUtlWToStr(text, buffer, sizeof buffer);
  return buffer;
}

std::string dotted(RTS_UI32 v) {
  char text[16];
  CMUtlsnprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return text;
}

// Sets the pointer to null after delete[], so a second call on the same field does nothing.
void free_wide(RTS_WCHAR*& text) {
  delete[] text;
  text = nullptr;
}
}  // namespace

// Reads the device parameters; without a device description only the base's configuration applies.
// DeviceName wins over Address. An Address is parsed into words, which are kept only when the
// parse succeeds with at least one word, and its text also becomes the node name.
CPLCComBase3::CPLCComBase3(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE hLogger) : CPLCComBase(c, d, hLogger) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->::CPLCComBase3(PlcConfig=0x%p, PlcDeviceDesc=0x%p, hLogger=0x%x)",
      static_cast<void*>(c), static_cast<void*>(d), static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(hLogger)));
  if (d) {
    char text[PLC_TEXT_SIZE];
    RTS_WCHAR wide[PLC_TEXT_SIZE];
    if (GetDeviceParamString("IpAddress", "", text, sizeof text, d)) m_pszIpAddress = CopyText(text);
    // The cast keeps only the low 16 bits of the configured port.
    m_usPort = static_cast<RTS_UI16>(GetDeviceParamInt("Port", 0, d));
    if (GetDeviceParamWString("DeviceName", nullptr, wide, PLC_TEXT_SIZE, d)) {
      m_pwszNodeName = PlcWStrDup(wide);
    } else if (GetDeviceParamString("Address", "", text, sizeof text, d)) {
      RTS_I32 result = 0;
      RTS_UI8 words[2 * max_address_words];
      RTS_I32 count = ParseAddressText(text, max_address_words, words, &result);
      if (result == 0 && count > 0) {
        m_ulAddressWords = static_cast<RTS_UI32>(count);
        m_pbyAddress = new RTS_UI8[2 * count];
        std::memcpy(m_pbyAddress, words, 2 * count);
      }
      CMUtlStrToW(text, wide, PLC_TEXT_SIZE);
      m_pwszNodeName = PlcWStrDup(wide);
    }
    m_bClientAddressResolution = GetDeviceParamInt("ClientAddressResolution", 0, d);
    m_bRecallAddressInformation = GetDeviceParamInt("RecallAddressInformation", 0, d);
    // Recalling address information switches client-side resolution off, whatever
    // ClientAddressResolution said.
    if (m_bRecallAddressInformation) m_bClientAddressResolution = 0;
    GetDeviceParamString("User", "", m_szUser, sizeof m_szUser, d);
    GetDeviceParamString("Password", "", m_szPassword, sizeof m_szPassword, d);
    if (GetDeviceParamString("DeviceNameInProject", "", text, sizeof text, d))
      m_pszDeviceNameInProject = CopyText(text);
    m_bDontExpandSimpleTypeArrays = GetDeviceParamInt("DontExpandSimpleTypeArrays", 0, d);
    m_bDontExpandComplexTypeArrays = GetDeviceParamInt("DontExpandComplexTypeArrays", 0, d);
    m_bDontLoadSymbolsFromPlc = GetDeviceParamInt("DontLoadSymbolsFromPlc", 0, d);
    // The default is 5000, and any value above 12000 is cut to 12000. CheckConnectResult waits at
    // most this long for a resolve to end.
    m_ulResolveTimeout = static_cast<RTS_UI32>(GetDeviceParamInt("ResolvePlcNameTimeout", 5000, d));
    if (m_ulResolveTimeout > 12000) m_ulResolveTimeout = 12000;
  }
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-::CPLCComBase3()");
}

// The password is zeroed before the object's memory is released. Application names are freed up to
// the smaller of the count and PLC_MAX_APPLICATIONS.
CPLCComBase3::~CPLCComBase3() {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->::~CPLCComBase3");
  PlcStrFree(m_pszDeviceNameInProject);
  PlcStrFree(m_pszIpAddress);
  delete[] m_pbyAddress;
  m_pbyAddress = nullptr;
  free_wide(m_pwszNodeName);
  std::memset(m_szPassword, 0, sizeof m_szPassword);
  for (RTS_UI32 i = 0; i < m_ulNumApplications && i < PLC_MAX_APPLICATIONS; ++i) PlcStrFree(m_ppszApplications[i]);
  ClearDeviceInfo();
}

// A channel overrides Open and Close with its transport; here both fail, as does GetProjectName.
RTS_I32 CPLCComBase3::Open() { return PLCCOM_FAILED; }
RTS_I32 CPLCComBase3::Close() { return PLCCOM_FAILED; }
RTS_I32 CPLCComBase3::GetProjectName(char*, RTS_I32) { return PLCCOM_FAILED; }
RTS_UI32 CPLCComBase3::GetSessionId() { return m_ulSessionId; }
// Hands out the member itself. The pointer stays valid for the object's life, but its texts change
// or vanish at the next Login, Logout or ClearDeviceInfo.
RTS_I32 CPLCComBase3::GetDeviceInfo(PlcDeviceInfo** pp) {
  if (pp) *pp = &m_DeviceInfo;
  return 0;
}
// Answers through plResult and returns 0.
RTS_I32 CPLCComBase3::Reserved(void*, void*, void*, RTS_I32* plResult) {
  if (plResult) *plResult = PLCCOM_NOT_SUPPORTED;
  return 0;
}

// Frees the owned texts, then resets every field, numbers included, by assigning a
// value-initialized record.
RTS_I32 CPLCComBase3::ClearDeviceInfo() {
  PlcDeviceInfo& i = m_DeviceInfo;
  PlcStrFree(i.pszAddress);
  PlcStrFree(i.pszVersion);
  PlcStrFree(i.pszSerialNumber);
  free_wide(i.pwszNodeName);
  free_wide(i.pwszDeviceName);
  free_wide(i.pwszVendorName);
  i = PlcDeviceInfo{};
  return 0;
}

// memcpy reads at any alignment; the value is then put into this side's byte order.
RTS_UI16 CPLCComBase3::ReadU16(const RTS_UI8* p) const {
  RTS_UI16 v;
  std::memcpy(&v, p, 2);
  return Swap16(v);
}
RTS_UI32 CPLCComBase3::ReadU32(const RTS_UI8* p) const {
  RTS_UI32 v;
  std::memcpy(&v, p, 4);
  return Swap32(v);
}

// Restarts the writer over the whole send buffer, so any earlier request there is overwritten.
// Returns -1 when there is no send buffer or the service header cannot be started. The writer
// swaps numbers itself when the two byte orders differ.
RTS_I32 CPLCComBase3::BeginService(BTagWriter& w, RTS_UI16 group, RTS_UI16 service, RTS_UI32 sessionId) {
  if (m_pbySendBuffer == nullptr) return -1;
  RTS_I32 swap = m_bMotorola != m_bLocalMotorola ? 1 : 0;
  if (BTagWriterInit2(&w, m_pbySendBuffer, m_ulBufferSize, swap) != ERR_OK) return -1;
  return BTagWriterStartService(&w, sessionId, PLC_PROTOCOL_ID, group, service) == ERR_OK ? 0 : -1;
}

RTS_I32 CPLCComBase3::PutTagBlob(BTagWriter& w, RTS_UI32 id, const void* data, RTS_UI32 length) {
  return BTagWriteSingleTag(&w, id, 4, 1, data, length) == ERR_OK ? 0 : -1;
}

// The value is turned into the controller's order first and then written as a four-byte blob.
RTS_I32 CPLCComBase3::PutTagU32(BTagWriter& w, RTS_UI32 id, RTS_UI32 value) {
  RTS_UI32 wire = Swap32(value);
  return PutTagBlob(w, id, &wire, 4);
}

// Writes the text into a tag of its own, followed by zero fill bytes; offset2 chooses which of two
// tag flags is used. Any failing step gives -1.
RTS_I32 CPLCComBase3::PutTagText(BTagWriter& w, RTS_UI32 id, const char* text, bool offset2) {
  RTS_RESULT r = BTagWriterStartTag(&w, id, offset2 ? 0x20004 : 4, 0);
  if (r == ERR_OK) r = BTagWriterAppendString(&w, text);
  if (r == ERR_OK) r = BTagWriterAppendFillBytes(&w, 0, 4);
  if (r == ERR_OK) r = BTagWriterEndTag(&w, id);
  return r == ERR_OK ? 0 : -1;
}

// EXCHANGE_FAILED means the request could not be finished or SendService3 failed; its result goes
// to *sendResult. EXCHANGE_OTHER_REPLY means data came that is not a well-formed answer to this
// service. EXCHANGE_REPLY means `reply` reads the content. The reader points into m_Reply, so it
// is valid only until the next exchange.
CPLCComBase3::ExchangeOutcome CPLCComBase3::Exchange(BTagWriter& w, RTS_UI16 group, RTS_UI16 service,
                                                     BTagReader& reply, RTS_I32* sendResult) {
  if (sendResult) *sendResult = -1;
  RTS_UI32 total = 0;
  RTS_UI8* content = nullptr;
  RTS_UI32 length = 0;
  if (BTagWriterFinishService(&w, nullptr, &total) != ERR_OK || BTagWriterFinish(&w, &content, &length) != ERR_OK)
    return EXCHANGE_FAILED;  // the request did not fit the buffer
  m_ulSendLength = total;
  // pbyData starts null, so a send that brings no data counts as no reply. ulSize passes the
  // buffer size as the capacity and is then read back as the reply's length.
  m_Reply.pbyData = nullptr;
  m_Reply.ulSize = m_ulBufferSize;
  RTS_I32 r = SendService3(m_pbySendBuffer, total, &m_Reply, 0);
  if (sendResult) *sendResult = r;
  if (r != 0) return EXCHANGE_FAILED;
  if (m_Reply.pbyData == nullptr || m_Reply.ulSize < BTAG_SERVICE_HEADER_SIZE) return EXCHANGE_OTHER_REPLY;
  BTagServiceHeader h{};
  BTagHeaderFromBytes(m_Reply.pbyData, &h);
  BTagSwapHeader(&h, m_bMotorola != m_bLocalMotorola ? 1 : 0);
  // A reply carries the request's group with bit 0x80 set, so a request in group 1 is answered in
  // group 0x81.
  if (h.usProtocolId != PLC_PROTOCOL_ID || h.usServiceGroup != (group | 0x80) || h.usServiceId != service)
    return EXCHANGE_OTHER_REPLY;
  // The tags must lie inside what arrived: a header or content size that says otherwise is refused.
  RTS_UI32 offset = static_cast<RTS_UI32>(h.usHeaderSize) + 4;
  // Example: a 100-byte reply with header size 16 gives offset 20, so the content may be at most
  // 80 bytes. The subtraction happens only once offset is known to lie within the reply, so it
  // cannot wrap.
  if (offset < BTAG_SERVICE_HEADER_SIZE || offset > m_Reply.ulSize || h.ulContentSize > m_Reply.ulSize - offset)
    return EXCHANGE_OTHER_REPLY;
  BTagReaderInit(&reply, m_Reply.pbyData + offset, h.ulContentSize);
  return EXCHANGE_REPLY;
}

// Fills m_DeviceInfo from the top-level identification tags. A tag too short for its fields, or
// whose length runs past its end, is skipped and the field keeps its value. The addresses are only
// logged, never stored.
void CPLCComBase3::ReadIdentification(BTagReader& reply) {
  PlcDeviceInfo& info = m_DeviceInfo;
  std::vector<std::pair<RTS_UI32, RTS_UI32>> addresses;
  plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n) {
    switch (id) {
      case 1:
        if (n >= 12) {
          info.ulTargetType = ReadU32(p);
          info.ulTargetId = ReadU32(p + 4);
          RTS_UI32 v = ReadU32(p + 8);
          char text[48];
          CMUtlsnprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(v >> 24),
                        static_cast<unsigned long>((v >> 16) & 0xFF), static_cast<unsigned long>((v >> 8) & 0xFF),
                        static_cast<unsigned long>(v & 0xFF));
          PlcStrFree(info.pszVersion);
          info.pszVersion = PlcStrDup(text);
        }
        break;
      case 2:
      case 3:
      case 4: {
        if (n < 4) break;
        // A four-byte byte count comes first, then the text's two-byte units. The count must be at
        // most n - 4.
        RTS_UI32 bytes = ReadU32(p);
        if (bytes > n - 4) break;  // a text longer than its tag is refused
        RTS_WCHAR*& target = id == 2 ? info.pwszDeviceName : id == 3 ? info.pwszVendorName : info.pwszNodeName;
        free_wide(target);
        target = wide_copy(p + 4, bytes);
        break;
      }
      case 6:
        if (n >= 4) info.ulRtsCoreVersion = ReadU32(p);
        break;
      case 7:
        if (n >= 4) info.ulFlags = ReadU32(p);
        break;
      case 8:
        if (n >= 2) info.usMaxChannels = ReadU16(p);
        break;
      case 9: {
        if (n < 2) break;
        RTS_UI32 bytes = ReadU16(p);
        if (bytes > n - 2) break;
        PlcStrFree(info.pszSerialNumber);
        info.pszSerialNumber = new char[bytes + 1];
        std::memcpy(info.pszSerialNumber, p + 2, bytes);
        info.pszSerialNumber[bytes] = 0;
        break;
      }
      case 10: {
        if (n < 2) break;
        RTS_UI32 count = ReadU16(p);
        // Each address pair takes eight bytes after the two-byte count, so the tag must be exactly
        // 8 x count + 2 bytes: count 2 needs 18. A later valid tag replaces the earlier list.
        if (count == 0 || n != 8 * count + 2) break;
        addresses.clear();
        for (RTS_UI32 i = 0; i < count; ++i)
          addresses.emplace_back(ReadU32(p + 2 + 8 * i), ReadU32(p + 6 + 8 * i));
        break;
      }
      default: break;
    }
  }, plcreply::EnterNone{});
  LogIdentification();
  if (!addresses.empty()) {
    Log(PLCLOG_DETAILS, 0, "CPLCComBase3: Login() AddInfo: %d IP addresses:", static_cast<int>(addresses.size()));
    for (std::size_t i = 0; i < addresses.size(); ++i)
      Log(PLCLOG_DETAILS, 0, "CPLCComBase3: Login() AddInfo: IP %d: %s / %s", static_cast<int>(i),
          dotted(addresses[i].first).c_str(), dotted(addresses[i].second).c_str());
  }
}

void CPLCComBase3::LogIdentification() {
  const PlcDeviceInfo& i = m_DeviceInfo;
  Log(PLCLOG_INFO, 0, "CPLCComBase3: Login() to %s, Device: %s", narrow(i.pwszNodeName).c_str(),
      narrow(i.pwszDeviceName).c_str());
  Log(PLCLOG_INFO, 0, "CPLCComBase3: Login() Vendor: %s, Version: %s", narrow(i.pwszVendorName).c_str(),
      i.pszVersion ? i.pszVersion : "");
  RTS_UI32 v = i.ulRtsCoreVersion;
  if (v != 0)
    Log(PLCLOG_INFO, 0, "CPLCComBase3: Login() RtsCoreVersion: %lu.%lu.%lu.%lu", static_cast<unsigned long>(v >> 24),
        static_cast<unsigned long>((v >> 16) & 0xFF), static_cast<unsigned long>((v >> 8) & 0xFF),
        static_cast<unsigned long>(v & 0xFF));
  else
    Log(PLCLOG_INFO, 0, "CPLCComBase3: Login() RtsCoreVersion unknown");
  Log(PLCLOG_DETAILS, 0, "CPLCComBase3: Login() AddInfo: ID: 0x%08X, Type: 0x%08X", i.ulTargetId, i.ulTargetType);
  Log(PLCLOG_DETAILS, 0, "CPLCComBase3: Login() AddInfo: Flags: 0x%08X, MaxChannels: %d", i.ulFlags,
      static_cast<int>(i.usMaxChannels));
  if (i.pszSerialNumber) Log(PLCLOG_DETAILS, 0, "CPLCComBase3: Login() AddInfo: SN: %s", i.pszSerialNumber);
}

// Seeds the C random generator with the clock on each call and multiplies two draws. The product
// wraps modulo 2^32.
RTS_UI32 CPLCComBase3::NextChallenge() {
  std::srand(SysTimeGetMs());
  RTS_UI32 r1 = static_cast<RTS_UI32>(std::rand()), r2 = static_cast<RTS_UI32>(std::rand());
  return r1 * (r2 * 65536u + 1u);
}

// Clears any earlier identification and session first, so a failed login leaves no session id
// behind. Service 1/1 asks for identification with session 0. Only a failed send ends the login
// there; an unreadable reply just leaves the fields empty.
RTS_I32 CPLCComBase3::Login() {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->Login()");
  ClearDeviceInfo();
  m_ulSessionId = 0;
  m_DeviceInfo.ulBufferSize = m_ulBufferSize;
  m_DeviceInfo.bMotorola = static_cast<RTS_UI32>(m_bMotorola);
  // The configured address is turned back into text for the device info; without one the text is
  // empty.
  char address[5 * max_address_words + 1] = "";
  if (m_pbyAddress && m_ulAddressWords)
    FormatAddressText(m_pbyAddress, static_cast<RTS_I32>(m_ulAddressWords), address, sizeof address);
  m_DeviceInfo.pszAddress = CopyText(address);

  BTagWriter w;
  BTagReader reply;
  RTS_I32 sent = -1;
  ExchangeOutcome outcome = BeginService(w, 1, 1, 0) == 0 ? Exchange(w, 1, 1, reply, &sent) : EXCHANGE_FAILED;
  if (outcome == EXCHANGE_FAILED) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-Login() failed, Result = %ld", static_cast<long>(sent));
    return PLCCOM_FAILED;
  }
  if (outcome == EXCHANGE_REPLY) ReadIdentification(reply);
  else LogIdentification();

  RTS_UI32 challenge = NextChallenge();
  RTS_UI8 scrambled[PLC_TEXT_SIZE];
  RTS_UI32 scrambledLength = 0;
  // A password whose block exceeds the buffer is refused before anything is sent.
  if (PlcScramblePassword(m_szPassword, 1, challenge, scrambled, sizeof scrambled, &scrambledLength) != ERR_OK) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-Login() failed, Result = %ld", static_cast<long>(PLCCOM_FAILED));
    return PLCCOM_FAILED;
  }
  // The login request: tag 34 names scramble method 1, tag 35 carries the challenge, and container
  // 129 holds the user and the scrambled block. If any write fails, the exchange is skipped.
  RTS_I32 built = BeginService(w, 1, 2, 0);
  if (built == 0) built = PutTagU32(w, 34, 1);
  if (built == 0) built = PutTagU32(w, 35, challenge);
  if (built == 0) built = BTagWriterStartTag(&w, 129, 4, 0) == ERR_OK ? 0 : -1;
  if (built == 0) built = PutTagText(w, 16, m_szUser, true);
  if (built == 0) built = PutTagBlob(w, 17, scrambled, scrambledLength);
  if (built == 0) built = BTagWriterEndTag(&w, 129) == ERR_OK ? 0 : -1;
  // The local copy is wiped whether or not the request was built.
  std::memset(scrambled, 0, sizeof scrambled);
  outcome = built == 0 ? Exchange(w, 1, 2, reply, &sent) : EXCHANGE_FAILED;
  std::memset(m_pbySendBuffer, 0, m_ulBufferSize);  // the scrambled password does not outlive the exchange
  if (outcome == EXCHANGE_FAILED) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-Login() failed, Result = %ld", static_cast<long>(sent));
    return PLCCOM_FAILED;
  }
  // Starts at 1, so a reply without a result tag in container 130, or a reply that is not a login
  // answer, counts as a failed login.
  RTS_I32 result = 1;
  if (outcome == EXCHANGE_REPLY) {
    // Result and session count only inside their container: loose tags are no login.
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
      if (parent != 130) return;
      if (id == 32 && n >= 2) result = ReadU16(p);
      // The session id goes both to the channel and to its device info; later services send it in
      // their headers.
      if (id == 33 && n >= 4) m_ulSessionId = m_DeviceInfo.ulSessionId = ReadU32(p);
    }, plcreply::EnterOnly{130});
    // Neither the password nor its scrambled form is written anywhere.
    if (result == 2) Log(PLCLOG_ERROR, 2, "ZEVIzuduzu Error: Invalid Online User=%s!", m_szUser);
    if (result == 1) Log(PLCLOG_ERROR, 1, "ZEVIzuduzu Error: Invalid Online Password=%s!", "***");
  }
  // Only result 0 succeeds. Result 2 is logged as a wrong user and 1 as a wrong password; any
  // other value appears only in the trace.
  if (result == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-Login() successfull, SessionId = 0x%X, Result = %d", m_ulSessionId, result);
    return 0;
  }
  Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-Login() failed, Result = %d", result);
  return PLCCOM_FAILED;
}

// Without a session nothing is sent and the result is 0. With one, service 1/3 carries the session
// id, and the controller's logout result is only logged. The return is PLCCOM_FAILED only when the
// request could not be built or sent. Session and device info are cleared in every case.
RTS_I32 CPLCComBase3::Logout() {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->Logout()");
  RTS_I32 result = 0;
  if (m_ulSessionId != 0) {
    BTagWriter w;
    BTagReader reply;
    ExchangeOutcome outcome = EXCHANGE_FAILED;
    if (BeginService(w, 1, 3, m_ulSessionId) == 0 && PutTagU32(w, 1, m_ulSessionId) == 0)
      outcome = Exchange(w, 1, 3, reply, &result);
    else
      result = PLCCOM_FAILED;
    if (outcome != EXCHANGE_FAILED) {
      RTS_I32 logoutResult = 0;
      if (outcome == EXCHANGE_REPLY)
        plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n) {
          if (id == 0 && n >= 2) logoutResult = ReadU16(p);
        }, plcreply::EnterNone{});
      if (logoutResult != 0)
        Log(PLCLOG_TRACE, 1, "CPLCComBase3: Logout() from Device failed, SessionId = %ld, Result = %d",
            static_cast<long>(m_ulSessionId), logoutResult);
      else
        Log(PLCLOG_TRACE, 0, "CPLCComBase3: Logout() from Device successfull, SessionId = %ld, Result = %d",
            static_cast<long>(m_ulSessionId), logoutResult);
    }
    if (result != 0) result = PLCCOM_FAILED;
  }
  m_ulSessionId = 0;
  ClearDeviceInfo();
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-Logout() Result = %ld", static_cast<long>(result));
  return result;
}

// m_ResolveState 0 means no resolve is pending. While it stays 1, this polls every 100 ms until
// the resolve ends or m_ulResolveTimeout has passed since m_ulResolveStart; with 5000 that is
// about 50 polls. Afterwards exactly one answering node succeeds, none fails, and more than one
// drops the stored address so that it is not used.
RTS_I32 CPLCComBase3::CheckConnectResult() {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->CheckConnectResult()");
  // The name service's task finishes the resolve: its state is read as it writes it.
  if (__atomic_load_n(&m_ResolveState, __ATOMIC_ACQUIRE) == 0 || m_ulResolveTimeout == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-CheckConnectResult() not needed");
    return 0;
  }
  while (__atomic_load_n(&m_ResolveState, __ATOMIC_ACQUIRE) == 1 && SysTimeGetMs() - m_ulResolveStart <= m_ulResolveTimeout) SysTimeSleep(100);
  if (m_ulNodesAnswered == 1) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-CheckConnectResult() successful");
    return 0;
  }
  std::string name = narrow(m_pwszNodeName);
  if (m_ulNodesAnswered == 0) {
    Log(PLCLOG_ERROR, 1, "CPLCComBase3: <-CheckConnectResult() Unexpected error while resolving nodename <%s>",
        name.c_str());
    return PLCCOM_FAILED;
  }
  m_ulAddressWords = 0;
  delete[] m_pbyAddress;
  m_pbyAddress = nullptr;
  Log(PLCLOG_ERROR, 1,
      "CPLCComBase3: <-CheckConnectResult() Several PLCs with the same nodename <%s> exist in the network",
      name.c_str());
  return PLCCOM_DUPLICATE_PLC_NAME;
}

// Service 9/7 asks for the controller's project id. A non-zero tag 20 is returned as the result,
// sign-extended from 16 bits. Otherwise tag 58 is compared with m_ulProjectId3, and a reply
// without tag 58 keeps the own id and so counts as a match. Anything but a proper reply gives
// PLCCOM_FAILED.
RTS_I32 CPLCComBase3::CheckProjectIds() {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->CheckProjectIds()");
  BTagWriter w;
  BTagReader reply;
  ExchangeOutcome outcome = BeginService(w, 9, 7, m_ulSessionId) == 0 ? Exchange(w, 9, 7, reply) : EXCHANGE_FAILED;
  RTS_I32 result = PLCCOM_FAILED;
  if (outcome == EXCHANGE_REPLY) {
    RTS_UI32 compared = m_ulProjectId3;
    RTS_I32 controller = 0;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n) {
      if (id == 20 && n >= 2) {
        RTS_I16 r = static_cast<RTS_I16>(ReadU16(p));
        if (r != 0) {
          controller = r;
          compared = 0xFFFFFFFF;
        }
      }
      if (id == 58 && n >= 4) compared = ReadU32(p);
    }, plcreply::EnterNone{});
    if (controller != 0) result = controller;
    else result = compared == m_ulProjectId3 ? 0 : PLCCOM_PROJECT_CHANGED;
  }
  if (result == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-CheckProjectIds() successful");
    return 0;
  }
  Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-CheckProjectIds() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// Sends an identification request with the current session and judges only by the send result.
// Whatever the reply holds, a successful send counts as a live connection.
RTS_I32 CPLCComBase3::CheckConnection() {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->CheckConnection()");
  BTagWriter w;
  BTagReader reply;
  RTS_I32 result = -1;
  if (BeginService(w, 1, 1, m_ulSessionId) == 0) Exchange(w, 1, 1, reply, &result);
  if (result == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-CheckConnection() successful");
    return 0;
  }
  Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-CheckConnection() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// ---- file services (group 8) ----------------------------------------------------------------

namespace {
// A controller that never ends a transfer or a listing cannot keep the caller for ever.
constexpr RTS_UI32 plccombase3_max_empty_pieces = 64;
// Set from any thread through PlcComStopTransfers and shared by every channel. Transfers read it
// between pieces, never before the first, and a stopped transfer still ends with EndTransfer.
std::atomic<bool> transfers_stopped{false};
// Set and read only through PlcComStopConnects and PlcComConnectsStopped.
std::atomic<bool> connects_stopped{false};
// The number of listing rounds in a row that may add no entry before ReadDirectory gives up.
constexpr RTS_UI32 max_idle_continuations = 16;
// Once the list holds this many entries, the next entry makes the listing fail.
constexpr RTS_UI32 max_listing_entries = 20000;

// Names from a listing become local paths in the caller: anything that could leave the
// folder or hide in a terminal is refused.
bool safe_entry_name(const char* name, RTS_UI32 n) {
  // Refuses an empty name, "." and "..", control characters, DEL, both slashes and any name that
  // holds "..". So "a..b" is refused and ".hidden" passes.
  if (n == 0 || (n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.')) return false;
  for (RTS_UI32 i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return std::string_view(name, n).find("..") == std::string_view::npos;
}

// A text inside a tag: up to its zero, never past the tag.
std::string tag_text(const RTS_UI8* p, RTS_UI32 n) {
  // strnlen stops at the tag's end when the text has no zero.
  const auto* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, n));
}
}  // namespace

// Sends one group-8 service with one name, or with two for the renames 15 and 18, both under
// nameTag. The return is 0 once a reply arrived and -1 otherwise. *plResult is 0 only when a
// top-level tag 8 reads 0. A missing name returns 0 with PLCCOM_INVALID_PARAMETER.
RTS_I32 CPLCComBase3::SingleFileService(const char* op, RTS_UI16 service, RTS_UI32 nameTag, const char* name1,
                                        const char* name2, RTS_I32* plResult) {
  bool twoNames = service == 15 || service == 18;  // the renames
  if (name1 == nullptr || (twoNames && name2 == nullptr)) {
    if (plResult) *plResult = PLCCOM_INVALID_PARAMETER;
    return 0;
  }
  RTS_I32 ret = -1, verdict = -1;
  BTagWriter w;
  BTagReader reply;
  // Callers that are not renames pass name2 as null, so only one name is written.
  bool built = BeginService(w, 8, service, m_ulSessionId) == 0 && PutTagText(w, nameTag, name1, true) == 0 &&
               (name2 == nullptr || PutTagText(w, nameTag, name2, true) == 0);
  if (built && Exchange(w, 8, service, reply) == EXCHANGE_REPLY) {
    ret = 0;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
      if (parent == 0 && id == 8 && n >= 2 && ReadU16(p) == 0) verdict = 0;
    }, plcreply::EnterNone{});
  }
  if (plResult) *plResult = verdict;
  if (ret == 0 && verdict == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-%s() successful", op);
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-%s() failed, return value: %ld, lResult=%ld", op, static_cast<long>(ret),
           static_cast<long>(verdict));
  return ret;
}

RTS_I32 CPLCComBase3::FileRename(const char* pszOldFile, const char* pszNewFile, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->FileRename(): pszOldFile=%p, pszNewFile=%p",
      static_cast<const void*>(pszOldFile), static_cast<const void*>(pszNewFile));
  // The file services use name tag 1, the directory services tag 11.
  return SingleFileService("FileRename", 15, 1, pszOldFile, pszNewFile, plResult);
}
RTS_I32 CPLCComBase3::FileDelete(const char* pszFile, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->FileDelete(): pszFile=%p", static_cast<const void*>(pszFile));
  return SingleFileService("FileDelete", 14, 1, pszFile, nullptr, plResult);
}
RTS_I32 CPLCComBase3::CreateDirectory(const char* pszDir, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->CreateDirectory(): pszDir=%p", static_cast<const void*>(pszDir));
  return SingleFileService("CreateDirectory", 16, 11, pszDir, nullptr, plResult);
}
RTS_I32 CPLCComBase3::RenameDirectory(const char* pszOldDir, const char* pszNewDir, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->RenameDirectory(): pszOldDir=%p, pszNewDir=%p",
      static_cast<const void*>(pszOldDir), static_cast<const void*>(pszNewDir));
  return SingleFileService("RenameDirectory", 18, 11, pszOldDir, pszNewDir, plResult);
}
RTS_I32 CPLCComBase3::DeleteDirectory(const char* pszDir, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->DeleteDirectory(): pszDir=%p", static_cast<const void*>(pszDir));
  return SingleFileService("DeleteDirectory", 17, 11, pszDir, nullptr, plResult);
}

// Service 8 closes a transfer and 9 aborts it; both send the handle and the controller-side name
// in tag 7. Returns true only for a close that the controller confirms, so an abort always makes
// the caller's verdict -1.
bool CPLCComBase3::EndTransfer(bool complete, RTS_UI32 handle, const char* plcName, RTS_I32* exchanged) {
  RTS_UI16 service = complete ? 8 : 9;
  BTagWriter w;
  BTagReader reply;
  bool ok = false;
  *exchanged = -1;
  bool built = BeginService(w, 8, service, m_ulSessionId) == 0 &&
               BTagWriterStartTag(&w, 7, 4, 0) == ERR_OK;
  if (built) {
    RTS_UI32 wire = Swap32(handle);
    built = BTagWriterAppendBlob(&w, &wire, 4) == ERR_OK && BTagWriterAppendString(&w, plcName) == ERR_OK &&
            BTagWriterAppendFillBytes(&w, 0, 4) == ERR_OK && BTagWriterEndTag(&w, 7) == ERR_OK;
  }
  if (built && Exchange(w, 8, service, reply) == EXCHANGE_REPLY) {
    *exchanged = 0;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
      if (parent == 0 && id == 7 && n >= 2 && ReadU16(p) == 0) ok = complete;
    }, plcreply::EnterNone{});
  }
  return ok;
}

// Sends a local file in pieces. Service 8/2 announces its name, CRC and size, and the reply's
// container 132 brings the handle and the acceptance. Each 8/4 then carries one piece, and
// EndTransfer closes or aborts the transfer. The call returns 0, and the outcome is in *plResult.
RTS_I32 CPLCComBase3::DownloadFile(const char* pszHost, const char* pszPlc, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->DownloadFile(): pszHost=%p, pszPlc=%p", static_cast<const void*>(pszHost),
      static_cast<const void*>(pszPlc));
  // A missing local name returns 0 with PLCCOM_INVALID_PARAMETER in *plResult.
  if (pszHost == nullptr) {
    if (plResult) *plResult = PLCCOM_INVALID_PARAMETER;
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-DownloadFile() failed, return value: %ld, lResult=%ld", 0L,
        static_cast<long>(PLCCOM_INVALID_PARAMETER));
    return 0;
  }
  // Without a controller name, the local name is used on the controller too.
  if (pszPlc == nullptr) pszPlc = pszHost;
  RTS_I32 verdict = -1;
  RTS_RESULT r = ERR_OK;
  RTS_SIZE size = SysFileGetSize(pszHost, &r);
  RTS_UI32 crc = 0;
  RTS_HANDLE file = RTS_INVALID_HANDLE;
  // The size must fit the request's 32-bit field. The file is opened only after its size and CRC
  // were read.
  if (r == ERR_OK && size <= 0xFFFFFFFFu && SysFileGenerateCRC2(pszHost, 0, &crc) == ERR_OK)
    file = SysFileOpen(pszHost, AM_READ, &r);
  if (!rts_invalid(file)) {
    BTagWriter w;
    BTagReader reply;
    RTS_UI32 handle = 0;
    bool haveHandle = false, accepted = false;
    bool built = BeginService(w, 8, 2, m_ulSessionId) == 0 && PutTagText(w, 1, pszPlc, true) == 0;
    if (built) {
      RTS_UI32 words[2] = {Swap32(crc), Swap32(static_cast<RTS_UI32>(size))};
      built = PutTagBlob(w, 2, words, 8) == 0;
    }
    if (built && Exchange(w, 8, 2, reply) == EXCHANGE_REPLY) {
      plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
        if (parent != 132) return;
        if (id == 3 && n >= 4) {
          handle = ReadU32(p);
          haveHandle = true;
        }
        if (id == 8 && n >= 2 && ReadU16(p) == 0) accepted = true;
      }, plcreply::EnterOnly{132});
    }
    // Accepted with handle 0 means the controller needs no data. A non-zero handle without
    // acceptance still gets an abort through EndTransfer. Without a handle the verdict is -1 and
    // nothing more is sent.
    if (accepted && handle == 0) {
      verdict = 0;  // the controller takes the file without data
    } else if (haveHandle && handle != 0) {
      bool failed = !accepted;
      RTS_SIZE sent = 0;
      while (!failed && sent < size) {
        // Checked only after the first piece, and a stop here still ends the transfer with an
        // abort.
        if (sent > 0 && transfers_stopped) {
          failed = true;
          break;
        }
        RTS_UI8* lengthField = nullptr;
        RTS_UI8* data = nullptr;
        // Tag 6 reserves four bytes for the piece length, filled in once the piece is known. The
        // piece size depends on the room left after tags 6 and 5 have been started.
        failed = BeginService(w, 8, 4, m_ulSessionId) != 0 || BTagWriterStartTag(&w, 6, 4, 0) != ERR_OK ||
                 BTagWriterAppendRaw(&w, &lengthField, 4) != ERR_OK || BTagWriterEndTag(&w, 6) != ERR_OK ||
                 BTagWriterStartTag(&w, 5, 4, 0) != ERR_OK;
        RTS_UI32 wireHandle = Swap32(handle);
        if (!failed) failed = BTagWriterAppendBlob(&w, &wireHandle, 4) != ERR_OK;
        RTS_UI32 room = failed ? 0 : BTagWriterGetAvailableBuffer(&w);
        if (room <= 6) failed = true;
        if (failed) break;
        // Example: 1000 bytes of room give a piece of 994, or the rest of the file when less
        // remains. The piece is read from the file straight into the send buffer.
        RTS_SIZE piece = room - 6;
        if (piece > size - sent) piece = size - sent;
        if (BTagWriterAppendRaw(&w, &data, static_cast<RTS_UI32>(piece)) != ERR_OK ||
            SysFileRead(file, data, piece, &r) != piece || BTagWriterAppendFillBytes(&w, 0, 4) != ERR_OK ||
            BTagWriterEndTag(&w, 5) != ERR_OK) {
          failed = true;
          break;
        }
        RTS_UI32 wireLength = Swap32(static_cast<RTS_UI32>(piece));
        std::memcpy(lengthField, &wireLength, 4);
        bool pieceTaken = false;
        if (Exchange(w, 8, 4, reply) == EXCHANGE_REPLY)
          plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
            if (parent == 0 && id == 5 && n >= 2 && ReadU16(p) == 0) pieceTaken = true;
          }, plcreply::EnterNone{});
        // A piece whose reply has no top-level tag 5 reading 0 ends the transfer as failed.
        if (!pieceTaken) failed = true;
        else sent += piece;
      }
      RTS_I32 exchanged = -1;
      // The transfer is closed only when every byte went out without failure; otherwise it is
      // aborted.
      verdict = EndTransfer(!failed && sent == size, handle, pszPlc, &exchanged) ? 0 : -1;
    }
    SysFileClose(file);
  }
  if (plResult) *plResult = verdict;
  if (verdict == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-DownloadFile() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-DownloadFile() failed, return value: %ld, lResult=%ld", 0L,
           static_cast<long>(verdict));
  return 0;
}

// Fetches a controller file into pszHost plus ".partial". Service 8/5 opens it, and its container
// 132 gives the size, the handle and the acceptance. Each 8/7 asks for the next piece, and
// EndTransfer closes or aborts. The return is 0 when the last exchange brought a reply, -1
// otherwise; the outcome is in *plResult.
RTS_I32 CPLCComBase3::UploadFile(const char* pszPlc, const char* pszHost, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->UploadFile(): pszPlc=%p, pszHost=%p", static_cast<const void*>(pszPlc),
      static_cast<const void*>(pszHost));
  // A missing controller name returns 0 with PLCCOM_INVALID_PARAMETER; without a local name the
  // controller's name is used.
  if (pszPlc == nullptr) {
    if (plResult) *plResult = PLCCOM_INVALID_PARAMETER;
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-UploadFile() failed, return value: %ld, lResult=%ld", 0L,
        static_cast<long>(PLCCOM_INVALID_PARAMETER));
    return 0;
  }
  if (pszHost == nullptr) pszHost = pszPlc;
  RTS_I32 verdict = -1, exchanged = -1;
  // The file on the PC is replaced only by a whole new one: the bytes go to a file beside it
  // that takes its name at the end.
  std::string partial = std::string(pszHost) + ".partial";
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE file = SysFileOpen_(partial.c_str(), AM_WRITE, &r);
  if (!rts_invalid(file)) {
    BTagWriter w;
    BTagReader reply;
    RTS_UI32 handle = 0, size = 0;
    bool haveHandle = false;
    bool built = BeginService(w, 8, 5, m_ulSessionId) == 0 && PutTagText(w, 1, pszPlc, true) == 0;
    if (built) {
      RTS_UI32 zeros[2] = {0, 0};
      built = PutTagBlob(w, 2, zeros, 8) == 0;
    }
    if (built && Exchange(w, 8, 5, reply) == EXCHANGE_REPLY) {
      exchanged = 0;
      plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
        if (parent != 132) return;
        // The size is the second word of tag 2.
        if (id == 2 && n >= 8) size = ReadU32(p + 4);
        if (id == 3 && n >= 4) {
          handle = ReadU32(p);
          haveHandle = true;
        }
        if (id == 8 && n >= 2 && ReadU16(p) == 0) verdict = 0;
      }, plcreply::EnterOnly{132});
    }
    if (verdict == 0 && haveHandle && handle != 0) {
      RTS_UI64 received = 0;
      bool last = false, invalid = false;
      RTS_UI32 emptyPieces = 0;
      while (verdict == 0 && received < size && !last && !invalid) {
        if (received > 0 && transfers_stopped) {
          verdict = -1;
          break;
        }
        // Both start at -1 in each round, so a build or send failure that breaks out of the loop
        // leaves them failed.
        verdict = exchanged = -1;
        RTS_UI32 words[2] = {Swap32(handle), 0};
        if (BeginService(w, 8, 7, m_ulSessionId) != 0 || PutTagBlob(w, 5, words, 8) != 0) break;
        if (Exchange(w, 8, 7, reply) != EXCHANGE_REPLY) break;
        exchanged = 0;
        // pieceLength starts at 0 in each round, so tag 6 must come before tag 5 or 7 in the
        // reply. A piece tag without it writes nothing.
        RTS_UI32 pieceLength = 0, before = static_cast<RTS_UI32>(received);
        bool resultBad = false;
        plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
          if (parent != 0 || invalid) return;
          if (id == 6 && n >= 4) pieceLength = ReadU32(p);
          if (id == 5 || id == 7) {
            if (id == 7) last = true;
            // A piece is refused when it would pass the announced size, claims more than its tag
            // holds, or is not written whole. Example: with size 10 and 8 bytes received, a 3-byte
            // piece is refused.
            if (received + pieceLength > size || pieceLength > n ||
                SysFileWrite(file, p, pieceLength, nullptr) != pieceLength) {
              invalid = true;
              return;
            }
            received += pieceLength;
            verdict = 0;
          }
          if (id == 8 && n >= 2 && ReadU16(p) != 0) resultBad = true;
        }, plcreply::EnterNone{});
        if (resultBad) verdict = -1;
        // Pieces that bring nothing and never end the transfer would keep us here for ever.
        emptyPieces = received == before && !last ? emptyPieces + 1 : 0;
        if (emptyPieces >= plccombase3_max_empty_pieces) {
          Log(PLCLOG_ERROR, 1, "CPLCComBase3: UploadFile() the controller sends no data, transfer aborted");
          verdict = -1;
        }
      }
      // Complete means every announced byte arrived without error and the controller marked the
      // last piece, or the file is empty. Example: size 10 sent as a 6-byte tag 5 and then a
      // 4-byte tag 7 is complete.
      bool complete = verdict == 0 && !invalid && received == size && (last || size == 0);
      verdict = EndTransfer(complete, handle, pszPlc, &exchanged) ? 0 : -1;
    }
    SysFileClose(file);
    // Only a confirmed transfer replaces the local file. Any failure removes the partial file and
    // leaves an existing local file as it was.
    if (verdict == 0 && SysFileRename_(partial.c_str(), pszHost) != ERR_OK) {
      Log(PLCLOG_ERROR, 1, "CPLCComBase3: UploadFile() could not replace %s", pszHost);
      verdict = -1;
    }
    if (verdict != 0) SysFileDelete_(partial.c_str());
  }
  if (plResult) *plResult = verdict;
  if (verdict == 0 && exchanged == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-UploadFile() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-UploadFile() failed, return value: %ld, lResult=%ld",
           static_cast<long>(exchanged), static_cast<long>(verdict));
  return exchanged;
}

// Lists a controller folder in rounds. The first request may name the base folder in tag 11, and
// later ones send the previous reply's continuation in tag 12. Rounds go on while a reply gives a
// non-zero continuation and result 27.
RTS_I32 CPLCComBase3::ReadDirectory(PlcDirList** ppDirList, const char* pszBaseDir, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->ReadDirectory(): pszBaseDir=%p", static_cast<const void*>(pszBaseDir));
  // Without a target for the list, the call returns 0 with PLCCOM_INVALID_PARAMETER.
  if (ppDirList == nullptr) {
    if (plResult) *plResult = PLCCOM_INVALID_PARAMETER;
    return 0;
  }
  auto* list = new PlcDirList;
  RTS_I32 verdict = 0;
  bool exchangeFailed = false, more = false, first = true;
  RTS_UI32 continuation = 0, idle = 0;
  while (first || (continuation != 0 && more)) {
    more = false;
    BTagWriter w;
    BTagReader reply;
    bool built = BeginService(w, 8, 12, m_ulSessionId) == 0;
    if (built && first && pszBaseDir) built = PutTagText(w, 11, pszBaseDir, true) == 0;
    if (built && !first) built = PutTagU32(w, 12, continuation) == 0;
    first = false;
    if (!built || Exchange(w, 8, 12, reply) != EXCHANGE_REPLY) {
      exchangeFailed = true;
      break;
    }
    RTS_I32 before = list->GetCount();
    std::string name;
    bool haveName = false;
    continuation = 0;
    // Walk goes down only into containers 141 and 144.
    auto enter = [](RTS_UI32 id) { return id == 141 || id == 144; };
    auto onData = [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
      // Result and continuation count wherever the listing puts them; entries only in theirs.
      if (id == 31 && n >= 4) continuation = ReadU32(p);
      if (id == 8 && n >= 2) {
        RTS_UI16 result = ReadU16(p);
        if (result == 27) more = true;
        else if (result != 0) verdict = -1;
      }
      if (parent != 144) return;
      if (id == 14) {
        name = tag_text(p, n);
        haveName = true;
      }
      // Tag 15 completes the entry whose name came just before it. The name and bit value 2 of its
      // word at offset 16 are passed to Add. A tag 15 without a name before it is skipped.
      if (id == 15 && n >= 20 && haveName) {
        haveName = false;
        if (!safe_entry_name(name.c_str(), static_cast<RTS_UI32>(name.size()))) {
          Log(PLCLOG_ERROR, 1, "CPLCComBase3: ReadDirectory() entry with an unsafe name refused");
          return;
        }
        // Reaching max_listing_entries, or an Add that is refused, fails the listing.
        if (list->GetCount() >= static_cast<RTS_I32>(max_listing_entries) ||
            list->Add(name.c_str(), ReadU32(p + 16) & 2) <= 0)
          verdict = -1;
      }
    };
    // A reply that Walk cannot read fails the listing.
    if (!plcreply::Walk(reply, onData, enter)) verdict = -1;
    // Continuations that add nothing would keep the listing going for ever.
    idle = list->GetCount() == before ? idle + 1 : 0;
    if (idle >= max_idle_continuations || verdict != 0) {
      if (idle >= max_idle_continuations) verdict = -1;
      break;
    }
  }
  // On success the caller owns the list. On failure the list is cleared and deleted and *ppDirList
  // is left untouched. The return is -1 only when a request could not be built or answered; other
  // failures return 0 with -1 in *plResult.
  if (!exchangeFailed && verdict == 0) {
    *ppDirList = list;
    if (plResult) *plResult = 0;
    return 0;
  }
  list->Clear();
  delete list;
  if (verdict == 0) verdict = -1;
  if (plResult) *plResult = verdict;
  return exchangeFailed ? -1 : 0;
}

// The flag is process-wide: a stop affects the transfers of every channel until it is cleared with
// false.
void PlcComStopTransfers(bool stop) { transfers_stopped = stop; }
bool PlcComTransfersStopped() { return transfers_stopped; }
void PlcComStopConnects(bool stop) { connects_stopped = stop; }
bool PlcComConnectsStopped() { return connects_stopped; }
