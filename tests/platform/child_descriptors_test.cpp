// What a terminal's process inherits from the core, through the real `quenvel --serve`: a local
// shell and the `ssh` of the System OpenSSH engine hold their terminal and nothing of the core
// (not the bridge's listening socket, not the page's connections).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

// The first descendant of `root` running `name`, waited for (a hang guard of 60 s).
pid_t descendant(pid_t root, const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
      pid_t p = todo.back();
      todo.pop_back();
      std::error_code ec;
      for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
        std::ifstream in(t.path() / "children");
        for (pid_t c; in >> c;) {
          if (comm(c) == name) return c;
          todo.push_back(c);
        }
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Waits until the process blocks reading its standard input (a hang guard of 60 s): by then its
// start-up (the loader opening libraries) is over.
void wait_reading_stdin(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(in, line);
    if (line.starts_with("0 0x0 ")) return;
    std::this_thread::sleep_for(20ms);
  }
}

// What each open descriptor of the process points to.
std::multiset<std::string> targets(pid_t pid) {
  std::multiset<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto t = fs::read_symlink(e.path(), ec);
    if (!ec) out.insert(t.string());
  }
  return out;
}

std::string list(const std::multiset<std::string>& s) {
  std::string out;
  for (const auto& t : s) out += t + " ";
  return out;
}

// Descriptors the child shares with the core: none should be there.
std::multiset<std::string> shared_with(pid_t child, pid_t core) {
  const auto mine = targets(core);
  std::multiset<std::string> both;
  for (const auto& t : targets(child))
    if (t != "/dev/null" && mine.contains(t)) both.insert(t);
  return both;
}

}  // namespace

TEST(ChildDescriptors, ALocalShellHoldsOnlyItsTerminal) {
  testsupport::ServedCore core("child-fds-local");
  testsupport::EventsClient events(core.origin(), core.token());
  ASSERT_EQ(core.call("create_ssh_session",
                      R"({"sessionId":"l","host":"localhost","port":22,"username":"","startupCommand":"/bin/dash"})")
                .status,
            200);
  const pid_t shell = descendant(core.pid(), "dash");
  ASSERT_GT(shell, 0);
  wait_reading_stdin(shell);
  for (const auto& t : targets(shell))
    EXPECT_TRUE(t.starts_with("/dev/pts/") || t == "/dev/tty") << list(targets(shell));
  EXPECT_TRUE(shared_with(shell, core.pid()).empty()) << list(shared_with(shell, core.pid()));
  core.call("close_terminal_session", R"({"sessionId":"l"})");
}

TEST(ChildDescriptors, TheSshOfTheOpenSshEngineHoldsNothingOfTheCore) {
  // Password only and none saved: ssh waits at its prompt while it is looked at.
  peers::Sshd sshd("child-fds-ssh", "PubkeyAuthentication no\nPasswordAuthentication yes");
  peers::SshClient client(sshd);
  testsupport::ServedCore core("child-fds-ssh");
  testsupport::EventsClient events(core.origin(), core.token());
  ASSERT_EQ(core.call("create_ssh_session",
                      json{{"sessionId", "o"}, {"host", peers::remote_loopback()}, {"port", sshd.port()},
                           {"username", peers::test_user().name}, {"backend", "openssh"}}
                          .dump())
                .status,
            200);
  const pid_t ssh = descendant(core.pid(), "ssh");
  ASSERT_GT(ssh, 0);
  EXPECT_TRUE(shared_with(ssh, core.pid()).empty()) << list(shared_with(ssh, core.pid()));
  // Its terminal and what it opened itself (its connection): no other socket.
  std::size_t sockets = 0;
  for (const auto& t : targets(ssh)) sockets += t.starts_with("socket:");
  EXPECT_LE(sockets, 1u) << list(targets(ssh));
  core.call("close_terminal_session", R"({"sessionId":"o"})");
}
