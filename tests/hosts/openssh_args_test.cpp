// The interactive `ssh` arguments of a host's options, and the engine choice of security keys.
#include <gtest/gtest.h>

#include "peers/tools.hpp"
#include "hosts/ssh_extras.hpp"
#include "base/text.hpp"
#include "sshclient/wire.hpp"
#include "support/process.hpp"

using ssh_extras::JumpHost;
using ssh_extras::SshOptions;

namespace {
JumpHost jump(std::string user, std::string host, std::optional<uint16_t> port = {}) {
  JumpHost j;
  j.username = std::move(user);
  j.host = std::move(host);
  j.port = port;
  return j;
}
}  // namespace

TEST(OpensshArgs, OptionsBecomeArgumentsInOrder) {
  ::setenv("HOME", "/home/me", 1);
  struct Case {
    SshOptions options;
    std::vector<std::string> args;  // empty with `error` set: the call fails
    std::string error;
  };
  SshOptions full;
  full.key_path = "  ~/.ssh/id_ed25519 ";
  full.agent_forwarding = true;
  full.jump_hosts = {jump("a", "j1"), jump("b", "j2", 2222)};
  SshOptions default_ports;
  default_ports.jump_hosts = {jump("a", "j1", 22), jump("b", "j2", 0)};
  SshOptions ignored;  // nothing here reaches ssh
  ignored.certificate = "cert";
  ignored.env = {{"LANG", "C"}};
  ignored.login_script = {{"$", "ls", std::nullopt}};
  SshOptions network;
  network.key_path = "\\\\server\\keys\\id";
  SshOptions bad_jump;
  bad_jump.jump_hosts = {jump("a", "-oProxyCommand=x")};
  SshOptions bad_jump_user;
  bad_jump_user.jump_hosts = {jump("", "j1")};
  SshOptions blank_key;
  blank_key.key_path = "   ";
  Case cases[] = {
      {full, {"-i", "/home/me/.ssh/id_ed25519", "-A", "-J", "a@j1,b@j2:2222"}, ""},
      {default_ports, {"-J", "a@j1,b@j2"}, ""},
      {ignored, {}, ""},
      {blank_key, {}, ""},
      {SshOptions{}, {}, ""},
      {network, {}, "is on another computer"},
      {bad_jump, {}, "Jump host contains invalid characters"},
      {bad_jump_user, {}, "Jump host username is empty"},
  };
  for (const auto& c : cases) {
    auto r = ssh_extras::openssh_args(c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.args);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  EXPECT_EQ(ssh_extras::openssh_key_path(network), std::filesystem::path("\\\\server\\keys\\id"));
  EXPECT_EQ(ssh_extras::openssh_key_path(full), std::filesystem::path("/home/me/.ssh/id_ed25519"));
  EXPECT_FALSE(ssh_extras::openssh_key_path(blank_key));
}

TEST(OpensshArgs, OnlySecurityKeysNeedTheSystemClient) {
  auto dir = testsupport::scratch_dir("openssh-needs");
  peers::sh_ok("ssh-keygen -q -t ed25519 -N '' -f " + peers::q((dir / "plain").string()));
  using sshclient::wire::Writer;
  Writer pub;
  pub.str("sk-ssh-ed25519@openssh.com").str(std::string(32, 'k'));
  Writer blob;
  blob.raw(std::string("openssh-key-v1\0", 15)).str("none").str("none").str("").u32(1);
  blob.str(pub.data()).str(std::string(64, 'x'));
  auto sk = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + sshclient::wire::base64_encode(blob.data()) +
            "\n-----END OPENSSH PRIVATE KEY-----\n";
  peers::write_file(dir / "sk", sk);
  SshOptions from_file;
  from_file.key_path = (dir / "sk").string();
  SshOptions plain_file;
  plain_file.key_path = (dir / "plain").string();
  SshOptions missing;
  missing.key_path = (dir / "absent").string();
  EXPECT_TRUE(ssh_extras::needs_openssh(sk, {}));
  EXPECT_TRUE(ssh_extras::needs_openssh(std::nullopt, from_file));
  EXPECT_FALSE(ssh_extras::needs_openssh(std::nullopt, plain_file));
  EXPECT_FALSE(ssh_extras::needs_openssh(std::nullopt, missing));
  EXPECT_FALSE(ssh_extras::needs_openssh(std::string("  "), {}));
  // Pasted text wins over the file.
  EXPECT_FALSE(ssh_extras::needs_openssh(peers::read_file(dir / "plain"), from_file));
}
