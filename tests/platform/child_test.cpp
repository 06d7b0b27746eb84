// The platform's child processes, against real programs: arguments, input, limits, exit codes,
// what the child inherits, and a run ended by its cancellation token.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/child.hpp"

using platform::ChildSpec;
using namespace std::chrono_literals;

namespace {
ChildSpec sh(const std::string& script) { return {"/bin/sh", {"-c", script}}; }

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }
}  // namespace

TEST(Child, RunsWithItsArgumentsInputAndLimits) {
  struct Case {
    const char* name;
    ChildSpec spec;
    int code;
    std::string out, err;
    bool truncated = false, timed_out = false;
  } cases[] = {
      {"arguments are not split again", {"printf", {"%s|", "a b", "$HOME"}}, 0, "a b|$HOME|", ""},
      {"stdin is /dev/null", sh("cat; echo end"), 0, "end\n", ""},
      {"fed input, then end of file", {"/bin/sh", {"-c", "cat; echo end"}, std::string(300000, 'i')}, 0,
       std::string(300000, 'i') + "end\n", ""},
      {"both streams, exit code", sh("echo out; echo err >&2; exit 3"), 3, "out\n", "err\n"},
      {"a signal death is 128 + the signal", sh("kill -TERM $$"), 128 + SIGTERM, "", ""},
      {"output beyond the limit is dropped",
       {"/bin/sh", {"-c", "head -c 100000 /dev/zero"}, std::nullopt, 1000}, 0, std::string(1000, '\0'), "",
       true},
      {"killed at the time limit",
       {"/bin/sh", {"-c", "echo early; exec sleep 60"}, std::nullopt, 1000, 200ms}, 128 + SIGKILL,
       "early\n", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = platform::run_child(c.spec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->truncated, c.truncated);
    EXPECT_EQ(r->timed_out, c.timed_out);
  }
  auto missing = platform::run_child({"no-such-program-here", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(Child, InheritsNoDescriptorAndIsKilledWhenDropped) {
  // Open without close-on-exec, as a library might leave one.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto r = platform::run_child(sh("ls /proc/self/fd"));
  ::close(leaked);
  ASSERT_TRUE(r);
  // ls's own descriptor for reading the folder is the only one above the three.
  EXPECT_EQ(r->out, "0\n1\n2\n3\n");

  pid_t pid = -1;
  {
    auto child = platform::Child::start(sh("sleep 60"));
    ASSERT_TRUE(child);
    pid = child->pid();
    ASSERT_TRUE(process_exists(pid));
  }
  // Dropped: killed and reaped, so not even a zombie is left.
  EXPECT_FALSE(process_exists(pid));
}

TEST(Child, ACancelledRunKillsTheGroupAndIsReapedAtOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("child-cancel-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto pidfile = (dir / "pid").string();
  shell::CancellationToken token;
  ChildSpec spec = sh("sleep 60 & echo $! > " + pidfile + ".part && mv " + pidfile + ".part " + pidfile + "; wait");
  spec.cancel = token;
  std::thread canceller([&] {
    for (int i = 0; i < 1000 && !std::filesystem::exists(pidfile); ++i) std::this_thread::sleep_for(10ms);
    token.cancel();
  });
  auto r = platform::run_child(spec);
  canceller.join();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->code, 128 + SIGKILL);
  pid_t grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  ASSERT_GT(grandchild, 1);
  // Killed with the group; its new parent reaps it.
  for (int i = 0; i < 500 && process_exists(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_exists(grandchild));
  std::filesystem::remove_all(dir);

  // A token that fired before the start still ends the run; one that never fires changes nothing.
  auto early = platform::run_child(spec);
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->cancelled);
  spec = sh("echo done");
  spec.cancel = shell::CancellationToken();
  auto plain = platform::run_child(spec);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->cancelled);
  EXPECT_EQ(plain->out, "done\n");
}
