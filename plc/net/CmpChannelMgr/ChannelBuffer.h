#pragma once
// The channel buffer: one block of memory per channel that the channel client allocates and
// the channel layer fills: a header, a ring of block entries and the message area. It lives
// in this process only, so its fields are native (pointer-sized where they hold pointers);
// nothing of it crosses the wire except through the block formats below.
#include <atomic>

#include "plc/net/net_types.h"

// Header bytes before the ring; larger than a 32-bit build's 128 because of the pointers.
inline constexpr RTS_UI32 CHB_HEADER_SIZE = 192;
inline constexpr RTS_UI32 CHB_ENTRY_SIZE = 16;
inline constexpr RTS_UI32 CHB_INFO_SIZE = CHB_HEADER_SIZE + CHB_ENTRY_SIZE;

// Header flags.
enum : RTS_UI32 {
  CHB_SERVER = 0x1, CHB_SENDMODE = 0x2, CHB_RELATIVE = 0x4, CHB_PUMPING = 0x8, CHB_SERVER_ONLY = 0x10,
};
// Block-entry flags.
enum : RTS_UI16 { CHE_SENT = 0x1, CHE_RECEIVED = 0x2, CHE_RETRANSMIT = 0x4 };

struct ChBlockEntry {
  RTS_UI32 time;    // sent or received (ms)
  RTS_UI32 start;   // byte of the message
  RTS_UI32 block;
  RTS_UI16 size;    // data bytes
  RTS_UI16 flags;
};
static_assert(sizeof(ChBlockEntry) == CHB_ENTRY_SIZE);

struct ChannelBuffer {
  RTS_UI8 peerLength;
  RTS_UI8 peer[2 * NODEADDR_MAX_WORDS];  // address words in wire order
  RTS_UI16 channelId;
  RTS_HANDLE router;
  RTS_UI32 maxMessage;  // the largest message in either direction
  RTS_UI16 ringSize;
  RTS_UI16 maxBlock;    // channel-layer packet bytes, header included
  std::atomic<RTS_UI32> flags;
  RTS_UI16 window, windowCounter, lastWindow, previousWindow;
  RTS_I16 windowState;
  RTS_UI8 fixedWindow, fixedRto;
  RTS_UI32 windowTime;
  RTS_UI32 lastRtt, rto;
  RTS_I32 rtoPrintInterval;
  RTS_UI8* area;
  // Sending.
  const RTS_UI8* sendMessage;
  RTS_UI32 sendDone, oldestUnacked, nextBlock, sendSize, sendCrc;
  RTS_UI32 lastSent;
  // Receiving.
  RTS_UI32 receivedBytes, lastAckSent, lastInOrder, receiveSize, receiveCrc;
  RTS_UI32 lastReceived;
  RTS_UI8 receiveStarted;  // the first block of the message being received is in

  ChBlockEntry* ring() { return reinterpret_cast<ChBlockEntry*>(reinterpret_cast<RTS_UI8*>(this) + CHB_HEADER_SIZE); }
  ChBlockEntry& entry(RTS_UI32 block) { return ring()[block & (ringSize - 1u)]; }
};
static_assert(sizeof(ChannelBuffer) <= CHB_HEADER_SIZE);

// Little-endian fields of the channel formats.
namespace chwire {
inline void put16(RTS_UI8* p, RTS_UI16 v) {
  p[0] = RTS_UI8(v);
  p[1] = RTS_UI8(v >> 8);
}
inline void put32(RTS_UI8* p, RTS_UI32 v) {
  for (int i = 0; i < 4; ++i) p[i] = RTS_UI8(v >> (8 * i));
}
inline RTS_UI16 get16(const RTS_UI8* p) { return RTS_UI16(p[0] | (p[1] << 8)); }
inline RTS_UI32 get32(const RTS_UI8* p) {
  return RTS_UI32(p[0]) | (RTS_UI32(p[1]) << 8) | (RTS_UI32(p[2]) << 16) | (RTS_UI32(p[3]) << 24);
}
}  // namespace chwire
