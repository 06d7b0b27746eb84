// The batch runner against a real sshd on loopback with the real ssh client.
#include <gtest/gtest.h>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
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
