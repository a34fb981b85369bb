/*
 * Maps the runtime's socket API onto POSIX sockets, where each handle is the descriptor number
 * cast to a pointer and converted back on every call. Failed calls turn errno into a runtime
 * result through SysSockResultOfErrno, and option numbers go through a table to the system's
 * level, option and value layout. Select and poll both build a pollfd list and wait on it in
 * slices of the runtime clock, then write readiness back into the caller's structures. UDP helpers
 * are built from the plain calls, and two export tables plus a component description register
 * everything with the component manager through SysSocket__Entry.
 */
#include "plc/runtime/SysSocket/SysSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysSocket/SysSocketAdapters.h"
#include "plc/runtime/SysSocket/SysSocketObjects.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
// Component id passed to the log so that failures of setsockopt are attributed to this component.
constexpr RTS_UI32 sock_cmp_id = CMPID_SysSocket;

// A socket handle is the descriptor itself.
int fd_of(RTS_HANDLE h) {
  // Values below zero or above INT_MAX map to -1, which every caller checks before touching the
  // descriptor, so a stray handle never reaches a system call.
  auto v = reinterpret_cast<std::intptr_t>(h);
  return v < 0 || v > INT_MAX ? -1 : int(v);
}
RTS_HANDLE handle_of(int fd) { return reinterpret_cast<RTS_HANDLE>(std::intptr_t(fd)); }

// Reads errno at the time of the call, so it must run directly after the failing system call and
// before anything that could overwrite errno.
RTS_RESULT last_error() { return SysSockResultOfErrno(errno); }

// Copies family, port and address field by field with no byte-order conversion, so the port and
// address must already be in network order.
sockaddr_in to_system(const SOCKADDRESS& a) {
  sockaddr_in s{};
  s.sin_family = a.sin_family;
  s.sin_port = a.sin_port;
  s.sin_addr.s_addr = a.sin_addr;
  return s;
}
// Clears the whole runtime address first, so every field beyond family, port and address comes
// back zero.
void from_system(const sockaddr_in& s, SOCKADDRESS* a) {
  *a = {};
  a->sin_family = s.sin_family;
  a->sin_port = s.sin_port;
  a->sin_addr = s.sin_addr.s_addr;
}

// The runtime's level and option numbers onto the system's, with the kind of value each takes.
enum class ValueKind { Integer, Milliseconds, Linger, Raw };
// One mapping row: the runtime level and option the caller passes, the system level and option to
// use, and how the value bytes are converted.
struct OptionRow {
  RTS_I32 level, option;
  int systemLevel, systemOption;
  ValueKind kind;
};
// Lookup is linear and stops at the first match; a level and option pair missing here fails with
// ENOPROTOOPT in both set and get.
const OptionRow option_table[] = {
    {SOCKET_SOL, SOCKET_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, ValueKind::Integer},
    {SOCKET_SOL, SOCKET_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, ValueKind::Integer},
    {SOCKET_SOL, SOCKET_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST, ValueKind::Integer},
    {SOCKET_SOL, SOCKET_SO_LINGER, SOL_SOCKET, SO_LINGER, ValueKind::Linger},
    {SOCKET_SOL, SOCKET_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF, ValueKind::Integer},
    {SOCKET_SOL, SOCKET_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF, ValueKind::Integer},
    {SOCKET_SOL, SOCKET_SO_SNDTIMEO, SOL_SOCKET, SO_SNDTIMEO, ValueKind::Milliseconds},
    {SOCKET_SOL, SOCKET_SO_RCVTIMEO, SOL_SOCKET, SO_RCVTIMEO, ValueKind::Milliseconds},
    {SOCKET_SOL, SOCKET_SO_ERROR, SOL_SOCKET, SO_ERROR, ValueKind::Integer},
    {SOCKET_SOL, SOCKET_SO_TYPE, SOL_SOCKET, SO_TYPE, ValueKind::Integer},
    {SOCKET_IPPROTO_TCP, SOCKET_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, ValueKind::Integer},
    {SOCKET_IPPROTO_IP, SOCKET_IP_TTL, IPPROTO_IP, IP_TTL, ValueKind::Integer},
    {SOCKET_IPPROTO_IP, SOCKET_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL, ValueKind::Integer},
    {SOCKET_IPPROTO_IP, SOCKET_IP_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP, ValueKind::Raw},
    {SOCKET_IPPROTO_IP, SOCKET_IP_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP, ValueKind::Raw},
};
// Answers null for an unlisted pair, and callers turn that into a failure.
const OptionRow* option_row(RTS_I32 level, RTS_I32 option) {
  for (const OptionRow& r : option_table)
    if (r.level == level && r.option == option) return &r;
  return nullptr;
}

// Takes a 28-byte record of seven 32-bit words, where word 0 switches keepalive on and words 3 and
// 5 give idle time and interval in milliseconds. Both times are turned into whole seconds of at
// least 1, so 2500 ms becomes 2 and 400 ms becomes 1. Words 2, 4 and 6 are overwritten in the
// caller's buffer before the options are applied.
RTS_RESULT set_keepalive(int fd, char* value) {
  RTS_UI32 words[7];
  std::memcpy(words, value, sizeof words);
  int on = words[0] != 0 ? 1 : 0;
  int idle = int(std::max<RTS_UI32>(words[3] / 1000, 1)), interval = int(std::max<RTS_UI32>(words[5] / 1000, 1));
  words[2] = 24;
  words[4] = 0;
  words[6] = 0;
  std::memcpy(value, words, sizeof words);
  // Idle time and interval are only set when keepalive is switched on; with it off, only
  // SO_KEEPALIVE is changed.
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return last_error();
  if (on && (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
             setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0))
    return last_error();
  return ERR_OK;
}

// Waits on the runtime clock until one of the descriptors is ready; answers the ready count.
int wait_ready(std::vector<pollfd>& fds, const SOCKET_TIMEVAL* timeout) {
  // A null timeout waits without limit.
  RTS_UI32 ms = RTS_TIMEOUT_INFINITE;
  if (timeout) {
    // Negative parts count as zero; for example 2 s and 500000 us give 2500 ms.
    RTS_I64 total = RTS_I64(std::max(timeout->tv_sec, 0)) * 1000 + std::max(timeout->tv_usec, 0) / 1000;
    // The clamp keeps a very long finite timeout from turning into the infinite value.
    ms = RTS_UI32(std::min<RTS_I64>(total, RTS_TIMEOUT_INFINITE - 1));
  }
  int ready = 0;
  // Each slice handed to the callback becomes the poll timeout, and the infinite slice becomes -1.
  // An interrupted poll counts as nothing ready, so waiting goes on, while a real error gives a
  // negative count that stops the wait and is returned.
  SysTimeTimedWait(ms, [&](RTS_UI32 slice) {
    ready = poll(fds.data(), fds.size(), slice == RTS_TIMEOUT_INFINITE ? -1 : int(std::min<RTS_UI32>(slice, INT_MAX)));
    if (ready < 0 && errno == EINTR) ready = 0;
    return ready != 0;
  });
  return ready;
}

// Any positive count succeeds. A count of 0 means the peer closed the connection and reports
// ERR_SOCK_CLOSED, and a negative count reports the mapped errno; both return 0 bytes.
RTS_SIZE moved(ssize_t n, RTS_RESULT* result) {
  if (n > 0) {
    rts_set_result(result, ERR_OK);
    return RTS_SIZE(n);
  }
  rts_set_result(result, n == 0 ? ERR_SOCK_CLOSED : last_error());
  return 0;
}
}  // namespace

// Several errors share one result, for example EACCES reports ERR_SOCK_ADDRINUSE and ECONNRESET
// reports ERR_SOCK_CLOSED, and any errno not in the table gives ERR_FAILED.
RTS_RESULT SysSockResultOfErrno(int error) {
  struct Row {
    int error;
    RTS_RESULT result;
  };
  static constexpr Row table[] = {
      {EBADF, ERR_SOCK_NOTSOCKET},          {ENOTSOCK, ERR_SOCK_NOTSOCKET},
      {EAFNOSUPPORT, ERR_SOCK_AFNOSUPPORT}, {EPROTONOSUPPORT, ERR_SOCK_PROTONOSUPPORT},
      {EPROTOTYPE, ERR_SOCK_PROTONOSUPPORT}, {ESOCKTNOSUPPORT, ERR_SOCK_PROTONOSUPPORT},
      {ENOBUFS, ERR_SOCK_NOBUFS},           {ENOMEM, ERR_SOCK_NOBUFS},
      {EWOULDBLOCK, ERR_SOCK_WOULDBLOCK},   {EAGAIN, ERR_SOCK_WOULDBLOCK},
      {EINPROGRESS, ERR_SOCK_WOULDBLOCK},   {EALREADY, ERR_SOCK_WOULDBLOCK},
      {EACCES, ERR_SOCK_ADDRINUSE},         {EADDRINUSE, ERR_SOCK_ADDRINUSE},
      {EADDRNOTAVAIL, ERR_SOCK_ADDRNOTAVAIL}, {ECONNREFUSED, ERR_SOCK_CONNREFUSED},
      {ETIMEDOUT, ERR_SOCK_TIMEDOUT},       {EHOSTUNREACH, ERR_SOCK_HOSTUNREACH},
      {ENETUNREACH, ERR_SOCK_HOSTUNREACH},  {EISCONN, ERR_SOCK_ISCONN},
      {ENOTCONN, ERR_SOCK_NOTCONN},         {ESHUTDOWN, ERR_SOCK_SHUTDOWN},
      {EMSGSIZE, ERR_SOCK_MSGSIZE},         {ENETDOWN, ERR_SOCK_CLOSED},
      {ECONNABORTED, ERR_SOCK_CLOSED},      {ECONNRESET, ERR_SOCK_CLOSED},
      {EPIPE, ERR_SOCK_CLOSED},
  };
  for (const Row& r : table)
    if (r.error == error) return r.result;
  return ERR_FAILED;
}

// Family, type and protocol go to socket() unchanged, with close-on-exec added so child processes
// do not inherit the descriptor.
RTS_HANDLE SysSockCreate(RTS_I32 family, RTS_I32 type, RTS_I32 protocol, RTS_RESULT* result) {
  int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  rts_set_result(result, fd < 0 ? last_error() : ERR_OK);
  return fd < 0 ? RTS_INVALID_HANDLE : handle_of(fd);
}

RTS_RESULT SysSockClose(RTS_HANDLE socket) {
  int fd = fd_of(socket);
  if (fd < 0) return ERR_PARAMETER;
  return close(fd) == 0 ? ERR_OK : last_error();
}

// Option values arrive as raw bytes of the given length; every non-raw kind reads a 32-bit integer
// from them and needs at least 4 bytes.
RTS_RESULT SysSockSetOption(RTS_HANDLE socket, RTS_I32 level, RTS_I32 option, char* value, RTS_I32 length) {
  int fd = fd_of(socket);
  if (fd < 0 || value == nullptr || length < 0) return ERR_PARAMETER;
  // A 28-byte keepalive value is checked before the table and at any level, and takes the extended
  // path; every other length uses the plain integer row.
  if (option == SOCKET_SO_KEEPALIVE && length == 28) return set_keepalive(fd, value);
  const OptionRow* row = option_row(level, option);
  int rc = -1;
  if (row == nullptr) {
    errno = ENOPROTOOPT;
  } else if (row->kind == ValueKind::Raw) {
    rc = setsockopt(fd, row->systemLevel, row->systemOption, value, socklen_t(length));
  } else if (length >= 4) {
    RTS_I32 v;
    std::memcpy(&v, value, sizeof v);
    if (row->kind == ValueKind::Milliseconds) {
      // Splits milliseconds into seconds and microseconds; for example 1500 gives 1 s and 500000
      // us.
      timeval tv{v / 1000, (v % 1000) * 1000};
      rc = setsockopt(fd, row->systemLevel, row->systemOption, &tv, sizeof tv);
    } else if (row->kind == ValueKind::Linger) {
      // Two 16-bit words: on flag and seconds.
      RTS_UI16 words[2];
      std::memcpy(words, value, sizeof words);
      // Builds the system linger record from the first two 16-bit words of the caller's bytes.
      linger l{words[0], words[1]};
      rc = setsockopt(fd, row->systemLevel, row->systemOption, &l, sizeof l);
    } else {
      int i = v;
      rc = setsockopt(fd, row->systemLevel, row->systemOption, &i, sizeof i);
    }
  } else {
    errno = EINVAL;
  }
  // Every failure is logged and returns ERR_FAILED, not the mapped errno.
  if (rc == 0) return ERR_OK;
  LogAdd(nullptr, sock_cmp_id, LOG_DEBUG, ERR_FAILED, 0, "setsockopt sock %08x Level %d Opt %d Val %08x Len %d err %d",
         unsigned(fd), int(level), int(option), unsigned(reinterpret_cast<std::uintptr_t>(value)), int(length),
         int(last_error()));
  return ERR_FAILED;
}

// On success *length is set to the number of bytes written: 4 for integer, millisecond and linger
// kinds, or what the system answered for raw options.
RTS_RESULT SysSockGetOption(RTS_HANDLE socket, RTS_I32 level, RTS_I32 option, char* value, RTS_I32* length) {
  int fd = fd_of(socket);
  if (fd < 0 || value == nullptr || length == nullptr || *length < 0) return ERR_PARAMETER;
  const OptionRow* row = option_row(level, option);
  if (row == nullptr) return SysSockResultOfErrno(ENOPROTOOPT);
  if (row->kind == ValueKind::Raw) {
    // Raw options take the caller's length as the buffer size and report back the length the
    // system used.
    auto n = socklen_t(*length);
    if (getsockopt(fd, row->systemLevel, row->systemOption, value, &n) != 0) return last_error();
    *length = RTS_I32(n);
    return ERR_OK;
  }
  if (*length < 4) return ERR_PARAMETER;
  RTS_I32 v = 0;
  if (row->kind == ValueKind::Milliseconds) {
    timeval tv{};
    socklen_t n = sizeof tv;
    if (getsockopt(fd, row->systemLevel, row->systemOption, &tv, &n) != 0) return last_error();
    // Joins the system's time value into milliseconds; for example 2 s and 250000 us give 2250.
    v = RTS_I32(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  } else if (row->kind == ValueKind::Linger) {
    linger l{};
    socklen_t n = sizeof l;
    if (getsockopt(fd, row->systemLevel, row->systemOption, &l, &n) != 0) return last_error();
    // Packs the on flag and seconds into two 16-bit words, the same layout SysSockSetOption reads.
    RTS_UI16 words[2] = {RTS_UI16(l.l_onoff), RTS_UI16(l.l_linger)};
    std::memcpy(&v, words, sizeof v);
  } else {
    int i = 0;
    socklen_t n = sizeof i;
    if (getsockopt(fd, row->systemLevel, row->systemOption, &i, &n) != 0) return last_error();
    // A pending socket error comes back as a runtime result, not as an errno number; zero stays
    // zero.
    v = row->systemOption == SO_ERROR && row->systemLevel == SOL_SOCKET && i != 0 ? SysSockResultOfErrno(i) : i;
  }
  std::memcpy(value, &v, sizeof v);
  *length = sizeof v;
  return ERR_OK;
}

// The address length argument is ignored; the address is always handled as IPv4.
RTS_RESULT SysSockBind(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32) {
  int fd = fd_of(socket);
  if (fd < 0 || address == nullptr) return ERR_PARAMETER;
  sockaddr_in s = to_system(*address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) return last_error();
  // Writes the address back through from_system, which zeroes every field other than family, port
  // and address.
  from_system(s, address);
  return ERR_OK;
}

// On a non-blocking socket a connect still in progress reports ERR_SOCK_WOULDBLOCK, through the
// errno table.
RTS_RESULT SysSockConnect(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32) {
  int fd = fd_of(socket);
  if (fd < 0 || address == nullptr) return ERR_PARAMETER;
  sockaddr_in s = to_system(*address);
  return connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0 ? ERR_OK : last_error();
}

RTS_RESULT SysSockListen(RTS_HANDLE socket, RTS_I32 backlog) {
  int fd = fd_of(socket);
  if (fd < 0) return ERR_PARAMETER;
  return listen(fd, backlog) == 0 ? ERR_OK : last_error();
}

// The accepted socket gets close-on-exec. When given, the peer address is filled and *length is
// set to the size of SOCKADDRESS no matter what it held before.
RTS_HANDLE SysSockAccept(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32* length, RTS_RESULT* result) {
  int fd = fd_of(socket);
  if (fd < 0) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  sockaddr_in s{};
  socklen_t n = sizeof s;
  int accepted = accept4(fd, reinterpret_cast<sockaddr*>(&s), &n, SOCK_CLOEXEC);
  if (accepted < 0) {
    rts_set_result(result, last_error());
    return RTS_INVALID_HANDLE;
  }
  if (address) from_system(s, address);
  if (length) *length = sizeof(SOCKADDRESS);
  rts_set_result(result, ERR_OK);
  return handle_of(accepted);
}

namespace {
// Shared body of the peer-name and socket-name queries; get is the system function that fills the
// address.
template <typename F>
RTS_RESULT name_of(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32* length, F get) {
  int fd = fd_of(socket);
  // The caller's buffer must hold a whole SOCKADDRESS, and *length must say so, or the call fails
  // before asking the system.
  if (fd < 0 || address == nullptr || length == nullptr || *length < RTS_I32(sizeof(SOCKADDRESS))) return ERR_PARAMETER;
  sockaddr_in s{};
  socklen_t n = sizeof s;
  if (get(fd, reinterpret_cast<sockaddr*>(&s), &n) != 0) return last_error();
  from_system(s, address);
  *length = sizeof(SOCKADDRESS);
  return ERR_OK;
}
}  // namespace

RTS_RESULT SysSockGetPeerName(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32* length) {
  return name_of(socket, address, length, &getpeername);
}
RTS_RESULT SysSockGetSockName(RTS_HANDLE socket, SOCKADDRESS* address, RTS_I32* length) {
  return name_of(socket, address, length, &getsockname);
}

// The first argument is ignored; every socket in the sets is watched.
RTS_RESULT SysSockSelect(RTS_I32, SOCKET_FD_SET* read, SOCKET_FD_SET* write, SOCKET_FD_SET* error,
                         SOCKET_TIMEVAL* timeout, RTS_I32* ready) {
  if (ready == nullptr) return ERR_PARAMETER;
  *ready = 0;
  // poll instead of select: descriptors above the select limit stay safe.
  struct Member {
    SOCKET_FD_SET* set;
    short events;
  };
  // Read, write and error sets in this order. The second pass below walks fds in the same order,
  // skips the same null sets and uses the same clamped counts, so index k stays aligned with each
  // socket.
  const Member members[] = {{read, POLLIN}, {write, POLLOUT}, {error, POLLPRI}};
  std::vector<pollfd> fds;
  for (const Member& m : members) {
    if (m.set == nullptr) continue;
    for (RTS_UI32 i = 0; i < std::min(m.set->fd_count, SOCKET_FD_SETSIZE); ++i) {
      int fd = fd_of(m.set->fd_array[i]);
      // One invalid handle fails the whole call before any waiting.
      if (fd < 0) return ERR_SOCK_NOTSOCKET;
      fds.push_back({fd, m.events, 0});
    }
  }
  int n = wait_ready(fds, timeout);
  if (n < 0) return last_error();
  // A descriptor the system does not know fails the whole call with ERR_SOCK_NOTSOCKET.
  for (const pollfd& p : fds)
    if (p.revents & POLLNVAL) return ERR_SOCK_NOTSOCKET;
  // Each set keeps only its ready sockets, in order.
  std::size_t k = 0;
  for (const Member& m : members) {
    if (m.set == nullptr) continue;
    RTS_UI32 count = std::min(m.set->fd_count, SOCKET_FD_SETSIZE), kept = 0;
    // Read also counts hang-up and error, write also counts error, and the error set counts only
    // urgent data.
    short wanted = m.events == POLLIN ? POLLIN | POLLHUP | POLLERR : m.events == POLLOUT ? POLLOUT | POLLERR : POLLPRI;
    for (RTS_UI32 i = 0; i < count; ++i, ++k)
      if (fds[k].revents & wanted) m.set->fd_array[kept++] = m.set->fd_array[i];
    m.set->fd_count = kept;
    *ready += RTS_I32(kept);
  }
  // An expired wait with nothing ready reports ERR_SOCK_TIMEDOUT and leaves every set empty.
  return *ready == 0 ? ERR_SOCK_TIMEDOUT : ERR_OK;
}

// Each entry asks for read and/or write readiness in events and gets the answer in ready, which is
// cleared first. A count of 0 with null sockets is allowed and only waits out the timeout.
RTS_RESULT SysSockPoll(SOCKET_POLL* sockets, RTS_UI32 count, SOCKET_TIMEVAL* timeout, RTS_I32* ready) {
  if (ready == nullptr || (sockets == nullptr && count != 0)) return ERR_PARAMETER;
  *ready = 0;
  std::vector<pollfd> fds(count);
  for (RTS_UI32 i = 0; i < count; ++i) {
    int fd = fd_of(sockets[i].socket);
    if (fd < 0) return ERR_SOCK_NOTSOCKET;
    short events = 0;
    if (sockets[i].events & SOCKET_POLL_READ) events |= POLLIN;
    if (sockets[i].events & SOCKET_POLL_WRITE) events |= POLLOUT;
    fds[i] = {fd, events, 0};
    sockets[i].ready = 0;
  }
  // Only a negative count means failure; a timeout is detected from the ready flags below.
  if (wait_ready(fds, timeout) < 0) return last_error();
  for (RTS_UI32 i = 0; i < count; ++i) {
    const short r = fds[i].revents;
    if (r & POLLNVAL) return ERR_SOCK_NOTSOCKET;
    // A hang-up or an error is ready for reading (the read tells which) and for writing.
    if ((sockets[i].events & SOCKET_POLL_READ) && (r & (POLLIN | POLLHUP | POLLERR))) sockets[i].ready |= SOCKET_POLL_READ;
    if ((sockets[i].events & SOCKET_POLL_WRITE) && (r & (POLLOUT | POLLERR))) sockets[i].ready |= SOCKET_POLL_WRITE;
    if (sockets[i].ready) ++*ready;
  }
  // Answers ERR_SOCK_TIMEDOUT when no entry became ready.
  return *ready == 0 ? ERR_SOCK_TIMEDOUT : ERR_OK;
}

// how is passed to the system unchanged.
RTS_RESULT SysSockShutdown(RTS_HANDLE socket, RTS_I32 how) {
  int fd = fd_of(socket);
  if (fd < 0) return ERR_PARAMETER;
  return shutdown(fd, how) == 0 ? ERR_OK : last_error();
}

// Only two requests are handled: FIONREAD writes the byte count waiting to be read, and FIONBIO
// sets or clears non-blocking mode by whether *argument is nonzero. Every other request answers
// ERR_FAILED.
RTS_RESULT SysSockIoctl(RTS_HANDLE socket, RTS_I32 request, RTS_I32* argument) {
  int fd = fd_of(socket);
  if (fd < 0 || argument == nullptr) return ERR_PARAMETER;
  if (request == SOCKET_FIONREAD) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) return last_error();
    *argument = waiting;
    return ERR_OK;
  }
  if (request == SOCKET_FIONBIO) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return last_error();
    // Keeps the other status flags and changes only O_NONBLOCK.
    flags = *argument ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return fcntl(fd, F_SETFL, flags) == 0 ? ERR_OK : last_error();
  }
  return ERR_FAILED;
}

// A size of 0 is rejected, so a result of 0 bytes always comes with a failure result, including
// ERR_SOCK_CLOSED for a closed peer.
RTS_SIZE SysSockRecv(RTS_HANDLE socket, char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result) {
  int fd = fd_of(socket);
  if (fd < 0 || buffer == nullptr || size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  return moved(recv(fd, buffer, size, flags), result);
}

RTS_SIZE SysSockSend(RTS_HANDLE socket, const char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result) {
  int fd = fd_of(socket);
  if (fd < 0 || buffer == nullptr || size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  // A peer that went away answers a result, never a signal that ends the process.
  return moved(send(fd, buffer, size, flags | MSG_NOSIGNAL), result);
}

// The address length argument is ignored, and the sender address is written only when at least one
// byte arrived.
RTS_SIZE SysSockRecvFrom(RTS_HANDLE socket, char* buffer, RTS_SIZE size, RTS_I32 flags, SOCKADDRESS* from,
                         RTS_I32, RTS_RESULT* result) {
  int fd = fd_of(socket);
  if (fd < 0 || buffer == nullptr || size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  sockaddr_in s{};
  socklen_t n = sizeof s;
  RTS_SIZE got = moved(recvfrom(fd, buffer, size, flags, reinterpret_cast<sockaddr*>(&s), &n), result);
  if (got > 0 && from) from_system(s, from);
  return got;
}

// The destination is required and always converted as IPv4; the length argument is ignored.
RTS_SIZE SysSockSendTo(RTS_HANDLE socket, const char* buffer, RTS_SIZE size, RTS_I32 flags, SOCKADDRESS* to,
                       RTS_I32, RTS_RESULT* result) {
  int fd = fd_of(socket);
  if (fd < 0 || buffer == nullptr || size == 0 || to == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  sockaddr_in s = to_system(*to);
  return moved(sendto(fd, buffer, size, flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&s), sizeof s), result);
}

// The last byte is forced to zero, so the text is terminated even when the name fills the buffer.
RTS_RESULT SysSockGetHostName(char* buffer, RTS_I32 size) {
  if (buffer == nullptr || size <= 0) return ERR_PARAMETER;
  if (gethostname(buffer, RTS_SIZE(size)) != 0) return last_error();
  buffer[size - 1] = 0;
  return ERR_OK;
}

// The returned entry points into thread-local storage, so it stays valid only until the next call
// from the same thread. Only IPv4 answers succeed; anything else clears *host and returns
// ERR_FAILED.
RTS_RESULT SysSockGetHostByName(const char* name, SOCK_HOSTENT* host) {
  if (name == nullptr || host == nullptr) return ERR_PARAMETER;
  // The storage of the calling thread, as the entry promises.
  thread_local hostent entry;
  thread_local char storage[8192];
  hostent* found = nullptr;
  int error = 0;
  if (gethostbyname_r(name, &entry, storage, sizeof storage, &found, &error) != 0 || found == nullptr ||
      found->h_addrtype != AF_INET) {
    *host = {};
    return ERR_FAILED;
  }
  std::vector<RTS_UI32> addresses;
  for (char** a = found->h_addr_list; *a; ++a) {
    RTS_UI32 v;
    std::memcpy(&v, *a, sizeof v);
    addresses.push_back(ntohl(v));
  }
  std::sort(addresses.begin(), addresses.end());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    RTS_UI32 v = htonl(addresses[i]);
    std::memcpy(found->h_addr_list[i], &v, sizeof v);
  }
  *host = {found->h_name, found->h_aliases, RTS_UI16(SOCKET_AF_INET), RTS_UI16(found->h_length), found->h_addr_list};
  return ERR_OK;
}

// Parses dotted text into a network-order address. Null, empty or unparsable text stores
// 0xFFFFFFFF and returns ERR_FAILED, so a caller must check the result rather than the value.
RTS_RESULT SysSockInetAddr(const char* text, RTS_UI32* address) {
  if (address == nullptr) return ERR_PARAMETER;
  in_addr a{};
  if (text == nullptr || text[0] == 0 || inet_aton(text, &a) == 0) {
    *address = 0xFFFFFFFFu;
    return ERR_FAILED;
  }
  *address = a.s_addr;
  return ERR_OK;
}

// Reads the address in network order and copies its dotted text into the caller's buffer, bounded
// by size.
RTS_RESULT SysSockInetNtoa(const RTS_UI32* address, char* buffer, RTS_I32 size) {
  if (address == nullptr || buffer == nullptr || size <= 0) return ERR_PARAMETER;
  char text[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = *address;
  if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) return ERR_FAILED;
  CMUtlSafeStrCpy(buffer, RTS_SIZE(size), text);
  return ERR_OK;
}

RTS_UI16 SysSockHtons(RTS_UI16 value) { return htons(value); }
RTS_UI32 SysSockHtonl(RTS_UI32 value) { return htonl(value); }
RTS_UI16 SysSockNtohs(RTS_UI16 value) { return ntohs(value); }
RTS_UI32 SysSockNtohl(RTS_UI32 value) { return ntohl(value); }

// Only the count is reset; the old entries are left in the array.
RTS_RESULT SysSockFdZero(SOCKET_FD_SET* set) {
  if (set == nullptr) return ERR_PARAMETER;
  set->fd_count = 0;
  return ERR_OK;
}

// Appends even when the socket is already in the set, and a full set answers ERR_FAILED.
RTS_RESULT SysSockFdInit(RTS_HANDLE socket, SOCKET_FD_SET* set) {
  if (rts_invalid(socket) || set == nullptr) return ERR_PARAMETER;
  if (set->fd_count >= SOCKET_FD_SETSIZE) return ERR_FAILED;
  set->fd_array[set->fd_count++] = socket;
  return ERR_OK;
}

// Answers 1 when the socket is among the set's first fd_count entries (clamped to the set size)
// and 0 otherwise, including for bad arguments.
RTS_I32 SysSockFdIsset(RTS_HANDLE socket, SOCKET_FD_SET* set) {
  if (rts_invalid(socket) || set == nullptr) return 0;
  for (RTS_UI32 i = 0; i < std::min(set->fd_count, SOCKET_FD_SETSIZE); ++i)
    if (set->fd_array[i] == socket) return 1;
  return 0;
}

// The handle already is the descriptor, so it is returned unchanged.
RTS_HANDLE SysSockGetOSHandle(RTS_HANDLE socket) { return socket; }

// Broadcast is switched on. Port 0 leaves the socket unbound, any other port must lie in 1 to
// 65535 and is bound on all interfaces, and any failing step closes the socket and answers
// ERR_FAILED.
RTS_HANDLE SysSockCreateUdp(RTS_HANDLE, RTS_I32 port, RTS_RESULT* result) {
  RTS_HANDLE s = SysSockCreate(SOCKET_AF_INET, SOCKET_DGRAM, SOCKET_IPPROTO_UDP, nullptr);
  RTS_I32 on = 1;
  bool ok = !rts_invalid(s) &&
            SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_BROADCAST, reinterpret_cast<char*>(&on), sizeof on) == ERR_OK;
  if (ok && port != 0) {
    SOCKADDRESS any{RTS_UI16(SOCKET_AF_INET), htons(RTS_UI16(port)), htonl(INADDR_ANY), {}};
    ok = port > 0 && port <= 0xFFFF && SysSockBind(s, &any, sizeof any) == ERR_OK;
  }
  if (!ok) {
    if (!rts_invalid(s)) SysSockClose(s);
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  rts_set_result(result, ERR_OK);
  return s;
}

// The close result is dropped, so this always answers ERR_OK.
RTS_RESULT SysSockCloseUdp(RTS_HANDLE socket) {
  SysSockClose(socket);
  return ERR_OK;
}

// address is dotted text and port is in host order; both are converted to network order for
// SysSockSendTo.
RTS_SIZE SysSockSendToUdp(RTS_HANDLE socket, RTS_I32 port, const char* address, const char* data, RTS_I32 length,
                          RTS_RESULT* result) {
  RTS_UI32 ip = 0;
  if (address == nullptr || length <= 0 || SysSockInetAddr(address, &ip) != ERR_OK) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  SOCKADDRESS to{RTS_UI16(SOCKET_AF_INET), htons(RTS_UI16(port)), ip, {}};
  return SysSockSendTo(socket, data, RTS_SIZE(length), 0, &to, sizeof to, result);
}

// On success the peer record gets the sender address in network order, its dotted text and the
// port in host order. ulRecvBytes is written on failure too, as 0, and the other fields are then
// left as they were.
RTS_SIZE SysSockRecvFromUdp(RTS_HANDLE socket, char* buffer, RTS_I32 size, SOCK_UDP_PACKET_INFO* peer,
                            RTS_RESULT* result) {
  if (peer == nullptr || size <= 0) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  SOCKADDRESS from{};
  RTS_RESULT r = ERR_OK;
  RTS_SIZE got = SysSockRecvFrom(socket, buffer, RTS_SIZE(size), 0, &from, sizeof from, &r);
  peer->ulRecvBytes = RTS_UI32(got);
  rts_set_result(result, r);
  if (r != ERR_OK) return 0;
  peer->ulSenderAddress = from.sin_addr;
  SysSockInetNtoa(&from.sin_addr, peer->szSenderAddress, sizeof peer->szSenderAddress);
  peer->usSenderPort = ntohs(from.sin_port);
  return got;
}

// A timeout of 0 skips the wait, -1 waits without limit, and any other value is split as
// milliseconds; for example 1500 gives 1 s and 500000 us. A wait that ends with nothing to read
// returns 0 with ERR_SOCK_TIMEDOUT.
RTS_SIZE SysSockGetRecvSizeUdp(RTS_HANDLE socket, RTS_I32 timeoutMs, RTS_RESULT* result) {
  int fd = fd_of(socket);
  if (fd < 0) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  if (timeoutMs != 0) {
    SOCKET_TIMEVAL tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    SOCKET_FD_SET set{1, {socket}};
    RTS_I32 ready = 0;
    RTS_RESULT r = SysSockSelect(1, &set, nullptr, nullptr, timeoutMs == -1 ? nullptr : &tv, &ready);
    if (r != ERR_OK) {
      rts_set_result(result, r);
      return 0;
    }
  }
  RTS_I32 waiting = 0;
  // Reports the bytes the system has waiting on the socket.
  RTS_RESULT r = SysSockIoctl(socket, SOCKET_FIONREAD, &waiting);
  rts_set_result(result, r);
  return r == ERR_OK ? RTS_SIZE(waiting) : 0;
}

// Setting the address or subnet mask this way is not supported and always answers
// ERR_NOTIMPLEMENTED.
RTS_RESULT SysSockSetIPAddress(char*, char*) { return ERR_NOTIMPLEMENTED; }
RTS_RESULT SysSockSetSubnetMask(char*, char*) { return ERR_NOTIMPLEMENTED; }

namespace {
// The IEC peer record goes through a copy whose text is cut to its 32 characters.
RTS_SIZE recvfromudp_iec(RTS_HANDLE socket, char* buffer, RTS_I32 size, SOCK_UDP_PACKET_INFO* peer, RTS_RESULT* result) {
  // A null peer is passed on, and SysSockRecvFromUdp answers it with ERR_PARAMETER.
  if (peer == nullptr) return SysSockRecvFromUdp(socket, buffer, size, nullptr, result);
  // Receives into a zeroed local record and forces its last text byte to zero before copying the
  // whole record to the caller.
  SOCK_UDP_PACKET_INFO copy{};
  RTS_SIZE got = SysSockRecvFromUdp(socket, buffer, size, &copy, result);
  copy.szSenderAddress[sizeof copy.szSenderAddress - 1] = 0;
  *peer = copy;
  return got;
}

// Version numbers given to the exports below: the syssock2 entries use V2 and all others use the
// runtime version.
constexpr RTS_UI32 SOCK_V = RTS_VERSION, V2 = 0x03050A00;
// Name-to-function list for IEC callers, ending in RTS_END_EXPORTS. syssockrecvfromudp goes
// through the wrapper above, while syssockrecvfromudp2 calls SysSockRecvFromUdp directly.
const CMP_EXT_FUNCTION_REF sock_iec_exports[] = {
    RTS_IEC_EXPORT("syssockaccept", SysSockAccept, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockbind", SysSockBind, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockclose", SysSockClose, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockcloseudp", SysSockCloseUdp, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockconnect", SysSockConnect, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockcreate", SysSockCreate, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockcreateudp", SysSockCreateUdp, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockfdinit", SysSockFdInit, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockfdisset", SysSockFdIsset, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockfdzero", SysSockFdZero, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgethostbyname", SysSockGetHostByName, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgethostname", SysSockGetHostName, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgetoption", SysSockGetOption, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgetoshandle", SysSockGetOSHandle, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgetpeername", SysSockGetPeerName, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgetrecvsizeudp", SysSockGetRecvSizeUdp, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgetsockname", SysSockGetSockName, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockhtonl", SysSockHtonl, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockhtons", SysSockHtons, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockinetaddr", SysSockInetAddr, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockinetntoa", SysSockInetNtoa, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockioctl", SysSockIoctl, 0, SOCK_V),
    RTS_IEC_EXPORT("syssocklisten", SysSockListen, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockntohl", SysSockNtohl, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockntohs", SysSockNtohs, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockrecv", SysSockRecv, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockrecvfrom", SysSockRecvFrom, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockrecvfromudp", recvfromudp_iec, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockrecvfromudp2", SysSockRecvFromUdp, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockselect", SysSockSelect, 0, SOCK_V),
    RTS_IEC_EXPORT("syssocksend", SysSockSend, 0, SOCK_V),
    RTS_IEC_EXPORT("syssocksendto", SysSockSendTo, 0, SOCK_V),
    RTS_IEC_EXPORT("syssocksendtoudp", SysSockSendToUdp, 0, SOCK_V),
    RTS_IEC_EXPORT("syssocksetipaddress", SysSockSetIPAddress, 0, SOCK_V),
    RTS_IEC_EXPORT("syssocksetoption", SysSockSetOption, 0, SOCK_V),
    RTS_IEC_EXPORT("syssocksetsubnetmask", SysSockSetSubnetMask, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockshutdown", SysSockShutdown, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgetfirstadapterinfo", SysSockGetFirstAdapterInfoIec, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgetnextadapterinfo", SysSockGetNextAdapterInfoIec, 0, SOCK_V),
    RTS_IEC_EXPORT("syssocksetipaddressandnetmask", SysSockSetIpAddressAndNetMask, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockgetsubnetmask", SysSockGetSubnetMask, 0, SOCK_V),
    RTS_IEC_EXPORT("syssockping", SysSockPing, 0, SOCK_V),
    RTS_IEC_EXPORT("syssock2accept", syssock2accept, 0, V2),
    RTS_IEC_EXPORT("syssock2bind", syssock2bind, 0, V2),
    RTS_IEC_EXPORT("syssock2close", syssock2close, 0, V2),
    RTS_IEC_EXPORT("syssock2connect", syssock2connect, 0, V2),
    RTS_IEC_EXPORT("syssock2create", syssock2create, 0, V2),
    RTS_IEC_EXPORT("syssock2fdinit", syssock2fdinit, 0, V2),
    RTS_IEC_EXPORT("syssock2fdisset", syssock2fdisset, 0, V2),
    RTS_IEC_EXPORT("syssock2getoption", syssock2getoption, 0, V2),
    RTS_IEC_EXPORT("syssock2getpeername", syssock2getpeername, 0, V2),
    RTS_IEC_EXPORT("syssock2getsockname", syssock2getsockname, 0, V2),
    RTS_IEC_EXPORT("syssock2ioctl", syssock2ioctl, 0, V2),
    RTS_IEC_EXPORT("syssock2listen", syssock2listen, 0, V2),
    RTS_IEC_EXPORT("syssock2recv", syssock2recv, 0, V2),
    RTS_IEC_EXPORT("syssock2recvfrom", syssock2recvfrom, 0, V2),
    RTS_IEC_EXPORT("syssock2select", syssock2select, 0, V2),
    RTS_IEC_EXPORT("syssock2send", syssock2send, 0, V2),
    RTS_IEC_EXPORT("syssock2sendto", syssock2sendto, 0, V2),
    RTS_IEC_EXPORT("syssock2setoption", syssock2setoption, 0, V2),
    RTS_IEC_EXPORT("syssock2shutdown", syssock2shutdown, 0, V2),
    RTS_END_EXPORTS,
};
// The same functions for C callers, without the wrapper and the syssock2 entries, also ending in
// RTS_END_EXPORTS.
const CMP_EXT_FUNCTION_REF sock_c_exports[] = {
    RTS_C_EXPORT(SysSockCreate), RTS_C_EXPORT(SysSockClose), RTS_C_EXPORT(SysSockSetOption),
    RTS_C_EXPORT(SysSockGetOption), RTS_C_EXPORT(SysSockBind), RTS_C_EXPORT(SysSockConnect),
    RTS_C_EXPORT(SysSockListen), RTS_C_EXPORT(SysSockAccept), RTS_C_EXPORT(SysSockGetPeerName),
    RTS_C_EXPORT(SysSockGetSockName), RTS_C_EXPORT(SysSockSelect), RTS_C_EXPORT(SysSockShutdown),
    RTS_C_EXPORT(SysSockIoctl), RTS_C_EXPORT(SysSockRecv), RTS_C_EXPORT(SysSockSend),
    RTS_C_EXPORT(SysSockRecvFrom), RTS_C_EXPORT(SysSockSendTo), RTS_C_EXPORT(SysSockGetHostName),
    RTS_C_EXPORT(SysSockGetHostByName), RTS_C_EXPORT(SysSockInetAddr), RTS_C_EXPORT(SysSockInetNtoa),
    RTS_C_EXPORT(SysSockHtons), RTS_C_EXPORT(SysSockHtonl), RTS_C_EXPORT(SysSockNtohs),
    RTS_C_EXPORT(SysSockNtohl), RTS_C_EXPORT(SysSockFdZero), RTS_C_EXPORT(SysSockFdInit),
    RTS_C_EXPORT(SysSockFdIsset), RTS_C_EXPORT(SysSockGetOSHandle), RTS_C_EXPORT(SysSockCreateUdp),
    RTS_C_EXPORT(SysSockCloseUdp), RTS_C_EXPORT(SysSockSendToUdp), RTS_C_EXPORT(SysSockRecvFromUdp),
    RTS_C_EXPORT(SysSockGetRecvSizeUdp), RTS_C_EXPORT(SysSockSetIPAddress), RTS_C_EXPORT(SysSockSetSubnetMask),
    RTS_C_EXPORT(SysSockGetFirstAdapterInfo), RTS_C_EXPORT(SysSockGetNextAdapterInfo),
    RTS_C_EXPORT(SysSockSetIpAddressAndNetMask), RTS_C_EXPORT(SysSockGetSubnetMask), RTS_C_EXPORT(SysSockPing),
    RTS_END_EXPORTS,
};
// Forwards every hook number to the adapter code and ignores both parameters.
RTS_RESULT sock_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) { return SysSockAdapterHook(h); }
// Class ids offered by the component, ending in 0.
const RTS_UI32 sock_classes[] = {CLASSID_SysSocket, 0};
// Joins the name, id, version, both export tables, the hook and the instance create and delete
// functions into the description that the entry point registers.
ComponentDescription sock_description{"SysSocket", sock_cmp_id, RTS_VERSION, sock_iec_exports, sock_c_exports, &sock_hook,
                                 &sys_socket_create_instance, &sys_socket_delete_instance, nullptr, sock_classes};
}  // namespace

// Hands the init structure to the component template built on sock_description and returns its
// result.
RTS_RESULT SysSocket__Entry(CMInitStruct* init) { return RtsComponent<sock_description>::Entry(init); }
