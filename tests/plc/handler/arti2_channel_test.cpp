// The V2 ARTI channel: the device description → driver description table, and the handler
// configured for the ARTI interface type driving the channel against the V2 controller double:
// connect and login, state, symbols and direct addresses, synchronous and cyclic variable lists,
// raw file services, and the buffer a caller hands to the raw exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "controller_double.h"
#include "file_bytes.h"
#include "handler_fixture.h"
#include "plc/handler/PLCComARTI.h"
#include "plc/handler/PlcVarList3.h"
#include "sdb_writer.h"
#include "service_double.h"

namespace {
using arti_double::ControllerDouble;
using arti_double::Framing;
using arti_double::ServiceDouble;
using Param = std::variant<RTS_UI32, const char*>;

// Adds each parameter as an integer or a string depending on which alternative the variant holds.
// The string case keeps the caller's pointer in the value it passes on.
void add_params(PlcDeviceDesc& d, std::initializer_list<std::pair<const char*, Param>> params) {
  for (const auto& [name, value] : params) {
    PlcParamValue v{};
    if (const auto* n = std::get_if<RTS_UI32>(&value)) {
      v.ulType = PLC_PARAM_INT;
      v.v.ulValue = *n;
    } else {
      v.ulType = PLC_PARAM_STRING;
      v.v.pszValue = const_cast<char*>(std::get<const char*>(value));
    }
    AddDeviceParam(&d, name, &v);
  }
}

// A configuration named "arti" for the ARTI interface type, together with a device description
// that owns its name and parameters and clears them when the Device is destroyed.
struct Device {
  PlcConfig config;
  PlcDeviceDesc desc{};
  Device(const char* name, std::initializer_list<std::pair<const char*, Param>> params) {
    config.pszName = PlcStrDup("arti");
    config.it = IT_ARTI;
    desc.pszName = PlcStrDup(name);
    add_params(desc, params);
  }
  ~Device() { ClearDeviceDesc(&desc); }
};

// Each device name picks a driver type and fills its record. A missing Ping gives 1, a Port given
// as text is read as a number, and a route takes its target from TargetId with source 0. For
// serial ports, COM3 gives 2, COM2 gives 1, and a missing port gives 0. Baud rates 4800, 19200,
// 57600 and 115200 give indices 0, 2, 4 and 5, and a missing rate also gives 5. Parity Odd gives
// 1, Even gives 2, and No and Mark give 0. Stop bits 1 and 2 give 0 and 1.
TEST(Arti2Mapping, DeviceNamesChooseTheDriverAndItsRecord) {
  HandlerRuntime rt;
  struct Tcp {
    const char* address;
    RTS_UI16 port, ping;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Param>> params;
    RTS_I32 type;
    Tcp tcp;            // types 1 to 3
    RTS_UI32 target;    // type 1
    ARTIRs232Params serial;  // type 4
  } cases[] = {
      {"Tcp/Ip", {{"Address", "10.0.0.7"}, {"Port", 1200u}}, ARTI_DRV_TCP_L4, {"10.0.0.7", 1200, 1}, 0, {}},
      {"Tcp/Ip (Level 4)", {{"Address", "plc"}, {"Port", "1201"}, {"Ping", 0u}}, ARTI_DRV_TCP_L4, {"plc", 1201, 0}, 0,
       {}},
      {"Tcp/Ip (Level 2)", {{"Port", 1202u}}, ARTI_DRV_TCP_L2, {"", 1202, 1}, 0, {}},
      {"Tcp/Ip (Level 2 Route)", {{"Address", "a"}, {"Port", 2u}, {"TargetId", 9u}}, ARTI_DRV_TCP_L2_ROUTE,
       {"a", 2, 1}, 9, {}},
      {"Serial (RS232)", {{"Port", "COM3"}, {"Baudrate", 19200u}, {"Parity", "Even"}, {"Stop bits", 1u}},
       ARTI_DRV_RS232, {}, 0, {2, 2, 2, 0}},
      {"Serial (RS232)", {{"Port", "COM2"}, {"Baudrate", 115200u}, {"Parity", "Odd"}, {"Stop bits", 2u}},
       ARTI_DRV_RS232, {}, 0, {1, 5, 1, 1}},
      {"Serial (RS232)", {{"Baudrate", 4800u}, {"Parity", "Mark"}}, ARTI_DRV_RS232, {}, 0, {0, 0, 0, 0}},
      {"Serial (RS232)", {{"Baudrate", 57600u}, {"Parity", "No"}}, ARTI_DRV_RS232, {}, 0, {0, 4, 0, 0}},
      {"Serial (RS232)", {}, ARTI_DRV_RS232, {}, 0, {0, 5, 0, 0}},
      {"tcp/ip", {}, ARTI_DRV_NAMED, {}, 0, {}},  // names compare exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device dev(c.name, {});
    // The cases hold vectors, not initializer lists, so each parameter is added alone, which keeps
    // the table's order.
    for (const auto& p : c.params) add_params(dev.desc, {p});
    CPLCComARTI channel(&dev.config, &dev.desc, RTS_INVALID_HANDLE);
    EXPECT_EQ(channel.GetInitStatus(), PLCCOMSTATUS_READY);
    const ARTIDriverDesc& d = channel.DriverDescription();
    ASSERT_EQ(d.lType, c.type);
    if (c.type == ARTI_DRV_RS232) {
      EXPECT_EQ(d.rs232.ulPort, c.serial.ulPort);
      EXPECT_EQ(d.rs232.ulBaudIndex, c.serial.ulBaudIndex);
      EXPECT_EQ(d.rs232.ulParity, c.serial.ulParity);
      EXPECT_EQ(d.rs232.ulStopBits, c.serial.ulStopBits);
    } else if (c.type != ARTI_DRV_NAMED) {
      // The routed driver keeps its TCP part inside its route record, while the plain TCP drivers
      // use the top-level tcp record.
      const ARTITcpParams& tcp = c.type == ARTI_DRV_TCP_L2_ROUTE ? d.route.tcp : d.tcp;
      EXPECT_STREQ(tcp.szAddress, c.tcp.address);
      EXPECT_EQ(tcp.usPort, c.tcp.port);
      EXPECT_EQ(tcp.usPing, c.tcp.ping);
      if (c.type == ARTI_DRV_TCP_L2_ROUTE) {
        EXPECT_EQ(d.route.ulSource, 0u);
        EXPECT_EQ(d.route.ulTarget, c.target);
      }
    }
  }
}

// A name outside the known drivers keeps the name and copies every parameter as text, so the
// integer Port 1200 becomes "1200". Clearing the description before reading shows the copy does
// not point into it.
TEST(Arti2Mapping, AnyOtherNameCopiesEveryParameterAsText) {
  HandlerRuntime rt;
  Device dev("Tcp/Ip (Level 2 ABB)", {{"Address", "127.0.0.1"}, {"Port", 1200u}, {"Routing levels", "2"}});
  auto channel = std::make_unique<CPLCComARTI>(&dev.config, &dev.desc, RTS_INVALID_HANDLE);
  // The copy outlives the description it came from.
  ClearDeviceDesc(&dev.desc);
  const ARTINamedParams& n = channel->DriverDescription().named;
  EXPECT_EQ(channel->DriverDescription().lType, ARTI_DRV_NAMED);
  EXPECT_STREQ(n.szDriverName, "Tcp/Ip (Level 2 ABB)");
  ASSERT_EQ(n.ulCount, 3u);
  const char* expected[][2] = {{"Address", "127.0.0.1"}, {"Port", "1200"}, {"Routing levels", "2"}};
  for (RTS_UI32 i = 0; i < n.ulCount; ++i) {
    EXPECT_STREQ(n.pParams[i].pszName, expected[i][0]);
    ASSERT_EQ(n.pParams[i].pValue->ulType, ARTI_PARAM_TEXT);
    EXPECT_STREQ(n.pParams[i].pValue->v.pszValue, expected[i][1]);
  }
  // The named driver reads the same list through its own lookups.
  EXPECT_EQ(ARTIParamInt("Port", 0, &n), 1200);
}

// A channel whose symbol file name is open to the test.
class ArtiWithSymbolFile : public CPLCComARTI {
 public:
  using CPLCComARTI::CPLCComARTI;
  // Exposes the protected symbol file name so the test can see what the channel kept, or null when
  // it kept none.
  const char* SymbolFile() const { return m_pszSymbolFile; }
};

// Each text under, at and over the field or limit it goes to: the channel takes it whole, or
// refuses it with a line naming it and cannot open — it never works with a cut one.
TEST(Arti2Mapping, TextsAreTakenWholeOrTheChannelIsRefused) {
  // Each row builds a channel and checks that it is ready only when every text fits. A refused
  // channel must have written exactly one "not opened" line with the length message, and its Open
  // must fail.
  HandlerRuntime rt;
  const std::string folder = rt.folder.path().string() + "/";
  // Builds a string of exactly length characters from the test folder, in pieces of at most 200
  // 'd' characters separated by '/', cut or filled with 'f' at the end.
  auto path_of = [&](std::size_t length) {
    std::string p = folder;
    while (p.size() + 1 < length) p += std::string(std::min<std::size_t>(200, length - p.size() - 1), 'd') + "/";
    p.resize(length, 'f');
    return p;
  };
  // One character under the field size fits with its terminator; the field size itself does not,
  // and the expected message gives 256 against 255.
  const std::string address_at(ARTI_ADDRESS_SIZE - 1, 'a'), address_over(ARTI_ADDRESS_SIZE, 'a');
  const std::string file_under = path_of(300), file_at = path_of(PATH_MAX - 1), file_over = path_of(PATH_MAX);
  const std::string driver_over(ARTI_DRIVER_NAME_SIZE, 'n'), long_value(3000, 'v');
  // Counts the refusal lines so far, so each row can compare against the count taken just before
  // its channel was built.
  auto refusals = [&] {
    std::size_t n = 0;
    for (const std::string& l : rt.lines()) n += l.find("the channel is not opened") != std::string::npos;
    return n;
  };
  struct Row {
    const char* what;
    std::string driver;
    std::vector<std::pair<const char*, std::string>> params;
    bool ready;
    std::string address, file, named;  // what the channel took
    std::string line;                   // the error line of a refusal
  } rows[] = {
      {"an address at its field", "Tcp/Ip", {{"Address", address_at}}, true, address_at, "", "", ""},
      {"an address over its field", "Tcp/Ip", {{"Address", address_over}}, false, "", "", "",
       "Address of 256 characters is longer than 255"},
      {"a routed address over its field", "Tcp/Ip (Level 2 Route)", {{"Address", address_over}}, false, "", "", "",
       "Address of 256 characters is longer than 255"},
      {"a symbol file longer than 255", "Tcp/Ip (Level 2)", {{"SymbolFile", file_under}}, true, "", file_under, "",
       ""},
      {"a symbol file at the path limit", "Tcp/Ip (Level 2)", {{"SymbolFile", file_at}}, true, "", file_at, "", ""},
      {"a symbol file over the path limit", "Tcp/Ip (Level 2)", {{"SymbolFile", file_over}}, false, "", "", "",
       "SymbolFile of " + std::to_string(PATH_MAX) + " characters is longer than " + std::to_string(PATH_MAX - 1)},
      {"a named driver's long parameter", "Tcp/Ip (Level 2 ABB)", {{"Routing", long_value}}, true, "", "",
       long_value, ""},
      {"a driver name over its field", driver_over, {}, false, "", "", "",
       "Driver name of 256 characters is longer than 255"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Device dev(r.driver.c_str(), {});
    for (const auto& [name, value] : r.params) add_params(dev.desc, {{name, value.c_str()}});
    // Logging to file is switched on so the refusal line reaches the lines that refusals() and
    // contains() read.
    dev.config.bLogToFile = 1;
    const std::size_t before = refusals();
    ArtiWithSymbolFile channel(&dev.config, &dev.desc, rt.logger);
    EXPECT_EQ(channel.GetInitStatus() == PLCCOMSTATUS_READY, r.ready);
    const ARTIDriverDesc& d = channel.DriverDescription();
    // The address is checked only for a ready plain TCP channel, because the routed row is a
    // refusal.
    if (r.ready && d.lType == ARTI_DRV_TCP_L4) {
      EXPECT_EQ(std::string(d.tcp.szAddress), r.address);
    }
    EXPECT_EQ(std::string(channel.SymbolFile() ? channel.SymbolFile() : ""), r.file);
    if (!r.named.empty()) {
      ASSERT_EQ(d.named.ulCount, 1u);
      EXPECT_EQ(std::string(d.named.pParams[0].pValue->v.pszValue), r.named);
    }
    if (r.ready) {
      EXPECT_EQ(refusals(), before);
    } else {
      EXPECT_EQ(refusals(), before + 1);
      EXPECT_TRUE(rt.contains(r.line)) << r.line;
      EXPECT_EQ(channel.Open(), PLCCOM_FAILED);
    }
  }
}

// Intel byte order gives request flags 1, while Motorola adds 0x10000 and gives 0x10001.
TEST(Arti2Mapping, RequestFlagsFollowTheControllersByteOrder) {
  HandlerRuntime rt;
  for (RTS_UI8 motorola : {0, 1}) {
    Device dev("Tcp/Ip", {});
    dev.config.bMotorola = motorola;
    CPLCComARTI channel(&dev.config, &dev.desc, RTS_INVALID_HANDLE);
    EXPECT_EQ(channel.GetRequestFlags(), motorola ? 0x10001u : 1u);
  }
}

// Counts notifications of one type.
class Counting : public CZEVIzuduzuCallback {
 public:
  // Counts every notification regardless of its type and answers 1. The count is atomic because
  // the test thread polls it while notifications arrive.
  RTS_I32 Notify(CZEVIzuduzu*, RTS_UI32, RTS_UINTPTR) override {
    ++count;
    return 1;
  }
  std::atomic<int> count{0};
};

template <typename F>
bool eventually(F condition, int ms = 10000) {
  for (int i = 0; i < ms; ++i) {
    if (condition()) return true;
    usleep(1000);
  }
  return condition();
}

// The handler for the ARTI interface type, connected to the V2 controller double over TCP.
class Arti2Handler : public ::testing::TestWithParam<bool> {
 protected:
  // The service double holds a built symbol image as "DOWNLOAD.SDB". The controller double passes
  // each service request it frames to the service double and listens on a TCP port, which the
  // Level 2 device is pointed at. Full log filtering and a 5000 timeout apply to the handler built
  // last.
  void SetUp() override {
    motorola = GetParam();
    svc = std::make_unique<ServiceDouble>(motorola);
    svc->files["DOWNLOAD.SDB"] = sdbw::sample().build();
    dbl = std::make_unique<ControllerDouble>(Framing::L2, motorola);
    dbl->service = [this](const arti_double::Bytes& b) { return svc->handle(b); };
    port = dbl->listen_tcp();
    dev = std::make_unique<Device>("Tcp/Ip (Level 2)",
                                   std::initializer_list<std::pair<const char*, Param>>{
                                       {"Address", "127.0.0.1"}, {"Port", RTS_UI32(port)}});
    dev->config.bMotorola = motorola;
    dev->config.bLogToFile = 1;
    dev->config.ulLogFilter = 0xFFFFFFFF;
    dev->config.ulTimeout = 5000;
    h = std::make_unique<CZEVIzuduzu>(&dev->config, &dev->desc, rt.logger);
  }
  // The handler is released before the controller double it is connected to.
  void TearDown() override {
    h.reset();
    dbl.reset();
  }
  // Puts a value's bytes in the order the controller stores them: for Motorola, {0x12, 0x34}
  // becomes {0x34, 0x12}.
  arti_double::Bytes order(arti_double::Bytes b) const {
    return motorola ? arti_double::Bytes(b.rbegin(), b.rend()) : b;
  }
  // Null when the handler holds no channel or a channel of another kind.
  CPLCComARTI* channel() { return dynamic_cast<CPLCComARTI*>(h->GetPlcCom()); }
  // Lists name symbols of the loaded table; the item access loads it.
  void load_symbols() {
    PlcSymbolDesc* items = nullptr;
    RTS_UI32 count = 0;
    ASSERT_EQ(h->GetAllItems(&items, &count), RESULT_OK);
  }

  HandlerRuntime rt;
  bool motorola = false;
  std::unique_ptr<ServiceDouble> svc;
  std::unique_ptr<ControllerDouble> dbl;
  std::uint16_t port = 0;
  std::unique_ptr<Device> dev;
  std::unique_ptr<CZEVIzuduzu> h;
};

// With the service at state 2, the connected handler reports STATE_RUNNING and a PLC status of 2.
// The INT at byte offset 100 of the sample table is addressed as %MW50, and name lookup ignores
// case, as "PLC_PRG.counter" finds "PLC_PRG.COUNTER".
TEST_P(Arti2Handler, ConnectStateAndSymbols) {
  svc->state = 2;
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  EXPECT_EQ(h->GetState(), STATE_RUNNING);
  ASSERT_NE(channel(), nullptr);
  EXPECT_TRUE(rt.has("[arti]: CPLCComARTI: <-Open(lResult=0)"));
  RTS_I32 state = -1;
  EXPECT_EQ(h->GetPlcStatus(&state), RESULT_OK);
  EXPECT_EQ(state, 2);

  PlcSymbolDesc* items = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h->GetAllItems(&items, &count), RESULT_OK);
  ASSERT_GE(count, 5u);
  auto find = [&](const char* name) -> const PlcSymbolDesc* {
    // FindItem returns a value of at least count when nothing matches, which the lambda turns into
    // null.
    RTS_UI32 i = CZEVIzuduzu::FindItem(name, items, count);
    return i < count ? &items[i] : nullptr;
  };
  const PlcSymbolDesc* counter = find("PLC_PRG.COUNTER");
  ASSERT_NE(counter, nullptr);
  EXPECT_STREQ(counter->pszType, "INT");
  EXPECT_EQ(counter->ulTypeCode, 4u);
  EXPECT_EQ(counter->ulSize, 2u);
  EXPECT_EQ(counter->ulOffset, 100u);
  EXPECT_EQ(counter->szAccess[0], 'b');
  const PlcSymbolDesc* values = find("PLC_PRG.values");
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->ulTypeCode, 0x20004u);
  EXPECT_EQ(values->szAccess[0], 'w');

  char address[16] = "";
  EXPECT_EQ(h->GetAddressOfMappedItem("PLC_PRG.counter", address, sizeof address), RESULT_OK);
  EXPECT_STREQ(address, "%MW50");
  EXPECT_EQ(h->GetAddressOfMappedItem(".flag", address, sizeof address), RESULT_OK);
  EXPECT_STREQ(address, "%IB3");
  EXPECT_EQ(h->GetAddressOfMappedItem("nothing", address, sizeof address), RESULT_NOT_FOUND);

  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  EXPECT_TRUE(rt.has("[arti]: CPLCComARTI: <-Close(lResult=1)"));
}

// The values are poked in controller order and read back in host order, so both byte orders read
// 0x3412 and write 0x5678 as the stored {0x78, 0x56} or its reverse.
TEST_P(Arti2Handler, SynchronousListsReadAndWrite) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  load_symbols();
  svc->poke(0, 100, order({0x12, 0x34}));
  svc->poke(1, 3, {1});
  char a[] = "PLC_PRG.counter", b[] = ".flag";
  char* names[] = {a, b};
  RTS_I32 result = -7;
  RTS_HANDLE list = h->SyncDefineVarlist(names, 2, VARLIST_FLAG_WRITE_ACCESS, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, RESULT_OK);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h->SyncReadVarlistFromPlc(list, &values, &count), RESULT_OK);
  ASSERT_EQ(count, 2u);
  // Each value buffer starts with a validity byte, and the value's bytes follow at
  // PLC_VALUE_BYTES_OFFSET.
  EXPECT_EQ(values[0][PLC_VALUE_VALID_OFFSET], 1);
  RTS_UI16 counter;
  std::memcpy(&counter, values[0] + PLC_VALUE_BYTES_OFFSET, 2);
  EXPECT_EQ(counter, 0x3412);
  EXPECT_EQ(values[1][PLC_VALUE_BYTES_OFFSET], 1);

  RTS_UI16 next = 0x5678;
  RTS_UI8 off = 0;
  RTS_UI8* written[] = {reinterpret_cast<RTS_UI8*>(&next), &off};
  RTS_UI32 sizes[] = {2, 1};
  ASSERT_EQ(h->SyncWriteVarListToPlc(list, 2, written, sizes), RESULT_OK);
  EXPECT_EQ(svc->memory(0, 100, 2), order({0x78, 0x56}));
  EXPECT_EQ(svc->memory(1, 3, 1), arti_double::Bytes{0});
  EXPECT_EQ(h->SyncDeleteVarlist(list), RESULT_OK);

  // Flags the channel does not offer are refused without a reconnect.
  EXPECT_EQ(h->SyncDefineVarlist(names, 2, 2, &result), nullptr);
  EXPECT_EQ(result, RESULT_NOT_SUPPORTED);
  EXPECT_EQ(h->GetState(), STATE_RUNNING);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// The test waits for two ready notifications before it takes access to the list, then reads the
// poked {0x2A, 0} as 42 from the values the task last read.
TEST_P(Arti2Handler, CyclicListReadsOnItsTask) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  load_symbols();
  svc->poke(0, 100, order({0x2A, 0x00}));
  char a[] = "PLC_PRG.counter";
  char* names[] = {a};
  Counting ready;
  RTS_I32 result = -7;
  RTS_HANDLE list = h->CycDefineVarList(names, 1, 10, &ready, nullptr, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, RESULT_OK);
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 2; }));
  ASSERT_EQ(h->CycEnterVarAccess(list), 1);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h->CycReadVars(list, &values, &count), RESULT_OK);
  ASSERT_EQ(count, 1u);
  RTS_UI16 counter;
  std::memcpy(&counter, values[0] + PLC_VALUE_BYTES_OFFSET, 2);
  EXPECT_EQ(counter, 42);
  h->CycLeaveVarAccess(list);
  EXPECT_EQ(h->CycDeleteVarList(list, 1), RESULT_OK);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// A download of 2345 bytes and its upload must come back equal. An upload of a missing file is a
// service error that creates no local file. The directory then holds the sample image and
// "remote.bin".
TEST_P(Arti2Handler, FileServicesGoThroughTheRawExchange) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  FileBytes data = pattern(2345);
  write_file("local.bin", data);
  ASSERT_EQ(h->DownloadFile("local.bin", "remote.bin"), RESULT_OK);
  EXPECT_EQ(svc->files["remote.bin"], data);
  ASSERT_EQ(h->UploadFile("remote.bin", "back.bin"), RESULT_OK);
  EXPECT_EQ(read_file("back.bin"), data);
  EXPECT_EQ(h->UploadFile("missing.bin", "gone.bin"), RESULT_PLC_SERVICE_ERROR);
  EXPECT_FALSE(std::filesystem::exists("gone.bin"));
  PlcDirList* list = nullptr;
  ASSERT_EQ(h->ReadDirectory(&list, nullptr), RESULT_OK);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 2);
  delete list;
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// The service request is the single byte 17. The caller's 12-byte buffer is announced as 8, so the
// four 0xEE bytes past it must survive, and the reply pointer must stay the caller's.
TEST_P(Arti2Handler, TheRawExchangeNeverWritesPastTheCallersBuffer) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  svc->projectName = "A project name long enough";
  RTS_UI8 request[] = {17};
  // A buffer of the caller's, smaller than the reply: filled to its size and not a byte more.
  std::vector<RTS_UI8> buffer(8 + 4, 0xEE);
  RTS_UI8* reply = buffer.data();
  RTS_UI32 size = 8;
  ASSERT_EQ(h->SyncSendService(request, sizeof request, &reply, &size), RESULT_OK);
  EXPECT_EQ(reply, buffer.data());
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::vector<RTS_UI8>(buffer.begin() + 8, buffer.end()), std::vector<RTS_UI8>(4, 0xEE));
  // Without a buffer the channel makes one of the reply's size, which the caller frees.
  RTS_UI8* fresh = nullptr;
  size = 0;
  ASSERT_EQ(h->SyncSendService(request, sizeof request, &fresh, &size), RESULT_OK);
  ASSERT_NE(fresh, nullptr);
  EXPECT_GT(size, 20u);
  // In the buffer the channel made, the project name starts at byte 10 of the reply.
  EXPECT_EQ(std::memcmp(fresh + 10, "A project name long enough", 26), 0);
  delete[] fresh;
  // A caller's buffer without its size is refused.
  ASSERT_EQ(h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE), RESULT_OK);
  EXPECT_EQ(channel()->SendService(request, sizeof request, &reply, nullptr), PLCCOM_INVALID_PARAMETER);
  h->LeaveOnlineAccess();
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// The channel adapts to a buffer size announced at login only when the announced size is non-zero
// and the configured size is 0 or larger than it. With 0x7D000 against 1000 the channel adapts;
// with 500 against 1000, or an announced size of 0, it does not.
TEST_P(Arti2Handler, LoginAdaptsTheBufferToTheController) {
  const std::string adapted = "[arti]: CPLCComARTI: Target buffer size adapted to plc = ";
  struct Case {
    RTS_UI32 configured, announced;
    bool adapts;
  } cases[] = {{0x7D000, 1000, true}, {0, 1000, true}, {0x7D000, 0, false}, {500, 1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.configured) + " / " + std::to_string(c.announced));
    svc->extendedLogin = true;
    svc->loginBufferSize = c.announced;
    dev->config.ulBufferSize = c.configured;
    // The handler is rebuilt for each case so the new configured buffer size is read, and only
    // lines logged after this point are searched.
    h = std::make_unique<CZEVIzuduzu>(&dev->config, &dev->desc, rt.logger);
    std::size_t before = rt.lines().size();
    ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
    std::vector<std::string> lines = rt.lines();
    bool traced = false;
    for (std::size_t i = before; i < lines.size(); ++i) traced |= lines[i] == adapted + std::to_string(c.announced);
    EXPECT_EQ(traced, c.adapts);
    // The state still answers over the buffer the channel settled on.
    RTS_I32 state = -1;
    EXPECT_EQ(h->GetPlcStatus(&state), RESULT_OK);
    EXPECT_EQ(h->Disconnect(), RESULT_OK);
  }
}

// Every handler test runs once per byte order, named Intel and Motorola.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Arti2Handler, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Motorola" : "Intel"; });

// Port 1 has no listener, so the open fails. Without a channel, loading symbols gives -301 and
// closing still gives 0, while the list, service and project name calls fail. Flags 2 on a list
// are refused as not supported before anything else.
TEST(Arti2Channel, WithoutSymbolsOrAChannel) {
  HandlerRuntime rt;
  // Nothing listens there: the open fails and leaves no channel.
  Device dev("Tcp/Ip (Level 2)", {{"Address", "127.0.0.1"}, {"Port", 1u}});
  CPLCComARTI channel(&dev.config, &dev.desc, RTS_INVALID_HANDLE);
  EXPECT_EQ(channel.Open(), PLCCOM_FAILED);
  EXPECT_EQ(channel.GetChannelHandle(), RTS_INVALID_HANDLE);
  EXPECT_EQ(channel.DeleteSymbols(), PLCCOM_FAILED);
  EXPECT_EQ(channel.LoadSymbols(), -301);
  EXPECT_EQ(channel.Close(), 0);
  RTS_I32 result = 0;
  EXPECT_EQ(channel.DefineVarList(nullptr, 0, 0, 2, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_NOT_SUPPORTED);
  EXPECT_EQ(channel.DeleteVarList(nullptr, 0), PLCCOM_FAILED);
  EXPECT_EQ(channel.SendVarList(nullptr, nullptr, nullptr, nullptr, 0, nullptr), PLCCOM_FAILED);
  EXPECT_EQ(channel.GetProjectName(nullptr, 0), PLCCOM_FAILED);
}
}  // namespace

namespace {
TEST(Arti2Channel, OfflineSymbolsWhenNoControllerAnswers) {
  HandlerRuntime rt;
  std::filesystem::path folder = rt.folder.path() / "symbols";
  std::filesystem::create_directories(folder);
  auto image = sdbw::sample().build();
  write_file(folder / "Sample.sdb", FileBytes(image.begin(), image.end()));
  // The symbol file path points at the folder holding "Sample.sdb", and the configured project
  // name picks which file is read.
  Device dev("Tcp/Ip (Level 2)", {{"Address", "127.0.0.1"}, {"Port", 1u}, {"SymbolFilePath", folder.c_str()}});
  struct Case {
    const char* project;
    RTS_I32 loaded;
  } cases[] = {{"Sample", 0}, {"Missing", PLCCOM_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    // The config owns its project name, so the previous one is freed before each case's copy
    // replaces it.
    PlcStrFree(dev.config.pszProjectName);
    dev.config.pszProjectName = PlcStrDup(c.project);
    CPLCComARTI channel(&dev.config, &dev.desc, RTS_INVALID_HANDLE);
    // The open that fails still tells the symbolic layer where symbol files lie.
    EXPECT_EQ(channel.Open(), PLCCOM_FAILED);
    // With "Missing" no file matches, the load fails, and the symbol table stays empty.
    ASSERT_EQ(channel.LoadSymbolsOffline(), c.loaded);
    PlcSymbolDesc* symbols = nullptr;
    RTS_UI32 count = 0;
    EXPECT_EQ(channel.GetSymbols(&symbols, &count), 0);
    if (c.loaded != 0) {
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(channel.DeleteSymbols(), PLCCOM_FAILED);
      continue;
    }
    ASSERT_GE(count, 5u);
    // Lower case finds the symbol, as lookups ignore case, and offset 100 again gives %MW50.
    RTS_UI32 counter = CZEVIzuduzu::FindItem("plc_prg.counter", symbols, count);
    ASSERT_LT(counter, count);
    char address[16];
    EXPECT_EQ(channel.GetSymbolAddress(counter, address, sizeof address), 0);
    EXPECT_STREQ(address, "%MW50");
    EXPECT_EQ(channel.DeleteSymbols(), 0);
    // After deletion the index is no longer valid and is refused.
    EXPECT_EQ(channel.GetSymbolAddress(counter, address, sizeof address), PLCCOM_INVALID_PARAMETER);
    // Loaded again and left for the destructor to free.
    ASSERT_EQ(channel.LoadSymbolsOffline(), 0);
  }
}
}  // namespace
