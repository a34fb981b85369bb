/*
 * ABB coupler drivers for the ARTI layer, one over TCP and one over a serial line, plus helpers
 * that read their settings from a named parameter list. Parameters are looked up by name and read
 * either as integers, where text may carry a 16#, 8# or 2# base prefix, or as bounded strings.
 * Both drivers put a routing header built from ArtiRouting in front of each frame they send and
 * strip it from what they receive. Match compares a parameter list with the driver's current
 * settings: -1 for bad input, 3 for another driver, 2 for different settings, 1 (TCP only) for an
 * address that does not resolve, and 0 for the same connection.
 */
#include "plc/arti/ARTIAbbDrv.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plc/arti/ARTIFraming.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
constexpr RTS_SIZE ADDRESS_TEXT = 39;
constexpr RTS_I32 PARAM_COUNT = 10;

// Returns the first entry whose name matches exactly. Entries without a name or value are skipped,
// and a null list or name finds nothing.
const ARTIDeviceParam* find_param(const char* name, const ARTINamedParams* list) {
  if (name == nullptr || list == nullptr || list->pParams == nullptr) return nullptr;
  for (RTS_UI32 i = 0; i < list->ulCount; ++i) {
    const ARTIDeviceParam& p = list->pParams[i];
    if (p.pszName && p.pValue && std::strcmp(p.pszName, name) == 0) return &p;
  }
  return nullptr;
}

// "16#1F" gives 31 and "2#101" gives 5. Anything else is read in decimal, so text without leading
// digits gives 0.
RTS_I32 text_number(const char* t) {
  static const struct {
    const char* prefix;
    int base;
  } prefixes[] = {{"16#", 16}, {"8#", 8}, {"2#", 2}};
  for (const auto& p : prefixes)
    if (std::strncmp(t, p.prefix, std::strlen(p.prefix)) == 0)
      return RTS_I32(std::strtoul(t + std::strlen(p.prefix), nullptr, p.base));
  return RTS_I32(std::strtol(t, nullptr, 10));
}

// A list belongs to a driver only if it names that driver and has exactly PARAM_COUNT (10)
// entries.
bool named(const ARTINamedParams* list, const char* name) {
  return list && list->ulCount == PARAM_COUNT && std::strncmp(list->szDriverName, name, ARTI_DRIVER_NAME_SIZE) == 0;
}
}  // namespace

// Integer entries are cast directly and text entries go through text_number. A missing entry, or
// one of another type, yields the fallback.
RTS_I32 ARTIParamInt(const char* name, RTS_I32 fallback, const ARTINamedParams* list) {
  const ARTIDeviceParam* p = find_param(name, list);
  if (p == nullptr) return fallback;
  if (p->pValue->ulType == ARTI_PARAM_INT) return RTS_I32(p->pValue->v.ulValue);
  if (p->pValue->ulType == ARTI_PARAM_TEXT && p->pValue->v.pszValue) return text_number(p->pValue->v.pszValue);
  return fallback;
}

// Copies at most size-1 characters and always terminates the buffer. The fallback, or an empty
// string when it is null, is copied when the entry is missing or not text. Answers 1 only when a
// text entry was found; with bad arguments the buffer is left untouched.
RTS_I32 ARTIParamString(const char* name, const char* fallback, char* buffer, RTS_SIZE size, const ARTINamedParams* list) {
  if (name == nullptr || buffer == nullptr || size == 0 || list == nullptr) return 0;
  const ARTIDeviceParam* p = find_param(name, list);
  bool found = p && p->pValue->ulType == ARTI_PARAM_TEXT && p->pValue->v.pszValue;
  const char* text = found ? p->pValue->v.pszValue : (fallback ? fallback : "");
  std::strncpy(buffer, text, size - 1);
  buffer[size - 1] = 0;
  return found ? 1 : 0;
}

// Fails when Address is not a text entry or when Port is 0. The port is cut to 16 bits, so 65536
// also reads as 0 and fails.
bool ARTIParamTcp(const ARTINamedParams* list, ARTITcpParams* out) {
  *out = ARTITcpParams{};
  if (!ARTIParamString("Address", "", out->szAddress, sizeof out->szAddress, list)) return false;
  out->usPort = RTS_UI16(ARTIParamInt("Port", 0, list));
  return out->usPort != 0;
}

// Levels default to defaultLevels, while couplers, channels and motorola default to 0. Addresses
// are cut to 39 characters.
void ArtiRouting::Read(const ARTINamedParams* list, RTS_I32 defaultLevels) {
  levels = RTS_UI8(ARTIParamInt("Routing Levels", defaultLevels, list));
  koppler1 = RTS_UI8(ARTIParamInt("Level1 Koppler", 0, list));
  channel1 = RTS_UI8(ARTIParamInt("Level1 Channel", 0, list));
  koppler2 = RTS_UI8(ARTIParamInt("Level2 Koppler", 0, list));
  channel2 = RTS_UI8(ARTIParamInt("Level2 Channel", 0, list));
  char text[ADDRESS_TEXT + 1];
  ARTIParamString("Level1 Address", "", text, sizeof text, list);
  address1 = text;
  ARTIParamString("Level2 Address", "", text, sizeof text, list);
  address2 = text;
  motorola = ARTIParamInt("Motorola byteorder", 0, list);
}

// Expects five decimal numbers separated by commas, with spaces allowed around each, e.g. "1, 2,3
// ,4,5". Each value is cut to 8 bits (300 gives 44), and text after the fifth number is ignored.
// An empty string fails.
bool ParseAddressBytes(const std::string& text, RTS_UI8 out[5]) {
  const char* p = text.c_str();
  for (int i = 0; i < 5; ++i) {
    while (*p == ' ') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    out[i] = RTS_UI8(std::strtoul(p, const_cast<char**>(&p), 10));
    while (*p == ' ') ++p;
    if (i < 4 && *p++ != ',') return false;
  }
  return true;
}

// Writes bytes 0 to 15: 'O', the two words, levels*16 (1 gives 0x10), the coupler-plus-channel
// sums at 4 and 10, and five address bytes each at 5 and 11. Both addresses must parse, whatever
// the level count. On failure the buffer is left partly written.
bool ArtiBuildRoutingHeader(const ArtiRouting& r, RTS_UI8 word0, RTS_UI8 word1, RTS_UI8 out[ABB_HEADER]) {
  std::memset(out, 0, ABB_HEADER);
  out[0] = 'O';
  out[1] = word0;
  out[2] = word1;
  out[3] = RTS_UI8(r.levels * 16);
  out[4] = RTS_UI8(r.koppler1 + r.channel1);
  out[10] = RTS_UI8(r.koppler2 + r.channel2);
  return ParseAddressBytes(r.address1, out + 5) && ParseAddressBytes(r.address2, out + 11);
}

RTS_I32 ArtiAbbBlockSize(const ARTINamedParams* list) {
  RTS_I32 b = ARTIParamInt("Arcnet Blocksize", 128, list);
  // Any value from 227 to 245 becomes 128, so 230 gives 128 while 200 stays 200.
  return (b >= 227 && b <= 245) ? 128 : b;
}

// ---- TCP ----

ARTIAbbDrvTcpIpL2::ARTIAbbDrvTcpIpL2(const ARTINamedParams* params, bool ac) : ac_(ac) {
  sendBuffer_.resize(0x10000);
  body_.resize(0x10000);
  bufferSize_ = 0x200000;
  arcnetBlock_ = ArtiAbbBlockSize(params);
  blockSize_ = arcnetBlock_;
  // AC drivers default to one routing level and the others to none. Motorola is honoured only for
  // AC, both here and in Match.
  routing_.Read(params, ac ? 1 : 0);
  if (!ac_) routing_.motorola = 0;
}

RTS_I32 ARTIAbbDrvTcpIpL2::SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) {
  // Passes the same block and buffer sizes the constructor starts with.
  return ApplyBufferSizes(blockSize, bufferSize, 128, 0x200000);
}

RTS_I32 ARTIAbbDrvTcpIpL2::Match(RTS_I32 type, const void* params) {
  if (params == nullptr || !socket_) return -1;
  const auto* list = static_cast<const ARTINamedParams*>(params);
  if (type != GetType() || !named(list, name())) return 3;
  ArtiRouting other;
  other.Read(list, ac_ ? 1 : 0);
  if (!ac_) other.motorola = 0;
  // Integer parameters missing from the list read as 0 here.
  if (ARTIParamInt("Routing Levels", 0, list) != routing_.levels) return 2;
  if (!(other == routing_) || ArtiAbbBlockSize(list) != GetBlockSize() || ARTIParamInt("Port", 0, list) != port_)
    return 2;
  char address[ARTI_ADDRESS_SIZE];
  ARTIParamString("Address", "", address, sizeof address, list);
  RTS_UI32 a = socket_->ResolveAddress(address);
  if (a == 0xFFFFFFFFu) return 1;
  return a == address_ ? 0 : 2;
}

RTS_I32 ARTIAbbDrvTcpIpL2::Open(const void* params) {
  ARTITcpParams tcp{};
  if (params == nullptr || IsOpen() || !ARTIParamTcp(static_cast<const ARTINamedParams*>(params), &tcp)) return -1;
  // Drops any frame body left over from an earlier connection.
  pending_ = 0;
  return ARTISysDrvTcpIpL2::Open(&tcp);
}

RTS_I32 ARTIAbbDrvTcpIpL2::Send(const RTS_UI8* data, RTS_I32 size) {
  // The room check counts the 20 padding bytes even when no padding will be added.
  if (!socket_ || size < 0 || ABB_HEADER + RTS_SIZE(size) + 20 > sendBuffer_.size()) return -1;
  std::fill(sendBuffer_.begin(), sendBuffer_.end(), 0);
  RTS_I32 block = GetBlockSize();
  // The block size goes low byte first, so 128 gives 0x80, 0x00.
  if (!ArtiBuildRoutingHeader(routing_, RTS_UI8(block), RTS_UI8(block >> 8), sendBuffer_.data())) return -1;
  std::memcpy(sendBuffer_.data() + ABB_HEADER, data, RTS_SIZE(size));
  RTS_SIZE total = ABB_HEADER + RTS_SIZE(size);
  // Frames of these lengths need padding on the coupler's line.
  bool padded = size - 8 >= 227 && size - 8 <= 245;
  if (padded) {
    std::fill_n(sendBuffer_.begin() + std::ptrdiff_t(total), 20, RTS_UI8(0x77));
    total += 20;
  }
  RTS_I32 sent = socket_->Send(sendBuffer_.data(), RTS_I32(total));
  if (sent <= RTS_I32(ABB_HEADER)) return -1;
  // The caller's count leaves out the header and padding.
  return sent - RTS_I32(ABB_HEADER) - (padded ? 20 : 0);
}

RTS_I32 ARTIAbbDrvTcpIpL2::Receive(RTS_UI8* buffer, RTS_I32 size) {
  // A frame body read during the previous call is handed out whole here. It is dropped if the
  // caller's buffer is too small.
  if (pending_) {
    RTS_SIZE n = pending_;
    pending_ = 0;
    if (RTS_SIZE(size) < n) return -1;
    std::memcpy(buffer, body_.data(), n);
    return RTS_I32(n);
  }
  if (!socket_ || size <= 0) return -1;
  const RTS_SIZE chunkMax = RTS_SIZE(std::max(GetBlockSize(), 1));
  // Every frame comes behind its routing header: read both, then hand on the frame alone.
  std::vector<RTS_UI8> in(ABB_HEADER + RTS_SIZE(size));
  RTS_SIZE got = 0;
  // Reads in pieces of at most the block size and stops after three failed reads in all, keeping
  // whatever arrived.
  for (int failures = 0; got < in.size() && failures < 3;) {
    RTS_I32 r = socket_->Receive(in.data() + got, RTS_I32(std::min(in.size() - got, chunkMax)));
    if (r <= 0) ++failures;
    else got += RTS_SIZE(r);
  }
  // An 8-byte request holding a frame header that starts 0xAA 0xAA also pulls in its body. The
  // body length is at frame bytes 2-3, read big-endian only for AC with motorola set. The body
  // waits in body_ for the next call.
  if (size == 8 && got == in.size() && in[ABB_HEADER] == 0xAA && in[ABB_HEADER + 1] == 0xAA) {
    RTS_SIZE length = ArtiGet16(in.data() + ABB_HEADER + 2, ac_ && routing_.motorola != 0);
    if (length > body_.size()) return -1;
    for (RTS_SIZE have = 0; have < length;) {
      RTS_I32 r = socket_->Receive(body_.data() + have, RTS_I32(std::min(length - have, chunkMax)));
      if (r <= 0) return -1;
      have += RTS_SIZE(r);
    }
    pending_ = length;
  }
  // The result can be shorter than requested when reads failed.
  if (got < ABB_HEADER) return -1;
  std::memcpy(buffer, in.data() + ABB_HEADER, got - ABB_HEADER);
  return RTS_I32(got - ABB_HEADER);
}

// ---- serial ----

void ARTIAbbDrvRS232AC::Settings::Read(const ARTINamedParams* list) {
  comport = ARTIParamInt("Comport", 0, list);
  baud = ARTIParamInt("Baudrate", 0, list);
  stopBits = ARTIParamInt("Stop bits", 0, list);
  parity = ARTIParamInt("Parity", 0, list);
  routing.Read(list, 0);
}

RTS_I32 ARTIAbbDrvRS232AC::Match(RTS_I32 type, const void* params) {
  if (params == nullptr) return -1;
  const auto* list = static_cast<const ARTINamedParams*>(params);
  if (type != GetType() || !named(list, "ABB RS232 AC")) return 3;
  Settings other;
  other.Read(list);
  return other == settings_ ? 0 : 2;
}

RTS_I32 ARTIAbbDrvRS232AC::Open(const void* params) {
  if (params == nullptr || IsOpen()) return -1;
  // stop_ is cleared before the comm task starts, and opened_ is set only once both the line and
  // the task are up.
  __atomic_store_n(&stop_, RTS_UI8(0), __ATOMIC_RELEASE);
  ClearRequests();
  headerExpected_ = false;
  settings_.Read(static_cast<const ARTINamedParams*>(params));
  if (settings_.baud < 0 || !line_.Open(RTS_UI32(settings_.comport), RTS_UI32(settings_.baud), RTS_UI32(settings_.parity),
                                        RTS_UI32(settings_.stopBits)))
    return -1;
  if (!StartCommTask()) {
    // Closing the line here means a failed Open leaves nothing open.
    line_.Close();
    return -1;
  }
  __atomic_store_n(&opened_, RTS_UI8(1), __ATOMIC_RELEASE);
  return 0;
}

RTS_I32 ARTIAbbDrvRS232AC::Close() {
  // The comm task stops before the line closes, and opened_ drops last.
  StopCommTask();
  line_.Close();
  __atomic_store_n(&opened_, RTS_UI8(0), __ATOMIC_RELEASE);
  return 0;
}

RTS_I32 ARTIAbbDrvRS232AC::SetLineTimeout(RTS_UI32 ms) {
  SetCommTimeout(line_.SetTimeout(ms));
  return 0;
}

void ARTIAbbDrvRS232AC::Purge() { line_.Purge(); }

RTS_I32 ARTIAbbDrvRS232AC::Send(const RTS_UI8* data, RTS_I32 size) {
  if (!line_.IsOpen() || size < 0) return -1;
  std::vector<RTS_UI8> out(ABB_HEADER + RTS_SIZE(size));
  // The serial header always carries 0x80, 0x00 rather than the block size. A header that fails to
  // build answers 0, not -1.
  if (!ArtiBuildRoutingHeader(settings_.routing, 0x80, 0x00, out.data())) return 0;
  std::memcpy(out.data() + ABB_HEADER, data, RTS_SIZE(size));
  RTS_UI8* frame = out.data() + ABB_HEADER;
  // Frames other than acknowledgements, and at least a header long, get their length (size minus
  // 8, so 20 gives 12) and their checksum at byte 6 recomputed.
  if (size != RTS_I32(ARTI_L2_ACK) && size >= RTS_I32(ARTI_L2_HEADER)) {
    // The coupler reads the length in its own order, whatever the request's flags say.
    ArtiPut16(frame + 2, RTS_UI16(size - 8), settings_.routing.motorola != 0);
    frame[6] = ArtiL2Checksum(frame, RTS_SIZE(size));
  }
  if (line_.Write(out.data(), out.size(), GetCommTimeout()) != RTS_I32(out.size())) return -1;
  // Only the first Receive after a Send expects the routing header in front of the data.
  headerExpected_ = true;
  return size;
}

RTS_I32 ARTIAbbDrvRS232AC::Receive(RTS_UI8* buffer, RTS_I32 size) {
  if (size <= 0) return -1;
  RTS_SIZE prefix = headerExpected_ ? ABB_HEADER : 0;
  std::vector<RTS_UI8> in(prefix + RTS_SIZE(size));
  if (line_.Read(in.data(), in.size(), GetCommTimeout()) != RTS_I32(in.size())) return -1;
  SysTimeSleep(5);
  // A header other than 'O', 0x80, 0x00 answers 0 and leaves headerExpected_ set, so the next call
  // expects the header again.
  if (prefix && (in[0] != 'O' || in[1] != 0x80 || in[2] != 0x00)) return 0;
  std::memcpy(buffer, in.data() + prefix, RTS_SIZE(size));
  headerExpected_ = false;
  return size;
}

// An exact driver name selects the plain TCP driver, the AC TCP driver, or the serial driver,
// which reads its settings on Open. Unknown names and failed allocations give null.
ARTIDrvBase* CreateNamedDriver(const ARTINamedParams* params) {
  if (params == nullptr) return nullptr;
  const char* name = params->szDriverName;
  if (std::strncmp(name, "Tcp/Ip (Level 2 ABB)", ARTI_DRIVER_NAME_SIZE) == 0)
    return new (std::nothrow) ARTIAbbDrvTcpIpL2(params, false);
  if (std::strncmp(name, "Tcp/Ip (Level 2 ABB AC)", ARTI_DRIVER_NAME_SIZE) == 0)
    return new (std::nothrow) ARTIAbbDrvTcpIpL2(params, true);
  if (std::strncmp(name, "ABB RS232 AC", ARTI_DRIVER_NAME_SIZE) == 0) return new (std::nothrow) ARTIAbbDrvRS232AC();
  return nullptr;
}
