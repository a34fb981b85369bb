// Bounded text, conversions, searches, the hash table and the checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpChecksum/CmpChecksum.h"
#include "plc/runtime/component.h"

namespace {
// One row of the parameterized copy test: the source, the destination size passed to
// CMUtlSafeStrCpy, the text expected in the destination afterward and the expected result code.
struct CopyCase {
  const char* src;
  RTS_SIZE size;
  const char* expected;
  RTS_RESULT result;
};
class SafeStrCpy : public ::testing::TestWithParam<CopyCase> {};
TEST_P(SafeStrCpy, CopiesBoundedAndTerminates) {
  const CopyCase& c = GetParam();
  char dst[16];
  // Because of the 'Z' fill, EXPECT_STREQ below would run into 'Z' bytes if the copy wrote no
  // terminator, so a missing terminator shows up as a failure.
  std::memset(dst, 'Z', sizeof dst);
  EXPECT_EQ(CMUtlSafeStrCpy(dst, c.size, c.src), c.result);
  EXPECT_STREQ(dst, c.expected);
}
// The size counts the terminator. With size 4, "abcdef" keeps 3 characters and reports
// ERR_BUFFERSIZE, and size 6 is still one short. Size 7 fits all six characters, and an empty
// source with size 1 writes only the terminator.
INSTANTIATE_TEST_SUITE_P(Cases, SafeStrCpy,
                         ::testing::Values(CopyCase{"abcdef", 4, "abc", ERR_BUFFERSIZE}, CopyCase{"abcdef", 7, "abcdef", ERR_OK},
                                           CopyCase{"abcdef", 6, "abcde", ERR_BUFFERSIZE}, CopyCase{"", 1, "", ERR_OK}));

// Null pointers and zero size give ERR_PARAMETER, and CMUtlSafeMemCpy refuses a 3-byte copy into 2
// bytes instead of truncating, while the length and search helpers return 0 and null for null
// input.
TEST(CMUtils, BoundedFunctionsRefuseBadArguments) {
  char dst[4];
  EXPECT_EQ(CMUtlSafeStrCpy(nullptr, 4, "a"), ERR_PARAMETER);
  EXPECT_EQ(CMUtlSafeStrCpy(dst, 0, "a"), ERR_PARAMETER);
  EXPECT_EQ(CMUtlSafeStrCpy(dst, 4, nullptr), ERR_PARAMETER);
  EXPECT_EQ(CMUtlsnprintf(nullptr, 4, "x"), ERR_PARAMETER);
  EXPECT_EQ(CMUtlSafeMemCpy(dst, 2, "abc", 3), ERR_PARAMETER);
  EXPECT_EQ(CMUtlStrLen(nullptr), 0u);
  EXPECT_EQ(CMUtlStrIStr(nullptr, "a"), nullptr);
  EXPECT_EQ(CMUtlwstrcpy(nullptr, 3, u"a"), ERR_PARAMETER);
}

TEST(CMUtils, FormattingAndConcatenationReportTruncation) {
  char dst[8];
  // "12-abc" is 6 characters plus the terminator, which fits in 8 bytes.
  EXPECT_EQ(CMUtlsnprintf(dst, sizeof dst, "%d-%s", 12, "abc"), ERR_OK);
  EXPECT_STREQ(dst, "12-abc");
  // Nine digits into 8 bytes keep the first 7 plus the terminator.
  EXPECT_EQ(CMUtlsnprintf(dst, sizeof dst, "%s", "123456789"), ERR_BUFFERSIZE);
  EXPECT_STREQ(dst, "1234567");
  CMUtlSafeStrCpy(dst, sizeof dst, "abc");
  // Concatenation counts the text already present: "abc" leaves room for 4 more characters in 8
  // bytes, so only "defg" is appended.
  EXPECT_EQ(CMUtlSafeStrCat(dst, sizeof dst, "defgh"), ERR_BUFFERSIZE);
  EXPECT_STREQ(dst, "abcdefg");
  char n[8];
  // The count limits the source to 3 characters while the buffer could hold more, so this is not
  // truncation and returns ERR_OK.
  EXPECT_EQ(CMUtlSafeStrNCpy(n, sizeof n, "abcdef", 3), ERR_OK);
  EXPECT_STREQ(n, "abc");
}

TEST(CMUtils, CaseInsensitiveCompares) {
  // A string that is a prefix of the other compares as less or greater by exactly -1 or 1, and a
  // null first argument compares below any string.
  EXPECT_EQ(CMUtlStrICmp("abc", "ABCD"), -1);
  EXPECT_EQ(CMUtlStrICmp("ABCD", "abc"), 1);
  EXPECT_EQ(CMUtlStrICmp("Abc", "aBC"), 0);
  EXPECT_EQ(CMUtlStrICmp(nullptr, "a"), -1);
  EXPECT_LT(CMUtlStrICmp("abc", "abd"), 0);
  EXPECT_EQ(CMUtlStrNICmp("HeLLo world", "hello WORLD", 5), 0);
  // With count 3 the comparison reaches the terminator of "ab" against 'c' and returns their
  // difference, 0 - 'c'.
  EXPECT_EQ(CMUtlStrNICmp("ab", "abc", 3), -'c');
  // The result points into the first argument, so the match keeps its original case.
  EXPECT_STREQ(CMUtlStrIStr("one TWO three", "two"), "TWO three");
  const char* s = "a/b/c";
  // Searching backward from s + 4, which points at 'c', finds the '/' at index 3.
  EXPECT_EQ(CMUtlStrRChr(s, s + 4, '/'), s + 3);
}

TEST(CMUtils, IntegerTextFollowsRadixSignAndPrefixRules) {
  struct Case {
    RTS_I32 value;
    RTS_SIZE size;
    RTS_I32 radix;
    const char* text;
    RTS_RESULT result;
  };
  // Sizes count the terminator: "-255" needs 5 bytes, so size 4 yields an empty string and
  // ERR_PARAMETER instead of partial text. Radix 16 adds a "0x" prefix, so 255 needs 5 bytes.
  // Radix 40 is refused and leaves "0".
  const Case cases[] = {
      {-255, 5, 10, "-255", ERR_OK}, {-255, 4, 10, "", ERR_PARAMETER}, {255, 8, 16, "0xFF", ERR_OK},
      {255, 4, 16, "", ERR_PARAMETER}, {5, 8, 2, "101", ERR_OK},      {7, 8, 40, "0", ERR_PARAMETER},
      {0, 2, 10, "0", ERR_OK},
  };
  for (const Case& c : cases) {
    // The junk text and r = 99 show that each call overwrites both the text and the result.
    char dst[16] = "junk";
    RTS_RESULT r = 99;
    CMUtlLtoa(c.value, dst, c.size, c.radix, &r);
    EXPECT_STREQ(dst, c.text) << c.value << " radix " << c.radix;
    EXPECT_EQ(r, c.result) << c.value << " radix " << c.radix;
  }
}

TEST(CMUtils, VersionAndGuidTexts) {
  char text[40];
  // Each byte is one field, high byte first: 0x03, 0x05, 0x0C and 0x14 become 3.5.12.20.
  EXPECT_EQ(CMUtlVersionToString(0x03050C14, text, sizeof text), ERR_OK);
  EXPECT_STREQ(text, "3.5.12.20");
  RTS_UI32 v = 0;
  EXPECT_EQ(CMUtlStringToVersion("3.5.12.0", &v), ERR_OK);
  EXPECT_EQ(v, 0x03050C00u);
  // Fewer than four fields is a failure rather than a version with missing fields set to zero.
  EXPECT_EQ(CMUtlStringToVersion("3.5", &v), ERR_FAILED);
  RTS_GUID g{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The GUID text is 37 characters, so 37 bytes leave no room for the terminator and are refused,
  // while 38 fit.
  EXPECT_EQ(CMUtlGUIDToString(&g, text, 37), ERR_PARAMETER);
  ASSERT_EQ(CMUtlGUIDToString(&g, text, 38), ERR_OK);
  // Data2 and Data3 form one group in lowercase hex, and the eight Data4 bytes split into two
  // groups of four.
  EXPECT_STREQ(text, "{12345678-9abcdef0-01020304-05060708}");
}

TEST(CMUtils, CodePageConversions) {
  RTS_WCHAR w[4];
  // Byte 0x80 decodes to U+20AC, and ASCII passes through unchanged.
  EXPECT_EQ(CMUtlStrToW("\x80" "A", w, 4), ERR_OK);
  EXPECT_EQ(w[0], 0x20AC);
  EXPECT_EQ(w[1], u'A');
  char s[4];
  const RTS_WCHAR euro[] = {0x20AC, 0x0141, 0};
  // U+20AC goes back to 0x80, while U+0141 comes out as 0x41 and the call still returns ERR_OK, so
  // a substituted character is not an error here.
  EXPECT_EQ(CMUtlWToStr(euro, s, 4), ERR_OK);
  EXPECT_EQ(static_cast<unsigned char>(s[0]), 0x80);
  EXPECT_EQ(static_cast<unsigned char>(s[1]), 0x41);
  // A source too long for the destination gives ERR_FAILED here rather than ERR_BUFFERSIZE.
  EXPECT_EQ(CMUtlStrToW("abcdef", w, 4), ERR_FAILED);
}

struct Utf8Case {
  std::string utf8;
  std::u16string utf16;
  RTS_RESULT result;
};
class Utf8ToW : public ::testing::TestWithParam<Utf8Case> {};
TEST_P(Utf8ToW, DecodesOrReplaces) {
  const Utf8Case& c = GetParam();
  RTS_WCHAR out[16];
  // The byte count is passed explicitly, and out is read back as a terminated string, so every
  // case must write a terminator.
  EXPECT_EQ(CMUtlUtf8ToW(c.utf8.data(), c.utf8.size(), out, 16), c.result);
  EXPECT_EQ(std::u16string(out), c.utf16);
}
// Invalid input becomes U+FFFD with ERR_CONVERSION_INCOMPLETE, and decoding goes on. The overlong
// C0 AF and the cut-short E2 82 give one replacement per byte, and an encoded surrogate gives one
// before 'x'. U+FFFF is accepted, and a four-byte sequence becomes a surrogate pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToW,
    ::testing::Values(Utf8Case{"A\xC3\xA9", u"A\u00E9", ERR_OK}, Utf8Case{"\x80", u"\uFFFD", ERR_CONVERSION_INCOMPLETE},
                      Utf8Case{"\xEF\xBF\xBF", u"\uFFFF", ERR_OK},
                      Utf8Case{"\xF0\x9F\x98\x80", u"\U0001F600", ERR_OK},
                      Utf8Case{"\xED\xA0\x80x", u"\uFFFDx", ERR_CONVERSION_INCOMPLETE},
                      Utf8Case{"\xC0\xAF", u"\uFFFD\uFFFD", ERR_CONVERSION_INCOMPLETE},  // overlong "/"
                      Utf8Case{"\xE2\x82", u"\uFFFD\uFFFD", ERR_CONVERSION_INCOMPLETE}));

TEST(CMUtils, Utf8RoundTripAndSmallDestinations) {
  // 0xD83D 0xDE00 is the surrogate pair for U+1F600, which takes four bytes in UTF-8, so the full
  // text needs 1 + 2 + 4 bytes plus the terminator.
  const RTS_WCHAR text[] = {u'A', 0xE9, 0xD83D, 0xDE00, 0};
  char utf8[16];
  EXPECT_EQ(CMUtlWToUtf8(text, 16, utf8, sizeof utf8), ERR_OK);
  EXPECT_STREQ(utf8, "A\xC3\xA9\xF0\x9F\x98\x80");
  // In 4 bytes, 'A' and the two-byte character use 3 and the terminator takes the last one; the
  // four-byte character is dropped whole.
  EXPECT_EQ(CMUtlWToUtf8(text, 16, utf8, 4), ERR_BUFFERSIZE);
  EXPECT_STREQ(utf8, "A\xC3\xA9");
  const RTS_WCHAR lone[] = {0xD800, u'x', 0};
  // A high surrogate not followed by a low one becomes EF BF BD, the UTF-8 form of U+FFFD, and the
  // 'x' after it is still converted.
  EXPECT_EQ(CMUtlWToUtf8(lone, 16, utf8, sizeof utf8), ERR_CONVERSION_INCOMPLETE);
  EXPECT_STREQ(utf8, "\xEF\xBF\xBDx");
  RTS_WCHAR w[3];
  // Three elements hold two characters and the terminator.
  EXPECT_EQ(CMUtlUtf8ToW("abcdef", 6, w, 3), ERR_BUFFERSIZE);
  EXPECT_EQ(std::u16string(w), u"ab");
  EXPECT_EQ(CMUtlUtf8ToW(nullptr, 1, w, 3), ERR_PARAMETER);
}

TEST(CMUtils, Utf8ToWStopsAtTheTerminatorWhenTheLengthReachesBeyond) {
  // The text ends in the lead byte of a longer sequence; the given length is far too large.
  // Each text sits alone on the heap, so a read beyond its terminator is caught by ASan.
  for (const char* text : {"ab\xE2", "ab\xF0", "ab\xF0\x9F", "\xE2"}) {
    // n includes the terminator, so the heap copy ends exactly where the text ends, and the length
    // of 100 passed below claims bytes that do not exist.
    std::size_t n = std::strlen(text) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), text, n);
    RTS_WCHAR out[16];
    EXPECT_EQ(CMUtlUtf8ToW(copy.get(), 100, out, 16), ERR_CONVERSION_INCOMPLETE) << text;
    EXPECT_EQ(std::u16string(out).back(), u'\uFFFD') << text;
  }
}

// length bounds how many UTF-16 units are read; size is the destination size in bytes, terminator
// included.
struct WToUtf8Case {
  std::u16string text;
  RTS_SIZE length, size;
  std::string utf8;
  RTS_RESULT result;
};
class WToUtf8 : public ::testing::TestWithParam<WToUtf8Case> {};
TEST_P(WToUtf8, EncodesAndNeverEndsInsideACharacter) {
  const WToUtf8Case& c = GetParam();
  char out[16];
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(CMUtlWToUtf8(c.text.c_str(), c.length, out, c.size), c.result);
  // strnlen is capped at size, so the check reads only bytes the function was allowed to write.
  EXPECT_EQ(std::string(out, strnlen(out, c.size)), c.utf8);
}
// Size 3 fits "ab" exactly, while "abc" stops at "ab". The two-byte character never fits after
// 'a', so the output ends at "a". With length 2 the rest of "abc" is never read. A lone low
// surrogate becomes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Cases, WToUtf8,
    ::testing::Values(WToUtf8Case{u"A\u00E9\U0001F600", 16, 16, "A\xC3\xA9\xF0\x9F\x98\x80", ERR_OK},
                      WToUtf8Case{u"A\u00E9\U0001F600", 16, 4, "A\xC3\xA9", ERR_BUFFERSIZE},
                      WToUtf8Case{u"ab", 16, 3, "ab", ERR_OK},
                      WToUtf8Case{u"abc", 16, 3, "ab", ERR_BUFFERSIZE},     // full without the terminator
                      WToUtf8Case{u"a\u00E9", 16, 3, "a", ERR_BUFFERSIZE},  // not half of the last character
                      WToUtf8Case{u"a\u00E9b", 16, 3, "a", ERR_BUFFERSIZE},
                      WToUtf8Case{u"abc", 2, 16, "ab", ERR_OK},             // the given length ends the text
                      WToUtf8Case{u"\xDC00x", 16, 16, "\xEF\xBF\xBDx", ERR_CONVERSION_INCOMPLETE}));

TEST(CMUtils, WideStrings) {
  RTS_WCHAR w[4];
  // The wide copy truncates to three characters and still returns ERR_OK, unlike CMUtlSafeStrCpy.
  EXPECT_EQ(CMUtlwstrcpy(w, 4, u"abcdef"), ERR_OK);
  EXPECT_EQ(std::u16string(w), u"abc");
  EXPECT_EQ(CMUtlwstrncpy(w, 4, u"abcdef", 2), ERR_OK);
  // A count larger than the source's length makes the counted wide copy fail.
  EXPECT_EQ(CMUtlwstrncpy(w, 4, u"a", 2), ERR_FAILED);
  // Four characters plus the terminator would not fit in 4 elements, so the call is refused with
  // ERR_PARAMETER, and w reads "a" afterward.
  EXPECT_EQ(CMUtlwstrcat(w, 4, u"bcd"), ERR_PARAMETER);
  EXPECT_EQ(std::u16string(w), u"a");
  EXPECT_EQ(CMUtlwstrcmp(u"ab", u"ac"), -1);
  // A null argument returns 0, the same as equal strings.
  EXPECT_EQ(CMUtlwstrcmp(nullptr, u"ac"), 0);
}

TEST(CMUtils, BinarySearchStaysInsideTheArray) {
  // The key sits at byte offset 4 of each 8-byte record, so the search must step by the record
  // size and read at that offset.
  struct Record {
    RTS_UI32 pad;
    RTS_UI32 key;
  };
  const Record records[] = {{0, 3}, {0, 7}, {0, 9}};
  RTS_RESULT r = ERR_OK;
  // The result is an index, not a pointer: key 7 is in the second record, index 1.
  EXPECT_EQ(CMUtlBinarySearch_UI32(records, sizeof records, sizeof(Record), 4, 0, 7, &r), 1);
  EXPECT_EQ(CMUtlBinarySearch_UI32(records, sizeof records, sizeof(Record), 4, 0, 10, &r), -1);
  EXPECT_EQ(r, ERR_NO_OBJECT);
  // Offset 8 would put the key past the end of each 8-byte record, so the call is refused before
  // searching.
  EXPECT_EQ(CMUtlBinarySearch_UI32(records, sizeof records, sizeof(Record), 8, 0, 7, &r), -1);
  EXPECT_EQ(r, ERR_PARAMETER);
}

TEST(CMUtils, HashTableInsertsSearchesAndRemoves) {
  CMUtlHashTable table;
  ASSERT_EQ(CMUtlHashCreate(&table, 7, "Test"), ERR_OK);
  RTS_UI32 short_key = 42;
  std::string long_key = "a longer key";
  int a = 1, b = 2;
  // Keys are byte ranges of any length: a 4-byte integer and a 12-byte string go into the same
  // table.
  EXPECT_EQ(CMUtlHashInsert(&table, &short_key, sizeof short_key, 0, &a), ERR_OK);
  EXPECT_EQ(CMUtlHashInsert(&table, long_key.data(), RTS_UI32(long_key.size()), 1, &b), ERR_OK);
  // Equal key bytes are refused with ERR_DUPLICATE even when the value differs.
  EXPECT_EQ(CMUtlHashInsert(&table, &short_key, sizeof short_key, 0, &b), ERR_DUPLICATE);
  long_key[0] = 'X';  // the table keeps its own copy
  RTS_RESULT r = ERR_OK;
  // A different buffer with the same bytes finds the entry, so lookup compares content, and
  // ->value is the pointer given at insert.
  EXPECT_EQ(CMUtlHashSearch(&table, "a longer key", 12, &r)->value, &b);
  EXPECT_EQ(CMUtlHashSearch(&table, "missing", 7, &r), nullptr);
  EXPECT_EQ(r, ERR_NO_OBJECT);
  EXPECT_EQ(CMUtlHashRemove2(&table, &short_key, sizeof short_key), ERR_OK);
  // A second removal of the same key finds nothing.
  EXPECT_EQ(CMUtlHashRemove2(&table, &short_key, sizeof short_key), ERR_NO_OBJECT);
  EXPECT_EQ(CMUtlHashInsert(&table, nullptr, 3, 0, &a), ERR_PARAMETER);
  EXPECT_EQ(CMUtlHashDelete(&table), ERR_OK);
}

TEST(CMUtils, StringObjectKeepsShortTextInline) {
  CMString s;
  ASSERT_EQ(CMStringCreate(&s, "Test", "short"), ERR_OK);
  // Five characters are stored inside the object, and the flags report inline storage.
  EXPECT_EQ(s.flags, CMSTRING_INLINE | CMSTRING_CREATED);
  EXPECT_STREQ(CMStringText(&s), "short");
  CMStringDelete(&s, "Test");
  std::string text(40, 'x');
  ASSERT_EQ(CMStringCreate(&s, "Test", text.c_str()), ERR_OK);
  EXPECT_EQ(s.flags, CMSTRING_HEAP | CMSTRING_CREATED);
  // Forty characters go to the heap, with capacity set to exactly length plus terminator: 41.
  EXPECT_EQ(s.capacity, 41u);
  EXPECT_EQ(CMStringText(&s), text);
  EXPECT_EQ(CMStringExtend(&s, "Test", 100), ERR_OK);
  // Extending sets the capacity to exactly the requested 100.
  EXPECT_EQ(s.capacity, 100u);
  CMStringDelete(&s, "Test");
}

TEST(Checksum, StandardCheckValues) {
  const char* digits = "123456789";
  RTS_UI16 c16 = CRC16Finish(CRC16Update(CRC16Init(), digits, 9));
  EXPECT_EQ(c16, 0xE5CC);
  EXPECT_EQ(CRC16Finish(CRC16Update(CRC16Init(), "abc", 3)), 0x8CDA);
  // With no input, CRC16Finish returns 0x1D0F.
  EXPECT_EQ(CRC16Finish(CRC16Init()), 0x1D0F);
  // Splitting the digits 4 + 5 gives the same value, so the register value carries all state
  // between updates.
  EXPECT_EQ(CRC16Finish(CRC16Update(CRC16Update(CRC16Init(), digits, 4), digits + 4, 5)), 0xE5CC);
  // A message with its CRC appended high byte first leaves the register at zero.
  const RTS_UI8 message[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xE5, 0xCC};
  EXPECT_EQ(CRC16Update(CRC16Init(), message, sizeof message), 0);

  EXPECT_EQ(CRC32Finish2(CRC32Update2(CRC32Init(), digits, 9)), 0xCBF43926u);
  EXPECT_EQ(CRC32Finish2(CRC32Update2(CRC32Init(), "abc", 3)), 0x352441C2u);
  // Empty input yields 0 through CRC32Finish2.
  EXPECT_EQ(CRC32Finish2(CRC32Init()), 0u);
  EXPECT_EQ(CRC32Finish(CRC32Update(CRC32Init(), digits, 9)), 0xCBF43926u);
  EXPECT_EQ(CRC32Finish(CRC32Update(CRC32Update(CRC32Init(), digits, 4), digits + 4, 5)), 0xF22931C4u);
}

TEST(IecWrapper, WritesTheResultIntoTheRecordsLastField) {
  // The fields follow the argument order of CMUtlSafeStrCpy, with one extra field at the end for
  // the result.
  struct Record {
    char* dst;
    RTS_SIZE size;
    const char* src;
    RTS_RESULT result;
  };
  char dst[4];
  Record record{dst, sizeof dst, "abcdef", -1};
  // The wrapper takes the arguments from the record, calls the function, returns its result and
  // also stores it in the last field, which held -1 before.
  RTS_RESULT r = IecWrapper<&CMUtlSafeStrCpy>::call(&record);
  EXPECT_EQ(r, ERR_BUFFERSIZE);
  EXPECT_EQ(record.result, ERR_BUFFERSIZE);
  EXPECT_STREQ(dst, "abc");
}
}  // namespace
