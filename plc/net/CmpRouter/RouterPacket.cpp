// Reading router headers and the size limits that follow from them; no router state but the
// own address is needed, so the parser also serves the fuzz target as it is.
#include <cstring>

#include "plc/net/CmpRouter/RouterState.h"

namespace router {
// Walks from the last byte toward the first, using up 8 bits per byte. For bits 12 and length 2,
// byte 1 must be 0xFF and byte 0 must have its low nibble 0x0F. Once the bytes run out the loop
// stops and the answer is true.
bool low_bits_all_ones(const RTS_UI8* bytes, RTS_UI32 length, RTS_I32 bits) {
  for (RTS_I32 i = RTS_I32(length) - 1; bits > 0 && i >= 0; --i, bits -= 8) {
    // For a partial byte the mask keeps only the remaining low bits: bits 3 gives 0x07.
    RTS_UI8 mask = bits >= 8 ? 0xFF : RTS_UI8((1u << bits) - 1);
    if ((bytes[i] & mask) != mask) return false;
  }
  return true;
}

// Router header ends are even (words times 2), so only remainder 2 needs padding. An end of 14
// moves the payload to 16, and an end of 12 stays at 12.
RTS_I32 header_padding(RTS_I32 end) { return end % 4 == 2 ? 2 : 0; }

// 20 address bits give ((19 mod 16) + 1) = 4 bits in the leading word, and 32 bits give 16.
RTS_I32 leading_word_bits(RTS_I32 addressBits) { return addressBits <= 0 ? 16 : ((addressBits - 1) % 16) + 1; }
}  // namespace router

// The two references point into `packet` itself, so they are only valid while that buffer lives.
// The sender's words follow the receiver's words directly.
RTS_RESULT RouterGetBlkAddresses(RTS_UI8* packet, RTS_I32 length, RouterAddressRef* receiver,
                                 RouterAddressRef* sender, RTS_I32* payloadOffset) {
  if (receiver == nullptr || sender == nullptr) return ERR_PARAMETER;
  // The low three bits of byte 1 give the header length in words. Fewer than 3 words cannot hold
  // the fixed 6 bytes that are read below.
  if (packet == nullptr || length < 6 || packet[0] != 0xC5 || (packet[1] & 0x07) < 3) return ERR_FAILED;
  RTS_I32 header = 2 * (packet[1] & 0x07);
  // Byte 5 packs both address lengths in words: the low nibble is the receiver's and the high
  // nibble the sender's. For example, 0x32 gives 2 receiver and 3 sender words, so a 6-byte header
  // ends at 6 + 10 = 16.
  RTS_UI32 rl = packet[5] & 0x0F, sl = packet[5] >> 4;
  RTS_I32 end = header + 2 * RTS_I32(rl + sl);
  if (length < end) return ERR_FAILED;
  RTS_UI32 relative = (packet[2] & 0x10) ? 1 : 0;
  RTS_I32 offset = 0;
  // The top five bits of byte 1 form a signed offset from -16 to 15. For 0xFB, 0xFB >> 3 = 31, and
  // the top bit takes 32 away, giving -1. The sender gets the negated offset.
  if (relative) offset = RTS_I32(packet[1] >> 3) - ((packet[1] & 0x80) ? 32 : 0);
  *receiver = {relative, offset, rl, packet + header};
  *sender = {relative, -offset, sl, packet + header + 2 * rl};
  if (payloadOffset) *payloadOffset = end + router::header_padding(end);
  return ERR_OK;
}

// Answers 1 for equal and 0 otherwise. The offset is compared only when `a` is relative, and b's
// relative flag is never read. Two empty addresses are equal without their words being looked at.
RTS_I32 RouterCompareAddresses(const RouterAddressRef* a, const RouterAddressRef* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (!(a->relative == 0 || a->offset == b->offset)) return 0;
  if (a->length != b->length) return 0;
  if (a->length == 0) return 1;
  if (a->words == nullptr || b->words == nullptr) return 0;
  return std::memcmp(a->words, b->words, 2 * a->length) == 0 ? 1 : 0;
}

// The handle is ignored and `length` is capped at 255 words. Length 4 gives (6 + 8 + 3) / 4 * 4 =
// 16 header bytes and 496 left. Length 255 gives 516, so the size is 0 and the answer is
// ERR_PACKET_TOO_BIG.
RTS_RESULT RouterGetMaxMessageSizeByAddressLength(RTS_HANDLE, RTS_UI32 length, RTS_UI16* size) {
  if (!router::state().initialised) return ERR_NOTINITIALIZED;
  if (size == nullptr) return ERR_PARAMETER;
  RTS_I32 header = (6 + 2 * RTS_I32(length > 255 ? 255 : length) + 3) / 4 * 4;
  RTS_I32 room = ROUTER_MAX_PACKET - header;
  *size = room > 0 ? RTS_UI16(room) : 0;
  return room > 0 ? ERR_OK : ERR_PACKET_TOO_BIG;
}

RTS_RESULT RouterGetMaxMessageSize(RTS_HANDLE handle, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length,
                                   const RTS_UI8*, RTS_UI16* size) {
  using namespace router;
  return on_instance(handle, size, [&](const RouterInstance& r) {
    *size = 0;
    if (length > NODEADDR_MAX_WORDS) return ERR_PACKET_TOO_BIG;
    RTS_I32 own = RTS_I32(r.ownAddress.length);
    RTS_I32 senderWords = own;
    if (relative) {
      // With an own length of 2, offset -1 and length 3, the sum is 4, which is within the 15-word
      // limit. Only a negative offset adds sender words: here 1, giving a header of 16 and a size
      // of 496.
      if (own + offset + RTS_I32(length) > RTS_I32(NODEADDR_MAX_WORDS)) return ERR_PACKET_TOO_BIG;
      senderWords = offset < 0 ? -offset : 0;
    }
    RTS_I32 header = (6 + 2 * RTS_I32(length) + 2 * senderWords + 3) / 4 * 4;
    if (header >= ROUTER_MAX_PACKET) return ERR_PACKET_TOO_BIG;
    *size = RTS_UI16(ROUTER_MAX_PACKET - header);
    return ERR_OK;
  });
}

RTS_RESULT RouterGetMaxAddressSize(RTS_HANDLE handle, RTS_UI32, RTS_I32, RTS_UI32 length, const RTS_UI8*,
                                   RTS_UI8* size) {
  return router::on_instance(handle, size, [&](const router::RouterInstance& r) {
    // The own length plus `length`, capped at 255 for the byte out value. The size is written even
    // when a sum below 2 makes the answer ERR_FAILED.
    RTS_UI32 sum = r.ownAddress.length + length;
    *size = RTS_UI8(sum > 255 ? 255 : sum);
    return sum >= 2 ? ERR_OK : ERR_FAILED;
  });
}
