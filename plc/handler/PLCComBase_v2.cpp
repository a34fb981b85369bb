// The older controller services of the channel base, carried over the raw exchange that each
// V2 channel supplies (SendService). Requests are built field by field in the controller's byte
// order; every reply is read only as far as it reaches and released once it has been read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plc/handler/PLCComBase.h"
#include "plc/handler/PlcSymbolDesc.h"
#include "plc/runtime/SysFile/SysFile.h"

namespace {
using Bytes = std::vector<RTS_UI8>;

// Service codes, each sent as the first byte of a request; the Request constructor places the code
// there, so every request built below starts with one of these.
enum : RTS_UI8 {
  SVC_STOP = 3, SVC_START = 4, SVC_STATE = 16, SVC_PROJECT_INFO = 17, SVC_RESET = 19, SVC_WRITE_FIRST = 47,
  SVC_WRITE_NEXT = 48, SVC_READ_FIRST = 49, SVC_READ_NEXT = 50, SVC_RENAME = 53, SVC_DELETE = 54,
  SVC_WRITE_END = 67, SVC_DIRECTORY = 72, SVC_COMMAND = 146,
};
// Most data bytes carried by one download piece, which is also the limit the more-flag of a piece
// is tested against.
constexpr RTS_UI32 download_piece = 1000;
// A controller that keeps announcing more without sending anything would hold us for ever.
constexpr RTS_UI32 max_empty_pieces = 64;
// Offset of the answer text in a command reply; command_answered requires at least one byte there.
constexpr RTS_UI32 command_text_at = 7;

// One request, built in the controller's byte order.
class Request {
 public:
  // Keeps a reference to the channel only for its byte swapping, so a Request must not outlive the
  // channel it was built with.
  Request(const CPLCComBase& channel, RTS_UI8 code) : c_(channel) { b_.push_back(code); }
  Request& u8(RTS_UI8 v) {
    b_.push_back(v);
    return *this;
  }
  Request& u16(RTS_UI16 v) {
    // Swap16 and Swap32 put the value in the controller's byte order before its bytes are
    // appended.
    RTS_UI16 w = c_.Swap16(v);
    return raw(&w, 2);
  }
  Request& u32(RTS_UI32 v) {
    RTS_UI32 w = c_.Swap32(v);
    return raw(&w, 4);
  }
  Request& raw(const void* p, std::size_t n) {
    const auto* s = static_cast<const RTS_UI8*>(p);
    b_.insert(b_.end(), s, s + n);
    return *this;
  }
  // A name with its zero, its length field first; "even" pads the count to an even number.
  Request& name(const std::string& text, bool even) {
    // Counts the terminating zero. For example, "ab" gives n 3, and with even set the field
    // becomes 4; "abc" gives n 4 and stays 4.
    std::size_t n = text.size() + 1;
    std::size_t field = even && n % 2 ? n + 1 : n;
    u16(static_cast<RTS_UI16>(field));
    raw(text.c_str(), n);
    // Appends the pad zeros, field minus n, which is one byte or none, so the bytes after the
    // length always equal the length field.
    b_.resize(b_.size() + field - n, 0);
    return *this;
  }
  // Mutable access, so callers can append piece data in place and hand the vector to
  // Reply::exchange.
  Bytes& bytes() { return b_; }

 private:
  const CPLCComBase& c_;
  Bytes b_;
};

// A reply handed over by SendService; the channel's buffer is released with it.
class Reply {
 public:
  // Holds no data until exchange succeeds; the destructor then frees whatever SendService handed
  // over.
  explicit Reply(const CPLCComBase& channel) : c_(channel) {}
  ~Reply() { release(); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // The exchange's result; a reply may come back also with a failure.
  RTS_I32 exchange(CPLCComBase& channel, Bytes& request) {
    // Frees the previous reply first, so a single Reply can be reused for each exchange in a loop.
    release();
    return channel.SendService(request.data(), static_cast<RTS_UI32>(request.size()), &data_, &size_);
  }
  bool received() const { return data_ != nullptr; }
  // Reports 0 when no buffer came back, even if a size was set, so holds() fails on a missing
  // reply.
  RTS_UI32 size() const { return data_ ? size_ : 0; }
  // Written as a subtraction so at + n cannot overflow; for example, a size of 6 holds (4, 2) but
  // not (5, 2).
  bool holds(RTS_UI32 at, RTS_UI32 n) const { return at <= size() && n <= size() - at; }
  // at, u16 and u32 do no bounds check of their own; every caller first tests the range with
  // holds().
  const RTS_UI8* at(RTS_UI32 offset) const { return data_ + offset; }
  RTS_UI16 u16(RTS_UI32 offset) const {
    RTS_UI16 v;
    std::memcpy(&v, data_ + offset, 2);
    return c_.Swap16(v);
  }
  RTS_UI32 u32(RTS_UI32 offset) const {
    RTS_UI32 v;
    std::memcpy(&v, data_ + offset, 4);
    return c_.Swap32(v);
  }
  // Status word 0, present.
  bool ok() const { return holds(0, 2) && u16(0) == 0; }
  // The text that starts at offset, cut at its zero or at the reply's end.
  std::string text(RTS_UI32 offset) const {
    bool terminated;
    return text(offset, &terminated);
  }
  std::string text(RTS_UI32 offset, bool* terminated) const {
    *terminated = false;
    // Gives an empty text, with terminated left false, when the offset is at or past the end.
    if (offset >= size()) return {};
    const char* p = reinterpret_cast<const char*>(data_ + offset);
    // Searches only inside the reply, so a missing zero yields the rest of the reply and
    // terminated stays false.
    const void* zero = std::memchr(p, 0, size() - offset);
    *terminated = zero != nullptr;
    return std::string(p, zero ? static_cast<const char*>(zero) - p : size() - offset);
  }

 private:
  void release() {
    // delete[] matches how the reply buffer is owned here; the fields are cleared so a second
    // release, or the destructor, does nothing.
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
  }
  const CPLCComBase& c_;
  RTS_UI8* data_ = nullptr;
  RTS_UI32 size_ = 0;
};

// Turns a null pointer into an empty text so it can be logged and measured.
std::string text_of(const char* s) { return s ? s : ""; }
// Leaves room for the zero and a pad byte inside a 16-bit length field.
bool fits_u16(const std::string& name) { return name.size() + 2 <= 0xFFFF; }
// Writes a result only when the caller asked for one.
void give(RTS_I32* plResult, RTS_I32 v) {
  if (plResult) *plResult = v;
}

// A local file that is always closed.
class LocalFile {
 public:
  // The open result code is dropped; open() tells success only by the validity of the handle.
  LocalFile(const std::string& path, RTS_I32 mode) {
    RTS_RESULT r = ERR_OK;
    h_ = SysFileOpen_(path.c_str(), mode, &r);
  }
  ~LocalFile() { close(); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  bool open() const { return !rts_invalid(h_); }
  // A write counts as done only when every byte was written; zero bytes succeed without a call.
  bool write(const RTS_UI8* p, RTS_UI32 n) { return n == 0 || SysFileWrite(h_, p, n, nullptr) == n; }
  RTS_UI32 read(RTS_UI8* p, RTS_UI32 n) { return n == 0 ? 0 : static_cast<RTS_UI32>(SysFileRead(h_, p, n, nullptr)); }
  void close() {
    // Closing twice is harmless, because the handle is reset to invalid after the first close.
    if (open()) SysFileClose(h_);
    h_ = RTS_INVALID_HANDLE;
  }

 private:
  RTS_HANDLE h_;
};

// Answer texts of the retain command.
constexpr char saved_text[] = "retains stored in file ", restored_text[] = "retains restored out of file ",
               no_program_text[] = "ERROR: no program loaded", open_text[] = "ERROR: file <",
               open_end[] = "> could not be opened!", mismatch_text[] = "ERROR: retain size didn't match to file <",
               mismatch_end[] = ">!";

// rfind with a start of 0 only matches at position 0, so this is a prefix test.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Copies name into the caller's buffer when one is given; -402 when it does not fit.
RTS_I32 hand_back_name(const std::string& name, char* buffer, RTS_I32 size) {
  // With no buffer, nothing is copied and the result is success.
  if (buffer == nullptr || size <= 0) return 0;
  // The name is copied only when its length is at most size minus 2; for example, "abc" is copied
  // into a buffer of 5.
  if (name.size() >= static_cast<std::size_t>(size) - 1) return PLCCOM_BUFFER_SIZE;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}
}  // namespace

// A status word of 0 must be followed by a state byte; any other status word returns the exchange
// result and leaves pPlcStatus untouched.
RTS_I32 CPLCComBase::GetPlcStatus(RTS_I32* pPlcStatus) {
  Request q(*this, SVC_STATE);
  Reply reply(*this);
  RTS_I32 r = reply.exchange(*this, q.bytes());
  if (r != 0) return r;
  if (!reply.holds(0, 2) || (reply.u16(0) == 0 && !reply.holds(2, 1))) return PLCCOM_FAILED;
  if (reply.u16(0) == 0 && pPlcStatus) *pPlcStatus = *reply.at(2);
  return r;
}

// 0 sends stop and 1 sends start; the reply's content is not inspected, only the exchange result
// is returned.
RTS_I32 CPLCComBase::SetPlcStatus(RTS_I32 PlcStatus) {
  if (PlcStatus != 0 && PlcStatus != 1) return PLCCOM_INVALID_PARAMETER;
  Request q(*this, PlcStatus == 0 ? SVC_STOP : SVC_START);
  Reply reply(*this);
  return reply.exchange(*this, q.bytes());
}

// The reset command is cut to its low byte; a reply with a nonzero status word is reported as
// PLCCOM_NOT_SUPPORTED.
RTS_I32 CPLCComBase::ResetPlc(RTS_I32 ResetCommand) {
  Request q(*this, SVC_RESET);
  q.u8(static_cast<RTS_UI8>(ResetCommand));
  Reply reply(*this);
  RTS_I32 r = reply.exchange(*this, q.bytes());
  if (r != 0) return r;
  if (!reply.holds(0, 2)) return PLCCOM_FAILED;
  return reply.u16(0) == 0 ? 0 : PLCCOM_NOT_SUPPORTED;
}

namespace {
// Sends a command text (146) and leaves its answer in reply; the exchange result.
RTS_I32 send_command(CPLCComBase& c, const std::string& command, Reply& reply) {
  // The request is a u32 of 0 followed by the command text with its zero.
  Request q(c, SVC_COMMAND);
  q.u32(0).raw(command.c_str(), command.size() + 1);
  return reply.exchange(c, q.bytes());
}
// An answer counts when byte 0 repeats the command code, byte 1 is 0, and at least one text byte
// exists at offset 7.
bool command_answered(const Reply& reply) {
  return reply.holds(0, command_text_at + 1) && *reply.at(0) == SVC_COMMAND && *reply.at(1) == 0;
}
}  // namespace

// A failed exchange gives PLCCOM_FAILED both as return value and as result; otherwise the return
// value is 0 and only plResult tells whether the controller's text mentions "reload".
RTS_I32 CPLCComBase::ReloadBootproject(RTS_I32* plResult) {
  Reply reply(*this);
  if (send_command(*this, "reload", reply) != 0 || !reply.received()) {
    give(plResult, PLCCOM_FAILED);
    return PLCCOM_FAILED;
  }
  bool ok = reply.holds(1, 1) && *reply.at(1) == 0 && reply.size() > command_text_at &&
            reply.text(command_text_at).find("reload") != std::string::npos;
  give(plResult, ok ? 0 : PLCCOM_FAILED);
  return 0;
}

namespace {
RTS_I32 retain(CPLCComBase& c, bool restore, const char* pszRetainFile, RTS_I32 lBufferLen, RTS_I32* plResult) {
  // For example, restoring from "r.ret" sends "restoreretain r.ret"; an empty or null file name
  // sends the bare command.
  std::string command = restore ? "restoreretain" : "saveretain";
  if (pszRetainFile && *pszRetainFile) command += std::string(" ") + pszRetainFile;
  Reply reply(c);
  RTS_I32 r = send_command(c, command, reply);
  // A transport failure returns its own code, while an exchange that succeeds without a buffer
  // returns 0 with PLCCOM_FAILED as result.
  if (r != 0 || !reply.received()) {
    give(plResult, PLCCOM_FAILED);
    return r;
  }
  // The caller's text doubles as the buffer for the name the controller answers with.
  char* buffer = const_cast<char*>(pszRetainFile);
  // Any answer text that matches no known prefix leaves the verdict at PLCCOM_FAILED.
  RTS_I32 verdict = PLCCOM_FAILED;
  if (command_answered(reply)) {
    std::string answer = reply.text(command_text_at);
    const char* done = restore ? restored_text : saved_text;
    // The name between "<" and the closing text, or -1 without the closing text.
    auto named = [&](const char* opening, const char* closing, RTS_I32 code) {
      // For "ERROR: file <x.ret> could not be opened!", rest is "x.ret> could not be opened!", and
      // the closing text found at 5 ends it exactly, so "x.ret" is handed back with
      // PLCCOM_FILE_OPEN.
      std::string rest = answer.substr(std::strlen(opening));
      std::size_t end = rest.rfind(closing);
      if (end == std::string::npos || end + std::strlen(closing) != rest.size()) return RTS_I32(PLCCOM_FAILED);
      RTS_I32 copied = hand_back_name(rest.substr(0, end), buffer, lBufferLen);
      return copied != 0 ? copied : code;
    };
    // On success the verdict is whatever hand_back_name gives: 0, or PLCCOM_BUFFER_SIZE when the
    // stored name does not fit.
    if (starts_with(answer, done)) {
      verdict = hand_back_name(answer.substr(std::strlen(done)), buffer, lBufferLen);
    } else if (starts_with(answer, no_program_text)) {
      if (buffer && lBufferLen > 0) buffer[0] = 0;
      verdict = PLCCOM_NO_PROGRAM;
    } else if (starts_with(answer, open_text)) {
      verdict = named(open_text, open_end, PLCCOM_FILE_OPEN);
    } else if (restore && starts_with(answer, mismatch_text)) {
      verdict = named(mismatch_text, mismatch_end, PLCCOM_RETAIN_MISMATCH);
    }
  }
  give(plResult, verdict);
  // Once the exchange has worked, the outcome is reported only through plResult.
  return 0;
}
}  // namespace

RTS_I32 CPLCComBase::RetainSave(const char* pszRetainFile, RTS_I32 lBufferLen, const char*, RTS_I32* plResult) {
  return retain(*this, false, pszRetainFile, lBufferLen, plResult);
}

RTS_I32 CPLCComBase::RetainRestore(const char* pszRetainFile, RTS_I32 lBufferLen, const char*, RTS_I32* plResult) {
  return retain(*this, true, pszRetainFile, lBufferLen, plResult);
}

RTS_I32 CPLCComBase::UploadFile(const char* pszPlc, const char* pszHost, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase: ->UploadFile(pszPlc=%s, pszHost=%s)", text_of(pszPlc).c_str(),
      text_of(pszHost).c_str());
  // Without a PC name, the controller's name is also used as the local path.
  const char* host = pszHost ? pszHost : pszPlc;
  // A null path gives PLCCOM_FILE_OPEN, and a name too long for the length field gives
  // PLCCOM_INVALID_PARAMETER; the return value is still 0.
  if (host == nullptr || !fits_u16(text_of(pszPlc))) {
    give(plResult, host == nullptr ? PLCCOM_FILE_OPEN : PLCCOM_INVALID_PARAMETER);
    return 0;
  }
  // The PC file is replaced only by a whole new one: the bytes go beside it first.
  std::string partial = std::string(host) + ".partial";
  LocalFile file(partial, AM_WRITE);
  if (!file.open()) {
    Log(PLCLOG_ERROR, 1, "CPLCComBase: <-UploadFile() could not create %s", host);
    give(plResult, PLCCOM_FILE_OPEN);
    return 0;
  }
  Reply reply(*this);
  Request first(*this, SVC_READ_FIRST);
  first.u8(0).name(text_of(pszPlc), true);
  RTS_I32 verdict = 0;
  bool more = false;
  RTS_UI32 empty = 0;
  // A piece: u16 status, u16 more-flag, u16 length n, n data bytes.
  auto take_piece = [&]() {
    if (!reply.received() || !reply.ok()) return false;
    // The more-flag is read before the data, so a piece without data can still ask for the next
    // one.
    more = reply.holds(2, 2) && reply.u16(2) != 0;
    RTS_UI32 n = 0;
    // Only replies longer than 6 bytes carry data; a 6-byte reply counts as an empty piece.
    if (reply.size() > 6) {
      n = reply.u16(4);
      if (!reply.holds(6, n) || !file.write(reply.at(6), n)) return false;
    }
    // Counts consecutive pieces that are empty but still ask for more; any data, or an end of
    // more, resets the count.
    empty = n == 0 && more ? empty + 1 : 0;
    return empty < max_empty_pieces;
  };
  // Every failure becomes PLCCOM_FAILED: a transport error, a nonzero status, a short piece or a
  // failed local write.
  if (reply.exchange(*this, first.bytes()) != 0 || !take_piece()) verdict = PLCCOM_FAILED;
  // Each next request is only the code and a zero byte; the controller keeps the position of the
  // read.
  while (verdict == 0 && more) {
    Request next(*this, SVC_READ_NEXT);
    next.u8(0);
    if (reply.exchange(*this, next.bytes()) != 0 || !take_piece()) verdict = PLCCOM_FAILED;
  }
  // Closed before the rename and delete, so neither of them acts on a file this code still has
  // open.
  file.close();
  // Only a complete transfer takes the host name; any failure deletes the partial file instead.
  if (verdict == 0 && SysFileRename_(partial.c_str(), host) != ERR_OK) verdict = PLCCOM_FAILED;
  if (verdict != 0) SysFileDelete_(partial.c_str());
  give(plResult, verdict);
  Log(PLCLOG_TRACE, verdict ? 1 : 0, "CPLCComBase: <-UploadFile(lResult=%ld)", static_cast<long>(verdict));
  return 0;
}

RTS_I32 CPLCComBase::DownloadFile(const char* pszHost, const char* pszPlc, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase: ->DownloadFile(pszHost=%s, pszPlc=%s)", text_of(pszHost).c_str(),
      text_of(pszPlc).c_str());
  // The controller's file name defaults to the host path.
  const std::string name = text_of(pszPlc ? pszPlc : pszHost);
  if (pszHost == nullptr || !fits_u16(name)) {
    give(plResult, pszHost == nullptr ? PLCCOM_FILE_OPEN : PLCCOM_INVALID_PARAMETER);
    return 0;
  }
  LocalFile file(pszHost, AM_READ);
  if (!file.open()) {
    give(plResult, PLCCOM_FILE_OPEN);
    return 0;
  }
  RTS_RESULT sized = ERR_OK;
  // A failure to get the size gives PLCCOM_FAILED before anything is sent.
  RTS_UI64 size = SysFileGetSize_(pszHost, &sized);
  RTS_I32 verdict = 0, result = 0;
  RTS_UI64 sent = 0;
  RTS_UI32 checksum = 0;
  Reply reply(*this);
  // One piece read from the file; false when the file gave fewer bytes than asked.
  auto piece = [&](Request& q, bool first) {
    // For 2500 bytes the pieces are 1000 (flag 1), 1000 (flag 1) and 500 (flag 0); a file of
    // exactly 1000 bytes is one piece with flag 0.
    RTS_UI64 left = size - sent;
    RTS_UI32 n = static_cast<RTS_UI32>(left < download_piece ? left : download_piece);
    q.u8(left > download_piece ? 1 : 0).u16(static_cast<RTS_UI16>(n));
    if (first) q.name(name, true);
    Bytes& b = q.bytes();
    std::size_t at = b.size();
    b.resize(at + n);
    // A zero-length piece also returns false, so an empty file ends with PLCCOM_FAILED.
    if (n == 0 || file.read(b.data() + at, n) != n) return false;
    // The checksum is the sum of all data bytes, wrapping at 32 bits, and it is sent in the end
    // request.
    for (RTS_UI32 i = 0; i < n; ++i) checksum += b[at + i];
    sent += n;
    return true;
  };
  // The exchange of one request: a failure is both verdict and return value.
  auto exchange = [&](Request& q, bool acceptsMore) {
    RTS_I32 r = reply.exchange(*this, q.bytes());
    if (r != 0) {
      verdict = result = r;
      return false;
    }
    RTS_UI16 status = reply.holds(0, 2) ? reply.u16(0) : 0xFFFF;
    // Status 1000 is accepted only for the first request; any other nonzero status, or a missing
    // reply, gives PLCCOM_FAILED without setting the return value.
    if (!reply.received() || !(status == 0 || (acceptsMore && status == 1000))) {
      verdict = PLCCOM_FAILED;
      return false;
    }
    return true;
  };
  // The request vectors grow with each piece; a failed allocation ends the transfer with
  // PLCCOM_NO_MEMORY.
  try {
    Request first(*this, SVC_WRITE_FIRST);
    if (sized != ERR_OK || !piece(first, true)) {
      verdict = PLCCOM_FAILED;
    } else if (exchange(first, true)) {
      // The loop sends further pieces only while data is left; more is set again before each piece
      // to match the flag that piece carries.
      bool more = size > download_piece;
      while (more && sent < size) {
        Request next(*this, SVC_WRITE_NEXT);
        more = size - sent > download_piece;
        if (!piece(next, false)) {
          verdict = PLCCOM_FAILED;
          break;
        }
        if (!exchange(next, false)) break;
      }
      if (verdict == 0) {
        Request end(*this, SVC_WRITE_END);
        // The end request holds the name with its zero, a u32 of 4 and the checksum, all without a
        // length field.
        end.raw(name.c_str(), name.size() + 1).u32(4).u32(checksum);
        exchange(end, false);
      }
    }
  } catch (const std::bad_alloc&) {
    verdict = PLCCOM_NO_MEMORY;
  }
  give(plResult, verdict);
  Log(PLCLOG_TRACE, verdict ? 1 : 0, "CPLCComBase: <-DownloadFile(lResult=%ld)", static_cast<long>(verdict));
  // The return value is non-zero only when an exchange itself failed; controller refusals and
  // local file errors appear only in plResult.
  return result;
}

namespace {
// Rename and delete: one request, one status.
RTS_I32 simple_file_service(CPLCComBase& c, Request& q, RTS_I32* plResult) {
  // A failed or empty exchange gives PLCCOM_FAILED in both places; otherwise the status word
  // decides only plResult.
  Reply reply(c);
  if (reply.exchange(c, q.bytes()) != 0 || !reply.received()) {
    give(plResult, PLCCOM_FAILED);
    return PLCCOM_FAILED;
  }
  give(plResult, reply.ok() ? 0 : PLCCOM_FAILED);
  return 0;
}
}  // namespace

RTS_I32 CPLCComBase::FileRename(const char* pszOldFile, const char* pszNewFile, RTS_I32* plResult) {
  std::string from = text_of(pszOldFile), to = text_of(pszNewFile);
  if (!fits_u16(from) || !fits_u16(to)) {
    give(plResult, PLCCOM_INVALID_PARAMETER);
    return 0;
  }
  Request q(*this, SVC_RENAME);
  // Both names are sent unpadded, each with its own length field, in old-then-new order.
  q.u8(0).name(from, false).name(to, false);
  return simple_file_service(*this, q, plResult);
}

RTS_I32 CPLCComBase::FileDelete(const char* pszFile, RTS_I32* plResult) {
  std::string name = text_of(pszFile);
  if (!fits_u16(name)) {
    give(plResult, PLCCOM_INVALID_PARAMETER);
    return 0;
  }
  Request q(*this, SVC_DELETE);
  q.u8(0).name(name, false);
  return simple_file_service(*this, q, plResult);
}

RTS_I32 CPLCComBase::ReadDirectory(PlcDirList** ppDirList, const char* pszBaseDir, RTS_I32* plResult) {
  std::string base = text_of(pszBaseDir);
  if (ppDirList == nullptr || !fits_u16(base)) {
    give(plResult, PLCCOM_INVALID_PARAMETER);
    return 0;
  }
  Request q(*this, SVC_DIRECTORY);
  q.u8(0);
  // A null base directory is sent as a zero length field followed by a single zero byte.
  if (pszBaseDir) q.name(base, false);
  else q.u16(0).u8(0);
  Reply reply(*this);
  if (reply.exchange(*this, q.bytes()) != 0 || !reply.received()) {
    give(plResult, PLCCOM_FAILED);
    return PLCCOM_FAILED;
  }
  // The entry count is read at offset 4, so the reply must reach at least 6 bytes.
  if (!reply.ok() || !reply.holds(4, 2)) {
    give(plResult, PLCCOM_FAILED);
    return 0;
  }
  // Ownership passes to the caller through ppDirList on success; on failure the list is deleted
  // here.
  auto* list = new PlcDirList;
  // Entries: an attribute byte and a name with its zero; only what the reply holds is read.
  RTS_UI32 count = reply.u16(4), at = 6;
  // Stops at the announced count, at the end of the reply, or at a name without its zero, keeping
  // the entries read so far.
  for (RTS_UI32 i = 0; i < count && reply.holds(at, 2); ++i) {
    RTS_UI8 attributes = *reply.at(at);
    bool terminated;
    std::string name = reply.text(at + 1, &terminated);
    if (!terminated) break;
    // For example, an entry at 6 with the name "a" has its attribute byte at 6 and its name at 7,
    // so the next entry starts at 9.
    at += 1 + static_cast<RTS_UI32>(name.size()) + 1;
    // Only bit 0 of the attribute byte is passed on; a rejected Add aborts the whole listing.
    if (list->Add(name.c_str(), attributes & 1u) != 1) {
      delete list;
      give(plResult, PLCCOM_FAILED);
      return PLCCOM_FAILED;
    }
  }
  *ppDirList = list;
  give(plResult, 0);
  return 0;
}

RTS_I32 CPLCComBase::GetPrjInfo(PlcPrjInfo** ppPrjInfo) {
  if (ppPrjInfo == nullptr) return PLCCOM_INVALID_PARAMETER;
  // The previous block is passed to FreePrjInfo and the member is replaced on each call, so a
  // pointer from an earlier call is no longer the member's.
  FreePrjInfo(m_pPrjInfo);
  m_pPrjInfo = new PlcPrjInfo{};
  Request q(*this, SVC_PROJECT_INFO);
  Reply reply(*this);
  *ppPrjInfo = nullptr;
  if (reply.exchange(*this, q.bytes()) != 0 || !reply.received()) return PLCCOM_FAILED;
  // A short or refused reply returns 0 with ppPrjInfo left null, while the empty block stays in
  // m_pPrjInfo.
  if (reply.size() < 6 || !reply.ok()) return 0;
  m_pPrjInfo->ulInfo1 = reply.u32(2);
  if (reply.holds(6, 4)) m_pPrjInfo->ulInfo2 = reply.u32(6);
  // The texts follow the numbers, or a 16-byte block after them on some controllers.
  auto plain_from = [&](RTS_UI32 at) {
    return reply.size() > at && IsPlainText(reinterpret_cast<const char*>(reply.at(at)), reply.size() - at);
  };
  // The texts start at 10, or at 26 when 16 bytes come between; if neither position holds plain
  // text, at is the reply's size, so the first text read ends the loop and no texts are set.
  RTS_UI32 at = plain_from(10) ? 10 : plain_from(26) ? 26 : reply.size();
  char* PlcPrjInfo::*texts[] = {&PlcPrjInfo::pszPrjName, &PlcPrjInfo::pszInfo2, &PlcPrjInfo::pszInfo3,
                                &PlcPrjInfo::pszInfo4, &PlcPrjInfo::pszInfo5};
  for (char* PlcPrjInfo::*text : texts) {
    bool terminated;
    std::string t = reply.text(at, &terminated);
    // Texts are filled in order and the loop stops at the first one without its zero, so the later
    // members are not set.
    if (!terminated) break;
    m_pPrjInfo->*text = CopyText(t.c_str());
    at += static_cast<RTS_UI32>(t.size()) + 1;
  }
  *ppPrjInfo = m_pPrjInfo;
  return 0;
}

// The whole buffer is zeroed first, so each early return below leaves it as an empty text.
RTS_I32 CPLCComBase::GetSymbolAddress(RTS_UI32 ulIndex, char* pszBuffer, RTS_I32 lLength) {
  if (ulIndex >= m_ulNumOfSymbols || m_pSymbols == nullptr || pszBuffer == nullptr || lLength < 1)
    return PLCCOM_INVALID_PARAMETER;
  std::memset(pszBuffer, 0, static_cast<std::size_t>(lLength));
  const PlcSymbolDesc& s = m_pSymbols[ulIndex];
  static const char areas[] = {'M', 'I', 'Q'};
  // Sizes 0, 1, 2 and 4 map to X, B, W and D; any other size, or an area above 2, leaves the
  // buffer empty and still returns 0.
  char sizeLetter = s.ulSize == 0 ? 'X' : s.ulSize == 1 ? 'B' : s.ulSize == 2 ? 'W' : s.ulSize == 4 ? 'D' : 0;
  if (s.usArea >= sizeof areas || sizeLetter == 0) return 0;
  char text[64];
  // For a size of 0 the offset is split by 16: area 0 with offset 35 gives "%MX2.3"; otherwise it
  // is divided by the size, so size 4 with offset 8 in area 1 gives "%ID2".
  if (s.ulSize == 0)
    std::snprintf(text, sizeof text, "%%%c%c%ld.%ld", areas[s.usArea], sizeLetter, static_cast<long>(s.ulOffset / 16),
                  static_cast<long>(s.ulOffset % 16));
  else
    std::snprintf(text, sizeof text, "%%%c%c%ld", areas[s.usArea], sizeLetter,
                  static_cast<long>(s.ulOffset / s.ulSize));
  // The text is cut to lLength minus 1 characters, so the zero written by the memset above always
  // ends the result.
  std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(lLength) - 1);
  std::memcpy(pszBuffer, text, n);
  return 0;
}
