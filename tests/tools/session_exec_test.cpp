// The script runner against a real sshd on a loopback address that does not read as this
// computer, through both engines: what each one answers for the same scripts, the time limit
// (the built-in session keeps working, no `ssh` child of ours is left) and the sessions that
// never reach a host.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "terminal/pty_builtin.hpp"
#include "tools/session_exec.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"
#include "registry/state.hpp"
#include "support/headless_app.hpp"
#include "support/process.hpp"
#include "support/trusting_ui.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

using peers::kSshdAddress;

using testsupport::headless_app;

class SessionExec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TMPDIR", testsupport::scratch_dir("session-exec").c_str(), 1);
    user_ = new peers::Account(peers::account("qvexec", "/bin/sh"));
    sshd_ = new peers::Sshd("session-exec", std::string("ListenAddress ") + kSshdAddress, "", /*scratch_home=*/false);
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
    key_ = new std::filesystem::path(*ssh::write_private_key(sshd_->client_key()));
  }
  static void TearDownTestSuite() {
    ssh::remove_key_file(*key_);
    delete client_;
    delete sshd_;
    delete key_;
    delete user_;
  }
  void TearDown() override {
    for (auto& s : sessions_) s->close();
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(pool_, std::move(a), asio::use_future).get();
  }
  session_exec::Outcome script(const std::string& id, std::string_view s, std::vector<std::string> args = {},
                               std::chrono::steady_clock::duration limit = 20s) {
    return run(session_exec::run_script(headless_app(), id, s, std::move(args), limit));
  }

  std::string builtin() {
    sshclient::connect::ConnectParams p;
    p.host = kSshdAddress;
    p.port = static_cast<uint16_t>(sshd_->port());
    p.user = user_->name;
    p.private_key = sshd_->client_key();
    p.known_hosts = testsupport::scratch_dir("session-exec-kh") / "known_hosts";
    p.use_agent = p.try_default_keys = false;
    auto r = run(sshclient::SshSession::connect(pool_.get_executor(), std::move(p),
                                                std::make_shared<testsupport::TrustingUi>(), {}, std::nullopt));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (!r) return "none";
    sessions_.push_back(*r);
    auto t = std::make_shared<BuiltinTerminal>();
    t->session = *r;
    const std::string id = "exec-b" + std::to_string(++ids_);
    (void)headless_app().state<AppState>().builtin_terminals.with([&](auto& m) { m[id] = t; });
    return id;
  }
  std::string host_record(const std::string& host, std::optional<std::string> user = {}) {
    HostConnectionInfo info;
    info.host = host;
    info.port = static_cast<uint16_t>(sshd_->port());
    info.user = user.value_or(user_->name);
    info.temp_key_file = *key_;
    const std::string id = "exec-o" + std::to_string(++ids_);
    (void)headless_app().state<AppState>().host_infos.with([&](auto& m) { m[id] = info; });
    return id;
  }

  static inline peers::Account* user_;
  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
  static inline std::filesystem::path* key_;
  asio::thread_pool pool_{3};
  std::vector<std::shared_ptr<sshclient::SshSession>> sessions_;
  int ids_ = 0;
};

std::string shown(const session_exec::Outcome& r) { return r ? "out:" + *r : "error:" + r.error(); }

}  // namespace

TEST_F(SessionExec, BothEnginesAnswerWhatTheScriptPrinted) {
  const auto b = builtin(), o = host_record(kSshdAddress);
  struct Case {
    std::string script;
    std::vector<std::string> args;
    std::string builtin, openssh;
  } cases[] = {
      {"printf '%s|' \"$@\"", {"a b", "it's", "$HOME", ""}, "out:a b|it's|$HOME||", "out:a b|it's|$HOME||"},
      {"printf 'caf\\351\\n'", {}, "out:caf\xEF\xBF\xBD\n", "out:caf\xEF\xBF\xBD\n"},
      {"", {}, "out:", "out:"},
      // Standard error alone: the built-in engine names its last non-blank line; `ssh` exited 0.
      {"echo first >&2; echo '  the message  ' >&2; echo '   ' >&2", {},
       "error:The command failed on the server: the message", "out:"},
      {"printf ' \\n\\n' >&2", {}, "error:The command failed on the server: ", "out:"},
      // Output and a failing status: the built-in engine keeps the output, `ssh` reports the error.
      {"echo out; echo err >&2; exit 3", {}, "out:out\n", "error:err"},
      {"exit 4", {}, "out:", "error:Remote command failed (exit code 4)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(script(b, c.script, c.args)), c.builtin) << c.script;
    EXPECT_EQ(shown(script(o, c.script, c.args)), c.openssh) << c.script;
  }
}

TEST_F(SessionExec, SessionsWithoutAHostAreRefusedBeforeAnythingRuns) {
  const std::string marker = (testsupport::scratch_dir("session-exec-local") / "ran").string();
  const std::string touch = "touch " + peers::q(marker);
  for (const auto* local : {"", "localhost", "127.0.0.1", " 127.0.0.1 "})
    EXPECT_EQ(shown(script(host_record(local, ""), touch)), "error:This works in SSH sessions only") << local;
  EXPECT_EQ(shown(script("never-registered", touch)), "error:Session is not connected");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SessionExec, TheTimeLimitEndsTheRunOnBothEngines) {
  peers::AccountDir dir(*user_, "exec-hang");
  // The remote shell leaves its pid behind, so that the test can end what the host still runs.
  const std::string hang = "echo $$ > \"$1\"; exec sleep 60";
  const auto b = builtin(), o = host_record(kSshdAddress);
  const int before = testsupport::children_named(::getpid(), "ssh");
  for (const auto& id : {b, o}) {
    const auto pidfile = dir.str() + "/" + id;
    EXPECT_EQ(shown(script(id, hang, {pidfile}, 2s)), "error:The remote command timed out") << id;
    std::ifstream f(pidfile);
    pid_t remote = 0;
    if (f >> remote && remote > 1) ::kill(remote, SIGKILL);
  }
  // The batch `ssh` is killed and reaped, not left to its end holding a pool thread.
  for (int i = 0; i < 500 && testsupport::children_named(::getpid(), "ssh") > before; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testsupport::children_named(::getpid(), "ssh"), before);
  // The built-in session lost only the timed-out channel.
  EXPECT_EQ(shown(script(b, "echo still here")), "out:still here\n");
  EXPECT_EQ(shown(script(o, "echo still here")), "out:still here\n");
}
