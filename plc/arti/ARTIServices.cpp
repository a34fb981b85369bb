// The ARTI services: request messages built field by field in the controller's byte order,
// and result functions that consume the reply the channel's driver queued.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plc/arti/ARTIChannelTable.h"
#include "plc/arti/ARTIFraming.h"
#include "plc/arti/ARTIInterface.h"

namespace {
using Bytes = std::vector<RTS_UI8>;

// The first byte of every request names the service; a transfer begun with a file name uses the
// FIRST code, and each later part uses the NEXT code.
constexpr RTS_UI8 SVC_LOGIN = 1, SVC_LOGOUT = 2, SVC_STATE = 16, SVC_IDENTITY = 17, SVC_WRITE_FIRST = 47,
                  SVC_WRITE_NEXT = 48, SVC_READ_FIRST = 49, SVC_READ_NEXT = 50, SVC_FILE_INFO = 52;
// Result words found in the first two bytes of a reply; any other value fails, including the
// 0xFFFF that Reply::word gives for a reply too short to hold one.
constexpr RTS_UI16 REPLY_OK = 0, REPLY_LOGGED_IN = 1000, REPLY_UNKNOWN_SERVICE = 50, REPLY_FILE_ERROR = 80;
// A write carrying exactly WRITE_CHUNK data bytes sets its second byte to 1; MAX_WRITE_MESSAGE
// caps the whole write request; only a login reply of LOGIN_EXTENDED bytes or more carries a
// buffer size.
constexpr RTS_SIZE WRITE_CHUNK = 762, MAX_WRITE_MESSAGE = 1024, LOGIN_EXTENDED = 206;

bool has_driver(RTS_I32 channel) {
  ARTIChannelTable* t = ARTITable();
  // Negative channels and channels without a driver fail here, so request and result functions
  // return ARTI_ERR_CHANNEL before touching the line.
  return channel >= 0 && t && t->DriverOf(channel);
}

RTS_I32 send(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout, const Bytes& message) {
  if (!has_driver(channel)) return ARTI_ERR_CHANNEL;
  return ARTISendData(channel, message.data(), RTS_I32(message.size()), flags, timeout);
}

// The name, its NUL and zero bytes up to an even length.
Bytes name_field(const std::string& name) {
  Bytes f(name.begin(), name.end());
  // The length rounds size+2 down to even. "abc" (3) gives 4 bytes, the name and its NUL. "abcd"
  // (4) gives 6, a NUL and one pad. An empty name gives two zeros.
  f.resize((name.size() + 2) & ~RTS_SIZE(1), 0);
  return f;
}

bool old_file_names(RTS_I32 channel) {
  RTS_UI16 type = 0, version = 0;
  // True only when the hardware description can be read and reports type 1 with a version below
  // 1200; any other channel, including one without a description, gets the newer layout.
  return ARTIGetHWDesc(channel, &type, &version) == 0 && type == 1 && version < 1200;
}

Bytes file_request(RTS_I32 channel, RTS_UI32 flags, RTS_UI8 service, const char* fileName) {
  ArtiWriter w{{}, ArtiMotorola(flags)};
  if (old_file_names(channel)) {
    Bytes f = name_field(std::string("ide0:\\") + fileName);
    w.u8(service);
    w.u16(RTS_UI16(f.size()));
    w.raw(f.data(), f.size());
    w.u8(0);
  } else {
    Bytes f = name_field(fileName);
    w.u8(service);
    w.u8(0);
    w.u16(RTS_UI16(f.size()));
    w.raw(f.data(), f.size());
  }
  return w.b;
}

// The common first steps of every result function: 0 when a reply of 2 bytes or more is first.
RTS_I32 wait_result(RTS_I32 channel) {
  if (!has_driver(channel)) return ARTI_ERR_CHANNEL;
  // State 2 means a reply is queued. State 3 returns the channel's first stored error code. State
  // 4 and any other state map to fixed error codes.
  switch (ARTIGetState(channel)) {
    case 2: break;
    case 3: {
      RTS_I32 pair[2];
      ARTIGetError(channel, pair, 1);
      return pair[0];
    }
    case 4: return ARTI_ERR_KIND;
    default: return ARTI_ERR_EMPTY;
  }
  // A reply under two bytes cannot hold a result word; it is released so the next result call sees
  // the reply behind it.
  if (ARTIGetReplySize(channel) < 2) {
    ARTIReleaseMessage(channel);
    return ARTI_ERR_SHORT;
  }
  return 0;
}

// The first queued reply with the byte order of the request it answers; at most `limit` bytes.
struct Reply {
  Bytes data;
  bool motorola = false;
  // Reads past the reply give 0xFFFF here and 0 in dword, so a short reply fails the result
  // checks.
  RTS_UI16 word(RTS_SIZE at = 0) const { return data.size() >= at + 2 ? ArtiGet16(data.data() + at, motorola) : 0xFFFF; }
  // Always little-endian, whatever byte order the request used.
  RTS_UI16 stored_word() const { return RTS_UI16(data[0] | data[1] << 8); }
  RTS_UI32 dword(RTS_SIZE at) const { return data.size() >= at + 4 ? ArtiGet32(data.data() + at, motorola) : 0; }
};
// Copies up to limit bytes of the first reply; with release 0 the message stays queued for a later
// take.
Reply take(RTS_I32 channel, RTS_SIZE limit = ~RTS_SIZE(0), RTS_UI8 release = 1) {
  Reply r;
  // The byte order comes from the flags the driver kept for this reply, so decoding matches the
  // request that produced it.
  r.motorola = ArtiMotorola(ARTITable()->DriverOf(channel)->GetReplyFlags(channel));
  RTS_I32 size = ARTIGetReplySize(channel);
  // A negative size reads as 0; a 30-byte reply with limit 22 gives a 22-byte buffer.
  r.data.resize(std::min<RTS_SIZE>(RTS_SIZE(std::max(size, 0)), limit));
  RTS_I32 got = ARTIGetMessage(channel, r.data.data(), RTS_I32(r.data.size()), 0);
  r.data.resize(RTS_SIZE(std::max(got, 0)));
  if (release) ARTIReleaseMessage(channel);
  return r;
}

bool plain_name(const Bytes& data, RTS_SIZE at, std::string* out) {
  out->clear();
  // Stops at the first NUL or at the reply's end. Any character other than a letter, digit, space,
  // dot or underscore rejects the whole name. A NUL at position at yields an empty name and true.
  for (RTS_SIZE i = at; i < data.size() && data[i]; ++i) {
    unsigned char c = data[i];
    if (!std::isalnum(c) && c != ' ' && c != '.' && c != '_') return false;
    out->push_back(char(c));
  }
  return true;
}
}  // namespace

extern "C" {
RTS_I32 ARTILogin(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout) {
  // A service byte, three 32-bit words in the request's byte order, and a closing zero byte.
  ArtiWriter w{{}, ArtiMotorola(flags)};
  w.u8(SVC_LOGIN);
  w.u32(3);
  w.u32(5);
  w.u32(1);
  w.u8(0);
  return send(channel, flags, timeout, w.b);
}
RTS_I32 ARTILogout(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout) { return send(channel, flags, timeout, {SVC_LOGOUT}); }
RTS_I32 ARTIGetRTState(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout) {
  return send(channel, flags, timeout, {SVC_STATE});
}
RTS_I32 ARTIGetIdentity(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout) {
  return send(channel, flags, timeout, {SVC_IDENTITY});
}
RTS_I32 ARTIGetRTFileInfo(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout, const char* fileName) {
  if (!has_driver(channel)) return ARTI_ERR_CHANNEL;
  if (fileName == nullptr) return -1;
  return send(channel, flags, timeout, file_request(channel, flags, SVC_FILE_INFO, fileName));
}
RTS_I32 ARTIReadRTFile(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout, const char* fileName) {
  if (!has_driver(channel)) return ARTI_ERR_CHANNEL;
  // Without a name, the request continues a transfer begun with a named read.
  if (fileName == nullptr) return send(channel, flags, timeout, {SVC_READ_NEXT});
  return send(channel, flags, timeout, file_request(channel, flags, SVC_READ_FIRST, fileName));
}
RTS_I32 ARTIWriteRTFile(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout, const void* data, RTS_I32 size,
                        const char* fileName) {
  if (!has_driver(channel)) return ARTI_ERR_CHANNEL;
  if (data == nullptr || size < 0) return -1;
  ArtiWriter w{{}, ArtiMotorola(flags)};
  Bytes name = fileName ? name_field(fileName) : Bytes{};
  // Four header bytes (service, flag, data length), plus, with a name, its 16-bit length and
  // padded field. Name "a.txt" (field 6) with 100 data bytes gives 6+6+100 = 112. Without a name,
  // at most 1020 data bytes fit.
  RTS_SIZE length = (fileName ? 6 + name.size() : 4) + RTS_SIZE(size);
  if (length > MAX_WRITE_MESSAGE) return ARTI_ERR_TOO_LONG;
  w.u8(fileName ? SVC_WRITE_FIRST : SVC_WRITE_NEXT);
  w.u8(RTS_SIZE(size) == WRITE_CHUNK ? 1 : 0);
  w.u16(RTS_UI16(size));
  if (fileName) {
    w.u16(RTS_UI16(name.size()));
    w.raw(name.data(), name.size());
  }
  w.raw(data, RTS_SIZE(size));
  return send(channel, flags, timeout, w.b);
}

RTS_I32 ARTIResultLoginEx(RTS_I32 channel, RTS_UI32* bufferSize) {
  if (RTS_I32 r = wait_result(channel)) return r;
  Reply reply = take(channel);
  // The buffer size is the 32-bit word at offset 14; it is written only for a long enough reply
  // and a non-null bufferSize.
  if (reply.data.size() >= LOGIN_EXTENDED && bufferSize) *bufferSize = reply.dword(14);
  return reply.word() == REPLY_LOGGED_IN ? 0 : -1;
}
RTS_I32 ARTIResultLogin(RTS_I32 channel) { return ARTIResultLoginEx(channel, nullptr); }

RTS_I32 ARTIResultLogout(RTS_I32 channel) {
  if (RTS_I32 r = wait_result(channel)) return r;
  // Only the two-byte result word is read; the message is released whatever else it holds.
  return take(channel, 2).word() == REPLY_OK ? 0 : -1;
}
RTS_I32 ARTIResultWriteRTFile(RTS_I32 channel) { return ARTIResultLogout(channel); }

RTS_I32 ARTIResultGetRTState(RTS_I32 channel, RTS_UI8* state) {
  if (state == nullptr) return -1;
  *state = 0xFF;
  if (RTS_I32 r = wait_result(channel)) return r;
  Reply reply = take(channel);
  // The result word is read little-endian; the state is the byte after it.
  if (reply.stored_word() != 0 || reply.data.size() < 3) return -1;
  *state = reply.data[2];
  return 0;
}

RTS_I32 ARTIResultGetIdentityEx(RTS_I32 channel, RTS_UI32* identity, char* name, RTS_I32 nameSize) {
  if (identity == nullptr || (name == nullptr && nameSize != 0)) return -1;
  *identity = 0xFFFFFFFFu;
  if (RTS_I32 r = wait_result(channel)) return r;
  Reply reply = take(channel);
  // The name is emptied once a reply is taken, so a failed parse leaves an empty string.
  if (name && nameSize > 0) name[0] = 0;
  if (reply.stored_word() != 0 || reply.data.size() < 6) return -1;
  *identity = reply.dword(2);
  std::string found;
  bool have = reply.data.size() > 12 && plain_name(reply.data, 10, &found);
  // The name is looked for at offset 10 and, when that one is absent or not plain, at offset 26.
  if (!have && reply.data.size() > 28) have = plain_name(reply.data, 26, &found);
  // The name is copied with its NUL only when both fit: a 7-character name needs nameSize 8 or
  // more.
  if (have && name && RTS_I32(found.size()) < nameSize) std::memcpy(name, found.c_str(), found.size() + 1);
  return 0;
}
RTS_I32 ARTIResultGetIdentity(RTS_I32 channel, RTS_UI32* identity) {
  return ARTIResultGetIdentityEx(channel, identity, nullptr, 0);
}

RTS_I32 ARTIResultGetRTFileInfo(RTS_I32 channel, RTS_UI32* fileSize) {
  if (fileSize == nullptr) return -1;
  *fileSize = 0;
  if (RTS_I32 r = wait_result(channel)) return r;
  // At most 22 bytes are read; the file size is the 32-bit word at offset 2.
  Reply reply = take(channel, 22);
  switch (reply.word()) {
    case REPLY_UNKNOWN_SERVICE: return ARTI_ERR_UNKNOWN_SERVICE;
    case REPLY_FILE_ERROR: return ARTI_ERR_FILE;
    case REPLY_OK:
      if (reply.data.size() < 6) return -1;
      *fileSize = reply.dword(2);
      return 0;
    default: return -1;
  }
}

RTS_I32 ARTIResultReadRTFileExt(RTS_I32 channel, RTS_UI8** buffer, RTS_I32* length, RTS_I32 capacity,
                                RTS_I32 allocate) {
  if (buffer == nullptr || length == nullptr || capacity < 0) return -1;
  // With no caller buffer, allocation must be allowed, and capacity 0 forces it for any data.
  if (*buffer == nullptr) {
    if (!allocate) return -1;
    capacity = 0;
  }
  *length = 0;
  if (RTS_I32 r = wait_result(channel)) return r;
  // Peeks at six bytes without releasing, so on OK the whole reply is taken below; on any other
  // result it is released here.
  Reply head = take(channel, 6, 0);
  RTS_UI16 result = head.word();
  if (result != REPLY_OK) {
    ARTIReleaseMessage(channel);
    return result == REPLY_FILE_ERROR ? ARTI_ERR_FILE : -1;
  }
  Reply reply = take(channel);
  if (reply.data.size() < 6) return -1;
  // After the result word come a status word at offset 2, the data length at 4 and the data from
  // 6; the status is the return value.
  RTS_I32 status = reply.word(2);
  // The announced length never reaches past the bytes that came.
  RTS_I32 n = std::min<RTS_I32>(reply.word(4), RTS_I32(reply.data.size() - 6));
  // An announced 100 bytes with only 40 after the header gives n = 40. The old buffer is freed
  // only after the new one is allocated, and its contents are not kept.
  if (n > capacity && allocate) {
    auto* grown = static_cast<RTS_UI8*>(std::malloc(RTS_SIZE(n)));
    if (grown == nullptr) return ARTI_ERR_MEMORY;
    std::free(*buffer);
    *buffer = grown;
  } else if (n > capacity) {
    n = capacity;
  }
  if (n > 0) std::memcpy(*buffer, reply.data.data() + 6, RTS_SIZE(n));
  *length = n;
  return status;
}

RTS_I32 ARTIResultReadRTFile(RTS_I32 channel, RTS_UI8* buffer, RTS_I32* length, RTS_I32 capacity) {
  if (channel < 0) return ARTI_ERR_CHANNEL;
  if (buffer == nullptr || capacity <= 0) return -1;
  RTS_I32 local = 0;
  // This form never allocates; a null length is served by a local.
  return ARTIResultReadRTFileExt(channel, &buffer, length ? length : &local, capacity, 0);
}

RTS_I32 ARTIGetValues(RTS_I32 channel, void* buffer, RTS_I32 capacity) {
  if (!has_driver(channel)) return ARTI_ERR_CHANNEL;
  if (buffer == nullptr) return -1;
  if (RTS_I32 r = wait_result(channel)) return r;
  RTS_I32 size = ARTIGetReplySize(channel);
  // A reply bigger than capacity stays queued and reports ARTI_ERR_SHORT; otherwise it is copied
  // whole.
  if (size > capacity) return ARTI_ERR_SHORT;
  return ARTIGetMessage(channel, buffer, size, 1);
}
}
