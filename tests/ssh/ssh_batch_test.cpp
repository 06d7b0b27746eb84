// The batch runner against a real sshd on loopback with the real ssh client.
#include <gtest/gtest.h>

#include <algorithm>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "ssh/ssh.hpp"
#include "support/process.hpp"

namespace {

struct Batch : ::testing::Test {
  void SetUp() override {
    ::setenv("TMPDIR", testsupport::scratch_dir("ssh-batch").c_str(), 1);
    auto key = ssh::write_private_key(sshd.client_key());
    ASSERT_TRUE(key) << key.error();
    info.host = "127.0.0.1";
    info.port = static_cast<uint16_t>(sshd.port());
    info.user = "root";
    info.temp_key_file = *key;
  }
  peers::Sshd sshd{"batch"};
  HostConnectionInfo info;
};

}  // namespace

TEST_F(Batch, RunsCommandsAndReturnsStdoutBytes) {
  peers::SshClient client(sshd);
  auto who = ssh::run_batch(info, "whoami");
  ASSERT_TRUE(who) << who.error() << sshd.log();
  EXPECT_EQ(*who, "root\n");
  auto bytes = ssh::run_batch(info, ssh::remote_sh("printf '\\377\\376%s' \"$1\"", {"a b;'c'"}));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "\xff\xfe" "a b;'c'");
  std::string big(6 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  auto echoed = ssh::run_batch(info, "cat", big);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->size(), big.size());
  EXPECT_TRUE(*echoed == big);
}

TEST_F(Batch, ReportsFailuresWithTheirMessages) {
  peers::SshClient client(sshd);
  const std::string hint = ssh::kBatchHint;
  struct Case {
    std::string remote, error;
  } cases[] = {
      {"printf '  no such file \\r\\n' >&2; exit 2", "no such file"},
      {"exit 2", "Remote command failed (exit code 2)"},
      {"exit 255", "SSH connection failed" + hint},
  };
  for (const auto& c : cases) {
    auto r = ssh::run_batch(info, c.remote);
    ASSERT_FALSE(r) << c.remote;
    EXPECT_EQ(r.error(), c.error) << c.remote;
  }
}

TEST_F(Batch, UnknownHostKeyIsRefusedWithTheHint) {
  peers::SshClient client(sshd, /*trust=*/false);
  auto r = ssh::run_batch(info, "true");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("SSH connection failed: ")) << r.error();
  EXPECT_NE(r.error().find("Host key verification failed"), std::string::npos) << r.error();
  EXPECT_TRUE(r.error().ends_with(ssh::kBatchHint));
}

TEST_F(Batch, BadNamesAndMissingClientFailBeforeConnecting) {
  auto bad_user = info;
  bad_user.user = "-oProxyCommand=x";
  EXPECT_EQ(ssh::run_batch(bad_user, "true").error(), "Username contains invalid characters");
  auto bad_host = info;
  bad_host.host = "host name";
  EXPECT_EQ(ssh::run_batch(bad_host, "true").error(), "Host contains invalid characters");
  auto empty = testsupport::scratch_dir("ssh-batch-nopath");
  std::string old = std::getenv("PATH");
  ::setenv("PATH", empty.c_str(), 1);
  auto r = ssh::run_batch(info, "true");
  ::setenv("PATH", old.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not start ssh (No such file or directory). Is the OpenSSH client installed?");
}

namespace {

// A host on 127.0.0.2 signed in to with a key file of the host's options, optionally through a
// jump host: the batch run must take the terminal's way there, not a shorter one of its own.
struct Route : ::testing::Test {
  static constexpr const char* kAddress = "127.0.0.2";
  void SetUp() override {
    client.trust_address(target, kAddress);
    client.trust_address(jump, kAddress);
    client.trust_address(closed_jump, kAddress);
    // The jump hops sign in with the agent's key, which the target refuses.
    for (const auto* j : {&jump, &closed_jump})
      peers::write_file(j->dir() / "authorized_keys", peers::read_file(target.dir() / "client.pub") +
                                                          peers::read_file(jump.dir() / "client.pub"), 0644);
    agent.add(jump.dir() / "client");
    const char* sock = std::getenv("SSH_AUTH_SOCK");
    old_sock = sock ? std::optional<std::string>(sock) : std::nullopt;
    ::setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
    key_file = target.dir() / "client";
    info.host = kAddress;
    info.port = static_cast<uint16_t>(target.port());
    info.user = "root";
    info.options.key_path = key_file.string();
  }
  void TearDown() override {
    if (old_sock) ::setenv("SSH_AUTH_SOCK", old_sock->c_str(), 1);
    else ::unsetenv("SSH_AUTH_SOCK");
  }
  static ssh_extras::JumpHost hop(const peers::Sshd& d) {
    ssh_extras::JumpHost j;
    j.host = kAddress;
    j.port = static_cast<uint16_t>(d.port());
    j.username = "root";
    return j;
  }
  // Earlier tests nest TMPDIR; the agent's socket path must stay within the Unix limit.
  struct ShortTmp {
    ShortTmp() { ::setenv("TMPDIR", "/tmp", 1); }
  } short_tmp;
  peers::Sshd target{"batch-target", std::string("ListenAddress ") + kAddress};
  peers::Sshd jump{"batch-jump", std::string("ListenAddress ") + kAddress};
  peers::Sshd closed_jump{"batch-jump-closed", std::string("AllowTcpForwarding no\nListenAddress ") + kAddress};
  peers::SshClient client{target};
  peers::Agent agent;
  std::optional<std::string> old_sock;
  std::filesystem::path key_file;
  HostConnectionInfo info;
};

}  // namespace

TEST_F(Route, BatchRunsSignInAndTravelAsTheTerminalDid) {
  // The host's own key file, as the terminal's ssh got it with -i.
  auto direct = ssh::run_batch(info, "whoami");
  ASSERT_TRUE(direct) << direct.error() << target.log();
  EXPECT_EQ(*direct, "root\n");

  auto through = info;
  through.options.jump_hosts = {hop(jump)};
  auto via = ssh::run_batch(through, "whoami");
  ASSERT_TRUE(via) << via.error() << jump.log();
  EXPECT_EQ(*via, "root\n");
  EXPECT_NE(jump.log().find("Accepted publickey for root"), std::string::npos) << jump.log();

  // A jump that forwards nothing stops the run, though the host itself is reachable from here.
  auto blocked = info;
  blocked.options.jump_hosts = {hop(closed_jump)};
  auto refused = ssh::run_batch(blocked, "whoami");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SSH connection failed")) << refused.error();

  // A temporary key file stands in for the host's own; agent forwarding is the terminal's only.
  auto temp = info;
  temp.temp_key_file = key_file;
  temp.options.key_path = "/nonexistent/key";
  temp.options.agent_forwarding = true;
  auto cmd = ssh::batch_command(temp, "true");
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(std::count(cmd->args.begin(), cmd->args.end(), "-i"), 1);
  EXPECT_EQ(std::count(cmd->args.begin(), cmd->args.end(), "-A"), 0);
  EXPECT_TRUE(ssh::run_batch(temp, "true")) << target.log();

  auto bad_jump = info;
  bad_jump.options.jump_hosts = {hop(jump)};
  bad_jump.options.jump_hosts[0].username = "-oProxyCommand=x";
  EXPECT_EQ(ssh::run_batch(bad_jump, "true").error(), "Jump host username contains invalid characters");
}
