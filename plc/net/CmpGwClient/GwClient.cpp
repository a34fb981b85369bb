/*
 * Client side of a gateway link: registered communication drivers carry framed messages, a fixed
 * header plus a body, and asynchronous Begin/End calls queue requests that replies find again by
 * id. All state sits in gw_st under one semaphore. Each connection has one pending message, so its
 * requests go out one after another, driven by the communication-cycle hook and by driver ready
 * events. A connect passes a version exchange and a second gateway message before it reaches state
 * 3. Completion signals and resolve records are handed out only after the semaphore is left, so
 * caller callbacks run outside it.
 */
#include "plc/net/CmpGwClient/GwClient.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plc/net/CmpGwClient/GwNodeRecords.h"
#include "plc/net/CmpGwClient/GwRequests.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
// An established connection (state 3) with nothing pending sends a type-16 gateway message once
// more than this many ms have passed since its last send.
constexpr RTS_UI32 KEEP_ALIVE_MS = 3000;
// Larger bodies are refused rather than allocated from an untrusted length.
constexpr RTS_UI32 MAX_BODY = 16u << 20;
// The body buffer grows by at most this much per driver read, so a large announced length is not
// allocated in one step. A 100 KiB body fully delivered takes a 64 KiB read and then a 36 KiB
// read.
constexpr RTS_UI32 RECEIVE_CHUNK = 64u << 10;

// A registered driver's copied interface and description. Its index in gw_st.drivers is the driver
// number that connections store and that enumeration reports. `enumerated` points into
// `parameters`, so that vector must stay unchanged after registration.
struct Driver {
  GWCommDrvItf itf;
  RTS_UI8 id[16];
  std::u16string name;
  std::vector<GWParameterDescription> parameters;
  GWDriverParameters enumerated;
  RTS_UI32 value;
};

// A reply built up across receive calls: header bytes first, then a body whose length comes from
// header bytes 12 to 15.
struct InMessage {
  RTS_UI8 header[GW_HEADER_SIZE];
  RTS_UI32 headerGot = 0;
  std::vector<RTS_UI8> body;
  RTS_UI32 bodyLength = 0;
};

struct GwConnection {
  // 0 until the driver connection exists, 1 after the version message is queued, 2 after a known
  // version came back, 3 once the second step is answered. Polling and driver events skip state 0.
  int state = 0;
  RTS_HANDLE driverConnection = RTS_INVALID_HANDLE;
  RTS_UI32 lastSend = 0, lastReceive = 0, inactivityMs = 0;
  // The single message in flight on this connection. Other requests wait in gw_st.requests until
  // message_sent builds theirs.
  std::unique_ptr<GwOutMessage> pending;
  std::unique_ptr<InMessage> incoming;
  // The client-side handle given to callers, counted from gw_st.nextConnection. It is separate
  // from the driver's own handle in driverConnection.
  RTS_HANDLE handle = nullptr;
  RTS_UI32 driver = 0;
  // The gateway version from the connect reply, 2.0 until then. It decides whether version-2 calls
  // and the inactivity check apply.
  RTS_UI16 major = 2, minor = 0;
};

// A completion to report: its event is set and its callback run on a copy of `info`. The
// shared_ptr keeps the event alive even if the request is erased before the signal goes out.
struct Signal {
  std::shared_ptr<GwEvent> event;
  GWClientAsyncInfo info;
};

// Records to hand to a caller once the semaphore is left; queued in st.deliveries.
struct Delivery {
  bool any = false;
  std::vector<RTS_UI8> body;
  // `layout` and `version` tell GWDeliverNodeRecords how to read `body`. `completes` marks the
  // final reply of a resolve request.
  int layout = 0;
  RTS_UI32 version = 0;
  GWNodeCallbacks callbacks{};
  RTS_UI32 requestId = 0;
  bool completes = false;
};

// All client state, guarded by `sem` in every call that takes a GwLock.
struct GwState {
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  std::vector<std::unique_ptr<Driver>> drivers;
  std::list<GwConnection> connections;
  std::list<std::unique_ptr<cRequest>> requests;
  // Connection handles and request ids count up from these starting values. Each connect, request
  // and keep-alive takes the next value.
  RTS_UINTPTR nextConnection = 0x423941E2;
  RTS_UI32 nextRequest = 0x0837217D;
  // Applies when a connect passes 0 as its inactivity time. CH_INIT3 replaces it with the
  // configured value, clamped to 5000..600000 ms.
  RTS_UI32 defaultInactivityMs = 30000;
  std::vector<Signal> signals;  // completions to report once the semaphore is left
  std::deque<Delivery> deliveries;
  // Set while deliver_queued runs, so a nested or concurrent call only queues its Delivery.
  bool delivering = false;
} gw_st;

// Lock order: this component's semaphore before a driver's (the client calls Send, Receive,
// EndConnect and Close holding it); drivers call back into the client with their own left.
// Enters the semaphore; leaving it reports the completions gathered meanwhile.
class GwLock {
 public:
  GwLock() { SysSemEnter(gw_st.sem); }
  // Only the outermost lock on a thread takes the gathered signals; inner locks leave them to it.
  // Events are set and callbacks run after the semaphore is left, and each callback gets a copy,
  // so it cannot change the stored info.
  ~GwLock() {
    std::vector<Signal> signals;
    if (--depth_ == 0) signals.swap(gw_st.signals);
    SysSemLeave(gw_st.sem);
    for (Signal& s : signals) {
      SysEventSet(s.event->handle);
      if (s.info.callback) {
        GWClientAsyncInfo copy = s.info;
        s.info.callback(&copy);
      }
    }
  }
  GwLock(const GwLock&) = delete;
  GwLock& operator=(const GwLock&) = delete;

 private:
  // Being a member, this runs before the constructor body, so the depth rises before the semaphore
  // is entered.
  struct Depth {
    Depth() { ++depth_; }
  } enter_;
  // Per thread, so one thread's nesting does not hold back another thread's signals.
  static thread_local int depth_;
};
thread_local int GwLock::depth_ = 0;

void gw_log(RTS_UI32 cls, RTS_RESULT r, const char* text) { LogAdd(nullptr, CMPID_CmpGwClient, cls, r, 0, "%s", text); }

GwConnection* find_connection(RTS_HANDLE handle) {
  for (GwConnection& c : gw_st.connections)
    if (c.handle == handle) return &c;
  return nullptr;
}
// Matches the driver's own handle and skips connections still in state 0, even when their driver
// handle is already stored.
GwConnection* find_connection(RTS_UI32 driver, RTS_HANDLE driverConnection) {
  for (GwConnection& c : gw_st.connections)
    if (c.driver == driver && c.driverConnection == driverConnection && c.state != 0) return &c;
  return nullptr;
}
std::list<std::unique_ptr<cRequest>>::iterator find_request_it(RTS_UI32 id) {
  return std::find_if(gw_st.requests.begin(), gw_st.requests.end(), [&](auto& r) { return r->info.requestId == id; });
}
cRequest* find_request(RTS_UI32 id) {
  auto it = find_request_it(id);
  return it == gw_st.requests.end() ? nullptr : it->get();
}

// Marks the request done and queues its signal. While records of it are still queued or being
// handed out (delivering > 0), the signal is held instead, and deliver_queued sends it when the
// count falls to zero.
void complete(cRequest& r, RTS_RESULT result) {
  r.result = result;
  r.done = true;
  // Told once every record of it reached the caller, never while one is on its way.
  if (r.delivering > 0) r.signalHeld = true;
  else gw_st.signals.push_back({r.event, r.info});
}

void gw_remove_request(RTS_UI32 id) {
  auto it = find_request_it(id);
  if (it != gw_st.requests.end()) gw_st.requests.erase(it);
}

// Removes the connection and completes its open requests with `result`.
void fail_connection(RTS_HANDLE handle, RTS_RESULT result) {
  // The connection is removed first, so requests of it looked up later find no connection. Adjust
  // requests are gathered and erased after the loop, because erasing inside the range loop would
  // break its iterator.
  gw_st.connections.remove_if([&](const GwConnection& c) { return c.handle == handle; });
  std::vector<RTS_UI32> adjusts;
  for (auto& r : gw_st.requests) {
    if (r->connection != handle || r->done) continue;
    // Nobody waits for an adjust request: it goes with its connection.
    if (r->type == GW_REQ_ADJUST) adjusts.push_back(r->info.requestId);
    else complete(*r, result);
  }
  for (RTS_UI32 id : adjusts) gw_remove_request(id);
}

// Totals of 2^30 or more are divided by 8 (shift 3) so that done and total fit 32 bits, and the
// shift is reported as the scale. Example: total 0x80000000 is stored as 0x10000000 with scale 3.
void set_status(cRequest& r, RTS_UI16 code, RTS_UI64 done, RTS_UI64 total) {
  RTS_UI8 shift = total >= 0x40000000u ? 3 : 0;
  r.status = {code, RTS_UI32(done >> shift), RTS_UI32(total >> shift), shift};
}

// Gives the request the next id and a fresh event, and takes user and callback from `info`. The
// filled record is written back, so the caller holds the id and event its End call needs. The list
// keeps requests in order of arrival.
void append_request(std::unique_ptr<cRequest> r, RTS_HANDLE connection, GWClientAsyncInfo* info) {
  r->info.user = info ? info->user : 0;
  r->info.callback = info ? info->callback : nullptr;
  r->info.requestId = gw_st.nextRequest++;
  r->event = std::make_shared<GwEvent>(SysEventCreate(nullptr, nullptr));
  r->info.event = r->event->handle;
  r->connection = connection;
  if (info) *info = r->info;
  gw_st.requests.push_back(std::move(r));
}

// Makes the request's wire message the connection's pending message and sets status 32 with the
// full length. Only allocation failure is caught; `pending` then stays as it was.
bool try_build(cRequest& r, GwConnection& c) {
  try {
    c.pending = r.CreateMessage();
    c.pending->requestId = r.info.requestId;
    set_status(r, 32, 0, GW_HEADER_SIZE + c.pending->bodyLength);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The message of `sent` is out: its request is marked and the next unsent one built.
void message_sent(GwConnection& c) {
  RTS_UI32 id = c.pending->requestId;
  auto it = find_request_it(id);
  if (it != gw_st.requests.end()) {
    // Status 34 marks a request that waits for its reply. The total is written again because
    // set_status stores 0xFFFFFFFF divided by 8; the scale stays 3.
    set_status(**it, 34, 0, 0xFFFFFFFFu);
    (*it)->status.total = 0xFFFFFFFFu;
    (*it)->sent = true;
    ++it;
  } else {
    // A sent message that matches no request, such as a keep-alive with id 0 or a request already
    // erased, starts the walk at the front.
    it = gw_st.requests.begin();
  }
  // Walk the ring once, starting after the request just sent.
  for (RTS_SIZE n = 0; n < gw_st.requests.size(); ++n, ++it) {
    if (it == gw_st.requests.end()) it = gw_st.requests.begin();
    cRequest& r = **it;
    // Connect requests are skipped because connect_step and connect_reply build their messages.
    if (r.connection != c.handle || r.sent || r.type == GW_REQ_CONNECT) continue;
    auto done = std::move(c.pending);
    if (!try_build(r, c)) {
      c.pending = std::move(done);  // nothing left to send: the next attempt repeats this step
      return;
    }
    return;
  }
  // No unsent request of this connection remains, so nothing is pending and the keep-alive timer
  // applies again.
  c.pending.reset();
}

// Pushes the pending message to the driver, header before body. It stops when the driver fails,
// takes less than asked or takes nothing, and headerSent/bodySent keep the progress so the next
// call resumes there. A finished message passes on to message_sent. With nothing pending, an idle
// established connection gets a keep-alive.
void send_pending(GwConnection& c) {
  const Driver& d = *gw_st.drivers[c.driver];
  RTS_UI32 now = SysTimeGetMs();
  if (!c.pending) {
    if (c.state != 3 || now - c.lastSend <= KEEP_ALIVE_MS) return;
    c.pending = GwOutMessage::make(GW_SVC_GATEWAY, 16, gw_st.nextRequest++, nullptr, 0);
    // The header carries a fresh id from nextRequest, while the pending record is tagged 0 so that
    // its progress updates no request's status.
    c.pending->requestId = 0;
  }
  GwOutMessage& m = *c.pending;
  while (m.headerSent < GW_HEADER_SIZE || m.bodySent < m.bodyLength) {
    bool head = m.headerSent < GW_HEADER_SIZE;
    const RTS_UI8* p = head ? m.header + m.headerSent : m.body + m.bodySent;
    RTS_UI32 want = head ? GW_HEADER_SIZE - m.headerSent : m.bodyLength - m.bodySent;
    RTS_UI32 written = 0;
    if (d.itf.send(c.driverConnection, p, want, &written) != ERR_OK) return;
    // A driver report above `want` is clamped, so the counters never pass the end of the message.
    written = std::min(written, want);
    (head ? m.headerSent : m.bodySent) += written;
    // Zero bytes taken leaves the rest for the next cycle or the driver's ready event 0.
    if (written == 0) return;
    c.lastSend = SysTimeGetMs();
    if (cRequest* r = find_request(m.requestId))
      set_status(*r, 32, m.headerSent + m.bodySent, GW_HEADER_SIZE + RTS_UI64(m.bodyLength));
    if (written < want) return;
  }
  message_sent(c);
}

// Header and body fields are read little-endian, as are those of gw_get16.
RTS_UI32 gw_get32(const RTS_UI8* p) { return RTS_UI32(p[0]) | RTS_UI32(p[1]) << 8 | RTS_UI32(p[2]) << 16 | RTS_UI32(p[3]) << 24; }
RTS_UI16 gw_get16(const RTS_UI8* p) { return RTS_UI16(p[0] | p[1] << 8); }

// Reads what the driver has: 0 a complete message, 10 not yet, else the driver's failure.
RTS_RESULT receive(GwConnection& c) {
  const Driver& d = *gw_st.drivers[c.driver];
  if (!c.incoming) c.incoming = std::make_unique<InMessage>();
  InMessage& m = *c.incoming;
  // Header bytes collect in m.header. Once all GW_HEADER_SIZE bytes are in, the body length is
  // read and checked against MAX_BODY before any body memory is allocated.
  while (m.headerGot < GW_HEADER_SIZE) {
    GWReceiveBuffer b{m.header + m.headerGot, 0};
    RTS_RESULT r = d.itf.receive(c.driverConnection, &b, GW_HEADER_SIZE - m.headerGot);
    if (r != ERR_OK && r != ERR_PENDING) return r;
    m.headerGot += std::min(b.received, GW_HEADER_SIZE - m.headerGot);
    // Bytes delivered along with ERR_PENDING still count; only a read of zero bytes stops the
    // loop.
    if (b.received == 0) return ERR_PENDING;
    c.lastReceive = SysTimeGetMs();
    if (m.headerGot == GW_HEADER_SIZE) {
      m.bodyLength = gw_get32(m.header + 12);
      if (m.bodyLength > MAX_BODY) return ERR_GW_MALFORMED_REPLY;
    }
  }
  // The request is looked up by the header id only to report receive progress (status 33).
  cRequest* req = find_request(gw_get32(m.header + 4));
  while (m.body.size() < m.bodyLength) {
    RTS_SIZE have = m.body.size();
    RTS_UI32 want = std::min<RTS_UI32>(RTS_UI32(m.bodyLength - have), RECEIVE_CHUNK);
    // The body grows before the read and shrinks to what arrived right after it, before the error
    // check, so its size always equals the bytes received. Example: want 64 KiB and 10 KiB
    // received leave the size at have + 10 KiB.
    m.body.resize(have + want);
    GWReceiveBuffer b{m.body.data() + have, 0};
    RTS_RESULT r = d.itf.receive(c.driverConnection, &b, want);
    m.body.resize(have + std::min(b.received, want));
    if (r != ERR_OK && r != ERR_PENDING) return r;
    if (b.received == 0) return ERR_PENDING;
    c.lastReceive = SysTimeGetMs();
    if (req) set_status(*req, 33, GW_HEADER_SIZE + m.body.size(), GW_HEADER_SIZE + RTS_UI64(m.bodyLength));
  }
  return ERR_OK;
}

// Handles the reply to the version message. The body must hold exactly two 16-bit values, major
// then minor, and only 0.5, 1.0 and 2.0 are accepted; any other outcome removes the connection and
// fails its requests. A known version moves to state 2 and queues the type-2 gateway message under
// the connect request's id.
void connect_reply(GwConnection& c, cRequest& r, RTS_RESULT result, const std::vector<RTS_UI8>& body) {
  if (result != ERR_OK) return fail_connection(c.handle, result);
  if (body.size() != 4) return fail_connection(c.handle, ERR_GW_MALFORMED_REPLY);
  RTS_UI16 major = gw_get16(body.data()), minor = gw_get16(body.data() + 2);
  bool known = (major == 0 && minor == 5) || (major == 1 && minor == 0) || (major == 2 && minor == 0);
  if (!known) return fail_connection(c.handle, ERR_NOT_VERSION);
  c.major = major;
  c.minor = minor;
  c.state = 2;
  // A request that queued behind the connect and has not started goes again after the second step.
  if (c.pending && c.pending->headerSent == 0) {
    if (cRequest* queued = find_request(c.pending->requestId)) queued->sent = false;
    c.pending.reset();
  }
  if (!c.pending) {
    c.pending = GwOutMessage::make(GW_SVC_GATEWAY, 2, r.info.requestId, nullptr, 0);
    c.pending->requestId = r.info.requestId;
  }
}

// Turns a resolve reply into a Delivery rather than calling back here, because process runs under
// the semaphore. A failed final reply (kind 1) fails the request; a failed partial reply is logged
// and dropped. Except for a name resolve on a gateway below 2, which reports 5, the version packs
// major above minor: 2.0 gives 0x20000.
void resolve_reply(GwConnection& c, cRequest& r, RTS_UI16 kind, RTS_RESULT result, std::vector<RTS_UI8>& body,
                   Delivery& out) {
  auto* resolve = dynamic_cast<cResolveReq*>(&r);
  if (!resolve) {
    LogAdd(nullptr, CMPID_CmpGwClient, LOG_ERROR, ERR_FAILED, 0,
           "%s(%d): Unknown request type in HandleResolveReplyChecked.\n", __FILE__, __LINE__);
    return complete(r, ERR_FAILED);
  }
  if (result != ERR_OK) {
    if (kind == 1) return complete(r, ERR_FAILED);
    LogAdd(nullptr, CMPID_CmpGwClient, LOG_ERROR, result, 0,
           "GWClient: Received a partial reply for resolve request with result=0x%x. The reply is ignored.",
           unsigned(result));
    return;
  }
  // The final reply completes the request after the records before it, in order.
  out.requestId = r.info.requestId;
  out.completes = kind == 1;
  // A body under 4 bytes carries no records, but a final reply still completes the request through
  // `completes`.
  if (body.size() >= 4) {
    out.any = true;
    out.body = std::move(body);
    out.layout = GWRecordLayout(r.type, c.major);
    out.version = r.type == GW_REQ_RESOLVE_NAME && c.major < 2 ? 5u : RTS_UI32(c.major) << 16 | c.minor;
    out.callbacks = resolve->callbacks;
  }
}

// Applies replies to requests other than resolves. An open-channel body must be 12 bytes: channel
// at 0, buffer size at 4, a flag byte at 8. A send reply's body becomes the reply data. An adjust
// request completes no one; its final reply only erases it.
void reply(GwConnection& c, cRequest& r, RTS_UI16 kind, RTS_RESULT result, std::vector<RTS_UI8>& body) {
  switch (r.type) {
    case GW_REQ_OPEN_CHANNEL: {
      auto& o = static_cast<cOpenChannelReq&>(r);
      if (result != ERR_OK) return complete(r, result);
      if (body.size() != 12) return complete(r, ERR_GW_MALFORMED_REPLY);
      o.channel = gw_get32(body.data());
      o.bufferSize = gw_get32(body.data() + 4);
      o.bigEndian = body[8];
      return complete(r, ERR_OK);
    }
    case GW_REQ_CLOSE_CHANNEL: return complete(r, result);
    case GW_REQ_SEND: {
      if (result != ERR_OK) return complete(r, result);
      static_cast<cSendReq&>(r).replyData = std::move(body);
      return complete(r, ERR_OK);
    }
    case GW_REQ_ADJUST:
      if (kind == 1) gw_remove_request(r.info.requestId);
      return;
    default:
      (void)c;
      LogAdd(nullptr, CMPID_CmpGwClient, LOG_ERROR, ERR_FAILED, 0, "%s(%d): Unknown request type in HandleReplyChecked.\n",
             __FILE__, __LINE__);
      return complete(r, ERR_FAILED);
  }
}

// Handles a complete message of `c` (under the semaphore); records are delivered afterwards.
void process(GwConnection& c, Delivery& out) {
  // The message is taken out of the connection, so the next receive starts a new one.
  std::unique_ptr<InMessage> m = std::move(c.incoming);
  RTS_UI32 id = gw_get32(m->header + 4);
  RTS_UI16 kind = gw_get16(m->header + 8);
  RTS_RESULT result = gw_get16(m->header + 10);
  if (kind == 0x101) return;
  cRequest* r = find_request(id);
  if (!r) {
    LogAdd(nullptr, CMPID_CmpGwClient, LOG_ERROR, ERR_FAILED, 0, "Received reply for unknown request id %d)", int(id));
    return;
  }
  // Kind 3 carries progress: done at body offset 0, total at 4, code at 8 and scale at 10. It
  // updates the status only and never completes the request.
  if (kind == 3) {
    if (m->body.size() >= 12)
      r->status = {gw_get16(m->body.data() + 8), gw_get32(m->body.data()), gw_get32(m->body.data() + 4), m->body[10]};
    return;
  }
  // Only kinds 1 and 2 count as replies. The connection state then decides how they are read; in
  // state 0 they are ignored.
  if (kind != 1 && kind != 2) return;
  switch (c.state) {
    case 1: return connect_reply(c, *r, result, m->body);
    case 2:
      // The reply to the second connect step finishes the connect; its result and body are not
      // read.
      c.state = 3;
      if (r->type == GW_REQ_CONNECT) complete(*r, ERR_OK);
      return;
    case 3:
      // Resolve requests go to resolve_reply, which fills `out` for delivery once the semaphore is
      // left.
      if (dynamic_cast<cResolveReq*>(r)) return resolve_reply(c, *r, kind, result, m->body, out);
      return reply(c, *r, kind, result, m->body);
    default: return;
  }
}

// Hands the queued records to their callers in the order they came, one thread at a
// time (another thread that processes a reply meanwhile only queues it), each batch
// outside the semaphore; a request completes after its last batch. Under the semaphore.
void deliver_queued() {
  if (gw_st.delivering) return;
  gw_st.delivering = true;
  while (!gw_st.deliveries.empty()) {
    Delivery d = std::move(gw_st.deliveries.front());
    gw_st.deliveries.pop_front();
    cRequest* r = find_request(d.requestId);
    // A request failed meanwhile gets no more records.
    if (d.any && r && !r->done) {
      SysSemLeave(gw_st.sem);
      GWDeliverNodeRecords(d.body.data(), d.body.size(), d.layout, d.version, d.callbacks);
      SysSemEnter(gw_st.sem);
      // Another thread may have erased the request while the semaphore was free, so it is looked
      // up again.
      r = find_request(d.requestId);
    }
    if (!r) continue;
    // Each queued Delivery raised this count in poll. When it falls to zero, a held signal is
    // sent, unless this Delivery completes the request itself.
    --r->delivering;
    if (d.completes && !r->done) {
      complete(*r, ERR_OK);
    } else if (r->delivering == 0 && r->signalHeld) {
      r->signalHeld = false;
      gw_st.signals.push_back({r->event, r->info});
    }
  }
  gw_st.delivering = false;
}

void unhandled(const char* file, int line) {
  LogAdd(nullptr, CMPID_CmpGwClient, LOG_EXCEPTION, ERR_FAILED, 0, "UNHANDLED EXCEPTION: %s(%d)\n", file, line);
}

// One receive attempt on `c`: a complete message is processed; a failure fails the connection.
// Answers whether something happened that restarts the walk.
bool poll(GwConnection& c, bool timeout) {
  Delivery d;
  {
    RTS_RESULT r = receive(c);
    if (r == ERR_OK) {
      process(c, d);
    } else if (r != ERR_PENDING) {
      fail_connection(c.handle, r);
      return true;
    } else if (timeout && c.major >= 2 && SysTimeGetMs() - c.lastReceive > c.inactivityMs) {
      LogAdd(nullptr, CMPID_CmpGwClient, LOG_ERROR, ERR_GW_INACTIVITY, 0,
             "GWClient: Gateway timed out: CurrentTime:%d, Lastime:%d, Timeout:%d", int(SysTimeGetMs()),
             int(c.lastReceive), int(c.inactivityMs));
      fail_connection(c.handle, ERR_GW_INACTIVITY);
      return true;
    } else {
      return false;
    }
  }
  // A Delivery without records is still queued when it completes the request, so the completion
  // stays behind earlier record batches.
  if (d.any || d.completes) {
    if (cRequest* r = find_request(d.requestId)) {
      ++r->delivering;
      gw_st.deliveries.push_back(std::move(d));
      deliver_queued();
    }
  }
  return true;
}

// Runs every communication cycle. First it gives each connection past state 0 a send turn,
// keep-alives included. Then it polls until a full pass finds nothing, capped at 10000 passes.
void comm_cycle() {
  GwLock lock;
  for (GwConnection& c : gw_st.connections)
    if (c.state != 0) send_pending(c);
  for (int rounds = 0; rounds < 10000; ++rounds) {
    bool again = false;
    for (GwConnection& c : gw_st.connections) {
      if (c.state == 0) continue;
      if (poll(c, true)) {
        again = true;
        // After any progress the walk starts again from the front, because poll may have removed a
        // connection from the list being walked.
        break;
      }
    }
    if (!again) break;
  }
}

// Starts the protocol connect with a type-1 gateway message carrying the 4-byte `version` body,
// replacing any pending message. Both timers start now, so the keep-alive and inactivity checks
// count from the connect.
void connect_step(GwConnection& c, RTS_UI32 requestId) {
  c.lastSend = c.lastReceive = SysTimeGetMs();
  c.state = 1;
  static const RTS_UI8 version[4] = {2, 0, 0, 0};
  c.pending = GwOutMessage::make(GW_SVC_GATEWAY, 1, requestId, version, 4, true);
  c.pending->requestId = requestId;
  send_pending(c);
}

// The driver's completion of an asynchronous connect; the request id comes back in the record's
// user field. EndConnect runs with the semaphore held, as the lock order allows. The connection is
// then looked up again before its driver handle is stored and the protocol connect starts.
// Exceptions are logged and not passed on to the driver.
void connect_callback(GWClientAsyncInfo* record) {
  if (rts_invalid(gw_st.sem) || record == nullptr) return;
  try {
    RTS_UI32 id = RTS_UI32(record->user);
    GwLock lock;
    cRequest* r = find_request(id);
    if (!r) {
      gw_log(LOG_ERROR, ERR_FAILED, "GWClient DLL: ConnectCallback called with non existent request");
      return;
    }
    GwConnection* c = find_connection(r->connection);
    if (!c) return complete(*r, ERR_FAILED);
    auto& cr = static_cast<cConnectToGWReq&>(*r);
    const Driver& d = *gw_st.drivers[c->driver];
    RTS_HANDLE handle = c->driverConnection;
    GWClientAsyncInfo drv = cr.driverRecord;
    RTS_RESULT result = d.itf.endConnect(&drv, &handle);
    c = find_connection(cr.connection);
    if (!c) return;
    if (result != ERR_OK) return complete(cr, result);
    c->driverConnection = handle;
    connect_step(*c, id);
  } catch (...) {
    LogAdd(nullptr, CMPID_CmpGwClient, LOG_EXCEPTION, ERR_FAILED, 0, "Unexpected exception in %s(%d)\n", __FILE__,
           __LINE__);
  }
}

// Maps the client's exception types to result codes: a memory shortage becomes ERR_BUSY, and an
// unknown exception is logged and becomes ERR_FAILED.
template <typename F>
RTS_RESULT guarded(F f) {
  try {
    return f();
  } catch (const cResultException& e) {
    return e.result;
  } catch (const cParameterException&) {
    return ERR_PARAMETER;
  } catch (const cMemoryException&) {
    return ERR_BUSY;
  } catch (const std::bad_alloc&) {
    return ERR_BUSY;
  } catch (...) {
    unhandled(__FILE__, __LINE__);
    return ERR_FAILED;
  }
}

// Queues a request on a connection; `minMajorCheck` refuses gateways older than 2.0.
RTS_RESULT begin(RTS_HANDLE connection, GWClientAsyncInfo* info, bool needs2,
                 const std::function<std::unique_ptr<cRequest>()>& make) {
  // The request is appended before its message is built. If another message is pending, it waits
  // and message_sent builds it later in list order. A failed build leaves it queued and unbuilt.
  // Queued requests return ERR_PENDING.
  if (rts_invalid(gw_st.sem)) return ERR_NOTINITIALIZED;
  return guarded([&] {
    GwLock lock;
    GwConnection* c = find_connection(connection);
    if (!c) throw cResultException(ERR_GW_NO_CONNECTION);
    if (needs2 && c->major < 2) throw cResultException(ERR_GW_FUNCTION_TOO_NEW);
    std::unique_ptr<cRequest> r = make();
    cRequest& req = *r;
    append_request(std::move(r), connection, info);
    set_status(req, 32, 0, 0);
    if (!c->pending) {
      if (try_build(req, *c)) send_pending(*c);
    }
    return ERR_PENDING;
  });
}

// The End calls: waits for the request and takes its result; `take` reads the outputs and
// answers whether the request is removed.
RTS_RESULT end(GWClientAsyncInfo* info, int type, const std::function<bool(cRequest&, RTS_RESULT&)>& take) {
  if (info == nullptr || rts_invalid(gw_st.sem)) return ERR_PARAMETER;
  std::shared_ptr<GwEvent> event;
  {
    GwLock lock;
    cRequest* r = find_request(info->requestId);
    // A type of -1 accepts a request of any type; EndConnectToGateway uses it.
    if (!r || (type >= 0 && r->type != type)) return ERR_PARAMETER;
    // The event is copied while locked, so the wait holds a live handle even if the request is
    // erased meanwhile. A done request needs no wait.
    if (!r->done) event = r->event;
  }
  // The wait runs outside the semaphore, so the cycle or a driver callback can complete the
  // request meanwhile.
  if (event && SysEventWait(event->handle, 0xFFFFFFFFu) != ERR_OK) return ERR_FAILED;
  GwLock lock;
  cRequest* r = find_request(info->requestId);
  if (!r || !r->done) return ERR_FAILED;
  RTS_RESULT result = r->result;
  if (take(*r, result)) gw_remove_request(info->requestId);
  return result;
}

// Queues an adjust request carrying the target's id and the new timeout on the target's
// connection. The target must be an unfinished request of the given resolve type on a gateway of
// major 2 or above. The adjust request's record is kept local, and ERR_PENDING from begin becomes
// ERR_OK.
RTS_RESULT adjust(RTS_UI32 timeoutMs, GWClientAsyncInfo* info, int type) {
  if (info == nullptr) return ERR_PARAMETER;
  if (rts_invalid(gw_st.sem)) return ERR_NOTINITIALIZED;
  return guarded([&] {
    RTS_HANDLE connection;
    {
      GwLock lock;
      cRequest* r = find_request(info->requestId);
      if (!r || r->type != type || r->done) return ERR_GW_NO_REQUEST;
      GwConnection* c = find_connection(r->connection);
      if (!c) return ERR_GW_NO_CONNECTION;
      if (c->major < 2) return ERR_GW_ADJUST_TOO_NEW;
      connection = r->connection;
    }
    RTS_UI32 id = info->requestId;
    GWClientAsyncInfo own{};
    RTS_RESULT r = begin(connection, &own, false, [&] { return std::make_unique<cNSAdjustResolveTimeoutReq>(id, timeoutMs); });
    return r == ERR_PENDING ? ERR_OK : r;
  });
}

// Needs at least one of the three callback styles. The gateway major is read first so `make` can
// shape the request for it, and `needs2` only holds for an older gateway. An unknown connection
// still reaches begin, which reports ERR_GW_NO_CONNECTION.
RTS_RESULT resolve_begin(RTS_HANDLE connection, GWClientAsyncInfo* info, bool needs2, const GWNodeCallbacks& cb,
                         const std::function<std::unique_ptr<cResolveReq>(RTS_UI16 major)>& make) {
  if (rts_invalid(gw_st.sem)) return ERR_NOTINITIALIZED;
  if (info == nullptr || (!cb.cb1 && !cb.cb2 && !cb.cb3)) return ERR_PARAMETER;
  RTS_UI16 major = 2;
  {
    GwLock lock;
    if (GwConnection* c = find_connection(connection)) major = c->major;
  }
  return begin(connection, info, needs2 && major < 2, [&]() -> std::unique_ptr<cRequest> {
    auto r = make(major);
    r->callbacks = cb;
    return r;
  });
}

// A null completion record runs the Begin call with one of its own and then its End call.
template <typename B, typename E>
RTS_RESULT sync_or_async(GWClientAsyncInfo* info, B beginCall, E endCall) {
  if (info) return beginCall(info);
  GWClientAsyncInfo own{};
  RTS_RESULT r = beginCall(&own);
  return r == ERR_PENDING ? endCall(&own) : r;
}
}  // namespace

// ---- the exported interface ----

extern "C" {
// Adds the connection in state 0 and a connect request under the semaphore, then calls the
// driver's beginConnect with it left. The driver's record goes in as a copy and is stored back
// afterwards. ERR_OK starts the protocol connect at once; ERR_PENDING waits for connect_callback;
// any other result removes the request and the connection.
RTS_RESULT BeginConnectToGateway2(RTS_UI32 driver, RTS_UI32 count, GWConnectionParameter* params,
                                  RTS_UI32 inactivityMs, RTS_HANDLE* connection, GWClientAsyncInfo* info) {
  if (rts_invalid(gw_st.sem)) return ERR_NOTINITIALIZED;
  // With no completion record, the call runs to its end through EndConnectToGateway on a local
  // record.
  if (info == nullptr) {
    GWClientAsyncInfo own{};
    RTS_RESULT r = BeginConnectToGateway2(driver, count, params, inactivityMs, connection, &own);
    return r == ERR_PENDING ? EndConnectToGateway(&own, connection) : r;
  }
  RTS_HANDLE handle = nullptr;
  RTS_UI32 id = 0;
  GWCommDrvItf itf{};
  GWClientAsyncInfo* record = nullptr;
  RTS_RESULT made = guarded([&] {
    GwLock lock;
    if (driver >= gw_st.drivers.size()) return ERR_PARAMETER;
    itf = gw_st.drivers[driver]->itf;
    GwConnection c;
    c.handle = handle = reinterpret_cast<RTS_HANDLE>(gw_st.nextConnection++);
    c.driver = driver;
    // 0 selects the default set at CH_INIT3.
    c.inactivityMs = inactivityMs ? inactivityMs : gw_st.defaultInactivityMs;
    gw_st.connections.push_back(std::move(c));
    auto r = std::make_unique<cConnectToGWReq>();
    auto* req = r.get();
    append_request(std::move(r), handle, info);
    id = req->info.requestId;
    // connect_callback reads the request id back from this record's user field.
    req->driverRecord = {id, &connect_callback, RTS_INVALID_HANDLE, 0};
    record = &req->driverRecord;
    return ERR_OK;
  });
  if (made != ERR_OK || record == nullptr) return made != ERR_OK ? made : ERR_FAILED;
  if (connection) *connection = handle;
  // The driver may answer through the connect callback on its own task at once.
  GWClientAsyncInfo driverRecord = *record;
  GWConnectionParameters p{count, params};
  RTS_HANDLE driverConnection = RTS_INVALID_HANDLE;
  RTS_RESULT r = itf.beginConnect(&p, &driverConnection, &driverRecord);
  GwLock lock;
  GwConnection* c = find_connection(handle);
  cRequest* req = find_request(id);
  if (c && req) static_cast<cConnectToGWReq*>(req)->driverRecord = driverRecord;
  if (r == ERR_OK && c) {
    c->driverConnection = driverConnection;
    connect_step(*c, id);
    return ERR_PENDING;
  }
  if (r == ERR_PENDING) {
    // A known driver handle is stored now. Ready events still skip the connection until
    // connect_callback moves its state past 0.
    if (c && !rts_invalid(driverConnection)) c->driverConnection = driverConnection;
    return ERR_PENDING;
  }
  // The connect request is erased first, so fail_connection completes no one, and then the
  // connection goes.
  gw_remove_request(id);
  fail_connection(handle, r == ERR_OK ? ERR_FAILED : r);
  return r == ERR_OK ? ERR_FAILED : r;
}

RTS_RESULT BeginConnectToGateway(RTS_UI32 driver, RTS_UI32 count, GWConnectionParameter* params,
                                 RTS_HANDLE* connection, GWClientAsyncInfo* info) {
  return BeginConnectToGateway2(driver, count, params, 0, connection, info);
}

// A failed connect removes the connection and fails its other requests. A null `handle` means no
// finished request was found, and end's code is returned as it is.
RTS_RESULT EndConnectToGateway(GWClientAsyncInfo* info, RTS_HANDLE* connection) {
  RTS_HANDLE handle = nullptr;
  RTS_RESULT r = end(info, -1, [&](cRequest& req, RTS_RESULT&) {
    handle = req.connection;
    return true;
  });
  // A null record or an uninitialised client returns before anything is removed.
  if (r == ERR_PARAMETER && (info == nullptr || rts_invalid(gw_st.sem))) return r;
  if (handle == nullptr) return r;
  if (r != ERR_OK) {
    GwLock lock;
    fail_connection(handle, r);
  } else if (connection) {
    *connection = handle;
  }
  return r;
}

// Closes the driver connection while the semaphore is held, then removes the connection and
// completes its open requests with ERR_OK. A close failure is only logged.
RTS_RESULT DisconnectFromGateway(RTS_HANDLE connection) {
  if (rts_invalid(gw_st.sem)) return ERR_NOTINITIALIZED;
  GwLock lock;
  GwConnection* c = find_connection(connection);
  if (!c) return ERR_GW_NO_CONNECTION;
  if (!rts_invalid(c->driverConnection)) {
    RTS_RESULT r = gw_st.drivers[c->driver]->itf.close(c->driverConnection);
    if (r != ERR_OK)
      LogAdd(nullptr, CMPID_CmpGwClient, LOG_ERROR, r, 0,
             "GWClient::DisconnectFromGateway : (internal) CommDrvClose returned error %d", int(r));
  }
  fail_connection(connection, ERR_OK);
  return ERR_OK;
}

// The numbered variants differ in callback style. A nonzero `additional`, or a name option, needs
// a gateway of major 2 or above.
RTS_RESULT BeginIncrementalResolveAllNodes3(RTS_HANDLE connection, RTS_UI32 additional, RTS_UINTPTR user,
                                            PFGWNODECALLBACK3 cb, GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, additional != 0, {user, nullptr, nullptr, cb},
                       [&](RTS_UI16 major) { return std::make_unique<cNSResolveAllReq>(major, additional); });
}
RTS_RESULT BeginIncrementalResolveAllNodes2(RTS_HANDLE connection, RTS_UINTPTR user, PFGWNODECALLBACK2 cb,
                                            GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, false, {user, nullptr, cb, nullptr},
                       [&](RTS_UI16 major) { return std::make_unique<cNSResolveAllReq>(major, 0); });
}
RTS_RESULT BeginIncrementalResolveAllNodes(RTS_HANDLE connection, RTS_UINTPTR user, PFGWNODECALLBACK1 cb,
                                           GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, false, {user, cb, nullptr, nullptr},
                       [&](RTS_UI16 major) { return std::make_unique<cNSResolveAllReq>(major, 0); });
}
RTS_RESULT BeginIncrementalResolveName3(const RTS_WCHAR* name, RTS_HANDLE connection, RTS_UI32 additional,
                                        RTS_UI8 option, RTS_UINTPTR user, PFGWNODECALLBACK3 cb,
                                        GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, additional != 0 || option != 0, {user, nullptr, nullptr, cb},
                       [&](RTS_UI16 major) { return std::make_unique<cNSResolveNameReq>(major, name, option, additional); });
}
RTS_RESULT BeginIncrementalResolveName(const RTS_WCHAR* name, RTS_HANDLE connection, RTS_UINTPTR user,
                                       PFGWNODECALLBACK1 cb, GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, false, {user, cb, nullptr, nullptr},
                       [&](RTS_UI16 major) { return std::make_unique<cNSResolveNameReq>(major, name, 0, 0); });
}
RTS_RESULT BeginResolveBlockDriverAddress3(RTS_UI8 type, RTS_UI8 instance, RTS_UI32 bits, const RTS_UI8* address,
                                           RTS_HANDLE connection, RTS_UI32 additional, RTS_UINTPTR user,
                                           PFGWNODECALLBACK3 cb, GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, additional != 0, {user, nullptr, nullptr, cb}, [&](RTS_UI16 major) {
    return std::make_unique<cNSResolveBlkDrvAddrReq>(major, type, instance, bits, address, additional);
  });
}
RTS_RESULT BeginResolveBlockDriverAddress(RTS_UI8 type, RTS_UI8 instance, RTS_UI32 bits, const RTS_UI8* address,
                                          RTS_HANDLE connection, RTS_UINTPTR user, PFGWNODECALLBACK2 cb,
                                          GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, false, {user, nullptr, cb, nullptr}, [&](RTS_UI16 major) {
    return std::make_unique<cNSResolveBlkDrvAddrReq>(major, type, instance, bits, address, 0);
  });
}
RTS_RESULT BeginResolveAddress3(RTS_UI32 words, const RTS_UI16* address, RTS_HANDLE connection,
                                RTS_UI32 additional, RTS_UINTPTR user, PFGWNODECALLBACK3 cb, GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, additional != 0, {user, nullptr, nullptr, cb}, [&](RTS_UI16 major) {
    return std::make_unique<cNSResolveAddrReq>(major, words, address, additional);
  });
}
RTS_RESULT BeginResolveAddress(RTS_UI32 words, const RTS_UI16* address, RTS_HANDLE connection, RTS_UINTPTR user,
                               PFGWNODECALLBACK2 cb, GWClientAsyncInfo* info) {
  return resolve_begin(connection, info, false, {user, nullptr, cb, nullptr}, [&](RTS_UI16 major) {
    return std::make_unique<cNSResolveAddrReq>(major, words, address, 0);
  });
}

// The records went to the callbacks, so these End calls have no outputs and only erase the
// finished request.
RTS_RESULT EndIncrementalResolveAllNodes(GWClientAsyncInfo* info) {
  return end(info, GW_REQ_RESOLVE_ALL, [](cRequest&, RTS_RESULT&) { return true; });
}
RTS_RESULT EndIncrementalResolveName(GWClientAsyncInfo* info) {
  return end(info, GW_REQ_RESOLVE_NAME, [](cRequest&, RTS_RESULT&) { return true; });
}
RTS_RESULT EndResolveBlockDriverAddress(GWClientAsyncInfo* info) {
  return end(info, GW_REQ_RESOLVE_BLKDRV, [](cRequest&, RTS_RESULT&) { return true; });
}
RTS_RESULT EndResolveAddress(GWClientAsyncInfo* info) {
  return end(info, GW_REQ_RESOLVE_ADDRESS, [](cRequest&, RTS_RESULT&) { return true; });
}
RTS_RESULT AdjustIncrementalResolveAllNodesTimeout(RTS_UI32 timeoutMs, GWClientAsyncInfo* info) {
  return adjust(timeoutMs, info, GW_REQ_RESOLVE_ALL);
}
RTS_RESULT AdjustIncrementalResolveNameTimeout(RTS_UI32 timeoutMs, GWClientAsyncInfo* info) {
  return adjust(timeoutMs, info, GW_REQ_RESOLVE_NAME);
}
RTS_RESULT AdjustResolveBlockDriverAddressTimeout(RTS_UI32 timeoutMs, GWClientAsyncInfo* info) {
  return adjust(timeoutMs, info, GW_REQ_RESOLVE_BLKDRV);
}
RTS_RESULT AdjustResolveAddressTimeout(RTS_UI32 timeoutMs, GWClientAsyncInfo* info) {
  return adjust(timeoutMs, info, GW_REQ_RESOLVE_ADDRESS);
}

// With a null record, the call waits and fills channel, bufferSize and bigEndian through
// EndOpenChannel.
RTS_RESULT BeginOpenChannel2(RTS_HANDLE connection, RTS_UI16 value1, RTS_UI16 value2, RTS_UI32 words,
                             const RTS_UI16* address, GWChannelOpenOptions options, RTS_UI32* channel,
                             RTS_UI32* bufferSize, RTS_I32* bigEndian, GWClientAsyncInfo* info) {
  return sync_or_async(
      info,
      [&](GWClientAsyncInfo* i) {
        return begin(connection, i, false, [&] {
          return std::make_unique<cOpenChannelReq>(value1, value2, words, address, options);
        });
      },
      [&](GWClientAsyncInfo* i) { return EndOpenChannel(i, channel, bufferSize, bigEndian); });
}
RTS_RESULT BeginOpenChannel(RTS_HANDLE connection, const RTS_UI16* address, RTS_UI32 words,
                            GWChannelOpenOptions options, RTS_UI32* channel, RTS_UI32* bufferSize,
                            RTS_I32* bigEndian, GWClientAsyncInfo* info) {
  return BeginOpenChannel2(connection, 0, 0, words, address, options, channel, bufferSize, bigEndian, info);
}
// The outputs are written only on success, and the request is erased either way.
RTS_RESULT EndOpenChannel(GWClientAsyncInfo* info, RTS_UI32* channel, RTS_UI32* bufferSize, RTS_I32* bigEndian) {
  return end(info, GW_REQ_OPEN_CHANNEL, [&](cRequest& r, RTS_RESULT& result) {
    auto& o = static_cast<cOpenChannelReq&>(r);
    if (result == ERR_OK) {
      if (channel) *channel = o.channel;
      if (bufferSize) *bufferSize = o.bufferSize;
      if (bigEndian) *bigEndian = o.bigEndian;
    }
    return true;
  });
}
RTS_RESULT BeginCloseChannel(RTS_HANDLE connection, RTS_UI32 channel, GWClientAsyncInfo* info) {
  return sync_or_async(
      info,
      [&](GWClientAsyncInfo* i) {
        return begin(connection, i, false, [&] { return std::make_unique<cCloseChannelReq>(channel); });
      },
      [&](GWClientAsyncInfo* i) { return EndCloseChannel(i); });
}
RTS_RESULT EndCloseChannel(GWClientAsyncInfo* info) {
  return end(info, GW_REQ_CLOSE_CHANNEL, [](cRequest&, RTS_RESULT&) { return true; });
}
// The blocking form erases a request whose reply did not fit, because its caller holds no record
// to retry with. reply->size then tells the size needed.
RTS_RESULT BeginSendRequest(RTS_HANDLE connection, RTS_UI32 channel, const RTS_UI8* data, RTS_UI32 length,
                            GWReplyBuffer* reply, GWClientAsyncInfo* info) {
  if (data == nullptr && length > 0) return ERR_PARAMETER;
  if (info) return begin(connection, info, false, [&] { return std::make_unique<cSendReq>(channel, data, length); });
  GWClientAsyncInfo own{};
  RTS_RESULT r = begin(connection, &own, false, [&] { return std::make_unique<cSendReq>(channel, data, length); });
  if (r != ERR_PENDING) return r;
  r = EndSendRequest(&own, reply);
  if (r == ERR_BUFFERSIZE) {
    GwLock lock;
    gw_remove_request(own.requestId);
  }
  return r;
}
RTS_RESULT EndSendRequest(GWClientAsyncInfo* info, GWReplyBuffer* reply) {
  return end(info, GW_REQ_SEND, [&](cRequest& r, RTS_RESULT& result) {
    if (result != ERR_OK) return true;
    auto& s = static_cast<cSendReq&>(r);
    RTS_UI32 n = RTS_UI32(s.replyData.size());
    // With no reply buffer, the reply data is dropped and the request erased.
    if (reply == nullptr) return true;
    // A reply longer than reply->size, or a non-empty reply with no buffer, reports the needed
    // size with ERR_BUFFERSIZE. Example: a 300-byte reply against size 256 sets size to 300.
    if (n > reply->size || (n > 0 && reply->buffer == nullptr)) {
      reply->size = n;
      result = ERR_BUFFERSIZE;
      return false;  // kept for a call with a larger buffer
    }
    if (n) std::memcpy(reply->buffer, s.replyData.data(), n);
    reply->size = n;
    return true;
  });
}

RTS_RESULT GetRequestStatus(GWClientAsyncInfo* info, RTS_UI16* status, RTS_UI8* scale, RTS_UI32* done,
                            RTS_UI32* total) {
  if (info == nullptr || rts_invalid(gw_st.sem)) return ERR_PARAMETER;
  // An unknown id still writes code 0, done 0, total 0xFFFFFFFF and scale 0 to the given outputs,
  // and returns ERR_PARAMETER.
  GwStatus s{0, 0, 0xFFFFFFFFu, 0};
  RTS_RESULT result = ERR_PARAMETER;
  {
    GwLock lock;
    if (cRequest* r = find_request(info->requestId)) {
      s = r->status;
      result = ERR_OK;
    }
  }
  if (status) *status = s.code;
  if (scale) *scale = s.scale;
  if (done) *done = s.done;
  if (total) *total = s.total;
  return result;
}

// Reports version 1.9 for these exported calls; `minor` may be null.
RTS_RESULT GetInterfaceVersion(RTS_UI16* major, RTS_UI16* minor) {
  if (major == nullptr) return ERR_PARAMETER;
  *major = 1;
  if (minor) *minor = 9;
  return ERR_OK;
}

// Calls back once for each registered driver in index order, with the last-driver flag true only
// on the final call.
void EnumCommDrivers2(PFGWENUMCALLBACK2 callback, RTS_UINTPTR user) {
  if (callback == nullptr) return;
  for (RTS_SIZE i = 0; i < gw_st.drivers.size(); ++i) {
    const Driver& d = *gw_st.drivers[i];
    callback(user, RTS_UI32(i), d.id, d.name.c_str(), &d.enumerated, i + 1 == gw_st.drivers.size(), d.value);
  }
}
void EnumCommDrivers(PFGWENUMCALLBACK callback) {
  if (callback == nullptr) return;
  for (RTS_SIZE i = 0; i < gw_st.drivers.size(); ++i) {
    const Driver& d = *gw_st.drivers[i];
    callback(RTS_UI32(i), d.id, d.name.c_str(), &d.enumerated, i + 1 == gw_st.drivers.size(), d.value);
  }
}
}  // extern "C"

// May run before CH_INIT3, so it creates the semaphore when none exists. The description is copied
// (the name character by character, the parameters into a vector), and the table position is
// returned through both info and `index`. At most GW_MAX_DRIVERS drivers are accepted.
RTS_RESULT GWClientRegisterCommDrv(const GWCommDrvItf* itf, GWCommDrvInfo* info, RTS_UI32* index) {
  if (itf == nullptr || info == nullptr) return ERR_PARAMETER;
  if (rts_invalid(gw_st.sem)) {
    gw_st.sem = SysSemCreate(nullptr);
    if (rts_invalid(gw_st.sem)) return ERR_FAILED;
  }
  GwLock lock;
  if (gw_st.drivers.size() >= GW_MAX_DRIVERS) {
    LogAdd(nullptr, CMPID_CmpGwClient, LOG_ERROR, ERR_FAILED, 0,
           "GWCLIENT: Cannot register more then %d communication drivers", GW_MAX_DRIVERS);
    return ERR_FAILED;
  }
  try {
    auto d = std::make_unique<Driver>();
    d->itf = *itf;
    std::memcpy(d->id, info->id, sizeof d->id);
    if (info->name)
      for (const RTS_WCHAR* p = info->name; *p; ++p) d->name.push_back(*p);
    if (info->parameters) d->parameters.assign(info->parameters, info->parameters + info->parameterCount);
    d->enumerated = {RTS_UI32(d->parameters.size()), d->parameters.data()};
    d->value = info->value;
    info->driverIndex = RTS_UI32(gw_st.drivers.size());
    if (index) *index = info->driverIndex;
    gw_st.drivers.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    return ERR_FAILED;
  }
  return ERR_OK;
}

// A driver's report about one of its connections: event 0 resumes sending, and event 1 polls for
// up to 1000 messages. Each poll looks the connection up again, because a poll may remove it. No
// inactivity check runs here, and unknown connections answer ERR_OK.
RTS_RESULT GWClientConnectionReady(RTS_UI32 driver, RTS_HANDLE driverConnection, RTS_I32 event) {
  if (rts_invalid(gw_st.sem)) return ERR_OK;
  GwLock lock;
  GwConnection* c = find_connection(driver, driverConnection);
  if (!c) return ERR_OK;
  if (event == 0) {
    send_pending(*c);
    return ERR_OK;
  }
  if (event == 1) {
    for (int rounds = 0; rounds < 1000 && (c = find_connection(driver, driverConnection)) != nullptr; ++rounds)
      if (!poll(*c, false)) break;
  }
  return ERR_OK;
}

namespace {
RTS_RESULT GWClientEnumCommDrivers(PFGWENUMCALLBACK callback) {
  EnumCommDrivers(callback);
  return ERR_OK;
}
RTS_RESULT GWClientEnumCommDrivers2(PFGWENUMCALLBACK2 callback, RTS_UINTPTR user) {
  EnumCommDrivers2(callback, user);
  return ERR_OK;
}

RTS_RESULT gw_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT3: {
      if (rts_invalid(gw_st.sem)) gw_st.sem = SysSemCreate(nullptr);
      if (rts_invalid(gw_st.sem)) return ERR_FAILED;
      // Out-of-range settings are clamped and logged: 2000 becomes 5000 and 900000 becomes 600000.
      RTS_I32 ms = 30000;
      SettgGetIntValue("CmpGwClient", "InactivityTimeoutMs", &ms, 30000, 0);
      if (ms < 5000 || ms > 600000) {
        ms = ms < 5000 ? 5000 : 600000;
        LogAdd(nullptr, CMPID_CmpGwClient, LOG_INFO, ERR_OK, 0,
               "Invalid configuration for inactivity timeout. Using <timeout>%d</timeout> ms", int(ms));
      }
      GwLock lock;
      gw_st.defaultInactivityMs = RTS_UI32(ms);
      break;
    }
    // Closes every driver connection but keeps the client's records until CH_EXIT2.
    case CH_EXIT_COMM:
      if (!rts_invalid(gw_st.sem)) {
        GwLock lock;
        for (GwConnection& c : gw_st.connections)
          if (!rts_invalid(c.driverConnection)) gw_st.drivers[c.driver]->itf.close(c.driverConnection);
      }
      break;
    case CH_EXIT2:
      // The first lock fails and removes every connection and drops the drivers; its signals go
      // out when it is released. The second lock drops the queued deliveries and the requests, and
      // then the semaphore is deleted.
      if (!rts_invalid(gw_st.sem)) {
        {
          GwLock lock;
          while (!gw_st.connections.empty()) fail_connection(gw_st.connections.front().handle, ERR_FAILED);
          gw_st.drivers.clear();
        }
        {
          GwLock lock;
          gw_st.deliveries.clear();
          gw_st.requests.clear();
        }
        SysSemDelete(gw_st.sem);
        gw_st.sem = RTS_INVALID_HANDLE;
      }
      break;
    case CH_COMM_CYCLE:
      if (!rts_invalid(gw_st.sem)) comm_cycle();
      break;
    default: break;
  }
  return ERR_OK;
}

// Exports each function under its name with a GWClient prefix, so EndOpenChannel is exported as
// GWClientEndOpenChannel. The RTS_C_EXPORT rows keep their own names, which already carry the
// prefix.
#define GW_EXPORT(fn) CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&fn), "GWClient" #fn, 0, 0}
const CMP_EXT_FUNCTION_REF gw_c_exports[] = {
    GW_EXPORT(BeginConnectToGateway), GW_EXPORT(BeginConnectToGateway2), GW_EXPORT(EndConnectToGateway),
    GW_EXPORT(DisconnectFromGateway), GW_EXPORT(BeginIncrementalResolveAllNodes),
    GW_EXPORT(BeginIncrementalResolveAllNodes2), GW_EXPORT(BeginIncrementalResolveAllNodes3),
    GW_EXPORT(EndIncrementalResolveAllNodes), GW_EXPORT(AdjustIncrementalResolveAllNodesTimeout),
    GW_EXPORT(BeginIncrementalResolveName), GW_EXPORT(BeginIncrementalResolveName3),
    GW_EXPORT(EndIncrementalResolveName), GW_EXPORT(AdjustIncrementalResolveNameTimeout),
    GW_EXPORT(BeginResolveBlockDriverAddress), GW_EXPORT(BeginResolveBlockDriverAddress3),
    GW_EXPORT(EndResolveBlockDriverAddress), GW_EXPORT(AdjustResolveBlockDriverAddressTimeout),
    GW_EXPORT(BeginResolveAddress), GW_EXPORT(BeginResolveAddress3), GW_EXPORT(EndResolveAddress),
    GW_EXPORT(AdjustResolveAddressTimeout), GW_EXPORT(BeginOpenChannel), GW_EXPORT(BeginOpenChannel2),
    GW_EXPORT(EndOpenChannel), GW_EXPORT(BeginCloseChannel), GW_EXPORT(EndCloseChannel),
    GW_EXPORT(BeginSendRequest), GW_EXPORT(EndSendRequest), GW_EXPORT(GetRequestStatus),
    GW_EXPORT(GetInterfaceVersion), RTS_C_EXPORT(GWClientEnumCommDrivers), RTS_C_EXPORT(GWClientEnumCommDrivers2),
    RTS_C_EXPORT(GWClientRegisterCommDrv), RTS_C_EXPORT(GWClientConnectionReady), RTS_END_EXPORTS,
};
ComponentDescription gw_description{"CmpGwClient", CMPID_CmpGwClient, RTS_VERSION, nullptr, gw_c_exports, &gw_hook,
                                 &rts_no_instances, nullptr, nullptr};
}  // namespace

RTS_RESULT CmpGwClient__Entry(CMInitStruct* init) {
  // The entry empties the driver table.
  gw_st.drivers.clear();
  return RtsComponent<gw_description>::Entry(init);
}

// The program exports this client's calls, so it links the network stack's rows of the start list.
[[gnu::used]] static const RTS_RESULT* const gw_keep_net_components = &net_components_added;

#undef GW_EXPORT  // file-local: no later file of a unity batch sees it
