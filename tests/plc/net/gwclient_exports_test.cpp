// The gateway client's exported functions are in the executable's dynamic symbol table, so
// that dlopen(NULL)/dlsym finds them in the running program.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {
const char* const exported[] = {
    "BeginConnectToGateway", "BeginConnectToGateway2", "EndConnectToGateway", "DisconnectFromGateway",
    "BeginIncrementalResolveAllNodes", "BeginIncrementalResolveAllNodes2", "BeginIncrementalResolveAllNodes3",
    "EndIncrementalResolveAllNodes", "AdjustIncrementalResolveAllNodesTimeout", "BeginIncrementalResolveName",
    "BeginIncrementalResolveName3", "EndIncrementalResolveName", "AdjustIncrementalResolveNameTimeout",
    "BeginResolveBlockDriverAddress", "BeginResolveBlockDriverAddress3", "EndResolveBlockDriverAddress",
    "AdjustResolveBlockDriverAddressTimeout", "BeginResolveAddress", "BeginResolveAddress3", "EndResolveAddress",
    "AdjustResolveAddressTimeout", "BeginOpenChannel", "BeginOpenChannel2", "EndOpenChannel", "BeginCloseChannel",
    "EndCloseChannel", "BeginSendRequest", "EndSendRequest", "GetRequestStatus", "GetInterfaceVersion",
    "EnumCommDrivers", "EnumCommDrivers2",
};

TEST(GwClientExports, TheExecutableExportsTheInterface) {
  struct stat info{};
  if (stat(BRIMLET_EXECUTABLE, &info) != 0) GTEST_SKIP() << "executable not built: " << BRIMLET_EXECUTABLE;
  std::string command = std::string("nm -D --defined-only '") + BRIMLET_EXECUTABLE + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> functions;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    char address[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", address, type, name) == 3 && (type[0] == 'T' || type[0] == 'W'))
      functions.insert(name);
  }
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(sizeof exported / sizeof *exported, 32u);
  for (const char* name : exported) EXPECT_TRUE(functions.count(name)) << name;
}
}  // namespace
