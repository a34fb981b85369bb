/*
 * Keeps up to eight pending name-service resolve requests in one fixed array guarded by one
 * semaphore, sends each request as a router message, and reports answers or timeouts through
 * version 1, 2 or 3 callbacks. Most public resolve functions lead into start_request, which enters
 * the request under the lock and then sends it with the lock released. NSClientHandleData matches
 * each answer to a request by its id, and the communication-cycle hook expires at most one overdue
 * request per cycle. Callback data is copied out under the lock and the callback is made after
 * release. CH_INIT3 must run first, because it creates the semaphore and sets started.
 */
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"

#include <atomic>
#include <cstring>

#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr RTS_I32 MAX_REQUESTS = 8;
enum NsKind : RTS_I32 { KIND_NAME = 0, KIND_ADDRESS = 1, KIND_ALL = 2 };

// One pending request; start and timeout are milliseconds on the SysTimeGetMs clock, compared by
// unsigned difference.
struct Request {
  RTS_UI32 id;
  void* user;
  RTS_UI32 start;
  RTS_I32 kind;
  RTS_I32 version;  // of the callback
  PF_NS_CALLBACK3 callback3;
  PF_NS_CALLBACK2 callback2;
  RTS_UI32 timeout;
  NodeAddress stored;
  RTS_I32 firstAnswerEnds;
};

// Only the first count entries of requests are valid, and remove_at keeps them in the order they
// were entered.
struct NsState {
  std::atomic<bool> started{false};  // read before the lock by the receive task
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  RTS_UI32 scanMs = 10000;
  // Seeded from the millisecond clock at CH_INIT3 and incremented once per request, wrapping as an
  // unsigned value.
  RTS_UI32 nextId = 0;
  Request requests[MAX_REQUESTS] = {};
  RTS_I32 count = 0;
} ns_st;

// Never held while calling the router or a callback (see the router's lock order).
struct NsLock {
  NsLock() { SysSemEnter(ns_st.sem); }
  ~NsLock() { SysSemLeave(ns_st.sem); }
};

// Version 3 uses cb3; any other version uses cb2, with the version choosing which record layout is
// written.
struct Callback {
  RTS_I32 version;
  PF_NS_CALLBACK3 cb3;
  PF_NS_CALLBACK2 cb2;
};

// Shifts every later entry down by one slot, so order is kept: with count 3, removing index 0
// moves entries 1 and 2 to 0 and 1 and leaves count 2. An out-of-range index is logged and nothing
// changes.
void remove_at(RTS_I32 index) {
  if (index < 0 || index >= ns_st.count) {
    LogAdd(nullptr, CMPID_CmpNameServiceClient, LOG_ERROR, ERR_PARAMETER, 0,
           "Invalid index into the request list in <file>%s</file> (<line>%d</line>)", __FILE__, __LINE__);
    return;
  }
  for (RTS_I32 i = index + 1; i < ns_st.count; ++i) ns_st.requests[i - 1] = ns_st.requests[i];
  --ns_st.count;
}

RTS_I32 find(RTS_UI32 id) {
  for (RTS_I32 i = 0; i < ns_st.count; ++i)
    if (ns_st.requests[i].id == id) return i;
  return -1;
}

// Writes little-endian, so 0xC201 becomes the bytes 0x01, 0xC2.
void ns_put16(RTS_UI8* p, RTS_UI16 v) {
  p[0] = RTS_UI8(v);
  p[1] = RTS_UI8(v >> 8);
}
void ns_put32(RTS_UI8* p, RTS_UI32 v) {
  for (int i = 0; i < 4; ++i) p[i] = RTS_UI8(v >> (8 * i));
}

// Enters a request and sends it; a request that could not be sent is taken back.
RTS_RESULT start_request(RTS_I32 kind, const Callback& cb, void* user, RTS_UI32 timeoutMs, const NodeAddress* to,
                         RTS_I32 firstAnswerEnds, const RTS_WCHAR* name, RTS_SIZE nameChars) {
  if (!ns_st.started) return ERR_NOTINITIALIZED;
  RTS_HANDLE router = RTS_INVALID_HANDLE;
  if (RouterGetInstanceByName(nullptr, &router) != ERR_OK) return ERR_FAILED;
  // Filled only after the lock is released, from the id taken under it.
  RTS_UI8 payload[ROUTER_MAX_PACKET];
  RTS_UI32 id;
  {
    NsLock lock;
    // A full table refuses the request before anything is sent.
    if (ns_st.count >= MAX_REQUESTS) return ERR_NOBUFFER;
    id = ns_st.nextId++;
    Request& r = ns_st.requests[ns_st.count++];
    r = {};
    r.id = id;
    r.user = user;
    r.start = SysTimeGetMs();
    r.kind = kind;
    r.version = cb.version;
    r.callback3 = cb.cb3;
    r.callback2 = cb.cb2;
    // A zero timeout means the configured scan time.
    r.timeout = timeoutMs != 0 ? timeoutMs : ns_st.scanMs;
    if (to) r.stored = *to;
    r.firstAnswerEnds = firstAnswerEnds;
  }
  // An 8-byte header: a 16-bit command that depends on whether a name is given, a 16-bit constant,
  // then the 32-bit request id.
  ns_put16(payload, name ? 0xC201 : 0xC202);
  ns_put16(payload + 2, 0x0400);
  ns_put32(payload + 4, id);
  RTS_I32 n = 8;
  // Writes the name as 16-bit units plus a terminating zero, nameChars + 1 units in all; for "AB"
  // n ends at 8 + 6 = 14.
  for (RTS_SIZE i = 0; name && i <= nameChars; ++i, n += 2) ns_put16(payload + n, RTS_UI16(i < nameChars ? name[i] : 0));
  RTS_UI32 words = to ? to->length : 0;
  RTS_RESULT result = RouterSend2(router, 0, 0, words, to ? reinterpret_cast<const RTS_UI8*>(to->words) : nullptr,
                                  ROUTER_PROT_NS_REQUEST, 0, 1, payload, n, 1);
  // The entry is looked up again by id because, once the lock was dropped, the timeout cycle may
  // have removed or moved it.
  if (result != ERR_OK) {
    NsLock lock;
    RTS_I32 i = find(id);
    if (i >= 0) remove_at(i);
  }
  return result;
}

// A null answer, as in the timeout case, passes a null record and type 0; otherwise the answer is
// written into a local buffer in the layout the callback version expects.
void call(const Callback& cb, RTS_RESULT result, const NodeAddress& node, const NSAnswer* answer, RTS_UI8 driverType,
          void* user, RTS_I32 last) {
  // Aligned so that it can be passed as an NSNodeRecord.
  alignas(NSNodeRecord) RTS_UI8 record[NS_RECORD_CAPACITY];
  RTS_UI16 type = answer ? answer->type : 0;
  if (cb.version == 3 && cb.cb3) {
    if (answer) NSWriteRecord3(*answer, record);
    cb.cb3(result, node, answer ? reinterpret_cast<const NSNodeRecord*>(record) : nullptr, type, driverType, user,
           last);
  } else if (cb.cb2) {
    if (answer) (cb.version == 2 ? NSWriteRecord2 : NSWriteRecord1)(*answer, record);
    cb.cb2(result, node, answer ? record : nullptr, type, user, last);
  }
}

RTS_RESULT resolve_blkdrv(RTS_UI8 driverType, RTS_UI8 flags, RTS_UI8 addressBits, const BlkDrvAddress* address,
                          RTS_UI32 timeoutMs, void* user, const Callback& cb) {
  if (!ns_st.started) return ERR_NOTINITIALIZED;
  if (address == nullptr || address->length > sizeof address->bytes) return ERR_PARAMETER;
  BlkDrvAddress a = *address;
  // A zero length is derived from the bit count, rounded up and capped at the buffer size; 20 bits
  // gives 3 bytes.
  if (a.length == 0) a.length = (addressBits + 7u) / 8u > sizeof a.bytes ? sizeof a.bytes : (addressBits + 7u) / 8u;
  NodeAddress node{};
  if (RouterCalculateNodeAddr(driverType, addressBits, &a, &node) != ERR_OK) return ERR_FAILED;
  if (driverType == 0 && (flags & 0x2)) {
    // This node itself: an empty answer, at once and without a message.
    RTS_UI8 empty[26] = {0x80, 0xC2, 0x01, 0x01};
    NSAnswer answer{};
    if (NSParseAnswer(empty, sizeof empty, &answer) != ERR_OK) return ERR_FAILED;
    call(cb, ERR_OK, node, &answer, 0, user, 1);
    return ERR_OK;
  }
  return start_request(KIND_ADDRESS, cb, user, timeoutMs, &node, 0, nullptr, 0);
}

// Requires a zero-terminated string.
RTS_SIZE wide_length(const RTS_WCHAR* s) {
  RTS_SIZE n = 0;
  while (s[n] != 0) ++n;
  return n;
}

RTS_RESULT resolve_name(const RTS_WCHAR* name, RTS_UI32 timeoutMs, RTS_I32 firstAnswerEnds, void* user,
                        const Callback& cb) {
  if (!ns_st.started) return ERR_NOTINITIALIZED;
  if (name == nullptr) return ERR_PARAMETER;
  RTS_UI16 room = 0;
  RTS_SIZE chars = wide_length(name);
  // The 8-byte header plus the name and its terminator must fit the router's largest message for
  // the longest address; 10 characters need 8 + 22 = 30 bytes.
  if (RouterGetMaxMessageSizeByAddressLength(nullptr, NODEADDR_MAX_WORDS, &room) != ERR_OK ||
      8 + 2 * (chars + 1) > room)
    return ERR_FAILED;
  return start_request(KIND_NAME, cb, user, timeoutMs, nullptr, firstAnswerEnds, name, chars);
}

RTS_RESULT ns_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT3: {
      RTS_I32 seconds = 10;
      SettgGetIntValue("CmpNameServiceClient", "ScanTimeSeconds", &seconds, 10, 0);
      // A value of zero or less, or over 100, falls back to 10 seconds.
      if (seconds <= 0 || seconds > 100) seconds = 10;
      RTS_RESULT r = ERR_OK;
      // The semaphore is created only once and reused on a later CH_INIT3.
      if (rts_invalid(ns_st.sem)) ns_st.sem = SysSemCreate(&r);
      if (rts_invalid(ns_st.sem)) return r;
      NsLock lock;
      ns_st.scanMs = RTS_UI32(seconds) * 1000u;
      ns_st.count = 0;
      ns_st.nextId = SysTimeGetMs();
      ns_st.started = true;
      break;
    }
    // Pending requests are dropped without any callback.
    case CH_EXIT3:
      if (!rts_invalid(ns_st.sem)) {
        NsLock lock;
        ns_st.count = 0;
      }
      break;
    // started is cleared before the semaphore is deleted.
    case CH_EXIT2:
      ns_st.started = false;
      if (!rts_invalid(ns_st.sem)) SysSemDelete(ns_st.sem);
      ns_st.sem = RTS_INVALID_HANDLE;
      break;
    case CH_COMM_CYCLE: {
      if (!ns_st.started) break;
      Callback cb{};
      void* user = nullptr;
      {
        NsLock lock;
        // Clamps count so the scan below never reads past the array.
        if (ns_st.count > MAX_REQUESTS) {
          LogAdd(nullptr, CMPID_CmpNameServiceClient, LOG_ERROR, ERR_FAILED, 0,
                 "Invalid index into the request list: tried to access index %d from %d", ns_st.count, MAX_REQUESTS);
          ns_st.count = MAX_REQUESTS;
        }
        RTS_UI32 now = SysTimeGetMs();
        RTS_I32 i = 0;
        while (i < ns_st.count && now - ns_st.requests[i].start < ns_st.requests[i].timeout) ++i;
        // Nothing has expired: the switch is left and the lock is released on the way out.
        if (i == ns_st.count) break;
        const Request& r = ns_st.requests[i];
        cb = {r.version, r.callback3, r.callback2};
        user = r.user;
        remove_at(i);
      }
      // Made after the lock is released, with an empty node, no answer and last set to 1; further
      // overdue entries wait for later cycles.
      call(cb, ERR_TIMEOUT, NodeAddress{}, nullptr, 0, user, 1);
      break;
    }
    default: break;
  }
  return ERR_OK;
}

const char* const ns_imports[] = {"RouterSend2", "RouterGetInstanceByName", "RouterCalculateNodeAddr", nullptr};
}  // namespace

// Only the version 3 entry points take a timeout; the others pass 0 and so get the scan time.
RTS_RESULT NSResolveAll3(RTS_UI32 timeoutMs, void* user, PF_NS_CALLBACK3 callback) {
  return start_request(KIND_ALL, {3, callback, nullptr}, user, timeoutMs, nullptr, 0, nullptr, 0);
}
RTS_RESULT NSResolveAll2(void* user, PF_NS_CALLBACK2 callback) {
  return start_request(KIND_ALL, {2, nullptr, callback}, user, 0, nullptr, 0, nullptr, 0);
}
RTS_RESULT NSResolveAll(void* user, PF_NS_CALLBACK1 callback) {
  return start_request(KIND_ALL, {1, nullptr, callback}, user, 0, nullptr, 0, nullptr, 0);
}
RTS_RESULT NSResolveAddress3(NodeAddress node, RTS_UI32 timeoutMs, void* user, PF_NS_CALLBACK3 callback) {
  // The length is checked before the address is copied into the request.
  if (node.length > NODEADDR_MAX_WORDS) return ERR_PARAMETER;
  return start_request(KIND_ADDRESS, {3, callback, nullptr}, user, timeoutMs, &node, 0, nullptr, 0);
}
RTS_RESULT NSResolveAddress2(NodeAddress node, void* user, PF_NS_CALLBACK2 callback) {
  if (node.length > NODEADDR_MAX_WORDS) return ERR_PARAMETER;
  return start_request(KIND_ADDRESS, {2, nullptr, callback}, user, 0, &node, 0, nullptr, 0);
}
RTS_RESULT NSResolveAddress(NodeAddress node, void* user, PF_NS_CALLBACK1 callback) {
  if (node.length > NODEADDR_MAX_WORDS) return ERR_PARAMETER;
  return start_request(KIND_ADDRESS, {1, nullptr, callback}, user, 0, &node, 0, nullptr, 0);
}
RTS_RESULT NSResolveBlkDrvAddress3(RTS_UI8 driverType, RTS_UI8 flags, RTS_UI8 addressBits,
                                   const BlkDrvAddress* address, RTS_UI32 timeoutMs, void* user,
                                   PF_NS_CALLBACK3 callback) {
  return resolve_blkdrv(driverType, flags, addressBits, address, timeoutMs, user, {3, callback, nullptr});
}
RTS_RESULT NSResolveBlkDrvAddress2(RTS_UI8 driverType, RTS_UI8 flags, RTS_UI8 addressBits,
                                   const BlkDrvAddress* address, void* user, PF_NS_CALLBACK2 callback) {
  return resolve_blkdrv(driverType, flags, addressBits, address, 0, user, {2, nullptr, callback});
}
RTS_RESULT NSResolveName3(const RTS_WCHAR* name, RTS_UI32 timeoutMs, RTS_I32 firstAnswerEnds, void* user,
                          PF_NS_CALLBACK3 callback) {
  return resolve_name(name, timeoutMs, firstAnswerEnds, user, {3, callback, nullptr});
}
RTS_RESULT NSResolveName(const RTS_WCHAR* name, void* user, PF_NS_CALLBACK1 callback) {
  return resolve_name(name, 0, 0, user, {1, nullptr, callback});
}

// Restarts the request's clock from now. A zero timeout is stored as given rather than replaced by
// the scan time, so the request expires on the next communication cycle.
RTS_RESULT NSAdjustResolveTimeout(RTS_UI32 timeoutMs, RTS_UI32 requestId) {
  if (!ns_st.started) return ERR_NOTINITIALIZED;
  NsLock lock;
  RTS_I32 i = find(requestId);
  if (i < 0) return ERR_NO_OBJECT;
  ns_st.requests[i].start = SysTimeGetMs();
  ns_st.requests[i].timeout = timeoutMs;
  return ERR_OK;
}

RTS_RESULT NSClientHandleData(RTS_HANDLE, RTS_UI32 interfaceHandle, RTS_UI8, RTS_UI8, RTS_UI32, RTS_I32,
                              RTS_UI32 senderLength, RTS_UI8* senderWords, RTS_UI32, RTS_I32, RTS_UI32, RTS_UI8*,
                              RTS_UI8* payload, RTS_I32 length, RTS_I32) {
  if (!ns_st.started) return ERR_FAILED;
  NSAnswer answer{};
  RTS_RESULT parsed = NSParseAnswer(payload, length, &answer);
  if (parsed != ERR_OK) return parsed;
  NodeAddress node{};
  // The sender length is clamped to the node buffer, and 2 bytes are copied per word.
  node.length = senderLength > NODEADDR_MAX_WORDS ? NODEADDR_MAX_WORDS : senderLength;
  if (senderWords) std::memcpy(node.words, senderWords, 2 * node.length);
  Callback cb{};
  void* user = nullptr;
  RTS_I32 last = 0;
  {
    NsLock lock;
    RTS_I32 i = find(answer.requestId);
    // An unknown id, for a request that has expired or already finished, is ignored.
    if (i < 0) return ERR_OK;
    const Request& r = ns_st.requests[i];
    // A resolve-all request stays open until it times out; a name request ends on its first answer
    // only if firstAnswerEnds is set; an address request ends on its first answer.
    switch (r.kind) {
      case KIND_ALL: break;
      case KIND_NAME: last = r.firstAnswerEnds ? 1 : 0; break;
      case KIND_ADDRESS: last = 1; break;
      default:
        LogAdd(nullptr, CMPID_CmpNameServiceClient, LOG_DEBUG, ERR_OK, 0,
               "Unhandled request type <type>%d</type> in <file>%s</file> (<line>%d</line>)", r.kind, __FILE__,
               __LINE__);
        return ERR_OK;
    }
    cb = {r.version, r.callback3, r.callback2};
    user = r.user;
    // Removed under the lock, before the callback, so a later answer with the same id is ignored.
    if (last) remove_at(i);
  }
  if (length > ROUTER_MAX_PACKET) return ERR_OK;
  NSCorrectParent(&answer, senderWords, node.length);
  RTS_UI8 driverType = 0;
  // Driver type 0 is used when the interface's type cannot be found.
  if (RouterGetBlkDrvType(interfaceHandle, &driverType) != ERR_OK) driverType = 0;
  if (cb.cb3 == nullptr && cb.cb2 == nullptr) return ERR_FAILED;
  call(cb, ERR_OK, node, &answer, driverType, user, last);
  return ERR_OK;
}

namespace {
// Functions exported to other components by name.
const CMP_EXT_FUNCTION_REF ns_c_exports[] = {
    RTS_C_EXPORT(NSAdjustResolveTimeout), RTS_C_EXPORT(NSResolveAll3),     RTS_C_EXPORT(NSResolveAll2),
    RTS_C_EXPORT(NSResolveAll),           RTS_C_EXPORT(NSResolveBlkDrvAddress3), RTS_C_EXPORT(NSResolveBlkDrvAddress2),
    RTS_C_EXPORT(NSResolveAddress3),      RTS_C_EXPORT(NSResolveAddress2), RTS_C_EXPORT(NSResolveAddress),
    RTS_C_EXPORT(NSResolveName3),         RTS_C_EXPORT(NSResolveName),     RTS_C_EXPORT(NSClientHandleData),
    RTS_END_EXPORTS,
};
ComponentDescription ns_description{"CmpNameServiceClient", CMPID_CmpNameServiceClient, RTS_VERSION, nullptr, ns_c_exports,
                                 &ns_hook, &rts_no_instances, nullptr, ns_imports};
}  // namespace

// Hands the component's description to the runtime's generic entry.
RTS_RESULT CmpNameServiceClient__Entry(CMInitStruct* init) { return RtsComponent<ns_description>::Entry(init); }
