/*
 * Makes a forked child fail inside a scratch folder, then has the parent read the child's wait
 * status and the quenvel_crash.log left behind. The failures are a shell::fatal caught by
 * shell::catch_panic, a raised SIGSEGV and a stack overflow. Forking keeps the changed folder, the
 * installed handlers and a death by signal out of the test process. The log lands in the current
 * folder, so the child changes folder before the body runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/fatal.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

namespace {
using peers::read_file;

// Runs `body` in a child process whose current folder is `dir`.
template <class F>
int in_child(const std::filesystem::path& dir, F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // 99 marks a folder that could not be entered, apart from the 0 of a body that returned.
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    // If the body returns, _exit ends the child without running the exit handlers or flushing the
    // stdio buffers it copied from the parent.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A raw wait status: the exit code or signal has to be taken out with the W macros.
  return status;
}
}  // namespace

TEST(CrashLog, FatalWritesDescriptionAndASecondReplacesIt) {
  auto dir = testsupport::scratch_dir("crash");
  in_child(dir, [] { shell::catch_panic([] { shell::fatal("first failure"); }); });
  std::string first = read_file(dir / "quenvel_crash.log");
  EXPECT_TRUE(first.starts_with("Panic: panicked at ")) << first;
  EXPECT_NE(first.find("fatal_test.cpp:"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with(":\nfirst failure\n")) << first;

  in_child(dir, [] { shell::catch_panic([] { shell::fatal("second"); }); });
  std::string second = read_file(dir / "quenvel_crash.log");
  EXPECT_TRUE(second.ends_with(":\nsecond\n")) << second;
  EXPECT_EQ(second.find("first failure"), std::string::npos);
  EXPECT_EQ(second.find("Panic: "), second.rfind("Panic: "));  // one description only
}

TEST(CrashLog, LocationHasLineAndColumn) {
  auto loc = std::source_location::current();
  std::string d = shell::panic_description("", loc);
  EXPECT_EQ(d, "panicked at " + std::string(loc.file_name()) + ":" + std::to_string(loc.line()) +
                   ":" + std::to_string(loc.column()));
}

TEST(CrashLog, UnwritableFolderWritesNothingAndStillUnwinds) {
  // /proc refuses new files even for root.
  int status = in_child("/proc", [] {
    // The description must come back although no log can be created: 7 says it held the message, 8
    // that it did not.
    std::string d = shell::catch_panic([] { shell::fatal("nowhere to write"); });
    ::_exit(d.find("nowhere to write") != std::string::npos ? 7 : 8);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(CrashLog, FatalSignalWritesTheLog) {
  auto dir = testsupport::scratch_dir("crash-signal");
  int status = in_child(dir, [] {
    shell::install_crash_handlers();
    ::raise(SIGSEGV);
  });
  // Logging must not swallow the signal: the parent still has to see a death by signal, not an
  // exit.
  EXPECT_TRUE(WIFSIGNALED(status));
  std::string log = read_file(dir / "quenvel_crash.log");
  EXPECT_TRUE(log.starts_with("Panic: panicked at ")) << log;
  EXPECT_NE(log.find("SIGSEGV"), std::string::npos);
}

namespace {
// Deep enough to overflow any thread stack; the volatiles keep the frames and hide the end.
volatile bool never = false;
int recurse(int depth) {
  if (never) return 0;
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  // The addition after the call keeps this from being a tail call, which could become a loop that
  // uses no more stack.
  return recurse(depth + 1) + frame[0];
}
}  // namespace

TEST(CrashLog, StackOverflowIsLoggedOnTheMainThreadAndOnOthers) {
  for (bool on_thread : {false, true}) {
    // A folder for each round, so the first log cannot satisfy the second check.
    auto dir = testsupport::scratch_dir(on_thread ? "crash-overflow-thread" : "crash-overflow");
    int status = in_child(dir, [on_thread] {
      shell::install_crash_handlers();
      if (!on_thread) {
        (void)recurse(0);
      } else {
        std::thread([] { (void)shell::catch_panic([] { (void)recurse(0); }); }).join();
      }
    });
    EXPECT_TRUE(WIFSIGNALED(status)) << on_thread;
    std::string log = read_file(dir / "quenvel_crash.log");
    EXPECT_NE(log.find("SIGSEGV"), std::string::npos) << on_thread << ": " << log;
  }
}

TEST(CrashLog, PlantedLinkIsReplacedNotFollowed) {
  auto dir = testsupport::scratch_dir("crash-link");
  const auto target = dir / "precious";
  { std::ofstream(target) << "keep me\n"; }
  std::filesystem::create_symlink(target, dir / "quenvel_crash.log");
  in_child(dir, [] { shell::catch_panic([] { shell::fatal("through the link"); }); });

  EXPECT_EQ(read_file(target), "keep me\n");
  const auto log = dir / "quenvel_crash.log";
  ASSERT_FALSE(std::filesystem::is_symlink(log));
  EXPECT_TRUE(read_file(log).ends_with(":\nthrough the link\n"));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  // The two are precious and the log.
  EXPECT_EQ(files, 2);
}
