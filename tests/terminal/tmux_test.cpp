// Persistent-session commands and the tmux scan: parsing as a table, and the real tmux of this
// machine reached through a real sshd.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "terminal/persist.hpp"
#include "terminal/pty.hpp"
#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "ssh/ssh.hpp"
#include "registry/state.hpp"
#include "support/event_log.hpp"
#include "support/kept_state.hpp"
#include "support/process.hpp"
#include "terminal/tmux.hpp"

using namespace std::chrono_literals;

TEST(TmuxScan, ParsesWhatTheScriptPrints) {
  // Pins the length of the script, so an edit that changes it has to change this number too.
  EXPECT_EQ(tmux::scan_script().size(), 863u);
  // sh -c '<113-byte expand prefix><941-byte script>' sh 'm' '': no quote inside either script
  // but the four of the login-shell lookup and the notice, 3 bytes more each.
  EXPECT_EQ(persist::remote_command("m", std::nullopt)->size(),
            std::string("sh -c '").size() + 113 + 941 + 4 * 3 + std::string("' sh 'm' ''").size());
  // A session name may contain colons, so a line is split from its right end: the last four fields
  // are numbers and the rest is the name, which gives a:b. In S:w:x:+4:5:6 the window count x is
  // no number and becomes 0, while +4 reads as 4. S:three:1:2 has too few fields and is skipped,
  // as are the banner and the stray x.
  auto s = tmux::parse_scan(
      "banner\r\n__QV_TMUX_BEGIN__\nP:C-a\nS:main:3:1700000000:1:1700000500\n"
      "S:a:b:2:1700000001:0:0\nS:w:x:+4:5:6\nS:three:1:2\nx\n__QV_TMUX_END__\n",
      "batch");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(nlohmann::ordered_json(*s).dump(),
            R"({"available":true,"prefix":"C-a","sessions":[)"
            R"({"name":"main","windows":3,"created":1700000000,"attachedClients":1,"lastAttached":1700000500},)"
            R"({"name":"a:b","windows":2,"created":1700000001,"attachedClients":0,"lastAttached":0},)"
            R"({"name":"w","windows":0,"created":4,"attachedClients":5,"lastAttached":6}],"method":"batch"})");
  auto none = tmux::parse_scan("__QV_TMUX_BEGIN__\nNO_TMUX\n__QV_TMUX_END__", "pty");
  ASSERT_TRUE(none);
  // A machine without tmux is a valid answer with an empty list, not an error.
  EXPECT_FALSE(none->available);
  EXPECT_TRUE(none->sessions.empty());
  // A begin marker with no end marker means the output was cut short; with no marker at all it
  // isn't taken as the script's output.
  EXPECT_EQ(tmux::parse_scan("__QV_TMUX_BEGIN__\nP:\n", "x").error(),
            "The tmux scan output was incomplete");
  EXPECT_EQ(tmux::parse_scan("nothing", "x").error(), "Unexpected response from the tmux scan");
}

// A local session's scan runs on this computer and finds its tmux sessions (on a server of the
// test's own); without tmux on the search path it says so.
TEST(TmuxScan, LocalSessionsRunTheScanHere) {
  // A folder of the test's own, short: a socket's path has a limit.
  char tmpl[] = "/tmp/qv-tmux-XXXXXX";
  // mkdtemp writes the final name over the X characters, so tmpl has to be a writable array.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  ::setenv("TMUX_TMPDIR", tmpl, 1);
  const std::string name = "qv-local-" + std::to_string(::getpid());
  // TMUX is removed for this command because it would lead tmux to the server of a surrounding
  // session instead of the one under TMUX_TMPDIR.
  peers::sh_ok("env -u TMUX tmux new-session -d -s " + name);
  HostConnectionInfo local;
  local.host = "localhost";
  auto l = tmux::scan(local);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->method, "local");
  EXPECT_TRUE(l->available);
  // Exactly one session can be demanded because the server in the test's own folder holds no
  // others.
  ASSERT_EQ(l->sessions.size(), 1u);
  EXPECT_EQ(l->sessions[0].name, name);
  EXPECT_EQ(l->sessions[0].windows, 1u);
  // The server outlives the command that started it, so it is stopped while TMUX_TMPDIR still
  // names its folder.
  peers::sh("tmux kill-server");

  // A PATH without tmux, HOME and SHELL without one either: not available, and no error.
  const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  // Copied into a string because the pointer from getenv may not survive the setenv calls that
  // follow.
  const std::string old_shell = ::getenv("SHELL") ? ::getenv("SHELL") : "";
  ::setenv("PATH", "/nonexistent", 1);
  ::setenv("SHELL", "/bin/false", 1);
  auto none = tmux::scan(local);
  ::setenv("PATH", old_path.c_str(), 1);
  ::setenv("SHELL", old_shell.c_str(), 1);
  ::unsetenv("TMUX_TMPDIR");
  std::filesystem::remove_all(tmpl);
  // Checked only after the environment is restored, since a failed ASSERT returns at once and
  // would leave later tests without a usable PATH.
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->available);
  EXPECT_EQ(none->method, "local");
}

namespace {
// The app is built on the first call and kept until the process ends. Only that call's log is
// connected, so a later call with another log gets the same app, still reporting to the first.
shell::App& app_with(std::shared_ptr<testsupport::EventLog> log) {
  static shell::App* app = [&] {
    auto* a = new shell::App(shell::make_headless_loop());
    testsupport::capture_events(*a, log);
    return a;
  }();
  return *app;
}
}  // namespace

TEST(TmuxScan, FindsAHostSessionAndAPersistentTerminalAttachesToIt) {
  ::setenv("TMPDIR", testsupport::scratch_dir("tmux-scan").c_str(), 1);
  peers::Sshd sshd("tmux");
  peers::SshClient client(sshd);
  const std::string name = "qv-scan-" + std::to_string(::getpid());
  peers::sh_ok("env -u TMUX tmux new-session -d -s " + name);
  // The scan reads the key from a file while the terminal request below takes its text, so the
  // same key is handed over in both forms. The file has to be removed at the end.
  auto key = ssh::write_private_key(sshd.client_key());
  ASSERT_TRUE(key);
  HostConnectionInfo info;
  // The host must not count as local, or the scan would run on this computer and report the method
  // local instead of batch.
  info.host = peers::remote_loopback();
  info.port = static_cast<uint16_t>(sshd.port());
  info.user = "root";
  info.temp_key_file = *key;
  // Scans anew on each call and picks the test's session by name, as the server may hold others. A
  // failed scan is recorded and gives nullopt, which lets the polling below go on.
  auto find = [&]() -> std::optional<tmux::TmuxSessionInfo> {
    auto s = tmux::scan(info);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    if (!s) return std::nullopt;
    EXPECT_EQ(s->method, "batch");
    EXPECT_TRUE(s->available);
    for (const auto& x : s->sessions)
      if (x.name == name) return x;
    return std::nullopt;
  };
  auto before = find();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->attached_clients, 0u);
  EXPECT_GE(before->windows, 1u);

  auto log = std::make_shared<testsupport::EventLog>();
  auto& app = app_with(log);
  auto& st = testsupport::kept_state();
  SessionRequest req;
  req.session_id = "tmux-attach";
  req.host = peers::remote_loopback();
  req.port = info.port;
  req.username = "root";
  req.private_key = sshd.client_key();
  auto cmd = persist::remote_command(name, std::nullopt);
  ASSERT_TRUE(cmd);
  req.startup_command = *cmd;
  ASSERT_TRUE(pty::create_pty_session(app, req, st));
  bool attached = false;
  // Attaching takes time, so the client count is polled: up to 100 scans with a pause of 200 ms
  // after each, which is at least 20 seconds before giving up.
  for (int i = 0; i < 100 && !attached; ++i) {
    auto now = find();
    attached = now && now->attached_clients == 1;
    if (!attached) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(attached) << log->output_of("tmux-attach");
  // The app and the state outlive this test, so its terminal is closed by id rather than left
  // running for the next one.
  pty::close_session(st, "tmux-attach");
  peers::sh("tmux kill-session -t " + name);
  ssh::remove_key_file(*key);
}

TEST(TmuxScan, HiddenTerminalTypesTheSavedPassphraseWhenBatchCannot) {
  ::setenv("TMPDIR", testsupport::scratch_dir("tmux-hidden").c_str(), 1);
  peers::Sshd sshd("tmux-hidden");
  peers::sh_ok("ssh-keygen -q -t ed25519 -N 'pass phrase' -C enc -f " +
               peers::q((sshd.dir() / "enc").string()));
  // The server has to know the public half of the encrypted key; without it the sign-in would fail
  // even with the right passphrase.
  peers::write_file(sshd.dir() / "authorized_keys", peers::read_file(sshd.dir() / "enc.pub"), 0644);
  auto key = ssh::write_private_key(peers::read_file(sshd.dir() / "enc"));
  ASSERT_TRUE(key);
  HostConnectionInfo info;
  info.host = peers::remote_loopback();
  info.port = static_cast<uint16_t>(sshd.port());
  info.user = "root";
  info.temp_key_file = *key;
  info.key_passphrase = "pass phrase";
  {
    peers::SshClient client(sshd);
    auto s = tmux::scan(info);
    ASSERT_TRUE(s) << s.error();
    // Batch mode can't ask for a passphrase, so the method pty shows that the scan went through a
    // terminal, where the saved one could be typed.
    EXPECT_EQ(s->method, "pty");
    EXPECT_TRUE(s->available);
  }
  {
    // The connection details are unchanged, so trust in the host key is the only difference from
    // the block above. The scan then fails with the host key error even though the passphrase is
    // right.
    peers::SshClient untrusted(sshd, /*trust=*/false);
    auto s = tmux::scan(info);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Could not scan for tmux sessions: Host key verification failed.");
  }
  ssh::remove_key_file(*key);
}
