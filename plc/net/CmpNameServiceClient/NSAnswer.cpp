/*
 * Validates a received name-service answer and turns it into an NSAnswer whose pointers lead into
 * the received bytes, then writes that answer out in one of three record layouts for the
 * requesters' callbacks. NSParseAnswer must succeed before NSCorrectParent or any writer runs,
 * because the writers copy the lengths it checked and follow the pointers it set. NSCorrectParent
 * may point the parent at the answering node's own address words instead. The writers copy each
 * string as it is, or write zeros where NSParseAnswer left its pointer null.
 */
#include "plc/net/CmpNameServiceClient/NSAnswer.h"

#include <cstring>

namespace {
// Little-endian reads and writes: byte 0 is the low byte, so the bytes 0x80 0xC2 read as 0xC280.
RTS_UI16 u16(const RTS_UI8* p) { return RTS_UI16(p[0] | (p[1] << 8)); }
RTS_UI32 u32(const RTS_UI8* p) { return RTS_UI32(p[0]) | (RTS_UI32(p[1]) << 8) | (RTS_UI32(p[2]) << 16) | (RTS_UI32(p[3]) << 24); }
void nsa_put16(RTS_UI8* p, RTS_UI16 v) {
  p[0] = RTS_UI8(v);
  p[1] = RTS_UI8(v >> 8);
}
void nsa_put32(RTS_UI8* p, RTS_UI32 v) {
  for (int i = 0; i < 4; ++i) p[i] = RTS_UI8(v >> (8 * i));
}

// A UTF-16 string of `chars` characters whose 0 sits exactly at its end.
bool wide_ends_at(const RTS_UI8* p, RTS_UI32 chars) {
  // A 0 before position `chars` means the string is shorter than its declared length, and the
  // answer is rejected. For example, chars 3 needs three non-zero characters and then a 0 at bytes
  // 6..7.
  for (RTS_UI32 i = 0; i < chars; ++i)
    if (u16(p + 2 * i) == 0) return false;
  return u16(p + 2 * chars) == 0;
}
bool narrow_ends_at(const RTS_UI8* p, RTS_UI32 chars) {
  for (RTS_UI32 i = 0; i < chars; ++i)
    if (p[i] == 0) return false;
  return p[chars] == 0;
}

// Appends `bytes` bytes from `src`, or zeros when it is null.
RTS_UI8* nsa_append(RTS_UI8* out, const RTS_UI8* src, RTS_SIZE bytes) {
  // A null source occurs for fields that the answer type does not carry, such as vendorName for
  // 0x101 or serial and oem for types other than 0x400. Writing zeros there keeps every writer's
  // layout the same for all types.
  if (src) std::memcpy(out, src, bytes);
  else std::memset(out, 0, bytes);
  return out + bytes;
}

// The parent has no terminator, while each name carries one UTF-16 0, so a name of length n takes
// 2n+2 bytes. With vendor false, the vendor name is left out entirely, as the version-1 layout
// needs.
RTS_UI8* append_strings(RTS_UI8* out, const NSAnswer& a, bool vendor) {
  out = nsa_append(out, a.parent, 2u * a.parentLength);
  out = nsa_append(out, a.nodeName, 2u * (a.nodeNameLength + 1u));
  out = nsa_append(out, a.deviceName, 2u * (a.deviceNameLength + 1u));
  if (vendor) out = nsa_append(out, a.vendorName, 2u * (a.vendorNameLength + 1u));
  return out;
}
}  // namespace

RTS_RESULT NSParseAnswer(const RTS_UI8* data, RTS_I32 length, NSAnswer* a) {
  // Eight bytes are the least that can hold the tag, the type and the request id.
  if (data == nullptr || a == nullptr || length < 8) return ERR_ROUTER_MALFORMED;
  if (u16(data) != NS_ANSWER_TAG) return ERR_ROUTER_NO_HANDLER;
  *a = {};
  RTS_UI16 type = u16(data + 2);
  // Types 0x201 and 0x301 are read with the layouts of 0x102 and 0x103 and are reported as those
  // types.
  if (type == 0x201) type = 0x102;
  if (type == 0x301) type = 0x103;
  a->type = type;
  a->requestId = u32(data + 4);
  RTS_I32 fixed = 0;
  switch (type) {
    case 0x101:
      // The minimum lengths only keep the fixed-field reads inside the data; the exact total is
      // compared against `need` further down.
      if (length < 24) return ERR_ROUTER_MALFORMED;
      fixed = 22;
      a->targetId = u32(data + 8);
      a->maxChannels = u16(data + 12);
      a->byteOrder = data[14];
      a->addressDifference = data[15];
      a->parentLength = u16(data + 16);
      a->nodeNameLength = u16(data + 18);
      a->deviceNameLength = u16(data + 20);
      break;
    case 0x102:
    case 0x103:
    case 0x400:
      if (length < (type == 0x400 ? 50 : 34)) return ERR_ROUTER_MALFORMED;
      fixed = type == 0x400 ? 48 : 32;
      a->maxChannels = u16(data + 8);
      a->byteOrder = data[10];
      a->addressDifference = data[11];
      a->parentLength = u16(data + 12);
      a->nodeNameLength = u16(data + 14);
      a->deviceNameLength = u16(data + 16);
      a->vendorNameLength = u16(data + 18);
      a->targetType = u32(data + 20);
      a->targetId = u32(data + 24);
      a->targetVersion = u32(data + 28);
      if (type == 0x400) {
        a->flags = u32(data + 32);
        a->serialLength = data[36];
        a->oemLength = data[37];
        a->blkDrvType = data[38];
        // Bytes 39..47 of a 0x400 answer must all be zero.
        for (int i = 39; i < 48; ++i)
          if (data[i] != 0) return ERR_ROUTER_MALFORMED;
      }
      break;
    default: return ERR_ROUTER_OTHER_TYPE;
  }
  // A parent longer than a node address can hold is rejected before any bytes are counted.
  if (a->parentLength > NODEADDR_MAX_WORDS) return ERR_ROUTER_MALFORMED;
  // Lengths add up in 64 bits, so no field can wrap the sum.
  RTS_I64 need = fixed + 2ll * a->parentLength + 2ll * (a->nodeNameLength + 1) + 2ll * (a->deviceNameLength + 1);
  // Worked example: a 0x102 answer with a 2-word parent, a 3-character node name, a 4-character
  // device name and an empty vendor name needs 32+4+8+10+2 = 56 bytes. Both a shorter and a longer
  // answer are rejected.
  if (type != 0x101) need += 2ll * (a->vendorNameLength + 1);
  // The serial number takes its bytes plus its 0. The OEM bytes that follow have no terminator,
  // and their content is not checked.
  if (type == 0x400) need += RTS_I64(a->serialLength) + 1 + a->oemLength;
  if (need != length) return ERR_ROUTER_MALFORMED;
  const RTS_UI8* p = data + fixed;
  a->parent = p;
  p += 2 * a->parentLength;
  a->nodeName = p;
  if (!wide_ends_at(p, a->nodeNameLength)) return ERR_ROUTER_MALFORMED;
  p += 2 * (a->nodeNameLength + 1);
  a->deviceName = p;
  if (!wide_ends_at(p, a->deviceNameLength)) return ERR_ROUTER_MALFORMED;
  p += 2 * (a->deviceNameLength + 1);
  if (type != 0x101) {
    a->vendorName = p;
    if (!wide_ends_at(p, a->vendorNameLength)) return ERR_ROUTER_MALFORMED;
    p += 2 * (a->vendorNameLength + 1);
  }
  if (type == 0x400) {
    a->serial = p;
    if (!narrow_ends_at(p, a->serialLength)) return ERR_ROUTER_MALFORMED;
    p += a->serialLength + 1;
    a->oem = p;
  }
  return ERR_OK;
}

// The parent becomes the first nodeLength − addressDifference words of the answering node's
// address. For example, a 5-word node address with a difference of 2 gives a 3-word parent.
// Outside 1..13 words, or with null nodeWords, the received parent stays.
void NSCorrectParent(NSAnswer* a, const RTS_UI8* nodeWords, RTS_UI32 nodeLength) {
  if ((a->type == 0x103 || a->type == 0x400) && a->parentLength != 0 && a->addressDifference != 0) {
    RTS_I32 keep = RTS_I32(nodeLength) - a->addressDifference;
    if (keep >= 1 && keep <= 13 && nodeWords) {
      a->parent = nodeWords;
      a->parentLength = RTS_UI16(keep);
    }
  }
  a->addressDifference = 0;
}

// Fields that the answer type does not carry stay 0 because of r{}. The serial part always takes
// serialLength+1 bytes, so answers other than 0x400 get a single 0 byte there. A 0x101 answer gets
// a 2-byte empty vendor name.
RTS_I32 NSWriteRecord3(const NSAnswer& a, RTS_UI8* out) {
  NSNodeRecord r{};
  r.maxChannels = a.maxChannels;
  r.byteOrder = a.byteOrder;
  r.addressDifference = 0;
  r.parentLength = a.parentLength;
  r.nodeNameLength = a.nodeNameLength;
  r.deviceNameLength = a.deviceNameLength;
  r.vendorNameLength = a.type == 0x101 ? 0 : a.vendorNameLength;
  r.targetId = a.targetId;
  if (a.type != 0x101) {
    r.targetType = a.targetType;
    r.targetVersion = a.targetVersion;
  }
  if (a.type == 0x400) {
    r.flags = a.flags;
    r.serialLength = a.serialLength;
    r.oemLength = a.oemLength;
    r.blkDrvType = a.blkDrvType;
  }
  std::memcpy(out, &r, sizeof r);
  RTS_UI8* p = append_strings(out + sizeof r, a, true);
  p = nsa_append(p, a.serial, RTS_SIZE(r.serialLength) + 1);
  p = nsa_append(p, a.oem, r.oemLength);
  return RTS_I32(p - out);
}

// Version 2 uses a 24-byte header followed by the strings. The copy sets vendorNameLength to 0 for
// 0x101, so the strings written match the count in the header: one zero character.
RTS_I32 NSWriteRecord2(const NSAnswer& a, RTS_UI8* out) {
  nsa_put16(out, a.maxChannels);
  out[2] = a.byteOrder;
  out[3] = 0;
  nsa_put16(out + 4, a.parentLength);
  nsa_put16(out + 6, a.nodeNameLength);
  nsa_put16(out + 8, a.deviceNameLength);
  nsa_put16(out + 10, a.type == 0x101 ? 0 : a.vendorNameLength);
  nsa_put32(out + 12, a.type == 0x101 ? 0 : a.targetType);
  nsa_put32(out + 16, a.targetId);
  nsa_put32(out + 20, a.type == 0x101 ? 0 : a.targetVersion);
  NSAnswer copy = a;
  if (a.type == 0x101) copy.vendorNameLength = 0;
  return RTS_I32(append_strings(out + 24, copy, true) - out);
}

// Version 1 uses a 14-byte header without vendor name, target type or target version, followed by
// the parent, node name and device name.
RTS_I32 NSWriteRecord1(const NSAnswer& a, RTS_UI8* out) {
  nsa_put32(out, a.targetId);
  nsa_put16(out + 4, a.maxChannels);
  out[6] = a.byteOrder;
  out[7] = 0;
  nsa_put16(out + 8, a.parentLength);
  nsa_put16(out + 10, a.nodeNameLength);
  nsa_put16(out + 12, a.deviceNameLength);
  return RTS_I32(append_strings(out + 14, a, false) - out);
}
