/*
 * Turns a reply body, consisting of a 32-bit record count followed by node records in one of three
 * layouts, into calls of the caller's node callback. Multi-byte fields are read little-endian;
 * parse validates one record against the bytes left in the body and extracts node and parent
 * addresses, the info fields, wide names and, in layout 3, a serial string and vendor data.
 * deliver then calls the newest callback generation that is set. GWRecordLayout picks the layout
 * from the request type and the gateway's protocol major version, and GWDeliverNodeRecords stops
 * at the first record that fails to parse.
 */
#include "plc/net/CmpGwClient/GwNodeRecords.h"

#include <string>

#include "plc/runtime/SysMem/SysMem.h"

namespace {
RTS_UI16 gwnr_get16(const RTS_UI8* p) { return RTS_UI16(p[0] | p[1] << 8); }
RTS_UI32 gwnr_get32(const RTS_UI8* p) { return RTS_UI32(p[0]) | RTS_UI32(p[1]) << 8 | RTS_UI32(p[2]) << 16 | RTS_UI32(p[3]) << 24; }
// Reverses the four bytes of a value.
RTS_UI32 gwnr_swap32(RTS_UI32 v) { return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24; }

// Both tables hold, per layout, the fixed header size where the strings begin; index 0 is unused
// because layouts run from 1 to 3.
constexpr RTS_SIZE min_size[] = {0, 84, 96, 116};
constexpr RTS_SIZE strings_at[] = {0, 84, 96, 116};

// A string of `chars` characters whose terminating zero sits exactly at its stated length.
bool wide_string(const RTS_UI8* p, RTS_UI64 chars, std::u16string& out) {
  out.clear();
  for (RTS_UI64 i = 0; i < chars; ++i) {
    RTS_UI16 c = gwnr_get16(p + 2 * i);
    if (c == 0) return false;
    out.push_back(char16_t(c));
  }
  if (gwnr_get16(p + 2 * chars) != 0) return false;
  SysMemSwap(out.data(), 2, RTS_I32(out.size()));
  return true;
}

// vendorData points into the reply body, so it stays valid only as long as that body does.
struct Record {
  RTS_UI32 length;
  RTS_I16 nodeLength, parentLength;
  RTS_UI16 node[15], parent[15];
  GWNodeInfo info;
  std::u16string names[3];
  std::string serial;
  const RTS_UI8* vendorData;
  RTS_UI32 vendorLength;
};

// Checks the record at `p` with `remaining` bytes up to the end of the body.
bool parse(const RTS_UI8* p, RTS_SIZE remaining, int layout, Record& r) {
  if (remaining < min_size[layout]) return false;
  r.length = gwnr_get32(p);
  // In layouts 1 and 2 a length above 0xFFFF is taken as byte-swapped: wire bytes 00 00 00 54 read
  // as 0x54000000 and swap to 84.
  if (layout != 3 && r.length > 0xFFFF) r.length = gwnr_swap32(r.length);
  r.nodeLength = RTS_I16(gwnr_get16(p + 8));
  r.parentLength = RTS_I16(gwnr_get16(p + 40));
  // All 15 slots are copied whatever the stated lengths, which must lie between 0 and 15.
  if (r.nodeLength < 0 || r.nodeLength > 15 || r.parentLength < 0 || r.parentLength > 15) return false;
  for (int i = 0; i < 15; ++i) {
    r.node[i] = gwnr_get16(p + 10 + 2 * i);
    r.parent[i] = gwnr_get16(p + 42 + 2 * i);
  }
  r.info = {};
  r.info.a = gwnr_get32(p + 4);
  int strings = layout == 1 ? 2 : 3;
  RTS_UI64 chars[3] = {};
  RTS_UI64 serialLength = 0, vendorLength = 0;
  if (layout == 1) {
    r.info.c = gwnr_get32(p + 72);
    chars[0] = gwnr_get32(p + 76);
    chars[1] = gwnr_get32(p + 80);
    r.info.flags = 0xFF;
  } else {
    r.info.b = gwnr_get32(p + 72);
    r.info.c = gwnr_get32(p + 76);
    r.info.d = gwnr_get32(p + 80);
    for (int i = 0; i < 3; ++i) chars[i] = gwnr_get32(p + 84 + 4 * i);
    r.info.flags = 0xFF;
    if (layout == 3) {
      // Layout 3 keeps serial and vendor lengths at offsets 96 and 100, where layout 2's strings
      // would begin, because its strings start at 116.
      serialLength = gwnr_get32(p + 96);
      vendorLength = gwnr_get32(p + 100);
      r.info.e = gwnr_get32(p + 104);
      r.info.flags = p[108];
      r.info.f = gwnr_get16(p + 110);
      r.info.g = gwnr_get16(p + 112);
      r.info.h = gwnr_get16(p + 114);
    }
  }
  // 64-bit sums: stated lengths are untrusted and must not wrap.
  RTS_UI64 need = strings_at[layout];
  for (int i = 0; i < strings; ++i) need += 2 * (chars[i] + 1);
  if (layout == 3) need += serialLength + 1 + vendorLength;
  // Layout 1 may carry trailing bytes, which are skipped; layouts 2 and 3 must match exactly, e.g.
  // layout 2 with names of 3, 0 and 5 characters needs 96 + 8 + 2 + 12 = 118 bytes.
  if (layout == 1 ? r.length < need : r.length != need) return false;
  if (r.length > remaining) return false;
  const RTS_UI8* s = p + strings_at[layout];
  for (int i = 0; i < 3; ++i) r.names[i].clear();
  for (int i = 0; i < strings; ++i) {
    if (!wide_string(s, chars[i], r.names[i])) return false;
    s += 2 * (chars[i] + 1);
  }
  r.serial.clear();
  r.vendorData = nullptr;
  r.vendorLength = 0;
  if (layout == 3) {
    // Serial bytes must be non-zero and end in a zero byte; the vendor data that follows is taken
    // raw.
    for (RTS_UI64 i = 0; i < serialLength; ++i) {
      if (s[i] == 0) return false;
      r.serial.push_back(char(s[i]));
    }
    if (s[serialLength] != 0) return false;
    s += serialLength + 1;
    r.vendorLength = RTS_UI32(vendorLength);
    r.vendorData = vendorLength ? s : nullptr;
  }
  return true;
}

void deliver(const Record& r, const GWNodeCallbacks& cb, RTS_UI32 version) {
  // In layout 1 the third name stays empty, so later callback generations get an empty vendor
  // name.
  const RTS_WCHAR* n[3] = {r.names[0].c_str(), r.names[1].c_str(), r.names[2].c_str()};
  // With no callback set the record is dropped, yet the caller still counts it as delivered.
  if (cb.cb3) {
    GWNodeInfo info = r.info;
    info.protocolVersion = version;
    cb.cb3(cb.user, r.node, r.nodeLength, r.parent, r.parentLength, &info, n[0], n[1], n[2], r.serial.c_str(),
           r.vendorData, r.vendorLength);
  } else if (cb.cb2) {
    cb.cb2(cb.user, r.node, r.nodeLength, r.parent, r.parentLength, r.info.a, r.info.b, r.info.c, r.info.d, n[0],
           n[1], n[2]);
  } else if (cb.cb1) {
    cb.cb1(cb.user, r.node, r.nodeLength, r.parent, r.parentLength, r.info.a, r.info.c, n[0], n[1]);
  }
}
}  // namespace

// Protocol major 2 or later always yields layout 3; below that request type 1 yields layout 2 at
// major 1 and layout 1 at major 0, type 2 yields layout 1, and every other type yields layout 2.
int GWRecordLayout(RTS_UI32 requestType, RTS_UI16 major) {
  if (major >= 2) return 3;
  switch (requestType) {
    case 1: return major >= 1 ? 2 : 1;
    case 2: return 1;
    default: return 2;
  }
}

RTS_UI32 GWDeliverNodeRecords(const RTS_UI8* body, RTS_SIZE length, int layout, RTS_UI32 version,
                              const GWNodeCallbacks& callbacks) {
  // Returns 0 without touching the callbacks for a missing body, a body too short for the count,
  // or an unknown layout.
  if (body == nullptr || length < 4 || layout < 1 || layout > 3) return 0;
  RTS_UI32 count = gwnr_get32(body);
  RTS_SIZE at = 4;
  RTS_UI32 delivered = 0;
  Record r;
  // Each accepted record is at least 84 bytes and no longer than what remains, so `at` always
  // advances and never passes `length`.
  while (delivered < count && parse(body + at, length - at, layout, r)) {
    deliver(r, callbacks, version);
    ++delivered;
    at += r.length;
  }
  return delivered;
}
