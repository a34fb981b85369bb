// The exported ARTI functions: the channel table with shared drivers, raw requests and their
// entries, and the services, against the controller double over TCP.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "arti_fixture.h"
#include "controller_double.h"
#include "plc/arti/ARTIChannelTable.h"
#include "plc/arti/ARTIInterface.h"
#include "plc/arti/ARTIParams.h"
#include "service_double.h"

namespace {
using arti_double::Bytes;
using arti_double::ControllerDouble;
using arti_double::Framing;
using arti_double::ServiceDouble;

// The params are value-initialised, and strncpy copies at most size-1 bytes, so the last byte of
// szAddress stays zero even when the host is too long.
ARTITcpParams tcp(const char* host, std::uint16_t port) {
  ARTITcpParams p{};
  std::strncpy(p.szAddress, host, sizeof p.szAddress - 1);
  p.usPort = port;
  return p;
}

// The bool parameter selects Motorola byte order, so every test runs once per order. The suffixes
// Intel and Motorola come from the instantiation below.
class InterfaceTest : public ::testing::TestWithParam<bool> {
 protected:
  // The fixture's runtime has to be started before any channel opens. Only Motorola runs add
  // 0x10000 to the flags. Bit 0 is set in both orders, and the tests clear it when they want a
  // notification entry instead of a reply.
  void SetUp() override {
    ASSERT_TRUE(rt.started());
    motorola = GetParam();
    flags = motorola ? 0x10001u : 1u;
    svc = std::make_unique<ServiceDouble>(motorola);
    dbl = std::make_unique<ControllerDouble>(Framing::L2, motorola);
    // Each request payload the controller double receives goes to the service double. Some tests
    // replace this hook with an echo.
    dbl->service = [this](const Bytes& b) { return svc->handle(b); };
    // listen_tcp gives the port the double listens on, so every open in a test reaches the same
    // endpoint.
    params = tcp("127.0.0.1", dbl->listen_tcp());
  }
  // Most tests open through the logged variant with these fixed arguments. Any success is a
  // channel number of at least 0.
  RTS_I32 open() { return ARTIOpenChannelLogged(ARTI_DRV_TCP_L2, &params, -1, 0, RTS_INVALID_HANDLE); }
  // The payload of the most recent request the double received.
  Bytes last_request() { return dbl->requests().back(); }

  ArtiRuntime rt;
  bool motorola = false;
  RTS_UI32 flags = 1;
  std::unique_ptr<ServiceDouble> svc;
  std::unique_ptr<ControllerDouble> dbl;
  ARTITcpParams params{};
};

TEST_P(InterfaceTest, TwoOpensOfOneEndpointShareTheDriver) {
  ARTITcpParams named = tcp("localhost", params.usPort);
  RTS_I32 a = open(), b = ARTIOpenChannel(ARTI_DRV_TCP_L2, &named, -1, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(ARTITable()->driver_count(), 1);
  EXPECT_EQ(ARTITable()->DriverOf(a), ARTITable()->DriverOf(b));
  EXPECT_EQ(ARTICloseChannel(a), 0);
  EXPECT_EQ(ARTITable()->driver_count(), 1);
  ASSERT_EQ(ARTILogin(b, flags, 5000), 0);
  EXPECT_EQ(ARTIResultLogin(b), 0);
  EXPECT_EQ(ARTICloseChannel(b), 0);
  EXPECT_EQ(ARTITable()->driver_count(), 0);
  EXPECT_EQ(ARTICloseChannel(b), -1);
  EXPECT_EQ(ARTICloseChannel(-1), ARTI_ERR_CHANNEL);
}

// The freed number comes back for the next open. Its hardware description and last error start at
// zero, not at the old channel's 1/1100 and -77.
TEST_P(InterfaceTest, AClosedChannelNumberIsReusedClean) {
  RTS_I32 a = open(), b = open();
  ARTISetHWDesc(a, 1, 1100);
  ARTISetLastError(a, -77);
  ARTICloseChannel(a);
  RTS_I32 c = open();
  EXPECT_EQ(c, a);
  RTS_UI16 type = 9, version = 9;
  RTS_I32 last = 9;
  EXPECT_EQ(ARTIGetHWDesc(c, &type, &version), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(version, 0);
  ARTIGetLastError(c, &last);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(ARTIGetHWDesc(c, nullptr, nullptr), -1);
  ARTICloseChannel(b);
  ARTICloseChannel(c);
}

// Port 1 refuses the connection. A failed open returns -1 and must not leave a driver counted.
// Null params also return -1, and an unknown driver type returns ARTI_ERR_NO_DRIVER.
TEST_P(InterfaceTest, OpensThatFailLeaveNothingBehind) {
  ARTITcpParams closed = tcp("127.0.0.1", 1);  // nobody listens there
  EXPECT_EQ(ARTIOpenChannel(ARTI_DRV_TCP_L2, &closed, -1, 0), -1);
  EXPECT_EQ(ARTITable()->driver_count(), 0);
  EXPECT_EQ(ARTIOpenChannel(ARTI_DRV_TCP_L2, nullptr, -1, 0), -1);
  EXPECT_EQ(ARTIOpenChannel(99, &params, -1, 0), ARTI_ERR_NO_DRIVER);
}

// With an echo service and bit 0 cleared, the 300-byte send is queued as a notification, and the
// state becomes 4. GetMessage and GetError refuse it with ARTI_ERR_KIND and leave it queued.
// GetError still zeroes the first output word. Only GetNotification takes it, and its second word
// is 128.
TEST_P(InterfaceTest, EntriesAreTakenOnlyByTheirOwnKind) {
  RTS_I32 ch = open();
  dbl->service = [](const Bytes& b) { return b; };
  Bytes big(300, 7);
  ASSERT_EQ(ARTISendData(ch, big.data(), 300, flags & ~1u, 5000), 0);
  // The reply arrives on the driver's own thread, so the state is polled until it changes.
  ASSERT_TRUE(eventually([&] { return ARTIGetState(ch) == 4; }));
  RTS_UI8 buffer[8];
  EXPECT_EQ(ARTIGetMessage(ch, buffer, 8, 1), ARTI_ERR_KIND);
  EXPECT_EQ(ARTIGetState(ch), 4);  // the notification stays
  RTS_I32 pair[2] = {5, 5};
  EXPECT_EQ(ARTIGetError(ch, nullptr, 1), -1);
  EXPECT_EQ(ARTIGetError(ch, pair, 1), ARTI_ERR_KIND);
  EXPECT_EQ(pair[0], 0);
  EXPECT_EQ(ARTIGetNotification(ch, pair, 1), 0);
  EXPECT_EQ(pair[1], 128);
  ARTICloseChannel(ch);
}

// A login request is service byte 1, then the 32-bit words 3, 5 and 1 in the run's order, then one
// zero byte: 14 bytes. A result can be read only once, and a second read gives ARTI_ERR_EMPTY. A
// reply word of 0 gives -1. The extended reply carries the buffer size, 4096.
TEST_P(InterfaceTest, LoginMessageAndReplies) {
  RTS_I32 ch = open();
  ASSERT_EQ(ARTILogin(ch, flags, 5000), 0);
  Bytes expected = motorola ? Bytes{1, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 1, 0}
                            : Bytes{1, 3, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(last_request(), expected);
  EXPECT_EQ(ARTIResultLogin(ch), 0);
  EXPECT_EQ(ARTIResultLogin(ch), ARTI_ERR_EMPTY);
  svc->loginWord = 0;
  ASSERT_EQ(ARTILogin(ch, flags, 5000), 0);
  EXPECT_EQ(ARTIResultLogin(ch), -1);
  svc->loginWord = 1000;
  svc->extendedLogin = true;
  svc->loginBufferSize = 4096;
  ASSERT_EQ(ARTILogin(ch, flags, 5000), 0);
  RTS_UI32 size = 0;
  EXPECT_EQ(ARTIResultLoginEx(ch, &size), 0);
  EXPECT_EQ(size, 4096u);
  ASSERT_EQ(ARTILogout(ch, flags, 5000), 0);
  EXPECT_EQ(ARTIResultLogout(ch), 0);
  ASSERT_EQ(ARTIGetRTState(ch, flags, 5000), 0);
  RTS_UI8 state = 0;
  EXPECT_EQ(ARTIResultGetRTState(ch, &state), 0);
  EXPECT_EQ(state, 1);
  ARTICloseChannel(ch);
}

// An identity reply has a status word, the 32-bit id at offset 2 and the name from offset 10. A
// plain name comes back as it is. "Pr*j" in a 28-byte reply comes back as an empty name, while the
// id is still returned.
TEST_P(InterfaceTest, IdentityNameRules) {
  RTS_I32 ch = open();
  struct Row {
    const char* what;
    std::string at10;
    std::size_t length;
    const char* name;
  } rows[] = {
      {"plain name at 10", "Proj_1.x y", 24, "Proj_1.x y"},
      {"not plain, short reply", "Pr*j", 28, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes reply = {0, 0};
    reply.resize(6);
    std::uint32_t id = 0x01020304;
    // Writes the id in the run's byte order: Intel puts 04 first and Motorola puts 01 first.
    for (int i = 0; i < 4; ++i) reply[2 + std::size_t(i)] = std::uint8_t(id >> (8 * (motorola ? 3 - i : i)));
    reply.resize(10, 0);
    reply.insert(reply.end(), r.at10.begin(), r.at10.end());
    // Zero-pads the reply, or cuts it, to the row's total length.
    reply.resize(r.length, 0);
    svc->identityReply = reply;
    ASSERT_EQ(ARTIGetIdentity(ch, flags, 5000), 0);
    RTS_UI32 identity = 0;
    char name[64] = "junk";
    EXPECT_EQ(ARTIResultGetIdentityEx(ch, &identity, name, sizeof name), 0);
    EXPECT_EQ(identity, id);
    EXPECT_STREQ(name, r.name);
  }
  ARTICloseChannel(ch);
}

// The normal request is 0x34, a zero byte, the 16-bit length 6 (name plus terminator), then
// "a.sdb\0". After the hardware description is set to 1/1100, the old form is 16 bytes. In that
// form the length 12 sits at offset 1 and "ide0:\a.sdb" starts at offset 3. The double's status 80
// maps to ARTI_ERR_FILE and status 50 to ARTI_ERR_UNKNOWN_SERVICE.
TEST_P(InterfaceTest, FileNameForms) {
  RTS_I32 ch = open();
  svc->files["a.sdb"] = Bytes(10, 1);
  ASSERT_EQ(ARTIGetRTFileInfo(ch, flags, 5000, "a.sdb"), 0);
  Bytes normal = motorola ? Bytes{0x34, 0, 0, 6, 'a', '.', 's', 'd', 'b', 0} : Bytes{0x34, 0, 6, 0, 'a', '.', 's', 'd', 'b', 0};
  EXPECT_EQ(last_request(), normal);
  RTS_UI32 size = 0;
  EXPECT_EQ(ARTIResultGetRTFileInfo(ch, &size), 0);
  EXPECT_EQ(size, 10u);
  ARTISetHWDesc(ch, 1, 1100);
  svc->oldFileNames = true;
  ASSERT_EQ(ARTIGetRTFileInfo(ch, flags, 5000, "a.sdb"), 0);
  Bytes old = last_request();
  ASSERT_EQ(old.size(), 16u);
  EXPECT_EQ(old[0], 0x34);
  EXPECT_EQ(motorola ? old[2] : old[1], 0x0C);
  EXPECT_EQ(std::string(old.begin() + 3, old.begin() + 14), "ide0:\\a.sdb");
  EXPECT_EQ(old[14], 0);
  EXPECT_EQ(old[15], 0);
  EXPECT_EQ(ARTIResultGetRTFileInfo(ch, &size), 0);
  ASSERT_EQ(ARTIGetRTFileInfo(ch, flags, 5000, "missing"), 0);
  EXPECT_EQ(ARTIResultGetRTFileInfo(ch, &size), ARTI_ERR_FILE);
  svc->knowsFileInfo = false;
  ASSERT_EQ(ARTIGetRTFileInfo(ch, flags, 5000, "a.sdb"), 0);
  EXPECT_EQ(ARTIResultGetRTFileInfo(ch, &size), ARTI_ERR_UNKNOWN_SERVICE);
  EXPECT_EQ(ARTIGetRTFileInfo(ch, flags, 5000, nullptr), -1);
  ARTICloseChannel(ch);
}

// The first chunk is service 47, the byte 1, the 16-bit data size 762, the 16-bit name length 2,
// "x\0" and the data: 8+762 = 770 bytes. A null name continues the file with service 48 and a
// 4-byte header: 4+10 = 14 bytes. The file then holds 772 bytes. 763 bytes with a 300-character
// name exceed the bound and give ARTI_ERR_TOO_LONG.
TEST_P(InterfaceTest, WriteFileChunksAndTheLengthBound) {
  RTS_I32 ch = open();
  Bytes data(762, 0x42);
  ASSERT_EQ(ARTIWriteRTFile(ch, flags, 5000, data.data(), 762, "x"), 0);
  Bytes sent = last_request();
  ASSERT_EQ(sent.size(), 770u);
  EXPECT_EQ(sent[0], 47);
  EXPECT_EQ(sent[1], 1);
  EXPECT_EQ(motorola ? (sent[2] << 8 | sent[3]) : (sent[3] << 8 | sent[2]), 762);
  EXPECT_EQ(motorola ? sent[5] : sent[4], 2);
  EXPECT_EQ(sent[6], 'x');
  EXPECT_EQ(sent[7], 0);
  EXPECT_EQ(ARTIResultWriteRTFile(ch), 0);
  ASSERT_EQ(ARTIWriteRTFile(ch, flags, 5000, data.data(), 10, nullptr), 0);
  EXPECT_EQ(last_request().size(), 14u);
  EXPECT_EQ(last_request()[0], 48);
  EXPECT_EQ(last_request()[1], 0);
  EXPECT_EQ(ARTIResultWriteRTFile(ch), 0);
  EXPECT_EQ(svc->files["x"].size(), 772u);
  Bytes more(763, 1);
  std::string name(300, 'n');
  EXPECT_EQ(ARTIWriteRTFile(ch, flags, 5000, more.data(), 763, name.c_str()), ARTI_ERR_TOO_LONG);
  EXPECT_EQ(ARTIWriteRTFile(ch, flags, 5000, nullptr, 1, "x"), -1);
  ARTICloseChannel(ch);
}

// With a 500-byte chunk, a 100-byte buffer receives the first 100 bytes and the call still
// succeeds. With 200-byte chunks, status 1 or more means more data follows. The test then issues a
// continuation read with a null name and gets 200, 200 and 100 bytes. The growing buffer is
// released with std::free.
TEST_P(InterfaceTest, ReadFileChunksAndCapacities) {
  RTS_I32 ch = open();
  Bytes file(500);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = std::uint8_t(i);
  svc->files["f"] = file;
  svc->fileChunk = 500;
  ASSERT_EQ(ARTIReadRTFile(ch, flags, 5000, "f"), 0);
  RTS_UI8 small[100];
  RTS_I32 length = 0;
  EXPECT_EQ(ARTIResultReadRTFile(ch, small, &length, 100), 0);
  EXPECT_EQ(length, 100);
  EXPECT_EQ(Bytes(small, small + 100), Bytes(file.begin(), file.begin() + 100));
  // In chunks, into a buffer that grows.
  svc->fileChunk = 200;
  ASSERT_EQ(ARTIReadRTFile(ch, flags, 5000, "f"), 0);
  RTS_UI8* buffer = nullptr;
  Bytes got;
  for (RTS_I32 status = 1; status >= 1;) {
    status = ARTIResultReadRTFileExt(ch, &buffer, &length, 0, 1);
    ASSERT_GE(status, 0);
    got.insert(got.end(), buffer, buffer + length);
    if (status >= 1) {
      ASSERT_EQ(ARTIReadRTFile(ch, flags, 5000, nullptr), 0);
    }
  }
  std::free(buffer);
  EXPECT_EQ(got, file);
  ASSERT_EQ(ARTIReadRTFile(ch, flags, 5000, "none"), 0);
  EXPECT_EQ(ARTIResultReadRTFile(ch, small, &length, 100), ARTI_ERR_FILE);
  ARTICloseChannel(ch);
}

// A reply too large for the buffer gives ARTI_ERR_SHORT and stays queued. The next call, with room
// for 4 bytes, takes all 4 and returns that count. The call after that finds nothing and gives
// ARTI_ERR_EMPTY.
TEST_P(InterfaceTest, GetValuesKeepsAReplyTooLargeForTheBuffer) {
  RTS_I32 ch = open();
  dbl->service = [](const Bytes& b) { return b; };
  Bytes msg = {9, 8, 7, 6};
  ASSERT_EQ(ARTISendData(ch, msg.data(), 4, flags, 5000), 0);
  RTS_UI8 out[4];
  EXPECT_EQ(ARTIGetValues(ch, out, 3), ARTI_ERR_SHORT);
  EXPECT_EQ(ARTIGetValues(ch, out, 4), 4);
  EXPECT_EQ(Bytes(out, out + 4), msg);
  EXPECT_EQ(ARTIGetValues(ch, out, 4), ARTI_ERR_EMPTY);
  ARTICloseChannel(ch);
}

// The double never answers, so the 60-second send is still pending when the test returns with both
// channels open.
TEST_P(InterfaceTest, ChannelsLeftOpenEndWithTheRuntime) {
  RTS_I32 a = open(), b = open();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  dbl->faults.silent = true;
  Bytes msg = {1};
  ASSERT_EQ(ARTISendData(a, msg.data(), 1, flags & ~1u, 60000), 0);
  // The fixture's runtime exit removes the table: the driver and its comm thread go with it.
}

// Before a total is set, the call returns 0 with 0 percent. 50 done of 200 gives 25 percent and
// return 1. After EndProgress the return is 3, and once done reaches the total it is 2. A number
// with no channel gives ARTI_ERR_CHANNEL.
TEST_P(InterfaceTest, TransferProgressOfAChannel) {
  RTS_I32 ch = open();
  ARTIChannelTable* t = ARTITable();
  RTS_UI32 percent = 9, total = 9;
  EXPECT_EQ(t->GetProgress(ch, &percent, &total), 0);  // no total yet
  EXPECT_EQ(percent, 0u);
  t->StartProgress(ch, 200);
  t->SetProgressDone(ch, 50);
  EXPECT_EQ(t->GetProgress(ch, &percent, &total), 1);
  EXPECT_EQ(percent, 25u);
  EXPECT_EQ(total, 200u);
  t->EndProgress(ch);
  EXPECT_EQ(t->GetProgress(ch, &percent, &total), 3);
  t->SetProgressDone(ch, 200);
  EXPECT_EQ(t->GetProgress(ch, &percent, &total), 2);
  EXPECT_EQ(t->GetProgress(ch + 5, &percent, &total), ARTI_ERR_CHANNEL);
  ARTICloseChannel(ch);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, InterfaceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Motorola" : "Intel"; });

// No fixture runs here. Flag 0 leaves bytes as they are. Flags 1 and 0x101 reverse the whole
// buffer, odd lengths included, and 0x100 leaves it. Channel calls fail with ARTI_ERR_CHANNEL or
// -1, while buffer allocation works without a runtime.
TEST(ArtiInterface, SwapVersionAndNoTable) {
  EXPECT_EQ(ARTIGetVersion(), 0x02050301u);
  EXPECT_STREQ(ARTIGetVersionString(), "2.5.3.1");
  struct {
    RTS_I32 flag;
    Bytes in, out;
  } rows[] = {{0, {1, 2, 3, 4}, {1, 2, 3, 4}}, {1, {1, 2, 3, 4}, {4, 3, 2, 1}}, {1, {1, 2, 3}, {3, 2, 1}},
              {0x101, {1, 2}, {2, 1}},        {0x100, {1, 2}, {1, 2}}};
  for (auto& r : rows) {
    Bytes b = r.in;
    ARTISwap(r.flag, b.data(), RTS_I32(b.size()));
    EXPECT_EQ(b, r.out);
  }
  // Without a running runtime there is no table.
  ARTITcpParams p = tcp("127.0.0.1", 1);
  EXPECT_EQ(ARTIOpenChannel(ARTI_DRV_TCP_L2, &p, -1, 0), -1);
  EXPECT_EQ(ARTIGetState(0), ARTI_ERR_CHANNEL);
  EXPECT_EQ(ARTISetLastError(0, 1), ARTI_ERR_CHANNEL);
  void* buffer = nullptr;
  EXPECT_EQ(ARTIGetBuffer(&buffer, 16), 0);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(ARTIDeleteBuffer(&buffer), 0);
  EXPECT_EQ(buffer, nullptr);
}
}  // namespace
