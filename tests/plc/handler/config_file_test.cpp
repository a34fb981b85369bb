// The configuration file: the INI reader's edges, the handler's records read from a file or a
// buffer, and the records the ready-made connects build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "handler_fixture.h"
#include "plc/handler/EasyZEVIzuduzu.h"
#include "plc/handler/PlcIni.h"

namespace {

// One lookup in one INI text: found is the expected return (1 for a key, 0 for the default). A
// null value means the test checks a length of 509 instead.
struct ReaderCase {
  const char* what;
  std::string text;
  const char* section;
  const char* key;
  int found;
  const char* value;
};

// 600 characters, longer than the reader takes as one line.
const std::string long_line(600, 'x');

// Traced rules: lines end at LF, CR or CRLF, and the last line needs no end. A key must start its
// line and be followed directly by '='. Keys compare exactly, so "PLC10" never matches "PLC1". The
// value runs untrimmed to the line end. The first equal key wins. A section opens at the first
// "[S]" anywhere in a line and ends at any later line holding '['. A second "[S]" never reopens
// it.
const ReaderCase reader_cases[] = {
    {"plain key", "[S]\nk=v\n", "S", "k", 1, "v"},
    {"last line without end", "[S]\nk=v", "S", "k", 1, "v"},
    {"CR ends lines", "[S]\rk=v\rz=1", "S", "k", 1, "v"},
    {"CR LF ends lines", "[S]\r\nk=v\r\n", "S", "k", 1, "v"},
    {"mixed ends", "[S]\r\n\r\nx=1\rk=v\n", "S", "k", 1, "v"},
    {"value kept untrimmed", "[S]\nk= a b \n", "S", "k", 1, " a b "},
    {"empty value is found", "[S]\nk=\n", "S", "k", 1, ""},
    {"value up to the line end, with '='", "[S]\nk=a=b\n", "S", "k", 1, "a=b"},
    {"blanks around '='", "[S]\nk = v\n", "S", "k", 0, "def"},
    {"blank before the key", "[S]\n k=v\n", "S", "k", 0, "def"},
    {"keys are case-sensitive", "[S]\nK=v\n", "S", "k", 0, "def"},
    {"longer key is another key", "[S]\nPLC10=a\nPLC1=b\n", "S", "PLC1", 1, "b"},
    {"first of repeated keys wins", "[S]\nk=1\nk=2\n", "S", "k", 1, "1"},
    {"comment line", "[S]\n;k=1\nk=2\n", "S", "k", 1, "2"},
    {"key before its section", "k=1\n[S]\n", "S", "k", 0, "def"},
    {"key of another section", "[T]\nk=1\n[S]\nj=2\n", "S", "k", 0, "def"},
    {"missing section", "[T]\nk=1\n", "S", "k", 0, "def"},
    {"header found inside a line", "junk [S] junk\nk=v\n", "S", "k", 1, "v"},
    {"a value with brackets ends the section", "[S]\na=[x]\nk=v\n", "S", "k", 0, "def"},
    {"only the first header counts", "[S]\n[T]\n[S]\nk=v\n", "S", "k", 0, "def"},
    {"section names are exact", "[Server2]\nk=v\n", "Server", "k", 0, "def"},
    {"a too long line is skipped whole", "[S]\nk=" + long_line + "\nk=short\n", "S", "k", 1, "short"},
    {"a too long line cannot open a section", "[S]" + long_line + "\nk=v\n", "S", "k", 0, "def"},
    {"a line of 511 characters is read", "[S]\nk=" + std::string(509, 'y') + "\n", "S", "k", 1, nullptr},
    {"empty text", "", "S", "k", 0, "def"},
    {"NUL bytes are ordinary bytes", std::string("[S]\nk=a\0b\n", 10), "S", "k", 1, "a"},
};

// Every call rewrites the same cfg.ini, so each case reads only its own text.
class IniFile : public ::testing::Test {
 protected:
  RuntimeFolder folder;
  std::string file(const std::string& text) {
    folder.write("cfg.ini", text);
    return "cfg.ini";
  }
};

TEST_F(IniFile, ReaderEdgesGiveTheSameFromFileAndBuffer) {
  for (const ReaderCase& c : reader_cases) {
    SCOPED_TRACE(c.what);
    char fromFile[1024], fromBuffer[1024];
    std::string name = file(c.text);
    int f = IniGetString(c.section, c.key, "def", fromFile, sizeof fromFile, name.c_str());
    int b = IniGetString(c.section, c.key, "def", fromBuffer, sizeof fromBuffer,
                         IniSource::Memory(c.text.data(), c.text.size()));
    EXPECT_EQ(f, c.found);
    EXPECT_EQ(b, c.found);
    EXPECT_STREQ(fromFile, fromBuffer);
    if (c.value) EXPECT_STREQ(fromFile, c.value);
    else EXPECT_EQ(std::strlen(fromFile), 509u);
  }
}

TEST_F(IniFile, CopiesAreCutToTheBufferAndNullArgumentsWriteNothing) {
  std::string name = file("[S]\nk=abcdef\n");
  char small[4] = {'#', '#', '#', '#'};
  // A buffer of 4 holds 3 characters and the terminator: "abcdef" becomes "abc", and the default
  // "default" becomes "def".
  EXPECT_EQ(IniGetString("S", "k", "", small, 4, name.c_str()), 1);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(IniGetString("S", "none", "default", small, 4, name.c_str()), 0);
  EXPECT_STREQ(small, "def");
  char untouched[2] = {'#', '#'};
  // A zero size, a null section or a null file returns 0 and leaves the buffer untouched. A
  // missing file still copies the default.
  EXPECT_EQ(IniGetString("S", "k", "", untouched, 0, name.c_str()), 0);
  EXPECT_EQ(IniGetString(nullptr, "k", "", untouched, 2, name.c_str()), 0);
  EXPECT_EQ(IniGetString("S", "k", "", untouched, 2, static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(untouched[0], '#');
  EXPECT_EQ(IniGetString("S", "k", "d", untouched, 2, "no-such-file.ini"), 0);
  EXPECT_STREQ(untouched, "d");
}

// 16#, 8# and 2# choose the base: 16#7D0 = 7 * 256 + 13 * 16 = 2000. "2.5" read as an integer
// gives 2. "abc" gives 0, not the default 7, because the key exists. 16#FFFFFFFF is -1 as RTS_I32
// but 4294967295.0 as double.
TEST_F(IniFile, NumbersTakeTheirPrefixes) {
  const struct {
    const char* value;
    RTS_I32 integer;
    double floating;
  } cases[] = {
      {"16#7D0", 2000, 2000.0}, {"8#17", 15, 15.0},      {"2#101", 5, 5.0},  {"-12", -12, -12.0},
      {"2.5", 2, 2.5},          {"abc", 0, 0.0},         {"16#FFFFFFFF", -1, 4294967295.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string name = file(std::string("[S]\nk=") + c.value + "\n");
    EXPECT_EQ(IniGetInt("S", "k", 7, name.c_str()), c.integer);
    EXPECT_DOUBLE_EQ(IniGetFloat("S", "k", 7.0, name.c_str()), c.floating);
  }
  std::string name = file("[S]\n");
  // Only an absent key yields the caller's default.
  EXPECT_EQ(IniGetInt("S", "k", -42, name.c_str()), -42);
  EXPECT_DOUBLE_EQ(IniGetFloat("S", "k", 1.25, name.c_str()), 1.25);
}

// "\hh" is one hex byte, and each byte pair forms a UTF-16 unit with the low byte first: "\41\04"
// gives 0x0441. The quote marks in the second row are dropped. "\zz" is no hex byte, so '\' and
// 'z' form one unit and the odd 'z' left at the end is dropped. The size counts characters
// including the terminator.
TEST_F(IniFile, WideValuesAreLittleEndianBytesAndStayInTheBuffer) {
  const struct {
    const char* value;
    RTS_UI32 size;
    std::u16string expected;
  } cases[] = {
      {"A\\00B\\00", 16, u"AB"},
      {"\"A\\00\"B\\00", 16, u"AB"},
      {"\\41\\04", 16, u"\u0441"},
      {"A\\00B\\00C\\00D\\00", 3, u"AB"},  // cut at whole characters: the zero still fits
      {"A\\00B", 16, u"A"},                // an odd byte at the end is dropped
      {"\\zz", 16, std::u16string(1, u'\\' | (u'z' << 8))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string name = file(std::string("[S]\nk=") + c.value + "\n");
    std::vector<RTS_WCHAR> buffer(c.size + 1, u'#');
    EXPECT_EQ(IniGetWString("S", "k", u"def", buffer.data(), c.size, name.c_str()), 1);
    EXPECT_EQ(std::u16string(buffer.data()), c.expected);
    // The element at index size must keep its '#', proving nothing is written past the size.
    EXPECT_EQ(buffer[c.size], u'#');
  }
  RTS_WCHAR buffer[3];
  EXPECT_EQ(IniGetWString("S", "none", u"default", buffer, 3, file("[S]\n").c_str()), 0);
  // The default u"default" is cut to "de" plus the terminator in 3 characters.
  EXPECT_EQ(std::u16string(buffer), u"de");
}

// A handler whose Connect only records its arguments.
class RecordingHandler : public CEasyZEVIzuduzu {
 public:
  using CEasyZEVIzuduzu::CEasyZEVIzuduzu;
  // Counts calls and stores the arguments without connecting, so a test can check what a
  // ready-made connect passes on.
  ZEVIzuduzuResult Connect(RTS_UI32 timeout, CZEVIzuduzuCallback* callback, RTS_I32 loadSymbols) override {
    ++connects;
    lastTimeout = timeout;
    lastCallback = callback;
    lastLoad = loadSymbols;
    return 0;
  }
  PlcConfig& config() { return *m_p->config; }
  PlcDeviceDesc& desc() { return *m_p->desc; }
  ZEVIzuduzuState state() { return m_p->state.load(); }
  RTS_UI32 instance() { return m_p->instance; }
  int connects = 0;
  RTS_UI32 lastTimeout = 0;
  CZEVIzuduzuCallback* lastCallback = nullptr;
  RTS_I32 lastLoad = -1;
};

std::string param_text(const PlcDeviceParam& p) {
  // Each parameter is rendered as "name:type=value", with the type as its number. Wide texts are
  // narrowed unit by unit and marked "(w)".
  std::string s = std::string(p.pszName ? p.pszName : "(null)") + ":" + std::to_string(p.pValue->ulType) + "=";
  switch (p.pValue->ulType) {
    case PLC_PARAM_STRING:
      return s + (p.pValue->v.pszValue ? p.pValue->v.pszValue : "(null)");
    case PLC_PARAM_WSTRING: {
      for (const RTS_WCHAR* w = p.pValue->v.pwszValue; w && *w; ++w) s += static_cast<char>(*w);
      return s + "(w)";
    }
    default:
      return s + std::to_string(p.pValue->v.ulValue);
  }
}

std::string desc_text(RecordingHandler& h) {
  const PlcDeviceDesc& d = h.desc();
  std::string out = " device=" + std::string(d.pszName ? d.pszName : "(null)");
  // Parameters are appended in stored order, so expected texts also check their order.
  for (RTS_UI32 i = 0; i < d.ulNumParams; ++i) out += " " + param_text(d.pParams[i]);
  return out;
}

// The records as one comparable text.
std::string records(RecordingHandler& h) {
  // All configuration fields are gathered into one space-separated line, so a case only needs to
  // search for substrings. A null text prints "(null)".
  const PlcConfig& c = h.config();
  auto str = [](const char* s) { return std::string(s ? s : "(null)"); };
  std::string out = "id=" + std::to_string(c.ulId) + " name=" + str(c.pszName) + " it=" + std::to_string(c.it) +
                    " active=" + std::to_string(c.bActive) + " motorola=" + std::to_string(c.bMotorola) +
                    " login=" + std::to_string(c.bLogin) + " log=" + std::to_string(c.bLogToFile) +
                    " filter=" + std::to_string(c.ulLogFilter) + " precheck=" + std::to_string(c.bPreCheckIdentity) +
                    " timeout=" + std::to_string(c.ulTimeout) + " tries=" + std::to_string(c.ulNumTries) +
                    " wait=" + std::to_string(c.ulWaitTime) + " reconnect=" + std::to_string(c.ulReconnectTime) +
                    " hw=" + str(c.pszHwType) + "/" + std::to_string(c.ulHwVersion) +
                    " buffer=" + std::to_string(c.ulBufferSize) + " project=" + str(c.pszProjectName) +
                    " dll=" + str(c.pszDllDirectory);
  // The gateway record is optional; "gw=none" stands for its absence.
  if (c.gwc)
    out += " gw=" + str(c.gwc->pszDeviceName) + "," + str(c.gwc->pszAddress) + "," + std::to_string(c.gwc->ulPort) +
           "," + str(c.gwc->pszPassword);
  else
    out += " gw=none";
  return out + " instance=" + str(h.desc().pszInstance) + desc_text(h);
}

std::string contains_all(const std::string& text, std::initializer_list<const char*> parts) {
  for (const char* p : parts)
    if (text.find(p) == std::string::npos) return std::string("missing \"") + p + "\" in " + text;
  return "";
}

class ConfigFile : public ::testing::Test {
 protected:
  HandlerRuntime runtime;
  RecordingHandler handler{RTS_INVALID_HANDLE};
  // The [Server] text defaults to PLC0 naming Line1, and the given body follows as [PLC:Line1].
  ZEVIzuduzuResult read(const std::string& plcSection, const std::string& server = "[Server]\nPLC0=Line1\n") {
    std::string text = server + "[PLC:Line1]\n" + plcSection;
    runtime.folder.write("plc.ini", text);
    return handler.ReadConfigFromIni("plc.ini");
  }
};

// The traced rows show several rules. "interfacetype" names are case-sensitive ("arti3" gives 0).
// reconnecttime is multiplied by 1000 (5 gives 5000), while timeout is taken as is. waittime -1
// stays -1 (4294967295 unsigned). A gateway record exists only once a gateway key appears, and its
// port defaults to 1217 under GATEWAY3 and 1210 under GATEWAY. A parameter without a value is
// dropped, and one without a name is skipped without stopping the later ones. "project=[x]" ends
// the section, so tries keeps its default 3.
TEST_F(ConfigFile, KeysOfTheFileBecomeTheRecords) {
  const struct {
    const char* what;
    const char* section;
    std::initializer_list<const char*> expected;
    std::initializer_list<const char*> absent;
  } cases[] = {
      {"interface type and reconnect time", "interfacetype=ARTI3\nreconnecttime=5\n",
       {"name=Line1", "it=7", "reconnect=5000"}, {}},
      {"blanks around '=' leave the default", "timeout = 2000\n", {"timeout=10000"}, {}},
      {"prefixed numbers and nologin", "interfacetype=ARTI\ntimeout=16#7D0\nnologin=1\n",
       {"timeout=2000", "login=0", "it=2"}, {}},
      {"unknown interface type", "interfacetype=arti3\n", {"it=0"}, {}},
      {"-1 seconds stays -1", "waittime=-1\nreconnecttime=2\n", {"wait=4294967295", "reconnect=2000"}, {}},
      {"hardware version names the type", "max4version=3\n", {"hw=ElauMaX4/3"}, {}},
      {"strings, flags and logging",
       "project=p.prj\ndlldirectory=/d\nactive=0\nmotorola=1\nprecheckidentity=1\nbuffersize=8#20\ntries=4\n"
       "logfilter=16#FF\nlogevents=1\ndevice=Dev\ninstance=Inst\n",
       {"project=p.prj", "dll=/d", "active=0", "motorola=1", "precheck=1", "buffer=16", "tries=4", "filter=255",
        "log=1", "device=Dev", "instance=Inst"},
       {}},
      {"an empty string key leaves the field null", "project=\n", {"project=(null)"}, {}},
      {"no gateway key, no gateway record", "interfacetype=GATEWAY3\n", {"gw=none"}, {}},
      {"only the gateway address", "interfacetype=GATEWAY3\ngatewayaddress=10.0.0.1\n",
       {"gw=(null),10.0.0.1,1217,(null)"}, {}},
      {"the V2 gateway's own port", "interfacetype=GATEWAY\ngatewayaddress=10.0.0.1\n",
       {"gw=(null),10.0.0.1,1210,(null)"}, {}},
      {"all gateway keys", "gateway=Tcp/Ip\ngatewaypassword=pw\ngatewayaddress=gw\ngatewayport=99\n",
       {"gw=Tcp/Ip,gw,99,pw"}, {}},
      {"a parameter without value is dropped",
       "parameters=2\nparameter0=A\nvalue0=1\nparameter1=B\n", {"A:4=1"}, {"B:"}},
      {"a missing parameter name is skipped", "parameters=2\nvalue0=x\nparameter1=B\nvalue1=2\n", {"B:4=2"}, {"x"}},
      {"DeviceName is UTF-16", "parameters=1\nparameter0=DeviceName\nvalue0=A\\00B\\00\n", {"DeviceName:5=AB(w)"}, {}},
      {"a value with brackets ends the section", "timeout=3000\nproject=[x]\ntries=9\n",
       {"timeout=3000", "tries=3"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(read(c.section), 0);
    std::string r = records(handler);
    EXPECT_EQ(contains_all(r, c.expected), "");
    for (const char* a : c.absent) EXPECT_EQ(r.find(a), std::string::npos) << r;
  }
}

TEST_F(ConfigFile, MissingEntryInvalidatesTheConfiguration) {
  // With only PLC1 listed, the PLC0 entry this handler reads is missing, and the reading fails
  // with -1.
  EXPECT_EQ(read("timeout=3000\n", "[Server]\nPLC1=Line1\n"), -1);
  EXPECT_EQ(handler.state(), STATE_CONFIG_INVALID);
  EXPECT_EQ(handler.ReadConfigFromIni("no-such-file.ini"), -1);
  // The qualified call skips the recording override and reaches the base Connect, which refuses
  // for lack of configuration.
  EXPECT_EQ(handler.CZEVIzuduzu::Connect(1000, nullptr, 0), RESULT_NO_CONFIGURATION);
  // A later reading succeeds, yet only a disconnect moves the state on.
  EXPECT_EQ(read("timeout=3000\n"), 0);
  EXPECT_EQ(handler.state(), STATE_CONFIG_INVALID);
}

TEST_F(ConfigFile, BufferAndFileGiveTheSameRecordsAndNoFileIsWritten) {
  const std::string text =
      "[Server]\r\nPLCs=1\r\nPLC0=Line1\r\n[PLC:Line1]\r\ninterfacetype=GATEWAY3\r\ntimeout=16#7D0\r\n"
      "gatewayaddress=gw\r\nparameters=2\r\nparameter0=DeviceName\r\nvalue0=X\\00\r\nparameter1=P\r\nvalue1=v";
  runtime.folder.write("plc.ini", text);
  ASSERT_EQ(handler.ReadConfigFromIni("plc.ini"), 0);
  std::string fromFile = records(handler);
  // The file is deleted before the buffer reading, and the directory listing is compared before
  // and after, so the buffer path can neither use nor leave a file.
  std::filesystem::remove(runtime.folder.path() / "plc.ini");
  RecordingHandler other(RTS_INVALID_HANDLE);
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(runtime.folder.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  ASSERT_EQ(other.ReadConfigFromBuffer(text.data(), static_cast<RTS_UI32>(text.size())), 0);
  EXPECT_EQ(records(other), fromFile);
  EXPECT_EQ(listing(), before);
  // A null buffer fails with -1 whatever size is given.
  EXPECT_EQ(other.ReadConfigFromBuffer(nullptr, 10), -1);
}

// The set configuration carries ConfigIsOverloadable = 1. The file then changes only some fields
// (tries, gateway address) while timeout 4000 and it 7 stay. The file's "Both" replaces the own
// one, and the own "Mine" follows it. The flag parameter itself is not kept.
TEST_F(ConfigFile, OverloadableConfigurationKeepsItsOwnParametersAfterTheFile) {
  PlcConfig config;
  config.it = IT_ARTI3;
  config.ulTimeout = 4000;
  PlcDeviceDesc desc{};
  PlcParamValue one{PLC_PARAM_INT, {}}, text{PLC_PARAM_STRING, {}};
  one.v.ulValue = 1;
  text.v.pszValue = const_cast<char*>("old");
  AddDeviceParam(&desc, "ConfigIsOverloadable", &one);
  AddDeviceParam(&desc, "Mine", &text);
  AddDeviceParam(&desc, "Both", &text);
  ASSERT_EQ(handler.SetConfig(&config, &desc), 0);
  // The description is cleared right after SetConfig, yet "old" still shows later, so the handler
  // holds its own copy.
  ClearDeviceDesc(&desc);
  ASSERT_EQ(read("tries=5\ngatewayaddress=gw\nparameters=1\nparameter0=Both\nvalue0=new\n"), 0);
  std::string r = records(handler);
  EXPECT_EQ(contains_all(r, {"timeout=4000", "tries=5", "it=7", "gw=(null),gw,1210,(null)", "Both:4=new Mine:4=old"}),
            "");
  EXPECT_EQ(r.find("ConfigIsOverloadable"), std::string::npos) << r;
  EXPECT_EQ(r.find("=old Both"), std::string::npos) << r;
}

// Only PLC0 up to PLCs-1 are searched, with exact case. two.ini lists PLCs=2, so its PLC2 is never
// seen. The huge count finds no matching entry and also gives -1.
TEST_F(ConfigFile, PlcIdByNameSearchesTheListedEntries) {
  runtime.folder.write("plcs.ini", "[Server]\nPLCs=3\nPLC0=A\nPLC1=B\nPLC2=Line1\n[PLC:Line1]\ntries=7\n");
  runtime.folder.write("two.ini", "[Server]\nPLCs=2\nPLC0=A\nPLC1=B\nPLC2=Line1\n");
  runtime.folder.write("huge.ini", "[Server]\nPLCs=2147483647\n");
  EXPECT_EQ(handler.GetPlcIdByName("Line1", "plcs.ini"), 2);
  EXPECT_EQ(handler.GetPlcIdByName("line1", "plcs.ini"), -1);
  EXPECT_EQ(handler.GetPlcIdByName("Line1", "two.ini"), -1);
  EXPECT_EQ(handler.GetPlcIdByName("Line1", "huge.ini"), -1);
  EXPECT_EQ(handler.GetPlcIdByName(nullptr, "plcs.ini"), -1);
  EXPECT_EQ(handler.GetPlcIdByName("Line1", nullptr), -1);
  // The constructors read the file: by name they find id 2 and that section's tries 7, and by id 1
  // they find the name "B".
  RecordingHandler byName("Line1", "plcs.ini", RTS_INVALID_HANDLE);
  EXPECT_EQ(byName.config().ulId, 2u);
  EXPECT_EQ(byName.config().ulNumTries, 7u);
  RecordingHandler byId(1u, "plcs.ini", RTS_INVALID_HANDLE);
  EXPECT_STREQ(byId.config().pszName, "B");
}

// Each row starts from byte order 1 and a gateway record with address "keep". It then checks that
// exactly one Connect got timeout 500, a null callback and load flag 1. The ARTI rows leave the
// record untouched, the ARTI3 rows remove it, and the gateway rows replace it with "localhost" or
// the given host and port 1210, 1217 or their own. The V3 and ARTI3 rows set byte order 0.
TEST_F(ConfigFile, ReadyMadeConnectsBuildTheirRecords) {
  PlcSerialOptions even;
  even.pszParity = "Even";
  even.ulStopBits = 2;
  using Call = std::function<ZEVIzuduzuResult(RecordingHandler&)>;
  const struct {
    const char* what;
    Call call;
    std::string expected;  // interface type, motorola, gateway, device and parameters
  } rows[] = {
      {"gateway TCP, route driver", [](auto& h) { return h.ConnectViaGatewayTcp("gw", "plc", nullptr, 1, 1, 500, 1200); },
       "it=3 motorola=1 gw=Tcp/Ip,gw,1210 device=Tcp/Ip (Level 2 Route) Address:4=plc Port:1=1200 "
       "Motorola byteorder:4=Yes TargetId:4=0"},
      {"gateway TCP, level 2", [](auto& h) { return h.ConnectViaGatewayTcp(nullptr, nullptr, "Tcp/Ip (Level 2)", 0, 1, 500, 7); },
       "it=3 motorola=0 gw=Tcp/Ip,localhost,1210 device=Tcp/Ip (Level 2) Address:4=localhost Port:1=7 "
       "Motorola byteorder:4=No Blocksize:1=128"},
      {"gateway serial", [](auto& h) { return h.ConnectViaGatewaySerial("gw", 2, 19200, 0, 1, 500); },
       "it=3 motorola=0 gw=Tcp/Ip,gw,1210 device=Serial (RS232) Port:4=COM2 Baudrate:1=19200 Parity:4=No "
       "Stop bits:1=1 Motorola byteorder:4=No"},
      {"gateway serial with options", [&](auto& h) { return h.ConnectViaGatewaySerialEx("gw", 3, 9600, 1, 1, 500, &even); },
       "it=3 motorola=1 gw=Tcp/Ip,gw,1210 device=Serial (RS232) Port:4=COM3 Baudrate:1=9600 Parity:4=Even "
       "Stop bits:1=2 Motorola byteorder:4=Yes"},
      {"ARTI TCP", [](auto& h) { return h.ConnectArtiTcp("plc", nullptr, 1, 1, 500, 1200); },
       "it=2 motorola=1 gw=keep device=Tcp/Ip (Level 2 Route) Address:4=plc Port:1=1200 Motorola byteorder:1=1 "
       "TargetId:4=0"},
      {"ARTI serial", [](auto& h) { return h.ConnectArtiSerial(1, 38400, 0, 1, 500); },
       "it=2 motorola=0 gw=keep device=Serial (RS232) Port:4=COM1 Baudrate:1=38400 Parity:4=No Stop bits:1=1 "
       "Motorola byteorder:1=0"},
      {"V3 gateway", [](auto& h) { return h.ConnectGateway3("gw", "0001.1234", 1, 500); },
       "it=5 motorola=0 gw=Tcp/Ip,gw,1217 device=(null) Address:4=0001.1234"},
      {"V3 gateway with port", [](auto& h) { return h.ConnectGateway3Ex(nullptr, 1300, "0001", 1, 500); },
       "it=5 motorola=0 gw=Tcp/Ip,localhost,1300 device=(null) Address:4=0001"},
      {"V3 gateway by name", [](auto& h) { return h.ConnectGateway3ByName("gw", 1300, u"Dev", 1, 500); },
       "it=5 motorola=0 gw=Tcp/Ip,gw,1300 device=(null) DeviceName:5=Dev(w)"},
      {"V3 gateway by IP", [](auto& h) { return h.ConnectGateway3ByIp("gw", 1300, "10.1.1.1", 11740, 1, 500); },
       "it=5 motorola=0 gw=Tcp/Ip,gw,1300 device=(null) IpAddress:4=10.1.1.1 Port:1=11740"},
      {"ARTI3", [](auto& h) { return h.ConnectArti3("0001.1234", 1, 500); },
       "it=7 motorola=0 gw=none device=(null) Address:4=0001.1234"},
      {"ARTI3 by name", [](auto& h) { return h.ConnectArti3ByName(u"Dev", 1, 500); },
       "it=7 motorola=0 gw=none device=(null) DeviceName:5=Dev(w)"},
      {"ARTI3 by IP", [](auto& h) { return h.ConnectArti3ByIp("10.1.1.1", 11740, 1, 500); },
       "it=7 motorola=0 gw=none device=(null) IpAddress:4=10.1.1.1 Port:1=11740"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingHandler h(RTS_INVALID_HANDLE);
    PlcConfig start;
    start.bMotorola = 1;
    start.gwc = new PlcGatewayConfig;
    start.gwc->pszAddress = PlcStrDup("keep");
    ASSERT_EQ(h.SetConfig(&start, nullptr), 0);
    ASSERT_EQ(row.call(h), 0);
    EXPECT_EQ(h.connects, 1);
    EXPECT_EQ(h.lastTimeout, 500u);
    EXPECT_EQ(h.lastCallback, nullptr);
    EXPECT_EQ(h.lastLoad, 1);
    const PlcConfig& c = h.config();
    std::string got = "it=" + std::to_string(c.it) + " motorola=" + std::to_string(c.bMotorola) + " gw=";
    if (c.gwc == nullptr) got += "none";
    else if (c.gwc->pszAddress && std::strcmp(c.gwc->pszAddress, "keep") == 0) got += "keep";
    else got += std::string(c.gwc->pszDeviceName) + "," + c.gwc->pszAddress + "," + std::to_string(c.gwc->ulPort);
    EXPECT_EQ(got + desc_text(h), row.expected);
    // Every ready-made connect names the PLC "PLC_Inst" followed by the handler's instance number.
    EXPECT_EQ(std::string(c.pszName), "PLC_Inst" + std::to_string(h.instance()));
  }
}

TEST_F(ConfigFile, ReadyMadeConnectsRefuseMissingArguments) {
  PlcSerialOptions tooSmall;
  tooSmall.ulSize = 12;
  EXPECT_EQ(handler.ConnectViaGatewaySerialEx("gw", 1, 9600, 0, 0, 500, nullptr), RESULT_INVALID_PARAMETER);
  // Null options and options with ulSize 12 are both refused before Connect is reached.
  EXPECT_EQ(handler.ConnectViaGatewaySerialEx("gw", 1, 9600, 0, 0, 500, &tooSmall), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(handler.ConnectSimulation(nullptr, 0, 500), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(handler.ConnectSimulation3(nullptr, 0, 500), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(handler.connects, 0);
  // The simulation rows keep the byte order and the description, and set the project.
  handler.config().bMotorola = 1;
  // ConnectSimulation3 sets it 6 and ConnectSimulation sets it 1. Each stores its file as the
  // project and keeps byte order 1.
  EXPECT_EQ(handler.ConnectSimulation3("sim.xml", 0, 500), 0);
  EXPECT_EQ(handler.connects, 1);
  EXPECT_EQ(contains_all(records(handler), {"it=6", "motorola=1", "project=sim.xml"}), "");
  EXPECT_EQ(handler.ConnectSimulation("old.prj", 0, 500), 0);
  EXPECT_EQ(contains_all(records(handler), {"it=1", "project=old.prj"}), "");
}

}  // namespace
