// The gateway client's exported functions are in the executable's dynamic symbol table, so
// that dlopen(NULL)/dlsym finds them in the running program.
#include <gtest/gtest.h>

#include <string>

#include "support/exported_functions.h"

namespace {
// The 32 entry points looked up by name among the executable's dynamic symbols. The test checks
// the count as well, so an entry added to or dropped from this list fails it.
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
  // exported_functions reads the symbol names of the built executable. An empty result means the
  // binary is absent, and the test is then skipped rather than failed.
  auto functions = exported_functions(BRIMLET_EXECUTABLE);
  if (!functions) GTEST_SKIP() << "executable not built: " << BRIMLET_EXECUTABLE;
  // sizeof over sizeof counts the array's elements, which pins the list at exactly 32 names.
  EXPECT_EQ(sizeof exported / sizeof *exported, 32u);
  // Each missing name fails on its own, with the name streamed into the failure message.
  for (const char* name : exported) EXPECT_TRUE(functions->count(name)) << name;
}
}  // namespace
