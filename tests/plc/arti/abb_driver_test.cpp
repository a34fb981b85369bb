// The drivers for controllers behind routing couplers: their named parameters, the routing
// header, and level-2 exchanges through it over TCP and a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arti_fixture.h"
#include "controller_double.h"
#include "plc/arti/ARTIAbbDrv.h"
#include "plc/arti/ARTIChannelTable.h"
#include "plc/arti/ARTIInterface.h"

namespace {
using arti_double::Bytes;
using arti_double::ControllerDouble;
using arti_double::Framing;

// A named parameter list built for a test; keeps its storage.
class Params {
 public:
  // list_ is value-initialised and the copy stops one byte short, so the driver name always ends
  // with a terminator.
  explicit Params(const char* driver) { std::strncpy(list_.szDriverName, driver, sizeof list_.szDriverName - 1); }
  Params& integer(const char* name, RTS_UI32 v) {
    // Each value sits in its own unique_ptr, so the pointers stored in params_ stay valid while
    // the vectors grow.
    values_.push_back(std::make_unique<ARTIParamValue>());
    values_.back()->ulType = ARTI_PARAM_INT;
    values_.back()->v.ulValue = v;
    return add(name);
  }
  Params& text(const char* name, const char* v) {
    // The string is kept in texts_ so that pszValue keeps pointing at live characters for as long
    // as the Params lives.
    texts_.push_back(std::make_unique<std::string>(v));
    values_.push_back(std::make_unique<ARTIParamValue>());
    values_.back()->ulType = ARTI_PARAM_TEXT;
    values_.back()->v.pszValue = texts_.back()->data();
    return add(name);
  }
  const ARTINamedParams* get() {
    // The count and the pointer are refreshed on every call, because params_ may have reallocated
    // since the last one.
    list_.ulCount = RTS_UI32(params_.size());
    list_.pParams = params_.data();
    return &list_;
  }

 private:
  // This must follow the push of a value: it pairs the name with values_.back() and numbers the
  // entry by its position.
  Params& add(const char* name) {
    names_.push_back(std::make_unique<std::string>(name));
    params_.push_back({RTS_UI32(params_.size()), names_.back()->data(), values_.back().get()});
    return *this;
  }
  ARTINamedParams list_{};
  std::vector<ARTIDeviceParam> params_;
  std::vector<std::unique_ptr<ARTIParamValue>> values_;
  std::vector<std::unique_ptr<std::string>> names_, texts_;
};

// The ten parameters of a TCP coupler route.
Params tcp_route(std::uint16_t port, const char* driver = "Tcp/Ip (Level 2 ABB)") {
  Params p(driver);
  p.text("Address", "127.0.0.1")
      .integer("Port", port)
      .text("Arcnet Blocksize", "16#F0")
      .integer("Routing Levels", 2)
      .integer("Level1 Koppler", 3)
      .integer("Level1 Channel", 4)
      .text("Level1 Address", "1, 2,3 ,4,5")
      .integer("Level2 Koppler", 0)
      .integer("Level2 Channel", 1)
      .text("Level2 Address", "9,8,7,6,5");
  return p;
}

TEST(AbbParams, NumbersTextsAndTcp) {
  Params p("x");
  // The texts cover radix prefixes ("16#F0" gives 240, "8#17" gives 15, "2#101" gives 5) and a
  // signed decimal.
  p.integer("I", 42).text("Hex", "16#F0").text("Oct", "8#17").text("Bin", "2#101").text("Neg", "-12").text("Addr", "h");
  struct {
    const char* name;
    RTS_I32 expected;
  } rows[] = {{"I", 42}, {"Hex", 240}, {"Oct", 15}, {"Bin", 5}, {"Neg", -12}, {"Missing", 7}, {"i", 7}};
  for (auto& r : rows) EXPECT_EQ(ARTIParamInt(r.name, 7, p.get()), r.expected) << r.name;
  EXPECT_EQ(ARTIParamInt(nullptr, 7, p.get()), 7);
  char buffer[3];
  // The return is 1 when the parameter is found. The text is cut to fit the buffer, so "16#F0"
  // becomes "16" plus the terminator in 3 bytes.
  EXPECT_EQ(ARTIParamString("Hex", "d", buffer, sizeof buffer, p.get()), 1);
  EXPECT_STREQ(buffer, "16");  // cut to the buffer
  // An integer parameter returns 0 here and the default text is written instead.
  EXPECT_EQ(ARTIParamString("I", "d", buffer, sizeof buffer, p.get()), 0);
  EXPECT_STREQ(buffer, "d");
  ARTITcpParams tcp{};
  EXPECT_FALSE(ARTIParamTcp(p.get(), &tcp));  // no "Address"
  Params q("x");
  q.text("Address", "host").integer("Port", 0);
  // The port 0 case is refused, yet the address has already been copied into tcp, as the next line
  // expects.
  EXPECT_FALSE(ARTIParamTcp(q.get(), &tcp));  // port 0
  EXPECT_STREQ(tcp.szAddress, "host");
  EXPECT_EQ(ArtiAbbBlockSize(tcp_route(1).get()), 128);
}

TEST(AbbParams, RoutingHeader) {
  RTS_UI8 five[5];
  // Five comma-separated numbers are required. Spaces around them are accepted, while four numbers
  // or a non-number are refused.
  EXPECT_TRUE(ParseAddressBytes("1, 2,3 ,4,5", five));
  EXPECT_EQ(Bytes(five, five + 5), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE(ParseAddressBytes("1,2,3,4", five));
  EXPECT_FALSE(ParseAddressBytes("1,2,x,4,5", five));
  Params p = tcp_route(1);
  ArtiRouting r;
  r.Read(p.get(), 0);
  RTS_UI8 h[ABB_HEADER];
  ASSERT_TRUE(ArtiBuildRoutingHeader(r, 128, 0, h));
  // The 19 bytes carry the block size 128 passed in and then, in order, the five Level1 and the
  // five Level2 address bytes read from the route.
  EXPECT_EQ(Bytes(h, h + ABB_HEADER), (Bytes{'O', 128, 0, 0x20, 7, 1, 2, 3, 4, 5, 1, 9, 8, 7, 6, 5, 0, 0, 0}));
  r.address2 = "1,2";
  // A Level2 address with only two numbers makes the whole header fail.
  EXPECT_FALSE(ArtiBuildRoutingHeader(r, 128, 0, h));
}

TEST(AbbDriver, TcpExchangeThroughTheRoutingHeaderAndPadding) {
  ArtiRuntime rt;
  ASSERT_TRUE(rt.started());
  ControllerDouble dbl(Framing::L2, false);
  // With routing on, the double expects a 19-byte header in front of every frame and records each
  // one it receives.
  dbl.routing.on = true;
  Params p = tcp_route(dbl.listen_tcp());
  // The channel API takes a non-const list, hence the const_cast. -1 asks the table to choose the
  // channel.
  RTS_I32 ch = ARTIOpenChannel(ARTI_DRV_NAMED, const_cast<ARTINamedParams*>(p.get()), -1, 0);
  ASSERT_GE(ch, 0);
  ARTIDrvBase* d = ARTITable()->DriverOf(ch);
  EXPECT_EQ(d->GetType(), ARTI_DRV_NAMED);
  EXPECT_EQ(d->GetBlockSize(), 128);
  Bytes request(300, 0x11);
  // Flag 1 makes the send synchronous, so the reply is already queued when the call returns.
  ASSERT_EQ(ARTISendData(ch, request.data(), 300, 1, 5000), 0);
  Bytes reply(300);
  EXPECT_EQ(ARTIGetMessage(ch, reply.data(), 300, 1), 300);
  EXPECT_EQ(reply, request);
  {
    std::lock_guard lock(dbl.routing.mutex);
    ASSERT_FALSE(dbl.routing.seen.empty());
    EXPECT_EQ(dbl.routing.seen[0], (Bytes{'O', 128, 0, 0x20, 7, 1, 2, 3, 4, 5, 1, 9, 8, 7, 6, 5, 0, 0, 0}));
  }
  // A block of 227 data bytes is followed by the padding.
  d->SetBufferSizes(227, 0x200000);
  // 227 lies in the 227–245 range in which the double also reads 20 padding bytes after the data
  // and counts them in routing.padded.
  Bytes odd(227, 0x22);
  ASSERT_EQ(ARTISendData(ch, odd.data(), 227, 1, 5000), 0);
  EXPECT_EQ(ARTIGetMessage(ch, reply.data(), 300, 1), 227);
  EXPECT_GE(dbl.routing.padded, 1);
  // The same route shares the driver; another route does not.
  Params same = tcp_route(p.get()->pParams[1].pValue->v.ulValue);
  // The buffer size was just set to 227, so the same route no longer matches the driver's 128 and
  // Match answers 2. Resetting it to 0 brings back 0.
  EXPECT_EQ(d->Match(ARTI_DRV_NAMED, same.get()), 2);  // the block size now differs
  d->SetBufferSizes(0, 0x200000);
  EXPECT_EQ(d->Match(ARTI_DRV_NAMED, same.get()), 0);
  Params other = tcp_route(p.get()->pParams[1].pValue->v.ulValue, "Tcp/Ip (Level 2 ABB AC)");
  // Only the driver name differs here, and that yields 3.
  EXPECT_EQ(d->Match(ARTI_DRV_NAMED, other.get()), 3);
  EXPECT_EQ(ARTICloseChannel(ch), 0);
}

// The test reads the master side of the pty itself. Comport 1 reaches the slave through the
// Linux.Port.2 entry, as index 2 does through Port.3 in the serial fixture of the driver tests.
TEST(AbbDriver, SerialFramesCarryTheCouplersLengthOrder) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios t{};
  tcgetattr(master, &t);
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);
  {
    ArtiRuntime rt(std::string("[SysCom]\nLinux.Port.2=") + name + "\nLinux.DevicePattern=/dev/ttyBrimlet%d\n");
    ASSERT_TRUE(rt.started());
    Params p("ABB RS232 AC");
    p.integer("Comport", 1)
        .integer("Baudrate", 5)
        .integer("Stop bits", 1)
        .integer("Parity", 0)
        .integer("Motorola byteorder", 1)
        .integer("Routing Levels", 1)
        .integer("Level1 Koppler", 0)
        .integer("Level1 Channel", 0)
        .text("Level1 Address", "1,1,1,1,1")
        .text("Level2 Address", "0,0,0,0,0");
    std::unique_ptr<ARTIDrvBase> d(CreateNamedDriver(p.get()));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->Open(p.get()), 0);
    EXPECT_EQ(d->Match(ARTI_DRV_NAMED, p.get()), 0);
    // A block of 100 data bytes built for an Intel controller.
    Bytes block(108, 0x01);
    block[0] = block[1] = 0xAA;
    block[2] = 100;
    block[3] = 0;
    EXPECT_EQ(d->Send(block.data(), 108), 108);
    Bytes got(19 + 108);
    std::size_t have = 0;
    while (have < got.size()) {
      pollfd w{master, POLLIN, 0};
      ASSERT_GT(poll(&w, 1, 5000), 0);
      ssize_t n = read(master, got.data() + have, got.size() - have);
      ASSERT_GT(n, 0);
      have += std::size_t(n);
    }
    // These are only the first five bytes of the 19-byte routing header, which the expected frame
    // prefixes to the data.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), (Bytes{'O', 0x80, 0x00, 0x10, 0}));
    // With Motorola byteorder set, the length 100 goes out high byte first: 0x00 then 0x64.
    EXPECT_EQ(got[19 + 2], 0x00);
    EXPECT_EQ(got[19 + 3], 0x64);
    // The checksum is the low byte of the sum of every frame byte except offset 6, where it is
    // stored. This is the rule the double applies to level-2 frames.
    RTS_UI32 sum = 0;
    for (std::size_t i = 19; i < got.size(); ++i)
      if (i != 19 + 6) sum += got[i];
    EXPECT_EQ(got[19 + 6], RTS_UI8(sum));
    // The first answer after a send carries a header; a foreign one counts as no data.
    Bytes answer = {'X', 0x80, 0};
    answer.resize(19 + 6, 0);
    ASSERT_EQ(write(master, answer.data(), answer.size()), ssize_t(answer.size()));
    RTS_UI8 ack[6];
    EXPECT_EQ(d->Receive(ack, 6), 0);
    d->Close();
  }
  // The pty descriptors are closed only after the runtime scope has ended and the driver has let
  // go of the port.
  close(slave);
  close(master);
}
}  // namespace
