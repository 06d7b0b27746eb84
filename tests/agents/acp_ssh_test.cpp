// Adapters on a host over the built-in engine, through the real core: a real sshd on 127.0.0.2,
// accounts whose login shells are bash, dash and zsh, and the stand-in in their homes.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "agents/agents_support.hpp"
#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/tools.hpp"

using namespace std::chrono_literals;
using agenttest::json;

namespace {

using peers::kSshdAddress;

// An account with the stand-in as ~/.local/bin/codex-acp, a login profile that greets and adds
// ~/prof-bin to PATH, a real folder ~/real-proj and ~/proj linking to it.
peers::Account prepared(const std::string& name, const std::string& shell) {
  auto a = peers::account(name, shell);
  const auto h = peers::q(a.home.string());
  const auto agent = peers::q(agenttest::stand_in().string());
  // $HOME has to reach the profile unexpanded, so that the account's own login shell fills it in.
  // The greeting goes to standard output ahead of anything the agent prints, so the core has to
  // cope with a line that is not JSON.
  const std::string profile = "echo 'hello from the profile'\nPATH=\"$HOME/prof-bin:$PATH\"\nexport PATH\n";
  // Each file is copied under a name ending in the shell's pid and then renamed, so a reader meets
  // the old file or the complete new one, never half of it. "ln -sfn" replaces an existing link;
  // without -n a second run would put a new link inside real-proj. bash and dash read .profile at
  // login and zsh reads .zprofile, hence both. chown comes last to cover everything made before
  // it.
  peers::sh_ok("cd " + h + " && mkdir -p .local/bin prof-bin real-proj .nvm/versions/node/v20.1.0/bin && "
               "cp " + agent + " .local/bin/codex-acp.$$ && mv -f .local/bin/codex-acp.$$ .local/bin/codex-acp && "
               "cp " + agent + " prof-bin/claude-agent-acp.$$ && mv -f prof-bin/claude-agent-acp.$$ prof-bin/claude-agent-acp && "
               "cp " + agent + " .nvm/versions/node/v20.1.0/bin/opencode.$$ && "
               "mv -f .nvm/versions/node/v20.1.0/bin/opencode.$$ .nvm/versions/node/v20.1.0/bin/opencode && "
               "ln -sfn real-proj proj && "
               "for f in .profile .zprofile; do printf %s " + peers::q(profile) + " > $f.$$ && mv -f $f.$$ $f; done && "
               "chown -R " + peers::q(name) + ": " + h);
  return a;
}

class SshAgents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new peers::Sshd("acp-ssh", std::string("ListenAddress ") + kSshdAddress, "", false);
    a_ = new agenttest::Agents("acp-ssh");
    std::filesystem::create_directories(a_->core.home() / ".ssh");
    // The host key must be on disk before the first connect(). The temporary stream closes at the
    // end of the statement, which flushes it. The brackets are the known_hosts form for a host
    // with its own port.
    std::ofstream(a_->core.home() / ".ssh" / "known_hosts")
        << "[" << kSshdAddress << "]:" << sshd_->port() << " " << sshd_->host_key_line() << "\n";
    for (const auto& [shell, path] : std::vector<std::pair<std::string, std::string>>{
             {"bash", "/bin/bash"}, {"dash", "/bin/dash"}, {"zsh", "/usr/bin/zsh"}}) {
      accounts_[shell] = prepared("qvacp" + shell, path);
      connect("acp-" + shell, accounts_[shell]);
    }
  }
  static void TearDownTestSuite() {
    // The core goes first, while the daemon it is connected to still runs.
    delete a_;
    delete sshd_;
  }
  // Also used by the lost-connection test for a session of its own. ASSERT_EQ returns from the
  // function, so the helper has to be void.
  static void connect(const std::string& id, const peers::Account& user) {
    auto r = a_->call("create_ssh_session", {{"sessionId", id}, {"host", kSshdAddress}, {"port", sshd_->port()},
                                             {"username", user.name}, {"privateKey", sshd_->client_key()},
                                             {"backend", "builtin"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The shell must be one of the three set up above: operator[] would quietly add an empty account
  // for another name.
  static std::string bin(const std::string& shell) { return (accounts_[shell].home / ".local/bin/codex-acp").string(); }
  static std::string log_of(const std::string& shell, const std::string& name) {
    // The log lies in the account's home because the agent writes it as that user. The test can
    // read it directly, since the host is this same computer.
    return (accounts_[shell].home / (name + "-" + std::to_string(::getpid()) + ".log")).string();
  }
  static inline peers::Sshd* sshd_;
  static inline agenttest::Agents* a_;
  static inline std::map<std::string, peers::Account> accounts_;
};

}  // namespace

TEST_F(SshAgents, StartsThroughTheLoginShellInTheCheckedFolder) {
  for (const std::string shell : {"bash", "dash", "zsh"}) {
    const auto& home = accounts_[shell].home;
    std::string folder;
    const auto id = a_->start("acp-" + shell, {bin(shell), "--report"}, "~/proj", &folder);
    ASSERT_FALSE(id.empty()) << shell;
    // The answer names the folder behind the link: "~/proj" comes back as real-proj.
    EXPECT_EQ(folder, (home / "real-proj").string()) << shell;
    auto report = a_->message_with(id, "report")["report"];
    const std::string path = report["path"];
    // The profile puts prof-bin in front, so .local/bin can come first only if it is added after
    // the profile has run.
    EXPECT_TRUE(path.starts_with((home / ".local/bin").string() + ":")) << shell << ": " << path;
    // Only the profile adds prof-bin, so finding it shows that the login shell read its profile.
    EXPECT_NE(path.find((home / "prof-bin").string()), std::string::npos) << shell << ": " << path;
    EXPECT_EQ(report["pwd"], (home / "real-proj").string()) << shell;
    ASSERT_EQ(a_->send(id, {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "initialize"}}).status, 200);
    EXPECT_EQ(a_->message_with(id, "result")["id"], 7) << shell;
    ASSERT_EQ(a_->call("acp_stop", {{"id", id}}).status, 200);
    EXPECT_EQ(a_->exit_of(id)["message"], "Stopped") << shell;
  }
}

TEST_F(SshAgents, FolderAndProgramFailures) {
  auto r = a_->call("acp_start", {{"sessionId", "acp-bash"}, {"argv", {bin("bash")}}, {"cwd", "/nope"}});
  // Unlike the local error, this one carries no system reason in parentheses.
  EXPECT_EQ(r.body, "\"Folder not found: /nope\"");
  // A program missing on the host: the shell's 127, and the entry is gone with the exit.
  const auto id = a_->start("acp-dash", {"/nope/agent"}, "~");
  ASSERT_FALSE(id.empty());
  auto exit = a_->exit_of(id);
  EXPECT_EQ(exit["code"], 127);
  EXPECT_EQ(exit["message"], "");
  EXPECT_EQ(a_->send(id, {{"method", "x"}}).body, "\"The agent is not running\"");
}

TEST_F(SshAgents, StopReachesTheAgentAsTerm) {
  const auto log = log_of("bash", "term");
  const auto id = a_->start("acp-bash", {bin("bash"), "--ignore-eof", "--log", log}, "~");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(a_->send(id, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}).status, 200);
  // The reply shows that the agent is up and reading before the stop is sent.
  a_->message_with(id, "result");
  ASSERT_EQ(a_->call("acp_stop", {{"id", id}}).status, 200);
  EXPECT_EQ(a_->exit_of(id)["message"], "Stopped");
  // The exit event may come before the agent has noted the signal, so the log is polled for up to
  // 500 × 20 ms = 10 s.
  for (int i = 0; i < 500 && agenttest::noted(log, "TERM").empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(agenttest::noted(log, "TERM").empty());
  const int pid = std::stoi(agenttest::noted(log, "started").front());
  EXPECT_TRUE(agenttest::wait_gone(pid));
}

TEST_F(SshAgents, ASignalOnTheHostIsNamed) {
  const auto log = log_of("zsh", "kill");
  const auto id = a_->start("acp-zsh", {bin("zsh"), "--log", log}, "~");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(a_->send(id, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}).status, 200);
  a_->message_with(id, "result");
  const int pid = std::stoi(agenttest::noted(log, "started").front());
  // The pid from the log is valid here because the daemon runs on this computer. SIGKILL cannot be
  // caught, so the agent has no chance to turn it into an exit code.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  auto exit = a_->exit_of(id);
  EXPECT_EQ(exit["message"], "Ended by signal KILL");
  // A signal leaves the code null. A shell still waiting above the agent would normally have
  // reported 128 + 9 = 137 instead.
  EXPECT_TRUE(exit["code"].is_null());
}

TEST_F(SshAgents, ALostConnectionEndsItsAgents) {
  const auto log = log_of("dash", "lost");
  // A separate connection is cut here, so the shared "acp-dash" session stays usable for other
  // tests.
  connect("acp-lost", accounts_["dash"]);
  const auto id = a_->start("acp-lost", {bin("dash"), "--ignore-eof", "--log", log}, "~");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(a_->send(id, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}).status, 200);
  a_->message_with(id, "result");
  const int agent = std::stoi(agenttest::noted(log, "started").front());
  // The sshd processes that serve this connection (the monitor and its unprivileged child that
  // holds the socket): the agent's ancestors below the daemon.
  std::vector<int> serving;
  // Climbs from the agent to its parent, then to that one's parent, for at most 20 steps.
  for (int pid = agent, i = 0; i < 20; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one that ends it.
    const auto close = line.rfind(')');
    ASSERT_NE(close, std::string::npos);
    // In "812 (sshd) S 790 ..." the state is 2 past the ")" and the parent's pid 4 past it; stoi
    // stops at the next space and gives 790.
    const int parent = std::stoi(line.substr(close + 4));
    // Stops before the daemon is added, so the other sessions keep their server.
    if (parent == sshd_->pid() || parent <= 1) break;
    serving.push_back(parent);
    pid = parent;
  }
  ASSERT_FALSE(serving.empty());
  for (int pid : serving) ::kill(pid, SIGKILL);
  auto exit = a_->exit_of(id);
  // No exit status can arrive over a dead connection, so the code is null and the message gives
  // the reason.
  EXPECT_EQ(exit["message"], "The SSH connection closed");
  EXPECT_TRUE(exit["code"].is_null());
  ::kill(agent, SIGKILL);
}

TEST_F(SshAgents, DetectionFindsTheHostsAdapters) {
  for (const std::string shell : {"bash", "dash", "zsh"}) {
    const auto& h = accounts_[shell].home;
    auto r = a_->call("acp_detect", {{"sessionId", "acp-" + shell}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The three adapters lie in different places: one on the PATH set by the profile, one in
    // .local/bin, and one under .nvm, which the profile does not add. The order of the array
    // counts in the comparison.
    auto want = json::array({
        {{"agent", "claude"}, {"name", "Claude Code"}, {"argv", {(h / "prof-bin/claude-agent-acp").string()}}},
        {{"agent", "codex"}, {"name", "Codex"}, {"argv", {(h / ".local/bin/codex-acp").string()}}},
        {{"agent", "opencode"}, {"name", "OpenCode"},
         {"argv", {(h / ".nvm/versions/node/v20.1.0/bin/opencode").string(), "acp"}}},
    });
    EXPECT_EQ(json::parse(r.body), want) << shell << ": " << r.body;
    // Comparing parsed objects ignores key order, so the raw text is checked for it.
    EXPECT_EQ(r.body.find("[{\"agent\":\"claude\",\"name\":"), 0u) << r.body;
  }
  EXPECT_EQ(a_->call("acp_detect", {{"sessionId", "nobody"}}).body, "\"Session is not connected\"");
}
