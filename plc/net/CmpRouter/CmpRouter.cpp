// The router's sending and routing half: building packets, the routing of every packet of
// this node or of a block driver, local delivery, address-less broadcasts with loop
// detection, forwarding to parallel instances, the send queues, and the component's start.
#include "plc/net/CmpRouter/CmpRouter.h"

#include <cstdio>
#include <cstring>

#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/CmpRouter/RouterState.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpChecksum/CmpChecksum.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace router {
namespace {
// the_state is the single router state that every function here shares. lock_depth counts this
// thread's entries of the router semaphore, so Unlocked can leave exactly that many and take them
// again.
State the_state;
thread_local int lock_depth = 0;
// Static storage for the packet pool: a pool header plus POOL_BLOCKS blocks, each one QueuedPacket
// stride long. start hands it to MemPoolCreateStatic.
alignas(8) RTS_UI8 pool_memory[MEMPOOL_HEADER_SIZE + POOL_BLOCKS * MemPoolBlockStride(sizeof(QueuedPacket))];
}  // namespace

State& state() { return the_state; }
Lock::Lock() {
  SysSemEnter(the_state.sem);
  ++lock_depth;
}
Lock::~Lock() {
  --lock_depth;
  SysSemLeave(the_state.sem);
}

// Leaves every level of the router lock this thread holds and takes them again afterwards.
struct Unlocked {
  int depth;
  // The destructor restores the saved depth, so the enclosing Lock's destructor still finds its
  // own entry counted.
  Unlocked() : depth(lock_depth) {
    for (int i = 0; i < depth; ++i) SysSemLeave(the_state.sem);
    lock_depth = 0;
  }
  ~Unlocked() {
    for (int i = 0; i < depth; ++i) SysSemEnter(the_state.sem);
    lock_depth = depth;
  }
};

// A null or invalid handle means the first instance, but only when takeDefault is set. Any other
// handle must equal the address of one of the instances.
RouterInstance* instance_of(RTS_HANDLE router, bool takeDefault) {
  State& s = the_state;
  if (s.instances == nullptr || s.count <= 0) return nullptr;
  if (rts_null_or_invalid(router)) return takeDefault ? &s.instances[0] : nullptr;
  for (RTS_I32 i = 0; i < s.count; ++i)
    if (router == &s.instances[i]) return &s.instances[i];
  return nullptr;
}

RouterInterface* subnet(RouterInstance& r, RTS_I32 j) {
  return j >= 0 && j < r.subnetCount && r.subnets ? &r.subnets[j] : nullptr;
}

// The high 16 bits of the handle give the instance index, and the low 16 bits give the subnet
// index, with 0xFFFF meaning the main net. For example, 0x0002FFFF is the main net of instance 2
// and 0x00010003 is subnet 3 of instance 1. Unregistered slots yield null.
RouterInterface* slot_of(RTS_UI32 handle, RouterInstance** owner) {
  State& s = the_state;
  RTS_I32 i = RTS_I32(handle >> 16), j = RTS_I32(handle & 0xFFFF);
  if (s.instances == nullptr || i >= s.count) return nullptr;
  RouterInstance& r = s.instances[i];
  RouterInterface* slot = j == 0xFFFF ? &r.mainNet : subnet(r, j);
  if (slot == nullptr || !slot->registered) return nullptr;
  if (owner) *owner = &r;
  return slot;
}

// An empty block-driver address counts as a broadcast, as does one whose low addressBits bits are
// all ones.
bool is_broadcast(const RouterInterface& slot, const BlkDrvAddress& a) {
  return a.length == 0 || low_bits_all_ones(a.bytes, a.length, slot.info.addressBits);
}

// Decides whether a 4-bit instance number can share an existing address word, or whether
// parallel_sender and rewrite_addressed need one extra word. Without a parent block-driver
// address, it depends on the main net's address bits; with one, it depends on parentFreeBits.
bool has_free_top_nibble(const RouterInstance& x) {
  if (x.parentBlk.length == 0) return leading_word_bits(x.mainNet.info.addressBits) <= 12;
  return x.parentFreeBits >= 4;
}

void drop_queue(RouterInterface& slot) {
  for (RTS_I32 q = 0; q < slot.queued; ++q) MemPoolPutBlock(slot.queue[q]);
  slot.queued = 0;
}

// With queue 0, the packet is sent once and the driver's result is returned. With queue 1, it is
// sent directly unless packets are already waiting, and ERR_BUSY makes it join the queue. With any
// nonzero queue value, waiting packets force an append, so the order is kept. Queued packets are
// copied into a pool block. A full queue, a bad length or an empty pool yields ERR_BUSY.
RTS_RESULT send_through(RouterInterface& slot, const BlkDrvAddress& destination, RTS_UI8* packet, RTS_I32 length,
                        RTS_I32 queue) {
  if (!slot.registered || slot.info.send == nullptr) return ERR_NO_ROUTE;
  if (queue == 0 || slot.queued == 0) {
    RTS_RESULT r = slot.info.send(slot.info.driverHandle, destination, packet, length);
    if (!(r == ERR_BUSY && queue == 1)) return r;
  }
  if (slot.queued >= QUEUE_LIMIT || length > ROUTER_MAX_PACKET || length < 0) return ERR_BUSY;
  auto* block = static_cast<QueuedPacket*>(MemPoolGetBlock(the_state.pool, nullptr));
  if (block == nullptr) return ERR_BUSY;
  block->destination = destination;
  block->queuedAt = SysTimeGetMs();
  block->length = length;
  std::memcpy(block->bytes, packet, RTS_SIZE(length));
  slot.queue[slot.queued++] = block;
  return ERR_OK;
}

namespace {
constexpr const char* section = "CmpRouter";

// Gives the block back to the pool and shifts the later entries down, so the queue order is kept.
void remove_queued(RouterInterface& slot, RTS_I32 q) {
  MemPoolPutBlock(slot.queue[q]);
  for (RTS_I32 k = q + 1; k < slot.queued; ++k) slot.queue[k - 1] = slot.queue[k];
  --slot.queued;
}

// Offers the waiting packets of one slot again, from the head; a removal starts at the head.
void serve_queue(RouterInterface& slot, RTS_UI32 now) {
  // A packet leaves the queue once it is sent or is older than QUEUE_LIFETIME_MS. The unsigned
  // tick difference stays right across a wrap. A slot without a send function drops all of its
  // packets. A busy packet is passed over, so later packets may go out before it.
  for (RTS_I32 q = 0; q < slot.queued;) {
    QueuedPacket* p = slot.queue[q];
    bool remove = true;
    if (slot.registered && slot.info.send) {
      RTS_RESULT r = slot.info.send(slot.info.driverHandle, p->destination, p->bytes, p->length);
      remove = r == ERR_OK || now - p->queuedAt > QUEUE_LIFETIME_MS;
    }
    if (remove) {
      remove_queued(slot, q);
      q = 0;
    } else {
      ++q;
    }
  }
}

template <typename F>
void for_each_slot(F f) {
  State& s = the_state;
  for (RTS_I32 i = 0; s.instances && i < s.count; ++i) {
    f(s.instances[i].mainNet);
    for (RTS_I32 j = 0; j < s.instances[i].subnetCount; ++j) f(s.instances[i].subnets[j]);
  }
}

// Loop detection: true when the id was seen within the lifetime; otherwise it is entered.
bool loop_check_and_enter(RTS_UI16 id, RTS_UI32 now) {
  State& s = the_state;
  LoopEntry* place = nullptr;
  LoopEntry* oldest = nullptr;
  bool duplicate = false;
  // The scan frees expired entries as it goes. A free entry is preferred for the new id; otherwise
  // the oldest entry is overwritten. The signed tick difference keeps "oldest" right across a
  // wrap.
  for (LoopEntry& e : s.loop) {
    if (e.id != 0 && now - e.time > LOOP_LIFETIME_MS) e.id = 0;
    if (e.id == 0) {
      place = &e;
      continue;
    }
    if (oldest == nullptr || RTS_I32(e.time - oldest->time) < 0) oldest = &e;
    if (e.id == id) duplicate = true;
  }
  if (duplicate) return true;
  LoopEntry* target = place ? place : oldest;
  if (target) *target = {id, now};
  return false;
}

// Only reads the table, unlike loop_check_and_enter. new_message_id uses it to steer clear of ids
// that are still live.
bool loop_holds(RTS_UI16 id, RTS_UI32 now) {
  for (const LoopEntry& e : the_state.loop)
    if (e.id == id && now - e.time <= LOOP_LIFETIME_MS) return true;
  return false;
}

// Clears every entry holding the id, so a copy of the same broadcast that arrives later is no
// longer taken as a loop.
void loop_free(RTS_UI16 id) {
  for (LoopEntry& e : the_state.loop)
    if (e.id == id) e.id = 0;
}

// receiver and sender are parsed by RouterGetBlkAddresses and point into bytes, and payloadOffset
// is where the payload starts. After bytes change shape, these fields must be parsed again, as
// rebuild does.
struct Packet {
  RTS_UI8* bytes;
  RTS_I32 length;
  RouterAddressRef receiver;
  RouterAddressRef sender;
  RTS_I32 payloadOffset;
};

RTS_RESULT deliver_locally(RouterInstance& r, RouterInterface* via, const BlkDrvAddress& senderBlk, Packet& p) {
  State& s = the_state;
  RTS_UI8* payload = p.bytes + p.payloadOffset;
  RTS_I32 length = p.length - p.payloadOffset;
  if (length < 0) length = 0;
  RTS_I32 signal = 0;
  // Bit 0x20 of byte 2 means the payload starts with a little-endian 16-bit signal word. For
  // example, a payload of 05 00 AA gives signal 5 and the 1-byte payload AA. Fewer than 2 bytes
  // give signal 1 and an empty payload.
  if (p.bytes[2] & 0x20) {
    // The signal word is skipped as a whole: start and length stay consistent.
    if (length >= 2) {
      signal = RTS_I32(payload[0] | (payload[1] << 8));
      payload += 2;
      length -= 2;
    } else {
      signal = 1;
      length = 0;
    }
  }
  RTS_UI8 id = p.bytes[3], protocolByte = p.bytes[4];
  RTS_UI32 itf = via ? via->handle : RTS_INVALID_ITF;
  const RouterAddressRef& snd = p.sender;
  const RouterAddressRef& rcv = p.receiver;
  switch (id) {
    case ROUTER_PROT_ADDR_REQUEST:
    case ROUTER_PROT_ADDR_NOTIFY:
      // Address requests and notifications need the slot they arrived on, so ones produced on this
      // node are simply taken as handled.
      if (via == nullptr) return ERR_OK;
      return handle_address_protocol(r, *via, id, senderBlk, payload, length);
    case ROUTER_PROT_NS_REQUEST: return ERR_ROUTER_NO_HANDLER;
    case ROUTER_PROT_NS_REPLY: {
      // Unlocked like the channel layer: the client's callbacks reach user code.
      Unlocked unlocked;
      return NSClientHandleData(&r, itf, id, protocolByte, snd.relative, snd.offset, snd.length, snd.words,
                                rcv.relative, rcv.offset, rcv.length, rcv.words, payload, length, signal);
    }
    case ROUTER_PROT_CHANNEL: {
      PF_CHANNEL_HANDLE_DATA channel = s.channelHandler;
      if (channel == nullptr) return ERR_ROUTER_NO_HANDLER;
      Unlocked unlocked;
      return channel(&r, itf, id, protocolByte, snd.relative, snd.offset, snd.length, snd.words, rcv.relative,
                     rcv.offset, rcv.length, rcv.words, payload, length);
    }
    default:
      // Only ids below 66 are looked up, the range that RouterRegisterProtocolHandler accepts.
      if (id < 66 && s.handlers[id])
        return s.handlers[id](&r, id, snd.relative, snd.offset, snd.length, snd.words, rcv.relative, rcv.offset,
                              rcv.length, rcv.words, payload, length, protocolByte, signal);
      return ERR_ROUTER_NO_HANDLER;
  }
}

// Where an addressed packet goes next: a slot with a block-driver address, or a parallel instance.
struct Hop {
  // route acts on one outcome: a slot with a block-driver address, a parallel instance index of 0
  // or more, local delivery, or a silent drop.
  RouterInterface* slot = nullptr;
  BlkDrvAddress blk{};
  RTS_I32 parallel = -1;
  bool local = false;
  bool drop = false;
};

// The block-driver address inside a receiver, starting at word `word` of the slot's part.
bool take_blk(const RouterInterface& slot, const RouterAddressRef& rcv, RTS_I32 byteStart, RTS_UI8 clearMask,
              BlkDrvAddress* out) {
  // Copies the slot's address-length bytes starting at byte byteStart of the receiver and clears
  // the clearMask bits of the first byte, where the nibble that selects a subnet or instance sits.
  // For example, with a 3-word receiver (6 bytes) and byteStart 2, an address of 4 bytes fits, but
  // one of 5 bytes fails.
  RTS_UI32 n = slot.info.address.length;
  if (byteStart < 0 || n > sizeof out->bytes || RTS_UI32(byteStart) + n > 2 * rcv.length) return false;
  out->length = n;
  std::memcpy(out->bytes, rcv.words + byteStart, n);
  if (n > 0) out->bytes[0] &= RTS_UI8(~clearMask);
  return true;
}

RTS_RESULT next_hop_absolute(RouterInstance& r, const RouterAddressRef& rcv, Hop* hop) {
  State& s = the_state;
  RTS_UI32 L = r.ownAddress.length, m = rcv.length;
  // A receiver that extends this instance's own address goes down. The top nibble of the next word
  // selects a subnet when it is below parallelOffset, or the parallel instance at nibble −
  // parallelOffset otherwise. For example, with offset 8, nibble 9 selects instance 1.
  if (L < m && std::memcmp(rcv.words, bytes_of(r.ownAddress), 2 * L) == 0) {
    RTS_I32 n = rcv.words[2 * L] >> 4;
    if (n < s.parallelOffset) {
      RouterInterface* sub = subnet(r, n);
      if (sub == nullptr || !sub->registered || RTS_I32(m) < RTS_I32(L) + sub->partWords) return ERR_NO_ROUTE;
      if (!take_blk(*sub, rcv, RTS_I32(2 * L) + sub->prefixBytes, sub->prefixMask, &hop->blk)) return ERR_NO_ROUTE;
      hop->slot = sub;
      return ERR_OK;
    }
    RTS_I32 k = n - s.parallelOffset;
    if (k >= 0 && k < s.count) {
      if (L > 14) return ERR_BUSY;
      if (!take_blk(s.instances[k].mainNet, rcv, RTS_I32(2 * L), 0xF0, &hop->blk)) return ERR_NO_ROUTE;
      hop->parallel = k;
      return ERR_OK;
    }
    return ERR_NO_ROUTE;
  }
  // Any other receiver goes up through the main net: to the parent's block-driver address if there
  // is one, otherwise to the address taken from the receiver. A broadcast address there is
  // refused.
  if (!r.mainNet.registered) return ERR_NO_ROUTE;
  hop->slot = &r.mainNet;
  if (r.parentBlk.length >= 1) {
    hop->blk = r.parentBlk;
    return ERR_OK;
  }
  if (!take_blk(r.mainNet, rcv, r.mainNet.prefixBytes, 0, &hop->blk) || is_broadcast(r.mainNet, hop->blk))
    return ERR_NO_ROUTE;
  return ERR_OK;
}

RTS_RESULT next_hop_relative(RouterInstance& r, RouterInterface* via, Packet& p, Hop* hop) {
  // receiver.offset counts the receiver words already consumed, and a negative offset means the
  // packet must still climb. On arrival from a subnet, it grows by that subnet's part words and
  // the sender offset shrinks by the same amount. On arrival from the main net, a negative offset
  // is dropped silently.
  RTS_I32 o = p.receiver.offset, m = RTS_I32(p.receiver.length);
  bool wasNegative = o < 0;
  if (via && o < 0) {
    if (via == &r.mainNet) {
      hop->drop = true;
      return ERR_OK;
    }
    o += via->partWords;
    p.sender.offset -= via->partWords;
  }
  if (o < 0) {
    if (r.parentBlk.length == 0 || !r.mainNet.registered) return ERR_NO_ROUTE;
    hop->slot = &r.mainNet;
    hop->blk = r.parentBlk;
  } else if (wasNegative && o > 0) {
    return ERR_NO_ROUTE;
  } else if (o == m) {
    hop->local = true;
  } else if (o > m) {
    return ERR_NO_ROUTE;
  } else {
    RouterInterface* sub = subnet(r, p.receiver.words[2 * o] >> 4);
    if (sub == nullptr || !sub->registered || o + sub->partWords > m) return ERR_NO_ROUTE;
    if (!take_blk(*sub, p.receiver, 2 * o + sub->prefixBytes, sub->prefixMask, &hop->blk)) return ERR_NO_ROUTE;
    o += sub->partWords;
    // A broadcast block-driver address is allowed only on the last hop, once the whole receiver is
    // consumed.
    if (o < m && is_broadcast(*sub, hop->blk)) return ERR_NO_ROUTE;
    hop->slot = sub;
  }
  p.receiver.offset = o;
  // The low 3 bits of byte 1 hold the header length in words, and the high 5 bits hold the offset
  // as a 5-bit two's complement, so −1 is stored as 31. For absolute packets, these bits hold the
  // hop count.
  p.bytes[1] = RTS_UI8((p.bytes[1] & 0x07) | ((o & 0x1F) << 3));
  return ERR_OK;
}

// The words of the new sender when R's packet passes to parallel instance k.
bool parallel_sender(const RouterInstance& r, const RouterInstance& k, const RouterAddressRef& oldSender,
                     RTS_UI8* out, RTS_UI32* words) {
  // The new sender is k's own address, then one zero word when r has no free top nibble, then the
  // old sender. N = r.index + parallelOffset is then ORed into the top nibble of the first word
  // after k's address. For example, k's address of 1 word with a 2-word old sender gives 3 words,
  // with N in the top of word 1.
  RTS_I32 N = r.index + the_state.parallelOffset;
  if (N >= 15) return false;
  RTS_UI32 n = 0;
  RTS_UI32 total = k.ownAddress.length + (has_free_top_nibble(r) ? 0 : 1) + oldSender.length;
  if (total > NODEADDR_MAX_WORDS || total <= k.ownAddress.length) return false;
  std::memcpy(out, bytes_of(k.ownAddress), 2 * k.ownAddress.length);
  n += k.ownAddress.length;
  if (!has_free_top_nibble(r)) {
    out[2 * n] = out[2 * n + 1] = 0;
    ++n;
  }
  std::memcpy(out + 2 * n, oldSender.words, 2 * oldSender.length);
  out[2 * k.ownAddress.length] |= RTS_UI8(N << 4);
  *words = total;
  return true;
}

// Rebuilds `p` in place from its header, new addresses and old payload.
bool rebuild(Packet& p, const RTS_UI8* rcv, RTS_UI32 rl, const RTS_UI8* snd, RTS_UI32 sl) {
  // The new addresses may be longer than the old ones and would overlap the payload, so the packet
  // is assembled in a separate buffer and copied back. Byte 5 holds the receiver words in its low
  // nibble and the sender words in its high nibble.
  RTS_UI8 buffer[ROUTER_MAX_PACKET];
  RTS_I32 header = 2 * (p.bytes[1] & 0x07);
  std::memcpy(buffer, p.bytes, RTS_SIZE(header));
  buffer[5] = RTS_UI8(rl | (sl << 4));
  RTS_I32 n = header;
  if (rl > 0) std::memcpy(buffer + n, rcv, 2 * rl);
  n += RTS_I32(2 * rl);
  if (sl > 0) std::memcpy(buffer + n, snd, 2 * sl);
  n += RTS_I32(2 * sl);
  RTS_I32 pad = header_padding(n);
  std::memset(buffer + n, 0, RTS_SIZE(pad));
  n += pad;
  RTS_I32 payload = p.length - p.payloadOffset;
  if (payload < 0 || n + payload > ROUTER_MAX_PACKET) return false;
  std::memcpy(buffer + n, p.bytes + p.payloadOffset, RTS_SIZE(payload));
  std::memcpy(p.bytes, buffer, RTS_SIZE(n + payload));
  p.length = n + payload;
  return RouterGetBlkAddresses(p.bytes, p.length, &p.receiver, &p.sender, &p.payloadOffset) == ERR_OK;
}

bool rewrite_addressed(const RouterInstance& r, const RouterInstance& k, Packet& p) {
  // The receiver loses r's own address. When k has no free top nibble, the word that carried the
  // instance number goes as well; otherwise only that nibble is cleared, so 0x92 becomes 0x02.
  // Relative packets are not rewritten.
  if (p.receiver.relative) return false;
  RTS_UI8 rcv[32], snd[32];
  RTS_UI32 L = r.ownAddress.length, rl = p.receiver.length - L, sl = 0;
  std::memcpy(rcv, p.receiver.words + 2 * L, 2 * rl);
  RTS_UI8* first = rcv;
  if (!has_free_top_nibble(k)) {
    if (rl == 0) return false;
    first += 2;
    --rl;
  } else if (rl > 0) {
    rcv[0] &= 0x0F;
  }
  if (!parallel_sender(r, k, p.sender, snd, &sl)) return false;
  return rebuild(p, first, rl, snd, sl);
}

// A broadcast passing to instance k keeps an empty receiver and gets the sender that
// parallel_sender builds.
bool rewrite_broadcast(const RouterInstance& r, const RouterInstance& k, Packet& p) {
  if (p.receiver.relative) return false;
  RTS_UI8 snd[32];
  RTS_UI32 sl = 0;
  if (!parallel_sender(r, k, p.sender, snd, &sl)) return false;
  return rebuild(p, nullptr, 0, snd, sl);
}

void broadcast_through(RouterInstance& k, RouterInterface* except, Packet& p, RTS_I32 queue, bool withMain) {
  // The empty address counts as a broadcast on every slot. The slot the packet arrived on is
  // skipped, and send results are ignored.
  BlkDrvAddress all{};
  for (RTS_I32 j = 0; j < k.subnetCount; ++j)
    if (k.subnets[j].registered && &k.subnets[j] != except) send_through(k.subnets[j], all, p.bytes, p.length, queue);
  if (withMain && k.mainNet.registered && &k.mainNet != except) send_through(k.mainNet, all, p.bytes, p.length, queue);
}

RTS_RESULT route_broadcast(RouterInstance& r, RouterInterface* via, const BlkDrvAddress& senderBlk, Packet& p,
                           RTS_I32 queue, bool mayTravel) {
  State& s = the_state;
  // The loop id sits big-endian in bytes 6..7 and exists only with a header of at least 4 words.
  // The duplicate check comes first, so a looped copy is neither forwarded nor delivered.
  bool withId = (p.bytes[1] & 0x07) >= 4 && p.length >= 8;
  RTS_UI16 id = withId ? RTS_UI16((p.bytes[6] << 8) | p.bytes[7]) : 0;
  if (withId && s.loopDetection != 0 && loop_check_and_enter(id, SysTimeGetMs())) return ERR_OK;
  if (mayTravel) {
    // Subnets first, then the main net.
    broadcast_through(r, via, p, queue, true);
  }
  if (p.bytes[3] != ROUTER_PROT_CHANNEL) {
    RTS_RESULT local = deliver_locally(r, via, senderBlk, p);
    // Only failures other than malformed, unhandled or another answer type release the id, so a
    // later copy is delivered again.
    if (withId && local != ERR_OK && local != ERR_ROUTER_MALFORMED && local != ERR_ROUTER_NO_HANDLER &&
        local != ERR_ROUTER_OTHER_TYPE)
      loop_free(id);
  }
  bool own = via == nullptr;
  // With parallel routing 1, any broadcast goes on to the other instances; with 2, only broadcasts
  // sent by this node do. Each instance gets its own copy, because rewriting changes the bytes,
  // and a copy that fails to rewrite only skips that instance.
  if (mayTravel && (s.parallelRouting == 1 || (s.parallelRouting == 2 && own))) {
    for (RTS_I32 k = 0; k < s.count; ++k) {
      RouterInstance& other = s.instances[k];
      if (k == r.index || !(k < s.configuredMainNets || other.mainNet.registered)) continue;
      RTS_UI8 copy[ROUTER_MAX_PACKET];
      std::memcpy(copy, p.bytes, RTS_SIZE(p.length));
      Packet q{copy, p.length, {}, {}, 0};
      if (RouterGetBlkAddresses(copy, q.length, &q.receiver, &q.sender, &q.payloadOffset) != ERR_OK) continue;
      if (!rewrite_broadcast(r, other, q)) continue;
      broadcast_through(other, via, q, queue, true);
    }
  }
  return ERR_OK;
}

RTS_RESULT route(RouterInstance* r, RouterInterface* via, const BlkDrvAddress& senderBlk, Packet& p, RTS_I32 queue,
                 int depth = 0) {
  State& s = the_state;
  // depth limits the chain of passes through parallel instances.
  if (depth > MAX_INSTANCES) return ERR_NO_ROUTE;
  if (p.receiver.relative > 1) {
    LogAdd(nullptr, CMPID_CmpRouter, LOG_DEBUG, ERR_FAILED, 0, "Invalid addressType <type>%d</type>",
           RTS_I32(p.receiver.relative));
    return ERR_FAILED;
  }
  Hop hop;
  bool absolute = p.receiver.relative == 0;
  bool broadcast = false;
  if (absolute) {
    const RouterAddressRef& rcv = p.receiver;
    RTS_I32 b = r->mainNet.info.addressBits;
    // An absolute receiver is this node when it equals the own address, or when it has the same
    // length and its low address bits are all ones. An empty absolute receiver is a broadcast.
    bool mine = rcv.length == r->ownAddress.length &&
                (std::memcmp(rcv.words, bytes_of(r->ownAddress), 2 * rcv.length) == 0 ||
                 (b >= 2 && low_bits_all_ones(rcv.words, 2 * rcv.length, b)));
    if (mine && rcv.length > 0) {
      hop.local = true;
    } else if (rcv.length >= 1) {
      RTS_RESULT res = next_hop_absolute(*r, rcv, &hop);
      if (res != ERR_OK) return res;
    } else {
      broadcast = true;
    }
  } else {
    RTS_RESULT res = next_hop_relative(*r, via, p, &hop);
    if (res != ERR_OK) return res;
    if (hop.drop) return ERR_OK;
  }
  bool mayTravel = true;
  if (absolute) {
    // Absolute packets carry a hop count in bits 3..7 of byte 1. The count is lowered by one, and
    // reaching 0 still allows local delivery but no forwarding. For example, 1 becomes 0, and a
    // packet that is not local is then dropped with ERR_OK.
    RTS_UI8 hops = p.bytes[1] >> 3;
    if (hops != 0) --hops;
    p.bytes[1] = RTS_UI8((p.bytes[1] & 0x07) | (hops << 3));
    mayTravel = hops != 0;
  }
  if (broadcast) return route_broadcast(*r, via, senderBlk, p, queue, mayTravel);
  if (hop.local) return deliver_locally(*r, via, senderBlk, p);
  if (!mayTravel) return ERR_OK;
  if (hop.parallel >= 0) {
    RouterInstance& k = s.instances[hop.parallel];
    if (!rewrite_addressed(*r, k, p)) return ERR_NO_ROUTE;
    return route(&k, via, senderBlk, p, queue, depth + 1);
  }
  RTS_UI8 id = p.bytes[3];
  RTS_UI32 type = hop.slot->info.driverType;
  // Name-service replies and channel packets go to a broadcast block-driver address only on serial
  // and USB drivers.
  if ((id == ROUTER_PROT_NS_REPLY || id == ROUTER_PROT_CHANNEL) && is_broadcast(*hop.slot, hop.blk) &&
      type != BDT_SERIAL && type != BDT_USB)
    return ERR_NO_ROUTE;
  return send_through(*hop.slot, hop.blk, p.bytes, p.length, queue);
}

RTS_UI16 new_message_id(const RouterInstance& r) {
  // The id is a CRC16 over the 4 little-endian tick bytes and the own address bytes. A CRC of 0 is
  // replaced by the tick's low half with bit 0 set. The stepping below skips 0 when it wraps.
  RTS_UI32 tick = SysTimeGetMs();
  RTS_UI8 data[4 + 30];
  for (int i = 0; i < 4; ++i) data[i] = RTS_UI8(tick >> (8 * i));
  std::memcpy(data + 4, bytes_of(r.ownAddress), 2 * r.ownAddress.length);
  RTS_UI16 crc = CRC16Update(CRC16Init(), data, 4 + 2 * r.ownAddress.length);
  RTS_UI16 id = crc != 0 ? crc : RTS_UI16((tick & 0xFFFF) | 1);
  // Two broadcasts within one millisecond would share the id, and loop detection would drop
  // the second on its way out: an id that a live entry holds is moved on.
  for (int tries = 0; tries < LOOP_ENTRIES && loop_holds(id, tick); ++tries)
    if (++id == 0) id = 1;
  return id;
}

// --- start and stop ---------------------------------------------------------------------------

RTS_I32 int_setting(const char* key, RTS_I32 fallback) {
  // v starts at the fallback, so the fallback is returned when the call leaves v unchanged.
  RTS_I32 v = fallback;
  SettgGetIntValue(section, key, &v, fallback, 0);
  return v;
}

void string_setting(const char* key, char* buffer, RTS_I32 size, const char* fallback) {
  RTS_I32 n = size;
  // The buffer starts empty, and on ERR_BUFFERSIZE its last byte is forced to 0 so the string
  // stays terminated.
  buffer[0] = 0;
  if (SettgGetStringValue(section, key, buffer, &n, fallback, 0) == ERR_BUFFERSIZE) buffer[size - 1] = 0;
}

// Queues are emptied before the slots that hold them are freed, and the pool goes last. Pointers
// are nulled and the pool handle is reset, so a second call does nothing.
void free_all() {
  State& s = the_state;
  for_each_slot([](RouterInterface& slot) { drop_queue(slot); });
  for (RTS_I32 i = 0; s.instances && i < s.count; ++i)
    if (s.instances[i].subnets) SysMemFreeData(tag, s.instances[i].subnets);
  if (s.instances) SysMemFreeData(tag, s.instances);
  s.instances = nullptr;
  if (!rts_invalid(s.pool)) MemPoolDelete(s.pool, tag);
  s.pool = RTS_INVALID_HANDLE;
  s.count = s.configuredMainNets = 0;
}

// The slot starts zeroed and unregistered, with an all-ones driver handle and the handle layout
// that slot_of decodes.
void init_slot(RouterInterface& slot, RTS_UI32 handle, RTS_UI32 interval) {
  std::memset(&slot, 0, sizeof slot);
  slot.handle = handle;
  slot.info.driverHandle = ~RTS_UINTPTR{0};
  slot.updateInterval = interval;
}

RTS_RESULT start() {
  State& s = the_state;
  s.loopDetection = 1;
  s.parallelRouting = 2;
  RTS_UI32 now = SysTimeGetMs();
  for (LoopEntry& e : s.loop) e = {0, now - LOOP_LIFETIME_MS - 1};
  std::memset(s.handlers, 0, sizeof s.handlers);
  std::memset(s.mainNetNames, 0, sizeof s.mainNetNames);
  s.registrationClosed = s.addressesAnnounced = false;

  RTS_I32 n = int_setting("MaxRouters", 7);
  // MaxRouters below 2 gives one instance, and above 14 gives 15. For example, 0 gives 1 and 20
  // gives 15.
  n = n < 2 ? 1 : n > 14 ? 15 : n;
  s.loopDetection = int_setting("EnableLoopDetection", 1);
  RTS_I32 pr = int_setting("EnableParallelRouting", 2);
  s.parallelRouting = pr < 0 ? 0 : pr > 2 ? 2 : pr;

  char key[64];
  RTS_I32 configured = n;
  for (RTS_I32 i = 0; i < n; ++i) {
    std::snprintf(key, sizeof key, "%d.%s", i, "MainNet");
    string_setting(key, s.mainNetNames[i], NETWORKINTERFACE_NAME_SIZE, "");
    // Instance 0 always counts as configured. The configured main nets end at the first later
    // instance whose MainNet name is empty.
    if (i > 0 && s.mainNetNames[i][0] == 0) {
      configured = i;
      break;
    }
  }
  RTS_I32 subnets[MAX_INSTANCES] = {};
  RTS_I32 c = 0;
  for (RTS_I32 i = 0; i < configured; ++i) {
    std::snprintf(key, sizeof key, "%d.%s", i, "NumSubnets");
    RTS_I32 v = int_setting(key, 0);
    if (v > MAX_SUBNETS) {
      LogAdd(nullptr, CMPID_CmpRouter, LOG_WARNING, ERR_PARAMETER, 0,
             "Number of <subnets>%d</subnets> subnets for router <instance>%d</instance> exceeds the maximum number.",
             v, i);
      v = MAX_SUBNETS;
    }
    subnets[i] = v < 0 ? 0 : v;
    if (subnets[i] > c) c = subnets[i];
  }
  s.parallelOffset = 8;
  // By default, nibbles 0..7 select subnets and nibbles from 8 select parallel instances. With
  // more than 7 instances or more than 8 subnets, the offset becomes the largest subnet count c,
  // and instances are limited to 15−c. For example, n 15 with c 6 gives offset 6 and 9 instances.
  if (n > 7 || c > 8) {
    s.parallelOffset = c;
    if (15 - c < n) {
      n = 15 - c;
      if (configured > n) configured = n;
      LogAdd(nullptr, CMPID_CmpRouter, LOG_WARNING, ERR_PARAMETER, 0,
             "Too many router instances configured, number of instances is limited to <instances>%d</instances>.",
             n);
    }
  }
  LogAdd(nullptr, CMPID_CmpRouter, LOG_DEBUG, ERR_OK, 0,
         "<instances>%d</instances> router instances configured, first parallel router offset <offset>%d</offset>", n,
         s.parallelOffset);

  RTS_RESULT r = ERR_OK;
  s.instances = static_cast<RouterInstance*>(SysMemAllocData(tag, sizeof(RouterInstance) * RTS_SIZE(n), &r));
  if (s.instances == nullptr) {
    LogAdd(nullptr, CMPID_CmpRouter, LOG_ERROR, ERR_NOMEMORY, 0,
           "Not enough memory to create <numrouter>%d</numrouter> router instances", n);
    return ERR_NOMEMORY;
  }
  std::memset(static_cast<void*>(s.instances), 0, sizeof(RouterInstance) * RTS_SIZE(n));
  s.count = n;
  s.configuredMainNets = configured;
  for (RTS_I32 i = 0; i < n; ++i) {
    RouterInstance& inst = s.instances[i];
    inst.index = i;
    inst.ownAddress.length = 1;
    RTS_UI32 interval = 60000;
    if (i < configured) {
      std::snprintf(key, sizeof key, "%d.%s.%s", i, "MainNet", "AddressUpdateInterval");
      // Configured instances read their interval in seconds and convert it to milliseconds, while
      // the others use 60000 ms.
      interval = RTS_UI32(int_setting(key, 60)) * 1000u;
    }
    init_slot(inst.mainNet, (RTS_UI32(i) << 16) | 0xFFFF, interval);
    char fallback[NETWORKINTERFACE_NAME_SIZE];
    std::snprintf(fallback, sizeof fallback, "%s%d", "Router", i);
    std::snprintf(key, sizeof key, "%d.%s", i, "Name");
    string_setting(key, inst.name, sizeof inst.name, fallback);
    if (i >= configured || subnets[i] == 0) continue;
    inst.subnets = static_cast<RouterInterface*>(
        SysMemAllocData(tag, sizeof(RouterInterface) * RTS_SIZE(subnets[i]), &r));
    if (inst.subnets == nullptr) {
      LogAdd(nullptr, CMPID_CmpRouter, LOG_ERROR, ERR_NOMEMORY, 0,
             "Not enough memory to create subnets for router <instance>%d</instance>", i);
      return ERR_NOMEMORY;
    }
    inst.subnetCount = subnets[i];
    for (RTS_I32 j = 0; j < subnets[i]; ++j) {
      std::snprintf(key, sizeof key, "%d.%s.%d.%s", i, "Subnet", j, "AddressUpdateInterval");
      init_slot(inst.subnets[j], (RTS_UI32(i) << 16) | RTS_UI32(j), RTS_UI32(int_setting(key, 60)) * 1000u);
      std::snprintf(key, sizeof key, "%d.%s.%d.%s", i, "Subnet", j, "Interface");
      string_setting(key, inst.subnets[j].configuredName, NETWORKINTERFACE_NAME_SIZE, "");
    }
  }
  // The pool is created last. On failure, the caller frees what start allocated, as CH_INIT2 does.
  s.pool = MemPoolCreateStatic(sizeof(QueuedPacket), sizeof pool_memory, pool_memory, &r);
  if (rts_invalid(s.pool)) return r != ERR_OK ? r : ERR_NOMEMORY;
  return ERR_OK;
}

void stop() {
  State& s = the_state;
  // initialised is cleared first, so the exported functions answer ERR_NOTINITIALIZED while the
  // state is torn down.
  s.initialised = false;
  free_all();
  s.channelHandler = nullptr;
  if (!rts_invalid(s.sem)) SysSemDelete(s.sem);
  s.sem = RTS_INVALID_HANDLE;
}

RTS_RESULT hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  State& s = the_state;
  switch (h) {
    case CH_INIT2: {
      // A repeated CH_INIT2 stops the running router before creating a new semaphore and starting
      // again under the lock.
      if (s.initialised || !rts_invalid(s.sem)) stop();
      RTS_RESULT r = ERR_OK;
      s.sem = SysSemCreate(&r);
      if (rts_invalid(s.sem)) return r;
      Lock lock;
      r = start();
      if (r != ERR_OK) {
        free_all();
        LogAdd(nullptr, CMPID_CmpRouter, LOG_ERROR, r, 0, "Router initialization failed");
        return r;
      }
      s.initialised = true;
      return ERR_OK;
    }
    case CH_INIT3: {
      if (!s.initialised) break;
      RTS_VOID_FCTPTR fn = nullptr;
      if (CMGetAPI2("ChannelMgrHandleData", &fn, CM_IMPORT_OPTIONAL, 0, 0) == ERR_OK)
        s.channelHandler = reinterpret_cast<PF_CHANNEL_HANDLE_DATA>(fn);
      Lock lock;
      reset_registration_times();
      break;
    }
    case CH_INIT_COMM:
      if (s.initialised) announce_addresses();
      break;
    // From here on, RouterRegisterProtocolHandler refuses new handlers.
    case CH_INIT_FINISHED: s.registrationClosed = true; break;
    case CH_EXIT: stop(); break;
    case CH_COMM_CYCLE: {
      if (!s.initialised) break;
      bool due = false;
      {
        Lock lock;
        // Only the due check runs under the lock. address_cycle runs after the check's lock is
        // released, and the queues are then served under a new lock.
        due = SysTimeGetMs() - s.lastCycle > CYCLE_MS;
      }
      if (due) address_cycle();
      Lock lock;
      RTS_UI32 now = SysTimeGetMs();
      for_each_slot([now](RouterInterface& slot) {
        if (slot.queued > 0) serve_queue(slot, now);
      });
      break;
    }
    default: break;
  }
  return ERR_OK;
}

RTS_RESULT no_delete(void*) { return ERR_NOTIMPLEMENTED; }

}  // namespace
}  // namespace router

RTS_RESULT RouterSend2(RTS_HANDLE handle, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words,
                       RTS_UI8 protocolId, RTS_UI8 protocolByte, RTS_UI8 priority, const RTS_UI8* payload,
                       RTS_I32 payloadLength, RTS_I32 queue) {
  using namespace router;
  State& s = state();
  if (!s.initialised) return ERR_NOTINITIALIZED;
  if (relative > 1) {
    LogAdd(nullptr, CMPID_CmpRouter, LOG_DEBUG, ERR_FAILED, 0, "Invalid addressType <type>%d</type>",
           RTS_I32(relative));
    return ERR_FAILED;
  }
  if (length > NODEADDR_MAX_WORDS || (length > 0 && words == nullptr) || payloadLength < 0 ||
      (payloadLength > 0 && payload == nullptr))
    return ERR_PARAMETER;
  if (relative == 0 && length == 0 && protocolId != ROUTER_PROT_NS_REQUEST) return ERR_PARAMETER;
  Lock lock;
  RouterInstance* r = instance_of(handle, true);
  if (r == nullptr) return ERR_PARAMETER;
  RTS_UI8 packet[ROUTER_MAX_PACKET];
  RTS_I32 n = 0;
  const NodeAddress& own = r->ownAddress;
  // Byte 0 is the packet tag, byte 2 holds the priority in bits 6..7, byte 3 the protocol id and
  // byte 4 the protocol byte. Byte 5 holds the receiver words in its low nibble and the sender
  // words in its high nibble.
  packet[0] = 0xC5;
  packet[2] = RTS_UI8(priority << 6);
  packet[3] = protocolId;
  packet[4] = protocolByte;
  // An absolute empty receiver, allowed only for name-service requests, becomes a broadcast: 0x7C
  // means a 4-word header with hop count 15, and bytes 6..7 carry the loop id big-endian.
  if (relative == 0 && length == 0) {
    RTS_UI16 id = new_message_id(*r);
    packet[1] = 0x7C;
    packet[5] = RTS_UI8(own.length << 4);
    packet[6] = RTS_UI8(id >> 8);
    packet[7] = RTS_UI8(id);
    n = 8;
    std::memcpy(packet + n, bytes_of(own), 2 * own.length);
    n += RTS_I32(2 * own.length);
  } else {
    RTS_UI32 senderWords = own.length;
    const RTS_UI8* senderBytes = bytes_of(own);
    if (relative) {
      // A positive offset drops that many leading receiver words. A negative offset −k makes the
      // sender the last k words of the own address. For example, with an own address of 3 words
      // and offset −1, only the last word is sent.
      if (offset > 0) {
        if (RTS_UI32(offset) > length) return ERR_INVALID_OFFSET;
        words += 2 * offset;
        length -= RTS_UI32(offset);
        offset = 0;
      }
      if (offset < -16 || RTS_UI32(-offset) > own.length) return ERR_PARAMETER;
      senderWords = RTS_UI32(-offset);
      senderBytes += 2 * (own.length - senderWords);
      packet[1] = RTS_UI8(((offset & 0x1F) << 3) | 3);
      packet[2] |= 0x10;
    } else {
      // Absolute packets start with hop count 15 and a 3-word header.
      packet[1] = RTS_UI8((15 << 3) | 3);
    }
    packet[5] = RTS_UI8(length | (senderWords << 4));
    n = 6;
    if (length > 0) std::memcpy(packet + n, words, 2 * length);
    n += RTS_I32(2 * length);
    std::memcpy(packet + n, senderBytes, 2 * senderWords);
    n += RTS_I32(2 * senderWords);
  }
  RTS_I32 pad = header_padding(n);
  std::memset(packet + n, 0, RTS_SIZE(pad));
  n += pad;
  // The payload must fit after the padded header within ROUTER_MAX_PACKET.
  if (payloadLength > ROUTER_MAX_PACKET - n) return ERR_PACKET_TOO_BIG;
  if (payloadLength > 0) std::memcpy(packet + n, payload, RTS_SIZE(payloadLength));
  Packet p{packet, n + payloadLength, {}, {}, 0};
  // The built packet is parsed the same way as a received one, so route sees the same Packet
  // fields either way.
  if (RouterGetBlkAddresses(packet, p.length, &p.receiver, &p.sender, &p.payloadOffset) != ERR_OK) return ERR_FAILED;
  return route(r, nullptr, BlkDrvAddress{}, p, queue);
}

RTS_RESULT RouterSend(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words,
                      RTS_UI8 protocolId, RTS_UI8 protocolByte, RTS_UI8 priority, const RTS_UI8* payload,
                      RTS_I32 payloadLength) {
  return RouterSend2(router, relative, offset, length, words, protocolId, protocolByte, priority, payload,
                     payloadLength, 0);
}

RTS_RESULT RouterHandleData(RTS_UI32 interfaceHandle, BlkDrvAddress sender, RTS_UI8* packet, RTS_I32 length) {
  using namespace router;
  State& s = state();
  if (!s.initialised) return ERR_NOTINITIALIZED;
  Lock lock;
  RouterInstance* r = nullptr;
  RouterInterface* slot = slot_of(interfaceHandle, &r);
  // Packets on unknown or unregistered interfaces, unparseable packets and oversized packets are
  // all dropped with ERR_OK.
  if (slot == nullptr) return ERR_OK;
  Packet p{packet, length, {}, {}, 0};
  if (RouterGetBlkAddresses(packet, length, &p.receiver, &p.sender, &p.payloadOffset) != ERR_OK ||
      length > ROUTER_MAX_PACKET)
    return ERR_OK;
  if (sender.length > sizeof sender.bytes) sender.length = sizeof sender.bytes;
  // Queue mode 1 lets forwarded packets wait when a driver is busy.
  return route(r, slot, sender, p, 1);
}

RTS_RESULT RouterRegisterProtocolHandler(RTS_UI8 protocolId, PF_ROUTER_PROTOCOL_HANDLER handler) {
  using namespace router;
  State& s = state();
  if (!s.initialised) return ERR_NOTINITIALIZED;
  Lock lock;
  if (s.registrationClosed) return ERR_NO_ACCESS;
  // Only ids 0..65 are accepted; ids 1..4 and the channel id are refused, and each id takes one
  // handler.
  if (protocolId > 65 || (protocolId >= 1 && protocolId <= 4) || protocolId == ROUTER_PROT_CHANNEL ||
      s.handlers[protocolId] != nullptr)
    return ERR_PARAMETER;
  s.handlers[protocolId] = handler;
  return ERR_OK;
}

RTS_RESULT RouterGetBlkDrvType(RTS_UI32 interfaceHandle, RTS_UI8* type) {
  using namespace router;
  State& s = state();
  // *type is zeroed before any check, so a caller sees 0 on every failure.
  if (type) *type = 0;
  if (!s.initialised) return ERR_NOTINITIALIZED;
  if (type == nullptr) return ERR_PARAMETER;
  Lock lock;
  RouterInterface* slot = slot_of(interfaceHandle, nullptr);
  if (slot == nullptr) return ERR_FAILED;
  *type = RTS_UI8(slot->info.driverType);
  return ERR_OK;
}

namespace router {
namespace {
const char* const imports[] = {"CRC16Init", "CRC16Update", "SysSemCreate", "SettgGetIntValue", "MemPoolCreateStatic",
                               nullptr};
const CMP_EXT_FUNCTION_REF c_exports[] = {
    RTS_C_EXPORT(RouterRegisterNetworkInterface2),
    RTS_C_EXPORT(RouterRegisterNetworkInterface),
    RTS_C_EXPORT(RouterRegisterOnDemandNWInterface),
    RTS_C_EXPORT(RouterUnregisterNetworkInterface),
    RTS_C_EXPORT(RouterHandleData),
    RTS_C_EXPORT(RouterGetBlkAddresses),
    RTS_C_EXPORT(RouterCompareAddresses),
    RTS_C_EXPORT(RouterRegisterProtocolHandler),
    RTS_C_EXPORT(RouterCalculateNodeAddr),
    RTS_C_EXPORT(RouterGetInstanceByName),
    RTS_C_EXPORT(RouterGetName),
    RTS_C_EXPORT(RouterGetMaxMessageSize),
    RTS_C_EXPORT(RouterGetMaxMessageSizeByAddressLength),
    RTS_C_EXPORT(RouterGetMaxAddressSize),
    RTS_C_EXPORT(RouterSend2),
    RTS_C_EXPORT(RouterSend),
    RTS_C_EXPORT(RouterGetHostAddress),
    RTS_C_EXPORT(RouterGetParentAddress),
    RTS_C_EXPORT(RouterGetBlkDrvType),
    RTS_END_EXPORTS,
};
}  // namespace
extern const CMP_EXT_FUNCTION_REF iec_exports[];
ComponentDescription description{"CmpRouter", CMPID_CmpRouter, RTS_VERSION, iec_exports, c_exports, &hook,
                                 &rts_no_instances, &no_delete, imports};
}  // namespace router

RTS_RESULT CmpRouter__Entry(CMInitStruct* init) { return RtsComponent<router::description>::Entry(init); }

// Whatever links the router links the network stack's rows of the start list with it.
[[gnu::used]] static const RTS_RESULT* const rt_keep_net_components = &net_components_added;
