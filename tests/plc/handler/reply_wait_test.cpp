// The router channel's wait for one reply: the time-out on the runtime clock, and replies that
// come too late or on another channel, which are dropped instead of reaching the next request.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "handler_fixture.h"
#include "plc/handler/PLCComARTI3.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
std::vector<RTS_UI8> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class ReplyWait : public ::testing::Test {
 protected:
  HandlerRuntime rt;
  FastClock clock{true};
};

TEST_F(ReplyWait, NoReplyEndsAfterTwiceTheTimeOutTimesTheTries) {
  struct Case {
    RTS_UI32 timeout, tries;
  } cases[] = {{1000, 3}, {10000, 1}, {2500, 2}};
  for (const Case& c : cases) {
    PlcReplyWait w;
    std::vector<RTS_UI8> out;
    // Arm sets the id the next Wait accepts; Wait answers 5 when nothing arrived for it.
    w.Arm(7);
    RTS_UI32 start = SysTimeGetMs();
    EXPECT_EQ(w.Wait(c.timeout, c.tries, out), 5);
    RTS_UI32 took = SysTimeGetMs() - start;
    // The wait lasts twice the time-out for each try: 1000 ms with 3 tries takes at least 6000 ms
    // and less than 6300.
    EXPECT_GE(took, 2 * c.timeout * c.tries);
    EXPECT_LT(took, 2 * c.timeout * c.tries * 21 / 20) << "other sleepers move the clock a little";
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(ReplyWait, ALateReplyIsDroppedAndNeverTakenByTheNextRequest) {
  PlcReplyWait w;
  std::vector<RTS_UI8> out;
  w.Arm(7);
  ASSERT_EQ(w.Wait(1000, 1, out), 5);
  // Delivered after its Wait ended, this reply must not be kept for the next Arm of the same id.
  w.Deliver(7, bytes("late").data(), 4);  // its waiter has gone
  w.Arm(7);
  // The thread is joined before Wait, so replies arriving after Arm but before Wait must still be
  // held.
  std::thread answer([&w] {
    std::vector<RTS_UI8> other = bytes("other"), mine = bytes("mine");
    w.Deliver(8, other.data(), 5);  // another channel's
    w.Deliver(7, mine.data(), 4);
    // Only the first matching reply is taken; this second one is dropped.
    w.Deliver(7, other.data(), 5);  // a second reply to the same request
  });
  answer.join();
  EXPECT_EQ(w.Wait(1000, 1, out), 0);
  EXPECT_EQ(out, bytes("mine"));
  w.Arm(7);
  EXPECT_EQ(w.Wait(1000, 1, out), 5) << "nothing was kept for the next request";
  EXPECT_TRUE(out.empty());
}

TEST_F(ReplyWait, AChannelErrorEndsTheWaitWithItsCode) {
  PlcReplyWait w;
  std::vector<RTS_UI8> out;
  w.Arm(3);
  // A failure for the armed id ends the wait with that code instead of a reply.
  w.Fail(3, 418);
  EXPECT_EQ(w.Wait(1000, 1, out), 418);
  w.Fail(3, 400);  // after the wait: dropped
  w.Arm(3);
  EXPECT_EQ(w.Wait(1000, 1, out), 5);
}

TEST_F(ReplyWait, ChannelWithoutDriversOrAddress) {
  PlcConfig config;
  config.bLogToFile = 1;
  config.ulLogFilter = 0xFFFFFFFF;
  // A name holding a format sequence must appear literally in the log lines.
  config.pszName = PlcStrDup("p%s");
  PlcDeviceDesc desc{};
  PlcParamValue mask{};
  mask.ulType = PLC_PARAM_INT;
  // A driver mask of 0 loads no driver, so the channel reports that no DLL was found.
  mask.v.ulValue = 0;
  AddDeviceParam(&desc, "DriverMask", &mask);
  {
    CPLCComARTI3 none(&config, &desc, rt.logger);
    EXPECT_EQ(none.GetInitStatus(), PLCCOMSTATUS_NO_DLL_FOUND);
  }
  EXPECT_TRUE(rt.has("[p%s]: CPLCComARTI3: No driver was loaded!"));
  ClearDeviceDesc(&desc);
  // Without a description the channel has no address, so Open and SendService3 answer -1.
  CPLCComARTI3 unaddressed(&config, nullptr, rt.logger);
  EXPECT_EQ(unaddressed.Open(), -1);
  EXPECT_TRUE(rt.has("[p%s]: CPLCComARTI3: <-Open() No valid PlcAddress"));
  PlcReply reply{nullptr, 0};
  EXPECT_EQ(unaddressed.SendService3(nullptr, 0, &reply, 0), -1);
}

}  // namespace
