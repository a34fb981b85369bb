/*
 * Turns a symbol file image into a SymbolData. A bounded little-endian cursor checks the header
 * and optional CRC, finds the types section and reads one TypeRecord per entry, then checks every
 * type reference before finding the variables section and building one descriptor per record.
 * Names and type texts are copied into the table's own deque storage through keep. fill_type_list
 * turns the parsed types into entries whose class data also lives in deques, so every pointer
 * handed out stays valid until clear. SortSymbols orders the descriptors with a case-insensitive
 * comparison so that FindSymbol can binary-search them.
 */
#include "plc/arti/SymbolFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "plc/runtime/CmpChecksum/CmpChecksum.h"
#include "plc/runtime/CmpLog/CmpLog.h"

// The deque never moves earlier strings when one is appended, so the returned pointer stays valid
// until clear or until the table itself is destroyed.
char* SymbolData::keep(std::string text) {
  texts.push_back(std::move(text));
  return texts.back().data();
}

// Drops every stored text and class record, so any pointer returned by keep or held in a
// descriptor or type entry is stale afterwards; hasTypes false makes type_list answer null.
void SymbolData::clear() {
  projectId = 0;
  symbols.clear();
  types.clear();
  typeList = {};
  hasTypes = false;
  texts.clear();
  bounds.clear();
  members.clear();
  arrays.clear();
  structs.clear();
  values.clear();
}

namespace {
// One bounded cursor per parse: every read checks the image first.
struct Cursor {
  const RTS_UI8* data;
  RTS_SIZE size;
  RTS_SIZE pos = 0;
  RTS_SIZE left() const { return size - pos; }
  // Assembles four bytes little-endian, so bytes 01 02 00 00 give 0x201 (513); with fewer than
  // four bytes left it refuses without moving.
  bool u32(RTS_UI32* v) {
    if (left() < 4) return false;
    *v = RTS_UI32(data[pos]) | RTS_UI32(data[pos + 1]) << 8 | RTS_UI32(data[pos + 2]) << 16 | RTS_UI32(data[pos + 3]) << 24;
    pos += 4;
    return true;
  }
  bool u16(RTS_UI16* v) {
    if (left() < 2) return false;
    *v = RTS_UI16(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return true;
  }
  // A name of `n` bytes; a missing NUL ends it at the field's end.
  bool text(RTS_SIZE n, std::string* out) {
    // The field always consumes n bytes: with n 8 and the bytes "AB" followed by a NUL, the name
    // is "AB" and pos still advances by 8.
    if (left() < n) return false;
    const char* s = reinterpret_cast<const char*>(data + pos);
    out->assign(s, strnlen(s, n));
    pos += n;
    return true;
  }
  // Moving to exactly the image end is allowed; any read from there fails.
  bool seek(RTS_SIZE to) {
    if (to > size) return false;
    pos = to;
    return true;
  }
};

// One parsed type record; isType stays false for a record of another kind, which leaves its class
// at TYPE_NONE.
struct TypeRecord {
  bool isType = false;
  RTS_UI32 cls = TYPE_NONE, size = 0, value = 0, element = 0;
  std::string name;
  std::vector<RTS_I32> bounds;
  std::vector<std::pair<std::string, RTS_UI32>> members;
};

// Writes one debug line with a single size argument, and only when a logger was given.
void trace(RTS_HANDLE logger, const char* format, RTS_SIZE n) {
  if (!rts_null_or_invalid(logger)) LogAdd(logger, CMPID_CmpZEVIzuduzu, LOG_DEBUG, 0, 0, format, long(n));
}

// Steps to the next section of `kind`; a section shorter than its header is refused.
bool find_section(Cursor& c, RTS_UI32 kind, RTS_UI32* count) {
  // A section header is four words: kind, length, an unused word and the entry count. A section of
  // another kind is skipped by its length, and refusing lengths under 16 makes the cursor move
  // forward each time, so the loop ends at the image end at the latest.
  for (;;) {
    RTS_SIZE start = c.pos;
    RTS_UI32 k, length, unused;
    if (!c.u32(&k) || !c.u32(&length) || !c.u32(&unused) || !c.u32(count)) return false;
    if (k == kind) return true;
    if (length < 16 || !c.seek(start + length)) return false;
  }
}

// Reads a record head's kind and length; the length must cover the head and stay inside.
bool record_head(Cursor& c, RTS_SIZE head, RTS_UI32* kind, RTS_UI32* length) {
  // head is the fewest bytes the caller's fixed fields need, so the caller can read them without
  // further checks. The length is measured from the record start: a record at 100 in a 120-byte
  // image may be at most 20 long.
  RTS_SIZE start = c.pos;
  if (c.left() < head || !c.u32(kind) || !c.u32(length)) return false;
  return *length >= 8 && *length <= c.size - start;
}

bool read_type(Cursor& c, TypeRecord* t) {
  RTS_SIZE start = c.pos;
  RTS_UI32 kind, length;
  // The 18 bytes cover kind, length, class, size and the name length.
  if (!record_head(c, 18, &kind, &length)) return false;
  // A record of another kind is skipped whole, which leaves t as a non-type.
  if (kind != SDBT_TYPE) return c.seek(start + length);
  RTS_UI16 nameLength;
  if (!c.u32(&t->cls) || !c.u32(&t->size) || !c.u16(&nameLength) || !c.text(nameLength, &t->name)) return false;
  t->isType = true;
  if (t->cls == TYPE_ARRAY) {
    RTS_UI32 dims;
    // Each dimension carries a lower and an upper four-byte bound, so a dimension count above an
    // eighth of the remaining bytes cannot fit and is refused before resizing.
    if (!c.u32(&t->element) || !c.u32(&dims) || dims > c.left() / 8) return false;
    t->bounds.resize(RTS_SIZE(dims) * 2);
    for (auto& b : t->bounds) {
      RTS_UI32 v;
      if (!c.u32(&v)) return false;
      b = RTS_I32(v);
    }
  } else if (t->cls == TYPE_STRUCT) {
    RTS_UI32 count;
    // Each member needs at least 26 fixed bytes (six words and a name length), which caps count
    // before the loop.
    if (!c.u32(&count) || count > c.left() / 26) return false;
    for (RTS_UI32 i = 0; i < count; ++i) {
      RTS_UI32 mk, ml, typeId, unused, area, offset;
      RTS_UI16 nl;
      std::string name;
      if (!c.u32(&mk) || !c.u32(&ml) || !c.u32(&typeId) || !c.u32(&unused) || !c.u32(&area) || !c.u32(&offset) ||
          !c.u16(&nl) || !c.text(nl, &name))
        return false;
      t->members.emplace_back(std::move(name), typeId);
    }
  } else if (t->cls == 13 || t->cls == 23) {
    if (!c.u32(&t->value)) return false;
  }
  // A record whose own fields run past its length is malformed.
  if (c.pos > start + length) return false;
  return c.seek(start + length);
}

// Swap size by class; a chain of array types that comes back to itself is refused.
bool swap_size(const std::vector<TypeRecord>& types, RTS_UI32 id, RTS_UI8* out) {
  // The loop takes at most types.size()+1 steps, so a chain that long must revisit a type and ends
  // in false. Classes 8, 11, 21 and 24 give 0, an array follows its element type, and any other
  // class gives its size cut to a byte. An array of an array of a 4-byte type gives 4 after two
  // steps.
  for (RTS_SIZE steps = 0; steps <= types.size(); ++steps) {
    const TypeRecord& t = types[id];
    switch (t.cls) {
      case 8: case 11: case 21: case 24: *out = 0; return true;
      case 9: id = t.element; continue;  // checked to be in range
      default: *out = RTS_UI8(t.size); return true;
    }
  }
  return false;
}

std::string type_text(const std::vector<TypeRecord>& types, const TypeRecord& t) {
  // A structure shows as DATA. An array whose element is itself an array or structure spells out
  // its bounds, so bounds {0, 9, 1, 3} with name T give "ARRAY [0..9, 1..3] OF T". Every other
  // type shows its own name.
  if (t.cls == TYPE_STRUCT) return "DATA";
  if (t.cls == TYPE_ARRAY) {
    // parse checked the element id against the type count before this function is called.
    RTS_UI32 ec = types[t.element].cls;
    if (ec == TYPE_ARRAY || ec == TYPE_STRUCT) {
      std::string s = "ARRAY [";
      for (RTS_SIZE d = 0; d + 1 < t.bounds.size(); d += 2) {
        if (d) s += ", ";
        s += std::to_string(long(t.bounds[d])) + ".." + std::to_string(long(t.bounds[d + 1]));
      }
      return s + "] OF " + t.name;
    }
  }
  return t.name;
}

void fill_type_list(std::vector<TypeRecord>& parsed, SymbolData* out, RTS_HANDLE logger) {
  // There is one entry per parsed record, so entry i matches type id i; a non-type record keeps
  // TYPE_NONE with no name and no class data.
  out->types.assign(parsed.size(), SymARTITypeEntry{TYPE_NONE, 0, nullptr, nullptr});
  for (RTS_SIZE i = 0; i < parsed.size(); ++i) {
    TypeRecord& t = parsed[i];
    SymARTITypeEntry& e = out->types[i];
    if (!t.isType) {
      trace(logger,
            "ARTISymbol: ->SymbolTableMan::FillTypeList(ulCount=%ld, ...), found no SDBT_TYPE, set "
            "pTypeInfo->ulTypeClass = TYPE_NONE, rest to 0 ...",
            parsed.size());
      continue;
    }
    e = {t.cls, t.size, out->keep(t.name), nullptr};
    if (t.cls == TYPE_ARRAY) {
      // The bounds vector is moved into a deque, so the data pointer stored in the array data
      // stays put as later types are appended; the same holds for members, structs and values.
      out->bounds.push_back(std::move(t.bounds));
      out->arrays.push_back({t.element, RTS_UI32(out->bounds.back().size() / 2), out->bounds.back().data()});
      e.pClassData = &out->arrays.back();
    } else if (t.cls == TYPE_STRUCT) {
      std::vector<SymARTIMember> m;
      for (auto& [name, id] : t.members) m.push_back({out->keep(name), id});
      out->members.push_back(std::move(m));
      out->structs.push_back({RTS_UI32(out->members.back().size()), out->members.back().data(), 0});
      e.pClassData = &out->structs.back();
    } else if (t.cls == 13 || t.cls == 23) {
      out->values.push_back({t.value, 0, 0});
      e.pClassData = &out->values.back();
    }
  }
  // types is not resized after this, so the list's entry pointer stays valid until clear.
  out->typeList = {RTS_UI32(out->types.size()), 0, out->types.data()};
  out->hasTypes = true;
}

bool parse(const RTS_UI8* image, RTS_SIZE length, SymbolData* out, RTS_HANDLE logger) {
  Cursor c{image, length};
  RTS_UI32 version, headerLength, flag, projectId, crc = 0, fileLength = 0;
  // The header needs at least four words: version 1, a flag of 0 or 1, and a header length between
  // 16 and the image size.
  if (!c.u32(&version) || !c.u32(&headerLength) || !c.u32(&flag) || !c.u32(&projectId)) return false;
  if (version != 1 || flag > 1 || headerLength < 16 || headerLength > length) return false;
  // A longer header adds a CRC word (from 20 bytes) and a file-length word (from 24); a file
  // length other than 0 must equal the image size.
  if (headerLength >= 20 && !c.u32(&crc)) return false;
  if (headerLength >= 24 && !c.u32(&fileLength)) return false;
  if (fileLength != 0 && fileLength != length) return false;
  // The sum is checked only when both the CRC and the file length are non-zero. A 24-byte header
  // feeds 24 zero bytes in one chunk and a 100-byte header feeds 64 then 36, followed by the rest
  // of the image.
  if (crc != 0 && fileLength != 0) {
    // The sum runs over the file with its header taken as zeros; the image itself is not touched.
    static const RTS_UI8 zeros[64] = {};
    RTS_UI32 state = CRC32Init();
    for (RTS_SIZE done = 0; done < headerLength;) {
      RTS_SIZE n = std::min<RTS_SIZE>(sizeof zeros, headerLength - done);
      state = CRC32Update2(state, zeros, n);
      done += n;
    }
    state = CRC32Update2(state, image + headerLength, length - headerLength);
    if (CRC32Finish2(state) != crc) return false;
  }
  // This cannot fail, because headerLength was checked to lie within the image.
  c.seek(headerLength);
  out->projectId = projectId;

  RTS_UI32 typeCount, varCount;
  // Each type record is at least 8 bytes, so a count above an eighth of what is left is refused
  // before the vector is sized.
  if (!find_section(c, SDB_SECTION_TYPES, &typeCount) || typeCount > c.left() / 8) return false;
  std::vector<TypeRecord> types(typeCount);
  for (auto& t : types) {
    if (!read_type(c, &t)) return false;
    if (!t.isType)
      trace(logger,
            "ARTISymbol: ->SymbolTableMan::ParseBinarySymFile(ulFileSize=%ld, ...), found no SDBT_TYPE, overread "
            "and set pType->ulTypeClass = TYPE_NONE ...",
            length);
  }
  // Every element and member id is checked here, so swap_size and type_text can index types
  // without their own bounds checks.
  for (auto& t : types) {
    if (t.cls == TYPE_ARRAY && t.element >= typeCount) return false;
    for (auto& m : t.members)
      if (m.second >= typeCount) return false;
  }

  if (!find_section(c, SDB_SECTION_VARS, &varCount) || varCount > c.left() / 8) return false;
  out->symbols.reserve(varCount);
  for (RTS_UI32 i = 0; i < varCount; ++i) {
    RTS_SIZE start = c.pos;
    RTS_UI32 kind, recordLength, typeId, unused, offset;
    RTS_UI16 area, nameLength;
    // The 26 bytes cover every fixed field of a variable record, so the unchecked reads below stay
    // inside the image.
    if (!record_head(c, 26, &kind, &recordLength)) return false;
    // A record of another kind still yields one placeholder descriptor, with type id 0xFFFFFFFF
    // and type text NONE, so the number of descriptors equals the section's count.
    if (kind != SDBT_VAR) {
      c.seek(start + recordLength);
      out->symbols.push_back({out->keep(""), 0xFFFFFFFFu, out->keep("NONE"), 0, 0, 0, {'n', 0}, 0});
      trace(logger,
            "ARTISymbol: ->SymbolTableMan::ParseBinarySymFile(ulFileSize=%ld, ...), found no SDBT_VAR, overread "
            "and set pSymbol->ulTypeId = -1 ...",
            length);
      continue;
    }
    std::string name;
    c.u32(&typeId);
    c.u32(&unused);
    // The two access bytes are taken raw, with no terminator.
    char access[2] = {char(image[c.pos]), char(image[c.pos + 1])};
    c.pos += 2;
    c.u16(&area);
    c.u32(&offset);
    c.u16(&nameLength);
    // The name must end inside the record's stated length.
    if (!c.text(nameLength, &name) || c.pos > start + recordLength) return false;
    c.seek(start + recordLength);
    // typeId indexes types directly below, so it must be below the type count.
    if (typeId >= typeCount) return false;
    SymARTISymbolDesc d{};
    if (!swap_size(types, typeId, &d.bySwapSize)) return false;
    d.pszName = out->keep(std::move(name));
    d.ulTypeId = typeId;
    d.pszType = out->keep(type_text(types, types[typeId]));
    d.usArea = area;
    d.ulOffset = offset;
    d.ulSize = types[typeId].size;
    d.szAccess[0] = access[0];
    d.szAccess[1] = access[1];
    out->symbols.push_back(d);
  }
  // Type entries are built only after every variable has been read, so a failure anywhere leaves
  // no type list.
  fill_type_list(types, out, logger);
  return true;
}
}  // namespace

// out is cleared before parsing and again on failure, so a caller never sees a partial table; a
// null image or a zero length fails with out already empty.
bool ParseBinarySymFile(const RTS_UI8* image, RTS_SIZE length, SymbolData* out, RTS_HANDLE logger) {
  if (out == nullptr) return false;
  out->clear();
  if (image == nullptr || length == 0) return false;
  if (parse(image, length, out, logger)) return true;
  out->clear();
  return false;
}

// Compares byte by byte after tolower and returns the difference of the first unequal characters,
// so "abc" against "ABD" gives 'c' - 'd' = -1. Two null names are equal, and a single null sorts
// first.
int SymNameCompare(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (;; ++a, ++b) {
    int x = std::tolower(static_cast<unsigned char>(*a)), y = std::tolower(static_cast<unsigned char>(*b));
    if (x != y || x == 0) return x - y;
  }
}

bool SortSymbols(SymbolData* data) {
  if (data == nullptr) return false;
  // The sort is stable, so names that compare equal without regard to case keep their file order.
  std::stable_sort(data->symbols.begin(), data->symbols.end(), [](const SymARTISymbolDesc& a, const SymARTISymbolDesc& b) {
    return SymNameCompare(a.pszName, b.pszName) < 0;
  });
  return true;
}

RTS_SIZE FindSymbol(const SymbolData& data, const char* name) {
  // This is a binary search, so it needs the order that SortSymbols made; it returns the first of
  // several equal names.
  auto it = std::lower_bound(data.symbols.begin(), data.symbols.end(), name,
                             [](const SymARTISymbolDesc& d, const char* n) { return SymNameCompare(d.pszName, n) < 0; });
  if (it != data.symbols.end() && SymNameCompare(it->pszName, name) == 0) return RTS_SIZE(it - data.symbols.begin());
  return data.symbols.size();
}
