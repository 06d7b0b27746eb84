// Background scripts through the real core on every road: a built-in session and an OpenSSH
// session to a real sshd on 127.0.0.2, and a local bash session that runs them on this computer.
#include <unistd.h>

#include <fstream>
#include <thread>

#include "agents/agents_support.hpp"
#include "agents/workflows.hpp"
#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;
using agenttest::json;

namespace {

using peers::kSshdAddress;

// One account, two daemons and one core serve the whole suite. Three sessions can run scripts; the
// fourth, flow-unknown, leads to a daemon whose host key the core's ssh does not know. The tests
// share these sessions, so none may close or break one.
class Workflows : public ::testing::Test {
 protected:
  // The order matters: the account and the daemons must exist before a session names them, and
  // known_hosts must be written before the first connect.
  static void SetUpTestSuite() {
    user_ = new peers::Account(peers::account("qvflow", "/bin/bash"));
    sshd_ = new peers::Sshd("workflows", std::string("ListenAddress ") + kSshdAddress, "", false);
    stranger_ = new peers::Sshd("workflows-unknown", std::string("ListenAddress ") + kSshdAddress, "", false);
    // The core's `ssh` knows the first daemon's key only.
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
    a_ = new agenttest::Agents("workflows");
    std::filesystem::create_directories(a_->core.home() / ".ssh");
    // The [address]:port form is how OpenSSH writes a host on a port other than 22. Only the first
    // daemon gets an entry.
    std::ofstream(a_->core.home() / ".ssh" / "known_hosts")
        << "[" << kSshdAddress << "]:" << sshd_->port() << " " << sshd_->host_key_line() << "\n";
    connect("flow-builtin", *sshd_, "builtin");
    connect("flow-openssh", *sshd_, "openssh");
    connect("flow-unknown", *stranger_, "openssh");
    auto r = a_->call("create_ssh_session", {{"sessionId", "flow-local"}, {"host", "localhost"}, {"port", 22},
                                             {"username", ""}, {"startupCommand", "bash"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Runs in the reverse of the order of creation, so the core goes first, while the daemons its
  // sessions use are still up, and the account goes last.
  static void TearDownTestSuite() {
    delete a_;
    delete client_;
    delete stranger_;
    delete sshd_;
    delete user_;
  }
  static void connect(const std::string& id, const peers::Sshd& d, const std::string& backend) {
    auto r = a_->call("create_ssh_session", {{"sessionId", id}, {"host", kSshdAddress}, {"port", d.port()},
                                             {"username", user_->name}, {"privateKey", d.client_key()},
                                             {"backend", backend}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Leaves timeoutSecs out when no timeout is given, so the core's own default applies. The 120
  // seconds are how long the test waits for the HTTP reply; that has to stay above the script's
  // limit, or the wait would end before the core's answer came.
  static testsupport::HttpReply run(const std::string& id, const std::string& script,
                                    const std::vector<std::string>& args = {},
                                    std::optional<int> timeout = std::nullopt) {
    json j{{"sessionId", id}, {"script", script}, {"args", args}};
    if (timeout) j["timeoutSecs"] = *timeout;
    return a_->call("workflow_exec", j, 120s);
  }
  // Checks the status and that "code" is the first key, then parses. The messages print only the
  // start of the body because a reply can hold several mebibytes of output. A reply with another
  // status gives a null json.
  static json ok(const testsupport::HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 500);
    EXPECT_EQ(r.body.find("{\"code\":"), 0u) << r.body.substr(0, 100);
    return r.status == 200 ? json::parse(r.body) : json();
  }
  static inline peers::Account* user_;
  static inline peers::Sshd *sshd_, *stranger_;
  static inline peers::SshClient* client_;
  static inline agenttest::Agents* a_;
};

// The sessions on which scripts are expected to run; flow-unknown is left out because its
// connection must fail.
const char* kSessions[] = {"flow-builtin", "flow-openssh", "flow-local"};

}  // namespace

TEST(WorkflowLimits, TimeoutsAreClamped) {
  struct Case {
    std::optional<uint64_t> given;
    // An unset value becomes 60, and others are held between 1 and 900 seconds: 0 becomes 1, and
    // 5000 becomes 900.
    long want;
  } cases[] = {{std::nullopt, 60}, {0, 1}, {1, 1}, {899, 899}, {900, 900}, {901, 900}, {5000, 900}};
  for (const auto& c : cases) EXPECT_EQ(workflows::clamp_timeout(c.given).count(), c.want);
  // The two-byte letter starts on the last byte that is kept, so only half of it fits. The half is
  // replaced by U+FFFD, which takes three bytes, so the result is two bytes longer than
  // kStreamKeep.
  EXPECT_EQ(workflows::clip(std::string(workflows::kStreamKeep - 1, 'a') + "\xC3\xA9"),
            std::string(workflows::kStreamKeep - 1, 'a') + "\xEF\xBF\xBD");
}

TEST_F(Workflows, ArgumentsReachTheScriptUnchangedOnEveryRoad) {
  for (const auto* id : kSessions) {
    // printf repeats its format for each argument, so every one ends in a bar and the empty fourth
    // shows up as the second of the two bars at the end. The exit code 3 belongs to the result;
    // the call itself still answers 200.
    auto r = ok(run(id, "printf '%s|' \"$@\"; echo warn >&2; exit 3", {"a b", "it's \"q\"", "$HOME `x`", ""}));
    EXPECT_EQ(r["code"], 3) << id;
    EXPECT_EQ(r["stdout"], "a b|it's \"q\"|$HOME `x`||") << id;
    EXPECT_EQ(r["stderr"], "warn\n") << id;
    EXPECT_EQ(r["truncated"], false) << id;
  }
  // On this computer the script runs in the home folder.
  EXPECT_EQ(ok(run("flow-local", "pwd -P"))["stdout"],
            std::filesystem::canonical(a_->core.home()).string() + "\n");
}

TEST_F(Workflows, EachStreamKeepsItsFirstFourMebibytes) {
  // Writes 4,194,303 letters and then a two-byte character across the 4,194,304-byte limit,
  // followed by a million bytes that are to be dropped. The cut character turns into three bytes,
  // which gives 4,194,303 + 3. The doubled backslashes reach the shell as single ones.
  const std::string cut_char = "head -c 4194303 /dev/zero | tr '\\0' a; printf '\\303\\251'; head -c 1000000 /dev/zero";
  for (const auto* id : kSessions) {
    auto r = ok(run(id, cut_char));
    const std::string out = r.value("stdout", "");
    EXPECT_EQ(out.size(), 4194303u + 3) << id;
    EXPECT_TRUE(out.ends_with("a\xEF\xBF\xBD")) << id;
    EXPECT_EQ(r["truncated"], true) << id;
  }
}

TEST_F(Workflows, FarPastTheKeepLimitTheExitStatusStillComes) {
  // Each stream gets almost five times what is kept, and stderr is filled before stdout starts.
  // The core has to go on reading what it throws away: once a pipe is full the writer blocks, and
  // exit 7 would never be reached.
  const std::string endless = "head -c 20000000 /dev/zero >&2; head -c 20000000 /dev/zero; exit 7";
  for (const auto* id : kSessions) {
    auto far = ok(run(id, endless));
    EXPECT_EQ(far["code"], 7) << id;  // the command ran to its end
    EXPECT_EQ(far["truncated"], true) << id;
    // Zero bytes are whole characters in UTF-8, so nothing is replaced at the cut and the size is
    // exactly the limit.
    EXPECT_EQ(far.value("stderr", "").size(), 4194304u) << id;
    EXPECT_EQ(far.value("stdout", "").size(), 4194304u) << id;
  }
}

TEST_F(Workflows, TheTimeLimitLeavesNothingRunning) {
  // The remote scripts run as this account, so the pid files go into a folder made for it.
  peers::AccountDir dir(*user_, "flow-hang");
  // Sessions may hold ssh processes of their own, so the count at the end is compared with this
  // one and not with zero.
  const int ssh_before = testsupport::children_named(a_->core.pid(), "ssh");
  for (const auto* id : kSessions) {
    const auto pidfile = dir.str() + "/" + id;
    // The shell writes its own pid and then exec turns that same process into sleep, so the file
    // names the process that has to disappear. The limit is 1 second against a sleep of 30.
    auto r = run(id, "echo $$ > \"$1\"; exec sleep 30", {pidfile}, 1);
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.body, "\"The remote command timed out\"") << id;
    std::ifstream f(pidfile);
    int pid = 0;
    if (!(f >> pid)) continue;  // on a loaded machine the second may end before the script starts
    // The local script is killed with its group and reaped. On a host the command outlives the
    // dropped channel or the killed `ssh` (sshd sees no terminal hang up), so it is ended here.
    if (std::string(id) == "flow-local") EXPECT_TRUE(agenttest::wait_gone(pid)) << id;
    else ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(testsupport::children_named(a_->core.pid(), "ssh"), ssh_before);
  EXPECT_EQ(testsupport::children_named(a_->core.pid(), "sh"), 0);
}

TEST_F(Workflows, FailuresBeforeAndOfTheConnection) {
  // Counts the commands the first daemon has started, by the line it logs for each. The search
  // goes on one character past the last hit, so every line is counted once.
  const auto starts = [] {
    const auto log = sshd_->log();
    std::size_t n = 0;
    for (auto at = log.find("Starting session: command"); at != std::string::npos;
         at = log.find("Starting session: command", at + 1)) ++n;
    return n;
  };
  const auto before = starts();
  for (const auto* id : kSessions) {
    // A script of nothing but white space counts as empty. The unchanged count below shows that
    // the refusal came before any command was started on the daemon.
    auto r = run(id, "  \n\t ");
    EXPECT_EQ(r.body, "\"The script is empty\"") << id;
  }
  EXPECT_EQ(run("nobody", "true").body, "\"Session is not connected\"");
  EXPECT_EQ(starts(), before);
  auto unknown = run("flow-unknown", "true");
  EXPECT_EQ(unknown.status, 400);
  const auto text = json::parse(unknown.body).get<std::string>();
  // Only the start and the end of the message are pinned; what stands between them is left open.
  EXPECT_TRUE(text.starts_with("SSH connection failed: ")) << text;
  EXPECT_TRUE(text.ends_with(". Agent workflows on system OpenSSH sessions use a separate non-interactive "
                             "connection, so they need key or agent authentication."))
      << text;
}

TEST(WorkflowShells, OnlyShellsThatRunPosixScriptsHere) {
  for (const char* yes : {"bash", "cmd", "wsl", "wsl.exe", "wsl:Ubuntu", "/bin/dash"})
    EXPECT_TRUE(workflows::runs_posix_here(std::string(yes))) << yes;
  // Neither a shell with a language of its own nor an interpreter given by its full path is
  // accepted, though the full path of dash is.
  EXPECT_FALSE(workflows::runs_posix_here(std::string("pwsh")));
  EXPECT_FALSE(workflows::runs_posix_here(std::string("/usr/bin/python3")));
}
