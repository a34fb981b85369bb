// Configuration records: defaults, deep copies, parameter lookups, address texts, shared strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plc/handler/PlcConfig.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "runtime_fixture.h"

namespace {
// The value only points at s; the tests below check that copies of a description do not share such
// texts.
PlcParamValue text_value(const char* s) {
  PlcParamValue v{};
  v.ulType = PLC_PARAM_STRING;
  v.v.pszValue = const_cast<char*>(s);
  return v;
}
PlcParamValue int_value(RTS_UI32 n) {
  PlcParamValue v{};
  v.ulType = PLC_PARAM_INT;
  v.v.ulValue = n;
  return v;
}
PlcParamValue wide_value(const RTS_WCHAR* s) {
  PlcParamValue v{};
  v.ulType = PLC_PARAM_WSTRING;
  v.v.pwszValue = const_cast<RTS_WCHAR*>(s);
  return v;
}

// Owns one device description: the destructor clears it, and add returns the holder so parameters
// can be chained in order.
struct Desc {
  PlcDeviceDesc d{};
  ~Desc() { ClearDeviceDesc(&d); }
  Desc& add(const char* name, PlcParamValue v) {
    AddDeviceParam(&d, name, &v);
    return *this;
  }
};

TEST(PlcConfigRecord, DefaultsAreThoseOfTheRecord) {
  // A freshly constructed record already carries these defaults, with no name and no gateway
  // block.
  PlcConfig c;
  EXPECT_EQ(c.it, IT_ARTI);
  EXPECT_EQ(c.bActive, 1);
  EXPECT_EQ(c.bLogin, 1);
  EXPECT_EQ(c.bMotorola, 0);
  EXPECT_EQ(c.ulTimeout, 10000u);
  EXPECT_EQ(c.ulNumTries, 3u);
  EXPECT_EQ(c.ulReconnectTime, 20000u);
  EXPECT_EQ(c.ulLogFilter, 15u);
  EXPECT_EQ(c.pszName, nullptr);
  EXPECT_EQ(c.gwc, nullptr);
  PlcGatewayConfig g;
  EXPECT_EQ(g.ulPort, 1210u);
}

TEST(PlcConfigRecord, CopiesAreDeepAndEmptyTextsBecomeNull) {
  PlcConfig src;
  src.ulId = 7;
  src.it = IT_ARTI3;
  src.bMotorola = 1;
  src.ulLogFilter = 0x240;
  // Non-ASCII bytes and markup characters must survive the copy unchanged.
  src.pszName = PlcStrDup("Zähler <&>\"'");
  // A one-byte empty text on the source comes out as null on the copy.
  src.pszProjectName = new char[1]{0};  // an empty text
  src.pszHwType = PlcStrDup(std::string(10000, 'h').c_str());
  src.gwc = new PlcGatewayConfig;
  src.gwc->pszAddress = PlcStrDup("127.0.0.1");
  src.gwc->ulPort = 1217;
  PlcConfig dst;
  // A text already on the destination does not survive when the source field is null: the copy
  // leaves that field null.
  dst.pszDllDirectory = PlcStrDup("stale");
  ASSERT_EQ(CopyPlcConfig(&dst, &src), 1);
  EXPECT_EQ(dst.ulId, 7u);
  EXPECT_EQ(dst.it, IT_ARTI3);
  EXPECT_EQ(dst.bMotorola, 1);
  EXPECT_EQ(dst.ulLogFilter, 0x240u);
  ASSERT_NE(dst.pszName, nullptr);
  EXPECT_NE(dst.pszName, src.pszName);
  EXPECT_STREQ(dst.pszName, "Zähler <&>\"'");
  EXPECT_EQ(dst.pszProjectName, nullptr);
  EXPECT_EQ(dst.pszDllDirectory, nullptr);
  EXPECT_EQ(std::strlen(dst.pszHwType), 10000u);
  ASSERT_NE(dst.gwc, nullptr);
  EXPECT_NE(dst.gwc, src.gwc);
  EXPECT_STREQ(dst.gwc->pszAddress, "127.0.0.1");
  EXPECT_EQ(dst.gwc->ulPort, 1217u);
  EXPECT_EQ(CopyPlcConfig(nullptr, &src), 0);
  EXPECT_EQ(CopyPlcConfig(&dst, nullptr), 0);
  // Copying a record onto itself answers 1 and leaves its texts readable.
  EXPECT_EQ(CopyPlcConfig(&dst, &dst), 1);  // a copy onto itself keeps the texts
  EXPECT_STREQ(dst.pszName, "Zähler <&>\"'");
  // Clearing frees the texts and the gateway block and nulls their pointers, but leaves numeric
  // fields such as ulId as they were.
  ClearPlcConfig(&dst);
  EXPECT_EQ(dst.pszName, nullptr);
  EXPECT_EQ(dst.gwc, nullptr);
  EXPECT_EQ(dst.ulId, 7u);  // numbers stay
  EXPECT_EQ(ClearPlcConfig(nullptr), 0);
}

TEST(PlcDeviceRecord, DescriptionCopiesEveryParameterDeeply) {
  static const RTS_WCHAR wide[] = u"Knoten";
  Desc src;
  src.d.pszName = PlcStrDup("dev");
  src.add("Address", text_value("0001.00A5")).add("Port", int_value(1740)).add("DeviceName", wide_value(wide));
  PlcParamValue big{};
  big.ulType = PLC_PARAM_INT64;
  big.v.ullValue = 0x1122334455667788ull;
  src.add("Big", big);
  Desc dst;
  // All four parameters come across in order, each text in its own allocation and the 64-bit
  // number whole.
  ASSERT_EQ(CopyDeviceDesc(&dst.d, &src.d), 1);
  ASSERT_EQ(dst.d.ulNumParams, 4u);
  EXPECT_STREQ(dst.d.pszName, "dev");
  EXPECT_NE(dst.d.pParams[0].pValue->v.pszValue, src.d.pParams[0].pValue->v.pszValue);
  EXPECT_STREQ(dst.d.pParams[0].pValue->v.pszValue, "0001.00A5");
  EXPECT_EQ(dst.d.pParams[3].pValue->v.ullValue, 0x1122334455667788ull);
  // Clearing the source before reading the copy shows that the copy holds its own texts.
  ClearDeviceDesc(&src.d);  // the copy must not depend on the source
  RTS_WCHAR out[16];
  EXPECT_EQ(GetDeviceParamWString("DeviceName", nullptr, out, 16, &dst.d), 1);
  EXPECT_EQ(std::u16string(out), u"Knoten");
  EXPECT_EQ(GetDeviceParamInt("Port", 0, &dst.d), 1740);
}

TEST(PlcDeviceRecord, IntegerLookupReadsNumbersAndTextsWithPrefixes) {
  static const RTS_WCHAR wide[] = u"16#FF";
  Desc d;
  // Each case traces one rule of the integer lookup: 16#FF is 255, 2#101 is 5, 8#17 is 15, -3
  // keeps its sign, 12abc stops at the first non-digit and gives 12, a wide text is not read and
  // gives the fallback -7, the first of two Dup entries wins, and names match with case, so hex
  // falls back.
  d.add("Hex", text_value("16#FF")).add("Bin", text_value("2#101")).add("Oct", text_value("8#17"))
      .add("Neg", text_value("-3")).add("Stop", text_value("12abc")).add("Int", int_value(42))
      .add("Wide", wide_value(wide)).add("Dup", int_value(1)).add("Dup", int_value(2));
  struct Case {
    const char* name;
    RTS_I32 expect;
  } cases[] = {{"Hex", 255}, {"Bin", 5}, {"Oct", 15},  {"Neg", -3},     {"Stop", 12},
               {"Int", 42},  {"Wide", -7}, {"Dup", 1}, {"Missing", -7}, {"hex", -7}};
  for (const Case& c : cases) EXPECT_EQ(GetDeviceParamInt(c.name, -7, &d.d), c.expect) << c.name;
  // A null name or a null description also answers the fallback.
  EXPECT_EQ(GetDeviceParamInt(nullptr, -7, &d.d), -7);
  EXPECT_EQ(GetDeviceParamInt("Hex", -7, nullptr), -7);
}

// Each text under, at and over its buffer: used whole, or refused with an empty buffer and the
// not-found answer — never handed out cut.
TEST(PlcDeviceRecord, StringLookupGivesTheWholeTextOrRefusesIt) {
  static const RTS_WCHAR wide[] = u"wide text";
  Desc d;
  // 4000000000 written as text takes ten characters, so its buffer must hold eleven.
  d.add("Text", text_value("abcdefgh")).add("Int", int_value(4000000000u)).add("Wide", wide_value(wide));
  // A buffer of size n holds n-1 characters and the terminator: abcdefgh needs 9, wide text needs
  // 10, the number 11; a fallback is copied by the same rule but always answers 0.
  struct Row {
    const char* what;
    const char* name;
    const char* fallback;
    RTS_UI32 size;
    RTS_I32 result;
    const char* text;
  } rows[] = {
      {"a text under its buffer", "Text", "def", 10, 1, "abcdefgh"},
      {"a text at its buffer", "Text", "def", 9, 1, "abcdefgh"},
      {"a text over its buffer", "Text", "def", 8, 0, ""},
      {"a number at its buffer", "Int", "", 11, 1, "4000000000"},
      {"a number over its buffer", "Int", "", 10, 0, ""},
      {"a wide text at its buffer", "Wide", "", 10, 1, "wide text"},
      {"a wide text over its buffer", "Wide", "", 9, 0, ""},
      {"a default at its buffer", "Missing", "default", 8, 0, "default"},
      {"a default over its buffer", "Missing", "default", 7, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Four extra x characters behind the declared size are a guard that must still be intact after
    // the call.
    std::string buffer(r.size + 4, 'x');
    EXPECT_EQ(GetDeviceParamString(r.name, r.fallback, buffer.data(), r.size, &d.d), r.result);
    EXPECT_STREQ(buffer.c_str(), r.text);
    EXPECT_EQ(buffer.substr(r.size), "xxxx");  // nothing written past the buffer

    std::u16string w(r.size + 4, u'x');
    // The fallback is widened byte by byte, which is enough for the ASCII texts in these rows.
    std::u16string fallback(r.fallback, r.fallback + std::strlen(r.fallback));
    EXPECT_EQ(GetDeviceParamWString(r.name, fallback.c_str(), w.data(), r.size, &d.d), r.result);
    EXPECT_EQ(std::u16string(w.c_str()), std::u16string(r.text, r.text + std::strlen(r.text)));
    EXPECT_EQ(w.substr(r.size), u"xxxx");
  }
  std::string num(4, 'x');
  // A zero size writes nothing at all, not even a terminator, and answers 0.
  EXPECT_EQ(GetDeviceParamString("Text", "", num.data(), 0, &d.d), 0);
  EXPECT_EQ(num, "xxxx");
}

// The text lookup has no limit: a path of any length comes back whole.
TEST(PlcDeviceRecord, TextLookupGivesAnyLengthWhole) {
  // A path over five thousand characters, far beyond any fixed buffer used above.
  const std::string path = "/" + std::string(5000, 'p') + "/plant.sdb";
  static const RTS_WCHAR wide[] = u"w\u20ACx";
  Desc d;
  d.add("SymbolFile", text_value(path.c_str())).add("Int", int_value(7)).add("Wide", wide_value(wide));
  std::string value = "old";
  // The lookup replaces the old content of value rather than appending, and a number comes back as
  // decimal text.
  EXPECT_EQ(GetDeviceParamText("SymbolFile", "", &value, &d.d), 1);
  EXPECT_EQ(value, path);
  EXPECT_EQ(GetDeviceParamText("Int", "", &value, &d.d), 1);
  EXPECT_EQ(value, "7");
  EXPECT_EQ(GetDeviceParamText("Wide", "", &value, &d.d), 1);
  EXPECT_EQ(value, "w\x80x");
  // A missing name answers 0 and leaves the fallback in value; a null fallback leaves it empty.
  EXPECT_EQ(GetDeviceParamText("Missing", path.c_str(), &value, &d.d), 0);
  EXPECT_EQ(value, path);
  EXPECT_EQ(GetDeviceParamText("Missing", nullptr, &value, &d.d), 0);
  EXPECT_EQ(value, "");
}

// A refused text leaves a line that names the parameter and not its value (it may be a password).
TEST(PlcDeviceRecord, ARefusedTextIsLoggedByItsName) {
  RuntimeFolder folder;
  // An empty ini is enough for CMInit2 to start the runtime whose log the checks below read;
  // CMExit stops it again.
  folder.write("ZEVIzuduzu.ini", "");
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  Desc d;
  d.add("Password", text_value("secret-word"));
  char buffer[8];
  EXPECT_EQ(GetDeviceParamString("Password", "", buffer, sizeof buffer, &d.d), 0);
  // Eleven characters cannot fit an eight-byte buffer, which holds seven plus the terminator, and
  // the line gives only the parameter name and those two counts.
  EXPECT_TRUE(logged("Device parameter Password: value of 11 characters does not fit in 7, not used"));
  // No logged line may contain any part of the value.
  for (const std::string& line : log_texts()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  CMExit();
}

TEST(PlcDeviceRecord, RemovingANameRemovesEveryDuplicateAndKeepsTheOrder) {
  Desc d;
  d.add("A", int_value(1)).add("Dup", int_value(2)).add("B", int_value(3)).add("Dup", int_value(4));
  // Both Dup entries go in one call, and the remaining A and B keep their order.
  RemoveDeviceParam("Dup", &d.d);
  ASSERT_EQ(d.d.ulNumParams, 2u);
  EXPECT_STREQ(d.d.pParams[0].pszName, "A");
  EXPECT_STREQ(d.d.pParams[1].pszName, "B");
  // Removal matches names with case, so dup leaves the list unchanged.
  RemoveDeviceParam("dup", &d.d);  // exact names only
  EXPECT_EQ(d.d.ulNumParams, 2u);
  RemoveDeviceParam("A", &d.d);
  RemoveDeviceParam("B", &d.d);
  // Removing the last entry also frees the array, leaving a null pointer.
  EXPECT_EQ(d.d.ulNumParams, 0u);
  EXPECT_EQ(d.d.pParams, nullptr);
}

TEST(PlcAddressText, ParseTable) {
  // ParseAddressText returns the number of 16-bit words and writes each word high byte first, so
  // 0001.00a5 gives 0x0001 and 0x00A5, bytes 00 01 00 A5; spaces, dots and colons separate words,
  // and a failure returns 0 with -1 in the rows holding G or /, and -402 for five digits in one
  // word, an empty group, an empty text, or three words with max 2.
  struct Case {
    const char* text;
    RTS_I32 max;
    RTS_I32 words, result;
    std::vector<RTS_UI8> bytes;
  } cases[] = {
      {"0001.00a5", 16, 2, 0, {0x00, 0x01, 0x00, 0xA5}},
      {" 1 : A5 ", 16, 2, 0, {0x00, 0x01, 0x00, 0xA5}},
      {"FFFF", 16, 1, 0, {0xFF, 0xFF}},
      {"12345", 16, 0, -402, {}},
      {"00:1G", 16, 0, -1, {}},
      {"1..2", 16, 0, -402, {}},
      {"", 16, 0, -402, {}},
      {"1.2.3", 2, 0, -402, {}},
      {"1/2", 16, 0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RTS_UI8 words[32] = {};
    // 99 is a value no row expects, so each call is seen to write result.
    RTS_I32 result = 99;
    EXPECT_EQ(ParseAddressText(c.text, c.max, words, &result), c.words);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::vector<RTS_UI8>(words, words + c.bytes.size()), c.bytes);
    // A null output buffer still counts the words and sets the same result.
    EXPECT_EQ(ParseAddressText(c.text, c.max, nullptr, &result), c.words);  // counting only
  }
}

TEST(PlcAddressText, FormatWritesUpperCaseWordsAndRefusesSmallBuffers) {
  const RTS_UI8 words[] = {0x00, 0x01, 0x00, 0xA5};
  char text[11];
  // The 11-byte buffer takes the text with upper-case digits; a 10-byte buffer, zero words or a
  // null word array answer 0.
  ASSERT_EQ(FormatAddressText(words, 2, text, sizeof text), 1);
  EXPECT_STREQ(text, "0001.00A5");
  EXPECT_EQ(FormatAddressText(words, 2, text, 10), 0);
  EXPECT_EQ(FormatAddressText(words, 0, text, sizeof text), 0);
  EXPECT_EQ(FormatAddressText(nullptr, 1, text, sizeof text), 0);
  RTS_I32 r = 0;
  RTS_UI8 back[4];
  // Parsing the formatted text gives back the same two words and bytes.
  EXPECT_EQ(ParseAddressText(text, 16, back, &r), 2);
  EXPECT_EQ(std::memcmp(back, words, 4), 0);
}

TEST(PlcStrings, CaseInsensitiveComparisons) {
  // PlcStrICmp answers only -1, 0 or 1, while PlcStrNICmp answers the difference of the first
  // unequal folded characters: ABCD against abc with n 4 meets d against the terminator and gives
  // 'd', abd against ABC gives d minus c, 1, and a limit past both ends stops at the terminator.
  struct Case {
    const char *a, *b;
    RTS_UI32 n;
    RTS_I32 icmp, nicmp;
  } cases[] = {
      {"abc", "ABCD", 3, -1, 0},  {"ABCD", "abc", 4, 1, 'd'},  {"abc", "ABC", 5, 0, 0},
      {"abd", "ABC", 3, 1, 1},    {"", "", 1, 0, 0},           {nullptr, "a", 1, -1, -1},
      {"a", nullptr, 1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(PlcStrICmp(c.a, c.b), c.icmp);
    EXPECT_EQ(PlcStrNICmp(c.a, c.b, c.n), c.nicmp);
  }
}

TEST(PlcStrings, SplitPathTable) {
  struct Case {
    const char* path;
    const char *drive, *dir, *name, *ext;
  } cases[] = {
      {"c:\\dir\\file.txt", "c:", "\\dir\\", "file.txt", ".txt"},
      {"./fenlow/configs/gateway.conf", "", "./fenlow/configs/", "gateway.conf", "./fenlow/configs/gateway.conf"},
      {"name", "", "", "name", "-"},
      {"a/b/", "", "a/b/", "", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Every output starts as -, so a part the split does not write still reads -, as the extension
    // of a name without a dot does.
    char drive[64] = "-", dir[64] = "-", name[64] = "-", ext[64] = "-";
    SplitPath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
  }
  char untouched[4] = "-";
  // An empty path writes nothing to the drive buffer and accepts null for the parts it is not
  // given.
  SplitPath("", untouched, nullptr, nullptr, nullptr);
  EXPECT_STREQ(untouched, "-");
}
}  // namespace
