// A saved password in a System OpenSSH terminal: the prompt responder types it once into the
// real `ssh` at the real sshd's prompt; a wrong one ends the session with ssh's message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using peers::count;

struct SavedPassword : ::testing::Test {
  // Password only, and one failed try ends the connection: a wrong answer cannot be retried.
  peers::Sshd sshd{"openssh-password",
                   "PubkeyAuthentication no\nPasswordAuthentication yes\nMaxAuthTries 1"};
  peers::SshClient client{sshd};
  const peers::TestUser& user = peers::test_user();
  testsupport::ServedCore core{"openssh-password"};
  testsupport::EventsClient events{core.origin(), core.token()};

  void start(const std::string& id, const std::string& password) {
    auto r = core.call("create_ssh_session",
                       json{{"sessionId", id}, {"host", peers::remote_loopback()}, {"port", sshd.port()},
                            {"username", user.name}, {"password", password}, {"backend", "openssh"}}
                           .dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string prompt() const { return user.name + "@" + peers::remote_loopback() + "'s password:"; }
};

}  // namespace

TEST_F(SavedPassword, IsTypedOnceAtTheOnePrompt) {
  start("pw-1", user.password);
  auto& log = events.log();
  // The account's shell prompt: the login is over, so typed text reaches the shell.
  ASSERT_TRUE(log.wait_output("pw-1", "$ ", 30s)) << log.output_of("pw-1") << sshd.log();
  core.call("send_terminal_input", json{{"sessionId", "pw-1"}, {"data", "echo QV-$(whoami)-QV\r"}}.dump());
  ASSERT_TRUE(log.wait_output("pw-1", "QV-" + user.name + "-QV", 30s)) << log.output_of("pw-1");
  EXPECT_EQ(count(log.output_of("pw-1"), prompt()), 1u) << log.output_of("pw-1");
  EXPECT_EQ(log.output_of("pw-1").find(user.password), std::string::npos);  // typed, never echoed
  EXPECT_EQ(count(sshd.log(), "Accepted password for " + user.name), 1u) << sshd.log();
  EXPECT_EQ(count(sshd.log(), "Failed password"), 0u) << sshd.log();
  core.call("close_terminal_session", R"({"sessionId":"pw-1"})");
  EXPECT_EQ(core.terminate(), 0);
}

TEST_F(SavedPassword, AWrongOneEndsTheSessionWithSshsMessage) {
  start("pw-2", "not-" + user.password);
  auto& log = events.log();
  ASSERT_TRUE(log.wait_exit("pw-2", 30s)) << log.output_of("pw-2") << sshd.log();
  EXPECT_EQ((*log.exit_of("pw-2"))["code"], 255);
  const auto out = log.output_of("pw-2");
  EXPECT_NE(out.find("Too many authentication failures"), std::string::npos) << out;
  EXPECT_EQ(count(out, prompt()), 1u) << out;
  EXPECT_EQ(count(sshd.log(), "Failed password for " + user.name), 1u) << sshd.log();
  EXPECT_EQ(core.terminate(), 0);
}
