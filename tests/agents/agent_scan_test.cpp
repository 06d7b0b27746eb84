// The agent scan: the marker cut-out, the real script on this computer and on a real sshd on
// 127.0.0.2 over both engines (a Claude Code conversation file in the account's home), accounts
// whose ForceCommand answers commands with no marker or only the first, a password-only account
// on the System OpenSSH engine (scanned in the hidden terminal), and a host whose `ps` hangs
// (SetEnv PATH), where the batch `ssh` is killed at the limit.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "agents/agent_scan.hpp"
#include "agents/agents_support.hpp"
#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "registry/conn.hpp"
#include "ssh/ssh.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;
using agenttest::json;

namespace {

using peers::kSshdAddress;
constexpr const char* kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(AgentScanCutOut, TheReportBetweenTheMarkers) {
  const std::vector<std::pair<std::string, std::expected<std::string, std::string>>> cases = {
      {"motd\n__QVL_AGENTS_BEGIN__\nT|/usr/bin/tmux\n__QVL_AGENTS_END__\nbye", "__QVL_AGENTS_BEGIN__\nT|/usr/bin/tmux\n__QVL_AGENTS_END__"},
      {"\x1b]0;title\x07__QVL_AGENTS_BEGIN__\r\n\x1b[1mT|\x1b[0m\r\n__QVL_AGENTS_END__\r\n", "__QVL_AGENTS_BEGIN__\nT|\n__QVL_AGENTS_END__"},
      {"Permission denied\n", std::unexpected(std::string("Unexpected response from the agent scan"))},
      {"__QVL_AGENTS_BEGIN__\nT|\nR|1 0 init\n", std::unexpected(std::string("The agent scan output was incomplete"))},
      // An end marker before the begin marker does not close it.
      {"__QVL_AGENTS_END__\n__QVL_AGENTS_BEGIN__\nT|\n", std::unexpected(std::string("The agent scan output was incomplete"))},
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(agent_scan::cut_out(output), want) << output;
}

// Processes of this test that are `ssh` children, zombies included.
int ssh_children() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == "ssh") ++n;
  }
  return n;
}

class AgentScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    user_ = new peers::Account(peers::account("qvscan", "/bin/bash"));
    hang_ = new peers::Account(peers::account("qvscanhang", "/bin/bash"));
    quiet_ = new peers::Account(peers::account("qvscanquiet", "/bin/bash"));
    half_ = new peers::Account(peers::account("qvscanhalf", "/bin/bash"));
    slow_ps_ = new std::filesystem::path(testsupport::scratch_dir("agent-scan-ps"));
    std::ofstream(*slow_ps_ / "ps") << "#!/bin/sh\nexec sleep 60\n";
    ::chmod((*slow_ps_ / "ps").c_str(), 0755);
    ::chmod(slow_ps_->c_str(), 0755);
    ::chmod(slow_ps_->parent_path().c_str(), 0755);
    sshd_ = new peers::Sshd("agent-scan", std::string("ListenAddress ") + kSshdAddress,
                            "Match User qvscanhang\n  SetEnv PATH=" + slow_ps_->string() + ":/usr/bin:/bin\n" +
                                // Commands get these answers; the terminal gets a shell.
                                "Match User qvscanquiet\n  ForceCommand [ -n \"$SSH_ORIGINAL_COMMAND\" ] && echo Welcome || exec bash -i\n" +
                                "Match User qvscanhalf\n  ForceCommand [ -n \"$SSH_ORIGINAL_COMMAND\" ] && echo " + agent_scan::kBegin +
                                " || exec bash -i\n" + "Match User " + peers::test_user().name + "\n  PasswordAuthentication yes\n",
                            /*scratch_home=*/false);
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
    // One Claude Code conversation in the account's own home.
    const auto folder = user_->home / ".claude" / "projects" / "-srv-app";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::string(kConversation) + ".jsonl"))
        << R"({"type":"user","cwd":"/srv/app","message":{"content":"fix the deploy"}})" << "\n";
    std::filesystem::permissions(user_->home / ".claude", std::filesystem::perms::all);
    std::filesystem::permissions(folder.parent_path(), std::filesystem::perms::all);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::filesystem::permissions(folder / (std::string(kConversation) + ".jsonl"), std::filesystem::perms::all);
    a_ = new agenttest::Agents("agent-scan");
    std::filesystem::create_directories(a_->core.home() / ".ssh");
    std::ofstream(a_->core.home() / ".ssh" / "known_hosts")
        << "[" << kSshdAddress << "]:" << sshd_->port() << " " << sshd_->host_key_line() << "\n";
    for (const char* backend : {"builtin", "openssh"}) {
      auto r = a_->call("create_ssh_session", {{"sessionId", std::string("scan-") + backend}, {"host", kSshdAddress}, {"port", sshd_->port()},
                                               {"username", user_->name}, {"privateKey", sshd_->client_key()}, {"backend", backend}});
      ASSERT_EQ(r.status, 200) << r.body;
    }
    for (const auto* who : {quiet_, half_}) {
      auto r = a_->call("create_ssh_session", {{"sessionId", "scan-" + who->name}, {"host", kSshdAddress}, {"port", sshd_->port()},
                                               {"username", who->name}, {"privateKey", sshd_->client_key()}, {"backend", "builtin"}});
      ASSERT_EQ(r.status, 200) << r.body;
    }
    auto pw = a_->call("create_ssh_session", {{"sessionId", "scan-password"}, {"host", kSshdAddress}, {"port", sshd_->port()},
                                              {"username", peers::test_user().name}, {"password", peers::test_user().password}, {"backend", "openssh"}});
    ASSERT_EQ(pw.status, 200) << pw.body;
    auto r = a_->call("create_ssh_session", {{"sessionId", "scan-local"}, {"host", "localhost"}, {"port", 22},
                                             {"username", ""}, {"startupCommand", "bash"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  static void TearDownTestSuite() {
    delete a_;
    delete client_;
    delete sshd_;
    delete slow_ps_;
    delete hang_;
    delete quiet_;
    delete half_;
    delete user_;
  }
  static inline peers::Account *user_, *hang_, *quiet_, *half_;
  static inline std::filesystem::path* slow_ps_;
  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
  static inline agenttest::Agents* a_;
};

TEST_F(AgentScan, EveryRouteAnswersTheReport) {
  for (const char* id : {"scan-builtin", "scan-openssh", "scan-local"}) {
    auto r = a_->call("scan_agent_work", {{"sessionId", id}}, 90s);
    ASSERT_EQ(r.status, 200) << id << ": " << r.body;
    const std::string report = json::parse(r.body);
    EXPECT_TRUE(report.starts_with("__QVL_AGENTS_BEGIN__\nT|")) << id << ": " << report.substr(0, 200);
    EXPECT_TRUE(report.ends_with("\n__QVL_AGENTS_END__")) << id;
    EXPECT_NE(report.find("\nR|"), std::string::npos) << id;  // the process list came
    EXPECT_EQ(report.find('\r'), std::string::npos) << id;
    if (std::string(id) != "scan-local") {
      EXPECT_NE(report.find(std::string("/") + kConversation + ".jsonl\nc|{\"type\":\"user\""), std::string::npos) << id << ": " << report;
    }
  }
  auto r = a_->call("scan_agent_work", {{"sessionId", "no-such-session"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body), "Session is not connected");
}

TEST_F(AgentScan, AHostThatAnswersSomethingElseGetsTheMarkerTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"scan-qvscanquiet", "Unexpected response from the agent scan"},
      {"scan-qvscanhalf", "The agent scan output was incomplete"},
  };
  for (const auto& [id, want] : cases) {
    auto r = a_->call("scan_agent_work", {{"sessionId", id}}, 90s);
    EXPECT_EQ(r.status, 400) << id << ": " << r.body;
    EXPECT_EQ(json::parse(r.body), want) << id;
  }
}

// Without a key the batch `ssh` cannot sign in; with the password saved the scan runs once in a
// hidden terminal, which types it.
TEST_F(AgentScan, APasswordOnlyAccountIsScannedInTheHiddenTerminal) {
  const std::string accepted = "Accepted password for " + peers::test_user().name;
  const auto signed_in = [&] {
    const std::string log = sshd_->log();
    std::size_t n = 0;
    for (auto at = log.find(accepted); at != std::string::npos; at = log.find(accepted, at + 1)) ++n;
    return n;
  };
  // The terminal's own sign-in first, so the scan's is told apart.
  for (auto until = std::chrono::steady_clock::now() + 60s; signed_in() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(signed_in(), 1u) << sshd_->log();
  auto r = a_->call("scan_agent_work", {{"sessionId", "scan-password"}}, 90s);
  ASSERT_EQ(r.status, 200) << r.body << sshd_->log();
  const std::string report = json::parse(r.body);
  EXPECT_TRUE(report.starts_with("__QVL_AGENTS_BEGIN__\nT|")) << report.substr(0, 200);
  EXPECT_TRUE(report.ends_with("\n__QVL_AGENTS_END__")) << report;
  EXPECT_NE(report.find("\nR|"), std::string::npos);
  EXPECT_EQ(report.find(peers::test_user().password), std::string::npos);
  EXPECT_EQ(signed_in(), 2u) << sshd_->log();
}

// The batch route cancels its `ssh` at the limit through its token: the pool thread is free
// and no `ssh` is left, killed or unreaped. (The command's limit is 25 s; here 3 s.)
TEST_F(AgentScan, AHangingPsIsCutOffAtTheLimit) {
  const auto key = ssh::write_private_key(sshd_->client_key());
  ASSERT_TRUE(key);
  HostConnectionInfo info;
  info.host = kSshdAddress;
  info.port = static_cast<uint16_t>(sshd_->port());
  info.user = hang_->name;
  info.temp_key_file = *key;
  const auto started = std::chrono::steady_clock::now();
  auto out = agent_scan::over_openssh(info, 3s);
  const auto took = std::chrono::steady_clock::now() - started;
  ssh::remove_key_file(*key);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "The remote command timed out");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(ssh_children(), 0);
}

}  // namespace
