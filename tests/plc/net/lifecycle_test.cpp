// The runtime started and stopped three times in one process with the network components
// and the UDP driver loaded by name: a scan works each time, and no thread stays behind.
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>

#include "SimController.h"
#include "net_fixture.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"

namespace {
// The names of this process's threads (a sanitizer may add its own, so names are compared).
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.insert(name);
    }
    closedir(d);
  }
  return names;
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

// Linking the stack adds its rows (nothing here has called NetAddComponents yet), and hooks run
// in list order: the network rows interleave with the runtime's in the start order.
TEST(NetLifecycle, StartListFollowsTheStartOrder) {
  EXPECT_EQ(net_components_added, ERR_OK);
  std::vector<std::string> listed, expected;
  for (const StaticComponent* row = ZEVIzuduzuStaticComponents(); row->pszName; ++row) listed.push_back(row->pszName);
  for (const char* const* n = component_start_order; *n; ++n) expected.push_back(*n);
  EXPECT_EQ(listed, expected);
}

TEST(NetLifecycle, ThreeStartsAndStopsLeaveNothingBehind) {
  RuntimeFolder folder;
  folder.write("ZEVIzuduzu.ini", loopback_ini);
  ASSERT_EQ(NetAddComponents(), ERR_OK);
  ASSERT_EQ(NetAddComponents(), ERR_OK);  // the same tables twice count once
  auto before = thread_names();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(InitComponents(), ERR_OK) << round;
    RTS_RESULT r = ERR_OK;
    RTS_HANDLE udp = CMLoadComponent("CmpBlkDrvUdp", &r);
    ASSERT_EQ(r, ERR_OK);
    ASSERT_EQ(CMInitComponent(udp), ERR_OK);
    {
      plcsim::Controller controller{plcsim::Controller::Options{}};
      ASSERT_TRUE(controller.start());
      auto running = thread_names();
      EXPECT_EQ(running.count("BlkDrvUdp"), 1u);
      EXPECT_EQ(running.count("ZEVIzuduzuIdle"), 1u);
      Scan scan;
      ASSERT_EQ(NSResolveAll3(300, &scan, &Scan::callback), ERR_OK);
      EXPECT_TRUE(eventually([&] { return scan.ends == 1; })) << round;
      EXPECT_EQ(scan.nodes, 1) << round;
    }
    EXPECT_EQ(ExitComponents(), ERR_OK);
    auto after = thread_names();
    EXPECT_EQ(after.count("BlkDrvUdp"), 0u) << round;
    EXPECT_EQ(after.count("ZEVIzuduzuIdle"), 0u) << round;
    EXPECT_LE(after.size(), before.size() + 1) << round;  // room for a sanitizer's own thread
  }
}
}  // namespace
