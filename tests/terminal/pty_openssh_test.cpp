// System OpenSSH terminals: the command line as a table, and real `ssh` in a pseudo-terminal
// against a real sshd on loopback.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_openssh.hpp"
#include "ssh/ssh.hpp"
#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "registry/state.hpp"
#include "support/event_log.hpp"
#include "support/kept_state.hpp"
#include "support/process.hpp"
#include "support/headless_app.hpp"

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

TEST(OpensshTerminal, RemoteCommandAndArguments) {
  using pty::remote_startup_command;
  // A command of the user's own is trimmed and wins over the folder.
  EXPECT_EQ(remote_startup_command("  tmux a  ", "/srv"), "tmux a");
  // A blank command counts as none. The exec replaces the helper shell, so leaving the login shell
  // ends the session.
  EXPECT_EQ(remote_startup_command(" ", "/srv/app"), "cd '/srv/app' && exec \"$SHELL\" -l");
  // The tilde stays outside the quotes so that the remote shell expands it. The apostrophe is
  // written as '\'': close the quote, add an escaped one, open it again.
  EXPECT_EQ(remote_startup_command(std::nullopt, "~/it's"), "cd ~/'it'\\''s' && exec \"$SHELL\" -l");
  // A login starts in the home folder anyway, so "~" alone needs no command.
  EXPECT_EQ(remote_startup_command(std::nullopt, " ~ "), std::nullopt);
  EXPECT_EQ(remote_startup_command(std::nullopt, std::nullopt), std::nullopt);

  const Strings fixed{"-p", "2200", "-o", "ConnectTimeout=15", "-o", "ServerAliveInterval=30"};
  auto with = [&](Strings tail) {
    Strings all = fixed;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // The "--" ends the options, so the destination cannot be read as one. -t appears together with
  // a command, because ssh gives a command no terminal unless asked.
  struct Case {
    pty::OpenSshArgs in;
    Strings out;
  } cases[] = {
      {{2200, std::nullopt, false, {}, "u", "h", std::nullopt}, with({"--", "u@h"})},
      {{2200, "/k/1.key", true, {"-A", "-J", "a@j"}, "u", "h", "top"},
       with({"-i", "/k/1.key", "-X", "-A", "-J", "a@j", "-t", "--", "u@h", "top"})},
  };
  for (const auto& c : cases) EXPECT_EQ(pty::openssh_terminal_args(c.in), c.out);
}

TEST(OpensshTerminal, RefusesBadNamesAndOptionsBeforeWritingAKey) {
  ::setenv("TMPDIR", testsupport::scratch_dir("openssh-refuse").c_str(), 1);
  // Each row breaks one rule. A name that starts with a dash could be taken by ssh as an option,
  // and this holds for jump hosts too.
  struct Case {
    std::string user, host;
    nlohmann::json options;
    std::string error;
  } cases[] = {
      {"-oProxyCommand=x", "h", nlohmann::json::object(), "Username contains invalid characters"},
      {"u", "", nlohmann::json::object(), "Host is empty"},
      {"u", "host name", nlohmann::json::object(), "Host contains invalid characters"},
      {"u", "h", {{"jumpHosts", {{{"host", "-x"}, {"username", "a"}}}}},
       "Jump host contains invalid characters"},
  };
  for (const auto& c : cases) {
    SessionRequest r;
    r.username = c.user;
    r.host = c.host;
    r.options = ssh_extras::read_options(c.options).value();
    // Every request carries a key, so a check made after the key was written would leave a file
    // behind for the last assertion to find.
    r.private_key = "KEY";
    auto s = pty::prepare_openssh(r);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error(), c.error);
  }
  auto dir = ssh::key_file_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::filesystem::is_empty(*dir));
}

namespace {

using testsupport::capturing_app;

using peers::count;

struct Terminal : ::testing::Test {
  void SetUp() override {
    ::setenv("TMPDIR", testsupport::scratch_dir("openssh-term").c_str(), 1);
    // A second key with a passphrase, made beside the daemon's own client key, for the test in
    // which ssh has to ask.
    peers::sh_ok("ssh-keygen -q -t ed25519 -N 'open sesame' -C enc -f " +
                 peers::q((sshd.dir() / "enc").string()));
    // Writing replaces the file, so its old content is put in front and both keys can log in.
    peers::write_file(sshd.dir() / "authorized_keys",
                      peers::read_file(sshd.dir() / "authorized_keys") +
                          peers::read_file(sshd.dir() / "enc.pub"),
                      0644);
  }
  SessionRequest request(const std::string& id, const std::string& key) {
    SessionRequest r;
    r.session_id = id;
    r.host = peers::remote_loopback();
    r.port = static_cast<uint16_t>(sshd.port());
    r.username = "root";
    r.private_key = key;
    return r;
  }
  // Gives nothing if the lookup fails, the id is unknown or the session has no key file. The path
  // is copied out while the map is held, so it can still be used after the session is closed.
  std::optional<std::filesystem::path> key_of(AppState& st, const std::string& id) {
    auto r = st.host_infos.with([&](auto& m) -> std::optional<std::filesystem::path> {
      auto it = m.find(id);
      return it == m.end() ? std::nullopt : it->second.temp_key_file;
    });
    return r ? *r : std::nullopt;
  }
  // Declared before the client, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  peers::Sshd sshd{"openssh-term"};
  peers::SshClient client{sshd};
};

}  // namespace

TEST_F(Terminal, PastedKeyRunsAShellAndItsFileStaysOwnerOnly) {
  auto& st = testsupport::kept_state();
  auto info = pty::create_pty_session(*capturing_app().app, request("ossh-1", sshd.client_key()), st);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(nlohmann::json(nlohmann::ordered_json(*info))["authMethod"], (nlohmann::json{{"kind", "unknown"}}));
  // Fetched while the session is open, since closing it removes the file whose absence is checked
  // at the end.
  auto key = key_of(st, "ossh-1");
  ASSERT_TRUE(key);
  // Typed before the login is over, ssh would discard it.
  ASSERT_TRUE(capturing_app().log->wait_output("ossh-1", "Last login", 30s)) << capturing_app().log->output_of("ossh-1");
  // whoami is expanded by the remote shell, so "QV-root-QV" cannot come from the echo of the typed
  // line.
  ASSERT_TRUE(pty::send_terminal_input(st, "ossh-1", "echo QV-$(whoami)-QV\r"));
  EXPECT_TRUE(capturing_app().log->wait_output("ossh-1", "QV-root-QV", 30s)) << capturing_app().log->output_of("ossh-1");
  struct stat sb{};
  ASSERT_EQ(::stat(key->c_str(), &sb), 0);
  // The mask leaves the permission bits, and 0600 is read and write for the owner alone. ssh
  // refuses a private key that others can read.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);  // while ssh runs
  // Closing the session also deletes the temporary key file.
  pty::close_session(st, "ossh-1");
  EXPECT_FALSE(std::filesystem::exists(*key));
}

TEST_F(Terminal, EncryptedKeyPassphraseIsTypedOnce) {
  auto& st = testsupport::kept_state();
  // The key is passed still encrypted, so ssh itself asks for the passphrase in the terminal and
  // the session has to type it.
  auto req = request("ossh-2", peers::read_file(sshd.dir() / "enc"));
  req.key_passphrase = "open sesame";
  ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, req, st));
  // Typed before the login is over, ssh would discard it.
  ASSERT_TRUE(capturing_app().log->wait_output("ossh-2", "Last login", 30s)) << capturing_app().log->output_of("ossh-2");
  ASSERT_TRUE(pty::send_terminal_input(st, "ossh-2", "echo QV-$(whoami)-QV\r"));
  EXPECT_TRUE(capturing_app().log->wait_output("ossh-2", "QV-root-QV", 30s)) << capturing_app().log->output_of("ossh-2");
  // One prompt in the output means that the first answer was accepted. A wrong or missing line end
  // would make ssh ask again or wait.
  EXPECT_EQ(count(capturing_app().log->output_of("ossh-2"), "Enter passphrase"), 1u);
  pty::close_session(st, "ossh-2");
}

TEST_F(Terminal, RefusedLoginEndsTheSessionWithSshsMessage) {
  auto& st = testsupport::kept_state();
  auto req = request("ossh-3", std::string());
  req.username = "nobody-here";
  // Creation succeeds because it only starts ssh. The refused login shows up later, as output and
  // an exit.
  ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, req, st));
  ASSERT_TRUE(capturing_app().log->wait_exit("ossh-3", 30s));
  // 255 is the status ssh uses for its own errors, as opposed to the exit status of a remote
  // command.
  EXPECT_EQ((*capturing_app().log->exit_of("ossh-3"))["code"], 255);
  EXPECT_NE(capturing_app().log->output_of("ossh-3").find("Permission denied"), std::string::npos)
      << capturing_app().log->output_of("ossh-3");
}
