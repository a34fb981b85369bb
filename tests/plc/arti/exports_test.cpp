// The ARTI functions are found by name in the running executable's dynamic symbol table, as an
// outside caller binds them; and in the program itself when it is built.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plc/arti/ARTIInterface.h"
#include "support/exported_functions.h"

namespace {
std::vector<std::string> exported() {
  std::istringstream in(BRIMLET_ARTI_EXPORT_LIST);
  std::vector<std::string> names;
  for (std::string n; std::getline(in, n, ';');)
    if (!n.empty()) names.push_back(n);
  return names;
}

TEST(ArtiExports, FoundByNameInTheRunningExecutable) {
  auto names = exported();
  ASSERT_FALSE(names.empty());
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  for (const auto& n : names) EXPECT_NE(dlsym(self, n.c_str()), nullptr) << n;
  // The one found is the one that answers.
  auto version = reinterpret_cast<RTS_UI32 (*)()>(dlsym(self, "ARTIGetVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 0x02050301u);
  dlclose(self);
}

TEST(ArtiExports, TheProgramExportsThem) {
  auto functions = exported_functions(BRIMLET_EXECUTABLE);
  if (!functions) GTEST_SKIP() << "executable not built: " << BRIMLET_EXECUTABLE;
  for (const auto& n : exported()) EXPECT_TRUE(functions->count(n)) << n;
}
}  // namespace
