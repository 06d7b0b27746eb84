// Reading the kill script's answer, and the process ids that are never sent to a host.
#include <gtest/gtest.h>

#include "health.hpp"

namespace {

TEST(Health, KillResultReadsTheLastCodeLine) {
  const std::string bad = "Unexpected response from the server";
  struct Case {
    std::string output, want;  // want empty: success
  } cases[] = {
      {"\n@@code:0\n", ""},
      {"sh: 1: kill: No such process\n\n@@code:1\n", "sh: 1: kill: No such process"},
      {"  kill: (4242) - Operation not permitted  \r\nsecond line\n@@code:1\n",
       "kill: (4242) - Operation not permitted second line"},
      {"@@code:1\n", "kill failed (exit code 1)"},
      {"@@code: -2 \n", "kill failed (exit code -2)"},
      {"@@code:+0", ""},
      {"@@code:0\nlate words\n@@code:1\n", "late words"},
      {"@@code:1\n@@code:0\n", ""},
      {"no code at all\n", bad},
      {"@@code:x\n", bad},
      {"@@code:\n", bad},
      {"@@code:2147483647\n", "kill failed (exit code 2147483647)"},
      {"@@code:-2147483648\n", "kill failed (exit code -2147483648)"},
      {"@@code:2147483648\n", bad},
      {"@@code:99999999999999999999\n", bad},
      {"", bad},
  };
  for (const auto& c : cases) {
    auto r = health::kill_result(c.output);
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.output;
  }
}

TEST(Health, ProcessIdsThatAreNeverSent) {
  const std::pair<uint32_t, bool> cases[] = {
      {0, false}, {1, false}, {2, true}, {4242, true}, {2147483647, true}, {2147483648u, false}, {4294967295u, false},
  };
  for (auto [pid, allowed] : cases) {
    auto r = health::check_kill_target(pid);
    EXPECT_EQ(r.has_value(), allowed) << pid;
    if (!r) {
      EXPECT_EQ(r.error(), "That process can't be stopped from here");
    }
  }
}

}  // namespace
