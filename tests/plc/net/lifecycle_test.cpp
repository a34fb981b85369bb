// The runtime started and stopped three times in one process with the network components
// and the UDP driver loaded by name: a scan works each time, and no thread stays behind.
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>

#include "SimController.h"
#include "net_fixture.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"

namespace {
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

struct Scan {
  std::atomic<int> nodes{0}, ends{0};
  static void callback(RTS_RESULT result, NodeAddress, const NSNodeRecord*, RTS_UI16, RTS_UI8, void* user,
                       RTS_I32 last) {
    auto* s = static_cast<Scan*>(user);
    if (result == ERR_OK) ++s->nodes;
    if (last) ++s->ends;
  }
};

TEST(NetLifecycle, ThreeStartsAndStopsLeaveNothingBehind) {
  RuntimeFolder folder;
  folder.write("ZEVIzuduzu.ini", loopback_ini);
  ASSERT_EQ(NetAddComponents(), ERR_OK);
  ASSERT_EQ(NetAddComponents(), ERR_OK);  // the same tables twice count once
  int before = thread_count();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(InitComponents(), ERR_OK) << round;
    RTS_RESULT r = ERR_OK;
    RTS_HANDLE udp = CMLoadComponent("CmpBlkDrvUdp", &r);
    ASSERT_EQ(r, ERR_OK);
    ASSERT_EQ(CMInitComponent(udp), ERR_OK);
    {
      plcsim::Controller controller{plcsim::Controller::Options{}};
      ASSERT_TRUE(controller.start());
      Scan scan;
      ASSERT_EQ(NSResolveAll3(300, &scan, &Scan::callback), ERR_OK);
      EXPECT_TRUE(eventually([&] { return scan.ends == 1; })) << round;
      EXPECT_EQ(scan.nodes, 1) << round;
    }
    EXPECT_EQ(ExitComponents(), ERR_OK);
    EXPECT_EQ(thread_count(), before) << round;
  }
}
}  // namespace
