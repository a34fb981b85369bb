/*
 * Builds symbol-file bytes for fixtures. A File first gets a header of four 32-bit words,
 * zero-padded to headerLength. A type section (kind 2) and a variable section (kind 3) follow,
 * with optional foreign sections before and between them. Every record and section writes a
 * placeholder length and patches it once its size is known. The File also writes its total size at
 * offset 20 and a CRC at offset 16. All integers are little-endian, whatever byte order the tests
 * run in.
 */
#pragma once
// Writes symbol files for test fixtures, field by field from the layout, with its own CRC:
// nothing here shares code with the reader.
#include <cstdint>
#include <string>
#include <vector>

namespace sdbw {
using Bytes = std::vector<std::uint8_t>;

inline void u16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
inline void u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
// The 16-bit length counts the terminator: "x" is written as 02 00 'x' 00.
inline void name(Bytes& b, const std::string& n) {
  u16(b, std::uint32_t(n.size() + 1));
  b.insert(b.end(), n.begin(), n.end());
  b.push_back(0);
}

struct Member {
  std::string name;
  std::uint32_t type;
};
struct Type {
  std::uint32_t kind = 4;  // another kind makes an unknown record
  std::uint32_t cls = 0;
  std::uint32_t size = 0;
  std::string name;
  std::uint32_t element = 0;                   // arrays
  std::vector<std::pair<int, int>> dims;       // arrays
  std::vector<Member> members;                 // structures
  std::uint32_t value = 0;                     // classes 13, 23
};
struct Var {
  std::uint32_t kind = 5;
  std::string name;
  std::uint32_t type = 0;
  char access = 'b';
  std::uint16_t area = 0;
  std::uint32_t offset = 0;
};

inline Type scalar(std::uint32_t cls, std::uint32_t size, std::string n) {
  Type t;
  t.cls = cls;
  t.size = size;
  t.name = std::move(n);
  return t;
}
inline Type array(std::uint32_t size, std::string n, std::uint32_t element, std::vector<std::pair<int, int>> dims) {
  Type t = scalar(9, size, std::move(n));
  t.element = element;
  t.dims = std::move(dims);
  return t;
}
inline Type structure(std::uint32_t size, std::string n, std::vector<Member> members) {
  Type t = scalar(11, size, std::move(n));
  t.members = std::move(members);
  return t;
}
inline Var var(std::string n, std::uint32_t type, char access, std::uint16_t area, std::uint32_t offset) {
  Var v;
  v.name = std::move(n);
  v.type = type;
  v.access = access;
  v.area = area;
  v.offset = offset;
  return v;
}

// The layout is kind, length, type, a zero word, the access character, a zero byte, the 16-bit
// area, the 32-bit offset and the name. For the name "x" the patched length is 16+8+4 = 28.
inline Bytes var_record(const Var& v) {
  Bytes r;
  u32(r, v.kind);
  u32(r, 0);  // length, patched
  u32(r, v.type);
  u32(r, 0);
  r.push_back(std::uint8_t(v.access));
  r.push_back(0);
  u16(r, v.area);
  u32(r, v.offset);
  name(r, v.name);
  patch32(r, 4, std::uint32_t(r.size()));
  return r;
}

// The record shares the kind/length/class/size/name start. Arrays (class 9) add the element type
// and lo/hi pairs, with negative bounds stored as two's complement. Structures (class 11) add a
// count and one variable record per member. Classes 13 and 23 add one value.
inline Bytes type_record(const Type& t) {
  Bytes r;
  u32(r, t.kind);
  u32(r, 0);
  u32(r, t.cls);
  u32(r, t.size);
  name(r, t.name);
  if (t.cls == 9) {
    u32(r, t.element);
    u32(r, std::uint32_t(t.dims.size()));
    for (auto [lo, hi] : t.dims) {
      u32(r, std::uint32_t(lo));
      u32(r, std::uint32_t(hi));
    }
  } else if (t.cls == 11) {
    u32(r, std::uint32_t(t.members.size()));
    for (auto& m : t.members) {
      Bytes h = var_record(var(m.name, m.type, 'b', 0, 0));
      r.insert(r.end(), h.begin(), h.end());
    }
  } else if (t.cls == 13 || t.cls == 23) {
    u32(r, t.value);
  }
  patch32(r, 4, std::uint32_t(r.size()));
  return r;
}

// The 16-byte section header is kind, size, a zero word and the record count. The patched size
// covers that header and all records.
inline void section(Bytes& b, std::uint32_t kind, const std::vector<Bytes>& records) {
  std::size_t start = b.size();
  u32(b, kind);
  u32(b, 0);
  u32(b, 0);
  u32(b, std::uint32_t(records.size()));
  for (auto& r : records) b.insert(b.end(), r.begin(), r.end());
  patch32(b, start + 4, std::uint32_t(b.size() - start));
}

// The first zeroed bytes are fed as zeros, so the header, where the CRC itself is stored, does not
// affect the result.
inline std::uint32_t crc32(const Bytes& b, std::size_t zeroed) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < b.size(); ++i) {
    c ^= i < zeroed ? 0u : b[i];
    // 0u - (c & 1) is all ones only when the low bit is set, so the reflected CRC-32 polynomial is
    // XORed in just then.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

struct File {
  std::uint32_t headerLength = 24;
  std::uint32_t projectId = 0x1234;
  std::uint32_t flag = 0;
  bool withCrc = true;
  std::vector<Type> types;
  std::vector<Var> vars;
  std::vector<Bytes> extraBefore;   // sections of another kind before the type section
  std::vector<Bytes> extraBetween;  // and between the two sections

  // The header never gets shorter than its four words, 16 bytes. Padding is added four bytes at a
  // time, so a headerLength that is not a multiple of 4 is overshot. The size and CRC are written
  // only when the header reaches offsets 20 and 16.
  Bytes build() const {
    Bytes b;
    u32(b, 1);
    u32(b, headerLength);
    u32(b, flag);
    u32(b, projectId);
    while (b.size() < headerLength) u32(b, 0);
    for (auto& s : extraBefore) b.insert(b.end(), s.begin(), s.end());
    std::vector<Bytes> tr, vr;
    for (auto& t : types) tr.push_back(type_record(t));
    for (auto& v : vars) vr.push_back(var_record(v));
    section(b, 2, tr);
    for (auto& s : extraBetween) b.insert(b.end(), s.begin(), s.end());
    section(b, 3, vr);
    if (headerLength >= 24) patch32(b, 20, std::uint32_t(b.size()));
    // The size is patched before the CRC. The CRC treats header bytes as zero, so either order
    // yields the same value.
    if (headerLength >= 20 && withCrc) patch32(b, 16, crc32(b, headerLength));
    return b;
  }
};

// A section of an unknown kind, filled with 0xEE. Its size field, 16 plus body, lets a reader skip
// it.
inline Bytes other_section(std::uint32_t kind, std::size_t body) {
  Bytes b;
  u32(b, kind);
  u32(b, std::uint32_t(16 + body));
  u32(b, 0);
  u32(b, 0);
  b.resize(16 + body, 0xEE);
  return b;
}

// A small project: BOOL, INT, an array of INT, a structure, an array of the structure.
inline File sample() {
  // Element and type fields are indexes into this list: array element 1 is INT, and element 3 is
  // POINT.
  File f;
  f.types = {
      scalar(1, 1, "BOOL"),
      scalar(3, 2, "INT"),
      array(20, "ARRAY [0..9] OF INT", 1, {{0, 9}}),
      structure(4, "POINT", {{"x", 1}, {"y", 1}}),
      array(40, "ARRAY [0..9] OF POINT", 3, {{0, 9}}),
  };
  f.vars = {
      var("PLC_PRG.counter", 1, 'b', 0, 100),
      var(".flag", 0, 'r', 1, 3),
      var("PLC_PRG.values", 2, 'w', 0, 200),
      var("PLC_PRG.p", 3, 'b', 0, 300),
      var("plc_prg.Points", 4, 'b', 2, 400),
  };
  return f;
}
}  // namespace sdbw
