// The gateway channel: the gateway client's interface version it accepts, the communication
// driver it picks by the gateway record's device name, a scan through a gateway nobody
// answers, and the handler connected through the gateway double over TCP and over shared
// memory, with the controller double answering the services behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <cstring>
#include <string>
#include <thread>

#include "GwDouble.h"
#include "GwShmDouble.h"
#include "handler_fixture.h"
#include "plc/handler/PLCComGateway3.h"
#include "plc/net/CmpGwClientCommDrvShm/GwCommDrvShm.h"

namespace {
using Clock = std::chrono::steady_clock;
using gwdouble::Bytes;

// set_gateway defaults to this port, so every GwDouble in these tests must be built on it for a
// channel to reach it.
constexpr RTS_UI16 gw_port = 12170;  // the double's; nothing listens on the next one

// The gateway client's interface version as a component exporting it later than the client
// reports it: the runtime resolves the name to the last exporter.
std::atomic<RTS_UI16> probe_major{1}, probe_minor{9};
// Writes the current major on every call but the minor only when the caller passes somewhere to
// put it, and always reports success. The values are atomics set by VersionOverride before the
// channel under test reads them.
RTS_RESULT probe_version(RTS_UI16* major, RTS_UI16* minor) {
  *major = probe_major;
  if (minor) *minor = probe_minor;
  return ERR_OK;
}
// Export callback for the probe component: registers probe_version under the gateway client's
// version function name.
RTS_RESULT probe_exports() {
  return CMRegisterAPI2("GWClientGetInterfaceVersion", reinterpret_cast<RTS_VOID_FCTPTR>(&probe_version), 0, 0, 0);
}
// RAII guard: while it lives, the probe component is registered and its numbers are what the
// channel sees. The destructor removes the component, so each loop row gets a fresh exporter and a
// channel built afterwards sees the runtime's own client again.
class VersionOverride {
 public:
  VersionOverride(RTS_UI16 major, RTS_UI16 minor) {
    // The globals are set before CMAddComponent, so the export already reports this row's numbers
    // the first time the function is resolved.
    probe_major = major;
    probe_minor = minor;
    CMComponent record{};
    record.pszName = "GwVersionProbe";
    record.cmpId = 0x7FF1;
    record.state = CM_STATE_REGISTERED;
    record.hModule = RTS_INVALID_HANDLE;
    record.pfExportFunctions = &probe_exports;
    RTS_RESULT r = ERR_OK;
    handle_ = CMAddComponent(&record, &r);
    EXPECT_EQ(r, ERR_OK);
  }
  ~VersionOverride() { CMRemoveComponent(handle_); }

 private:
  RTS_HANDLE handle_;
};

// Test subclass that inherits the real constructors and exposes the channel's protected state: the
// prepared driver, the buffer size it settled on, and the address it opened.
class GwChannel : public CPLCComGateway3 {
 public:
  using CPLCComGateway3::CPLCComGateway3;
  const comm_driver_settings& driver() const { return comm_driver; }
  RTS_UI32 bufferSize() const { return m_ulBufferSize; }
  // Formats m_ulAddressWords words of m_pbyAddress; the empty initializer gives an empty string if
  // nothing is written. For example, address bytes {0x01, 0x00} come out as "0001".
  std::string address() const {
    char text[80] = "";
    FormatAddressText(m_pbyAddress, static_cast<RTS_I32>(m_ulAddressWords), text, sizeof text);
    return text;
  }
};

// A gateway record; a null device name stays null.
void set_gateway(PlcConfig& c, const char* device, RTS_UI16 port = gw_port, const char* host = "127.0.0.1") {
  // Replaces any earlier record, so row loops that call this repeatedly keep only one record.
  // Deleting a null gwc is a no-op.
  delete c.gwc;
  c.gwc = new PlcGatewayConfig;
  c.gwc->pszDeviceName = PlcStrDup(device);
  c.gwc->pszAddress = PlcStrDup(host);
  c.gwc->ulPort = port;
}

// Collects the scan answers the handler reports through Notify. The mutex guards answers_ between
// Notify and finished(), which polls from the test thread.
class ScanLog : public CZEVIzuduzuCallback {
 public:
  struct Answer {
    RTS_I32 result;
    RTS_UI32 complete;
    std::string addr, parent;
    std::u16string name, device, vendor;
    std::string serial;
    Bytes oem;
    RTS_UI32 type, id, version, flags;
    RTS_UI16 channels, plcDriver, gwDriver, nsVersion;
    RTS_UI8 intel;
    RTS_I32 protocol;
  };
  RTS_I32 Notify(CZEVIzuduzu*, RTS_UI32 type, RTS_UINTPTR data) override {
    // Only notification type 4 carries a PlcNodeInfo in data; every other type is ignored.
    if (type != 4) return 0;
    auto* n = reinterpret_cast<PlcNodeInfo*>(data);
    // Each field is copied into owned strings and bytes, so an Answer does not depend on the node
    // pointer after Notify returns. Null strings become empty, and null OEM data becomes empty
    // bytes.
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    auto wide = [](const RTS_WCHAR* s) { return std::u16string(s ? s : u""); };
    Answer a{n->lResult, n->bComplete, text(n->pszAddr), text(n->pszParentAddr), wide(n->wszNodeName),
             wide(n->wszDeviceName), wide(n->wszVendorName), text(n->pszSerialNumber),
             n->pbyOemData ? Bytes(n->pbyOemData, n->pbyOemData + n->ulOemDataLength) : Bytes{},
             n->ulTargetType, n->ulTargetId, n->ulTargetVersion, n->ulFlags, n->usMaxChannels,
             n->usBlkDrvTypePlc, n->usBlkDrvTypeGw, n->usNameServiceVersion, n->byIntelByteOrder,
             n->lProtocolVersion};
    std::lock_guard lock(mutex_);
    answers_.push_back(a);
    return 0;
  }
  // Waits (real time, bounded) for the record that ends the scan.
  std::vector<Answer> finished(int seconds = 20) {
    // The wait is capped by a deadline. On timeout it returns whatever has arrived, so a test
    // fails on the count instead of hanging.
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        // Only the last record decides completion; the lock is released before each 10 ms sleep so
        // Notify can keep appending.
        if (!answers_.empty() && answers_.back().complete) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<Answer> answers_;
};

// The node the gateway double reports, with values that tell every field apart.
gwdouble::Node reported_node() {
  gwdouble::Node n;
  n.a = 6;           // channels
  n.b = 0x1006;      // target type
  n.c = 0x10AB0001;  // target id
  n.d = 0x03050C14;  // target version
  n.e = 0x3;         // flags
  n.flags = 1;       // Intel byte order
  // f, g and h come back from a scan as the PLC block driver, the gateway block driver and the
  // name-service version (1, 4, 0x0400).
  n.f = 1, n.g = 4, n.h = 0x0400;
  // Address bytes form little-endian words: {0x01, 0x00} is reported as "0001" and the parent
  // {0x0A, 0x0B} as "0B0A".
  n.address = {0x01, 0x00};
  n.parent = {0x0A, 0x0B};
  n.name = u"gw-node";
  n.device = u"Gateway Device";
  n.vendor = u"Tavrico";
  n.serial = "SN-0042";
  n.vendorData = {0xDE, 0xAD};
  return n;
}
// Scripted scan reply holding only the reported node, so name resolution and network scans find
// that single node.
Bytes scan_body() { return gwdouble::records({gwdouble::record(3, reported_node())}, 1); }

class Gateway3 : public ::testing::Test {
 protected:
  void SetUp() override {
    config.pszName = PlcStrDup("PLC1");
    config.it = IT_GATEWAY3;
    config.bLogToFile = 1;
    // With every filter bit set, every trace line is recorded and rt.has can find the lines the
    // tests check.
    config.ulLogFilter = 0xFFFFFFFF;
    config.ulReconnectTime = 0xFFFFFFFF;
    add_text_params(desc, {{"User", "admin"}, {"Password", "secret"}});
    // Before any gateway thread starts: the controller is read there.
    controller.store.folders["./fenlow/configs"] = {{"gateway.conf", false}, {"modules", true}};
  }
  void TearDown() override {
    // On failure, prints the collected trace so the handler's side of the exchange can be read.
    if (HasFailure())
      for (const std::string& l : rt.lines()) std::printf("trace: %s\n", l.c_str());
    // desc gains parameters through add_text_params in SetUp and in the tests, so it is cleared
    // after every test.
    ClearDeviceDesc(&desc);
  }
  // The handler connected through the gateway: a directory listed through it, the channel's
  // buffer as the gateway granted it, and the disconnect.
  void ConnectListDisconnect(RTS_UI32 grantedBuffer) {
    CZEVIzuduzu h(&config, &desc, rt.logger);
    // The handler's last connect error is streamed into the failure message.
    ASSERT_EQ(h.Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK) << "last connect error " << h.GetLastConnectError();
    EXPECT_EQ(h.GetState(), STATE_RUNNING);
    // The session id comes from the controller double's model, which shows the login passed
    // through the gateway to the controller.
    EXPECT_EQ(h.GetSessionId(), controller.model.session);
    PlcDirList* list = nullptr;
    ASSERT_EQ(h.ReadDirectory(&list, "./fenlow/configs"), RESULT_OK);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (RTS_I32 i = 0; i < list->GetCount(); ++i) {
      char* name = nullptr;
      RTS_UI32 flags = 0;
      list->GetEntry(&name, &flags, i);
      names.emplace_back(name);
    }
    // The caller owns the directory list and deletes it.
    delete list;
    // Names are compared in order, so the listing must keep the order stored in SetUp.
    EXPECT_EQ(names, (std::vector<std::string>{"gateway.conf", "modules"}));
    PlcDeviceInfo* info = nullptr;
    ASSERT_EQ(h.GetDeviceInfo(&info), RESULT_OK);
    // The device info carries the buffer size the gateway granted rather than the configured one:
    // 0x4000 from the TCP double and 0x2000 over shared memory.
    EXPECT_EQ(info->ulBufferSize, grantedBuffer);
    EXPECT_EQ(std::u16string(info->pwszNodeName), u"gw-node");
    EXPECT_EQ(h.Disconnect(), RESULT_OK);
    EXPECT_TRUE(rt.has("[PLC1]: CPLCComGateway3: <-Open() Gateway opened successfully"));
    EXPECT_TRUE(rt.has("[PLC1]: CPLCComGateway3: <-Close(Result = 0)"));
  }
  // A scan through the gateway: the node as the gateway reported it, then the end.
  void ScanThroughGateway(PlcGatewayConfig* gwc, RTS_I32 protocolVersion) {
    CZEVIzuduzu h(&config, &desc, rt.logger);
    ScanLog scan;
    ASSERT_EQ(h.ScanNetwork(gwc, &scan), RESULT_OK);
    auto answers = scan.finished();
    // Expects exactly two answers: the node itself, then an end record with result 13 and complete
    // set.
    ASSERT_EQ(answers.size(), 2u);
    const ScanLog::Answer& a = answers[0];
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.complete, 0u);
    EXPECT_EQ(a.addr, "0001");
    EXPECT_EQ(a.parent, "0B0A");
    EXPECT_EQ(a.name, u"gw-node");
    EXPECT_EQ(a.device, u"Gateway Device");
    EXPECT_EQ(a.vendor, u"Tavrico");
    EXPECT_EQ(a.serial, "SN-0042");
    EXPECT_EQ(a.oem, (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(a.channels, 6);
    EXPECT_EQ(a.type, 0x1006u);
    EXPECT_EQ(a.id, 0x10AB0001u);
    EXPECT_EQ(a.version, 0x03050C14u);
    EXPECT_EQ(a.flags, 3u);
    EXPECT_EQ(a.intel, 1);
    EXPECT_EQ(a.plcDriver, 1);
    EXPECT_EQ(a.gwDriver, 4);
    EXPECT_EQ(a.nsVersion, 0x0400);
    // Both callers expect 0x00020000.
    EXPECT_EQ(a.protocol, protocolVersion);
    EXPECT_EQ(answers[1].result, 13);  // the end of the scan
    EXPECT_EQ(answers[1].complete, 1u);
  }
  HandlerRuntime rt;
  PlcConfig config;
  PlcDeviceDesc desc{};
  plcdouble::ControllerDouble controller;
};

// The rows show that major and minor are compared as a pair: 0.10 is refused even though its minor
// number is above 9, while 1.9 and 2.0 are accepted and 1.8 is refused.
TEST_F(Gateway3, InterfaceVersionOfTheGatewayClient) {
  set_gateway(config, "Tcp/Ip");
  struct Row {
    RTS_UI16 major, minor;
    RTS_I32 status;
    const char* line;
  } rows[] = {
      {1, 8, PLCCOMSTATUS_NOT_SUPPORTED, "Unsupported (old) GwClient Version 1.8 detected!"},
      {0, 10, PLCCOMSTATUS_NOT_SUPPORTED, "Unsupported (old) GwClient Version 0.10 detected!"},
      {1, 9, PLCCOMSTATUS_READY, "GwClient Version 1.9 detected"},
      {2, 0, PLCCOMSTATUS_READY, "GwClient Version 2.0 detected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Scoped to the iteration, so each row's override is removed before the next row registers its
    // own.
    VersionOverride version(row.major, row.minor);
    GwChannel channel(&config, &desc, rt.logger);
    EXPECT_EQ(channel.GetInitStatus(), row.status);
    EXPECT_TRUE(rt.has(std::string("[PLC1]: CPLCComGateway3: ") + row.line));
    // A refused client is left before any driver is chosen.
    EXPECT_EQ(channel.driver().bMatched, row.status == PLCCOMSTATUS_READY ? 1 : 0);
  }
  // The runtime's own client is one this channel takes.
  GwChannel channel(&config, &desc, rt.logger);
  EXPECT_EQ(channel.GetInitStatus(), PLCCOMSTATUS_READY);
}

// The device name is matched without regard to case ("tCP/iP" selects TCP/IP), and a null name
// falls back to TCP/IP. An empty or unknown name, or a missing record, yields NO_DLL_FOUND.
TEST_F(Gateway3, DriverChosenByTheGatewayRecordsDeviceName) {
  struct Row {
    const char* what;
    bool record;
    const char* device;
    RTS_I32 status;
    const char16_t* driver;  // null: none prepared
    const char* component;
    const char* line;
  } rows[] = {
      {"no device name", true, nullptr, PLCCOMSTATUS_READY, u"TCP/IP", "CmpGwClientCommDrvTcp", nullptr},
      {"Tcp/Ip in another case", true, "tCP/iP", PLCCOMSTATUS_READY, u"TCP/IP", "CmpGwClientCommDrvTcp", nullptr},
      {"shared memory", true, "SHAREDMEMORY", PLCCOMSTATUS_READY, u"SharedMemory", "CmpGwClientCommDrvShm", nullptr},
      {"unknown device", true, "Serial", PLCCOMSTATUS_NO_DLL_FOUND, nullptr, nullptr,
       "CPLCComGateway3: No implementation for device Serial!"},
      {"empty device name", true, "", PLCCOMSTATUS_NO_DLL_FOUND, nullptr, nullptr,
       "CPLCComGateway3: No implementation for device !"},
      {"no gateway record", false, nullptr, PLCCOMSTATUS_NO_DLL_FOUND, nullptr, nullptr,
       "CPLCComGateway3: No valid Gateway configuration!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    delete config.gwc;
    // Cleared on every row, so the "no gateway record" row really has no record.
    config.gwc = nullptr;
    if (row.record) {
      // The placeholder device "x" is freed at once and replaced by an exact copy, so the null and
      // empty rows reach the channel unchanged.
      set_gateway(config, "x", 4242, "gw.example");
      PlcStrFree(config.gwc->pszDeviceName);
      config.gwc->pszDeviceName = row.device ? new char[std::strlen(row.device) + 1] : nullptr;
      if (row.device) std::strcpy(config.gwc->pszDeviceName, row.device);
    }
    GwChannel channel(&config, &desc, rt.logger);
    EXPECT_EQ(channel.GetInitStatus(), row.status);
    const comm_driver_settings& d = channel.driver();
    if (row.line) {
      EXPECT_TRUE(rt.has(std::string("[PLC1]: ") + row.line));
    }
    if (row.driver == nullptr) {
      EXPECT_EQ(d.bMatched, 0);
      // Without a prepared driver, both Open and ScanNetwork return -1.
      EXPECT_EQ(channel.Open(), -1);
      EXPECT_TRUE(rt.has("[PLC1]: CPLCComGateway3: <-Open() No matching CommDriver available"));
      EXPECT_EQ(channel.ScanNetwork(nullptr, nullptr), -1);
      continue;
    }
    RTS_RESULT r = ERR_OK;
    // The chosen driver's component must be registered under its name.
    EXPECT_FALSE(rts_invalid(CMGetComponentByName(row.component, &r)));
    EXPECT_EQ(d.name, row.driver);
    EXPECT_EQ(d.bMatched, 1);
    EXPECT_EQ(d.lMatched, -1);
    EXPECT_EQ(d.bEnumerated, 1);
    if (std::u16string(row.driver) == u"SharedMemory") {
      // Shared memory takes no parameters. TCP takes exactly two, built from the record's host and
      // port.
      EXPECT_TRUE(d.params.empty());
      continue;
    }
    ASSERT_EQ(d.params.size(), 2u);
    EXPECT_EQ(d.params[0].name, u"IP-Address");
    EXPECT_EQ(d.params[0].id, 0u);
    EXPECT_EQ(d.params[0].type, 29u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.params[0].value.data())), "gw.example");
    EXPECT_EQ(d.params[1].name, u"Port");
    EXPECT_EQ(d.params[1].id, 1u);
    EXPECT_EQ(d.params[1].type, 20u);
    RTS_UI16 port = 0;
    ASSERT_EQ(d.params[1].value.size(), sizeof port);
    // The port value is a 16-bit field copied in host byte order; it must equal the record's 4242.
    std::memcpy(&port, d.params[1].value.data(), sizeof port);
    EXPECT_EQ(port, 4242);
  }
  // Without any configuration the channel stays uninitialised and prepares no driver.
  GwChannel none(nullptr, nullptr, rt.logger);
  EXPECT_EQ(none.GetInitStatus(), PLCCOMSTATUS_NOT_INITIALIZED);
  EXPECT_EQ(none.driver().bMatched, 0);
}

// An unreachable gateway and a gateway whose scan reports an error both end with a single answer
// (result -1, complete set). A second scan on the same handler behaves the same way.
TEST_F(Gateway3, ScanThatFailsEndsWithOneFailure) {
  gwdouble::Script refusing;
  refusing.scanResult = 1;
  struct Row {
    const char* what;
    RTS_UI16 port;
    const char* line;
  } rows[] = {
      {"gateway unreachable", gw_port + 1,
       "CPLCComGateway3: ConnectGwAsyncResultCallback: Connect to Gateway failed (Result = 256)"},
      {"gateway ends the scan with an error", gw_port, nullptr},
  };
  // One double serves both rows. The unreachable row points at the next port, where the connect
  // fails with Result 256.
  gwdouble::GwDouble gw(gw_port, refusing);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    set_gateway(config, "Tcp/Ip", row.port);
    CZEVIzuduzu h(&config, &desc, rt.logger);
    // the first scan is over with its one answer: the next one starts
    for (int scan = 0; scan < 2; ++scan) {
      ScanLog log;
      ASSERT_EQ(h.ScanNetwork(config.gwc, &log), RESULT_OK);
      auto answers = log.finished();
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].result, -1);
      EXPECT_EQ(answers[0].complete, 1u);
    }
    if (row.line) {
      EXPECT_TRUE(rt.has(row.line));
    }
  }
  // The handler logs which interface carried the network scan.
  EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: Interface: IT_GATEWAY3 used for NetworkScan"));
}

TEST_F(Gateway3, OverTcpTheControllerIsReachedByAddressNameOrIp) {
  gwdouble::Script script;
  // Every service request is forwarded to the controller double; an empty reply is returned when
  // Handle declines the request.
  script.serve = [this](const Bytes& request) {
    Bytes reply;
    return controller.Handle(request, reply) ? reply : Bytes{};
  };
  script.scan = {scan_body()};
  gwdouble::GwDouble gw(gw_port, script);
  ASSERT_TRUE(gw.listening());
  set_gateway(config, "Tcp/Ip");
  struct Row {
    const char* param;
    const char* value;
    std::uint16_t resolve;  // the name-service command the gateway saw; 0: none
  } rows[] = {{"Address", "0001", 0}, {"DeviceName", "gw-node", 2}, {"IpAddress", "localhost", 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.param);
    // Only this row's addressing parameter remains; the User and Password parameters from SetUp
    // stay.
    for (const char* p : {"Address", "DeviceName", "IpAddress"}) RemoveDeviceParam(p, &desc);
    add_text_params(desc, {{row.param, row.value}});
    // Counts the messages already received, so only the messages from this row's connection are
    // inspected.
    std::size_t before = gw.received().size();
    ASSERT_NO_FATAL_FAILURE(ConnectListDisconnect(0x4000));
    auto got = gw.received();
    got.erase(got.begin(), got.begin() + long(before));
    // Service 3, command 1 is the channel open whose body is checked below.
    auto open = std::find_if(got.begin(), got.end(), [](auto& m) { return m.service == 3 && m.command == 1; });
    ASSERT_NE(open, got.end());
    // the address as the gateway opens it: one word 0001; the buffer the channel asked for
    EXPECT_EQ(Bytes(open->body.begin() + 4, open->body.begin() + 8), (Bytes{1, 0, 1, 0}));
    // Read little-endian, as BufferAskedForAndTaken reads it, these bytes are 512000, the size
    // asked for when no buffer size is configured.
    EXPECT_EQ(Bytes(open->body.begin() + 36, open->body.begin() + 40), (Bytes{0x00, 0xD0, 0x07, 0x00}));
    // Service 0x101 is the name-service traffic; there must be none when a raw address is given.
    auto resolve = std::find_if(got.begin(), got.end(), [](auto& m) { return m.service == 0x101; });
    if (row.resolve == 0) {
      EXPECT_EQ(resolve, got.end());
      continue;
    }
    ASSERT_NE(resolve, got.end());
    EXPECT_EQ(resolve->command, row.resolve);
    if (row.resolve == 5) {  // TCP, 48 bits: the default port 11740 and 127.0.0.1
      EXPECT_EQ(Bytes(resolve->body.begin(), resolve->body.begin() + 10),
                (Bytes{1, 0, 0, 0x30, 0x2D, 0xDC, 127, 0, 0, 1}));
    }
  }
  // The scan runs through the same double after all three connections.
  ScanThroughGateway(config.gwc, 0x00020000);
}

// The channel on its own against the TCP double: what it asks the gateway for and how it
// takes the gateway's refusals.
class Gateway3Channel : public Gateway3 {
 protected:
  void SetUp() override {
    Gateway3::SetUp();
    // Every channel test uses the TCP driver against the double on gw_port.
    set_gateway(config, "Tcp/Ip");
  }
  // Parameters pile up in desc across calls unless it is cleared first, as RefusalsWhileOpening
  // does on each row.
  std::unique_ptr<GwChannel> Make(std::initializer_list<std::pair<const char*, const char*>> params) {
    for (auto [name, value] : params) add_text_params(desc, {{name, value}});
    return std::make_unique<GwChannel>(&config, &desc, rt.logger);
  }
  // Counts matches exactly, so a repeated request fails the check just as a missing one does.
  static bool Saw(gwdouble::GwDouble& gw, std::uint16_t service, std::uint16_t command, int times = 1) {
    auto got = gw.received();
    return std::count_if(got.begin(), got.end(), [&](auto& m) { return m.service == service && m.command == command; }) ==
           times;
  }
  std::string Line(const std::string& text) const { return "[PLC1]: " + text; }
};

TEST_F(Gateway3Channel, BufferAskedForAndTaken) {
  struct Row {
    RTS_UI32 configured, asked, granted, used;
  } rows[] = {{0, 512000, 0x4000, 0x4000}, {4096, 10000, 0x4000, 10000}, {20000, 20000, 0x4000, 0x4000},
              {20000, 20000, 0, 20000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.configured);
    gwdouble::Script script;
    script.bufferSize = row.granted;
    // A new double for each row; it is destroyed at the end of the iteration, which frees the port
    // for the next row.
    gwdouble::GwDouble gw(gw_port, script);
    config.ulBufferSize = row.configured;
    auto channel = Make({{"Address", "0001"}});
    ASSERT_EQ(channel->Open(), 0);
    auto got = gw.received();
    auto open = std::find_if(got.begin(), got.end(), [](auto& m) { return m.service == 3 && m.command == 1; });
    ASSERT_NE(open, got.end());
    RTS_UI32 asked = 0;
    std::memcpy(&asked, open->body.data() + 36, 4);
    EXPECT_EQ(asked, row.asked);
    // more than was asked for is never taken: the buffers are the channel's own size
    EXPECT_EQ(channel->bufferSize(), row.used);
    EXPECT_EQ(channel->Close(), 0);
  }
}

TEST_F(Gateway3Channel, RefusalsWhileOpening) {
  // A gateway reporting version 3.0 makes the gateway open fail with Result 4, and an open reply
  // body only 8 bytes long makes the channel open fail with Result 449.
  gwdouble::Script unknownVersion = gwdouble::version(3, 0);
  gwdouble::Script badOpen;
  badOpen.openBodyLength = 8;
  badOpen.scan = {scan_body()};
  gwdouble::Script nobody;  // resolutions answered without a node
  struct Row {
    const char* what;
    gwdouble::Script script;
    std::initializer_list<std::pair<const char*, const char*>> params;
    std::vector<std::string> lines;
  } rows[] = {
      {"gateway of an unknown version", unknownVersion, {{"Address", "0001"}},
       {"CPLCComGateway3: <-Open() Failed to open Gateway (Result = 4)"}},
      {"channel refused twice, the name resolved in between", badOpen, {{"Address", "0001"}},
       {"CPLCComGateway3: <-Open() Failed to open Channel (Result = 449)"}},
      {"no address and no name", nobody, {}, {"CPLCComGateway3: <-Open() No valid PlcAddress"}},
      {"nobody behind the IP address", nobody, {{"IpAddress", "127.0.0.1"}, {"Port", "1200"}},
       {"CPLCComGateway3: No node found with ip address 127.0.0.1, port 1200",
        "CPLCComGateway3: <-Open() No valid PlcAddress"}},
      {"nobody of that name", nobody, {{"DeviceName", "nobody"}},
       {"CPLCComBase3: <-Open() Could not resolve nodename <nobody>"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Cleared on every row so no earlier row's parameters remain; this also drops the User and
    // Password parameters added in SetUp.
    ClearDeviceDesc(&desc);
    gwdouble::GwDouble gw(gw_port, row.script);
    auto channel = Make(row.params);
    EXPECT_EQ(channel->Open(), -1);
    for (const std::string& line : row.lines) EXPECT_TRUE(rt.has(Line(line))) << line;
    // nothing is left open: the channel sends nothing more
    PlcReply reply{nullptr, 0};
    RTS_UI8 request[4] = {};
    // After a failed Open, a service exchange returns -1 and leaves the reply data null.
    EXPECT_EQ(channel->SendService3(request, sizeof request, &reply, 0), -1);
    EXPECT_EQ(reply.pbyData, nullptr);
  }
}

TEST_F(Gateway3Channel, ReplyLargerThanTheBufferFailsTheExchange) {
  gwdouble::Script script;
  script.sendReply = Bytes(0x4001, 0x5A);  // one byte more than the granted buffer
  gwdouble::GwDouble gw(gw_port, script);
  auto channel = Make({{"Address", "0001"}});
  ASSERT_EQ(channel->Open(), 0);
  RTS_UI8 request[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The reply allows 0x4000 bytes, one fewer than the scripted reply. A failed exchange sets the
  // pointer to null and the size to 0.
  PlcReply reply{nullptr, 0x4000};
  EXPECT_EQ(channel->SendService3(request, sizeof request, &reply, 0), -1);
  EXPECT_EQ(reply.pbyData, nullptr);
  EXPECT_EQ(reply.ulSize, 0u);
  // a reply that fits arrives whole, and a copy lands in the caller's buffer
  gw.set_script(gwdouble::Script());
  std::vector<RTS_UI8> mine(64, 0);
  reply = PlcReply{mine.data(), static_cast<RTS_UI32>(mine.size())};
  ASSERT_EQ(channel->SendService3(request, sizeof request, &reply, 1), 0);
  // The pointer still names the caller's buffer, and ulSize holds the 8 echoed bytes.
  EXPECT_EQ(reply.pbyData, mine.data());
  EXPECT_EQ(Bytes(mine.begin(), mine.begin() + reply.ulSize), Bytes(request, request + 8));
  EXPECT_EQ(channel->Close(), 0);
}

TEST_F(Gateway3Channel, NameAnsweredByTwoNodesIsADuplicate) {
  gwdouble::Node second = reported_node();
  second.address = {0x02, 0x00};
  // the second node answers after the channel has taken the first and gone on
  gwdouble::Script script;
  // A second node with the same name answers at address 0002 after a 400 ms pause.
  script.scan = {scan_body(), gwdouble::records({gwdouble::record(3, second)}, 1)};
  script.scanPauseMs = 400;
  gwdouble::GwDouble gw(gw_port, script);
  auto channel = Make({{"DeviceName", "gw-node"}});
  // Open succeeds with the first answer; the duplicate is reported only later by
  // CheckConnectResult, and exactly one channel open is sent.
  ASSERT_EQ(channel->Open(), 0);
  EXPECT_EQ(channel->address(), "0001");  // the first answer is the one opened
  EXPECT_EQ(channel->CheckConnectResult(), PLCCOM_DUPLICATE_PLC_NAME);
  EXPECT_EQ(channel->Close(), 0);
  EXPECT_TRUE(Saw(gw, 3, 1));
}

TEST_F(Gateway3, OverSharedMemory) {
  // The process id makes the service name unique per process, so parallel test runs do not share a
  // service.
  std::string name = "Gateway3Test" + std::to_string(getpid());
  GwCommDrvShmSetServiceName(name.c_str());
  std::atomic<bool> stop{false};
  std::mutex served;
  auto answer = [&](const gwdouble::Message& m, Bytes& out) {
    auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    // A service request drops the first 8 body bytes and passes the rest to the controller; the
    // served mutex keeps controller calls one at a time.
    if (m.service == 3 && m.command == 3 && m.body.size() >= 8) {
      Bytes reply;
      std::lock_guard lock(served);
      if (controller.Handle(Bytes(m.body.begin() + 8, m.body.end()), reply)) add(gwdouble::reply(m.id, 1, 0, reply));
      return;
    }
    // A scan is answered with the node body followed by an empty closing reply. Every other
    // message gets the answer the TCP double would give.
    if (m.service == 0x101 && m.command == 1) {
      add(gwdouble::reply(m.id, 2, 0, scan_body()));
      return add(gwdouble::reply(m.id, 1, 0, {}));
    }
    gwdouble::answer_like_tcp(m, out);
  };
  std::thread gateway([&] { gwdouble::serve_shm(name, "accept", [&] { return stop.load(); }, answer); });
  // The destructor also runs when an ASSERT returns early. It stops and joins the serving thread
  // before the thread object is destroyed and resets the service name for later tests.
  struct Cleanup {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Cleanup() {
      stop = true;
      t.join();
      GwCommDrvShmSetServiceName(nullptr);
    }
  } cleanup{stop, gateway};
  // Gives the serving thread a moment to create the service before the handler connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  set_gateway(config, "SharedMemory");
  add_text_params(desc, {{"Address", "0001"}});
  ASSERT_NO_FATAL_FAILURE(ConnectListDisconnect(0x2000));
  ScanThroughGateway(config.gwc, 0x00020000);
}
}  // namespace
