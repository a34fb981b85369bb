// Serial ports over a pseudo-terminal pair: the port is the terminal side, the test the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysCom/SysCom.h"
#include "runtime_fixture.h"

namespace {
// Port 7 matches the Linux.Port.7 entry written in SetUp, which maps this port to the
// pseudo-terminal instead of a name built from the device pattern.
constexpr RTS_UI16 port_number = 7;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    // openpty fills `name` with the terminal-side path, which is written into the settings before
    // the runtime starts so that SysCom reads it at start-up.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    folder.write("ZEVIzuduzu.ini", std::string("[SysCom]\nLinux.Port.7=") + name + "\nLinux.DevicePattern=/dev/ttyBrimlet%d\n");
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  }
  void TearDown() override {
    // The runtime is stopped before the descriptors are closed, so any port still open is closed
    // while its terminal still exists.
    CMExit();
    close(slave);
    close(master);
  }
  RTS_HANDLE open_port(RTS_UI32 timeout = 0) {
    // Every port in these tests opens with one stop bit, no parity, 115200 baud and a 4096-byte
    // buffer; only the time-out varies.
    COM_Settings s{port_number, SYS_ONESTOPBIT, SYS_NOPARITY, 115200, timeout, 4096};
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE h = SysComOpen2(&s, nullptr, &r);
    EXPECT_EQ(r, ERR_OK);
    return h;
  }
  // Everything the port wrote, as the other side reads it.
  std::string drain(std::size_t expected) {
    std::string got;
    char buffer[4096];
    // The loop stops early after five seconds without data or on a failed read, so the caller may
    // get fewer bytes than expected and its comparison then fails.
    while (got.size() < expected) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, std::size_t(n));
    }
    return got;
  }
  RuntimeFolder folder;
  int master = -1, slave = -1;
};

TEST_F(SerialTest, PortNumbersNameTheirDevice) {
  struct Case {
    RTS_I32 port;
    const char* path;
    RTS_RESULT result;
  };
  // Port numbers count from 1 while the pattern's number counts from 0: port 1 gives the path
  // ending 0, port 12 the path ending 11. Port 0 and negative ports are refused.
  const Case cases[] = {{1, "/dev/ttyBrimlet0", ERR_OK}, {12, "/dev/ttyBrimlet11", ERR_OK}, {0, "", ERR_PARAMETER},
                        {-3, "", ERR_PARAMETER}};
  for (const Case& c : cases) {
    char path[64] = "";
    EXPECT_EQ(SysComDevicePath(c.port, path, sizeof path), c.result) << c.port;
    if (c.result == ERR_OK) {
      EXPECT_STREQ(path, c.path);
    }
  }
  RTS_RESULT r = ERR_OK;
  // Port 3 has a valid number but its path names no device, so opening it fails with ERR_FAILED
  // rather than ERR_PARAMETER.
  EXPECT_TRUE(rts_invalid(SysComOpen(3, &r)));  // no such device
  EXPECT_EQ(r, ERR_FAILED);
  EXPECT_TRUE(rts_invalid(SysComOpen(0, &r)));
  EXPECT_EQ(r, ERR_PARAMETER);
}

TEST_F(SerialTest, SettingsRoundTrip) {
  COM_Settings set{port_number, SYS_TWOSTOPBITS, SYS_EVENPARITY, 19200, 250, 4096};
  COM_SettingsEx extended{7, 1, 0, 1, 2, 1, 0, 1, 1, 1, 0x21, 0x23, 0x40, 0x60};
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE h = SysComOpen2(&set, &extended, &r);
  ASSERT_EQ(r, ERR_OK);
  COM_Settings got{};
  COM_SettingsEx got_extended{};
  EXPECT_EQ(SysComGetSettings(h, &got, &got_extended), ERR_OK);
  EXPECT_EQ(got.sPort, port_number);
  EXPECT_EQ(got.byStopBits, SYS_TWOSTOPBITS);
  EXPECT_EQ(got.byParity, SYS_EVENPARITY);
  EXPECT_EQ(got.ulBaudrate, 19200u);
  // Time-out and buffer size are read back as 0 even though 250 and 4096 were set, so this call
  // does not report those two fields.
  EXPECT_EQ(got.ulTimeout, 0u);
  EXPECT_EQ(got.ulBufferSize, 0u);
  EXPECT_EQ(std::memcmp(&got_extended, &extended, sizeof extended), 0);
  // Setting with no extended block resets the extended values to their defaults instead of keeping
  // the ones given at open.
  set = {port_number, SYS_ONE5STOPBITS, SYS_ODDPARITY, 9600, 0, 0};
  EXPECT_EQ(SysComSetSettings(h, &set, nullptr), ERR_OK);
  SysComGetSettings(h, &got, &got_extended);
  EXPECT_EQ(got.byStopBits, SYS_ONE5STOPBITS);
  EXPECT_EQ(got.byParity, SYS_ODDPARITY);
  EXPECT_EQ(got.ulBaudrate, 9600u);
  EXPECT_EQ(got_extended.byByteSize, 8);  // the defaults without extended settings
  EXPECT_EQ(got_extended.byXonChar, 0x11);
  RTS_RESULT again = ERR_OK;
  // A port already open cannot be opened a second time until it is closed.
  EXPECT_TRUE(rts_invalid(SysComOpen(port_number, &again)));  // not shared
  EXPECT_EQ(SysComClose(h), ERR_OK);
}

TEST_F(SerialTest, ReadTimeOutAnswersWhatCame) {
  // The manual clock is installed before the port opens; each timed wait then moves the clock by
  // its whole time-out, so the 100 ms reads take no real time.
  ManualClock clock;
  RTS_HANDLE h = open_port();
  RTS_UI8 buffer[10];
  RTS_RESULT r = ERR_FAILED;
  EXPECT_EQ(SysComRead(h, buffer, sizeof buffer, 100, &r), 0u);
  EXPECT_EQ(r, ERR_TIMEOUT);
  EXPECT_GE(clock.waited_ms(), 100u);
  ASSERT_EQ(write(master, "abc", 3), 3);
  // A read that times out after some bytes arrive still answers ERR_TIMEOUT; the returned count, 3
  // of 10, tells how much came.
  EXPECT_EQ(SysComRead(h, buffer, sizeof buffer, 100, &r), 3u);  // part of it: the count tells
  EXPECT_EQ(r, ERR_TIMEOUT);
  EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
  SysComClose(h);
}

TEST_F(SerialTest, BlocksTravelBothWays) {
  RTS_HANDLE h = open_port();
  std::vector<RTS_UI8> out(3000);
  // Multiplying by 7 and keeping the low byte gives varied byte values, so a lost or reordered
  // byte shows in the comparison.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = RTS_UI8(i * 7);
  RTS_RESULT r = ERR_FAILED;
  std::string seen;
  // The other side must be drained while the write runs, because the pseudo-terminal buffers only
  // a limited amount and a 3000-byte write could otherwise stall.
  std::thread reader([&] { seen = drain(out.size()); });
  EXPECT_EQ(SysComWrite(h, out.data(), out.size(), 5000, &r), out.size());
  EXPECT_EQ(r, ERR_OK);
  reader.join();
  EXPECT_EQ(seen, std::string(out.begin(), out.end()));
  // Larger than the port's own buffer: straight into the caller's.
  std::vector<RTS_UI8> big(SYS_COM_READ_BUFFER + 1);
  // A period of 251 keeps the pattern from lining up with 256-byte boundaries, so a shifted block
  // would not compare equal by chance.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = RTS_UI8(i % 251);
  // The writer feeds the terminal in chunks of at most 4096 bytes and yields when a write takes
  // nothing, letting the port's read empty the buffer meanwhile.
  std::thread writer([&] {
    for (std::size_t at = 0; at < big.size();) {
      ssize_t n = write(master, big.data() + at, std::min<std::size_t>(4096, big.size() - at));
      if (n > 0) at += std::size_t(n);
      else std::this_thread::yield();
    }
  });
  std::vector<RTS_UI8> in(big.size());
  // With a 20-second time-out the read must collect every byte in one call and answer ERR_OK.
  EXPECT_EQ(SysComRead(h, in.data(), in.size(), 20000, &r), big.size());
  EXPECT_EQ(r, ERR_OK);
  writer.join();
  EXPECT_EQ(in, big);
  EXPECT_EQ(SysComPurge(h), ERR_OK);
  EXPECT_EQ(SysComSetTimeout(h, 10), ERR_OK);
  SysComClose(h);
}
}  // namespace
