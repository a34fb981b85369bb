// main() of a test binary that binds the controller protocol's fixed ports: it enters
// a network namespace of its own before any test (or thread) starts, and skips every
// test, saying why, where no namespace can be made.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/own_network.h"

namespace {

class SkipWithoutOwnNetwork : public ::testing::Environment {
 public:
  explicit SkipWithoutOwnNetwork(std::string why) : why_(std::move(why)) {}
  void SetUp() override { GTEST_SKIP() << "no network namespace of its own: " << why_; }

 private:
  std::string why_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string why;
  if (!brimlet::test::enter_own_network(why)) {
    std::fprintf(stderr, "skipping: no network namespace of its own (%s)\n", why.c_str());
    ::testing::AddGlobalTestEnvironment(new SkipWithoutOwnNetwork(why));
  }
  return RUN_ALL_TESTS();
}
