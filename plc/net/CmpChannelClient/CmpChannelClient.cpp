/*
 * Opens and tracks client channels to peers reached through the router. NetClientOpenChannel
 * queues an open request and sends an open meta package. NetClientHandleMetaResponse matches the
 * answer by request id and builds a channel record, with its buffer in the same block.
 * NetClientOpenChannelResult polls, resends or times out, and hands the channel to the
 * application. Requests and channels sit in two linked lists guarded by one semaphore, and every
 * router, channel-layer or application call is made after leaving it. Each channel record counts
 * its references, and its block is freed when the count drops to 0 on a record marked closing.
 */
#include "plc/net/CmpChannelClient/CmpChannelClient.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "plc/net/CmpChannelMgr/CmpChannelMgr.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* CMP = "CmpChannelClient";
// An unanswered open package is sent again after 3000 ms, at most twice, and only when
// NetClientOpenChannelResult polls; the poll after the second resend's wait sets the timeout.
constexpr RTS_UI32 RESEND_MS = 3000;
constexpr RTS_I32 MAX_RESENDS = 2;
enum : RTS_UI8 { META_OPEN = 0xC3, META_CLOSE = 0xC4, META_OPEN_RESPONSE = 0x83, META_CLOSED = 0x84 };
enum : RTS_UI16 { CLOSE_BY_APP = 0, CLOSE_UNUSED_RESPONSE = 1 };

// Peer address in the form the router takes it; the offset is kept only for relative addresses,
// and the words are 16-bit values stored as byte pairs.
struct ChcPeer {
  RTS_UI32 relative = 0;
  RTS_I32 offset = 0;
  RTS_UI32 length = 0;
  RTS_UI8 words[2 * NODEADDR_MAX_WORDS] = {};
};

// firstId is the id the caller got, while currentId changes when the open is sent again under a
// fresh id; lookups by the caller accept either. status stays ERR_PENDING until an answer or a
// timeout.
struct OpenRequest {
  RTS_UI32 currentId, firstId;
  ChcPeer peer;
  RTS_UI32 lastSent;
  RTS_I32 resends;
  RTS_RESULT status;
  RTS_UI8 type;
  RTS_UI32 size;
  RTS_UI16 handle;
  RTS_UI8 flags;
  RTS_HANDLE router;
  OpenRequest *prev, *next;
};

// refs counts the list's own reference, the application's (appRef) and one for each caller that
// acquired the buffer; the block is freed when refs drops to 0 on a closing record.
struct ChannelRecord {
  RTS_UI32 requestId;
  RTS_UI16 handle;
  RTS_I16 refs;
  RTS_UI8 closing;   // the channel is no longer handed out
  RTS_UI8 appRef;    // the application holds its reference
  RTS_UI8 appClosed;
  ChannelBuffer* buffer;
  NetClientAppInterface* app;
  ChannelRecord *prev, *next;
};
// The buffer follows the record in the same block, on its own alignment.
constexpr RTS_SIZE RECORD_BYTES = (sizeof(ChannelRecord) + 15) / 16 * 16;

struct ChcState {
  std::atomic<bool> started{false};
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  OpenRequest* requests = nullptr;
  ChannelRecord* channels = nullptr;
  RTS_UI32 nextRequestId = 0;
  bool idSeeded = false;
  // The counter is incremented before use, so the first handle tried is 0.
  RTS_UI16 handleCounter = 0xFFFF;
} chc_st;

// Lock order: this lock is taken alone; it is released before the channel layer, the
// router or an application function is called.
struct ChcLock {
  ChcLock() { SysSemEnter(chc_st.sem); }
  ~ChcLock() { SysSemLeave(chc_st.sem); }
};

void fatal(const char* what, int line) {
  LogAdd(nullptr, CMPID_CmpChannelClient, LOG_ERROR, ERR_FAILED, 0,
         "<file>%s</file> (<line>%d</line>) FATAL ERROR: %s", __FILE__, line, what);
}

template <typename T>
void link(T*& head, T* item) {
  item->prev = nullptr;
  item->next = head;
  if (head) head->prev = item;
  head = item;
}
template <typename T>
bool unlink(T*& head, T* item, const char* notInList, const char* badLinks, int line) {
  T* p = head;
  while (p && p != item) p = p->next;
  if (p == nullptr) {
    fatal(notInList, line);
    return false;
  }
  if ((item->prev && item->prev->next != item) || (item->next && item->next->prev != item)) {
    fatal(badLinks, line);
    return false;
  }
  (item->prev ? item->prev->next : head) = item->next;
  if (item->next) item->next->prev = item->prev;
  item->prev = item->next = nullptr;
  return true;
}
void chc_remove_request(OpenRequest* r) {
  if (r == nullptr) {
    fatal("Invalid Request pointer", __LINE__);
    return;
  }
  if (unlink(chc_st.requests, r, "Request not in list",
             "Invalid list pointers", __LINE__))
    SysMemFreeData(CMP, r);
}
// Takes the record out of the list; the caller frees it after leaving the lock.
bool remove_channel(ChannelRecord* c) {
  if (c == nullptr || c->buffer == nullptr) {
    fatal("Invalid BufferStatus pointer", __LINE__);
    return false;
  }
  if (chc_st.channels == nullptr) {
    fatal("Channel list is empty", __LINE__);
    return false;
  }
  return unlink(chc_st.channels, c, "Channel not in list",
                "Invalid list pointers in channel list", __LINE__);
}

// Clamps the length to NODEADDR_MAX_WORDS and zeroes the offset of absolute addresses, so
// same_kind can compare peers field by field.
ChcPeer make_peer(RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words) {
  ChcPeer p;
  p.relative = relative ? 1 : 0;
  p.offset = relative ? offset : 0;
  p.length = length > NODEADDR_MAX_WORDS ? NODEADDR_MAX_WORDS : length;
  if (words && p.length) std::memcpy(p.words, words, 2 * p.length);
  return p;
}

// Compares only the shape of two addresses, not their words; responses are told apart by request
// id.
bool same_kind(const ChcPeer& a, const ChcPeer& b) {
  return a.length == b.length && a.relative == b.relative && (!a.relative || a.offset == b.offset);
}

// Does the channel buffer belong to this sender?
bool matches(const ChannelBuffer* b, RTS_UI32 relative, RTS_I32, RTS_UI32 length, const RTS_UI8* words) {
  // The offset is not compared; only the length, the relative flag and the address words decide,
  // and an empty address matches a length-0 buffer with the same flag.
  if (length > NODEADDR_MAX_WORDS) {
    LogAdd(nullptr, CMPID_CmpChannelClient, LOG_ERROR, ERR_PARAMETER, 0,
           "ChannelBufferMatchesAddress: length of peeraddress exceeds MAX_NODEADDR_LEN");
    return false;
  }
  if (b->peerLength != length || ((b->flags.load() & CHB_RELATIVE) != 0) != (relative != 0)) return false;
  return length == 0 || (words != nullptr && std::memcmp(b->peer, words, 2 * length) == 0);
}

ChannelRecord* by_handle(RTS_UI16 handle) {
  for (ChannelRecord* c = chc_st.channels; c; c = c->next)
    if (c->handle == handle) return c;
  return nullptr;
}
ChannelRecord* by_buffer(const ChannelBuffer* b) {
  for (ChannelRecord* c = chc_st.channels; c; c = c->next)
    if (c->buffer == b) return c;
  return nullptr;
}

RTS_HANDLE default_router() {
  RTS_HANDLE r = nullptr;
  if (RouterGetInstanceByName(nullptr, &r) != ERR_OK) return nullptr;
  return r;
}

RTS_RESULT send_meta(RTS_HANDLE router, const ChcPeer& peer, RTS_UI8* package, RTS_I32 length) {
  return NetworkSendMetaPkg(router, peer.relative, peer.offset, peer.length, peer.words, package, length);
}

RTS_RESULT send_open(RTS_HANDLE router, const ChcPeer& peer, RTS_UI32 id, RTS_UI32 size) {
  // Layout: type in byte 0, 0x0101 in bytes 2-3, request id in 8-11, requested size in 12-15, and
  // the router's address size plus 2 in byte 16 (just 2 when the router cannot tell).
  RTS_UI8 p[20] = {META_OPEN, 0};
  chwire::put16(p + 2, 0x0101);
  chwire::put32(p + 8, id);
  chwire::put32(p + 12, size);
  RTS_UI8 addressSize = 0;
  p[16] = RouterGetMaxAddressSize(router, peer.relative, peer.offset, peer.length, peer.words, &addressSize) == ERR_OK
              ? RTS_UI8(addressSize + 2)
              : 2;
  return send_meta(router, peer, p, sizeof p);
}

void send_close(RTS_HANDLE router, const ChcPeer& peer, RTS_UI16 channelId, RTS_UI16 reason) {
  RTS_UI8 p[12] = {META_CLOSE, 0};
  chwire::put16(p + 2, 0x0101);
  chwire::put16(p + 8, channelId);
  chwire::put16(p + 10, reason);
  send_meta(router, peer, p, sizeof p);
}

ChcPeer chc_peer_of(const ChannelBuffer* b) {
  return make_peer((b->flags.load() & CHB_RELATIVE) ? 1 : 0, 0, b->peerLength, b->peer);
}

// Drops one reference; the caller holds the lock and frees what comes back.
ChannelRecord* drop_reference(ChannelRecord* c, int line) {
  // Returns the record only when this drop reached 0 on a closing record that could be unlinked;
  // otherwise it returns nullptr, including when the count was already 0.
  if (c->refs <= 0) {
    fatal("Channel references already 0", line);
    return nullptr;
  }
  if (--c->refs == 0 && c->closing && remove_channel(c)) return c;
  return nullptr;
}
void free_channel(ChannelRecord* c) {
  if (c) SysMemFreeData(CMP, c);
}

// Tries each 16-bit value once, starting after the last handle given, and skips handles in use; it
// fails only when all 65536 are taken.
bool next_handle(RTS_UI16* handle) {
  for (RTS_UI32 tries = 0; tries < 0x10000; ++tries) {
    RTS_UI16 h = ++chc_st.handleCounter;
    if (by_handle(h) == nullptr) {
      *handle = h;
      return true;
    }
  }
  return false;
}

struct Response {
  RTS_UI32 id;
  RTS_UI16 result, channelId;
  RTS_UI32 size;
  RTS_UI8 flags, serverAddressSize;
};

// Builds the channel for an accepted response; answers the request's new status.
RTS_RESULT make_channel(RTS_HANDLE router, const ChcPeer& peer, const Response& r, RTS_UI32 requested,
                        ChannelRecord** made) {
  // The server may grant less than was requested, but never more.
  if (r.size > requested) {
    LogAdd(nullptr, CMPID_CmpChannelClient, LOG_ERROR, ERR_CHANNEL_SIZE_MISMATCH, 0,
           "Response to open channel request: Reserved commbuffer is greater then requested (<request>%d</request>, "
           "<assigned>%d</assigned>)",
           requested, r.size);
    return ERR_CHANNEL_SIZE_MISMATCH;
  }
  RTS_UI16 block = 0;
  RTS_UI8 own = 0;
  if (RouterGetMaxAddressSize(router, peer.relative, peer.offset, peer.length, peer.words, &own) != ERR_OK) own = 0;
  // When the server's address is longer than the own one, the block size is taken for the server's
  // address length, otherwise for the peer address; a block of 20 bytes or less is refused.
  RTS_RESULT ok = own < r.serverAddressSize
                      ? RouterGetMaxMessageSizeByAddressLength(router, r.serverAddressSize, &block)
                      : RouterGetMaxMessageSize(router, peer.relative, peer.offset, peer.length, peer.words, &block);
  if (ok != ERR_OK || block <= 20) return ERR_FAILED;
  RTS_UI16 ring = 0;
  RTS_UI32 bytes = NetworkGetChBufferSize(r.size, block, &ring);
  RTS_RESULT res = ERR_OK;
  auto* memory = static_cast<RTS_UI8*>(SysMemAllocData(CMP, RECORD_BYTES + bytes, &res));
  if (memory == nullptr) return ERR_CHANNEL_NO_MEMORY;
  // The record and the buffer share one allocation, so freeing the record also frees the buffer.
  auto* c = new (memory) ChannelRecord{};
  c->requestId = r.id;
  c->buffer = reinterpret_cast<ChannelBuffer*>(memory + RECORD_BYTES);
  c->refs = 1;  // the list's own
  ChannelBufferInit init{c->buffer, router,      bytes,           r.channelId, peer.relative, peer.offset,
                         peer.length, peer.words, CHB_SENDMODE, r.size,      block};
  // The channel layer answers the capacity it set up; less than the granted size fails, and the
  // block is freed.
  if (NetworkInitChannelBuffer2(&init) < r.size) {
    SysMemFreeData(CMP, memory);
    return ERR_FAILED;
  }
  *made = c;
  return ERR_OK;
}

void handle_open_response(RTS_HANDLE router, const ChcPeer& from, const RTS_UI8* p, RTS_I32 length) {
  Response r{};
  // Short answers are accepted only at exactly 20 bytes with 0x0100 in bytes 2-3; they carry no
  // flags or server address size, which stay 0.
  if (length < 24) {
    if (length != 20 || chwire::get16(p + 2) != 0x0100) return;
  }
  // Id is in bytes 8-11, result in 12-13, server channel id in 14-15 and granted size in 16-19.
  r.id = chwire::get32(p + 8);
  r.result = chwire::get16(p + 12);
  r.channelId = chwire::get16(p + 14);
  r.size = chwire::get32(p + 16);
  r.flags = length >= 24 ? p[20] : 0;
  r.serverAddressSize = length >= 24 ? p[21] : 0;
  RTS_UI32 requested = 0;
  bool resend = false, closeServer = false;
  RTS_UI32 newId = 0;
  {
    ChcLock lock;
    OpenRequest* q = chc_st.requests;
    for (; q; q = q->next)
      if ((q->currentId == r.id || q->firstId == r.id) && same_kind(q->peer, from)) break;
    // An answer to a superseded id is dropped here without a close.
    if (q == nullptr || q->type != META_OPEN || q->currentId != r.id) return;
    if (q->status != ERR_PENDING) {
      // A late answer to a request already settled: a second channel the server opened is let go.
      ChannelRecord* mine = q->status == ERR_OK ? by_handle(q->handle) : nullptr;
      // Example: a repeated answer naming the channel already built for this request keeps that
      // channel open; any other successful answer is closed on the server.
      closeServer = r.result == 0 && !(mine && mine->buffer->channelId == r.channelId);
    } else if (r.result != 0) {
      // Results 1 and 2 map to the two refusal codes; any other non-zero result maps to
      // ERR_FAILED.
      q->status = r.result == 1 ? ERR_CHANNEL_REFUSED : r.result == 2 ? ERR_CHANNEL_REFUSED_2 : ERR_FAILED;
      return;
    } else {
      bool exists = false;
      for (ChannelRecord* c = chc_st.channels; c && !exists; c = c->next)
        exists = !c->closing && c->buffer->channelId == r.channelId &&
                 matches(c->buffer, from.relative, from.offset, from.length, from.words);
      // A live channel to the same peer already uses this server channel id. The id is released on
      // the server, and the request is sent again under a fresh id, so later answers to the old id
      // drop at the check above.
      if (exists) {
        newId = q->currentId = chc_st.nextRequestId++;
        q->lastSent = SysTimeGetMs();
        requested = q->size;
        resend = true;
        closeServer = true;
      } else {
        requested = q->size;
      }
    }
  }
  if (closeServer) send_close(router, from, r.channelId, CLOSE_UNUSED_RESPONSE);
  if (resend) send_open(router, from, newId, requested);
  if (closeServer || resend) return;

  ChannelRecord* made = nullptr;
  // The channel is built without the lock, so the request is looked up again afterwards: it may
  // have been given up, timed out or answered meanwhile, and it must still be pending under the
  // same id.
  RTS_RESULT status = make_channel(router, from, r, requested, &made);
  bool stillWanted = false;
  {
    ChcLock lock;
    OpenRequest* q = chc_st.requests;
    while (q && !(q->currentId == r.id && q->status == ERR_PENDING && same_kind(q->peer, from))) q = q->next;
    stillWanted = q != nullptr;
    if (q && status == ERR_OK) {
      RTS_UI16 h = 0;
      // Handle assignment and linking happen together under the lock, so no reader sees the
      // channel without a handle.
      if (!next_handle(&h)) {
        status = ERR_FAILED;
      } else {
        made->handle = h;
        link(chc_st.channels, made);
        q->handle = h;
        q->size = r.size;
        q->flags = r.flags;
      }
    }
    if (q) q->status = status;
  }
  if (status == ERR_OK && stillWanted) return;
  // The record was never linked, so it is freed directly and the server's channel is closed.
  if (made) SysMemFreeData(CMP, made);
  send_close(router, from, r.channelId, CLOSE_UNUSED_RESPONSE);
}

void handle_close_notification(const ChcPeer& from, const RTS_UI8* p, RTS_I32 length) {
  // The server reports a closed channel: the channel is looked up with a reference, its error is
  // reported with the reason from bytes 10-11, and then the reference is dropped.
  if (length < 12) return;
  ChannelBuffer* b = nullptr;
  if (NetClientGetChannel(from.relative, from.offset, from.length, from.words, chwire::get16(p + 8), &b) != ERR_OK) return;
  NetClientChannelError(b, chwire::get16(p + 10));
  NetClientReleaseChannel(b);
}

// Takes a reference on a channel that is not closing, by handle.
ChannelBuffer* acquire(RTS_UI16 handle, RTS_RESULT* missing, RTS_RESULT closing) {
  ChcLock lock;
  ChannelRecord* c = by_handle(handle);
  if (c == nullptr || c->closing) {
    *missing = c == nullptr ? *missing : closing;
    return nullptr;
  }
  ++c->refs;
  return c->buffer;
}

RTS_UINTPTR app_value(const NetClientAppInterface* app) {
  // The third pointer-sized value in the owner block, or 0 without an owner, is what the
  // application's callbacks receive.
  return app->owner ? static_cast<const RTS_UINTPTR*>(app->owner)[2] : 0;
}

void free_everything() {
  // Both lists are detached under the lock and freed outside it; each channel's buffer goes with
  // its record.
  ChannelRecord* channels;
  OpenRequest* requests;
  {
    ChcLock lock;
    channels = chc_st.channels;
    requests = chc_st.requests;
    chc_st.channels = nullptr;
    chc_st.requests = nullptr;
  }
  while (channels) {
    ChannelRecord* n = channels->next;
    SysMemFreeData(CMP, channels);
    channels = n;
  }
  while (requests) {
    OpenRequest* n = requests->next;
    SysMemFreeData(CMP, requests);
    requests = n;
  }
}

RTS_RESULT chc_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    // Init creates the semaphore once and marks the component started; every exported call checks
    // that flag.
    case CH_INIT3: {
      RTS_RESULT r = ERR_OK;
      if (rts_invalid(chc_st.sem)) chc_st.sem = SysSemCreate(&r);
      if (rts_invalid(chc_st.sem)) return r;
      chc_st.started = true;
      break;
    }
    case CH_EXIT3: {
      if (!chc_st.started) break;
      // Handles are collected under the lock and closed outside it, because NetClientCloseChannel
      // takes the lock itself and sends a package.
      std::vector<RTS_UI16> handles;
      {
        ChcLock lock;
        for (ChannelRecord* c = chc_st.channels; c; c = c->next)
          if (!c->appClosed) handles.push_back(c->handle);
      }
      for (RTS_UI16 handle : handles) NetClientCloseChannel(handle);
      break;
    }
    // Frees whatever is left and deletes the semaphore; the flag is cleared first, so exported
    // calls return ERR_NOTINITIALIZED afterwards.
    case CH_EXIT2:
      if (!rts_invalid(chc_st.sem)) {
        free_everything();
        chc_st.started = false;
        SysSemDelete(chc_st.sem);
      }
      chc_st.started = false;
      chc_st.sem = RTS_INVALID_HANDLE;
      break;
    default: break;
  }
  return ERR_OK;
}

const char* const chc_imports[] = {"RouterGetInstanceByName", "RouterGetMaxAddressSize", "RouterGetMaxMessageSize",
                               "NetworkSendMetaPkg", "NetworkInitChannelBuffer2", "SysSemCreate", nullptr};
}  // namespace

// Queues an open request and sends the open package. ERR_PENDING means the package was sent; the
// id returned through requestId is then polled with NetClientOpenChannelResult or dropped with
// NetClientOpenChannelGiveUp. A failed allocation returns ERR_BUSY.
RTS_RESULT NetClientOpenChannel(RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words,
                                RTS_UI32 messageSize, RTS_UI32* requestId) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  if (length == 0 || words == nullptr || length > NODEADDR_MAX_WORDS || requestId == nullptr) return ERR_PARAMETER;
  RTS_RESULT r = ERR_OK;
  auto* q = static_cast<OpenRequest*>(SysMemAllocData(CMP, sizeof(OpenRequest), &r));
  if (q == nullptr) return ERR_BUSY;
  new (q) OpenRequest{};
  q->peer = make_peer(relative, offset, length, words);
  q->type = META_OPEN;
  q->size = messageSize;
  q->status = ERR_PENDING;
  q->handle = 0xFFFF;
  q->router = default_router();
  RTS_UI32 id;
  ChcPeer peer = q->peer;  // the record may go as soon as the id is known
  RTS_HANDLE router = q->router;
  {
    ChcLock lock;
    // Request ids are seeded from the clocks on first use and then count up by one, wrapping at 32
    // bits.
    if (!chc_st.idSeeded) {
      RTS_UI64 us = 0;
      SysTimeGetUs(&us);
      chc_st.nextRequestId = (RTS_UI32(us) ^ SysTimeGetMs()) + 1;
      chc_st.idSeeded = true;
    }
    id = q->currentId = q->firstId = chc_st.nextRequestId++;
    q->lastSent = SysTimeGetMs();
    link(chc_st.requests, q);
  }
  *requestId = id;
  // Gives a controller that just answered the name service a moment before the request.
  SysTimeSleep(100);
  RTS_RESULT sent = send_open(router, peer, id, messageSize);
  // On a failed send, the request is looked up again by its id and removed, since another thread
  // may have removed it meanwhile; the send's error is returned.
  if (sent != ERR_OK) {
    ChcLock lock;
    OpenRequest* p = chc_st.requests;
    while (p && p->firstId != id) p = p->next;
    if (p) chc_remove_request(p);
    return sent;
  }
  return ERR_PENDING;
}

// Polls a request: resends it or times it out, and removes it once settled, so a final status is
// returned only once. On ERR_OK it takes the application's reference and returns the handle,
// granted size and bit 0 of the flags; a channel gone meanwhile gives ERR_FAILED.
RTS_RESULT NetClientOpenChannelResult(RTS_UI32 requestId, RTS_UI16* handle, RTS_UI32* messageSize,
                                      RTS_UI32* flags) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  RTS_RESULT status;
  bool resend = false;
  ChcPeer peer;
  RTS_HANDLE router = nullptr;
  RTS_UI32 id = 0, size = 0;
  {
    ChcLock lock;
    OpenRequest* q = chc_st.requests;
    while (q && q->firstId != requestId && q->currentId != requestId) q = q->next;
    if (q == nullptr) return ERR_PARAMETER;
    if (q->status == ERR_PENDING && SysTimeGetMs() - q->lastSent >= RESEND_MS) {
      if (q->resends < MAX_RESENDS) {
        ++q->resends;
        q->lastSent = SysTimeGetMs();
        resend = true;
        peer = q->peer;
        router = q->router;
        id = q->currentId;
        size = q->size;
      } else {
        q->status = ERR_CHANNEL_OPEN_TIMEOUT;
      }
    }
    status = q->status;
    if (status == ERR_OK) {
      ChannelRecord* c = by_handle(q->handle);
      if (c == nullptr || c->closing) {
        status = ERR_FAILED;
      } else {
        ++c->refs;
        c->appRef = 1;
        if (handle) *handle = q->handle;
        if (messageSize) *messageSize = q->size;
        if (flags) *flags = q->flags & 1u;
      }
    }
    if (status != ERR_PENDING) chc_remove_request(q);
  }
  // The resend keeps the current id, so a late answer to an earlier send still matches.
  if (resend) send_open(router, peer, id, size);
  return status;
}

// Drops a request. If it was already answered and its channel is still open, the application's
// reference is taken, so NetClientCloseChannel drops it along with the list's and closes the
// server channel.
RTS_RESULT NetClientOpenChannelGiveUp(RTS_UI32 requestId) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  RTS_UI16 opened = 0;
  bool close = false;
  {
    ChcLock lock;
    OpenRequest* q = chc_st.requests;
    while (q && q->firstId != requestId && q->currentId != requestId) q = q->next;
    if (q == nullptr) return ERR_PARAMETER;
    if (q->status == ERR_OK) {
      // Answered already: the channel is taken as the application's, then closed as it would.
      ChannelRecord* c = by_handle(q->handle);
      if (c && !c->closing && !c->appClosed) {
        ++c->refs;
        c->appRef = 1;
        opened = q->handle;
        close = true;
      }
    }
    chc_remove_request(q);
  }
  if (close) NetClientCloseChannel(opened);
  return ERR_OK;
}

RTS_RESULT NetClientSend(RTS_UI16 handle, const RTS_UI8* message, RTS_UI32 length) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  RTS_RESULT missing = ERR_FAILED;
  // The reference taken by acquire keeps the buffer alive while the channel layer sends without
  // the lock.
  ChannelBuffer* b = acquire(handle, &missing, ERR_FAILED);
  if (b == nullptr) return missing;
  RTS_RESULT r = NetworkSendMessage(b, message, length);
  NetClientReleaseChannel(b);
  return r;
}

RTS_RESULT NetClientGetStatus(RTS_UI16 handle, RTS_UI16* status, RTS_UI8* scale, RTS_UI32* done, RTS_UI32* total) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  // An unknown handle gives ERR_CHANNEL_NO_HANDLE here, and a closing one gives ERR_FAILED.
  RTS_RESULT missing = ERR_CHANNEL_NO_HANDLE;
  ChannelBuffer* b = acquire(handle, &missing, ERR_FAILED);
  if (b == nullptr) return missing;
  RTS_RESULT r = NetworkGetStatus(b, status, scale, done, total);
  NetClientReleaseChannel(b);
  return r;
}

// Marks the channel closing so no new references are handed out, sends the close package while
// holding an extra reference, then drops that one, the application's if held, and the list's.
// Example: list, application and this call make refs 3, and the third drop frees the block; if a
// sender still holds one, its release frees it instead. A second close of the same handle fails.
RTS_RESULT NetClientCloseChannel(RTS_UI16 handle) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  ChcPeer peer;
  RTS_HANDLE router;
  RTS_UI16 channelId;
  ChannelRecord* freed = nullptr;
  {
    ChcLock lock;
    ChannelRecord* c = by_handle(handle);
    if (c == nullptr || c->appClosed) return ERR_FAILED;
    c->closing = 1;
    c->appClosed = 1;
    peer = chc_peer_of(c->buffer);
    router = c->buffer->router;
    channelId = c->buffer->channelId;
    ++c->refs;  // while the close package goes out
  }
  send_close(router, peer, channelId, CLOSE_BY_APP);
  {
    ChcLock lock;
    ChannelRecord* c = by_handle(handle);
    if (c) {
      bool app = c->appRef;
      c->appRef = 0;
      freed = drop_reference(c, __LINE__);                         // this call's
      if (!freed && app) freed = drop_reference(c, __LINE__);      // the application's
      if (!freed) freed = drop_reference(c, __LINE__);             // the list's own
    }
  }
  free_channel(freed);
  return ERR_OK;
}

// Registers the callbacks that NetClientMessageReceived and NetClientChannelError call; each
// channel holds one interface, and a later registration replaces it.
RTS_RESULT NetClientRegisterAppInterface(RTS_UI16 handle, NetClientAppInterface* app) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  if (app == nullptr) return ERR_PARAMETER;
  ChcLock lock;
  ChannelRecord* c = by_handle(handle);
  if (c == nullptr) return ERR_PARAMETER;
  c->app = app;
  return ERR_OK;
}

RTS_RESULT NetClientUnregisterAppInterface(RTS_UI16 handle, NetClientAppInterface* app) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  if (app == nullptr) return ERR_PARAMETER;
  ChcLock lock;
  ChannelRecord* c = by_handle(handle);
  if (c == nullptr) return ERR_PARAMETER;
  // The channel's interface is cleared whatever non-null pointer is passed.
  c->app = nullptr;
  return ERR_OK;
}

// Finds an open channel by the server's channel id and the peer address, taking a reference that
// NetClientReleaseChannel must drop.
RTS_RESULT NetClientGetChannel(RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words,
                               RTS_UI16 channelId, ChannelBuffer** channel) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  if (channel == nullptr) return ERR_PARAMETER;
  ChcLock lock;
  for (ChannelRecord* c = chc_st.channels; c; c = c->next) {
    if (c->closing || c->buffer->channelId != channelId || !matches(c->buffer, relative, offset, length, words))
      continue;
    ++c->refs;
    *channel = c->buffer;
    return ERR_OK;
  }
  return ERR_FAILED;
}

RTS_RESULT NetClientReleaseChannel(ChannelBuffer* channel) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  ChannelRecord* freed = nullptr;
  {
    ChcLock lock;
    ChannelRecord* c = by_buffer(channel);
    if (c == nullptr) {
      fatal("Channel to release does not exist", __LINE__);
      return ERR_FAILED;
    }
    freed = drop_reference(c, __LINE__);
  }
  free_channel(freed);
  return ERR_OK;
}

RTS_RESULT NetClientForEachChannel(PF_NETCLIENT_FOR_EACH function, RTS_UINTPTR value) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  if (function == nullptr) return ERR_PARAMETER;
  // References are taken under the lock, so the callback runs without it and each buffer stays
  // valid until its release.
  std::vector<ChannelBuffer*> held;
  {
    ChcLock lock;
    for (ChannelRecord* c = chc_st.channels; c; c = c->next) {
      if (c->closing) continue;
      ++c->refs;
      held.push_back(c->buffer);
    }
  }
  for (ChannelBuffer* b : held) {
    function(b, value);
    NetClientReleaseChannel(b);
  }
  return ERR_OK;
}

// The interface is read under the lock and called outside it; no reference on the channel is held
// for the call.
RTS_RESULT NetClientMessageReceived(ChannelBuffer* channel, RTS_UI8* message, RTS_UI32 length) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  NetClientAppInterface* app;
  RTS_UI16 handle;
  {
    ChcLock lock;
    ChannelRecord* c = by_buffer(channel);
    if (c == nullptr || c->app == nullptr || c->app->messageReceived == nullptr) return ERR_FAILED;
    app = c->app;
    handle = c->handle;
  }
  app->messageReceived(app_value(app), handle, message, length);
  return ERR_OK;
}

// Reports an error once: it marks the channel closing, sends the close package with the error as
// the reason and tells the application, holding a reference meanwhile. The list's reference, and
// the application's if taken, remain until NetClientCloseChannel drops them.
RTS_RESULT NetClientChannelError(ChannelBuffer* channel, RTS_RESULT error) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  NetClientAppInterface* app;
  RTS_UI16 handle;
  ChcPeer peer;
  RTS_HANDLE router;
  {
    ChcLock lock;
    ChannelRecord* c = by_buffer(channel);
    if (c == nullptr) return ERR_FAILED;
    // Reported once: a channel already closing has told its application.
    if (c->closing) return ERR_OK;
    ++c->refs;
    c->closing = 1;
    app = c->app;
    handle = c->handle;
    peer = chc_peer_of(c->buffer);
    router = c->buffer->router;
  }
  send_close(router, peer, channel->channelId, RTS_UI16(error));
  if (app && app->channelError) app->channelError(app_value(app), handle, error);
  return NetClientReleaseChannel(channel);
}

RTS_RESULT NetClientHandleMetaResponse(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length,
                                       const RTS_UI8* words, const RTS_UI8* package, RTS_I32 packageLength) {
  if (!chc_st.started) return ERR_NOTINITIALIZED;
  // Packages shorter than 8 bytes fail; an unusable peer address is ignored with ERR_OK, as are
  // package types other than the open response and the closed notification.
  if (package == nullptr || packageLength < 8) return ERR_FAILED;
  if (length > NODEADDR_MAX_WORDS || (length > 0 && words == nullptr)) return ERR_OK;
  ChcPeer from = make_peer(relative, offset, length, words);
  if (package[0] == META_OPEN_RESPONSE)
    handle_open_response(router, from, package, packageLength);
  else if (package[0] == META_CLOSED)
    handle_close_notification(from, package, packageLength);
  return ERR_OK;
}

namespace {
const CMP_EXT_FUNCTION_REF chc_c_exports[] = {
    RTS_C_EXPORT(NetClientUnregisterAppInterface), RTS_C_EXPORT(NetClientRegisterAppInterface),
    RTS_C_EXPORT(NetClientChannelError),           RTS_C_EXPORT(NetClientMessageReceived),
    RTS_C_EXPORT(NetClientForEachChannel),         RTS_C_EXPORT(NetClientHandleMetaResponse),
    RTS_C_EXPORT(NetClientReleaseChannel),         RTS_C_EXPORT(NetClientGetChannel),
    RTS_C_EXPORT(NetClientGetStatus),              RTS_C_EXPORT(NetClientSend),
    RTS_C_EXPORT(NetClientCloseChannel),           RTS_C_EXPORT(NetClientOpenChannelResult),
    RTS_C_EXPORT(NetClientOpenChannel),            RTS_C_EXPORT(NetClientOpenChannelGiveUp),
    RTS_END_EXPORTS,
};
ComponentDescription chc_description{"CmpChannelClient", CMPID_CmpChannelClient, RTS_VERSION, nullptr, chc_c_exports,
                                 &chc_hook,              &rts_no_instances,           nullptr,     chc_imports};
}  // namespace

RTS_RESULT CmpChannelClient__Entry(CMInitStruct* init) { return RtsComponent<chc_description>::Entry(init); }
