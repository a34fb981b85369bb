/*
 * Runs the client side of the channel protocol: a message is cut into numbered data blocks that go
 * out through the router inside an adaptive window, are retransmitted after a timeout and
 * acknowledged cumulatively, while blocks from the controller are reassembled in the channel
 * buffer's message area and handed to the channel client once their CRC matches. Every channel
 * buffer is changed under one semaphore held in chm_st, and the router and the channel client are
 * called only after it is released. NetworkSendMessage arms a send, ChannelMgrHandleData takes in
 * acks and blocks, and each communication cycle checks every channel for a timeout and then pumps
 * it. Nothing works before CH_INIT3 sets the started flag. NetworkInitChannelBuffer2 lays each
 * buffer out as header, ring of block entries, then message area.
 */
#include "plc/net/CmpChannelMgr/CmpChannelMgr.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "plc/net/CmpChannelClient/CmpChannelClient.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CmpChecksum/CmpChecksum.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* SECTION = "CmpChannelMgr";
// prepare_block refuses any block whose header plus data exceeds this, so a maxBlock above 512
// leaves full blocks unsendable.
constexpr RTS_I32 PACKET = 512;  // a block is built on the stack in this many bytes
// FLAG_CLIENT marks packets sent by this side; incoming packets carrying it are dropped.
// FLAG_FIRST marks the block that also carries message size and CRC. FLAG_MISSING comes only from
// the peer.
constexpr RTS_UI8 FLAG_CLIENT = 0x80, FLAG_FIRST = 0x01, FLAG_MISSING = 0x02;
// Minimum lengths are 12 bytes for data (20 for a first block), 8 for an ack and 4 for a
// keepalive.
enum : RTS_UI8 { TYPE_DATA = 1, TYPE_ACK = 2, TYPE_KEEPALIVE = 3 };
enum : RTS_UI32 {
  // Bits of the "PackageLogFilter" setting; its default of 1 logs only duplicates.
  LOG_DUPLICATES = 0x1, LOG_RECEIVED = 0x2, LOG_SENT = 0x4, LOG_ACK_COUNT = 0x10, LOG_ACK_TIME = 0x20,
  LOG_IN_ORDER = 0x40, LOG_COMPACT = 0x80, LOG_OUT_OF_ORDER = 0x100,
};

// started gates every exported call. sem is a single lock shared by all channels. timeoutMs and
// logFilter come from settings at CH_INIT3.
struct ChmState {
  std::atomic<bool> started{false};
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  RTS_UI32 timeoutMs = 30000;
  RTS_UI32 logFilter = 1;
} chm_st;

// Lock order: the channel client's lock is never held while this one is taken, and this
// one is never held while the client, the router or an application is called.
struct ChmLock {
  ChmLock() { SysSemEnter(chm_st.sem); }
  ~ChmLock() { SysSemLeave(chm_st.sem); }
};

__attribute__((format(printf, 1, 2))) void debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogAddArg(nullptr, CMPID_CmpChannelMgr, LOG_DEBUG, ERR_OK, 0, format, args);
  va_end(args);
}
// A debug line that "PackageLogFilter" selects by its bit.
__attribute__((format(printf, 2, 3))) void filtered(RTS_UI32 bit, const char* format, ...) {
  if (!(chm_st.logFilter & bit)) return;
  va_list args;
  va_start(args, format);
  LogAddArg(nullptr, CMPID_CmpChannelMgr, LOG_DEBUG, ERR_OK, 0, format, args);
  va_end(args);
}

// The same one-pass CRC is used for the CRC a first block announces and for checking a received
// message, so both values match only for identical bytes.
RTS_UI32 crc32(const RTS_UI8* data, RTS_UI32 length) {
  return CRC32Finish2(CRC32Update2(CRC32Init(), data, length));
}

// Flags are atomic because pump sets and clears CHB_PUMPING without holding the lock.
bool flag(ChannelBuffer* c, RTS_UI32 bit) { return (c->flags.load() & bit) != 0; }
void set_flag(ChannelBuffer* c, RTS_UI32 bit) { c->flags.fetch_or(bit); }
void clear_flag(ChannelBuffer* c, RTS_UI32 bit) { c->flags.fetch_and(~bit); }

// Room for message data in one block: the first block also carries size and CRC.
RTS_UI32 chm_room(const ChannelBuffer* c, RTS_UI32 start) {
  // The first block carries 20 header bytes, the others 12; with maxBlock 256 that is 236 data
  // bytes, then 244. A maxBlock of 20 or less leaves no room.
  RTS_UI32 header = start == 0 ? 20u : 12u;
  return c->maxBlock > header ? c->maxBlock - header : 0u;
}

// What the pump sends next; chosen under the lock.
enum ChmKind { PK_NONE, PK_NEW, PK_RETRANSMIT, PK_ACK, PK_KEEPALIVE };
// Built in choose under the lock and sent by send_one after it; the old values let send_one undo a
// new block the router refused.
struct Packet {
  ChmKind kind = PK_NONE;
  RTS_UI8 bytes[PACKET];
  RTS_I32 length = 0;
  RTS_UI32 block = 0, ack = 0;
  // How to take a refused new block back.
  RTS_UI32 oldSendDone = 0, oldNextBlock = 0, oldLastSent = 0;
};

// Fills p with the data block that starts at byte start and records time, start, number and size
// in the ring slot of that block; the ack field carries lastInOrder, so every data block also
// acknowledges.
bool prepare_block(ChannelBuffer* c, RTS_UI32 start, RTS_UI32 block, Packet& p) {
  RTS_UI32 space = chm_room(c, start);
  if (space == 0) {
    debug("L4Base-PrepareBlock: Invalid ulSendSize (<maxblock>%hu</maxblock>, <msgsize>%lu</msgsize>, "
          "<startbyte>%lu</startbyte>)",
          c->maxBlock, static_cast<unsigned long>(c->sendSize), static_cast<unsigned long>(start));
    return false;
  }
  // The start must lie inside the message; only an empty message may send a block at byte 0, which
  // then carries size 0 and its CRC.
  if (start >= c->sendSize && !(start == 0 && c->sendSize == 0)) {
    debug("L4Base-PrepareBlock: <startbyte>%lu</startbyte> is greater then the message size <size>%lu</size>",
          static_cast<unsigned long>(start), static_cast<unsigned long>(c->sendSize));
    return false;
  }
  // With sendSize 600 and maxBlock 256 this gives 236, 244 and then 120 data bytes at starts 0,
  // 236 and 480.
  RTS_UI32 data = c->sendSize - start < space ? c->sendSize - start : space;
  RTS_UI32 header = start == 0 ? 20u : 12u;
  if (header + data > RTS_UI32(PACKET)) {
    debug("L4Base-PrepareBlock: BufferSize <buffersize>%lu</buffersize> to small for send size "
          "<sendsize>%lu</sendsize>",
          static_cast<unsigned long>(PACKET), static_cast<unsigned long>(header + data));
    return false;
  }
  p.bytes[0] = TYPE_DATA;
  p.bytes[1] = RTS_UI8(FLAG_CLIENT | (start == 0 ? FLAG_FIRST : 0));
  chwire::put16(p.bytes + 2, c->channelId);
  chwire::put32(p.bytes + 4, block);
  chwire::put32(p.bytes + 8, c->lastInOrder);
  if (start == 0) {
    chwire::put32(p.bytes + 12, c->sendSize);
    chwire::put32(p.bytes + 16, c->sendCrc);
  }
  if (data > 0) std::memcpy(p.bytes + header, c->sendMessage + start, data);
  p.length = RTS_I32(header + data);
  p.block = block;
  p.ack = c->lastInOrder;
  ChBlockEntry& e = c->entry(block);
  // The retransmit mark survives only if the slot still holds this same block, so process_ack
  // never takes an RTT sample from a block that went out twice.
  RTS_UI16 keep = RTS_UI16(e.block == block ? (e.flags & CHE_RETRANSMIT) : 0);
  e = {SysTimeGetMs(), start, block, RTS_UI16(data), RTS_UI16(CHE_SENT | keep)};
  return true;
}

// Adaptive send window, after every data block prepared.
void adapt_window(ChannelBuffer* c, bool retransmission) {
  // A window frozen (state -1) is released after 60 s of being frozen, and growth may resume.
  RTS_UI32 now = SysTimeGetMs();
  if (c->windowState == -1 && now - c->windowTime > 60000) {
    c->windowState = 2;
    c->windowCounter = 0;
  }
  // On a retransmission the window halves, rounding up (8 to 4, 3 to 2, 1 stays 1); windowState
  // counts halvings that started from the same lastWindow, and when it reaches 2 and the counter
  // is full the window is frozen at previousWindow instead.
  if (retransmission) {
    if (c->windowCounter >= c->window) {
      c->windowCounter = 0;
      if (c->windowState == 2 && c->lastWindow == c->previousWindow) {
        c->windowState = -1;
        c->window = c->previousWindow;
        c->windowCounter = 1;
        c->windowTime = now;
        return;
      }
    }
    if (c->windowState == -1 || c->lastWindow == 1) {
      c->previousWindow = 0;
      c->windowState = 0;
    } else if (c->lastWindow == c->previousWindow) {
      ++c->windowState;
    } else {
      c->windowState = 1;
      c->previousWindow = c->lastWindow;
    }
    c->lastWindow = c->window;
    c->window = RTS_UI16((c->window + 1) / 2);
    // Keeps at least one block in flight if halving yielded zero.
    if (c->window == 0) {
      c->window = 1;
      ++c->windowCounter;
      return;
    }
  } else if (c->windowCounter >= 3u * c->window && c->windowState != -1) {
    c->windowCounter = 0;
    c->lastWindow = c->window;
    if (c->window < 15) ++c->window;
  }
  ++c->windowCounter;
}

// Picks at most one packet, in this priority: a retransmission of the oldest unacknowledged block
// once its age exceeds rto, then a new block if the window has room, then an ack, then a keepalive
// after 1000 ms of silence.
void choose(ChannelBuffer* c, Packet& p) {
  RTS_UI32 now = SysTimeGetMs();
  p.kind = PK_NONE;
  if (flag(c, CHB_SENDMODE) && c->sendMessage != nullptr) {
    if (c->oldestUnacked < c->nextBlock) {
      ChBlockEntry& e = c->entry(c->oldestUnacked);
      // Only the oldest unacknowledged block is ever retransmitted; later ones wait for its ack.
      if (now - e.time > c->rto) {
        e.flags = RTS_UI16(e.flags | CHE_RETRANSMIT);
        if (prepare_block(c, e.start, c->oldestUnacked, p)) {
          p.kind = PK_RETRANSMIT;
          if (!c->fixedWindow) adapt_window(c, true);
        }
      }
    }
    // A configured window larger than the ring would overwrite entries still unacknowledged.
    RTS_UI32 window = c->window < c->ringSize ? c->window : c->ringSize;
    // The second alternative sends the single block of an empty message exactly once.
    if (p.kind == PK_NONE && c->nextBlock - c->oldestUnacked < window &&
        (c->sendDone < c->sendSize || (c->sendSize == 0 && c->nextBlock == c->oldestUnacked))) {
      p.oldSendDone = c->sendDone;
      p.oldNextBlock = c->nextBlock;
      if (prepare_block(c, c->sendDone, c->nextBlock, p)) {
        p.kind = PK_NEW;
        // The size stored by prepare_block is how many message bytes that block took.
        c->sendDone += c->entry(c->nextBlock).size;
        ++c->nextBlock;
        if (!c->fixedWindow) adapt_window(c, false);
      }
    }
    // A data block carries lastInOrder, so no separate ack is owed afterwards.
    if (p.kind != PK_NONE) c->lastAckSent = c->lastInOrder;
  }
  if (p.kind == PK_NONE) {
    bool due = false;
    // An ack goes out at once when two or more in-order blocks are unacknowledged, e.g.
    // lastInOrder 7 and lastAckSent 5.
    if (c->lastInOrder >= c->lastAckSent + 2) {
      due = true;
      filtered(LOG_ACK_COUNT, "# ACK (PKGTRIGGER): <lastrecv>%d</lastrecv>, <lastack>%d</lastack>", c->lastInOrder,
               c->lastAckSent);
    } else if (c->lastInOrder == c->lastAckSent + 1 && now - c->entry(c->lastInOrder).time >= 200) {
      due = true;
      filtered(LOG_ACK_TIME, "# ACK (Timeout): <timestamp>%d</timestamp>, <time>%d</time>",
               c->entry(c->lastInOrder).time, now);
    }
    if (due) {
      p.kind = PK_ACK;
      p.bytes[0] = TYPE_ACK;
      p.bytes[1] = FLAG_CLIENT;
      chwire::put16(p.bytes + 2, c->channelId);
      chwire::put32(p.bytes + 4, c->lastInOrder);
      p.length = 8;
      p.ack = c->lastInOrder;
      c->lastAckSent = c->lastInOrder;
    } else if (now - c->lastSent >= 1000) {
      p.kind = PK_KEEPALIVE;
      p.bytes[0] = TYPE_KEEPALIVE;
      p.bytes[1] = FLAG_CLIENT;
      chwire::put16(p.bytes + 2, c->channelId);
      p.length = 4;
    }
  }
  // The previous send time is kept so a failed send does not postpone the next keepalive.
  if (p.kind != PK_NONE) {
    p.oldLastSent = c->lastSent;
    c->lastSent = now;
  }
}

// Sends one chosen packet; false when nothing went out.
bool send_one(ChannelBuffer* c) {
  Packet p;
  RTS_HANDLE router;
  RTS_UI32 relative, length;
  RTS_UI8 words[2 * NODEADDR_MAX_WORDS];
  {
    ChmLock lock;
    choose(c, p);
    if (p.kind == PK_NONE) return false;
    // Router and peer address are copied under the lock because RouterSend2 is called after it is
    // released.
    router = c->router;
    relative = flag(c, CHB_RELATIVE) ? 1 : 0;
    length = c->peerLength;
    std::memcpy(words, c->peer, 2 * length);
  }
  RTS_RESULT r = RouterSend2(router, relative, 0, length, words, ROUTER_PROT_CHANNEL, 0, 1, p.bytes, p.length, 0);
  if (r != ERR_OK) {
    ChmLock lock;
    c->lastSent = p.oldLastSent;
    // A busy router gets the new block taken back, but only if no other block was prepared since;
    // any other failure leaves the block for the rto to retransmit.
    if (r == ERR_BUSY && p.kind == PK_NEW && c->nextBlock == p.oldNextBlock + 1) {
      c->entry(p.oldNextBlock) = {};
      c->sendDone = p.oldSendDone;
      c->nextBlock = p.oldNextBlock;
    }
    if (r == ERR_PACKET_TOO_BIG) debug("L4Base-CheckSendBuffer: Router refused package (ERR_MSGSIZE)");
    return false;
  }
  if (chm_st.logFilter & LOG_SENT) {
    RTS_UI32 now = SysTimeGetMs();
    if (p.kind == PK_NEW || p.kind == PK_RETRANSMIT)
      debug("%9d: <-- Blk [%d] sent, Ack [%d]", now, p.block, p.ack);
    else if (p.kind == PK_ACK)
      debug("%9d: <-- Ack [%d] sent", now, p.ack);
    else
      debug("%9d: <-- Keepalive sent", now);
  }
  return p.kind == PK_NEW;
}

// fetch_or lets one caller pump a channel at a time; a concurrent caller returns at once and the
// running pump or the next cycle sends in its place.
void pump(ChannelBuffer* c) {
  RTS_UI32 before = c->flags.fetch_or(CHB_PUMPING);
  if (before & CHB_PUMPING) return;
  RTS_UI32 start = SysTimeGetMs();
  // Bounded by the window: new blocks stop once it is full.
  while (send_one(c) && SysTimeGetMs() - start < 2) {
  }
  clear_flag(c, CHB_PUMPING);
}

// n is cumulative: every block up to n is acknowledged. Acks for blocks not yet sent and acks
// older than oldestUnacked change nothing.
void process_ack(ChannelBuffer* c, RTS_UI32 n, bool missing) {
  if (n >= c->nextBlock) return;
  if (missing && n + 1 >= c->oldestUnacked && n + 1 >= c->nextBlock)
    debug("L4Base-HandleAcknowledge: Detected a 'missing package' request for an unsent package");
  if (n < c->oldestUnacked) return;
  ChBlockEntry& e = c->entry(n);
  // RTT is sampled only from a block sent once whose slot still holds it, and only from blocks at
  // least 3/4 of maxBlock, so small blocks do not shrink the rto.
  if (!c->fixedRto && !(e.flags & CHE_RETRANSMIT) && e.block == n) {
    c->lastRtt = SysTimeGetMs() - e.time;
    if (4u * e.size >= 3u * c->maxBlock) {
      // Smoothing: with rto 2000 and an RTT of 100, m = (100 + 4 × 666) / 5 = 552 and the rto
      // becomes 1656; m below 134 gives 400, and the result is capped at 4000.
      RTS_UI32 m = (c->lastRtt + 4u * (c->rto / 3u)) / 5u;
      c->rto = m < 134 ? 400u : 3u * m;
      if (c->rto > 4000) c->rto = 4000;
      RTS_I32 every = c->rtoPrintInterval;
      // -1 logs every sample, a positive value every that many block numbers, 0 none.
      if (every == -1 || (every > 0 && n % RTS_UI32(every) == 0))
        debug("# Received ACK for block <block>%d</block>: RTT <rtt>%d</rtt> ms, new RTO <rto>%d</rto> ms", n,
              c->lastRtt, c->rto);
    }
  }
  for (RTS_UI32 b = c->oldestUnacked; b <= n; ++b) c->entry(b) = {};
  c->oldestUnacked = n + 1;
  // When the whole message is acknowledged the channel leaves send mode and the receive state
  // starts fresh for the controller's answer.
  if (c->oldestUnacked == c->nextBlock && c->sendMessage != nullptr && c->sendDone >= c->sendSize) {
    clear_flag(c, CHB_SENDMODE);
    c->sendMessage = nullptr;
    c->receivedBytes = 0;
    c->receiveSize = 0;
    c->receiveStarted = 0;
  }
}

// Appends the in-order block and takes over what was stored behind it. False: refused.
bool store_in_order(ChannelBuffer* c, RTS_UI32 b, RTS_UI8 flags, const RTS_UI8* packet, RTS_UI32 length) {
  const RTS_UI8* data;
  RTS_UI32 size;
  RTS_UI32 expected = c->receiveSize;
  if (flags & FLAG_FIRST) {
    if (c->receiveStarted || c->receivedBytes > 0) {
      debug("L4Base-StoreInOrderDataChecked: Unexpected flag PTF_FIRSTPACKAGE for block nr <block>%d<block>", b);
      return false;
    }
    if (length <= 19) {
      debug("L4Base-StoreInOrderDataChecked: Invalid package size <size>%d</size> for the first package", length);
      return false;
    }
    expected = chwire::get32(packet + 12);
    if (expected > c->maxMessage) {
      debug("L4Base->StoreInOrderDataChecked: Message size <size>%d</size> exceeds communication buffer", expected);
      return false;
    }
    data = packet + 20;
    size = length - 20;
  } else {
    if (!c->receiveStarted) {
      debug("L4Base-StoreInOrderDataChecked: Expected flag PTF_FIRSTPACKAGE not set for block nr <block>%d</block>",
            b);
      return false;
    }
    data = packet + 12;
    size = length - 12;
  }
  // A full block must also stay inside the message, or it would run past the area.
  bool fits = c->receivedBytes + size == expected || (length == c->maxBlock && c->receivedBytes + size < expected);
  if (!fits) {
    debug("L4Base-StoreInOrderDataChecked: Block <block>%d</block> has wrong size <size>%d</size>", b, length);
    return false;
  }
  RTS_UI32 previous = c->lastInOrder;
  RTS_UI32 now = SysTimeGetMs();
  // If in-order blocks were already unacknowledged, the older arrival time is kept so the 200 ms
  // ack timer in choose is not restarted by each new block.
  RTS_UI32 arrival = previous > c->lastAckSent ? c->entry(previous).time : now;
  if (flags & FLAG_FIRST) {
    c->receiveSize = expected;
    c->receiveCrc = chwire::get32(packet + 16);
    c->receiveStarted = 1;
  }
  if (size > 0) std::memcpy(c->area + c->receivedBytes, data, size);
  c->receivedBytes += size;
  c->lastInOrder = b;
  filtered(LOG_IN_ORDER, "Stored block <block>%d</block> in order (<bytes>%d</bytes>)", b, size);
  // Takes over the blocks stored out of order right behind, in number order, moving each down to
  // the end of the contiguous data and clearing its slot; the walk ends at the first slot not
  // holding the next number as received.
  for (RTS_UI32 next = b + 1;; ++next) {
    ChBlockEntry& e = c->entry(next);
    if (e.block != next || !(e.flags & CHE_RECEIVED)) break;
    // A block stored below the contiguous end would overlap data already in place, so the walk
    // stops there.
    if (e.start < c->receivedBytes) {
      debug("L4Base-StoreInOrderDataChecked: Fatal error - startbyte of out of order block overlaps with data of "
            "previous received block");
      break;
    }
    if (c->receivedBytes + e.size > c->receiveSize) {
      debug("L4Base-StoreInOrderDataChecked: Block <block>%d</block> exceeds message size <size>%d</size>", next,
            c->receiveSize);
      break;
    }
    if (e.start > c->receivedBytes) std::memmove(c->area + c->receivedBytes, c->area + e.start, e.size);
    c->receivedBytes += e.size;
    c->lastInOrder = next;
    e = {};
    filtered(LOG_COMPACT, "# Compress block: Block nr <block>%d</block>, LastBlock <lastblock>%d</lastblock>, "
             "LastAck <lastack>%d</lastack>",
             next, c->lastInOrder, c->lastAckSent);
  }
  ChBlockEntry& last = c->entry(c->lastInOrder);
  // This slot now carries the ack timer's start time; its start and size of 0 keep it from being
  // taken over as data.
  last = {arrival, 0, c->lastInOrder, 0, CHE_RECEIVED};
  return true;
}

// Stores a block that arrived ahead of the next expected one at the offset it will have if every
// block between is full; refused blocks are simply not stored and come again after the sender's
// timeout.
void store_out_of_order(ChannelBuffer* c, RTS_UI32 b, RTS_UI8 flags, const RTS_UI8* packet, RTS_UI32 length) {
  if (flags & FLAG_FIRST)
    debug("L4Base-StoreOutOfOrderDataChecked: Unexpected flag PTF_FIRSTPACKAGE for block nr <block>%d</block>", b);
  // At most ringSize blocks may be outstanding past lastInOrder, since their slots would otherwise
  // collide in the ring.
  if (b - c->lastInOrder + 1 > c->ringSize) {
    debug("L4Base-StoreOutOfOrderDataChecked: Sender exceeded window of <blocks>%d<blocks> unacknowledged blocks",
          c->ringSize);
    return;
  }
  // Before the first block is in, that block holds 8 data bytes fewer; with maxBlock 256,
  // lastInOrder 0 and block 3 the place is 2 × 244 − 8 = 480, matching 236 + 244.
  RTS_UI64 place = RTS_UI64(c->receivedBytes) + RTS_UI64(b - c->lastInOrder - 1) * (c->maxBlock - 12u);
  if (!c->receiveStarted) place -= 8;
  RTS_UI32 size = length - 12;
  // With the size known a block must be full and inside the message or end it exactly; without it
  // only maxMessage bounds it.
  if (c->receiveStarted) {
    bool full = length == c->maxBlock && place + size <= c->receiveSize;
    if (!full && place + size != c->receiveSize) {
      debug("L4Base-StoreOutOfOrderDataChecked: Block <block>%d</block> has wrong size <size>%d</size>", b, length);
      return;
    }
  } else if (length > c->maxBlock || place + size > c->maxMessage) {
    debug("L4Base-StoreOutOfOrderDataChecked: Block <block>%d</block> data exceeds the channel buffer "
          "<size>%d</size>",
          b, c->maxMessage);
    return;
  }
  if (size > 0) std::memcpy(c->area + place, packet + 12, size);
  c->entry(b) = {SysTimeGetMs(), RTS_UI32(place), b, RTS_UI16(size), CHE_RECEIVED};
  filtered(LOG_OUT_OF_ORDER, "Stored block <block>%d</block> out of order at <start>%d</start>", b,
           RTS_UI32(place));
}

// Stores a data block; answers whether a whole message is now in.
bool store_block(ChannelBuffer* c, RTS_UI32 b, RTS_UI8 flags, const RTS_UI8* packet, RTS_UI32 length) {
  RTS_UI32 now = SysTimeGetMs();
  if (b == 0) return false;  // numbers start at 1
  if (b <= c->lastInOrder) {
    // A duplicate means the ack was lost: lowering lastAckSent makes choose send an ack again, at
    // once if the duplicate is two or more blocks back, else after the 200 ms timer.
    c->lastAckSent = b - 1;
    filtered(LOG_DUPLICATES, "Received duplicate of block <block>%d</block>, last ack=<lastack>%d</lastack>, "
             "ts=<ts>%d</ts>",
             b, c->lastAckSent, now);
    return false;
  }
  // While this side sends its own message, incoming data blocks are dropped.
  if (flag(c, CHB_SENDMODE)) {
    debug("Received block <block>%d</block> while in sendmode. Dropping package. (Last ack=<lastack>%d</lastack>, "
          "ts=<ts>%d</ts>)",
          b, c->lastAckSent, now);
    return false;
  }
  if (length > c->maxBlock) {
    debug("L4Base-StoreInOrderDataChecked: Block <block>%d</block> has wrong size <size>%d</size>", b, length);
    return false;
  }
  if (b != c->lastInOrder + 1) {
    store_out_of_order(c, b, flags, packet, length);
    return false;
  }
  if (!store_in_order(c, b, flags, packet, length)) return false;
  // A complete message switches the channel to send mode, which NetworkSendMessage requires for
  // the answer and which stops further blocks from overwriting the area.
  if (c->receiveStarted && c->receivedBytes == c->receiveSize) {
    set_flag(c, CHB_SENDMODE);
    return true;
  }
  return false;
}

// Reports a channel silent for longer than timeoutMs to the channel client; the unsigned
// difference stays correct when the millisecond counter wraps.
void check_channel(ChannelBuffer* c, RTS_UINTPTR) {
  RTS_UI32 now, last;
  char address[76];
  {
    // Read under the lock: a packet arriving in between must not look like one from the future.
    ChmLock lock;
    now = SysTimeGetMs();
    last = c->lastReceived;
    if (now - last <= chm_st.timeoutMs) return;
    address[0] = 0;
    RTS_I32 used = 0;
    // Formats the peer as hexadecimal word pairs joined by ':'; if the text would reach 75
    // characters the address is logged as "INVALID".
    for (RTS_UI32 i = 0; i < c->peerLength && used >= 0; ++i) {
      RTS_I32 n = std::snprintf(address + used, sizeof address - RTS_UI32(used), "%s%02x%02x", i ? ":" : "",
                                c->peer[2 * i], c->peer[2 * i + 1]);
      used = n < 0 || used + n >= 75 ? -1 : used + n;
    }
    if (used < 0) std::snprintf(address, sizeof address, "INVALID");
  }
  LogAdd(nullptr, CMPID_CmpChannelMgr, LOG_INFO, ERR_CHANNEL_TIMEOUT, 0,
         "Channel timeout (<curtime>%u</curtime>, <lasttime>%u</lasttime>)", now, last);
  LogAdd(nullptr, CMPID_CmpChannelMgr, LOG_INFO, ERR_CHANNEL_TIMEOUT, 0,
         "Closing connection to <address>%s</address>", address);
  // Called after the lock is left, as the client may take its own lock.
  NetClientChannelError(c, ERR_CHANNEL_TIMEOUT);
}

void pump_channel(ChannelBuffer* c, RTS_UINTPTR) { pump(c); }

// Returns the fallback whenever the key cannot be read; present tells whether it was configured.
RTS_I32 setting(const char* key, RTS_I32 fallback, bool* present) {
  RTS_I32 v = fallback;
  bool found = SettgGetIntValue(SECTION, key, &v, fallback, 0) == ERR_OK;
  if (present) *present = found;
  return found ? v : fallback;
}

// CH_INIT3 must run before any channel call works; CH_EXIT2 reverses it; every communication cycle
// services all channels.
RTS_RESULT chm_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT3: {
      LogAdd(nullptr, CMPID_CmpChannelMgr, LOG_INFO, ERR_OK, 0, "Running as network client");
      bool present = false;
      RTS_I32 timeout = setting("ChannelTimeoutMs", 30000, &present);
      // Only a configured value outside 5000 to 600000 ms is replaced by 30000; an absent key uses
      // 30000 without a log line.
      if (present && (timeout < 5000 || timeout > 600000)) {
        timeout = 30000;
        LogAdd(nullptr, CMPID_CmpChannelMgr, LOG_INFO, ERR_OK, 0,
               "Invalid configuration of channel timeout. Using default of <timeout>%d</timeout> ms", timeout);
      } else if (present) {
        LogAdd(nullptr, CMPID_CmpChannelMgr, LOG_INFO, ERR_OK, 0,
               "Setting custom channel timeout to <timeout>%d</timeout> ms", timeout);
      }
      chm_st.timeoutMs = RTS_UI32(timeout);
      chm_st.logFilter = RTS_UI32(setting("PackageLogFilter", 1, nullptr));
      RTS_RESULT r = ERR_OK;
      if (rts_invalid(chm_st.sem)) chm_st.sem = SysSemCreate(&r);
      if (rts_invalid(chm_st.sem)) return r;
      // started is set last, so no channel is served before the lock exists.
      chm_st.started = true;
      break;
    }
    case CH_EXIT2:
      chm_st.started = false;
      if (!rts_invalid(chm_st.sem)) SysSemDelete(chm_st.sem);
      chm_st.sem = RTS_INVALID_HANDLE;
      break;
    case CH_COMM_CYCLE:
      if (!chm_st.started) break;
      // Timeouts are checked before pumping, so a channel reported in this cycle is still pumped
      // afterwards if the client keeps it.
      NetClientForEachChannel(&check_channel, 0);
      NetClientForEachChannel(&pump_channel, 0);
      break;
    default: break;
  }
  return ERR_OK;
}

// Functions imported by name, ended by nullptr.
const char* const chm_imports[] = {"RouterSend2", "RouterGetMaxMessageSize", "CRC32Init", "CRC32Update2",
                               "CRC32Finish2", "SysSemCreate", "SettgGetIntValue", nullptr};
}  // namespace

// CRC of a meta package with bytes 4 to 7 taken as zero, because the CRC itself is stored there;
// packages under 8 bytes give 0.
RTS_UI32 ChannelMetaCrc(const RTS_UI8* package, RTS_I32 length) {
  if (package == nullptr || length < 8) return 0;
  const RTS_UI8 zero[4] = {};
  RTS_UI32 s = CRC32Update2(CRC32Init(), package, 4);
  s = CRC32Update2(s, zero, 4);
  s = CRC32Update2(s, package + 8, RTS_SIZE(length - 8));
  return CRC32Finish2(s);
}

// Buffer size for a message of messageSize bytes, reckoning 20 header bytes in every block; the
// ring is a power of two from 2 up to 0x8000 because entry() masks the block number. For 1000
// bytes and maxBlock 256: 5 blocks, ring 8, size 1000 + 128 + 192 = 1320.
RTS_UI32 NetworkGetChBufferSize(RTS_UI32 messageSize, RTS_UI16 maxBlockSize, RTS_UI16* ringSize) {
  RTS_UI32 per = maxBlockSize > 20 ? maxBlockSize - 20u : 1u;
  RTS_UI32 blocks = (messageSize + per - 1) / per;
  RTS_UI32 w = 2;
  while (w < blocks && w < 0x8000) w *= 2;
  if (ringSize) *ringSize = RTS_UI16(w);
  return messageSize + CHB_ENTRY_SIZE * w + CHB_HEADER_SIZE;
}

// Returns the largest message the channel accepts, or 0 if the buffer cannot be set up.
RTS_UI32 NetworkInitChannelBuffer2(const ChannelBufferInit* in) {
  if (!chm_st.started || in == nullptr || in->buffer == nullptr) return 0;
  if (reinterpret_cast<RTS_UINTPTR>(in->buffer) % alignof(ChannelBuffer) != 0) {
    LogAdd(nullptr, CMPID_CmpChannelMgr, LOG_ERROR, ERR_PARAMETER, 0,
           "pChBuffer not aligned on a <boundary>%d</boundary> boundary. Refusing to create the channel",
           RTS_I32(alignof(ChannelBuffer)));
    return 0;
  }
  if (in->length > NODEADDR_MAX_WORDS || in->bufferSize <= CHB_HEADER_SIZE - 1 ||
      (in->length > 0 && in->words == nullptr))
    return 0;
  RTS_UI16 maxBlock = in->maxBlockSize;
  // A maxBlockSize of 0 asks the router for the path's packet size.
  if (maxBlock == 0 &&
      RouterGetMaxMessageSize(in->router, in->relative, in->offset, in->length, in->words, &maxBlock) != ERR_OK)
    return 0;
  if (maxBlock <= 20) return 0;
  // The ring grows while a larger one lets more of the buffer carry message bytes.
  auto usable = [&](RTS_UI64 w) -> RTS_UI64 {
    // usable(w) is the message area left after a ring of w entries, limited to what w blocks can
    // carry. For bufferSize 1320 and maxBlock 256: w 2 gives 472, 4 gives 944, 8 gives 1000, 16
    // gives 872, so the ring stops at 8 with 1000.
    if (CHB_ENTRY_SIZE * (w + CHB_HEADER_SIZE / CHB_ENTRY_SIZE) >= in->bufferSize) return 0;
    RTS_UI64 rest = in->bufferSize - CHB_ENTRY_SIZE * w - CHB_HEADER_SIZE;
    RTS_UI64 blocks = (maxBlock - 20u) * w;
    return rest < blocks ? rest : blocks;
  };
  RTS_UI64 w = 2, best = usable(2);
  if (best == 0) return 0;
  while (w < 0x8000) {
    RTS_UI64 next = usable(2 * w);
    if (next <= best) break;
    best = next;
    w *= 2;
  }
  // The limit is also capped by the size the caller asked for.
  RTS_UI32 limit = RTS_UI32(best < in->requestedSize ? best : in->requestedSize);
  auto* c = new (in->buffer) ChannelBuffer{};
  // The ring and the area are zeroed too, so every slot starts empty.
  std::memset(reinterpret_cast<RTS_UI8*>(in->buffer) + sizeof(ChannelBuffer), 0,
              in->bufferSize - sizeof(ChannelBuffer));
  c->peerLength = RTS_UI8(in->length);
  if (in->length > 0) std::memcpy(c->peer, in->words, 2 * in->length);
  c->router = in->router;
  c->channelId = in->channelId;
  c->ringSize = RTS_UI16(w);
  c->maxBlock = maxBlock;
  c->maxMessage = limit;
  // CHB_PUMPING is cleared so a stale flag from the caller cannot stop pump for good.
  c->flags = RTS_UI32(in->flags & ~CHB_PUMPING) | (in->relative ? CHB_RELATIVE : 0u);
  bool present = false;
  RTS_I32 window = setting("WindowSize", 2, &present);
  c->window = RTS_UI16(window < 1 ? 1 : window > 0x7FFF ? 0x7FFF : window);
  // A configured window stays fixed and a configured timeout likewise, so adapt_window and the RTT
  // sampling run only when the key is absent.
  c->fixedWindow = present;
  c->lastWindow = c->previousWindow = c->window;
  RTS_I32 rto = setting("RetransmissionTimeout", 2000, &present);
  c->rto = RTS_UI32(rto < 1 ? 1 : rto);
  c->fixedRto = present;
  // 0 would divide by zero: it prints nothing.
  c->rtoPrintInterval = setting("RtoPrintInterval", -1, nullptr);
  c->area = reinterpret_cast<RTS_UI8*>(in->buffer) + CHB_HEADER_SIZE + CHB_ENTRY_SIZE * w;
  // Both numbers start at 1 because block 0 is never sent or accepted.
  c->oldestUnacked = c->nextBlock = 1;
  c->lastSent = c->lastReceived = SysTimeGetMs();
  return limit;
}

// Same as NetworkInitChannelBuffer2, but the block size always comes from the router.
RTS_UI32 NetworkInitChannelBuffer(const ChannelBufferInit* init) {
  if (init == nullptr) return 0;
  ChannelBufferInit copy = *init;
  copy.maxBlockSize = 0;
  return NetworkInitChannelBuffer2(&copy);
}

// The message is read again for every (re)transmission, so it must stay unchanged until
// process_ack clears sendMessage.
RTS_RESULT NetworkSendMessage(ChannelBuffer* c, const RTS_UI8* message, RTS_UI32 length) {
  if (!chm_st.started) return ERR_NOTINITIALIZED;
  if (c == nullptr || (message == nullptr && length > 0)) return ERR_PARAMETER;
  // The CRC is computed before the lock so long messages do not hold it up.
  RTS_UI32 crc = crc32(message, length);
  {
    ChmLock lock;
    if (!flag(c, CHB_SENDMODE) || c->sendMessage != nullptr) return ERR_CHANNEL_NOT_SENDMODE;
    if (length > c->maxMessage) return ERR_CHANNEL_MSG_TOO_BIG;
    // The ring now holds the blocks being sent, so the slot left by the last received block is
    // cleared.
    c->entry(c->lastInOrder) = {};
    static const RTS_UI8 empty = 0;
    // An empty message points at a static byte, since a non-null sendMessage is what marks a send
    // in progress.
    c->sendMessage = message ? message : &empty;
    c->sendSize = length;
    c->sendCrc = crc;
    c->sendDone = 0;
  }
  pump(c);
  return ERR_OK;
}

RTS_RESULT NetworkSendMetaPkg(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length,
                              const RTS_UI8* words, RTS_UI8* package, RTS_I32 packageLength) {
  if (package == nullptr || packageLength < 8) return ERR_PARAMETER;
  // The package is changed in place: its CRC goes into bytes 4 to 7 before it is sent.
  chwire::put32(package + 4, ChannelMetaCrc(package, packageLength));
  return RouterSend2(router, relative, offset, length, words, ROUTER_PROT_CHANNEL, 0, 1, package, packageLength, 1);
}

RTS_RESULT NetworkGetStatus(ChannelBuffer* c, RTS_UI16* status, RTS_UI8* scale, RTS_UI32* done, RTS_UI32* total) {
  if (c == nullptr || status == nullptr || scale == nullptr || done == nullptr || total == nullptr)
    return ERR_PARAMETER;
  if (!chm_st.started) return ERR_NOTINITIALIZED;
  ChmLock lock;
  bool server = flag(c, CHB_SERVER);
  *scale = 0;
  *done = 0;
  *total = 0xFFFFFFFFu;
  // A total of 0xFFFFFFFF means nothing is in transfer; idle and waiting swap meaning between
  // server and client channels.
  if (flag(c, CHB_SENDMODE)) {
    if (c->sendMessage != nullptr) {
      *status = CHS_SENDING;
      *done = c->sendDone;
      *total = c->sendSize;
    } else {
      *status = server ? CHS_WAITING : CHS_IDLE;
      return ERR_OK;
    }
  } else if (c->receiveStarted) {
    *status = CHS_RECEIVING;
    *done = c->receivedBytes;
    *total = c->receiveSize;
  } else {
    *status = server ? CHS_IDLE : CHS_WAITING;
    return ERR_OK;
  }
  // From 2^30 bytes on, done and total are divided by 8 and scale tells the caller the shift of 3.
  if (*total >= 0x40000000u) {
    *scale = 3;
    *done >>= 3;
    *total >>= 3;
  }
  return ERR_OK;
}

RTS_RESULT NetworkGetChannelInfo(ChannelBuffer* c, void* out, RTS_UI32* size) {
  if (c == nullptr || out == nullptr || size == nullptr || *size < CHB_INFO_SIZE) return ERR_PARAMETER;
  if (!chm_st.started) return ERR_NOTINITIALIZED;
  ChmLock lock;
  // Copies the header plus the first ring entry.
  std::memcpy(out, c, CHB_INFO_SIZE);
  *size = CHB_INFO_SIZE;
  return ERR_OK;
}

RTS_RESULT ChannelMgrHandleData(RTS_HANDLE router, RTS_UI32, RTS_UI8, RTS_UI8, RTS_UI32 senderRelative, RTS_I32,
                                RTS_UI32 senderLength, RTS_UI8* senderWords, RTS_UI32, RTS_I32, RTS_UI32, RTS_UI8*,
                                RTS_UI8* payload, RTS_I32 length) {
  if (!chm_st.started) return ERR_NOTINITIALIZED;
  if (payload == nullptr || length < 2) return ERR_ROUTER_MALFORMED;
  // Senders addressed relatively are not served.
  if (senderRelative) return ERR_FAILED;
  RTS_UI8 type = payload[0];
  // Types with the top bit set are meta packages; those with bit 0x40 clear are passed to the
  // channel client, the others only checked.
  if (type & 0x80) {
    if (length < 8 || chwire::get32(payload + 4) != ChannelMetaCrc(payload, length)) return ERR_ROUTER_MALFORMED;
    if (!(type & 0x40))
      NetClientHandleMetaResponse(router, 0, 0, senderLength, senderWords, payload, length);
    return ERR_OK;
  }
  RTS_I32 needed = type == TYPE_DATA ? 12 : type == TYPE_ACK ? 8 : type == TYPE_KEEPALIVE ? 4 : -1;
  if (needed < 0) {
    debug("L4Base-HandleL4Data: Unexpected package type <type>%d</type>", type);
    return ERR_FAILED;
  }
  if (length < needed) return ERR_FAILED;
  RTS_UI8 flags = payload[1];
  if (flags & FLAG_CLIENT) return ERR_FAILED;
  ChannelBuffer* c = nullptr;
  // NetClientGetChannel takes a reference on the channel, which NetClientReleaseChannel gives back
  // at the end on every path past this point.
  if (NetClientGetChannel(0, 0, senderLength, senderWords, chwire::get16(payload + 2), &c) != ERR_OK || c == nullptr)
    return ERR_FAILED;
  bool complete = false;
  RTS_UI8* message = nullptr;
  RTS_UI32 size = 0, expected = 0;
  {
    ChmLock lock;
    RTS_UI32 now = SysTimeGetMs();
    // Any valid packet, a keepalive too, keeps the channel from timing out.
    c->lastReceived = now;
    switch (type) {
      case TYPE_ACK:
        filtered(LOG_RECEIVED, "%9d: --> Ack [%d] received", now, chwire::get32(payload + 4));
        process_ack(c, chwire::get32(payload + 4), (flags & FLAG_MISSING) != 0);
        break;
      case TYPE_KEEPALIVE: filtered(LOG_RECEIVED, "%9d: --> Keepalive received", now); break;
      default:
        filtered(LOG_RECEIVED, "%9d: --> Blk [%d] received, Ack [%d]", now, chwire::get32(payload + 4), chwire::get32(payload + 8));
        // The ack in a data block is processed before the block is stored, since it may end this
        // side's send and reset the receive state.
        process_ack(c, chwire::get32(payload + 8), (flags & FLAG_MISSING) != 0);
        complete = store_block(c, chwire::get32(payload + 4), flags, payload, RTS_UI32(length));
        if (complete) {
          // The area stays unchanged while the channel is in send mode, so the pointer remains
          // valid after the lock is left.
          message = c->area;
          size = c->receiveSize;
          expected = c->receiveCrc;
        }
        break;
    }
  }
  if (complete) {
    // The message stays put until this side sends again, so the check needs no copy.
    if (crc32(message, size) == expected)
      NetClientMessageReceived(c, message, size);
    else
      NetClientChannelError(c, ERR_CHANNEL_CHECKSUM);
  }
  // Sends what the packet made due, such as an ack or the next blocks the ack opened room for.
  pump(c);
  NetClientReleaseChannel(c);
  return ERR_OK;
}

namespace {
// Functions this component exports, ended by RTS_END_EXPORTS.
const CMP_EXT_FUNCTION_REF chm_c_exports[] = {
    RTS_C_EXPORT(NetworkGetChannelInfo),     RTS_C_EXPORT(NetworkGetStatus),
    RTS_C_EXPORT(NetworkSendMessage),        RTS_C_EXPORT(NetworkSendMetaPkg),
    RTS_C_EXPORT(NetworkInitChannelBuffer2), RTS_C_EXPORT(NetworkInitChannelBuffer),
    RTS_C_EXPORT(NetworkGetChBufferSize),    RTS_C_EXPORT(ChannelMgrHandleData),
    RTS_END_EXPORTS,
};
ComponentDescription chm_description{"CmpChannelMgr", CMPID_CmpChannelMgr, RTS_VERSION, nullptr, chm_c_exports,
                                 &chm_hook,           &rts_no_instances,        nullptr,     chm_imports};
}  // namespace

// Entry point through which the component is registered with its hook, exports and imports.
RTS_RESULT CmpChannelMgr__Entry(CMInitStruct* init) { return RtsComponent<chm_description>::Entry(init); }
