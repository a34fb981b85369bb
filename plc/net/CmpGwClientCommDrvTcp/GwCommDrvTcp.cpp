/*
 * Carries gateway connections over TCP. BeginConnect takes a host and a port parameter and gives
 * name resolution to a short-lived task. On each communication cycle, connect_poll drives every
 * resolved entry through a non-blocking connect and signals its record, and EndConnect waits for
 * that signal and hands out the socket. A signalling task accepts one loopback connection that
 * begins with a 16-byte identification. It polls that connection together with every socket
 * waiting to read or write and reports readiness to the client. Other threads put sockets on the
 * wait or close lists under the semaphore and wake the task with one byte; the task carries out
 * the scheduled closes.
 */
#include "plc/net/CmpGwClientCommDrvTcp/GwCommDrvTcp.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "plc/net/NetComponents/NetTaskException.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/component.h"

namespace {
// At most five name resolutions run at once; a further BeginConnect gets the no-buffer result.
constexpr int MAX_RESOLVE_TASKS = 5;
// Shared by the two ends of this process's signalling connection.
constexpr RTS_UI8 IDENTIFICATION[16] = {0x47, 0x57, 0x54, 0x63, 0x70, 0x53, 0x69, 0x67,
                                        0x9E, 0x13, 0x5A, 0xC2, 0x71, 0x0D, 0xB4, 0x38};
constexpr RTS_UI8 GTCP_DRIVER_ID[16] = {0x6C, 0x1F, 0x3A, 0x20, 0xD4, 0x51, 0x4E, 0x0B,
                                   0x93, 0x2E, 0x77, 0x15, 0xA8, 0x04, 0xC6, 0x59};
constexpr RTS_RESULT GTCP_ERR_NOBUFFER_ = 11;

// One BeginConnect until its EndConnect. The address and port are kept in network order, ready for
// the connect.
struct Pending {
  RTS_HANDLE socket = RTS_INVALID_HANDLE;
  RTS_UI32 address = 0;
  RTS_UI16 port = 0;  // network order
  int state = 0;      // 0 resolving, 1 ready to connect, 2 connecting, 3 done
  RTS_HANDLE task = RTS_INVALID_HANDLE;
  RTS_RESULT result = ERR_FAILED;
  GWClientAsyncInfo record{};
};

// finished is written by the resolve task outside the semaphore and read by connect_poll, hence
// atomic.
struct ResolveTask {
  bool used = false;
  RTS_HANDLE task = RTS_INVALID_HANDLE;
  std::string host;
  RTS_UI16 port = 0;
  RTS_UI32 id = 0;
  std::atomic<bool> finished{false};
};

// Only the signalling task replaces readWait and writeWait; others add to them through readAdd and
// writeAdd. toClose holds sockets the task will close, and open holds the sockets send and receive
// accept.
struct GtcpState {
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  RTS_HANDLE signalTask = RTS_INVALID_HANDLE;
  RTS_HANDLE signalSend = RTS_INVALID_HANDLE;
  RTS_HANDLE signalListen = RTS_INVALID_HANDLE;
  ResolveTask tasks[MAX_RESOLVE_TASKS];
  bool tasksAvailable = false;
  bool dispatching = false;
  RTS_UI32 driverIndex = 0;
  RTS_UI16 defaultPort = GW_TCP_DEFAULT_PORT;
  std::vector<RTS_HANDLE> readWait, writeWait, readAdd, writeAdd, toClose, open;
  Pending pending[GW_TCP_MAX_PENDING];
  // The used entries of pending are the first pendingCount ones.
  int pendingCount = 0;
  RTS_UI32 nextConnectId = 1;
} gtcp_st;

struct GtcpLock {
  GtcpLock() { SysSemEnter(gtcp_st.sem); }
  ~GtcpLock() { SysSemLeave(gtcp_st.sem); }
};

void gtcp_log(RTS_UI32 cls, RTS_RESULT r, const char* text) {
  LogAdd(nullptr, CMPID_CmpGwClientCommDrvTcp, cls, r, 0, "%s", text);
}

bool contains(const std::vector<RTS_HANDLE>& v, RTS_HANDLE s) { return std::find(v.begin(), v.end(), s) != v.end(); }
void erase(std::vector<RTS_HANDLE>& v, RTS_HANDLE s) { v.erase(std::remove(v.begin(), v.end(), s), v.end()); }

// Only wakes the poll; the byte's value is discarded unread.
void signal(char command) {
  RTS_RESULT r;
  SysSockSend(gtcp_st.signalSend, &command, 1, 0, &r);
}

// Puts a socket on the read or write wait (under the semaphore).
void wait_for(RTS_HANDLE s, bool write) {
  if (rts_invalid(gtcp_st.signalSend)) return;
  auto& additions = write ? gtcp_st.writeAdd : gtcp_st.readAdd;
  // While the signalling task dispatches, its merge step picks the addition up, so no wake-up byte
  // is needed.
  if (gtcp_st.dispatching) {
    if (!contains(additions, s)) additions.push_back(s);
    return;
  }
  // A socket already watched needs nothing. Otherwise the addition is queued and the task woken so
  // its next poll includes the socket.
  if (contains(write ? gtcp_st.writeWait : gtcp_st.readWait, s)) return;
  if (!contains(additions, s)) additions.push_back(s);
  signal(write ? 'w' : 'r');
}

void schedule_close(RTS_HANDLE s) {
  if (!contains(gtcp_st.toClose, s)) gtcp_st.toClose.push_back(s);
  if (!rts_invalid(gtcp_st.signalSend)) signal('d');
}

// Results that mean the socket is unusable; they schedule its close instead of failing only this
// call.
bool gone(RTS_RESULT r) {
  return r == ERR_SOCK_NOTSOCKET || r == ERR_SOCK_NOTCONN || r == ERR_SOCK_SHUTDOWN || r == ERR_SOCK_CLOSED;
}

RTS_RESULT gtcp_drv_send(RTS_HANDLE s, const RTS_UI8* data, RTS_UI32 count, RTS_UI32* written) {
  if (written == nullptr || (data == nullptr && count > 0)) return ERR_PARAMETER;
  *written = 0;
  GtcpLock lock;
  // A socket scheduled for closing already counts as closed.
  if (!contains(gtcp_st.open, s) || contains(gtcp_st.toClose, s)) return ERR_GW_TCP_NOT_OPEN;
  if (count == 0) return ERR_OK;
  RTS_RESULT r = ERR_OK;
  RTS_SIZE n = SysSockSend(s, reinterpret_cast<const char*>(data), count, 0, &r);
  if (r == ERR_OK) {
    *written = RTS_UI32(n);
    // A short send leaves the rest to the caller, and the socket is watched so a writable report
    // follows.
    if (n < count) wait_for(s, true);
    return ERR_OK;
  }
  // Would-block is success with nothing written, once the write wait is set.
  if (r == ERR_SOCK_WOULDBLOCK) {
    wait_for(s, true);
    return ERR_OK;
  }
  if (gone(r)) {
    schedule_close(s);
    return ERR_GW_TCP_NOT_OPEN;
  }
  return ERR_FAILED;
}

RTS_RESULT gtcp_drv_receive(RTS_HANDLE s, GWReceiveBuffer* b, RTS_UI32 wanted) {
  if (b == nullptr || (b->buffer == nullptr && wanted > 0)) return ERR_PARAMETER;
  b->received = 0;
  GtcpLock lock;
  if (!contains(gtcp_st.open, s) || contains(gtcp_st.toClose, s)) return ERR_GW_TCP_NOT_OPEN;
  if (wanted == 0) return ERR_OK;
  RTS_RESULT r = ERR_OK;
  RTS_SIZE n = SysSockRecv(s, reinterpret_cast<char*>(b->buffer), wanted, 0, &r);
  if (r == ERR_OK) {
    b->received = RTS_UI32(n);
    if (n < wanted) wait_for(s, false);
    return ERR_OK;
  }
  // Unlike send, nothing to read gives ERR_PENDING.
  if (r == ERR_SOCK_WOULDBLOCK) {
    wait_for(s, false);
    return ERR_PENDING;
  }
  if (gone(r)) {
    schedule_close(s);
    return ERR_GW_TCP_NOT_OPEN;
  }
  return ERR_FAILED;
}

// Only this driver's sockets are closed, and only later, by the signalling task.
RTS_RESULT gtcp_drv_close(RTS_HANDLE s) {
  GtcpLock lock;
  if (contains(gtcp_st.open, s)) schedule_close(s);
  return ERR_OK;
}

int find_pending(RTS_UI32 id) {
  for (int i = 0; i < gtcp_st.pendingCount; ++i)
    if (gtcp_st.pending[i].record.requestId == id) return i;
  return -1;
}

// Moves the last entry into the hole, so entry order is not kept and an index found earlier may no
// longer be valid.
void remove_pending(int i) { gtcp_st.pending[i] = gtcp_st.pending[--gtcp_st.pendingCount]; }

void gtcp_signal_record(GWClientAsyncInfo record) {
  SysEventSet(record.event);
  if (record.callback) record.callback(&record);
}

// Logged only: the failed task stays suspended until the driver stops it.
RTS_RESULT gtcp_exception_handler(RTS_HANDLE task, RTS_UI32 exception, RegContext context) {
  return NetTaskException({CMPID_CmpGwClientCommDrvTcp, false, nullptr}, task, exception, context);
}

// The name resolution of one pending connect, on a task of its own.
void resolve_body(SYS_TASK_PARAM* p) {
  auto* t = static_cast<ResolveTask*>(p->pParam);
  SysTaskEnter(p->hTask);
  RTS_UI32 address = 0;
  RTS_RESULT r = ERR_OK;
  std::string lower = t->host;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower == "localhost") {
    address = SysSockHtonl(0x7F000001);
  } else if (SysSockInetAddr(t->host.c_str(), &address) != ERR_OK) {
    SOCK_HOSTENT host{};
    r = SysSockGetHostByName(t->host.c_str(), &host);
    if (r == ERR_OK && host.h_addr_list && host.h_addr_list[0]) std::memcpy(&address, host.h_addr_list[0], 4);
    else if (r == ERR_OK) r = ERR_SOCK_HOSTNOTFOUND;
  }
  GWClientAsyncInfo record{};
  bool tell = false;
  {
    GtcpLock lock;
    int i = find_pending(t->id);
    // The entry stays until EndConnect has seen the signal, so it is expected to be found.
    if (i < 0) {
      gtcp_log(LOG_ERROR, ERR_FAILED, "GWClientCommDrv (ASSERTION): Request not found in BeginConnect");
    } else if (r != ERR_OK) {
      gtcp_st.pending[i].state = 3;
      gtcp_st.pending[i].result = r;
      record = gtcp_st.pending[i].record;
      tell = true;
    } else {
      gtcp_st.pending[i].address = address;
      gtcp_st.pending[i].port = SysSockHtons(t->port);
      // State 1 leaves the connect to connect_poll on the communication cycle.
      gtcp_st.pending[i].state = 1;
    }
  }
  if (tell) gtcp_signal_record(record);
  // Set last, so connect_poll ends the task only after it has done everything.
  t->finished = true;
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

RTS_RESULT gtcp_drv_end_connect(GWClientAsyncInfo* record, RTS_HANDLE* socket);

// Without a record the call becomes synchronous: it begins with a record of its own and waits in
// EndConnect.
RTS_RESULT gtcp_drv_begin_connect(GWConnectionParameters* params, RTS_HANDLE* socket, GWClientAsyncInfo* record) {
  if (record == nullptr) {
    GWClientAsyncInfo own{};
    RTS_RESULT r = gtcp_drv_begin_connect(params, socket, &own);
    return r == ERR_PENDING ? gtcp_drv_end_connect(&own, socket) : r;
  }
  // Exactly two parameters of different types: id 0 as text is the host, read up to 256
  // characters, and id 1 as UI16 is the port. Anything else fails.
  if (params == nullptr || params->count != 2 || params->parameters == nullptr) return ERR_PARAMETER;
  const GWConnectionParameter* p = params->parameters;
  if (p[0].type == p[1].type) return ERR_PARAMETER;
  std::string host;
  RTS_UI16 port = 0;
  bool haveHost = false, havePort = false;
  for (int i = 0; i < 2; ++i) {
    if (p[i].value == nullptr) return ERR_PARAMETER;
    if (p[i].id == 0 && p[i].type == GW_PARAM_TEXT) {
      host.assign(static_cast<const char*>(p[i].value), strnlen(static_cast<const char*>(p[i].value), 256));
      haveHost = true;
    } else if (p[i].id == 1 && p[i].type == GW_PARAM_UI16) {
      std::memcpy(&port, p[i].value, 2);
      havePort = true;
    } else {
      return ERR_PARAMETER;
    }
  }
  if (!haveHost || !havePort) return ERR_PARAMETER;
  GtcpLock lock;
  if (gtcp_st.pendingCount >= GW_TCP_MAX_PENDING) return GTCP_ERR_NOBUFFER_;
  ResolveTask* t = nullptr;
  for (ResolveTask& candidate : gtcp_st.tasks)
    if (!candidate.used) {
      t = &candidate;
      break;
    }
  // No resolve task may be started before CH_INIT_TASKS or after CH_EXIT3.
  if (!gtcp_st.tasksAvailable || t == nullptr) return GTCP_ERR_NOBUFFER_;
  // Ids count up from 1; the entry is found again by this id.
  record->requestId = gtcp_st.nextConnectId++;
  record->event = SysEventCreate(nullptr, nullptr);
  Pending& e = gtcp_st.pending[gtcp_st.pendingCount++];
  e = Pending{};
  e.record = *record;
  t->used = true;
  t->finished = false;
  t->host = host;
  t->port = port;
  t->id = record->requestId;
  RTS_RESULT r = ERR_OK;
  t->task = SysTaskCreate2("GwClientCommDrvTcp_BeginConnect", "Communication", &resolve_body, t, 128, 0, 0,
                           &gtcp_exception_handler, &r);
  // If the task cannot be created or started, this call undoes everything it set up; the new entry
  // is the last one, so removing it moves nothing.
  if (r != ERR_OK || rts_invalid(t->task) || SysTaskResume(t->task) != ERR_OK) {
    if (!rts_invalid(t->task)) SysTaskExit(t->task, 200);
    t->used = false;
    SysEventDelete(record->event);
    remove_pending(gtcp_st.pendingCount - 1);
    return GTCP_ERR_NOBUFFER_;
  }
  e.task = t->task;
  return ERR_PENDING;
}

RTS_RESULT gtcp_drv_end_connect(GWClientAsyncInfo* record, RTS_HANDLE* socket) {
  if (record == nullptr) return ERR_PARAMETER;
  RTS_HANDLE event;
  {
    GtcpLock lock;
    int i = find_pending(record->requestId);
    if (i < 0) return ERR_PARAMETER;
    event = gtcp_st.pending[i].record.event;
  }
  // Waited for even when done: the event is deleted only after its setter has left it.
  SysEventWait(event, 0xFFFFFFFFu);
  GtcpLock lock;
  // Searched again, because remove_pending may have moved the entry while this call waited.
  int i = find_pending(record->requestId);
  if (i < 0) return ERR_PARAMETER;
  Pending& e = gtcp_st.pending[i];
  SysEventDelete(e.record.event);
  RTS_RESULT r = e.result;
  // A failed connect's socket is dropped from open and closed here; a successful one passes to the
  // caller.
  if (r != ERR_OK) {
    if (!rts_invalid(e.socket)) {
      erase(gtcp_st.open, e.socket);
      SysSockClose(e.socket);
    }
  } else if (socket) {
    *socket = e.socket;
  }
  remove_pending(i);
  return r;
}

// Creates and starts connecting the socket of a pending entry: 10 under way, 0 connected.
RTS_RESULT socket_connect(Pending& e) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE s = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, SOCKET_IPPROTO_TCP, &r);
  if (rts_invalid(s)) return r == ERR_OK ? ERR_FAILED : r;
  RTS_I32 one = 1;
  if (SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_REUSEADDR, reinterpret_cast<char*>(&one), 4) != ERR_OK)
    gtcp_log(LOG_ERROR, ERR_FAILED, "CommDrvTcp: Could not set socket option REUSEADDR");
  SOCKADDRESS any{SOCKET_AF_INET, 0, 0, {}};
  // Binds to any local address and port before connecting.
  SysSockBind(s, &any, sizeof any);
  // Non-blocking, so the connect returns at once, usually with would-block.
  SysSockIoctl(s, SOCKET_FIONBIO, &one);
  if (SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_KEEPALIVE, reinterpret_cast<char*>(&one), 4) != ERR_OK)
    gtcp_log(LOG_ERROR, ERR_FAILED, "CommDrvTcp: Could not set socket option KEEPALIVE");
  if (SysSockSetOption(s, SOCKET_IPPROTO_TCP, SOCKET_TCP_NODELAY, reinterpret_cast<char*>(&one), 4) != ERR_OK)
    gtcp_log(LOG_ERROR, ERR_FAILED, "CommDrvTcp: Could not disable the nagle algorithm");
  SOCKADDRESS to{SOCKET_AF_INET, e.port, e.address, {}};
  r = SysSockConnect(s, &to, sizeof to);
  if (r == ERR_OK || r == ERR_SOCK_WOULDBLOCK) {
    e.socket = s;
    // Put in open at once, so connect_check, EndConnect and later sends and receives can act on
    // it.
    gtcp_st.open.push_back(s);
    return r == ERR_OK ? ERR_OK : ERR_PENDING;
  }
  // Any other connect error closes the socket and fails the entry.
  SysSockClose(s);
  return r;
}

// Checks a connect in progress without waiting. An error in the select set or a non-zero SO_ERROR
// closes the socket and gives ERR_GW_TCP_CONNECT. A writable socket is connected; otherwise the
// connect is still pending.
RTS_RESULT connect_check(Pending& e) {
  SOCKET_FD_SET errors{}, writable{};
  SOCKET_TIMEVAL zero{0, 0};
  RTS_I32 ready = 0;
  SysSockFdInit(e.socket, &errors);
  RTS_I32 error = 0, length = 4;
  SysSockGetOption(e.socket, SOCKET_SOL, SOCKET_SO_ERROR, reinterpret_cast<char*>(&error), &length);
  if ((SysSockSelect(1, nullptr, nullptr, &errors, &zero, &ready) == ERR_OK && ready > 0) || error != 0) {
    erase(gtcp_st.open, e.socket);
    SysSockClose(e.socket);
    e.socket = RTS_INVALID_HANDLE;
    return ERR_GW_TCP_CONNECT;
  }
  SysSockFdInit(e.socket, &writable);
  if (SysSockSelect(1, nullptr, &writable, nullptr, &zero, &ready) == ERR_OK && ready > 0) return ERR_OK;
  return ERR_PENDING;
}

// Ends at most one finished resolve task per call. It advances pending entries, stops at the first
// completion and signals it outside the semaphore; other completions wait for later cycles.
void connect_poll() {
  GWClientAsyncInfo record{};
  bool tell = false;
  {
    GtcpLock lock;
    for (ResolveTask& t : gtcp_st.tasks)
      if (t.used && t.finished) {
        SysTaskExit(t.task, 200);
        t.task = RTS_INVALID_HANDLE;
        t.used = false;
        break;
      }
    for (int i = 0; i < gtcp_st.pendingCount && !tell; ++i) {
      Pending& e = gtcp_st.pending[i];
      RTS_RESULT r;
      if (e.state == 1) {
        r = socket_connect(e);
        if (r == ERR_PENDING) {
          e.state = 2;
          continue;
        }
      } else if (e.state == 2) {
        r = connect_check(e);
        if (r == ERR_PENDING) continue;
      } else {
        continue;
      }
      e.state = 3;
      e.result = r;
      record = e.record;
      tell = true;
    }
  }
  if (tell) gtcp_signal_record(record);
}

// ---- the signalling task ----

bool read_exact(RTS_HANDLE s, RTS_UI8* buffer, RTS_SIZE n) {
  // Fails on an error or a zero-byte read, so a peer that closes early or stays silent past its
  // receive time-out is refused.
  RTS_SIZE got = 0;
  while (got < n) {
    RTS_RESULT r;
    RTS_SIZE k = SysSockRecv(s, reinterpret_cast<char*>(buffer + got), n - got, 0, &r);
    if (r != ERR_OK || k == 0) return false;
    got += k;
  }
  return true;
}

// Every waiting connection is watched (a select set would stop at 64, and silent ones there
// would hide the rest); the signalling connection comes first.
std::vector<SOCKET_POLL> watch_list(RTS_HANDLE connection) {
  // Index 0 is the signalling connection, then the read waits, then the write waits; the dispatch
  // below relies on this order.
  std::vector<SOCKET_POLL> v{{connection, SOCKET_POLL_READ, 0}};
  for (RTS_HANDLE s : gtcp_st.readWait) v.push_back({s, SOCKET_POLL_READ, 0});
  for (RTS_HANDLE s : gtcp_st.writeWait) v.push_back({s, SOCKET_POLL_WRITE, 0});
  return v;
}

void signal_body(SYS_TASK_PARAM* p) {
  SysTaskEnter(p->hTask);
  RTS_HANDLE connection = RTS_INVALID_HANDLE;
  // Accepts until the identified connection arrives. A failed accept ends the task, which is also
  // how a failed start stops it.
  while (!SysTaskExitRequested(p) && rts_invalid(connection)) {
    RTS_RESULT r;
    RTS_HANDLE s = SysSockAccept(gtcp_st.signalListen, nullptr, nullptr, &r);
    if (rts_invalid(s)) {
      LogAdd(nullptr, CMPID_CmpGwClientCommDrvTcp, LOG_ERROR, r, 0,
             "CommDrvTcp: Accept for signaling socket failed with error %d", int(r));
      SysTaskLeave(p->hTask);
      SysTaskEnd(p->hTask, 0);
      return;
    }
    // A stranger on the signalling port is sent away; a silent one only until a short time-out.
    RTS_I32 timeoutMs = 2000;
    SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_RCVTIMEO, reinterpret_cast<char*>(&timeoutMs), 4);
    RTS_UI8 id[16];
    if (read_exact(s, id, 16) && std::memcmp(id, IDENTIFICATION, 16) == 0) connection = s;
    else SysSockClose(s);
  }
  if (!rts_invalid(connection)) {
    GtcpLock lock;
    // No further connection is accepted once this one stands. It is made non-blocking so the
    // discard read below cannot stall.
    SysSockClose(gtcp_st.signalListen);
    gtcp_st.signalListen = RTS_INVALID_HANDLE;
    RTS_I32 one = 1;
    SysSockIoctl(connection, SOCKET_FIONBIO, &one);
  }
  while (!SysTaskExitRequested(p) && !rts_invalid(connection)) {
    std::vector<SOCKET_POLL> watched;
    {
      GtcpLock lock;
      watched = watch_list(connection);
    }
    RTS_I32 ready = 0;
    // A failed poll is retried after 20 ms.
    if (SysSockPoll(watched.data(), RTS_UI32(watched.size()), nullptr, &ready) != ERR_OK) {
      SysTaskWaitSleep(p->hTask, 20);
      continue;
    }
    std::vector<RTS_HANDLE> keptReads, keptWrites, readable, writable;
    bool signalled = watched[0].ready != 0;
    {
      GtcpLock lock;
      // Until this flag is cleared at the end of the pass, wait_for only queues additions and
      // sends no wake-up bytes.
      gtcp_st.dispatching = true;
      // The lists change only here and under the lock, so they still match the watch list.
      for (size_t i = 0; i < gtcp_st.readWait.size(); ++i)
        (watched[1 + i].ready ? readable : keptReads).push_back(gtcp_st.readWait[i]);
      for (size_t i = 0; i < gtcp_st.writeWait.size(); ++i)
        (watched[1 + gtcp_st.readWait.size() + i].ready ? writable : keptWrites).push_back(gtcp_st.writeWait[i]);
    }
    // Ready sockets have left the wait lists. They are reported outside the semaphore, and only a
    // new wait_for puts them back under watch.
    for (RTS_HANDLE s : readable) GWClientConnectionReady(gtcp_st.driverIndex, s, 1);
    for (RTS_HANDLE s : writable) GWClientConnectionReady(gtcp_st.driverIndex, s, 0);
    if (signalled) {
      char discard[10];
      RTS_RESULT r;
      // Drains up to 10 wake-up bytes per pass; any left over make the next poll return at once.
      SysSockRecv(connection, discard, sizeof discard, 0, &r);
    }
    GtcpLock lock;
    for (RTS_HANDLE s : gtcp_st.readAdd)
      if (!contains(keptReads, s)) keptReads.push_back(s);
    for (RTS_HANDLE s : gtcp_st.writeAdd)
      if (!contains(keptWrites, s)) keptWrites.push_back(s);
    gtcp_st.readAdd.clear();
    gtcp_st.writeAdd.clear();
    gtcp_st.readWait = std::move(keptReads);
    gtcp_st.writeWait = std::move(keptWrites);
    // Closes run after the merge, so a socket closed in this pass also leaves the lists it was
    // just added to.
    for (RTS_HANDLE s : gtcp_st.toClose) {
      erase(gtcp_st.readWait, s);
      erase(gtcp_st.writeWait, s);
      erase(gtcp_st.open, s);
      SysSockClose(s);
    }
    gtcp_st.toClose.clear();
    gtcp_st.dispatching = false;
  }
  if (!rts_invalid(connection)) SysSockClose(connection);
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

void close_socket(RTS_HANDLE& s) {
  if (!rts_invalid(s)) SysSockClose(s);
  s = RTS_INVALID_HANDLE;
}

// Sets up the wake-up path: a socket listening on the loopback signalling port, the signalling
// task, and a send socket connected to it that first sends the identification. The send socket is
// published last, under the semaphore, so wait_for and schedule_close send nothing until the whole
// path stands.
void signalling_start() {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE listen = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, SOCKET_IPPROTO_TCP, &r);
  RTS_HANDLE send = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, SOCKET_IPPROTO_TCP, &r);
  // On any failure a started task is stopped by closing the listen socket under its accept, and
  // both sockets are closed.
  auto fail = [&](const char* text) {
    LogAdd(nullptr, CMPID_CmpGwClientCommDrvTcp, LOG_ERROR, r, 0, "%s", text);
    if (!rts_invalid(gtcp_st.signalTask)) {
      SysTaskSetExit(gtcp_st.signalTask);
      close_socket(listen);  // wakes the accept
      SysTaskExit(gtcp_st.signalTask, 2000);
      gtcp_st.signalTask = RTS_INVALID_HANDLE;
    }
    close_socket(listen);
    close_socket(send);
    gtcp_st.signalListen = RTS_INVALID_HANDLE;
  };
  if (rts_invalid(listen) || rts_invalid(send)) return fail("CommDrvTCP: Could not create the signaling socket");
  RTS_I32 one = 1;
  SysSockSetOption(listen, SOCKET_SOL, SOCKET_SO_REUSEADDR, reinterpret_cast<char*>(&one), 4);
  SysSockSetOption(send, SOCKET_SOL, SOCKET_SO_REUSEADDR, reinterpret_cast<char*>(&one), 4);
  SOCKADDRESS loop{SOCKET_AF_INET, SysSockHtons(GW_TCP_SIGNAL_PORT), SysSockHtonl(0x7F000001), {}};
  if ((r = SysSockBind(listen, &loop, sizeof loop)) != ERR_OK)
    return fail("CommDrvTCP: 'Bind' failed on signaling socket with error");
  if ((r = SysSockListen(listen, 5)) != ERR_OK) return fail("CommDrvTCP: 'Listen' failed on signaling socket with error");
  gtcp_st.signalListen = listen;
  gtcp_st.signalTask = SysTaskCreate2("GwClientCommDrvTcp", "Communication", &signal_body, nullptr, 95, 0, 0,
                                 &gtcp_exception_handler, &r);
  if (rts_invalid(gtcp_st.signalTask) || SysTaskResume(gtcp_st.signalTask) != ERR_OK)
    return fail("CommDrvTCP: Could not create the listening thread");
  // Can complete before the task accepts, since the listen backlog is 5.
  if ((r = SysSockConnect(send, &loop, sizeof loop)) != ERR_OK)
    return fail("CommDrvTCP: Connect to signaling socket failed with error");
  RTS_SIZE n = SysSockSend(send, reinterpret_cast<const char*>(IDENTIFICATION), 16, 0, &r);
  if (r != ERR_OK || n != 16) return fail("CommDrvTCP: Could not send the magic string");
  GtcpLock lock;
  gtcp_st.signalSend = send;
}

void signalling_stop() {
  if (!rts_invalid(gtcp_st.signalTask)) {
    SysTaskSetExit(gtcp_st.signalTask);
    // Wakes a waiting poll so the task sees the exit request. All lists are cleared afterwards and
    // every socket still open is closed.
    if (!rts_invalid(gtcp_st.signalSend)) signal('x');
    SysTaskExit(gtcp_st.signalTask, 2000);
    gtcp_st.signalTask = RTS_INVALID_HANDLE;
  }
  GtcpLock lock;
  for (auto* v : {&gtcp_st.readWait, &gtcp_st.writeWait, &gtcp_st.readAdd, &gtcp_st.writeAdd, &gtcp_st.toClose}) v->clear();
  for (RTS_HANDLE s : gtcp_st.open) SysSockClose(s);
  gtcp_st.open.clear();
  close_socket(gtcp_st.signalListen);
  close_socket(gtcp_st.signalSend);
}

const RTS_WCHAR NAME[] = u"TCP/IP";
char defaultHost[] = "localhost";
RTS_UI16 defaultPort = GW_TCP_DEFAULT_PORT;
// The two connection parameters offered to the user, with localhost and the configured port as
// defaults.
GWParameterDescription parameters[2] = {
    {u"IP-Address", 0, GW_PARAM_TEXT, defaultHost},
    {u"Port", 1, GW_PARAM_UI16, &defaultPort},
};
const GWCommDrvItf gtcp_itf{&gtcp_drv_begin_connect, &gtcp_drv_end_connect, &gtcp_drv_send, &gtcp_drv_receive, &gtcp_drv_close};

RTS_RESULT gtcp_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT_TASKS: {
      gtcp_st.tasksAvailable = true;
      for (ResolveTask& t : gtcp_st.tasks) t.used = false;
      gtcp_st.pendingCount = 0;
      RTS_RESULT r = ERR_OK;
      if (rts_invalid(gtcp_st.sem)) gtcp_st.sem = SysSemCreate(&r);
      if (rts_invalid(gtcp_st.sem)) return r == ERR_OK ? ERR_FAILED : r;
      RTS_I32 port = GW_TCP_DEFAULT_PORT;
      // Values outside 0..65535 are logged and replaced by GW_TCP_DEFAULT_PORT.
      SettgGetIntValue("CmpGwClientCommDrvTcp", "DefaultPort", &port, GW_TCP_DEFAULT_PORT, 0);
      if (port < 0 || port > 65535) {
        LogAdd(nullptr, CMPID_CmpGwClientCommDrvTcp, LOG_ERROR, ERR_PARAMETER, 0,
               "Invalid port <port>%d</port> in config file. Using default port", int(GW_TCP_DEFAULT_PORT));
        port = GW_TCP_DEFAULT_PORT;
      }
      defaultPort = RTS_UI16(port);
      // Registered with its two connection parameters.
      GWCommDrvInfo info{0, 0, {}, NAME, 2, parameters, 5};
      std::memcpy(info.id, GTCP_DRIVER_ID, 16);
      r = GWClientRegisterCommDrv(&gtcp_itf, &info, &gtcp_st.driverIndex);
      if (r != ERR_OK) {
        LogAdd(nullptr, CMPID_CmpGwClientCommDrvTcp, LOG_ERROR, r, 0,
               "GWClientCommDrvTCP: Failed to register with the gwclient");
        return r;
      }
      break;
    }
    case CH_INIT_FINISHED: signalling_start(); break;
    case CH_EXIT_COMM: signalling_stop(); break;
    case CH_EXIT3:
      if (!rts_invalid(gtcp_st.sem)) {
        // Resolve tasks still in use are stopped before the semaphore is taken, then the events of
        // pending entries are deleted.
        for (ResolveTask& t : gtcp_st.tasks)
          if (t.used) {
            SysTaskExit(t.task, 200);
            t.used = false;
          }
        GtcpLock lock;
        for (int i = 0; i < gtcp_st.pendingCount; ++i) {
          if (!rts_invalid(gtcp_st.pending[i].record.event)) SysEventDelete(gtcp_st.pending[i].record.event);
          if (!rts_invalid(gtcp_st.pending[i].socket) && !contains(gtcp_st.open, gtcp_st.pending[i].socket))
            SysSockClose(gtcp_st.pending[i].socket);
        }
        gtcp_st.pendingCount = 0;
      }
      if (!rts_invalid(gtcp_st.sem)) SysSemDelete(gtcp_st.sem);
      gtcp_st.sem = RTS_INVALID_HANDLE;
      // From here BeginConnect refuses until the next CH_INIT_TASKS.
      gtcp_st.tasksAvailable = false;
      break;
    case CH_COMM_CYCLE:
      // connect_poll runs only while the semaphore exists.
      if (!rts_invalid(gtcp_st.sem)) connect_poll();
      break;
    default: break;
  }
  return ERR_OK;
}

const CMP_EXT_FUNCTION_REF gtcp_no_exports[] = {RTS_END_EXPORTS};
ComponentDescription gtcp_description{"CmpGwClientCommDrvTcp", CMPID_CmpGwClientCommDrvTcp, RTS_VERSION, gtcp_no_exports,
                                 gtcp_no_exports, &gtcp_hook, &rts_no_instances, nullptr, nullptr};
}  // namespace

const GWCommDrvItf* GwCommDrvTcpOperations() { return &gtcp_itf; }

RTS_RESULT CmpGwClientCommDrvTcp__Entry(CMInitStruct* init) { return RtsComponent<gtcp_description>::Entry(init); }
