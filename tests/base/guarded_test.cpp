#include <gtest/gtest.h>

#include "base/fatal.hpp"
#include "base/guarded.hpp"
#include "registry/state.hpp"

TEST(Guarded, PoisonedByAFailureInsideAndOnlyThatMap) {
  AppState s;
  ::chdir(::testing::TempDir().c_str());
  std::string failed = shell::catch_panic([&] {
    (void)s.host_infos.with([](auto& m) {
      m["a"] = HostConnectionInfo{};
      shell::fatal("broken invariant");
    });
  });
  EXPECT_NE(failed.find("broken invariant"), std::string::npos);
  auto r = s.host_infos.with([](auto& m) { return m.size(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  // The other maps keep working.
  auto ok = s.raw_terminals.with([](auto& m) { return m.size(); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 0u);
  // Iteration over a poisoned map reads as empty.
  EXPECT_TRUE(registry_keys(s.host_infos).empty());
  // The one way past the poison, for state whose users keep it whole at every step: the value
  // as the failed task left it, and still poisoned for every other user.
  {
    auto g = s.host_infos.lock_anyway();
    EXPECT_EQ(g->size(), 1u);
    g->clear();
  }
  EXPECT_TRUE(s.host_infos.poisoned());
  EXPECT_FALSE(s.host_infos.lock());
}
