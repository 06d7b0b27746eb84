// A test program whose tests all passed leaves no scratch folder behind (some hold tens of
// megabytes, and every ctest run starts hundreds of programs).
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace {

class ScratchCleanup : public ::testing::Environment {
 public:
  // Runs after every suite's own tear-down, when no fixture uses its folder any more.
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Passed()) testsupport::remove_scratch_dirs();
  }
};

[[maybe_unused]] ::testing::Environment* const cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace
