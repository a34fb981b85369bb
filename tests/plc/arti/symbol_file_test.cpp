// The symbol-file reader against files from the fixture writer: what it keeps, what it skips
// and every malformed file it refuses without reading outside the image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "plc/arti/SymbolFile.h"
#include "plc/runtime/CmpChecksum/CmpChecksum.h"
#include "plc/arti/sdb_writer.h"

namespace {
using sdbw::Bytes;

// Passes the image's own pointer and length, so the reader cannot be given a size larger than the
// buffer.
bool parse(const Bytes& image, SymbolData& out) { return ParseBinarySymFile(image.data(), image.size(), &out); }

// Compares names with `strcmp`, so case matters, and returns null when no name matches. Callers
// that use the result directly depend on the name being present.
const SymARTISymbolDesc* find(const SymbolData& d, const char* name) {
  for (auto& s : d.symbols)
    if (std::strcmp(s.pszName, name) == 0) return &s;
  return nullptr;
}

TEST(SymbolFile, ReadsTheSampleProject) {
  Bytes image = sdbw::sample().build();
  SymbolData d;
  ASSERT_TRUE(parse(image, d));
  EXPECT_EQ(d.projectId, 0x1234u);
  ASSERT_EQ(d.symbols.size(), 5u);
  ASSERT_EQ(d.types.size(), 5u);
  const auto* counter = find(d, "PLC_PRG.counter");
  ASSERT_TRUE(counter);
  EXPECT_STREQ(counter->pszType, "INT");
  // The unary plus turns each field into a plain integer value before EXPECT_EQ, so one-byte
  // fields print as numbers when a check fails.
  EXPECT_EQ(+counter->ulSize, 2u);
  EXPECT_EQ(+counter->bySwapSize, 2);
  EXPECT_EQ(+counter->ulOffset, 100u);
  EXPECT_STREQ(counter->szAccess, "b");
  const auto* flag = find(d, ".flag");
  // `.flag` lies in area 1, and its access string starts with `r` where the counter has `b`.
  EXPECT_EQ(+flag->usArea, 1);
  EXPECT_EQ(flag->szAccess[0], 'r');
  // Arrays of simple elements keep the type's own name; arrays of structures spell the bounds.
  EXPECT_STREQ(find(d, "PLC_PRG.values")->pszType, "ARRAY [0..9] OF INT");
  EXPECT_EQ(+find(d, "PLC_PRG.values")->bySwapSize, 2);
  EXPECT_STREQ(find(d, "PLC_PRG.p")->pszType, "DATA");
  EXPECT_EQ(+find(d, "PLC_PRG.p")->bySwapSize, 0);
  EXPECT_STREQ(find(d, "plc_prg.Points")->pszType, "ARRAY [0..9] OF ARRAY [0..9] OF POINT");
  // In the sample, type 3 is the structure with two members, and type 2 is the array of type 1,
  // INT. Its bounds are stored as lower and upper pairs, so `[0..9]` puts 9 at index 1.
  auto* s = static_cast<SymARTIStructData*>(d.types[3].pClassData);
  ASSERT_EQ(s->ulMembers, 2u);
  EXPECT_STREQ(s->pMembers[1].pszName, "y");
  auto* a = static_cast<SymARTIArrayData*>(d.types[2].pClassData);
  EXPECT_EQ(a->ulElementType, 1u);
  EXPECT_EQ(a->pBounds[1], 9);
}

TEST(SymbolFile, MultiDimensionalArrayText) {
  auto f = sdbw::sample();
  // Two dimensions in one array record are written inside one pair of brackets, separated by `, `.
  f.types[4].dims = {{0, 1}, {0, 2}};
  f.types[4].name = "M";
  Bytes image = f.build();
  SymbolData d;
  ASSERT_TRUE(parse(image, d));
  EXPECT_STREQ(find(d, "plc_prg.Points")->pszType, "ARRAY [0..1, 0..2] OF M");
}

TEST(SymbolFile, UnknownRecordsBecomePlaceholders) {
  auto f = sdbw::sample();
  // A type record of unknown kind 7 still takes its slot, as TYPE_NONE with size 0. The INT
  // counter that refers to it therefore gets size 0 and no swap size.
  f.types[1].kind = 7;  // INT position holds another record
  f.vars.push_back(sdbw::var("ignored", 0, 'b', 0, 0));
  // A variable record of unknown kind becomes a placeholder with an empty name, type id
  // 0xFFFFFFFF, type text `NONE` and access `n`. Unknown sections before and between the known
  // ones are skipped.
  f.vars.back().kind = 9;
  f.extraBefore.push_back(sdbw::other_section(1, 12));
  f.extraBetween.push_back(sdbw::other_section(6, 0));
  Bytes image = f.build();
  SymbolData d;
  ASSERT_TRUE(parse(image, d));
  ASSERT_EQ(d.types.size(), 5u);
  EXPECT_EQ(d.types[1].ulTypeClass, TYPE_NONE);
  EXPECT_EQ(d.types[1].ulSize, 0u);
  const auto* counter = find(d, "PLC_PRG.counter");
  EXPECT_EQ(+counter->ulSize, 0u);
  EXPECT_EQ(+counter->bySwapSize, 0);
  ASSERT_EQ(d.symbols.size(), 6u);
  const auto& placeholder = d.symbols.back();
  EXPECT_STREQ(placeholder.pszName, "");
  EXPECT_EQ(+placeholder.ulTypeId, 0xFFFFFFFFu);
  EXPECT_STREQ(placeholder.pszType, "NONE");
  EXPECT_EQ(placeholder.szAccess[0], 'n');
}

TEST(SymbolFile, HeaderForms) {
  struct Row {
    const char* what;
    std::uint32_t headerLength;
    bool withCrc;
    int corrupt;  // byte (from the end) changed after the sums were written; -1 none
    bool ok;
  } rows[] = {
      {"16-byte header: no integrity check", 16, false, 1, true},
      {"20-byte header: CRC present but not checked", 20, true, 1, true},
      {"24-byte header, right CRC", 24, true, -1, true},
      {"24-byte header, wrong CRC", 24, true, 1, false},
      {"24-byte header, no CRC: length only", 24, false, 1, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto f = sdbw::sample();
    f.headerLength = r.headerLength;
    f.withCrc = r.withCrc;
    Bytes image = f.build();
    // `corrupt` 1 changes the byte just before the final NUL, which belongs to the last variable's
    // name. It is caught only where a CRC is both present and checked: the 24-byte header with a
    // CRC.
    if (r.corrupt >= 0) image[image.size() - 1 - r.corrupt] ^= 0x5A;  // a byte of the last name
    SymbolData d;
    EXPECT_EQ(parse(image, d), r.ok);
  }
}

TEST(SymbolFile, CrcIsTheStandardOneOverTheZeroedHeader) {
  const char text[] = "123456789";
  // 0xCBF43926 is the well-known CRC-32 check value of `123456789`, so the checksum routines are
  // the standard CRC-32.
  EXPECT_EQ(CRC32Finish2(CRC32Update2(CRC32Init(), text, 9)), 0xCBF43926u);
  Bytes image = sdbw::sample().build();
  Bytes before = image;
  SymbolData d;
  ASSERT_TRUE(parse(image, d));
  // Parsing the same image twice, then comparing it with a saved copy, shows the reader zeroes the
  // header's CRC field in a copy and never in the caller's bytes.
  ASSERT_TRUE(parse(image, d));  // the same image twice
  EXPECT_EQ(image, before);
}

// Each row edits a good image into a malformed one; the reader refuses it.
TEST(SymbolFile, RefusesMalformedFiles) {
  const Bytes good = sdbw::sample().build();
  auto at = [](Bytes& b, std::size_t i, std::uint32_t v) { sdbw::patch32(b, i, v); };
  // The type section header follows the 24-byte file header, and its first record starts 16 bytes
  // further on. The edits below patch fields at these offsets.
  const std::size_t types = 24;                    // type section header
  const std::size_t firstType = types + 16;        // first type record
  struct Row {
    const char* what;
    std::function<void(Bytes&)> edit;
    bool unsum = true;  // clear the length and CRC so only the edit is judged
  } rows[] = {
      {"version 2", [](Bytes& b) { sdbw::patch32(b, 0, 2); }},
      {"flag 2", [](Bytes& b) { sdbw::patch32(b, 8, 2); }},
      {"header length below 16", [](Bytes& b) { sdbw::patch32(b, 4, 12); }},
      {"header length past the end", [](Bytes& b) { sdbw::patch32(b, 4, 0x10000); }},
      {"length field differs from the image even with a right CRC",
       [](Bytes& b) { b.push_back(0); }, false},
      {"truncated header", [](Bytes& b) { b.resize(10); }},
      {"no type section", [&](Bytes& b) { at(b, types, 9); }},
      {"section length 0", [&](Bytes& b) { at(b, types, 9); at(b, types + 4, 0); }},
      {"type count beyond the image", [&](Bytes& b) { at(b, types + 12, 0x40000000); }},
      {"record length 0", [&](Bytes& b) { at(b, firstType + 4, 0); }},
      {"record length past the end", [&](Bytes& b) { at(b, firstType + 4, 0x7FFFFFFF); }},
      {"record length shorter than its fields", [&](Bytes& b) { at(b, firstType + 4, 18); }},
      {"name length past the end", [&](Bytes& b) { b[firstType + 16] = 0xFF; b[firstType + 17] = 0xFF; }},
      {"truncated in the variables", [](Bytes& b) { b.resize(b.size() - 3); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes image = good;
    if (r.unsum) {
      // Offsets 16 and 20 hold the length and the CRC. Zeroing them turns both checks off, so the
      // row's edit is the only defect judged.
      sdbw::patch32(image, 16, 0);
      sdbw::patch32(image, 20, 0);
    }
    r.edit(image);
    SymbolData d;
    EXPECT_FALSE(parse(image, d));
    // A refused file leaves no symbols and no types behind, not even those read before the defect.
    EXPECT_TRUE(d.symbols.empty());
    EXPECT_TRUE(d.types.empty());
  }
}

TEST(SymbolFile, RefusesBadTypeReferences) {
  struct Row {
    const char* what;
    std::function<void(sdbw::File&)> edit;
  } rows[] = {
      {"variable type id past the types", [](sdbw::File& f) { f.vars[0].type = 5; }},
      {"array element past the types", [](sdbw::File& f) { f.types[2].element = 99; }},
      {"array of itself", [](sdbw::File& f) { f.types[2].element = 2; }},
      {"two arrays of each other", [](sdbw::File& f) { f.types[2].element = 4; f.types[4].element = 2; }},
      {"member type past the types", [](sdbw::File& f) { f.types[3].members[0].type = 77; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto f = sdbw::sample();
    r.edit(f);
    Bytes image = f.build();
    SymbolData d;
    EXPECT_FALSE(parse(image, d));
  }
}

TEST(SymbolFile, NameWithoutItsNulStaysInsideTheField) {
  auto f = sdbw::sample();
  Bytes image = f.build();
  // Overwrite the NUL of the last variable's name.
  image.back() = 'Z';
  sdbw::patch32(image, 16, 0);
  SymbolData d;
  ASSERT_TRUE(parse(image, d));
  EXPECT_STREQ(find(d, "plc_prg.PointsZ")->pszType, "ARRAY [0..9] OF ARRAY [0..9] OF POINT");
}

TEST(SymbolFile, SortsAndFindsCaseInsensitively) {
  Bytes image = sdbw::sample().build();
  SymbolData d;
  ASSERT_TRUE(parse(image, d));
  ASSERT_TRUE(SortSymbols(&d));
  for (std::size_t i = 1; i < d.symbols.size(); ++i)
    EXPECT_LE(SymNameCompare(d.symbols[i - 1].pszName, d.symbols[i].pszName), 0);
  // FindSymbol ignores case and returns an index, so `plc_prg.COUNTER` finds `PLC_PRG.counter`. A
  // missing name returns `d.symbols.size()`.
  RTS_SIZE i = FindSymbol(d, "plc_prg.COUNTER");
  ASSERT_LT(i, d.symbols.size());
  EXPECT_STREQ(d.symbols[i].pszName, "PLC_PRG.counter");
  EXPECT_EQ(FindSymbol(d, "missing"), d.symbols.size());
  // A null name sorts before the empty one, and a longer name sorts after its own prefix.
  EXPECT_LT(SymNameCompare(nullptr, ""), 0);
  EXPECT_GT(SymNameCompare("ab", "a"), 0);
}
}  // namespace
