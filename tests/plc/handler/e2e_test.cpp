// The handler end to end on loopback through the real stack (UDP driver, router, channel
// client, session) against the simulated controller reached by the controller ID "0001", as
// the program reaches it: connect with login, list "./fenlow/configs", files both ways byte
// for byte, scan, disconnect; and the same over the TCP block driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "SimApplication.h"
#include "Simulator.h"
#include "file_bytes.h"
#include "handler_fixture.h"
#include "plc/net/NetComponents/NetComponents.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Data = FileBytes;

// True only when some element equals `line` exactly, with no substring match. It is used both on
// trace lines and on symbol names.
bool rt_has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Collects the scan answers that arrive with notification type 4 and ignores every other type.
// Notify can run on another thread while the test polls, so the mutex guards `answers`. A null
// address is stored as an empty string.
class ScanLog : public CZEVIzuduzuCallback {
 public:
  RTS_I32 Notify(CZEVIzuduzu*, RTS_UI32 type, RTS_UINTPTR data) override {
    auto* n = reinterpret_cast<PlcNodeInfo*>(data);
    std::lock_guard lock(mutex);
    if (type == 4) answers.push_back({n->lResult, n->bComplete, n->pszAddr ? n->pszAddr : ""});
    return 0;
  }
  struct Answer {
    RTS_I32 result;
    RTS_UI32 complete;
    std::string addr;
  };
  // Returns a copy taken under the lock, so the polling loop always sees a consistent snapshot
  // while answers keep coming in.
  std::vector<Answer> taken() {
    std::lock_guard lock(mutex);
    return answers;
  }
  std::mutex mutex;
  std::vector<Answer> answers;
};

// Each test runs in a fresh temporary folder that is made the working directory before the
// settings file is written and the components start. TearDown restores the old working directory
// and deletes the folder.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/brimlet-e2e-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::current_path(dir_);
    // The settings file sets up a UDP driver with one interface on loopback and a TCP driver
    // listening on 11744. It then adds the settings of the trace logger named "E2eTrace", which
    // SetUp opens further down under the same name.
    std::ofstream(dir_ / "ZEVIzuduzu.ini") << "[CmpBlkDrvUdp]\nMaxInterfaces=1\nitf.0.ipaddress=127.0.0.1\n"
                                           << "[CmpBlkDrvTcp]\nListenPort=11744\n"
                                           << trace_logger_settings("E2eTrace", 20000);
    // This is the simulated controller's file root. The listing test looks for gateway.conf in it.
    fs::create_directories(dir_ / "root" / "fenlow" / "configs");
    std::ofstream(dir_ / "root" / "fenlow" / "configs" / "gateway.conf") << "a=1\n";
    NetAddComponents();
    ASSERT_EQ(InitComponents(), 0);
    logger = open_trace_logger("E2eTrace");
    traced_config(config, "PLC1");
    // With this value the handler logs that the reconnect thread is denied by configuration, as
    // the no-answer test checks. No reconnect then runs behind a test's back.
    config.ulReconnectTime = 0xFFFFFFFF;
  }
  // The trace is printed only for a failed test. The simulator is destroyed before ExitComponents,
  // and remove_all takes an error_code so that a folder it cannot delete does not throw during
  // teardown.
  void TearDown() override {
    if (HasFailure())
      for (const std::string& l : log_texts(logger)) std::printf("trace: %s\n", l.c_str());
    sim.reset();
    ClearDeviceDesc(&desc);
    ExitComponents();
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Each test calls this first. A non-zero `tcpPort` puts the simulator on the TCP block driver as
  // well, and `tcpOwnIp` sets the address the controller holds as its own.
  void start_sim(std::uint16_t tcpPort = 0, std::uint32_t tcpOwnIp = 0x7F000001u) {
    plcsim::Simulator::Options o;
    o.root = dir_ / "root";
    o.tcpPort = tcpPort;
    o.tcpOwnIp = tcpOwnIp;
    sim = std::make_unique<plcsim::Simulator>(o);
    ASSERT_TRUE(sim->start());
  }
  // The data bytes one download piece carries in a channel of `buffer` bytes.
  static RTS_UI32 piece_for(RTS_UI32 buffer) {
    // The scratch space is made of 4-byte words, rounded up, so the writer gets an aligned buffer
    // at least `buffer` bytes long. For example, a buffer of 1001 gives 251 words, which is 1004
    // bytes.
    std::vector<RTS_UI32> space((buffer + 3) / 4);
    BTagWriter w{};
    BTagWriterInit2(&w, reinterpret_cast<RTS_UI8*>(space.data()), buffer, 0);
    // This builds the same framing that a download piece has: the service header, tag 6 with a
    // 4-byte field, and tag 5 opened with a 4-byte handle. The writer's remaining room, minus 6,
    // is then the data one piece carries.
    BTagWriterStartService(&w, 1, PLC_PROTOCOL_ID, 8, 4);
    RTS_UI8* field = nullptr;
    BTagWriterStartTag(&w, 6, 4, 0);
    BTagWriterAppendRaw(&w, &field, 4);
    BTagWriterEndTag(&w, 6);
    BTagWriterStartTag(&w, 5, 4, 0);
    RTS_UI32 handle = 0;
    BTagWriterAppendBlob(&w, &handle, 4);
    return BTagWriterGetAvailableBuffer(&w) - 6;
  }
  fs::path old_, dir_;
  RTS_HANDLE logger = RTS_INVALID_HANDLE;
  PlcConfig config;
  PlcDeviceDesc desc{};
  std::unique_ptr<plcsim::Simulator> sim;
};

TEST_F(EndToEnd, ConnectListTransferScanDisconnectOverUdp) {
  start_sim();
  add_text_params(desc, {{"Address", "0001"}, {"User", "admin"}, {"Password", "secret"}, {"DriverMask", "16#20"}});
  CZEVIzuduzu h(&config, &desc, logger);
  // If the connect fails, the message shows the handler's last connect error.
  ASSERT_EQ(h.Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK) << "last connect error " << h.GetLastConnectError();
  EXPECT_EQ(h.SetTimeout(10000), RESULT_OK);
  EXPECT_EQ(h.GetState(), STATE_RUNNING);
  EXPECT_NE(h.GetSessionId(), 0u);

  PlcDirList* list = nullptr;
  ASSERT_EQ(h.ReadDirectory(&list, "./fenlow/configs"), RESULT_OK);
  ASSERT_NE(list, nullptr);
  bool found = false;
  for (RTS_I32 i = 0; i < list->GetCount(); ++i) {
    char* name = nullptr;
    RTS_UI32 flags = 0;
    list->GetEntry(&name, &flags, i);
    found = found || std::string(name) == "gateway.conf";
  }
  delete list;
  EXPECT_TRUE(found);

  PlcDeviceInfo* info = nullptr;
  ASSERT_EQ(h.GetDeviceInfo(&info), RESULT_OK);
  // The piece size is derived from the connected device's buffer size. That lets "one piece" fill
  // one piece exactly and "one piece and a byte" force a second one, while 10 MB (10 << 20 =
  // 10485760 bytes) takes many.
  const RTS_UI32 piece = piece_for(info->ulBufferSize);
  struct Case {
    const char* what;
    std::size_t size;
  } cases[] = {{"empty", 0}, {"one piece", piece}, {"one piece and a byte", piece + 1u}, {"10 MB", 10u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data data = pattern(c.size);
    write_file(dir_ / "out.bin", data);
    // Each case is checked both ways against the same pattern. The simulator's copy is compared
    // straight from its root, and then the file is uploaded back and compared again. copy.bin is
    // overwritten by every case.
    ASSERT_EQ(h.DownloadFile((dir_ / "out.bin").c_str(), "./fenlow/configs/copy.bin"), RESULT_OK);
    EXPECT_EQ(read_file(dir_ / "root" / "fenlow" / "configs" / "copy.bin"), data);
    ASSERT_EQ(h.UploadFile("./fenlow/configs/copy.bin", (dir_ / "back.bin").c_str()), RESULT_OK);
    EXPECT_EQ(read_file(dir_ / "back.bin"), data);
  }

  // a refused fetch leaves the PC's file as it was
  write_file(dir_ / "back.bin", pattern(10));
  EXPECT_EQ(h.UploadFile("./fenlow/configs/missing.bin", (dir_ / "back.bin").c_str()), RESULT_PLC_SERVICE_ERROR);
  EXPECT_EQ(read_file(dir_ / "back.bin"), pattern(10));

  ScanLog scan;
  ASSERT_EQ(h.ScanNetwork(nullptr, &scan), RESULT_OK);
  // A second scan started while the first is still running is refused.
  EXPECT_EQ(h.ScanNetwork(nullptr, &scan), RESULT_SCAN_RUNNING);
  auto end = Clock::now() + std::chrono::seconds(20);
  // The loop polls every 20 ms for at most 20 s until the latest answer carries the complete flag.
  while (Clock::now() < end && (scan.taken().empty() || !scan.taken().back().complete))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto answers = scan.taken();
  // The first answer is the controller found at "0001" with result 0. The last one is the
  // completion answer with result 13.
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers.front().result, 0);
  EXPECT_EQ(answers.front().addr, "0001");
  EXPECT_EQ(answers.back().result, 13);
  EXPECT_EQ(answers.back().complete, 1u);

  EXPECT_EQ(h.Disconnect(), RESULT_OK);
  EXPECT_EQ(h.GetState(), STATE_DISCONNECT);
  // Once disconnected, a further Disconnect is reported as a failure.
  EXPECT_EQ(h.Disconnect(), RESULT_FAILED);
  // No trace line may contain the password from the device parameters.
  for (const std::string& l : log_texts(logger)) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

// No reply: the service gives up after 2 x time-out x tries, the connection counts as lost,
// and the reply that comes late is taken by nobody.
TEST_F(EndToEnd, AControllerThatStopsAnsweringEndsTheConnection) {
  start_sim();
  add_text_params(desc, {{"Address", "0001"}, {"User", "admin"}, {"Password", "secret"}, {"DriverMask", "16#20"}});
  // With a 1000 ms time-out and one try, the service gives up after 2 x 1000 x 1 = 2000 ms. The
  // check further down allows down to 1900 ms.
  config.ulTimeout = 1000;
  config.ulNumTries = 1;
  CZEVIzuduzu h(&config, &desc, logger);
  ASSERT_EQ(h.Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  plcsim::Faults late;
  // Group 8, service 14 is the delete-file request. Its reply is held back 2500 ms, which is
  // longer than the 2000 ms the service waits.
  late.group = 8;
  late.service = 14;
  late.lateMs = 2500;
  sim->set_faults(late);
  auto start = Clock::now();
  EXPECT_EQ(h.DeleteFile("./fenlow/configs/gateway.conf"), RESULT_FAILED);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(h.GetState(), STATE_PLC_NOT_CONNECTED);
  // This trace line shows that the lost connection did not start a reconnect, because of
  // ulReconnectTime set in SetUp.
  EXPECT_TRUE(rt_has(log_texts(logger), "[PLC1]: CZEVIzuduzu: Start ReconnectThread denied by configuration"));
  // The sleep runs to about 2000 + 800 = 2800 ms after the request. That is past the 2500 ms
  // delay, so the late reply has arrived before the next call.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the late reply arrives now
  // The late reply did not bring the connection back. Any service still finds the handler not
  // running.
  EXPECT_EQ(h.DeleteFile("x"), RESULT_NOT_RUNNING);
}

TEST_F(EndToEnd, RefusedLoginAndUnreachableController) {
  start_sim();
  add_text_params(desc, {{"Address", "0001"}, {"User", "admin"}, {"Password", "wrong"}, {"DriverMask", "16#20"}});
  {
    // This handler lives in its own block, so it is destroyed before the second one is built on
    // the same description.
    CZEVIzuduzu h(&config, &desc, logger);
    EXPECT_EQ(h.Connect(0xFFFFFFFF, nullptr, 0), RESULT_LOGIN_FAILED);
    EXPECT_EQ(h.GetLastConnectError(), RESULT_LOGIN_FAILED);
  }
  add_text_params(desc, {{"Address", "0000"}});  // nobody on 1740
  // The short time-out and single try keep the wait for the absent controller short.
  config.ulTimeout = 1000;
  config.ulNumTries = 1;
  CZEVIzuduzu h(&config, &desc, logger);
  EXPECT_EQ(h.Connect(0xFFFFFFFF, nullptr, 0), RESULT_NOT_RUNNING);
  EXPECT_EQ(h.GetState(), STATE_PLC_NOT_CONNECTED);
}

// "IpAddress" is resolved by a name-service request to the controller's TCP address as the PC
// sees it. The controller's own address holds its network's IP instead of 127.0.0.1: each
// side's TCP driver points the packets at the connection, so its answer and the channel find
// their way all the same.
TEST_F(EndToEnd, ConnectAndATransferOverTcp) {
  // The simulator listens on 11745, which differs from the 11744 that the PC side's TCP driver
  // listens on in the settings file.
  start_sim(11745, 0xC0A80105u);
  add_text_params(desc, {{"IpAddress", "localhost"}, {"Port", "11745"}, {"User", "admin"}, {"Password", "secret"},
                         {"DriverMask", "16#22"}});
  CZEVIzuduzu h(&config, &desc, logger);
  ASSERT_EQ(h.Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK) << "last connect error " << h.GetLastConnectError();
  // 300000 bytes needs many pieces in both directions over TCP.
  Data data = pattern(300000);
  write_file(dir_ / "out.bin", data);
  ASSERT_EQ(h.DownloadFile((dir_ / "out.bin").c_str(), "./fenlow/configs/tcp.bin"), RESULT_OK);
  ASSERT_EQ(h.UploadFile("./fenlow/configs/tcp.bin", (dir_ / "back.bin").c_str()), RESULT_OK);
  EXPECT_EQ(read_file(dir_ / "back.bin"), data);
  EXPECT_EQ(h.Disconnect(), RESULT_OK);
}


// A cyclic list over the simulator: the handler browses the scripted application, its task
// reads the list on loopback, and a value that moves on the controller comes back as a change.
class Changes : public CZEVIzuduzuCallback {
 public:
  // Notify runs on the list's task. For type 2 it fetches the changed entries and appends their
  // indexes under the mutex. Type 1 is only counted in the atomic `reads`, which the test uses to
  // wait for further cycles.
  RTS_I32 Notify(CZEVIzuduzu* h, RTS_UI32 type, RTS_UINTPTR list) override {
    RTS_UI8** values = nullptr;
    RTS_UI32* indexes = nullptr;
    RTS_UI32 n = 0;
    if (type == 2 && h->CycGetChangedList(reinterpret_cast<RTS_HANDLE>(list), &values, &indexes, &n) == RESULT_OK) {
      std::lock_guard lock(mutex);
      for (RTS_UI32 i = 0; i < n; ++i) changed.push_back(indexes[i]);
    }
    if (type == 1) ++reads;
    return 1;
  }
  std::vector<RTS_UI32> taken() {
    std::lock_guard lock(mutex);
    return changed;
  }
  std::mutex mutex;
  std::vector<RTS_UI32> changed;
  std::atomic<int> reads{0};
};

TEST_F(EndToEnd, ACyclicListFollowsTheControllersValues) {
  start_sim();
  sim->services().script(plcsim::ScriptApplication);
  add_text_params(desc, {{"Address", "0001"}, {"User", "admin"}, {"Password", "secret"}, {"DriverMask", "16#20"}});
  CZEVIzuduzu h(&config, &desc, logger);
  ASSERT_EQ(h.Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK) << "last connect error " << h.GetLastConnectError();
  // The status is preset to -7, so a call that does not set it fails the check.
  RTS_I32 status = -7;
  EXPECT_EQ(h.GetPlcStatus(&status), RESULT_OK);
  EXPECT_EQ(status, 0) << "the application runs";

  PlcSymbolDesc* items = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h.GetAllItems(&items, &count), RESULT_OK);
  std::vector<std::string> names;
  // The flattened item list holds leaves such as array elements and nested structure members. The
  // loop collects their names for rt_has.
  for (RTS_UI32 i = 0; i < count; ++i) names.emplace_back(items[i].pszName);
  for (const char* leaf : {"App.GVL.counter", "App.GVL.temps[3]", "App.GVL.motor.home.y", "App.GVL.motor.pos[1]"})
    EXPECT_TRUE(rt_has(names, leaf)) << leaf;
  PlcSymbolDesc y{};
  ASSERT_EQ(h.GetItem("App.GVL.motor.home.y", &y), RESULT_OK);
  // The size of y is checked here because the value lambda further down copies 2 bytes for it.
  EXPECT_EQ(y.ulSize, 2u);

  // These are writable arrays because CycDefineVarList takes `char**`. The list's indexes follow
  // this order: 0 counter, 1 y, 2 temps[2].
  char counter[] = "App.GVL.counter", y_name[] = "App.GVL.motor.home.y", temp[] = "App.GVL.temps[2]";
  char* symbols[] = {counter, y_name, temp};
  Changes changes;
  RTS_I32 result = -7;
  RTS_HANDLE list = h.CycDefineVarList(symbols, 3, 20, &changes, &changes, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(list, nullptr) << result;
  // The lambda reads inside the access bracket. It returns 0xFFFFFFFF when the read fails or the
  // index is out of range, which is none of the expected values. `v` is zeroed first, so the
  // 2-byte copy for y leaves the high bytes zero: bytes 34 12 read back as 0x1234 on a
  // little-endian host.
  auto value = [&](RTS_UI32 i) {
    std::uint32_t v = 0xFFFFFFFF;
    h.CycEnterVarAccess(list);
    RTS_UI8** values = nullptr;
    RTS_UI32 n = 0;
    if (h.CycReadVars(list, &values, &n) == RESULT_OK && i < n) {
      v = 0;
      std::memcpy(&v, values[i] + 5, i == 1 ? 2 : 4);
    }
    h.CycLeaveVarAccess(list);
    return v;
  };
  // The lambda polls `done` every 5 ms for at most 20 s.
  auto eventually = [](auto done) {
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
      if (done()) return true;
    return false;
  };
  // The script's starting values are 0, 9 and 3. The first read reports all three indexes, in list
  // order.
  ASSERT_TRUE(eventually([&] { return value(0) == 0 && value(1) == 9 && value(2) == 3 && changes.taken().size() >= 3; }));
  EXPECT_EQ(changes.taken(), (std::vector<RTS_UI32>{0, 1, 2})) << "the first read brings every value";
  int reads = changes.reads.load();
  // After three more read cycles no index has been added, so unchanged values raise no change.
  ASSERT_TRUE(eventually([&] { return changes.reads.load() >= reads + 3; }));
  EXPECT_EQ(changes.taken().size(), 3u) << "unchanged values are no change";

  sim->services().script([](plcdouble::ControllerDouble& c) {
    // Only y moves. The list should then report index 1 alone, once.
    c.varlists.vars["App.GVL.motor.home.y"].value = {0x34, 0x12};
  });
  // The list's task stores the value before it reports the change: both are waited for.
  ASSERT_TRUE(eventually([&] { return value(1) == 0x1234 && changes.taken().size() >= 4; }));
  EXPECT_EQ(changes.taken(), (std::vector<RTS_UI32>{0, 1, 2, 1}));

  EXPECT_EQ(h.CycDeleteVarList(list, 1), RESULT_OK);
  EXPECT_EQ(h.Disconnect(), RESULT_OK);
}
}  // namespace
