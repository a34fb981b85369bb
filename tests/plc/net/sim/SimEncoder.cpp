/*
 * Builds and reads the wire forms the simulator uses. Writer appends little-endian fields, and
 * TagWriter builds aligned tag lists on top of it and wraps them in a service frame. encode and
 * decode turn a RouterPacket into bytes and back, packing header fields into bits of bytes 1, 2
 * and 5 and padding the address part to a multiple of 4. ns_request reads a name-service request
 * and ns_answer writes the node record in one of three layouts.
 */
#include "SimEncoder.h"

namespace plcsim {

Writer& Writer::u8(std::uint8_t v) {
  b_.push_back(v);
  return *this;
}
Writer& Writer::le16(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
Writer& Writer::le32(std::uint32_t v) { return le16(std::uint16_t(v)).le16(std::uint16_t(v >> 16)); }
Writer& Writer::raw(const Bytes& b) {
  b_.insert(b_.end(), b.begin(), b.end());
  return *this;
}
Writer& Writer::wide(const std::u16string& s) {
  for (char16_t c : s) le16(std::uint16_t(c));
  return le16(0);
}
Writer& Writer::narrow(const std::string& s) {
  for (char c : s) u8(std::uint8_t(c));
  return u8(0);
}
Writer& Writer::zeros(std::size_t n) {
  b_.insert(b_.end(), n, 0);
  return *this;
}

namespace {
// Writes v as exactly `bytes` 7-bit groups, low group first, with the continuation bit on all but
// the last, so extra bytes act as padding: 5 in two bytes is {0x85, 0x00}.
void varint(Bytes& out, std::uint32_t v, std::size_t bytes) {
  for (std::size_t k = 0; k < bytes; ++k) {
    out.push_back(std::uint8_t((v & 0x7F) | (k + 1 < bytes ? 0x80 : 0)));
    v >>= 7;
  }
}
std::size_t varint_size(std::uint32_t v) {
  std::size_t n = 1;
  for (; v >= 128; v >>= 7) ++n;
  return n;
}
}  // namespace

TagWriter& TagWriter::put(std::uint32_t id, const Bytes& content, bool fill) {
  std::size_t length = content.size();
  // Data content is zero-filled to a multiple of 4, e.g. 5 bytes become 8.
  if (fill) length = (length + 3) / 4 * 4;
  std::size_t idBytes = varint_size(id), lengthBytes = varint_size(std::uint32_t(length));
  while ((b_.size() + idBytes + lengthBytes) % 4 != 0) ++lengthBytes;
  varint(b_, id, idBytes);
  varint(b_, std::uint32_t(length), lengthBytes);
  b_.insert(b_.end(), content.begin(), content.end());
  b_.insert(b_.end(), length - content.size(), 0);
  return *this;
}
TagWriter& TagWriter::data(std::uint32_t id, const Bytes& content) { return put(id, content, true); }
TagWriter& TagWriter::u16(std::uint32_t id, std::uint16_t v) { return data(id, Writer().le16(v).bytes()); }
TagWriter& TagWriter::u32(std::uint32_t id, std::uint32_t v) { return data(id, Writer().le32(v).bytes()); }
TagWriter& TagWriter::text(std::uint32_t id, const std::string& s) { return data(id, Writer().narrow(s).bytes()); }
// Not filled: the inner tags were aligned from their own start, and the container's header ends on
// a multiple of 4, so they stay aligned here.
TagWriter& TagWriter::container(std::uint32_t id, const TagWriter& inner) { return put(id, inner.bytes(), false); }
TagWriter& TagWriter::append(const TagWriter& more) {
  b_.insert(b_.end(), more.b_.begin(), more.b_.end());
  return *this;
}

Bytes TagWriter::frame(std::uint16_t group, std::uint16_t service, std::uint32_t session) const {
  Writer w;
  w.le16(0xCD55).le16(16).le16(group).le16(service).le32(session).le32(std::uint32_t(b_.size())).le16(0).le16(0);
  return w.raw(b_).bytes();
}

Bytes encode(const RouterPacket& p) {
  Writer w;
  // Byte 1 holds the 5-bit offset (relative) or hop count above the header word count; byte 5
  // holds the receiver's word count in the low nibble and the sender's in the high one.
  std::uint8_t field = p.relative ? std::uint8_t(p.offset & 0x1F) : std::uint8_t(p.hops & 0x1F);
  w.u8(0xC5).u8(std::uint8_t((field << 3) | (p.headerWords & 7)));
  w.u8(std::uint8_t((p.priority << 6) | (p.relative ? 0x10 : 0))).u8(p.protocol).u8(p.protocolByte);
  w.u8(std::uint8_t((p.receiver.size() / 2) | ((p.sender.size() / 2) << 4)));
  // The message id is big-endian and written only for a header of 4 or more words.
  if (p.headerWords >= 4) w.u8(std::uint8_t(p.messageId >> 8)).u8(std::uint8_t(p.messageId));
  for (int i = 8; i < 2 * p.headerWords; ++i) w.u8(0);
  w.raw(p.receiver).raw(p.sender);
  // Header and addresses always have an even length, so only a remainder of 2 needs padding: 6
  // header bytes and two 2-byte addresses make 10, and the payload starts at 12.
  if (w.bytes().size() % 4 == 2) w.zeros(2);
  return w.raw(p.payload).bytes();
}

std::optional<RouterPacket> decode(const Bytes& b) {
  if (b.size() < 6 || b[0] != 0xC5 || (b[1] & 7) < 3) return std::nullopt;
  RouterPacket p;
  p.headerWords = b[1] & 7;
  p.relative = (b[2] & 0x10) != 0;
  // Sign-extends the 5-bit field from its top bit, so a field of 0x1F reads as -1.
  if (p.relative) p.offset = std::int8_t((b[1] >> 3) | ((b[1] & 0x80) ? 0xE0 : 0));
  else p.hops = b[1] >> 3;
  p.priority = b[2] >> 6;
  p.protocol = b[3];
  p.protocolByte = b[4];
  std::size_t rl = b[5] & 0x0F, sl = b[5] >> 4, at = 2u * p.headerWords;
  // Checks only that the addresses fit; a packet that ends inside the padding decodes with an
  // empty payload.
  if (b.size() < at + 2 * (rl + sl)) return std::nullopt;
  if (p.headerWords >= 4) p.messageId = std::uint16_t((b[6] << 8) | b[7]);
  p.receiver.assign(b.begin() + long(at), b.begin() + long(at + 2 * rl));
  at += 2 * rl;
  p.sender.assign(b.begin() + long(at), b.begin() + long(at + 2 * sl));
  at += 2 * sl;
  if (at % 4 == 2) at += 2;
  if (at < b.size()) p.payload.assign(b.begin() + long(at), b.end());
  return p;
}

Bytes ns_answer(std::uint32_t requestId, const NodeInfo& n) {
  Writer w;
  w.le16(0xC280).le16(n.answerType).le32(requestId);
  std::uint16_t p = std::uint16_t(n.parent.size() / 2);
  // Type 0x101 has the short layout. Other types put the vendor name and target type, id and
  // version after the lengths, and 0x400 adds flags, serial and OEM lengths, a driver type byte, 9
  // zero bytes, and the serial and OEM after the names. Name lengths count characters without the
  // terminating 0 that wide writes.
  if (n.answerType == 0x101) {
    w.le32(n.targetId).le16(n.maxChannels).u8(n.byteOrder).u8(n.addressDifference);
    w.le16(p).le16(std::uint16_t(n.nodeName.size())).le16(std::uint16_t(n.deviceName.size()));
    return w.raw(n.parent).wide(n.nodeName).wide(n.deviceName).bytes();
  }
  w.le16(n.maxChannels).u8(n.byteOrder).u8(n.addressDifference).le16(p);
  w.le16(std::uint16_t(n.nodeName.size())).le16(std::uint16_t(n.deviceName.size()));
  w.le16(std::uint16_t(n.vendorName.size())).le32(n.targetType).le32(n.targetId).le32(n.targetVersion);
  if (n.answerType == 0x400) {
    w.le32(n.flags).u8(std::uint8_t(n.serial.size())).u8(std::uint8_t(n.oem.size())).u8(n.blkDrvType).zeros(9);
  }
  w.raw(n.parent).wide(n.nodeName).wide(n.deviceName).wide(n.vendorName);
  if (n.answerType == 0x400) w.narrow(n.serial).raw(n.oem);
  return w.bytes();
}

std::optional<NsRequest> ns_request(const Bytes& b) {
  if (b.size() < 8) return std::nullopt;
  std::uint16_t kind = std::uint16_t(b[0] | (b[1] << 8));
  // Only kinds 0xC201 (by name) and 0xC202 with 0x0400 in bytes 2 and 3 are accepted.
  if ((kind != 0xC201 && kind != 0xC202) || (b[2] | (b[3] << 8)) != 0x0400) return std::nullopt;
  NsRequest r;
  r.byName = kind == 0xC201;
  r.requestId = std::uint32_t(b[4]) | (std::uint32_t(b[5]) << 8) | (std::uint32_t(b[6]) << 16) |
                (std::uint32_t(b[7]) << 24);
  // A name is read as UTF-16LE from byte 8 up to a 0 or the end, dropping an odd last byte.
  for (std::size_t i = 8; r.byName && i + 1 < b.size(); i += 2) {
    char16_t c = char16_t(b[i] | (b[i + 1] << 8));
    if (c == 0) break;
    r.name.push_back(c);
  }
  return r;
}

}  // namespace plcsim
